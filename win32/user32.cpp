// Window class, window and message loop: the guest's one window is the platform's OpenGL
// window, opened through the render command ring, and its message loop is where the game
// thread runs.
#include "win32/user32.h"

#include <stdio.h>
#include <string.h>

#include "Emulated/ring.h"
#include "win32/entries.h"
#include "win32/guestmem.h"
#include "win32/threads.h"
#include "win32/trace.h"
#include "window/window.h"

GUESTWNDPROC DWORGPROC;
HWND G_HXWND;

// The window handle given to the guest when the window layer reports none.
constexpr uintptr_t HXWND_PLACEHOLDER = 0x1000;

static void nothing_more() {}
static void (*g_after_message_loop)() = nothing_more;

void SET_AFTER_MESSAGE_LOOP(void (*step)()) {
    g_after_message_loop = step;
}

void FOLLOW_WINDOW_HANDLE() {
    uint32_t handle = window::handle();
    G_HXWND = reinterpret_cast<HWND>(handle ? uintptr_t(handle) : HXWND_PLACEHOLDER);
}

namespace {

constexpr UINT WM_CREATE = 1;
constexpr UINT WM_ACTIVATE = 6;
constexpr UINT WM_ACTIVATEAPP = 28;
constexpr WPARAM WA_ACTIVE = 1;

// The window classes that open the platform's window: the guest's own and DirectDraw's.
const char* const WINDOW_CLASSES[] = {"QX-TLN V4", "DirectDraw"};

// First window size and depth; flags 4 are passed on to the window layer.
constexpr int32_t FIRST_SCREEN_SIDE = 64;
constexpr int32_t FIRST_SCREEN_DEPTH = 8;
constexpr int32_t FIRST_SCREEN_FLAGS = 4;

bool opens_the_window(const char* class_name) {
    for (const char* name : WINDOW_CLASSES)
        if (strcmp(class_name, name) == 0) return true;
    return false;
}

}  // namespace

extern "C" {

// A class record the platform cannot use registers nothing: 0 with ERROR_INVALID_PARAMETER.
GUESTCALL DWORD RegisterClassA(void* lpWndClass) {
    CHECK_WRITABLE_BYTES(lpWndClass, sizeof(GUESTWNDCLASS), FAIL_INVALID_PARAMETER());
    GUESTWNDCLASS* window_class = static_cast<GUESTWNDCLASS*>(lpWndClass);
    DWORGPROC = window_class->lpfnWndProc;
    window_class->lpfnWndProc = GUESTWNDPROC{};
    return window_class->lpszClassName.address;
}

GUESTCALL HWND CreateWindowExA(DWORD, const char* lpClassName, const char*, DWORD, int, int, int, int, HWND, void*,
                               HINSTANCE, void*) {
    // A class atom is written "#<number>", which never names one of the two classes.
    char atom[16];
    const char* class_name = lpClassName;
    if (uintptr_t(lpClassName) <= 0xFFFF) {
        snprintf(atom, sizeof atom, "#%u", unsigned(uintptr_t(lpClassName)));
        class_name = atom;
    }
    if (!opens_the_window(class_name)) return G_HXWND;

    if (RENDERTID == 0) {
        RENDERMUTEX = CREATEMUTEX();
        RENDERTID = THREADID();
    }
    POSTCMD(CMD_SCREENRES, pack_halves(FIRST_SCREEN_SIDE, FIRST_SCREEN_SIDE),
            pack_screenres_p2(FIRST_SCREEN_FLAGS, FIRST_SCREEN_DEPTH, 1));
    FOLLOW_WINDOW_HANDLE();
    if (!DWORGPROC) return G_HXWND;  // no class registered: nobody to tell
    DWORGPROC(G_HXWND, WM_CREATE, 0, 0);
    DWORGPROC(G_HXWND, WM_ACTIVATEAPP, 0xFFFFFFFF, LPARAM(0xFFFFFFFE));
    DWORGPROC(G_HXWND, WM_ACTIVATE, WA_ACTIVE, 0);
    return G_HXWND;
}

// The guest's message loop ends after its first call: the game thread runs inside it.
// Without a game thread to run (none created, or it has ended) the loop ends at once.
GUESTCALL BOOL GetMessageA(void*, HWND, UINT, UINT) {
    if (__atomic_load_n(&G_TTHREADS[G_SINGLETHREAD].start, __ATOMIC_ACQUIRE) != 0) {
        PRINT_LINE("Resuming game thread from main thread");
        THREADHANDLER(G_SINGLETHREAD);
    } else {
        PRINT_LINE("No game thread to resume");
    }
    window::close_screen();
    g_after_message_loop();
    PRINT_LINE("Returning from main!");
    return 0;
}

GUESTCALL LONG DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

GUESTCALL BOOL PostMessageA(HWND, UINT, WPARAM, LPARAM) {
    return WIN_FALSE;
}

GUESTCALL void PostQuitMessage(int) {}

GUESTCALL BOOL ShowWindow(HWND, int) {
    return WIN_TRUE;
}

GUESTCALL BOOL UpdateWindow(HWND) {
    return WIN_TRUE;
}

GUESTCALL HWND SetFocus(HWND hWnd) {
    return hWnd;
}

GUESTCALL void* SetCursor(void* hCursor) {
    return hCursor;
}

GUESTCALL HWND FindWindowA(const char*, const char*) {
    return nullptr;
}

}  // extern "C"
