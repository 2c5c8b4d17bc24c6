// The low arena: page runs, small records, the regions the emulator maps, and the reservation
// itself (in fresh processes, where the range is not reserved yet).
#include <doctest/doctest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "wow64/arena.h"

namespace {

constexpr uint64_t PAGE = 4096;
// The end of the guest's 32-bit address space; every arena address must lie below it.
constexpr uint64_t FOUR_GIB = 0x100000000ull;

uint64_t address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

bool all_zero(const void* p, size_t bytes) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + bytes, [](uint8_t v) { return v == 0; });
}

// The protection /proc/self/maps gives the mapping holding p ("rw-p", "rwxp", ...).
std::string protection_of(const void* p) {
    // Scans every line, and the last mapping that holds p wins; it returns an empty string when
    // the file cannot be opened or nothing holds p.
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[512], perms[8] = "";
    unsigned long long begin, end;
    std::string found;
    while (maps && fgets(line, sizeof line, maps))
        if (sscanf(line, "%llx-%llx %7s", &begin, &end, perms) == 3 && address(p) >= begin && address(p) < end)
            found = perms;
    if (maps) fclose(maps);
    return found;
}

std::vector<arena::REGION> regions() {
    // A first call with no buffer gives the count; 16 spare entries leave room for regions another
    // thread adds before the second call.
    std::vector<arena::REGION> all(arena::REGIONS(nullptr, 0) + 16);
    // The second call may report more regions than fit, so the vector is trimmed to the smaller of
    // the two counts.
    all.resize(std::min(all.size(), arena::REGIONS(all.data(), all.size())));
    return all;
}

// Whether [p, p + bytes) lies in regions of the kind exec (a run may span regions that lie
// next to each other).
bool in_regions(const void* p, size_t bytes, bool exec) {
    std::vector<arena::REGION> all = regions();
    // Walks region by region, jumping to the end of each holding region. A run over [A, A + 8
    // KiB), with regions [A, A + 4 KiB) and [A + 4 KiB, ...), takes two steps. A gap or a region
    // of the other kind ends the walk with false.
    uint64_t at = address(p), end = at + bytes;
    while (at < end) {
        auto holding = std::find_if(all.begin(), all.end(), [at](const arena::REGION& r) {
            return at >= r.begin && at < uint64_t(r.begin) + r.size;
        });
        if (holding == all.end() || holding->exec != exec) return false;
        at = uint64_t(holding->begin) + holding->size;
    }
    return true;
}

}  // namespace

