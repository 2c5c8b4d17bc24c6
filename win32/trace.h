// The platform's ways of telling the operator something on standard output:
// the trace line, the failure line, the fatal stop and the operator wait.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "host.h"

constexpr size_t ZBUFFER_SIZE = 65536;
extern char ZBUFFER[ZBUFFER_SIZE];
extern MUTEX* G_PDEBUGCALLMUTEX;
extern int IFILEPOSONPATH;

// One traced call: formatted under G_PDEBUGCALLMUTEX into ZBUFFER (cut to its size, never
// beyond it) and written with a line feed.
void TRACE_CALL(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One refused interface call: "FAILED: <module>:<line> <method>() -> <hr>".
// Use through TRACE_FAILURE so that the module and line are the caller's.
void TRACE_FAILURE_AT(const char* source_path, int line, const char* method, int32_t hr);
#define TRACE_FAILURE(method, hr) TRACE_FAILURE_AT(__FILE__, __LINE__, (method), (hr))

// The module name printed in failure lines: source_path with the first
// IFILEPOSONPATH - 1 characters (the directory prefix every module shares) and its
// extension removed. Written into out (bounded); returns out.
char* MODULE_NAME(const char* source_path, int fileposonpath, char* out, size_t out_size);

// 1-based position at which the file name begins in a source path (1 for a bare name).
int FILE_POSITION_IN_PATH(const char* path);

// Waits until the operator presses Enter (one character read from standard input), telling
// them so on standard error when standard input is a terminal. Closing the window also ends
// the wait; the program then ends at the next look at the window's events, if the caller
// does not end it first.
constexpr const char* PROMPT_END = "Press Enter to end.";
constexpr const char* PROMPT_GO_ON = "Press Enter to go on.";
void OPERATOR_WAIT(const char* prompt = PROMPT_END);

// The exit status of every end on something the platform does not handle: a fatal stop, a
// message box, a request it refuses. 0 stays for a normal end and a closed window, so a
// script can tell a failure from success.
constexpr int EXIT_UNHANDLED = 1;

// Ends the program at once with EXIT_UNHANDLED.
[[noreturn]] void END_UNHANDLED();

// Waits for the operator, then ends the program with EXIT_UNHANDLED.
[[noreturn]] void END_AFTER_OPERATOR();

// The line that ends the game (its first line, at most 1 KiB), written also to the file that
// the environment variable VANTOR_STOP_FILE names, when that file exists: the launcher creates
// it and reads it afterwards to say why the game ended. The file is never created here.
void RECORD_STOP(const char* line);

// Prints the message with a line feed, records it (RECORD_STOP), waits for the operator and
// ends the program with EXIT_UNHANDLED. FATAL_STOP_RAW prints the message without adding a
// line feed.
[[noreturn]] void FATAL_STOP(const char* message);
[[noreturn]] void FATAL_STOP_RAW(const char* message);
[[noreturn]] void FATAL_STOPF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message written directly to standard output by one output call, without the trace mutex.
void PRINT_LINE(const char* message);
void PRINTF_LINE(const char* format, ...) __attribute__((format(printf, 1, 2)));
