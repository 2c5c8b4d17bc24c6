// The pads: which controls an axis position presses, and SDL's virtual game controller driving
// the key table through POLLPADS with the default pad map, beside the keyboard and the focus.
#include <SDL.h>
#include <doctest/doctest.h>
#include <stdio.h>

#include <string>

#include "dinput/dinput.h"
#include "dinput/pad.h"
#include "tests/unit/capture.h"
#include "window/window.h"

// The cases fix the dead zone as a percentage of 32768 on each side of zero: at 25 the edge is
// 8192, so 8192 presses plus and 8191 presses nothing; at 50 the edge is 16384. At 100 or more no
// position gets past it, and a negative dead zone presses at 1 just as a dead zone of 0 does.
TEST_CASE("an axis presses its minus or its plus control only past the dead zone") {
    struct Case {
        int32_t position;
        int deadzone;
        bool minus, plus;
    };
    const Case cases[] = {
        {0, 25, false, false},       {8191, 25, false, false},     {8192, 25, false, true},
        {-8191, 25, false, false},   {-8192, 25, true, false},     {32767, 25, false, true},
        {-32768, 25, true, false},   {16383, 50, false, false},    {16384, 50, false, true},
        {-16384, 50, true, false},   {1, 0, false, true},          {-1, 0, true, false},
        {0, 0, false, false},        {32767, 100, false, false},   {-32768, 100, false, false},
        {1, -10, false, true},       {32767, 250, false, false},   {-32767, 99, true, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.position);
        CAPTURE(c.deadzone);
        const AxisPress press = PADAXISPRESS(c.position, c.deadzone);
        CHECK(press.minus == c.minus);
        CHECK(press.plus == c.plus);
    }
}

namespace {

// The game keys down, as "1c 4b 9c cb " (hex codes in order).
std::string keys_down() {
    std::string text;
    char code[8];
    // Walks all 256 codes in ascending order, so the expected strings list codes sorted, never in
    // the order they were pressed.
    for (int i = 0; i < 256; i++) {
        if (!G_BKEYSTATE[i]) continue;
        // "%02x " needs four bytes with its terminator, well inside code[8].
        snprintf(code, sizeof code, "%02x ", i);
        text += code;
    }
    return text;
}

// Starts from no key held and the window focused, as after the focus came back.
void clear_keys() {
    // FOCUS_OUT lets go of everything held; FOCUS_IN then brings the focus back, since the focus
    // tests show that input counts only while focused.
    APPLYINPUTEVENT(window::FOCUS_OUT, 0);
    APPLYINPUTEVENT(window::FOCUS_IN, 0);
}

// SDL's virtual game controller (every button and axis SDL knows), plugged in for one test
// and taken in by POLLPADS. Sticks rest at 0, triggers at -32768 (the joystick's raw values).
class VirtualPad {
public:
    // Clears the keys first so every test starts with nothing held; output keeps only what the
    // second POLLPADS printed, which is the announcement of this pad alone.
    explicit VirtualPad(const char* name = "Virtual Test Pad") {
        clear_keys();
        POLLPADS();  // starts SDL's controller layer if no test has yet
        REQUIRE(SDL_WasInit(SDL_INIT_GAMECONTROLLER));
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        // A negative result means SDL refused to attach, and REQUIRE stops the test there.
        const int device = SDL_JoystickAttachVirtualEx(&desc);
        REQUIRE(device >= 0);
        // The instance ID stays the same for the joystick's life, while device indexes are
        // positions in SDL's list; unplug uses it to find the device again.
        instance = SDL_JoystickGetDeviceInstanceID(device);
        joystick = SDL_JoystickOpen(device);
        REQUIRE(joystick);
        output = capture_stdout([] { POLLPADS(); });
    }
    // A copy would share the joystick, and both destructors would close and detach it.
    VirtualPad(const VirtualPad&) = delete;
    ~VirtualPad() { unplug(); }

    // Every change is followed by POLLPADS, so the key table already shows it when the test
    // checks.
    void button(int button, bool down) {
        SDL_JoystickSetVirtualButton(joystick, button, down);
        POLLPADS();
    }
    void axis(int axis, int16_t value) {
        SDL_JoystickSetVirtualAxis(joystick, axis, value);
        POLLPADS();
    }
    // Unplugs the pad; what the platform printed.
    std::string unplug() {
        // After the first unplug joystick is null, so a second call, and the destructor after an
        // explicit unplug, print nothing and return "".
        if (!joystick) return "";
        return capture_stdout([&] {
            SDL_JoystickClose(joystick);
            joystick = nullptr;
            // Searches the current device indexes for the saved instance, because other pads
            // unplugged meanwhile may have moved this one's index.
            for (int i = 0; i < SDL_NumJoysticks(); i++) {
                if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
            }
            // This POLLPADS is the one that sees the pad gone and prints the disconnection.
            POLLPADS();
        });
    }

