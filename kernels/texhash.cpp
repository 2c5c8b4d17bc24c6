// The texture content hash.
//
// Each half is a serial chain: lo = rotl(lo + w0, 3) + C. Written that way every step waits
// for three dependent operations (add, rotate, add). The constant can move off the chain:
// keeping x = lo - C instead, a step is x = rotl(x + (w0 + C), 3), where w0 + C does not
// depend on the previous step, so the chain is two operations (add, rotate) per pair and the
// result is x + C. The same holds for hi with a rotation right and -0x55555556.
#include "texhash.h"

#include <cstring>

namespace kernels {

namespace {

constexpr uint32_t LO_ADD = 0x55555555u;
constexpr uint32_t HI_ADD = 0u - 0x55555556u;

inline uint32_t rotl3(uint32_t v) { return (v << 3) | (v >> 29); }
inline uint32_t rotr1(uint32_t v) { return (v >> 1) | (v << 31); }

// The word at `at` (any alignment) plus a constant. The empty asm keeps the sum in a register
// of its own: the compiler would otherwise fold the constant back into the chain's add (one
// three-operand lea, which takes longer than the add and rotate it is meant to save).
inline uint32_t word_plus(const uint8_t* at, uint32_t constant)
{
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    uint32_t sum = word + constant;
    asm("" : "+r"(sum));
    return sum;
}

// One pair on the two chains.
inline void step(uint32_t& x, uint32_t& y, const uint8_t* pair)
{
    x = rotl3(x + word_plus(pair, LO_ADD));
    y = rotr1(y + word_plus(pair + 4, HI_ADD));
}

} // namespace

uint64_t texture_hash(const uint8_t* bytes, size_t size)
{
    const size_t pairs = size / 8;
    if (pairs == 0)
        return 0;
    // x = lo - LO_ADD and y = hi - HI_ADD; both start at minus their constant (lo = hi = 0).
    uint32_t x = 0u - LO_ADD, y = 0u - HI_ADD;
    // One pair per iteration: the i386 build has seven registers for the two chains, their
    // two sums and the loop, and unrolling would spill chain values to the stack.
    for (const uint8_t* pair = bytes; pair != bytes + 8 * pairs; pair += 8)
        step(x, y, pair);
    return uint64_t(y + HI_ADD) << 32 | (x + LO_ADD);
}

} // namespace kernels
