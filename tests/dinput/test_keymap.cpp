// The player's key map and the platform's shortcuts between the window's key events and the
// game's key table.
#include <doctest/doctest.h>
#include <string.h>

#include <vector>

#include "dinput/dinput.h"
#include "ground/settings.h"
#include "window/window.h"

namespace {

// A host key: its X keycode, scan code and name.
struct HostKey {
    uint32_t keycode;
    uint32_t scancode;
    const char* name;
};
const HostKey W{25, 0x11, "w"}, UP{111, 0x48, "Up"}, KP8{80, 0x48, "KP_8"}, RETURN{36, 0x1C, "Return"},
    S{39, 0x1F, "s"}, X{53, 0x2D, "x"}, KP_UP{80, 0x48, "KP_Up"};

bool key(uint32_t kind, const HostKey& k, uint32_t modifiers = 0, const char* typed = nullptr) {
    window::Event event{kind, k.scancode, 0, 0, 0, k.keycode, window::key_symbol(k.name), modifiers};
    event.typed_symbol = window::key_symbol(typed ? typed : k.name);
    return APPLYINPUTEVENT(event);
}

// The codes that read down, in order.
std::vector<int> down() {
    std::vector<int> codes;
    for (int i = 0; i < 256; i++)
        if (G_BKEYSTATE[i]) codes.push_back(i);
    return codes;
}

void use_settings(const char* options) {
    settings::set_key_check(window::key_name);
    settings::load(nullptr, nullptr, options, stderr);
    PREPAREINPUT();
    APPLYINPUTEVENT(window::FOCUS_OUT, 0);  // nothing held
    APPLYINPUTEVENT(window::FOCUS_IN, 0);
}

}  // namespace

TEST_CASE("without a key map every key drives both codes its scan code stands for") {
    use_settings(nullptr);
    key(window::KEY_PRESS, W);
    CHECK(down() == std::vector<int>{0x11, 0x91});
    key(window::KEY_RELEASE, W);
    CHECK(down().empty());
}

TEST_CASE("a mapped key drives its game keys instead of its own, several keys may drive one") {
    use_settings("[keys]\nw = Up\nx = none\nKP_8 = Space Return\n");
    key(window::KEY_PRESS, W);  // Up as the arrow key reads: both its codes
    CHECK(down() == std::vector<int>{0x48, 0xC8});
    key(window::KEY_PRESS, UP);  // unmapped: its own two codes
    CHECK(down() == std::vector<int>{0x48, 0xC8});
    key(window::KEY_RELEASE, W);  // the Up arrow still holds Up
    CHECK(down() == std::vector<int>{0x48, 0xC8});
    key(window::KEY_RELEASE, UP);
    CHECK(down().empty());
    key(window::KEY_PRESS, X);  // mapped to nothing
    CHECK(down().empty());
    key(window::KEY_RELEASE, X);
    key(window::KEY_PRESS, KP8);  // the same scan code as Up, another key
    CHECK(down() == std::vector<int>{0x1C, 0x39, 0x9C, 0xB9});
    key(window::KEY_RELEASE, KP8);
    CHECK(down().empty());
    key(window::KEY_PRESS, KP_UP, 0, "KP_8");  // keypad 8 with Num Lock on: named by what it types
    CHECK(down() == std::vector<int>{0x1C, 0x39, 0x9C, 0xB9});
    key(window::KEY_RELEASE, KP_UP, 0, "KP_8");
    CHECK(down().empty());
    key(window::KEY_PRESS, KP_UP);  // and with Num Lock off, as it always played
    CHECK(down() == std::vector<int>{0x48, 0xC8});
    key(window::KEY_RELEASE, KP_UP);
    CHECK(down().empty());
    // Losing the focus lets go of everything held.
    key(window::KEY_PRESS, W);
    key(window::KEY_PRESS, UP);
    APPLYINPUTEVENT(window::FOCUS_OUT, 0);
    CHECK(down().empty());
    key(window::KEY_RELEASE, W);
    key(window::KEY_RELEASE, UP);
    CHECK(down().empty());
    use_settings(nullptr);
}

TEST_CASE("the key that completes a shortcut never reaches the game, the others do") {
    struct Case {
        const char* options;
        HostKey key;
        uint32_t modifiers;
        std::vector<int> seen;  // by the game while the key is held (Alt itself is not pressed here)
    };
    const Case cases[] = {
        {nullptr, RETURN, settings::MOD_ALT, {}},
        {nullptr, S, settings::MOD_ALT, {}},
        {nullptr, RETURN, 0, {0x1C, 0x9C}},
        {nullptr, S, 0, {0x1F, 0x9F}},
        {nullptr, RETURN, settings::MOD_ALT | settings::MOD_CTRL, {0x1C, 0x9C}},
        {nullptr, S, settings::MOD_ALT | settings::MOD_SHIFT, {0x1F, 0x9F}},
        {"[shortcuts]\nfullscreen = off\nscreenshot = off\n", RETURN, settings::MOD_ALT, {0x1C, 0x9C}},
        {"[shortcuts]\nscreenshot = off\n", S, settings::MOD_ALT, {0x1F, 0x9F}},
        {"[shortcuts]\nscreenshot = Ctrl+x\n", X, settings::MOD_CTRL, {}},
        {"[shortcuts]\nscreenshot = Ctrl+x\n", S, settings::MOD_ALT, {0x1F, 0x9F}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.options);
        CAPTURE(c.key.name);
        CAPTURE(c.modifiers);
        use_settings(c.options);
        key(window::KEY_PRESS, c.key, c.modifiers);
        CHECK(down() == c.seen);
        key(window::KEY_RELEASE, c.key, 0);  // Alt let go first: the release is still the shortcut's
        CHECK(down().empty());
    }
    use_settings(nullptr);
}
