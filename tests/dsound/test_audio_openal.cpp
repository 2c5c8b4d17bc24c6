// The OpenAL back end against OpenAL Soft's wave writer: ALSOFT_CONF names a configuration
// whose default device writes what it plays, in real time, to the file named by AUDIO_TEST_WAV.
#include <doctest/doctest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dsound/audio.h"
#include "dsound/audio_openal.h"
#include "ground/host.h"
#include "tests/dsound/wav.h"
#include "tests/unit/capture.h"

namespace {

// 16-bit stereo: a square wave of `period` frames on the left, the right channel scaled.
std::vector<int16_t> tone(size_t frames, int period, int16_t amplitude, double right = 1.0) {
    std::vector<int16_t> samples(frames * 2);
    for (size_t f = 0; f < frames; f++) {
        int16_t s = (f % period) < size_t(period / 2) ? amplitude : int16_t(-amplitude);
        samples[2 * f] = s;
        samples[2 * f + 1] = int16_t(s * right);
    }
    return samples;
}

std::string wav_path() {
    const char* path = getenv("AUDIO_TEST_WAV");
    return path ? path : "";
}

// Frames of the recording whose 10 ms windows on both channels rise above `floor`, as runs
// of [first, last) frame indexes.
std::vector<std::pair<size_t, size_t>> sounding_runs(const WAVDATA& wav, double floor) {
    std::vector<std::pair<size_t, size_t>> runs;
    size_t window = wav.rate / 100;
    for (size_t at = 0; window && at + window <= wav.frames(); at += window) {
        bool loud = wav.rms(0, at, window) > floor && wav.rms(1, at, window) > floor;
        if (!loud) continue;
        if (!runs.empty() && runs.back().second == at)
            runs.back().second = at + window;
        else
            runs.push_back({at, at + window});
    }
    return runs;
}

// The back end's waits on a clock that notes each sleep and, unless told otherwise, sleeps it
// for real: OpenAL Soft's wave writer plays in real time.
class SleepLog {
public:
    explicit SleepLog(bool real = true) : saved_(AUDIOWAITCLOCK) {
        sleeps().clear();
        AUDIOWAITCLOCK = {saved_.now, real ? sleep_for_real : note_only};
    }
    ~SleepLog() { AUDIOWAITCLOCK = saved_; }
    // The sleeps, in milliseconds, since the last take().
    static std::vector<uint32_t> take() {
        std::vector<uint32_t> taken;
        taken.swap(sleeps());
        return taken;
    }

private:
    static std::vector<uint32_t>& sleeps() {
        static std::vector<uint32_t> log;
        return log;
    }
    static void note_only(uint32_t ms) { sleeps().push_back(ms); }
    static void sleep_for_real(uint32_t ms) {
        note_only(ms);
        SLEEPMS(ms);
    }
    AUDIOCLOCK saved_;
};

// True when the wait was made of 1 ms steps, as the back end polls its source.
bool polled(const std::vector<uint32_t>& sleeps) {
    for (uint32_t ms : sleeps)
        if (ms != 1) return false;
    return !sleeps.empty();
}

}  // namespace

TEST_CASE("AudioOpen refuses what it cannot play, naming it") {
    REQUIRE_MESSAGE(getenv("ALSOFT_CONF"), "run with ALSOFT_CONF naming a wave writer configuration");
    struct Case {
        uint32_t frequency;
        int bits, channels, count, device;
        const char* printed;
    };
    const Case cases[] = {
        {22050, 16, 5, 2, -1, ""},
        {22050, 16, 0, 2, -1, ""},
        {22050, 12, 2, 2, -1, "OpenAL: invalid bitsize 12\n"},
        {22050, 12, 5, 2, -1, ""},  // the channel count is looked at first
        {22050, 16, 2, 0, -1, "OpenAL: invalid buffer count0\n"},
        {22050, 16, 2, 257, -1, "OpenAL: invalid buffer count257\n"},
        {22050, 16, 2, 2, 7, "OpenAL: device 7 not found\n"},
        {22050, 16, 2, 2, -2, "OpenAL: device -2 not found\n"},
        {96000, 16, 2, 2, -1, "OpenAL: requested frequency of 96000 is bigger than base 44100\n"},
        {44101, 8, 1, 1, 0, "OpenAL: requested frequency of 44101 is bigger than base 44100\n"},
    };
    for (const Case& c : cases) {
        AUDIOHANDLE* handle = reinterpret_cast<AUDIOHANDLE*>(1);
        std::string out = capture_stdout([&] { handle = AudioOpen(c.frequency, c.bits, c.channels, c.count, c.device); });
        CAPTURE(c.printed);
        CHECK(handle == nullptr);
        CHECK(out == c.printed);
    }
}

