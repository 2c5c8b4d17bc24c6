// Checks of the memory a guest points the platform at, made before the platform reads or
// writes through the pointer, so that a bad pointer is refused instead of crashing the
// program. Each checks one byte per page through system calls that report a bad address
// instead of faulting (two calls per page).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "win32/types.h"

// What GetLastError reports after a refused pointer.
constexpr DWORD ERROR_INVALID_PARAMETER = 87;

// Whether every byte of [p, p + size) can be read now (size 0: whether p is not null).
bool GUEST_READABLE(const void* p, size_t size);
// Whether every byte of [p, p + size) can be written now. The check writes each probed byte
// back with the value it read: callers check only memory the call is about to write.
bool GUEST_WRITABLE(void* p, size_t size);

// Refusal of a bad pointer where the guest can go on: prints one line naming the entry,
// the argument and its value, and returns result.
HRESULT REFUSE_POINTER(const char* entry, const char* argument, const void* p, HRESULT result);
// Refusal where the entry has no way to report an error: a fatal stop naming them.
[[noreturn]] void STOP_ON_POINTER(const char* entry, const char* argument, const void* p);

