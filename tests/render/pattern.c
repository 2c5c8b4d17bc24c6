/* A 32-bit frame in which neighbouring pixels differ (pattern(), which the tests compute
 * alike), flipped at 60 frames per second until the window is closed. The frame's
 * size is read from mode.txt ("640 480"), 800 x 600 without it. Writes "ready" once the
 * frame is on the screen. */
#include "../ddraw/frame_guest.h"

/* Red and green the low bytes of x and y, blue never below 0x80 (so that no pixel is as black
 * as the bars around the picture), with the high bits of x and y and a diagonal ripple. */
static DWORD pattern(DWORD x, DWORD y) {
    DWORD red = x & 0xFF, green = y & 0xFF, blue = 0x80 | (x >> 8) << 5 | (y >> 8) << 3 | ((x + y) & 7);
    return red << 16 | green << 8 | blue;
}

static DWORD number(const char** text) {
    DWORD value = 0;
    while (**text == ' ') (*text)++;
    while (**text >= '0' && **text <= '9') value = value * 10 + (DWORD)(*(*text)++ - '0');
    return value;
}

static void read_mode(DWORD* width, DWORD* height) {
    char text[32] = {0};
    DWORD got = 0;
    HANDLE f = CreateFileA("mode.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    ReadFile(f, text, sizeof text - 1, &got, NULL);
    CloseHandle(f);
    const char* at = text;
    *width = number(&at);
    *height = number(&at);
}

static void paint(LPDIRECTDRAWSURFACE surface, DWORD width, DWORD height) {
    LONG pitch = 0;
    unsigned char* pixels = lock_surface(surface, &pitch);
    ok(pixels != NULL, "lock");
    if (!pixels) return;
    for (DWORD y = 0; y < height; y++) {
        DWORD* row = (DWORD*)(pixels + y * pitch);
        for (DWORD x = 0; x < width; x++) row[x] = pattern(x, y);
    }
    IDirectDrawSurface_Unlock(surface, NULL);
}

int _start(void) {
    DWORD width = 800, height = 600;
    read_mode(&width, &height);
    struct frame_setup s = open_frame(width, height, 32);
    paint(s.front, width, height);
    paint(s.back, width, height);
    if (guest_failures()) guest_finish();
    for (int frame = 0; frame < 100000; frame++) {
        IDirectDrawSurface_Flip(s.front, NULL, DDFLIP_WAIT);
        if (frame == 3) write_file("ready", "ready");
    }
    ok(0, "the window was not closed");
    guest_finish();
}
