/* A guest that reads the keyboard without ever presenting a frame: it polls GetDeviceState
 * every 10 ms and writes each change of the keys held to keys.txt (the whole history, one
 * line per state, an empty line for none held) and to journal.txt, a file it never closes.
 * Ends when the window is closed. */
#include "../ddraw/frame_guest.h"

int _start(void) {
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
        Sleep(10);
    }
    ok(0, "the window was not closed");
    guest_finish();
}
