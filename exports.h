// The export table: the entry points a guest object may link against, in table order.
#pragma once
#include <stddef.h>

struct EXPORTENTRY {
    const char* name;
    void* entry;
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
