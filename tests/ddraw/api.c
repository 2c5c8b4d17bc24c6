/* DirectDraw through its published interfaces: every call goes through the function-table
 * slot the DirectX headers give it. Built without stack realignment, so the platform's
 * methods are entered from 4-byte aligned stacks. */
#include <stddef.h>

#include "frame_guest.h"
#include <dplay.h>

/* Counts the calls count_driver receives; its own address is passed as the enumeration context, so
   the callback can check that the same pointer comes back to it. */
static int drivers;
/* Returns TRUE to keep the enumeration going, so every driver the platform reports is counted, and
   _start's check that drivers equals 1 fails on zero drivers as well as on extra ones. */
static BOOL WINAPI count_driver(GUID* guid, LPSTR description, LPSTR name, LPVOID context) {
    ok(guid != NULL, "driver GUID");
    ok(strcmp(description, "Quenby hxgfx Primary Video HAL") == 0, "description '%s'", description);
    ok(strcmp(name, "HAL display") == 0, "name '%s'", name);
    ok(context == &drivers, "context");
    drivers++;
    return TRUE;
}

/* cancel_at is the count at which count_mode returns DDENUMRET_CANCEL; count starts at 0 and only
   grows, so a cancel_at of -1 never matches and the enumeration runs to its end. */
struct modes {
    int count;
    int cancel_at;
    DWORD first_width, first_bpp, last_width, last_height, last_bpp;
};
static HRESULT WINAPI count_mode(LPDDSURFACEDESC desc, LPVOID context) {
    struct modes* m = context;
    /* The first mode's width and depth are recorded only on the first call, while the last_ fields
       are overwritten on every call and so end up holding the final mode. */
    if (m->count == 0) {
        m->first_width = desc->dwWidth;
        m->first_bpp = desc->ddpfPixelFormat.dwRGBBitCount;
    }
    m->last_width = desc->dwWidth;
    m->last_height = desc->dwHeight;
    m->last_bpp = desc->ddpfPixelFormat.dwRGBBitCount;
    /* Every reported mode must carry a 108-byte dwSize, two back buffers and a 60 Hz refresh rate;
       one bad mode fails the check without stopping the count. */
    ok(desc->dwSize == 108 && desc->dwBackBufferCount == 2 && desc->dwRefreshRate == 60, "mode description");
    m->count++;
    /* With cancel_at 1, the first call raises count to 1 and returns DDENUMRET_CANCEL, so the
       check further down expects count 1 and still DD_OK from EnumDisplayModes. */
    return m->count == m->cancel_at ? DDENUMRET_CANCEL : DDENUMRET_OK;
}

/* Pins the sizes and offsets of the records this program hands to the methods, so that the field
   checks further down read the same bytes the methods fill in. */
