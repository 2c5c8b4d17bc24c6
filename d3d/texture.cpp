// Textures: the texture object and its handle, the table of live OpenGL texture names, the
// creation of a surface's OpenGL texture, and its upload (converted to 32-bit BGRA, hashed)
// whenever the surface has changed and is about to be used.
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"
#include "Emulated/ring.h"
#include "d3d/d3d.h"
#include "kernels/pixels.h"
#include "kernels/texhash.h"
#include "win32/trace.h"

namespace {

constexpr GLint TEXTURE_FORMAT = 4;  // RGBA, 8 bits per component

window::Image* own_conversion_buffer;

// A failed upload: texture 0 is bound instead and the surface reports itself lost.
void give_up_binding(DDSURFACE* surface) {
    OGL::LASTBIND = 0;
    glBindTexture(GL_TEXTURE_2D, 0);
    surface->binderror = 1;
}

// Textures created in a format with alpha that the GL reads as it is: uploaded unconverted,
// their own alpha kept. Every other 16-bit texture is read as 5-6-5 and converted.
constexpr DWORD DDPF_ALPHAPIXELS = 0x1;
struct PACKEDFORMAT {
    DWORD red, green, blue, alpha;  // masks
    GLenum type;                    // with GL_BGRA
};
const PACKEDFORMAT PACKEDFORMATS[] = {
    {0x0F00, 0x00F0, 0x000F, 0xF000, GL_UNSIGNED_SHORT_4_4_4_4_REV},  // 4-4-4-4
    {0x7C00, 0x03E0, 0x001F, 0x8000, GL_UNSIGNED_SHORT_1_5_5_5_REV},  // 1-5-5-5
};

// The GL type of a texture created in one of the formats above, or 0.
GLenum packed_type(const DDSURFACE* surface) {
    const DDPIXELFORMAT& f = surface->desc.ddpfPixelFormat;
    if (surface->bpp != 16 || !(f.dwFlags & DDPF_ALPHAPIXELS)) return 0;
    for (const PACKEDFORMAT& p : PACKEDFORMATS)
        if (f.dwRBitMask == p.red && f.dwGBitMask == p.green && f.dwBBitMask == p.blue &&
            f.dwRGBAlphaBitMask == p.alpha)
            return p.type;
    return 0;
}

// Uploads pixels of a packed format as they are, rows at the surface's pitch.
void upload_packed(const DDSURFACE* surface, int32_t width, int32_t height, const void* pixels, GLenum type) {
    const bool padded = surface->pitch != width * 2;
    if (padded) glPixelStorei(GL_UNPACK_ROW_LENGTH, surface->pitch / 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, type, pixels);
    if (padded) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Converts 5-6-5 pixels into buffer and uploads them, in bands of as many rows as the buffer
// holds (one band for every texture of up to 1024 x 1024 texels); false when not a row fits.
bool upload_converted(const DDSURFACE* surface, int32_t width, int32_t height, const void* pixels,
                      window::Image* buffer) {
    const int64_t buffer_pixels = int64_t(buffer->width) * buffer->height;
    if (width <= 0 || height <= 0 || width > buffer_pixels) return false;
    const int32_t band = int32_t(buffer_pixels / width < height ? buffer_pixels / width : height);
    // Rows are read at the surface's pitch, which is wider than the row for widths that
    // are not a multiple of 8. Every pixel is read as 5-6-5; 0x0000 becomes transparent.
    const int32_t extra = surface->pitch > width * 2 ? surface->pitch - width * 2 : 0;
    const size_t source_pitch = size_t(width) * 2 + size_t(extra);
    uint32_t* texels = reinterpret_cast<uint32_t*>(window::image_pixels(buffer));
    for (int32_t y = 0; y < height; y += band) {
        const int32_t rows = height - y < band ? height - y : band;
        kernels::convert16to32(reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(pixels) + y * source_pitch),
                               texels, width, rows, extra, QALPHA[0], false);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, texels);
    }
    return true;
}

}  // namespace

window::Image* TEXTURE_CONVERSION_BUFFER() {
    if (OGL::CONVBUFF) return OGL::CONVBUFF;
    if (!own_conversion_buffer) own_conversion_buffer = window::image_create(CONVBUFF_SIDE, CONVBUFF_SIDE, 32, 0);
    if (!own_conversion_buffer) FATAL_STOP("Out of memory for the texture conversion buffer");
    return own_conversion_buffer;
}

