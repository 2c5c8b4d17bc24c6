/* 2D frames whose pixels the test checks under Xvfb, one case per run, named in case.txt:
 *
 *   flip8      8-bit double buffering: the back buffer locked, drawn and unlocked, then Flip
 *   bltfast16  BltFast of a 32 x 32 surface to (100, 100) of a 640 x 480 x 16 frame
 *   bltfast8   BltFast of a 16 x 16 surface to (50, 60) of a 320 x 200 x 8 frame
 *   key2d      a 16-bit frame whose middle holds the overlay key colour 0x0801, after frames
 *              where it held white
 *   edges      every listed mode in turn: a frame with a border 3 pixels wide in one colour
 *              and its inside in another
 *   backbuffer the back buffer's description in modes outside the list (checks only)
 *
 * After presenting what a case shows, the guest writes "ready" (the edges case "ready_N" for
 * mode N and waits for "next_N") and then waits without presenting until the file "done"
 * appears. */
#include "frame_guest.h"

static int exists(const char* name) {
    HANDLE file = CreateFileA(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(file);
    return 1;
}

static void wait_for(const char* name) {
    while (!exists(name)) Sleep(50);
}

static void show_and_wait(void) {
    write_file("ready", "ready");
    wait_for("done");
    guest_finish();
}

static void read_case(char* out, DWORD size) {
    HANDLE file = CreateFileA("case.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD got = 0;
    ReadFile(file, out, size - 1, &got, NULL);
    CloseHandle(file);
    out[got] = 0;
    while (got > 0 && (out[got - 1] == '\n' || out[got - 1] == '\r')) out[--got] = 0;
}

/* Every pixel of a locked surface, 1, 2 or 4 bytes deep. */
static void fill(LPDIRECTDRAWSURFACE surface, DWORD width, DWORD height, DWORD bytes, DWORD border_width,
                 DWORD border, DWORD inside) {
    LONG pitch = 0;
    unsigned char* pixels = lock_surface(surface, &pitch);
    ok(pixels != NULL, "lock");
    for (DWORD y = 0; pixels && y < height; y++) {
        for (DWORD x = 0; x < width; x++) {
            int edge = x < border_width || y < border_width || x >= width - border_width || y >= height - border_width;
            DWORD value = edge ? border : inside;
            memcpy(pixels + y * pitch + x * bytes, &value, bytes);
        }
    }
    IDirectDrawSurface_Unlock(surface, NULL);
}

static LPDIRECTDRAWSURFACE offscreen(LPDIRECTDRAW dd, DWORD width, DWORD height, DWORD bits) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwRGBBitCount = bits;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    LPDIRECTDRAWSURFACE surface = NULL;
    ok(IDirectDraw_CreateSurface(dd, &desc, &surface, NULL) == DD_OK, "CreateSurface %ux%ux%u", width, height, bits);
    return surface;
}

/* Palette entries 1 to 3 of an 8-bit mode. */
static void set_palette(struct frame_setup* s, const PALETTEENTRY colours[3]) {
    PALETTEENTRY all[256];
    memset(all, 0, sizeof all);
    memcpy(all + 1, colours, 3 * sizeof all[0]);
    LPDIRECTDRAWPALETTE palette = NULL;
    ok(IDirectDraw_CreatePalette(s->dd, DDPCAPS_8BIT | DDPCAPS_ALLOW256, all, &palette, NULL) == DD_OK, "palette");
    ok(IDirectDrawSurface_SetPalette(s->front, palette) == DD_OK, "SetPalette");
}

static const PALETTEENTRY COLOURS[3] = {{200, 160, 40, 0}, {40, 80, 120, 0}, {10, 200, 30, 0}};

static void flip8(void) {
    struct frame_setup s = open_frame(640, 480, 8);
    set_palette(&s, COLOURS);
    for (int frame = 0; frame < 10; frame++) {
        fill(s.back, 640, 480, 1, 0, 3, 3);
        ok(IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT) == DD_OK, "Flip");
    }
    /* What a game does next: the following frame drawn into the back buffer, not yet flipped. */
    fill(s.back, 640, 480, 1, 0, 3, 3);
    show_and_wait();
}

static void bltfast(DWORD width, DWORD height, DWORD bits, DWORD side, DWORD x, DWORD y, DWORD colour) {
    struct frame_setup s = open_frame(width, height, bits);
    if (bits == 8) set_palette(&s, COLOURS);
    LPDIRECTDRAWSURFACE tile = offscreen(s.dd, side, side, bits);
    fill(tile, side, side, bits / 8, 0, colour, colour);
    ok(IDirectDrawSurface_BltFast(s.back, x, y, tile, NULL, DDBLTFAST_NOCOLORKEY) == DD_OK, "BltFast");
    /* The work page is the one the primary surface holds right after the mode is set. */
    if (bits == 8) {
        LONG pitch = 0;
        lock_surface(s.front, &pitch);
        IDirectDrawSurface_Unlock(s.front, NULL); /* presents */
    } else {
        ok(IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT) == DD_OK, "Flip");
    }
    show_and_wait();
}

