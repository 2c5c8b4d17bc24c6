#include "win32/trace.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dinput/dinput.h"
#include "window/window.h"

char ZBUFFER[ZBUFFER_SIZE];
MUTEX* G_PDEBUGCALLMUTEX;
int IFILEPOSONPATH = 1;

// How often the operator wait looks at the window while it waits for a character.
constexpr int OPERATOR_POLL_MS = 50;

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
    return slash ? static_cast<int>(slash - path) + 2 : 1;
}

char* MODULE_NAME(const char* source_path, int fileposonpath, char* out, size_t out_size) {
    size_t skip = fileposonpath > 1 ? static_cast<size_t>(fileposonpath - 1) : 0;
    size_t len = strlen(source_path);
    const char* start = source_path + (skip < len ? skip : len);
    const char* dot = strrchr(start, '.');
    const char* last_slash = strrchr(start, '/');
    size_t name_len = (dot && (!last_slash || dot > last_slash)) ? size_t(dot - start) : strlen(start);
    snprintf(out, out_size, "%.*s", static_cast<int>(name_len), start);
    return out;
}

void TRACE_FAILURE_AT(const char* source_path, int line, const char* method, int32_t hr) {
    char module[256];
    MODULE_NAME(source_path, IFILEPOSONPATH, module, sizeof module);
    LOCKMUTEX(G_PDEBUGCALLMUTEX);
    snprintf(ZBUFFER, ZBUFFER_SIZE, "FAILED: %s:%i %s() -> %i\n", module, line, method, static_cast<int>(hr));
    fputs(ZBUFFER, stdout);
    UNLOCKMUTEX(G_PDEBUGCALLMUTEX);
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

// While the operator takes their time, the window's events are still taken: closing the
// window ends the wait (the pump that comes next, or the caller, ends the program), and
// keys do not pile up. The window keeps showing its last frame.
void OPERATOR_WAIT(const char* prompt) {
    fflush(stdout);
    if (isatty(STDIN_FILENO)) fprintf(stderr, "%s\n", prompt);
    window::hold_still();
    bool closed = false;
    while (!closed && !input_ready(OPERATOR_POLL_MS)) {
        closed = !PUMPINPUT();
        window::repair_still();
    }
    window::release_still();
    if (!closed) read_one_character();
}

void END_UNHANDLED() {
    exit(EXIT_UNHANDLED);
}

void END_AFTER_OPERATOR() {
    OPERATOR_WAIT();
    END_UNHANDLED();
}
