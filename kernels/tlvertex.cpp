// Vertex arithmetic of the primitive drawing.
#include "tlvertex.h"

#include <cmath>

namespace kernels {

namespace {
// 2^31 is exact in float, so the bounds below compare exactly; float(INT32_MAX) would round up to
// this same value.
constexpr float INT32_LIMIT = 2147483648.0f;  // 2^31
constexpr int32_t INTEGER_INDEFINITE = INT32_MIN;

bool fits_int32(float value)
{
    return value >= -INT32_LIMIT && value < INT32_LIMIT;  // false for NaN
}
} // namespace

int32_t x86_round_to_int(float value)
{
    if (!fits_int32(value))
        return INTEGER_INDEFINITE;
    // Half to even, for example 2.5 gives 2 and 3.5 gives 4.
    return int32_t(std::nearbyint(value));  // the default rounding mode: half to even
}

int32_t x86_truncate_to_int(float value)
{
    if (!fits_int32(value))
        return INTEGER_INDEFINITE;
    return int32_t(value);
}

float fog_factor(uint8_t specular_alpha)
{
    return float(specular_alpha) * 0.00390625f;
}

float fog_coordinate(float factor)
{
    return 1.0f - factor;
}

Colour vertex_colour(uint32_t colour)
{
    Colour c;
    c.a = float(colour >> 24) / 255.0f;
    // Only an alpha byte of 0 falls below 1/256, since 1/255 is larger.
    if (c.a < 0.00390625f)
        c.a = 1.0f;
    c.r = float((colour >> 16) & 0xFF) / 255.0f;
    c.g = float((colour >> 8) & 0xFF) / 255.0f;
    c.b = float(colour & 0xFF) / 255.0f;
    return c;
}

Colour brighten_dust(Colour c, bool fog, float factor, float fog_r, float fog_g, float fog_b)
{
    // Written as a negated test, so a NaN red also returns the colour unchanged.
    if (!(c.r < 0.25f))
        return c;
    if (!fog) {
        c.r *= 2.5f;
        c.g *= 2.5f;
        c.b *= 2.5f;
        return c;
    }
    const float lit = 2.5f * factor, fogged = 1.0f - factor;
    c.r = lit * c.r + fogged * fog_r;
    c.g = lit * c.g + fogged * fog_g;
    c.b = lit * c.b + fogged * fog_b;
    return c;
}

float texcoord_s(float tu)
{
    const float scaled = tu * 255.0f;
    // Only the low 16 bits are kept, read as signed: tu = 200 gives 51000, which becomes -14536.
    // An out-of-range product gives 0x80000000, whose low half is 0, so s = 0.
    const int16_t steps = int16_t(uint16_t(uint32_t(x86_round_to_int(scaled)) & 0xFFFF));
    return float(steps) / 255.0f;
}

float texcoord_t(float tv)
{
    const float scaled = tv * 256.0f;
    // Truncation toward zero: tv = 0.5 gives 128, then 128 / 255.
    return float(x86_truncate_to_int(scaled)) / 255.0f;
}

Position homogeneous_position(float sx, float sy, float sz, float rhw)
{
    const float w = 1.0f / rhw;
    return {sx * w, sy * w, sz, w};
}

} // namespace kernels
