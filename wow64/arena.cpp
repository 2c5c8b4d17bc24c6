// The low arena (arena.h). The range is reserved once, PROT_NONE and without swap accounting;
// memory is committed from it in chunks (the regions the emulated CPU maps), page runs are
// carved first-fit from the committed chunks of their kind (data or executable), and small
// records are carved from slabs of pages, one size class per slab. The books are kept on the
// host side, so a guest that writes over its records cannot corrupt them.
#include "wow64/arena.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace arena {
namespace {

constexpr uint64_t PAGE = 4096;
// The largest record: what a 32-bit program's allocator would hand out (PTRDIFF_MAX).
constexpr uint64_t LARGEST_RECORD = 0x7FFFFFFF;
// Committed memory grows by chunks of these sizes (a run larger than a chunk is a chunk of its
// own), so the emulator maps tens of regions, not thousands. Executable chunks hold the image
// and the thunks, which are few.
constexpr uint64_t DATA_CHUNK = 4 << 20;
constexpr uint64_t EXEC_CHUNK = 1 << 20;

// Small records: each slab of SLAB_BYTES holds records of one class; larger records are page
// runs of their own.
constexpr uint64_t SLAB_BYTES = 64 << 10;
constexpr uint32_t RECORD_CLASSES[] = {16, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048};
constexpr size_t CLASS_COUNT = sizeof RECORD_CLASSES / sizeof RECORD_CLASSES[0];

// The pieces of the range this process holds (one, unless something was mapped there first).
// Written once by RESERVE before g_reserved is set, read without the lock afterwards.
struct PIECE {
    uint64_t begin, end;
};
constexpr size_t MAX_PIECES = 64;
PIECE g_pieces[MAX_PIECES];
size_t g_piece_count;
std::atomic<bool> g_reserved{false};

using RUNS = std::map<uint64_t, uint64_t>;
// The books, made on first use: the guest's objects that exist once are allocated while the
// program's static objects are being made, in no order this file could rely on.
// Under mutex: reserved address space not yet committed, and committed free page runs of each
// kind (0 data, 1 executable), each as begin -> bytes, sorted by address; the regions; the
// small records: each slab's class (slab begin -> class), the free records of each class, and
// the records that are page runs of their own (begin -> bytes).
struct BOOKS {
    std::mutex mutex;
    RUNS uncommitted;
    RUNS free[2];
    std::vector<REGION> regions;
    std::map<uint64_t, uint8_t> slabs;
    std::vector<uint32_t> free_records[CLASS_COUNT];
    std::map<uint64_t, uint64_t> large_records;
    std::set<std::pair<uint64_t, uint64_t>> free_stacks;  // (size, address) of stacks given back
};
BOOKS& books() {
    static BOOKS* const made = new BOOKS;
    return *made;
}
std::atomic<uint32_t> g_generation{0};

uint64_t round_to_pages(uint64_t bytes) {
    return bytes == 0 ? PAGE : (bytes + PAGE - 1) & ~(PAGE - 1);
}

uint64_t address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

void* pointer(uint64_t address) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Adds [begin, begin + bytes) to runs, merged with the runs it touches.
void add_run(RUNS& runs, uint64_t begin, uint64_t bytes) {
    auto next = runs.lower_bound(begin);
    if (next != runs.end() && begin + bytes == next->first) {
        bytes += next->second;
        next = runs.erase(next);
    }
    if (next != runs.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == begin) {
            previous->second += bytes;
            return;
        }
    }
    runs.emplace(begin, bytes);
}

// Takes bytes from the lowest run that holds them; 0 when none does.
uint64_t take_first_fit(RUNS& runs, uint64_t bytes) {
    for (auto run = runs.begin(); run != runs.end(); ++run) {
        if (run->second < bytes) continue;
        uint64_t begin = run->first, rest = run->second - bytes;
        runs.erase(run);
        if (rest) runs.emplace(begin + bytes, rest);
        return begin;
    }
    return 0;
}

// Commits a chunk of at least bytes of the given kind and adds it to the free runs and the
// regions. False when the reserved range has no room or the system refuses.
bool commit_chunk(uint64_t bytes, bool exec) {
    uint64_t size = bytes > (exec ? EXEC_CHUNK : DATA_CHUNK) ? bytes : (exec ? EXEC_CHUNK : DATA_CHUNK);
    uint64_t begin = take_first_fit(books().uncommitted, size);
    if (!begin && size > bytes) {
        size = bytes;  // the last pieces of a nearly full arena
        begin = take_first_fit(books().uncommitted, size);
    }
    if (!begin) return false;
    int protection = PROT_READ | PROT_WRITE | (exec ? PROT_EXEC : 0);
    if (mprotect(pointer(begin), size, protection) != 0) {
        add_run(books().uncommitted, begin, size);
        return false;
    }
    add_run(books().free[exec], begin, size);
    books().regions.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(size), exec});
    g_generation.fetch_add(1, std::memory_order_release);
    return true;
}

