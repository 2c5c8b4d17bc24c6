// Vectorised variants of convert16to32 (SSE2, AVX2, AVX-512BW).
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

} // namespace kernels::detail
