// The per-vertex arithmetic of the primitive drawing: what becomes of a transformed and lit
// Direct3D vertex (screen position, reciprocal w, diffuse and specular colour, texture
// coordinates) on its way to OpenGL. Every value is exact to the bit: the formulas are
// evaluated in IEEE single precision, one rounding per operation, as they are written.
//
// Pure functions; built for the i386 program and natively.
#pragma once

#include <cfloat>
#include <cstdint>

// Single precision throughout: no x87 extended intermediates (the i386 build uses
// -msse2 -mfpmath=sse for this), no fused multiply-adds (the build turns contraction off).
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in single precision");

namespace kernels {

struct Colour {
    float r, g, b, a;
};

struct Position {
    float x, y, z, w;
};

// Fog factor of a vertex from the alpha byte of its specular colour: byte / 256
// (1 means no fog), and the fog coordinate handed to OpenGL's linear fog from 0 to 1.
float fog_factor(uint8_t specular_alpha);
float fog_coordinate(float factor);

// The diffuse colour 0xAARRGGBB as four floats, each byte / 255; an alpha byte of 0
// (alpha below 1/256) stands for opaque, 1.0.
Colour vertex_colour(uint32_t colour);

// Brightens a dark vertex of a dust texture (red below 0.25; alpha untouched). Without fog
// each of r, g, b is multiplied by 2.5; with fog, c = 2.5 * a * c + (1 - a) * fog colour,
// where a is the vertex's fog factor.
Colour brighten_dust(Colour c, bool fog, float factor, float fog_r, float fog_g, float fog_b);

// Texture coordinates: s in steps of 1/255 (tu * 255 rounded half to even, kept as a
// signed 16-bit count), t in steps of 1/256 divided by 255 (tv * 256 truncated).
float texcoord_s(float tu);
float texcoord_t(float tv);

// The homogeneous position (sx * w, sy * w, sz, w) with w = 1 / rhw, which lands at
// (sx, sy) after OpenGL's division and makes the interpolation perspective-correct.
Position homogeneous_position(float sx, float sy, float sz, float rhw);

// What the x86 conversion instructions give for a float: rounded to nearest even
// (cvtss2si) or truncated (cvttss2si); 0x80000000 for NaN and values outside int32.
int32_t x86_round_to_int(float value);
int32_t x86_truncate_to_int(float value);

} // namespace kernels
