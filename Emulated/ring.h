// The render command ring: all OpenGL work is posted here and executed in posting order by
// the thread that owns the OpenGL context.
//
// A producer posts a command with POSTCMD, which waits while the ring is full, claims the
// next slot, writes the operands and the opcode, takes G_FXSYNCMUTEX for a synchronous
// opcode, publishes the slot and runs the interpreter PROCESSCMD itself. When the separate
// render thread runs (STARTRENDERTHREAD, before any window exists), a producer on another
// thread hands the command to it instead and, for a synchronous opcode, waits until it has
// been executed: OpenGL is only ever called by the context's thread. Producers therefore
// post only through POSTCMD and never call PROCESSCMD themselves.
#pragma once
#include <stdint.h>

#include <atomic>

#include "ground/host.h"

// Opcodes.
enum : int8_t {
    CMD_SCREENRES = 1,
    CMD_PRESENT = 2,
    CMD_IMAGECREATE = 3,
    CMD_VIEWPORT = 4,
    CMD_FOGFV = 5,
    CMD_MATERIALFV = 6,
    CMD_MATERIALIV = 7,
    CMD_ENABLE = 8,
    CMD_DISABLE = 9,
    CMD_SHADEMODEL = 10,
    CMD_HINT = 11,
    CMD_TEXENVI = 12,
    CMD_FOGF = 13,
    CMD_FOGI = 14,
    CMD_TEXPARAMETERI = 15,
    CMD_BINDTEXTURE = 16,
    CMD_BLENDFUNC = 17,
    CMD_FLUSH = 18,
    CMD_GENTEXTURES = 19,
    CMD_DELETETEXTURES = 20,
    CMD_UPDATETEXTURE8 = 21,
    CMD_UPDATETEXTURE16 = 22,
    CMD_DRAWPRIMITIVES = 23,
    CMD_SETCURRENT = 24,
};
constexpr int CMD_LAST = CMD_SETCURRENT;

// One slot of the ring.
// An address as a command's 32-bit operand: what it points at lies below 4 GiB (in the
// 64-bit build, in guest memory); anything else stops the program.
uint32_t RING_ADDRESS(const void* address);

struct RENDERCMD {
    uint32_t P1;
    uint32_t P2;
    uint32_t P3;
    int8_t opcode;
};
static_assert(sizeof(RENDERCMD) == 16, "three operands and the opcode byte");

// What the interpreter does with an opcode: its name, whether it is synchronous (the
// producer takes G_FXSYNCMUTEX, the interpreter releases it after the handler), which of the
// three operands the producer writes (bits 1, 2, 4 for P1, P2, P3) and the handler.
// Entry 0 is unused. The handlers are replaceable so that tests can record what runs.
constexpr uint8_t USES_P1 = 1, USES_P2 = 2, USES_P3 = 4;
typedef void (*RENDERHANDLER)(const RENDERCMD& command);
struct RENDERCMDKIND {
    const char* name;
    bool sync;
    uint8_t operands;
    RENDERHANDLER execute;
};
extern RENDERCMDKIND CMDTABLE[CMD_LAST + 1];

// Ring state.
constexpr uint32_t RING_SIZE = 1024;
constexpr int32_t RING_MAX_PENDING = 1022;  // producers wait while more are pending
extern RENDERCMD G_AMTENTRY[RING_SIZE];
extern std::atomic<uint32_t> G_FXBUFFERWRITE;  // next slot to claim, modulo RING_SIZE
extern int32_t G_FXBUFFERREAD;                 // next slot to execute
extern std::atomic<int32_t> G_FXCNT;           // published, not yet executed commands
extern int32_t IWAIT;                          // idle polls of the render thread

// Identity of the thread that runs the ring (0 until the guest creates its window or a
// render thread is started) and the render thread's start hand-shake mutex.
extern uintptr_t RENDERTID;
extern MUTEX* RENDERMUTEX;

// Posts one command (the operands the opcode does not use are not written) and runs the
// interpreter, or hands the command to the render thread (see above).
void POSTCMD(int8_t opcode, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0);

// Executes published commands in slot order until the ring is empty (returns 0) or a
// CMD_PRESENT has been executed (returns 1, even with commands still pending). Called by
// POSTCMD and by the render thread. Not reentrant.
int32_t PROCESSCMD();

// Creates RENDERMUTEX, starts RENDERTHREAD, makes it RENDERTID and returns once it runs.
// From then on producers on other threads hand their commands to it.
void STARTRENDERTHREAD();

// The render thread's procedure: polls the ring for ever.
void* RENDERTHREAD(void* unused);

// One pass of the render thread's loop: executes what is pending and answers how many
// milliseconds to sleep before the next pass (IWAIT / 10000 after an idle pass).
uint32_t RENDERTHREAD_PASS();

// The 2D projection of CMD_SCREENRES and CMD_VIEWPORT (their sizes are replaced by the
// window's picture area): the frame's pixels over the viewport, which is that area.
void SET2DPROJECTION();

// True while a render thread runs and the caller is another thread.
bool hands_over_commands();

// Operand packing of the commands whose operands are split into fields.
inline uint32_t pack_halves(int32_t low, int32_t high) {
    return (uint32_t(low) & 0xFFFF) | (uint32_t(high) << 16);
}
inline uint32_t pack_screenres_p2(int32_t flags, int32_t depth, int32_t pages) {
    return (uint32_t(flags) & 0xFFFF) | ((uint32_t(depth) & 0xFF) << 16) | (uint32_t(pages) << 24);
}
inline uint32_t pack_imagecreate_p2(uint32_t width, uint32_t height, uint32_t depth) {
    return (width & 0xFFF) | ((height & 0xFFF) << 12) | (depth << 24);
}
// CMD_GENTEXTURES: the texture's width and height in P1 (16 bits each, as large as the device
// reports textures may be), bits per pixel and count in P3.
inline uint32_t pack_gentextures_p1(uint32_t width, uint32_t height) {
    return (width & 0xFFFF) | ((height & 0xFFFF) << 16);
}
inline uint32_t pack_gentextures_p3(uint32_t bits, uint32_t count) {
    return (bits & 0xFF) | (count << 8);
}
inline uint32_t pack_drawprimitives_p1(uint32_t primitive, uint32_t vertex_type, uint32_t count) {
    return (primitive & 0xFF) | ((vertex_type & 0xFF) << 8) | (count << 16);
}

// ---- Handlers of other subsystems -----------------------------------------------------
// The ring knows no subsystem above it: each registers its handlers at start-up.

// Makes handler execute opcode (texture creation and upload and the primitive drawing are
// Direct3D's). An opcode whose handler is not registered (or null) stops the program when
// executed, naming the command.
void SET_RENDER_HANDLER(int8_t opcode, RENDERHANDLER handler);
// The window event pump that CMD_PRESENT runs before it presents (the input subsystem's: it
// fills the keyboard table and ends the program on a close). Without one (or null), none runs.
void SET_INPUT_PUMP(int32_t (*pump)());
// Runs that pump (the presentation also runs it while a frame waits for its slot).
int32_t PUMP_INPUT();
// The presentation of the current page (always called with null).
void SCREENSYNC(void* frame);

// The surface record fields that CMD_BINDTEXTURE reads and writes (the record is the
// DirectDraw subsystem's): the 32-bit texture name and the 8-bit bind-error flag.
constexpr uint32_t SURFACE_TEXTURE_NAME_OFFSET = 20;
constexpr uint32_t SURFACE_BIND_ERROR_OFFSET = 167;
