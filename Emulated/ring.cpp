// The render command ring, its interpreter, the command handlers and the render thread.
#include "Emulated/ring.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "Emulated/OpenGL/screen.h"
#include "ground/lines.h"
#include "ground/process.h"
#include "window/window.h"

RENDERCMD G_AMTENTRY[RING_SIZE];
std::atomic<uint32_t> G_FXBUFFERWRITE{0};
int32_t G_FXBUFFERREAD;
std::atomic<int32_t> G_FXCNT{0};
int32_t IWAIT;
uintptr_t RENDERTID;
MUTEX* RENDERMUTEX;

// The texture name CMD_BINDTEXTURE bound last.
static uint32_t RP2;

// Set once the render thread runs; producers on other threads then hand commands over.
static std::atomic<bool> render_thread_running{false};

// The window event pump CMD_PRESENT runs first: the input subsystem's (SET_INPUT_PUMP).
static int32_t no_input_pump() {
    return 1;
}
static int32_t (*g_pump_input)() = no_input_pump;

namespace {

int16_t low_half(uint32_t value) {
    return int16_t(value & 0xFFFF);
}
int16_t high_half(uint32_t value) {
    return int16_t(value >> 16);
}
template <typename T>
T* address(uint32_t value) {
    return reinterpret_cast<T*>(uintptr_t(value));
}

}  // namespace

uint32_t RING_ADDRESS(const void* address) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(address);
    if (value > UINT32_MAX) FATAL_STOPF("A render command was given an address above 4 GiB (%p)", address);
    return static_cast<uint32_t>(value);
}

