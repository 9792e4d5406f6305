#include "core/photo/jpeg_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "core/app_error.h"
#include "core/files/file_errors.h"
#include "core/files/native_name.h"
#include "core/files/temp_file.h"
#include "core/photo/block_encoder.h"
#include "core/photo/exif_orientation.h"
#include "core/photo/jpeg_glue.h"

namespace tessoral {

namespace {

// How a picture is decoded at 1/`denominator` of its size; the picture's format.
QImage::Format setUpDecode(jpeg_decompress_struct& cinfo, int denominator) {
    const bool sketch = denominator > 1;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denominator);
    cinfo.buffered_image = FALSE;
    if (sketch) {  // a first look, replaced as soon as the photo is decoded in full
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
    } else {
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.do_fancy_upsampling = TRUE;
        cinfo.do_block_smoothing = TRUE;
    }
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE && !sketch) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        cinfo.two_pass_quantize = FALSE;
        cinfo.dither_mode = JDITHER_FS;
        return QImage::Format_Indexed8;
    }
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        cinfo.out_color_space = JCS_CMYK;  // four bytes a pixel, turned into RGB32 in place
    else
        cinfo.out_color_space = kRgb32Space;
    return QImage::Format_RGB32;
}

void useColormap(QImage& picture, const jpeg_decompress_struct& cinfo) {
    QList<QRgb> grays(cinfo.actual_number_of_colors);
    for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
        grays[i] = qRgb(cinfo.colormap[0][i], cinfo.colormap[0][i], cinfo.colormap[0][i]);
    picture.setColorTable(grays);
}

void cmykToRgb(QImage& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        auto* pixel = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const auto* cmyk = reinterpret_cast<const uchar*>(pixel + x);
            const unsigned k = cmyk[3];
            pixel[x] = qRgb(int(cmyk[0] * k / 255), int(cmyk[1] * k / 255), int(cmyk[2] * k / 255));
        }
    }
}

// The rows of a stamped picture (the band's where the stamp is) as the encoder takes them, a few
// at a time: a paletted picture's expanded to RGB, an RGB32 one's as they are.
class EncoderRows {
public:
    static constexpr int kChunk = 16;

    explicit EncoderRows(const StampedImage& picture)
        : picture_(picture),
          paletted_(picture.format() == QImage::Format_Indexed8),
          palette_(picture.base().colorTable()),
          expanded_(paletted_ ? std::size_t(picture.width()) * 3 * kChunk : 0),
          rows_(kChunk) {}

    // The `count` rows from `first` on. Calls nothing that allocates, so that libjpeg's frames
    // may call it.
    JSAMPARRAY at(int first, int count) {
        const int width = picture_.width();
        for (int i = 0; i < count; ++i) {
            const uchar* source = picture_.scanLine(first + i);
            if (!paletted_) {
                rows_[size_t(i)] = const_cast<JSAMPROW>(source);  // read, never written
                continue;
            }
            JSAMPLE* out = expanded_.data() + std::size_t(i) * std::size_t(width) * 3;
            for (int x = 0; x < width; ++x) {
                const QRgb p = source[x] < palette_.size() ? palette_[source[x]] : 0;
                out[3 * x] = JSAMPLE(qRed(p));
                out[3 * x + 1] = JSAMPLE(qGreen(p));
                out[3 * x + 2] = JSAMPLE(qBlue(p));
            }
            rows_[size_t(i)] = out;
        }
        return rows_.data();
    }

private:
    const StampedImage& picture_;
    const bool paletted_;
    const QList<QRgb> palette_;
    std::vector<JSAMPLE> expanded_;
    std::vector<JSAMPROW> rows_;
};

// Quality 90, 4:2:0 and the float DCT, progressive where the photo was; the photo's JFIF version
// and resolution.
void setUpEncode(jpeg_compress_struct& cinfo, QSize size, bool paletted,
                 const PhotoMetadata::Jfif& jfif, bool progressive) {
    cinfo.image_width = JDIMENSION(size.width());
    cinfo.image_height = JDIMENSION(size.height());
    cinfo.input_components = paletted ? 3 : 4;
    cinfo.in_color_space = paletted ? JCS_RGB : kRgb32Space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.JFIF_major_version = UINT8(jfif.major);
    cinfo.JFIF_minor_version = UINT8(jfif.minor);
    cinfo.density_unit = UINT8(jfif.resolution.unit);
    cinfo.X_density = UINT16(jfif.resolution.x);
    cinfo.Y_density = UINT16(jfif.resolution.y);
}

}  // namespace

