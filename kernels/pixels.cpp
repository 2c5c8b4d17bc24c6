// Scalar references of the pixel kernels, the variant tables and the dispatch.
#include "pixels.h"

#include <cstring>

namespace kernels {

void convert16to32_scalar(const uint16_t* src, uint32_t* dst, int width, int height,
                          int extra_bytes, uint32_t alpha_word, bool key_on)
{
    if (width <= 0 || height <= 0)
        return;
    const uint32_t alpha = alpha_word & 0xFF000000u;
    const uint16_t key = key_on ? KEY_COLOUR : 0;
    const ptrdiff_t stride = ptrdiff_t(width) * 2 + extra_bytes;
    // Rows may start at odd addresses, so pixels are read through memcpy.
    const unsigned char* row = reinterpret_cast<const unsigned char*>(src);
    for (int y = 0; y < height; ++y, row += stride) {
        for (int x = 0; x < width; ++x) {
            uint16_t p;
            std::memcpy(&p, row + 2 * x, sizeof p);
            *dst++ = detail::convert_pixel(p, alpha, key);
        }
    }
}

void expand_palette8_scalar(const uint8_t* src, uint32_t* dst, size_t count,
                            const uint32_t palette[256])
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = palette[src[i]];
}

namespace detail {

// Eight pixels per step from two 32-bit loads of indexes. On the AVX-512 machine it was
// measured on, this beat both the simple loop and AVX2 / AVX-512 gathers (vpgatherdd); only
// byte permutes (AVX-512 VBMI, pixels_simd.cpp) are faster.
void expand_palette8_unrolled(const uint8_t* src, uint32_t* dst, size_t count,
                              const uint32_t palette[256])
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint32_t a, b;
        std::memcpy(&a, src + i, sizeof a);
        std::memcpy(&b, src + i + 4, sizeof b);
        dst[i + 0] = palette[a & 0xFF];
        dst[i + 1] = palette[(a >> 8) & 0xFF];
        dst[i + 2] = palette[(a >> 16) & 0xFF];
        dst[i + 3] = palette[a >> 24];
        dst[i + 4] = palette[b & 0xFF];
        dst[i + 5] = palette[(b >> 8) & 0xFF];
        dst[i + 6] = palette[(b >> 16) & 0xFF];
        dst[i + 7] = palette[b >> 24];
    }
    for (; i < count; ++i)
        dst[i] = palette[src[i]];
}

bool cpu_supports(Isa isa)
{
    __builtin_cpu_init();
    switch (isa) {
    case Isa::baseline: return true;
    case Isa::sse2: return __builtin_cpu_supports("sse2");
    case Isa::avx2: return __builtin_cpu_supports("avx2");
    case Isa::avx512bw: return __builtin_cpu_supports("avx512bw");
    case Isa::avx512vbmi:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    }
    return false;
}

const Variant<Convert16to32Fn> CONVERT16TO32_VARIANTS[CONVERT16TO32_VARIANT_COUNT] = {
    {"avx512bw", Isa::avx512bw, convert16to32_avx512bw},
    {"avx2", Isa::avx2, convert16to32_avx2},
    {"sse2", Isa::sse2, convert16to32_sse2},
    {"scalar", Isa::baseline, convert16to32_scalar},
};

const Variant<ExpandPalette8Fn> EXPAND_PALETTE8_VARIANTS[EXPAND_PALETTE8_VARIANT_COUNT] = {
    {"avx512vbmi", Isa::avx512vbmi, expand_palette8_avx512vbmi},
    {"unrolled", Isa::baseline, expand_palette8_unrolled},
    {"scalar", Isa::baseline, expand_palette8_scalar},
};

template <class Fn, int N>
static const Variant<Fn>& first_supported(const Variant<Fn> (&variants)[N])
{
    for (const Variant<Fn>& v : variants)
        if (cpu_supports(v.isa))
            return v;
    return variants[N - 1];
}

// Chosen once, on first use; later calls only read the cached reference.
const Variant<Convert16to32Fn>& chosen_convert16to32()
{
    static const Variant<Convert16to32Fn>& chosen = first_supported(CONVERT16TO32_VARIANTS);
    return chosen;
}

const Variant<ExpandPalette8Fn>& chosen_expand_palette8()
{
    static const Variant<ExpandPalette8Fn>& chosen = first_supported(EXPAND_PALETTE8_VARIANTS);
    return chosen;
}

} // namespace detail

void convert16to32(const uint16_t* src, uint32_t* dst, int width, int height,
                   int extra_bytes, uint32_t alpha_word, bool key_on)
{
    detail::chosen_convert16to32().fn(src, dst, width, height, extra_bytes, alpha_word, key_on);
}

void expand_palette8(const uint8_t* src, uint32_t* dst, size_t count,
                     const uint32_t palette[256])
{
    detail::chosen_expand_palette8().fn(src, dst, count, palette);
}

} // namespace kernels
