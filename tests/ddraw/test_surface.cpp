/*
 * Tests surface creation, locking, presenting, display modes, Blt and Release against the OpenGL
 * layer's screen globals. Screen points OGL's size, depth and two page pointers at buffers of its
 * own. It also clears the primary surface, the back buffer, the palette table and the current
 * device, so each test starts from the same state. CommandLog records the listed ring commands,
 * which lets a test count texture creation, screen set-up and presents. The helpers create
 * surfaces through IDirectDraw_6_CreateSurface, and lock locks a surface and unlocks it at once,
 * returning its pixel pointer and triggering whatever Unlock does.
 */
#include <doctest/doctest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Emulated/OpenGL/screen.h"
#include "d3d/d3d.h"
#include "ddraw/ddraw.h"
#include "tests/unit/capture.h"
#include "tests/unit/ring_fixture.h"
#include "window/window.h"

namespace {
// A 2D screen of 64 x 32 at the given depth, on two pages of our own.
struct Screen {
    // 64 x 32 pixels of 4 bytes each, enough for the deepest frame.
    std::vector<uint8_t> page0, page1;
    explicit Screen(int32_t bpp) : page0(64 * 32 * 4), page1(64 * 32 * 4) {
        OGL::SCRX = 64;
        OGL::SCRY = 32;
        OGL::BPP = bpp;
        OGL::SCRPTR = page0.data();
        OGL::SCRPTR2 = page1.data();
        // The frame surfaces are globals, so they are cleared to start without a mode or a
        // palette.
        memset(&PRIMARYSURFACE, 0, sizeof PRIMARYSURFACE);
        memset(&BACKBUFFER, 0, sizeof BACKBUFFER);
        memset(OGL::LPAL, 0, sizeof OGL::LPAL);
        // No Direct3D device is current, so presents are not held back.
        CURRDEVICE = nullptr;
    }
    ~Screen() {
        // Drops the page pointers, since their buffers go with this object.
        OGL::SCRPTR = OGL::SCRPTR2 = nullptr;
        memset(&PRIMARYSURFACE, 0, sizeof PRIMARYSURFACE);
        memset(&BACKBUFFER, 0, sizeof BACKBUFFER);
    }
};

DDSURFACEDESC describe(DWORD width, DWORD height, DWORD bits, DWORD caps = 0) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    // DDSD_CAPS is set only when caps are given, so caps 0 means no caps at all.
    desc.dwFlags = caps ? DDSD_CAPS : 0;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat.dwRGBBitCount = bits;
    desc.ddsCaps.dwCaps = caps;
    return desc;
}

// REQUIRE ends the test if creation fails, so callers can use the result at once.
DDSURFACE* create(DWORD width, DWORD height, DWORD bits, DWORD caps = 0) {
    DDSURFACEDESC desc = describe(width, height, bits, caps);
    DDSURFACE* surface = nullptr;
    REQUIRE(IDirectDraw_6_CreateSurface(&DDOBJ, &desc, &surface, nullptr) == DD_OK);
    REQUIRE(surface);
    return surface;
}

DDSURFACE* primary() {
    // Width, height and depth are 0: the primary surface takes its size from the screen.
    DDSURFACEDESC desc = describe(0, 0, 0, DDSCAPS_PRIMARYSURFACE);
    DDSURFACE* surface = nullptr;
    REQUIRE(IDirectDraw_6_CreateSurface(&DDOBJ, &desc, &surface, nullptr) == DD_OK);
    return surface;
}

// The unlock is what presents a frame or marks a texture dirty; the pointer is returned only for
// comparison.
void* lock(DDSURFACE* surface) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    REQUIRE(ddSurface_25_Lock(surface, nullptr, &desc, 0, nullptr) == DD_OK);
    REQUIRE(ddSurface_32_Unlock(surface, nullptr) == DD_OK);
    return desc.lpSurface;
}
}  // namespace

