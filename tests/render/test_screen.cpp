// The screen mode arithmetic of SCREENRES: depth, frame size and screen texture size.
#include <doctest/doctest.h>

#include "Emulated/OpenGL/screen.h"
#include "tests/unit/capture.h"

TEST_CASE("a mode's depth is 8, 16 or 32 bits") {
    const int32_t cases[][2] = {{8, 8},   {16, 16}, {32, 32}, {15, 16}, {24, 32}, {4, 32},  {5, 8},  {9, 16},
                                {17, 32}, {33, 32}, {2, 32},  {1, 32},  {0, 32},  {-1, 32}, {-128, 32}, {127, 32}};
    // Depths 5 to 8 give 8 and 9 to 16 give 16; every other value, including 17 to 32, 33 and up,
    // 4 and below, zero and negatives, gives 32.
    for (const auto& c : cases) CHECK_MESSAGE(screen_depth_of(c[0]) == c[1], "depth ", c[0]);
}

TEST_CASE("the frame width is rounded up to a multiple of 8 and the height to a multiple of 4") {
    // Rounding goes toward the next multiple above, so negatives move toward zero: -1 gives 0 and
    // -9 gives -8.
    const int32_t widths[][2] = {{640, 640}, {642, 648}, {1, 8}, {8, 8}, {9, 16}, {0, 0}, {-1, 0}, {-8, -8}, {-9, -8}};
    for (const auto& w : widths) CHECK_MESSAGE(round_up_to(w[0], 8) == w[1], "width ", w[0]);
    // Likewise with 4: -5 gives -4 and -3 gives 0.
    const int32_t heights[][2] = {{480, 480}, {481, 484}, {1, 4}, {200, 200}, {0, 0}, {-3, 0}, {-5, -4}};
    for (const auto& h : heights) CHECK_MESSAGE(round_up_to(h[0], 4) == h[1], "height ", h[0]);
}

TEST_CASE("screen textures are the next power of two, clamped to the GL's limit with a warning") {
    struct Case {
        int32_t scrx, scry, maxtexsz;
        int32_t width, height;
        double ofx, ofy;
        const char* warning;
    };
    const Case cases[] = {
        {640, 480, 16384, 1024, 512, 0.625, 0.9375, ""},
        {64, 64, 8192, 64, 64, 1.0, 1.0, ""},
        {800, 600, 1024, 1024, 1024, 0.78125, 0.5859375, ""},
        {1, 0, 8192, 1, 1, 1.0, 0.0, ""},
        {640, 480, 512, 512, 512, 0.625, 0.9375,
         "Warning: New Screenres resolution exceeded limit 1024x512 of 512x512\n"},
        {1024, 768, 512, 512, 512, 1.0, 0.75,
         "Warning: New Screenres resolution exceeded limit 1024x1024 of 512x512\n"},
        {320, 200, 256, 256, 256, 0.625, 0.78125,
         "Warning: New Screenres resolution exceeded limit 512x256 of 256x256\n"},
        {640, 480, 0, 1024, 512, 0.625, 0.9375, ""},  // no limit known
    };
    for (const Case& c : cases) {
        OGL::TEXX = c.scrx;
        OGL::TEXY = c.scry;
        OGL::MAXTEXSZ = c.maxtexsz;
        int32_t width = 0, height = 0;
        std::string out = capture_stdout([&] { screen_texture_size(&width, &height); });
        CHECK_MESSAGE(width == c.width, c.scrx, "x", c.scry, " limit ", c.maxtexsz);
        CHECK(height == c.height);
        CHECK(OGL::OFX == c.ofx);
        CHECK(OGL::OFY == c.ofy);
        CHECK(out == c.warning);
    }
    // Clears the limit so later tests run with none known.
    OGL::MAXTEXSZ = 0;
}
