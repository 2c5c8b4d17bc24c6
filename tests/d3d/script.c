/* A Direct3D guest driven by a script that the test writes (script.bin): each operation is one
 * of the guest's calls, so that a test can lay out a scene, its states and textures as data
 * and compare the GL calls that come out with what it computes itself.
 *
 * The script is a sequence of little-endian 32-bit words: an operation code, then its
 * arguments. The result of every DirectDraw and Direct3D call it makes is kept, in order, and
 * written to results.bin when the script ends. */
#define COBJMACROS
#define INITGUID
#include <windows.h>
#include <ddraw.h>
#include <d3d.h>

#include "setup.h"

enum {
    OP_END = 0,
    OP_MODE = 1,        /* width, height, bpp: display mode, primary surface and back buffer */
    OP_DEVICE = 2,      /* the Direct3D object, a device on the back buffer, a current viewport */
    OP_TEXTURE = 3,     /* index, width, height, bpp, caps: a surface, its texture object, its handle */
    OP_PIXELS = 4,      /* index, bytes per row, rows...: Lock, rows copied at the pitch, Unlock */
    OP_STATE = 5,       /* state, value: SetRenderState */
    OP_HANDLE = 6,      /* index: SetRenderState(TEXTUREHANDLE, handle of the texture) */
    OP_DRAW = 7,        /* primitive, vertex type, count, count x 8 words of D3DTLVERTEX */
    OP_FLIP = 8,        /* Flip */
    OP_OVERLAY = 9,     /* left, top, right, bottom, colour: the back page in the key colour but for a rectangle */
    OP_READY = 10,      /* writes the file "ready" */
    OP_LABEL = 11,      /* where OP_AGAIN goes back to */
    OP_AGAIN = 12,      /* back to the label, for ever */
    OP_RELEASE_TEXTURE = 13, /* index: the texture object's Release */
    OP_RELEASE_DEVICE = 14,
    OP_SCENE = 15,      /* 1: BeginScene, 0: EndScene */
    OP_ISLOST = 16,     /* index: IsLost of the texture's surface */
    OP_RELEASE_SURFACE = 17, /* index: the texture surface's Release */
    OP_TEXTURE_FORMAT = 18, /* index, width, height, flags, bits, red, green, blue, alpha masks, caps */
    OP_OVERLAY_ROWS = 19, /* top, count, words, words of 16-bit pixels: count rows of the back page */
};

#define MAX_WORDS (256 * 1024)
#define MAX_TEXTURES 16
#define KEY_COLOUR 0x0801

static DWORD script[MAX_WORDS];
static HRESULT results[4096];
static int result_count;

static LPDIRECTDRAW dd;
static LPDIRECTDRAWSURFACE front, back;
static LPDIRECT3D2 d3d;
static LPDIRECT3DDEVICE2 device;
static LPDIRECT3DVIEWPORT2 viewport;
static LPDIRECTDRAWSURFACE surfaces[MAX_TEXTURES];
static LPDIRECT3DTEXTURE2 textures[MAX_TEXTURES];
static D3DTEXTUREHANDLE handles[MAX_TEXTURES];
static DWORD mode_width, mode_height;

static void keep(HRESULT hr) {
    if (result_count < (int)(sizeof results / sizeof results[0])) results[result_count++] = hr;
}

static void write_data(const char* name, const void* data, DWORD size) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    WriteFile(file, data, size, &written, NULL);
    CloseHandle(file);
}

static DWORD read_script(void) {
    HANDLE file = CreateFileA("script.bin", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD size = GetFileSize(file, NULL), got = 0;
    ok(size <= sizeof script, "script of %u bytes", size);
    ReadFile(file, script, size < sizeof script ? size : sizeof script, &got, NULL);
    CloseHandle(file);
    return got / 4;
}

static void set_mode(DWORD width, DWORD height, DWORD bpp) {
    mode_width = width;
    mode_height = height;
    keep(IDirectDraw_SetDisplayMode(dd, width, height, bpp));
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    desc.dwBackBufferCount = 1;
    keep(IDirectDraw_CreateSurface(dd, &desc, &front, NULL));
    DDSCAPS caps = {DDSCAPS_BACKBUFFER};
    keep(IDirectDrawSurface_GetAttachedSurface(front, &caps, &back));
}

static HRESULT WINAPI take_device(GUID* guid, char* description, char* name, D3DDEVICEDESC* hardware,
                                  D3DDEVICEDESC* software, void* context) {
    (void)description, (void)name, (void)hardware, (void)software;
    *(GUID*)context = *guid;
    return D3DENUMRET_OK;
}

static void open_device(void) {
    keep(IDirectDraw_QueryInterface(dd, &IID_IDirect3D2, (void**)&d3d));
    GUID guid;
    memset(&guid, 0, sizeof guid);
    keep(IDirect3D2_EnumDevices(d3d, take_device, &guid));
    keep(IDirect3D2_CreateDevice(d3d, &guid, back, &device));
    keep(IDirect3D2_CreateViewport(d3d, &viewport, NULL));
    keep(IDirect3DDevice2_AddViewport(device, viewport));
    keep(IDirect3DDevice2_SetCurrentViewport(device, viewport));
}

/* format: flags, bits and the red, green, blue and alpha masks of the pixel format. */
static void create_texture(DWORD index, DWORD width, DWORD height, const DWORD format[6], DWORD caps) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = format[0];
    desc.ddpfPixelFormat.dwRGBBitCount = format[1];
    desc.ddpfPixelFormat.dwRBitMask = format[2];
    desc.ddpfPixelFormat.dwGBitMask = format[3];
    desc.ddpfPixelFormat.dwBBitMask = format[4];
    desc.ddpfPixelFormat.dwRGBAlphaBitMask = format[5];
    desc.ddsCaps.dwCaps = caps;
    keep(IDirectDraw_CreateSurface(dd, &desc, &surfaces[index], NULL));
    keep(IDirectDrawSurface_QueryInterface(surfaces[index], &IID_IDirect3DTexture2, (void**)&textures[index]));
    keep(IDirect3DTexture2_GetHandle(textures[index], device, &handles[index]));
}

