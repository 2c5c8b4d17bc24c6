/*
 * Formats trace lines and failure lines into the shared ZBUFFER under G_PDEBUGCALLMUTEX and writes
 * them to stdout. Because ZBUFFER is shared, each write holds the mutex from formatting through
 * output. Failure lines name the source module through MODULE_NAME, which trims IFILEPOSONPATH - 1
 * leading characters and the extension. FILE_POSITION_IN_PATH yields such a position from a path.
 */
#include "win32/trace.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

char ZBUFFER[ZBUFFER_SIZE];
MUTEX* G_PDEBUGCALLMUTEX;
// With 1, MODULE_NAME skips nothing.
int IFILEPOSONPATH = 1;

// Writes ZBUFFER and a line feed as one output call. The buffer keeps one byte spare
// for the line feed, so formatting is cut one byte short of its size.
static void write_zbuffer_line() {
    size_t len = strlen(ZBUFFER);
    ZBUFFER[len] = '\n';
    fwrite(ZBUFFER, 1, len + 1, stdout);
    ZBUFFER[len] = '\0';
}

void TRACE_CALL(const char* format, ...) {
    LOCKMUTEX(G_PDEBUGCALLMUTEX);
    va_list args;
    va_start(args, format);
    vsnprintf(ZBUFFER, ZBUFFER_SIZE - 1, format, args);
    va_end(args);
    write_zbuffer_line();
    UNLOCKMUTEX(G_PDEBUGCALLMUTEX);
}

int FILE_POSITION_IN_PATH(const char* path) {
    const char* slash = strrchr(path, '/');
    // For "src/win32/time.cpp" the last slash is at index 9, so the result is 11, the 1-based
    // position of 't'.
    return slash ? static_cast<int>(slash - path) + 2 : 1;
}

char* MODULE_NAME(const char* source_path, int fileposonpath, char* out, size_t out_size) {
    // The skip is clamped to the path length. With position 11 on "src/win32/time.cpp" the name
    // starts at "time.cpp", and the dot cut gives "time".
    size_t skip = fileposonpath > 1 ? static_cast<size_t>(fileposonpath - 1) : 0;
    size_t len = strlen(source_path);
    const char* start = source_path + (skip < len ? skip : len);
    const char* dot = strrchr(start, '.');
    const char* last_slash = strrchr(start, '/');
    // A dot counts only after the last slash, so "a.b/c" stays whole.
    size_t name_len = (dot && (!last_slash || dot > last_slash)) ? size_t(dot - start) : strlen(start);
    snprintf(out, out_size, "%.*s", static_cast<int>(name_len), start);
    return out;
}

void TRACE_FAILURE_AT(const char* source_path, int line, const char* method, int32_t hr) {
    char module[256];
    // The module name goes into a stack buffer before locking, which keeps the critical section
    // short.
    MODULE_NAME(source_path, IFILEPOSONPATH, module, sizeof module);
    LOCKMUTEX(G_PDEBUGCALLMUTEX);
    // This line carries its own line feed and may use the full buffer, so it bypasses
    // write_zbuffer_line.
    snprintf(ZBUFFER, ZBUFFER_SIZE, "FAILED: %s:%i %s() -> %i\n", module, line, method, static_cast<int>(hr));
    fputs(ZBUFFER, stdout);
    UNLOCKMUTEX(G_PDEBUGCALLMUTEX);
}