TEST_CASE("off-screen surfaces: depth, pitch, image and texture") {
    Screen screen(16);
    CommandLog ring({CMD_GENTEXTURES, CMD_DELETETEXTURES});
    struct Case {
        DWORD width, height, bits;
        uint32_t bpp;
        int32_t pitch;
    };
    // Depths 15 and 24 become 16 and 32, and 0 becomes 32; the pitch is the row rounded up to 16
    // bytes: 100 pixels at 16 bits are 200 bytes, padded to 208, and 17 at 32 bits are 68, padded
    // to 80.
    const Case cases[] = {{100, 50, 16, 16, 208}, {100, 50, 8, 8, 112},  {100, 50, 15, 16, 208},
                          {100, 50, 24, 32, 400}, {3, 2, 0, 32, 16},    {17, 1, 32, 32, 80}};
    for (const Case& c : cases) {
        DDSURFACE* s = create(c.width, c.height, c.bits);
        CHECK(s->header.funcs == DDSURFACE_FUNCS);
        CHECK(s->header.type == TYPE_DDSURFACE);
        CHECK(s->bpp == c.bpp);
        CHECK_MESSAGE(s->pitch == c.pitch, c.bits);
        // -1 means no texture was made for a plain surface.
        CHECK(s->texture == -1);
        CHECK(s->primary == 0);
        REQUIRE(s->image);
        // Pixels start 32 bytes into the image, on a 16-byte boundary.
        CHECK(s->pixels == s->image + 32);
        CHECK(s->pixels.address % 16 == 0);
        CHECK(s->desc.dwWidth == c.width);
        CHECK(s->desc.ddpfPixelFormat.dwRGBBitCount == c.bits);
        CHECK(ddSurface_2_Release(s) == DD_OK);
    }
    // Plain surfaces send no texture commands, and releasing them deletes none.
    CHECK(ring.commands.empty());

    DDSURFACE* texture = create(64, 32, 16, DDSCAPS_TEXTURE);
    // A video-memory surface gets a texture just as a texture surface does.
    DDSURFACE* video = create(8, 8, 16, DDSCAPS_VIDEOMEMORY);
    REQUIRE(ring.count(CMD_GENTEXTURES) == 2);
    const LoggedCommand& gen = ring.commands[0];
    // The command packs the size as 64 | 32 << 16 and gives the address of the surface's texture
    // field, which receives the id.
    CHECK(gen.P1 == (64u | 32u << 16));
    CHECK(gen.P2 == uint32_t(uintptr_t(&texture->texture)));
    CHECK(gen.P3 == (16u | 1u << 8));
    // The ids written back are 7 and then 8, in creation order.
    CHECK(texture->texture == 7);
    CHECK(video->texture == 8);
    // DDSCAPS_TEXTURE without DDSD_CAPS asks for no texture.
    DDSURFACEDESC no_caps_flag = describe(8, 8, 16, DDSCAPS_TEXTURE);
    // Clears DDSD_CAPS, so the texture cap is ignored.
    no_caps_flag.dwFlags = 0;
    DDSURFACE* plain = nullptr;
    CHECK(IDirectDraw_6_CreateSurface(&DDOBJ, &no_caps_flag, &plain, nullptr) == DD_OK);
    CHECK(plain->texture == -1);
    CHECK(ring.count(CMD_GENTEXTURES) == 2);
}

