#include "core/photo/jpeg_codec.h"

#include <QFile>

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "core/app_error.h"
#include "core/photo/exif_orientation.h"

namespace tessoral {

namespace {

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_BGRX;  // QImage::Format_RGB32 in memory
#else
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_XRGB;
#endif

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code = 0;
    bool tooManyScans = false;
};

[[noreturn]] void jumpOut(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->code = cinfo->err->msg_code;
    std::longjmp(err->jump, 1);
}

void dropMessage(j_common_ptr, int) {}
void dropOutput(j_common_ptr) {}

void initErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOut;
    err.pub.emit_message = dropMessage;  // warnings: decode as far as the data goes
    err.pub.output_message = dropOutput;
}

struct ScanLimit {
    jpeg_progress_mgr pub;
    ErrorManager* err;
};

void checkScanCount(j_common_ptr cinfo) {
    auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > JpegCodec::kMaxScans) {
        limit->err->tooManyScans = true;
        jumpOut(cinfo);
    }
}

// Runs `step` with libjpeg's error exit pointed at this frame. Steps call libjpeg and touch
// plain memory only, so the jump never passes an object with a destructor.
template <typename Step>
bool protectedCall(ErrorManager& err, Step&& step) {
    if (setjmp(err.jump))
        return false;
    step();
    return true;
}

[[noreturn]] void throwJpegError(const ErrorManager& err) {
    if (err.tooManyScans)
        throw AppError(QStringLiteral("JPEG error: the photo has more than %1 scans")
                           .arg(JpegCodec::kMaxScans));
    throw AppError(QStringLiteral("JPEG error #%1").arg(err.code));
}

class Decompressor {
public:
    Decompressor() {
        initErrors(err_);
        cinfo_.err = &err_.pub;
    }
    ~Decompressor() {
        if (created_)
            jpeg_destroy_decompress(&cinfo_);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct& info() { return cinfo_; }

    template <typename Step>
    void run(Step&& step) {
        if (!protectedCall(err_, step))
            throwJpegError(err_);
    }

    void readHeader(const QByteArray& data) {
        run([&] {
            jpeg_create_decompress(&cinfo_);
            created_ = true;
            jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long>(data.size()));
            jpeg_read_header(&cinfo_, TRUE);
        });
    }

    void limitScans() {
        limit_.pub.progress_monitor = checkScanCount;
        limit_.err = &err_;
        cinfo_.progress = &limit_.pub;
    }

private:
    jpeg_decompress_struct cinfo_{};
    ErrorManager err_{};
    ScanLimit limit_{};
    bool created_ = false;
};

// Collects the encoded stream in the codec's own buffer, growing it as needed.
struct Destination {
    jpeg_destination_mgr pub;
    unsigned char** bytes;
    std::size_t* capacity;
    std::size_t* size;
};

void startDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->pub.next_output_byte = *dest->bytes;
    dest->pub.free_in_buffer = *dest->capacity;
}

boolean growDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = *dest->capacity;
    const std::size_t grown = used * 2;
    auto* bigger = static_cast<unsigned char*>(std::realloc(*dest->bytes, grown));
    if (!bigger) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        jumpOut(reinterpret_cast<j_common_ptr>(cinfo));
    }
    *dest->bytes = bigger;
    *dest->capacity = grown;
    dest->pub.next_output_byte = bigger + used;
    dest->pub.free_in_buffer = grown - used;
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    *dest->size = *dest->capacity - dest->pub.free_in_buffer;
}

QRgb cmykToRgb(const uchar* cmyk) {
    const unsigned k = cmyk[3];
    return qRgb(int(cmyk[0] * k / 255), int(cmyk[1] * k / 255), int(cmyk[2] * k / 255));
}

}  // namespace

JpegCodec::JpegCodec() = default;

JpegCodec::~JpegCodec() {
    std::free(output_.bytes);
}

void JpegCodec::loadFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const FileIdentity identity = FileIdentity::ofDescriptor(file.handle());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    loadFromData(std::move(bytes));
    loadedPath_ = path;
    loadedIdentity_ = identity;
}

void JpegCodec::saveToFile(const QString& path) const {
    replaceFileContents(path, data(), path == loadedPath_ ? loadedIdentity_ : FileIdentity{});
}

void JpegCodec::loadFromData(QByteArray bytes) {
    Decompressor decompressor;
    decompressor.readHeader(bytes);
    progressive_ = jpeg_has_multiple_scans(&decompressor.info());
    storedSize_ =
        QSize(int(decompressor.info().image_width), int(decompressor.info().image_height));
    orientation_ = exifOrientation(bytes);
    input_ = std::move(bytes);
    loadedPath_.clear();
    loadedIdentity_ = FileIdentity{};
    holdsEncoded_ = false;
}

