// The DirectDraw object and its display modes, and the IDirectDraw2 objects it hands out.
// There is no display hardware behind it: a display mode is the size and depth of the 2D
// frame that the OpenGL screen is set up for.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/ring.h"
#include "ddraw/ddraw.h"
#include "win32/entries.h"
#include "win32/trace.h"
#include "wow64/arena.h"
#include "win32/user32.h"
#include "window/window.h"

DDHEADER& DDOBJ = arena::NEW_RECORD<DDHEADER>();
uint32_t INIT;

const MODESIZE MODESIZES[8] = {
    {320, 200}, {320, 240}, {400, 300}, {512, 384}, {640, 400}, {640, 480}, {800, 600}, {1024, 768},
};

// The pixel formats of the mode list; their own dwSize stays 0.
const MODEFORMAT MODEFORMATS[3] = {
    {8, {0, 0x60, 0, 8, 0, 0, 0, 0}},
    {16, {0, 0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0}},
    {32, {0, 0x41, 0, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}},
};

// Which depths a filter selects: 8 and 16 bits for their own value or 0, 32 bits for
// every value but 8 and 16.
static bool depth_selected(DWORD bpp, DWORD filter) {
    if (bpp == 32) return filter != 8 && filter != 16;
    return filter == 0 || filter == bpp;
}

// The fields every mode description shares.
static void fill_mode_head(DDSURFACEDESC* desc, DWORD backbuffers, DWORD refresh) {
    desc->dwSize = sizeof(DDSURFACEDESC);
    desc->dwFlags = 0xFFF9EE;
    desc->dwBackBufferCount = backbuffers;
    desc->dwRefreshRate = refresh;
    desc->ddsCaps.dwCaps = 0xFFFFFFFF;
}

bool DISPLAYMODEFITS(DWORD width, DWORD height, DWORD bpp) {
    if (width > 0x7FFFFFF8u || height > 0x7FFFFFFCu) return false;
    uint64_t columns = round_up_to(int32_t(width), 8), rows = round_up_to(int32_t(height), 4);
    uint64_t depth = screen_depth_of(int8_t(bpp & 0xFF));  // as the screen command carries it
    return columns * rows * depth / 8 <= SCREEN_PAGE_BYTES &&
           columns * rows * 4 <= uint64_t(CONVBUFF_SIDE) * CONVBUFF_SIDE * 4;
}

