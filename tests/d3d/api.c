/* Direct3D through the published interfaces, as the game calls it: the records' sizes as the
 * DirectX headers declare them, the device enumeration, devices, viewports, materials, lights,
 * textures and their handles, the refusals, and methods called from stack frames aligned to
 * 4 bytes only. Writes checks.txt with the number of checks when it gets to the end. */
#define COBJMACROS
#define INITGUID
#include <windows.h>
#include <stddef.h>
#include <ddraw.h>
#include <d3d.h>

#include "setup.h"

/* Pushes nargs arguments (args[0] last, so first), calls fn from a frame lowered by shift
 * bytes; *imbalance: how far the stack pointer ended from where it was before the push. */
static DWORD call_shifted(void* fn, int nargs, const DWORD* args, DWORD shift, int* imbalance) {
    /* result is eax after the call; delta is esp after the call minus ebx, the lowered frame
       before the pushes. A callee that pops its own arguments leaves delta 0. For example, with
       three arguments it pops 12 bytes and esp is back at ebx, while a callee that pops nothing
       leaves 12. */
    DWORD result, delta;
    /* ebp holds esp from before the shift, so restoring it undoes both the shift and any
       imbalance. The loop counts ecx down from nargs, pushing args[nargs-1] first, so args[0]
       lands lowest, where the first argument goes. */
    __asm__ volatile(
        "push %%ebp\n\t"
        "mov %%esp, %%ebp\n\t"
        "sub %%edx, %%esp\n\t"
        "mov %%esp, %%ebx\n\t"
        "mov %%esi, %%ecx\n\t"
        "1: test %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "push -4(%%edi,%%ecx,4)\n\t"
        "dec %%ecx\n\t"
        "jmp 1b\n\t"
        "2: call *%%eax\n\t"
        "mov %%esp, %%edx\n\t"
        "sub %%ebx, %%edx\n\t"
        "mov %%ebp, %%esp\n\t"
        "pop %%ebp\n\t"
        : "=a"(result), "=d"(delta), "+S"(nargs), "+D"(args)
        : "a"(fn), "d"(shift)
        : "ebx", "ecx", "memory", "cc");
    *imbalance = (int)delta;
    return result;
}

/* Counts the calls to check_device. Its address is also the context passed to EnumDevices, so the
   callback can check that the context comes back unchanged. */
static int device_calls;
static GUID device_guid;

/* Compares the single device description field by field with fixed values. Returning
   D3DENUMRET_CANCEL stops after this first device, and main expects exactly one call. */
static HRESULT WINAPI check_device(GUID* guid, char* description, char* name, D3DDEVICEDESC* hw, D3DDEVICEDESC* hel,
                                   void* context) {
    device_calls++;
    /* Kept for main, which compares it with IID_IDirect3DDevice2. */
    device_guid = *guid;
    ok(context == &device_calls, "EnumDevices context");
    ok(strcmp(description, "Direct3D driver compatible emulation by Quenby") == 0, "description '%s'", description);
    ok(strcmp(name, "Quenby Larkspine OpenGL compatible HAL D3D device") == 0, "name '%s'", name);
    /* The same pointer must be given for the hardware and the software description. */
    ok(hw == hel, "one description for hardware and software");
    ok(hw->dwSize == sizeof(D3DDEVICEDESC) && hw->dwFlags == 0xFFFFFFFF && hw->dcmColorModel == D3DCOLOR_RGB,
       "size, flags, colour model");
    ok(hw->dtcTransformCaps.dwSize == 0 && hw->dtcTransformCaps.dwCaps == D3DTRANSFORMCAPS_CLIP, "transform caps");
    ok(hw->bClipping == (BOOL)0xFFFFFFFF, "clipping");
    ok(hw->dlcLightingCaps.dwSize == 16 && hw->dlcLightingCaps.dwLightingModel == D3DLIGHTINGMODEL_RGB &&
           hw->dlcLightingCaps.dwNumLights == 8,
       "lighting caps");
    ok(hw->dpcTriCaps.dwSize == 56 && hw->dpcTriCaps.dwMiscCaps == 0xFFFFFFEF &&
           hw->dpcTriCaps.dwTextureBlendCaps == 0x43 && hw->dpcTriCaps.dwTextureAddressCaps == 0xFFFFFFFD &&
           hw->dpcTriCaps.dwStippleHeight == 32 && hw->dpcLineCaps.dwShadeCaps == 0xFFFFFFFF,
       "primitive caps");
    ok(hw->dwDeviceRenderBitDepth == (DDBD_8 | DDBD_16 | DDBD_24 | DDBD_32) && hw->dwDeviceZBufferBitDepth == 0xF00,
       "depths");
    ok(hw->dwMaxBufferSize == 0 && hw->dwMaxVertexCount == 0xFFFF, "buffer and vertex count");
    ok(hw->dwMinTextureWidth == 32 && hw->dwMinTextureHeight == 32 && hw->dwMaxTextureWidth == 8192 &&
           hw->dwMaxTextureHeight == 8192,
       "texture sizes");
    ok(hw->dwMinStippleWidth == 0 && hw->dwMaxStippleWidth == 32 && hw->dwMaxStippleHeight == 32, "stipples");
    ok(hw->dwMaxTextureRepeat == 256 && hw->dwMaxTextureAspectRatio == 1 && hw->dwMaxAnisotropy == 16,
       "repeat, aspect, anisotropy");
    ok(hw->dvGuardBandLeft == 0 && hw->dvExtentsAdjust == 0 && hw->dwStencilCaps == 0 && hw->dwFVFCaps == 0,
       "zero fields");
    ok(hw->wMaxTextureBlendStages == 4 && hw->wMaxSimultaneousTextures == 4, "stages");
    return D3DENUMRET_CANCEL;
}

