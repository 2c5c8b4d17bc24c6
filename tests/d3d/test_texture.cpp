// Textures: the texture object, the live name table, the upload rule and the upload itself
// (hash, conversion, rows at the surface's pitch), without a GL: with no current context the
// GL's entry points do nothing and report no error.
#include <doctest/doctest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernels/texhash.h"
#include "tests/d3d/d3d_fixture.h"
#include "tests/render/child.h"
#include "tests/unit/capture.h"

namespace {

// Each QueryInterface for IDirect3DTexture2 makes a new texture object for the surface, as the
// first test checks.
D3DTEXTURE2OBJ* texture_of(DDSURFACE* surface) {
    void* out = nullptr;
    REQUIRE(ddSurface_0_QueryInterface(surface, &MYGUIDS[GUIDX_IID_IDirect3DTexture2].guid, &out) == S_OK);
    return static_cast<D3DTEXTURE2OBJ*>(out);
}

// Writes width pixels per row at pitch, so the bytes between width * 2 and pitch keep whatever
// they held.
void fill16(DDSURFACE* surface, uint16_t (*pixel)(uint32_t x, uint32_t y)) {
    for (uint32_t y = 0; y < surface->height; y++)
        for (uint32_t x = 0; x < surface->width; x++)
            reinterpret_cast<uint16_t*>(surface->pixels + y * surface->pitch)[x] = pixel(x, y);
}

const uint32_t* converted(window::Image* buffer) {
    return reinterpret_cast<const uint32_t*>(window::image_pixels(buffer));
}

// A 16-bit screen mode with its conversion buffer, or a 32-bit one without.
struct ScreenMode {
    // Sets OGL::BPP for the scope of a test; the destructor destroys and nulls the buffer, so the
    // next test starts without one.
    explicit ScreenMode(int32_t bpp) {
        OGL::BPP = bpp;
        OGL::CONVBUFF = bpp == 32 ? nullptr : window::image_create(CONVBUFF_SIDE, CONVBUFF_SIDE, 32, 0);
    }
    ~ScreenMode() {
        if (OGL::CONVBUFF) window::image_destroy(OGL::CONVBUFF);
        OGL::CONVBUFF = nullptr;
    }
};

}  // namespace

TEST_CASE("GetHandle hands out the surface, Release deletes the surface's texture") {
    CommandLog log({CMD_GENTEXTURES, CMD_DELETETEXTURES}, {CMD_DELETETEXTURES});
    DDSURFACE* surface = make_surface(32, 32, 16);
    REQUIRE(surface->texture == 7);
    // Name 7 is marked live so the release can be seen clearing it.
    GLTEXTURES[7] = 1;
    D3DTEXTURE2OBJ* first = texture_of(surface);
    D3DTEXTURE2OBJ* second = texture_of(surface);
    CHECK(first != second);

    DWORD handle = 0;
    // These refusals leave handle at 0: a null object or a null handle address gives E_INVALIDARG,
    // and a surface passed as a texture gives DDERR_INVALIDOBJECT.
    CHECK(d3dTexture2_3_GetHandle(nullptr, nullptr, &handle) == E_INVALIDARG);
    CHECK(d3dTexture2_3_GetHandle(first, nullptr, nullptr) == E_INVALIDARG);
    CHECK(d3dTexture2_3_GetHandle(reinterpret_cast<D3DTEXTURE2OBJ*>(surface), nullptr, &handle) ==
          DDERR_INVALIDOBJECT);
    CHECK(handle == 0);
    // The device argument may be anything; the handle is the surface's address, the same value
    // SetRenderState's state 1 takes.
    CHECK(d3dTexture2_3_GetHandle(first, reinterpret_cast<void*>(0x55), &handle) == D3D_OK);
    CHECK(handle == operand(surface));
    CHECK(d3dTexture2_2_Release(nullptr) == E_INVALIDARG);
    CHECK(d3dTexture2_2_Release(reinterpret_cast<D3DTEXTURE2OBJ*>(surface)) == DDERR_INVALIDOBJECT);
    CHECK(log.count(CMD_DELETETEXTURES) == 0);

    // LASTBIND holds the name being released, so the release resets it to 0.
    OGL::LASTBIND = 7;
    CHECK(d3dTexture2_2_Release(first) == D3D_OK);
    REQUIRE(log.count(CMD_DELETETEXTURES) == 1);
    // One name, read through the address of the surface's texture field.
    CHECK(log.commands.back().P1 == 1);
    CHECK(log.commands.back().P2 == operand(&surface->texture));
    CHECK(log.commands.back().name == 7);
    CHECK(surface->texture == 0);
    CHECK(GLTEXTURES[7] == 0);
    CHECK(OGL::LASTBIND == 0);
    // Another texture object of the surface finds no texture left to delete.
    CHECK(d3dTexture2_2_Release(second) == D3D_OK);
    CHECK(log.count(CMD_DELETETEXTURES) == 1);
    CHECK(surface->texture == 0);

    // A bound texture other than the released one stays bound.
    DDSURFACE* other = make_surface(32, 32, 16);
    OGL::LASTBIND = 3;
    GLTEXTURES[uint32_t(other->texture)] = 1;
    CHECK(d3dTexture2_2_Release(texture_of(other)) == D3D_OK);
    CHECK(OGL::LASTBIND == 3);
    OGL::LASTBIND = 0;
    ddSurface_2_Release(other);
    ddSurface_2_Release(surface);
}

