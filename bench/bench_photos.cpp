/*
 * Computes a test picture row by row and compresses it into memory with libjpeg at quality 92.
 * Each row is filled from its position plus random grain, handed to the compressor and then
 * overwritten by the next, so only one row of pixels is held. The grain comes from a generator
 * seeded by the caller, so the same size and seed give the same picture again.
 */
#include "bench/bench_photos.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace tessoral::bench {

QByteArray makePhotoJpeg(int width, int height, unsigned seed) {
    std::vector<unsigned char> rgb(size_t(width) * 3);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-3, 3);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &bytes, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int base = (x * 160 / width) + (y * 80 / height);
            const int edge = ((x / 97) + (y / 61)) % 2 ? 30 : 0;
            rgb[size_t(3 * x)] =
                static_cast<unsigned char>(std::clamp(base + edge + grain(random), 0, 255));
            rgb[size_t(3 * x + 1)] =
                static_cast<unsigned char>(std::clamp(180 - base / 2 + grain(random), 0, 255));
            rgb[size_t(3 * x + 2)] =
                static_cast<unsigned char>(std::clamp(90 + edge + grain(random), 0, 255));
        }
        JSAMPROW row = rgb.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(size));
    // libjpeg's memory destination allocated this with malloc and leaves it to the caller; the
    // QByteArray above has taken its own copy.
    std::free(bytes);
    return out;
}

}  // namespace tessoral::bench
