#include <doctest/doctest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"
#include "d3d/d3d.h"
#include "tests/unit/alloc_count.h"
#include "tests/unit/capture.h"
#include "tests/unit/ring_fixture.h"
#include "window/window.h"

namespace {
// Steps the pacing waits for one frame.
int pace() {
    int before = FakeClock::steps();
    PACEFRAME();
    return FakeClock::steps() - before;
}
}  // namespace

TEST_CASE("pacing: a fixed 60 Hz schedule") {
    FakeClock clock;
    TMR = 0;
    // The first frame restarts the schedule and waits one full slot.
    CHECK(pace() == 17);
    const double start = FakeClock::time() - 0.017;
    CHECK(TMR == doctest::Approx(start + FRAME_PERIOD));

    // A guest that presents in a tight loop returns every 1/60 s on average.
    for (int i = 0; i < 58; i++) pace();
    CHECK(FakeClock::time() - start >= 59 * FRAME_PERIOD);
    CHECK(FakeClock::time() - start < 59 * FRAME_PERIOD + 0.0011);

    // A frame that takes 3.5 slots: the next three do not wait, the schedule catches up.
    FakeClock::time() += 3.5 * FRAME_PERIOD;
    CHECK(pace() == 0);
    CHECK(pace() == 0);
    CHECK(pace() == 0);
    CHECK(pace() > 0);
    CHECK(pace() >= 16);
}

TEST_CASE("pacing: a lag of more than one second, either way, restarts the schedule") {
    FakeClock clock;
    TMR = FakeClock::time();
    pace();
    struct Case {
        double jump;
        bool restarts;
    };
    const Case cases[] = {{1.5, true}, {-1.5, true}, {0.9, false}, {-0.9, false}};
    for (const Case& c : cases) {
        pace();
        FakeClock::time() += c.jump;
        int steps = pace();
        if (c.restarts)
            CHECK_MESSAGE(steps == 17, c.jump);
        else if (c.jump > 0)
            CHECK_MESSAGE(steps == 0, c.jump);  // late: no wait
        else
            CHECK_MESSAGE(steps > 900, c.jump);  // the clock went back: waits for the slot
        TMR = FakeClock::time();                  // settle before the next case
    }
}

TEST_CASE("the pacing wait pumps events and flushes, and HXgfx_Update presents first") {
    CommandLog ring({CMD_PRESENT, CMD_FLUSH});
    FRAMECLOCK real = PRESENTCLOCK;
    real.wait_step();
    CHECK(ring.count(CMD_FLUSH) == 1);
    FakeClock clock;
    TMR = FakeClock::time();
    HXgfx_Update(0);
    REQUIRE(!ring.commands.empty());
    CHECK(ring.commands[1].opcode == CMD_PRESENT);
    CHECK(ring.count(CMD_PRESENT) == 1);
}