/* formats counts the callbacks. format_masks keeps, for each of the first five formats, its flags,
   its bit count and its red and alpha masks ORed together, in the column order of
   expected_formats. */
static int formats;
static DWORD format_masks[5][3];
static DDSURFACEDESC* format_record;

/* Each call returns D3DENUMRET_CANCEL, yet main expects five calls, so the enumeration must go on
   through every format regardless of the return value. */
static HRESULT WINAPI check_format(DDSURFACEDESC* desc, void* context) {
    ok(context == &formats, "EnumTextureFormats context");
    /* The first call's record pointer is remembered; each later call must pass the same pointer,
       one record refilled for each format. */
    if (formats == 0) format_record = desc;
    ok(desc == format_record, "one record");
    ok(desc->dwSize == sizeof *desc && desc->dwFlags == (DDSD_CAPS | DDSD_PIXELFORMAT) &&
           desc->ddsCaps.dwCaps == DDSCAPS_TEXTURE && desc->ddpfPixelFormat.dwSize == sizeof(DDPIXELFORMAT),
       "format record");
    if (formats < 5) {
        format_masks[formats][0] = desc->ddpfPixelFormat.dwFlags;
        format_masks[formats][1] = desc->ddpfPixelFormat.dwRGBBitCount;
        format_masks[formats][2] = desc->ddpfPixelFormat.dwRBitMask | desc->ddpfPixelFormat.dwRGBAlphaBitMask;
    }
    formats++;
    return D3DENUMRET_CANCEL;
}

