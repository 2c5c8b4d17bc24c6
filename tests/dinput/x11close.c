/* Asks a top-level window, found by its name, to close as a window manager would: a
 * WM_DELETE_WINDOW client message. Usage: x11close NAME. Exit status 0 when sent. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

/* Searches depth first, testing the window's own name before its children, and returns the first
   window whose name matches exactly, or 0 when none does. */
static Window find(Display* display, Window parent, const char* name) {
    char* title = NULL;
    if (XFetchName(display, parent, &title) && title) {
        int same = strcmp(title, name) == 0;
        XFree(title);
        if (same) return parent;
    }
    Window root, up, *children = NULL;
    unsigned count = 0;
    Window found = 0;
    /* The child list Xlib allocates is freed with XFree once searched. */
    if (XQueryTree(display, parent, &root, &up, &children, &count)) {
        for (unsigned i = 0; i < count && !found; i++) found = find(display, children[i], name);
        if (children) XFree(children);
    }
    return found;
}

int main(int argc, char** argv) {
    /* Exit statuses: 2 for wrong arguments, 3 when no display opens, 4 when no window has the
       name. */
    if (argc != 2) return 2;
    Display* display = XOpenDisplay(NULL);
    if (!display) return 3;
    Window window = find(display, DefaultRootWindow(display), argv[1]);
    if (!window) return 4;
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    /* Window managers ask for a close as a WM_PROTOCOLS message whose first long is the
       WM_DELETE_WINDOW atom and whose second is a timestamp. */
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    /* XSync waits until the server has handled the send, so the program exits only after the event
       is on its way. */
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
