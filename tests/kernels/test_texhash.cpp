// The texture content hash: the documented values, values from an independent computation,
// any alignment, trailing bytes ignored, nothing read beyond the area.
#include <doctest/doctest.h>

#include "kernels/texhash.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

using kernels::texture_hash;

TEST_CASE("texture_hash: documented and independently computed values")
{
    std::vector<uint8_t> counting(2048);
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = uint8_t(i);
    const std::vector<uint8_t> ones(24, 0xFF);
    const std::vector<uint8_t> zeros(16, 0);
    struct Case {
        const uint8_t* bytes;
        size_t size;
        uint64_t hash;
    } cases[] = {
        {zeros.data(), 8, 0xAAAAAAAA55555555ull},
        {zeros.data(), 16, 0xFFFFFFFFFFFFFFFFull},
        {counting.data(), 16, 0x094887C618D08840ull},
        {counting.data(), 2048, 0xFFCBC2602FF550EFull},
        {ones.data(), 24, 0xAAAAAAA8555554CCull},
        // Fewer than 8 bytes make no pair; bytes after the last pair are not read.
        {zeros.data(), 0, 0},
        {ones.data(), 3, 0},
        {ones.data(), 4, 0},
        {ones.data(), 7, 0},
        {zeros.data(), 15, 0xAAAAAAAA55555555ull},
    };
    for (const Case& c : cases) {
        CAPTURE(c.size);
        CHECK(texture_hash(c.bytes, c.size) == c.hash);
    }
}

TEST_CASE("texture_hash: the words are little-endian pairs, read at any alignment")
{
    std::vector<uint8_t> buffer(64 + 8);
    for (size_t offset = 0; offset < 8; ++offset) {
        std::memset(buffer.data(), 0, buffer.size());
        // One pair (0x04030201, 0x08070605).
        for (int i = 0; i < 8; ++i)
            buffer[offset + i] = uint8_t(i + 1);
        uint32_t lo = 0, hi = 0;
        kernels::texture_hash_step(lo, hi, 0x04030201u, 0x08070605u);
        CAPTURE(offset);
        CHECK(texture_hash(buffer.data() + offset, 8) == (uint64_t(hi) << 32 | lo));
    }
}

TEST_CASE("texture_hash: an area that ends at an unreadable page is read up to its end only")
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    uint8_t* block = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    REQUIRE(block != MAP_FAILED);
    REQUIRE(mprotect(block + page, page, PROT_NONE) == 0);
    std::memset(block, 0, page);
    for (size_t size : {size_t(8), size_t(13), size_t(16), size_t(4096)}) {
        if (size > page)
            continue;
        const uint64_t expected = size >= 16 ? 0xFFFFFFFFFFFFFFFFull : 0xAAAAAAAA55555555ull;
        CAPTURE(size);
        if (size <= 16)
            CHECK(texture_hash(block + page - size, size) == expected);
        else
            CHECK(texture_hash(block + page - size, size) == texture_hash(block, size));
    }
    munmap(block, 2 * page);
}

TEST_CASE("texture_hash: equals the pair-by-pair steps for every length around the unrolled blocks")
{
    // Lengths from 0 to 100 bytes cover whole blocks of four pairs, the pairs after them and
    // the bytes after the last pair; the data is pseudo-random so that every word differs.
    std::vector<uint8_t> data(100 + 3);
    uint32_t seed = 0x1234567u;
    for (uint8_t& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    for (size_t offset : {size_t(0), size_t(3)}) {
        for (size_t size = 0; size <= 100; ++size) {
            uint32_t lo = 0, hi = 0;
            for (size_t i = 0; i + 8 <= size; i += 8) {
                uint32_t pair[2];
                std::memcpy(pair, data.data() + offset + i, sizeof pair);
                kernels::texture_hash_step(lo, hi, pair[0], pair[1]);
            }
            CAPTURE(offset);
            CAPTURE(size);
            CHECK(texture_hash(data.data() + offset, size) == (uint64_t(hi) << 32 | lo));
        }
    }
}
