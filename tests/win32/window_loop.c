/* The guest's start-up as the game does it: registers its class, creates its window (which
 * opens the platform's window and sends three messages), creates its game thread and runs
 * it from its message loop. While the game thread runs, and again after the loop has ended,
 * it waits for the test to look at the screen: it creates the file "open" (or "closed") and
 * waits until the file "seen" (or "seen2") appears. */
#include <windows.h>

#include "guest.h"

struct message {
    HWND hwnd;
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
};

static struct message messages[16];
static int message_count;
static DWORD main_thread;
static DWORD game_thread;
static int game_ran;
static HWND window;

typedef DWORD(WINAPI* register_class_32)(const WNDCLASSA*);

static LRESULT CALLBACK window_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (message_count < 16) {
        struct message m = {hwnd, msg, wparam, lparam};
        messages[message_count] = m;
    }
    message_count++;
    return 0;
}

static void check_three_messages(int first, HWND hwnd, const char* when) {
    static const struct message expected[3] = {
        {0, WM_CREATE, 0, 0},
        {0, WM_ACTIVATEAPP, 0xFFFFFFFF, (LPARAM)0xFFFFFFFE},
        {0, WM_ACTIVATE, WA_ACTIVE, 0},
    };
    for (int i = 0; i < 3; i++) {
        const struct message* m = &messages[first + i];
        ok(m->hwnd == hwnd && m->msg == expected[i].msg && m->wparam == expected[i].wparam &&
               m->lparam == expected[i].lparam,
           "%s: message %d is (%p, %u, %#x, %#x)", when, i, m->hwnd, m->msg, m->wparam, m->lparam);
    }
}

static void touch(const char* name) {
    HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ok(f != INVALID_HANDLE_VALUE, "cannot create %s", name);
    CloseHandle(f);
}

/* Waits (at most about a minute) until the test has created the file. */
static void wait_for(const char* name) {
    for (int i = 0; i < 1200; i++) {
        HANDLE f = CreateFileA(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            CloseHandle(f);
            return;
        }
        Sleep(50);
    }
    ok(0, "the test never created %s", name);
}

static DWORD WINAPI game(void* parameter) {
    game_ran = (int)(DWORD)parameter;
    game_thread = GetCurrentThreadId();

    /* The DirectDraw class opens the same window again and sends the messages again. */
    HWND again = CreateWindowExA(0, "DirectDraw", "", 0, 0, 0, 640, 480, NULL, NULL, NULL, NULL);
    ok(again == window, "DirectDraw window %p, first %p", again, window);
    ok(message_count == 6, "%d messages after the second window", message_count);
    if (message_count == 6) check_three_messages(3, window, "second window");

    touch("open");
    wait_for("seen");
    return 0;
}

int _start(void) {
    static char class_name[] = "QX-TLN V4";
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_procedure;
    wc.lpszClassName = class_name;
    main_thread = GetCurrentThreadId();

    /* The class "atom" is the class name pointer itself, all 32 bits of it (the MinGW
     * declaration returns a 16-bit ATOM, so the entry is called as returning a DWORD). */
    void* volatile register_class = (void*)RegisterClassA;
    DWORD atom = ((register_class_32)register_class)(&wc);
    ok(atom == (DWORD)class_name, "class atom %#x, name at %p", atom, class_name);
    ok(wc.lpfnWndProc == NULL, "lpfnWndProc left %p", wc.lpfnWndProc);

    /* Other letter case and atoms open nothing and send nothing. */
    ok(CreateWindowExA(0, "qx-tln v4", "", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL) == NULL, "other case opened");
    ok(CreateWindowExA(0, (LPCSTR)0xC000, "", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL) == NULL, "atom opened");
    ok(CreateWindowExA(0, "DirectDrawX", "", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL) == NULL, "longer name opened");
    ok(message_count == 0, "%d messages before the window", message_count);

    window = CreateWindowExA(0, class_name, "Vantor", WS_POPUP, 0, 0, 640, 480, NULL, NULL, NULL, NULL);
    ok(window != NULL, "no window handle");
    ok(message_count == 3, "%d messages", message_count);
    check_three_messages(0, window, "first window");
    ok(CreateWindowExA(0, "qx-tln v4", "", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL) == window,
       "other class did not return the window");

    /* The rest of the window entries. */
    ok(SetFocus((HWND)0x1234) == (HWND)0x1234, "SetFocus");
    ok(SetCursor((HCURSOR)0x5678) == (HCURSOR)0x5678, "SetCursor");
    ok(ShowWindow(window, SW_SHOW) == (BOOL)0xFFFFFFFF, "ShowWindow");
    ok(UpdateWindow(window) == (BOOL)0xFFFFFFFF, "UpdateWindow");
    ok(DefWindowProcA(window, WM_PAINT, 1, 2) == 0, "DefWindowProcA");
    ok(PostMessageA(window, WM_USER, 1, 2) == FALSE, "PostMessageA");
    ok(FindWindowA("QX-TLN V4", NULL) == NULL, "FindWindowA");
    PostQuitMessage(0);

    HANDLE thread = CreateThread(NULL, 0, game, (void*)7, 0, NULL);
    ok(((DWORD)thread & 1) == 1, "game thread handle %p", thread);
    ok(!game_ran, "the game thread started before the message loop");

    MSG msg;
    ok(GetMessageA(&msg, NULL, 0, 0) == 0, "first GetMessageA");
    ok(game_ran == 7, "game thread ran with %d", game_ran);
    ok(game_thread == main_thread, "game thread %#x, main thread %#x", game_thread, main_thread);

    touch("closed");
    wait_for("seen2");
    ok(GetMessageA(&msg, NULL, 0, 0) == 0, "second GetMessageA");
    guest_finish();
}
