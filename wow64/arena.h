// The low arena of the 64-bit programs: everything the guest can see (its image, stacks,
// thunks, interface objects and their function tables, surface pixels, sound blocks, file and
// thread records) lives below 4 GiB, where a 32-bit pointer reaches it. The whole range
// [64 KiB, 4 GiB) is reserved at start-up, so no library's mapping can land there later, and
// the arena hands it out.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <new>

namespace arena {

constexpr uint64_t ARENA_BEGIN = 0x10000;
constexpr uint64_t ARENA_END = 0x100000000ull;

// Reserves the range (once; later calls return true). False with the reason in why when the
// system refuses it.
bool RESERVE(char* why, size_t size);
bool RESERVED();

// Page runs: bytes rounded up to whole pages, zero-filled, readable and writable (and
// executable when exec). Null when the arena is full.
void* ALLOC_PAGES(size_t bytes, bool exec = false);
// Returns a run from ALLOC_PAGES (same size); its pages read as zero when handed out again.
void FREE_PAGES(void* pages, size_t bytes);

// A guest thread's stack: bytes rounded up to whole pages, readable and writable, a region of
// its own above a page that is never accessible, so that running out of stack faults instead of
// overwriting what lies below. A stack given back goes to the next thread that asks for one of
// its size, reading as zero.
void* ALLOC_STACK(size_t bytes);
void FREE_STACK(void* stack, size_t bytes);

// A read-only copy of size bytes in guest memory (function tables, constants): the guest's
// writes to it fault, and the platform's checks of guest pointers find it not writable, as
// with the i386 build's read-only data. Never freed. Null when the arena is full.
const void* SEALED_COPY(const void* bytes, size_t size);

// Small records, zero-filled, 16-byte aligned. Null when the arena is full.
void* ALLOC(size_t bytes);
void FREE(void* record);

// A record of type T in guest memory, zero-filled, for the life of the program: the objects
// the platform hands the guest that exist once (the DirectDraw object, the primary surface, the
// keyboard device...). Stops the program when the arena is full.
void* ALLOC_OR_STOP(size_t bytes);
template <class T>
T& NEW_RECORD() {
    return *new (ALLOC_OR_STOP(sizeof(T))) T();
}

// True when [p, p + bytes) lies inside the reserved range.
bool IN_ARENA(const void* p, size_t bytes);

// The memory handed out so far, as regions that only ever grow in number: the guest CPU
// emulator maps each region once. GENERATION() changes whenever a region is added.
struct REGION {
    uint32_t begin;
    uint32_t size;
    bool exec;
    bool writable = true;
};
uint32_t GENERATION();
// Copies up to max regions into out; returns how many exist.
size_t REGIONS(REGION* out, size_t max);

}  // namespace arena
