/* The test guests' shared set-up (setup.h). */
#define COBJMACROS
#include "setup.h"

/* Answers every message with 0; the window serves as the handle passed to SetCooperativeLevel. */
static LRESULT WINAPI window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    (void)hwnd, (void)message, (void)wparam, (void)lparam;
    return 0;
}

HWND open_window(void) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_procedure;
    wc.lpszClassName = "QX-TLN V4";
    RegisterClassA(&wc);
    /* The class name must match the one registered above, or CreateWindowExA finds no class. */
    return CreateWindowExA(0, "QX-TLN V4", "Vantor Cup", WS_POPUP, 0, 0, 800, 600, NULL, NULL, NULL, NULL);
}

LPDIRECTDRAW create_directdraw(HWND hwnd) {
    LPDIRECTDRAW dd = NULL;
    ok(DirectDrawCreate(NULL, &dd, NULL) == DD_OK, "DirectDrawCreate");
    ok(IDirectDraw_SetCooperativeLevel(dd, hwnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) == DD_OK, "coop");
    return dd;
}

/* ok() only records a failure and returns, so a failed step does not stop the steps after it. */
struct frame_setup open_frame(DWORD width, DWORD height, DWORD bpp) {
    struct frame_setup s;
    memset(&s, 0, sizeof s);
    s.hwnd = open_window();
    s.dd = create_directdraw(s.hwnd);
    ok(IDirectDraw_SetDisplayMode(s.dd, width, height, bpp) == DD_OK, "SetDisplayMode");
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    /* DDSCAPS_COMPLEX with a back buffer count of 1 makes the primary a flipping chain, whose back
       buffer GetAttachedSurface then fetches. */
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    desc.dwBackBufferCount = 1;
    ok(IDirectDraw_CreateSurface(s.dd, &desc, &s.front, NULL) == DD_OK, "primary");
    DDSCAPS caps;
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    ok(IDirectDrawSurface_GetAttachedSurface(s.front, &caps, &s.back) == DD_OK, "back buffer");
    return s;
}

void write_file(const char* name, const char* text) {
    /* CREATE_ALWAYS replaces a file of the same name from an earlier step. */
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    WriteFile(file, text, strlen(text), &written, NULL);
    CloseHandle(file);
}