TEST_CASE("CreateSurface refusals") {
    Screen screen(16);
    DDSURFACEDESC desc = describe(8, 8, 16);
    DDSURFACE* out = reinterpret_cast<DDSURFACE*>(0x99);
    // A null description or a null out pointer gives E_INVALIDARG.
    CHECK(IDirectDraw_6_CreateSurface(&DDOBJ, nullptr, &out, nullptr) == E_INVALIDARG);
    CHECK(IDirectDraw_6_CreateSurface(&DDOBJ, &desc, nullptr, nullptr) == E_INVALIDARG);
    // An image that cannot be made: an error, not a surface without pixels.
    DDSURFACEDESC empty = describe(0, 8, 16);
    std::string text = capture_stdout([&] {
        // Width 0 leaves nothing to allocate: the call returns 0x8007000E, the out-of-memory
        // HRESULT, sets out to null and prints a message naming the size.
        CHECK(IDirectDraw_6_CreateSurface(&DDOBJ, &empty, &out, nullptr) == HRESULT(0x8007000E));
    });
    CHECK(out == nullptr);
    CHECK(text.rfind("Failed to allocate texture image 0x8x16", 0) == 0);
    // A side beyond 4095 would not fit the image command: refused, with the sizes named.
    DDSURFACEDESC wide = describe(4097, 8, 16);
    out = reinterpret_cast<DDSURFACE*>(0x99);
    text = capture_stdout([&] { CHECK(IDirectDraw_6_CreateSurface(&DDOBJ, &wide, &out, nullptr) == E_INVALIDARG); });
    // out is set to null on this refusal too.
    CHECK(out == nullptr);
    CHECK(text == "CreateSurface: a surface of 4097x8 is larger than 4095 pixels a side\n");
    // 4095 is the largest side allowed, and its 8-bit rows of 4095 bytes round up to a pitch of
    // 4096.
    DDSURFACEDESC largest = describe(4095, 1, 8);
    CHECK(IDirectDraw_6_CreateSurface(&DDOBJ, &largest, &out, nullptr) == DD_OK);
    REQUIRE(out);
    CHECK(out->pitch == 4096);
    ddSurface_2_Release(out);
}

TEST_CASE("the primary surface and the back buffer stand for the two pages") {
    Screen screen(16);
    CommandLog ring({CMD_SCREENRES, CMD_PRESENT});
    DDSURFACE* front = primary();
    // The primary surface is the global PRIMARYSURFACE, and each call returns that same record.
    CHECK(front == &PRIMARYSURFACE);
    CHECK(primary() == front);
    CHECK(front->width == 64);
    CHECK(front->height == 32);
    CHECK(front->bpp == 16);
    // Size and depth come from the screen globals: 64 pixels of 2 bytes give a pitch of 128, with
    // no padding.
    CHECK(front->pitch == 128);
    CHECK(front->primary == 1);
    // It has no image of its own, because its pixels are a screen page.
    CHECK(front->image == nullptr);

    // The mode is set so the back buffer is ready before it is asked for.
    CHECK(IDirectDraw_21_SetDisplayMode(&DDOBJ, 64, 32, 16) == DD_OK);
    DDSCAPS caps = {DDSCAPS_BACKBUFFER};
    DDSURFACE* back = nullptr;
    CHECK(ddSurface_12_GetAttachedSurface(front, &caps, &back) == DD_OK);
    CHECK(back == &BACKBUFFER);
    DDSCAPS other = {0x200};
    DDSURFACE* untouched = reinterpret_cast<DDSURFACE*>(0x42);
    // Any other cap still returns DD_OK but leaves the out pointer as it was.
    CHECK(ddSurface_12_GetAttachedSurface(front, &other, &untouched) == DD_OK);
    CHECK(untouched == reinterpret_cast<DDSURFACE*>(0x42));

    // The front surface locks to SCRPTR and the back buffer to SCRPTR2, both read again at each
    // lock.
    CHECK(lock(front) == screen.page0.data());
    CHECK(lock(back) == screen.page1.data());
    // A present exchanges the pages (as SCREENSYNC does): locks follow the new pages.
    std::swap(OGL::SCRPTR, OGL::SCRPTR2);
    CHECK(lock(front) == screen.page1.data());
    CHECK(lock(back) == screen.page0.data());
}

