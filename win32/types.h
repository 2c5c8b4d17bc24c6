// The Windows scalar types as the guest passes them: every value is 32 bits wide.
#pragma once
#include <stdint.h>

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

static_assert(sizeof(void*) == 4, "the platform is an i386 program: guest pointers are 32 bits");

// TRUE as the platform returns it.
constexpr BOOL WIN_TRUE = 0xFFFFFFFFu;
constexpr BOOL WIN_FALSE = 0;

// Every function the guest calls: the Windows standard calling convention (callee pops the
// arguments), and a stack realigned on entry, because the guest only keeps 4-byte alignment
// while our code (and the libraries it calls) may assume 16.
#define GUESTCALL __attribute__((stdcall, force_align_arg_pointer))
