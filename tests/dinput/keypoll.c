/* A guest that reads the keyboard without ever presenting a frame: it polls GetDeviceState
 * every 10 ms (or every N ms, N read from interval.txt: a slow game's frames) and writes each
 * change of the keys held to keys.txt (the whole history, one line per state, an empty line
 * for none held) and to journal.txt, a file it never closes. Ends when the window is closed. */
#include "../ddraw/frame_guest.h"

static DWORD poll_interval(void) {
    char text[16] = {0};
    DWORD got = 0, ms = 0;
    HANDLE f = CreateFileA("interval.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return 10;
    ReadFile(f, text, sizeof text - 1, &got, NULL);
    CloseHandle(f);
    for (DWORD i = 0; i < got && text[i] >= '0' && text[i] <= '9'; i++) ms = ms * 10 + (DWORD)(text[i] - '0');
    return ms ? ms : 10;
}

int _start(void) {
    DWORD interval = poll_interval();
    HWND hwnd = open_window();
    LPDIRECTINPUTDEVICEA keyboard = open_keyboard(hwnd);
    HANDLE journal = CreateFileA("journal.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (guest_failures()) guest_finish();
    static char history[16384];
    size_t used = 0;
    char last[1024] = "";
    for (int poll = 0; poll < 30000; poll++) {
        BYTE keys[256];
        char held[1024];
        IDirectInputDevice_GetDeviceState(keyboard, sizeof keys, keys);
        held_keys(keys, held, sizeof held);
        if (poll == 0 || strcmp(held, last) != 0) {
            strcpy(last, held);
            int length = guest_format(history + used, sizeof history - used, "%s\n", held);
            DWORD written = 0;
            WriteFile(journal, history + used, (DWORD)length, &written, NULL);
            used += (size_t)length;
            write_file("keys.txt", history);
        }
        if (poll == 0) write_file("ready", "ready");
        Sleep(interval);
    }
    ok(0, "the window was not closed");
    guest_finish();
}