TEST_CASE("Lock and Unlock: errors, the locked state and the fields written") {
    Screen screen(16);
    DDSURFACE* s = create(100, 50, 16);
    DDSURFACEDESC desc;
    // Filled with 0xEE so the fields Lock does not write keep the pattern.
    memset(&desc, 0xEE, sizeof desc);
    desc.dwSize = 0;
    // A dwSize of 0 is refused, and the surface stays unlocked.
    CHECK(ddSurface_25_Lock(s, nullptr, &desc, 0, nullptr) == E_INVALIDARG);
    CHECK(s->locked == 0);
    desc.dwSize = sizeof desc;
    // Unlocking a surface that is not locked gives DDERR_NOTLOCKED.
    CHECK(ddSurface_32_Unlock(s, nullptr) == DDERR_NOTLOCKED);
    CHECK(ddSurface_25_Lock(s, nullptr, &desc, 0, nullptr) == DD_OK);
    // Lock writes the flags, size, pitch and pixel pointer, and leaves the back buffer count and
    // the pixel format alone.
    CHECK(desc.dwFlags == 0x80E);
    CHECK(desc.dwWidth == 100);
    CHECK(desc.dwHeight == 50);
    CHECK(desc.lPitch == 208);
    CHECK(desc.lpSurface == s->pixels);
    CHECK(desc.dwBackBufferCount == 0xEEEEEEEE);
    CHECK(desc.ddpfPixelFormat.dwSize == 0xEEEEEEEE);
    // A second Lock while the surface is locked gives DDERR_SURFACEBUSY, and the surface stays
    // locked.
    CHECK(ddSurface_25_Lock(s, nullptr, &desc, 0, nullptr) == DDERR_SURFACEBUSY);
    CHECK(s->locked == 1);
    CHECK(ddSurface_32_Unlock(s, nullptr) == DD_OK);
    CHECK(ddSurface_32_Unlock(s, nullptr) == DDERR_NOTLOCKED);
    CHECK(s->dirty == 0);  // no texture
    ddSurface_2_Release(s);

    CommandLog ring({CMD_GENTEXTURES, CMD_DELETETEXTURES});
    DDSURFACE* texture = create(32, 32, 16, DDSCAPS_TEXTURE);
    lock(texture);
    // Unlocking a texture surface marks it dirty.
    CHECK(texture->dirty == 1);
}

TEST_CASE("unlocking an 8-bit primary surface presents the frame with its palette") {
    Screen screen(8);
    CommandLog ring({CMD_PRESENT, CMD_SCREENRES});
    FakeClock clock;
    DDSURFACE* front = primary();
    // In an 8-bit mode, unlocking the primary surface presents.
    CHECK(IDirectDraw_21_SetDisplayMode(&DDOBJ, 64, 32, 8) == DD_OK);

    lock(front);
    // The present happens even with no palette set.
    CHECK(ring.count(CMD_PRESENT) == 1);
    CHECK(OGL::LPAL[5] == 0);  // no palette: LPAL untouched

    // A 16-entry palette: entry 255, set later, still reaches LPAL.
    PALETTEENTRY colours[16] = {};
    colours[1] = {0x12, 0x34, 0x56, 0};
    DDPALETTE* palette = nullptr;
    // A 4-bit palette holds 16 entries, yet SetEntries at entry 255 is accepted.
    REQUIRE(IDirectDraw_5_CreatePalette(&DDOBJ, DDPCAPS_4BIT, colours, &palette, nullptr) == DD_OK);
    PALETTEENTRY last = {0xAA, 0xBB, 0xCC, 0};
    CHECK(ddPalette_6_SetEntries(palette, 0, 255, 1, &last) == DD_OK);
    CHECK(ddSurface_31_SetPalette(front, palette) == DD_OK);
    // SetPalette on the primary surface gives the palette to the back buffer as well.
    CHECK(BACKBUFFER.palette == palette);
    lock(front);
    CHECK(ring.count(CMD_PRESENT) == 2);
    // Each entry reaches LPAL as 0xFF, red, green, blue: {0x12, 0x34, 0x56} becomes 0xFF123456,
    // and a black entry becomes 0xFF000000.
    CHECK(OGL::LPAL[1] == 0xFF123456);
    CHECK(OGL::LPAL[255] == 0xFFAABBCC);
    CHECK(OGL::LPAL[2] == 0xFF000000);

    // The back buffer takes the palette but presents nothing: the Flip after it does, once.
    last = {4, 5, 6, 0};
    ddPalette_6_SetEntries(palette, 0, 255, 1, &last);
    // Unlocking the back buffer still copies the palette into LPAL.
    lock(&BACKBUFFER);
    CHECK(ring.count(CMD_PRESENT) == 2);
    CHECK(OGL::LPAL[255] == 0xFF040506);
    CHECK(ddSurface_11_Flip(front, nullptr, 0) == DD_OK);
    // The Flip presents exactly once.
    CHECK(ring.count(CMD_PRESENT) == 3);
    // A Direct3D device stops the present, not the palette.
    int device;
    // Only the address matters, as a non-null current device.
    CURRDEVICE = &device;
    last = {1, 2, 3, 0};
    ddPalette_6_SetEntries(palette, 0, 255, 1, &last);
    // The palette still reaches LPAL, but no present is logged.
    lock(front);
    CHECK(ring.count(CMD_PRESENT) == 3);
    CHECK(OGL::LPAL[255] == 0xFF010203);
    // Cleared so later tests run without a device.
    CURRDEVICE = nullptr;
}

