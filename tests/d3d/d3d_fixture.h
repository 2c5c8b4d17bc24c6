// What the Direct3D unit tests share besides the command log of tests/unit/ring_fixture.h:
// surfaces and devices made through the guest's calls.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"
#include "Emulated/ring.h"
#include "d3d/d3d.h"
#include "ddraw/ddraw.h"
#include "tests/unit/ring_fixture.h"

inline uint32_t operand(const void* address) {
    return uint32_t(reinterpret_cast<uintptr_t>(address));
}

// A surface made by CreateSurface: a texture surface (its texture name comes from the log's
// CMD_GENTEXTURES) or a plain one.
inline DDSURFACE* make_surface(DWORD width, DWORD height, DWORD bits, DWORD caps = DDSCAPS_TEXTURE) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat.dwRGBBitCount = bits;
    desc.ddsCaps.dwCaps = caps;
    DDSURFACE* surface = nullptr;
    IDirectDraw_6_CreateSurface(&DDOBJ, &desc, &surface, nullptr);
    return surface;
}

// The Direct3D object, and a device made by CreateDevice on a surface of its own.
struct Device {
    IDIRECT3D2OBJ* d3d = nullptr;
    DDSURFACE* target = nullptr;
    D3DDEVICE2OBJ* device = nullptr;
    Device() {
        void* object = nullptr;
        IDirectDraw_0_QueryInterface(&DDOBJ, &MYGUIDS[GUIDX_IID_IDirect3D2].guid, &object);
        d3d = static_cast<IDIRECT3D2OBJ*>(object);
        target = make_surface(64, 64, 16, 0);
        void* out = nullptr;
        iDirect3D2_8_CreateDevice(d3d, &MYGUIDS[GUIDX_IID_IDirect3DDevice2].guid, target, &out);
        device = static_cast<D3DDEVICE2OBJ*>(out);
        OGL::BLEND = OGL::FOG = OGL::ISDUST = 0;
        QALPHA[0] = QALPHA[1] = 0xFF000000;
    }
    ~Device() {
        free(device);
        ddSurface_2_Release(target);
        iDirect3D2_2_Release(d3d);
        CURRDEVICE = nullptr;
        OGL::BLEND = OGL::FOG = OGL::ISDUST = 0;
    }
};