int _start(void) {
    /* The records as the headers declare them. */
    ok(sizeof(D3DDEVICEDESC) == 252 && offsetof(D3DDEVICEDESC, dpcTriCaps) == 100 &&
           offsetof(D3DDEVICEDESC, dwMinTextureWidth) == 172 && offsetof(D3DDEVICEDESC, dwMaxTextureRepeat) == 204 &&
           offsetof(D3DDEVICEDESC, wMaxTextureBlendStages) == 248,
       "D3DDEVICEDESC layout");
    ok(sizeof(D3DTLVERTEX) == 32 && offsetof(D3DTLVERTEX, color) == 16 && offsetof(D3DTLVERTEX, tu) == 24,
       "D3DTLVERTEX layout");
    ok(sizeof(D3DVIEWPORT2) == 44 && sizeof(D3DMATERIAL) == 80 && offsetof(D3DMATERIAL, power) == 68, "records");

    struct frame_setup frame = open_frame(640, 480, 16);
    LPDIRECTDRAW dd = frame.dd;
    LPDIRECTDRAWSURFACE front = frame.front, back = frame.back;

    /* The Direct3D object and its device. */
    LPDIRECT3D2 d3d = NULL;
    /* Direct3D is reached through QueryInterface on the DirectDraw object, not created on its own. */
    ok(IDirectDraw_QueryInterface(dd, &IID_IDirect3D2, (void**)&d3d) == DD_OK && d3d, "IDirect3D2");
    ok(IDirect3D2_EnumDevices(d3d, check_device, &device_calls) == D3D_OK, "EnumDevices");
    ok(device_calls == 1, "EnumDevices calls %d times", device_calls);
    ok(IsEqualGUID(&device_guid, &IID_IDirect3DDevice2), "the device's GUID");
    LPDIRECT3DDEVICE2 device = NULL;
    /* The refusals come before the successful CreateDevice, so the !device check here sees the
       pointer the HAL refusal left NULL. */
    ok(IDirect3D2_CreateDevice(d3d, &IID_IDirect3DHALDevice, back, &device) == E_NOINTERFACE && !device, "HAL");
    ok(IDirect3D2_CreateDevice(d3d, &IID_IDirect3DDevice2, NULL, &device) == DDERR_INVALIDPARAMS, "no surface");
    ok(IDirect3D2_CreateDevice(d3d, &IID_IDirectDrawSurface3, back, &device) == E_NOINTERFACE, "other GUID");
    ok(IDirect3D2_CreateDevice(d3d, &IID_IDirect3DDevice2, back, &device) == D3D_OK && device, "CreateDevice");
    /* The sentinel pointer shows that a refused CreateLight leaves its output untouched. */
    LPDIRECT3DLIGHT light = (LPDIRECT3DLIGHT)0x1234;
    ok(IDirect3D2_CreateLight(d3d, &light, NULL) == DDERR_INVALIDPARAMS && light == (LPDIRECT3DLIGHT)0x1234, "light");

    ok(IDirect3DDevice2_EnumTextureFormats(device, check_format, &formats) == D3D_OK && formats == 5,
       "five texture formats: %d", formats);
    /* One row per format, in the order EnumTextureFormats must report them: flags, bit count, and
       red ORed with alpha mask. */
    const DWORD expected_formats[5][3] = {{DDPF_PALETTEINDEXED8 | DDPF_RGB, 8, 0},
                                          {DDPF_RGB, 8, 0xE0},
                                          {DDPF_ALPHAPIXELS | DDPF_RGB, 16, 0xFF00},
                                          {DDPF_RGB, 16, 0xF800},
                                          {DDPF_ALPHAPIXELS | DDPF_RGB, 16, 0xFC00}};
    ok(memcmp(format_masks, expected_formats, sizeof expected_formats) == 0, "formats in order");

    /* Viewports. */
    LPDIRECT3DVIEWPORT2 viewport = NULL, other = NULL;
    ok(IDirect3D2_CreateViewport(d3d, &viewport, NULL) == D3D_OK && viewport, "CreateViewport");
    ok(IDirect3D2_CreateViewport(d3d, NULL, NULL) == DDERR_INVALIDPARAMS, "CreateViewport without result");
    ok(IDirect3D2_CreateViewport(d3d, &other, NULL) == D3D_OK && other != viewport, "a second viewport");
    D3DVIEWPORT2 vp, got;
    memset(&vp, 0, sizeof vp);
    /* dwSize is 99 on purpose: the check below wants all 44 bytes back exactly as set, this dwSize
       included. */
    vp.dwSize = 99;
    vp.dwWidth = 640;
    vp.dvClipWidth = 2.0f;
    vp.dvMaxZ = 1.0f;
    /* Filling got with 0xAB makes a GetViewport2 that wrote nothing fail; a new viewport must read
       back zeros. */
    memset(&got, 0xAB, sizeof got);
    ok(IDirect3DViewport2_GetViewport2(viewport, &got) == D3D_OK && got.dwSize == 0 && got.dvMaxZ == 0, "empty");
    ok(IDirect3DViewport2_SetViewport2(viewport, &vp) == D3D_OK, "SetViewport2");
    ok(IDirect3DViewport2_GetViewport2(viewport, &got) == D3D_OK && memcmp(&got, &vp, sizeof vp) == 0,
       "the 44 bytes back, dwSize %u", got.dwSize);
    ok(IDirect3DDevice2_AddViewport(device, viewport) == D3D_OK, "AddViewport");
    ok(IDirect3DDevice2_AddViewport(device, NULL) == DDERR_INVALIDPARAMS, "AddViewport(NULL)");
    /* other was never added to the device, and the deletion still succeeds. */
    ok(IDirect3DDevice2_DeleteViewport(device, other) == D3D_OK, "DeleteViewport of another");
    ok(IDirect3DDevice2_SetCurrentViewport(device, NULL) == DDERR_INVALIDPARAMS, "SetCurrentViewport(NULL)");
    ok(IDirect3DDevice2_SetCurrentViewport(device, viewport) == D3D_OK, "SetCurrentViewport");
    /* Release returns 0 on the single reference, so the deletion above took no reference away. */
    ok(IDirect3DViewport2_Release(other) == 0, "viewport Release");

    /* Materials. */
    LPDIRECT3DMATERIAL2 material = NULL, second = NULL;
    ok(IDirect3D2_CreateMaterial(d3d, &material, NULL) == D3D_OK && material, "CreateMaterial");
    ok(IDirect3D2_CreateMaterial(d3d, &second, NULL) == D3D_OK && second, "a second material");
    D3DMATERIAL mat, mat_back;
    memset(&mat, 0, sizeof mat);
    mat.dwSize = sizeof mat;
    mat.diffuse.r = 0.5f;
    mat.power = 3.0f;
    ok(IDirect3DMaterial2_SetMaterial(material, &mat) == D3D_OK, "SetMaterial");
    memset(&mat_back, 0, sizeof mat_back);
    ok(IDirect3DMaterial2_GetMaterial(material, &mat_back) == D3D_OK && memcmp(&mat, &mat_back, sizeof mat) == 0,
       "GetMaterial");
    ok(IDirect3DMaterial2_SetMaterial(material, NULL) == DDERR_INVALIDPARAMS, "SetMaterial(NULL)");
    D3DMATERIALHANDLE h1 = 0, h2 = 0;
    ok(IDirect3DMaterial2_GetHandle(material, device, &h1) == D3D_OK && h1 == (D3DMATERIALHANDLE)material, "handle");
    ok(IDirect3DMaterial2_GetHandle(second, device, &h2) == D3D_OK && h2 != h1, "distinct handles");
    ok(IDirect3DDevice2_SetLightState(device, D3DLIGHTSTATE_MATERIAL, h1) == D3D_OK, "SetLightState");
    ok(IDirect3DMaterial2_Release(second) == 0, "material Release");

    /* Textures and their handles. */
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    /* 32 by 32 is the smallest texture size check_device expects the description to report. */
    desc.dwWidth = 32;
    desc.dwHeight = 32;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = 16;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    LPDIRECTDRAWSURFACE surface = NULL;
    ok(IDirectDraw_CreateSurface(dd, &desc, &surface, NULL) == DD_OK, "texture surface");
    LPDIRECT3DTEXTURE2 texture = NULL;
    ok(IDirectDrawSurface_QueryInterface(surface, &IID_IDirect3DTexture2, (void**)&texture) == DD_OK && texture,
       "IDirect3DTexture2");
    D3DTEXTUREHANDLE handle = 0;
    ok(IDirect3DTexture2_GetHandle(texture, device, NULL) == DDERR_INVALIDPARAMS, "GetHandle(NULL)");
    /* A texture handle is the surface pointer. Selecting it succeeds, while the material's handle
       is refused as a texture. */
    ok(IDirect3DTexture2_GetHandle(texture, device, &handle) == D3D_OK && handle == (D3DTEXTUREHANDLE)surface,
       "the handle is the surface");
    ok(IDirect3DDevice2_SetRenderState(device, D3DRENDERSTATE_TEXTUREHANDLE, handle) == D3D_OK, "select");
    ok(IDirect3DDevice2_SetRenderState(device, D3DRENDERSTATE_TEXTUREHANDLE, (DWORD)material) == DDERR_INVALIDPARAMS,
       "a material is no texture");

    /* Scenes, and what DrawPrimitive refuses. */
    D3DTLVERTEX v[3];
    memset(v, 0, sizeof v);
    for (int i = 0; i < 3; i++) {
        /* The three vertices are (10,10), (60,10) and (10,60). */
        v[i].sx = (float)(10 + 50 * (i == 1));
        v[i].sy = (float)(10 + 50 * (i == 2));
        v[i].rhw = 1.0f;
        v[i].color = 0xFF808080;
    }
    /* A second BeginScene inside a scene is accepted too. */
    ok(IDirect3DDevice2_BeginScene(device) == D3D_OK && IDirect3DDevice2_BeginScene(device) == D3D_OK, "Begin twice");
    ok(IDirect3DDevice2_DrawPrimitive(device, D3DPT_TRIANGLEFAN, D3DVT_TLVERTEX, NULL, 3, 0) == DDERR_INVALIDPARAMS,
       "no vertices");
    /* 0x10000 is one more than the dwMaxVertexCount of 0xFFFF that check_device expects. */
    ok(IDirect3DDevice2_DrawPrimitive(device, D3DPT_TRIANGLEFAN, D3DVT_TLVERTEX, v, 0x10000, 0) == DDERR_INVALIDPARAMS,
       "too many vertices");
    ok(IDirect3DDevice2_DrawPrimitive(device, D3DPT_TRIANGLEFAN, 0, v, 3, 0) == DDERR_INVALIDPARAMS, "vertex type 0");
    ok(IDirect3DDevice2_DrawPrimitive(device, 0, D3DVT_TLVERTEX, v, 3, 0) == DDERR_INVALIDPARAMS, "primitive 0");
    ok(IDirect3DDevice2_DrawPrimitive(device, D3DPT_TRIANGLEFAN, D3DVT_TLVERTEX, v, 0, 0) == D3D_OK, "nothing");
    /* A device method called with another object. */
    ok(device->lpVtbl->SetRenderState((LPDIRECT3DDEVICE2)viewport, D3DRENDERSTATE_SHADEMODE, 1) ==
           DDERR_INVALIDOBJECT,
       "SetRenderState on a viewport");

    /* Methods that compute with floats, from frames aligned to 4 bytes only. */
    for (unsigned shift = 0; shift <= 12; shift += 4) {
        /* Each argument list starts with the object pointer, which the method takes as its first
           argument, as call_shifted pushes it last. */
        const DWORD draw[6] = {(DWORD)device, D3DPT_TRIANGLEFAN, D3DVT_TLVERTEX, (DWORD)v, 3, 0};
        const DWORD fog[3] = {(DWORD)device, D3DRENDERSTATE_FOGCOLOR, 0x00FF8000};
        const DWORD get[2] = {(DWORD)viewport, (DWORD)&got};
        struct {
            const char* name;
            void* method;
            int nargs;
            const DWORD* args;
        } calls[] = {{"DrawPrimitive", (void*)device->lpVtbl->DrawPrimitive, 6, draw},
                     {"SetRenderState", (void*)device->lpVtbl->SetRenderState, 3, fog},
                     {"GetViewport2", (void*)viewport->lpVtbl->GetViewport2, 2, get}};
        for (unsigned i = 0; i < sizeof calls / sizeof calls[0]; i++) {
            int imbalance = 0;
            DWORD hr = call_shifted(calls[i].method, calls[i].nargs, calls[i].args, shift, &imbalance);
            /* A nonzero imbalance means the method popped more or fewer bytes than its arguments
               take. */
            ok(hr == D3D_OK && imbalance == 0, "%s shift %u: %#x, stack off by %d", calls[i].name, shift, hr,
               imbalance);
        }
    }
    /* A single EndScene closes the scene opened twice above. */
    ok(IDirect3DDevice2_EndScene(device) == D3D_OK, "EndScene");
    ok(IDirectDrawSurface_Flip(front, NULL, DDFLIP_WAIT) == DD_OK, "Flip");

    /* Each object must reach zero references: the texture, then the device, then the material,
       viewport and Direct3D object. */
    ok(IDirect3DTexture2_Release(texture) == 0, "texture Release");
    ok(IDirect3DDevice2_Release(device) == 0, "device Release");
    ok(IDirect3DMaterial2_Release(material) == 0 && IDirect3DViewport2_Release(viewport) == 0, "Release");
    ok(IDirect3D2_Release(d3d) == 0, "IDirect3D2 Release");
    /* checks.txt is written only here, so its presence shows the run reached the end, and it holds
       the count of checks made. */
    char count[16];
    guest_format(count, sizeof count, "%d", guest_checks());
    write_file("checks.txt", count);
    guest_finish();
}
