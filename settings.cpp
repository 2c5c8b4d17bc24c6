// The player's settings: defaults, the settings files and the launcher's options.
#include "settings.h"

#include <string.h>

namespace settings {

namespace {

// Starts as zero, as a namespace-scope object, and is filled with the defaults only on the first
// call to current().
Settings g_current;
bool g_current_ready;

// Every setting that set_defaults fills in carries this origin, so its value can be told apart
// from one read from a file or an option.
const Origin DEFAULT_ORIGIN = {"default", 0};

}  // namespace

void set_defaults(Settings* s) {
    // Zeroing first gives every field not named below a value of 0: pad controls missing from
    // pad_defaults have key 0.
    memset(s, 0, sizeof *s);
    s->fullscreen = false;
    s->filter = Filter::SMOOTH;
    s->sound = true;
    s->fullscreen_origin = s->filter_origin = s->sound_origin = s->deadzone_origin = DEFAULT_ORIGIN;
    s->fullscreen_key = Shortcut{MOD_ALT, "Return", DEFAULT_ORIGIN};
    s->screenshot_key = Shortcut{MOD_ALT, "s", DEFAULT_ORIGIN};
    s->deadzone = 25;
    const uint8_t UP = 0xC8, DOWN = 0xD0, LEFT = 0xCB, RIGHT = 0xCD, RETURN = 0x1C, ESCAPE = 0x01;
    const struct {
        PadControl control;
        uint8_t key;
    } pad_defaults[] = {
        {PAD_DPUP, UP},          {PAD_DPDOWN, DOWN},        {PAD_DPLEFT, LEFT},       {PAD_DPRIGHT, RIGHT},
        {PAD_LEFTX_MINUS, LEFT}, {PAD_LEFTX_PLUS, RIGHT},   {PAD_LEFTY_MINUS, UP},    {PAD_LEFTY_PLUS, DOWN},
        {PAD_RIGHTTRIGGER, UP},  {PAD_LEFTTRIGGER, DOWN},   {PAD_A, RETURN},          {PAD_START, RETURN},
        {PAD_B, ESCAPE},         {PAD_BACK, ESCAPE},
    };
    // Each control gets the default origin, including the ones with no entry in pad_defaults,
    // which keep their zero key.
    for (int c = 0; c < PAD_CONTROLS; c++) s->pad_origin[c] = DEFAULT_ORIGIN;
    // Several controls share a key: PAD_DPUP, PAD_LEFTY_MINUS and PAD_RIGHTTRIGGER all get UP.
    for (const auto& d : pad_defaults) s->pad[d.control] = d.key;
}

const Settings& current() {
    // The first call fills g_current; every later call returns the same object unchanged.
    if (!g_current_ready) {
        set_defaults(&g_current);
        g_current_ready = true;
    }
    return g_current;
}

}  // namespace settings
