// The settings file: what each line sets, which lines are named and left out, and how the
// user's file, the game directory's and the launcher's options override one another.
#include <doctest/doctest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ground/settings.h"
#include "window/window.h"

namespace {

// The parsed settings together with every warning the parser wrote for one text.
struct Read {
    settings::Settings s;
    std::string messages;
};

// Reads `text` as the settings file "t.ini" over the defaults.
Read read(const char* text) {
    // Key names under [keys] are checked with the window layer's key_name, so the check has to be
    // installed before anything is parsed.
    settings::set_key_check(window::key_name);
    Read result;
    settings::set_defaults(&result.s);
    char* buffer = nullptr;
    size_t size = 0;
    // Warnings go to an in-memory stream. After fclose the buffer is a null-terminated string even
    // when nothing was written, so a clean parse gives "".
    FILE* messages = open_memstream(&buffer, &size);
    settings::apply(&result.s, "t.ini", text, messages);
    fclose(messages);
    result.messages = buffer;
    free(buffer);
    return result;
}

// Renders settings as the report's text, so that two Settings values can be compared as a whole by
// comparing strings.
std::string report(const settings::Settings& s) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    settings::report(s, out);
    fclose(out);
    std::string text = buffer;
    free(buffer);
    return text;
}

}  // namespace

TEST_CASE("the defaults are today's behaviour and the racing pad map") {
    settings::Settings s;
    settings::set_defaults(&s);
    CHECK_FALSE(s.fullscreen);
    CHECK(s.filter == settings::Filter::SMOOTH);
    CHECK(s.sound);
    CHECK(s.key_count == 0);
    CHECK(std::string(s.fullscreen_key.key) == "Return");
    CHECK(s.fullscreen_key.modifiers == settings::MOD_ALT);
    CHECK(std::string(s.screenshot_key.key) == "s");
    const struct {
        const char* control;
        const char* key;
    } pad[] = {{"a", "Return"}, {"start", "Return"}, {"b", "Escape"}, {"back", "Escape"}, {"dpup", "Up"},
               {"dpdown", "Down"}, {"dpleft", "Left"}, {"dpright", "Right"}, {"leftx-", "Left"},
               {"leftx+", "Right"}, {"lefty-", "Up"}, {"lefty+", "Down"}, {"righttrigger", "Up"},
               {"lefttrigger", "Down"}, {"x", nullptr}, {"rightx+", nullptr}, {"guide", nullptr}};
    // Each control is found by searching pad_control_name over all PAD_CONTROLS indices. A null
    // key in the table means the control must be unmapped, stored as 0.
    for (const auto& p : pad) {
        CAPTURE(p.control);
        // It stays -1 when no control has this name, and the REQUIRE below then stops the case.
        int control = -1;
        for (int c = 0; c < settings::PAD_CONTROLS; c++)
            if (std::string(settings::pad_control_name(c)) == p.control) control = c;
        REQUIRE(control >= 0);
        CHECK(s.pad[control] == (p.key ? settings::game_key_code(p.key) : 0));
    }
}

TEST_CASE("each setting is read from its section, names and values in any case") {
    Read r = read(
        "; a player's settings\n"
        "[Video]\n"
        "FullScreen = yes\n"
        "filter = SHARP   ; nearest neighbour\n"
        "[sound]\n"
        "  enabled = off\n"
        "[shortcuts]\n"
        "fullscreen = Ctrl+Shift+F11\n"
        "screenshot = off\n"
        "[keys]\n"
        "W = Up\n"
        "KP_Enter = Return Escape\n"
        "x = none\n"
        "[pad]\n"
        "A = Space\n"
        "righttrigger = none\n"
        "deadzone = 40\n");
    CHECK(r.messages == "");
    CHECK(r.s.fullscreen);
    CHECK(r.s.fullscreen_origin.line == 3);
    CHECK(r.s.filter == settings::Filter::SHARP);
    CHECK_FALSE(r.s.sound);
    CHECK(r.s.sound_origin.line == 6);
    CHECK(std::string(r.s.fullscreen_key.key) == "F11");
    CHECK(r.s.fullscreen_key.modifiers == (settings::MOD_CTRL | settings::MOD_SHIFT));
    // "off" leaves the shortcut's key empty, with no key at all.
    CHECK(r.s.screenshot_key.key[0] == '\0');
    // Three [keys] lines give three entries in file order. "x = none" is still an entry, with a
    // count of 0.
    REQUIRE(r.s.key_count == 3);
    CHECK(std::string(r.s.keys[0].host) == "w");  // a letter is its unshifted key
    CHECK(r.s.keys[0].count == 1);
    CHECK(r.s.keys[0].game[0] == 0xC8);
    CHECK(r.s.keys[1].count == 2);
    CHECK(r.s.keys[1].game[0] == 0x1C);
    CHECK(r.s.keys[1].game[1] == 0x01);
    CHECK(r.s.keys[2].count == 0);  // the key does nothing in the game
    CHECK(r.s.pad[settings::PAD_A] == 0x39);
    CHECK(r.s.pad[settings::PAD_RIGHTTRIGGER] == 0);
    CHECK(r.s.deadzone == 40);
    CHECK(std::string(r.s.pad_origin[settings::PAD_A].file) == "t.ini");
    CHECK(r.s.pad_origin[settings::PAD_A].line == 15);
}

