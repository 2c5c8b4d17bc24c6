// The cost of drawing a triangle through DrawPrimitive: posting the synchronous command,
// running the ring and emitting the vertices (fog, colour, dust, texture coordinates,
// position). Reports nanoseconds per triangle, or per point of a point list.
// usage: bench_draw [triangles] [--window]
//   Without --window no GL context is current, so the GL's entry points return at once and
//   what is measured is the platform's own work; with --window (needs DISPLAY) the calls go
//   to the real GL of an 800 x 600 window.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/ring.h"
#include "d3d/d3d.h"
#include "ground/process.h"
#include "win32/trace.h"

namespace {

double seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

D3DDEVICE2OBJ* make_device() {
    static DDSURFACE target;
    target.header.type = TYPE_DDSURFACE;
    void* out = nullptr;
    if (iDirect3D2_8_CreateDevice(nullptr, &MYGUIDS[GUIDX_IID_IDirect3DDevice2].guid, &target, &out) != D3D_OK) {
        fprintf(stderr, "no device\n");
        exit(1);
    }
    return static_cast<D3DDEVICE2OBJ*>(out);
}

struct Case {
    const char* name;
    DWORD primitive;
    int vertices;        // per draw
    bool colours_change; // every vertex a new colour (no help from the colour cache)
    bool fog, blend, dust;
};

// Runs `draws` DrawPrimitive calls of the case; returns nanoseconds per draw.
double run(D3DDEVICE2OBJ* device, const Case& c, int draws) {
    static D3DTLVERTEX v[64];
    for (int i = 0; i < 64; i++)
        v[i] = D3DTLVERTEX{float(10 + i * 7 % 600), float(10 + i * 13 % 400), 0.0f, 0.5f,
                           c.colours_change ? 0xFF101010u + uint32_t(i) * 0x10203u : 0xFF101010u,
                           uint32_t(i * 4) << 24, float(i) / 64.0f, float(i % 7) / 7.0f};
    OGL::FOG = c.fog ? -1 : 0;
    OGL::BLEND = c.blend ? -1 : 0;
    OGL::ISDUST = c.dust ? 1 : 0;
    const double start = seconds();
    for (int i = 0; i < draws; i++) {
        if (c.colours_change) v[0].color ^= 1;  // differs from the last vertex of the previous draw
        d3dDevice2_29_DrawPrimitive(device, c.primitive, 1, v, DWORD(c.vertices), 0);
    }
    return (seconds() - start) * 1e9 / draws;
}

}  // namespace

int main(int argc, char** argv) {
    G_FXSYNCMUTEX = CREATEMUTEX();
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    G_DSTARTTIME = TIMER();
    CONNECT_3D();
    int triangles = 200000;
    bool window = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--window") == 0)
            window = true;
        else
            triangles = atoi(argv[i]);
    }
    if (window) POSTCMD(CMD_SCREENRES, pack_halves(640, 480), pack_screenres_p2(4, 16, 1));
    D3DDEVICE2OBJ* device = make_device();
    const Case cases[] = {
        {"triangle, one colour", D3DPT_TRIANGLEFAN, 3, false, false, false, false},
        {"triangle, colours change", D3DPT_TRIANGLEFAN, 3, true, false, false, false},
        {"triangle, colours change, fog", D3DPT_TRIANGLEFAN, 3, true, true, false, false},
        {"triangle, colours change, fog, blended dust", D3DPT_TRIANGLEFAN, 3, true, true, true, true},
    };
    printf("%s GL, %d draws each\n", window ? "window" : "no", triangles);
    for (const Case& c : cases) {
        run(device, c, triangles / 10);  // warm up
        printf("  %-45s %8.1f ns per triangle\n", c.name, run(device, c, triangles));
    }
    const Case points = {"point list of 64", D3DPT_POINTLIST, 64, true, false, false, false};
    run(device, points, triangles / 640);
    printf("  %-45s %8.1f ns per point\n", points.name, run(device, points, triangles / 64) / 64);
    return 0;
}