TEST_CASE("upload statistics: fading sums, frame skip and the timing line") {
    struct Case {
        bool device;
        int32_t isum;
        double timesum, timeconv;
        int32_t frameskip_before;
        int32_t isum_after;
        int32_t frameskip;
    };
    const Case cases[] = {
        {true, 8, 8.0, 4.0, 0, 8, 1},      // 1 ms per upload: every second present
        {true, 8, 160.0, 80.0, 0, 8, 5},   // 20 ms: 6.7 rounds to 7, kept at 5
        {true, 16, 28.0, 2.0, 0, 8, 2},    // 16 resets to 8 with halved sums: 1.75 ms, 1.5 -> 2
        {true, 8, 14.0, 2.0, 0, 8, 2},     // 1.75 ms: 1.5 rounds to even 2
        {true, 8, 42.0, 2.0, 0, 8, 2},     // 5.25 ms: 2.5 rounds to even 2
        {false, 8, 160.0, 80.0, 0, 8, 0},  // 2D: untouched
        {false, 8, 8.0, 4.0, 9, 8, 5},     // but never above 5
    };
    int device;
    for (const Case& c : cases) {
        CURRDEVICE = c.device ? &device : nullptr;
        ISUM = c.isum;
        TIMESUM = c.timesum;
        TIMECONV = c.timeconv;
        OGL::FRAMESKIP = c.frameskip_before;
        TITTIME = 0;
        capture_stdout([] { ADAPTUPLOADS(0.25); });
        CHECK(ISUM == c.isum_after);
        CHECK_MESSAGE(OGL::FRAMESKIP == c.frameskip, c.timesum);
    }
    CURRDEVICE = nullptr;

    // The line, at most twice a second, overwriting itself on a terminal.
    ISUM = 16;
    TIMECONV = 20.0;
    TIMESUM = 50.0;
    TITTIME = 100.0;
    std::string text = capture_stdout([] {
        ADAPTUPLOADS(100.4);  // too soon
        ADAPTUPLOADS(100.6);
        ADAPTUPLOADS(101.0);  // 0.4 s after the last line
        ADAPTUPLOADS(99.0);   // more than 0.5 s the other way
    });
    CHECK(text == "Vantor Cup - C:1.250ms T:3.125ms\rVantor Cup - C:1.250ms T:3.125ms\r");
    CHECK(TITTIME == 99.0);
}

TEST_CASE("split screens: each tile of the 2 x 2 grid takes its own part of the frame") {
    struct Tiles {
        int32_t scrx, scry, m;
        std::vector<SCREENTILE> expected;
    };
    const Tiles cases[] = {
        {640, 480, 512, {{0, 0, 512, 480, 0}, {512, 0, 128, 480, 2}}},
        {800, 600, 512, {{0, 0, 512, 512, 0}, {0, 512, 512, 88, 1}, {512, 0, 288, 512, 2}, {512, 512, 288, 88, 3}}},
        {1024, 768, 512, {{0, 0, 512, 512, 0}, {0, 512, 512, 256, 1}, {512, 0, 512, 512, 2}, {512, 512, 512, 256, 3}}},
        {64, 64, 512, {{0, 0, 64, 64, 0}}},
        // A grid too small for the frame shows what fits in its four tiles.
        {640, 480, 256, {{0, 0, 256, 256, 0}, {0, 256, 256, 224, 1}, {256, 0, 256, 256, 2}, {256, 256, 256, 224, 3}}},
    };
    for (const Tiles& c : cases) {
        OGL::SCRX = c.scrx;
        OGL::SCRY = c.scry;
        OGL::MAXTEXSZ = c.m;
        SCREENTILE tiles[4];
        int count = SCREENTILES(tiles);
        REQUIRE(count == int(c.expected.size()));
        for (int i = 0; i < count; i++) {
            const SCREENTILE& t = tiles[i];
            const SCREENTILE& e = c.expected[i];
            CHECK(t.x == e.x);
            CHECK(t.y == e.y);
            CHECK(t.width == e.width);
            CHECK(t.height == e.height);
            CHECK(t.texture == e.texture);
        }
    }
}

namespace {
// A 2D screen of 64 x 32 with a conversion buffer, presented without a window (the GL calls
// then do nothing).
struct PresentScreen {
    std::vector<uint8_t> page0, page1;
    PresentScreen(int32_t bpp) : page0(64 * 32 * 4), page1(64 * 32 * 4) {
        OGL::SCRX = 64;
        OGL::SCRY = 32;
        OGL::BPP = bpp;
        OGL::SCRPTR = page0.data();
        OGL::SCRPTR2 = page1.data();
        OGL::SCRPAGE = 0;
        OGL::SPLIT = 0;
        OGL::FRAMESKIP = 0;
        OGL::CONVBUFF = bpp == 32 ? nullptr : window::image_create(1024, 1024, 32, 0);
        CURRDEVICE = nullptr;
        FS = 0;
    }
    ~PresentScreen() {
        if (OGL::CONVBUFF) window::image_destroy(OGL::CONVBUFF);
        OGL::CONVBUFF = nullptr;
        OGL::SCRPTR = OGL::SCRPTR2 = nullptr;
        CURRDEVICE = nullptr;
    }
    uint32_t converted(int i) const { return reinterpret_cast<const uint32_t*>(window::image_pixels(OGL::CONVBUFF))[i]; }
};
}  // namespace