void GL_GENTEXTURES(int32_t width, int32_t height, int32_t, int32_t count, int32_t* names) {
    if (count > 1) {
        printf("GenTextures more than 1?\n");
        END_UNHANDLED();
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    GLTEXTURES.make_room_for(name);
    if (GLTEXTURES[name]) printf("Texture %i was RECREATED????\n", int(name));
    GLTEXTURES[name] = 1;
    names[0] = int32_t(name);
    for (int32_t i = 0; i < count; i++) {
        glBindTexture(GL_TEXTURE_2D, GLuint(names[i]));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glTexImage2D(GL_TEXTURE_2D, 0, TEXTURE_FORMAT, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, OGL::LASTBIND);
}

void GL_UPDATETEXTURE16(void* record, int32_t width, int32_t height, const void* pixels) {
    DDSURFACE* surface = static_cast<DDSURFACE*>(record);
    if ((surface->desc.ddsCaps.dwCaps & DDSCAPS_TEXTURE) && surface->pixels)
        surface->texhash = kernels::texture_hash(surface->pixels, size_t(surface->pitch) * surface->height);
    glBindTexture(GL_TEXTURE_2D, GLuint(surface->texture));
    if (glGetError() != GL_NO_ERROR) {
        give_up_binding(surface);
    } else {
        window::Image* buffer = TEXTURE_CONVERSION_BUFFER();
        const GLenum packed = packed_type(surface);
        bool uploaded = true;
        if (!pixels)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE,
                            window::image_pixels(buffer));
        else if (packed)
            upload_packed(surface, width, height, pixels, packed);
        else
            uploaded = upload_converted(surface, width, height, pixels, buffer);
        if (!uploaded || glGetError() != GL_NO_ERROR) {
            printf("failed to sub upload texture?");
            give_up_binding(surface);
        }
    }
    glBindTexture(GL_TEXTURE_2D, OGL::LASTBIND);
}

void execute_gentextures(const RENDERCMD& c) {
    GL_GENTEXTURES(int32_t(c.P1 & 0xFFFF), int32_t(c.P1 >> 16), int32_t(c.P3 & 0xFF), int32_t(c.P3 >> 8),
                   reinterpret_cast<int32_t*>(uintptr_t(c.P2)));
}

void execute_updatetexture16(const RENDERCMD& c) {
    GL_UPDATETEXTURE16(reinterpret_cast<void*>(uintptr_t(c.P1)), int16_t(c.P2 & 0xFFFF), int16_t(c.P2 >> 16),
                       reinterpret_cast<const void*>(uintptr_t(c.P3)));
}

void UPLOAD_IF_DIRTY(DDSURFACE* surface) {
    if (!surface->dirty) return;
    surface->dirty = 0;
    const uint32_t size = pack_halves(int32_t(surface->width), int32_t(surface->height));
    if (surface->bpp == 8) {
        // 8-bit textures are never shown: with a palette the command stops the program.
        if (surface->palette)
            POSTCMD(CMD_UPDATETEXTURE8, RING_ADDRESS(surface), size, RING_ADDRESS(surface->pixels));
        return;
    }
    POSTCMD(CMD_UPDATETEXTURE16, RING_ADDRESS(surface), size, RING_ADDRESS(surface->pixels));
}

extern "C" {

// Releasing any texture object of a surface deletes the surface's texture; the surface stays.
GUESTCALL HRESULT d3dTexture2_2_Release(D3DTEXTURE2OBJ* self) {
    if (!self) return E_INVALIDARG;
    if (self->header.type != TYPE_TEXTURE) return DDERR_INVALIDOBJECT;
    DDSURFACE* surface = self->surface;
    if (surface && surface->texture > 0) {
        POSTCMD(CMD_DELETETEXTURES, 1, RING_ADDRESS(&surface->texture));
        if (OGL::LASTBIND == uint32_t(surface->texture)) OGL::LASTBIND = 0;
        surface->texture = 0;
    }
    FREE_OBJECT(self);
    return D3D_OK;
}

// The handle is the surface; the device is not examined.
GUESTCALL HRESULT d3dTexture2_3_GetHandle(D3DTEXTURE2OBJ* self, void*, DWORD* lpHandle) {
    if (!self || !lpHandle) return E_INVALIDARG;
    if (self->header.type != TYPE_TEXTURE) return DDERR_INVALIDOBJECT;
    *lpHandle = RING_ADDRESS(self->surface);
    return D3D_OK;
}

}  // extern "C"

void* D3DTEXTURE2_FUNCS[21];

GUESTCALL void d3dTexture2Prototype() {
    exit(1);
}

static const METHODSLOT D3DTEXTURE2_METHODS[] = {
    METHOD(2, d3dTexture2_2_Release),
    METHOD(3, d3dTexture2_3_GetHandle),
};

void FILL_D3DTEXTURE2_FUNCS() {
    FILL_TABLE_OF(D3DTEXTURE2_FUNCS, GUEST_ENTRY(d3dTexture2Prototype), D3DTEXTURE2_METHODS);
}

// A surface's texture object, as its QueryInterface hands it out.
void* MAKE_TEXTURE_OBJECT(DDSURFACE* surface) {
    FILL_D3DTEXTURE2_FUNCS();
    auto* texture = static_cast<D3DTEXTURE2OBJ*>(NEW_OBJECT(sizeof(D3DTEXTURE2OBJ), D3DTEXTURE2_FUNCS, TYPE_TEXTURE));
    texture->surface = surface;
    return texture;
}
