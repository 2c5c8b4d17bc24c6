// Screenshots: the request (any thread), the read-back at the next present (the thread that
// owns the GL context) and the PNG file.
#include "Emulated/screenshot.h"

#include <GL/gl.h>
#include <errno.h>
#include <limits.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"
#include "ground/lines.h"
#include "window/window.h"

namespace {

// Set by any thread and cleared by the first TAKE_ASKED_SCREENSHOT that sees it, so several
// requests before one present give a single screenshot.
std::atomic<bool> screenshot_asked{false};

// Names tried for screenshots taken within the same second.
constexpr int MAX_ATTEMPTS = 1000;

// Copies text into the caller's reason buffer, truncated to size, and returns false so that a
// failing step can end with return fail(...).
bool fail(char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text);
    return false;
}

bool make_directory(const char* directory, char* reason, size_t size) {
    // EEXIST counts as success, so later screenshots reuse the directory made by the first.
    if (mkdir(directory, 0777) == 0 || errno == EEXIST) return true;
    return fail(reason, size, strerror(errno));
}

bool taken(const char* path) {
    struct stat status;
    // lstat rather than stat, so a dangling symbolic link also counts as taken and is never
    // written through.
    return lstat(path, &status) == 0;
}

// The first path of that second that no file has.
bool free_path(const char* directory, const tm& when, char* path, size_t size) {
    // Attempt 1 is the plain name and attempts 2 to 1000 add "-N"; false when a name does not fit
    // or all 1000 exist.
    for (int attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
        if (!SCREENSHOT_PATH(directory, when, attempt, path, size)) return false;
        if (!taken(path)) return true;
    }
    return false;
}

// The pixels as a PNG into an open file, flushed to the disk.
bool write_png(FILE* file, const uint8_t* rgb, int32_t width, int32_t height, char* reason, size_t size) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    image.flags = PNG_IMAGE_FLAG_FAST;
    // Rows are width * 3 bytes apart, top down, with no colormap; a stream error is reported
    // through errno, any other through libpng's message.
    if (!png_image_write_to_stdio(&image, file, 0, rgb, width * 3, nullptr)) {
        fail(reason, size, ferror(file) ? strerror(errno) : image.message);
        png_image_free(&image);
        return false;
    }
    // Syncing before returning means the later rename exposes only data already on the disk.
    if (fflush(file) != 0 || fsync(fileno(file)) != 0) return fail(reason, size, strerror(errno));
    return true;
}

// A complete file at `path`, or none.
bool write_file(const char* path, const uint8_t* rgb, int32_t width, int32_t height, char* reason, size_t size) {
    FILE* file = fopen(path, "wb");
    if (!file) return fail(reason, size, strerror(errno));
    bool written = write_png(file, rgb, width, height, reason, size);
    // A close failure becomes the reason only when writing succeeded, so the first error is kept;
    // any failure removes the file.
    if (fclose(file) != 0 && written) written = fail(reason, size, strerror(errno));
    if (!written) unlink(path);
    return written;
}

