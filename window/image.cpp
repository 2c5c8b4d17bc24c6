// Image buffers: a 32-byte header and rows padded to 16 bytes, on a 16-byte boundary.
#include <stdlib.h>
#include <string.h>

#include "window/window.h"
#include "wow64/arena.h"

namespace window {

namespace {

// Bytes per pixel of a colour depth in bits, 0 for a depth that has no image format.
uint32_t bytes_for_depth(int depth) {
    switch (depth) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24:
    case 32: return 4;
    default: return 0;
    }
}

void fill_pixels(Image* image, uint32_t fill) {
    uint8_t* pixels = image_pixels(image);
    size_t bytes = size_t(image->pitch) * image->height;
    if (fill == 0 || image->bytes_per_pixel == 1) {
        memset(pixels, fill & 0xFF, bytes);
        return;
    }
    // Each row ends in padding that receives the pattern too; it is never read as pixels.
    for (size_t at = 0; at < bytes; at += image->bytes_per_pixel) memcpy(pixels + at, &fill, image->bytes_per_pixel);
}

}  // namespace

uint32_t image_pitch(uint32_t width, uint32_t bytes_per_pixel) {
    return (width * bytes_per_pixel + 15) & ~15u;
}

Image* image_create(int width, int height, int depth, uint32_t fill) {
    uint32_t bytes_per_pixel = bytes_for_depth(depth);
    if (bytes_per_pixel == 0) return nullptr;
    if (width < 1 || width > IMAGE_MAX_SIDE || height < 1 || height > IMAGE_MAX_SIDE) return nullptr;
    uint32_t pitch = image_pitch(width, bytes_per_pixel);
    // The guest reads and writes the pixels (Lock): they live in guest memory.
    void* block = arena::ALLOC_PAGES(sizeof(Image) + size_t(pitch) * height);
    if (!block) return nullptr;
    Image* image = static_cast<Image*>(block);
    *image = Image{bytes_per_pixel, uint32_t(width), uint32_t(height), pitch, {}};
    fill_pixels(image, fill);
    return image;
}

void image_destroy(Image* image) {
    if (image) arena::FREE_PAGES(image, sizeof(Image) + size_t(image->pitch) * image->height);
}

void image_copy(Image* dst, int dx, int dy, const Image* src, int sx, int sy, int w, int h) {
    if (!dst || !src || dst->bytes_per_pixel != src->bytes_per_pixel) return;
    // Clip the rectangle to the source, then to the destination, moving both corners alike.
    int64_t x0 = sx, y0 = sy, x1 = dx, y1 = dy, width = w, height = h;
    if (x0 < 0) { width += x0; x1 -= x0; x0 = 0; }
    if (y0 < 0) { height += y0; y1 -= y0; y0 = 0; }
    if (x1 < 0) { width += x1; x0 -= x1; x1 = 0; }
    if (y1 < 0) { height += y1; y0 -= y1; y1 = 0; }
    if (x0 + width > src->width) width = src->width - x0;
    if (x1 + width > dst->width) width = dst->width - x1;
    if (y0 + height > src->height) height = src->height - y0;
    if (y1 + height > dst->height) height = dst->height - y1;
    if (width <= 0 || height <= 0) return;
    const uint32_t bpp = src->bytes_per_pixel;
    const size_t row_bytes = size_t(width) * bpp;
    const uint8_t* from = image_pixels(src) + size_t(y0) * src->pitch + size_t(x0) * bpp;
    uint8_t* to = image_pixels(dst) + size_t(y1) * dst->pitch + size_t(x1) * bpp;
    // Within one image, rows moving down are copied from the bottom up.
    if (src == dst && y1 > y0) {
        for (int64_t row = height - 1; row >= 0; row--)
            memmove(to + size_t(row) * dst->pitch, from + size_t(row) * src->pitch, row_bytes);
        return;
    }
    for (int64_t row = 0; row < height; row++) {
        memmove(to, from, row_bytes);
        from += src->pitch;
        to += dst->pitch;
    }
}

}  // namespace window
