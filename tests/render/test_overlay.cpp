#include <doctest/doctest.h>
#include <stddef.h>

#include <vector>

#include "Emulated/overlay.h"

namespace {
constexpr uint16_t KEY = 0x0801;

// A page of width x height key pixels with the given (x, y) pixels set to other colours.
std::vector<uint16_t> page_with(int32_t width, int32_t height, std::vector<std::pair<int32_t, int32_t>> filled) {
    std::vector<uint16_t> page(size_t(width) * size_t(height), KEY);
    for (auto [x, y] : filled) page[size_t(y) * size_t(width) + size_t(x)] = 0x0800;  // one bit off the key
    return page;
}

std::vector<std::pair<int32_t, int32_t>> rows_of(const OVERLAYBANDS& bands) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int i = 0; i < bands.count; i++) out.push_back({bands.rows[i].first, bands.rows[i].last});
    return out;
}
}  // namespace

TEST_CASE("overlay bands: the runs of rows holding a pixel other than the key colour") {
    using Rows = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* name;
        int32_t width;
        std::vector<std::pair<int32_t, int32_t>> filled;
        Rows bands;
    };
    const Case cases[] = {
        {"all key", 8, {}, {}},
        {"first and last pixel of a row", 8, {{0, 2}, {7, 5}}, {{2, 2}, {5, 5}}},
        {"neighbouring rows join", 8, {{3, 3}, {4, 4}, {1, 5}, {6, 9}}, {{3, 5}, {9, 9}}},
        {"odd width, last pixel", 7, {{6, 0}, {6, 11}}, {{0, 0}, {11, 11}}},
        {"the last of 9 runs takes in the rest", 8,
         {{0, 0}, {0, 2}, {0, 4}, {0, 6}, {0, 8}, {0, 10}, {0, 12}, {0, 14}, {0, 16}, {0, 19}},
         {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 12}, {14, 19}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        std::vector<uint16_t> page = page_with(c.width, 20, c.filled);
        OVERLAYBANDS bands;
        bands.count = 99;
        FIND_OVERLAY_BANDS(page.data(), c.width, 20, KEY, &bands);
        CHECK(rows_of(bands) == c.bands);
    }
    OVERLAYBANDS all;
    ALL_OVERLAY_ROWS(480, &all);
    CHECK(rows_of(all) == Rows{{0, 479}});
}

TEST_CASE("overlay bands: the window rows they reach, widened for the filter and joined") {
    using Spans = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> rows;
        int32_t frame, viewport;
        Spans spans;
    };
    const Case cases[] = {
        {"none", {}, 480, 600, {}},
        // Rows 17 to 25 at 1.25 window rows each: from row 16's top less one window row to
        // row 27's top plus one.
        {"scaled up", {{17, 25}}, 480, 600, {{19, 35}}},
        {"clipped to the viewport", {{0, 3}, {470, 479}}, 480, 600, {{0, 8}, {585, 600}}},
        {"bands that meet once widened are joined", {{10, 12}, {15, 20}, {100, 100}}, 480, 600,
         {{10, 29}, {122, 129}}},
        {"scaled down", {{100, 199}}, 768, 600, {{76, 159}}},
        {"the whole frame", {{0, 599}}, 600, 600, {{0, 600}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        OVERLAYBANDS bands;
        bands.count = int32_t(c.rows.size());
        for (size_t i = 0; i < c.rows.size(); i++) bands.rows[i] = {c.rows[i].first, c.rows[i].second};
        WINDOWSPAN spans[OVERLAY_MAX_BANDS];
        int count = WINDOW_SPANS(bands, c.frame, c.viewport, spans);
        Spans got;
        for (int i = 0; i < count; i++) got.push_back({spans[i].top, spans[i].bottom});
        CHECK(got == c.spans);
    }
}
