#include "win32/guestmem.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

#include "win32/trace.h"

namespace {
constexpr uintptr_t PAGE = 4096;

// The probes pass one byte of the guest's memory through a pipe of their own: the kernel (or
// an emulator) checks the address and answers EFAULT where touching it would fault.
pthread_mutex_t g_probe_lock = PTHREAD_MUTEX_INITIALIZER;
int g_probe_pipe[2] = {-1, -1};

bool open_probe_pipe() {
    return g_probe_pipe[0] >= 0 || pipe2(g_probe_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

void drain_probe_pipe() {
    char scratch;
    while (read(g_probe_pipe[0], &scratch, 1) == 1) {
    }
}

// Readable: the byte goes into the pipe, and is taken out again.
bool probe_read(uintptr_t at) {
    if (write(g_probe_pipe[1], reinterpret_cast<const void*>(at), 1) != 1) return false;
    drain_probe_pipe();
    return true;
}

// Writable: the byte goes into the pipe and comes back to where it was read from.
bool probe_write(uintptr_t at) {
    if (write(g_probe_pipe[1], reinterpret_cast<const void*>(at), 1) != 1) return false;
    if (read(g_probe_pipe[0], reinterpret_cast<void*>(at), 1) == 1) return true;
    drain_probe_pipe();
    return false;
}

// Probes the first byte, the first byte of every later page and the last byte.
bool probe_range(uintptr_t start, size_t size, bool (*probe)(uintptr_t)) {
    if (start == 0) return false;
    if (size == 0) return true;
    uintptr_t last = start + size - 1;
    if (last < start) return false;  // wraps around the address space
    pthread_mutex_lock(&g_probe_lock);
    bool usable = open_probe_pipe();
    for (uintptr_t at = start; usable; at = (at | (PAGE - 1)) + 1) {
        usable = probe(at);
        if ((at | (PAGE - 1)) >= last) break;
    }
    usable = usable && probe(last);
    pthread_mutex_unlock(&g_probe_lock);
    return usable;
}
}  // namespace

bool GUEST_READABLE(const void* p, size_t size) {
    return probe_range(uintptr_t(p), size, probe_read);
}

bool GUEST_WRITABLE(void* p, size_t size) {
    return probe_range(uintptr_t(p), size, probe_write);
}

HRESULT REFUSE_POINTER(const char* entry, const char* argument, const void* p, HRESULT result) {
    PRINTF_LINE("WARNING: %s: %s=%p is not memory the call can use", entry, argument, p);
    return result;
}

void STOP_ON_POINTER(const char* entry, const char* argument, const void* p) {
    FATAL_STOPF("%s: %s=%p is not memory the call can use", entry, argument, p);
}
