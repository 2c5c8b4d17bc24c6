// Linux input key codes to PC scan code set 1. The codes of the keys of the original PC/AT
// keyboard are the same in both; the keys added later are listed one by one.
#include "window/events.h"

namespace window {

namespace {

// Escape (1) to keypad point (83), and the 102nd key, F11 and F12 (86-88), carry their
// set-1 code as their Linux code.
bool is_at_keyboard_key(uint32_t code) {
    return (code >= 1 && code <= 83) || (code >= 86 && code <= 88);
}

struct KeyCode {
    uint16_t linux_code;
    uint8_t scan_code;
};

// Keys whose set-1 code differs from their Linux code. The extended keys (sent with the
// 0xE0 prefix) come under the code of their non-extended twin; keys whose twin would be an
// unrelated letter (multimedia keys) are left out and report 0.
const KeyCode OTHER_KEYS[] = {
    {89, 0x73},   // KEY_RO (Japanese)
    {92, 0x79},   // KEY_HENKAN
    {93, 0x70},   // KEY_KATAKANAHIRAGANA
    {94, 0x7B},   // KEY_MUHENKAN
    {96, 0x1C},   // KEY_KPENTER: Enter
    {97, 0x1D},   // KEY_RIGHTCTRL: left Ctrl
    {98, 0x35},   // KEY_KPSLASH: slash
    {99, 0x37},   // KEY_SYSRQ (Print Screen): keypad *
    {100, 0x38},  // KEY_RIGHTALT: left Alt
    {102, 0x47},  // KEY_HOME: keypad 7
    {103, 0x48},  // KEY_UP: keypad 8
    {104, 0x49},  // KEY_PAGEUP: keypad 9
    {105, 0x4B},  // KEY_LEFT: keypad 4
    {106, 0x4D},  // KEY_RIGHT: keypad 6
    {107, 0x4F},  // KEY_END: keypad 1
    {108, 0x50},  // KEY_DOWN: keypad 2
    {109, 0x51},  // KEY_PAGEDOWN: keypad 3
    {110, 0x52},  // KEY_INSERT: keypad 0
    {111, 0x53},  // KEY_DELETE: keypad point
    {119, 0x45},  // KEY_PAUSE: Num Lock
    {121, 0x7E},  // KEY_KPCOMMA (Brazilian keypad point)
    {124, 0x7D},  // KEY_YEN
    {125, 0x5B},  // KEY_LEFTMETA: left Windows key
    {126, 0x5C},  // KEY_RIGHTMETA: right Windows key
    {127, 0x5D},  // KEY_COMPOSE: application key
    {183, 0x64},  // KEY_F13
    {184, 0x65},  // KEY_F14
    {185, 0x66},  // KEY_F15
};

}  // namespace

uint8_t scan_code_of_linux_key(uint32_t linux_code) {
    if (is_at_keyboard_key(linux_code)) return static_cast<uint8_t>(linux_code);
    for (const KeyCode& key : OTHER_KEYS)
        if (key.linux_code == linux_code) return key.scan_code;
    return 0;
}

}  // namespace window
