// The parts of the 2D overlay that hold anything, and the window rectangles they reach.
#include "Emulated/overlay.h"

#include <math.h>
#include <string.h>

namespace {

// The cell is 8 pixels until a row outgrows 128 such cells, then the multiple of 8 that fits the
// row in 128: a 1600-pixel row gives ceil(1600 / 1024) = 2, so cells of 16 pixels and 100 cells in
// use; a width of 0 or less still gives 8.
int32_t cell_width(int32_t width) {
    const int32_t span = OVERLAY_CELL * OVERLAY_CELLS;
    return OVERLAY_CELL * ((width + span - 1) / span > 0 ? (width + span - 1) / span : 1);
}

// Whether the pixels from..end (excluded) hold one other than the key; four at a time.
bool holds_other(const uint16_t* row, int32_t from, int32_t end, uint16_t key) {
    // The key copied into each 16-bit lane, so one XOR compares four pixels at once; memcpy reads
    // them without needing alignment.
    const uint64_t keys = uint64_t(key) * 0x0001000100010001ull;
    uint64_t differs = 0;
    int32_t x = from;
    for (; x + 4 <= end; x += 4) {
        uint64_t four;
        memcpy(&four, row + x, sizeof four);
        // Any bit left set means some pixel differs; bits are only OR-ed in, so the scan never
        // stops early.
        differs |= four ^ keys;
    }
    // The up to three pixels past the last whole group of four.
    for (; x < end; x++) differs |= uint64_t(row[x] ^ key);
    return differs != 0;
}

// Notes the cells of a row that hold a pixel other than the key; false when none does.
bool note_row(const uint16_t* row, int32_t width, int32_t cell, uint16_t key, OVERLAYCOLUMNS* columns) {
    // The whole row is checked first, so a row of nothing but key colour costs one pass and no
    // per-cell scans.
    if (!holds_other(row, 0, width, key)) return false;
    // Cell c is bit c % 32 of word c / 32; the last cell is cut off at width.
    for (int32_t x = 0, c = 0; x < width; x += cell, c++)
        if (holds_other(row, x, x + cell < width ? x + cell : width, key)) columns->bits[c / 32] |= 1u << (c % 32);
    return true;
}

void join_columns(OVERLAYCOLUMNS* into, const OVERLAYCOLUMNS& from) {
    for (int i = 0; i < OVERLAY_CELLS / 32; i++) into->bits[i] |= from.bits[i];
}

void add_row(OVERLAYBANDS* bands, int32_t row, const OVERLAYCOLUMNS& columns) {
    // Rows arrive in increasing order, so last >= row - 1 means this row directly follows the band
    // (rows 10 and 11 join; 13 after 11 starts a band). Once 8 bands exist, every later row
    // extends the eighth, gap included.
    if (bands->count > 0 && (bands->rows[bands->count - 1].last >= row - 1 || bands->count == OVERLAY_MAX_BANDS)) {
        bands->rows[bands->count - 1].last = row;
        join_columns(&bands->rows[bands->count - 1].columns, columns);
        return;
    }
    bands->rows[bands->count].first = bands->rows[bands->count].last = row;
    bands->rows[bands->count].columns = columns;
    bands->count++;
}

int32_t clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

bool cell_set(const OVERLAYCOLUMNS& columns, int32_t c) {
    return (columns.bits[c / 32] >> (c % 32)) & 1;
}

// Frame pixels first..last, widened for the filter and mapped to viewport pixels [low, high).
void widen(int32_t first, int32_t last, double scale, int32_t limit, int32_t* low, int32_t* high) {
    *low = clamp(int32_t(floor((first - 1) * scale)) - 1, 0, limit);
    *high = clamp(int32_t(ceil((last + 2) * scale)) + 1, 0, limit);
}

// The column spans of one band's cells, joined where they meet; returns the count.
int column_spans(const OVERLAYCOLUMNS& columns, int32_t cell, int32_t frame_width, double scale, int32_t limit,
                 int32_t lows[OVERLAY_MAX_RUNS], int32_t highs[OVERLAY_MAX_RUNS]) {
    int count = 0;
    // Only the cells that hold frame pixels; bits set beyond them, as WHOLE_OVERLAY sets, are
    // ignored.
    const int32_t cells = (frame_width + cell - 1) / cell;
    for (int32_t c = 0; c < cells && c < OVERLAY_CELLS; c++) {
        if (!cell_set(columns, c)) continue;
        int32_t end = c;
        while (end + 1 < cells && end + 1 < OVERLAY_CELLS && cell_set(columns, end + 1)) end++;
        // The last cell may reach past the frame, so the run ends at the frame's last column.
        const int32_t last_pixel = (end + 1) * cell - 1 < frame_width - 1 ? (end + 1) * cell - 1 : frame_width - 1;
        int32_t low, high;
        // Example: cells 1 and 2 of 8 pixels are pixels 8 to 23; at scale 2 this gives floor(7 *
        // 2) - 1 = 13 to ceil(25 * 2) + 1 = 51, so window columns [13, 51) before clipping to
        // limit.
        widen(c * cell, last_pixel, scale, limit, &low, &high);
        // The loop's increment then moves past the cells of this run.
        c = end;
        // Runs whose widened spans meet or overlap become one; once 8 runs exist, the eighth
        // stretches over all later ones.
        if (count > 0 && (highs[count - 1] >= low || count == OVERLAY_MAX_RUNS)) {
            highs[count - 1] = high;
            continue;
        }
        lows[count] = low;
        highs[count] = high;
        count++;
    }
    return count;
}

}  // namespace

