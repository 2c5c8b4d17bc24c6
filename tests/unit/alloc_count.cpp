// The unit program's own malloc family: each call is passed to the C library's allocator
// and counted while counting is on.
#include "tests/unit/alloc_count.h"

#include <errno.h>
#include <stddef.h>

#include <atomic>

extern "C" {
// glibc's own allocator entry points; each replacement below forwards to one of these, since a
// call to malloc or its relatives from here would resolve back to these replacements.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

// Relaxed ordering is enough here because the flag and the tally guard no other data; they only
// gate and sum a count.
static std::atomic<bool> counting{false};
static std::atomic<long> allocations{0};

static void count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

void START_COUNTING_ALLOCATIONS() {
    // The tally is zeroed before the flag turns on, so the total returned by the stop call holds
    // only calls made after this start.
    allocations = 0;
    counting = true;
}

long STOP_COUNTING_ALLOCATIONS() {
    counting = false;
    return allocations;
}

extern "C" {
// Each allocating entry counts once per call, whatever its size or success, then hands its
// arguments on unchanged.
void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* block, size_t size) {
    count();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    count();
    // aligned_alloc and posix_memalign share __libc_memalign, with no alignment or size checks of
    // their own.
    void* block = __libc_memalign(alignment, size);
    // On failure *out stays untouched and ENOMEM is returned, the posix_memalign convention.
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}
// Frees are not counted, so the tally holds allocations only.
void free(void* block) {
    __libc_free(block);
}
}
