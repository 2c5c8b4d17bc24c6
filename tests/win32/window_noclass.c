/* A guest that creates its window without registering a class and enters its message loop
 * without a game thread: the window opens all the same (with nobody to send messages to),
 * and the message loop ends at once. */
#include <windows.h>

#include "guest.h"

int _start(void) {
    HWND window = CreateWindowExA(0, "QX-TLN V4", "", 0, 0, 0, 640, 480, NULL, NULL, NULL, NULL);
    ok(window != NULL, "no window handle");
    MSG msg;
    ok(GetMessageA(&msg, NULL, 0, 0) == 0, "GetMessageA without a game thread");
    if (guest_failures()) guest_finish();
    return 0;
}