TEST_CASE("the live name table grows for large names and keeps what it holds") {
    // make_room_for(5) gives at least 256 entries; growing past 70000 keeps entry 5.
    GLTEXTURES.make_room_for(5);
    CHECK(GLTEXTURES.size() >= 256);
    GLTEXTURES[5] = 1;
    GLTEXTURES.make_room_for(70000);
    CHECK(GLTEXTURES.size() > 70000);
    CHECK(GLTEXTURES.live(5));
    // live() answers false for unmarked names and for names beyond the table, 0xFFFFFFFF included.
    CHECK(!GLTEXTURES.live(70000));
    CHECK(!GLTEXTURES.live(0xFFFFFFFF));
    GLTEXTURES[70000] = 1;
    // The delete command knows the large name as live: no clean-up message.
    CommandLog log({});
    uint32_t names[2] = {70000, 5};
    std::string printed = capture_stdout([&] {
        POSTCMD(CMD_DELETETEXTURES, 1, operand(&names[0]));
        POSTCMD(CMD_DELETETEXTURES, 1, operand(&names[1]));
        // The third delete finds 5 no longer live, and its message is the only output.
        POSTCMD(CMD_DELETETEXTURES, 1, operand(&names[1]));
    });
    CHECK(printed == "Failed to clean up texture 5!!!\n");
    CHECK(!GLTEXTURES.live(70000));
    CHECK(!GLTEXTURES.live(5));
}

TEST_CASE("the upload rule: only a changed surface, 8-bit surfaces only with a palette, which stops") {
    CommandLog log({CMD_GENTEXTURES, CMD_UPDATETEXTURE8, CMD_UPDATETEXTURE16});
    DDSURFACE* s16 = make_surface(64, 32, 16);
    DDSURFACE* s8 = make_surface(32, 32, 8);
    // The name commands from make_surface are dropped, so the log starts empty.
    log.commands.clear();

    // Fresh surfaces are not dirty, so nothing is posted.
    UPLOAD_IF_DIRTY(s16);
    UPLOAD_IF_DIRTY(s8);
    CHECK(log.commands.empty());

    // Unlock marks a texture surface as changed.
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    // Lock then Unlock sets dirty to 1.
    REQUIRE(ddSurface_25_Lock(s16, nullptr, &desc, 0, nullptr) == DD_OK);
    REQUIRE(ddSurface_32_Unlock(s16, nullptr) == DD_OK);
    CHECK(s16->dirty == 1);
    UPLOAD_IF_DIRTY(s16);
    CHECK(s16->dirty == 0);
    REQUIRE(log.commands.size() == 1);
    CHECK(log.commands[0].opcode == CMD_UPDATETEXTURE16);
    CHECK(log.commands[0].P1 == operand(s16));
    // Width in the low half and height in the high half: 64 | 32 << 16.
    CHECK(log.commands[0].P2 == (64u | 32u << 16));
    CHECK(log.commands[0].P3 == operand(s16->pixels));
    UPLOAD_IF_DIRTY(s16);  // once per change
    CHECK(log.commands.size() == 1);

    s8->dirty = 1;
    UPLOAD_IF_DIRTY(s8);  // no palette: nothing, and the change is forgotten
    CHECK(s8->dirty == 0);
    CHECK(log.commands.size() == 1);
    DDPALETTE palette;
    memset(&palette, 0, sizeof palette);
    s8->palette = &palette;
    s8->dirty = 1;
    // The 8-bit upload is only recorded here; running it ends the program, as the last test shows.
    UPLOAD_IF_DIRTY(s8);
    REQUIRE(log.commands.size() == 2);
    CHECK(log.commands[1].opcode == CMD_UPDATETEXTURE8);
    CHECK(log.commands[1].P1 == operand(s8));
    CHECK(log.commands[1].P2 == (32u | 32u << 16));
    CHECK(log.commands[1].P3 == operand(s8->pixels));
    ddSurface_2_Release(s16);
    ddSurface_2_Release(s8);
}

