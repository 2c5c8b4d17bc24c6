// What every COM-style interface of the platform shares: the GUID record, compared by value,
// and the generic result codes.
#pragma once
#include <stdint.h>
#include <string.h>

#include "win32/types.h"

// A GUID as Windows lays it out: 16 bytes, compared by value.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

// True when the 16 bytes at a equal those of b, compared as four 32-bit words, so that the
// guest's own copy of a constant matches ours.
inline bool SAME_GUID(const void* a, const GUID& b) {
    uint32_t x[4], y[4];
    memcpy(x, a, sizeof x);
    memcpy(y, &b, sizeof y);
    return x[0] == y[0] && x[1] == y[1] && x[2] == y[2] && x[3] == y[3];
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);

// A function of the guest that the platform calls (enumeration callbacks): the Windows
// standard calling convention.
#define GUESTCALLBACK __attribute__((stdcall))