static void check_layouts(void) {
    ok(sizeof(DDSURFACEDESC) == 108, "DDSURFACEDESC %d", (int)sizeof(DDSURFACEDESC));
    ok(offsetof(DDSURFACEDESC, lPitch) == 16, "lPitch");
    ok(offsetof(DDSURFACEDESC, dwRefreshRate) == 24, "dwRefreshRate");
    ok(offsetof(DDSURFACEDESC, lpSurface) == 36, "lpSurface");
    ok(offsetof(DDSURFACEDESC, ddpfPixelFormat) == 72, "ddpfPixelFormat");
    ok(offsetof(DDSURFACEDESC, ddsCaps) == 104, "ddsCaps");
    ok(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT");
    ok(offsetof(DDPIXELFORMAT, dwRGBBitCount) == 12, "dwRGBBitCount");
    ok(offsetof(DDPIXELFORMAT, dwRGBAlphaBitMask) == 28, "dwRGBAlphaBitMask");
    ok(offsetof(DDCAPS, dwCaps) == 4 && offsetof(DDCAPS, dwSVCaps) == 28, "DDCAPS head");
    ok(offsetof(DDCAPS, dwVidMemTotal) == 60 && offsetof(DDCAPS, dwVidMemFree) == 64, "DDCAPS memory");
    ok(offsetof(DDCAPS, dwMaxVisibleOverlays) == 68, "DDCAPS overlays");
    ok(sizeof(PALETTEENTRY) == 4 && sizeof(DDCOLORKEY) == 8 && sizeof(RECT) == 16, "small records");
    ok(sizeof(DIDATAFORMAT) == 24 && sizeof(DIOBJECTDATAFORMAT) == 16, "DirectInput formats");
}

/* Uses the pitch returned by the lock rather than width times 2, because rows can be longer than
   their pixels (a 100-pixel 16-bit row has pitch 208, not 200). If the lock gives no pointer, the
   loop is skipped and 0 is returned, but Unlock is still called. */
static int nonzero16(LPDIRECTDRAWSURFACE surface, int width, int height) {
    LONG pitch = 0;
    unsigned char* pixels = lock_surface(surface, &pitch);
    int n = 0;
    for (int y = 0; pixels && y < height; y++)
        for (int x = 0; x < width; x++) n += ((unsigned short*)(pixels + y * pitch))[x] != 0;
    IDirectDrawSurface_Unlock(surface, NULL);
    return n;
}

/* The description is zeroed first so that every field not set here, and every flag not listed in
   dwFlags, reads as zero; a failed creation is reported through ok and whatever surface then holds
   is returned. */
static LPDIRECTDRAWSURFACE offscreen(LPDIRECTDRAW dd, DWORD width, DWORD height, DWORD bits) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = bits;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    LPDIRECTDRAWSURFACE surface = NULL;
    ok(IDirectDraw_CreateSurface(dd, &desc, &surface, NULL) == DD_OK, "CreateSurface %dx%dx%d", (int)width,
       (int)height, (int)bits);
    return surface;
}

