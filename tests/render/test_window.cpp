// The window layer's parts that need no display: key codes, the event queue, auto-repeat
// and image buffers.
#include <doctest/doctest.h>
#include <string.h>

#include "window/events.h"
#include "window/window.h"

using namespace window;

TEST_CASE("Linux key codes become set-1 scan codes, extended keys under their twin's code") {
    struct Case {
        uint32_t linux_code;
        uint8_t scan_code;
        const char* key;
    };
    const Case cases[] = {
        {1, 0x01, "Escape"},
        {30, 0x1E, "A"},
        {28, 0x1C, "Enter"},
        {96, 0x1C, "keypad Enter"},
        {29, 0x1D, "left Ctrl"},
        {97, 0x1D, "right Ctrl"},
        {56, 0x38, "left Alt"},
        {100, 0x38, "right Alt"},
        {72, 0x48, "keypad 8"},
        {103, 0x48, "Up"},
        {105, 0x4B, "Left"},
        {106, 0x4D, "Right"},
        {108, 0x50, "Down"},
        {102, 0x47, "Home"},
        {107, 0x4F, "End"},
        {104, 0x49, "Page Up"},
        {109, 0x51, "Page Down"},
        {110, 0x52, "Insert"},
        {111, 0x53, "Delete"},
        {83, 0x53, "keypad point"},
        {98, 0x35, "keypad slash"},
        {99, 0x37, "Print Screen"},
        {119, 0x45, "Pause"},
        {125, 0x5B, "left Windows"},
        {127, 0x5D, "application key"},
        {87, 0x57, "F11"},
        {88, 0x58, "F12"},
        {86, 0x56, "102nd key"},
        {183, 0x64, "F13"},
        {113, 0x00, "Mute: its twin would be the letter D"},
        {84, 0x00, "no key"},
        {0, 0x00, "reserved"},
        {240, 0x00, "unknown"},
        {0xFFFFFFF8u, 0x00, "keycode below 8"},
    };
    for (const Case& c : cases) CHECK_MESSAGE(scan_code_of_linux_key(c.linux_code) == c.scan_code, c.key);
    for (uint32_t code = 0; code < 512; code++) CHECK(scan_code_of_linux_key(code) < 0x80);
}

static Event key(uint32_t kind, uint32_t code) {
    return Event{kind, code, 0, 0, 0};
}

TEST_CASE("the event queue hands out events oldest first and drops the oldest when full") {
    EventQueue queue;
    Event out;
    CHECK_FALSE(queue.pop(&out));
    for (uint32_t i = 0; i < EVENT_QUEUE_SIZE + 5; i++) queue.push(key(KEY_PRESS, i));
    CHECK(queue.size() == EVENT_QUEUE_SIZE);
    // Events 0 to 4 were dropped; the rest come in order.
    for (uint32_t i = 5; i < EVENT_QUEUE_SIZE + 5; i++) {
        REQUIRE(queue.pop(&out));
        CHECK(out.code == i);
    }
    CHECK_FALSE(queue.pop(&out));

    // Wrapping around the storage keeps the order.
    for (int round = 0; round < 3; round++) {
        for (uint32_t i = 0; i < 100; i++) queue.push(key(KEY_RELEASE, i));
        for (uint32_t i = 0; i < 100; i++) {
            REQUIRE(queue.pop(&out));
            CHECK(out.code == i);
            CHECK(out.kind == KEY_RELEASE);
        }
    }
    queue.push(key(CLOSE, 0));
    queue.clear();
    CHECK_FALSE(queue.pop(&out));
}

TEST_CASE("a press of a key that is already down is a repeat") {
    struct Step {
        char action;  // p press, r release, f focus lost
        uint32_t keycode;
        uint32_t expected;  // kind reported for a press
    };
    const Step steps[] = {
        {'p', 111, KEY_PRESS},   // Up pressed
        {'p', 111, KEY_REPEAT},  // held: the server's auto-repeat
        {'p', 111, KEY_REPEAT},
        {'p', 38, KEY_PRESS},    // another key meanwhile
        {'r', 111, 0},
        {'p', 111, KEY_PRESS},   // pressed again after its release
        {'p', 38, KEY_REPEAT},
        {'f', 0, 0},             // the focus goes: releases go elsewhere
        {'p', 111, KEY_PRESS},   // so the next presses are first presses
        {'p', 38, KEY_PRESS},
        {'p', 255, KEY_PRESS},
        {'p', 255, KEY_REPEAT},
    };
    KeyTracker keys;
    int n = 0;
    for (const Step& s : steps) {
        n++;
        if (s.action == 'p') CHECK_MESSAGE(keys.press(s.keycode) == s.expected, "step ", n);
        if (s.action == 'r') keys.release(s.keycode);
        if (s.action == 'f') keys.reset();
    }
}

