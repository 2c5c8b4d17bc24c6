// Pixel conversion kernels of the 2D presentation and the texture upload.
//
// Pure functions over caller-owned memory: no guest state, no allocation, no locks.
// Each kernel has a plain scalar reference and vectorised variants; the public entry
// point picks the fastest variant the CPU supports, once, on first use.
#pragma once

#include <cstddef>
#include <cstdint>

// The game calls the platform with its stack aligned to 4 bytes only, while i386 code
// built by GCC assumes 16 and keeps SSE values in aligned stack slots. Every kernel
// realigns its own frame, so it cannot fault whatever the caller's alignment.
#if defined(__i386__)
#define KERNELS_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define KERNELS_REALIGN_STACK
#endif

namespace kernels {

using Convert16to32Fn = void (*)(const uint16_t* src, uint32_t* dst, int width, int height,
                                 int extra_bytes, uint32_t alpha_word, bool key_on);
using ExpandPalette8Fn = void (*)(const uint8_t* src, uint32_t* dst, size_t count,
                                  const uint32_t palette[256]);

// The RGB 5-6-5 pixel that stands for "transparent" while the colour key is on.
constexpr uint16_t KEY_COLOUR = 0x0801;

// Converts width x height RGB 5-6-5 pixels to 0xAARRGGBB (B, G, R, A in memory).
// A is the top byte of alpha_word. A pixel equal to the key (0x0801 when key_on, else
// 0x0000) becomes 0; any other pixel p becomes
//     A << 24 | (p >> 11) << 19 | ((p >> 5) & 0x3F) << 10 | (p & 0x1F) << 3
// (colour bits shifted up, low bits left zero). Source rows are width * 2 + extra_bytes
// bytes apart and may start at any byte address; destination rows are packed.
// Nothing is done when width or height is not positive.
KERNELS_REALIGN_STACK
void convert16to32(const uint16_t* src, uint32_t* dst, int width, int height, int extra_bytes,
                   uint32_t alpha_word, bool key_on);
KERNELS_REALIGN_STACK
void convert16to32_scalar(const uint16_t* src, uint32_t* dst, int width, int height,
                          int extra_bytes, uint32_t alpha_word, bool key_on);

// dst[i] = palette[src[i]] for i < count.
KERNELS_REALIGN_STACK
void expand_palette8(const uint8_t* src, uint32_t* dst, size_t count,
                     const uint32_t palette[256]);
KERNELS_REALIGN_STACK
void expand_palette8_scalar(const uint8_t* src, uint32_t* dst, size_t count,
                            const uint32_t palette[256]);

namespace detail {

// Instruction sets a variant may require.
enum class Isa { baseline, sse2, avx2, avx512bw, avx512vbmi };

// True when this CPU (and its operating system) can run code for isa.
bool cpu_supports(Isa isa);

template <class Fn>
struct Variant {
    const char* name;
    Isa isa;
    Fn fn;
};

// Every variant, fastest first; the last one is the scalar reference, which runs
// everywhere. The dispatcher takes the first one the CPU supports. A variant must
// not be called unless cpu_supports(its isa).
constexpr int CONVERT16TO32_VARIANT_COUNT = 4;
extern const Variant<Convert16to32Fn> CONVERT16TO32_VARIANTS[CONVERT16TO32_VARIANT_COUNT];
constexpr int EXPAND_PALETTE8_VARIANT_COUNT = 3;
extern const Variant<ExpandPalette8Fn> EXPAND_PALETTE8_VARIANTS[EXPAND_PALETTE8_VARIANT_COUNT];

// The variants the entry points dispatch to on this machine.
const Variant<Convert16to32Fn>& chosen_convert16to32();
const Variant<ExpandPalette8Fn>& chosen_expand_palette8();

KERNELS_REALIGN_STACK
void convert16to32_sse2(const uint16_t* src, uint32_t* dst, int width, int height,
                        int extra_bytes, uint32_t alpha_word, bool key_on);
KERNELS_REALIGN_STACK
void convert16to32_avx2(const uint16_t* src, uint32_t* dst, int width, int height,
                        int extra_bytes, uint32_t alpha_word, bool key_on);
KERNELS_REALIGN_STACK
void convert16to32_avx512bw(const uint16_t* src, uint32_t* dst, int width, int height,
                            int extra_bytes, uint32_t alpha_word, bool key_on);
KERNELS_REALIGN_STACK
void expand_palette8_avx512vbmi(const uint8_t* src, uint32_t* dst, size_t count,
                                const uint32_t palette[256]);
KERNELS_REALIGN_STACK
void expand_palette8_unrolled(const uint8_t* src, uint32_t* dst, size_t count,
                              const uint32_t palette[256]);

// One pixel of convert16to32; alpha already masked to its top byte.
inline uint32_t convert_pixel(uint16_t p, uint32_t alpha, uint16_t key)
{
    if (p == key)
        return 0;
    return alpha | uint32_t(p >> 11) << 19 | uint32_t((p >> 5) & 0x3F) << 10 |
           uint32_t(p & 0x1F) << 3;
}

} // namespace detail
} // namespace kernels