static void key2d(void) {
    struct frame_setup s = open_frame(640, 480, 16);
    for (int frame = 0; frame < 6; frame++) {
        fill(s.back, 640, 480, 2, 0, 0xFFFF, 0xFFFF);
        IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT);
    }
    for (int frame = 0; frame < 6; frame++) {
        fill(s.back, 640, 480, 2, 200, 0xFFFF, 0x0801);
        IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT);
    }
    show_and_wait();
}

struct mode {
    DWORD width, height, bits;
};

static HRESULT WINAPI add_mode(LPDDSURFACEDESC desc, LPVOID context) {
    struct mode* modes = context;
    int n = 0;
    while (modes[n].width) n++;
    modes[n].width = desc->dwWidth;
    modes[n].height = desc->dwHeight;
    modes[n].bits = desc->ddpfPixelFormat.dwRGBBitCount;
    return DDENUMRET_OK;
}

static void edges(void) {
    struct mode modes[32];
    memset(modes, 0, sizeof modes);
    struct frame_setup s = open_frame(640, 480, 16);
    IDirectDraw_EnumDisplayModes(s.dd, 0, NULL, modes, add_mode);
    set_palette(&s, COLOURS);
    for (int n = 0; modes[n].width; n++) {
        const struct mode* m = &modes[n];
        ok(IDirectDraw_SetDisplayMode(s.dd, m->width, m->height, m->bits) == DD_OK, "mode %d", n);
        DDSURFACEDESC desc;
        memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        ok(IDirectDraw_CreateSurface(s.dd, &desc, &s.front, NULL) == DD_OK, "primary in mode %d", n);
        /* (200, 160, 40) around (40, 80, 120), in each depth; the primary surface's page is shown. */
        if (m->bits == 8) {
            fill(s.front, m->width, m->height, 1, 3, 1, 2); /* presents */
        } else {
            DWORD border = m->bits == 16 ? 0xCD05 : 0xC8A028, inside = m->bits == 16 ? 0x2A8F : 0x285078;
            fill(s.front, m->width, m->height, m->bits / 8, 3, border, inside);
            IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT);
        }
        char name[32];
        guest_format(name, sizeof name, "ready_%d", n);
        write_file(name, "ready");
        guest_format(name, sizeof name, "next_%d", n);
        wait_for(name);
    }
    guest_finish();
}

/* Modes outside the list: the back buffer reports the frame's pitch and depth. */
static void backbuffer(void) {
    static const struct {
        DWORD width, height, bits;
        LONG pitch;
        DWORD depth;
    } cases[] = {{642, 481, 16, 1296, 16}, {640, 480, 15, 1280, 16}, {640, 480, 24, 2560, 32},
                 {640, 480, 0, 2560, 32},  {321, 200, 8, 328, 8},    {640, 480, 16, 1280, 16}};
    struct frame_setup s = open_frame(640, 480, 16);
    for (int i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++) {
        ok(IDirectDraw_SetDisplayMode(s.dd, cases[i].width, cases[i].height, cases[i].bits) == DD_OK, "mode %d", i);
        DDSURFACEDESC desc;
        memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        ok(IDirectDrawSurface_GetSurfaceDesc(s.back, &desc) == DD_OK, "GetSurfaceDesc");
        ok(desc.lPitch == cases[i].pitch && desc.ddpfPixelFormat.dwRGBBitCount == cases[i].depth &&
               desc.dwWidth == cases[i].width && desc.dwHeight == cases[i].height,
           "%ux%ux%u: %ux%u pitch %d, %u bits", cases[i].width, cases[i].height, cases[i].bits, desc.dwWidth,
           desc.dwHeight, (int)desc.lPitch, desc.ddpfPixelFormat.dwRGBBitCount);
        LONG pitch = 0;
        ok(lock_surface(s.back, &pitch) != NULL && pitch == cases[i].pitch, "Lock pitch %d", (int)pitch);
        IDirectDrawSurface_Unlock(s.back, NULL);
    }
    guest_finish();
}

int _start(void) {
    char name[64];
    read_case(name, sizeof name);
    if (!strcmp(name, "flip8")) flip8();
    if (!strcmp(name, "bltfast16")) bltfast(640, 480, 16, 32, 100, 100, 0xF800);
    if (!strcmp(name, "bltfast8")) bltfast(320, 200, 8, 16, 50, 60, 2);
    if (!strcmp(name, "key2d")) key2d();
    if (!strcmp(name, "edges")) edges();
    if (!strcmp(name, "backbuffer")) backbuffer();
    ok(0, "unknown case '%s'", name);
    guest_finish();
}