TEST_CASE("a line that cannot be used is named with its file and line and changes nothing") {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[video]\nfullscreen = maybe\n", "t.ini:2: 'maybe' is not yes or no"},
        {"[video]\nfilter = blurry\n", "t.ini:2: unknown filter 'blurry' (smooth or sharp)"},
        {"[video]\nresolution = 4k\n", "t.ini:2: unknown video setting 'resolution' (fullscreen, filter)"},
        {"fullscreen = yes\n", "t.ini:1: 'fullscreen' stands before any section"},
        {"[graphics]\nfullscreen = yes\n", "t.ini:2: unknown section [graphics]"},
        {"[video\nfullscreen = yes\n", "t.ini:1: neither a [section] nor a name = value"},
        {"[keys]\nw Up\n", "t.ini:2: neither a [section] nor a name = value"},
        {"[keys]\nnosuchkey = Up\n", "t.ini:2: unknown key 'nosuchkey'"},
        {"[keys]\nw = Upp\n", "t.ini:2: 'Upp' is not a game key"},
        {"[keys]\nw = Up Down Left Right Return\n", "t.ini:2: 'Return' is not a game key, or one too many"},
        {"[keys]\nw = Up\nw = Down\n", "t.ini:3: 'w' is mapped already on an earlier line"},
        {"[pad]\nz = Up\n", "t.ini:2: unknown pad control 'z'"},
        {"[pad]\na = Up Down\n", "t.ini:2: 'Up Down' is not one game key"},
        {"[pad]\ndeadzone = 100\n", "t.ini:2: deadzone '100' is not a percentage from 5 to 95"},
        {"[pad]\ndeadzone = 3x\n", "t.ini:2: deadzone '3x' is not a percentage"},
        {"[shortcuts]\nscreenshot = Hyper+s\n", "t.ini:2: 'Hyper+s' is not a shortcut"},
        {"[shortcuts]\nscreenshot = Alt+\n", "t.ini:2: 'Alt+' is not a shortcut"},
        {"[shortcuts]\nzoom = Alt+z\n", "t.ini:2: unknown shortcut 'zoom'"},
        {"[sound]\nvolume = 3\n", "t.ini:2: unknown sound setting 'volume'"},
    };
    settings::Settings defaults;
    settings::set_defaults(&defaults);
    for (const auto& c : cases) {
        CAPTURE(c.text);
        Read r = read(c.text);
        // Every case holds exactly one unusable line, so the warnings must begin with that message
        // and carry the ignored-line ending.
        CHECK(r.messages.rfind(std::string("WARNING: ") + c.message, 0) == 0);
        CHECK(r.messages.find("; the line is ignored\n") != std::string::npos);
        // Only a repeated key mapping keeps its first line.
        if (std::string(c.text).find("w = Down") != std::string::npos) {
            REQUIRE(r.s.key_count == 1);
            CHECK(r.s.keys[0].game[0] == 0xC8);
            continue;
        }
        // The same report as the defaults shows that the bad line changed nothing at all.
        CHECK(report(r.s) == report(defaults));
    }
}

TEST_CASE("every malformed line is named, the good lines around them still count") {
    Read r = read("[video]\nbad line one\nfullscreen = yes\n[keys\nbad line two\nfilter = sharp\n");
    CHECK(r.messages ==
          "WARNING: t.ini:2: neither a [section] nor a name = value; the line is ignored\n"
          "WARNING: t.ini:4: neither a [section] nor a name = value; the line is ignored\n"
          "WARNING: t.ini:5: neither a [section] nor a name = value; the line is ignored\n");
    CHECK(r.s.fullscreen);
    CHECK(r.s.filter == settings::Filter::SHARP);  // still in [video]: the broken header opened nothing
    CHECK(r.s.filter_origin.line == 6);
}

