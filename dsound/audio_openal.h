// What the OpenAL back end exposes beyond the common interface (dsound/audio.h).
#pragma once
#include <stdint.h>

// Loading a block into an OpenAL buffer is retried every 50 ms; after this many failed
// attempts the block is given up, so that a broken device cannot hold the game forever.
constexpr int OPENAL_LOAD_ATTEMPTS = 20;

// Three-channel output: stereo frames sent to both the front and the rear pair. Converts the
// whole frames of `bytes` of 8- or 16-bit stereo into 16-bit four-channel frames (left,
// right, left, right) at out, and returns the converted length. QUADFROMSTEREO_SIZE gives
// that length beforehand.
uint32_t QUADFROMSTEREO_SIZE(uint32_t bytes, int bits);
uint32_t QUADFROMSTEREO(const void* in, uint32_t bytes, int bits, void* out);
