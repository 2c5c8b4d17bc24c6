// The Windows scalar types as the guest passes them: every value is 32 bits wide.
#pragma once
#include <stdint.h>

#include "ground/lines.h"

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef uint32_t BOOL;
typedef int32_t HRESULT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef void* HANDLE;
typedef void* HWND;
typedef void* HKEY;
typedef void* HINSTANCE;
typedef uint32_t WPARAM;
typedef int32_t LPARAM;

// The address the guest sees for a host pointer: the same number, which must fit in 32 bits
// (everything the guest can see lives below 4 GiB: in the 64-bit build, in the low arena).
inline uint32_t TO_GUEST(const void* p) {
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
#if VANTOR_WOW64
    if (address >> 32) FATAL_STOPF("A host address (%#lx) was about to be handed to the guest", (unsigned long)address);
#endif
    return static_cast<uint32_t>(address);
}

// A pointer as guest records hold it: 32 bits in both builds, converted to and from the
// host's pointer on use.
template <class T>
struct GUESTPTR {
    uint32_t address;
    GUESTPTR() = default;
    GUESTPTR(T* p) : address(TO_GUEST(p)) {}
    GUESTPTR& operator=(T* p) {
        address = TO_GUEST(p);
        return *this;
    }
    operator T*() const { return reinterpret_cast<T*>(static_cast<uintptr_t>(address)); }
    T* operator->() const { return *this; }
    T* get() const { return *this; }
};
static_assert(sizeof(GUESTPTR<void>) == 4, "a guest pointer is 32 bits");

// Where the platform writes a pointer for the guest (an out-parameter): a 32-bit slot. In the
// i386 build that is an ordinary pointer to a pointer, which the unit tests pass too.
#if VANTOR_WOW64
template <class T>
using GUESTSLOT = GUESTPTR<T>*;
#else
template <class T>
using GUESTSLOT = T**;
#endif

#if !VANTOR_WOW64
static_assert(sizeof(void*) == 4, "the i386 build shares 32-bit pointers with the guest");
#endif

// TRUE as the platform returns it.
constexpr BOOL WIN_TRUE = 0xFFFFFFFFu;
constexpr BOOL WIN_FALSE = 0;

// Every function the guest calls: the Windows standard calling convention (callee pops the
// arguments), and a stack realigned on entry, because the guest only keeps 4-byte alignment
// while our code (and the libraries it calls) may assume 16.
// The 64-bit build's thunks do both for the host function, which is an ordinary one there.
#if VANTOR_WOW64
#define GUESTCALL
#else
#define GUESTCALL __attribute__((stdcall, force_align_arg_pointer))
#endif