extern "C" {

GUESTCALL HRESULT DirectDrawEnumerateA(void* lpCallback, void* lpContext) {
    GUESTFUNC<BOOL(void* lpGUID, const char* lpDriverDescription, const char* lpDriverName, void* lpContext)> callback(
        lpCallback);
    callback(&DDOBJ, GUEST_TEXT("Quenby hxgfx Primary Video HAL"), GUEST_TEXT("HAL display"), lpContext);
    return DD_OK;
}

// The first call starts the render thread when no window exists yet: that thread then owns
// the OpenGL context that the first display mode opens.
GUESTCALL HRESULT DirectDrawCreate(void*, GUESTSLOT<void> lplpDD, void*) {
    if (!INIT) {
        FILL_DDSPECIAL_FUNCS();
        INIT = 1;
        if (RENDERTID == 0) {
            PRINT_LINE("Render Start by DDRAW create");
            STARTRENDERTHREAD();
        }
    }
    if (!lplpDD) return E_INVALIDARG;
    FILL_DDRAW_FUNCS();
    DDOBJ.funcs.address = GUEST_TABLE(DDRAW_FUNCS);
    DDOBJ.type = TYPE_IDIRECTDRAW;
    *lplpDD = &DDOBJ;
    return DD_OK;
}

GUESTCALL HRESULT IDirectDraw_0_QueryInterface(DDHEADER*, const void* riid, GUESTSLOT<void> ppv) {
    if (!riid) return E_INVALIDARG;
    int index = FINDGUID(riid);
    if (index == GUIDX_UNKNOWN) return DDERR_INVALIDOBJECT;
    void* object;
    if (index == GUIDX_IID_IDirectDraw2) {
        FILL_IDIRECTDRAW2_FUNCS();
        object = NEW_OBJECT(sizeof(DDHEADER), IDIRECTDRAW2_FUNCS, TYPE_IDIRECTDRAW2);
    } else if ((index == GUIDX_IID_IDirect3D || index == GUIDX_IID_IDirect3D2) && OFFERED.direct3d) {
        object = OFFERED.direct3d();
    } else {
        // Any other known identifier gets an object whose every method ends the program.
        FILL_DDSPECIAL_FUNCS();
        object = NEW_OBJECT(sizeof(DDHEADER), DDSPECIAL_FUNCS, TYPE_ISPECIAL);
    }
    *ppv = object;
    return S_OK;
}

GUESTCALL HRESULT IDirectDraw_2_Release(DDHEADER*) {
    return DD_OK;
}

GUESTCALL HRESULT IDirectDraw_3_Compact(DDHEADER*) {
    return DD_OK;
}

GUESTCALL HRESULT IDirectDraw_8_EnumDisplayModes(DDHEADER*, DWORD, const DDSURFACEDESC* lpDDSurfaceDesc,
                                                 void* lpContext,
                                                 GUESTFUNC<HRESULT(DDSURFACEDESC*, void*)> lpEnumModesCallback) {
    if (!lpEnumModesCallback) return E_INVALIDARG;
    DWORD filter = lpDDSurfaceDesc ? lpDDSurfaceDesc->ddpfPixelFormat.dwRGBBitCount : 0;
    GUEST_SCRATCH<DDSURFACEDESC> scratch;
    DDSURFACEDESC& desc = *scratch;
    fill_mode_head(&desc, 2, 60);
    for (const MODEFORMAT& depth : MODEFORMATS) {
        if (!depth_selected(depth.bpp, filter)) continue;
        for (const MODESIZE& size : MODESIZES) {
            desc.dwWidth = size.width;
            desc.dwHeight = size.height;
            desc.lPitch = static_cast<LONG>(size.width * (depth.bpp / 8));
            desc.ddpfPixelFormat = depth.format;
            if (lpEnumModesCallback(&desc, lpContext) == DDENUMRET_CANCEL) return DD_OK;
        }
    }
    return DD_OK;
}

GUESTCALL HRESULT IDirectDraw_10_FlipToGDISurface(DDHEADER*) {
    return DD_OK;
}

GUESTCALL HRESULT IDirectDraw_11_GetCaps(DDHEADER* self, DDCAPS_HEAD* lpDDDriverCaps, DDCAPS_HEAD* lpDDHELCaps) {
    if (!self) return DDERR_INVALIDOBJECT;
    if (!lpDDDriverCaps && !lpDDHELCaps) return E_INVALIDARG;
    for (DDCAPS_HEAD* caps : {lpDDDriverCaps, lpDDHELCaps}) {
        if (!caps) continue;
        caps->dwCaps = 0xF4FFFE41;
        caps->dwCaps2 = 0xFFFFFFFD;
        caps->dwCKeyCaps = 0xFFFFFF7F;
        caps->dwFXCaps = 0xFFFFFFEF;
        caps->dwFXAlphaCaps = 0xFFFFFFFF;
        caps->dwPalCaps = 0xFFFFFFFF;
        caps->dwSVCaps = 0xFFFFFFFF;
        caps->dwVidMemTotal = 0x1000000;
        caps->dwVidMemFree = 0x1000000;
        caps->dwMaxVisibleOverlays = 16;
    }
    return DD_OK;
}

// Once a mode is set, the mode reported is the window layer's screen (800 x 600 x 16),
// whatever the guest set; before, a fixed 640 x 480 x 16.
GUESTCALL HRESULT IDirectDraw_12_GetDisplayMode(DDHEADER*, DDSURFACEDESC* lpDDSurfaceDesc) {
    if (!lpDDSurfaceDesc) return DDERR_INVALIDPARAMS;
    if (RENDERMUTEX) LOCKMUTEX(RENDERMUTEX);
    window::Size size = window::screen_size();
    int32_t depth = window::screen_depth();
    int32_t pitch = window::screen_pitch();
    int32_t refresh = window::refresh_rate();
    if (RENDERMUTEX) UNLOCKMUTEX(RENDERMUTEX);
    if (BACKBUFFER.pixels) {
        fill_mode_head(lpDDSurfaceDesc, 1, DWORD(refresh));
        lpDDSurfaceDesc->dwWidth = DWORD(size.width);
        lpDDSurfaceDesc->dwHeight = DWORD(size.height);
        lpDDSurfaceDesc->lPitch = pitch;
        PIXELFORMAT_FIELDS(DWORD(depth), &lpDDSurfaceDesc->ddpfPixelFormat);
    } else {
        fill_mode_head(lpDDSurfaceDesc, 1, 0);
        lpDDSurfaceDesc->dwWidth = 640;
        lpDDSurfaceDesc->dwHeight = 480;
        lpDDSurfaceDesc->lPitch = 4;
        PIXELFORMAT_FIELDS(16, &lpDDSurfaceDesc->ddpfPixelFormat);
    }
    return DD_OK;
}

GUESTCALL HRESULT IDirectDraw_19_RestoreDisplayMode(DDHEADER*) {
    return DD_OK;
}

GUESTCALL HRESULT IDirectDraw_20_SetCooperativeLevel(DDHEADER*, HWND, DWORD) {
    return DD_OK;
}

// The OpenGL screen is set up again only when the guest asks for another mode than last
// time (as asked: 15 and 16 bits are different requests); the back buffer is set up for
// the mode every time. A mode whose frame would not fit the pages and the conversion
// buffer is refused.
GUESTCALL HRESULT IDirectDraw_21_SetDisplayMode(DDHEADER*, DWORD dwWidth, DWORD dwHeight, DWORD dwBPP) {
    static struct {
        DWORD width, height, bpp;
    } last;
    if (!DISPLAYMODEFITS(dwWidth, dwHeight, dwBPP)) {
        PRINTF_LINE("WARNING: IDirectDraw_21_SetDisplayMode: %ux%ux%u does not fit the screen pages", unsigned(dwWidth),
                    unsigned(dwHeight), unsigned(dwBPP));
        return DDERR_INVALIDMODE;
    }
    const bool same = BACKBUFFER.pixels && dwWidth == last.width && dwHeight == last.height && dwBPP == last.bpp;
    if (!same) {
        POSTCMD(CMD_SCREENRES, pack_halves(int32_t(dwWidth), int32_t(dwHeight)), pack_screenres_p2(140, int32_t(dwBPP), 1));
        FOLLOW_WINDOW_HANDLE();
    }
    last = {dwWidth, dwHeight, dwBPP};
    SETUPBACKBUFFER(dwWidth, dwHeight, dwBPP);
    return DD_OK;
}

GUESTCALL HRESULT iDirectDraw2_2_Release(DDHEADER* self) {
    FREE_OBJECT(self);
    return DD_OK;
}

GUESTCALL HRESULT iDirectDraw2_23_GetAvailableVidMem(DDHEADER*, DDSCAPS* lpDDSCaps, DWORD* lpdwTotal, DWORD* lpdwFree) {
    if (!lpDDSCaps) return DDERR_INVALIDCAPS;
    if (lpdwTotal) *lpdwTotal = 0x1000000;
    if (lpdwFree) *lpdwFree = 0x1000000;
    return DD_OK;
}

}  // extern "C"
