// The window layer: one window with an OpenGL context showing an 800 x 600 screen (the
// window may be resized: the screen is scaled into it), two memory pages for the guest's 2D
// frame, image buffers, and a bounded queue of the window's key, focus and close events.
// Built on Xlib, GLX and XRandR; independent of the guest's calling conventions.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace window {

// Flags of open_screen.
constexpr int FULLSCREEN = 1;      // switch the display to the window's size and cover it
constexpr int OPENGL = 2;          // give the window an OpenGL context (always done)
constexpr int ASK_FULLSCREEN = 4;  // ask the window manager for its full-screen state (no mode switch)

// The screen's fixed size (the window's size at opening) and the page geometry. A page holds the largest 2D frame the
// guest may choose (1024 x 768 at 32 bits), whatever the screen's own depth.
constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
constexpr size_t PAGE_BYTES = 1024 * 768 * 4;
constexpr int DEFAULT_REFRESH = 0;
constexpr int FALLBACK_REFRESH = 60;  // reported when the display does not tell its rate

struct Size {
    int32_t width;
    int32_t height;
};

// ---- Image buffers -------------------------------------------------------------------
// A block on a 16-byte boundary: this 32-byte header, then height rows of pitch bytes.
// The pitch is width x bytes per pixel rounded up to a multiple of 16.
struct Image {
    uint32_t bytes_per_pixel;  // 1, 2 or 4
    uint32_t width;            // 1 to 4095
    uint32_t height;           // 1 to 4095
    uint32_t pitch;
    uint32_t reserved[4];
};
static_assert(sizeof(Image) == 32, "the pixels start 32 bytes after the image");
constexpr int IMAGE_MAX_SIDE = 4095;

inline uint8_t* image_pixels(Image* image) {
    return reinterpret_cast<uint8_t*>(image) + sizeof(Image);
}
inline const uint8_t* image_pixels(const Image* image) {
    return reinterpret_cast<const uint8_t*>(image) + sizeof(Image);
}

// Row length in bytes of an image of that width and bytes per pixel.
uint32_t image_pitch(uint32_t width, uint32_t bytes_per_pixel);

// A new image of width x height pixels of depth bits (8, 15, 16, 24 or 32; 15 is stored
// in 2 bytes, 24 in 4), every pixel holding the low bytes of fill. Null when a size is
// outside 1..4095, the depth is not one of those, or memory runs out.
Image* image_create(int width, int height, int depth, uint32_t fill);
void image_destroy(Image* image);

// Copies the w x h rectangle at (sx, sy) of src to (dx, dy) of dst, unchanged, clipped to
// both images. Images of different bytes per pixel are not copied.
void image_copy(Image* dst, int dx, int dy, const Image* src, int sx, int sy, int w, int h);

// ---- The screen ----------------------------------------------------------------------
// Width and height of the desktop (the X screen), 0 x 0 without a display.
Size desktop_size();

// Opens the window of width x height (the platform always asks for 800 x 600; a smaller
// desktop gets the largest window of that shape it holds) with an OpenGL context current on
// the calling thread, untitled, and `pages` page buffers of
// PAGE_BYTES (1 or 2), zero-filled, whose geometry is width x height at depth bits.
// False (and nothing open) when the display or the GL cannot be had.
bool open_screen(int width, int height, int depth, int pages, int flags, int refresh);

// Shuts the window, its context and any display-mode change. The pages stay allocated
// (another thread may still hold their address) but page_memory() answers null.
void close_screen();

// The current work page's memory, or null while no screen is open.
uint8_t* page_memory();

// Selects the work page (answered by page_memory) and the visible page.
void select_pages(int work, int visible);

// A page as an image buffer with the screen's geometry, for rectangle copies; null while
// no screen is open or for a page that does not exist.
Image* page_image(int index);

// The screen as opened: 800 x 600, depth 16, pitch 1600; 0 while no screen is open.
Size screen_size();
int32_t screen_depth();
int32_t screen_pitch();

// The display's refresh rate in Hz (FALLBACK_REFRESH when it is not known).
int32_t refresh_rate();

// The X window's identity, 0 while no screen is open.
uint32_t handle();

