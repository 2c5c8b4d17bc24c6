// Frame submission and presentation. HXgfx_Update runs on the guest's thread: it submits the
// frame through the ring and then holds the guest to its 1/60 s slot. SCREENSYNC runs in the
// ring's interpreter, on the thread that owns the OpenGL context.
#include "Emulated/present.h"

#include <GL/gl.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/overlay.h"
#include "Emulated/ring.h"
#include "Emulated/screenshot.h"
#include "ground/host.h"
#include "kernels/pixels.h"

double TMR;
int32_t FS;
double TIMECONV;
double TIMESUM;
int32_t ISUM;
double TITTIME;
uint32_t QCOLORKEY[2];
uint32_t QALPHA[2] = {0xD0000000, 0xD0000000};
bool OVERLAY_WHOLE_WINDOW;

// Sleeps until the timer reads `when`: an absolute wake-up on the timer's own clock (the wall
// clock), so the time spent before the call does not add to the sleep.
static void sleep_until(double when) {
    timespec at;
    at.tv_sec = static_cast<time_t>(when);
    at.tv_nsec = static_cast<long>((when - static_cast<double>(at.tv_sec)) * 1e9);
    if (at.tv_nsec >= 1000000000L) at = {at.tv_sec + 1, 0};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// While waiting for the slot to end, keep the window's events flowing and the GL busy. Steps
// of 1 ms overshoot by up to a step, so once the slot ends within two steps the wait sleeps
// to its end exactly: frames leave on the 60 Hz grid instead of up to a millisecond late.
static void wait_one_millisecond() {
    PUMP_INPUT();
    POSTCMD(CMD_FLUSH);
    double slot_end = TMR + FRAME_PERIOD;
    if (slot_end - TIMER() > 0.002)
        SLEEPMS(1);
    else
        sleep_until(slot_end);
}

FRAMECLOCK PRESENTCLOCK = {TIMER, wait_one_millisecond};

// The slots follow a fixed 60 Hz schedule: an early frame waits for its slot, a late one
// does not wait, and a lag of more than a second restarts the schedule from now.
void PACEFRAME() {
    if (fabs(PRESENTCLOCK.now() - TMR) > 1.0) TMR = PRESENTCLOCK.now();
    while (PRESENTCLOCK.now() - TMR < FRAME_PERIOD) PRESENTCLOCK.wait_step();
    TMR += FRAME_PERIOD;
}

void HXgfx_Update(uint32_t) {
    POSTCMD(CMD_PRESENT);
    PACEFRAME();
}

void CONVERT16TO32(const void* source, void* destination, int32_t width, int32_t height, int32_t extra) {
    bool key_on = QCOLORKEY[0] != 0 || QCOLORKEY[1] != 0;
    kernels::convert16to32(static_cast<const uint16_t*>(source), static_cast<uint32_t*>(destination), width, height, extra,
                  QALPHA[0], key_on);
}

void ADAPTUPLOADS(double now) {
    if (ISUM >= 16) {
        ISUM = 8;
        TIMESUM *= 0.5;
        TIMECONV *= 0.5;
    }
    if (CURRDEVICE) OGL::FRAMESKIP = static_cast<int32_t>(nearbyint(TIMESUM / ISUM / 3.5 + 1));
    if (OGL::FRAMESKIP > 5) OGL::FRAMESKIP = 5;
    if (fabs(now - TITTIME) > 0.5) {
        printf("Vantor Cup - C:%02.3fms T:%02.3fms\r", TIMECONV / ISUM, TIMESUM / ISUM);
        fflush(stdout);
        TITTIME = now;
    }
}

int SCREENTILES(SCREENTILE tiles[4]) {
    const int32_t M = OGL::MAXTEXSZ;
    int count = 0;
    for (int32_t x = 0; x <= OGL::SCRX - 1; x += M) {
        for (int32_t y = 0; y <= OGL::SCRY - 1; y += M) {
            // A frame larger than the 2 x 2 grid of textures: what lies beyond is not shown.
            if (x / M > 1 || y / M > 1) continue;
            int32_t xe = x + M - 1 < OGL::SCRX - 1 ? x + M - 1 : OGL::SCRX - 1;
            int32_t ye = y + M - 1 < OGL::SCRY - 1 ? y + M - 1 : OGL::SCRY - 1;
            tiles[count++] = {x, y, xe - x + 1, ye - y + 1, (x / M) * 2 + y / M};
        }
    }
    return count;
}

// The size of a screen texture: the tile side with a split screen, else the smallest powers
// of two that hold the frame, within the GL's limit.
static void screen_texture_extent(int32_t* width, int32_t* height) {
    if (OGL::SPLIT) {
        *width = *height = OGL::MAXTEXSZ;
        return;
    }
    *width = power_of_two_at_least(OGL::SCRX);
    *height = power_of_two_at_least(OGL::SCRY);
    if (OGL::MAXTEXSZ > 0 && *width > OGL::MAXTEXSZ) *width = OGL::MAXTEXSZ;
    if (OGL::MAXTEXSZ > 0 && *height > OGL::MAXTEXSZ) *height = OGL::MAXTEXSZ;
}

// One rectangle of the frame (rows of OGL::SCRX pixels) into the bound texture at (x, y).
static void upload_part(GLenum format, GLenum type, const void* pixels, int32_t from_x, int32_t from_y, int32_t x,
                        int32_t y, int32_t width, int32_t height) {
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, from_x);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, from_y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, format, type, pixels);
}