TEST_CASE("an upload hashes the surface and converts its pixels with the blend states' alpha") {
    ScreenMode mode(16);
    CommandLog log({CMD_GENTEXTURES});
    DDSURFACE* surface = make_surface(32, 4, 16);
    REQUIRE(surface->pitch == 64);
    // Column 0 is 0x0000; the other columns are 0xF800 + y, full red with y in the five blue bits.
    fill16(surface, [](uint32_t x, uint32_t y) { return uint16_t(x == 0 ? 0 : 0xF800 + y); });
    QALPHA[0] = QALPHA[1] = 0xF0000000;
    OGL::LASTBIND = 0;
    capture_stdout([&] { GL_UPDATETEXTURE16(surface, 32, 4, surface->pixels); });
    // The hash covers pitch * height, 64 * 4 bytes.
    CHECK(surface->texhash == kernels::texture_hash(surface->pixels, 64 * 4));
    CHECK(surface->texhash != 0);
    CHECK(surface->binderror == 0);
    // Conversion shifts each field up and takes the alpha from QALPHA: red 0x1F becomes 0xF8 and
    // blue y becomes y << 3, so row 1 gives 0x08 and row 3 gives 0x18; 0x0000 gets alpha 0.
    const uint32_t* texels = converted(OGL::CONVBUFF);
    CHECK(texels[0] == 0);                // 0x0000 is transparent black
    CHECK(texels[1] == 0xF0F80000);       // red with the translucent texel alpha
    CHECK(texels[32 + 1] == 0xF0F80008);  // row 1
    CHECK(texels[3 * 32 + 31] == 0xF0F80018);
    // The colour key plays no part: 0x0801 is an ordinary colour here.
    fill16(surface, [](uint32_t, uint32_t) { return uint16_t(0x0801); });
    // The key 0x80008 equals the converted colour of 0x0801 (red 1 << 3, blue 1 << 3), yet the
    // texel stays opaque.
    QCOLORKEY[0] = QCOLORKEY[1] = 0x80008;
    QALPHA[0] = QALPHA[1] = 0xFF000000;
    GL_UPDATETEXTURE16(surface, 32, 4, surface->pixels);
    QCOLORKEY[0] = QCOLORKEY[1] = 0;
    CHECK(texels[0] == 0xFF080008);

    // Without DDSCAPS_TEXTURE (a surface with a texture from video memory) nothing is hashed.
    DDSURFACE* video = make_surface(32, 4, 16, DDSCAPS_VIDEOMEMORY);
    fill16(video, [](uint32_t, uint32_t) { return uint16_t(0x1234); });
    GL_UPDATETEXTURE16(video, 32, 4, video->pixels);
    CHECK(video->texhash == 0);
    // The pixels are still converted: 0x1234 splits into red 2, green 17 and blue 20, which shift
    // to 0x10, 0x44 and 0xA0.
    CHECK(texels[0] == 0xFF1044A0);
    ddSurface_2_Release(video);
    ddSurface_2_Release(surface);
}

TEST_CASE("widths that are not a multiple of 8 are read at the surface's pitch") {
    ScreenMode mode(16);
    CommandLog log({CMD_GENTEXTURES});
    QALPHA[0] = QALPHA[1] = 0xFF000000;  // opaque texels, whatever ran before
    // Widths 1, 5, 12 and 33 each leave padding between width * 2 and the pitch.
    for (uint32_t width : {1u, 5u, 12u, 33u}) {
        CAPTURE(width);
        DDSURFACE* surface = make_surface(width, 3, 16);
        REQUIRE(surface->pitch > int32_t(width * 2));
        // Green holds x + 1 and red holds y; once converted, green lands at bit 10 and red at bit
        // 19. The texels come out packed, width per row, with the padding dropped.
        fill16(surface, [](uint32_t x, uint32_t y) { return uint16_t(0x0020 * (x + 1) + 0x0800 * y); });
        GL_UPDATETEXTURE16(surface, int32_t(width), 3, surface->pixels);
        const uint32_t* texels = converted(OGL::CONVBUFF);
        for (uint32_t y = 0; y < 3; y++)
            for (uint32_t x = 0; x < width; x++)
                REQUIRE(texels[y * width + x] ==
                        (0xFF000000u | (y << 19) | (((x + 1) & 0x3F) << 10)));
        ddSurface_2_Release(surface);
    }
}

