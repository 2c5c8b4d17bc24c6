/* DirectDraw created before any window: the render thread opens the window at the first
 * display mode and presents the frames the guest flips from its own thread. */
#include "frame_guest.h"

int _start(void) {
    LPDIRECTDRAW dd = NULL;
    ok(DirectDrawCreate(NULL, &dd, NULL) == DD_OK, "DirectDrawCreate");
    ok(IDirectDraw_SetDisplayMode(dd, 640, 480, 16) == DD_OK, "SetDisplayMode");
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    LPDIRECTDRAWSURFACE front = NULL, back = NULL;
    ok(IDirectDraw_CreateSurface(dd, &desc, &front, NULL) == DD_OK, "primary");
    DDSCAPS caps = {DDSCAPS_BACKBUFFER};
    ok(IDirectDrawSurface_GetAttachedSurface(front, &caps, &back) == DD_OK, "back buffer");
    if (guest_failures()) guest_finish();
    for (int frame = 0; frame < 5000; frame++) {
        LONG pitch = 0;
        unsigned char* pixels = lock_surface(back, &pitch);
        for (int y = 0; pixels && y < 480; y++)
            for (int x = 0; x < 640; x++) ((unsigned short*)(pixels + y * pitch))[x] = 0x07E0;
        IDirectDrawSurface_Unlock(back, NULL);
        IDirectDrawSurface_Flip(front, NULL, DDFLIP_WAIT);
        if (frame == 4) write_file("ready", "ready");
    }
    ok(0, "the window was not closed");
    guest_finish();
}
