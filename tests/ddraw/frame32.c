/* A 32-bit frame of four bars whose alpha bytes are 0, flipped until the window is closed. */
#include "frame_guest.h"

static const DWORD BARS[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456};

static void paint(LPDIRECTDRAWSURFACE surface) {
    LONG pitch = 0;
    unsigned char* pixels = lock_surface(surface, &pitch);
    /* 2560 is 640 pixels of 4 bytes, so the test expects rows with no padding. */
    ok(pixels != NULL && pitch == 2560, "lock: pitch %d", (int)pitch);
    if (!pixels) return;
    for (int y = 0; y < 480; y++) {
        DWORD* row = (DWORD*)(pixels + y * pitch);
        /* x / 160 picks the bar for each quarter of the row: x = 479 gives 2, the third colour. */
        for (int x = 0; x < 640; x++) row[x] = BARS[x / 160];
    }
    IDirectDrawSurface_Unlock(surface, NULL);
}

int _start(void) {
    struct frame_setup s = open_frame(640, 480, 32);
    paint(s.front);
    paint(s.back);
    /* Ends here, without flipping, if the set-up or either lock failed. */
    if (guest_failures()) guest_finish();
    for (int frame = 0; frame < 5000; frame++) {
        IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT);
        if (frame == 3) write_file("ready", "ready");
    }
    /* The loop is expected never to finish; reaching this line records a failure. */
    ok(0, "the window was not closed");
    guest_finish();
}
