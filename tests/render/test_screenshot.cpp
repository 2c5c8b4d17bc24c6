// Screenshots without a window: the picture read back brought to the frame's size, the file
// names, the PNG file and its failures, and the request taken once.
#include <doctest/doctest.h>
#include <dirent.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"
#include "Emulated/screenshot.h"
#include "tests/unit/capture.h"

namespace {

// An area as the GL reads it back (RGBA, rows bottom up) whose every pixel names its column
// (red) and its row counted from the top (green), with an alpha the screenshot drops.
std::vector<uint8_t> numbered_area(int width, int height) {
    std::vector<uint8_t> area(size_t(width) * height * 4);
    for (int row = 0; row < height; row++) {
        uint8_t* pixel = &area[size_t(height - 1 - row) * width * 4];
        for (int column = 0; column < width; column++, pixel += 4) {
            pixel[0] = uint8_t(column);
            pixel[1] = uint8_t(row);
            pixel[2] = 0x5A;
            pixel[3] = 0x33;
        }
    }
    return area;
}

// A scratch directory, removed with what is in it.
struct ScratchDirectory {
    char path[32] = "/tmp/screenshotXXXXXX";
    ScratchDirectory() { REQUIRE(mkdtemp(path)); }
    ~ScratchDirectory() { CHECK(system(("rm -rf " + std::string(path)).c_str()) == 0); }
    std::string operator/(const char* name) const { return std::string(path) + "/" + name; }
};

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

// The RGB pixels of a PNG file; empty when it cannot be read.
std::vector<uint8_t> read_png(const std::string& path, int* width, int* height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = int(image.width);
    *height = int(image.height);
    return pixels;
}

tm moment(int year, int month, int day, int hour, int minute, int second) {
    tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

}  // namespace

TEST_CASE("the picture read back takes, for each frame pixel, the area pixel under its centre") {
    struct Case {
        int area_width, area_height, width, height;
        std::vector<int> columns, rows;  // the area's column and row (from the top) each takes
    };
    const Case cases[] = {
        {4, 3, 4, 3, {0, 1, 2, 3}, {0, 1, 2}},              // same size: an exact copy, turned upright
        {8, 6, 4, 3, {1, 3, 5, 7}, {1, 3, 5}},              // twice the frame: one pixel of each 2 x 2 block
        {5, 3, 4, 2, {0, 1, 3, 4}, {0, 2}},                 // 1.25 x 1.5: the nearest
        {10, 8, 8, 6, {0, 1, 3, 4, 5, 6, 8, 9}, {0, 2, 3, 4, 6, 7}},  // a window resized larger
        {2, 2, 4, 3, {0, 0, 1, 1}, {0, 1, 1}},              // smaller than the frame: pixels repeat
    };
    for (const Case& c : cases) {
        CAPTURE(c.area_width);
        CAPTURE(c.width);
        std::vector<uint8_t> area = numbered_area(c.area_width, c.area_height);
        std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3, 0xEE);
        SCREENSHOT_RESAMPLE(area.data(), c.area_width, c.area_height, rgb.data(), c.width, c.height);
        for (int y = 0; y < c.height; y++) {
            for (int x = 0; x < c.width; x++) {
                const uint8_t* pixel = &rgb[(size_t(y) * c.width + x) * 3];
                CAPTURE(x);
                CAPTURE(y);
                CHECK(pixel[0] == c.columns[x]);
                CHECK(pixel[1] == c.rows[y]);
                CHECK(pixel[2] == 0x5A);
            }
        }
    }
}

TEST_CASE("screenshots are named by the local date and time, later ones of a second numbered") {
    struct Case {
        tm when;
        int attempt;
        const char* path;
    };
    const Case cases[] = {
        {moment(2026, 12, 14, 1, 47, 8), 1, "screenshots/vantor-cup-2026-12-14-01-47-08.png"},
        {moment(2026, 12, 14, 1, 47, 8), 2, "screenshots/vantor-cup-2026-12-14-01-47-08-2.png"},
        {moment(1999, 1, 1, 23, 59, 59), 12, "screenshots/vantor-cup-1999-01-01-23-59-59-12.png"},
    };
    for (const Case& c : cases) {
        char path[128];
        CHECK(SCREENSHOT_PATH("screenshots", c.when, c.attempt, path, sizeof path));
        CHECK(std::string(path) == c.path);
    }
    // A buffer one byte too short for the name and its end.
    char shorter[sizeof "screenshots/vantor-cup-2026-12-14-01-47-08.png" - 1];
    CHECK_FALSE(SCREENSHOT_PATH("screenshots", moment(2026, 12, 14, 1, 47, 8), 1, shorter, sizeof shorter));
}

TEST_CASE("a screenshot is a complete PNG of the frame under the first free name of its second") {
    ScratchDirectory scratch;
    const std::string directory = scratch / "shots";  // made by the first screenshot
    const int width = 5, height = 3;
    std::vector<uint8_t> rgb(width * height * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 7 + 1);
    const tm when = moment(2026, 12, 14, 1, 47, 8);
    const char* expected[] = {"/vantor-cup-2026-12-14-01-47-08.png", "/vantor-cup-2026-12-14-01-47-08-2.png",
                              "/vantor-cup-2026-12-14-01-47-08-3.png"};
    for (const char* name : expected) {
        char path[256], reason[128];
        REQUIRE(SAVE_SCREENSHOT(directory.c_str(), when, rgb.data(), width, height, path, sizeof path, reason,
                                sizeof reason));
        CHECK(std::string(path) == directory + name);
        int read_width = 0, read_height = 0;
        CHECK(read_png(path, &read_width, &read_height) == rgb);
        CHECK(read_width == width);
        CHECK(read_height == height);
    }
    // Only the finished files: no partial file is left behind.
    CHECK(names_in(directory).size() == 3);
}

TEST_CASE("a screenshot that cannot be written names the path and the reason and leaves nothing") {
    ScratchDirectory scratch;
    const std::string file = scratch / "file";
    FILE* plain = fopen(file.c_str(), "w");
    REQUIRE(plain);
    fclose(plain);
    const std::string inside_file = file + "/shots";
    struct Case {
        std::string directory;
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {inside_file, inside_file, "Not a directory"},  // the directory cannot be made
        {file, file + "/vantor-cup-2026-12-14-01-47-08.png", "Not a directory"},  // a file stands there
    };
    const uint8_t rgb[3] = {1, 2, 3};
    for (const Case& c : cases) {
        char path[256], reason[128];
        CHECK_FALSE(SAVE_SCREENSHOT(c.directory.c_str(), moment(2026, 12, 14, 1, 47, 8), rgb, 1, 1, path, sizeof path,
                                    reason, sizeof reason));
        CHECK(std::string(path) == c.path);
        CHECK(std::string(reason) == c.reason);
    }
    CHECK(names_in(scratch.path) == std::vector<std::string>{"file"});
}

TEST_CASE("a screenshot is taken once per request, at the next present") {
    OGL::SCRX = 64;
    OGL::SCRY = 32;
    // Without a window there is no picture to read: the request ends in one warning.
    CHECK(capture_stdout([] { TAKE_ASKED_SCREENSHOT(); }).empty());
    REQUESTSCREENSHOT();
    REQUESTSCREENSHOT();  // asked twice before the present: one screenshot
    CHECK(capture_stdout([] { TAKE_ASKED_SCREENSHOT(); }) ==
          "WARNING: Screenshot not taken: the window shows no picture\n");
    CHECK(capture_stdout([] { TAKE_ASKED_SCREENSHOT(); }).empty());
}
