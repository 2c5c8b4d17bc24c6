// The export table: the entry points a guest object may link against, in table order.
#pragma once
#include <stddef.h>
#include <stdint.h>
#if VANTOR_WOW64
#include "wow64/thunks.h"
#endif

// An entry point: its name and address, and in the 64-bit build how the guest's thunk for it
// reads the arguments and how many bytes of them it removes.
struct EXPORTENTRY {
    const char* name;
    void* entry;
#if VANTOR_WOW64
    thunks::HANDLER handler;
    uint32_t argbytes;
#endif
};

constexpr int EXPORT_COUNT = 84;
extern const EXPORTENTRY G_AEXPORTLIST[EXPORT_COUNT];

// A table of entry points that a guest's undefined symbols may name: the platform's, or
// another (the object checker's, read from a file).
struct ExportTable {
    const EXPORTENTRY* entries;
    size_t count;
};

constexpr ExportTable PLATFORM_EXPORTS = {G_AEXPORTLIST, EXPORT_COUNT};