uint64_t take_pages(uint64_t bytes, bool exec) {
    uint64_t begin = take_first_fit(books().free[exec], bytes);
    if (begin || !commit_chunk(bytes, exec)) return begin;
    return take_first_fit(books().free[exec], bytes);
}

// A region of its own for a read-only copy: sealed pages are never handed out again.
uint64_t take_sealed(const void* bytes, uint64_t size) {
    uint64_t length = round_to_pages(size);
    uint64_t begin = take_first_fit(books().uncommitted, length);
    if (!begin) return 0;
    if (mprotect(pointer(begin), length, PROT_READ | PROT_WRITE) != 0) {
        add_run(books().uncommitted, begin, length);
        return 0;
    }
    memcpy(pointer(begin), bytes, size);
    mprotect(pointer(begin), length, PROT_READ);
    books().regions.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(length), false, false});
    g_generation.fetch_add(1, std::memory_order_release);
    return begin;
}

// A stack region of its own above a guard page that stays reserved (no access, in no region);
// the lowest stack given back of the same size first.
uint64_t take_stack(uint64_t bytes) {
    auto given_back = books().free_stacks.lower_bound({bytes, 0});
    if (given_back != books().free_stacks.end() && given_back->first == bytes) {
        uint64_t stack = given_back->second;
        books().free_stacks.erase(given_back);
        return stack;
    }
    uint64_t begin = take_first_fit(books().uncommitted, bytes + PAGE);
    if (!begin) return 0;
    uint64_t stack = begin + PAGE;
    if (mprotect(pointer(stack), bytes, PROT_READ | PROT_WRITE) != 0) {
        add_run(books().uncommitted, begin, bytes + PAGE);
        return 0;
    }
    books().regions.push_back({static_cast<uint32_t>(stack), static_cast<uint32_t>(bytes), false});
    g_generation.fetch_add(1, std::memory_order_release);
    return stack;
}

// The region holding [begin, begin + bytes), or null.
const REGION* region_of(uint64_t begin, uint64_t bytes) {
    for (const REGION& region : books().regions)
        if (begin >= region.begin && begin + bytes <= uint64_t(region.begin) + region.size) return &region;
    return nullptr;
}

// Zeroes a run (the kernel hands fresh zero pages on the next touch) and returns it to the free
// runs of its region's kind. Runs outside every region are not the arena's and are left alone.
void return_pages(uint64_t begin, uint64_t bytes) {
    const REGION* region = region_of(begin, bytes);
    if (!region) return;
    madvise(pointer(begin), bytes, MADV_DONTNEED);
    add_run(books().free[region->exec], begin, bytes);
}

// The smallest class that holds bytes, or CLASS_COUNT when the record is a page run of its own.
size_t class_of(size_t bytes) {
    size_t c = 0;
    while (c < CLASS_COUNT && RECORD_CLASSES[c] < bytes) c++;
    return c;
}

// Carves a new slab into records of class c; false when the arena is full.
bool add_slab(size_t c) {
    uint64_t slab = take_pages(SLAB_BYTES, false);
    if (!slab) return false;
    books().slabs.emplace(slab, static_cast<uint8_t>(c));
    uint32_t size = RECORD_CLASSES[c];
    // Lowest address last, so it is handed out first.
    for (uint64_t record = slab + SLAB_BYTES - SLAB_BYTES % size; record > slab;)
        books().free_records[c].push_back(static_cast<uint32_t>(record -= size));
    return true;
}

// Reserves the part of [begin, end) that lies inside the range as a piece of the arena: 0, or
// the error (EEXIST when something is mapped there).
int reserve_piece(uint64_t begin, uint64_t end) {
    if (begin < ARENA_BEGIN) begin = ARENA_BEGIN;
    if (end > ARENA_END) end = ARENA_END;
    if (begin >= end) return 0;
    if (g_piece_count == MAX_PIECES) return ENOMEM;
    void* got = mmap(pointer(begin), end - begin, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return errno;
    if (address(got) != begin) {  // a kernel without MAP_FIXED_NOREPLACE took the address as a hint
        munmap(got, end - begin);
        return EEXIST;
    }
    g_pieces[g_piece_count++] = {begin, end};
    return 0;
}

// Reserves every gap between the mappings that already lie in the range.
void reserve_around_mappings() {
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps) return;
    uint64_t free_from = ARENA_BEGIN;
    char line[512];
    unsigned long long begin, end;
    while (free_from < ARENA_END && fgets(line, sizeof line, maps)) {
        if (sscanf(line, "%llx-%llx", &begin, &end) != 2 || end <= free_from) continue;
        if (begin > free_from) reserve_piece(free_from, begin);
        free_from = end;
    }
    fclose(maps);
    if (free_from < ARENA_END) reserve_piece(free_from, ARENA_END);
}

}  // namespace

