// Pixel kernels: every variant this CPU can run, and the dispatching entry points, must
// give exactly what the scalar definitions give, for any width, stride and alignment,
// without touching memory outside the rows they were given.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "kernels/pixels.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kernels;
using detail::Isa;
using detail::Variant;

namespace {

// Written around destinations; odd in its low byte, which no converted pixel and no
// test palette entry is.
constexpr uint32_t SENTINEL = 0xA5A5A5A5u;
constexpr int GUARD_WORDS = 64;
constexpr uint32_t ALPHAS[] = {0x00000000u, 0xCC000000u, 0xD0000000u, 0xFF000000u, 0xCC123456u};

template <class Fn, int N>
std::vector<Variant<Fn>> runnable(const Variant<Fn> (&variants)[N], Fn dispatched)
{
    std::vector<Variant<Fn>> out;
    for (const Variant<Fn>& v : variants)
        if (detail::cpu_supports(v.isa))
            out.push_back(v);
    out.push_back({"dispatched", Isa::baseline, dispatched});
    return out;
}

template <class Fn, int N>
const Variant<Fn>* first_runnable(const Variant<Fn> (&variants)[N])
{
    for (const Variant<Fn>& v : variants)
        if (detail::cpu_supports(v.isa))
            return &v;
    return nullptr;
}

// Every convert16to32 this CPU can run: the variants, then the dispatching entry point.
std::vector<Variant<Convert16to32Fn>> converters()
{
    return runnable(detail::CONVERT16TO32_VARIANTS, convert16to32);
}

std::vector<Variant<ExpandPalette8Fn>> expanders()
{
    return runnable(detail::EXPAND_PALETTE8_VARIANTS, expand_palette8);
}

bool is_reference(Convert16to32Fn fn) { return fn == convert16to32_scalar; }
bool is_reference(ExpandPalette8Fn fn) { return fn == expand_palette8_scalar; }

// Mixes key colours, black and varied colours so that each of them falls on every
// lane position of every vector width (3 is prime to all of them).
uint16_t test_pixel(uint32_t i)
{
    switch (i % 3) {
    case 0: return KEY_COLOUR;
    case 1: return 0x0000;
    default: return uint16_t((i * 0x9E3779B1u) >> 16);
    }
}

// Even low byte, so an entry never equals SENTINEL.
uint32_t test_palette_entry(uint32_t index) { return (index * 0x9E3779B1u + 0x01020304u) & ~1u; }

// Anonymous memory whose end touches an inaccessible page: a kernel that reads or
// writes past the end of data placed there crashes the test.
class FencedBuffer {
public:
    explicit FencedBuffer(size_t capacity)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + 64 + page - 1) / page * page;
        void* p = mmap(nullptr, usable_ + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        REQUIRE(p != MAP_FAILED);
        base_ = static_cast<unsigned char*>(p);
        REQUIRE(mprotect(base_ + usable_, page, PROT_NONE) == 0);
        total_ = usable_ + page;
    }
    ~FencedBuffer() { munmap(base_, total_); }
    FencedBuffer(const FencedBuffer&) = delete;
    FencedBuffer& operator=(const FencedBuffer&) = delete;

    // size bytes ending right at the inaccessible page.
    unsigned char* ending_at_fence(size_t size) { return base_ + usable_ - size; }
    // Space starting offset (< 64) bytes past a 64-byte boundary.
    unsigned char* at_offset(size_t offset) { return base_ + offset; }

private:
    unsigned char* base_ = nullptr;
    size_t usable_ = 0, total_ = 0;
};

// A destination of count pixels starting lead words into a buffer, with sentinel words
// before and after it.
class GuardedPixels {
public:
    GuardedPixels(size_t lead, size_t count)
        : words_(lead + count + GUARD_WORDS, SENTINEL), lead_(lead), count_(count) {}
    uint32_t* data() { return words_.data() + lead_; }
    std::vector<uint32_t> pixels() const
    {
        return {words_.begin() + lead_, words_.begin() + lead_ + count_};
    }
    bool guards_intact() const
    {
        for (size_t i = 0; i < words_.size(); ++i)
            if ((i < lead_ || i >= lead_ + count_) && words_[i] != SENTINEL)
                return false;
        return true;
    }

private:
    std::vector<uint32_t> words_;
    size_t lead_, count_;
};

// Bytes the strided source of height rows occupies: extra bytes follow every row but
// the last, so a kernel that reads them on the last row reads past the source.
size_t strided_size(int width, int height, int extra)
{
    return size_t(height) * (size_t(width) * 2 + extra) - extra;
}

