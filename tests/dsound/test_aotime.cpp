// The libao back end's model of playing time, driven by a fake clock: sleeping advances it.
#include <doctest/doctest.h>

#include <vector>

#include "dsound/aotime.h"

namespace {

double g_now;
int g_sleeps;

double fake_now() {
    return g_now;
}
void fake_sleep(uint32_t ms) {
    g_sleeps++;
    g_now += ms / 1000.0;
}
const AUDIOCLOCK FAKE_CLOCK = {fake_now, fake_sleep};

// A model as AudioOpen leaves it, at time `start`.
struct Model {
    std::vector<uint32_t> sizes;
    AOTIMEMODEL m;
    Model(uint32_t count, double secperbyte, double start) : sizes(count) {
        m = AOTIMEMODEL{count, 0, 0, 0, 0.0, secperbyte, sizes.data()};
        g_now = start;
        g_sleeps = 0;
    }
    // What AudioWrite does before handing the block to libao.
    void write(uint32_t bytes) {
        AUDIOHANDLESYNC(m, FAKE_CLOCK);
        AORECORDBLOCK(m, bytes, g_now);
    }
};

const double STEREO16_22050 = 1.0 / 88200;  // 4096 bytes last 46.44 ms

}  // namespace

TEST_CASE("seconds per byte come from the opened format, the division by 8 an integer one") {
    CHECK(AOSECONDSPERBYTE(16, 22050, 2) == doctest::Approx(1.0 / 88200));
    CHECK(AOSECONDSPERBYTE(8, 11025, 1) == doctest::Approx(1.0 / 11025));
    CHECK(AOSECONDSPERBYTE(12, 11025, 1) == doctest::Approx(1.0 / 16537));  // 132300 / 8 = 16537.5
}

TEST_CASE("four blocks go at once, the fifth waits until the first has played") {
    Model model(4, STEREO16_22050, 1000.0);
    for (int i = 0; i < 4; i++) model.write(4096);
    CHECK(g_sleeps == 0);
    CHECK(g_now == 1000.0);
    CHECK(model.m.pending == 4);

    model.write(4096);
    double first = 4096 * STEREO16_22050;
    CHECK(g_now - 1000.0 >= first);
    CHECK(g_now - 1000.0 < first + 0.0011);  // woken within a millisecond of room
    CHECK(model.m.pending == 4);
    CHECK(model.m.head == 1);
    CHECK(model.m.clock == doctest::Approx(1000.0 + first));  // the next block started where the first ended
}

TEST_CASE("blocks are counted played back to back, whenever the writer looks") {
    Model model(4, STEREO16_22050, 50.0);
    const uint32_t sizes[] = {4096, 2048, 8820, 100};
    for (uint32_t bytes : sizes) model.write(bytes);
    g_now = 50.0 + (4096 + 2048) * STEREO16_22050 + 0.00001;  // the writer comes back late
    CHECK(AODROPPLAYED(model.m, g_now));
    CHECK(model.m.pending == 2);
    CHECK(model.m.head == 2);
    CHECK(model.m.clock == doctest::Approx(50.0 + (4096 + 2048) * STEREO16_22050));
}

TEST_CASE("after a pause longer than everything pending, the clock restarts at the next write") {
    Model model(4, STEREO16_22050, 10.0);
    model.write(4096);
    model.write(4096);
    g_now = 12.0;  // two seconds later
    model.write(4096);
    CHECK(g_sleeps == 0);
    CHECK(model.m.pending == 1);
    CHECK(model.m.clock == 12.0);
    CHECK(model.m.head == 0);
    CHECK(model.m.tail == 1);
}

TEST_CASE("a block of 0 bytes counts as played at the next look") {
    Model model(4, STEREO16_22050, 3.0);
    model.write(0);
    CHECK(model.m.pending == 1);
    CHECK(AODROPPLAYED(model.m, g_now));
    CHECK(model.m.pending == 0);
}

TEST_CASE("waiting for everything played ends when the last block has played") {
    Model model(4, STEREO16_22050, 7.0);
    for (int i = 0; i < 3; i++) model.write(8820);  // 100 ms each
    AOWAITPLAYED(model.m, FAKE_CLOCK);
    CHECK(model.m.pending == 0);
    CHECK(g_now - 7.0 >= 0.3);
    CHECK(g_now - 7.0 < 0.3 + 0.0025);
    AOWAITPLAYED(model.m, FAKE_CLOCK);  // nothing pending: returns at once
    CHECK(g_now - 7.0 < 0.3 + 0.0025);
}

TEST_CASE("one block of room: each write waits for the previous block, and the ring wraps") {
    Model model(1, 1.0 / 1000, 0.0);  // 1000 bytes a second
    model.write(10);
    for (int i = 0; i < 5; i++) model.write(10);
    CHECK(g_now >= 0.05);
    CHECK(g_now < 0.05 + 0.006);
    CHECK(model.m.head == 0);
    CHECK(model.m.tail == 0);
    CHECK(model.m.pending == 1);
}
