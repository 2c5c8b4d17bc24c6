// Frame submission and presentation: the guest's finished 2D page goes to the window, and the
// guest is held to a fixed schedule of 60 frames per second.
#pragma once
#include <stdint.h>

// Start of the current 1/60 s frame slot, in seconds of the timer.
extern double TMR;
// Presents since the 2D frame was last uploaded.
extern int32_t FS;
// Summed conversion and conversion-plus-upload times (ms) of the recent uploads, their
// count, and when the timing line was last printed.
extern double TIMECONV;
extern double TIMESUM;
extern int32_t ISUM;
extern double TITTIME;
// The 16-to-32-bit conversion's key (0x0801 when either word is non-zero, else 0x0000) and
// alpha (top byte of the first word).
extern uint32_t QCOLORKEY[2];
extern uint32_t QALPHA[2];

constexpr double FRAME_PERIOD = 1.0 / 60.0;

// The 3D overlay is drawn only across the window rows that its filled rows reach; true
// draws it over the whole window instead, as it once was (for the benchmark's comparison;
// the picture is the same).
extern bool OVERLAY_WHOLE_WINDOW;

// Submits the frame (CMD_PRESENT) and waits for the end of its 1/60 s slot, pumping the
// window's events meanwhile. The flag is not used.
void HXgfx_Update(uint32_t flag);

// The clock the pacing reads and the step it waits in (pump events, flush, sleep 1 ms).
// Replaceable so that tests run the schedule on a clock of their own.
struct FRAMECLOCK {
    double (*now)();
    void (*wait_step)();
};
extern FRAMECLOCK PRESENTCLOCK;

// The pacing of one submitted frame (HXgfx_Update after its CMD_PRESENT).
void PACEFRAME();

// The present, run by the ring for CMD_PRESENT: swaps the pages, uploads and draws the
// finished one, swaps the GL buffers. Always called with null.
void SCREENSYNC(void* frame);

// Converts width x height RGB 5-6-5 pixels to 32-bit BGRA under QCOLORKEY and QALPHA; the
// source skips extra bytes at the end of each row, the destination is contiguous.
void CONVERT16TO32(const void* source, void* destination, int32_t width, int32_t height, int32_t extra);

// After each converted 16-bit upload: fades out old times, adapts OGL::FRAMESKIP in 3D mode
// and prints the timing line at most twice a second.
void ADAPTUPLOADS(double now);

// The tiles of a split screen: each M x M part of the frame (M = OGL::MAXTEXSZ) with the
// screen texture that holds it, in drawing order. Returns the count (at most 4).
struct SCREENTILE {
    int32_t x, y;          // first pixel
    int32_t width, height;  // pixels of the frame in this tile
    int32_t texture;       // index into OGL::TEXTURE
};
int SCREENTILES(SCREENTILE tiles[4]);

// Asks for a screenshot of the next presented frame (the platform's shortcut): the picture as
// shown, at the frame's own size, written as a PNG file into screenshots/ with a line on
// standard output. Safe from any thread.
void REQUESTSCREENSHOT();
