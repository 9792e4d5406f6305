/*
 * Makes JPEG streams for tests, decodes them for comparison, and edits finished streams into
 * unusual or broken ones. Pictures go through encode into encodeRows, which drives libjpeg row by
 * row and lets a callback add segments once the file header is out; makeFlatProgressiveJpeg
 * assembles its stream byte by byte instead. Most editing functions first have markers() cut a
 * stream into consecutive pieces, then copy, patch or repeat pieces by offset. A libjpeg error
 * ends the process, while a stream the editors cannot parse raises std::runtime_error. No state is
 * kept between calls.
 */
#include "tests/jpeg_fixtures.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <QPainter>
#include <jpeglib.h>

namespace tessoral::test {

namespace {

// libjpeg requires error_exit not to return, as the codec object is unusable afterwards. Aborting
// meets that without a longjmp.
void failFixture(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::fprintf(stderr, "fixture libjpeg error: %s\n", text);
    std::abort();
}

// Replaces libjpeg's own emit_message, which also counts warnings, so num_warnings stays 0 even
// when a corrupt stream is decoded.
void quiet(j_common_ptr, int) {}

// A template because the compress and decompress structs are separate types that both have an err
// field. Call it before jpeg_create_compress or jpeg_create_decompress, which may already report
// errors, and keep err alive as long as info.
template <typename Info>
void useFixtureErrors(Info& info, jpeg_error_mgr& err) {
    info.err = jpeg_std_error(&err);
    err.error_exit = failFixture;
    err.emit_message = quiet;
}

// Takes ownership of the buffer jpeg_mem_dest allocated with malloc: QByteArray copies the bytes,
// so the original can be freed here.
QByteArray finish(unsigned char* bytes, unsigned long size) {
    QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(size));
    std::free(bytes);
    return out;
}

// A little-endian TIFF block: IFD0 with the orientation, and an Exif IFD with the date taken.
void writeExif(jpeg_compress_struct& cinfo, std::optional<int> orientation,
               const std::optional<QByteArray>& dateTaken) {
    // The last four header bytes place IFD0 at offset 8. Offsets in the block count from the "II",
    // not from the "Exif" prefix added at the end.
    QByteArray tiff("II\x2A\x00\x08\x00\x00\x00", 8);
    const auto u16 = [&tiff](unsigned value) {
        tiff += char(value & 0xFF);
        tiff += char(value >> 8 & 0xFF);
    };
    const auto u32 = [&](unsigned value) {
        u16(value & 0xFFFF);
        u16(value >> 16);
    };
    const auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    // The entry count moves everything after IFD0. With both values the Exif IFD starts at 8 + 2 +
    // 24 + 4 = 38, with the date alone at 26.
    const unsigned entries = (orientation ? 1 : 0) + (dateTaken ? 1 : 0);
    const unsigned exifIfd = 8 + 2 + 12 * entries + 4;
    u16(entries);
    // Entries go in ascending tag order, as TIFF requires, so the orientation precedes the Exif
    // pointer.
    if (orientation)
        entry(0x0112, 3, 1, unsigned(*orientation));  // SHORT, in the value's first bytes
    if (dateTaken)
        entry(0x8769, 4, 1, exifIfd);
    u32(0);
    if (dateTaken) {
        // Cut or padded to 19 characters plus a zero byte, so the count is 20 whatever the input's
        // length.
        const QByteArray text = dateTaken->left(19).leftJustified(19, ' ') + '\0';
        u16(1);
        // Twenty bytes do not fit an entry's four-byte value, so it holds an offset past this
        // one-entry IFD: 38 + 2 + 12 + 4 = 56 when the orientation is there too.
        entry(0x9003, 2, unsigned(text.size()), exifIfd + 2 + 12 + 4);
        u32(0);
        tiff += text;
    }
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()),
                      unsigned(exif.size()));
}