void JpegCodec::decodeInto(QImage& bitmap) {
    Decompressor decompressor;
    decompressor.readHeader(input_);
    jpeg_decompress_struct& cinfo = decompressor.info();

    const qint64 pixels = qint64(cinfo.image_width) * cinfo.image_height;
    if (pixels > kMaxPixels)
        throw AppError(QStringLiteral("JPEG error: the photo is too large (%1 × %2 pixels)")
                           .arg(cinfo.image_width)
                           .arg(cinfo.image_height));

    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    cinfo.buffered_image = FALSE;
    QImage::Format format = QImage::Format_RGB32;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        cinfo.two_pass_quantize = FALSE;
        cinfo.dither_mode = JDITHER_FS;
        format = QImage::Format_Indexed8;
    } else if (cmyk) {
        cinfo.out_color_space = JCS_CMYK;  // four bytes a pixel, turned into RGB32 in place
    } else {
        cinfo.out_color_space = kRgb32Space;
    }
    decompressor.limitScans();
    decompressor.run([&] { jpeg_start_decompress(&cinfo); });

    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);
    if (spare_.size() != QSize(width, height) || spare_.format() != format || !spare_.isDetached())
        spare_ = QImage(width, height, format);
    if (spare_.isNull())
        throw AppError(QStringLiteral("Not enough memory for a photo of %1 × %2 pixels")
                           .arg(width)
                           .arg(height));
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> grays(cinfo.actual_number_of_colors);
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
            grays[i] = qRgb(cinfo.colormap[0][i], cinfo.colormap[0][i], cinfo.colormap[0][i]);
        spare_.setColorTable(grays);
    }

    std::vector<JSAMPROW> rows(static_cast<size_t>(height));
    uchar* bits = spare_.bits();
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = bits + qsizetype(y) * spare_.bytesPerLine();
    decompressor.run([&] {
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
        }
    });
    // Data after the last row cannot change the picture; a complaint about it is no failure.
    protectedCall(*reinterpret_cast<ErrorManager*>(cinfo.err),
                  [&] { jpeg_finish_decompress(&cinfo); });

    if (cmyk) {
        for (int y = 0; y < height; ++y) {
            auto* pixel = reinterpret_cast<QRgb*>(spare_.scanLine(y));
            for (int x = 0; x < width; ++x)
                pixel[x] = cmykToRgb(reinterpret_cast<const uchar*>(pixel + x));
        }
    }
    if (orientation_ != 1)
        spare_ = applyOrientation(std::move(spare_), orientation_);
    std::swap(bitmap, spare_);
}

void JpegCodec::assign(const StampedImage& picture) {
    picture_ = picture;
    input_ = QByteArray();
    holdsEncoded_ = false;
}

void JpegCodec::encode() {
    const StampedImage& picture = picture_;
    if (picture.isNull())
        throw AppError(QStringLiteral("JPEG error: there is no picture to encode"));
    const int width = picture.width();
    const int height = picture.height();
    const bool paletted = picture.format() == QImage::Format_Indexed8;
    if (!paletted && picture.format() != QImage::Format_RGB32)
        throw AppError(QStringLiteral("JPEG error: unsupported picture format"));

    const std::size_t wanted = std::size_t(width) * std::size_t(height) / 2 + 65536;
    if (output_.capacity < wanted) {
        std::free(output_.bytes);
        output_ = Buffer{static_cast<unsigned char*>(std::malloc(wanted)), wanted, 0};
        if (!output_.bytes) {
            output_ = Buffer{};
            throw AppError(QStringLiteral("Not enough memory to encode the photo"));
        }
    }

    // A paletted picture is expanded to RGB a few rows at a time.
    constexpr int kChunk = 16;
    const QList<QRgb> palette = picture.base().colorTable();
    std::vector<JSAMPLE> expanded(paletted ? std::size_t(width) * 3 * kChunk : 0);
    std::vector<JSAMPROW> rows(kChunk);

    ErrorManager err{};
    initErrors(err);
    jpeg_compress_struct cinfo{};
    cinfo.err = &err.pub;
    Destination dest{};
    dest.pub.init_destination = startDestination;
    dest.pub.empty_output_buffer = growDestination;
    dest.pub.term_destination = finishDestination;
    dest.bytes = &output_.bytes;
    dest.capacity = &output_.capacity;
    dest.size = &output_.size;

    bool created = false;
    const bool ok = protectedCall(err, [&] {
        jpeg_create_compress(&cinfo);
        created = true;
        cinfo.dest = &dest.pub;
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.input_components = paletted ? 3 : 4;
        cinfo.in_color_space = paletted ? JCS_RGB : kRgb32Space;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        if (progressive_)
            jpeg_simple_progression(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            const int first = int(cinfo.next_scanline);
            const int count = std::min(kChunk, height - first);
            for (int i = 0; i < count; ++i) {
                const uchar* source = picture.scanLine(first + i);
                if (!paletted) {
                    rows[size_t(i)] = const_cast<JSAMPROW>(source);  // read, never written
                    continue;
                }
                JSAMPLE* out = expanded.data() + std::size_t(i) * std::size_t(width) * 3;
                for (int x = 0; x < width; ++x) {
                    const QRgb p = source[x] < palette.size() ? palette[source[x]] : 0;
                    out[3 * x] = JSAMPLE(qRed(p));
                    out[3 * x + 1] = JSAMPLE(qGreen(p));
                    out[3 * x + 2] = JSAMPLE(qBlue(p));
                }
                rows[size_t(i)] = out;
            }
            jpeg_write_scanlines(&cinfo, rows.data(), JDIMENSION(count));
        }
        jpeg_finish_compress(&cinfo);
    });
    if (created)
        jpeg_destroy_compress(&cinfo);
    picture_ = StampedImage();  // done with it: its memory goes back to the next redraw
    if (!ok) {
        output_.size = 0;
        throwJpegError(err);
    }
    holdsEncoded_ = true;
}

QByteArrayView JpegCodec::data() const {
    if (holdsEncoded_)
        return QByteArrayView(reinterpret_cast<const char*>(output_.bytes),
                              qsizetype(output_.size));
    return input_;
}

}  // namespace tessoral
