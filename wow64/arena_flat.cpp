// The arena of the i386 build: the whole address space is below 4 GiB, so the guest's memory
// comes from the ordinary allocators and nothing needs reserving.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "wow64/arena.h"

namespace arena {

bool RESERVE(char*, size_t) {
    return true;
}
bool RESERVED() {
    return true;
}

void* ALLOC_PAGES(size_t bytes, bool exec) {
    int protection = PROT_READ | PROT_WRITE | (exec ? PROT_EXEC : 0);
    void* pages = mmap(nullptr, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void FREE_PAGES(void* pages, size_t bytes) {
    if (pages) munmap(pages, bytes);
}

const void* SEALED_COPY(const void* bytes, size_t size) {
    const size_t length = (size + 4095) & ~size_t(4095);
    void* pages = ALLOC_PAGES(length, false);
    if (!pages) return nullptr;
    memcpy(pages, bytes, size);
    mprotect(pages, length, PROT_READ);
    return pages;
}

void* ALLOC(size_t bytes) {
    void* record = nullptr;
    if (posix_memalign(&record, 16, bytes ? bytes : 1) != 0) return nullptr;
    memset(record, 0, bytes);
    return record;
}

void FREE(void* record) {
    free(record);
}

bool IN_ARENA(const void*, size_t) {
    return true;
}

uint32_t GENERATION() {
    return 0;
}

size_t REGIONS(REGION*, size_t) {
    return 0;
}

}  // namespace arena
