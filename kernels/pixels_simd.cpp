// Vectorised variants of convert16to32 (SSE2, AVX2, AVX-512BW) and of expand_palette8
// (AVX-512 VBMI).
//
// Each function carries its own target attribute, so this file builds with the
// project's baseline flags (i386 without SSE2 included) and the dispatcher decides at
// run time which of them may run. Loads and stores are unaligned; the last pixels of a
// row that do not fill a vector are done one by one (AVX-512: with masks), so nothing
// is read or written outside the rows. GCC 12 emits no vzeroupper in functions whose
// AVX comes from a target attribute, so the AVX functions clear the upper register
// halves themselves before returning: left dirty, they slow down later SSE code of the
// whole process (measured: the SSE2 kernel ran four times slower after the AVX2 one).
#include "pixels.h"

// GCC 12 wrongly reports values inside its own AVX-512 intrinsics as "may be used
// uninitialized"; the warning concerns the header, not this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#define TARGET_SSE2 __attribute__((target("sse2")))
#define TARGET_AVX2 __attribute__((target("avx2")))
#define TARGET_AVX512BW __attribute__((target("avx512f,avx512bw")))
#define TARGET_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace kernels::detail {
namespace {

// 5-6-5 to 8-8-8-8 works on 16-bit lanes: the low half of each result holds green
// (bits 10-15) and blue (bits 3-7), the high half alpha (bits 8-15) and red (bits 3-7).
// Interleaving the two halves gives the 32-bit pixels in order.

void convert_tail(const unsigned char* src, uint32_t* dst, int count, uint32_t alpha,
                  uint16_t key)
{
    for (int x = 0; x < count; ++x) {
        uint16_t p;
        __builtin_memcpy(&p, src + 2 * x, sizeof p);
        dst[x] = convert_pixel(p, alpha, key);
    }
}

TARGET_SSE2 inline void convert8_sse2(const unsigned char* src, uint32_t* dst, __m128i alpha,
                                      __m128i key)
{
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i transparent = _mm_cmpeq_epi16(p, key);
    const __m128i green_blue =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 5), _mm_set1_epi16(short(0xFC00))),
                     _mm_and_si128(_mm_slli_epi16(p, 3), _mm_set1_epi16(0x00F8)));
    const __m128i alpha_red =
        _mm_or_si128(alpha, _mm_and_si128(_mm_srli_epi16(p, 8), _mm_set1_epi16(0x00F8)));
    const __m128i lo = _mm_andnot_si128(transparent, green_blue);
    const __m128i hi = _mm_andnot_si128(transparent, alpha_red);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(lo, hi));
}

TARGET_AVX2 inline void convert16_avx2(const unsigned char* src, uint32_t* dst, __m256i alpha,
                                       __m256i key)
{
    // Quadwords 0 2 1 3: the in-lane interleaves below then yield pixels 0-7 and 8-15.
    const __m256i p = _mm256_permute4x64_epi64(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), 0xD8);
    const __m256i transparent = _mm256_cmpeq_epi16(p, key);
    const __m256i green_blue = _mm256_or_si256(
        _mm256_and_si256(_mm256_slli_epi16(p, 5), _mm256_set1_epi16(short(0xFC00))),
        _mm256_and_si256(_mm256_slli_epi16(p, 3), _mm256_set1_epi16(0x00F8)));
    const __m256i alpha_red = _mm256_or_si256(
        alpha, _mm256_and_si256(_mm256_srli_epi16(p, 8), _mm256_set1_epi16(0x00F8)));
    const __m256i lo = _mm256_andnot_si256(transparent, green_blue);
    const __m256i hi = _mm256_andnot_si256(transparent, alpha_red);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi16(lo, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8), _mm256_unpackhi_epi16(lo, hi));
}

