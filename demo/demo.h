/* Vantor Cup demo: a small DirectX 5 racing game that ships with the platform.
 *
 * It is an ordinary Windows program: WinMain registers the window class, creates the window
 * and the game thread and sits in its message loop; the game thread shows an 8-bit palette
 * title screen, then races through a Direct3D 2 scene at 640 x 480 x 16 with a 2D overlay,
 * streams generated music through the DirectSound primary buffer from a thread of its own,
 * reads the keyboard through DirectInput, reads its course from Data\Level1.DAT and keeps the
 * best score in Data\BEST.SAV.
 *
 * Autoplay: when autoplay.txt is present in the game directory the demo follows its script
 * (how long the title and the race last, which virtual keys are pressed when, which frames
 * stay on the screen until Enter for a screenshot), writes what happened to Autoplay.log and
 * ends by itself. Real key presses still count. */
#ifndef VANTOR_DEMO_H
#define VANTOR_DEMO_H

#define COBJMACROS
#define DIRECTDRAW_VERSION 0x0500
#define DIRECT3D_VERSION 0x0500
#define DIRECTSOUND_VERSION 0x0500
#define DIRECTINPUT_VERSION 0x0500
#include <windows.h>
#include <ddraw.h>
#include <d3d.h>
#include <dsound.h>
#include <dinput.h>

#include "guest.h"

#define SCREEN_W 640
#define SCREEN_H 480

/* The overlay's transparent colour: 16-bit pixels of this value show the 3D scene. */
#define KEY_COLOUR 0x0801

/* Colours as 0xRRGGBB, and their 16-bit 5-6-5 form. */
#define RGB16(c) ((WORD)((((c) >> 8) & 0xF800) | (((c) >> 5) & 0x07E0) | (((c) >> 3) & 0x001F)))

/* ---- vantor_demo.c: the window and the game thread ---- */
extern HWND g_window;
extern HINSTANCE g_instance;

/* ---- files.c: course, autoplay script, save file, log ---- */
#define MAX_CURVES 32
#define MAX_ITEMS 64

enum item_kind { ITEM_ORB = 1, ITEM_BLOCK = 2 };

struct curve {
    int first;  /* first segment */
    int last;   /* last segment */
    int bend;   /* sideways change per segment, in 1/4096 of a road half-width */
};

struct item {
    int segment;
    int lane;   /* -1 left, 0 middle, 1 right */
    int kind;
};

struct level {
    char name[32];
    int segments;      /* length of one lap */
    int time_limit;    /* seconds of an interactive race */
    DWORD sky_top, sky_horizon, fog, grass[2], rumble[2], hills;
    int curve_count;
    struct curve curves[MAX_CURVES];
    int item_count;
    struct item items[MAX_ITEMS];
};

#define MAX_SCRIPT_KEYS 32
#define MAX_FREEZES 4

struct autoplay {
    int enabled;
    int title_frames;  /* the title ends by itself after this many frames */
    int race_frames;   /* the race ends by itself after this many frames */
    int result_frames; /* the result stays this many frames */
    int key_count;
    struct {
        BYTE dik;
        int first, count;  /* global frame numbers */
    } keys[MAX_SCRIPT_KEYS];
    int freeze_count;
    int freezes[MAX_FREEZES];  /* global frames whose picture stays until Enter or Escape */
};

struct save {
    int best;
    int races;
};

extern struct level g_level;
extern struct autoplay g_autoplay;
extern struct save g_save;

int level_load(const char* path);
void autoplay_load(const char* path);
int autoplay_freezes_at(int frame);
void save_load(const char* path);
int save_store(const char* path);
void log_line(const char* format, ...);
int log_store(const char* path);

/* ---- input.c: DirectInput keyboard and the autoplay keys ---- */
int input_open(void);
void input_poll(int frame);
int key_down(int dik);      /* down now */
int key_pressed(int dik);   /* down now, up at the previous poll */
int key_real_frames(int dik); /* polls at which DirectInput reported the key down */
void input_close(void);

/* ---- draw2d.c: pixels, rectangles and text on a locked surface ---- */
struct canvas {
    BYTE* bits;
    int pitch, width, height, bytes;  /* bytes per pixel: 1 or 2 */
};

int canvas_lock(IDirectDrawSurface* surface, struct canvas* c, int bytes);
void canvas_unlock(IDirectDrawSurface* surface);
void fill_rect(const struct canvas* c, int x, int y, int w, int h, DWORD colour);
void fill_all(const struct canvas* c, DWORD colour);
int text_width(const char* text, int scale);
void draw_text(const struct canvas* c, int x, int y, int scale, DWORD colour, const char* text);
void draw_text_shadow(const struct canvas* c, int x, int y, int scale, DWORD colour, DWORD shadow,
                      const char* text);

/* ---- video.c: DirectDraw, the title screen and the race's surfaces ---- */
extern IDirectDraw* g_ddraw;
extern IDirectDrawSurface* g_primary;
extern IDirectDrawSurface* g_back;

int video_open(void);
int title_open(void);
void title_present(int frame);
void title_close(void);
int race_screen_open(void);
void race_screen_close(void);
void video_close(void);

/* ---- scene.c: Direct3D device, textures and the 3D scene ---- */
struct race;
int scene_open(void);
void scene_draw(const struct race* r, int frame);
void scene_close(void);

/* ---- hud.c: the 2D overlay ---- */
void hud_draw(const struct race* r, int frame);

/* ---- sound.c: DirectSound primary buffer, music and effects ---- */
enum sound_effect { SFX_ORB = 1, SFX_CRASH = 2, SFX_LAP = 4, SFX_START = 8 };
int sound_open(void);
void sound_play(int effects);
void sound_close(void);

/* ---- race.c: the rules of the race ---- */
#define ROAD_HALF 1024       /* road half-width in lateral units */
#define SEGMENT_UNITS 256    /* track position units per segment */

struct race {
    int frame;          /* frames since the start */
    int position;       /* along the track, in SEGMENT_UNITS per segment, never wraps */
    int speed;          /* units per frame */
    int x;              /* player's lateral position, 0 = centre, +-ROAD_HALF = road edges */
    int steer;          /* -1, 0, 1: the steering of this frame, for the ship's tilt */
    int score, orbs, crashes, lap;
    int taken[MAX_ITEMS];      /* lap in which each item was last taken, or -1 */
    int message_frames;        /* frames left of the centre message */
    char message[24];
    int x_min, x_max;          /* extremes of x during the race */
    int hills;                 /* how far the hills on the horizon have slid sideways */
    int finished;              /* 1 when the race has ended */
    int new_best;
};

void race_start(struct race* r);
void race_step(struct race* r);
int track_bend(int segment);
int race_seconds_left(const struct race* r);

/* ---- tables.c: fixed-point helpers ---- */
int sin4096(int angle256);   /* sine of angle/256 of a full turn, times 4096 */
int cos4096(int angle256);
DWORD random_next(DWORD* state);

#endif
