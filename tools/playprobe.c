/* Checks, with the same 32-bit libraries the platform uses, what a game needs from this
 * machine: the X display and the sound output of the chosen program. tools/play runs it before
 * starting a game and explains what is missing.
 *
 * usage: playprobe platform_al|platform_ao
 * Prints one line per check: "display ok", "display none", "sound ok", or "sound none: " and the
 * warning the program itself prints when its sound has nowhere to go.
 * Exit status: 0 when the display can be opened (the sound is only a warning), 1 otherwise. */
#include <AL/alc.h>
#include <X11/Xlib.h>
#include <ao/ao.h>
#include <stdio.h>
#include <string.h>

#include "dsound/nodevice.h"

static int display_opens(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) return 0;
    XCloseDisplay(display);
    return 1;
}

/* OpenAL's default device, as platform_al opens it: null when it plays, else what the program
 * says about it. */
static const char* openal_device(void) {
    ALCdevice* device = alcOpenDevice(NULL);
    if (!device) return NO_SOUND_DEVICE_OPENAL;
    const ALCchar* name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
    int null_output = name && strcmp(name, OPENAL_NULL_DEVICE_NAME) == 0;
    alcCloseDevice(device);
    return null_output ? NULL_SOUND_DEVICE_OPENAL : NULL;
}

/* libao's default driver, opened live in the demo's format, as platform_ao does. */
static int libao_driver(void) {
    ao_initialize();
    int driver = ao_default_driver_id();
    int found = 0;
    if (driver >= 0) {
        ao_sample_format format;
        memset(&format, 0, sizeof format);
        format.bits = 16;
        format.rate = 22050;
        format.channels = 2;
        format.byte_format = AO_FMT_LITTLE;
        ao_device* device = ao_open_live(driver, &format, NULL);
        if (device) {
            ao_close(device);
            found = 1;
        }
    }
    ao_shutdown();
    return found;
}

int main(int argc, char** argv) {
    const char* program = argc > 1 ? argv[1] : "platform_al";
    int display = display_opens();
    const char* no_sound = strcmp(program, "platform_ao") == 0 ? (libao_driver() ? NULL : NO_SOUND_DEVICE_LIBAO)
                                                                : openal_device();
    printf("display %s\n", display ? "ok" : "none");
    if (no_sound) printf("sound none: %s\n", no_sound);
    else printf("sound ok\n");
    return display ? 0 : 1;
}