// Converts count (< 32) pixels, or 32 when count is 32; masked lanes are neither read
// nor written.
TARGET_AVX512BW inline void convert32_avx512(const unsigned char* src, uint32_t* dst, int count,
                                             __m512i alpha, __m512i key)
{
    const __mmask32 in = count >= 32 ? ~__mmask32(0) : (__mmask32(1) << count) - 1;
    // Quadwords 0 4 1 5 2 6 3 7: the in-lane interleaves then yield pixels 0-15, 16-31.
    const __m512i order = _mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0);
    const __m512i p = _mm512_permutexvar_epi64(order, _mm512_maskz_loadu_epi16(in, src));
    const __mmask32 opaque = ~_mm512_cmpeq_epi16_mask(p, key);
    const __m512i green_blue = _mm512_or_si512(
        _mm512_and_si512(_mm512_slli_epi16(p, 5), _mm512_set1_epi16(short(0xFC00))),
        _mm512_and_si512(_mm512_slli_epi16(p, 3), _mm512_set1_epi16(0x00F8)));
    const __m512i alpha_red = _mm512_or_si512(
        alpha, _mm512_and_si512(_mm512_srli_epi16(p, 8), _mm512_set1_epi16(0x00F8)));
    const __m512i lo = _mm512_maskz_mov_epi16(opaque, green_blue);
    const __m512i hi = _mm512_maskz_mov_epi16(opaque, alpha_red);
    const __mmask16 out0 = count >= 16 ? 0xFFFF : (1u << count) - 1;
    const __mmask16 out1 = count >= 32 ? 0xFFFF : count > 16 ? (1u << (count - 16)) - 1 : 0;
    _mm512_mask_storeu_epi32(dst, out0, _mm512_unpacklo_epi16(lo, hi));
    _mm512_mask_storeu_epi32(dst + 16, out1, _mm512_unpackhi_epi16(lo, hi));
}

} // namespace

TARGET_SSE2 void convert16to32_sse2(const uint16_t* src, uint32_t* dst, int width, int height,
                                    int extra_bytes, uint32_t alpha_word, bool key_on)
{
    if (width <= 0 || height <= 0)
        return;
    const uint16_t key = key_on ? KEY_COLOUR : 0;
    const __m128i alpha16 = _mm_set1_epi16(short((alpha_word >> 16) & 0xFF00));
    const __m128i key16 = _mm_set1_epi16(short(key));
    const ptrdiff_t stride = ptrdiff_t(width) * 2 + extra_bytes;
    const unsigned char* row = reinterpret_cast<const unsigned char*>(src);
    for (int y = 0; y < height; ++y, row += stride, dst += width) {
        int x = 0;
        for (; x + 8 <= width; x += 8)
            convert8_sse2(row + 2 * x, dst + x, alpha16, key16);
        convert_tail(row + 2 * x, dst + x, width - x, alpha_word & 0xFF000000u, key);
    }
}

TARGET_AVX2 void convert16to32_avx2(const uint16_t* src, uint32_t* dst, int width, int height,
                                    int extra_bytes, uint32_t alpha_word, bool key_on)
{
    if (width <= 0 || height <= 0)
        return;
    const uint16_t key = key_on ? KEY_COLOUR : 0;
    const __m256i alpha16 = _mm256_set1_epi16(short((alpha_word >> 16) & 0xFF00));
    const __m256i key16 = _mm256_set1_epi16(short(key));
    const ptrdiff_t stride = ptrdiff_t(width) * 2 + extra_bytes;
    const unsigned char* row = reinterpret_cast<const unsigned char*>(src);
    for (int y = 0; y < height; ++y, row += stride, dst += width) {
        int x = 0;
        for (; x + 16 <= width; x += 16)
            convert16_avx2(row + 2 * x, dst + x, alpha16, key16);
        if (x + 8 <= width) {
            convert8_sse2(row + 2 * x, dst + x, _mm256_castsi256_si128(alpha16),
                          _mm256_castsi256_si128(key16));
            x += 8;
        }
        convert_tail(row + 2 * x, dst + x, width - x, alpha_word & 0xFF000000u, key);
    }
    _mm256_zeroupper();
}

