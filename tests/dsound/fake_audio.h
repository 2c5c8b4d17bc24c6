// A recording audio back end for the DirectSound unit tests: every call is logged, AudioOpen
// can be made to fail, and each call that may block checks that the trace mutex is free.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct FAKEAUDIO {
    bool refuse_open = false;                 // AudioOpen returns null
    std::vector<std::string> calls;           // "open 22050 16 2 2 -1", "write 2048", "wait", "close"
    std::vector<std::vector<uint8_t>> blocks; // the data of every write
    int opened = 0;                           // outputs open now
    bool trace_mutex_held = false;            // a blocking call found the trace mutex taken
};
extern FAKEAUDIO G_FAKEAUDIO;
