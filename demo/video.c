/* DirectDraw: the display modes, the 8-bit title screen with its animated palette, and the
 * 16-bit primary surface and back buffer of the race. */
#include "demo.h"

/* Created by video_open and released by video_close; g_primary and g_back are rebuilt for each
   screen by create_primary and cleared by release_primary. */
IDirectDraw* g_ddraw;
IDirectDrawSurface* g_primary;
IDirectDrawSurface* g_back;
static IDirectDrawPalette* g_palette;

/* Counts the offered modes at SCREEN_W by SCREEN_H with 8 or 16 bits per pixel; video_open expects
   exactly 2. */
static int g_modes_found;

/* Formats each listed driver's description into the 64-byte buffer passed as context; since it
   always returns DDENUMRET_OK, the last driver listed is the one logged. */
static BOOL WINAPI driver_found(GUID* guid, LPSTR description, LPSTR name, LPVOID context) {
    (void)guid, (void)name;
    guest_format((char*)context, 64, "%s", description);
    return DDENUMRET_OK;
}

static HRESULT WINAPI mode_found(LPDDSURFACEDESC desc, LPVOID context) {
    (void)context;
    if (desc->dwWidth == SCREEN_W && desc->dwHeight == SCREEN_H &&
        (desc->ddpfPixelFormat.dwRGBBitCount == 8 || desc->ddpfPixelFormat.dwRGBBitCount == 16))
        g_modes_found++;
    return DDENUMRET_OK;
}

int video_open(void) {
    char driver[64] = "";
    DirectDrawEnumerateA(driver_found, driver);
    /* A NULL GUID selects the default display driver. */
    if (DirectDrawCreate(NULL, &g_ddraw, NULL) != DD_OK) return 0;
    /* Exclusive full-screen access must be held before title_open and race_screen_open can call
       SetDisplayMode. */
    if (IDirectDraw_SetCooperativeLevel(g_ddraw, g_window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) != DD_OK) return 0;
    IDirectDraw_EnumDisplayModes(g_ddraw, 0, NULL, NULL, mode_found);
    log_line("display driver '%s', %d of the demo's modes offered", driver, g_modes_found);
    /* Only a count of exactly 2 succeeds, so a matching mode listed more than once changes the
       count and fails. */
    return g_modes_found == 2;
}

static int create_primary(void) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    /* A complex flipping chain: the primary plus one attached back buffer, created and released
       together. */
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    desc.dwBackBufferCount = 1;
    if (IDirectDraw_CreateSurface(g_ddraw, &desc, &g_primary, NULL) != DD_OK) return 0;
    DDSCAPS caps = {DDSCAPS_BACKBUFFER};
    /* Cleared first so that a failed lookup leaves NULL and the final test returns 0. */
    g_back = NULL;
    return IDirectDrawSurface_GetAttachedSurface(g_primary, &caps, &g_back) == DD_OK && g_back;
}

static void release_primary(void) {
    if (g_primary) IDirectDrawSurface_Release(g_primary);
    /* g_back belongs to the primary's chain, so it is only cleared here. */
    g_primary = NULL;
    g_back = NULL;
}

/* ---- Title screen ---- */

/* Palette indexes of the title screen. */
enum {
    /* Indexes 0 to 7 are fixed colours, 8 to 15 stay black from the memset in title_open, and 16
       to 255 are the 240 bands. */
    T_BLACK = 0, T_WHITE = 1, T_GOLD = 2, T_SHADOW = 3, T_RED = 4, T_SKY = 5, T_GREY = 6,
    T_RIDGE = 7, T_BANDS = 16, BAND_COUNT = 240
};

static PALETTEENTRY g_colours[256];

/* rgb is 0xRRGGBB; 0xFFC828 gives red 255, green 200 and blue 40. */
static void set_colour(int index, DWORD rgb) {
    g_colours[index].peRed = (BYTE)(rgb >> 16);
    g_colours[index].peGreen = (BYTE)(rgb >> 8);
    g_colours[index].peBlue = (BYTE)rgb;
    g_colours[index].peFlags = 0;
}

/* The band colours for a frame: a loop from deep violet through blue to teal, moving one
 * step each frame. */
static void band_colours(int frame) {
    for (int i = 0; i < BAND_COUNT; i++) {
        /* Maps the band's place in the 240-step loop onto 0 to 255; for i 10 and frame 5, (15 %
           240) * 256 / 240 = 16. */
        int a = ((i + frame) % BAND_COUNT) * 256 / BAND_COUNT;
        int s = sin4096(a), c = cos4096(a);
        /* When the sine and cosine are 0, the colour is 60, 50, 150. */
        int r = 60 + 40 * s / 4096;
        int g = 50 + 40 * c / 4096;
        int b = 150 + 60 * s / 4096;
        set_colour(T_BANDS + i, (DWORD)(r << 16 | g << 8 | b));
    }
}