// Lays packed pixels out as rows width * 2 + extra bytes apart, the extra bytes filled
// with a colour that differs from every expected output.
void lay_out_rows(unsigned char* at, const std::vector<uint16_t>& packed, int width, int height,
                  int extra)
{
    const size_t stride = size_t(width) * 2 + extra;
    for (int y = 0; y < height; ++y) {
        std::memcpy(at + y * stride, packed.data() + size_t(y) * width, size_t(width) * 2);
        if (y + 1 < height)
            std::memset(at + y * stride + width * 2, 0x7B, size_t(extra));
    }
}

const uint16_t* as_pixels(const unsigned char* at) { return reinterpret_cast<const uint16_t*>(at); }

#if defined(__i386__)
// Calls fn(arg) with the stack pointer SHIFT bytes past 16-byte alignment at the call,
// as the game's code may leave it.
template <int SHIFT>
void call_with_stack_off_by(void (*fn)(void*), void* arg)
{
    asm volatile("mov %%esp, %%esi\n\t"
                 "and $-16, %%esp\n\t"
                 "sub $%c2, %%esp\n\t"
                 "push %1\n\t"
                 "call *%0\n\t"
                 "mov %%esi, %%esp"
                 : "+a"(fn), "+c"(arg)
                 : "i"(12 + SHIFT)
                 : "esi", "edx", "memory", "cc");
}
#endif

} // namespace

TEST_CASE("dispatch takes the first variant this CPU supports")
{
    std::string report = "tested here:";
    for (const Variant<Convert16to32Fn>& v : converters())
        report += std::string(" convert16to32_") + v.name;
    for (const Variant<ExpandPalette8Fn>& v : expanders())
        report += std::string(" expand_palette8_") + v.name;
    report += std::string("; dispatched to convert16to32_") + detail::chosen_convert16to32().name +
              ", expand_palette8_" + detail::chosen_expand_palette8().name;
    MESSAGE(report);

    // The reference comes last and needs nothing, so the dispatcher always finds a variant.
    const auto& converts = detail::CONVERT16TO32_VARIANTS;
    const auto& expands = detail::EXPAND_PALETTE8_VARIANTS;
    CHECK(is_reference(converts[detail::CONVERT16TO32_VARIANT_COUNT - 1].fn));
    CHECK(is_reference(expands[detail::EXPAND_PALETTE8_VARIANT_COUNT - 1].fn));
    CHECK(&detail::chosen_convert16to32() == first_runnable(converts));
    CHECK(&detail::chosen_expand_palette8() == first_runnable(expands));
}

TEST_CASE("convert16to32: documented values, in every variant")
{
    struct Case {
        uint16_t pixel;
        uint32_t alpha_word;
        bool key_on;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x0801, 0xCC000000u, true, 0x00000000u},  // the key colour becomes transparent
        {0xFFFF, 0xCC000000u, true, 0xCCF8FCF8u},  // white: top bits not replicated
        {0xF800, 0xCC000000u, true, 0xCCF80000u},  // pure red
        {0x07E0, 0xCC000000u, true, 0xCC00FC00u},  // pure green
        {0x001F, 0xCC000000u, true, 0xCC0000F8u},  // pure blue
        {0x0000, 0xCC000000u, true, 0xCC000000u},  // black is opaque while the key is on
        {0x0000, 0xFF000000u, false, 0x00000000u}, // with the key off, black is the key
        {0x0801, 0xFF000000u, false, 0xFF080008u}, // and 0x0801 is an ordinary colour
        {0xFFFF, 0xCC123456u, false, 0xCCF8FCF8u}, // only the top byte of the alpha word counts
        {0x1234, 0x00000000u, false, 0x001044A0u}, // alpha 0 keeps the colour bits
    };
    for (const Variant<Convert16to32Fn>& v : converters()) {
        for (const Case& c : cases) {
            CAPTURE(v.name);
            CAPTURE(c.pixel);
            CAPTURE(c.alpha_word);
            CAPTURE(c.key_on);
            // Run a whole row of the pixel so vector bodies and tails both produce it.
            const std::vector<uint16_t> row(37, c.pixel);
            GuardedPixels dst(0, row.size());
            v.fn(row.data(), dst.data(), int(row.size()), 1, 0, c.alpha_word, c.key_on);
            CHECK(dst.pixels() == std::vector<uint32_t>(row.size(), c.expected));
            CHECK(dst.guards_intact());
        }
    }
}