TEST_CASE("unlocking a 16- or 32-bit primary surface presents nothing, Flip does") {
    // Each depth gets a fresh Screen and log.
    for (int32_t bpp : {16, 32}) {
        Screen screen(bpp);
        CommandLog ring({CMD_PRESENT, CMD_SCREENRES});
        FakeClock clock;
        DDSURFACE* front = primary();
        IDirectDraw_21_SetDisplayMode(&DDOBJ, 64, 32, DWORD(bpp));
        lock(front);
        lock(&BACKBUFFER);
        // Neither unlock presented at 16 or 32 bits.
        CHECK(ring.count(CMD_PRESENT) == 0);
        CHECK(ddSurface_11_Flip(front, nullptr, 0) == DD_OK);
        CHECK(ring.count(CMD_PRESENT) == 1);
    }
}

TEST_CASE("SetDisplayMode sets the screen up only when the mode changes") {
    Screen screen(16);
    CommandLog ring({CMD_SCREENRES});
    CHECK(IDirectDraw_21_SetDisplayMode(&DDOBJ, 640, 480, 16) == DD_OK);
    CHECK(IDirectDraw_21_SetDisplayMode(&DDOBJ, 640, 480, 16) == DD_OK);
    // Setting the same mode twice sets the screen up only once.
    REQUIRE(ring.count(CMD_SCREENRES) == 1);
    // The size is packed as 640 | 480 << 16, and the second word carries the depth at bit 16.
    CHECK(ring.commands[0].P1 == (640u | 480u << 16));
    CHECK(ring.commands[0].P2 == (140u | 16u << 16 | 1u << 24));
    CHECK(IDirectDraw_21_SetDisplayMode(&DDOBJ, 640, 480, 8) == DD_OK);
    // A change of depth alone sets the screen up again.
    CHECK(ring.count(CMD_SCREENRES) == 2);
    CHECK(ring.commands[1].P2 == (140u | 8u << 16 | 1u << 24));

    // 15 and 16 bits make the same frame but are different requests: the screen is set up again.
    CHECK(IDirectDraw_21_SetDisplayMode(&DDOBJ, 640, 480, 15) == DD_OK);
    CHECK(IDirectDraw_21_SetDisplayMode(&DDOBJ, 640, 480, 16) == DD_OK);
    CHECK(IDirectDraw_21_SetDisplayMode(&DDOBJ, 640, 480, 16) == DD_OK);
    // Going to 15 bits and back to 16 are two changes, and repeating 16 is none: 2 + 2 = 4.
    CHECK(ring.count(CMD_SCREENRES) == 4);

    // The back buffer keeps the size asked for and takes the frame's depth and pitch: rows of
    // the width rounded up to 8 pixels of 8, 16 or 32 bits (never another bit count).
    struct Case {
        DWORD width, bpp;
        uint32_t depth;
        int32_t pitch;
    };
    // The width is rounded up to 8 pixels and multiplied by the bytes of 8, 16 or 32 bits: 642
    // becomes 648 pixels, 1296 bytes at 16 bits, and 321 at 4 bits is taken as 32 bits, 328 times
    // 4 = 1312.
    const Case cases[] = {{640, 16, 16, 1280}, {642, 16, 16, 1296}, {320, 8, 8, 320}, {321, 8, 8, 328},
                          {640, 15, 16, 1280}, {640, 24, 32, 2560}, {640, 32, 32, 2560}, {640, 0, 32, 2560},
                          {321, 4, 32, 1312}, {101, 24, 32, 416}};
    for (const Case& c : cases) {
        CAPTURE(c.width);
        CAPTURE(c.bpp);
        IDirectDraw_21_SetDisplayMode(&DDOBJ, c.width, 10, c.bpp);
        CHECK(BACKBUFFER.width == c.width);
        CHECK(BACKBUFFER.height == 10);
        CHECK(BACKBUFFER.pitch == c.pitch);
        CHECK(BACKBUFFER.bpp == c.depth);
        // The back buffer's pixels are BACK_PAGE_MARKER rather than a page address.
        CHECK(BACKBUFFER.pixels == BACK_PAGE_MARKER);
        CHECK(BACKBUFFER.header.funcs == DDSURFACE_FUNCS);
        // The back buffer is marked as a frame surface, like the primary surface.
        CHECK(BACKBUFFER.primary == 1);
    }
}

