/*
 * Checks the overlay band search and the window rectangles it leads to, using tables of cases. The
 * first test builds a 20-row page of key pixels with a few pixels changed, runs
 * FIND_OVERLAY_BANDS, and compares the cell width and bands it reports. The second test feeds
 * WINDOW_RECTS hand-made bands for an 800 x 600 window and compares the rectangles. bands_of and
 * cells convert between the bit sets of OVERLAYBANDS and plain lists of cell numbers, so each
 * table can be compared directly.
 */
#include <doctest/doctest.h>
#include <stddef.h>

#include <string>
#include <tuple>
#include <vector>

#include "Emulated/overlay.h"

namespace {
// The filled pixels differ from this key only in the lowest bit, so the search has to compare
// whole pixel values, not just some of their bits.
constexpr uint16_t KEY = 0x0801;

// A page of width x height key pixels with the given (x, y) pixels set to another colour.
std::vector<uint16_t> page_with(int32_t width, int32_t height, std::vector<std::pair<int32_t, int32_t>> filled) {
    std::vector<uint16_t> page(size_t(width) * size_t(height), KEY);
    for (auto [x, y] : filled) page[size_t(y) * size_t(width) + size_t(x)] = 0x0800;  // one bit off the key
    return page;
}

// Cell c is bit c % 32 of word c / 32; for example, cell 68 is bit 4 of word 2.
OVERLAYCOLUMNS cells(std::vector<int> set) {
    OVERLAYCOLUMNS columns = {};
    for (int c : set) columns.bits[c / 32] |= 1u << (c % 32);
    return columns;
}

// Each band as (first row, last row, its cells).
using Band = std::tuple<int32_t, int32_t, std::vector<int>>;
// Only the first count rows are read, and each is expanded over all OVERLAY_CELLS cells, so stray
// bits beyond the used cells would also show up in the comparison.
std::vector<Band> bands_of(const OVERLAYBANDS& bands) {
    std::vector<Band> out;
    for (int i = 0; i < bands.count; i++) {
        std::vector<int> set;
        for (int c = 0; c < OVERLAY_CELLS; c++)
            if ((bands.rows[i].columns.bits[c / 32] >> (c % 32)) & 1) set.push_back(c);
        out.push_back({bands.rows[i].first, bands.rows[i].last, set});
    }
    return out;
}
}  // namespace

TEST_CASE("overlay bands: the runs of rows holding a pixel other than the key colour, and their cells") {
    struct Case {
        std::string name;
        int32_t width;
        std::vector<std::pair<int32_t, int32_t>> filled;
        std::vector<Band> bands;
        int32_t cell;
    };
    // With 64-pixel rows and 8-pixel cells, pixel 63 falls in cell 63 / 8 = 7. A 67-pixel row gets
    // a ninth cell, cell 8, holding pixels 64 to 66. For 1100-pixel rows the cells are 16 wide, so
    // pixel 1099 is in cell 1099 / 16 = 68.
    const Case cases[] = {
        {"all key", 64, {}, {}, 8},
        {"first and last pixel of a row", 64, {{0, 2}, {63, 5}}, {{2, 2, {0}}, {5, 5, {7}}}, 8},
        {"neighbouring rows join, with their cells", 64, {{3, 3}, {40, 4}, {17, 5}, {6, 9}},
         {{3, 5, {0, 2, 5}}, {9, 9, {0}}}, 8},
        {"a last cell of 3 pixels", 67, {{66, 0}}, {{0, 0, {8}}}, 8},
        {"the last of 9 runs takes in the rest", 64,
         {{0, 0}, {0, 2}, {0, 4}, {0, 6}, {0, 8}, {0, 10}, {0, 12}, {8, 14}, {16, 16}, {24, 19}},
         {{0, 0, {0}}, {2, 2, {0}}, {4, 4, {0}}, {6, 6, {0}}, {8, 8, {0}}, {10, 10, {0}}, {12, 12, {0}},
          {14, 19, {1, 2, 3}}},
         8},
        {"rows of more than 1024 pixels: wider cells", 1100, {{1099, 1}}, {{1, 1, {68}}}, 16},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        std::vector<uint16_t> page = page_with(c.width, 20, c.filled);
        OVERLAYBANDS bands;
        // count starts at 99, so a search that never writes the count would fail the comparison
        // even in the case with no bands.
        bands.count = 99;
        FIND_OVERLAY_BANDS(page.data(), c.width, 20, KEY, &bands);
        CHECK(bands.cell == c.cell);
        CHECK(bands_of(bands) == c.bands);
    }
}