TEST_SUITE("arena") {

TEST_CASE("page runs are whole zeroed writable pages below 4 GiB, inside the arena and a region") {
    REQUIRE(arena::RESERVED());
    const size_t SIZES[] = {0, 1, 4096, 4097, 65536, 3 << 20, 9 << 20};
    for (bool exec : {false, true}) {
        for (size_t size : SIZES) {
            CAPTURE(size);
            CAPTURE(exec);
            // A request of 0 still gets one page; 4097 rounds up to 8192.
            size_t rounded = size == 0 ? PAGE : (size + PAGE - 1) / PAGE * PAGE;
            uint8_t* run = static_cast<uint8_t*>(arena::ALLOC_PAGES(size, exec));
            REQUIRE(run);
            CHECK(address(run) % PAGE == 0);
            CHECK(address(run) >= arena::ARENA_BEGIN);
            CHECK(address(run) + rounded <= FOUR_GIB);
            CHECK(arena::IN_ARENA(run, rounded));
            CHECK(in_regions(run, rounded, exec));
            CHECK(all_zero(run, rounded));
            // Any page that is not writable would fault here.
            memset(run, 0x5A, rounded);  // every page writable
            CHECK(protection_of(run) == (exec ? "rwxp" : "rw-p"));
            // Freed with the requested size rather than the rounded one, so FREE_PAGES must round
            // the same way ALLOC_PAGES does.
            arena::FREE_PAGES(run, size);
        }
    }
}

TEST_CASE("a freed run is handed out again first, reading as zero") {
    for (bool exec : {false, true}) {
        CAPTURE(exec);
        uint8_t* run = static_cast<uint8_t*>(arena::ALLOC_PAGES(5 * PAGE, exec));
        REQUIRE(run);
        memset(run, 0xAB, 5 * PAGE);
        arena::FREE_PAGES(run, 5 * PAGE);
        uint8_t* again = static_cast<uint8_t*>(arena::ALLOC_PAGES(5 * PAGE, exec));
        CHECK(again == run);  // first fit: the lowest run that holds it
        CHECK(all_zero(again, 5 * PAGE));
        CHECK(protection_of(again) == (exec ? "rwxp" : "rw-p"));  // freed pages stay accessible
        arena::FREE_PAGES(again, 5 * PAGE);
    }
}

TEST_CASE("a stack is a region of its own above a page nothing can reach, and is handed out again") {
    const size_t BYTES = 1 << 20;
    uint8_t* stack = static_cast<uint8_t*>(arena::ALLOC_STACK(BYTES));
    REQUIRE(stack);
    CHECK(address(stack) % PAGE == 0);
    CHECK(address(stack) + BYTES <= FOUR_GIB);
    CHECK(in_regions(stack, BYTES, false));
    CHECK(all_zero(stack, BYTES));
    CHECK(protection_of(stack) == "rw-p");
    // The page below: reserved, never accessible, in no region (the emulator maps none of it).
    CHECK(protection_of(stack - PAGE) == "---p");
    CHECK(arena::IN_ARENA(stack - PAGE, PAGE));
    const uint64_t guard = address(stack) - PAGE;
    // The guard page below the stack must lie in no region at all.
    for (const arena::REGION& r : regions()) CHECK_FALSE((guard >= r.begin && guard < uint64_t(r.begin) + r.size));
    // Page runs allocated next are never that page.
    uint8_t* run = static_cast<uint8_t*>(arena::ALLOC_PAGES(PAGE));
    CHECK(run != stack - PAGE);
    arena::FREE_PAGES(run, PAGE);
    memset(stack, 0x77, BYTES);
    arena::FREE_STACK(stack, BYTES);
    uint8_t* again = static_cast<uint8_t*>(arena::ALLOC_STACK(BYTES));
    // The freed stack is the first one handed out next, and it reads as zero again.
    CHECK(again == stack);
    CHECK(all_zero(again, BYTES));
    CHECK(protection_of(again - PAGE) == "---p");
    arena::FREE_STACK(again, BYTES);
}

TEST_CASE("code in an executable run runs") {
    // x86-64: mov $42, %eax ; ret
    static const uint8_t CODE[] = {0xB8, 42, 0, 0, 0, 0xC3};
    void* run = arena::ALLOC_PAGES(sizeof CODE, true);
    REQUIRE(run);
    memcpy(run, CODE, sizeof CODE);
    // Called directly as host code, so it returns 42 only if the run is really executable.
    CHECK(reinterpret_cast<int (*)()>(run)() == 42);
    arena::FREE_PAGES(run, sizeof CODE);
}

TEST_CASE("small records are 16-byte aligned, zero-filled, apart, and zero again after reuse") {
    // The sizes lie on both sides of 16 and of 2048, plus one well above.
    const size_t SIZES[] = {1, 15, 16, 17, 100, 2048, 2049, 10000};
    for (size_t size : SIZES) {
        CAPTURE(size);
        std::vector<uint8_t*> records;
        for (int i = 0; i < 40; i++) {
            uint8_t* record = static_cast<uint8_t*>(arena::ALLOC(size));
            REQUIRE(record);
            CHECK(address(record) % 16 == 0);
            CHECK(arena::IN_ARENA(record, size));
            CHECK(in_regions(record, size, false));
            CHECK(all_zero(record, size));
            // Each record gets its own byte (1 to 40), so an overlap between two records shows up
            // in the check below.
            memset(record, i + 1, size);
            records.push_back(record);
        }
        for (size_t i = 0; i < records.size(); i++)  // no record wrote over another
            CHECK(std::all_of(records[i], records[i] + size, [i](uint8_t v) { return v == i + 1; }));
        for (uint8_t* record : records) arena::FREE(record);
        // The same 40 allocations after freeing must read as zero, although the freed records
        // still held their marks.
        for (int i = 0; i < 40; i++) {
            uint8_t* record = static_cast<uint8_t*>(arena::ALLOC(size));
            CHECK(all_zero(record, size));
            records[i] = record;
        }
        for (uint8_t* record : records) arena::FREE(record);
    }
    // FREE must accept a null pointer.
    arena::FREE(nullptr);
}

TEST_CASE("the regions only grow, and GENERATION tells when") {
    std::vector<arena::REGION> before = regions();
    uint32_t generation = arena::GENERATION();
    // Larger than anything freed before: new regions.
    constexpr size_t BIG = 200 << 20, CODE = 100 << 20;
    void* big = arena::ALLOC_PAGES(BIG);
    void* code = arena::ALLOC_PAGES(CODE, true);
    REQUIRE(big);
    REQUIRE(code);
    std::vector<arena::REGION> after = regions();
    CHECK(arena::GENERATION() != generation);
    REQUIRE(after.size() >= before.size() + 2);
    // Regions are appended and never moved, so the first before.size() entries must match one for
    // one.
    for (size_t i = 0; i < before.size(); i++) {
        CHECK(after[i].begin == before[i].begin);
        CHECK(after[i].size == before[i].size);
        CHECK(after[i].exec == before[i].exec);
    }
    for (const arena::REGION& r : after) {
        CHECK(r.begin % PAGE == 0);
        CHECK(r.size % PAGE == 0);
        CHECK(arena::IN_ARENA(reinterpret_cast<void*>(uintptr_t(r.begin)), r.size));
    }
    CHECK(in_regions(big, BIG, false));
    CHECK(in_regions(code, CODE, true));
    // Freed memory stays mapped: the regions do not shrink.
    arena::FREE_PAGES(big, BIG);
    arena::FREE_PAGES(code, CODE);
    // Freeing keeps the mapping, so the count of regions stays the same.
    CHECK(regions().size() == after.size());
    // The region count stays small: 200 records and 50 runs of a few pages add a few regions.
    size_t count = regions().size();
    std::vector<void*> records, runs;
    for (int i = 0; i < 200; i++) records.push_back(arena::ALLOC(64 + i));
    for (int i = 0; i < 50; i++) runs.push_back(arena::ALLOC_PAGES((i % 7 + 1) * PAGE));
    // 200 records of 64 to 263 bytes and 50 runs of 1 to 7 pages may add at most two regions.
    CHECK(regions().size() <= count + 2);
    for (void* r : records) arena::FREE(r);
    for (int i = 0; i < 50; i++) arena::FREE_PAGES(runs[i], (i % 7 + 1) * PAGE);
}

TEST_CASE("IN_ARENA: the reserved range and nothing else") {
    static int host_static;
    int host_stack = 0;
    void* host_heap = malloc(64);
    struct CASE {
        uint64_t begin;
        size_t bytes;
        bool inside;
    };
    // Cases at both edges of the range: FOUR_GIB - 1 with 2 bytes crosses the end, and UINT64_MAX
    // - 1 with 4 bytes would wrap begin + bytes if IN_ARENA added without care.
    const CASE CASES[] = {
        {arena::ARENA_BEGIN, 1, true},
        {arena::ARENA_BEGIN - 1, 1, false},
        {arena::ARENA_BEGIN - 1, 2, false},
        {0, 16, false},
        {FOUR_GIB - 1, 1, true},
        {FOUR_GIB - 1, 2, false},
        {FOUR_GIB, 1, false},
        {0x40000000, 0x1000, true},
        {arena::ARENA_BEGIN, size_t(FOUR_GIB - arena::ARENA_BEGIN), true},
        {UINT64_MAX - 1, 4, false},
        {address(&host_static), sizeof host_static, false},
        {address(&host_stack), sizeof host_stack, false},
        {address(host_heap), 64, false},
    };
    for (const CASE& c : CASES) {
        CAPTURE(c.begin);
        CAPTURE(c.bytes);
        CHECK(arena::IN_ARENA(reinterpret_cast<void*>(uintptr_t(c.begin)), c.bytes) == c.inside);
    }
    free(host_heap);
}

TEST_CASE("a request larger than the arena is refused") {
    // 5 GiB is more than the whole 32-bit address space.
    CHECK(arena::ALLOC_PAGES(5ull << 30) == nullptr);
    CHECK(arena::ALLOC_PAGES(5ull << 30, true) == nullptr);
    CHECK(arena::ALLOC(5ull << 30) == nullptr);
    // Rounding SIZE_MAX up would overflow, and ALLOC must refuse it rather than wrap to a small
    // size.
    CHECK(arena::ALLOC(SIZE_MAX) == nullptr);
}

TEST_CASE("threads allocate and free at once without sharing a byte") {
    std::atomic<int> wrong{0};
    auto work = [&wrong](uint8_t mark) {
        std::vector<std::pair<uint8_t*, size_t>> held;
        for (int i = 0; i < 6000; i++) {
            // Sizes from 1 to 3000 that differ between the threads: at i = 0, mark 0x11 gives 1 +
            // 17 = 18 bytes.
            size_t size = 1 + (i * 37 + mark) % 3000;
            uint8_t* p = static_cast<uint8_t*>(i % 5 == 0 ? arena::ALLOC_PAGES(size) : arena::ALLOC(size));
            if (!p || !all_zero(p, size)) wrong++;
            if (!p) continue;
            memset(p, mark, size);
            // Bit 62 tags page runs so the right free is used later; sizes of at most 3000 never
            // reach it.
            held.push_back({p, size | (i % 5 == 0 ? size_t(1) << 62 : 0)});
            // Keeps at most 50 blocks alive and frees the oldest first, after checking that its
            // bytes still hold this thread's mark.
            if (held.size() > 50) {
                auto [q, tagged] = held.front();
                size_t bytes = tagged & ~(size_t(1) << 62);
                if (!std::all_of(q, q + bytes, [mark](uint8_t v) { return v == mark; })) wrong++;
                if (tagged >> 62) arena::FREE_PAGES(q, bytes); else arena::FREE(q);
                held.erase(held.begin());
            }
        }
        for (auto [q, tagged] : held) {
            size_t bytes = tagged & ~(size_t(1) << 62);
            if (tagged >> 62) arena::FREE_PAGES(q, bytes); else arena::FREE(q);
        }
    };
    std::thread a(work, 0x11), b(work, 0x22);
    a.join();
    b.join();
    CHECK(wrong == 0);
}

// Each case runs in a fresh process, because this process has already reserved the range.
TEST_CASE("RESERVE works around mappings already in the range, and says why when it cannot") {
    struct CASE {
        const char* scenario;
        const char* expect;  // in the child's output
    };
    const CASE CASES[] = {
        {"holes", "holes avoided"},
        {"refused", "refused: cannot reserve the guest's memory"},
    };
    for (const CASE& c : CASES) {
        CAPTURE(c.scenario);
        char output[4096] = "";
        int status = RUN_FRESH(c.scenario, output, sizeof output);
        CAPTURE(output);
        CHECK(status == 0);
        CHECK(strstr(output, c.expect) != nullptr);
    }
}

}  // TEST_SUITE

