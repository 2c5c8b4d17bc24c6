// Time per frame of the pixel kernels, each variant and the dispatched entry point,
// against memcpy of the same output bytes (and pixman's r5g6b5 -> a8r8g8b8 conversion where
// pixman is built in), and the texture hash against its dependency limit: the time of its
// serial chains alone (add and rotate per pair of words, nothing loaded). Each figure is
// the median of many timed runs after a warm-up. The goals are printed with the figures.
#include "kernels/pixels.h"
#include "kernels/texhash.h"

#if BENCH_WITH_PIXMAN
#include <pixman.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kernels;

namespace {

constexpr int WARMUP = 100;
constexpr int ITERATIONS = 2000;

double median_ms(const std::function<void()>& frame)
{
    for (int i = 0; i < WARMUP; ++i)
        frame();
    std::vector<double> times(ITERATIONS);
    for (double& t : times) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        const auto t1 = std::chrono::steady_clock::now();
        t = std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
    std::nth_element(times.begin(), times.begin() + ITERATIONS / 2, times.end());
    return times[ITERATIONS / 2];
}

// Cache-line aligned, as a frame buffer from the allocator of a real program may not be;
// the "48 bytes off a line" row shows what misalignment costs.
template <class T>
std::unique_ptr<T[], decltype(&std::free)> buffer(size_t count)
{
    const size_t bytes = (count * sizeof(T) + 64 + 63) / 64 * 64;
    return {static_cast<T*>(std::aligned_alloc(64, bytes)), &std::free};
}

void row(const std::string& name, double ms, double memcpy_ms)
{
    std::printf("  %-44s %8.3f ms  %5.2fx memcpy\n", name.c_str(), ms, ms / memcpy_ms);
}

void bench_frame(int width, int height)
{
    const size_t n = size_t(width) * height;
    auto src16 = buffer<uint16_t>(n);
    auto src8 = buffer<uint8_t>(n);
    auto dst = buffer<uint32_t>(n + 16);
    auto copy = buffer<uint32_t>(n);
    uint32_t palette[256];
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        src16[i] = uint16_t(seed >> 16);
        src8[i] = uint8_t(seed >> 24);
    }
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | i * 0x010203u;
    // Touch every page: untouched pages all read as one shared zero page.
    std::memset(dst.get(), 0x5A, (n + 16) * sizeof(uint32_t));
    std::memset(copy.get(), 0, n * sizeof(uint32_t));

    std::printf("%dx%d frame (%zu output bytes)\n", width, height, n * 4);
    const double memcpy_ms = median_ms([&] { std::memcpy(copy.get(), dst.get(), n * 4); });
    row("memcpy of the output", memcpy_ms, memcpy_ms);

    const auto convert = [&](Convert16to32Fn fn, uint32_t* out) {
        return median_ms([&] { fn(src16.get(), out, width, height, 0, 0xCC000000u, true); });
    };
    const double dispatched_ms = convert(convert16to32, dst.get());
    row(std::string("convert16to32 (dispatched: ") + detail::chosen_convert16to32().name + ")",
        dispatched_ms, memcpy_ms);
    for (const auto& v : detail::CONVERT16TO32_VARIANTS)
        if (detail::cpu_supports(v.isa))
            row(std::string("convert16to32_") + v.name, convert(v.fn, dst.get()), memcpy_ms);
    row("convert16to32, destination 48 bytes off a line", convert(convert16to32, dst.get() + 12),
        memcpy_ms);

#if BENCH_WITH_PIXMAN
    pixman_image_t* from = pixman_image_create_bits(
        PIXMAN_r5g6b5, width, height, reinterpret_cast<uint32_t*>(src16.get()), width * 2);
    pixman_image_t* to =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, dst.get(), width * 4);
    const double pixman_ms = median_ms([&] {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, width, height);
    });
    row("pixman r5g6b5 -> a8r8g8b8 (OP_SRC)", pixman_ms, memcpy_ms);
    pixman_image_unref(from);
    pixman_image_unref(to);