// The picture area of the back buffer, RGBA rows bottom up.
void read_area(const window::Rect& area, uint8_t* pixels) {
    // The buffer must hold area.width * area.height * 4 bytes.
    glReadPixels(area.x, area.y, area.width, area.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

void save(const uint8_t* rgb, int32_t width, int32_t height) {
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char path[PATH_MAX], reason[256];
    // On failure, path holds the directory or the last name tried, as SAVE_SCREENSHOT leaves it.
    if (SAVE_SCREENSHOT(SCREENSHOT_DIRECTORY, local, rgb, width, height, path, sizeof path, reason, sizeof reason))
        PRINTF_LINE("Screenshot: %s", path);
    else
        PRINTF_LINE("WARNING: Screenshot not written to %s: %s", path, reason);
}

}  // namespace

void REQUESTSCREENSHOT() {
    screenshot_asked = true;
}

void TAKE_ASKED_SCREENSHOT() {
    // The relaxed load keeps the usual no-request case cheap; the exchange then claims the
    // request, so only one caller goes on.
    if (!screenshot_asked.load(std::memory_order_relaxed) || !screenshot_asked.exchange(false)) return;
    const window::Rect area = window::picture_area();
    const int32_t width = OGL::SCRX, height = OGL::SCRY;
    if (area.width <= 0 || area.height <= 0 || width <= 0 || height <= 0) {
        PRINT_LINE("WARNING: Screenshot not taken: the window shows no picture");
        return;
    }
    const size_t area_bytes = size_t(area.width) * size_t(area.height) * 4;
    // One allocation holds the RGBA read-back and, after area_bytes, the RGB result: a 640x480
    // area and a 320x240 frame need 1,228,800 + 230,400 bytes.
    uint8_t* pixels = static_cast<uint8_t*>(malloc(area_bytes + size_t(width) * size_t(height) * 3));
    if (!pixels) {
        PRINT_LINE("WARNING: Screenshot not taken: out of memory");
        return;
    }
    read_area(area, pixels);
    SCREENSHOT_RESAMPLE(pixels, area.width, area.height, pixels + area_bytes, width, height);
    save(pixels + area_bytes, width, height);
    free(pixels);
}

void SCREENSHOT_RESAMPLE(const uint8_t* area, int32_t area_width, int32_t area_height, uint8_t* rgb, int32_t width,
                         int32_t height) {
    for (int32_t y = 0; y < height; y++) {
        // The row under the output row's centre, counted from the top and then flipped, because
        // the read-back is bottom up: area 480, height 240, y 0 gives 480 / 480 = 1, and equal
        // heights give y itself.
        const int64_t from_top = (int64_t(2 * y + 1) * area_height) / (2 * height);
        const uint8_t* row = area + size_t(area_height - 1 - from_top) * size_t(area_width) * 4;
        uint8_t* out = rgb + size_t(y) * size_t(width) * 3;
        for (int32_t x = 0; x < width; x++, out += 3) {
            // The same rule across each row; only the first three bytes of each RGBA pixel are
            // copied, so alpha is dropped.
            const uint8_t* pixel = row + size_t((int64_t(2 * x + 1) * area_width) / (2 * width)) * 4;
            memcpy(out, pixel, 3);
        }
    }
}

bool SCREENSHOT_PATH(const char* directory, const tm& when, int attempt, char* out, size_t size) {
    char suffix[16] = "";
    if (attempt > 1) snprintf(suffix, sizeof suffix, "-%d", attempt);
    const int length = snprintf(out, size, "%s/vantor-cup-%04d-%02d-%02d-%02d-%02d-%02d%s.png", directory,
                                when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min,
                                when.tm_sec, suffix);
    // snprintf returns the full length, so a name needing size bytes or more counts as not
    // fitting.
    return length >= 0 && size_t(length) < size;
}

bool SAVE_SCREENSHOT(const char* directory, const tm& when, const uint8_t* rgb, int32_t width, int32_t height,
                     char* path, size_t path_size, char* reason, size_t reason_size) {
    // Holding the directory first means a failure before any name is found still reports a path.
    snprintf(path, path_size, "%s", directory);
    if (!make_directory(directory, reason, reason_size)) return false;
    if (!free_path(directory, when, path, path_size)) return fail(reason, reason_size, "no free file name");
    char partial[PATH_MAX];
    // Writing to NAME.part and renaming afterwards keeps an incomplete file from ever appearing
    // under the final name.
    const int length = snprintf(partial, sizeof partial, "%s.part", path);
    if (length < 0 || size_t(length) >= sizeof partial) return fail(reason, reason_size, "path too long");
    if (!write_file(partial, rgb, width, height, reason, reason_size)) return false;
    if (rename(partial, path) == 0) return true;
    // A failed rename removes the partial file, so nothing is left behind.
    fail(reason, reason_size, strerror(errno));
    unlink(partial);
    return false;
}
