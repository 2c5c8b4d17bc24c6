// The export table: the entry points a guest object may link against, in table order.
#pragma once

struct EXPORTENTRY {
    const char* name;
    void* entry;
};

constexpr int EXPORT_COUNT = 84;
extern const EXPORTENTRY G_AEXPORTLIST[EXPORT_COUNT];