TEST_CASE("a present shows the primary's page and exchanges the pages") {
    PresentScreen screen(16);
    uint16_t* page = reinterpret_cast<uint16_t*>(screen.page0.data());
    page[0] = 0xF800;
    page[1] = 0xFFFF;
    page[2] = 0x0801;
    page[3] = 0x0000;
    capture_stdout([] { SCREENSYNC(nullptr); });
    CHECK(OGL::SCRPTR == screen.page1.data());
    CHECK(OGL::SCRPTR2 == screen.page0.data());
    CHECK(OGL::SCRPAGE == 1);
    // Without a device the key colour is a colour like any other (the frame is drawn opaque,
    // so 0x0000's alpha of 0 does not count); alpha 0xCC; then the key and alpha are reset.
    CHECK(screen.converted(0) == 0xCCF80000);
    CHECK(screen.converted(1) == 0xCCF8FCF8);
    CHECK(screen.converted(2) == 0xCC080008);
    CHECK(screen.converted(3) == 0x00000000);
    CHECK(QCOLORKEY[0] == 0);
    CHECK(QCOLORKEY[1] == 0);
    CHECK(QALPHA[0] == 0xFF000000);
    CHECK(QALPHA[1] == 0xFF000000);
    CHECK(page[0] == 0xF800);  // 2D: the page is kept as drawn
    capture_stdout([] { SCREENSYNC(nullptr); });
    CHECK(OGL::SCRPTR == screen.page0.data());
    CHECK(OGL::SCRPAGE == 0);

    // With a device the page is an overlay: the key colour is transparent, 0x0000 is black.
    int device;
    CURRDEVICE = &device;
    capture_stdout([] { SCREENSYNC(nullptr); });
    CHECK(screen.converted(2) == 0x00000000);
    CHECK(screen.converted(3) == 0xCC000000);
}

TEST_CASE("an 8-bit present expands the page through the palette") {
    PresentScreen screen(8);
    for (int i = 0; i < 256; i++) OGL::LPAL[i] = 0xFF000000u | uint32_t(i) << 8 | uint32_t(255 - i);
    for (int i = 0; i < 64 * 32; i++) screen.page0[i] = uint8_t(i * 7);
    SCREENSYNC(nullptr);
    for (int i = 0; i < 64 * 32; i++) REQUIRE(screen.converted(i) == OGL::LPAL[uint8_t(i * 7)]);
}

TEST_CASE("a 32-bit present needs no conversion buffer") {
    PresentScreen screen(32);
    SCREENSYNC(nullptr);
    SCREENSYNC(nullptr);
    CHECK(OGL::SCRPTR == screen.page0.data());
}

