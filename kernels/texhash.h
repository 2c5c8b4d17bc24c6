// The content hash of a texture surface: a 64-bit value that identifies a texture by its
// pixels, so that particular textures can be recognised whatever surface holds them.
//
// Pure function over caller-owned memory; built for the i386 program and natively.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

// The hash of size bytes, taken as consecutive pairs of 32-bit little-endian words (w0, w1).
// Starting from lo = hi = 0, each pair does
//     lo = rotate_left(lo + w0, 3) + 0x55555555
//     hi = rotate_right(hi + w1, 1) - 0x55555556
// modulo 2^32; the result is hi << 32 | lo. Bytes after the last whole pair are not read,
// so fewer than 8 bytes give 0.
uint64_t texture_hash(const uint8_t* bytes, size_t size);

// One step of the hash, for callers that build or check it a pair at a time.
inline void texture_hash_step(uint32_t& lo, uint32_t& hi, uint32_t w0, uint32_t w1)
{
    const uint32_t a = lo + w0, b = hi + w1;
    lo = ((a << 3) | (a >> 29)) + 0x55555555u;
    hi = ((b >> 1) | (b << 31)) - 0x55555556u;
}

} // namespace kernels
