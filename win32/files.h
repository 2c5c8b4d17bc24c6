// The guest's files: a Windows file handle is an opening of a host file (win32/hostfiles.h),
// and one directory search at a time answers existence checks.
#pragma once
#include <stddef.h>

#include "win32/types.h"

// The search result record of FindFirstFileA, as Windows lays it out.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[260];
    char cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA size");
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == 28, "WIN32_FIND_DATAA nFileSizeHigh");
static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeLow) == 32, "WIN32_FIND_DATAA nFileSizeLow");
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44, "WIN32_FIND_DATAA cFileName");
static_assert(offsetof(WIN32_FIND_DATAA, cAlternateFileName) == 304, "WIN32_FIND_DATAA cAlternateFileName");

// What GetLastError reports; set by FindFirstFileA.
extern DWORD G_LASTERROR;

// Whether a directory entry's name matches a search pattern: "*" matches any run of
// characters, "?" any one character, every other character only itself, without regard to
// ASCII letter case.
bool MATCHPATTERN(const char* pattern, const char* name);
