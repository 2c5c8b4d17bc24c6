// The keyboard table and the event pump that fills it from the window layer's events.
#include "dinput/dinput.h"

#include <pthread.h>
#include <stdlib.h>

#include "Emulated/ring.h"
#include "window/window.h"

uint8_t G_BKEYSTATE[256];

// A key reads as down under both codes its scan code can stand for: the window layer
// reports an extended key under its non-extended twin's code.
bool APPLYINPUTEVENT(uint32_t kind, uint32_t scancode) {
    uint8_t code = static_cast<uint8_t>(scancode);
    if (kind == window::KEY_PRESS) {
        G_BKEYSTATE[code] = 0x80;
        G_BKEYSTATE[code | 0x80] = 0x80;
    } else if (kind == window::KEY_RELEASE) {
        G_BKEYSTATE[code] = 0;
        G_BKEYSTATE[code | 0x80] = 0;
    }
    return kind != window::CLOSE;
}

// Run at every present and while a frame waits for its slot. Closing the window ends the
// program here, through the normal exit (files are flushed, the window layer closes).
// When a render thread presents while the guest's thread waits, two pumps could run at
// once: the lock keeps the events of one key applied in the order they were taken.
int32_t PROCESSINPUT() {
    static pthread_mutex_t pump = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&pump);
    window::poll_events();
    window::Event event;
    while (window::next_event(&event)) {
        if (!APPLYINPUTEVENT(event.kind, event.code)) exit(0);
    }
    pthread_mutex_unlock(&pump);
    return 0;
}