TEST_CASE("AudioOpen accepts every channel count, bit size and buffer count it plays") {
    struct Case {
        uint32_t frequency;
        int bits, channels, count, device;
    };
    const Case cases[] = {
        {44100, 16, 2, 2, -1}, {11025, 8, 1, 1, -1}, {22050, 16, 1, 256, -1}, {22050, 8, 2, 4, 0},
        {22050, 16, 3, 2, -1}, {22050, 8, 3, 2, -1}, {22050, 16, 4, 2, -1},  {22050, 8, 4, 2, -1},
    };
    for (const Case& c : cases) {
        AUDIOHANDLE* handle = nullptr;
        std::string out = capture_stdout([&] { handle = AudioOpen(c.frequency, c.bits, c.channels, c.count, c.device); });
        CAPTURE(c.channels);
        CAPTURE(c.bits);
        CHECK(handle != nullptr);
        CHECK(out == "");
        std::vector<uint8_t> silence(c.channels * c.bits / 8 * 64, c.bits == 8 ? 128 : 0);
        CHECK(AudioWrite(handle, silence.data(), silence.size()) != 0);
        AudioClose(&handle);
        CHECK(handle == nullptr);
    }
}

TEST_CASE("writes return the next buffer's position, with two buffers the third waits for the first") {
    SleepLog log;
    AUDIOHANDLE* handle = AudioOpen(22050, 16, 2, 2, -1);
    REQUIRE(handle);
    std::vector<int16_t> block = tone(4410, 50, 8000);  // 200 ms
    uint32_t bytes = block.size() * 2;
    CHECK(AudioWrite(handle, block.data(), bytes) == 2);
    CHECK(AudioWrite(handle, block.data(), bytes) == 1);
    CHECK(SleepLog::take().empty());  // a buffer was free for each
    CHECK(AudioWrite(handle, nullptr, 0) == 1);  // nothing free, nothing uploaded: waits like a write
    CHECK(polled(SleepLog::take()));
    CHECK(AudioWrite(handle, block.data(), bytes) == 2);
    CHECK(AudioWrite(handle, block.data(), bytes) == 1);
    CHECK(polled(SleepLog::take()));  // the fourth block waited for the second
    AudioWaitBuffers(handle);
    std::vector<uint32_t> waited = SleepLog::take();
    REQUIRE(!waited.empty());
    // Polled until every block was mixed, then at most the device's latency (up to a second).
    CHECK(waited.front() == 1);
    CHECK(waited.back() <= 1000);
    CHECK(polled(std::vector<uint32_t>(waited.begin(), waited.end() - 1)));
    // Both buffers are free again: two writes go without a wait.
    CHECK(AudioWrite(handle, block.data(), bytes) == 2);
    CHECK(AudioWrite(handle, block.data(), bytes) == 1);
    CHECK(SleepLog::take().empty());
    AudioClose(&handle);
}

TEST_CASE("invalid handles are refused and a closed handle stays closed") {
    std::string out = capture_stdout([] { CHECK(AudioWrite(nullptr, "x", 1) == 0); });
    CHECK(out == "OpenAL AudioWrite: bad handle\n");
    uint32_t not_a_handle[16] = {0x12345678};
    out = capture_stdout([&] {
        CHECK(AudioWrite(reinterpret_cast<AUDIOHANDLE*>(not_a_handle), "x", 1) == 0);
        AudioWaitBuffers(reinterpret_cast<AUDIOHANDLE*>(not_a_handle));
        AudioWaitBuffers(nullptr);
        AUDIOHANDLE* fake = reinterpret_cast<AUDIOHANDLE*>(not_a_handle);
        AudioClose(&fake);
        CHECK(fake == reinterpret_cast<AUDIOHANDLE*>(not_a_handle));
        AudioClose(nullptr);
        AUDIOHANDLE* none = nullptr;
        AudioClose(&none);
    });
    CHECK(out == "OpenAL AudioWrite: bad handle\n");

    AUDIOHANDLE* handle = AudioOpen(22050, 16, 2, 2, -1);
    REQUIRE(handle);
    AudioClose(&handle);
    CHECK(handle == nullptr);
    AudioClose(&handle);
}