// Callers use designated initializers, which C++ requires in declaration order, so reordering
// fields here breaks them.
struct EncodeSettings {
    int restartInterval = 0;
    int quality = 95;
    bool progressive = false;
    bool floatDct = false;
    bool separateScans = false;
    QSize lumaSampling{2, 2};
    bool arithmetic = false;
};

// Encodes a picture of `components` samples a pixel in `space`, row y given by `row(y)`;
// `markers` writes extra segments after the header.
QByteArray encodeRows(QSize size, int components, J_COLOR_SPACE space,
                      const EncodeSettings& settings, const std::function<const uchar*(int)>& row,
                      const std::function<void(jpeg_compress_struct&)>& markers = {}) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    useFixtureErrors(cinfo, err);
    jpeg_create_compress(&cinfo);
    // A null pointer and zero length make libjpeg allocate and grow the buffer itself. Both
    // variables get their final values in jpeg_finish_compress, so they must not be read earlier.
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &bytes, &length);
    cinfo.image_width = JDIMENSION(size.width());
    cinfo.image_height = JDIMENSION(size.height());
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // Derives the stream's colour space from in_color_space, which must therefore be set before,
    // and resets the other parameters, so each override has to come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    if (components == 3) {
        cinfo.comp_info[0].h_samp_factor = settings.lumaSampling.width();
        cinfo.comp_info[0].v_samp_factor = settings.lumaSampling.height();
    }
    cinfo.arith_code = settings.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = unsigned(settings.restartInterval);
    if (settings.floatDct)
        cinfo.dct_method = JDCT_FLOAT;
    if (settings.progressive)
        jpeg_simple_progression(&cinfo);
    // Declared outside the block below because libjpeg keeps the pointer and reads the script
    // again at each scan, up to jpeg_finish_compress.
    std::vector<jpeg_scan_info> scans;
    // Replaces any script jpeg_simple_progression installed, so separateScans wins over
    // progressive. With three components c % components gives 1, 2, 0: both chromas, then the
    // luma. Each scan covers the full band 0 to 63, which keeps the stream sequential.
    if (settings.separateScans && components > 1) {
        for (int c = 1; c <= components; ++c)
            scans.push_back({.comps_in_scan = 1,
                             .component_index = {c % components},
                             .Ss = 0,
                             .Se = DCTSIZE2 - 1,
                             .Ah = 0,
                             .Al = 0});
        cinfo.scan_info = scans.data();
        cinfo.num_scans = int(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Extra segments are allowed only between jpeg_start_compress, which has written SOI and any
    // JFIF segment, and the first scanline.
    if (markers)
        markers(cinfo);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast is needed because libjpeg's row type is not const; the compressor only reads
        // the samples.
        JSAMPROW rows[] = {const_cast<JSAMPROW>(row(int(cinfo.next_scanline)))};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return finish(bytes, length);
}

// Encodes an RGB888 or Grayscale8 picture.
QByteArray encode(const QImage& source, const EncodeSettings& settings,
                  const std::function<void(jpeg_compress_struct&)>& markers = {}) {
    // The format alone decides the component count, so any picture that is not Grayscale8 must
    // already be RGB888. Rows are fetched one at a time because QImage pads each to a multiple of
    // four bytes.
    const bool gray = source.format() == QImage::Format_Grayscale8;
    return encodeRows(
        source.size(), gray ? 1 : 3, gray ? JCS_GRAYSCALE : JCS_RGB, settings,
        [&](int y) { return source.constScanLine(y); }, markers);
}

}  // namespace