// A texture wider or taller than its part of the frame gets a copy of the part's last
// column and row beyond it, so that the linear filter at the window's right and bottom
// edges blends the frame's own edge pixels with themselves instead of with unused texels
// (the left and top edges are clamped to the texture's edge).
static void replicate_edges(GLenum format, GLenum type, const void* pixels, const SCREENTILE& part,
                            int32_t texture_width, int32_t texture_height) {
    const bool column = part.width < texture_width, row = part.height < texture_height;
    const int32_t last_x = part.x + part.width - 1, last_y = part.y + part.height - 1;
    if (column) upload_part(format, type, pixels, last_x, part.y, part.width, 0, 1, part.height);
    if (row) upload_part(format, type, pixels, part.x, last_y, 0, part.height, part.width, 1);
    if (column && row) upload_part(format, type, pixels, last_x, last_y, part.width, part.height, 1, 1);
}

// Replaces the screen texture's contents with the frame's pixels, rows of OGL::SCRX pixels,
// and its edges beyond the frame. With a split screen each tile texture receives its own
// part of the frame.
static void upload(GLenum format, GLenum type, const void* pixels) {
    int32_t texture_width, texture_height;
    screen_texture_extent(&texture_width, &texture_height);
    SCREENTILE whole = {0, 0, OGL::SCRX, OGL::SCRY, 0};
    SCREENTILE tiles[4];
    int count = 1;
    if (!OGL::SPLIT) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, OGL::SCRX, OGL::SCRY, format, type, pixels);
        tiles[0] = whole;
    } else {
        count = SCREENTILES(tiles);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, OGL::SCRX);
    for (int i = 0; i < count; i++) {
        if (OGL::SPLIT) {
            glBindTexture(GL_TEXTURE_2D, OGL::TEXTURE[tiles[i].texture]);
            upload_part(format, type, pixels, tiles[i].x, tiles[i].y, 0, 0, tiles[i].width, tiles[i].height);
        }
        replicate_edges(format, type, pixels, tiles[i], texture_width, texture_height);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    if (OGL::SPLIT) glBindTexture(GL_TEXTURE_2D, OGL::TEXTURE[OGL::SPLIT * 3]);
}

// A 16-bit page converted, timed, and the upload rate adapted. In an overlay the key colour
// becomes transparent; a 2D frame keeps it as a colour (and is drawn opaque).
static void upload_converted16(const uint8_t* page, bool overlay) {
    uint8_t* converted = window::image_pixels(OGL::CONVBUFF);
    QCOLORKEY[0] = QCOLORKEY[1] = overlay ? 0x80008 : 0;
    QALPHA[0] = QALPHA[1] = 0xCC000000;
    double t0 = TIMER();
    CONVERT16TO32(page, converted, OGL::SCRX, OGL::SCRY, 0);
    TIMECONV += (TIMER() - t0) * 1000;
    upload(GL_BGRA, GL_UNSIGNED_BYTE, converted);
    ISUM++;
    TIMESUM += (TIMER() - t0) * 1000;
    ADAPTUPLOADS(TIMER());
    QCOLORKEY[0] = QCOLORKEY[1] = 0;
    QALPHA[0] = QALPHA[1] = 0xFF000000;
}

// The page as the screen mode lays it out: 5-6-5 pixels converted or as they are, palette
// indexes expanded through OGL::LPAL, or 32-bit BGRA pixels uploaded as they are.
static void upload_page(const uint8_t* page, bool overlay) {
    if (OGL::BPP == 16 && OGL::CONVBUFF) {
        upload_converted16(page, overlay);
    } else if (OGL::BPP == 16) {
        upload(GL_RGB, GL_UNSIGNED_SHORT_5_6_5, page);
    } else if (OGL::BPP == 32) {
        upload(GL_BGRA, GL_UNSIGNED_BYTE, page);
    } else if (OGL::CONVBUFF) {
        uint32_t* expanded = reinterpret_cast<uint32_t*>(window::image_pixels(OGL::CONVBUFF));
        kernels::expand_palette8(page, expanded, uint32_t(OGL::SCRX) * uint32_t(OGL::SCRY), OGL::LPAL);
        upload(GL_BGRA, GL_UNSIGNED_BYTE, expanded);
    }
}

// The overlay's transparent colour in a 16-bit page.
constexpr uint16_t KEY_COLOUR = 0x0801;

// Every 16-bit pixel of the page becomes the key colour.
static void clear_to_key(uint8_t* page) {
    size_t bytes = size_t(OGL::SCRX) * size_t(OGL::SCRY) * size_t(OGL::BPP) / 8;
    const uint32_t pattern = uint32_t(KEY_COLOUR) << 16 | KEY_COLOUR;
    size_t words = bytes / 4;
    uint32_t* out = reinterpret_cast<uint32_t*>(page);
    for (size_t i = 0; i < words; i++) out[i] = pattern;
    memcpy(page + words * 4, &pattern, bytes % 4);
}