TEST_CASE("an upload in a 32-bit screen mode converts through a buffer of the texture's own") {
    // A 32-bit mode has no OGL::CONVBUFF.
    ScreenMode mode(32);
    CommandLog log({CMD_GENTEXTURES});
    DDSURFACE* surface = make_surface(32, 32, 16);
    fill16(surface, [](uint32_t, uint32_t) { return uint16_t(0x001F); });
    QALPHA[0] = QALPHA[1] = 0xFF000000;
    std::string printed = capture_stdout([&] { GL_UPDATETEXTURE16(surface, 32, 32, surface->pixels); });
    CHECK(printed.empty());
    CHECK(surface->binderror == 0);
    window::Image* buffer = TEXTURE_CONVERSION_BUFFER();
    CHECK(buffer != nullptr);
    CHECK(TEXTURE_CONVERSION_BUFFER() == buffer);  // made once
    // 0x001F is blue 31, which becomes 0xF8.
    CHECK(converted(buffer)[32 * 32 - 1] == 0xFF0000F8);
    ddSurface_2_Release(surface);
}

TEST_CASE("a texture larger than the conversion buffer is converted and uploaded in bands") {
    ScreenMode mode(16);
    CommandLog log({CMD_GENTEXTURES});
    DDSURFACE* surface = make_surface(2048, 1024, 16);
    REQUIRE(surface);
    // Green carries y % 63 + 1, at most 63 so it fits six bits, which makes each row's position
    // visible; column 0 stays 0.
    fill16(surface, [](uint32_t x, uint32_t y) { return uint16_t(x == 0 ? 0 : 0x0020 * (y % 63 + 1)); });
    QALPHA[0] = QALPHA[1] = 0xFF000000;
    OGL::LASTBIND = 9;
    std::string printed = capture_stdout([&] { GL_UPDATETEXTURE16(surface, 2048, 1024, surface->pixels); });
    CHECK(printed.empty());
    CHECK(surface->binderror == 0);
    // The banded upload leaves LASTBIND as it was.
    CHECK(OGL::LASTBIND == 9);
    // The buffer holds 512 rows of 2048: the last band, rows 512 to 1023.
    const uint32_t* texels = reinterpret_cast<const uint32_t*>(window::image_pixels(OGL::CONVBUFF));
    for (uint32_t row : {0u, 1u, 511u}) {
        CAPTURE(row);
        CHECK(texels[row * 2048] == 0);
        // Buffer row r holds surface row 512 + r: for r = 511 the green value is 1023 % 63 + 1 =
        // 16.
        CHECK(texels[row * 2048 + 1] == (0xFF000000u | (((512 + row) % 63 + 1) << 10)));
    }
    ddSurface_2_Release(surface);
}

TEST_CASE("texture creation: one name at a time, a live name reported, 8-bit textures stop") {
    // More than one name at once ends the program without waiting.
    ChildResult many = run_in_child([] {
        int32_t names[2];
        // Asking for two names prints a message and ends the program with status 1.
        GL_GENTEXTURES(32, 32, 16, 2, names);
        _exit(99);
    });
    CHECK(many.status == 1);
    CHECK(many.output == "GenTextures more than 1?\n");

    // Without a GL the name handed out is 0: marked live already, it is reported and kept.
    GLTEXTURES[0] = 1;
    // name starts at -1, so a write of 0 shows.
    int32_t name = -1;
    std::string printed = capture_stdout([&] { GL_GENTEXTURES(32, 32, 16, 1, &name); });
    CHECK(printed == "Texture 0 was RECREATED????\n");
    CHECK(name == 0);
    CHECK(GLTEXTURES[0] == 1);
    // Cleared again so later tests find name 0 free.
    GLTEXTURES[0] = 0;

    // A changed 8-bit texture with a palette stops the program when it is used.
    ChildResult eight = run_in_child([] {
        DDSURFACE* surface;
        {
            CommandLog names({CMD_GENTEXTURES});
            surface = make_surface(32, 32, 8);
        }
        DDPALETTE palette;
        memset(&palette, 0, sizeof palette);
        surface->palette = &palette;
        surface->dirty = 1;
        // Nothing is recorded here, so the 8-bit upload runs and ends the program.
        UPLOAD_IF_DIRTY(surface);
        _exit(99);
    });
    CHECK(eight.status == 1);
    CHECK(eight.output == "Updating texture 8bpp not supported yet?\n");
}
