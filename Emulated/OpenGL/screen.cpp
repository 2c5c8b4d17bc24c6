// SCREENRES: opens the window on its first run and sets the guest's 2D screen mode, the
// screen textures and the fixed GL state every later drawing starts from.
#include "Emulated/OpenGL/screen.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Emulated/ring.h"
#include "ground/ending.h"
#include "ground/lines.h"
#include "ground/settings.h"

namespace OGL {
int32_t SCRX, SCRY, BPP;
uint8_t* SCRPTR;
uint8_t* SCRPTR2;
int32_t SCRPAGE;
uint32_t TEXTURE[4];
int32_t SPLIT;
int32_t MAXTEXSZ;
int32_t TEXX, TEXY;
double OFX, OFY;
window::Image* CONVBUFF;
uint32_t LPAL[256];
int32_t FRAMESKIP;
int32_t BLEND;
int32_t FOG;
int32_t ISDUST;
float FOGR, FOGG, FOGB;
int32_t INSCENE;
uint32_t LASTBIND;
}  // namespace OGL

FOGCOORDF _GLFOGCOORDF;

void* CURRDEVICE;
TEXTURENAMES GLTEXTURES;
int32_t MT_LASTCOLOR = NO_CACHED_COLOR;

void TEXTURENAMES::make_room_for(uint32_t name) {
    if (name < size_) return;
    uint64_t size = size_;
    while (size <= name) size *= 2;
    int32_t* grown = size <= UINT32_MAX ? static_cast<int32_t*>(calloc(size_t(size), sizeof(int32_t))) : nullptr;
    if (!grown) FATAL_STOPF("Out of memory for texture name %u", name);
    memcpy(grown, entries_, size_ * sizeof(int32_t));
    if (entries_ != first_) free(entries_);
    entries_ = grown;
    size_ = uint32_t(size);
}

// Unsized RGBA by its name: the GL may then keep the texels in the order the frames arrive
// in (BGRA, 8 bits per component), and an upload is a copy. Mesa treats the numeric form 4
// as a request for RGBA order and swizzles every texel of every upload.
int32_t SCREEN_TEXTURE_FORMAT = GL_RGBA;

namespace {

constexpr size_t ZERO_TEXELS_BYTES = 16 * 1024 * 1024;
constexpr int32_t SPLIT_TEXTURE_LIMIT = 512;

int32_t floor_div(int32_t value, int32_t step) {
    int32_t q = value / step;
    return (value % step != 0 && (value < 0) != (step < 0)) ? q - 1 : q;
}

void stop_without_screen() {
    printf("!!!!!!!!!!!!!!!! ERROR !!!!!!!!!!!!!!!!\n");
    printf("Vantor 4\n");
    printf("Failed to switch to graphics mode\n");
    END_UNHANDLED();
}

// The player's choice of filter: frame pixels blended when scaled (SMOOTH) or kept as square
// blocks at whole multiples of the frame's size (SHARP).
bool sharp_picture() {
    return settings::current().filter == settings::Filter::SHARP;
}

// The first run: the window, its pages and what is asked of the GL once. Of the screen
// command's flags only full screen concerns the window; the player may ask for the window to
// start full screen too (through the window manager, not a mode switch).
void open_window(int32_t flags) {
    int32_t window_flags = (flags & SCREEN_FULLSCREEN) | SCREEN_OPENGL;
    if (settings::current().fullscreen) window_flags |= window::ASK_FULLSCREEN;
    window::open_screen(window::WIDTH, window::HEIGHT, 16, 2, window_flags, window::DEFAULT_REFRESH);
    window::select_pages(1, 1);
    OGL::SCRPTR2 = window::page_memory();
    window::select_pages(0, 0);
    OGL::SCRPTR = window::page_memory();
    OGL::SCRPAGE = 0;
    if (!OGL::SCRPTR) stop_without_screen();
    OGL::MAXTEXSZ = 8192;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &OGL::MAXTEXSZ);
    if (OGL::MAXTEXSZ <= SPLIT_TEXTURE_LIMIT) OGL::SPLIT = 1;
    _GLFOGCOORDF = reinterpret_cast<FOGCOORDF>(window::gl_function("glFogCoordf"));
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    window::flip();
}

void set_fog_defaults() {
    // A GL without fog coordinates draws without them (the primitive drawing checks too).
    if (_GLFOGCOORDF) _GLFOGCOORDF(1.0f);
    const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glFogfv(GL_FOG_COLOR, white);
    OGL::BLEND = 0;
    OGL::FOG = 0;
    glDisable(GL_FOG);
}

void set_fixed_state() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    glClearDepth(100.0);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.00390625f);
}

void create_texture_names() {
    for (int row = 0; row <= OGL::SPLIT; row++)
        for (int column = 0; column <= OGL::SPLIT; column++)
            if (OGL::TEXTURE[column * 2 + row] == 0) glGenTextures(1, &OGL::TEXTURE[column * 2 + row]);
}

