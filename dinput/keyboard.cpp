// The keyboard table and the event pump that fills it from the window layer's events.
#include "dinput/dinput.h"

uint8_t G_BKEYSTATE[256];

// Event kinds of the window layer's records that the pump acts on; all others are skipped.
enum : uint32_t {
    EVENT_KEYPRESS = 1,
    EVENT_KEYRELEASE = 2,
    EVENT_CLOSE = 13,
};

// A key reads as down under both codes its scan code can stand for: the window layer
// reports an extended key under its non-extended twin's code.
bool APPLYINPUTEVENT(uint32_t kind, uint32_t scancode) {
    uint8_t code = static_cast<uint8_t>(scancode);
    if (kind == EVENT_KEYPRESS) {
        G_BKEYSTATE[code] = 0x80;
        G_BKEYSTATE[code | 0x80] = 0x80;
    } else if (kind == EVENT_KEYRELEASE) {
        G_BKEYSTATE[code] = 0;
        G_BKEYSTATE[code | 0x80] = 0;
    }
    return kind != EVENT_CLOSE;
}
