/*
 * Tests DirectDraw's mode enumeration, capability queries, video-memory report and driver
 * enumeration by calling the entry points directly on DDOBJ. record_mode appends each reported
 * mode to the shared lists seen and descs, and enumerate clears both before every run, so each
 * test sees only its own call. filter_of builds a depth filter. cancel_after lets one test end the
 * enumeration early and must be set back to -1 afterwards, because every later enumeration reads
 * it. GetCaps and GetAvailableVidMem are called on pre-filled buffers, so any byte they do not
 * write still shows its pattern.
 */
#include <doctest/doctest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ddraw/ddraw.h"
#include "win32/entries.h"

namespace {
// One enumerated mode, reduced to the fields the tests compare; flags is the pixel format's
// dwFlags.
struct Seen {
    DWORD width, height, bpp;
    LONG pitch;
    DWORD flags;
};
// Filled by record_mode in callback order; descs holds each full description at the same index as
// its entry in seen.
std::vector<Seen> seen;
std::vector<DDSURFACEDESC> descs;
// The number of recorded modes at which record_mode cancels; -1 never equals a count, so the
// enumeration runs to its end.
int cancel_after = -1;

HRESULT GUESTCALLBACK record_mode(DDSURFACEDESC* desc, void* context) {
    // enumerate passes &seen as the context, so this shows the context reaches the callback
    // unchanged.
    CHECK(context == &seen);
    seen.push_back({desc->dwWidth, desc->dwHeight, desc->ddpfPixelFormat.dwRGBBitCount, desc->lPitch,
                    desc->ddpfPixelFormat.dwFlags});
    descs.push_back(*desc);
    // Returns 1, the value of DDENUMRET_OK, to go on; with cancel_after 10, the tenth call cancels
    // and seen ends with 10 modes.
    return int(seen.size()) == cancel_after ? DDENUMRET_CANCEL : 1;
}

// Clears both lists first, then returns a copy of seen that holds only this call's modes.
std::vector<Seen> enumerate(const DDSURFACEDESC* filter) {
    seen.clear();
    descs.clear();
    CHECK(IDirectDraw_8_EnumDisplayModes(&DDOBJ, 0, filter, &seen, record_mode) == DD_OK);
    return seen;
}

// A zeroed description with only the bit count set, so dwSize and dwFlags are both 0.
DDSURFACEDESC filter_of(DWORD bits) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.ddpfPixelFormat.dwRGBBitCount = bits;
    return desc;
}
}  // namespace

TEST_CASE("all 24 modes: eight sizes at 8, then 16, then 32 bits") {
    std::vector<Seen> modes = enumerate(nullptr);
    REQUIRE(modes.size() == 24);
    const DWORD widths[] = {320, 320, 400, 512, 640, 640, 800, 1024};
    const DWORD heights[] = {200, 240, 300, 384, 400, 480, 600, 768};
    const DWORD depths[] = {8, 16, 32};
    const DWORD flags[] = {0x60, 0x40, 0x41};
    for (int d = 0; d < 3; d++)
        for (int s = 0; s < 8; s++) {
            // Modes are grouped by depth at index d * 8 + s, so the same eight sizes repeat for
            // each depth.
            const Seen& m = modes[d * 8 + s];
            CHECK(m.width == widths[s]);
            CHECK(m.height == heights[s]);
            CHECK(m.bpp == depths[d]);
            CHECK(m.flags == flags[d]);
            // The pitch is the width times the bytes per pixel, with no padding: 640 at 16 bits
            // gives 1280.
            CHECK(m.pitch == LONG(widths[s] * depths[d] / 8));
        }
    for (const DDSURFACEDESC& desc : descs) {
        CHECK(desc.dwSize == 108);
        CHECK(desc.dwFlags == 0xFFF9EE);
        CHECK(desc.dwBackBufferCount == 2);
        CHECK(desc.dwRefreshRate == 60);
        CHECK(desc.ddsCaps.dwCaps == 0xFFFFFFFF);
        CHECK(desc.ddpfPixelFormat.dwSize == 0);
        CHECK(desc.lpSurface == nullptr);
    }
    CHECK(descs[13].ddpfPixelFormat.dwRBitMask == 0xF800);  // 640 x 480 x 16
    CHECK(descs[13].ddpfPixelFormat.dwGBitMask == 0x07E0);
    CHECK(descs[13].ddpfPixelFormat.dwBBitMask == 0x001F);
    CHECK(descs[13].lPitch == 1280);
    // Index 23 is the last mode, 1024 x 768 at 32 bits, and it reports an alpha mask.
    CHECK(descs[23].ddpfPixelFormat.dwRGBAlphaBitMask == 0xFF000000);
}

TEST_CASE("the depth filter selects 8, 16 or 32 bits, any other value 32") {
    struct Case {
        DWORD filter;
        DWORD first_bpp;
        size_t count;
    };
    // Each case gives the filter depth, the first depth expected and the mode count: 0 lists all
    // 24 modes from 8 bits, while 24, 15 and 4 fall back to the eight 32-bit modes.
    const Case cases[] = {{0, 8, 24}, {8, 8, 8}, {16, 16, 8}, {32, 32, 8}, {24, 32, 8}, {15, 32, 8}, {4, 32, 8}};
    for (const Case& c : cases) {
        DDSURFACEDESC filter = filter_of(c.filter);
        std::vector<Seen> modes = enumerate(&filter);
        CHECK_MESSAGE(modes.size() == c.count, c.filter);
        REQUIRE(!modes.empty());
        CHECK(modes.front().bpp == c.first_bpp);
        // Every filtered run still ends at the largest size, 1024 wide.
        CHECK(modes.back().width == 1024);
    }
}

