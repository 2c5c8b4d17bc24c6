// Lines on standard output and the fatal stops built on them: what every layer uses to tell
// the operator something. Each line is one output call.
#pragma once

// A message written directly to standard output by one output call, without the trace mutex.
void PRINT_LINE(const char* message);
void PRINTF_LINE(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line that ends the game (its first line, at most 1 KiB), written also to the file that
// the environment variable VANTOR_STOP_FILE names, when that file exists: the launcher creates
// it and reads it afterwards to say why the game ended. The file is never created here.
void RECORD_STOP(const char* line);

// Prints the message with a line feed, records it (RECORD_STOP), waits for the operator and
// ends the program with EXIT_UNHANDLED (END_AFTER_OPERATOR). FATAL_STOP_RAW prints the message
// without adding a line feed.
[[noreturn]] void FATAL_STOP(const char* message);
[[noreturn]] void FATAL_STOP_RAW(const char* message);
[[noreturn]] void FATAL_STOPF(const char* format, ...) __attribute__((format(printf, 1, 2)));