TEST_CASE("GetDisplayMode before any mode reports a fixed 640 x 480 x 16") {
    Screen screen(16);
    CHECK(IDirectDraw_12_GetDisplayMode(&DDOBJ, nullptr) == E_INVALIDARG);
    DDSURFACE* back = &BACKBUFFER;  // not usable before a mode: no pixels to lock
    DDSURFACEDESC lock_desc = {};
    lock_desc.dwSize = sizeof lock_desc;
    // Screen cleared BACKBUFFER, so before any mode it has no pixels and Lock gives
    // DDERR_SURFACELOST.
    CHECK(ddSurface_25_Lock(back, nullptr, &lock_desc, 0, nullptr) == DDERR_SURFACELOST);
    DDSURFACEDESC desc;
    // Filled with 0xEE so the fields left unwritten are visible.
    memset(&desc, 0xEE, sizeof desc);
    CHECK(IDirectDraw_12_GetDisplayMode(&DDOBJ, &desc) == DD_OK);
    CHECK(desc.dwSize == 108);
    CHECK(desc.dwFlags == 0xFFF9EE);
    CHECK(desc.dwWidth == 640);
    CHECK(desc.dwHeight == 480);
    // This fixed answer gives a pitch of 4 and a refresh rate of 0, unlike the enumerated modes.
    CHECK(desc.lPitch == 4);
    CHECK(desc.dwBackBufferCount == 1);
    CHECK(desc.dwRefreshRate == 0);
    CHECK(desc.ddsCaps.dwCaps == 0xFFFFFFFF);
    CHECK(desc.ddpfPixelFormat.dwFlags == 0x40);
    CHECK(desc.ddpfPixelFormat.dwRGBBitCount == 16);
    CHECK(desc.ddpfPixelFormat.dwRBitMask == 0xF800);
    CHECK(desc.ddpfPixelFormat.dwGBitMask == 0x07E0);
    CHECK(desc.ddpfPixelFormat.dwBBitMask == 0x001F);
    // The pixel format's dwSize and lpSurface are not written.
    CHECK(desc.ddpfPixelFormat.dwSize == 0xEEEEEEEE);
    CHECK(desc.lpSurface == reinterpret_cast<void*>(0xEEEEEEEE));
}

