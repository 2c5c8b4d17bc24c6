// A recording stand-in for libao, linked instead of the library into the libao back end's
// unit program: it keeps what the back end asked for and can refuse to open.
#pragma once
#include <string>
#include <vector>

struct FAKELIBAO {
    int default_driver = 5;       // what ao_default_driver_id answers
    bool refuse_open = false;     // ao_open_live fails
    int refuse_bits = 0;          // ao_open_live fails for this sample size only
    int initialized = 0;          // ao_initialize calls less ao_shutdown calls
    int open_devices = 0;
    int driver = -100;            // the driver of the last ao_open_live
    int bits = 0, rate = 0, channels = 0, byte_format = 0;
    std::string matrix = "?";     // "" for none
    std::string options = "?";    // the options of the last ao_open_live, "key=value;" each
    bool refuse_options = false;  // ao_open_live fails when given options (a driver refusing one)
    std::vector<std::pair<const void*, unsigned>> plays;  // pointer and size of each ao_play
    std::vector<double> play_times;  // the back end's clock (AUDIOWAITCLOCK) at each ao_play
};
extern FAKELIBAO G_FAKELIBAO;