void FIND_OVERLAY_BANDS(const uint16_t* page, int32_t width, int32_t height, uint16_t key, OVERLAYBANDS* bands) {
    bands->count = 0;
    bands->cell = cell_width(width);
    for (int32_t y = 0; y < height; y++) {
        // Cleared for each row; add_row copies them into a new band or ORs them into the last.
        OVERLAYCOLUMNS columns = {};
        if (note_row(page + size_t(y) * size_t(width), width, bands->cell, key, &columns)) add_row(bands, y, columns);
    }
}

void WHOLE_OVERLAY(int32_t width, int32_t height, OVERLAYBANDS* bands) {
    // An empty frame gives count 0, though band 0 is still filled in; readers go only up to count.
    bands->count = width > 0 && height > 0 ? 1 : 0;
    bands->cell = cell_width(width);
    bands->rows[0].first = 0;
    bands->rows[0].last = height - 1;
    // Every cell bit set; column_spans uses only the cells that cover the frame.
    memset(&bands->rows[0].columns, 0xFF, sizeof bands->rows[0].columns);
}

int WINDOW_RECTS(const OVERLAYBANDS& bands, int32_t frame_width, int32_t frame_height, int32_t viewport_width,
                 int32_t viewport_height, WINDOWRECT rects[OVERLAY_MAX_RECTS]) {
    // An empty frame or viewport gives no rectangles and keeps the scales below from dividing by
    // zero.
    if (frame_width <= 0 || frame_height <= 0 || viewport_width <= 0 || viewport_height <= 0) return 0;
    const double scale_x = double(viewport_width) / frame_width, scale_y = double(viewport_height) / frame_height;
    // The bands' window rows, joined where they meet, with the cells of all joined.
    struct {
        int32_t top, bottom;
        OVERLAYCOLUMNS columns;
    } joined[OVERLAY_MAX_BANDS];
    int count = 0;
    for (int i = 0; i < bands.count; i++) {
        int32_t top, bottom;
        widen(bands.rows[i].first, bands.rows[i].last, scale_y, viewport_height, &top, &bottom);
        // A band widened and clipped to nothing is dropped.
        if (top >= bottom) continue;
        // Bands come top to bottom, so only the previous joined band can meet this one; its bottom
        // only grows.
        if (count > 0 && joined[count - 1].bottom >= top) {
            if (bottom > joined[count - 1].bottom) joined[count - 1].bottom = bottom;
            join_columns(&joined[count - 1].columns, bands.rows[i].columns);
            continue;
        }
        joined[count].top = top;
        joined[count].bottom = bottom;
        joined[count].columns = bands.rows[i].columns;
        count++;
    }
    int total = 0;
    for (int i = 0; i < count; i++) {
        int32_t lows[OVERLAY_MAX_RUNS], highs[OVERLAY_MAX_RUNS];
        const int runs = column_spans(joined[i].columns, bands.cell, frame_width, scale_x, viewport_width, lows, highs);
        // At most 8 joined bands of 8 runs each, so rects never needs more than OVERLAY_MAX_RECTS
        // (64).
        for (int r = 0; r < runs; r++) rects[total++] = {lows[r], joined[i].top, highs[r], joined[i].bottom};
    }
    return total;
}
