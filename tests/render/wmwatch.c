/* Watches the root window as a window manager would and prints each _NET_WM_STATE client
 * message sent to it: "WINDOW ACTION FIRST SECOND SOURCE" (the window in hex, the property
 * atoms by name, 0 for none), one line each, flushed; "watching" once it listens. Ends when
 * killed. `wmwatch mark` instead sends one such message for window 0 with action 3 (none of
 * the real ones): once the watcher prints it, it has printed every request sent before. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static void print_atom(Display* display, long atom) {
    char* name = atom ? XGetAtomName(display, (Atom)atom) : NULL;
    printf(" %s", name ? name : "0");
    if (name) XFree(name);
}

static int send_mark(Display* display, Atom state) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = 0;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 3;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    return 0;
}

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(NULL);
    if (!display) return 3;
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    if (argc == 2 && strcmp(argv[1], "mark") == 0) return send_mark(display, state);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("watching\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != state) continue;
        printf("0x%lx %ld", (unsigned long)event.xclient.window, event.xclient.data.l[0]);
        print_atom(display, event.xclient.data.l[1]);
        print_atom(display, event.xclient.data.l[2]);
        printf(" %ld\n", event.xclient.data.l[3]);
        fflush(stdout);
    }
}