QByteArray makeJpeg(const QImage& picture, const FixtureOptions& options) {
    const bool gray = picture.format() == QImage::Format_Grayscale8;
    const EncodeSettings settings{.restartInterval = options.restartInterval,
                                  .quality = options.quality,
                                  .progressive = options.progressive,
                                  .separateScans = options.separateScans,
                                  .lumaSampling = options.lumaSampling,
                                  .arithmetic = options.arithmetic};
    return encode(gray ? picture : picture.convertToFormat(QImage::Format_RGB888), settings,
                  [&](jpeg_compress_struct& cinfo) {
                      if (options.orientation || options.dateTaken)
                          writeExif(cinfo, options.orientation, options.dateTaken);
                      if (!options.extraMarkers)
                          return;
                      // For this string and the ICC one, sizeof counts the terminating zero, which
                      // becomes part of the segment.
                      const unsigned char comment[] = "made by a test";
                      jpeg_write_marker(&cinfo, JPEG_COM, comment, sizeof comment);
                      // After the zero-terminated signature come the chunk number and the chunk
                      // total, here 1 of 1.
                      const unsigned char icc[] = "ICC_PROFILE\0\1\1not really a profile";
                      jpeg_write_marker(&cinfo, JPEG_APP0 + 2, icc, sizeof icc);
                      // The final byte is the colour transform; 1 means YCbCr, which is what
                      // libjpeg turns the RGB rows into.
                      const unsigned char adobe[] = {'A', 'd', 'o', 'b', 'e', 0,
                                                     100, 0,   0,   0,   0,   1};
                      jpeg_write_marker(&cinfo, JPEG_APP0 + 14, adobe, sizeof adobe);
                  });
}

// One row buffer serves every y. The four values reach libjpeg as given, without inversion, and
// the stream gets an Adobe segment instead of a JFIF one, so withSegments inserts right after its
// SOI.
QByteArray makeCmykJpeg(QSize size, std::array<uchar, 4> cmyk, bool progressive) {
    std::vector<uchar> row(size_t(size.width()) * 4);
    for (int x = 0; x < size.width(); ++x)
        std::copy(cmyk.begin(), cmyk.end(), row.begin() + 4 * x);
    return encodeRows(size, 4, JCS_CMYK, {.progressive = progressive},
                      [&](int) { return row.data(); });
}

namespace {

// Entropy-coded bits, most significant first, with the zero byte stuffed after each 0xFF.
class BitWriter {
public:
    // Writes the low `count` bits of `bits`; a count of 0 writes nothing, which eobRuns relies on
    // for runs of one block.
    void put(unsigned bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = (byte_ << 1) | ((bits >> i) & 1);
            if (++filled_ == 8)
                flush();
        }
    }
    // Pads the last byte with ones, as encoders do.
    QByteArray finish() {
        while (filled_ != 0)
            put(1, 1);
        return std::move(out_);
    }

private:
    void flush() {
        out_ += char(byte_);
        // Without the stuffed zero a decoder would take 0xFF and the next data byte for a marker.
        if (byte_ == 0xFF)
            out_ += char(0);
        byte_ = 0;
        filled_ = 0;
    }

    QByteArray out_;
    unsigned byte_ = 0;
    int filled_ = 0;
};

// The length field counts its own two bytes but not the marker, so a 65-byte body is written as 67
// and a body may hold at most 65533 bytes.
QByteArray segment(uchar marker, const QByteArray& body) {
    const qsizetype length = body.size() + 2;
    QByteArray out;
    out += char(0xFF);
    out += char(marker);
    out += char(length >> 8);
    out += char(length & 0xFF);
    return out + body;
}

QByteArray bigEndian16(int value) {
    return QByteArray(1, char(value >> 8)) + char(value & 0xFF);
}

// `blocks` all-zero AC bands as EOB runs, with the AC table of makeFlatProgressiveJpeg: EOBr has
// the 4-bit code r.
QByteArray eobRuns(qint64 blocks) {
    BitWriter bits;
    while (blocks > 0) {
        // EOB14 with its 14 extra bits reaches 16384 + 16383 = 32767 blocks, so longer bands take
        // several runs.
        const int run = int(std::min<qint64>(blocks, 32767));
        // EOBr covers 2^r blocks plus the value of r extra bits. A run of 5 has bit width 3, so r
        // = 2: code 0010, then 5 - 4 = 1 as 01, padded to the byte 0x27.
        const int r = std::bit_width(unsigned(run)) - 1;
        bits.put(unsigned(r), 4);
        bits.put(unsigned(run - (1 << r)), r);
        blocks -= run;
    }
    return bits.finish();
}

}  // namespace

