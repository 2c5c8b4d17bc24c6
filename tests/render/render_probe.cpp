// Drives the window layer and the render command ring outside a guest, for the end-to-end
// tests that look at the real window (xwininfo, xdotool) and the real GL calls (apitrace).
//
//   render_probe screens    the first screen, then the modes 640x480x16, 642x481x24, 320x200x8
//   render_probe commands   the first screen, then one of each GL command
//   render_probe thread     the render thread started before any window; commands from main
//   render_probe fullscreen the first screen at the desktop's size
//   render_probe events S   the window; prints its events for S seconds or until it closes
//   render_probe close ID   asks the window ID to close, as a window manager does
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/ring.h"
#include "dinput/dinput.h"
#include "ground/process.h"
#include "win32/trace.h"
#include "win32/user32.h"
#include "window/window.h"

namespace {

// As CreateWindowExA and SetDisplayMode do: the screen command, then the guest's handle.
void post_screen(int width, int height, int depth, int flags) {
    POSTCMD(CMD_SCREENRES, pack_halves(width, height), pack_screenres_p2(flags, depth, 1));
    FOLLOW_WINDOW_HANDLE();
    printf("screen %dx%dx%d: SCRX=%d SCRY=%d BPP=%d OFX=%g OFY=%g CONVBUFF=%s TEXTURE=%u,%u,%u,%u SPLIT=%d "
           "MAXTEXSZ=%d window=%s\n",
           width, height, depth, OGL::SCRX, OGL::SCRY, OGL::BPP, OGL::OFX, OGL::OFY,
           OGL::CONVBUFF ? "yes" : "no", OGL::TEXTURE[0], OGL::TEXTURE[1], OGL::TEXTURE[2], OGL::TEXTURE[3],
           OGL::SPLIT, OGL::MAXTEXSZ, G_HXWND ? "yes" : "no");
}

int screens() {
    post_screen(64, 64, 8, 4);
    bool pages_apart = OGL::SCRPTR && OGL::SCRPTR2 && OGL::SCRPTR != OGL::SCRPTR2;
    // A later mode clears both whole pages.
    memset(OGL::SCRPTR, 0xAB, SCREEN_PAGE_BYTES);
    memset(OGL::SCRPTR2, 0xCD, SCREEN_PAGE_BYTES);
    post_screen(640, 480, 16, 140);
    bool cleared = OGL::SCRPTR[0] == 0 && OGL::SCRPTR[SCREEN_PAGE_BYTES - 1] == 0 && OGL::SCRPTR2[0] == 0 &&
                   OGL::SCRPTR2[SCREEN_PAGE_BYTES - 1] == 0;
    post_screen(642, 481, 24, 140);
    post_screen(320, 200, 8, 140);
    printf("pages apart: %s, cleared: %s, handle matches: %s\n", pages_apart ? "yes" : "no", cleared ? "yes" : "no",
           uintptr_t(G_HXWND) == window::handle() ? "yes" : "no");
    window::Size size = window::screen_size();
    printf("screen %dx%d, depth %d, pitch %d, refresh %d Hz\n", size.width, size.height, window::screen_depth(),
           window::screen_pitch(), window::refresh_rate());
    return 0;
}

// A first screen of the desktop's size asks for full screen: the display changes to the
// window's size when it offers that mode, and the window stays 800 x 600 in any case.
int fullscreen() {
    window::Size desktop = window::desktop_size();
    post_screen(-1, -1, 16, 4);
    Display* display = XOpenDisplay(nullptr);
    ::Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(display, window::handle(), &root, &x, &y, &width, &height, &border, &depth);
    printf("desktop %dx%d, window %ux%u at %d,%d\n", desktop.width, desktop.height, width, height, x, y);
    XCloseDisplay(display);
    return 0;
}

// A surface record as far as CMD_BINDTEXTURE reads it.
struct FakeSurface {
    uint8_t bytes[168];
    void set_name(int32_t name) { memcpy(bytes + SURFACE_TEXTURE_NAME_OFFSET, &name, 4); }
    uint8_t bind_error() const { return bytes[SURFACE_BIND_ERROR_OFFSET]; }
};

int commands() {
    post_screen(64, 64, 8, 4);
    static const GLfloat fog_colour[4] = {0.25f, 0.5f, 0.75f, 0.125f};
    static const GLfloat density[1] = {0.5f};
    static const GLfloat ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    static const GLint shininess[1] = {3};
    float start = 2.5f;
    uint32_t start_bits;
    memcpy(&start_bits, &start, 4);
    PRINT_LINE("-- commands");
    POSTCMD(CMD_FOGFV, 0, GL_FOG_COLOR, uint32_t(uintptr_t(fog_colour)));
    POSTCMD(CMD_FOGFV, 0, GL_FOG_DENSITY, uint32_t(uintptr_t(density)));
    POSTCMD(CMD_MATERIALFV, GL_FRONT, GL_AMBIENT, uint32_t(uintptr_t(ambient)));
    POSTCMD(CMD_MATERIALIV, GL_FRONT, GL_SHININESS, uint32_t(uintptr_t(shininess)));
    POSTCMD(CMD_ENABLE, GL_BLEND);
    POSTCMD(CMD_DISABLE, GL_BLEND);
    POSTCMD(CMD_SHADEMODEL, GL_FLAT);
    POSTCMD(CMD_HINT, 0, GL_FOG_HINT, GL_NICEST);
    POSTCMD(CMD_TEXENVI, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    POSTCMD(CMD_FOGF, GL_FOG_START, start_bits);
    POSTCMD(CMD_FOGI, 0, GL_FOG_MODE, GL_LINEAR);
    POSTCMD(CMD_TEXPARAMETERI, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    POSTCMD(CMD_BLENDFUNC, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    POSTCMD(CMD_FLUSH);
    POSTCMD(CMD_VIEWPORT, pack_halves(320, 200));

    // Binding: a surface's texture, no surface, and a name the GL refuses for this target
    // (a 2D texture bound as a cube map).
    PRINT_LINE("-- binding");
    FakeSurface surface{};
    surface.set_name(int32_t(OGL::TEXTURE[0]));
    POSTCMD(CMD_BINDTEXTURE, GL_TEXTURE_2D, uint32_t(uintptr_t(&surface)));
    printf("bound %u: LASTBIND=%u error=%u\n", OGL::TEXTURE[0], OGL::LASTBIND, surface.bind_error());
    POSTCMD(CMD_BINDTEXTURE, GL_TEXTURE_2D, 0);
    printf("bound none: LASTBIND=%u\n", OGL::LASTBIND);
    POSTCMD(CMD_BINDTEXTURE, GL_TEXTURE_CUBE_MAP, uint32_t(uintptr_t(&surface)));
    printf("bound wrong target: LASTBIND=%u error=%u\n", OGL::LASTBIND, surface.bind_error());

    // Deleting the bound texture unbinds it first; a name not marked live is still deleted.
    PRINT_LINE("-- deleting");
    GLuint names[2] = {0, 0};
    glGenTextures(2, names);  // the probe owns the context: it is the ring's thread
    GLTEXTURES[names[0]] = 1;
    OGL::LASTBIND = names[0];
    POSTCMD(CMD_DELETETEXTURES, 1, uint32_t(uintptr_t(&names[0])));
    printf("deleted %u: live=%d LASTBIND=%u\n", names[0], GLTEXTURES[names[0]], OGL::LASTBIND);
    POSTCMD(CMD_DELETETEXTURES, 1, uint32_t(uintptr_t(&names[1])));

    window::Image* image = nullptr;
    POSTCMD(CMD_IMAGECREATE, uint32_t(uintptr_t(&image)), pack_imagecreate_p2(100, 50, 16), 0x1234);
    printf("image: %s pitch=%u\n", image ? "yes" : "no", image ? image->pitch : 0);
    return 0;
}

// The render thread runs before any window: the window, its context and every GL call
// belong to it, while the commands come from the main thread.
int thread() {
    STARTRENDERTHREAD();
    printf("render thread started: %s\n", RENDERTID != 0 && RENDERTID != THREADID() ? "yes" : "no");
    post_screen(64, 64, 8, 4);
    static const GLfloat fog_colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    POSTCMD(CMD_ENABLE, GL_BLEND);
    POSTCMD(CMD_FOGFV, 0, GL_FOG_COLOR, uint32_t(uintptr_t(fog_colour)));
    window::Image* image = nullptr;
    POSTCMD(CMD_IMAGECREATE, uint32_t(uintptr_t(&image)), pack_imagecreate_p2(8, 8, 32), 0);
    post_screen(640, 480, 16, 140);
    POSTCMD(CMD_DISABLE, GL_BLEND);
    POSTCMD(CMD_FLUSH);
    // Asynchronous commands are executed soon after, in order.
    for (int i = 0; i < 2000 && G_FXCNT.load() != 0; i++) SLEEPMS(1);
    printf("image: %s, main thread context: %s, pending: %d\n", image ? "yes" : "no",
           glXGetCurrentContext() ? "yes" : "none", G_FXCNT.load());
    return 0;
}

const char* kind_name(uint32_t kind) {
    switch (kind) {
    case window::KEY_PRESS: return "press";
    case window::KEY_RELEASE: return "release";
    case window::KEY_REPEAT: return "repeat";
    case window::FOCUS_IN: return "focus-in";
    case window::FOCUS_OUT: return "focus-out";
    case window::CLOSE: return "close";
    default: return "other";
    }
}

int events(double seconds) {
    if (!window::open_screen(window::WIDTH, window::HEIGHT, 16, 2, window::OPENGL, window::DEFAULT_REFRESH)) {
        PRINT_LINE("no screen");
        return 1;
    }
    window::set_title("Vantor Cup");
    printf("window %u\n", window::handle());
    fflush(stdout);
    double end = TIMER() + seconds;
    while (TIMER() < end) {
        window::poll_events();
        window::Event event;
        while (window::next_event(&event)) {
            if (event.kind == window::KEY_PRESS || event.kind == window::KEY_RELEASE || event.kind == window::KEY_REPEAT)
                printf("%s 0x%02x\n", kind_name(event.kind), event.code);
            else
                printf("%s\n", kind_name(event.kind));
            fflush(stdout);
            // As the event pump does: the normal process exit, with the window still open.
            if (event.kind == window::CLOSE) exit(0);
        }
        SLEEPMS(5);
    }
    PRINT_LINE("timeout");
    return 0;
}

// What a window manager sends when the user closes a window.
int send_close(unsigned long id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, id, False, NoEventMask, &event);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    G_FXSYNCMUTEX = CREATEMUTEX();
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    G_FINDFILEMUTEX = CREATEMUTEX();
    G_DSTARTTIME = TIMER();
    CONNECT_INPUT();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "thread") != 0) {
        // As CreateWindowExA does: the calling thread runs the ring.
        RENDERMUTEX = CREATEMUTEX();
        RENDERTID = THREADID();
    }
    if (strcmp(mode, "screens") == 0) return screens();
    if (strcmp(mode, "commands") == 0) return commands();
    if (strcmp(mode, "thread") == 0) return thread();
    if (strcmp(mode, "fullscreen") == 0) return fullscreen();
    if (strcmp(mode, "events") == 0 && argc > 2) return events(atof(argv[2]));
    if (strcmp(mode, "close") == 0 && argc > 2) return send_close(strtoul(argv[2], nullptr, 0));
    fprintf(stderr, "usage: render_probe screens|commands|thread|fullscreen|events SECONDS|close WINDOW\n");
    return 2;
}