TEST_CASE("pixel formats and descriptions by depth") {
    struct Case {
        uint32_t bpp;
        DWORD flags, bits, r, alpha;
    };
    // 8 bits write no colour or alpha masks, 16 bits write no alpha mask, and 24 bits leave the
    // flags, bit count and masks unwritten.
    const Case cases[] = {{8, 0x70, 8, 0xEEEEEEEE, 0xEEEEEEEE},
                          {16, 0x40, 16, 0xF800, 0},
                          {32, 0x41, 32, 0xFF0000, 0xFF000000},
                          {24, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE}};
    for (const Case& c : cases) {
        // A zeroed record: GetSurfaceDesc needs only the depth, size and pitch.
        DDSURFACE s;
        memset(&s, 0, sizeof s);
        s.bpp = c.bpp;
        s.width = 3;
        s.height = 4;
        s.pitch = 16;
        DDSURFACEDESC desc;
        memset(&desc, 0xEE, sizeof desc);
        CHECK(ddSurface_22_GetSurfaceDesc(&s, &desc) == DD_OK);
        CHECK(desc.dwSize == 108);
        // The flags are the same for every depth, 24 included.
        CHECK(desc.dwFlags == 0x100E);
        CHECK(desc.dwWidth == 3);
        CHECK(desc.dwHeight == 4);
        CHECK(desc.lPitch == 16);
        CHECK(desc.lpSurface == reinterpret_cast<void*>(0xEEEEEEEE));
        CHECK(desc.ddsCaps.dwCaps == 0xEEEEEEEE);
        const DDPIXELFORMAT& f = desc.ddpfPixelFormat;
        // dwSize is written as 32 even at 24 bits, where the rest of the format stays unwritten.
        CHECK(f.dwSize == 32);
        CHECK_MESSAGE(f.dwFlags == c.flags, c.bpp);
        CHECK(f.dwRGBBitCount == c.bits);
        CHECK(f.dwRBitMask == c.r);
        CHECK(f.dwRGBAlphaBitMask == c.alpha);
        CHECK(f.dwFourCC == 0xEEEEEEEE);
    }
}

TEST_CASE("Blt copies both source corners, clipped, and never into a frame page") {
    Screen screen(16);
    CommandLog ring({CMD_GENTEXTURES, CMD_DELETETEXTURES});
    DDSURFACE* src = create(32, 32, 16);
    // Each source pixel holds y * 32 + x + 1, so 0 always means not copied and each copied value
    // shows where it came from.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            reinterpret_cast<uint16_t*>(src->pixels + y * src->pitch)[x] = uint16_t(y * 32 + x + 1);
    auto pixel = [](DDSURFACE* s, int x, int y) { return reinterpret_cast<uint16_t*>(s->pixels + y * s->pitch)[x]; };
    auto copied = [&](DDSURFACE* s) {
        int n = 0;
        for (uint32_t y = 0; y < s->height; y++)
            for (uint32_t x = 0; x < s->width; x++) n += pixel(s, x, y) != 0;
        return n;
    };

    DDSURFACE* dst = create(64, 64, 16, DDSCAPS_TEXTURE);
    RECT corners = {0, 0, 16, 16};
    // The source rectangle includes its right and bottom edges, so 0 to 16 copies 17 x 17 pixels.
    CHECK(ddSurface_5_Blt(dst, nullptr, src, &corners, 0, nullptr) == DD_OK);
    CHECK(copied(dst) == 17 * 17);
    // Pixel (16, 16) comes from source (16, 16): 16 * 32 + 16 + 1.
    CHECK(pixel(dst, 16, 16) == 16 * 32 + 16 + 1);
    // A Blt into a texture surface marks it dirty.
    CHECK(dst->dirty == 1);

    DDSURFACE* whole = create(64, 64, 16);
    // Only the left and top of the destination rectangle place the copy; a right and bottom of 0
    // do not give a size.
    RECT at = {10, 20, 0, 0};
    CHECK(ddSurface_5_Blt(whole, &at, src, nullptr, 0, nullptr) == DD_OK);
    CHECK(copied(whole) == 32 * 32);
    CHECK(pixel(whole, 10, 20) == 1);
    // The last source pixel, 32 * 32, lands at (10 + 31, 20 + 31).
    CHECK(pixel(whole, 41, 51) == 32 * 32);

    // Corners in either order, clamped to the source; what falls outside the destination
    // is clipped.
    DDSURFACE* small = create(8, 8, 16);
    RECT reversed = {40, 3, 30, -5};  // columns 30..31, rows 0..3
    RECT near_edge = {6, 6, 0, 0};
    CHECK(ddSurface_5_Blt(small, &near_edge, src, &reversed, 0, nullptr) == DD_OK);
    // At (6, 6), only two columns and two rows fit in 8 x 8, so 2 x 2 pixels are copied.
    CHECK(copied(small) == 2 * 2);
    // (6, 6) takes source (30, 0): 0 * 32 + 30 + 1 = 31; (7, 7) takes source (31, 1): 32 + 31 + 1
    // = 64.
    CHECK(pixel(small, 6, 6) == 31);
    CHECK(pixel(small, 7, 7) == 32 + 32);

    // Nothing into the frame pages, from a null source or between depths.
    DDSURFACE* front = primary();
    CHECK(ddSurface_5_Blt(front, nullptr, src, nullptr, 0, nullptr) == DD_OK);
    // The front page is untouched.
    CHECK(screen.page0[0] == 0);
    DDSURFACE* other_depth = create(32, 32, 8);
    CHECK(ddSurface_5_Blt(other_depth, nullptr, src, nullptr, 0, nullptr) == DD_OK);
    // Neither a 16-bit source into an 8-bit surface nor a null source writes anything.
    CHECK(ddSurface_5_Blt(other_depth, nullptr, nullptr, nullptr, 0, nullptr) == DD_OK);
    CHECK(other_depth->pixels[0] == 0);
    DDSURFACE* fresh = create(32, 32, 16);
    CHECK(ddSurface_5_Blt(fresh, nullptr, front, nullptr, 0, nullptr) == DD_OK);  // source without image
    CHECK(copied(fresh) == 0);
}

