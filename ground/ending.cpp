#include "ground/ending.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>

// How often the operator wait looks at the window while it waits for a character.
constexpr int OPERATOR_POLL_MS = 50;

static void nothing() {}
static bool still_open() {
    return true;
}
static OPERATOR_WAIT_HOOK g_operator_wait_hook = {nothing, still_open, nothing};

void SET_OPERATOR_WAIT_HOOK(const OPERATOR_WAIT_HOOK& hook) {
    g_operator_wait_hook = hook;
}

// Whether standard input has a character (or its end, or an error) to read within ms
// milliseconds. A signal that interrupts the wait is no input.
static bool input_ready(int ms) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, ms);
    return ready > 0 || (ready < 0 && errno != EINTR);
}

// One character, read past the stream's buffer: standard input is read nowhere else.
static void read_one_character() {
    char c;
    while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}

void OPERATOR_WAIT(const char* prompt) {
    fflush(stdout);
    if (isatty(STDIN_FILENO)) fprintf(stderr, "%s\n", prompt);
    const OPERATOR_WAIT_HOOK hook = g_operator_wait_hook;
    hook.begin();
    bool closed = false;
    while (!closed && !input_ready(OPERATOR_POLL_MS)) closed = !hook.look();
    hook.end();
    if (!closed) read_one_character();
}

void END_UNHANDLED() {
    exit(EXIT_UNHANDLED);
}

void END_AFTER_OPERATOR() {
    OPERATOR_WAIT();
    END_UNHANDLED();
}

// SIGTERM, SIGINT, SIGHUP end the program with 128 + the signal's number. Nothing is left to
// write out: the files and standard output hold no byte back.
static void end_on_signal(int signal_number) {
    _exit(128 + signal_number);
}

void PREPAREENDING() {
    // Diagnostics reach a file or pipe as they are printed, not when a block or a line is
    // full, so no end of the program has bytes of them to write out. The platform prints
    // whole lines (PRINT_LINE, the trace), each one write either way.
    setvbuf(stdout, nullptr, _IONBF, 0);
    struct sigaction ending = {};
    ending.sa_handler = end_on_signal;
    sigemptyset(&ending.sa_mask);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending.sa_mask, signal_number);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &ending, nullptr);
    // A reader of standard output that goes away, or a file grown past the process's limit,
    // makes that write fail; the game runs on.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