void set_hints_and_clear() {
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glHint(GL_TEXTURE_COMPRESSION_HINT, GL_FASTEST);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

window::Image* create_conversion_buffer() {
    return window::image_create(CONVBUFF_SIDE, CONVBUFF_SIDE, 32, 0);
}

// Allocates every screen texture at the new size, zero-filled.
void allocate_screen_textures(int32_t depth, int32_t width, int32_t height) {
    void* zeros = calloc(1, ZERO_TEXELS_BYTES);
    if (!zeros) printf("Failed to allocate 2mb for internal buffer...");
    for (int row = OGL::SPLIT; row >= 0; row--) {
        for (int column = OGL::SPLIT; column >= 0; column--) {
            glBindTexture(GL_TEXTURE_2D, OGL::TEXTURE[column * 2 + row]);
            const GLint filter = sharp_picture() ? GL_NEAREST : GL_LINEAR;
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
            // The filter at the frame's left and top edges reads the edge texels again, not
            // the far side of the texture.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, SCREEN_TEXTURE_FORMAT, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, zeros);
            if (depth == 16 && !OGL::CONVBUFF) OGL::CONVBUFF = create_conversion_buffer();
        }
    }
    free(zeros);
}

}  // namespace

int32_t screen_depth_of(int32_t requested) {
    if (requested <= 1) return 32;
    int32_t depth = 2;
    while (depth < requested) depth *= 2;
    return (depth == 8 || depth == 16 || depth == 32) ? depth : 32;
}

int32_t round_up_to(int32_t value, int32_t step) {
    return step * floor_div(value - 1, step) + step;
}

int32_t power_of_two_at_least(int32_t value) {
    int32_t power = 1;
    while (power < value) power *= 2;
    return power;
}

void screen_texture_size(int32_t* width, int32_t* height) {
    *width = power_of_two_at_least(OGL::TEXX);
    *height = power_of_two_at_least(OGL::TEXY);
    OGL::OFX = double(OGL::TEXX) / double(*width);
    OGL::OFY = double(OGL::TEXY) / double(*height);
    if (OGL::MAXTEXSZ == 0 || (OGL::MAXTEXSZ >= *width && OGL::MAXTEXSZ >= *height)) return;
    printf("Warning: New Screenres resolution exceeded limit %ix%i of %ix%i\n", *width, *height, OGL::MAXTEXSZ,
           OGL::MAXTEXSZ);
    if (*width > OGL::MAXTEXSZ) *width = OGL::MAXTEXSZ;
    if (*height > OGL::MAXTEXSZ) *height = OGL::MAXTEXSZ;
}

void SCREENRES(int32_t width, int32_t height, int32_t depth, int32_t, int32_t flags) {
    window::Size desktop = window::desktop_size();
    if (width == -1 || height == -1 || width >= desktop.width || height >= desktop.height) flags |= SCREEN_FULLSCREEN;
    if (width == -1) width = desktop.width;
    if (height == -1) height = desktop.height;
    depth = screen_depth_of(depth);
    OGL::SCRX = round_up_to(width, 8);
    OGL::SCRY = round_up_to(height, 4);
    window::set_picture_scaling(window::Size{OGL::SCRX, OGL::SCRY},
                                sharp_picture() ? window::WHOLE_MULTIPLES : window::SCALE_TO_FIT);

    if (window::page_memory()) {
        memset(OGL::SCRPTR, 0, SCREEN_PAGE_BYTES);
        memset(OGL::SCRPTR2, 0, SCREEN_PAGE_BYTES);
    } else {
        open_window(flags);
    }
    set_fog_defaults();

    OGL::TEXX = OGL::SCRX;
    OGL::TEXY = OGL::SCRY;
    int32_t texture_width, texture_height;
    screen_texture_size(&texture_width, &texture_height);

    OGL::BPP = depth;
    window::set_title("Vantor Cup");
    set_fixed_state();
    create_texture_names();
    set_hints_and_clear();

    if (OGL::CONVBUFF) window::image_destroy(OGL::CONVBUFF);
    OGL::CONVBUFF = depth == 8 ? create_conversion_buffer() : nullptr;
    allocate_screen_textures(depth, texture_width, texture_height);
}

// The window manager resized the window: the next frame fills the new picture area. The
// GL's buffers were made anew at the new size: the depth buffer starts cleared, as the
// screen mode left it.
void FOLLOWWINDOWSIZE() {
    if (!window::picture_area_changed()) return;
    // The projection too: the frame's first pixel centre sits half a pixel of the area in.
    SET2DPROJECTION();
    glPushAttrib(GL_DEPTH_BUFFER_BIT);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glPopAttrib();
}