TEST_CASE("convert16to32: the reference lays out blue, green, red, alpha for all 65536 pixels")
{
    std::vector<uint16_t> all(65536);
    for (uint32_t p = 0; p < all.size(); ++p)
        all[p] = uint16_t(p);
    std::vector<uint32_t> out(all.size());
    for (uint32_t alpha_word : ALPHAS) {
        for (bool key_on : {false, true}) {
            CAPTURE(alpha_word);
            CAPTURE(key_on);
            convert16to32_scalar(all.data(), out.data(), 256, 256, 0, alpha_word, key_on);
            int wrong = 0;
            for (uint32_t p = 0; p < all.size(); ++p) {
                unsigned char bgra[4];
                std::memcpy(bgra, &out[p], 4);
                const bool keyed = p == (key_on ? KEY_COLOUR : 0u);
                const unsigned char colour[4] = {
                    (unsigned char)((p & 0x1F) << 3),
                    (unsigned char)(((p >> 5) & 0x3F) << 2),
                    (unsigned char)((p >> 11) << 3),
                    (unsigned char)(alpha_word >> 24),
                };
                const unsigned char transparent[4] = {0, 0, 0, 0};
                if (std::memcmp(bgra, keyed ? transparent : colour, 4) != 0 && wrong++ < 5)
                    FAIL_CHECK("pixel " << p << " gives " << out[p]);
            }
            CHECK(wrong == 0);
        }
    }
}

TEST_CASE("convert16to32: every variant matches the reference for all 65536 pixels")
{
    std::vector<uint16_t> all(65536);
    for (uint32_t p = 0; p < all.size(); ++p)
        all[p] = uint16_t(p);
    std::vector<uint32_t> expected(all.size()), got(all.size());
    for (const Variant<Convert16to32Fn>& v : converters()) {
        if (is_reference(v.fn))
            continue;
        for (uint32_t alpha_word : ALPHAS) {
            for (bool key_on : {false, true}) {
                CAPTURE(v.name);
                CAPTURE(alpha_word);
                CAPTURE(key_on);
                convert16to32_scalar(all.data(), expected.data(), 256, 256, 0, alpha_word, key_on);
                std::fill(got.begin(), got.end(), SENTINEL);
                v.fn(all.data(), got.data(), 256, 256, 0, alpha_word, key_on);
                CHECK(got == expected);
            }
        }
    }
}

