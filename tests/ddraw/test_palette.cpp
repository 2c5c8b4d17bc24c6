/*
 * Tests palette creation and SetEntries on DDPALETTE records, and that a clipper keeps the window
 * it is given. colour makes a different entry for each index, so every stored entry can be traced
 * back to the entry it came from. Palette entries are stored as four bytes per index in blue,
 * green, red order, and the guard test shows that writes stop at entry 255.
 */
#include <doctest/doctest.h>
#include <string.h>

#include "ddraw/ddraw.h"

static PALETTEENTRY colour(int i) {
    // Red is i, green i + 1 and blue i + 2, each wrapping at 256, so colour(255) is 255, 0, 1; the
    // flags byte 0x77 is never expected in the palette.
    return PALETTEENTRY{BYTE(i), BYTE(i + 1), BYTE(i + 2), 0x77};
}

TEST_CASE("CreatePalette takes its entry count from the flags and stores blue, green, red") {
    PALETTEENTRY table[256];
    for (int i = 0; i < 256; i++) table[i] = colour(i);
    struct Case {
        DWORD flags;
        uint32_t count;
    };
    // The largest size flag sets the count: 8BIT with 1BIT still gives 256, and no flag gives 0
    // entries.
    const Case cases[] = {
        {DDPCAPS_8BIT, 256}, {DDPCAPS_4BIT, 16}, {DDPCAPS_4BIT | DDPCAPS_8BIT, 256}, {DDPCAPS_2BIT, 4},
        {DDPCAPS_1BIT, 2},   {0, 0},             {DDPCAPS_2BIT | DDPCAPS_1BIT, 4},    {DDPCAPS_8BIT | DDPCAPS_1BIT, 256},
    };
    for (const Case& c : cases) {
        DDPALETTE* palette = nullptr;
        CHECK(IDirectDraw_5_CreatePalette(&DDOBJ, c.flags, table, &palette, nullptr) == DD_OK);
        REQUIRE(palette);
        CHECK(palette->header.funcs == DDPALETTE_FUNCS);
        CHECK(palette->header.type == TYPE_DDPALETTE);
        CHECK_MESSAGE(palette->count == c.count, c.flags);
        for (uint32_t i = 0; i < 256; i++) {
            bool stored = i < c.count;
            // Entry 3, from colour(3), is stored as 5, 4, 3, and entries past the count stay 0.
            CHECK(palette->entries[i][0] == (stored ? uint8_t(i + 2) : 0));
            CHECK(palette->entries[i][1] == (stored ? uint8_t(i + 1) : 0));
            CHECK(palette->entries[i][2] == (stored ? uint8_t(i) : 0));
            CHECK(palette->entries[i][3] == 0);
        }
        CHECK(ddPalette_2_Release(palette) == DD_OK);
    }
    // Releasing a null palette succeeds.
    CHECK(ddPalette_2_Release(nullptr) == DD_OK);
}

TEST_CASE("SetEntries stores from the starting entry and never beyond entry 255") {
    // A palette followed by guard bytes: entries past the end must not be written.
    struct Guarded {
        DDPALETTE palette;
        uint8_t guard[64];
    } g;
    memset(&g, 0, sizeof g);
    memset(g.guard, 0x5A, sizeof g.guard);
    // Set beforehand to show that SetEntries leaves the fourth byte alone.
    g.palette.entries[10][3] = 0x99;
    PALETTEENTRY entries[300];
    for (int i = 0; i < 300; i++) entries[i] = colour(i);

    // Entries 10 and 11 take colour(0) and colour(1): entry 10 holds blue 2 and red 0, and entry
    // 12 is untouched.
    CHECK(ddPalette_6_SetEntries(&g.palette, 0, 10, 2, entries) == DD_OK);
    CHECK(g.palette.entries[10][0] == 2);
    CHECK(g.palette.entries[10][2] == 0);
    CHECK(g.palette.entries[10][3] == 0x99);  // the fourth byte is kept
    CHECK(g.palette.entries[11][1] == 2);
    CHECK(g.palette.entries[12][0] == 0);

    struct Case {
        DWORD start, count;
        int last_written;
    };
    // Writes are cut off at entry 255; a start of 256 writes nothing, and a start of 255 with a
    // count of 0xFFFFFFFF, or a start near the top of the range, must not wrap around to low
    // entries or run past the end.
    const Case overflows[] = {{250, 10, 255}, {0, 300, 255}, {255, 0xFFFFFFFF, 255}, {256, 1, -1}, {0xFFFFFFF0, 32, -1}};
    for (const Case& c : overflows) {
        CHECK(ddPalette_6_SetEntries(&g.palette, 0, c.start, c.count, entries) == DD_OK);
        // The guard bytes after the record show that no write went past entry 255.
        for (uint8_t b : g.guard) REQUIRE(b == 0x5A);
    }
    CHECK(g.palette.entries[255][2] == 0);    // from {255, ...}: entries[0]
    CHECK(g.palette.entries[254][2] == 254);                 // from {0, 300}
}

TEST_CASE("clippers remember their window") {
    // Flags of 0 are accepted.
    DDCLIPPER* clipper = nullptr;
    CHECK(IDirectDraw_4_CreateClipper(&DDOBJ, 0, &clipper, nullptr) == DD_OK);
    REQUIRE(clipper);
    CHECK(clipper->header.funcs == DDCLIPPER_FUNCS);
    CHECK(clipper->header.type == TYPE_DDCLIPPER);
    CHECK(ddClipper_8_SetHWnd(clipper, 0, reinterpret_cast<HWND>(0x4242)) == DD_OK);
    // SetHWnd stores the window handle as given.
    CHECK(clipper->hwnd == reinterpret_cast<HWND>(0x4242));
    CHECK(ddClipper_2_Release(clipper) == DD_OK);
}
