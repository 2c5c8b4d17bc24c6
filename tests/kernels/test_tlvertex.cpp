// The vertex arithmetic, exact to the bit. The expected values were computed independently
// in single precision (each operation rounded to a 32-bit float); hexadecimal literals keep
// them exact.
#include <doctest/doctest.h>

#include "kernels/tlvertex.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace kernels;

namespace {
uint32_t bits_of(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Same float, bit for bit (so 0.0 and -0.0 differ).
#define CHECK_SAME(actual, expected) CHECK(bits_of(actual) == bits_of(expected))

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST_CASE("vertex_colour: bytes / 255, an alpha byte of 0 is opaque")
{
    struct Case {
        uint32_t colour;
        Colour expected;
    } cases[] = {
        {0x00FF0000u, {1.0f, 0.0f, 0.0f, 1.0f}},
        {0x80FF0000u, {1.0f, 0.0f, 0.0f, 0x1.010102p-1f}},  // 128 / 255
        {0xFF202020u, {0x1.010102p-3f, 0x1.010102p-3f, 0x1.010102p-3f, 1.0f}},
        {0x01000000u, {0.0f, 0.0f, 0.0f, 0x1.010102p-8f}},  // 1 / 255 is above 1 / 256
        {0x12345678u, {0x1.a1a1a2p-3f, 0x1.59595ap-2f, 0x1.e1e1e2p-2f, 0x1.212122p-4f}},
        {0xFFFFFFFFu, {1.0f, 1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.colour);
        const Colour got = vertex_colour(c.colour);
        CHECK_SAME(got.r, c.expected.r);
        CHECK_SAME(got.g, c.expected.g);
        CHECK_SAME(got.b, c.expected.b);
        CHECK_SAME(got.a, c.expected.a);
    }
}

TEST_CASE("fog: the factor is byte / 256, the coordinate 1 - factor")
{
    CHECK_SAME(fog_factor(0), 0.0f);
    CHECK_SAME(fog_coordinate(fog_factor(0)), 1.0f);
    CHECK_SAME(fog_factor(128), 0.5f);
    CHECK_SAME(fog_factor(255), 0x1.fep-1f);
    CHECK_SAME(fog_coordinate(fog_factor(255)), 0x1p-8f);  // 1 / 256
}

TEST_CASE("brighten_dust: dark reds times 2.5, or lit by the fog factor and fogged")
{
    const float fog_r = 1.0f, fog_g = 0x1.010102p-1f, fog_b = 0.0f;  // fog colour 0x00FF8000
    struct Case {
        uint32_t colour;
        bool fog;
        float factor;
        Colour expected;
    } cases[] = {
        // 2.5 x 32/255 in each component.
        {0xFF202020u, false, 0.0f, {0x1.414142p-2f, 0x1.414142p-2f, 0x1.414142p-2f, 1.0f}},
        // 1.25 x 32/255 plus half the fog colour.
        {0xFF202020u, true, 0.5f, {0x1.50505p-1f, 0x1.a1a1a4p-2f, 0x1.414142p-3f, 1.0f}},
        // 63/255 is below 0.25, 64/255 is not: only the red component is tested.
        {0xFF3F3F3Fu, false, 0.0f, {0x1.3c3c3cp-1f, 0x1.3c3c3cp-1f, 0x1.3c3c3cp-1f, 1.0f}},
        {0xFF404040u, false, 0.0f, {0x1.010102p-2f, 0x1.010102p-2f, 0x1.010102p-2f, 1.0f}},
        {0xFF3F8080u, true, 0x1.9p-1f, {0x1.670f1p-1f, 0x1.171718p+0f, 0x1.f5f5f8p-1f, 1.0f}},
        // Alpha is left alone.
        {0x80102030u, true, 0x1.34p-2f, {0x1.7e2828p-1f, 0x1.c80808p-2f, 0x1.21e1e2p-3f, 0x1.010102p-1f}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.colour);
        CAPTURE(c.fog);
        const Colour got = brighten_dust(vertex_colour(c.colour), c.fog, c.factor, fog_r, fog_g, fog_b);
        CHECK_SAME(got.r, c.expected.r);
        CHECK_SAME(got.g, c.expected.g);
        CHECK_SAME(got.b, c.expected.b);
        CHECK_SAME(got.a, c.expected.a);
    }
}

TEST_CASE("texcoord_s: tu x 255 rounded half to even, as a signed 16-bit count, / 255")
{
    struct Case {
        float tu, s;
    } cases[] = {
        {0.5f, 0x1.010102p-1f},    // 127.5 rounds to the even 128
        {0.25f, 0x1.010102p-2f},   // 63.75 rounds to 64
        {1.0f, 1.0f},
        {-0.5f, -0x1.010102p-1f},  // -127.5 rounds to -128
        {0x1.414142p-7f, 0x1.010102p-7f},  // the product rounds to 2.5 in single precision: 2, not 3
        {0x1.010102p-9f, 0.0f},    // the product rounds to 0.5: 0 (unrounded it is above one half)
        {200.0f, -0x1.c80808p+5f}, // 51000 keeps its low 16 bits: -14536
        {1e10f, 0.0f},             // out of range: the conversion's 0x80000000, low half 0
        {NaN, 0.0f},
    };
    for (const Case& c : cases) {
        CAPTURE(c.tu);
        CHECK_SAME(texcoord_s(c.tu), c.s);
    }
}

TEST_CASE("texcoord_t: tv x 256 truncated toward zero, / 255")
{
    struct Case {
        float tv, t;
    } cases[] = {
        {0.5f, 0x1.010102p-1f},         // 128 / 255
        {1.0f, 0x1.010102p+0f},         // 256 / 255
        {-0.5f, -0x1.010102p-1f},       // -128 / 255
        {0.999f, 1.0f},                 // 255.744 truncates to 255
        {-0.001f, 0.0f},                // -0.256 truncates to 0
        {0.1f, 0x1.919192p-4f},         // 25.6 truncates to 25
        {1e10f, -0x1.010102p+23f},      // out of range: -2^31 / 255
    };
    for (const Case& c : cases) {
        CAPTURE(c.tv);
        CHECK_SAME(texcoord_t(c.tv), c.t);
    }
}

TEST_CASE("homogeneous_position: (sx w, sy w, sz, w) with w = 1 / rhw")
{
    struct Case {
        float sx, sy, sz, rhw;
        Position expected;
    } cases[] = {
        {100.0f, 50.0f, 0.0f, 0.5f, {200.0f, 100.0f, 0.0f, 2.0f}},
        {319.5f, 239.25f, 0.0f, 3.0f, {0x1.aap+6f, 0x1.3fp+6f, 0.0f, 0x1.555556p-2f}},
        {-10.0f, 7.0f, 0.25f, 0.1f, {-0x1.9p+6f, 0x1.18p+6f, 0.25f, 0x1.4p+3f}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.rhw);
        const Position p = homogeneous_position(c.sx, c.sy, c.sz, c.rhw);
        CHECK_SAME(p.x, c.expected.x);
        CHECK_SAME(p.y, c.expected.y);
        CHECK_SAME(p.z, c.expected.z);
        CHECK_SAME(p.w, c.expected.w);
    }
}

TEST_CASE("the x86 conversions: half to even or truncated, 0x80000000 outside int32")
{
    struct Case {
        float value;
        int32_t rounded, truncated;
    } cases[] = {
        {2.5f, 2, 2},
        {3.5f, 4, 3},
        {-2.5f, -2, -2},
        {-2.7f, -3, -2},
        {2147483520.0f, 2147483520, 2147483520},  // the largest float below 2^31
        {2147483648.0f, INT32_MIN, INT32_MIN},
        {-2147483648.0f, INT32_MIN, INT32_MIN},
        {-1e20f, INT32_MIN, INT32_MIN},
        {NaN, INT32_MIN, INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        CAPTURE(c.value);
        CHECK(x86_round_to_int(c.value) == c.rounded);
        CHECK(x86_truncate_to_int(c.value) == c.truncated);
    }
}
