// Screenshots the player asks for (REQUESTSCREENSHOT, in present.h): at the next present the
// picture as the window shows it is read back, brought to the frame's own size and written as
// a PNG file into screenshots/ of the game directory, named by the local date and time.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>

// The directory the screenshots go to, relative to the game directory (the working directory).
constexpr const char* SCREENSHOT_DIRECTORY = "screenshots";

// Run by the present after the frame is drawn and before it is shown: when a screenshot has
// been asked for, reads the picture area of the back buffer and writes it out, with one line
// on standard output ("Screenshot: PATH", or a "WARNING: " line naming the path and the
// reason). Returns at once, without a GL call, when none has been asked for.
void TAKE_ASKED_SCREENSHOT();

// The picture read back from the GL (area_width x area_height RGBA pixels, rows bottom up)
// brought to width x height RGB pixels, rows top down: each pixel takes the area pixel under
// its centre, so that equal sizes give an exact copy.
void SCREENSHOT_RESAMPLE(const uint8_t* area, int32_t area_width, int32_t area_height, uint8_t* rgb, int32_t width,
                         int32_t height);

// The path of a screenshot taken at `when` (local time) in `directory`:
// "DIRECTORY/vantor-cup-YYYY-MM-DD-HH-MM-SS.png", and from attempt 2 on with "-ATTEMPT" before
// the ".png". False when it does not fit in size bytes.
bool SCREENSHOT_PATH(const char* directory, const tm& when, int attempt, char* out, size_t size);

// Writes width x height RGB pixels (rows top down) as a PNG file in `directory` (made when
// missing) under the first SCREENSHOT_PATH of `when` that is not taken; the file appears
// under its name only once complete. On success the path is in `path` and the result is true;
// on failure `reason` says why and `path` names what could not be written.
bool SAVE_SCREENSHOT(const char* directory, const tm& when, const uint8_t* rgb, int32_t width, int32_t height,
                     char* path, size_t path_size, char* reason, size_t reason_size);
