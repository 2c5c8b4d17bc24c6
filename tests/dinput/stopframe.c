/* Shows a 16-bit frame of four bars (red, green, blue, white), then calls an entry the
 * platform does not implement: the program stops there and waits for the operator. */
#include "../ddraw/frame_guest.h"

static const unsigned short BARS[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};

int _start(void) {
    struct frame_setup s = open_frame(800, 600, 16);
    for (int page = 0; page < 2; page++) {
        LONG pitch = 0;
        unsigned char* pixels = lock_surface(s.back, &pitch);
        ok(pixels != NULL, "lock");
        if (guest_failures()) guest_finish();
        for (int y = 0; y < 600; y++) {
            unsigned short* row = (unsigned short*)(pixels + y * pitch);
            for (int x = 0; x < 800; x++) row[x] = BARS[x / 200];
        }
        IDirectDrawSurface_Unlock(s.back, NULL);
        IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT);
    }
    write_file("ready", "ready");
    GetStdHandle(STD_OUTPUT_HANDLE);
    ok(0, "GetStdHandle returned");
    guest_finish();
}