// Something mapped at the range's first page and in its middle before the reservation: the
// arena reserves the rest, never hands out those pages and does not count them as its own.
int CHILD_HOLES() {
    const uint64_t HOLES[] = {arena::ARENA_BEGIN, 0x20000000};
    for (uint64_t hole : HOLES)
        if (mmap(reinterpret_cast<void*>(hole), PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1,
                 0) != reinterpret_cast<void*>(hole)) {
            printf("cannot map the hole at %#llx\n", static_cast<unsigned long long>(hole));
            return 1;
        }
    char why[256] = "";
    if (!arena::RESERVE(why, sizeof why)) {
        printf("RESERVE failed: %s\n", why);
        return 1;
    }
    int wrong = 0;
    for (uint64_t hole : HOLES) {
        if (arena::IN_ARENA(reinterpret_cast<void*>(hole), 1)) {
            printf("the hole at %#llx counts as the arena's\n", static_cast<unsigned long long>(hole));
            wrong++;
        }
    }
    // The page right after the middle hole must still belong to the arena.
    if (!arena::IN_ARENA(reinterpret_cast<void*>(0x20001000), PAGE)) {
        printf("the page after a hole is not the arena's\n");
        wrong++;
    }
    // 1.5 GiB in runs of 128 MiB: some of them lie beyond the hole at 512 MiB.
    bool beyond = false;
    // The range below 512 MiB is smaller than 512 MiB and has a hole at its start, so it holds at
    // most three 128 MiB runs; of twelve, at least nine must lie beyond the hole.
    for (int i = 0; i < 12; i++) {
        uint64_t run = address(arena::ALLOC_PAGES(128 << 20));
        if (!run) {
            printf("run %d refused\n", i);
            wrong++;
            continue;
        }
        for (uint64_t hole : HOLES)
            if (hole >= run && hole < run + (128 << 20)) {
                printf("run %#llx holds the hole %#llx\n", static_cast<unsigned long long>(run),
                       static_cast<unsigned long long>(hole));
                wrong++;
            }
        beyond |= run > 0x20000000;
    }
    // Counts as wrong if no run was placed beyond the middle hole.
    if (!beyond) wrong++;
    if (!wrong) printf("holes avoided\n");
    return wrong;
}

// An address-space limit lower than the range: RESERVE fails and says why.
int CHILD_REFUSED() {
    // A 1 GiB limit is far below the nearly 4 GiB range that RESERVE must reserve.
    rlimit limit = {1ull << 30, 1ull << 30};
    setrlimit(RLIMIT_AS, &limit);
    char why[256] = "";
    if (arena::RESERVE(why, sizeof why)) {
        printf("RESERVE succeeded under a 1 GiB address-space limit\n");
        return 1;
    }
    // After the refusal, nothing may be handed out, and no address, 1 MiB for example, may count
    // as the arena's.
    bool nothing = !arena::RESERVED() && arena::ALLOC_PAGES(PAGE) == nullptr && arena::ALLOC(16) == nullptr &&
                   !arena::IN_ARENA(reinterpret_cast<void*>(0x100000), 1);
    // The parent looks for the "refused:" prefix and the reason in this output.
    printf("refused: %s\n", why);
    return nothing ? 0 : 1;
}
