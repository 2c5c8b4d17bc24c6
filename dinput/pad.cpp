// Game controllers: SDL's game-controller layer, started at the first poll for controllers
// and their events only (the window, GL and sound stay the platform's), each pad's buttons,
// sticks and triggers turned into held game keys through the settings' pad map.
#include "dinput/pad.h"

#include <SDL.h>
#include <stdio.h>

#include "dinput/dinput.h"
#include "ground/settings.h"
#include "win32/trace.h"

namespace {

using namespace settings;

constexpr int MAX_PADS = 8;
constexpr uint8_t NO_CONTROL = PAD_CONTROLS;
static_assert(PAD_CONTROLS <= 32, "a pad's controls fit a 32-bit mask");

// The control each of SDL's buttons is, in SDL_GameControllerButton order; the buttons past
// the table (paddles, touchpad, misc) drive nothing.
const uint8_t BUTTON_CONTROLS[] = {
    PAD_A,          PAD_B,         PAD_X,          PAD_Y,           PAD_BACK,
    PAD_GUIDE,      PAD_START,     PAD_LEFTSTICK,  PAD_RIGHTSTICK,  PAD_LEFTSHOULDER,
    PAD_RIGHTSHOULDER, PAD_DPUP,   PAD_DPDOWN,     PAD_DPLEFT,      PAD_DPRIGHT,
};
static_assert(SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1 == sizeof BUTTON_CONTROLS, "one control per button");

// Each of SDL's axes (SDL_GameControllerAxis order) as its two controls; triggers have one.
struct AxisControls {
    uint8_t minus;
    uint8_t plus;
};
const AxisControls AXIS_CONTROLS[] = {
    {PAD_LEFTX_MINUS, PAD_LEFTX_PLUS},   {PAD_LEFTY_MINUS, PAD_LEFTY_PLUS},
    {PAD_RIGHTX_MINUS, PAD_RIGHTX_PLUS}, {PAD_RIGHTY_MINUS, PAD_RIGHTY_PLUS},
    {NO_CONTROL, PAD_LEFTTRIGGER},       {NO_CONTROL, PAD_RIGHTTRIGGER},
};
static_assert(SDL_CONTROLLER_AXIS_MAX * sizeof(AxisControls) == sizeof AXIS_CONTROLS, "two controls per axis");

struct Pad {
    SDL_GameController* controller;  // null: a free slot
    SDL_JoystickID id;
    uint32_t down;               // the controls the pad reports pressed, one bit each
    uint8_t held[PAD_CONTROLS];  // the game key each control holds, 0 for none
    char name[64];
};

Pad g_pads[MAX_PADS];
bool g_focused = true;

enum class Controllers : uint8_t { NOT_STARTED, RUNNING, UNAVAILABLE };
Controllers g_controllers = Controllers::NOT_STARTED;

void release(Pad& pad, int control) {
    if (!pad.held[control]) return;
    RELEASEGAMEKEY(pad.held[control]);
    pad.held[control] = 0;
}

void release_all(Pad& pad) {
    for (int control = 0; control < PAD_CONTROLS; control++) release(pad, control);
}

// A control newly pressed takes its game key while the window has the focus; one let go gives
// back what it holds. A control pressed while the focus was away holds nothing until it is let
// go and pressed anew.
void set_control(Pad& pad, uint8_t control, bool down) {
    const uint32_t bit = 1u << control;
    if (control == NO_CONTROL || bool(pad.down & bit) == down) return;
    pad.down ^= bit;
    if (!down) return release(pad, control);
    const uint8_t key = current().pad[control];
    if (!g_focused || !key) return;
    pad.held[control] = key;
    HOLDGAMEKEY(key);
}

Pad* pad_of(SDL_JoystickID id) {
    for (Pad& pad : g_pads) {
        if (pad.controller && pad.id == id) return &pad;
    }
    return nullptr;
}

Pad* free_slot() {
    for (Pad& pad : g_pads) {
        if (!pad.controller) return &pad;
    }
    return nullptr;
}

// SDL announces the pads plugged in before its start as well. A pad already open is not
// opened again; pads beyond the slots drive nothing.
void open_pad(int device_index) {
    Pad* pad = free_slot();
    if (!pad || pad_of(SDL_JoystickGetDeviceInstanceID(device_index))) return;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return;
    *pad = Pad{};
    pad->controller = controller;
    pad->id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    const char* name = SDL_GameControllerName(controller);
    snprintf(pad->name, sizeof pad->name, "%s", name ? name : "unnamed");
    PRINTF_LINE("Game controller connected: %s", pad->name);
}

// SDL lets go of a vanishing pad's buttons and sticks itself; its keys are let go here anyway,
// whatever events came before.
void close_pad(SDL_JoystickID id) {
    Pad* pad = pad_of(id);
    if (!pad) return;
    release_all(*pad);
    SDL_GameControllerClose(pad->controller);
    PRINTF_LINE("Game controller disconnected: %s", pad->name);
    *pad = Pad{};
}

void press_button(const SDL_ControllerButtonEvent& event) {
    Pad* pad = pad_of(event.which);
    if (!pad || event.button >= sizeof BUTTON_CONTROLS) return;
    set_control(*pad, BUTTON_CONTROLS[event.button], event.state == SDL_PRESSED);
}

void move_axis(const SDL_ControllerAxisEvent& event) {
    Pad* pad = pad_of(event.which);
    if (!pad || event.axis >= SDL_CONTROLLER_AXIS_MAX) return;
    const AxisPress press = PADAXISPRESS(event.value, current().deadzone);
    set_control(*pad, AXIS_CONTROLS[event.axis].minus, press.minus);
    set_control(*pad, AXIS_CONTROLS[event.axis].plus, press.plus);
}

void take_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED: return open_pad(event.cdevice.which);
    case SDL_CONTROLLERDEVICEREMOVED: return close_pad(event.cdevice.which);
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: return press_button(event.cbutton);
    case SDL_CONTROLLERAXISMOTION: return move_axis(event.caxis);
    }
}

// Controllers and events only. The platform handles SIGINT, SIGTERM and SIGHUP itself (it
// writes its files out), so SDL installs no handlers, whatever the environment says.
bool start_controllers() {
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

}  // namespace

AxisPress PADAXISPRESS(int32_t position, int deadzone) {
    const int32_t TRAVEL = 32767;
    if (deadzone < 0) deadzone = 0;
    if (deadzone > 100) deadzone = 100;
    if (position < -TRAVEL) position = -TRAVEL;
    const int32_t threshold = TRAVEL * deadzone / 100;
    return AxisPress{position < -threshold, position > threshold};
}

// Without SDL's controller layer (no joystick support on this system) the pads stay silent
// and the start is never tried again.
void POLLPADS() {
    if (g_controllers == Controllers::NOT_STARTED) {
        g_controllers = start_controllers() ? Controllers::RUNNING : Controllers::UNAVAILABLE;
    }
    if (g_controllers != Controllers::RUNNING) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) take_event(event);
}

void SETPADFOCUS(bool focused) {
    g_focused = focused;
    if (focused) return;
    for (Pad& pad : g_pads) release_all(pad);
}
