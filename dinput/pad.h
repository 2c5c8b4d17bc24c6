// Game controllers through SDL2's game-controller layer: each pad's controls drive game keys
// through the settings' pad map, into the same key table the keyboard fills.
#pragma once

// Takes the pads' pending events (plugged in or out, buttons, sticks, triggers) into the key
// table through HOLDGAMEKEY and RELEASEGAMEKEY. Starts SDL's controller subsystem at the first
// call. Called by the event pump, which serialises the calls.
void POLLPADS();

// Follows the window's focus. Losing it lets go of every game key the pads hold, and the pads
// drive nothing until the focus comes back; a control held across that counts again only once
// it has been let go and used anew.
void SETPADFOCUS(bool focused);
