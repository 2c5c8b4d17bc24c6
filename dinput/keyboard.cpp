// The keyboard table and the event pump that fills it from the window layer's events.
#include "dinput/dinput.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "Emulated/ring.h"
#include "window/window.h"

uint8_t G_BKEYSTATE[256];

// Keys pressed since the guest last read them: a press released before the next read (a tap
// while frames are slow) still reads down at that read, once.
static uint8_t g_pressed_since_read[256];

// Serialises the pumps and the guest's reads of the table. When a render thread presents
// while the guest's thread waits, two pumps could run at once: the lock keeps the events of
// one key applied in the order they were taken.
static pthread_mutex_t g_keys_lock = PTHREAD_MUTEX_INITIALIZER;

// A key reads as down under both codes its scan code can stand for: the window layer
// reports an extended key under its non-extended twin's code. When the window loses the
// focus, the releases of the keys held go to another window: every key reads released
// until its next press here.
bool APPLYINPUTEVENT(uint32_t kind, uint32_t scancode) {
    uint8_t code = static_cast<uint8_t>(scancode);
    if (kind == window::FOCUS_OUT) {
        memset(G_BKEYSTATE, 0, sizeof G_BKEYSTATE);
        memset(g_pressed_since_read, 0, sizeof g_pressed_since_read);
    } else if (kind == window::KEY_PRESS) {
        G_BKEYSTATE[code] = G_BKEYSTATE[code | 0x80] = 0x80;
        g_pressed_since_read[code] = g_pressed_since_read[code | 0x80] = 0x80;
    } else if (kind == window::KEY_RELEASE) {
        G_BKEYSTATE[code] = 0;
        G_BKEYSTATE[code | 0x80] = 0;
    }
    return kind != window::CLOSE;
}

// Set for good once the window has been closed: a pump that takes the close event while it
// may not end the program (the operator wait) leaves it to the next one.
static std::atomic<bool> window_closed{false};

bool PUMPINPUT() {
    pthread_mutex_lock(&g_keys_lock);
    window::poll_events();
    window::Event event;
    while (!window_closed && window::next_event(&event)) {
        if (!APPLYINPUTEVENT(event.kind, event.code)) window_closed = true;
    }
    pthread_mutex_unlock(&g_keys_lock);
    return !window_closed;
}

void READKEYSTATE(uint8_t* out, size_t bytes) {
    if (bytes > sizeof G_BKEYSTATE) bytes = sizeof G_BKEYSTATE;
    pthread_mutex_lock(&g_keys_lock);
    for (size_t i = 0; i < bytes; i++) out[i] = G_BKEYSTATE[i] | g_pressed_since_read[i];
    memset(g_pressed_since_read, 0, bytes);
    pthread_mutex_unlock(&g_keys_lock);
}

// Run at every present, while a frame waits for its slot and when the guest reads the
// keyboard. Closing the window ends the program here, through the normal exit (files are
// written out, the window layer closes).
int32_t PROCESSINPUT() {
    if (!PUMPINPUT()) exit(0);
    return 0;
}
