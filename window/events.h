// The pieces of the window layer's event handling that do not need a display: the key
// code translation, the bounded event queue and the auto-repeat tracker.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "window/window.h"

namespace window {

// Scan code set 1 make code (below 0x80) of a Linux input key code (an X keycode minus 8
// on today's servers), with the extended keys of the PC keyboard under the code of their
// non-extended twin. 0 for keys without such a code.
uint8_t scan_code_of_linux_key(uint32_t linux_code);

// A queue of EVENT_QUEUE_SIZE events that drops its oldest event when a new one arrives
// while it is full. Safe to use from several threads.
class EventQueue {
public:
    EventQueue();
    ~EventQueue();
    void push(const Event& event);
    bool pop(Event* out);
    void clear();
    int size();

private:
    pthread_mutex_t lock_;
    Event events_[EVENT_QUEUE_SIZE];
    int head_ = 0;  // oldest event
    int count_ = 0;
};

// Tells a key's first press from the window system's auto-repeat: a press of a key that
// is already down is a repeat. Keys are indexed by X keycode (0-255).
class KeyTracker {
public:
    EventKind press(uint32_t keycode);
    void release(uint32_t keycode);
    // Forgets every key (the window lost the focus: their releases go elsewhere).
    void reset();

private:
    bool down_[256] = {};
};

}  // namespace window