bool RESERVE(char* why, size_t size) {
    std::lock_guard<std::mutex> lock(books().mutex);
    if (g_reserved.load(std::memory_order_relaxed)) return true;
    int error = reserve_piece(ARENA_BEGIN, ARENA_END);
    if (error == EEXIST) {
        reserve_around_mappings();
    } else if (error) {
        snprintf(why, size, "cannot reserve the guest's memory [%#llx, 4 GiB): %s",
                 static_cast<unsigned long long>(ARENA_BEGIN), strerror(error));
        return false;
    }
    if (g_piece_count == 0) {
        snprintf(why, size, "cannot reserve the guest's memory [%#llx, 4 GiB): all of it is taken",
                 static_cast<unsigned long long>(ARENA_BEGIN));
        return false;
    }
    for (size_t i = 0; i < g_piece_count; i++) add_run(books().uncommitted, g_pieces[i].begin, g_pieces[i].end - g_pieces[i].begin);
    g_reserved.store(true, std::memory_order_release);
    return true;
}

bool RESERVED() {
    return g_reserved.load(std::memory_order_acquire);
}

// Memory is asked for before start-up reserves the range (the platform's static objects that
// the guest sees): the first request reserves it.
static bool reserved_on_first_use() {
    if (RESERVED()) return true;
    char why[256];
    return RESERVE(why, sizeof why);
}

void* ALLOC_PAGES(size_t bytes, bool exec) {
    if (!reserved_on_first_use() || bytes > ARENA_END) return nullptr;
    std::lock_guard<std::mutex> lock(books().mutex);
    return pointer(take_pages(round_to_pages(bytes), exec));
}

void FREE_PAGES(void* pages, size_t bytes) {
    if (!pages) return;
    std::lock_guard<std::mutex> lock(books().mutex);
    return_pages(address(pages), round_to_pages(bytes));
}

void* ALLOC_STACK(size_t bytes) {
    if (!reserved_on_first_use() || bytes == 0 || bytes > ARENA_END) return nullptr;
    std::lock_guard<std::mutex> lock(books().mutex);
    return pointer(take_stack(round_to_pages(bytes)));
}

void FREE_STACK(void* stack, size_t bytes) {
    if (!stack) return;
    uint64_t length = round_to_pages(bytes);
    madvise(stack, length, MADV_DONTNEED);
    std::lock_guard<std::mutex> lock(books().mutex);
    books().free_stacks.emplace(length, address(stack));
}

const void* SEALED_COPY(const void* bytes, size_t size) {
    if (!reserved_on_first_use() || size == 0 || size > ARENA_END) return nullptr;
    std::lock_guard<std::mutex> lock(books().mutex);
    return pointer(take_sealed(bytes, size));
}

void* ALLOC(size_t bytes) {
    // As in the i386 build, whose allocator refuses anything over PTRDIFF_MAX.
    if (!reserved_on_first_use() || bytes > LARGEST_RECORD) return nullptr;
    size_t c = class_of(bytes);
    void* record;
    {
        std::lock_guard<std::mutex> lock(books().mutex);
        if (c == CLASS_COUNT) {
            uint64_t pages = take_pages(round_to_pages(bytes), false);
            if (pages) books().large_records.emplace(pages, round_to_pages(bytes));
            return pointer(pages);  // fresh or freed pages read as zero
        }
        if (books().free_records[c].empty() && !add_slab(c)) return nullptr;
        record = pointer(books().free_records[c].back());
        books().free_records[c].pop_back();
    }
    memset(record, 0, RECORD_CLASSES[c]);
    return record;
}

void FREE(void* record) {
    if (!record) return;
    uint64_t at = address(record);
    std::lock_guard<std::mutex> lock(books().mutex);
    auto large = books().large_records.find(at);
    if (large != books().large_records.end()) {
        return_pages(large->first, large->second);
        books().large_records.erase(large);
        return;
    }
    auto slab = books().slabs.upper_bound(at);
    if (slab == books().slabs.begin()) return;
    --slab;
    uint32_t size = RECORD_CLASSES[slab->second];
    if (at >= slab->first + SLAB_BYTES || (at - slab->first) % size != 0) return;
    books().free_records[slab->second].push_back(static_cast<uint32_t>(at));
}

bool IN_ARENA(const void* p, size_t bytes) {
    if (!RESERVED()) return false;
    uint64_t begin = address(p), end = begin + bytes;
    if (end < begin) return false;
    for (size_t i = 0; i < g_piece_count; i++)
        if (begin >= g_pieces[i].begin && end <= g_pieces[i].end) return true;
    return false;
}

uint32_t GENERATION() {
    return g_generation.load(std::memory_order_acquire);
}

size_t REGIONS(REGION* out, size_t max) {
    std::lock_guard<std::mutex> lock(books().mutex);
    for (size_t i = 0; i < max && i < books().regions.size(); i++) out[i] = books().regions[i];
    return books().regions.size();
}

}  // namespace arena
