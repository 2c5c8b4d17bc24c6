// Lines on standard output and the fatal stops built on them. Kept apart from the operator
// wait, so that a program that runs the loader alone links them unchanged and supplies only
// its own END_AFTER_OPERATOR.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ground/ending.h"
#include "ground/lines.h"

void RECORD_STOP(const char* line) {
    const char* path = getenv("VANTOR_STOP_FILE");
    if (!path || !*path) return;
    int file = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) return;
    size_t length = strcspn(line, "\n");
    if (length > 1024) length = 1024;
    while (length > 0) {
        ssize_t written = write(file, line, length);
        if (written <= 0) break;
        line += written;
        length -= size_t(written);
    }
    close(file);
}

void FATAL_STOP(const char* message) {
    PRINT_LINE(message);
    RECORD_STOP(message);
    END_AFTER_OPERATOR();
}

void FATAL_STOP_RAW(const char* message) {
    fputs(message, stdout);
    RECORD_STOP(message);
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

// fprintf, not printf: the compiler would make printf("%s\n") a puts, which writes the line
// and its line feed apart when standard output is unbuffered.
void PRINT_LINE(const char* message) {
    fprintf(stdout, "%s\n", message);
}

void PRINTF_LINE(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    PRINT_LINE(line);
}