QByteArray makeFlatProgressiveJpeg(QSize size) {
    const int w = size.width();
    const int h = size.height();
    // A scan of one component has no MCU padding, so the luma is counted in 8 × 8 blocks, while
    // the 4:2:0 DC scan counts 16 × 16 MCUs. A 20 × 20 picture has 9 luma blocks and 4 MCUs.
    const qint64 lumaBlocks = qint64((w + 7) / 8) * ((h + 7) / 8);
    const qint64 mcus = qint64((w + 15) / 16) * ((h + 15) / 16);  // also the blocks of a chroma

    QByteArray out("\xFF\xD8", 2);
    // Table 0 with 8-bit entries, all 1; the three components share it.
    out += segment(0xDB, QByteArray(1, 0) + QByteArray(DCTSIZE2, 1));
    // Sample precision 8, the height before the width, then three components as id, sampling
    // factors and quantization table. Sizes must fit 16 bits.
    out += segment(0xC2, QByteArray(1, 8) + bigEndian16(h) + bigEndian16(w) +
                             QByteArray("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10));
    // DC: the one symbol 0 (no difference), code "0". AC: EOB0..EOB14, four bits each.
    QByteArray dcTable(17, 0);
    // Byte 0 is the table's class and id, and byte n the number of codes n bits long, so this is
    // one code of one bit.
    dcTable[1] = 1;
    out += segment(0xC4, dcTable + QByteArray(1, 0));
    QByteArray acTable(17, 0);
    // Class 1 (AC), id 0. Fifteen 4-bit codes run from 0000 to 1110, so symbol r << 4 gets code r,
    // and 1111 stays unused as JPEG demands.
    acTable[0] = 0x10;
    acTable[4] = 15;
    for (int r = 0; r < 15; ++r)
        acTable += char(r << 4);
    out += segment(0xC4, acTable);

    const auto scan = [&](const QByteArray& components, int ss, int se, int ah, int al,
                          const QByteArray& data) {
        QByteArray header(1, char(components.size()));
        // The zero after each id selects DC table 0 and AC table 0, the only ones defined.
        for (char id : components)
            header += QByteArray(1, id) + char(0);
        header += char(ss);
        header += char(se);
        header += char(ah << 4 | al);
        out += segment(0xDA, header) + data;
    };
    // Every DC difference is 0, one bit a block: DC 0 is the gray the samples are shifted by.
    const qint64 dcBits = mcus * 6;
    QByteArray dc(dcBits / 8, 0);
    // Pads with ones. One MCU gives 6 bits and the byte 00000011. No byte here can be 0xFF, so
    // none needs stuffing.
    if (dcBits % 8)
        dc += char(0xFF >> (dcBits % 8));
    scan(QByteArray("\x01\x02\x03", 3), 0, 0, 0, 0, dc);
    // The first pass sends the band without its lowest bit (ah 0, al 1), the second refines that
    // bit (ah 1, al 0). With no nonzero coefficient there are no correction bits, so both passes
    // carry the same EOB runs.
    for (int ah : {0, 1}) {
        scan("\x02", 1, 63, ah, 1 - ah, eobRuns(mcus));
        scan("\x03", 1, 63, ah, 1 - ah, eobRuns(mcus));
        scan("\x01", 1, 63, ah, 1 - ah, eobRuns(lumaBlocks));
    }
    return out + QByteArray("\xFF\xD9", 2);
}

// Depends on the size alone, so repeated calls give equal pictures.
QImage makePhoto(QSize size) {
    QImage photo(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int stripe = ((x / 7 + y / 5) % 3) * 20;
            // std::max avoids dividing by zero when a side is one pixel. Red can reach 255 + 40 =
            // 295 and wraps to 39, which adds hard edges; blue peaks at 63 * 3 + 40 = 229 and
            // needs no modulo.
            row[x] = qRgb((x * 255 / std::max(1, size.width() - 1) + stripe) % 256,
                          (y * 255 / std::max(1, size.height() - 1)) % 256,
                          ((x ^ y) & 0x3F) * 3 + stripe);
        }
    }
    return photo;
}

// Handles gray and colour streams. libjpeg does not convert CMYK to BGRX, so such a stream ends in
// failFixture.
QImage referenceDecode(const QByteArray& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    useFixtureErrors(cinfo, err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    // These overrides belong after jpeg_read_header, which sets the defaults, and before
    // jpeg_start_decompress, which fixes them and computes the output size.
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    QImage out(int(cinfo.output_width), int(cinfo.output_height),
               gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

QByteArray referenceEncode(const QImage& rgb32, bool progressive) {
    // Gray pictures are converted too, so the result has three components whatever the input.
    return encode(rgb32.convertToFormat(QImage::Format_RGB888),
                  {.quality = 90, .progressive = progressive, .floatDct = true});
}

namespace {

// Where each segment starts, up to EOI; scan data is skipped over.
struct Marker {
    qsizetype at;
    uchar code;
    // For SOS this also takes in the entropy-coded data, so each entry begins where the one before
    // ended.
    qsizetype length;  // whole segment including marker, or 2 for stand-alone markers
};

std::vector<Marker> markers(const QByteArray& jpeg) {
    std::vector<Marker> out;
    // The first two bytes are taken for SOI without a look at them.
    qsizetype at = 2;
    out.push_back({0, 0xD8, 2});
    while (at + 1 < jpeg.size()) {
        if (uchar(jpeg[at]) != 0xFF)
            throw std::runtime_error("bad marker");
        const uchar code = uchar(jpeg[at + 1]);
        if (code == 0xD9) {
            out.push_back({at, code, 2});
            break;
        }
        // The field leaves out the two marker bytes, hence the added 2: a field of 67 means 69
        // bytes in the file.
        const qsizetype length = 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
        qsizetype end = at + length;
        if (code ==
            0xDA) {  // entropy-coded data runs to the next marker that is no RST or stuffing
            while (end + 1 < jpeg.size() &&
                   !(uchar(jpeg[end]) == 0xFF && uchar(jpeg[end + 1]) != 0 &&
                     !(uchar(jpeg[end + 1]) >= 0xD0 && uchar(jpeg[end + 1]) <= 0xD7)))
                ++end;
        }
        out.push_back({at, code, end - at});
        at = end;
    }
    return out;
}

}  // namespace

std::vector<Segment> headerSegments(const QByteArray& jpeg) {
    std::vector<Segment> out;
    for (const Marker& m : markers(jpeg)) {
        if (m.code == 0xD8 || m.code == 0xD9)
            continue;
        // Read again from the stream because an SOS entry's m.length includes its scan data, which
        // does not belong in the body.
        const qsizetype length = (uchar(jpeg[m.at + 2]) << 8) | uchar(jpeg[m.at + 3]);
        out.push_back({m.code, jpeg.mid(m.at + 4, length - 2)});
        if (m.code == 0xDA)
            break;
    }
    return out;
}

int scanCount(const QByteArray& jpeg) {
    int scans = 0;
    for (const Marker& m : markers(jpeg))
        scans += m.code == 0xDA;
    return scans;
}

QByteArray withRepeatedScans(const QByteArray& jpeg, int scans) {
    // Kept in a variable because `last` points into it.
    const std::vector<Marker> all = markers(jpeg);
    const Marker* last = nullptr;
    for (const Marker& m : all) {
        if (m.code == 0xDA)
            last = &m;
    }
    if (!last)
        throw std::runtime_error("no scan");
    const QByteArray scan = jpeg.mid(last->at, last->length);
    QByteArray out = jpeg.left(last->at + last->length);
    // Adds only what is lacking: 7 scans and a target of 10 give three copies, and a target at or
    // below the present count leaves the stream unchanged.
    for (int i = scanCount(jpeg); i < scans; ++i)
        out += scan;
    out += jpeg.mid(last->at + last->length);
    return out;
}

QByteArray withClaimedSize(const QByteArray& jpeg, int width, int height) {
    QByteArray out = jpeg;
    for (const Marker& m : markers(jpeg)) {
        // Matches baseline and progressive Huffman frames; arithmetic-coded ones use other markers
        // and end in the throw below.
        if (m.code == 0xC0 || m.code == 0xC2) {
            // Marker, length and precision take the first five bytes, so the height sits at 5 and
            // 6 and the width at 7 and 8.
            out[m.at + 5] = char(height >> 8);
            out[m.at + 6] = char(height & 0xFF);
            out[m.at + 7] = char(width >> 8);
            out[m.at + 8] = char(width & 0xFF);
            return out;
        }
    }
    throw std::runtime_error("no frame header");
}

QByteArray withSegments(const QByteArray& jpeg, const std::vector<Segment>& segments) {
    const std::vector<Marker> all = markers(jpeg);
    // Entry 0 is SOI, so a JFIF segment is recognized only as entry 1.
    const qsizetype at = all.size() > 1 && all[1].code == 0xE0 ? all[1].at + all[1].length : 2;
    QByteArray inserted;
    for (const Segment& s : segments) {
        const qsizetype length = s.body.size() + 2;
        inserted += char(0xFF);
        inserted += char(s.marker);
        inserted += char(length >> 8);
        inserted += char(length & 0xFF);
        inserted += s.body;
    }
    return jpeg.left(at) + inserted + jpeg.mid(at);
}

QByteArray withoutSegments(const QByteArray& jpeg, const std::vector<uchar>& dropped) {
    QByteArray out;
    bool inHeader = true;
    for (const Marker& m : markers(jpeg)) {
        // Turns false at the first SOS and stays so, which keeps tables between later scans. Bytes
        // after EOI have no entry and are not copied.
        inHeader = inHeader && m.code != 0xDA;
        if (!inHeader || std::find(dropped.begin(), dropped.end(), m.code) == dropped.end())
            out += jpeg.mid(m.at, m.length);
    }
    return out;
}

std::vector<Segment> iccSegments(const QByteArray& profile, qsizetype chunk) {
    std::vector<Segment> out;
    // Rounds up: 100000 bytes in chunks of 65519 make 2 segments, and an empty profile makes none.
    // Number and total are one byte each, so the count must stay within 255.
    const qsizetype count = (profile.size() + chunk - 1) / chunk;
    for (qsizetype i = 0; i < count; ++i) {
        QByteArray body("ICC_PROFILE\0", 12);
        body += char(i + 1);
        body += char(count);
        out.push_back({0xE2, body + profile.mid(i * chunk, chunk)});
    }
    return out;
}

QByteArray withDamage(const QByteArray& jpeg, Damage damage) {
    // Finds the scan by its bytes, so no earlier segment may contain 0xFF 0xDA. `start` is the
    // first byte of entropy-coded data.
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    const qsizetype start = sos + 2 + (uchar(jpeg[sos + 2]) << 8 | uchar(jpeg[sos + 3]));
    const qsizetype end = jpeg.lastIndexOf("\xFF\xD9");
    qsizetype middle = (start + end) / 2;
    while (uchar(jpeg[middle - 1]) == 0xFF)  // not between a stuffed 0xFF and its 0x00
        ++middle;
    QByteArray out = jpeg;
    switch (damage) {
        case Damage::Truncated:
            // With data from 600 to 1600 the copy ends at 1000, without an EOI.
            return jpeg.left(start + (end - start) * 4 / 10);
        case Damage::BadHuffmanCode:
            // Four stuffed pairs decode to 32 one bits, longer than the 16 bits a Huffman code can
            // have.
            return out.replace(middle, 8, QByteArray("\xFF\x00", 2).repeated(4));
        case Damage::MarkerInData:
            return out.insert(middle, "\xFF\xD9");
        case Damage::ExtraneousBytes:
            // With no 0xFF among them, a decoder looking for the next marker can skip these bytes.
            // markers() does not skip, so it throws on this result.
            return out.insert(sos, QByteArray("\x00\x2A\x00", 3));
    }
    return out;
}

QByteArray withPictureIndex(const QByteArray& primary, const std::vector<QByteArray>& others,
                            const IndexOptions& options) {
    QByteArray tiff;
    const auto u16 = [&](unsigned value) {
        const char high = char(value >> 8 & 0xFF), low = char(value & 0xFF);
        tiff += options.littleEndian ? low : high;
        tiff += options.littleEndian ? high : low;
    };
    const auto u32 = [&](unsigned value) {
        if (options.littleEndian) {
            u16(value & 0xFFFF);
            u16(value >> 16);
        } else {
            u16(value >> 16);
            u16(value & 0xFFFF);
        }
    };
    // The value is written as a full 32-bit number, which suits the types used here; a big-endian
    // SHORT would land in the wrong half.
    const auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    const unsigned pictures = unsigned(others.size()) + 1;
    constexpr unsigned kIndexAt = 8;
    // Index offsets count from the byte-order mark. The three-entry directory ends at 8 + 2 + 36 +
    // 4 = 50, and with two pictures of 16 bytes each the attributes start at 82.
    const unsigned entriesAt = kIndexAt + 2 + 3 * 12 + 4;
    const unsigned attributesAt = entriesAt + 16 * pictures;
    tiff += options.littleEndian ? QByteArray("II\x2A\x00", 4) : QByteArray("MM\x00\x2A", 4);
    u32(kIndexAt);
    u16(3);
    entry(0xB000, 7, 4, 0);  // MPFVersion "0100", written below
    // The version is text, so it overwrites the value just written and escapes the byte order.
    tiff.replace(tiff.size() - 4, 4, "0100");
    entry(0xB001, 4, 1, pictures);               // NumberOfImages
    entry(0xB002, 7, 16 * pictures, entriesAt);  // MPEntry
    u32(attributesAt);
    // The entries, their sizes and offsets filled in once the file is put together.
    const qsizetype firstEntry = tiff.size();
    for (unsigned i = 0; i < pictures; ++i) {
        u32(i == 0 ? 0x20030000 : 0);  // the representative primary; pictures of no set type
        u32(0);
        u32(0);
        u16(0);
        u16(0);
    }
    u16(2);
    entry(0xB000, 7, 4, 0);
    tiff.replace(tiff.size() - 4, 4, "0100");
    entry(0xB101, 4, 1, 1);  // MPIndividualNum
    u32(0);

    QByteArray out = withSegments(primary, {{0xE2, QByteArray("MPF\0", 4) + tiff}});
    // File position of the byte-order mark, the origin that `put` and the picture offsets share.
    const qsizetype header = out.indexOf(QByteArray("MPF\0", 4)) + 4;
    const auto put = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i) {
            const int shift = options.littleEndian ? 8 * i : 24 - 8 * i;
            out[header + at + i] = char(value >> shift & 0xFF);
        }
    };
    // The primary's size includes the index segment, so it is known only now. Its offset stays 0,
    // as the format prescribes for the first picture.
    put(firstEntry + 4, quint32(out.size()));
    qsizetype next = out.size();
    for (std::size_t i = 0; i < others.size(); ++i) {
        const qsizetype at = firstEntry + 16 * qsizetype(i + 1);
        // The offset `header` from the origin lies at file position 2 * header, near the primary's
        // start. The last picture is still appended.
        const bool inside = options.intoPrimary && i + 1 == others.size();
        put(at + 4, quint32(others[i].size()));
        // With the origin at 28 and a primary of 5000 bytes, the first other picture gets offset
        // 4972, and after 1000 bytes the next gets 5972.
        put(at + 8, quint32(inside ? header : next - header));
        next += others[i].size();
    }
    for (const QByteArray& other : others)
        out += other;
    return out;
}

}  // namespace tessoral::test
