// The guest's window as the platform keeps it: its window procedure and its handle.
#pragma once
#include "win32/guestcall.h"

// The guest's window procedure (Windows calling convention), null until RegisterClassA.
typedef GUESTFUNC<LONG(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)> GUESTWNDPROC;
extern GUESTWNDPROC DWORGPROC;

// The window handle given to the guest: the window layer's handle once the window is open,
// never 0 after that.
extern HWND G_HXWND;
// Sets G_HXWND after a CMD_SCREENRES: the window's handle, or a placeholder while the window
// layer reports none.
void FOLLOW_WINDOW_HANDLE();

// What runs when the guest's message loop ends, once the window has closed: DirectSound
// registers the wait that lets the sound queued play out. Nothing until one is registered.
void SET_AFTER_MESSAGE_LOOP(void (*step)());

// WNDCLASSA as the guest passes it.
struct GUESTWNDCLASS {
    UINT style;
    GUESTWNDPROC lpfnWndProc;
    int32_t cbClsExtra;
    int32_t cbWndExtra;
    GUESTPTR<void> hInstance;
    GUESTPTR<void> hIcon;
    GUESTPTR<void> hCursor;
    GUESTPTR<void> hbrBackground;
    GUESTPTR<const char> lpszMenuName;
    GUESTPTR<const char> lpszClassName;
};
static_assert(sizeof(GUESTWNDCLASS) == 40, "WNDCLASSA");
static_assert(__builtin_offsetof(GUESTWNDCLASS, lpfnWndProc) == 4, "WNDCLASSA.lpfnWndProc");
static_assert(__builtin_offsetof(GUESTWNDCLASS, lpszClassName) == 36, "WNDCLASSA.lpszClassName");
