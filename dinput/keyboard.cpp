// The keyboard table and the event pump that fills it from the window layer's events and the
// game controllers, through the player's key map and the platform's own shortcuts.
#include "dinput/dinput.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "Emulated/present.h"
#include "Emulated/ring.h"
#include "dinput/pad.h"
#include "ground/ending.h"
#include "ground/settings.h"
#include "window/window.h"

uint8_t G_BKEYSTATE[256];

// Keys pressed since the guest last read them: a press released before the next read (a tap
// while frames are slow) still reads down at that read, once. So do the keys held when another
// is pressed: a quick chord (Alt and a key) let go before the read reads down whole.
static uint8_t g_pressed_since_read[256];

// How many sources (keyboard keys, pad controls) hold each game key: it reads down while any
// does, so releasing one of two keys mapped to it leaves it down. At most 256 keys and 8 pads'
// 25 controls hold keys, so the count cannot overflow.
static uint16_t g_holders[256];

// The game keys each host key (by X keycode) pressed, released with it. A key that completed
// a shortcut holds nothing.
struct HeldKey {
    uint8_t count;
    uint8_t game[settings::MAX_TARGETS];
};
static HeldKey g_held[256];

// Serialises the pumps and the guest's reads of the table. When a render thread presents
// while the guest's thread waits, two pumps could run at once: the lock keeps the events of
// one key applied in the order they were taken.
static pthread_mutex_t g_keys_lock = PTHREAD_MUTEX_INITIALIZER;

static void hold_code(uint8_t code) {
    if (g_holders[code]++ == 0) {
        for (int i = 0; i < 256; i++) g_pressed_since_read[i] |= G_BKEYSTATE[i];
        G_BKEYSTATE[code] = 0x80;
    }
    g_pressed_since_read[code] = 0x80;
}

static void release_code(uint8_t code) {
    if (g_holders[code] == 0) return;
    if (--g_holders[code] == 0) G_BKEYSTATE[code] = 0;
}

// A game key reads down under both codes a keyboard key can stand for (the window layer
// reports an extended key under its non-extended twin's code), whoever holds it: a pad's A
// or a key mapped to Return reads exactly as the Enter key does.
void HOLDGAMEKEY(uint8_t code) {
    hold_code(code & 0x7F);
    hold_code(code | 0x80);
}

void RELEASEGAMEKEY(uint8_t code) {
    release_code(code & 0x7F);
    release_code(code | 0x80);
}

// The player's key map, resolved to key symbols once; empty when every key plays as always.
struct Binding {
    uint32_t symbol;
    const settings::KeyBinding* keys;
};
static Binding g_bindings[settings::MAX_KEY_BINDINGS];
static int g_binding_count;
struct ShortcutKey {
    uint32_t modifiers;
    uint32_t symbol;  // 0: switched off
};
static ShortcutKey g_fullscreen_key, g_screenshot_key;

static ShortcutKey resolve(const settings::Shortcut& shortcut) {
    return ShortcutKey{shortcut.modifiers, shortcut.key[0] ? window::key_symbol(shortcut.key) : 0};
}

void PREPAREINPUT() {
    const settings::Settings& s = settings::current();
    g_binding_count = 0;
    for (int i = 0; i < s.key_count; i++) {
        uint32_t symbol = window::key_symbol(s.keys[i].host);
        if (symbol) g_bindings[g_binding_count++] = Binding{symbol, &s.keys[i]};
    }
    g_fullscreen_key = resolve(s.fullscreen_key);
    g_screenshot_key = resolve(s.screenshot_key);
}

// The game keys a host key drives: the player's choice, else the key of its scan code.
static HeldKey targets_of(const window::Event& event) {
    for (int i = 0; i < g_binding_count; i++) {
        uint32_t symbol = g_bindings[i].symbol;
        if (symbol != event.symbol && symbol != event.typed_symbol) continue;
        HeldKey held{uint8_t(g_bindings[i].keys->count), {}};
        memcpy(held.game, g_bindings[i].keys->game, sizeof held.game);
        return held;
    }
    return HeldKey{1, {static_cast<uint8_t>(event.code)}};
}

static bool matches(const ShortcutKey& shortcut, const window::Event& event) {
    const uint32_t relevant = settings::MOD_SHIFT | settings::MOD_CTRL | settings::MOD_ALT;
    return shortcut.symbol && event.symbol == shortcut.symbol && (event.modifiers & relevant) == shortcut.modifiers;
}

// A press that completes one of the platform's shortcuts is the platform's: the game never
// sees that key (its release included), every other key of the combination it does.
static bool take_shortcut(const window::Event& event) {
    if (matches(g_fullscreen_key, event)) {
        window::toggle_fullscreen();
        return true;
    }
    if (matches(g_screenshot_key, event)) {
        REQUESTSCREENSHOT();
        return true;
    }
    return false;
}

static void release_keyboard() {
    for (HeldKey& held : g_held) {
        for (int i = 0; i < held.count; i++) RELEASEGAMEKEY(held.game[i]);
        held.count = 0;
    }
}

// When the window loses the focus, the releases of the keys held go to another window: every
// key reads released until its next press here, the pads' too.
bool APPLYINPUTEVENT(const window::Event& event) {
    HeldKey& held = g_held[event.key & 0xFF];
    if (event.kind == window::FOCUS_OUT) {
        release_keyboard();
        SETPADFOCUS(false);
        memset(G_BKEYSTATE, 0, sizeof G_BKEYSTATE);
        memset(g_holders, 0, sizeof g_holders);
        memset(g_pressed_since_read, 0, sizeof g_pressed_since_read);
    } else if (event.kind == window::FOCUS_IN) {
        SETPADFOCUS(true);
    } else if (event.kind == window::KEY_PRESS) {
        for (int i = 0; i < held.count; i++) RELEASEGAMEKEY(held.game[i]);
        held = take_shortcut(event) ? HeldKey{} : targets_of(event);
        for (int i = 0; i < held.count; i++) HOLDGAMEKEY(held.game[i]);
    } else if (event.kind == window::KEY_RELEASE) {
        for (int i = 0; i < held.count; i++) RELEASEGAMEKEY(held.game[i]);
        held.count = 0;
    }
    return event.kind != window::CLOSE;
}

bool APPLYINPUTEVENT(uint32_t kind, uint32_t scancode) {
    window::Event event{kind, scancode, 0, 0, 0, scancode, 0, 0};
    return APPLYINPUTEVENT(event);
}

// Set for good once the window has been closed: a pump that takes the close event while it
// may not end the program (the operator wait) leaves it to the next one.
static std::atomic<bool> window_closed{false};

bool PUMPINPUT() {
    pthread_mutex_lock(&g_keys_lock);
    window::poll_events();
    window::Event event;
    while (!window_closed && window::next_event(&event)) {
        if (!APPLYINPUTEVENT(event)) window_closed = true;
    }
    if (!window_closed) POLLPADS();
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

// While the operator wait runs, the window's events are still taken: closing the window ends
// the wait (the pump that comes next, or the caller, ends the program), and keys do not pile
// up. The window keeps showing its last frame.
static bool look_while_operator_waits() {
    bool open = PUMPINPUT();
    window::repair_still();
    return open;
}

void CONNECT_INPUT() {
    SET_INPUT_PUMP(PROCESSINPUT);
    SET_OPERATOR_WAIT_HOOK(OPERATOR_WAIT_HOOK{window::hold_still, look_while_operator_waits, window::release_still});
}
