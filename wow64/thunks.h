// The thunks of the 64-bit programs: one small piece of 32-bit code in the arena per platform
// function the guest can call (an export or a method slot), made on first use and shared by
// every table that lists the function. Each runs its function's handler, which reads the
// guest's argument words.
#pragma once
#include <stdint.h>

namespace thunks {

using HANDLER = uint64_t (*)(const uint32_t* args);

// The guest address of the thunk for the host function `key` (made once per key).
uint32_t THUNK_FOR(const void* key, HANDLER handler, uint32_t argbytes);

// The platform function whose thunk the calling thread runs now (the innermost), or null: the
// crash line names it. A plain thread-local read, safe in a signal handler.
const void* RUNNING();

// Installs the dispatch of thunk calls into the guest CPU (once, before any guest code runs).
void CONNECT();

}  // namespace thunks