#endif

    const auto expand = [&](ExpandPalette8Fn fn) {
        return median_ms([&] { fn(src8.get(), dst.get(), n, palette); });
    };
    const double expand_ms = expand(expand_palette8);
    row(std::string("expand_palette8 (dispatched: ") + detail::chosen_expand_palette8().name + ")",
        expand_ms, memcpy_ms);
    for (const auto& v : detail::EXPAND_PALETTE8_VARIANTS)
        if (detail::cpu_supports(v.isa))
            row(std::string("expand_palette8_") + v.name, expand(v.fn), memcpy_ms);

    const double ratio = dispatched_ms / memcpy_ms;
    std::printf("  convert16to32 / memcpy = %.2f (goal <= 0.75: %s)\n", ratio, ratio <= 0.75 ? "met" : "NOT met");
    const double expand_ratio = expand_ms / memcpy_ms;
    std::printf("  expand_palette8 / memcpy = %.2f (goal <= 1.30: %s)\n\n", expand_ratio,
                expand_ratio <= 1.30 ? "met" : "NOT met");
}

// The hash's two chains alone: per pair, lo = rotl(lo + a, 3) and hi = rotr(hi + b, 1), with a
// and b in registers. The empty asm keeps the compiler from merging the steps.
uint64_t hash_chains(size_t pairs, uint32_t a, uint32_t b)
{
    uint32_t lo = 0, hi = 0;
    for (size_t i = 0; i < pairs; ++i) {
        lo += a;
        lo = (lo << 3) | (lo >> 29);
        hi += b;
        hi = (hi >> 1) | (hi << 31);
        asm("" : "+r"(lo), "+r"(hi));
    }
    return uint64_t(hi) << 32 | lo;
}

void bench_texture_hash(size_t bytes)
{
    auto data = buffer<uint8_t>(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(i * 131 + (i >> 8));
    volatile uint64_t sink = 0;
    volatile uint32_t a = 0x12345678u, b = 0x9ABCDEF0u;
    std::printf("texture hash of %zu bytes (%zu pairs of words)\n", bytes, bytes / 8);
    const double hash_ms = median_ms([&] { sink = texture_hash(data.get(), bytes); });
    const double chain_ms = median_ms([&] { sink = hash_chains(bytes / 8, a, b); });
    // The hash as first written: the documented step, its constant on the chain.
    const double steps_ms = median_ms([&] {
        uint32_t lo = 0, hi = 0;
        for (size_t i = 0; i + 8 <= bytes; i += 8) {
            uint32_t pair[2];
            std::memcpy(pair, data.get() + i, sizeof pair);
            texture_hash_step(lo, hi, pair[0], pair[1]);
        }
        sink = uint64_t(hi) << 32 | lo;
    });
    std::printf("  %-44s %8.2f us  %5.2fx the limit\n", "pair by pair (texture_hash_step)", 1000 * steps_ms,
                steps_ms / chain_ms);
    std::printf("  %-44s %8.2f us\n", "texture_hash", 1000 * hash_ms);
    std::printf("  %-44s %8.2f us\n", "dependency limit (the serial chains alone)", 1000 * chain_ms);
    const double ratio = hash_ms / chain_ms;
    std::printf("  texture_hash / dependency limit = %.2f (goal <= 1.10: %s)\n\n", ratio,
                ratio <= 1.10 ? "met" : "NOT met");
    (void)sink;
}

} // namespace

int main()
{
    std::printf("%s build\n\n", sizeof(void*) == 4 ? "i386" : "64-bit");
    bench_frame(800, 600);
    bench_frame(640, 480);
    // 16-bit textures of 64 x 64 and 256 x 256, which stay in the processor's caches.
    bench_texture_hash(64 * 64 * 2);
    bench_texture_hash(256 * 256 * 2);
}
