// The player's settings: full screen, scaling filter, sound, the platform's shortcuts, the
// keyboard and game controller maps. Read once at start from the user's settings file, the
// game directory's and the launcher's options (each overriding the one before); without any of
// them every value is today's fixed behaviour. Independent of X, GL and the guest.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace settings {

enum class Filter : uint8_t { SMOOTH, SHARP };

// How much sound the programs keep queued toward the device: SHORT (about 93 ms, the
// quickest answer to the game) or STEADY (about 190 ms, which rides out a busy machine).
enum class SoundQueue : uint8_t { SHORT, STEADY };

// Where a value came from, for --check and for messages: "default", or a file (its path) and
// line, or the launcher's option (`file` "launcher", line 0).
struct Origin {
    const char* file;  // static text or a path kept for the whole run
    int line;
};

// Modifier flags of a shortcut and of a key event.
constexpr uint32_t MOD_SHIFT = 1;
constexpr uint32_t MOD_CTRL = 2;
constexpr uint32_t MOD_ALT = 4;

// A key combination of the platform's own: modifiers plus one key, named as X names keys
// ("Return", "s"). Switched off when `key` is empty.
struct Shortcut {
    uint32_t modifiers;
    char key[32];
    Origin origin;
};

// One host key mapped to game keys (DirectInput codes): up to four, none when count is 0
// (the key then does nothing in the game). Host keys are named as X names keys, lower case
// for letters ("w", "Up", "KP_8", "space").
constexpr int MAX_TARGETS = 4;
struct KeyBinding {
    char host[32];
    uint8_t game[MAX_TARGETS];
    int count;
    Origin origin;
};
constexpr int MAX_KEY_BINDINGS = 128;

// The controls of a game controller, as SDL's game-controller layer names them; a stick's
// axis is two controls, one per direction.
enum PadControl : uint8_t {
    PAD_A, PAD_B, PAD_X, PAD_Y, PAD_BACK, PAD_GUIDE, PAD_START, PAD_LEFTSTICK, PAD_RIGHTSTICK,
    PAD_LEFTSHOULDER, PAD_RIGHTSHOULDER, PAD_DPUP, PAD_DPDOWN, PAD_DPLEFT, PAD_DPRIGHT,
    PAD_LEFTX_MINUS, PAD_LEFTX_PLUS, PAD_LEFTY_MINUS, PAD_LEFTY_PLUS,
    PAD_RIGHTX_MINUS, PAD_RIGHTX_PLUS, PAD_RIGHTY_MINUS, PAD_RIGHTY_PLUS,
    PAD_LEFTTRIGGER, PAD_RIGHTTRIGGER,
    PAD_CONTROLS
};
// The settings' name of a control ("a", "dpup", "leftx-", "righttrigger").
const char* pad_control_name(int control);

struct Settings {
    bool fullscreen;
    Origin fullscreen_origin;
    Filter filter;
    Origin filter_origin;
    bool sound;
    Origin sound_origin;
    SoundQueue queue;
    Origin queue_origin;

    Shortcut fullscreen_key;    // default Alt+Return
    Shortcut screenshot_key;    // default Alt+s

    // Keys the player mapped; every other key plays as it always has.
    KeyBinding keys[MAX_KEY_BINDINGS];
    int key_count;

    // The game key (DirectInput code) each pad control drives, 0 for none.
    uint8_t pad[PAD_CONTROLS];
    Origin pad_origin[PAD_CONTROLS];
    // How far a stick or trigger must move before it counts, in percent of its travel.
    int deadzone;
    Origin deadzone_origin;
};

// The settings in force (the defaults until load runs).
const Settings& current();

// The defaults: today's behaviour, the pad's racing map, the shortcuts Alt+Return and Alt+s.
void set_defaults(Settings* s);

// Reads the settings of a run: `user_file` (the user's settings file, may be absent), then
// `game_file` (the game directory's, may be absent), then `options` (the launcher's options as
// lines of the same form, may be null). Each malformed line is reported on `messages` with its
// file and line number and ignored. Null file names are skipped.
void load(const char* user_file, const char* game_file, const char* options, FILE* messages);

// Reads the settings of a game run from the working directory (the game directory): the
// user's file, the game directory's and the launcher's options from the environment.
void load_for_game(FILE* messages);

// Reads one source into s: `text` null reads the file at `name`. Used by load and the tests.
// Returns false when the file does not exist (nothing is changed then).
bool apply(Settings* s, const char* name, const char* text, FILE* messages);

// The user's settings file: $XDG_CONFIG_HOME/vantor-cup/settings.ini, or
// ~/.config/vantor-cup/settings.ini. Written into out; false when neither is known.
bool user_file_path(char* out, size_t size);

// The game directory's settings file, relative to the game directory (the working directory).
constexpr const char* GAME_FILE = "settings.ini";

// The environment variable through which the launcher passes its options (lines of the
// settings file's form, sections included).
constexpr const char* OPTIONS_VARIABLE = "VANTOR_SETTINGS";

// Every setting in force and where it came from, one line each (for the launcher's --check).
void report(const Settings& s, FILE* out);

// Gives the window system's own name of a host key name, false for one it does not know, so
// that two spellings of one key are one key. Without one set, every name is taken as written
// (single letters in lower case). The programs set the window layer's.
using KeyNamer = bool (*)(const char* name, char* out, size_t size);
void set_key_check(KeyNamer namer);

// DirectInput code of a game key name ("Up", "Return", "Enter", "A", "F1"), case-insensitive;
// -1 when unknown. The name of a code, or null.
int game_key_code(const char* name);
const char* game_key_name(int code);

}  // namespace settings
