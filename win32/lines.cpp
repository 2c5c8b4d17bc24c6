// Lines on standard output and the fatal stops built on them. Kept apart from the call trace
// and the operator wait, so that a program that runs the loader alone links them unchanged and
// supplies only its own END_AFTER_OPERATOR.
#include <stdarg.h>
#include <stdio.h>

#include "win32/trace.h"

void FATAL_STOP(const char* message) {
    PRINT_LINE(message);
    END_AFTER_OPERATOR();
}

void FATAL_STOP_RAW(const char* message) {
    fputs(message, stdout);
    END_AFTER_OPERATOR();
}

void FATAL_STOPF(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    FATAL_STOP(line);
}

void PRINT_LINE(const char* message) {
    printf("%s\n", message);
}

void PRINTF_LINE(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    PRINT_LINE(line);
}