void set_title(const char* title);

// ---- The window's size ---------------------------------------------------------------
// The window opens at the screen's size (smaller on a desktop that cannot hold it); the
// window manager may then resize it, maximise it or make it full screen. The picture keeps
// the screen's 4:3 shape: it fills the largest such area centred in the window, and black
// bars fill the rest. The screen itself (its size, pages, depth) never changes.

// An area of the window in GL window coordinates (x, y from the bottom left corner).
struct Rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// The largest area of the picture's shape that fits in a window of that size, centred.
Rect fit_picture(Size window, Size picture);

// How the picture scales into the window. SCALE_TO_FIT: the largest area of the screen's
// shape (fit_picture). WHOLE_MULTIPLES: the frame at the largest whole multiple of its own
// size that the window holds, centred, each frame pixel a square block of window pixels; in a
// window smaller than the frame, as SCALE_TO_FIT.
enum Scaling { SCALE_TO_FIT, WHOLE_MULTIPLES };

// The largest whole multiple of the frame's size that fits in a window of that size, centred;
// empty (width and height 0) when the window is smaller than the frame.
Rect fit_whole_multiple(Size window, Size frame);

// The frame the picture shows and its scaling, for the picture areas taken from now on
// (SCALE_TO_FIT until set). Called on the thread that owns the GL context.
void set_picture_scaling(Size frame, Scaling scaling);

// The area the picture fills from now on, for the GL viewport: flip() paints black what
// lies outside it. Called on the thread that owns the GL context.
Rect take_picture_area();

// The area taken last: where the frame is drawn. Called on the thread that owns the GL context.
Rect picture_area();

// Whether the window's size has changed since the picture area was last taken.
bool picture_area_changed();

// Shows the GL back buffer (swaps the buffers), after painting the bars around the picture
// area black when the window is not of the picture's shape.
void flip();

// While the program waits with no frames coming (the operator wait): hold_still keeps what
// the window shows, repair_still puts it back where the window has been exposed meanwhile,
// release_still lets it go.
void hold_still();
void repair_still();
void release_still();

// Address of a GL function, or null.
void* gl_function(const char* name);

// ---- Events --------------------------------------------------------------------------
enum EventKind : uint32_t {
    KEY_PRESS = 1,
    KEY_RELEASE = 2,
    KEY_REPEAT = 3,
    MOUSE_MOVE = 4,
    BUTTON_PRESS = 5,
    BUTTON_RELEASE = 6,
    DOUBLE_CLICK = 7,
    WHEEL = 8,
    ENTER = 9,
    LEAVE = 10,
    FOCUS_IN = 11,
    FOCUS_OUT = 12,
    CLOSE = 13,
    HWHEEL = 14,
};

// One event: for keys, the scan code (set 1, below 0x80; the extended keys under the code
// of their non-extended twin; 0 for a key without a set-1 code), the Latin-1 character the
// key produced (0 for none), the key's own identity (the X keycode: tells a key from its
// twin), its unshifted key symbol and the one the modifiers and locks made of it (the settings
// name a key by either) and the modifiers held (settings::MOD_* flags).
struct Event {
    uint32_t kind;
    uint32_t code;
    uint32_t character;
    int32_t x;
    int32_t y;
    uint32_t key = 0;
    uint32_t symbol = 0;
    uint32_t modifiers = 0;
    uint32_t typed_symbol = 0;
};
static_assert(sizeof(Event) == 36, "nine 32-bit words");

// The key symbol of a key name as the settings write it ("Return", "w", "KP_8"; a single
// letter in either case), 0 for a name X does not know.
uint32_t key_symbol(const char* name);

// X's own name of the key a name stands for ("up" and "UP" are "Up", "W" is "w"), written
// into out; false for a name X does not know.
bool key_name(const char* name, char* out, size_t size);

// Asks the window manager to switch the window into or out of its full-screen state.
void toggle_fullscreen();

constexpr int EVENT_QUEUE_SIZE = 128;

// Collects the window system's pending events into the queue.
void poll_events();

// Takes the oldest queued event; false when the queue is empty or no screen is open.
bool next_event(Event* out);

}  // namespace window