TEST_CASE("a callback that returns DDENUMRET_CANCEL ends the enumeration") {
    // Cancels on the first callback, so exactly one mode is recorded.
    cancel_after = 1;
    CHECK(enumerate(nullptr).size() == 1);
    cancel_after = 10;
    CHECK(enumerate(nullptr).size() == 10);
    // Reset before the next enumeration so later tests see every mode.
    cancel_after = -1;
    CHECK(IDirectDraw_8_EnumDisplayModes(&DDOBJ, 0, nullptr, nullptr, nullptr) == E_INVALIDARG);
}

TEST_CASE("GetCaps writes its fields into each structure given and nothing else") {
    // The two buffers are filled with different bytes, 0xAB and 0xCD, so any byte GetCaps does not
    // write keeps its pattern.
    uint8_t driver[380], hel[380];
    memset(driver, 0xAB, sizeof driver);
    memset(hel, 0xCD, sizeof hel);
    DDCAPS_HEAD* d = reinterpret_cast<DDCAPS_HEAD*>(driver);
    // A null object is refused before either structure is used.
    CHECK(IDirectDraw_11_GetCaps(nullptr, d, nullptr) == DDERR_INVALIDOBJECT);
    CHECK(IDirectDraw_11_GetCaps(&DDOBJ, nullptr, nullptr) == E_INVALIDARG);
    CHECK(driver[4] == 0xAB);
    CHECK(IDirectDraw_11_GetCaps(&DDOBJ, d, nullptr) == DD_OK);
    // dwSize keeps the caller's pattern, so GetCaps does not write the size field.
    CHECK(d->dwSize == 0xABABABAB);
    CHECK(d->dwCaps == 0xF4FFFE41);
    CHECK(d->dwCaps2 == 0xFFFFFFFD);
    CHECK(d->dwCKeyCaps == 0xFFFFFF7F);
    CHECK(d->dwFXCaps == 0xFFFFFFEF);
    CHECK(d->dwFXAlphaCaps == 0xFFFFFFFF);
    CHECK(d->dwPalCaps == 0xFFFFFFFF);
    CHECK(d->dwSVCaps == 0xFFFFFFFF);
    CHECK(d->dwAlphaBltConstBitDepths == 0xABABABAB);
    CHECK(d->dwZBufferBitDepths == 0xABABABAB);
    CHECK(d->dwVidMemTotal == 0x1000000);
    CHECK(d->dwVidMemFree == 0x1000000);
    CHECK(d->dwMaxVisibleOverlays == 16);
    // Byte 72 lies past the last field written, so the copy stops before it.
    CHECK(driver[72] == 0xAB);
    CHECK(IDirectDraw_11_GetCaps(&DDOBJ, nullptr, reinterpret_cast<DDCAPS_HEAD*>(hel)) == DD_OK);
    CHECK(reinterpret_cast<DDCAPS_HEAD*>(hel)->dwMaxVisibleOverlays == 16);
    // The HEL structure's first byte, its dwSize, is left as the caller filled it.
    CHECK(hel[0] == 0xCD);
}

TEST_CASE("GetAvailableVidMem reports 16 MiB through the pointers given") {
    DDSCAPS caps = {0};
    DWORD total = 1, free_mem = 2;
    // A null caps pointer gives DDERR_INVALIDCAPS and leaves total unchanged; the object pointer
    // is null in every call here.
    CHECK(iDirectDraw2_23_GetAvailableVidMem(nullptr, nullptr, &total, &free_mem) == DDERR_INVALIDCAPS);
    CHECK(total == 1);
    // A null output pointer is skipped: only total is written here, and only free_mem in the next
    // call.
    CHECK(iDirectDraw2_23_GetAvailableVidMem(nullptr, &caps, &total, nullptr) == DD_OK);
    CHECK(total == 0x1000000);
    CHECK(iDirectDraw2_23_GetAvailableVidMem(nullptr, &caps, nullptr, &free_mem) == DD_OK);
    CHECK(free_mem == 0x1000000);
}

namespace {
std::string enumerated;
BOOL GUESTCALLBACK record_driver(void* guid, const char* description, const char* name, void* context) {
    // The GUID pointer handed to the callback is expected to be the address of DDOBJ.
    CHECK(guid == &DDOBJ);
    CHECK(context == &enumerated);
    enumerated += std::string(description) + "|" + name + ";";
    return 0;
}
}  // namespace

TEST_CASE("DirectDrawEnumerateA offers one driver") {
    CHECK(DirectDrawEnumerateA(reinterpret_cast<void*>(record_driver), &enumerated) == DD_OK);
    // Each driver is appended as its description, a bar, its name and a semicolon, and only one is
    // expected.
    CHECK(enumerated == "Quenby hxgfx Primary Video HAL|HAL display;");
}