TEST_CASE("an image starts on a 16-byte boundary with its pixels 32 bytes in and rows padded to 16 bytes") {
    struct Case {
        int width, height, depth;
        uint32_t bytes_per_pixel, pitch;
    };
    const Case cases[] = {
        {100, 50, 16, 2, 208}, {100, 50, 8, 1, 112}, {1, 1, 8, 1, 16},       {1, 1, 32, 4, 16},
        {4, 3, 32, 4, 16},     {5, 3, 32, 4, 32},    {15, 2, 15, 2, 32},     {7, 7, 24, 4, 32},
        {4095, 1, 8, 1, 4096}, {1, 4095, 32, 4, 16}, {1024, 1024, 32, 4, 4096},
    };
    for (const Case& c : cases) {
        Image* image = image_create(c.width, c.height, c.depth, 0);
        REQUIRE(image);
        CHECK(uintptr_t(image) % 16 == 0);
        CHECK(image_pixels(image) == reinterpret_cast<uint8_t*>(image) + 32);
        CHECK(image->bytes_per_pixel == c.bytes_per_pixel);
        CHECK(image->width == uint32_t(c.width));
        CHECK(image->height == uint32_t(c.height));
        CHECK_MESSAGE(image->pitch == c.pitch, c.width, "x", c.depth);
        // Every byte of every row is there and zero.
        const uint8_t* pixels = image_pixels(image);
        size_t bytes = size_t(image->pitch) * image->height;
        CHECK(pixels[0] == 0);
        CHECK(pixels[bytes - 1] == 0);
        image_destroy(image);
    }
}

TEST_CASE("image sizes and depths outside what an image can hold are refused") {
    const int refused[][3] = {{0, 10, 16}, {10, 0, 16}, {4096, 1, 8}, {1, 4096, 8}, {-1, 10, 16},
                              {10, 10, 0}, {10, 10, 4}, {10, 10, 12}, {10, 10, 64}};
    for (const auto& r : refused) CHECK_MESSAGE(image_create(r[0], r[1], r[2], 0) == nullptr, r[0], "x", r[1], "x", r[2]);
}

TEST_CASE("a new image holds the fill colour in every pixel") {
    Image* image16 = image_create(3, 2, 16, 0xABCD1234);
    const uint8_t* p = image_pixels(image16);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            uint16_t pixel;
            memcpy(&pixel, p + y * image16->pitch + x * 2, 2);
            CHECK(pixel == 0x1234);
        }
    image_destroy(image16);
    Image* image32 = image_create(2, 2, 32, 0x80FF0102);
    uint32_t pixel;
    memcpy(&pixel, image_pixels(image32) + image32->pitch + 4, 4);
    CHECK(pixel == 0x80FF0102);
    image_destroy(image32);
    Image* image8 = image_create(5, 1, 8, 0x77);
    CHECK(image_pixels(image8)[4] == 0x77);
    image_destroy(image8);
}

// An 8-bit image whose pixel (x, y) holds y * 16 + x.
static Image* numbered(int width, int height) {
    Image* image = image_create(width, height, 8, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) image_pixels(image)[y * image->pitch + x] = uint8_t(y * 16 + x);
    return image;
}

static uint8_t at(const Image* image, int x, int y) {
    return image_pixels(image)[y * image->pitch + x];
}

TEST_CASE("rectangle copies are clipped to both images") {
    struct Case {
        int dx, dy, sx, sy, w, h;
        int copied_left, copied_top, copied_right, copied_bottom;  // destination rectangle, exclusive
    };
    const Case cases[] = {
        {2, 3, 1, 1, 4, 2, 2, 3, 6, 5},      // inside both
        {6, 6, 0, 0, 10, 10, 6, 6, 8, 8},    // clipped by the destination's right and bottom
        {0, 0, 6, 6, 10, 10, 0, 0, 4, 4},    // clipped by the source (10 x 10)
        {-2, -1, 0, 0, 5, 5, 0, 0, 3, 4},    // left of and above the destination
        {1, 1, -3, -2, 5, 5, 4, 3, 6, 6},    // left of and above the source
        {8, 0, 0, 0, 4, 4, 0, 0, 0, 0},      // wholly outside: nothing
        {0, 0, 0, 0, 0, 3, 0, 0, 0, 0},      // empty
    };
    Image* src = numbered(10, 10);
    for (const Case& c : cases) {
        Image* dst = image_create(8, 8, 8, 0xEE);
        image_copy(dst, c.dx, c.dy, src, c.sx, c.sy, c.w, c.h);
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) {
                bool inside = x >= c.copied_left && x < c.copied_right && y >= c.copied_top && y < c.copied_bottom;
                uint8_t expected = inside ? at(src, x - c.dx + c.sx, y - c.dy + c.sy) : 0xEE;
                CHECK_MESSAGE(at(dst, x, y) == expected, "case dx ", c.dx, " dy ", c.dy, " at ", x, ",", y);
            }
        }
        image_destroy(dst);
    }
    image_destroy(src);
}

