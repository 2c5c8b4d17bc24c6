// Checks of the memory a guest points the platform at, made before the platform reads or
// writes through the pointer, so that a bad pointer is refused instead of crashing the
// program. Each checks one byte per page by passing it through a pipe: the system calls
// report a bad address instead of faulting (two calls per page).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "win32/types.h"

// One check at the top of an entry, named after the entry (__func__) and the argument as
// written: whether the memory arg points at can be read or written, sizeof *arg bytes or, with
// the _BYTES variants, size bytes (0: whether arg is not null). A pointer that fails is refused
// with the line "WARNING: <entry>: <argument>=<pointer> is not memory the call can use" and
// the entry returns refusal, which is evaluated only then; with STOP_PROGRAM as refusal, a
// fatal stop with the same words after "WARNING: ".
#define CHECK_READABLE(arg, refusal) CHECK_READABLE_BYTES(arg, sizeof *(arg), refusal)
#define CHECK_WRITABLE(arg, refusal) CHECK_WRITABLE_BYTES(arg, sizeof *(arg), refusal)
#define CHECK_READABLE_BYTES(arg, size, refusal) CHECK_ARGUMENT(GUEST_READABLE(arg, size), arg, refusal)
#define CHECK_WRITABLE_BYTES(arg, size, refusal) CHECK_ARGUMENT(GUEST_WRITABLE(arg, size), arg, refusal)

// The same refusal for a pointer the entry judges by other means (a block it handed out).
#define CHECK_ARGUMENT(usable, arg, refusal)                                  \
    do {                                                                      \
        if (!(usable)) return REFUSE_POINTER(__func__, #arg, (arg), refusal); \
    } while (0)

// What GetLastError reports after a refused pointer.
constexpr DWORD ERROR_INVALID_PARAMETER = 87;

// The refusal of an entry that reports failure through GetLastError: sets
// ERROR_INVALID_PARAMETER there and gives 0 (FALSE) to return.
DWORD FAIL_INVALID_PARAMETER();

// The refusal of an entry that has no way to report an error.
struct StopProgram {};
constexpr StopProgram STOP_PROGRAM{};

// Whether every byte of [p, p + size) can be read now (size 0: whether p is not null).
bool GUEST_READABLE(const void* p, size_t size);
// Whether every byte of [p, p + size) can be written now. The check writes each probed byte
// back with the value it read: callers check only memory the call is about to write.
bool GUEST_WRITABLE(void* p, size_t size);

// A pipe of its own for a signal handler, which must not wait for the lock of the checks'
// shared pipe: the code it interrupted may hold it. Opened before the handler is installed.
struct MemoryProbe {
    int pipe[2] = {-1, -1};
};
bool OPEN_MEMORY_PROBE(MemoryProbe& probe);
// GUEST_READABLE through the probe's pipe; safe in a signal handler, for one thread at a time.
bool PROBE_READABLE(const MemoryProbe& probe, const void* p, size_t size);

// The refusal's line, printed; gives refusal back for the entry to return.
void PRINT_REFUSED_POINTER(const char* entry, const char* argument, const void* p);
template <typename Refusal>
Refusal REFUSE_POINTER(const char* entry, const char* argument, const void* p, Refusal refusal) {
    PRINT_REFUSED_POINTER(entry, argument, p);
    return refusal;
}
// The refusal's line as a fatal stop.
[[noreturn]] void REFUSE_POINTER(const char* entry, const char* argument, const void* p, StopProgram);