namespace {

void execute_screenres(const RENDERCMD& c) {
    int32_t width = low_half(c.P1), height = high_half(c.P1);
    int32_t flags = low_half(c.P2), depth = int8_t((c.P2 >> 16) & 0xFF);
    SCREENRES(width, height, depth, 1, flags);
    SET2DPROJECTION();
}

void execute_present(const RENDERCMD&) {
    PUMP_INPUT();
    if (OGL::SCRPTR) SCREENSYNC(nullptr);
    FOLLOWWINDOWSIZE();
    MT_LASTCOLOR = NO_CACHED_COLOR;
}

void execute_imagecreate(const RENDERCMD& c) {
    int width = c.P2 & 0xFFF, height = (c.P2 >> 12) & 0xFFF, depth = c.P2 >> 24;
    window::Image* image = window::image_create(width, height, depth, c.P3);
    if (!image) printf("Failed to allocate texture image %ix%ix%i [%p]\n", width, height, depth, address<void>(c.P1));
    // The surface keeps the image as a 32-bit guest pointer.
    *address<uint32_t>(c.P1) = RING_ADDRESS(image);
}

void execute_viewport(const RENDERCMD&) {
    SET2DPROJECTION();
}

void execute_fogfv(const RENDERCMD& c) {
    const GLfloat* values = address<const GLfloat>(c.P3);
    if (c.P2 == GL_FOG_COLOR) glClearColor(values[0], values[1], values[2], 1.0f);
    glFogfv(c.P2, values);
}

void execute_materialfv(const RENDERCMD& c) {
    glMaterialfv(c.P1, c.P2, address<const GLfloat>(c.P3));
}

void execute_materialiv(const RENDERCMD& c) {
    glMaterialiv(c.P1, c.P2, address<const GLint>(c.P3));
}

// The depth write mask travels as a capability of its own (GL_DEPTH_WRITEMASK is none of
// glEnable's), so that depth writes are switched like the states around them.
void execute_enable(const RENDERCMD& c) {
    if (c.P1 == GL_DEPTH_WRITEMASK)
        glDepthMask(GL_TRUE);
    else
        glEnable(c.P1);
}

void execute_disable(const RENDERCMD& c) {
    if (c.P1 == GL_DEPTH_WRITEMASK)
        glDepthMask(GL_FALSE);
    else
        glDisable(c.P1);
}

void execute_shademodel(const RENDERCMD& c) {
    glShadeModel(c.P1);
}

void execute_hint(const RENDERCMD& c) {
    glHint(c.P2, c.P3);
}

void execute_texenvi(const RENDERCMD& c) {
    glTexEnvi(c.P1, c.P2, GLint(c.P3));
}

void execute_fogf(const RENDERCMD& c) {
    float value;
    memcpy(&value, &c.P2, sizeof value);
    glFogf(c.P1, value);
}

void execute_fogi(const RENDERCMD& c) {
    glFogi(c.P2, GLint(c.P3));
}

void execute_texparameteri(const RENDERCMD& c) {
    glTexParameteri(c.P1, c.P2, GLint(c.P3));
}

// Binds a surface's texture (texture 0 for no surface); a GL error leaves texture 0 bound
// and marks the surface.
void execute_bindtexture(const RENDERCMD& c) {
    uint8_t* surface = address<uint8_t>(c.P2);
    RP2 = 0;
    if (surface) memcpy(&RP2, surface + SURFACE_TEXTURE_NAME_OFFSET, sizeof RP2);
    glBindTexture(c.P1, RP2);
    if (glGetError() == GL_NO_ERROR) {
        OGL::LASTBIND = RP2;
        return;
    }
    if (surface) surface[SURFACE_BIND_ERROR_OFFSET] = 1;
    OGL::LASTBIND = 0;
    glBindTexture(c.P1, 0);
}

void execute_blendfunc(const RENDERCMD& c) {
    glBlendFunc(c.P1, c.P2);
}

void execute_flush(const RENDERCMD&) {
    glFlush();
}

void execute_deletetextures(const RENDERCMD& c) {
    if (int32_t(c.P1) > 1) FATAL_STOP_RAW("fxdeletetextures more than one?\\n");
    const GLuint* names = address<const GLuint>(c.P2);
    GLuint name = names[0];
    if (name == OGL::LASTBIND) {
        OGL::LASTBIND = 0;
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (GLTEXTURES.live(name))
        GLTEXTURES[name] = 0;
    else
        printf("Failed to clean up texture %i!!!\n", int(name));
    glDeleteTextures(c.P1, names);
}

void execute_updatetexture8(const RENDERCMD&) {
    FATAL_STOP_RAW("Updating texture 8bpp not supported yet?\n");
}

void execute_setcurrent(const RENDERCMD&) {
    FATAL_STOP("SetCurrent not supported");
}

// A command whose handler belongs to another subsystem, before that subsystem registered it.
void execute_unconnected(const RENDERCMD& c) {
    FATAL_STOPF("%s: no handler is registered", CMDTABLE[c.opcode].name);
}

constexpr uint8_t P12 = USES_P1 | USES_P2, P23 = USES_P2 | USES_P3, P123 = USES_P1 | USES_P2 | USES_P3;

}  // namespace

// The 2D projection: frame pixels (origin top left) fill the viewport, which is the window's
// picture area (the whole window unless it was resized); points scale with its height. The
// size carried by the command is replaced by the picture area's. Integer coordinates are
// pixel centres: the frame's first pixel centre is the viewport's first, so that a scene
// drawn from (0, 0) covers the viewport's first row and column at every scale (half a frame
// pixel in would leave them uncovered when the frame is scaled up). The viewport's pixel
// centres sample the frame a 256th of a pixel right of and below its own, so that no edge of
// a triangle at whole or half coordinates passes exactly through a pixel centre: an edge's
// pixels are those Direct3D's top-left rule gives, whatever rule the GL applies to such ties.
static constexpr float PIXEL_CENTRE_NUDGE = 1.0f / 256.0f;
void SET2DPROJECTION() {
    window::Rect area = window::take_picture_area();
    glPointSize(float(area.height) / float(OGL::SCRY));
    glLoadIdentity();
    glViewport(area.x, area.y, area.width, area.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glTranslatef(-1.0f, 1.0f, 0.0f);
    glScalef(2.0f / float(OGL::SCRX), -2.0f / float(OGL::SCRY), 1.0f);
    const float half_x = area.width > 0 ? 0.5f * float(OGL::SCRX) / float(area.width) : 0.5f;
    const float half_y = area.height > 0 ? 0.5f * float(OGL::SCRY) / float(area.height) : 0.5f;
    glTranslatef(half_x - PIXEL_CENTRE_NUDGE, half_y - PIXEL_CENTRE_NUDGE, 0.0f);
    glMatrixMode(GL_MODELVIEW);
}

RENDERCMDKIND CMDTABLE[CMD_LAST + 1] = {
    {nullptr, false, 0, nullptr},
    {"CMD_SCREENRES", true, P12, execute_screenres},
    {"CMD_PRESENT", true, 0, execute_present},
    {"CMD_IMAGECREATE", true, P123, execute_imagecreate},
    {"CMD_VIEWPORT", false, USES_P1, execute_viewport},
    {"CMD_FOGFV", true, P23, execute_fogfv},
    {"CMD_MATERIALFV", true, P123, execute_materialfv},
    {"CMD_MATERIALIV", true, P123, execute_materialiv},
    {"CMD_ENABLE", false, USES_P1, execute_enable},
    {"CMD_DISABLE", false, USES_P1, execute_disable},
    {"CMD_SHADEMODEL", false, USES_P1, execute_shademodel},
    {"CMD_HINT", false, P23, execute_hint},
    {"CMD_TEXENVI", false, P123, execute_texenvi},
    {"CMD_FOGF", false, P12, execute_fogf},
    {"CMD_FOGI", false, P23, execute_fogi},
    {"CMD_TEXPARAMETERI", false, P123, execute_texparameteri},
    {"CMD_BINDTEXTURE", false, P12, execute_bindtexture},
    {"CMD_BLENDFUNC", false, P12, execute_blendfunc},
    {"CMD_FLUSH", false, 0, execute_flush},
    {"CMD_GENTEXTURES", true, P123, execute_unconnected},
    {"CMD_DELETETEXTURES", true, P12, execute_deletetextures},
    {"CMD_UPDATETEXTURE8", true, P123, execute_updatetexture8},
    {"CMD_UPDATETEXTURE16", true, P123, execute_unconnected},
    {"CMD_DRAWPRIMITIVES", true, P12, execute_unconnected},
    {"CMD_SETCURRENT", false, 0, execute_setcurrent},
};

void SET_RENDER_HANDLER(int8_t opcode, RENDERHANDLER handler) {
    CMDTABLE[opcode].execute = handler ? handler : execute_unconnected;
}

void SET_INPUT_PUMP(int32_t (*pump)()) {
    g_pump_input = pump ? pump : no_input_pump;
}

int32_t PUMP_INPUT() {
    return g_pump_input();
}

int32_t PROCESSCMD() {
    if (G_FXCNT.load() == 0) return 0;
    for (;;) {
        const RENDERCMD& command = G_AMTENTRY[G_FXBUFFERREAD];
        int8_t opcode = command.opcode;
        if (opcode < 1 || opcode > CMD_LAST) FATAL_STOPF("BAD COMMAND: %i", opcode);
        const RENDERCMDKIND& kind = CMDTABLE[opcode];
        kind.execute(command);
        if (kind.sync) UNLOCKMUTEX(G_FXSYNCMUTEX);
        G_FXBUFFERREAD = (G_FXBUFFERREAD + 1) & (RING_SIZE - 1);
        int32_t presented = opcode == CMD_PRESENT;
        if (G_FXCNT.fetch_sub(1) <= 1) return presented;
        if (presented) return 1;
    }
}

bool hands_over_commands() {
    return render_thread_running && THREADID() != RENDERTID;
}

void POSTCMD(int8_t opcode, uint32_t p1, uint32_t p2, uint32_t p3) {
    while (G_FXCNT.load() > RING_MAX_PENDING) SLEEPMS(1);
    RENDERCMD& slot = G_AMTENTRY[G_FXBUFFERWRITE.fetch_add(1) & (RING_SIZE - 1)];
    bool known = opcode >= 1 && opcode <= CMD_LAST;
    uint8_t operands = known ? CMDTABLE[opcode].operands : P123;
    bool sync = known && CMDTABLE[opcode].sync;
    if (operands & USES_P1) slot.P1 = p1;
    if (operands & USES_P2) slot.P2 = p2;
    if (operands & USES_P3) slot.P3 = p3;
    slot.opcode = opcode;
    if (sync) LOCKMUTEX(G_FXSYNCMUTEX);
    G_FXCNT.fetch_add(1);
    if (!hands_over_commands()) {
        PROCESSCMD();
        return;
    }
    // The render thread executes it; a synchronous command has been executed once the
    // mutex it holds is released.
    if (sync) {
        LOCKMUTEX(G_FXSYNCMUTEX);
        UNLOCKMUTEX(G_FXSYNCMUTEX);
    }
}

// One pass of the render thread's loop; returns how many milliseconds to sleep before the
// next. Executing commands ends an idle period, so the back-off starts again from zero.
uint32_t RENDERTHREAD_PASS() {
    if (G_FXCNT.load() > 0) {
        IWAIT = 0;
        if (PROCESSCMD() == 0) return 0;
        SLEEPMS(1);  // a frame was presented
    }
    if (G_FXCNT.load() != 0) {
        IWAIT = 0;
        return 0;
    }
    IWAIT++;
    return uint32_t(IWAIT / 10000);
}

void* RENDERTHREAD(void*) {
    UNLOCKMUTEX(RENDERMUTEX);
    for (;;) SLEEPMS(RENDERTHREAD_PASS());
}

void STARTRENDERTHREAD() {
    RENDERMUTEX = CREATEMUTEX();
    LOCKMUTEX(RENDERMUTEX);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RENDERTHREAD, nullptr) != 0) FATAL_STOP("Failed to start the render thread");
    pthread_detach(thread);
    RENDERTID = uintptr_t(thread);
    render_thread_running = true;
    LOCKMUTEX(RENDERMUTEX);
    UNLOCKMUTEX(RENDERMUTEX);
}
