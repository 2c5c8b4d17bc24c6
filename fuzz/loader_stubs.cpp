#include "fuzz/loader_stubs.h"

#include <stdarg.h>
#include <stdio.h>

#include "win32/trace.h"

// Each entry of the export table is an empty function here: the loader only takes addresses.
#define EXPORT(name) \
    extern "C" void name() {}
#define UNIMPLEMENTED(name) EXPORT(name)
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED

void FATAL_STOP(const char* message) {
    PRINT_LINE(message);
    throw LoaderStop();
}

void FATAL_STOP_RAW(const char* message) {
    fputs(message, stdout);
    throw LoaderStop();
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
