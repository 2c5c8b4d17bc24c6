// SetRenderState: the guest's Direct3D render states become render commands and the flags
// that the primitive drawing reads. Only the states the guest needs are translated; the
// others are accepted and ignored. A few values the platform cannot honour end the program.
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"
#include "Emulated/ring.h"
#include "d3d/d3d.h"
#include "win32/trace.h"
#include "wow64/arena.h"

const uint64_t DUSTHASHES[DUSTHASH_COUNT] = {
    0x1AA802253AE45575ull, 0x34B1F4E1373FA3EEull, 0x393CA73D0B73A844ull, 0x44783F77A998E5ACull,
    0x71AA226830B0C4D9ull, 0xBAA8932F6702948Eull, 0x9F680EE2B9C5A920ull, 0xA614B1794E5A7B67ull,
    0xC6F49F6A12801FA7ull, 0xCE277406CECA857Aull, 0xD1FBB8E73BEA1EAFull,
};

bool IS_DUST_HASH(uint64_t hash) {
    for (uint64_t dust : DUSTHASHES)
        if (hash == dust) return true;
    return false;
}

namespace {

// The alpha that texture uploads give every texel (the top byte of QALPHA): opaque while
// the source factor leaves the texture as it is, slightly translucent while blending.
constexpr uint32_t OPAQUE_TEXELS = 0xFF000000;
constexpr uint32_t TRANSLUCENT_TEXELS = 0xF0000000;

// D3DBLEND values 1 to 13 as OpenGL factors; the last two set both factors.
struct BLENDFACTOR {
    uint32_t factor;
    bool both;
};
constexpr uint32_t BLEND_LAST_SINGLE = 11, BLEND_LAST = 13;
const BLENDFACTOR BLENDFACTORS[BLEND_LAST + 1] = {
    {0, false},                         // (no D3DBLEND 0)
    {GL_ZERO, false},                   // 1 ZERO
    {GL_ONE, false},                    // 2 ONE
    {GL_SRC_COLOR, false},              // 3 SRCCOLOR
    {GL_ONE_MINUS_SRC_COLOR, false},    // 4 INVSRCCOLOR
    {GL_SRC_ALPHA, false},              // 5 SRCALPHA
    {GL_ONE_MINUS_SRC_ALPHA, false},    // 6 INVSRCALPHA
    {GL_DST_ALPHA, false},              // 7 DESTALPHA
    {GL_ONE_MINUS_DST_ALPHA, false},    // 8 INVDESTALPHA
    {GL_DST_COLOR, false},              // 9 DESTCOLOR
    {GL_ONE_MINUS_DST_COLOR, false},    // 10 INVDESTCOLOR
    {GL_SRC_ALPHA_SATURATE, false},     // 11 SRCALPHASAT
    {GL_SRC_ALPHA, true},               // 12 BOTHSRCALPHA
    {GL_ONE_MINUS_SRC_ALPHA, true},     // 13 BOTHINVSRCALPHA
};

// D3DTEXTUREBLEND values 1 to 7 as texture environment modes; ADD and beyond change nothing.
const uint32_t TEXTUREBLENDS[] = {
    0,            // (no D3DTBLEND 0)
    GL_DECAL,     // 1 DECAL
    GL_MODULATE,  // 2 MODULATE
    GL_DECAL,     // 3 DECALALPHA
    GL_MODULATE,  // 4 MODULATEALPHA
    GL_DECAL,     // 5 DECALMASK
    GL_MODULATE,  // 6 MODULATEMASK
    GL_REPLACE,   // 7 COPY
};

void set_texel_alpha(uint32_t alpha) {
    QALPHA[0] = QALPHA[1] = alpha;
}

// Each translated state is one of these, given the device, the state's value and the
// operand of its row.
typedef HRESULT (*STATEHANDLER)(D3DDEVICE2OBJ* device, DWORD value, uint32_t operand);

// Selects the device's texture, uploads it if it has changed, binds it, and notes whether
// it is a dust texture. Handle 0 binds no texture and keeps the device's texture.
HRESULT select_texture(D3DDEVICE2OBJ* device, DWORD value, uint32_t) {
    if (value == 0) {
        OGL::ISDUST = 0;
        POSTCMD(CMD_BINDTEXTURE, GL_TEXTURE_2D, 0);
        return D3D_OK;
    }
    DDSURFACE* surface = reinterpret_cast<DDSURFACE*>(uintptr_t(value));
    if (!IS_KIND(surface, TYPE_DDSURFACE)) return E_INVALIDARG;
    device->texture = surface;
    OGL::ISDUST = 0;
    if (surface->texture <= 0) {
        POSTCMD(CMD_BINDTEXTURE, GL_TEXTURE_2D, value);
        return D3D_OK;
    }
    UPLOAD_IF_DIRTY(surface);  // synchronous: the hash is up to date afterwards
    POSTCMD(CMD_BINDTEXTURE, GL_TEXTURE_2D, value);
    if (IS_DUST_HASH(surface->texhash)) OGL::ISDUST = 1;
    return D3D_OK;
}

// On for any non-zero value, off for 0.
HRESULT switch_capability(D3DDEVICE2OBJ*, DWORD value, uint32_t capability) {
    POSTCMD(value ? CMD_ENABLE : CMD_DISABLE, capability);
    return D3D_OK;
}

HRESULT perspective_hint(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    POSTCMD(CMD_HINT, 0, GL_PERSPECTIVE_CORRECTION_HINT, value ? GL_NICEST : GL_FASTEST);
    return D3D_OK;
}

// D3DZB_FALSE and D3DZB_TRUE (also as -1) only; D3DZB_USEW and others change nothing.
HRESULT depth_test(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    if (value == 0)
        POSTCMD(CMD_DISABLE, GL_DEPTH_TEST);
    else if (value == 1 || value == 0xFFFFFFFF)
        POSTCMD(CMD_ENABLE, GL_DEPTH_TEST);
    return D3D_OK;
}

HRESULT shade_model(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    POSTCMD(CMD_SHADEMODEL, value == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
    return D3D_OK;
}

// The texture bound at that moment gets linear filtering, whatever the value.
HRESULT linear_filter(D3DDEVICE2OBJ*, DWORD, uint32_t filter) {
    POSTCMD(CMD_TEXPARAMETERI, GL_TEXTURE_2D, filter, GL_LINEAR);
    return D3D_OK;
}

HRESULT source_blend(D3DDEVICE2OBJ* device, DWORD value, uint32_t) {
    if (value >= 1 && value <= BLEND_LAST) {
        const BLENDFACTOR& blend = BLENDFACTORS[value];
        device->srcblend = blend.factor;
        if (blend.both) device->dstblend = blend.factor;
        set_texel_alpha(value == 1 ? OPAQUE_TEXELS : TRANSLUCENT_TEXELS);
    } else {
        set_texel_alpha(device->srcblend == GL_ZERO ? OPAQUE_TEXELS : TRANSLUCENT_TEXELS);
    }
    POSTCMD(CMD_BLENDFUNC, device->srcblend, device->dstblend);
    return D3D_OK;
}

HRESULT destination_blend(D3DDEVICE2OBJ* device, DWORD value, uint32_t) {
    if (value > BLEND_LAST_SINGLE && value <= BLEND_LAST) {
        device->srcblend = device->dstblend = BLENDFACTORS[value].factor;
        set_texel_alpha(TRANSLUCENT_TEXELS);
    } else {
        if (value >= 1 && value <= BLEND_LAST_SINGLE) device->dstblend = BLENDFACTORS[value].factor;
        set_texel_alpha(device->srcblend == GL_ONE ? OPAQUE_TEXELS : TRANSLUCENT_TEXELS);
    }
    POSTCMD(CMD_BLENDFUNC, device->srcblend, device->dstblend);
    return D3D_OK;
}

HRESULT texture_blend(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    if (value < sizeof TEXTUREBLENDS / sizeof TEXTUREBLENDS[0] && TEXTUREBLENDS[value])
        POSTCMD(CMD_TEXENVI, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, TEXTUREBLENDS[value]);
    return D3D_OK;
}

// Blending and the alpha test go together.
HRESULT alpha_blend(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    if (value) {
        POSTCMD(CMD_ENABLE, GL_ALPHA_TEST);
        POSTCMD(CMD_ENABLE, GL_BLEND);
        OGL::BLEND = -1;
    } else {
        POSTCMD(CMD_DISABLE, GL_BLEND);
        POSTCMD(CMD_DISABLE, GL_ALPHA_TEST);
        OGL::BLEND = 0;
    }
    return D3D_OK;
}

// Only a change of the device's own fog flag reaches OpenGL. A new screen mode turns GL fog
// off (OGL::FOG 0) behind the device's back: then switching fog on turns it on again.
HRESULT fog_switch(D3DDEVICE2OBJ* device, DWORD value, uint32_t) {
    if (value && !(device->fog && OGL::FOG)) {
        POSTCMD(CMD_ENABLE, GL_FOG);
        device->fog = 0xFF;
        OGL::FOG = -1;
    } else if (!value && device->fog) {
        POSTCMD(CMD_DISABLE, GL_FOG);
        device->fog = 0;
        OGL::FOG = 0;
    }
    return D3D_OK;
}

HRESULT stippled_alpha(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    if (!value) return D3D_OK;
    printf("Stippled alpha enabled!\n");
    END_UNHANDLED();
}

// The fog colour, which the command also makes the clear colour.
HRESULT fog_colour(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    // The command's operand is a 32-bit address: the colour lives in guest memory.
    static float* const colour = static_cast<float*>(arena::ALLOC_OR_STOP(4 * sizeof(float)));
    colour[0] = float((value >> 16) & 0xFF) / 255.0f;
    colour[1] = float((value >> 8) & 0xFF) / 255.0f;
    colour[2] = float(value & 0xFF) / 255.0f;
    colour[3] = float(value >> 24) / 255.0f;
    OGL::FOGR = colour[0];
    OGL::FOGG = colour[1];
    OGL::FOGB = colour[2];
    POSTCMD(CMD_FOGFV, 0, GL_FOG_COLOR, RING_ADDRESS(colour));
    return D3D_OK;
}

// Only vertex fog: linear fog over the fog coordinate each vertex carries.
HRESULT fog_table_mode(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    if (value != D3DFOG_NONE) {
        printf("enabled fog mode %i!!\n", int(value));
        END_UNHANDLED();
    }
    POSTCMD(CMD_FOGI, 0, GL_FOG_MODE, GL_LINEAR);
    POSTCMD(CMD_FOGI, 0, GL_FOG_COORDINATE_SOURCE, GL_FOG_COORDINATE);
    printf("especial fog mode?\n");
    return D3D_OK;
}

HRESULT colour_key(D3DDEVICE2OBJ*, DWORD value, uint32_t) {
    if (value) END_UNHANDLED();
    return D3D_OK;
}

// One row per D3DRENDERSTATETYPE from 0 to 50, in order; a row without a handler is a state
// that is accepted and ignored (nothing posted, nothing changed).
struct RENDERSTATE {
    uint32_t state;
    STATEHANDLER apply;
    uint32_t operand;
};
constexpr RENDERSTATE RENDERSTATES[] = {
    {0, nullptr, 0},
    {D3DRENDERSTATE_TEXTUREHANDLE, select_texture, 0},
    {2, nullptr, 0},  // ANTIALIAS
    {3, nullptr, 0},  // TEXTUREADDRESS
    {D3DRENDERSTATE_TEXTUREPERSPECTIVE, perspective_hint, 0},
    {5, nullptr, 0},  // WRAPU
    {6, nullptr, 0},  // WRAPV
    {D3DRENDERSTATE_ZENABLE, depth_test, 0},
    {8, nullptr, 0},  // FILLMODE
    {D3DRENDERSTATE_SHADEMODE, shade_model, 0},
    {10, nullptr, 0},  // LINEPATTERN
    {11, nullptr, 0},  // MONOENABLE
    {12, nullptr, 0},  // ROP2
    {13, nullptr, 0},  // PLANEMASK
    {D3DRENDERSTATE_ZWRITEENABLE, switch_capability, GL_DEPTH_WRITEMASK},
    {15, nullptr, 0},  // ALPHATESTENABLE: switched with blending
    {16, nullptr, 0},  // LASTPIXEL
    {D3DRENDERSTATE_TEXTUREMAG, linear_filter, GL_TEXTURE_MAG_FILTER},
    {D3DRENDERSTATE_TEXTUREMIN, linear_filter, GL_TEXTURE_MIN_FILTER},
    {D3DRENDERSTATE_SRCBLEND, source_blend, 0},
    {D3DRENDERSTATE_DESTBLEND, destination_blend, 0},
    {D3DRENDERSTATE_TEXTUREMAPBLEND, texture_blend, 0},
    {22, nullptr, 0},  // CULLMODE: back faces stay culled
    {23, nullptr, 0},  // ZFUNC
    {24, nullptr, 0},  // ALPHAREF
    {25, nullptr, 0},  // ALPHAFUNC
    {D3DRENDERSTATE_DITHERENABLE, switch_capability, GL_DITHER},
    {D3DRENDERSTATE_ALPHABLENDENABLE, alpha_blend, 0},
    {D3DRENDERSTATE_FOGENABLE, fog_switch, 0},
    {29, nullptr, 0},  // SPECULARENABLE
    {30, nullptr, 0},  // ZVISIBLE
    {31, nullptr, 0},  // SUBPIXEL
    {32, nullptr, 0},  // SUBPIXELX
    {D3DRENDERSTATE_STIPPLEDALPHA, stippled_alpha, 0},
    {D3DRENDERSTATE_FOGCOLOR, fog_colour, 0},
    {D3DRENDERSTATE_FOGTABLEMODE, fog_table_mode, 0},
    {36, nullptr, 0},  // FOGTABLESTART
    {37, nullptr, 0},  // FOGTABLEEND
    {38, nullptr, 0},  // FOGTABLEDENSITY
    {D3DRENDERSTATE_STIPPLEENABLE, switch_capability, GL_POLYGON_STIPPLE},  // the default pattern
    {40, nullptr, 0},  // EDGEANTIALIAS
    {D3DRENDERSTATE_COLORKEYENABLE, colour_key, 0},
    {42, nullptr, 0},
    {43, nullptr, 0},
    {44, nullptr, 0},
    {45, nullptr, 0},
    {46, nullptr, 0},
    {47, nullptr, 0},
    {48, nullptr, 0},
    {49, nullptr, 0},
    {D3DRENDERSTATE_FLUSHBATCH, nullptr, 0},
};
constexpr uint32_t RENDERSTATE_COUNT = sizeof RENDERSTATES / sizeof RENDERSTATES[0];

constexpr bool rows_follow_the_states() {
    for (uint32_t i = 0; i < RENDERSTATE_COUNT; i++)
        if (RENDERSTATES[i].state != i) return false;
    return RENDERSTATE_COUNT == D3DRENDERSTATE_FLUSHBATCH + 1;
}
static_assert(rows_follow_the_states(), "row n of RENDERSTATES is render state n");

}  // namespace

extern "C" GUESTCALL HRESULT d3dDevice2_23_SetRenderState(D3DDEVICE2OBJ* self, DWORD dwRenderStateType,
                                                          DWORD dwRenderState) {
    if (!IS_KIND(self, TYPE_D3DDEVICE2)) return DDERR_INVALIDOBJECT;
    if (dwRenderStateType >= RENDERSTATE_COUNT) return D3D_OK;
    const RENDERSTATE& row = RENDERSTATES[dwRenderStateType];
    if (!row.apply) return D3D_OK;
    return row.apply(self, dwRenderState, row.operand);
}