TEST_CASE("a block OpenAL will not load is retried every 50 ms, then given up") {
    AUDIOHANDLE* handle = AudioOpen(22050, 16, 2, 2, -1);
    REQUIRE(handle);
    int result = -1;
    std::string out;
    std::vector<uint32_t> sleeps;
    {
        SleepLog log(false);  // nothing plays meanwhile: the waits need not pass
        out = capture_stdout([&] { result = AudioWrite(handle, "\1\2\3", 3); });  // not whole frames
        sleeps = SleepLog::take();
    }
    CHECK(result == 0);
    std::string expected;
    for (int attempt = 1; attempt <= OPENAL_LOAD_ATTEMPTS; attempt++)
        expected += std::to_string(attempt) + " - OpenAL: error buffering data error: 0xA003\n";
    expected += "OpenAL: gave up buffering a block of 3 bytes after 20 attempts\n";
    CHECK(out == expected);
    CHECK(sleeps == std::vector<uint32_t>(OPENAL_LOAD_ATTEMPTS - 1, 50));  // between the attempts
    // The handle goes on with the next block in the same buffer.
    std::vector<int16_t> block = tone(441, 50, 8000);
    CHECK(AudioWrite(handle, block.data(), block.size() * 2) == 2);
    AudioClose(&handle);
}

TEST_CASE("three channels send the stereo frames to the front and the rear pair") {
    const int16_t stereo16[] = {100, -200, 300, -400, 7};  // two whole frames and a stray sample
    int16_t quad[8] = {};
    CHECK(QUADFROMSTEREO_SIZE(10, 16) == 16);
    CHECK(QUADFROMSTEREO(stereo16, 10, 16, quad) == 16);
    const int16_t expected16[] = {100, -200, 100, -200, 300, -400, 300, -400};
    CHECK(memcmp(quad, expected16, sizeof quad) == 0);

    const uint8_t stereo8[] = {128, 255, 0, 129, 200};
    int16_t quad8[8] = {};
    CHECK(QUADFROMSTEREO_SIZE(5, 8) == 16);
    CHECK(QUADFROMSTEREO(stereo8, 5, 8, quad8) == 16);
    const int16_t expected8[] = {0, 127 * 256, 0, 127 * 256, -128 * 256, 256, -128 * 256, 256};
    CHECK(memcmp(quad8, expected8, sizeof quad8) == 0);
    CHECK(QUADFROMSTEREO_SIZE(0, 16) == 0);
    CHECK(QUADFROMSTEREO_SIZE(40000, 16) == 80000);  // beyond the 64 KiB conversion area
}

TEST_CASE("a source that ran dry restarts at the next write, three channels play on both sides") {
    AUDIOHANDLE* handle = AudioOpen(22050, 16, 2, 2, -1);
    REQUIRE(handle);
    std::vector<int16_t> block = tone(2205, 50, 8000);  // 100 ms
    AudioWrite(handle, block.data(), block.size() * 2);
    AudioWrite(handle, block.data(), block.size() * 2);
    SLEEPMS(600);  // runs dry
    AudioWrite(handle, block.data(), block.size() * 2);
    AudioWrite(handle, block.data(), block.size() * 2);
    AudioClose(&handle);
    WAVDATA wav = READWAV(wav_path());
    REQUIRE(wav.channels == 2);
    std::vector<std::pair<size_t, size_t>> runs = sounding_runs(wav, 1000);
    REQUIRE(runs.size() == 2);
    for (auto run : runs) CHECK(double(run.second - run.first) / wav.rate == doctest::Approx(0.2).epsilon(0.15));
    // How long the silence lasts depends on when the writer's thread runs, not on the back end:
    // two separate runs of whole blocks show that play stopped and restarted.

    // Three channels, a 40000-byte block (converted beyond the conversion area) and a small one.
    handle = AudioOpen(22050, 16, 3, 2, -1);
    REQUIRE(handle);
    std::vector<int16_t> large = tone(10000, 50, 8000, 0.5);
    std::vector<int16_t> small = tone(2205, 50, 8000, 0.5);
    CHECK(AudioWrite(handle, large.data(), large.size() * 2) == 2);
    CHECK(AudioWrite(handle, small.data(), small.size() * 2) == 1);
    AudioClose(&handle);
    wav = READWAV(wav_path());
    runs = sounding_runs(wav, 1000);
    REQUIRE(runs.size() == 1);
    CHECK(double(runs[0].second - runs[0].first) / wav.rate == doctest::Approx(12205.0 / 22050).epsilon(0.1));
    size_t middle = (runs[0].first + runs[0].second) / 2;
    double left = wav.rms(0, middle, 4410), right = wav.rms(1, middle, 4410);
    CHECK(right / left == doctest::Approx(0.5).epsilon(0.1));  // left stays left, right stays right
}
