// Where the 2D overlay of a 3D frame holds anything: the runs of frame rows with pixels other
// than the key colour, the columns those pixels are in, and the window rectangles that
// drawing them touches. The overlay is drawn only there; everywhere else it is fully
// transparent and drawing it changes nothing.
#pragma once
#include <stdint.h>

// Columns are noted in cells of OVERLAY_CELL pixels (wider for frames of more than
// OVERLAY_CELL * OVERLAY_CELLS pixels a row): a bit set where a cell holds anything.
constexpr int32_t OVERLAY_CELL = 8;
constexpr int32_t OVERLAY_CELLS = 128;
struct OVERLAYCOLUMNS {
    uint32_t bits[OVERLAY_CELLS / 32];
};

// Runs of frame rows, top to bottom, neither overlapping nor touching, each with the cells
// its rows hold anything in. Up to OVERLAY_MAX_BANDS runs are kept as they are; beyond that
// the last run grows to take in the others, so a frame never needs more draws than that.
constexpr int OVERLAY_MAX_BANDS = 8;
struct OVERLAYBANDS {
    int32_t count;  // 0: nothing to draw
    int32_t cell;   // pixels a cell
    struct {
        int32_t first, last;  // frame rows, both included
        OVERLAYCOLUMNS columns;
    } rows[OVERLAY_MAX_BANDS];
};

// Scans a 16-bit page of width x height pixels (rows of width pixels) for pixels other than
// key.
void FIND_OVERLAY_BANDS(const uint16_t* page, int32_t width, int32_t height, uint16_t key, OVERLAYBANDS* bands);

// Every pixel of a frame of width x height: the whole overlay.
void WHOLE_OVERLAY(int32_t width, int32_t height, OVERLAYBANDS* bands);

// The window rectangles, in pixels of a viewport showing the frame of frame_width x
// frame_height, that the bands' filtered texels can reach: each run of cells and rows widened
// by one frame pixel each way (the linear filter reads the next texel) and one window pixel
// more, clipped to the viewport. Bands whose rows then meet are joined (with the cells of
// both), and so are runs of cells whose columns meet, so that no window pixel is in two
// rectangles. Returns the count (at most OVERLAY_MAX_RECTS; the last run of a band takes in
// any beyond that band's share).
constexpr int OVERLAY_MAX_RUNS = 8;
constexpr int OVERLAY_MAX_RECTS = OVERLAY_MAX_BANDS * OVERLAY_MAX_RUNS;
struct WINDOWRECT {
    int32_t left, top, right, bottom;  // left <= x < right, top <= y < bottom, top-down
};
int WINDOW_RECTS(const OVERLAYBANDS& bands, int32_t frame_width, int32_t frame_height, int32_t viewport_width,
                 int32_t viewport_height, WINDOWRECT rects[OVERLAY_MAX_RECTS]);