TARGET_AVX512BW void convert16to32_avx512bw(const uint16_t* src, uint32_t* dst, int width,
                                            int height, int extra_bytes, uint32_t alpha_word,
                                            bool key_on)
{
    if (width <= 0 || height <= 0)
        return;
    const __m512i alpha16 = _mm512_set1_epi16(short((alpha_word >> 16) & 0xFF00));
    const __m512i key16 = _mm512_set1_epi16(short(key_on ? KEY_COLOUR : 0));
    const ptrdiff_t stride = ptrdiff_t(width) * 2 + extra_bytes;
    const unsigned char* row = reinterpret_cast<const unsigned char*>(src);
    for (int y = 0; y < height; ++y, row += stride, dst += width) {
        int x = 0;
        for (; x + 32 <= width; x += 32)
            convert32_avx512(row + 2 * x, dst + x, 32, alpha16, key16);
        if (x < width)
            convert32_avx512(row + 2 * x, dst + x, width - x, alpha16, key16);
    }
    _mm256_zeroupper();
}

// The palette as four planes of 256 bytes (byte b of every colour in plane b), so that a byte
// permute looks up 64 pixels at once: vpermi2b picks from 128 bytes with the low seven bits
// of each index, once for colours 0-127 and once for 128-255, and the top bit chooses. The
// four planes of 64 pixels are then interleaved into their 32-bit colours.
TARGET_AVX512VBMI void expand_palette8_avx512vbmi(const uint8_t* src, uint32_t* dst, size_t count,
                                                  const uint32_t palette[256])
{
    if (count < 64) {
        for (size_t i = 0; i < count; ++i)
            dst[i] = palette[src[i]];
        return;
    }
    alignas(64) uint8_t planes[4][256];
    for (int i = 0; i < 256; ++i)
        for (int b = 0; b < 4; ++b)
            planes[b][i] = uint8_t(palette[i] >> (8 * b));
    __m512i part[4][4];  // plane, quarter of 64 colours
    for (int b = 0; b < 4; ++b)
        for (int quarter = 0; quarter < 4; ++quarter)
            part[b][quarter] = _mm512_load_si512(reinterpret_cast<const __m512i*>(planes[b] + 64 * quarter));
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i index = _mm512_loadu_si512(reinterpret_cast<const __m512i*>(src + i));
        const __mmask64 upper = _mm512_movepi8_mask(index);
        __m512i plane[4];
        for (int b = 0; b < 4; ++b)
            plane[b] = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(part[b][0], index, part[b][1]),
                                              _mm512_permutex2var_epi8(part[b][2], index, part[b][3]));
        // Within each 128-bit lane L: q0 holds pixels 16L+0..3, q1 16L+4..7, q2 16L+8..11,
        // q3 16L+12..15; the lane transpose below puts pixels 0-15 in out0, and so on.
        const __m512i lo01 = _mm512_unpacklo_epi8(plane[0], plane[1]);
        const __m512i hi01 = _mm512_unpackhi_epi8(plane[0], plane[1]);
        const __m512i lo23 = _mm512_unpacklo_epi8(plane[2], plane[3]);
        const __m512i hi23 = _mm512_unpackhi_epi8(plane[2], plane[3]);
        const __m512i q0 = _mm512_unpacklo_epi16(lo01, lo23);
        const __m512i q1 = _mm512_unpackhi_epi16(lo01, lo23);
        const __m512i q2 = _mm512_unpacklo_epi16(hi01, hi23);
        const __m512i q3 = _mm512_unpackhi_epi16(hi01, hi23);
        const __m512i a = _mm512_shuffle_i32x4(q0, q1, 0x44);
        const __m512i b = _mm512_shuffle_i32x4(q2, q3, 0x44);
        const __m512i c = _mm512_shuffle_i32x4(q0, q1, 0xEE);
        const __m512i d = _mm512_shuffle_i32x4(q2, q3, 0xEE);
        __m512i* out = reinterpret_cast<__m512i*>(dst + i);
        _mm512_storeu_si512(out + 0, _mm512_shuffle_i32x4(a, b, 0x88));
        _mm512_storeu_si512(out + 1, _mm512_shuffle_i32x4(a, b, 0xDD));
        _mm512_storeu_si512(out + 2, _mm512_shuffle_i32x4(c, d, 0x88));
        _mm512_storeu_si512(out + 3, _mm512_shuffle_i32x4(c, d, 0xDD));
    }
    for (; i < count; ++i)
        dst[i] = palette[src[i]];
    _mm256_zeroupper();
}

} // namespace kernels::detail