TEST_CASE("3D mode: the overlay is uploaded one present in FRAMESKIP + 1, then cleared to the key") {
    PresentScreen screen(16);
    int device;
    CURRDEVICE = &device;
    OGL::FRAMESKIP = 1;
    ISUM = 8;
    TIMESUM = 8.0;  // 1 ms uploads keep the skip at 1
    TIMECONV = 4.0;
    TITTIME = 1e12;
    auto fill = [](std::vector<uint8_t>& page, uint16_t value) {
        for (size_t i = 0; i < page.size() / 2; i++) reinterpret_cast<uint16_t*>(page.data())[i] = value;
    };
    std::vector<int> uploads, skips;  // each upload's present, and the skip right after it
    for (int present = 0; present < 12; present++) {
        uint8_t* shown = OGL::SCRPTR;
        std::vector<uint8_t>& page = shown == screen.page0.data() ? screen.page0 : screen.page1;
        fill(page, uint16_t(0x1000 + present));
        capture_stdout([] { SCREENSYNC(nullptr); });
        bool uploaded = reinterpret_cast<uint16_t*>(shown)[0] == 0x0801;
        if (uploaded) {
            uploads.push_back(present);
            skips.push_back(OGL::FRAMESKIP);
            // The whole frame (64 x 32 x 2 bytes) holds the key colour; the rest of the page is kept.
            for (int i = 0; i < 64 * 32; i++) REQUIRE(reinterpret_cast<uint16_t*>(shown)[i] == 0x0801);
            CHECK(reinterpret_cast<uint16_t*>(shown)[64 * 32] == uint16_t(0x1000 + present));
            CHECK(screen.converted(0) == (0xCC000000u | uint32_t(0x1000 + present) >> 11 << 19 |
                                          ((uint32_t(0x1000 + present) >> 5) & 0x3F) << 10 |
                                          (uint32_t(0x1000 + present) & 0x1F) << 3));
        }
    }
    // The uploads are timed: 1 ms ones keep the skip at 1 (uploads at presents 1, 3, 5...), slower
    // ones on a busy machine raise it, and the next upload waits one present more for each.
    REQUIRE(uploads.size() >= 2);
    CHECK(uploads[0] == 1);
    for (size_t i = 1; i < uploads.size(); i++) CHECK(uploads[i] - uploads[i - 1] == skips[i - 1] + 1);
    CHECK(skips[0] >= 1);
    // Without a device the next present uploads and the skip returns to 0.
    CURRDEVICE = nullptr;
    capture_stdout([] { SCREENSYNC(nullptr); });
    CHECK(OGL::FRAMESKIP == 0);
}

TEST_CASE("presenting allocates nothing") {
    for (int32_t bpp : {16, 8, 32}) {
        PresentScreen screen(bpp);
        FakeClock clock;
        TMR = FakeClock::time();
        capture_stdout([] {
            HXgfx_Update(0);  // warm up: stream buffers and first-use set-up
            START_COUNTING_ALLOCATIONS();
            for (int i = 0; i < 20; i++) HXgfx_Update(0);
            CHECK(STOP_COUNTING_ALLOCATIONS() == 0);
        });
        CHECK(OGL::SCRPTR == screen.page1.data());
    }
}

TEST_CASE("CONVERT16TO32 follows the key and alpha of QCOLORKEY and QALPHA") {
    struct Case {
        uint32_t key0, key1, alpha;
        uint16_t in;
        uint32_t out;
    };
    const Case cases[] = {
        {0x80008, 0x80008, 0xCC000000, 0x0801, 0x00000000}, {0x80008, 0x80008, 0xCC000000, 0xFFFF, 0xCCF8FCF8},
        {0x80008, 0x80008, 0xCC000000, 0xF800, 0xCCF80000}, {0x80008, 0x80008, 0xCC000000, 0x0000, 0xCC000000},
        {0, 0, 0xFF000000, 0x0000, 0x00000000},             {0, 0, 0xFF000000, 0x0801, 0xFF080008},
        {0, 1, 0x12345678, 0x0801, 0x00000000},             {0, 0, 0x12345678, 0x001F, 0x120000F8},
    };
    uint32_t saved_key[2] = {QCOLORKEY[0], QCOLORKEY[1]}, saved_alpha[2] = {QALPHA[0], QALPHA[1]};
    for (const Case& c : cases) {
        QCOLORKEY[0] = c.key0;
        QCOLORKEY[1] = c.key1;
        QALPHA[0] = c.alpha;
        // Two rows of three pixels with two bytes between rows in the source.
        uint16_t source[8] = {c.in, c.in, c.in, 0xABCD, c.in, c.in, c.in, 0};
        uint32_t out[6] = {};
        CONVERT16TO32(source, out, 3, 2, 2);
        for (uint32_t pixel : out) CHECK_MESSAGE(pixel == c.out, c.in);
    }
    QCOLORKEY[0] = saved_key[0];
    QCOLORKEY[1] = saved_key[1];
    QALPHA[0] = saved_alpha[0];
    QALPHA[1] = saved_alpha[1];
}
