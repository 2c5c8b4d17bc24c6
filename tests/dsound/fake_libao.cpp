#include "tests/dsound/fake_libao.h"

#include <ao/ao.h>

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
    G_FAKELIBAO.matrix = format->matrix ? format->matrix : "";
    G_FAKELIBAO.options = options != nullptr;
    if (G_FAKELIBAO.refuse_open || driver_id < 0) return nullptr;
    G_FAKELIBAO.open_devices++;
    return new ao_device{driver_id};
}
int ao_play(ao_device*, char* samples, uint_32 num_bytes) {
    G_FAKELIBAO.plays.push_back({samples, num_bytes});
    return 1;
}
int ao_close(ao_device* device) {
    G_FAKELIBAO.open_devices--;
    delete device;
    return 1;
}
}
