/* An 8-bit frame of four palette colours, presented by unlocking the primary surface, until
 * the window is closed. */
#include "frame_guest.h"

int _start(void) {
    struct frame_setup s = open_frame(640, 480, 8);
    PALETTEENTRY colours[256];
    memset(colours, 0, sizeof colours);
    LPDIRECTDRAWPALETTE palette = NULL;
    /* All 256 entries start black. */
    ok(IDirectDraw_CreatePalette(s.dd, DDPCAPS_8BIT | DDPCAPS_ALLOW256, colours, &palette, NULL) == DD_OK, "palette");
    PALETTEENTRY bars[4] = {{0x12, 0x34, 0x56, 0}, {0xFE, 0x01, 0x80, 0}, {0xFF, 0xFF, 0xFF, 0}, {0x07, 0xC0, 0x3B, 0}};
    /* Entries 200 to 203 take the four bar colours; the rest stay black. */
    ok(IDirectDrawPalette_SetEntries(palette, 0, 200, 4, bars) == DD_OK, "SetEntries");
    ok(IDirectDrawSurface_SetPalette(s.front, palette) == DD_OK, "SetPalette");
    if (guest_failures()) guest_finish();
    for (int frame = 0; frame < 5000; frame++) {
        LONG pitch = 0;
        unsigned char* pixels = lock_surface(s.front, &pitch);
        /* The pitch is checked on the first frame only; 640 is one byte per pixel with no padding. */
        if (frame == 0) ok(pixels != NULL && pitch == 640, "lock: pitch %d", (int)pitch);
        /* If the lock failed, painting is skipped but the Unlock below still runs. */
        for (int y = 0; pixels && y < 480; y++)
            for (int x = 0; x < 640; x++) pixels[y * pitch + x] = (unsigned char)(200 + x / 160);
        IDirectDrawSurface_Unlock(s.front, NULL); /* presents */
        if (frame == 3) write_file("ready", "ready");
    }
    ok(0, "the window was not closed");
    guest_finish();
}
