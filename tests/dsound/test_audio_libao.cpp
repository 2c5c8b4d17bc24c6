// The libao back end over a recording libao (fake_libao.cpp) and a clock of the test's own.
#include <doctest/doctest.h>
#include <ao/ao.h>

#include <string>
#include <vector>

#include "dsound/audio.h"
#include "tests/dsound/fake_libao.h"
#include "tests/unit/capture.h"

namespace {
void fresh_libao() {
    // Resets every field, including the refusal switches and a default driver of 5.
    G_FAKELIBAO = FAKELIBAO{};
}

// The back end's waits on a clock that moves only when the back end sleeps, from 1000 s on.
class FakeClock {
public:
    // Saves the back end's clock and restores it on destruction. Time then moves only when the
    // back end sleeps, so after 47 ms of sleeps now() reads 1000.047.
    FakeClock() : saved_(AUDIOWAITCLOCK) {
        slept() = 0;
        AUDIOWAITCLOCK = {now, sleep};
    }
    ~FakeClock() { AUDIOWAITCLOCK = saved_; }
    // Milliseconds slept since the clock was set up.
    static uint32_t& slept() {
        // A function-local static lets the plain now and sleep functions, stored as pointers in
        // AUDIOCLOCK, share the count without an object.
        static uint32_t ms;
        return ms;
    }
    static double now() { return 1000.0 + slept() / 1000.0; }

private:
    static void sleep(uint32_t ms) { slept() += ms; }
    AUDIOCLOCK saved_;
};
}  // namespace

TEST_CASE("each channel request opens its layout, with the format as given") {
    struct Case {
        int channels, opened;
        const char* matrix;
    };
    // Three channels open as two with the matrix "C,BC", four as four with "L,R,BL,BR", and one or
    // two with no matrix.
    const Case cases[] = {{1, 1, ""}, {2, 2, ""}, {3, 2, "C,BC"}, {4, 4, "L,R,BL,BR"}};
    for (const Case& c : cases) {
        fresh_libao();
        AUDIOHANDLE* handle = nullptr;
        std::string out = capture_stdout([&] { handle = AudioOpen(22050, 12, c.channels, 4, -1); });
        CAPTURE(c.channels);
        REQUIRE(handle != nullptr);
        CHECK(out == "");
        CHECK(G_FAKELIBAO.channels == c.opened);
        CHECK(G_FAKELIBAO.matrix == c.matrix);
        CHECK(G_FAKELIBAO.bits == 12);  // not validated: libao decides
        CHECK(G_FAKELIBAO.rate == 22050);
        CHECK(G_FAKELIBAO.byte_format == AO_FMT_LITTLE);
        CHECK(G_FAKELIBAO.driver == 5);
        // Device -1 opens the default driver with a 100 ms buffer_time option. Close shuts libao
        // down again, so initialized returns to 0.
        CHECK(G_FAKELIBAO.options == "buffer_time=100;");
        AudioClose(&handle);
        CHECK(handle == nullptr);
        CHECK(G_FAKELIBAO.open_devices == 0);
        CHECK(G_FAKELIBAO.initialized == 0);
    }
    fresh_libao();
    // A device index of 3 is passed on as driver 3.
    AUDIOHANDLE* handle = AudioOpen(44100, 16, 2, 1, 3);  // a device index is a driver id
    REQUIRE(handle);
    CHECK(G_FAKELIBAO.driver == 3);
    AudioClose(&handle);
}

TEST_CASE("a driver that refuses the buffer time is opened with its own buffering") {
    fresh_libao();
    // With options refused, the open that succeeds is the one made without options, so the last
    // options recorded are "".
    G_FAKELIBAO.refuse_options = true;
    AUDIOHANDLE* handle = AudioOpen(22050, 16, 2, 2, -1);
    REQUIRE(handle != nullptr);
    CHECK(G_FAKELIBAO.options == "");
    CHECK(G_FAKELIBAO.open_devices == 1);
    AudioClose(&handle);
    CHECK(G_FAKELIBAO.open_devices == 0);
}

