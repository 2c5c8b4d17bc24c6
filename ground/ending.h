// How the program ends: the operator wait, the end on something unhandled, and the end on
// SIGTERM, SIGINT or SIGHUP. Nothing here knows the window or the input: the input subsystem
// installs the part of the operator wait that keeps the window alive (OPERATOR_WAIT_HOOK).
#pragma once

// The exit status of every end on something the platform does not handle: a fatal stop, a
// message box, a request it refuses. 0 stays for a normal end and a closed window, so a
// script can tell a failure from success.
constexpr int EXIT_UNHANDLED = 1;

// Waits until the operator presses Enter (one character read from standard input), telling
// them so on standard error when standard input is a terminal. Closing the window also ends
// the wait; the program then ends at the next look at the window's events, if the caller
// does not end it first.
constexpr const char* PROMPT_END = "Press Enter to end.";
constexpr const char* PROMPT_GO_ON = "Press Enter to go on.";
void OPERATOR_WAIT(const char* prompt = PROMPT_END);

// What the operator wait does with the window meanwhile: hold its picture still when the wait
// begins, look at its events about every 50 ms (false: the window was closed, which ends the
// wait) and let it go when the wait ends. Without a hook the wait only reads standard input.
struct OPERATOR_WAIT_HOOK {
    void (*begin)();
    bool (*look)();
    void (*end)();
};
void SET_OPERATOR_WAIT_HOOK(const OPERATOR_WAIT_HOOK& hook);

// Ends the program at once with EXIT_UNHANDLED.
[[noreturn]] void END_UNHANDLED();

// Waits for the operator, then ends the program with EXIT_UNHANDLED.
[[noreturn]] void END_AFTER_OPERATOR();

// At start-up, before any output: standard output written as it is printed; SIGTERM, SIGINT
// and SIGHUP end the program with 128 + the signal; SIGPIPE and SIGXFSZ ignored (the write
// fails instead). The guest's files are written through and every line is one write, so no
// way of ending the program has anything left to write out.
void PREPAREENDING();
