/* A 16-bit frame of four bars (red, green, blue, white) flipped at 60 frames per second,
 * the keyboard read at every frame, and a file left open for the program's exit to finish.
 * Ends when the window is closed. */
#include "frame_guest.h"

static const unsigned short BARS[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};

static void paint(LPDIRECTDRAWSURFACE surface) {
    LONG pitch = 0;
    unsigned char* pixels = lock_surface(surface, &pitch);
    ok(pixels != NULL && pitch == 1600, "lock: pitch %d", (int)pitch);
    if (!pixels) return;
    for (int y = 0; y < 600; y++) {
        unsigned short* row = (unsigned short*)(pixels + y * pitch);
        for (int x = 0; x < 800; x++) row[x] = BARS[x / 200];
    }
    IDirectDrawSurface_Unlock(surface, NULL);
}

int _start(void) {
    struct frame_setup s = open_frame(800, 600, 16);
    paint(s.front);
    paint(s.back);
    LPDIRECTINPUTDEVICEA keyboard = open_keyboard(s.hwnd);

    HANDLE log = CreateFileA("written.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    WriteFile(log, "complete\n", 9, &written, NULL); /* left open */

    int phase = 0;
    if (guest_failures()) guest_finish();
    for (int frame = 0; frame < 5000; frame++) {
        IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT);
        BYTE keys[256];
        char held[1024];
        IDirectInputDevice_GetDeviceState(keyboard, sizeof keys, keys);
        held_keys(keys, held, sizeof held);
        if (frame == 3) write_file("ready", "ready");
        if (phase == 0 && held[0]) {
            phase = 1;
            write_file("down", held);
        } else if (phase == 1 && !held[0]) {
            phase = 2;
            write_file("up", "up");
        }
    }
    ok(0, "the window was not closed");
    guest_finish();
}