/* Rows of `row_bytes` from the script into the surface, at its pitch. */
static const DWORD* fill_pixels(LPDIRECTDRAWSURFACE surface, DWORD row_bytes, DWORD rows, const DWORD* data) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    keep(IDirectDrawSurface_Lock(surface, NULL, &desc, DDLOCK_WAIT, NULL));
    for (DWORD y = 0; y < rows; y++)
        memcpy((unsigned char*)desc.lpSurface + y * desc.lPitch, (const unsigned char*)data + y * row_bytes,
               row_bytes);
    keep(IDirectDrawSurface_Unlock(surface, NULL));
    return data + (row_bytes * rows + 3) / 4;
}

static void paint_overlay(DWORD left, DWORD top, DWORD right, DWORD bottom, WORD colour) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    if (IDirectDrawSurface_Lock(back, NULL, &desc, DDLOCK_WAIT, NULL) != DD_OK) return;
    for (DWORD y = 0; y < mode_height; y++) {
        WORD* row = (WORD*)((unsigned char*)desc.lpSurface + y * desc.lPitch);
        for (DWORD x = 0; x < mode_width; x++)
            row[x] = (x >= left && x < right && y >= top && y < bottom) ? colour : KEY_COLOUR;
    }
    IDirectDrawSurface_Unlock(back, NULL);
}

static void paint_rows(DWORD top, DWORD count, DWORD words, const DWORD* pixels) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    if (IDirectDrawSurface_Lock(back, NULL, &desc, DDLOCK_WAIT, NULL) != DD_OK) return;
    for (DWORD y = top; y < top + count && y < mode_height; y++)
        memcpy((unsigned char*)desc.lpSurface + y * desc.lPitch, pixels, words * 4);
    IDirectDrawSurface_Unlock(back, NULL);
}

int _start(void) {
    DWORD words = read_script();
    dd = create_directdraw(open_window());
    DWORD label = 0;
    DWORD pc = 0;
    while (pc < words) {
        const DWORD* a = &script[pc + 1];
        switch (script[pc]) {
        case OP_END:
            pc = words;
            continue;
        case OP_MODE:
            set_mode(a[0], a[1], a[2]);
            pc += 4;
            break;
        case OP_DEVICE:
            open_device();
            pc += 1;
            break;
        case OP_TEXTURE: {
            const DWORD format[6] = {DDPF_RGB, a[3], 0, 0, 0, 0};
            create_texture(a[0], a[1], a[2], format, a[4]);
            pc += 6;
            break;
        }
        case OP_TEXTURE_FORMAT:
            create_texture(a[0], a[1], a[2], a + 3, a[9]);
            pc += 11;
            break;
        case OP_PIXELS: {
            const DWORD* next = fill_pixels(surfaces[a[0]], a[1], a[2], a + 3);
            pc = (DWORD)(next - script);
            break;
        }
        case OP_STATE:
            keep(IDirect3DDevice2_SetRenderState(device, (D3DRENDERSTATETYPE)a[0], a[1]));
            pc += 3;
            break;
        case OP_HANDLE:
            keep(IDirect3DDevice2_SetRenderState(device, D3DRENDERSTATE_TEXTUREHANDLE,
                                                 a[0] == 0xFFFFFFFF ? 0 : handles[a[0]]));
            pc += 2;
            break;
        case OP_DRAW:
            keep(IDirect3DDevice2_DrawPrimitive(device, (D3DPRIMITIVETYPE)a[0], (D3DVERTEXTYPE)a[1], (void*)(a + 3),
                                                a[2], 0));
            pc += 4 + a[2] * 8;
            break;
        case OP_FLIP:
            keep(IDirectDrawSurface_Flip(front, NULL, DDFLIP_WAIT));
            pc += 1;
            break;
        case OP_OVERLAY:
            paint_overlay(a[0], a[1], a[2], a[3], (WORD)a[4]);
            pc += 6;
            break;
        case OP_OVERLAY_ROWS:
            paint_rows(a[0], a[1], a[2], a + 3);
            pc += 4 + a[2];
            break;
        case OP_READY:
            write_data("ready", "ready", 5);
            pc += 1;
            break;
        case OP_LABEL:
            label = pc + 1;
            pc += 1;
            break;
        case OP_AGAIN:
            pc = label;
            break;
        case OP_RELEASE_TEXTURE:
            keep(IDirect3DTexture2_Release(textures[a[0]]));
            pc += 2;
            break;
        case OP_RELEASE_DEVICE:
            keep(IDirect3DDevice2_Release(device));
            pc += 1;
            break;
        case OP_SCENE:
            keep(a[0] ? IDirect3DDevice2_BeginScene(device) : IDirect3DDevice2_EndScene(device));
            pc += 2;
            break;
        case OP_ISLOST:
            keep(IDirectDrawSurface_IsLost(surfaces[a[0]]));
            pc += 2;
            break;
        case OP_RELEASE_SURFACE:
            keep(IDirectDrawSurface_Release(surfaces[a[0]]));
            pc += 2;
            break;
        default:
            ok(0, "unknown operation %u at word %u", script[pc], pc);
            pc = words;
            continue;
        }
    }
    write_data("results.bin", results, result_count * sizeof results[0]);
    guest_finish();
}
