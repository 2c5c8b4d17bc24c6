// The player's settings: defaults, the settings files and the launcher's options, read with
// inih. Every line that cannot be used is named with its file and line and left out, so no
// setting can leave the game in a state it would not otherwise reach.
#include "ground/settings.h"

#include <ctype.h>
#include <ini.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <initializer_list>

namespace settings {

namespace {

// The settings that current() and report() see: filled with defaults by the first current() call
// or by load(), then overridden by each source in turn.
Settings g_current;
// False until set_defaults has run on g_current, so current() never hands out zeroed settings.
bool g_current_ready;
// Installed by set_key_check; while null, host key names are accepted as written (host_key_name).
KeyNamer g_key_namer;

const Origin DEFAULT_ORIGIN = {"default", 0};
// Compared by pointer, not by text, in warn and print_origin, so only a source applied with this
// very pointer counts as the launcher's.
const char* const LAUNCHER = "launcher option";

// DirectInput codes by name: the keys of a PC keyboard as DirectInput names them.
struct GameKey {
    const char* name;
    uint8_t code;
};
// Searched in order and case-insensitively; each alias at the end repeats a code listed earlier,
// so game_key_name turns an alias's code back into the first name listed for it.
const GameKey GAME_KEYS[] = {
    {"Escape", 0x01}, {"1", 0x02}, {"2", 0x03}, {"3", 0x04}, {"4", 0x05}, {"5", 0x06}, {"6", 0x07},
    {"7", 0x08}, {"8", 0x09}, {"9", 0x0A}, {"0", 0x0B}, {"Minus", 0x0C}, {"Equals", 0x0D}, {"Back", 0x0E},
    {"Tab", 0x0F}, {"Q", 0x10}, {"W", 0x11}, {"E", 0x12}, {"R", 0x13}, {"T", 0x14}, {"Y", 0x15}, {"U", 0x16},
    {"I", 0x17}, {"O", 0x18}, {"P", 0x19}, {"LBracket", 0x1A}, {"RBracket", 0x1B}, {"Return", 0x1C},
    {"LControl", 0x1D}, {"A", 0x1E}, {"S", 0x1F}, {"D", 0x20}, {"F", 0x21}, {"G", 0x22}, {"H", 0x23},
    {"J", 0x24}, {"K", 0x25}, {"L", 0x26}, {"Semicolon", 0x27}, {"Apostrophe", 0x28}, {"Grave", 0x29},
    {"LShift", 0x2A}, {"Backslash", 0x2B}, {"Z", 0x2C}, {"X", 0x2D}, {"C", 0x2E}, {"V", 0x2F}, {"B", 0x30},
    {"N", 0x31}, {"M", 0x32}, {"Comma", 0x33}, {"Period", 0x34}, {"Slash", 0x35}, {"RShift", 0x36},
    {"Multiply", 0x37}, {"LMenu", 0x38}, {"Space", 0x39}, {"Capital", 0x3A}, {"F1", 0x3B}, {"F2", 0x3C},
    {"F3", 0x3D}, {"F4", 0x3E}, {"F5", 0x3F}, {"F6", 0x40}, {"F7", 0x41}, {"F8", 0x42}, {"F9", 0x43},
    {"F10", 0x44}, {"Numlock", 0x45}, {"Scroll", 0x46}, {"Numpad7", 0x47}, {"Numpad8", 0x48},
    {"Numpad9", 0x49}, {"Subtract", 0x4A}, {"Numpad4", 0x4B}, {"Numpad5", 0x4C}, {"Numpad6", 0x4D},
    {"Add", 0x4E}, {"Numpad1", 0x4F}, {"Numpad2", 0x50}, {"Numpad3", 0x51}, {"Numpad0", 0x52},
    {"Decimal", 0x53}, {"F11", 0x57}, {"F12", 0x58}, {"NumpadEnter", 0x9C}, {"RControl", 0x9D},
    {"Divide", 0xB5}, {"RMenu", 0xB8}, {"Home", 0xC7}, {"Up", 0xC8}, {"Prior", 0xC9}, {"Left", 0xCB},
    {"Right", 0xCD}, {"End", 0xCF}, {"Down", 0xD0}, {"Next", 0xD1}, {"Insert", 0xD2}, {"Delete", 0xD3},
    {"LWin", 0xDB}, {"RWin", 0xDC}, {"Apps", 0xDD},
    // Names players use for the same keys.
    {"Enter", 0x1C}, {"Esc", 0x01}, {"Backspace", 0x0E}, {"PageUp", 0xC9}, {"PageDown", 0xD1},
    {"LAlt", 0x38}, {"RAlt", 0xB8}, {"LCtrl", 0x1D}, {"RCtrl", 0x9D},
};

// Entry c names control c: read_pad stores at index c and report prints entry c beside s->pad[c].
const char* const PAD_CONTROL_NAMES[PAD_CONTROLS] = {
    "a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick", "leftshoulder", "rightshoulder",
    "dpup", "dpdown", "dpleft", "dpright", "leftx-", "leftx+", "lefty-", "lefty+", "rightx-", "rightx+",
    "righty-", "righty+", "lefttrigger", "righttrigger",
};

// Control is a second spelling of Ctrl; print_shortcut picks entries 1, 3 and 0, so each modifier
// prints once, in the order Ctrl, Shift, Alt.
const struct {
    const char* name;
    uint32_t flag;
} MODIFIERS[] = {{"Alt", MOD_ALT}, {"Ctrl", MOD_CTRL}, {"Control", MOD_CTRL}, {"Shift", MOD_SHIFT}};

// One source being read: where its lines come from and which line inih is at.
struct Source {
    Settings* settings;
    const char* name;  // kept for the whole run: origins point to it
    // Where warnings go; null reads the source silently.
    FILE* messages;
    FILE* file;        // a file, or
    const char* text;  // the launcher's lines
    // Advanced by next_line before inih handles the line, so warn and the origins name the line
    // just read, counting from 1.
    int line;
};

// Names the file and line, or only the launcher; the problem text is cut to 255 characters. Each
// reader returns right after warning, so the setting the line named keeps its earlier value.
void warn(Source* source, const char* format, const char* what) {
    if (!source->messages) return;
    char problem[256];
    snprintf(problem, sizeof problem, format, what);
    if (source->name == LAUNCHER)
        fprintf(source->messages, "WARNING: %s: %s; the option is ignored\n", source->name, problem);
    else
        fprintf(source->messages, "WARNING: %s:%i: %s; the line is ignored\n", source->name, source->line, problem);
}

// Sections, names and values are all compared without regard to case.
bool equal(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// yes/no and their usual spellings; -1 for anything else.
int boolean(const char* value) {
    // On gives 1, NO gives 0, and maybe gives -1.
    for (const char* yes : {"yes", "true", "on", "1"})
        if (equal(value, yes)) return 1;
    for (const char* no : {"no", "false", "off", "0"})
        if (equal(value, no)) return 0;
    return -1;
}

bool is_none(const char* value) {
    // An empty value, none or off all clear a binding or a shortcut.
    return value[0] == '\0' || equal(value, "none") || equal(value, "off");
}

// A host key name as kept: the window system's name of the key, or as written with single
// letters in lower case. False for a name the window system does not know.
bool host_key_name(const char* name, char* out, size_t size) {
    // When installed, the window system's namer decides both the spelling kept and whether the key
    // exists.
    if (g_key_namer) return g_key_namer(name, out, size);
    if (strlen(name) >= size) return false;
    snprintf(out, size, "%s", name);
    // A name that does not fit fails above; a single letter is lowered, so W is kept as w, while
    // Return stays Return.
    if (out[0] && !out[1]) out[0] = char(tolower(static_cast<unsigned char>(out[0])));
    return true;
}

void set_flag(Source* source, bool* field, Origin* origin, const char* value) {
    int flag = boolean(value);
    // An unusable value changes neither the setting nor its origin, so the default or an earlier
    // source's value stays.
    if (flag < 0) return warn(source, "'%s' is not yes or no", value);
    *field = flag == 1;
    *origin = Origin{source->name, source->line};
}

void read_video(Source* source, const char* name, const char* value) {
    Settings* s = source->settings;
    if (equal(name, "fullscreen")) return set_flag(source, &s->fullscreen, &s->fullscreen_origin, value);
    if (!equal(name, "filter")) return warn(source, "unknown video setting '%s' (fullscreen, filter)", name);
    if (equal(value, "smooth")) s->filter = Filter::SMOOTH;
    else if (equal(value, "sharp")) s->filter = Filter::SHARP;
    else return warn(source, "unknown filter '%s' (smooth or sharp)", value);
    s->filter_origin = Origin{source->name, source->line};
}

void read_sound(Source* source, const char* name, const char* value) {
    Settings* s = source->settings;
    if (equal(name, "enabled")) return set_flag(source, &s->sound, &s->sound_origin, value);
    if (!equal(name, "queue")) return warn(source, "unknown sound setting '%s' (enabled, queue)", name);
    if (equal(value, "short")) s->queue = SoundQueue::SHORT;
    else if (equal(value, "steady")) s->queue = SoundQueue::STEADY;
    else return warn(source, "unknown sound queue '%s' (short or steady)", value);
    s->queue_origin = Origin{source->name, source->line};
}

// "Alt+Return", "Ctrl+Shift+F12", or off. False when it names no key or an unknown one.
bool parse_shortcut(const char* value, Shortcut* out) {
    // Built apart and copied to out only on success, so a refused value leaves the earlier
    // shortcut in place.
    Shortcut parsed{0, "", {}};
    // An off shortcut has no key and no modifiers, which print_shortcut shows as off.
    if (is_none(value)) {
        *out = parsed;
        return true;
    }
    char text[96];
    // A value longer than 95 characters is cut before parsing.
    snprintf(text, sizeof text, "%s", value);
    char* rest = text;
    // Each '+' with a character after it ends a modifier name, and a trailing '+' is left as the
    // key: Ctrl+Shift+F12 gives Ctrl and Shift with key F12, and Ctrl++ gives Ctrl with key +.
    for (char* plus = strchr(rest, '+'); plus && plus[1]; plus = strchr(rest, '+')) {
        *plus = '\0';
        uint32_t flag = 0;
        for (const auto& modifier : MODIFIERS)
            if (equal(rest, modifier.name)) flag = modifier.flag;
        // One unknown modifier name refuses the whole shortcut.
        if (!flag) return false;
        parsed.modifiers |= flag;
        rest = plus + 1;
    }
    // The key must be one the namer accepts; otherwise out is left unchanged.
    if (!rest[0] || !host_key_name(rest, parsed.key, sizeof parsed.key)) return false;
    *out = parsed;
    return true;
}

void read_shortcut(Source* source, const char* name, const char* value) {
    Settings* s = source->settings;
    // Only the fullscreen and screenshot shortcuts exist; any other name is warned about.
    Shortcut* shortcut = equal(name, "fullscreen") ? &s->fullscreen_key
                         : equal(name, "screenshot") ? &s->screenshot_key
                                                     : nullptr;
    if (!shortcut) return warn(source, "unknown shortcut '%s' (fullscreen, screenshot)", name);
    if (!parse_shortcut(value, shortcut))
        return warn(source, "'%s' is not a shortcut (modifiers Alt, Ctrl, Shift and one key, or off)", value);
    shortcut->origin = Origin{source->name, source->line};
}

// The game keys of a value ("Up", "Up Return", "none"); -1 and the unknown name in `bad`.
int parse_game_keys(const char* value, uint8_t* codes, char* bad, size_t bad_size) {
    // none, off or an empty value maps to no game key, a count of 0.
    if (is_none(value)) return 0;
    char text[128];
    snprintf(text, sizeof text, "%s", value);
    int count = 0;
    char* save = nullptr;
    // Words may be separated by spaces, tabs or commas, so Up,Return and Up Return give the same
    // two codes; the value is cut to 127 characters first.
    for (char* word = strtok_r(text, " \t,", &save); word; word = strtok_r(nullptr, " \t,", &save)) {
        int code = game_key_code(word);
        // An unknown word, or one word past MAX_TARGETS, refuses the whole value, and that word is
        // copied to bad for the warning.
        if (code < 0 || count == MAX_TARGETS) {
            snprintf(bad, bad_size, "%s", word);
            return -1;
        }
        codes[count++] = uint8_t(code);
    }
    return count;
}

KeyBinding* binding_for(Settings* s, const char* host) {
    // Host names match exactly, case included, as host_key_name kept them; a new name takes the
    // next zeroed slot, and a full table gives null.
    for (int i = 0; i < s->key_count; i++)
        if (strcmp(s->keys[i].host, host) == 0) return &s->keys[i];
    if (s->key_count == MAX_KEY_BINDINGS) return nullptr;
    KeyBinding* binding = &s->keys[s->key_count++];
    memset(binding, 0, sizeof *binding);
    snprintf(binding->host, sizeof binding->host, "%s", host);
    return binding;
}

void read_key(Source* source, const char* name, const char* value) {
    char host[32];
    if (!host_key_name(name, host, sizeof host))
        return warn(source, "unknown key '%s' (keys are named as X names them: w, Up, KP_8, space)", name);
    uint8_t codes[MAX_TARGETS];
    char bad[64];
    // The value is checked before binding_for, so a refused value never takes a slot in the table.
    int count = parse_game_keys(value, codes, bad, sizeof bad);
    if (count < 0) return warn(source, "'%s' is not a game key, or one too many (at most 4)", bad);
    KeyBinding* binding = binding_for(source->settings, host);
    if (!binding) return warn(source, "too many keys mapped (at most 128); '%s' is not", name);
    // A binding whose origin is this source's own name was already set on an earlier line of this
    // source; names are compared by pointer and load gives each file its own copy, so a later file
    // overrides an earlier file's key, while a repeat within one file is refused.
    if (binding->origin.file == source->name) return warn(source, "'%s' is mapped already on an earlier line", name);
    memcpy(binding->game, codes, sizeof codes);
    binding->count = count;
    binding->origin = Origin{source->name, source->line};
}

int pad_control(const char* name) {
    for (int c = 0; c < PAD_CONTROLS; c++)
        if (equal(name, PAD_CONTROL_NAMES[c])) return c;
    return -1;
}

void read_pad(Source* source, const char* name, const char* value) {
    Settings* s = source->settings;
    if (equal(name, "deadzone")) {
        char* end = nullptr;
        // The whole value must be a base-10 number: 25 passes, while 25% and 4 fail.
        long percent = strtol(value, &end, 10);
        if (end == value || *end != '\0' || percent < 5 || percent > 95)
            return warn(source, "deadzone '%s' is not a percentage from 5 to 95", value);
        s->deadzone = int(percent);
        s->deadzone_origin = Origin{source->name, source->line};
        return;
    }
    int control = pad_control(name);
    if (control < 0) return warn(source, "unknown pad control '%s' (a, b, start, dpup, leftx-, righttrigger...)", name);
    uint8_t codes[MAX_TARGETS];
    char bad[64];
    int count = parse_game_keys(value, codes, bad, sizeof bad);
    // A pad control takes one game key or none; with several keys the whole value is shown,
    // because bad is filled only for an unknown word.
    if (count < 0 || count > 1) return warn(source, "'%s' is not one game key", count > 1 ? value : bad);
    // none stores 0, the unbound control, and its origin keeps it listed in report.
    s->pad[control] = count ? codes[0] : 0;
    s->pad_origin[control] = Origin{source->name, source->line};
}

// inih's handler for each line: it passes the name and value to its section's reader. Returning 1
// keeps inih going, so one bad line never ends the file.
int take_line(void* user, const char* section, const char* name, const char* value) {
    Source* source = static_cast<Source*>(user);
    if (equal(section, "video")) read_video(source, name, value);
    else if (equal(section, "sound")) read_sound(source, name, value);
    else if (equal(section, "shortcuts")) read_shortcut(source, name, value);
    else if (equal(section, "keys")) read_key(source, name, value);
    else if (equal(section, "pad")) read_pad(source, name, value);
    else if (!section[0]) warn(source, "'%s' stands before any section ([video], [sound], [shortcuts], [keys], [pad])", name);
    else warn(source, "unknown section [%s]", section);
    return 1;
}

// Lines inih would drop with no more than a count: neither blank, a comment, a section nor
// a name and value.
bool malformed(const char* line) {
    while (*line == ' ' || *line == '\t') line++;
    // Blank lines and comments starting with ; or # are not malformed.
    if (*line == '\0' || *line == '\n' || *line == '\r' || *line == ';' || *line == '#') return false;
    // A [ without a closing ] is malformed, and so is fullscreen yes, which has neither = nor :.
    if (*line == '[') return strchr(line, ']') == nullptr;
    return strpbrk(line, "=:") == nullptr;
}

// Hands inih one line at a time, counting them, cutting lines longer than inih takes and
// blanking the malformed ones after naming them.
char* next_line(char* buffer, int size, void* stream) {
    Source* source = static_cast<Source*>(stream);
    char line[1024];
    if (source->file) {
        // fgets takes at most 1023 bytes; the rest of a longer line is read and dropped up to its
        // line feed, so it is not taken as a line of its own.
        if (!fgets(line, sizeof line, source->file)) return nullptr;
        if (!strchr(line, '\n') && !feof(source->file)) {
            int c;
            while ((c = fgetc(source->file)) != EOF && c != '\n') {
            }
        }
    } else {
        // The launcher's text is split at line feeds, each piece cut to 1023 bytes and the pointer
        // moved past the feed; the end of the text ends the stream.
        if (!source->text || !*source->text) return nullptr;
        size_t length = strcspn(source->text, "\n");
        snprintf(line, sizeof line, "%.*s", int(length < sizeof line ? length : sizeof line - 1), source->text);
        source->text += length + (source->text[length] == '\n');
    }
    source->line++;
    // A line that fills inih's buffer without ending in a line feed would be cut by inih, so it is
    // blanked. With size 8, abcdef plus a line feed (line[6] is the feed) passes, while abcdefg
    // (line[6] is g) is too long.
    if (strlen(line) >= size_t(size) - 1 && line[size - 2] != '\n') {
        warn(source, "%s", "the line is too long");
        line[0] = '\0';
    } else if (malformed(line)) {
        warn(source, "%s", "neither a [section] nor a name = value");
        line[0] = '\0';
    }
    snprintf(buffer, size_t(size), "%s", line);
    return buffer;
}

void print_origin(const Origin& origin, FILE* out) {
    if (origin.line > 0 && origin.file != LAUNCHER) fprintf(out, " (%s:%i)\n", origin.file, origin.line);
    else fprintf(out, " (%s)\n", origin.file);
}

void print_shortcut(const char* name, const Shortcut& shortcut, FILE* out) {
    fprintf(out, "settings: shortcut %s = ", name);
    // An off shortcut prints off and no modifiers, and its empty key adds nothing after it.
    if (!shortcut.key[0]) fprintf(out, "off");
    for (const auto& modifier : {MODIFIERS[1], MODIFIERS[3], MODIFIERS[0]})
        if (shortcut.key[0] && (shortcut.modifiers & modifier.flag)) fprintf(out, "%s+", modifier.name);
    fprintf(out, "%s", shortcut.key);
    print_origin(shortcut.origin, out);
}

void print_keys(const uint8_t* codes, int count, FILE* out) {
    // A key mapped to nothing prints none.
    if (count == 0) fprintf(out, "none");
    for (int i = 0; i < count; i++) fprintf(out, "%s%s", i ? " " : "", game_key_name(codes[i]));
}

}  // namespace

const char* pad_control_name(int control) {
    // Numbers out of range give null.
    return control >= 0 && control < PAD_CONTROLS ? PAD_CONTROL_NAMES[control] : nullptr;
}

int game_key_code(const char* name) {
    // Case-insensitive: up and UP both give the code of Up.
    for (const GameKey& key : GAME_KEYS)
        if (equal(name, key.name)) return key.code;
    return -1;
}

const char* game_key_name(int code) {
    // The first entry with the code wins, so a binding written as Enter is reported as Return.
    for (const GameKey& key : GAME_KEYS)
        if (key.code == code) return key.name;
    return nullptr;
}

void set_key_check(KeyNamer namer) {
    // Passing null goes back to accepting names as written.
    g_key_namer = namer;
}

void set_defaults(Settings* s) {
    // Zeroing first leaves no key bindings and every pad control at 0 except those set below.
    memset(s, 0, sizeof *s);
    s->fullscreen = false;
    s->filter = Filter::SMOOTH;
    s->sound = true;
    s->queue = SoundQueue::SHORT;
    s->fullscreen_origin = s->filter_origin = s->sound_origin = s->queue_origin = s->deadzone_origin = DEFAULT_ORIGIN;
    s->fullscreen_key = Shortcut{MOD_ALT, "Return", DEFAULT_ORIGIN};
    // The key is kept in lower case, as host_key_name keeps single letters.
    s->screenshot_key = Shortcut{MOD_ALT, "s", DEFAULT_ORIGIN};
    s->deadzone = 25;
    // The same codes GAME_KEYS gives Up, Down, Left, Right, Return and Escape.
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
    // Origins are set for every control, including those left at 0.
    for (int c = 0; c < PAD_CONTROLS; c++) s->pad_origin[c] = DEFAULT_ORIGIN;
    for (const auto& d : pad_defaults) s->pad[d.control] = d.key;
}

const Settings& current() {
    // Before load runs, the first call fills in the defaults, so early callers see defaults, not
    // zeros.
    if (!g_current_ready) {
        set_defaults(&g_current);
        g_current_ready = true;
    }
    return g_current;
}

bool apply(Settings* s, const char* name, const char* text, FILE* messages) {
    Source source{s, name, messages, nullptr, text, 0};
    // Without text, the name is a path; a file that cannot be opened returns false and changes
    // nothing.
    if (!text) {
        source.file = fopen(name, "r");
        if (!source.file) return false;
    }
    // An indented line is a line like any other, not the continuation of the one before.
    ini_allow_multiline = false;
    ini_parse_stream(next_line, &source, take_line, &source);
    if (source.file) fclose(source.file);
    // True even when lines were warned about and left out.
    return true;
}

void load(const char* user_file, const char* game_file, const char* options, FILE* messages) {
    Settings* s = &g_current;
    // Every load starts from defaults, then reads the user file, the game file and the launcher
    // options in that order; each later source overrides only the settings it names.
    set_defaults(s);
    g_current_ready = true;
    // Origins point to the names for the whole run.
    if (user_file) apply(s, strdup(user_file), nullptr, messages);
    if (game_file) apply(s, strdup(game_file), nullptr, messages);
    // An empty option string is skipped like an absent one.
    if (options && *options) apply(s, LAUNCHER, options, messages);
}

void load_for_game(FILE* messages) {
    char user_file[4096], game_file[4096], directory[4000];
    // The game directory's file by its full name: messages and --check say which game's it is.
    if (getcwd(directory, sizeof directory)) snprintf(game_file, sizeof game_file, "%s/%s", directory, GAME_FILE);
    else snprintf(game_file, sizeof game_file, "%s", GAME_FILE);
    // No user file is read when its path cannot be formed.
    load(user_file_path(user_file, sizeof user_file) ? user_file : nullptr, game_file, getenv(OPTIONS_VARIABLE),
         messages);
}

bool user_file_path(char* out, size_t size) {
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    int length = -1;
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise HOME's .config is used,
    // and with neither there is no path.
    if (config && config[0] == '/') length = snprintf(out, size, "%s/vantor-cup/settings.ini", config);
    else if (home && home[0]) length = snprintf(out, size, "%s/.config/vantor-cup/settings.ini", home);
    // A path cut short by size is refused rather than used.
    return length > 0 && size_t(length) < size;
}

void report(const Settings& s, FILE* out) {
    fprintf(out, "settings: fullscreen = %s", s.fullscreen ? "yes" : "no");
    print_origin(s.fullscreen_origin, out);
    fprintf(out, "settings: filter = %s", s.filter == Filter::SHARP ? "sharp" : "smooth");
    print_origin(s.filter_origin, out);
    fprintf(out, "settings: sound = %s", s.sound ? "on" : "off");
    print_origin(s.sound_origin, out);
    fprintf(out, "settings: sound queue = %s", s.queue == SoundQueue::STEADY ? "steady" : "short");
    print_origin(s.queue_origin, out);
    print_shortcut("fullscreen", s.fullscreen_key, out);
    print_shortcut("screenshot", s.screenshot_key, out);
    for (int i = 0; i < s.key_count; i++) {
        fprintf(out, "settings: key %s = ", s.keys[i].host);
        print_keys(s.keys[i].game, s.keys[i].count, out);
        print_origin(s.keys[i].origin, out);
    }
    // With no mappings, the game's own keys stay in effect, which the report says.
    if (s.key_count == 0) fprintf(out, "settings: keys as the game has them (default)\n");
    for (int c = 0; c < PAD_CONTROLS; c++) {
        // A pad control is listed when it has a key or a source set it, so one set to none in a
        // file still prints as none.
        if (!s.pad[c] && s.pad_origin[c].line == 0) continue;
        fprintf(out, "settings: pad %s = ", PAD_CONTROL_NAMES[c]);
        print_keys(&s.pad[c], s.pad[c] ? 1 : 0, out);
        print_origin(s.pad_origin[c], out);
    }
    fprintf(out, "settings: pad deadzone = %i%%", s.deadzone);
    print_origin(s.deadzone_origin, out);
}

}  // namespace settings
