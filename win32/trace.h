// The call trace: the trace line and the failure line. The output lines, fatal stops and the
// operator wait it builds on are the ground layer's, included here for every entry point.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "ground/ending.h"
#include "ground/host.h"
#include "ground/lines.h"

constexpr size_t ZBUFFER_SIZE = 65536;
extern char ZBUFFER[ZBUFFER_SIZE];
extern MUTEX* G_PDEBUGCALLMUTEX;
extern int IFILEPOSONPATH;

// One traced call: formatted under G_PDEBUGCALLMUTEX into ZBUFFER (cut to its size, never
// beyond it) and written with a line feed.
void TRACE_CALL(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One refused interface call: "FAILED: <module>:<line> <method>() -> <hr>".
// Use through TRACE_FAILURE so that the module and line are the caller's.
void TRACE_FAILURE_AT(const char* source_path, int line, const char* method, int32_t hr);
#define TRACE_FAILURE(method, hr) TRACE_FAILURE_AT(__FILE__, __LINE__, (method), (hr))

// The module name printed in failure lines: source_path with the first
// IFILEPOSONPATH - 1 characters (the directory prefix every module shares) and its
// extension removed. Written into out (bounded); returns out.
char* MODULE_NAME(const char* source_path, int fileposonpath, char* out, size_t out_size);

// 1-based position at which the file name begins in a source path (1 for a bare name).
int FILE_POSITION_IN_PATH(const char* path);