    std::string output;  // what plugging it in printed

private:
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID instance = -1;
};

// A released trigger reads the bottom of the raw range, so returning a trigger to rest means
// -32768, not 0.
constexpr int16_t STICK_REST = 0, TRIGGER_REST = -32768;

}  // namespace

TEST_CASE("a pad plugged in and out is announced by name, once each way") {
    VirtualPad pad;
    CHECK(pad.output == "Game controller connected: Virtual Test Pad\n");
    CHECK(pad.unplug() == "Game controller disconnected: Virtual Test Pad\n");
    CHECK(pad.unplug() == "");
}

// Every game key appears as two codes, one 0x80 above the other, e.g. Return as 1c and 9c. After
// each control is returned to rest nothing may stay held, so a control that leaks a key also fails
// its own second check.
TEST_CASE("the default pad map: each control holds its game key while pressed, past the dead zone") {
    struct Control {
        const char* what;
        bool is_axis;
        int index;
        int16_t pressed, rest;
        const char* keys;  // held while pressed
    };
    // The trigger numbers: 25% of the 65535 travel ends near -32768 + 16384 = -16384, so -19661
    // stays inside and -10922 is past it.
    const Control controls[] = {
        {"a", false, SDL_CONTROLLER_BUTTON_A, 1, 0, "1c 9c "},
        {"start", false, SDL_CONTROLLER_BUTTON_START, 1, 0, "1c 9c "},
        {"b", false, SDL_CONTROLLER_BUTTON_B, 1, 0, "01 81 "},
        {"back", false, SDL_CONTROLLER_BUTTON_BACK, 1, 0, "01 81 "},
        {"dpup", false, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, 0, "48 c8 "},
        {"dpdown", false, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1, 0, "50 d0 "},
        {"dpleft", false, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, 0, "4b cb "},
        {"dpright", false, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, 0, "4d cd "},
        {"x (none)", false, SDL_CONTROLLER_BUTTON_X, 1, 0, ""},
        {"y (none)", false, SDL_CONTROLLER_BUTTON_Y, 1, 0, ""},
        {"leftshoulder (none)", false, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1, 0, ""},
        {"paddle1 (no control)", false, SDL_CONTROLLER_BUTTON_PADDLE1, 1, 0, ""},
        {"leftx-", true, SDL_CONTROLLER_AXIS_LEFTX, -30000, STICK_REST, "4b cb "},
        {"leftx+", true, SDL_CONTROLLER_AXIS_LEFTX, 30000, STICK_REST, "4d cd "},
        {"lefty-", true, SDL_CONTROLLER_AXIS_LEFTY, -30000, STICK_REST, "48 c8 "},
        {"lefty+", true, SDL_CONTROLLER_AXIS_LEFTY, 30000, STICK_REST, "50 d0 "},
        {"leftx- in the dead zone", true, SDL_CONTROLLER_AXIS_LEFTX, -5000, STICK_REST, ""},
        {"lefty+ in the dead zone", true, SDL_CONTROLLER_AXIS_LEFTY, 8000, STICK_REST, ""},
        {"rightx+ (none)", true, SDL_CONTROLLER_AXIS_RIGHTX, 30000, STICK_REST, ""},
        {"righttrigger", true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, TRIGGER_REST, "48 c8 "},
        {"lefttrigger", true, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, TRIGGER_REST, "50 d0 "},
        // A fifth of the trigger's travel (raw -32768 to 32767), inside the dead zone of 25%; a third, past it.
        {"lefttrigger in the dead zone", true, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -19661, TRIGGER_REST, ""},
        {"lefttrigger a third in", true, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -10922, TRIGGER_REST, "50 d0 "},
    };
    VirtualPad pad;
    for (const Control& c : controls) {
        CAPTURE(c.what);
        // index is read as an axis or a button number according to is_axis.
        if (c.is_axis) pad.axis(c.index, c.pressed);
        else pad.button(c.index, true);
        CHECK(keys_down() == c.keys);
        if (c.is_axis) pad.axis(c.index, c.rest);
        else pad.button(c.index, false);
        CHECK(keys_down() == "");
    }
}

TEST_CASE("a stick pushed from one side to the other in one move swaps its keys") {
    VirtualPad pad;
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    CHECK(keys_down() == "4b cb ");
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    CHECK(keys_down() == "4d cd ");
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);  // still past the dead zone: no change
    CHECK(keys_down() == "4d cd ");
    // 4000 is inside the 8192 edge of the 25% dead zone, so the stick lets go of Right.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 4000);
    CHECK(keys_down() == "");
}