TEST_CASE("Release destroys image and texture first, frees the record when unreferenced") {
    Screen screen(16);
    CommandLog ring({CMD_GENTEXTURES, CMD_DELETETEXTURES});
    DDSURFACE* s = create(16, 16, 16, DDSCAPS_TEXTURE);
    void* same = nullptr;
    // The surface itself comes back, and its count is 1 afterwards, so one Release brings it to 0.
    CHECK(ddSurface_0_QueryInterface(s, &MYGUIDS[GUIDX_IID_IDirectDrawSurface2].guid, &same) == S_OK);
    CHECK(s->refcount == 1);
    // The texture is marked as the last one bound, to show that Release clears LASTBIND.
    OGL::LASTBIND = uint32_t(s->texture);
    CHECK(ddSurface_2_Release(s) == DD_OK);
    REQUIRE(ring.count(CMD_DELETETEXTURES) == 1);
    // One texture is deleted, named by the address of the surface's texture field.
    CHECK(ring.commands.back().P1 == 1);
    CHECK(ring.commands.back().P2 == uint32_t(uintptr_t(&s->texture)));
    // The record is still there: no image, no texture, the count back at 0.
    CHECK(s->image == nullptr);
    CHECK(s->texture == 0);
    CHECK(s->refcount == 0);
    // LASTBIND named the deleted texture and is back at 0.
    CHECK(OGL::LASTBIND == 0);
    // Locking what is left is refused instead of handing out freed memory.
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    CHECK(ddSurface_25_Lock(s, nullptr, &desc, 0, nullptr) == DDERR_SURFACELOST);
    // lpSurface stays null.
    CHECK(desc.lpSurface == nullptr);
    CHECK(ddSurface_2_Release(s) == DD_OK);
    // Releasing the emptied record again succeeds and deletes nothing more.
    CHECK(ring.count(CMD_DELETETEXTURES) == 1);

    // The frame surfaces are never freed.
    DDSURFACE* front = primary();
    CHECK(ddSurface_2_Release(front) == DD_OK);
    // The primary surface keeps its function table after Release.
    CHECK(front->header.funcs == DDSURFACE_FUNCS);
}

TEST_CASE("IsLost reports a texture error only while a device is current") {
    DDSURFACE s;
    memset(&s, 0, sizeof s);
    s.binderror = 1;
    // A bind error is set, but with no device current IsLost still reports DD_OK.
    CHECK(ddSurface_24_IsLost(&s) == DD_OK);
    int device;
    CURRDEVICE = &device;
    // With a device current, the same error gives DDERR_SURFACELOST, and clearing the error gives
    // DD_OK again.
    CHECK(ddSurface_24_IsLost(&s) == DDERR_SURFACELOST);
    s.binderror = 0;
    CHECK(ddSurface_24_IsLost(&s) == DD_OK);
    // Cleared so no later test runs with a device.
    CURRDEVICE = nullptr;
}