TEST_CASE("overlay bands: the window rectangles they reach, widened for the filter, never overlapping") {
    using Rect = std::tuple<int32_t, int32_t, int32_t, int32_t>;  // left, top, right, bottom
    struct Case {
        std::string name;
        std::vector<Band> bands;
        int32_t frame_width, frame_height;
        std::vector<Rect> rects;
    };
    // Eighty 8-pixel cells cover a 640-pixel row, so this set marks every column of the frame.
    std::vector<int> all_cells;
    for (int c = 0; c < 80; c++) all_cells.push_back(c);
    const Case cases[] = {
        {"none", {}, 640, 480, {}},
        // Rows 17 to 25 at 1.25 window rows each: from row 16's top less one window row to
        // row 27's top plus one; the first cell's pixels 0 to 7 likewise, clipped at 0.
        {"scaled up", {{17, 25, {0}}}, 640, 480, {{0, 19, 13, 35}}},
        {"cells apart are drawn apart", {{17, 25, {1, 3}}}, 640, 480, {{7, 19, 23, 35}, {27, 19, 43, 35}}},
        {"neighbouring cells are one run", {{17, 25, {1, 2}}}, 640, 480, {{7, 19, 33, 35}}},
        {"clipped to the viewport", {{0, 3, {79}}, {470, 479, {0}}}, 640, 480, {{787, 0, 800, 8}, {0, 585, 13, 600}}},
        {"bands that meet once widened are joined, with the cells of both", {{10, 12, {0}}, {15, 20, {5}}}, 640,
         480, {{0, 10, 13, 29}, {47, 10, 63, 29}}},
        {"scaled down", {{100, 199, {10}}}, 1024, 768, {{60, 76, 71, 159}}},
        {"the whole frame", {{0, 599, all_cells}}, 640, 480, {{0, 0, 800, 600}}},
        {"the last of 9 runs takes in the rest", {{0, 9, {0, 4, 8, 12, 16, 20, 24, 28, 32, 36}}}, 640, 480,
         {{0, 0, 13, 15}, {37, 0, 53, 15}, {77, 0, 93, 15}, {117, 0, 133, 15}, {157, 0, 173, 15},
          {197, 0, 213, 15}, {237, 0, 253, 15}, {277, 0, 373, 15}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        OVERLAYBANDS bands;
        bands.count = int32_t(c.bands.size());
        // The hand-made bands use 8-pixel cells, which is what the search reports for rows of at
        // most 1024 pixels.
        bands.cell = 8;
        for (size_t i = 0; i < c.bands.size(); i++)
            bands.rows[i] = {std::get<0>(c.bands[i]), std::get<1>(c.bands[i]), cells(std::get<2>(c.bands[i]))};
        WINDOWRECT rects[OVERLAY_MAX_RECTS];
        // Every case maps its frame onto an 800 x 600 window; the frame size alone sets the scale,
        // 1.25 for 640 x 480.
        int count = WINDOW_RECTS(bands, c.frame_width, c.frame_height, 800, 600, rects);
        std::vector<Rect> got;
        for (int i = 0; i < count; i++) got.push_back({rects[i].left, rects[i].top, rects[i].right, rects[i].bottom});
        CHECK(got == c.rects);
    }
    // The whole 640 x 480 frame, once mapped to the window, has to come out as exactly one
    // rectangle covering all of 800 x 600.
    OVERLAYBANDS whole;
    WHOLE_OVERLAY(640, 480, &whole);
    WINDOWRECT rects[OVERLAY_MAX_RECTS];
    REQUIRE(WINDOW_RECTS(whole, 640, 480, 800, 600, rects) == 1);
    CHECK(rects[0].left == 0);
    CHECK(rects[0].top == 0);
    CHECK(rects[0].right == 800);
    CHECK(rects[0].bottom == 600);
}
