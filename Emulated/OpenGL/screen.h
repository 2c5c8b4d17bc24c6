// The OpenGL screen: the window with its context, the guest's 2D screen mode, and the
// shared state of the OpenGL back end.
#pragma once
#include <stdint.h>

#include "window/window.h"

namespace OGL {
// The 2D frame: size (width a multiple of 8, height of 4), depth (8, 16 or 32), the two
// pages (current and other) and which of them is current.
extern int32_t SCRX, SCRY, BPP;
extern uint8_t* SCRPTR;
extern uint8_t* SCRPTR2;
extern int32_t SCRPAGE;
// Screen textures (indexed column * 2 + row; a 2 x 2 grid when SPLIT is 1), the GL's
// largest texture side, the frame size they were sized for and the frame's extent in
// texture coordinates.
extern uint32_t TEXTURE[4];
extern int32_t SPLIT;
extern int32_t MAXTEXSZ;
extern int32_t TEXX, TEXY;
extern double OFX, OFY;
// Conversion buffer (1024 x 1024 pixels of 32 bits) for 8- and 16-bit modes, else null;
// palette of 8-bit frames (BGRA in memory); frames the presentation may skip.
extern window::Image* CONVBUFF;
extern uint32_t LPAL[256];
extern int32_t FRAMESKIP;
// Direct3D state.
extern int32_t BLEND;
extern int32_t FOG;
extern int32_t ISDUST;
extern float FOGR, FOGG, FOGB;
extern int32_t INSCENE;
extern uint32_t LASTBIND;
}  // namespace OGL

// The Direct3D device whose viewport was last made current, or null in pure 2D operation:
// while there is one, the screen shows the 3D scene with the 2D frame as its overlay.
extern void* CURRDEVICE;

// Live texture names: entry n is 1 while name n belongs to a texture surface. The table
// starts with room for names 0 to 255 and grows to hold any larger name the GL hands out.
class TEXTURENAMES {
public:
    uint32_t size() const { return size_; }
    bool live(uint32_t name) const { return name < size_ && entries_[name] != 0; }
    int32_t& operator[](uint32_t name) { return entries_[name]; }  // name below size()
    void make_room_for(uint32_t name);

private:
    int32_t first_[256] = {};
    int32_t* entries_ = first_;
    uint32_t size_ = 256;
};
extern TEXTURENAMES GLTEXTURES;
// The GL colour the primitive drawing set last (NO_CACHED_COLOR: not known, as after a
// present, which draws with colours of its own).
extern int32_t MT_LASTCOLOR;
constexpr int32_t NO_CACHED_COLOR = -5;

// glFogCoordf, looked up when the window opens; null on a GL without it.
typedef void (*FOGCOORDF)(float coordinate);
extern FOGCOORDF _GLFOGCOORDF;

// The internal format of the screen textures (unsized RGBA; the benchmark's baseline sets the
// numeric form 4 it once had).
extern int32_t SCREEN_TEXTURE_FORMAT;

// Window-layer flags that SCREENRES adds: full screen, OpenGL context.
constexpr int32_t SCREEN_FULLSCREEN = window::FULLSCREEN;
constexpr int32_t SCREEN_OPENGL = window::OPENGL;
// Each page holds the largest frame of the mode list.
constexpr uint32_t SCREEN_PAGE_BYTES = window::PAGE_BYTES;
constexpr int32_t CONVBUFF_SIDE = 1024;

// Sets the guest's 2D screen mode, opening the window on its first run (the calling thread
// then owns the GL context). Width or height -1: the desktop's. The fourth argument is not
// used. Runs only as the handler of CMD_SCREENRES.
void SCREENRES(int32_t width, int32_t height, int32_t depth, int32_t pages, int32_t flags);

// After a present: when the window's size has changed, sets the viewport (and the point
// size) to its new picture area, so that the next frame is scaled to it. No GL call while
// the window keeps its size.
void FOLLOWWINDOWSIZE();

// The steps of SCREENRES that need no GL, for its own use and its tests.
// The depth of a mode: 8, 16 or 32 (the smallest power of two at least the request).
int32_t screen_depth_of(int32_t requested);
// value rounded up to a multiple of step, by floor division (0 stays 0).
int32_t round_up_to(int32_t value, int32_t step);
// The smallest power of two at least value (1 for values up to 1).
int32_t power_of_two_at_least(int32_t value);
// Screen texture size for the frame size in OGL::TEXX / OGL::TEXY: sets OGL::OFX and
// OGL::OFY, prints the warning and clamps when OGL::MAXTEXSZ is exceeded.
void screen_texture_size(int32_t* width, int32_t* height);