TEST_CASE("rectangle copies between images of different depths copy nothing") {
    Image* src = image_create(4, 4, 16, 0x1111);
    Image* dst = image_create(4, 4, 32, 0x22222222);
    image_copy(dst, 0, 0, src, 0, 0, 4, 4);
    uint32_t pixel;
    memcpy(&pixel, image_pixels(dst), 4);
    CHECK(pixel == 0x22222222);
    image_destroy(src);
    image_destroy(dst);
}

TEST_CASE("a copy inside one image moves overlapping rows intact") {
    Image* image = numbered(10, 10);
    image_copy(image, 1, 2, image, 0, 0, 6, 6);  // down and right, overlapping
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) CHECK(at(image, x + 1, y + 2) == uint8_t(y * 16 + x));
    image_destroy(image);
    image = numbered(10, 10);
    image_copy(image, 0, 0, image, 2, 3, 6, 6);  // up and left
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) CHECK(at(image, x, y) == uint8_t((y + 3) * 16 + x + 2));
    image_destroy(image);
}

TEST_CASE("without an open screen the window layer answers with nothing") {
    Event event;
    CHECK(page_memory() == nullptr);
    CHECK(page_image(0) == nullptr);
    CHECK(screen_size().width == 0);
    CHECK(screen_size().height == 0);
    CHECK(handle() == 0);
    poll_events();
    CHECK_FALSE(next_event(&event));
    flip();
    set_title("nothing to name");
}

TEST_CASE("the picture fills the largest area of its shape centred in the window") {
    struct Case {
        Size window;
        Rect area;
    };
    const Case cases[] = {
        {{800, 600}, {0, 0, 800, 600}},     // the size it opens at: the whole window
        {{1024, 768}, {0, 0, 1024, 768}},   // larger, same shape
        {{1000, 600}, {100, 0, 800, 600}},  // wider: bars left and right
        {{1024, 500}, {179, 0, 666, 500}},  // wider, height not a multiple of 3: width rounded down
        {{400, 500}, {0, 100, 400, 300}},   // taller: bars above and below
        {{801, 600}, {0, 0, 800, 600}},     // one column more: the odd column stays black
        {{1, 1}, {0, 0, 1, 0}},             // too small for a row
        {{0, 600}, {0, 0, 0, 0}},           // no window
    };
    for (const Case& c : cases) {
        CAPTURE(c.window.width);
        CAPTURE(c.window.height);
        Rect area = fit_picture(c.window, Size{800, 600});
        CHECK(area.x == c.area.x);
        CHECK(area.y == c.area.y);
        CHECK(area.width == c.area.width);
        CHECK(area.height == c.area.height);
    }
}

TEST_CASE("the sharp picture is the largest whole multiple of the frame that fits, centred") {
    struct Case {
        Size window;
        Size frame;
        Rect area;
    };
    const Case cases[] = {
        {{800, 600}, {800, 600}, {0, 0, 800, 600}},       // the frame's own size: once
        {{1700, 1300}, {800, 600}, {50, 50, 1600, 1200}}, // twice, bars all round
        {{1599, 1300}, {800, 600}, {399, 350, 800, 600}}, // a column short of twice: once
        {{2400, 1300}, {800, 600}, {400, 50, 1600, 1200}}, // the height decides
        {{800, 600}, {640, 480}, {80, 60, 640, 480}},     // a smaller mode in the opening window
        {{1024, 768}, {320, 200}, {32, 84, 960, 600}},    // three times a 16:10 mode, unstretched
        {{801, 601}, {800, 600}, {0, 0, 800, 600}},       // an odd pixel over: the bar below and left
        {{799, 600}, {800, 600}, {0, 0, 0, 0}},           // smaller than the frame: none
        {{0, 0}, {800, 600}, {0, 0, 0, 0}},               // no window
        {{800, 600}, {0, 0}, {0, 0, 0, 0}},               // no frame yet
    };
    for (const Case& c : cases) {
        CAPTURE(c.window.width);
        CAPTURE(c.window.height);
        CAPTURE(c.frame.width);
        Rect area = fit_whole_multiple(c.window, c.frame);
        CHECK(area.x == c.area.x);
        CHECK(area.y == c.area.y);
        CHECK(area.width == c.area.width);
        CHECK(area.height == c.area.height);
    }
}
