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
#include "Emulated/ring.h"
#include "d3d/d3d.h"
#include "host.h"
#include "kernels/pixels.h"

double TMR;
int32_t FS;
double TIMECONV;
double TIMESUM;
int32_t ISUM;
double TITTIME;
uint32_t QCOLORKEY[2];
uint32_t QALPHA[2] = {0xD0000000, 0xD0000000};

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
    PROCESSINPUT();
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

// Replaces the screen texture's contents with the frame's pixels, rows of OGL::SCRX pixels.
// With a split screen each tile texture receives its own part of the frame.
static void upload(GLenum format, GLenum type, const void* pixels) {
    if (!OGL::SPLIT) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, OGL::SCRX, OGL::SCRY, format, type, pixels);
        return;
    }
    SCREENTILE tiles[4];
    int count = SCREENTILES(tiles);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, OGL::SCRX);
    for (int i = 0; i < count; i++) {
        glBindTexture(GL_TEXTURE_2D, OGL::TEXTURE[tiles[i].texture]);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, tiles[i].x);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, tiles[i].y);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tiles[i].width, tiles[i].height, format, type, pixels);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glBindTexture(GL_TEXTURE_2D, OGL::TEXTURE[OGL::SPLIT * 3]);
}

// A 16-bit page converted with the key colour transparent, timed, and the upload rate adapted.
static void upload_converted16(const uint8_t* page) {
    uint8_t* converted = window::image_pixels(OGL::CONVBUFF);
    QCOLORKEY[0] = QCOLORKEY[1] = 0x80008;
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
static void upload_page(const uint8_t* page) {
    if (OGL::BPP == 16 && OGL::CONVBUFF) {
        upload_converted16(page);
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

// Every 16-bit pixel of the page becomes the key colour 0x0801.
static void clear_to_key(uint8_t* page) {
    size_t bytes = size_t(OGL::SCRX) * size_t(OGL::SCRY) * size_t(OGL::BPP) / 8;
    const uint32_t pattern = 0x08010801;
    size_t words = bytes / 4;
    uint32_t* out = reinterpret_cast<uint32_t*>(page);
    for (size_t i = 0; i < words; i++) out[i] = pattern;
    memcpy(page + words * 4, &pattern, bytes % 4);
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

    // In 3D mode the overlay is uploaded only on one present in FRAMESKIP + 1.
    const bool overlay = CURRDEVICE != nullptr;
    FS++;
    if (!overlay) OGL::FRAMESKIP = 0;
    if (!overlay || FS > OGL::FRAMESKIP) {
        FS = 0;
        upload_page(frame);
        if (overlay) clear_to_key(frame);
    }
    if (overlay) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
        // A 32-bit frame is shown opaque whatever its alpha bytes hold.
        if (OGL::BPP == 32) glDisable(GL_ALPHA_TEST);
    }
    glColor3f(1, 1, 1);
    draw_frame();

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    window::flip();
}
