#include "win32/guestmem.h"

#include <stdint.h>
#include <stdio.h>

#include "win32/crash.h"
#include "win32/trace.h"

// Two one-byte probes. Each returns 1 when its instruction completes; when it faults, the
// crash handler resumes at probe_fault_return, which returns 0.
extern "C" {
int probe_read_byte(const void* p);
int probe_write_byte(void* p);
extern const char probe_read_at[], probe_write_at[], probe_fault_return[];
}
asm(R"(
    .text
    .p2align 4
    .globl probe_read_byte, probe_write_byte, probe_read_at, probe_write_at, probe_fault_return
    .hidden probe_read_byte, probe_write_byte, probe_read_at, probe_write_at, probe_fault_return
    .type probe_read_byte, @function
probe_read_byte:
    movl 4(%esp), %ecx
probe_read_at:
    movb (%ecx), %al
    movl $1, %eax
    ret
    .type probe_write_byte, @function
probe_write_byte:
    movl 4(%esp), %ecx
probe_write_at:
    lock addb $0, (%ecx)
    movl $1, %eax
    ret
probe_fault_return:
    xorl %eax, %eax
    ret
)");

uintptr_t GUEST_PROBE_RECOVERY(uintptr_t eip) {
    if (eip == uintptr_t(probe_read_at) || eip == uintptr_t(probe_write_at)) return uintptr_t(probe_fault_return);
    return 0;
}

namespace {
constexpr uintptr_t PAGE = 4096;

// Probes the first byte, the first byte of every later page and the last byte.
template <typename Probe>
bool probe_range(uintptr_t start, size_t size, Probe probe) {
    if (start == 0) return false;
    if (size == 0) return true;
    uintptr_t last = start + size - 1;
    if (last < start) return false;  // wraps around the address space
    INSTALLCRASHHANDLERS();
    for (uintptr_t at = start; at <= last; at = (at | (PAGE - 1)) + 1) {
        if (!probe(at)) return false;
        if ((at | (PAGE - 1)) >= last) break;
    }
    return probe(last);
}
}  // namespace

bool GUEST_READABLE(const void* p, size_t size) {
    return probe_range(uintptr_t(p), size, [](uintptr_t at) { return probe_read_byte(reinterpret_cast<const void*>(at)) != 0; });
}

bool GUEST_WRITABLE(void* p, size_t size) {
    return probe_range(uintptr_t(p), size, [](uintptr_t at) { return probe_write_byte(reinterpret_cast<void*>(at)) != 0; });
}

HRESULT REFUSE_POINTER(const char* entry, const char* argument, const void* p, HRESULT result) {
    PRINTF_LINE("WARNING: %s: %s=%p is not memory the call can use", entry, argument, p);
    return result;
}

void STOP_ON_POINTER(const char* entry, const char* argument, const void* p) {
    FATAL_STOPF("%s: %s=%p is not memory the call can use", entry, argument, p);
}
