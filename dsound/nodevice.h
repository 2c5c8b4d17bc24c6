/* What the programs and the launcher's device check say when the sound has nowhere to go: the
 * game then runs silently, and the player should know why and what to do. Plain C, so that the
 * C device probe shares the texts. */
#pragma once

#define NO_SOUND_DEVICE_OPENAL                                                                     \
    "no sound device: OpenAL found none, so the game plays silently. Set up PulseAudio, PipeWire " \
    "or ALSA (OpenAL Soft reads ~/.alsoftrc), or play with platform_ao."
#define NULL_SOUND_DEVICE_OPENAL                                                                       \
    "no sound device: OpenAL plays to its null output, so the game plays silently. Set up PulseAudio, " \
    "PipeWire or ALSA (OpenAL Soft reads ~/.alsoftrc), or play with platform_ao."
#define NO_SOUND_DEVICE_LIBAO                                                                      \
    "no sound device: libao has no working driver, so the game plays silently. Name one in "      \
    "~/.libao or /etc/libao.conf (default_driver=pulse, alsa, ...), or play with platform_al."

/* OpenAL Soft's name of its null output (a device's ALC_ALL_DEVICES_SPECIFIER). */
#define OPENAL_NULL_DEVICE_NAME "No Output"