// Return is held by three sources here: A, Start and the keyboard.
TEST_CASE("a game key held by two sources stays down until both let go") {
    VirtualPad pad;
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);  // also Return
    APPLYINPUTEVENT(window::KEY_PRESS, 0x1C);       // the keyboard's Return: 1c and its twin 9c
    CHECK(keys_down() == "1c 9c ");
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    // Start still holds Return after A lets go.
    CHECK(keys_down() == "1c 9c ");
    APPLYINPUTEVENT(window::KEY_RELEASE, 0x1C);
    // The keyboard's release leaves Return down because Start still holds it.
    CHECK(keys_down() == "1c 9c ");
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    CHECK(keys_down() == "");
    // A stick and the d-pad holding Left together.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    // The stick back at rest lets go of its hold, but the d-pad still holds Left.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, STICK_REST);
    CHECK(keys_down() == "4b cb ");
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    CHECK(keys_down() == "");
}

TEST_CASE("unplugging a pad lets go of the keys it holds, and only those") {
    VirtualPad pad;
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    APPLYINPUTEVENT(window::KEY_PRESS, 0x01);  // the keyboard's Escape
    // Escape from the keyboard, Return from A, Up from the right trigger and Left from the stick,
    // each with its twin code.
    CHECK(keys_down() == "01 1c 48 4b 81 9c c8 cb ");
    pad.unplug();
    // Only the keyboard's Escape is left, as the pad's keys go with it.
    CHECK(keys_down() == "01 81 ");
    APPLYINPUTEVENT(window::KEY_RELEASE, 0x01);
    CHECK(keys_down() == "");
}

TEST_CASE("pads play side by side, past eight, the others drive nothing and are not announced") {
    VirtualPad first("Pad 1");
    first.button(SDL_CONTROLLER_BUTTON_A, true);
    VirtualPad second("Pad 2");
    // Both pads now hold Return, so the first letting go leaves it down.
    second.button(SDL_CONTROLLER_BUTTON_A, true);
    first.button(SDL_CONTROLLER_BUTTON_A, false);
    CHECK(keys_down() == "1c 9c ");
    second.button(SDL_CONTROLLER_BUTTON_A, false);
    CHECK(keys_down() == "");

    // The seven pads are built in place from the temporaries, which C++17 requires without a copy,
    // so the deleted copy constructor is never needed. With Pad 1 and Pad 2, more[5] is the eighth
    // pad and more[6] the ninth.
    VirtualPad more[7] = {VirtualPad("Pad 3"), VirtualPad("Pad 4"), VirtualPad("Pad 5"), VirtualPad("Pad 6"),
                          VirtualPad("Pad 7"), VirtualPad("Pad 8"), VirtualPad("Pad 9")};
    CHECK(more[5].output == "Game controller connected: Pad 8\n");
    CHECK(more[6].output == "");
    // The ninth pad's B drives nothing; the eighth pad's B is what presses Escape next.
    more[6].button(SDL_CONTROLLER_BUTTON_B, true);
    CHECK(keys_down() == "");
    more[5].button(SDL_CONTROLLER_BUTTON_B, true);
    CHECK(keys_down() == "01 81 ");
    CHECK(more[6].unplug() == "");
}

TEST_CASE("losing the focus lets go of the pads' keys, a control held across it counts once pressed anew") {
    VirtualPad pad;
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    // The stick pushed to -30000 holds Up.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -30000);
    CHECK(keys_down() == "1c 48 9c c8 ");
    APPLYINPUTEVENT(window::FOCUS_OUT, 0);
    CHECK(keys_down() == "");
    // Pressed while the focus is away, B must also be let go and pressed anew before it counts.
    pad.button(SDL_CONTROLLER_BUTTON_B, true);  // pressed while the focus is away
    CHECK(keys_down() == "");
    APPLYINPUTEVENT(window::FOCUS_IN, 0);
    CHECK(keys_down() == "");  // A, B and the stick are still held: they count only once used anew
    // Letting go of A, which holds nothing any more, leaves the keyboard's Return alone.
    APPLYINPUTEVENT(window::KEY_PRESS, 0x1C);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    CHECK(keys_down() == "1c 9c ");
    APPLYINPUTEVENT(window::KEY_RELEASE, 0x1C);
    CHECK(keys_down() == "");
    // The stick, held past the dead zone since before the focus went, moving further is not a new
    // press.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -31000);
    CHECK(keys_down() == "");
    // A was let go and is pressed again, so it counts.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    CHECK(keys_down() == "1c 9c ");
    pad.button(SDL_CONTROLLER_BUTTON_B, false);
    // Letting go of B and returning the stick to rest end their old holds; the presses that follow
    // count again.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, STICK_REST);
    CHECK(keys_down() == "1c 9c ");
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -30000);
    CHECK(keys_down() == "01 1c 48 81 9c c8 ");
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    pad.button(SDL_CONTROLLER_BUTTON_B, false);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, STICK_REST);
    CHECK(keys_down() == "");
}