TEST_CASE("convert16to32: widths 1..67, row strides and alignments, nothing outside the rows")
{
    const int height = 3;
    const int extras[] = {0, 1, 6, 32};        // bytes between source rows
    const size_t src_offsets[] = {0, 1, 2, 30}; // bytes past a 64-byte boundary
    const size_t dst_leads[] = {0, 1, 3, 7};    // words before the destination
    FencedBuffer src_memory(strided_size(67, height, 32) + 64);

    for (const Variant<Convert16to32Fn>& v : converters()) {
        for (int width = 1; width <= 67; ++width) {
            std::vector<uint16_t> packed(size_t(width) * height);
            for (size_t i = 0; i < packed.size(); ++i)
                packed[i] = test_pixel(uint32_t(i + width));
            for (bool key_on : {false, true}) {
                std::vector<uint32_t> expected(packed.size());
                convert16to32_scalar(packed.data(), expected.data(), width, height, 0,
                                     0xCC123456u, key_on);
                for (int extra : extras) {
                    const size_t size = strided_size(width, height, extra);
                    for (size_t src_offset : src_offsets) {
                        for (size_t lead : dst_leads) {
                            // Once at the given alignment, once ending at an inaccessible page.
                            for (unsigned char* src : {src_memory.at_offset(src_offset),
                                                       src_memory.ending_at_fence(size)}) {
                                CAPTURE(v.name);
                                CAPTURE(width);
                                CAPTURE(key_on);
                                CAPTURE(extra);
                                CAPTURE(src_offset);
                                CAPTURE(lead);
                                lay_out_rows(src, packed, width, height, extra);
                                GuardedPixels dst(lead, packed.size());
                                v.fn(as_pixels(src), dst.data(), width, height, extra,
                                     0xCC123456u, key_on);
                                REQUIRE(dst.pixels() == expected);
                                REQUIRE(dst.guards_intact());
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_CASE("convert16to32: a width or height that is not positive writes nothing")
{
    const std::vector<uint16_t> src(64, 0xFFFF);
    const int sizes[][2] = {{0, 4}, {4, 0}, {-1, 4}, {4, -1}, {0, 0}};
    for (const Variant<Convert16to32Fn>& v : converters()) {
        for (const auto& size : sizes) {
            CAPTURE(v.name);
            CAPTURE(size[0]);
            CAPTURE(size[1]);
            GuardedPixels dst(0, 0);
            v.fn(src.data(), dst.data(), size[0], size[1], 0, 0xFF000000u, false);
            CHECK(dst.guards_intact());
        }
    }
}

TEST_CASE("expand_palette8: the reference looks every index up in the palette")
{
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | i << 16 | (255 - i) << 8 | (i ^ 0x5A);
    const uint8_t src[] = {0, 255, 1, 128, 0, 7};
    const std::vector<uint32_t> expected = {0xFF00FF5Au, 0xFFFF00A5u, 0xFF01FE5Bu,
                                            0xFF807FDAu, 0xFF00FF5Au, 0xFF07F85Du};
    GuardedPixels dst(0, sizeof src);
    expand_palette8_scalar(src, dst.data(), sizeof src, palette);
    CHECK(dst.pixels() == expected);
    CHECK(dst.guards_intact());
}

TEST_CASE("expand_palette8: every variant matches the reference, all indexes at every position")
{
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = test_palette_entry(i);
    // Index i * 7 + i / 256 walks all 256 values and shifts by one position each round.
    std::vector<uint8_t> src(256 * 67);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7 + i / 256);
    std::vector<uint32_t> expected(src.size());
    expand_palette8_scalar(src.data(), expected.data(), src.size(), palette);
    for (const Variant<ExpandPalette8Fn>& v : expanders()) {
        if (is_reference(v.fn))
            continue;
        CAPTURE(v.name);
        GuardedPixels dst(0, src.size());
        v.fn(src.data(), dst.data(), src.size(), palette);
        CHECK(dst.pixels() == expected);
        CHECK(dst.guards_intact());
    }
}

TEST_CASE("expand_palette8: counts 0..67 and 1000, alignments, nothing outside the pixels")
{
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = test_palette_entry(i);
    const size_t src_offsets[] = {0, 1, 3, 17};
    const size_t dst_leads[] = {0, 1, 3, 7};
    std::vector<size_t> counts;
    for (size_t count = 0; count <= 67; ++count)
        counts.push_back(count);
    counts.push_back(1000);
    FencedBuffer src_memory(1000 + 64);

    for (const Variant<ExpandPalette8Fn>& v : expanders()) {
        for (size_t count : counts) {
            std::vector<uint8_t> indexes(count);
            for (size_t i = 0; i < count; ++i)
                indexes[i] = uint8_t(i * 37 + count);
            std::vector<uint32_t> expected(count);
            for (size_t i = 0; i < count; ++i)
                expected[i] = palette[indexes[i]];
            for (size_t src_offset : src_offsets) {
                for (size_t lead : dst_leads) {
                    for (unsigned char* src : {src_memory.at_offset(src_offset),
                                               src_memory.ending_at_fence(count)}) {
                        CAPTURE(v.name);
                        CAPTURE(count);
                        CAPTURE(src_offset);
                        CAPTURE(lead);
                        std::memcpy(src, indexes.data(), count);
                        GuardedPixels dst(lead, count);
                        v.fn(src, dst.data(), count, palette);
                        REQUIRE(dst.pixels() == expected);
                        REQUIRE(dst.guards_intact());
                    }
                }
            }
        }
    }
}

#if defined(__i386__)
TEST_CASE("every kernel runs from a stack aligned to 4 bytes only")
{
    struct Call {
        Convert16to32Fn convert;
        ExpandPalette8Fn expand;
        std::vector<uint16_t> src16 = std::vector<uint16_t>(67 * 3, 0xFFFF);
        std::vector<uint8_t> src8 = std::vector<uint8_t>(67 * 3, 1);
        uint32_t palette[256] = {0, 0xCCF8FCF8u};
        std::vector<uint32_t> dst = std::vector<uint32_t>(67 * 3);
    };
    void (*const run_convert)(void*) = [](void* p) {
        Call& c = *static_cast<Call*>(p);
        c.convert(c.src16.data(), c.dst.data(), 67, 3, 0, 0xCC000000u, true);
    };
    void (*const run_expand)(void*) = [](void* p) {
        Call& c = *static_cast<Call*>(p);
        c.expand(c.src8.data(), c.dst.data(), c.dst.size(), c.palette);
    };
    void (*const shifts[])(void (*)(void*), void*) = {
        call_with_stack_off_by<0>, call_with_stack_off_by<4>, call_with_stack_off_by<8>,
        call_with_stack_off_by<12>};
    for (const Variant<Convert16to32Fn>& v : converters()) {
        for (int s = 0; s < 4; ++s) {
            CAPTURE(v.name);
            CAPTURE(s * 4);
            Call call{v.fn, nullptr};
            shifts[s](run_convert, &call);
            CHECK(call.dst == std::vector<uint32_t>(call.dst.size(), 0xCCF8FCF8u));
        }
    }
    for (const Variant<ExpandPalette8Fn>& v : expanders()) {
        for (int s = 0; s < 4; ++s) {
            CAPTURE(v.name);
            CAPTURE(s * 4);
            Call call{nullptr, v.fn};
            shifts[s](run_expand, &call);
            CHECK(call.dst == std::vector<uint32_t>(call.dst.size(), 0xCCF8FCF8u));
        }
    }
}
#endif
