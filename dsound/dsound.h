// DirectSound: the primary buffer streamed to the audio back end.
#pragma once

// Returns once the sound output is closed (at once if it was never opened), polling
// every 30 ms.
void SoundWait();
