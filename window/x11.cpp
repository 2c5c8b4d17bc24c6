// The window itself, on Xlib, GLX and XRandR: one window with an OpenGL context, its pages,
// the translation of its X events into the event queue, and the end on a lost X server.
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "ground/settings.h"
#include "window/events.h"
#include "window/window.h"
#include "wow64/arena.h"

namespace window {

namespace {

// The display connection, opened on first use and kept for the whole run.
pthread_mutex_t connect_lock = PTHREAD_MUTEX_INITIALIZER;
Display* display;

// The screen: written by open_screen and close_screen under screen_lock; `opened` is
// published last, so readers that see it set see the rest.
pthread_mutex_t screen_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> opened{false};
::Window xwindow;
GLXContext context;
Atom wm_protocols, wm_delete_window;
Image* pages[2];
int page_count;
std::atomic<int> work_page{0};
int visible_page;
int32_t screen_width, screen_height, screen_bits, screen_row_bytes;
int32_t display_rate;
bool detectable_repeat;

// The window's size, followed from the window manager's changes by whoever takes the
// events; the picture area the GL viewport was last set to (on the context's thread).
std::atomic<int32_t> window_width{0}, window_height{0};
Rect shown_area;
// The frame the picture shows and how it scales into the window (on the context's thread).
Size picture_frame;
Scaling picture_scaling = SCALE_TO_FIT;

// A still picture of the window, kept while the program waits with no frames coming: what
// the window showed when the wait began, put back whenever part of the window is exposed.
std::atomic<bool> exposed{false};
XImage* still;
Rect still_at;  // where the still was taken from (x, y) and the window's size then

// The smallest size the window may be given.
constexpr int MIN_WIDTH = 160;
constexpr int MIN_HEIGHT = 120;

// A display mode changed for full screen, restored when the screen closes or the program ends.
bool mode_switched;
SizeID saved_size;
Rotation saved_rotation;
short saved_rate;

// Events: pollers take poll_lock so that one reads the connection at a time.
pthread_mutex_t poll_lock = PTHREAD_MUTEX_INITIALIZER;
EventQueue queue;
KeyTracker keys;

// X protocol errors (a focus request the window manager refused, a drawable gone after the
// window closed) are not fatal to the program: Xlib's default handler would end it.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// The X server is gone (it ended, or the connection broke): no window, no GL, no events are
// left. Say so and end at once; exit() would run handlers that talk to the dead display again.
// The guest's files hold every byte acknowledged already: WriteFile writes through.
int end_on_lost_display(Display*) {
    static const char line[] = "The X server has gone away: the window is lost, the program ends.\n";
    ssize_t written = write(STDOUT_FILENO, line, sizeof line - 1);
    (void)written;
    _exit(1);
}

Display* connect_display() {
    pthread_mutex_lock(&connect_lock);
    if (!display) {
        XInitThreads();
        display = XOpenDisplay(nullptr);
        if (display) XSetErrorHandler(ignore_x_error);
        if (display) XSetIOErrorHandler(end_on_lost_display);
    }
    pthread_mutex_unlock(&connect_lock);
    return display;
}

void sleep_ms(long ms) {
    timespec ts{0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

int32_t query_refresh_rate() {
    XRRScreenConfiguration* config = XRRGetScreenInfo(display, DefaultRootWindow(display));
    if (!config) return FALLBACK_REFRESH;
    short rate = XRRConfigCurrentRate(config);
    XRRFreeScreenConfigInfo(config);
    return rate > 0 ? rate : FALLBACK_REFRESH;
}

void restore_display_mode() {
    if (!mode_switched || !display) return;
    mode_switched = false;
    ::Window root = DefaultRootWindow(display);
    XRRScreenConfiguration* config = XRRGetScreenInfo(display, root);
    if (!config) return;
    XRRSetScreenConfigAndRate(display, config, root, saved_size, saved_rotation, saved_rate, CurrentTime);
    XRRFreeScreenConfigInfo(config);
    XSync(display, False);
}

void restore_display_mode_at_exit() {
    restore_display_mode();
}

// Switches the display to a mode of width x height, if it has one. True when it did.
bool switch_display_mode(int width, int height, int refresh) {
    ::Window root = DefaultRootWindow(display);
    XRRScreenConfiguration* config = XRRGetScreenInfo(display, root);
    if (!config) return false;
    int count = 0;
    XRRScreenSize* sizes = XRRConfigSizes(config, &count);
    int wanted = -1;
    for (int i = 0; i < count; i++)
        if (sizes[i].width == width && sizes[i].height == height) wanted = i;
    Rotation rotation;
    SizeID current = XRRConfigCurrentConfiguration(config, &rotation);
    short rate = XRRConfigCurrentRate(config);
    bool switched = false;
    if (wanted >= 0 && wanted != current) {
        Status status = refresh > 0
            ? XRRSetScreenConfigAndRate(display, config, root, wanted, rotation, short(refresh), CurrentTime)
            : XRRSetScreenConfig(display, config, root, wanted, rotation, CurrentTime);
        if (status == Success) {
            static bool exit_handler_registered;
            if (!exit_handler_registered) atexit(restore_display_mode_at_exit);
            exit_handler_registered = true;
            saved_size = current;
            saved_rotation = rotation;
            saved_rate = rate;
            mode_switched = true;
            switched = true;
        }
    }
    XRRFreeScreenConfigInfo(config);
    return switched;
}

XVisualInfo* choose_visual() {
    int rich[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                  GLX_DEPTH_SIZE, 24, None};
    int plain[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    int screen = DefaultScreen(display);
    XVisualInfo* visual = glXChooseVisual(display, screen, rich);
    return visual ? visual : glXChooseVisual(display, screen, plain);
}

// The window manager may resize the window at will: the picture scales with it.
void set_size_hints(int x, int y, int width, int height) {
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PPosition | PSize | PMinSize;
    hints->x = x;
    hints->y = y;
    hints->width = width;
    hints->height = height;
    hints->min_width = MIN_WIDTH;
    hints->min_height = MIN_HEIGHT;
    XSetWMNormalHints(display, xwindow, hints);
    XFree(hints);
}

// The window's class, which the desktop entry names (StartupWMClass), so that a desktop
// matches the window to its menu entry: its icon in the task bar, its grouping.
void set_class() {
    XClassHint* hint = XAllocClassHint();
    if (!hint) return;
    char name[] = "vantor-cup";
    hint->res_name = name;
    hint->res_class = name;
    XSetClassHint(display, xwindow, hint);
    XFree(hint);
}

// The window's size at opening: the screen's, or as much of it as a smaller desktop holds.
Size opening_size(Size screen, Size desktop) {
    if (desktop.width <= 0 || desktop.height <= 0) return screen;
    if (desktop.width >= screen.width && desktop.height >= screen.height) return screen;
    Rect fitted = fit_picture(desktop, screen);
    return Size{fitted.width, fitted.height};
}

// Paints black the parts of the window outside the picture area, where the frame does not
// reach (a scene's clear may have coloured them).
void paint_bars() {
    int32_t width = window_width, height = window_height;
    const Rect& a = shown_area;
    if (a.x == 0 && a.y == 0 && a.width == width && a.height == height) return;
    const Rect bars[4] = {{0, 0, a.x, height},
                          {a.x + a.width, 0, width - a.x - a.width, height},
                          {a.x, 0, a.width, a.y},
                          {a.x, a.y + a.height, a.width, height - a.y - a.height}};
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    for (const Rect& bar : bars) {
        if (bar.width <= 0 || bar.height <= 0) continue;
        glScissor(bar.x, bar.y, bar.width, bar.height);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glPopAttrib();
}

void ask_for_fullscreen() {
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, xwindow, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&fullscreen), 1);
}

// Waits (at most about two seconds) until the window is mapped, so that it can take the focus.
void wait_until_mapped() {
    for (int tries = 0; tries < 400; tries++) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, xwindow, MapNotify, &event)) return;
        sleep_ms(5);
    }
}

Image* allocate_page() {
    // The guest draws into the pages (Lock of the primary surface): they live in guest memory.
    return static_cast<Image*>(arena::ALLOC_PAGES(sizeof(Image) + PAGE_BYTES));
}

bool create_pages(int count, int width, int height, int depth) {
    uint32_t bytes_per_pixel = uint32_t(depth + 7) / 8;
    for (int i = 0; i < count; i++) {
        if (!pages[i]) pages[i] = allocate_page();
        if (!pages[i]) return false;
        *pages[i] = Image{bytes_per_pixel, uint32_t(width), uint32_t(height), uint32_t(width) * bytes_per_pixel, {}};
        memset(image_pixels(pages[i]), 0, PAGE_BYTES);
    }
    page_count = count;
    return true;
}

void destroy_window() {
    if (context) {
        if (glXGetCurrentContext() == context) glXMakeCurrent(display, None, nullptr);
        glXDestroyContext(display, context);
        context = nullptr;
    }
    if (xwindow) XDestroyWindow(display, xwindow);
    xwindow = 0;
    restore_display_mode();
    XSync(display, False);
}

bool create_window(int width, int height, int flags, int refresh) {
    XVisualInfo* visual = choose_visual();
    if (!visual) return false;
    context = glXCreateContext(display, visual, nullptr, True);
    if (!context) {
        XFree(visual);
        return false;
    }
    ::Window root = DefaultRootWindow(display);
    bool fullscreen = (flags & FULLSCREEN) && switch_display_mode(width, height, refresh);
    Size desktop = desktop_size();
    Size size = opening_size(Size{width, height}, desktop);
    width = size.width;
    height = size.height;
    int x = fullscreen ? 0 : (desktop.width > width ? (desktop.width - width) / 2 : 0);
    int y = fullscreen ? 0 : (desktop.height > height ? (desktop.height - height) / 2 : 0);
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    attributes.border_pixel = 0;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask | ExposureMask;
    xwindow = XCreateWindow(display, root, x, y, width, height, 0, visual->depth, InputOutput, visual->visual,
                            CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    XFree(visual);
    if (!xwindow) {
        destroy_window();
        return false;
    }
    set_size_hints(x, y, width, height);
    window_width = width;
    window_height = height;
    shown_area = Rect{0, 0, width, height};
    wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, xwindow, &wm_delete_window, 1);
    set_class();
    if (fullscreen || (flags & ASK_FULLSCREEN)) ask_for_fullscreen();
    XMapRaised(display, xwindow);
    wait_until_mapped();
    XSetInputFocus(display, xwindow, RevertToParent, CurrentTime);
    if (!glXMakeCurrent(display, xwindow, context)) {
        destroy_window();
        return false;
    }
    Bool supported = False;
    detectable_repeat = XkbSetDetectableAutoRepeat(display, True, &supported) && supported;
    return true;
}


// Without the server's detectable auto-repeat, a repeat arrives as a release immediately
// followed by a press of the same key with the same time stamp.
bool is_repeat_release(XKeyEvent* release) {
    if (detectable_repeat || XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    return next.type == KeyPress && next.xkey.keycode == release->keycode && next.xkey.time == release->time;
}

uint32_t modifiers_of(unsigned state) {
    return ((state & ShiftMask) ? settings::MOD_SHIFT : 0) | ((state & ControlMask) ? settings::MOD_CTRL : 0) |
           ((state & Mod1Mask) ? settings::MOD_ALT : 0);
}

// A key event with the Latin-1 character the key produced (0 for none) and its symbols: the
// unshifted one and the one the modifiers and locks made of it (Num Lock makes KP_Up KP_8).
Event key_event(EventKind kind, XKeyEvent* key) {
    char text[8];
    KeySym typed = NoSymbol;
    int length = XLookupString(key, text, sizeof text, &typed, nullptr);
    Event event{kind, scan_code_of_linux_key(key->keycode - 8), length > 0 ? uint8_t(text[0]) : 0u, key->x, key->y,
                key->keycode, uint32_t(XLookupKeysym(key, 0)), modifiers_of(key->state)};
    event.typed_symbol = uint32_t(typed);
    return event;
}

void translate(XEvent* event) {
    switch (event->type) {
    case KeyPress: {
        XKeyEvent* key = &event->xkey;
        queue.push(key_event(keys.press(key->keycode), key));
        break;
    }
    case KeyRelease: {
        XKeyEvent* key = &event->xkey;
        if (is_repeat_release(key)) break;
        keys.release(key->keycode);
        queue.push(key_event(KEY_RELEASE, key));
        break;
    }
    case FocusIn:
        queue.push(Event{FOCUS_IN, 0, 0, 0, 0});
        break;
    case FocusOut:
        // Focus passing to a window inside ours is no loss (the window has none).
        if (event->xfocus.detail == NotifyInferior) break;
        keys.reset();
        queue.push(Event{FOCUS_OUT, 0, 0, 0, 0});
        break;
    case Expose:
        exposed = true;
        break;
    case ConfigureNotify:
        if (event->xconfigure.window != xwindow) break;
        window_width = event->xconfigure.width;
        window_height = event->xconfigure.height;
        break;
    case DestroyNotify:
        // Destroyed from outside (the window manager or another client): nothing is left to
        // show, which ends the program as closing it does.
        if (event->xdestroywindow.window == xwindow) queue.push(Event{CLOSE, 0, 0, 0, 0});
        break;
    case ClientMessage:
        if (event->xclient.message_type == wm_protocols && Atom(event->xclient.data.l[0]) == wm_delete_window)
            queue.push(Event{CLOSE, 0, 0, 0, 0});
        break;
    default:
        break;
    }
}

}  // namespace

Size desktop_size() {
    if (!connect_display()) return Size{0, 0};
    int screen = DefaultScreen(display);
    return Size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

bool open_screen(int width, int height, int depth, int page_total, int flags, int refresh) {
    if (!connect_display()) return false;
    if (page_total < 1 || page_total > 2) return false;
    pthread_mutex_lock(&screen_lock);
    bool done = !opened && create_pages(page_total, width, height, depth) && create_window(width, height, flags, refresh);
    if (done) {
        screen_width = width;
        screen_height = height;
        screen_bits = depth;
        screen_row_bytes = int32_t(pages[0]->pitch);
        display_rate = query_refresh_rate();
        work_page = 0;
        visible_page = 0;
        keys.reset();
        queue.clear();
        opened = true;
    }
    pthread_mutex_unlock(&screen_lock);
    return done;
}

void close_screen() {
    pthread_mutex_lock(&poll_lock);
    pthread_mutex_lock(&screen_lock);
    if (opened) {
        opened = false;
        destroy_window();
        queue.clear();
    }
    pthread_mutex_unlock(&screen_lock);
    pthread_mutex_unlock(&poll_lock);
}

uint8_t* page_memory() {
    return opened ? image_pixels(pages[work_page]) : nullptr;
}

void select_pages(int work, int visible) {
    if (work >= 0 && work < page_count) work_page = work;
    if (visible >= 0 && visible < page_count) visible_page = visible;
}

Image* page_image(int index) {
    return opened && index >= 0 && index < page_count ? pages[index] : nullptr;
}

Size screen_size() {
    return opened ? Size{screen_width, screen_height} : Size{0, 0};
}

int32_t screen_depth() {
    return opened ? screen_bits : 0;
}

int32_t screen_pitch() {
    return opened ? screen_row_bytes : 0;
}

int32_t refresh_rate() {
    if (opened) return display_rate;
    return connect_display() ? query_refresh_rate() : FALLBACK_REFRESH;
}

uint32_t handle() {
    return opened ? uint32_t(xwindow) : 0;
}

void set_title(const char* title) {
    if (!opened) return;
    XStoreName(display, xwindow, title);
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, xwindow, name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
    XFlush(display);
}

// The picture's area in the window at its present size.
static Rect area_in_window() {
    const Size window{window_width, window_height};
    if (picture_scaling == WHOLE_MULTIPLES) {
        Rect whole = fit_whole_multiple(window, picture_frame);
        if (whole.width > 0) return whole;
    }
    return fit_picture(window, Size{screen_width, screen_height});
}

void set_picture_scaling(Size frame, Scaling scaling) {
    picture_frame = frame;
    picture_scaling = scaling;
}

Rect take_picture_area() {
    shown_area = area_in_window();
    return shown_area;
}

Rect picture_area() {
    return shown_area;
}

bool picture_area_changed() {
    Rect area = area_in_window();
    return area.x != shown_area.x || area.y != shown_area.y || area.width != shown_area.width ||
           area.height != shown_area.height;
}

void hold_still() {
    if (!opened || still) return;
    // Only the part of the window on the screen can be read.
    int left, top;
    ::Window child;
    int screen = DefaultScreen(display);
    XTranslateCoordinates(display, xwindow, DefaultRootWindow(display), 0, 0, &left, &top, &child);
    int x0 = left < 0 ? -left : 0, y0 = top < 0 ? -top : 0;
    int x1 = std::min<int>(window_width, DisplayWidth(display, screen) - left);
    int y1 = std::min<int>(window_height, DisplayHeight(display, screen) - top);
    if (x1 <= x0 || y1 <= y0) return;
    still = XGetImage(display, xwindow, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    still_at = Rect{x0, y0, window_width, window_height};
    exposed = false;
}

// Puts the still picture back where it was, moved with the window's centre if the window
// was resized meanwhile, black around it. X calls only: the GL and its thread are left alone.
void repair_still() {
    if (!exposed || !still || !opened) return;
    exposed = false;
    int x = still_at.x + (window_width - still_at.width) / 2;
    int y = still_at.y + (window_height - still_at.height) / 2;
    GC gc = XCreateGC(display, xwindow, 0, nullptr);
    XClearWindow(display, xwindow);
    XPutImage(display, xwindow, gc, still, x < 0 ? -x : 0, y < 0 ? -y : 0, x < 0 ? 0 : x, y < 0 ? 0 : y,
              unsigned(still->width), unsigned(still->height));
    XFreeGC(display, gc);
    XFlush(display);
}

void release_still() {
    if (still) XDestroyImage(still);
    still = nullptr;
}

void flip() {
    if (!opened) return;
    paint_bars();
    glXSwapBuffers(display, xwindow);
}

void* gl_function(const char* name) {
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

void poll_events() {
    if (!opened) return;
    pthread_mutex_lock(&poll_lock);
    while (opened && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        translate(&event);
    }
    pthread_mutex_unlock(&poll_lock);
}

void toggle_fullscreen() {
    if (!opened) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xwindow;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // toggle
    event.xclient.data.l[1] = long(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;  // asked by an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

bool next_event(Event* out) {
    return opened && queue.pop(out);
}

}  // namespace window