TEST_CASE("a line too long for the reader is named, the next line still counts") {
    std::string text = "[keys]\nw = Up" + std::string(300, ' ') + "Down\n[video]\nfullscreen = yes\n";
    Read r = read(text.c_str());
    CHECK(r.messages == "WARNING: t.ini:2: the line is too long; the line is ignored\n");
    CHECK(r.s.key_count == 0);
    CHECK(r.s.fullscreen);
    CHECK(r.s.fullscreen_origin.line == 4);
}

TEST_CASE("the game directory's file overrides the user's, the launcher's options override both") {
    // mkdtemp fills in the X's of this array in place, so it must be a writable array and not a
    // literal.
    char dir[] = "/tmp/settingsXXXXXX";
    REQUIRE(mkdtemp(dir));
    std::string user = std::string(dir) + "/user.ini", game = std::string(dir) + "/game.ini";
    FILE* f = fopen(user.c_str(), "w");
    fputs("[video]\nfullscreen = yes\nfilter = sharp\n[keys]\nw = Up\na = Left\n", f);
    fclose(f);
    f = fopen(game.c_str(), "w");
    fputs("[video]\nfilter = smooth\n[keys]\nw = Down\n", f);
    fclose(f);
    settings::set_key_check(window::key_name);
    // The precedence is user file, then game file, then the launcher's text. Fullscreen goes yes,
    // then no; the filter goes sharp, then smooth; w goes Up, then Down.
    settings::load(user.c_str(), game.c_str(), "[video]\nfullscreen = no\n", stderr);
    const settings::Settings& s = settings::current();
    CHECK_FALSE(s.fullscreen);
    CHECK(std::string(s.fullscreen_origin.file) == "launcher option");
    CHECK(s.filter == settings::Filter::SMOOTH);
    CHECK(std::string(s.filter_origin.file) == game);
    REQUIRE(s.key_count == 2);
    // The game file's w replaces the user's in place: it keeps slot 0 and takes its origin from
    // the game file, while a, set only by the user, stays in slot 1.
    CHECK(s.keys[0].game[0] == 0xD0);  // replaced by the later file, without a warning
    CHECK(std::string(s.keys[0].origin.file) == game);
    CHECK(std::string(s.keys[1].origin.file) == user);
    std::string text = report(s);
    // Each report line gives the value's origin: "file:line", "launcher option", or "default" for
    // values nothing set.
    CHECK(text.find("settings: fullscreen = no (launcher option)\n") != std::string::npos);
    CHECK(text.find("settings: filter = smooth (" + game + ":2)\n") != std::string::npos);
    CHECK(text.find("settings: key w = Down (" + game + ":4)\n") != std::string::npos);
    CHECK(text.find("settings: key a = Left (" + user + ":6)\n") != std::string::npos);
    CHECK(text.find("settings: shortcut fullscreen = Alt+Return (default)\n") != std::string::npos);
    CHECK(text.find("settings: pad a = Return (default)\n") != std::string::npos);
    // Absent files change nothing.
    settings::load((std::string(dir) + "/none.ini").c_str(), nullptr, nullptr, stderr);
    CHECK(report(settings::current()) == [] {
        settings::Settings d;
        settings::set_defaults(&d);
        return report(d);
    }());
    remove(user.c_str());
    remove(game.c_str());
    rmdir(dir);
}

TEST_CASE("the user's settings file lies in the XDG configuration directory") {
    const char* saved_config = getenv("XDG_CONFIG_HOME");
    std::string saved = saved_config ? saved_config : "", saved_home = getenv("HOME") ? getenv("HOME") : "";
    char path[256];
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    REQUIRE(settings::user_file_path(path, sizeof path));
    CHECK(std::string(path) == "/cfg/vantor-cup/settings.ini");
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME's .config directory.
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG says
    setenv("HOME", "/home/p", 1);
    REQUIRE(settings::user_file_path(path, sizeof path));
    CHECK(std::string(path) == "/home/p/.config/vantor-cup/settings.ini");
    // A 10-byte buffer cannot hold the path, so the call reports failure instead of truncating.
    CHECK_FALSE(settings::user_file_path(path, 10));
    // The caller's environment is restored so that later cases see the variables as they were.
    if (saved_config) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", saved_home.c_str(), 1);
}

TEST_CASE("two spellings of one key are one key") {
    Read r = read("[keys]\nkp_enter = Space\nUP = Down\nup = Left\nW = A\n");
    CHECK(r.messages == "WARNING: t.ini:4: 'up' is mapped already on an earlier line; the line is ignored\n");
    REQUIRE(r.s.key_count == 3);
    CHECK(std::string(r.s.keys[0].host) == "KP_Enter");
    CHECK(std::string(r.s.keys[1].host) == "Up");
    CHECK(r.s.keys[1].game[0] == 0xD0);
    CHECK(std::string(r.s.keys[2].host) == "w");
}
