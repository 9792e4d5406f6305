/*
 * Changes part of a JPEG by working on its quantized blocks, so that blocks outside the changed
 * MCUs keep their coefficients. The calls build on each other: fallbackFor sets the colour kind,
 * the stored size and the reach, readBlocks fills the coefficient arrays, stamp alters them in
 * place and write encodes them. Pixels exist only for the reach, which goes out and back through
 * small JPEG streams in region_. Rectangles are in stored coordinates except where the stamp is
 * drawn, which happens upright.
 */
#include "core/photo/block_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/photo/exif_orientation.h"

namespace tessoral {

namespace {

// The blocks of one component that a rectangle of whole MCUs covers, in a stream read as `cinfo`.
struct BlockSpan {
    // Counted in blocks of this component, not in pixels.
    JDIMENSION col = 0;
    JDIMENSION row = 0;
    JDIMENSION cols = 0;
    JDIMENSION rows = 0;
};

// The MCU in pixels: sampling factors of up to 2 by 2 give 16 by 16.
QSize mcuOf(const jpeg_decompress_struct& cinfo) {
    return QSize(cinfo.max_h_samp_factor * DCTSIZE, cinfo.max_v_samp_factor * DCTSIZE);
}

// `mcus` must start on an MCU corner. With MCUs 16 wide, a left edge of 32 is column 4 for a
// component sampled twice across and column 2 for one sampled once.
BlockSpan spanOf(const jpeg_decompress_struct& cinfo, const jpeg_component_info& component,
                 QRect mcus) {
    const QSize mcu = mcuOf(cinfo);
    // Rounds up, because a rectangle at the photo's right or bottom edge may end inside an MCU: 20
    // pixels with a cell of 16 are 3 blocks at a sampling factor of 2, and 2 blocks at 1.
    const auto blocks = [](int pixels, int samp, int cell) {
        return JDIMENSION((pixels * samp + cell - 1) / cell);
    };
    return BlockSpan{
        .col = JDIMENSION(mcus.left() / mcu.width() * component.h_samp_factor),
        .row = JDIMENSION(mcus.top() / mcu.height() * component.v_samp_factor),
        .cols = blocks(mcus.width(), component.h_samp_factor, mcu.width()),
        .rows = blocks(mcus.height(), component.v_samp_factor, mcu.height()),
    };
}

// Copies `span`'s blocks of an array of `from` to an array of `to` at (`toCol`, `toRow`).
void copyBlocks(j_common_ptr from, jvirt_barray_ptr source, const BlockSpan& span, j_common_ptr to,
                jvirt_barray_ptr target, JDIMENSION toCol, JDIMENSION toRow) {
    for (JDIMENSION r = 0; r < span.rows; ++r) {
        // One row is asked for at a time, which stays within the row count libjpeg lets a caller
        // access at once. The target is opened as writable, the source is not.
        const JBLOCKARRAY in = from->mem->access_virt_barray(from, source, span.row + r, 1, FALSE);
        const JBLOCKARRAY out = to->mem->access_virt_barray(to, target, toRow + r, 1, TRUE);
        std::memcpy(out[0] + toCol, in[0] + span.col, span.cols * sizeof(JBLOCK));
    }
}

j_common_ptr commonOf(jpeg_decompress_struct& cinfo) {
    return reinterpret_cast<j_common_ptr>(&cinfo);
}
j_common_ptr commonOf(jpeg_compress_struct& cinfo) {
    return reinterpret_cast<j_common_ptr>(&cinfo);
}

JDIMENSION roundedUp(JDIMENSION value, int multiple) {
    const auto m = JDIMENSION(multiple);
    return (value + m - 1) / m * m;
}

QImage greyPicture(QSize size) {
    QImage picture(size, QImage::Format_Indexed8);
    if (picture.isNull())
        return {};
    // Index and grey level are the same number, so decoded samples can be written straight in as
    // indices.
    QList<QRgb> greys(256);
    for (int i = 0; i < 256; ++i)
        greys[i] = qRgb(i, i, i);
    picture.setColorTable(greys);
    return picture;
}

// The bounding box of the pixels in which two pictures of one size and format differ.
QRect changedPixels(const QImage& before, const QImage& after) {
    const int bytes = before.format() == QImage::Format_Indexed8 ? 1 : 4;
    int left = before.width(), right = -1, top = before.height(), bottom = -1;
    for (int y = 0; y < before.height(); ++y) {
        const uchar* a = before.constScanLine(y);
        const uchar* b = after.constScanLine(y);
        // Equal rows are passed over whole; pixels are compared only in rows that differ.
        if (std::memcmp(a, b, std::size_t(before.width()) * std::size_t(bytes)) == 0)
            continue;
        top = std::min(top, y);
        bottom = y;
        for (int x = 0; x < before.width(); ++x) {
            if (std::memcmp(a + x * bytes, b + x * bytes, std::size_t(bytes)) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    // bottom stays -1 when no row differs, and the result is then an empty rectangle.
    return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

// src_ refers into decompressor_, which the class must therefore declare first: members are built
// in the order of their declaration.
BlockEncoder::BlockEncoder(const QByteArray& stream, int orientation, CoefficientMemory& memory)
    : stream_(stream), orientation_(orientation), memory_(memory), src_(decompressor_.info()) {
    decompressor_.readHeader(stream_, true);
}

BlockEncoder::~BlockEncoder() {
    memory_.release();
}

// Must run before stamp, even if the answer is expected to be None, since grey_, stored_ and
// reach_ are set here.
BlockFallback BlockEncoder::fallbackFor(QRect ink) {
    if (src_.arith_code)
        return BlockFallback::Arithmetic;
    if (src_.data_precision != 8)
        return BlockFallback::Precision;
    grey_ = src_.num_components == 1 && src_.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey_ && !(src_.num_components == 3 &&
                    (src_.jpeg_color_space == JCS_YCbCr || src_.jpeg_color_space == JCS_RGB)))
        return BlockFallback::Colour;
    checkPixels(src_.image_width, src_.image_height);

    // Where the stamp may draw, on the stored picture in whole MCUs; what it really changes is
    // known once it is drawn.
    stored_ = QSize(int(src_.image_width), int(src_.image_height));
    // Orientations 5 to 8 swap width and height.
    const QSize upright = orientation_ >= 5 ? stored_.transposed() : stored_;
    // Widened by one pixel on each side, then clipped to the photo. Ink wholly outside leaves
    // reach_ empty, and stamp then does nothing.
    const QRect drawn = ink.adjusted(-1, -1, 1, 1) & QRect(QPoint(0, 0), upright);
    reach_ = alignedTo(uprightToStored(drawn, stored_, orientation_), mcuOf(src_), stored_);
    // Areas are taken in 64 bits or as double, since a product of two int sides could overflow.
    if (qint64(reach_.width()) * reach_.height() >
        qint64(double(stored_.width()) * stored_.height() * kMaxBlockShare))
        return BlockFallback::LargeStamp;
    return BlockFallback::None;
}

int BlockEncoder::readBlocks() {
    memory_.release();
    decompressor_.keepCoefficientsIn(memory_);
    decompressor_.limitScans({});
    // The decoder is deliberately not finished afterwards: the arrays belong to it and stay valid
    // only until it is finished, aborted or destroyed.
    decompressor_.run([&] { arrays_ = jpeg_read_coefficients(&src_); });
    return decompressor_.damage();
}

// Needs readBlocks first. Each pixel stands for 8 by 8 of the photo, with a partial block at the
// edge counted in full: 20 pixels across give 3.
QImage BlockEncoder::blockAverages() {
    const int width = int((src_.image_width + 7) / 8);
    const int height = int((src_.image_height + 7) / 8);
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    const int components = std::min(src_.num_components, 3);
    std::vector<int> values(std::size_t(width) * std::size_t(height) * std::size_t(components));
    const auto valueAt = [&](int x, int y) {
        return &values[(std::size_t(y) * std::size_t(width) + std::size_t(x)) *
                       std::size_t(components)];
    };
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info& component = src_.comp_info[c];
        const int q = component.quant_table ? component.quant_table->quantval[0] : 1;
        for (int y = 0; y < height; ++y) {
            // Components with fewer samples repeat their blocks: with a vertical factor of 1
            // against a maximum of 2, picture rows 4 and 5 both read block row 2.
            const auto row = JDIMENSION(y * component.v_samp_factor / src_.max_v_samp_factor);
            if (row >= component.height_in_blocks)
                continue;
            const JBLOCKARRAY blocks =
                src_.mem->access_virt_barray(commonOf(src_), arrays_[c], row, 1, FALSE);
            for (int x = 0; x < width; ++x) {
                const auto col =
                    std::min(JDIMENSION(x * component.h_samp_factor / src_.max_h_samp_factor),
                             component.width_in_blocks - 1);
                // The first coefficient is eight times the block's mean, less the level shift of
                // 128. A stored 20 with a quantizer of 16 gives 320, over 8 is 40, so the mean is
                // 168.
                valueAt(x, y)[c] = blocks[0][col][0] * q / 8 + 128;
            }
        }
    }
    const auto clamp = [](double v) { return std::clamp(int(v + 0.5), 0, 255); };
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int* v = valueAt(x, y);
            if (components == 1) {
                const int grey = clamp(v[0]);
                out[x] = qRgb(grey, grey, grey);
            } else if (src_.jpeg_color_space == JCS_RGB) {
                out[x] = qRgb(clamp(v[0]), clamp(v[1]), clamp(v[2]));
            } else {
                // The JFIF conversion from YCbCr, with both chroma values centred on 0 first.
                const double yy = v[0], cb = v[1] - 128, cr = v[2] - 128;
                out[x] = qRgb(clamp(yy + 1.402 * cr), clamp(yy - 0.344136 * cb - 0.714136 * cr),
                              clamp(yy + 1.772 * cb));
            }
        }
    }
    return picture;
}

// `fill` must start the compressor, by coefficients or by scanlines, because finishing follows at
// once. `read` gets a decoder whose header has been read but which has not started.
template <typename Fill, typename Read>
void BlockEncoder::throughRegion(QSize size, Fill&& fill, Read&& read) {
    region_.size = 0;
    {
        Compressor out(region_);
        jpeg_compress_struct& cinfo = out.info();
        out.run([&] {
            // Also copies the photo's dimensions and colour settings, so the region's size and
            // whatever `fill` changes have to be set after it.
            jpeg_copy_critical_parameters(&src_, &cinfo);
            cinfo.image_width = JDIMENSION(size.width());
            cinfo.image_height = JDIMENSION(size.height());
            fill(cinfo);
            jpeg_finish_compress(&cinfo);
        });
    }
    // A view of region_'s bytes, not a copy: region_ must stay as it is until `read` returns.
    const QByteArray stream = QByteArray::fromRawData(
        reinterpret_cast<const char*>(region_.bytes.get()), qsizetype(region_.size));
    Decompressor in;
    in.readHeader(stream);
    read(in);
}

QImage BlockEncoder::decodeReach() {
    std::vector<jvirt_barray_ptr> copies(std::size_t(src_.num_components));
    QImage pixels;
    const auto copyReach = [&](jpeg_compress_struct& cinfo) {
        for (int c = 0; c < src_.num_components; ++c) {
            const jpeg_component_info& component = src_.comp_info[c];
            const BlockSpan span = spanOf(src_, component, reach_);
            // Zeroed at the start, so blocks added by rounding up to whole MCUs are defined
            // although no copy fills them. The last argument lets the compressor take all block
            // rows of one MCU row together.
            copies[std::size_t(c)] = cinfo.mem->request_virt_barray(
                commonOf(cinfo), JPOOL_IMAGE, TRUE, roundedUp(span.cols, component.h_samp_factor),
                roundedUp(span.rows, component.v_samp_factor), JDIMENSION(component.v_samp_factor));
        }
        // Gives the requested arrays their memory, so blocks can be copied in only after it. They
        // are read when the compressor is finished, so the copy is still in time.
        jpeg_write_coefficients(&cinfo, copies.data());
        for (int c = 0; c < src_.num_components; ++c)
            copyBlocks(commonOf(src_), arrays_[c], spanOf(src_, src_.comp_info[c], reach_),
                       commonOf(cinfo), copies[std::size_t(c)], 0, 0);
    };
    const auto decode = [&](Decompressor& in) {
        jpeg_decompress_struct& cinfo = in.info();
        // The same transform as putBack uses on the way back.
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.do_fancy_upsampling = TRUE;
        cinfo.out_color_space = grey_ ? JCS_GRAYSCALE : kRgb32Space;
        pixels = grey_ ? greyPicture(reach_.size()) : QImage(reach_.size(), QImage::Format_RGB32);
        if (pixels.isNull())
            throw noMemoryToEncode();
        in.run([&] {
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW row = pixels.scanLine(int(cinfo.output_scanline));
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
        });
    };
    throughRegion(reach_.size(), copyReach, decode);
    return pixels;
}

void BlockEncoder::putBack(QRect changed, const QImage& pixels) {
    const auto quantize = [&](jpeg_compress_struct& cinfo) {
        // Replaces the input format taken over from the photo, since the scanlines come from a
        // QImage: one byte a pixel for grey, four otherwise. The tables and sampling stay the
        // photo's own.
        cinfo.input_components = grey_ ? 1 : 4;
        cinfo.in_color_space = grey_ ? JCS_GRAYSCALE : kRgb32Space;
        cinfo.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            auto row = const_cast<JSAMPROW>(pixels.constScanLine(int(cinfo.next_scanline)));
            jpeg_write_scanlines(&cinfo, &row, 1);  // read, never written
        }
    };
    const auto place = [&](Decompressor& in) {
        jpeg_decompress_struct& cinfo = in.info();
        in.run([&] {
            jvirt_barray_ptr* blocks = jpeg_read_coefficients(&cinfo);
            for (int c = 0; c < src_.num_components; ++c) {
                const BlockSpan at = spanOf(src_, src_.comp_info[c], changed);
                // The region's stream holds the changed MCUs alone, so its blocks start at 0, 0
                // and only the target is offset.
                BlockSpan whole = at;
                whole.col = 0;
                whole.row = 0;
                copyBlocks(commonOf(cinfo), blocks[c], whole, commonOf(src_), arrays_[c], at.col,
                           at.row);
            }
        });
    };
    throughRegion(changed.size(), quantize, place);
}

// Needs fallbackFor and readBlocks before it, for the reach and for the blocks.
void BlockEncoder::stamp(const BlockStamp& stamp) {
    if (reach_.isEmpty())
        return;
    // Reserved once for both trips through region_, as the changed MCUs lie within the reach. A
    // reach of 160 by 96 asks for 46080 + 4096 = 50176 bytes.
    if (!region_.reserve(std::size_t(reach_.width()) * std::size_t(reach_.height()) * 3 + 4096))
        throw noMemoryToEncode();
    QImage pixels = decodeReach();
    QRect changed;  // the MCUs re-encoded, stored
    {
        // Stamped upright, as the photo is seen, and turned back.
        QImage turned = applyOrientation(pixels, orientation_);
        // The picture covers the reach only, so the stamp is told where its top left corner lies
        // on the upright photo.
        stamp.draw(turned, storedToUpright(reach_, stored_, orientation_).topLeft());
        const QImage stamped =
            applyOrientation(std::move(turned), inverseOrientation(orientation_));
        // The differences are found in the reach's own coordinates, moved to the photo's and
        // widened to whole MCUs. They stay within the reach, which is itself made of whole MCUs.
        changed = alignedTo(changedPixels(pixels, stamped).translated(reach_.topLeft()),
                            mcuOf(src_), stored_);
        // Cut down to the changed MCUs, the size putBack encodes.
        pixels = stamped.copy(changed.translated(-reach_.topLeft()));
    }
    if (!changed.isEmpty())
        putBack(changed, pixels);
}

void BlockEncoder::write(JpegBuffer& output, const PhotoMetadata::Written& metadata,
                         bool progressive) {
    QByteArray profile;
    {
        JOCTET* bytes = nullptr;
        unsigned int length = 0;
        // A profile that cannot be read leaves `profile` empty and does not stop the writing.
        // libjpeg allocates the bytes with malloc and leaves freeing them to the caller.
        if (decompressor_.tryRun([&] { jpeg_read_icc_profile(&src_, &bytes, &length); }) && bytes)
            profile = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length));
        std::free(bytes);
    }
    // About as large as the photo was.
    if (!output.reserve(std::size_t(stream_.size()) + std::size_t(stream_.size()) / 8 + 65536))
        throw noMemoryToEncode();
    Compressor compressor(output);
    compressor.keepCoefficientsIn(memory_);  // to read the arrays the decoder filled
    jpeg_compress_struct& cinfo = compressor.info();
    output.size = 0;
    compressor.run([&] {
        jpeg_copy_critical_parameters(&src_, &cinfo);
        // Builds its scans from the component count and colour space, so it comes after the
        // parameters are copied and before compression starts.
        if (progressive)
            jpeg_simple_progression(&cinfo);
        // Set after the copy, which picks a value by colour space whether or not the photo had the
        // header.
        cinfo.write_JFIF_header = src_.saw_JFIF_marker;
        jpeg_write_coefficients(&cinfo, arrays_);
        // Segments fit only here: starting has written the file's opening marker, and finishing
        // writes the frame and all the blocks.
        writeSegments(cinfo, metadata, profile);
        jpeg_finish_compress(&cinfo);
    });
}

}  // namespace tessoral
