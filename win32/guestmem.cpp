#include "win32/guestmem.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

#include "win32/files.h"
#include "win32/trace.h"

namespace {
constexpr uintptr_t PAGE = 4096;

// The probes pass one byte of the guest's memory through a pipe: the kernel (or an emulator)
// checks the address and answers EFAULT where touching it would fault. The entries' checks
// share one pipe, one check at a time.
pthread_mutex_t g_shared_lock = PTHREAD_MUTEX_INITIALIZER;
MemoryProbe g_shared;

void drain(const MemoryProbe& probe) {
    char scratch;
    while (read(probe.pipe[0], &scratch, 1) == 1) {
    }
}

// Readable: the byte goes into the pipe, and is taken out again.
bool probe_read(const MemoryProbe& probe, uintptr_t at) {
    if (write(probe.pipe[1], reinterpret_cast<const void*>(at), 1) != 1) return false;
    drain(probe);
    return true;
}

// Writable: the byte goes into the pipe and comes back to where it was read from.
bool probe_write(const MemoryProbe& probe, uintptr_t at) {
    if (write(probe.pipe[1], reinterpret_cast<const void*>(at), 1) != 1) return false;
    if (read(probe.pipe[0], reinterpret_cast<void*>(at), 1) == 1) return true;
    drain(probe);
    return false;
}

using ProbeByte = bool (*)(const MemoryProbe&, uintptr_t);

// Probes the first byte, the first byte of every later page and the last byte.
bool probe_range(const MemoryProbe& probe, uintptr_t start, size_t size, ProbeByte probe_byte) {
    if (start == 0) return false;
    if (size == 0) return true;
    uintptr_t last = start + size - 1;
    if (last < start) return false;  // wraps around the address space
    if (probe.pipe[0] < 0) return false;
    for (uintptr_t at = start;; at = (at | (PAGE - 1)) + 1) {
        if (!probe_byte(probe, at)) return false;
        if ((at | (PAGE - 1)) >= last) break;
    }
    return probe_byte(probe, last);
}

bool probe_shared(const void* p, size_t size, ProbeByte probe_byte) {
    pthread_mutex_lock(&g_shared_lock);
    if (g_shared.pipe[0] < 0) OPEN_MEMORY_PROBE(g_shared);
    bool usable = probe_range(g_shared, uintptr_t(p), size, probe_byte);
    pthread_mutex_unlock(&g_shared_lock);
    return usable;
}
}  // namespace

bool GUEST_READABLE(const void* p, size_t size) {
    return probe_shared(p, size, probe_read);
}

bool GUEST_WRITABLE(void* p, size_t size) {
    return probe_shared(p, size, probe_write);
}

bool OPEN_MEMORY_PROBE(MemoryProbe& probe) {
    return pipe2(probe.pipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

bool PROBE_READABLE(const MemoryProbe& probe, const void* p, size_t size) {
    return probe_range(probe, uintptr_t(p), size, probe_read);
}

DWORD FAIL_INVALID_PARAMETER() {
    G_LASTERROR = ERROR_INVALID_PARAMETER;
    return 0;
}

void PRINT_REFUSED_POINTER(const char* entry, const char* argument, const void* p) {
    PRINTF_LINE("WARNING: %s: %s=%p is not memory the call can use", entry, argument, p);
}

void REFUSE_POINTER(const char* entry, const char* argument, const void* p, StopProgram) {
    FATAL_STOPF("%s: %s=%p is not memory the call can use", entry, argument, p);
}
