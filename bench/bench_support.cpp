/*
 * Supplies the benches with a synthetic JPEG, a bare libjpeg decode and encode to compare with,
 * and readings of CPU time and page faults. A decode fills one pixel buffer, whose row pointers
 * then feed the compressor, and three callbacks steer its output into a malloc'd block. These
 * buffers belong to the FloorCodec and stay allocated between photos, so a result must be used
 * before the next encode overwrites it.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <QFile>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
            // The clamp matters at the bright end: near the bottom right corner of a 4000 x 3000
            // picture base reaches 238, and a raised cell with full grain makes that 271, which a
            // byte would wrap to 15.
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
    std::free(bytes);
    return out;
}

namespace {

// The encoded stream goes into the floor's buffer, grown with realloc and kept, as the codec's is.
struct Destination {
    // Must stay the first member: libjpeg knows only a pointer to the manager, and outputOf casts
    // it back to the whole Destination.
    jpeg_destination_mgr manager;
    FloorCodec::Output* output;
};

FloorCodec::Output& outputOf(j_compress_ptr cinfo) {
    return *reinterpret_cast<Destination*>(cinfo->dest)->output;
}

void grow(FloorCodec::Output& out) {
    // Starts at 1 MiB and then doubles, so a growing stream costs few reallocations: 0 becomes 1
    // MiB, then 2, then 4.
    const std::size_t grown = std::max<std::size_t>(out.capacity * 2, 1 << 20);
    auto* bigger = static_cast<unsigned char*>(std::realloc(out.bytes, grown));
    if (!bigger)
        std::abort();
    out.bytes = bigger;
    out.capacity = grown;
}

boolean growDestination(j_compress_ptr cinfo) {
    FloorCodec::Output& out = outputOf(cinfo);
    // libjpeg calls this when the buffer is full, so the whole old capacity is data. realloc may
    // move the block, so the write position is set again from the new address: after growth from 1
    // to 2 MiB, writing goes on at 1 MiB with 1 MiB free.
    const std::size_t used = out.capacity;
    grow(out);
    cinfo->dest->next_output_byte = out.bytes + used;
    cinfo->dest->free_in_buffer = out.capacity - used;
    return TRUE;
}

void startDestination(j_compress_ptr cinfo) {
    FloorCodec::Output& out = outputOf(cinfo);
    if (out.capacity == 0)  // libjpeg writes a byte before it asks for room
        grow(out);
    cinfo->dest->next_output_byte = out.bytes;
    cinfo->dest->free_in_buffer = out.capacity;
}

void finishDestination(j_compress_ptr cinfo) {
    FloorCodec::Output& out = outputOf(cinfo);
    // The capacity stays as it is for the next photo; only this size tells how much of the buffer
    // belongs to the current one.
    out.size = out.capacity - cinfo->dest->free_in_buffer;
}

}  // namespace

FloorCodec::~FloorCodec() {
    std::free(output_.bytes);
}

void FloorCodec::decodeAndEncode(const QByteArray& jpeg) {
    decodeAndEncode(reinterpret_cast<const unsigned char*>(jpeg.constData()), size_t(jpeg.size()));
}

bool FloorCodec::readFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && input_.size() < size_t(st.st_size))
        input_.resize(size_t(st.st_size));
    inputSize_ = 0;
    while (ok && inputSize_ < size_t(st.st_size)) {
        const ssize_t got = ::read(fd, input_.data() + inputSize_, size_t(st.st_size) - inputSize_);
        // A read of 0 means the file ended before the length fstat gave, and counts as a failure
        // like an error does; a short read just goes round again.
        ok = got > 0;
        inputSize_ += ok ? size_t(got) : 0;
    }
    ::close(fd);
    return ok;
}

void FloorCodec::decodeAndEncode(const unsigned char* jpeg, std::size_t size) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr derr{};
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    const bool progressive = jpeg_has_multiple_scans(&d);  // written back progressive, as we do
    d.dct_method = JDCT_FLOAT;
    d.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&d);
    const int w = int(d.output_width), h = int(d.output_height);
    if (pixels_.size() < size_t(w) * size_t(h) * 4)
        pixels_.resize(size_t(w) * size_t(h) * 4);
    // The row pointers are set anew for each photo, because the stride follows its width and the
    // pixel buffer may have moved when it grew.
    rows_.resize(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows_[size_t(y)] = pixels_.data() + size_t(y) * size_t(w) * 4;
    while (d.output_scanline < d.output_height)
        jpeg_read_scanlines(&d, rows_.data() + d.output_scanline,
                            d.output_height - d.output_scanline);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    jpeg_compress_struct c{};
    jpeg_error_mgr cerr{};
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    Destination destination{{}, &output_};
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = growDestination;
    destination.manager.term_destination = finishDestination;
    c.dest = &destination.manager;
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.dct_method = JDCT_FLOAT;
    // Must come after jpeg_set_defaults, which clears any scan script, and before
    // jpeg_start_compress, which reads it.
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height)
        jpeg_write_scanlines(&c, rows_.data() + c.next_scanline, c.image_height - c.next_scanline);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

void useThrowAwayUser(const QString& home) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home + QStringLiteral("/state")));
}

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // A running total since the process started, so the faults of one stretch are the difference
    // of two readings.
    return usage.ru_minflt;
}

}  // namespace tessoral::bench