void CoefficientMemoryFree::operator()(CoefficientMemory* memory) const {
    delete memory;
}

void JpegCodec::loadFromFile(const FilePath& path) {
    const auto cannotOpen = [&](int error) { return cannotOpenFile(path, error); };
    // By the name's own bytes: QFile would replace those that are not UTF-8.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw cannotOpen(errno);
    const FileIdentity identity = FileIdentity::ofDescriptor(fd.get());
    if (!identity.known)
        throw cannotOpen(errno);
    if (!readAll(fd.get(), nextInput_))
        throw cannotOpen(errno);
    try {
        take(nextInput_);
    } catch (const AppError& error) {
        throw error.withPath(path.display());
    }
    loadedPath_ = path;
    loadedIdentity_ = identity;
}

void JpegCodec::loadFromData(QByteArray bytes) {
    take(bytes);
}

void JpegCodec::take(QByteArray& bytes) {
    Decompressor decompressor;
    decompressor.readHeader(bytes, true);
    progressive_ = jpeg_has_multiple_scans(&decompressor.info());
    storedSize_ =
        QSize(int(decompressor.info().image_width), int(decompressor.info().image_height));
    metadata_ = PhotoMetadata::read(bytes, decompressor.rgbProfile());
    orientation_ = metadata_.orientation();
    dateTaken_ = metadata_.dateTaken();
    std::swap(input_, bytes);
    damage_ = 0;
    loadedPath_ = FilePath();
    loadedIdentity_ = FileIdentity{};
    holdsEncoded_ = false;
}

void JpegCodec::decodeInto(QImage& bitmap, std::stop_token stop) {
    damage_ = 0;
    QImage picture;
    try {
        picture = decode(1, std::move(stop), &damage_);
    } catch (const AppError& error) {
        throw loadedPath_.isEmpty() ? error : error.withPath(loadedPath_.display());
    }
    bitmap.swap(picture);  // the old picture's block goes back with the last copy of it
}

QImage JpegCodec::decodeSketch(QSize box, std::stop_token stop) {
    // A progressive photo's scans are read whole at any scale, which is most of its decode.
    const QSize upright = orientation_ >= 5 ? storedSize_.transposed() : storedSize_;
    if (progressive_ || upright.isEmpty() || box.isEmpty())
        return {};
    const QSize fitted = upright.scaled(box, Qt::KeepAspectRatio);
    // libjpeg scales by eighths; the largest reduction whose picture still covers the box.
    int denominator = 8;
    while (denominator > 1 && (upright.width() + denominator - 1) / denominator < fitted.width())
        denominator /= 2;
    while (denominator > 1 && (upright.height() + denominator - 1) / denominator < fitted.height())
        denominator /= 2;
    if (denominator < 4)
        return {};  // hardly smaller than the photo: decoding it whole costs about as much
    return decode(denominator, std::move(stop));
}

std::optional<AppError> JpegCodec::damage() const {
    if (damage_ == 0)
        return std::nullopt;
    const AppError error = damageError(damage_);
    return loadedPath_.isEmpty() ? error : error.withPath(loadedPath_.display());
}

QImage JpegCodec::decode(int denominator, std::stop_token stop, int* damage) {
    const bool sketch = denominator > 1;
    Decompressor decompressor;
    decompressor.readHeader(input_);
    jpeg_decompress_struct& cinfo = decompressor.info();
    checkPixels(cinfo.image_width, cinfo.image_height);
    const QImage::Format format = setUpDecode(cinfo, denominator);
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    decompressor.limitScans(std::move(stop));
    decompressor.run([&] { jpeg_start_decompress(&cinfo); });

    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);
    // A sketch is small and short-lived; only full-size pictures are worth the pool's blocks.
    QImage picture =
        sketch ? QImage(width, height, format) : pool_->take(QSize(width, height), format);
    if (picture.isNull())
        throw AppError(errorText(u"NoMemoryForSize",
                                 "There is not enough memory for a photo of %1 × %2 pixels.")
                           .arg(width)
                           .arg(height));
    if (format == QImage::Format_Indexed8)
        useColormap(picture, cinfo);

    std::vector<JSAMPROW> rows(static_cast<size_t>(height));
    uchar* bits = picture.bits();
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = bits + qsizetype(y) * picture.bytesPerLine();
    decompressor.run([&] {
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
        }
    });
    // What the last row needed is read; a missing end marker after it loses nothing.
    if (damage)
        *damage = decompressor.damage();
    // Data after the last row cannot change the picture; a complaint about it is no failure.
    decompressor.tryRun([&] { jpeg_finish_decompress(&cinfo); });

    if (cmyk)
        cmykToRgb(picture);
    if (orientation_ != 1)
        picture = applyOrientation(std::move(picture), orientation_);
    return picture;
}

