/* The 2D overlay of the race, drawn into the back buffer: every pixel left at the key colour
 * shows the 3D scene, everything else is laid over it. */
#include "demo.h"

#define PANEL RGB16(0x101840)
#define LABEL RGB16(0x8CC8FF)
#define VALUE RGB16(0xFFFFFF)
#define SHADOW RGB16(0x080810)
#define GOLD RGB16(0xFFC828)

/* frame_rate's state between calls: the tick count at the start of the current one-second window,
   the frames counted in it and the last rate computed. */
static DWORD g_fps_ticks;
static int g_fps_frames, g_fps;

static void panel(const struct canvas* c, int x, int y, int w, int h, const char* label, const char* value) {
    fill_rect(c, x, y, w, h, PANEL);
    draw_text(c, x + 8, y + 6, 2, LABEL, label);
    draw_text(c, x + 8, y + 26, 3, VALUE, value);
}

static void speed_bar(const struct canvas* c, int speed) {
    fill_rect(c, 8, 436, 216, 36, PANEL);
    draw_text(c, 16, 442, 2, LABEL, "SPEED");
    /* Twenty lamps over speeds 0 to 200: speed 80 lights 80 * 20 / 200 = 8 lamps, and the figure
       beside them reads 80 * 3 / 2 = 120 KM/H. */
    int lit = speed * 20 / 200;
    for (int i = 0; i < 20; i++) {
        /* Lamps 0 to 11 are green, 12 to 16 yellow, 17 to 19 red. */
        DWORD colour = i < 12 ? 0x30E040 : i < 17 ? 0xF0E030 : 0xF03020;
        fill_rect(c, 16 + i * 10, 460, 8, 8, i < lit ? RGB16(colour) : RGB16(0x303850));
    }
    char text[16];
    guest_format(text, sizeof text, "%d KM/H", speed * 3 / 2);
    /* Right-aligned 8 pixels inside the panel's right edge at x = 224. */
    draw_text(c, 224 - 8 - text_width(text, 2), 442, 2, VALUE, text);
}

/* Frames per second over the last second, shown when a person is playing. */
static void frame_rate(const struct canvas* c) {
    DWORD now = GetTickCount();
    g_fps_frames++;
    if (now - g_fps_ticks >= 1000) {
        /* Frames over elapsed milliseconds: 58 frames in 1015 ms gives 57. */
        g_fps = g_fps_frames * 1000 / (int)(now - g_fps_ticks);
        g_fps_frames = 0;
        g_fps_ticks = now;
    }
    char text[16];
    guest_format(text, sizeof text, "%d FPS", g_fps);
    draw_text_shadow(c, SCREEN_W - 8 - text_width(text, 2), SCREEN_H - 22, 2, VALUE, SHADOW, text);
}

void hud_draw(const struct race* r, int frame) {
    struct canvas c;
    if (!canvas_lock(g_back, &c, 2)) return;
    /* Clearing to the key colour each frame means only what is drawn below covers the scene. */
    fill_all(&c, KEY_COLOUR);

    char text[32];
    guest_format(text, sizeof text, "%06d", r->score);
    panel(&c, 8, 8, 160, 60, "SCORE", text);
    /* The higher of the running score and the saved best, so a new record shows while it is being
       set. */
    guest_format(text, sizeof text, "%06d", r->score > g_save.best ? r->score : g_save.best);
    panel(&c, SCREEN_W - 168, 8, 160, 60, "BEST", text);

    int left = race_seconds_left(r);
    /* With autoplay the time is left out. race counts laps from 0, hence the + 1. */
    if (g_autoplay.enabled) guest_format(text, sizeof text, "LAP %d", r->lap + 1);
    else guest_format(text, sizeof text, "LAP %d  TIME %d", r->lap + 1, left > 0 ? left : 0);
    fill_rect(&c, (SCREEN_W - text_width(text, 2)) / 2 - 8, 8, text_width(text, 2) + 16, 26, PANEL);
    draw_text(&c, (SCREEN_W - text_width(text, 2)) / 2, 14, 2, VALUE, text);
    /* The course name shows for the first 240 frames of the race and again once it has finished. */
    if (frame < 240 || r->finished) {
        int w = text_width(g_level.name, 2);
        draw_text_shadow(&c, (SCREEN_W - w) / 2, 44, 2, LABEL, SHADOW, g_level.name);
    }

    speed_bar(&c, r->speed);
    if (r->message_frames > 0 && r->message[0]) {
        int w = text_width(r->message, 6);
        draw_text_shadow(&c, (SCREEN_W - w) / 2, 120, 6, GOLD, SHADOW, r->message);
    }
    if (r->finished) {
        guest_format(text, sizeof text, "SCORE %d", r->score);
        draw_text_shadow(&c, (SCREEN_W - text_width(text, 3)) / 2, 190, 3, VALUE, SHADOW, text);
        if (!g_autoplay.enabled) {
            const char* back = "ENTER: BACK TO THE TITLE";
            draw_text_shadow(&c, (SCREEN_W - text_width(back, 2)) / 2, 230, 2, LABEL, SHADOW, back);
        }
    }
    /* The frame rate shows only when autoplay is off. */
    if (!g_autoplay.enabled) frame_rate(&c);
    canvas_unlock(g_back);
}
