// DirectSound: the primary buffer streamed to the audio back end.
#pragma once

// At the end of the game thread: drains and closes the sound output if the guest left it
// open, and returns once it is closed (at once if it was never opened).
void SoundWait();

// At start, after the settings are read and before any other thread runs: sizes the sound
// queue as the player chose (short or steady) and prepares the audio back end for it; the
// end of the guest's message loop then waits for the sound (SoundWait).
void PREPARESOUND();