void JpegCodec::assign(const StampedImage& picture) {
    picture_ = picture;
    input_.resize(0);
    holdsEncoded_ = false;
}

void JpegCodec::encode(const EncodeOptions& options) {
    if (picture_.isNull())
        throw AppError(QStringLiteral("JPEG error: there is no picture to encode"));
    const QSize size = picture_.size();
    const bool paletted = picture_.format() == QImage::Format_Indexed8;
    if (!paletted && picture_.format() != QImage::Format_RGB32)
        throw AppError(QStringLiteral("JPEG error: unsupported picture format"));
    if (!output_.reserve(std::size_t(size.width()) * std::size_t(size.height()) / 2 + 65536 +
                         std::size_t(metadata_.trailer().bytes().size())))
        throw noMemoryToEncode();

    // Done with the picture however this ends: its memory goes back to the next redraw.
    const StampedImage picture = std::move(picture_);
    // Made here, since libjpeg's frames below may hold no object with a destructor.
    const PhotoMetadata::Written metadata =
        metadata_.segmentsFor(MetadataEdit{size, true, options.removeLocation});
    const PhotoMetadata::Jfif jfif = metadata_.jfif();
    const QByteArray& profile = metadata_.iccProfile();
    EncoderRows rows(picture);

    Compressor compressor(output_);
    jpeg_compress_struct& cinfo = compressor.info();
    output_.size = 0;
    compressor.run([&] {
        setUpEncode(cinfo, size, paletted, jfif, progressive_);
        jpeg_start_compress(&cinfo, TRUE);  // SOI and JFIF; the photo's segments follow
        writeSegments(cinfo, metadata, profile);
        while (cinfo.next_scanline < cinfo.image_height) {
            const int first = int(cinfo.next_scanline);
            const int count = std::min(EncoderRows::kChunk, size.height() - first);
            jpeg_write_scanlines(&cinfo, rows.at(first, count), JDIMENSION(count));
        }
        jpeg_finish_compress(&cinfo);
    });
    holdsEncoded_ = true;
    leftOut_ = metadata.leftOut;
    appendTrailer(options.removeLocation);
}

BlockFallback JpegCodec::encodeBlocks(const BlockStamp& stamp, const EncodeOptions& options,
                                      QImage* sketch) {
    damage_ = 0;
    if (!coefficients_)
        coefficients_.reset(new CoefficientMemory);
    coefficients_->pool = pool_.get();
    BlockEncoder blocks(input_, orientation_, *coefficients_);
    if (const BlockFallback fallback = blocks.fallbackFor(stamp.ink);
        fallback != BlockFallback::None)
        return fallback;
    damage_ = blocks.readBlocks();
    // Whatever the blocks missing were read as would be saved as the photo.
    if (damage_ != 0)
        throw *damage();
    if (sketch)
        *sketch = applyOrientation(blocks.blockAverages(), orientation_);
    blocks.stamp(stamp);
    // Every block written again, in the photo's coding, with its markers.
    const PhotoMetadata::Written metadata =
        metadata_.segmentsFor(MetadataEdit{storedSize_, false, options.removeLocation});
    blocks.write(output_, metadata, progressive_);
    picture_ = StampedImage();
    input_.resize(0);
    holdsEncoded_ = true;
    leftOut_ = metadata.leftOut;
    appendTrailer(options.removeLocation);
    return BlockFallback::None;
}
void JpegCodec::appendTrailer(bool removeLocation) {
    const PictureTrailer& trailer = metadata_.trailer();
    if (trailer.index() == PictureTrailer::Index::Kept &&
        !trailer.rewriteIndex(reinterpret_cast<char*>(output_.bytes.get()),
                              qsizetype(output_.size)))
        leftOut_ |= kPictureIndex;
    const QByteArray bytes = trailer.bytesFor(removeLocation);
    if (bytes.isEmpty())
        return;
    const std::size_t size = output_.size + std::size_t(bytes.size());
    if (!output_.grow(size))
        throw noMemoryToEncode();
    std::memcpy(output_.bytes.get() + output_.size, bytes.constData(), std::size_t(bytes.size()));
    output_.size = size;
}

QByteArrayView JpegCodec::data() const {
    if (holdsEncoded_)
        return QByteArrayView(reinterpret_cast<const char*>(output_.bytes.get()),
                              qsizetype(output_.size));
    return input_;
}

}  // namespace tessoral