TEST_CASE("AudioOpen refuses, warns only when no driver plays, and leaves libao as it was") {
    const std::string no_device =
        "WARNING: no sound device: libao has no working driver, so the game plays silently. Name one in "
        "~/.libao or /etc/libao.conf (default_driver=pulse, alsa, ...), or play with platform_al.\n";
    struct Case {
        int bits, channels, count;
        bool refuse_open;
        int refuse_bits;
        int default_driver;
        bool warns;
    };
    // Channel counts 5 and 0 and buffer counts 0 and 257 are refused without a warning; 256 is
    // accepted below. A driver that refuses only 8 bits gives no warning. Only a driver that opens
    // nothing, or no default driver (-1), prints the warning.
    const Case cases[] = {
        {16, 5, 4, false, 0, 5, false}, {16, 0, 4, false, 0, 5, false},
        {16, 2, 0, false, 0, 5, false}, {16, 2, 257, false, 0, 5, false},
        {8, 2, 4, false, 8, 5, false},  // the driver refuses this format but plays others
        {16, 2, 4, true, 0, 5, true},   // the driver opens nothing
        {16, 2, 4, false, 0, -1, true}, // no default driver
    };
    for (const Case& c : cases) {
        fresh_libao();
        G_FAKELIBAO.refuse_open = c.refuse_open;
        G_FAKELIBAO.refuse_bits = c.refuse_bits;
        G_FAKELIBAO.default_driver = c.default_driver;
        // The handle starts non-null, so the check proves AudioOpen wrote null.
        AUDIOHANDLE* handle = reinterpret_cast<AUDIOHANDLE*>(1);
        std::string out = capture_stdout([&] { handle = AudioOpen(22050, c.bits, c.channels, c.count, -1); });
        CAPTURE(c.bits);
        CAPTURE(c.channels);
        CAPTURE(c.count);
        CHECK(handle == nullptr);
        CHECK(out == (c.warns ? no_device : ""));
        CHECK(G_FAKELIBAO.open_devices == 0);
        CHECK(G_FAKELIBAO.initialized == 0);
    }
    fresh_libao();
    AUDIOHANDLE* handle = AudioOpen(22050, 16, 2, 256, -1);
    CHECK(handle != nullptr);
    AudioClose(&handle);
}

TEST_CASE("blocks go to libao as they are, and the fifth of four waits for the first to play") {
    fresh_libao();
    FakeClock clock;
    AUDIOHANDLE* handle = AudioOpen(22050, 16, 2, 4, -1);
    REQUIRE(handle);
    // At 88200 bytes a second, 4096 bytes last 46.44 ms.
    std::vector<char> block(4096);  // 46.44 ms
    for (int i = 0; i < 5; i++) CHECK(AudioWrite(handle, block.data(), 4096) == 1);
    REQUIRE(G_FAKELIBAO.plays.size() == 5);
    for (auto& play : G_FAKELIBAO.plays) {
        CHECK(play.first == block.data());
        CHECK(play.second == 4096);
    }
    // Four go at once; the fifth goes at the first 1 ms step after the first block has played.
    const std::vector<double> at = {1000.0, 1000.0, 1000.0, 1000.0, 1000.047};
    REQUIRE(G_FAKELIBAO.play_times.size() == at.size());
    for (size_t i = 0; i < at.size(); i++) CHECK(G_FAKELIBAO.play_times[i] == doctest::Approx(at[i]).epsilon(1e-12));
    // The wait ends within a step of the fifth block's end (5 x 46.44 = 232.2 ms).
    AudioWaitBuffers(handle);
    CHECK(FakeClock::slept() >= 233);
    CHECK(FakeClock::slept() <= 234);
    AudioClose(&handle);
    // Everything has played already, so close sleeps no more.
    CHECK(FakeClock::slept() <= 234);  // nothing left to wait for
}

TEST_CASE("AudioClose drains first, invalid handles do nothing") {
    fresh_libao();
    FakeClock clock;
    AUDIOHANDLE* handle = AudioOpen(11025, 8, 1, 4, -1);
    REQUIRE(handle);
    // 8-bit mono at 11025 Hz takes 2205 bytes for 200 ms. The write finds room and does not sleep;
    // close then drains it for 200 to 201 ms.
    std::vector<char> block(2205);  // 200 ms
    AudioWrite(handle, block.data(), block.size());
    CHECK(FakeClock::slept() == 0);
    AudioClose(&handle);
    CHECK(FakeClock::slept() >= 200);
    CHECK(FakeClock::slept() <= 201);
    CHECK(handle == nullptr);
    CHECK(G_FAKELIBAO.open_devices == 0);
    CHECK(G_FAKELIBAO.initialized == 0);

    // The array's first word does not match the back end's stamp, so it is not a handle AudioOpen
    // gave. Calls on it, on null and on the already-closed handle print nothing and play nothing
    // more.
    uint32_t not_a_handle[16] = {0x12345678};
    AUDIOHANDLE* fake = reinterpret_cast<AUDIOHANDLE*>(not_a_handle);
    std::string out = capture_stdout([&] {
        CHECK(AudioWrite(fake, "x", 1) == 0);
        CHECK(AudioWrite(nullptr, "x", 1) == 0);
        AudioWaitBuffers(fake);
        AudioWaitBuffers(nullptr);
        AudioClose(&fake);
        AudioClose(&handle);
        AudioClose(nullptr);
    });
    CHECK(out == "");
    // AudioClose leaves a handle it refuses as it was, rather than nulling it.
    CHECK(fake == reinterpret_cast<AUDIOHANDLE*>(not_a_handle));
    CHECK(G_FAKELIBAO.plays.size() == 1);
}