// The parts of the screen texture that hold anything: for an overlay, those of a converted
// 16-bit page with pixels other than the key colour (the only transparent ones); for a 2D
// frame, or an overlay of another depth, all of it.
static OVERLAYBANDS overlay_bands;

static void note_filled_rows(const uint8_t* page, bool overlay) {
    if (overlay && OGL::BPP == 16 && OGL::CONVBUFF)
        FIND_OVERLAY_BANDS(reinterpret_cast<const uint16_t*>(page), OGL::SCRX, OGL::SCRY, KEY_COLOUR, &overlay_bands);
    else
        WHOLE_OVERLAY(OGL::SCRX, OGL::SCRY, &overlay_bands);
}

// The frame over the whole window: one quad, or one quad per tile of a split screen.
static void draw_frame() {
    if (!OGL::SPLIT) {
        glBegin(GL_QUADS);
        glTexCoord2f(float(OGL::OFX), 0);
        glVertex2f(1, 1);
        glTexCoord2f(0, 0);
        glVertex2f(-1, 1);
        glTexCoord2f(0, float(OGL::OFY));
        glVertex2f(-1, -1);
        glTexCoord2f(float(OGL::OFX), float(OGL::OFY));
        glVertex2f(1, -1);
        glEnd();
        return;
    }
    const double M = OGL::MAXTEXSZ;
    SCREENTILE tiles[4];
    int count = SCREENTILES(tiles);
    for (int i = 0; i < count; i++) {
        const SCREENTILE& t = tiles[i];
        double xe = t.x + t.width - 1, ye = t.y + t.height - 1;
        double s1 = t.width / M, t1 = t.height / M;
        double x0 = 2.0 * t.x / OGL::SCRX - 1, x1 = (2 * xe + 1.75) / OGL::SCRX - 1;
        double y0 = 1 - 2.0 * t.y / OGL::SCRY, y1 = 1 - (2 * ye + 1.75) / OGL::SCRY;
        glBindTexture(GL_TEXTURE_2D, OGL::TEXTURE[t.texture]);
        glBegin(GL_QUADS);
        glTexCoord2f(float(s1), 0);
        glVertex2f(float(x1), float(y0));
        glTexCoord2f(0, 0);
        glVertex2f(float(x0), float(y0));
        glTexCoord2f(0, float(t1));
        glVertex2f(float(x0), float(y1));
        glTexCoord2f(float(s1), float(t1));
        glVertex2f(float(x1), float(y1));
        glEnd();
    }
}

// The overlay, drawn only in the window rectangles its filled parts reach: the scissor keeps
// the quad's own texture coordinates, so every pixel drawn is the pixel the whole quad
// would give, and the pixels left out would only blend fully transparent texels.
static void draw_overlay() {
    if (OVERLAY_WHOLE_WINDOW) {
        draw_frame();
        return;
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    WINDOWRECT rects[OVERLAY_MAX_RECTS];
    const int count = WINDOW_RECTS(overlay_bands, OGL::SCRX, OGL::SCRY, viewport[2], viewport[3], rects);
    if (count == 0) return;
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < count; i++) {
        const WINDOWRECT& r = rects[i];
        glScissor(viewport[0] + r.left, viewport[1] + viewport[3] - r.bottom, r.right - r.left, r.bottom - r.top);
        draw_frame();
    }
}

void SCREENSYNC(void*) {
    // The page shown is the one the primary surface locked to until now; the pages exchange.
    uint8_t* frame = OGL::SCRPTR;
    OGL::SCRPAGE ^= 1;
    OGL::SCRPTR = OGL::SCRPTR2;
    OGL::SCRPTR2 = frame;

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, 0, -100);

    glBindTexture(GL_TEXTURE_2D, OGL::TEXTURE[OGL::SPLIT * 3]);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
    // The texels as they are, whatever texture blend the scene left set (DECAL would paint
    // transparent texels in the vertex colour and lighten the opaque ones).
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    // In 3D mode the overlay is uploaded only on one present in FRAMESKIP + 1.
    const bool overlay = CURRDEVICE != nullptr;
    FS++;
    if (!overlay) OGL::FRAMESKIP = 0;
    if (!overlay || FS > OGL::FRAMESKIP) {
        FS = 0;
        upload_page(frame, overlay);
        note_filled_rows(frame, overlay);
        if (overlay) clear_to_key(frame);
    }
    if (overlay) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
        // A 2D frame is shown opaque: the key colour of a 16-bit frame and the alpha bytes of
        // a 32-bit one only count in an overlay.
        if (OGL::BPP != 8) glDisable(GL_ALPHA_TEST);
    }
    glColor3f(1, 1, 1);
    if (overlay)
        draw_overlay();
    else
        draw_frame();

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    // The frame is complete, 2D or 3D: a screenshot asked for reads it before it is shown.
    TAKE_ASKED_SCREENSHOT();
    window::flip();
}
