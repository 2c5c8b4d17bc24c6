// The rows of the 2D overlay that hold anything, and the window rows they reach.
#include "Emulated/overlay.h"

#include <math.h>
#include <string.h>

namespace {

// Whether a row holds a pixel other than the key; compared two pixels at a time.
bool row_holds_other(const uint16_t* row, int32_t width, uint16_t key) {
    const uint32_t pair = uint32_t(key) << 16 | key;
    uint32_t differs = 0;
    for (int32_t x = 0; x + 1 < width; x += 2) {
        uint32_t two;
        memcpy(&two, row + x, sizeof two);
        differs |= two ^ pair;
    }
    if (width % 2) differs |= row[width - 1] ^ key;
    return differs != 0;
}

void add_row(OVERLAYBANDS* bands, int32_t row) {
    if (bands->count > 0 && bands->rows[bands->count - 1].last >= row - 1) {
        bands->rows[bands->count - 1].last = row;
        return;
    }
    if (bands->count == OVERLAY_MAX_BANDS) {
        bands->rows[OVERLAY_MAX_BANDS - 1].last = row;
        return;
    }
    bands->rows[bands->count].first = bands->rows[bands->count].last = row;
    bands->count++;
}

int32_t clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

}  // namespace

void FIND_OVERLAY_BANDS(const uint16_t* page, int32_t width, int32_t height, uint16_t key, OVERLAYBANDS* bands) {
    bands->count = 0;
    for (int32_t y = 0; y < height; y++)
        if (row_holds_other(page + size_t(y) * size_t(width), width, key)) add_row(bands, y);
}

void ALL_OVERLAY_ROWS(int32_t height, OVERLAYBANDS* bands) {
    bands->count = height > 0 ? 1 : 0;
    bands->rows[0].first = 0;
    bands->rows[0].last = height - 1;
}

int WINDOW_SPANS(const OVERLAYBANDS& bands, int32_t frame_height, int32_t viewport_height,
                 WINDOWSPAN spans[OVERLAY_MAX_BANDS]) {
    if (frame_height <= 0 || viewport_height <= 0) return 0;
    const double scale = double(viewport_height) / frame_height;
    int count = 0;
    for (int i = 0; i < bands.count; i++) {
        int32_t top = int32_t(floor((bands.rows[i].first - 1) * scale)) - 1;
        int32_t bottom = int32_t(ceil((bands.rows[i].last + 2) * scale)) + 1;
        top = clamp(top, 0, viewport_height);
        bottom = clamp(bottom, 0, viewport_height);
        if (top >= bottom) continue;
        if (count > 0 && spans[count - 1].bottom >= top) {
            if (bottom > spans[count - 1].bottom) spans[count - 1].bottom = bottom;
            continue;
        }
        spans[count++] = {top, bottom};
    }
    return count;
}