int _start(void) {
    check_layouts();
    HRESULT hr = DirectDrawEnumerateA(count_driver, &drivers);
    ok(hr == DD_OK && drivers == 1, "DirectDrawEnumerateA: hr %#x, %d drivers", hr, drivers);

    HWND hwnd = open_window();
    LPDIRECTDRAW dd = NULL, again = NULL;
    /* Both calls must succeed, and the next check requires them to return the same pointer, so
       DirectDrawCreate is expected to hand out one shared object. */
    ok(DirectDrawCreate(NULL, &dd, NULL) == DD_OK && DirectDrawCreate(NULL, &again, NULL) == DD_OK, "create");
    ok(dd != NULL && dd == again, "one DirectDraw object");
    ok(DirectDrawCreate(NULL, NULL, NULL) == DDERR_INVALIDPARAMS, "null result pointer");
    ok(IDirectDraw_SetCooperativeLevel(dd, hwnd, DDSCL_NORMAL) == DD_OK, "SetCooperativeLevel");

    /* QueryInterface */
    LPDIRECTDRAW2 dd2 = NULL, dd2b = NULL;
    ok(IDirectDraw_QueryInterface(dd, &IID_IDirectDraw2, (void**)&dd2) == DD_OK && dd2, "IDirectDraw2");
    /* A second query must give a distinct object, yet the next check requires both objects to
       point at one function table. */
    ok(IDirectDraw_QueryInterface(dd, &IID_IDirectDraw2, (void**)&dd2b) == DD_OK && dd2b != dd2, "a second one");
    ok(dd2 && dd2b && *(void**)dd2 == *(void**)dd2b, "sharing one table");
    DDSCAPS vidcaps = {DDSCAPS_VIDEOMEMORY};
    DWORD total = 0, free_mem = 0;
    hr = IDirectDraw2_GetAvailableVidMem(dd2, &vidcaps, &total, &free_mem);
    /* Video memory is expected to report 0x1000000 bytes total, all of it free. */
    ok(hr == DD_OK && total == 0x1000000 && free_mem == 0x1000000, "GetAvailableVidMem %#x %#x", total, free_mem);
    ok(IDirectDraw2_GetAvailableVidMem(dd2, NULL, &total, &free_mem) == DDERR_INVALIDCAPS, "no caps");
    /* The table pointer is read before the Release calls free dd2, because the loop over known
       identifiers compares row 4 against it afterwards. */
    void* dd2_table = dd2 ? *(void**)dd2 : NULL;
    /* Each Release returning 0 shows that each of the two objects held exactly one reference. */
    ok(IDirectDraw2_Release(dd2) == 0 && IDirectDraw2_Release(dd2b) == 0, "IDirectDraw2 Release");
    void* special = NULL;
    ok(IDirectDraw_QueryInterface(dd, &IID_IDirectDraw, &special) == DD_OK && special && special != dd, "special");
    void* d3d = NULL;
    ok(IDirectDraw_QueryInterface(dd, &IID_IDirect3D2, &d3d) == DD_OK && d3d, "IDirect3D2");
    /* Flipping the lowest bit of the last byte turns IID_IDirectDraw2 into an identifier the
       platform does not know; the check requires an error and the output pointer left holding
       0x1234. */
    GUID unknown = IID_IDirectDraw2;
    unknown.Data4[7] ^= 1;
    void* untouched = (void*)0x1234;
    ok(IDirectDraw_QueryInterface(dd, &unknown, &untouched) == DDERR_INVALIDOBJECT && untouched == (void*)0x1234,
       "unknown GUID");
    ok(IDirectDraw_QueryInterface(dd, NULL, &untouched) == E_INVALIDARG, "null GUID");

    /* Every identifier of the DirectX headers that the platform knows gives an object. */
    static const GUID* const known[47] = {
        &CLSID_DirectDraw, &CLSID_DirectDraw7, &CLSID_DirectDrawClipper, &IID_IDirectDraw, &IID_IDirectDraw2,
        &IID_IDirectDraw4, &IID_IDirectDraw7, &IID_IDirectDrawSurface, &IID_IDirectDrawSurface2,
        &IID_IDirectDrawSurface3, &IID_IDirectDrawSurface4, &IID_IDirectDrawSurface7, &IID_IDirectDrawPalette,
        &IID_IDirectDrawClipper, &IID_IDirectDrawColorControl, &IID_IDirectDrawGammaControl, &IID_IDirect3D,
        &IID_IDirect3D2, &IID_IDirect3D3, &IID_IDirect3D7, &IID_IDirect3DRampDevice, &IID_IDirect3DRGBDevice,
        &IID_IDirect3DHALDevice, &IID_IDirect3DMMXDevice, &IID_IDirect3DRefDevice, &IID_IDirect3DNullDevice,
        &IID_IDirect3DTnLHalDevice, &IID_IDirect3DDevice, &IID_IDirect3DDevice2, &IID_IDirect3DDevice3,
        &IID_IDirect3DDevice7, &IID_IDirect3DTexture, &IID_IDirect3DTexture2, &IID_IDirect3DLight,
        &IID_IDirect3DMaterial, &IID_IDirect3DMaterial2, &IID_IDirect3DMaterial3, &IID_IDirect3DExecuteBuffer,
        &IID_IDirect3DViewport, &IID_IDirect3DViewport2, &IID_IDirect3DViewport3, &IID_IDirect3DVertexBuffer,
        &IID_IDirect3DVertexBuffer7, &IID_IDirectPlay2A, &IID_IDirectPlay3A, &DPSPGUID_IPX, &DPSPGUID_SERIAL,
    };
    /* IDirectDraw2 (row 4) and Direct3D (rows 16 and 17) have tables of their own; every
     * other row gives a special object, all of which share one table. */
    void* special_table = *(void**)special;
    /* 47 matches the size of known, and i is the row number that the comments and checks use. */
    for (int i = 0; i < 47; i++) {
        void* object = NULL;
        ok(IDirectDraw_QueryInterface(dd, known[i], &object) == DD_OK && object, "known identifier %d", i);
        /* A failed query leaves object NULL, so the row is skipped rather than read through a null
           pointer. */
        if (!object) continue;
        void* table = *(void**)object;
        if (i == 4)
            ok(table == dd2_table, "row 4 is IDirectDraw2");
        else if (i == 16 || i == 17)
            ok(table == *(void**)d3d, "row %d is Direct3D", i);
        else
            ok(table == special_table, "row %d gives a special object", i);
    }

    /* Modes and capabilities */
    struct modes all = {0, -1, 0, 0, 0, 0, 0};
    /* The full list is expected to hold 24 modes, starting at 320 wide at 8 bits and ending at
       1024 by 768 at 32 bits. */
    ok(IDirectDraw_EnumDisplayModes(dd, 0, NULL, &all, count_mode) == DD_OK, "EnumDisplayModes");
    ok(all.count == 24 && all.first_width == 320 && all.first_bpp == 8 && all.last_width == 1024 &&
           all.last_height == 768 && all.last_bpp == 32,
       "24 modes: %d", all.count);
    DDSURFACEDESC filter;
    memset(&filter, 0, sizeof filter);
    filter.dwSize = sizeof filter;
    /* Only the bit count is set in the filter, while dwFlags stays zero; the check below expects 8
       modes, each of them 16-bit. */
    filter.ddpfPixelFormat.dwRGBBitCount = 16;
    struct modes sixteen = {0, -1, 0, 0, 0, 0, 0};
    IDirectDraw_EnumDisplayModes(dd, 0, &filter, &sixteen, count_mode);
    ok(sixteen.count == 8 && sixteen.first_bpp == 16, "16-bit modes: %d", sixteen.count);
    struct modes cancelled = {0, 1, 0, 0, 0, 0, 0};
    ok(IDirectDraw_EnumDisplayModes(dd, 0, NULL, &cancelled, count_mode) == DD_OK && cancelled.count == 1, "cancel");

    DDCAPS caps;
    memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    ok(IDirectDraw_GetCaps(dd, &caps, NULL) == DD_OK, "GetCaps");
    /* The check also requires that GetCaps leaves dwSize as the caller set it. */
    ok(caps.dwCaps == 0xF4FFFE41 && caps.dwVidMemTotal == 0x1000000 && caps.dwMaxVisibleOverlays == 16, "caps");
    ok(caps.dwSize == sizeof caps, "dwSize untouched");

    DDSURFACEDESC mode;
    memset(&mode, 0, sizeof mode);
    ok(IDirectDraw_GetDisplayMode(dd, &mode) == DD_OK, "GetDisplayMode");
    /* Before SetDisplayMode the reported mode is 640 by 480 with pitch 4, refresh rate 0, and a
       red mask of 0xF800. */
    ok(mode.dwWidth == 640 && mode.dwHeight == 480 && mode.lPitch == 4 && mode.dwRefreshRate == 0 &&
           mode.ddpfPixelFormat.dwRBitMask == 0xF800,
       "mode before: %dx%d pitch %d", (int)mode.dwWidth, (int)mode.dwHeight, (int)mode.lPitch);
    /* A 640 by 480 request is then expected to read back as 800 by 600, with pitch 1600 (800
       pixels times 2 bytes), one back buffer and a refresh rate above zero. */
    ok(IDirectDraw_SetDisplayMode(dd, 640, 480, 16) == DD_OK, "SetDisplayMode");
    memset(&mode, 0, sizeof mode);
    IDirectDraw_GetDisplayMode(dd, &mode);
    ok(mode.dwWidth == 800 && mode.dwHeight == 600 && mode.lPitch == 1600 && mode.dwBackBufferCount == 1 &&
           mode.ddpfPixelFormat.dwRGBBitCount == 16 && mode.dwRefreshRate > 0,
       "mode after: %dx%d pitch %d rate %d", (int)mode.dwWidth, (int)mode.dwHeight, (int)mode.lPitch,
       (int)mode.dwRefreshRate);

    /* The frame surfaces exchange their pages at every flip. */
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    /* DDSD_BACKBUFFERCOUNT must be set so that the count of 1 below is read, giving a primary with
       one attached back buffer. */
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    desc.dwBackBufferCount = 1;
    LPDIRECTDRAWSURFACE front = NULL, back = NULL;
    ok(IDirectDraw_CreateSurface(dd, &desc, &front, NULL) == DD_OK, "primary");
    DDSCAPS backcaps = {DDSCAPS_BACKBUFFER};
    ok(IDirectDrawSurface_GetAttachedSurface(front, &backcaps, &back) == DD_OK && back && back != front, "back");
    LONG pitch = 0;
    void* front_page = lock_surface(front, &pitch);
    ok(pitch == 1280, "primary pitch %d", (int)pitch);
    IDirectDrawSurface_Unlock(front, NULL);
    void* back_page = lock_surface(back, &pitch);
    IDirectDrawSurface_Unlock(back, NULL);
    /* Each surface is locked and unlocked in turn, so the two page addresses are compared only
       after both locks have been released. */
    ok(front_page && back_page && front_page != back_page, "two pages");
    /* After one flip, the addresses the two surfaces lock must be swapped: front now gives
       back_page and back gives front_page. */
    ok(IDirectDrawSurface_Flip(front, NULL, DDFLIP_WAIT) == DD_OK, "Flip");
    ok(lock_surface(front, &pitch) == back_page, "primary on the other page after a flip");
    IDirectDrawSurface_Unlock(front, NULL);
    ok(lock_surface(back, &pitch) == front_page, "back buffer on the other page after a flip");
    IDirectDrawSurface_Unlock(back, NULL);

    /* Off-screen surfaces */
    LPDIRECTDRAWSURFACE s100 = offscreen(dd, 100, 50, 16);
    memset(&desc, 0, sizeof desc);
    /* 100 pixels at 2 bytes make 200 bytes, but the check expects a pitch of 208. */
    ok(IDirectDrawSurface_GetSurfaceDesc(s100, &desc) == DD_OK && desc.lPitch == 208 && desc.dwWidth == 100,
       "100 x 50 x 16: pitch %d", (int)desc.lPitch);
    LPDIRECTDRAWSURFACE s24 = offscreen(dd, 8, 8, 24);
    DDPIXELFORMAT format;
    memset(&format, 0, sizeof format);
    /* A 24-bit request must come back as a 32-bit format whose top byte is the alpha mask. */
    ok(IDirectDrawSurface_GetPixelFormat(s24, &format) == DD_OK && format.dwRGBBitCount == 32 &&
           format.dwRGBAlphaBitMask == 0xFF000000,
       "24 becomes 32");
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    /* A second Lock must fail with DDERR_SURFACEBUSY while the first is held, and a second Unlock
       must fail with DDERR_NOTLOCKED. */
    ok(IDirectDrawSurface_Lock(s100, NULL, &desc, DDLOCK_WAIT, NULL) == DD_OK, "Lock");
    ok(IDirectDrawSurface_Lock(s100, NULL, &desc, DDLOCK_WAIT, NULL) == DDERR_SURFACEBUSY, "second Lock");
    ok(IDirectDrawSurface_Unlock(s100, NULL) == DD_OK, "Unlock");
    ok(IDirectDrawSurface_Unlock(s100, NULL) == DDERR_NOTLOCKED, "second Unlock");
    ok(IDirectDrawSurface_IsLost(s100) == DD_OK && IDirectDrawSurface_GetBltStatus(s100, DDGBS_ISBLTDONE) == DD_OK,
       "IsLost, GetBltStatus");

    LPDIRECTDRAWSURFACE src = offscreen(dd, 32, 32, 16), dst = offscreen(dd, 64, 64, 16);
    LONG src_pitch = 0;
    unsigned char* src_pixels = lock_surface(src, &src_pitch);
    for (int y = 0; src_pixels && y < 32; y++)
        for (int x = 0; x < 32; x++) ((unsigned short*)(src_pixels + y * src_pitch))[x] = 0x1234;
    IDirectDrawSurface_Unlock(src, NULL);
    RECT corners = {0, 0, 16, 16};
    ok(IDirectDrawSurface_Blt(dst, NULL, src, &corners, DDBLT_WAIT, NULL) == DD_OK, "Blt");
    /* Every source pixel is 0x1234, so a stretch over the whole 64 by 64 target would light 4096
       pixels. Expecting 17 times 17, that is 289, means an unscaled copy of columns and rows 0
       through 16, both ends included, into a target that was zero before. The second nonzero16
       call only feeds the message. */
    ok(nonzero16(dst, 64, 64) == 17 * 17, "both corners included: %d pixels", nonzero16(dst, 64, 64));
    ok(IDirectDrawSurface_Blt(back, NULL, src, NULL, DDBLT_WAIT, NULL) == DD_OK, "Blt into the back buffer");

    /* BltFast copies to the work page, whichever frame surface holds it now. */
    LPDIRECTDRAWSURFACE tile = offscreen(dd, 4, 4, 16);
    unsigned char* tile_pixels = lock_surface(tile, &src_pitch);
    for (int y = 0; tile_pixels && y < 4; y++)
        for (int x = 0; x < 4; x++) ((unsigned short*)(tile_pixels + y * src_pitch))[x] = 0x4321;
    IDirectDrawSurface_Unlock(tile, NULL);
    /* At this point the back buffer page already holds 0x1234 from the Blt above. The check
       requires exactly one of the two pages to start with the tile value 0x4321; the != of two
       comparisons is an exclusive or. */
    ok(IDirectDrawSurface_BltFast(front, 0, 0, tile, NULL, DDBLTFAST_NOCOLORKEY) == DD_OK, "BltFast");
    unsigned short* page_a = (unsigned short*)lock_surface(front, &pitch);
    IDirectDrawSurface_Unlock(front, NULL);
    unsigned short* page_b = (unsigned short*)lock_surface(back, &pitch);
    IDirectDrawSurface_Unlock(back, NULL);
    ok((page_a[0] == 0x4321) != (page_b[0] == 0x4321), "BltFast reached one page: %x %x", page_a[0], page_b[0]);

    void* same = NULL;
    /* Asking for IDirectDrawSurface2 must return the very same pointer, while plain
       IDirectDrawSurface must be refused with the output left unchanged. */
    ok(IDirectDrawSurface_QueryInterface(src, &IID_IDirectDrawSurface2, &same) == DD_OK && same == src, "Surface2");
    untouched = (void*)0x5678;
    ok(IDirectDrawSurface_QueryInterface(src, &IID_IDirectDrawSurface, &untouched) == E_NOINTERFACE &&
           untouched == (void*)0x5678,
       "IDirectDrawSurface refused");
    void* texture = NULL;
    ok(IDirectDrawSurface_QueryInterface(dst, &IID_IDirect3DTexture2, &texture) == DD_OK && texture, "texture");
    /* Both Release calls on src are expected to return 0. */
    ok(IDirectDrawSurface_Release(src) == 0 && IDirectDrawSurface_Release(src) == 0, "Release twice");

    /* Palettes and clippers */
    PALETTEENTRY entries[256];
    /* Every byte of every entry is 0x40. */
    memset(entries, 0x40, sizeof entries);
    LPDIRECTDRAWPALETTE palette = NULL;
    ok(IDirectDraw_CreatePalette(dd, DDPCAPS_8BIT, entries, &palette, NULL) == DD_OK && palette, "CreatePalette");
    /* Starting at 250 with a count of 10 runs past entry 255, and the call is still expected to
       return DD_OK. */
    ok(IDirectDrawPalette_SetEntries(palette, 0, 250, 10, entries) == DD_OK, "SetEntries past the end");
    ok(IDirectDrawSurface_SetPalette(front, palette) == DD_OK, "SetPalette");
    /* Release is expected to return 0 even though front was just given the palette, and the
       clipper check below expects the same after SetClipper. */
    ok(IDirectDrawPalette_Release(palette) == 0, "palette Release");
    LPDIRECTDRAWCLIPPER clipper = NULL;
    ok(IDirectDraw_CreateClipper(dd, 0, &clipper, NULL) == DD_OK && clipper, "CreateClipper");
    ok(IDirectDrawClipper_SetHWnd(clipper, 0, hwnd) == DD_OK, "SetHWnd");
    ok(IDirectDrawSurface_SetClipper(front, clipper) == DD_OK, "SetClipper");
    ok(IDirectDrawClipper_Release(clipper) == 0, "clipper Release");
    ok(IDirectDraw_Release(dd) == 0, "DirectDraw Release");
    char count[16];
    /* The number of checks run is written to checks.txt; write_file's comment says the test relies
       on it to know the guest got this far. */
    guest_format(count, sizeof count, "%d", guest_checks());
    write_file("checks.txt", count); /* the test knows the guest got this far */
    guest_finish();
}
