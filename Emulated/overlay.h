// Where the 2D overlay of a 3D frame holds anything: the runs of frame rows with pixels other
// than the key colour, and the window rows that drawing those runs touches. The overlay is
// drawn only there; everywhere else it is fully transparent and drawing it changes nothing.
#pragma once
#include <stdint.h>

// Runs of frame rows, top to bottom, neither overlapping nor touching. Fewer than
// OVERLAY_MAX_BANDS runs are kept as they are; beyond that the last run grows to take in
// the others, so a frame never needs more draws than that.
constexpr int OVERLAY_MAX_BANDS = 8;
struct OVERLAYBANDS {
    int32_t count;  // 0: nothing to draw
    struct {
        int32_t first, last;  // frame rows, both included
    } rows[OVERLAY_MAX_BANDS];
};

// Scans a 16-bit page of width x height pixels (rows of width pixels, width a multiple of 2)
// for rows holding a pixel other than key.
void FIND_OVERLAY_BANDS(const uint16_t* page, int32_t width, int32_t height, uint16_t key, OVERLAYBANDS* bands);

// Every row of a frame of height rows: the whole overlay.
void ALL_OVERLAY_ROWS(int32_t height, OVERLAYBANDS* bands);

// The window rows, top-down within a viewport of viewport_height rows showing a frame of
// frame_height rows, that a band's filtered texels can reach: the band widened by one
// frame row each way (the linear filter reads the next row) and one window row more,
// clipped to the viewport. Bands that then meet are joined, so that no window row is drawn
// twice. Returns the count of spans (at most bands.count).
struct WINDOWSPAN {
    int32_t top, bottom;  // window rows top <= y < bottom, top-down
};
int WINDOW_SPANS(const OVERLAYBANDS& bands, int32_t frame_height, int32_t viewport_height,
                 WINDOWSPAN spans[OVERLAY_MAX_BANDS]);