int title_open(void) {
    /* The mode is set before create_primary so that the primary is built in the 8-bit format. */
    if (IDirectDraw_SetDisplayMode(g_ddraw, SCREEN_W, SCREEN_H, 8) != DD_OK) return 0;
    if (!create_primary()) return 0;
    memset(g_colours, 0, sizeof g_colours);
    set_colour(T_BLACK, 0x000000);
    set_colour(T_WHITE, 0xFFFFFF);
    set_colour(T_GOLD, 0xFFC828);
    set_colour(T_SHADOW, 0x0A0A28);
    set_colour(T_RED, 0xDC2828);
    set_colour(T_SKY, 0x8CC8FF);
    set_colour(T_GREY, 0x9696A0);
    set_colour(T_RIDGE, 0x141E3C);
    band_colours(0);
    /* DDPCAPS_ALLOW256 allows entries 0 and 255 to be set as well. */
    if (IDirectDraw_CreatePalette(g_ddraw, DDPCAPS_8BIT | DDPCAPS_ALLOW256, g_colours, &g_palette, NULL) != DD_OK)
        return 0;
    return IDirectDrawSurface_SetPalette(g_primary, g_palette) == DD_OK;
}

static void centre_text(const struct canvas* c, int y, int scale, DWORD colour, const char* text) {
    draw_text_shadow(c, (SCREEN_W - text_width(text, scale)) / 2, y, scale, colour, T_SHADOW, text);
}

void title_present(int frame) {
    band_colours(frame);
    /* Only the band entries change; because the rows keep their indexes, the sky moves one band
       per frame without being redrawn. */
    IDirectDrawPalette_SetEntries(g_palette, 0, T_BANDS, BAND_COUNT, g_colours + T_BANDS);
    struct canvas c;
    if (!canvas_lock(g_primary, &c, 1)) return;
    /* Sky bands, then a mountain ridge in front of them. */
    for (int y = 0; y < c.height; y++) memset(c.bits + y * c.pitch, T_BANDS + y * BAND_COUNT / c.height, (size_t)c.width);
    /* Row y takes band y * 240 / height, so a height of 480 gives two rows per band. */
    for (int x = 0; x < c.width; x++) {
        /* The ridge's top swings around y 300 by the sum of two sines; every pixel from there down
           is painted T_RIDGE. */
        int top = 300 - 30 * sin4096(x / 2) / 4096 - 18 * sin4096(x * 3 / 2 + 40) / 4096;
        for (int y = top; y < c.height; y++) c.bits[y * c.pitch + x] = T_RIDGE;
    }
    char text[48];
    centre_text(&c, 80, 9, T_GOLD, "VANTOR CUP");
    centre_text(&c, 160, 4, T_WHITE, "DEMO");
    guest_format(text, sizeof text, "COURSE: %s", g_level.name);
    centre_text(&c, 300, 2, T_SKY, text);
    guest_format(text, sizeof text, "BEST %06d", g_save.best);
    centre_text(&c, 324, 2, T_SKY, text);
    /* The key that starts is always shown; it blinks between two colours. */
    centre_text(&c, 372, 3, (frame / 30) % 2 == 0 ? T_WHITE : T_GOLD, "PRESS ENTER TO START");
    centre_text(&c, 440, 2, T_GREY, "ARROWS STEER AND RACE - ESC QUITS");
    /* Unlocking the 8-bit primary surface shows the frame. */
    canvas_unlock(g_primary);
}

void title_close(void) {
    /* The palette is detached before it is released, and the primary is released last. */
    if (g_primary) IDirectDrawSurface_SetPalette(g_primary, NULL);
    if (g_palette) IDirectDrawPalette_Release(g_palette);
    g_palette = NULL;
    release_primary();
}

/* ---- Race screen ---- */

int race_screen_open(void) {
    if (IDirectDraw_SetDisplayMode(g_ddraw, SCREEN_W, SCREEN_H, 16) != DD_OK) return 0;
    if (!create_primary()) return 0;
    /* Both pages start transparent, so the first overlays show only the 3D scene. */
    struct canvas c;
    /* Lock failures are ignored, and the screen still opens. */
    if (canvas_lock(g_primary, &c, 2)) {
        fill_all(&c, KEY_COLOUR);
        canvas_unlock(g_primary);
    }
    if (canvas_lock(g_back, &c, 2)) {
        fill_all(&c, KEY_COLOUR);
        canvas_unlock(g_back);
    }
    return 1;
}

void race_screen_close(void) { release_primary(); }

void video_close(void) {
    /* Works even when video_open failed, since surfaces are released before the g_ddraw check. */
    release_primary();
    if (!g_ddraw) return;
    IDirectDraw_RestoreDisplayMode(g_ddraw);
    IDirectDraw_SetCooperativeLevel(g_ddraw, g_window, DDSCL_NORMAL);
    IDirectDraw_Release(g_ddraw);
    g_ddraw = NULL;
}
