// Game controllers through SDL2's game-controller layer: each pad's controls drive game keys
// through the settings' pad map, into the same key table the keyboard fills.
#pragma once
#include <stdint.h>

// Takes the pads' pending events (plugged in or out, buttons, sticks, triggers) into the key
// table through HOLDGAMEKEY and RELEASEGAMEKEY. Starts SDL's controller subsystem at the first
// call. Called by the event pump, which serialises the calls.
void POLLPADS();

// Follows the window's focus. Losing it lets go of every game key the pads hold, and the pads
// drive nothing until the focus comes back; a control held across that counts again only once
// it has been let go and used anew.
void SETPADFOCUS(bool focused);

// Which of an axis's two controls a position presses: a stick's minus control below minus the
// dead zone, its plus control above it; a trigger (0 at rest) only ever presses plus. The dead
// zone is in percent of the axis's travel (32767); 100 leaves the axis pressing nothing.
struct AxisPress {
    bool minus;
    bool plus;
};
AxisPress PADAXISPRESS(int32_t position, int deadzone);
