/*
 * Replaces libao's functions with C-linkage versions that record into G_FAKELIBAO. ao_open_live
 * keeps the driver, format, matrix and options it was given, ao_play keeps each pointer and size
 * with the back end's clock time, and initialize/shutdown and open/close keep counters that tests
 * expect to end at zero.
 */
#include "tests/dsound/fake_libao.h"

#include <ao/ao.h>
#include <stdlib.h>
#include <string.h>

#include "dsound/audio.h"

FAKELIBAO G_FAKELIBAO;

struct ao_device {
    int id;
};

extern "C" {
void ao_initialize(void) {
    G_FAKELIBAO.initialized++;
}
void ao_shutdown(void) {
    G_FAKELIBAO.initialized--;
}
int ao_default_driver_id(void) {
    return G_FAKELIBAO.default_driver;
}
ao_device* ao_open_live(int driver_id, ao_sample_format* format, ao_option* options) {
    G_FAKELIBAO.driver = driver_id;
    G_FAKELIBAO.bits = format->bits;
    G_FAKELIBAO.rate = format->rate;
    G_FAKELIBAO.channels = format->channels;
    G_FAKELIBAO.byte_format = format->byte_format;
    // A null matrix is recorded as "".
    G_FAKELIBAO.matrix = format->matrix ? format->matrix : "";
    G_FAKELIBAO.options = "";
    for (ao_option* option = options; option; option = option->next)
        G_FAKELIBAO.options += std::string(option->key) + "=" + option->value + ";";
    // The refusal comes after the recording, so a refused open still shows what was asked.
    // Negative driver ids are always refused.
    if (G_FAKELIBAO.refuse_open || driver_id < 0 || (options && G_FAKELIBAO.refuse_options) ||
        format->bits == G_FAKELIBAO.refuse_bits)
        return nullptr;
    G_FAKELIBAO.open_devices++;
    return new ao_device{driver_id};
}
int ao_append_option(ao_option** options, const char* key, const char* value) {
    ao_option** end = options;
    while (*end) end = &(*end)->next;
    *end = new ao_option{strdup(key), strdup(value), nullptr};
    return 1;
}
void ao_free_options(ao_option* options) {
    while (options) {
        ao_option* next = options->next;
        free(options->key);
        free(options->value);
        delete options;
        options = next;
    }
}
int ao_play(ao_device*, char* samples, uint_32 num_bytes) {
    G_FAKELIBAO.plays.push_back({samples, num_bytes});
    G_FAKELIBAO.play_times.push_back(AUDIOWAITCLOCK.now());
    return 1;
}
int ao_close(ao_device* device) {
    G_FAKELIBAO.open_devices--;
    delete device;
    return 1;
}
}
