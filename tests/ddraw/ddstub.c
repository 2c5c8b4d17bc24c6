/* Calls one unimplemented method slot, chosen by the digit in which.txt: the program must
 * end at once with exit status 1 and print nothing. */
#include "frame_guest.h"

int _start(void) {
    char which = 0;
    DWORD got = 0;
    /* Only one byte is read; if nothing is read, which stays 0, no case matches, and the program
       reaches ExitProcess(42). */
    HANDLE file = CreateFileA("which.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ReadFile(file, &which, 1, &got, NULL);
    CloseHandle(file);

    LPDIRECTDRAW dd = NULL;
    DirectDrawCreate(NULL, &dd, NULL); /* no window yet: starts the render thread */
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    LPDIRECTDRAWSURFACE primary = NULL;
    /* Every object is created before the switch, so each case calls a slot on an object already
       set up, spread over DirectDraw, surface, palette, clipper, texture and Direct3D tables. */
    IDirectDraw_CreateSurface(dd, &desc, &primary, NULL);
    PALETTEENTRY entries[256];
    memset(entries, 0, sizeof entries);
    LPDIRECTDRAWPALETTE palette = NULL;
    IDirectDraw_CreatePalette(dd, DDPCAPS_8BIT, entries, &palette, NULL);
    LPDIRECTDRAWCLIPPER clipper = NULL;
    IDirectDraw_CreateClipper(dd, 0, &clipper, NULL);
    LPDIRECTDRAW special = NULL;
    IDirectDraw_QueryInterface(dd, &IID_IDirectDraw, (void**)&special);
    LPDIRECTDRAW2 dd2 = NULL;
    IDirectDraw_QueryInterface(dd, &IID_IDirectDraw2, (void**)&dd2);
    LPDIRECT3DTEXTURE2 texture = NULL;
    IDirectDrawSurface_QueryInterface(primary, &IID_IDirect3DTexture2, (void**)&texture);
    LPDIRECT3D2 d3d = NULL;
    IDirectDraw_QueryInterface(dd, &IID_IDirect3D2, (void**)&d3d);
    void* out = NULL;
    DWORD size = 0;
    /* Each digit from 1 to 9 selects one call, which per the file comment must end the program
       with status 1. */
    switch (which) {
    case '1': IDirectDraw_AddRef(dd); break;
    case '2': IDirectDraw_Release(special); break;
    case '3': IDirectDraw2_QueryInterface(dd2, &IID_IDirectDraw, &out); break;
    case '4': IDirectDrawSurface_AddRef(primary); break;
    case '5': IDirectDrawPalette_GetEntries(palette, 0, 0, 1, entries); break;
    case '6': IDirectDrawClipper_GetClipList(clipper, NULL, NULL, &size); break;
    case '7': IDirect3DTexture2_AddRef(texture); break;
    case '8': IDirect3D2_QueryInterface(d3d, &IID_IDirect3D2, &out); break;
    case '9': IDirectDraw_WaitForVerticalBlank(dd, DDWAITVB_BLOCKBEGIN, NULL); break;
    }
    /* Status 42 tells a run that got past the chosen call apart from the expected exit status 1. */
    ExitProcess(42); /* not reached */
    return 0;
}
