// The bounded event queue, the auto-repeat tracker and the picture's place in the window.
#include "window/events.h"

#include <algorithm>

namespace window {

EventQueue::EventQueue() {
    pthread_mutex_init(&lock_, nullptr);
}

EventQueue::~EventQueue() {
    pthread_mutex_destroy(&lock_);
}

// A full queue advances head past the oldest event. The new event then lands at (head + count) mod
// size, the slot just freed. For example, when full with head 3, head becomes 4 and the event goes
// to slot 3.
void EventQueue::push(const Event& event) {
    pthread_mutex_lock(&lock_);
    if (count_ == EVENT_QUEUE_SIZE) {
        head_ = (head_ + 1) % EVENT_QUEUE_SIZE;
        count_--;
    }
    events_[(head_ + count_) % EVENT_QUEUE_SIZE] = event;
    count_++;
    pthread_mutex_unlock(&lock_);
}

bool EventQueue::pop(Event* out) {
    pthread_mutex_lock(&lock_);
    bool found = count_ > 0;
    if (found) {
        *out = events_[head_];
        head_ = (head_ + 1) % EVENT_QUEUE_SIZE;
        count_--;
    }
    pthread_mutex_unlock(&lock_);
    return found;
}

// Only the indices reset; old events stay in the array but are no longer reachable.
void EventQueue::clear() {
    pthread_mutex_lock(&lock_);
    head_ = 0;
    count_ = 0;
    pthread_mutex_unlock(&lock_);
}

// The count is a snapshot; other threads may push or pop right after the unlock.
int EventQueue::size() {
    pthread_mutex_lock(&lock_);
    int n = count_;
    pthread_mutex_unlock(&lock_);
    return n;
}

EventKind KeyTracker::press(uint32_t keycode) {
    // Keycodes above 255 share the slot of their low byte.
    bool& down = down_[keycode & 0xFF];
    EventKind kind = down ? KEY_REPEAT : KEY_PRESS;
    down = true;
    return kind;
}

void KeyTracker::release(uint32_t keycode) {
    down_[keycode & 0xFF] = false;
}

void KeyTracker::reset() {
    for (bool& down : down_) down = false;
}

// Aspect ratios are compared by cross-multiplying in 64 bits, with no division until the winner is
// known. A window of 800x600 with a picture of 320x200 gives 160000 <= 192000, so height is 500
// and the result is {0, 50, 800, 500}.
Rect fit_picture(Size window, Size picture) {
    if (window.width <= 0 || window.height <= 0 || picture.width <= 0 || picture.height <= 0) return Rect{0, 0, 0, 0};
    int64_t width = window.width, height = window.height;
    // Narrower than the picture: full width, bars above and below; else full height.
    if (width * picture.height <= height * picture.width)
        height = width * picture.height / picture.width;
    else
        width = height * picture.width / picture.height;
    return Rect{int32_t((window.width - width) / 2), int32_t((window.height - height) / 2), int32_t(width),
                int32_t(height)};
}

Rect fit_whole_multiple(Size window, Size frame) {
    if (frame.width <= 0 || frame.height <= 0) return Rect{0, 0, 0, 0};
    // The largest whole factor is the smaller of the two integer ratios. A window of 1000x700 with
    // a frame of 320x200 gives 3, so the result is 960x600 at (20, 50). A window smaller than the
    // frame gives 0 and an empty rectangle.
    const int32_t factor = std::min(window.width / frame.width, window.height / frame.height);
    if (factor < 1) return Rect{0, 0, 0, 0};
    const int32_t width = frame.width * factor, height = frame.height * factor;
    return Rect{(window.width - width) / 2, (window.height - height) / 2, width, height};
}

}  // namespace window
