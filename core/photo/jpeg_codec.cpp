#include "core/photo/jpeg_codec.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <QScopeGuard>
#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/files/file_errors.h"
#include "core/files/native_name.h"
#include "core/photo/exif_orientation.h"
#include "core/photo/photo_metadata.h"

namespace tessoral {

namespace {

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_BGRX;  // QImage::Format_RGB32 in memory
#else
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_XRGB;
#endif

enum class Refusal { None, TooManyScans, TooMuchScanWork, Abandoned };

AppError refusalError(Refusal refusal) {
    if (refusal == Refusal::TooManyScans)
        return AppError(errorText(u"TooManyScans", "The photo has too many scans (more than %1).")
                            .arg(JpegCodec::kMaxScans));
    return AppError(
        errorText(u"TooManyScansForSize", "The photo has too many scans for its size."));
}

// libjpeg's fatal errors as the user reads them. Most mean a stream that is broken or of a kind
// no camera writes; the library's number goes along for a bug report.
AppError jpegError(int code) {
    QString what;
    if (code == JERR_NO_SOI)
        what = errorText(u"NotJpeg", "This is not a JPEG file.");
    else if (code == JERR_INPUT_EMPTY)
        what = errorText(u"EmptyFile", "The file is empty.");
    else
        what = errorText(u"Unreadable",
                         "The photo cannot be read: it is damaged, or of a kind this program "
                         "does not know.");
    return AppError(
        AppError::Parts{.what = what, .code = QStringLiteral("JPEG error #%1").arg(code)});
}

// The warnings that mean part of the picture is not in the file: libjpeg fills it with grey or
// noise and goes on, which must not end up in a signed photo. Stray bytes before a marker, which
// many cameras write, lose nothing.
bool isDamage(int code) {
    return code == JWRN_JPEG_EOF || code == JWRN_HUFF_BAD_CODE || code == JWRN_HIT_MARKER;
}

AppError damageError(int code) {
    QString reason;
    if (code == JWRN_JPEG_EOF)
        reason = errorText(u"EndsEarly", "its data ends early");
    else if (code == JWRN_HUFF_BAD_CODE)
        reason = errorText(u"BadCode", "its data holds an invalid code");
    else
        reason = errorText(u"PartMissing", "part of its data is missing");
    return AppError(
        AppError::Parts{.what = errorText(u"Damaged", "The photo is damaged: %1.").arg(reason),
                        .code = QStringLiteral("JPEG warning #%1").arg(code)});
}

qint64 blocksOf(const jpeg_component_info& component) {
    return qint64(component.width_in_blocks) * component.height_in_blocks;
}

// A stream's scans and the component blocks they pass over, against the limits the picture's
// size allows.
struct ScanTally {
    qint64 budget = 0;
    qint64 blocks = 0;
    int scans = 0;

    static ScanTally forFrame(const jpeg_decompress_struct& cinfo) {
        qint64 frame = 0;
        for (int c = 0; c < cinfo.num_components; ++c)
            frame += blocksOf(cinfo.comp_info[c]);
        return ScanTally{.budget = frame * JpegCodec::kMaxScanPasses};
    }
    // The scan whose header libjpeg read last.
    void countCurrent(const jpeg_decompress_struct& cinfo) {
        qint64 scan = 0;
        for (int i = 0; i < cinfo.comps_in_scan; ++i)
            scan += blocksOf(*cinfo.cur_comp_info[i]);
        count(scan);
    }
    void count(qint64 scanBlocks) {
        ++scans;
        blocks += scanBlocks;
    }
    Refusal refusal() const {
        if (scans > JpegCodec::kMaxScans)
            return Refusal::TooManyScans;
        return blocks > budget ? Refusal::TooMuchScanWork : Refusal::None;
    }
};

// The blocks of the components a scan header names. libjpeg stops at a component the frame lacks.
qint64 blocksNamed(const jpeg_decompress_struct& cinfo, const JOCTET* header, const JOCTET* end) {
    if (header == end)
        return 0;
    qint64 blocks = 0;
    const int count = header[0];
    for (int i = 0; i < count && header + 2 + 2 * i < end; ++i) {
        const int id = header[1 + 2 * i];
        for (int c = 0; c < cinfo.num_components; ++c) {
            if (cinfo.comp_info[c].component_id == id) {
                blocks += blocksOf(cinfo.comp_info[c]);
                break;
            }
        }
    }
    return blocks;
}

// Reads ahead through the markers of a multi-scan stream whose header libjpeg has just read, to
// refuse a stream that asks too much before libjpeg takes the memory for its coefficients. The
// markers are found as libjpeg finds them: anything up to a 0xFF is skipped, a run of 0xFF is
// fill, 0xFF00 is a stuffed byte and RSTn or TEM carry no length; the first EOI ends the stream.
// So every scan libjpeg would decode is counted here first.
Refusal scansAhead(const jpeg_decompress_struct& cinfo) {
    ScanTally tally = ScanTally::forFrame(cinfo);
    tally.countCurrent(cinfo);
    const JOCTET* at = cinfo.src->next_input_byte;
    const JOCTET* const end = at + cinfo.src->bytes_in_buffer;
    while (at < end && tally.scans <= JpegCodec::kMaxScans) {
        at = static_cast<const JOCTET*>(std::memchr(at, 0xFF, size_t(end - at)));
        if (!at)
            break;
        while (at < end && *at == 0xFF)
            ++at;
        if (at == end)
            break;
        const JOCTET code = *at++;
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8))
            continue;
        if (code == 0xD9 || end - at < 2)
            break;
        const int length = at[0] << 8 | at[1];
        const JOCTET* const next = at + std::min<std::ptrdiff_t>(std::max(length, 2), end - at);
        if (code == 0xDA)
            tally.count(blocksNamed(cinfo, at + 2, next));
        at = next;
    }
    return tally.refusal();
}

// What libjpeg's callbacks need, reached through the client_data field that libjpeg leaves to the
// application: the error exit's way back and the managers of the object they serve.
struct Context {
    jpeg_error_mgr errors;
    std::jmp_buf jump;
    int code = 0;
    int damage = 0;  // the first warning that says part of the picture is missing
    Refusal refusal = Refusal::None;
    jpeg_progress_mgr progress;
    std::stop_token stop;                             // asked at each progress call
    const jpeg_decompress_struct* scanned = nullptr;  // the decoder whose scans are counted
    ScanTally tally;
    int scansCounted = 0;
    jpeg_destination_mgr destination;
    JpegBuffer* output = nullptr;
    // Coefficient arrays from memory kept between photos, and libjpeg's own ways for the rest.
    CoefficientMemory* coefficients = nullptr;
    jpeg_memory_mgr library{};

    [[noreturn]] void leave(int msgCode) {
        code = msgCode;
        std::longjmp(jump, 1);
    }
};

}  // namespace

// Whole-image coefficient arrays in blocks of the codec's bitmap pool, which the photos of a run
// share and keep: libjpeg's own arrays are fresh memory for every photo, and the kernel's first
// touch of their pages, to zero them, costs more than decoding the blocks into them.
struct CoefficientMemory {
    struct Array {
        QImage memory;  // over a block of the pool; its pixels are the coefficients
        std::unique_ptr<JBLOCKROW[]> rows;
        std::size_t rowCapacity = 0;
        JDIMENSION blocksPerRow = 0;
        JDIMENSION numRows = 0;
        bool preZero = false;
        bool realized = false;
    };
    std::vector<std::unique_ptr<Array>> arrays;  // at fixed addresses, which libjpeg holds
    std::size_t used = 0;                        // by the photo in hand
    BitmapPool* pool = nullptr;

    // Gives the arrays' blocks back to the pool.
    void release() {
        for (const std::unique_ptr<Array>& array : arrays)
            array->memory = QImage();
        used = 0;
    }

    bool owns(jvirt_barray_ptr array) const {
        for (std::size_t i = 0; i < used; ++i) {
            if (reinterpret_cast<jvirt_barray_ptr>(arrays[i].get()) == array)
                return true;
        }
        return false;
    }
};

void CoefficientMemoryFree::operator()(CoefficientMemory* memory) const {
    delete memory;
}

namespace {

template <typename Info>
Context& contextOf(Info* cinfo) {
    return *static_cast<Context*>(cinfo->client_data);
}

jvirt_barray_ptr requestBlocks(j_common_ptr cinfo, int pool, boolean preZero,
                               JDIMENSION blocksPerRow, JDIMENSION numRows, JDIMENSION maxAccess) {
    Context& context = contextOf(cinfo);
    if (pool != JPOOL_IMAGE)
        return context.library.request_virt_barray(cinfo, pool, preZero, blocksPerRow, numRows,
                                                   maxAccess);
    CoefficientMemory& memory = *context.coefficients;
    if (memory.used == memory.arrays.size()) {
        auto* array = new (std::nothrow) CoefficientMemory::Array;
        if (!array)
            context.leave(JERR_OUT_OF_MEMORY);
        memory.arrays.emplace_back(array);  // room reserved beforehand
    }
    CoefficientMemory::Array& array = *memory.arrays[memory.used++];
    array.blocksPerRow = blocksPerRow;
    array.numRows = numRows;
    array.preZero = preZero;
    array.realized = false;
    return reinterpret_cast<jvirt_barray_ptr>(&array);
}

void realizeBlocks(j_common_ptr cinfo) {
    Context& context = contextOf(cinfo);
    CoefficientMemory& memory = *context.coefficients;
    for (std::size_t i = 0; i < memory.used; ++i) {
        CoefficientMemory::Array& array = *memory.arrays[i];
        if (array.realized)
            continue;
        const std::size_t bytes = std::size_t(array.blocksPerRow) * array.numRows * sizeof(JBLOCK);
        // As a picture of lines of 4 KiB, which is all the pool deals in.
        constexpr int kLine = 1024;  // pixels of 4 bytes
        const auto lines = qint64((bytes + kLine * 4 - 1) / (kLine * 4));
        bool taken = lines <= std::numeric_limits<int>::max();
        try {
            if (taken)
                array.memory = memory.pool->take(QSize(kLine, int(std::max<qint64>(lines, 1))),
                                                 QImage::Format_RGB32);
        } catch (...) {  // no exception may cross libjpeg's frames
            taken = false;
        }
        if (array.rowCapacity < array.numRows) {
            array.rows.reset(new (std::nothrow) JBLOCKROW[array.numRows]);
            array.rowCapacity = array.rows ? array.numRows : 0;
        }
        if (!taken || array.memory.isNull() || !array.rows)
            context.leave(JERR_OUT_OF_MEMORY);
        auto* blocks = reinterpret_cast<JBLOCKROW>(array.memory.bits());
        if (array.preZero)
            std::memset(blocks, 0, bytes);
        for (JDIMENSION row = 0; row < array.numRows; ++row)
            array.rows[row] = blocks + std::size_t(row) * array.blocksPerRow;
        array.realized = true;
    }
    context.library.realize_virt_arrays(cinfo);
}

JBLOCKARRAY accessBlocks(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION startRow,
                         JDIMENSION numRows, boolean writable) {
    Context& context = contextOf(cinfo);
    if (!context.coefficients->owns(ptr))
        return context.library.access_virt_barray(cinfo, ptr, startRow, numRows, writable);
    auto& array = *reinterpret_cast<CoefficientMemory::Array*>(ptr);
    if (!array.realized || startRow + numRows > array.numRows)
        context.leave(JERR_BAD_VIRTUAL_ACCESS);
    return array.rows.get() + startRow;
}

[[noreturn]] void jumpOut(j_common_ptr cinfo) {
    contextOf(cinfo).leave(cinfo->err->msg_code);
}

// Warnings are no failure: the decode goes as far as the data does, and what it found missing is
// noted for whoever must not take such a picture for the photo.
void noteWarning(j_common_ptr cinfo, int level) {
    Context& context = contextOf(cinfo);
    if (level < 0 && context.damage == 0 && isDamage(cinfo->err->msg_code))
        context.damage = cinfo->err->msg_code;
}
void dropOutput(j_common_ptr) {}

// Holds libjpeg to the limits as it starts each scan, in case its reading of a damaged stream
// ever parts from scansAhead's, and leaves a decode that is no longer wanted. libjpeg calls it
// every few rows and, for a multi-scan stream, every few block rows of each scan.
void checkScans(j_common_ptr cinfo) {
    Context& context = contextOf(cinfo);
    if (context.stop.stop_requested()) {
        context.refusal = Refusal::Abandoned;
        context.leave(0);
    }
    const jpeg_decompress_struct& scanned = *context.scanned;
    if (scanned.input_scan_number == context.scansCounted)
        return;
    context.scansCounted = scanned.input_scan_number;
    context.tally.countCurrent(scanned);
    context.refusal = context.tally.refusal();
    if (context.refusal != Refusal::None)
        context.leave(cinfo->err->msg_code);
}

void startDestination(j_compress_ptr cinfo) {
    const JpegBuffer& out = *contextOf(cinfo).output;
    cinfo->dest->next_output_byte = out.bytes.get();
    cinfo->dest->free_in_buffer = out.capacity;
}

boolean growDestination(j_compress_ptr cinfo) {
    Context& context = contextOf(cinfo);
    JpegBuffer& out = *context.output;
    const std::size_t used = out.capacity;
    const std::size_t grown = used * 2;
    auto* bigger = static_cast<unsigned char*>(std::realloc(out.bytes.get(), grown));
    if (!bigger)
        context.leave(JERR_OUT_OF_MEMORY);
    static_cast<void>(out.bytes.release());  // realloc has taken it over
    out.bytes.reset(bigger);
    out.capacity = grown;
    cinfo->dest->next_output_byte = bigger + used;
    cinfo->dest->free_in_buffer = grown - used;
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo) {
    JpegBuffer& out = *contextOf(cinfo).output;
    out.size = out.capacity - cinfo->dest->free_in_buffer;
}

// Points `manager`'s whole-image coefficient arrays at `memory`.
void useCoefficientMemory(jpeg_memory_mgr& manager, Context& context, CoefficientMemory& memory) {
    memory.arrays.reserve(memory.arrays.size() + MAX_COMPONENTS);
    context.coefficients = &memory;
    context.library = manager;
    manager.request_virt_barray = requestBlocks;
    manager.realize_virt_arrays = realizeBlocks;
    manager.access_virt_barray = accessBlocks;
}

// One libjpeg object with its callbacks' context. It is destroyed with the C++ object also when
// making it failed halfway: destroying a zeroed or partly made object is safe in libjpeg.
template <typename Info, void (*destroy)(Info*)>
class JpegObject {
public:
    JpegObject(const JpegObject&) = delete;
    JpegObject& operator=(const JpegObject&) = delete;

    Info& info() { return cinfo_; }

    // Runs `step` with libjpeg's error exit pointed at this frame; false when the exit was taken.
    // Steps call libjpeg and touch plain memory only, so the jump never passes an object with a
    // destructor.
    template <typename Step>
    bool tryRun(Step&& step) {
        if (setjmp(context_.jump))
            return false;
        step();
        return true;
    }

    // The same, with libjpeg's failure thrown as an AppError from this C++ frame.
    template <typename Step>
    void run(Step&& step) {
        if (tryRun(step))
            return;
        if (context_.refusal == Refusal::Abandoned)
            throw DecodeAbandoned();
        if (context_.refusal != Refusal::None)
            throw refusalError(context_.refusal);
        // A stream cut short in its header fails for want of what was cut.
        if (context_.damage != 0)
            throw damageError(context_.damage);
        throw jpegError(context_.code);
    }

    // Whole-image coefficient arrays come from `memory`, which the photo before may have left.
    void keepCoefficientsIn(CoefficientMemory& memory) {
        useCoefficientMemory(*cinfo_.mem, context_, memory);
    }

protected:
    JpegObject() {
        jpeg_std_error(&context_.errors);
        context_.errors.error_exit = jumpOut;
        context_.errors.emit_message = noteWarning;
        context_.errors.output_message = dropOutput;
        cinfo_.err = &context_.errors;
        cinfo_.client_data = &context_;  // kept by jpeg_create_*, whose failures need it already
    }
    ~JpegObject() { destroy(&cinfo_); }

    Context context_{};
    Info cinfo_{};
};

class Decompressor : public JpegObject<jpeg_decompress_struct, jpeg_destroy_decompress> {
public:
    // The first warning of damage met so far, 0 when none.
    int damage() const { return context_.damage; }

    Decompressor() {
        run([&] { jpeg_create_decompress(&cinfo_); });
    }

    // With `keepProfile`, the colour profile's segments are kept for rgbProfile.
    void readHeader(const QByteArray& data, bool keepProfile = false) {
        run([&] {
            jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long>(data.size()));
            if (keepProfile)
                jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
            jpeg_read_header(&cinfo_, TRUE);
        });
    }

    // The stream's colour profile where it describes the pictures the encoder makes of it: an RGB
    // profile of a three-component photo. Grey and CMYK photos are written as RGB, which their
    // profiles do not describe. Empty otherwise, and for a profile whose segments do not agree.
    QByteArray rgbProfile() {
        if (cinfo_.num_components != 3 ||
            (cinfo_.jpeg_color_space != JCS_YCbCr && cinfo_.jpeg_color_space != JCS_RGB))
            return {};
        JOCTET* bytes = nullptr;
        unsigned int length = 0;
        bool found = false;
        if (!tryRun([&] { found = jpeg_read_icc_profile(&cinfo_, &bytes, &length); }))
            return {};
        const std::unique_ptr<JOCTET, void (*)(void*)> owned(bytes, std::free);
        constexpr unsigned int kColourSpaceAt = 16;  // in the profile's header
        if (!found || length < 128 || std::memcmp(bytes + kColourSpaceAt, "RGB ", 4) != 0)
            return {};
        return QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length));
    }

    // Refuses a stream whose scans ask too much, now or as libjpeg meets them, and gives up as soon
    // as `stop` is requested.
    void limitScans(std::stop_token stop) {
        context_.stop = std::move(stop);
        bool multiScan = false;
        run([&] { multiScan = jpeg_has_multiple_scans(&cinfo_); });
        if (multiScan) {
            if (const Refusal refusal = scansAhead(cinfo_); refusal != Refusal::None)
                throw refusalError(refusal);
        }
        context_.tally = ScanTally::forFrame(cinfo_);
        context_.progress.progress_monitor = checkScans;
        context_.scanned = &cinfo_;
        cinfo_.progress = &context_.progress;
    }
};

// Collects the encoded stream in `output`, growing it as needed.
class Compressor : public JpegObject<jpeg_compress_struct, jpeg_destroy_compress> {
public:
    explicit Compressor(JpegBuffer& output) {
        run([&] { jpeg_create_compress(&cinfo_); });
        context_.output = &output;
        context_.destination.init_destination = startDestination;
        context_.destination.empty_output_buffer = growDestination;
        context_.destination.term_destination = finishDestination;
        cinfo_.dest = &context_.destination;
    }
};

QRgb cmykToRgb(const uchar* cmyk) {
    const unsigned k = cmyk[3];
    return qRgb(int(cmyk[0] * k / 255), int(cmyk[1] * k / 255), int(cmyk[2] * k / 255));
}

// Reads the file to its end: the size it had when opened is where the buffer starts, not a promise.
// Returns 0, or the errno of the read that failed.
int readToEnd(int fd, qsizetype expected, QByteArray& bytes) {
    bytes.resize(expected + 1);  // the byte more lets the read that finds the end need no growth
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd, bytes.data() + used, size_t(bytes.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        used += got;
    }
    bytes.truncate(used);
    return 0;
}

// The blocks of one component that a rectangle of whole MCUs covers, in a stream read as `cinfo`.
struct BlockSpan {
    JDIMENSION col = 0;
    JDIMENSION row = 0;
    JDIMENSION cols = 0;
    JDIMENSION rows = 0;
};

// Writes the photo's segments after the SOI (and JFIF), in the photo's order, with the colour
// profile where the photo had it.
void writeSegments(jpeg_compress_struct& cinfo, const PhotoMetadata::Written& metadata,
                   const QByteArray& profile) {
    const std::vector<PhotoMetadata::Segment>& segments = metadata.segments;
    for (std::size_t i = 0; i <= segments.size(); ++i) {
        if (i == metadata.profileAt && !profile.isEmpty())
            jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(profile.data()),
                                   unsigned(profile.size()));
        if (i < segments.size())
            jpeg_write_marker(&cinfo, segments[i].marker,
                              reinterpret_cast<const JOCTET*>(segments[i].body.data()),
                              unsigned(segments[i].body.size()));
    }
}

QSize mcuOf(const jpeg_decompress_struct& cinfo) {
    return QSize(cinfo.max_h_samp_factor * DCTSIZE, cinfo.max_v_samp_factor * DCTSIZE);
}

BlockSpan spanOf(const jpeg_decompress_struct& cinfo, const jpeg_component_info& component,
                 QRect mcus) {
    const QSize mcu = mcuOf(cinfo);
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
        const JBLOCKARRAY in = from->mem->access_virt_barray(from, source, span.row + r, 1, FALSE);
        const JBLOCKARRAY out = to->mem->access_virt_barray(to, target, toRow + r, 1, TRUE);
        std::memcpy(out[0] + toCol, in[0] + span.col, span.cols * sizeof(JBLOCK));
    }
}

// The photo at an eighth of its size as stored, from the average of each block: what the
// blocks hold at no cost beyond reading them.
QImage blockAverages(const jpeg_decompress_struct& cinfo, jvirt_barray_ptr* arrays) {
    const int width = int((cinfo.image_width + 7) / 8);
    const int height = int((cinfo.image_height + 7) / 8);
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    const int components = std::min(cinfo.num_components, 3);
    std::vector<int> values(std::size_t(width) * std::size_t(height) * std::size_t(components));
    auto* common = reinterpret_cast<j_common_ptr>(const_cast<jpeg_decompress_struct*>(&cinfo));
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const int q = component.quant_table ? component.quant_table->quantval[0] : 1;
        for (int y = 0; y < height; ++y) {
            const auto row = JDIMENSION(y * component.v_samp_factor / cinfo.max_v_samp_factor);
            if (row >= component.height_in_blocks)
                continue;
            const JBLOCKARRAY blocks =
                common->mem->access_virt_barray(common, arrays[c], row, 1, FALSE);
            for (int x = 0; x < width; ++x) {
                const auto col =
                    std::min(JDIMENSION(x * component.h_samp_factor / cinfo.max_h_samp_factor),
                             component.width_in_blocks - 1);
                values[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * components +
                       std::size_t(c)] = blocks[0][col][0] * q / 8 + 128;
            }
        }
    }
    const auto clamp = [](double v) { return std::clamp(int(v + 0.5), 0, 255); };
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int* v = &values[(std::size_t(y) * std::size_t(width) + std::size_t(x)) *
                                   std::size_t(components)];
            if (components == 1) {
                const int grey = clamp(v[0]);
                out[x] = qRgb(grey, grey, grey);
            } else if (cinfo.jpeg_color_space == JCS_RGB) {
                out[x] = qRgb(clamp(v[0]), clamp(v[1]), clamp(v[2]));
            } else {
                const double yy = v[0], cb = v[1] - 128, cr = v[2] - 128;
                out[x] = qRgb(clamp(yy + 1.402 * cr), clamp(yy - 0.344136 * cb - 0.714136 * cr),
                              clamp(yy + 1.772 * cb));
            }
        }
    }
    return picture;
}

JDIMENSION roundedUp(JDIMENSION value, int multiple) {
    const auto m = JDIMENSION(multiple);
    return (value + m - 1) / m * m;
}

// Makes room for at least `bytes` in `buffer`; false when memory runs out.
bool reserve(JpegBuffer& buffer, std::size_t bytes) {
    if (buffer.capacity >= bytes)
        return true;
    buffer = JpegBuffer{};  // the old block goes before the larger one is taken
    buffer.bytes.reset(static_cast<unsigned char*>(std::malloc(bytes)));
    buffer.capacity = buffer.bytes ? bytes : 0;
    return bool(buffer.bytes);
}

// Makes room for at least `bytes` in `buffer`, keeping what it holds; false when memory runs out.
bool grow(JpegBuffer& buffer, std::size_t bytes) {
    if (buffer.capacity >= bytes)
        return true;
    auto* bigger = static_cast<unsigned char*>(std::realloc(buffer.bytes.get(), bytes));
    if (!bigger)
        return false;
    static_cast<void>(buffer.bytes.release());  // realloc has taken it over
    buffer.bytes.reset(bigger);
    buffer.capacity = bytes;
    return true;
}

QImage greyPicture(QSize size) {
    QImage picture(size, QImage::Format_Indexed8);
    if (picture.isNull())
        return {};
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
    return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

BitmapPool::Block::Block(Block&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

BitmapPool::Block& BitmapPool::Block::operator=(Block&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(capacity_, other.capacity_);
    return *this;
}

BitmapPool::Block::~Block() {
    if (bytes_)
        ::munmap(bytes_, capacity_);
}

BitmapPool::Block BitmapPool::Block::map(std::size_t capacity) {
    constexpr std::uintptr_t kHugePage = 2 << 20;
    const std::size_t size = (capacity + kHugePage - 1) & ~(kHugePage - 1);
    void* area = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return {};
    // Cut to huge-page boundaries, so that every page of the block can be a huge one.
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        ::munmap(area, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a wish, not a need
    Block block;
    block.bytes_ = reinterpret_cast<uchar*>(aligned);
    block.capacity_ = size;
    return block;
}

struct BitmapPool::Lease {
    std::shared_ptr<BitmapPool> pool;
    Block block;
};

QImage BitmapPool::take(QSize size, QImage::Format format) {
    const int depth = format == QImage::Format_Indexed8 ? 8 : 32;
    const qsizetype stride = (qsizetype(size.width()) * depth + 31) / 32 * 4;  // as QImage pads
    const std::size_t needed = std::size_t(stride) * std::size_t(std::max(size.height(), 0));
    auto lease = std::make_unique<Lease>();
    lease->pool = shared_from_this();
    {
        const std::lock_guard lock(mutex_);
        // Room for every block, so that giving one back never allocates.
        free_.reserve(free_.size() + std::size_t(inUse_) + 1);
        largest_ = std::max(largest_, needed);
        auto fit = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->capacity() >= needed &&
                (fit == free_.end() || it->capacity() < fit->capacity()))
                fit = it;
        }
        if (fit != free_.end()) {
            lease->block = std::move(*fit);
            free_.erase(fit);
        } else {
            free_.clear();
            lease->block = Block::map(largest_);
            if (!lease->block.bytes())
                lease->block = Block::map(needed);
            if (!lease->block.bytes())
                return {};
        }
        mostInUse_ = std::max(mostInUse_, ++inUse_);
    }
    QImage image(lease->block.bytes(), size.width(), size.height(), stride, format,
                 &BitmapPool::giveBack, lease.get());
    if (image.isNull()) {  // Qt calls no clean-up for a picture it did not make
        giveBack(lease.release());
        return {};
    }
    static_cast<void>(lease.release());  // the picture's clean-up owns it now
    return image;
}

void BitmapPool::giveBack(void* info) {
    const std::unique_ptr<Lease> lease(static_cast<Lease*>(info));  // may end the pool, unlocked
    BitmapPool& pool = *lease->pool;
    const std::lock_guard lock(pool.mutex_);
    --pool.inUse_;
    pool.free_.push_back(std::move(lease->block));
}

void BitmapPool::trim() {
    const std::lock_guard lock(mutex_);
    free_.clear();
    largest_ = 0;
}

int BitmapPool::inUse() const {
    const std::lock_guard lock(mutex_);
    return inUse_;
}

int BitmapPool::mostInUse() const {
    const std::lock_guard lock(mutex_);
    return mostInUse_;
}

void JpegCodec::loadFromFile(const FilePath& path) {
    const auto cannotOpen = [&](int error) { return cannotOpenFile(path, error); };
    // By the name's own bytes: QFile would replace those that are not UTF-8.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw cannotOpen(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw cannotOpen(errno);
    const FileIdentity identity = FileIdentity::ofDescriptor(fd.get());
    if (const int error =
            readToEnd(fd.get(), qsizetype(std::max<off_t>(st.st_size, 0)), nextInput_))
        throw cannotOpen(error);
    try {
        take(nextInput_);
    } catch (const AppError& error) {
        throw error.withPath(path.display());
    }
    loadedPath_ = path;
    loadedIdentity_ = identity;
}

FileIdentity JpegCodec::saveToFile(const FilePath& path, const SaveOptions& options) const {
    const bool loadedThere = path == loadedPath_;
    std::optional<timespec> modified;
    if (options.keepFileDate && loadedThere && loadedIdentity_.known)
        modified = loadedIdentity_.modified;
    return replaceFileContents(path, data(), loadedThere ? loadedIdentity_ : FileIdentity{},
                               modified, options.keepInTrash);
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

void JpegCodec::adopt(const Loaded& photo) {
    input_.resize(0);
    loadedPath_ = photo.path;
    loadedIdentity_ = photo.identity;
    progressive_ = photo.progressive;
    storedSize_ = photo.storedSize;
    orientation_ = photo.orientation;
    dateTaken_ = photo.dateTaken;
    metadata_ = photo.metadata;
    holdsEncoded_ = false;
    damage_ = 0;  // a photo read elsewhere came through that reader's own check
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

    const qint64 pixels = qint64(cinfo.image_width) * cinfo.image_height;
    if (pixels > kMaxPixels)
        throw AppError(errorText(u"TooLarge", "The photo is too large (%1 × %2 pixels).")
                           .arg(cinfo.image_width)
                           .arg(cinfo.image_height));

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
    QImage::Format format = QImage::Format_RGB32;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE && !sketch) {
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
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> grays(cinfo.actual_number_of_colors);
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
            grays[i] = qRgb(cinfo.colormap[0][i], cinfo.colormap[0][i], cinfo.colormap[0][i]);
        picture.setColorTable(grays);
    }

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

    if (cmyk) {
        for (int y = 0; y < height; ++y) {
            auto* pixel = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < width; ++x)
                pixel[x] = cmykToRgb(reinterpret_cast<const uchar*>(pixel + x));
        }
    }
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
    const int width = picture_.width();
    const int height = picture_.height();
    const bool paletted = picture_.format() == QImage::Format_Indexed8;
    if (!paletted && picture_.format() != QImage::Format_RGB32)
        throw AppError(QStringLiteral("JPEG error: unsupported picture format"));

    const std::size_t wanted = std::size_t(width) * std::size_t(height) / 2 + 65536 +
                               std::size_t(metadata_.trailer().bytes().size());
    if (output_.capacity < wanted) {
        output_ = JpegBuffer{};  // the old block goes before the larger one is taken
        output_.bytes.reset(static_cast<unsigned char*>(std::malloc(wanted)));
        if (!output_.bytes)
            throw AppError(
                errorText(u"NoMemoryToEncode", "There is not enough memory to encode the photo."));
        output_.capacity = wanted;
    }

    // Done with the picture however this ends: its memory goes back to the next redraw.
    const StampedImage picture = std::move(picture_);
    // Made here, since libjpeg's frames below may hold no object with a destructor.
    const PhotoMetadata::Written metadata =
        metadata_.segmentsFor(MetadataEdit{QSize(width, height), true, options.removeLocation});
    const PhotoMetadata::Jfif jfif = metadata_.jfif();
    const QByteArray& profile = metadata_.iccProfile();

    // A paletted picture is expanded to RGB a few rows at a time.
    constexpr int kChunk = 16;
    const QList<QRgb> palette = picture.base().colorTable();
    std::vector<JSAMPLE> expanded(paletted ? std::size_t(width) * 3 * kChunk : 0);
    std::vector<JSAMPROW> rows(kChunk);

    Compressor compressor(output_);
    jpeg_compress_struct& cinfo = compressor.info();
    output_.size = 0;
    compressor.run([&] {
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.input_components = paletted ? 3 : 4;
        cinfo.in_color_space = paletted ? JCS_RGB : kRgb32Space;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        if (progressive_)
            jpeg_simple_progression(&cinfo);
        cinfo.JFIF_major_version = UINT8(jfif.major);
        cinfo.JFIF_minor_version = UINT8(jfif.minor);
        cinfo.density_unit = UINT8(jfif.resolution.unit);
        cinfo.X_density = UINT16(jfif.resolution.x);
        cinfo.Y_density = UINT16(jfif.resolution.y);
        jpeg_start_compress(&cinfo, TRUE);  // SOI and JFIF; the photo's segments follow
        writeSegments(cinfo, metadata, profile);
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
    holdsEncoded_ = true;
    leftOut_ = metadata.leftOut;
    appendTrailer(options.removeLocation);
}

BlockFallback JpegCodec::encodeBlocks(const BlockStamp& stamp, const EncodeOptions& options,
                                      QImage* sketch) {
    damage_ = 0;
    Decompressor decompressor;
    jpeg_decompress_struct& src = decompressor.info();
    decompressor.readHeader(input_, true);
    if (src.arith_code)
        return BlockFallback::Arithmetic;
    if (src.data_precision != 8)
        return BlockFallback::Precision;
    const bool grey = src.num_components == 1 && src.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && !(src.num_components == 3 &&
                   (src.jpeg_color_space == JCS_YCbCr || src.jpeg_color_space == JCS_RGB)))
        return BlockFallback::Colour;
    if (qint64(src.image_width) * src.image_height > kMaxPixels)
        throw AppError(errorText(u"TooLarge", "The photo is too large (%1 × %2 pixels).")
                           .arg(src.image_width)
                           .arg(src.image_height));

    // Where the stamp may draw, on the stored picture in whole MCUs; what it really changes is
    // known once it is drawn.
    const QSize stored(int(src.image_width), int(src.image_height));
    const QSize upright = uprightSize();
    const QRect ink = stamp.ink.adjusted(-1, -1, 1, 1) & QRect(QPoint(0, 0), upright);
    const QRect reach = alignedTo(uprightToStored(ink, stored, orientation_), mcuOf(src), stored);
    if (qint64(reach.width()) * reach.height() >
        qint64(double(stored.width()) * stored.height() * kMaxBlockShare))
        return BlockFallback::LargeStamp;

    if (!coefficients_)
        coefficients_.reset(new CoefficientMemory);
    coefficients_->release();
    coefficients_->pool = pool_.get();
    const auto release = qScopeGuard([&] { coefficients_->release(); });
    decompressor.keepCoefficientsIn(*coefficients_);
    decompressor.limitScans({});
    jvirt_barray_ptr* arrays = nullptr;
    decompressor.run([&] { arrays = jpeg_read_coefficients(&src); });
    damage_ = decompressor.damage();
    // Whatever the blocks missing were read as would be saved as the photo.
    if (damage_ != 0)
        throw *damage();
    if (sketch)
        *sketch = applyOrientation(blockAverages(src, arrays), orientation_);
    auto* common = reinterpret_cast<j_common_ptr>(&src);

    QRect changed;  // the MCUs re-encoded, stored
    JpegBuffer region;
    QByteArray regionStream;
    QImage pixels;
    if (!reach.isEmpty() &&
        !reserve(region, std::size_t(reach.width()) * std::size_t(reach.height()) * 3 + 4096))
        throw AppError(
            errorText(u"NoMemoryToEncode", "There is not enough memory to encode the photo."));
    if (!reach.isEmpty()) {
        // The blocks within reach, decoded as a stream of their own.
        {
            Compressor out(region);
            jpeg_compress_struct& cinfo = out.info();
            std::vector<jvirt_barray_ptr> copies(std::size_t(src.num_components));
            out.run([&] {
                jpeg_copy_critical_parameters(&src, &cinfo);
                cinfo.image_width = JDIMENSION(reach.width());
                cinfo.image_height = JDIMENSION(reach.height());
                for (int c = 0; c < src.num_components; ++c) {
                    const jpeg_component_info& component = src.comp_info[c];
                    const BlockSpan span = spanOf(src, component, reach);
                    copies[std::size_t(c)] = cinfo.mem->request_virt_barray(
                        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE,
                        roundedUp(span.cols, component.h_samp_factor),
                        roundedUp(span.rows, component.v_samp_factor),
                        JDIMENSION(component.v_samp_factor));
                }
                jpeg_write_coefficients(&cinfo, copies.data());
                for (int c = 0; c < src.num_components; ++c)
                    copyBlocks(common, arrays[c], spanOf(src, src.comp_info[c], reach),
                               reinterpret_cast<j_common_ptr>(&cinfo), copies[std::size_t(c)], 0,
                               0);
                jpeg_finish_compress(&cinfo);
            });
        }
        regionStream = QByteArray::fromRawData(reinterpret_cast<const char*>(region.bytes.get()),
                                               qsizetype(region.size));
        Decompressor regionIn;
        jpeg_decompress_struct& cinfo = regionIn.info();
        regionIn.readHeader(regionStream);
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.do_fancy_upsampling = TRUE;
        cinfo.out_color_space = grey ? JCS_GRAYSCALE : kRgb32Space;
        pixels = grey ? greyPicture(reach.size()) : QImage(reach.size(), QImage::Format_RGB32);
        if (pixels.isNull())
            throw AppError(
                errorText(u"NoMemoryToEncode", "There is not enough memory to encode the photo."));
        regionIn.run([&] {
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW row = pixels.scanLine(int(cinfo.output_scanline));
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
        });

        // Stamped upright, as the photo is seen, and turned back.
        QImage turned = applyOrientation(pixels, orientation_);
        stamp.draw(turned, storedToUpright(reach, stored, orientation_).topLeft());
        QImage stamped = applyOrientation(std::move(turned), inverseOrientation(orientation_));
        changed = alignedTo(changedPixels(pixels, stamped).translated(reach.topLeft()), mcuOf(src),
                            stored);
        pixels = stamped.copy(changed.translated(-reach.topLeft()));
    }

    if (!changed.isEmpty()) {
        // The stamped blocks quantized with the photo's own tables and sampling, then put in place.
        region.size = 0;
        {
            Compressor out(region);
            jpeg_compress_struct& cinfo = out.info();
            out.run([&] {
                jpeg_copy_critical_parameters(&src, &cinfo);
                cinfo.image_width = JDIMENSION(changed.width());
                cinfo.image_height = JDIMENSION(changed.height());
                cinfo.input_components = grey ? 1 : 4;
                cinfo.in_color_space = grey ? JCS_GRAYSCALE : kRgb32Space;
                cinfo.dct_method = JDCT_FLOAT;
                jpeg_start_compress(&cinfo, TRUE);
                while (cinfo.next_scanline < cinfo.image_height) {
                    JSAMPROW row = pixels.scanLine(int(cinfo.next_scanline));
                    jpeg_write_scanlines(&cinfo, &row, 1);
                }
                jpeg_finish_compress(&cinfo);
            });
        }
        regionStream = QByteArray::fromRawData(reinterpret_cast<const char*>(region.bytes.get()),
                                               qsizetype(region.size));
        Decompressor regionIn;
        jpeg_decompress_struct& cinfo = regionIn.info();
        regionIn.readHeader(regionStream);
        regionIn.run([&] {
            jvirt_barray_ptr* blocks = jpeg_read_coefficients(&cinfo);
            for (int c = 0; c < src.num_components; ++c) {
                const BlockSpan at = spanOf(src, src.comp_info[c], changed);
                BlockSpan whole = at;
                whole.col = 0;
                whole.row = 0;
                copyBlocks(reinterpret_cast<j_common_ptr>(&cinfo), blocks[c], whole, common,
                           arrays[c], at.col, at.row);
            }
        });
    }
    pixels = QImage();

    // Every block written again, in the photo's coding, with its markers.
    const PhotoMetadata::Written metadata =
        metadata_.segmentsFor(MetadataEdit{stored, false, options.removeLocation});
    QByteArray profile;
    {
        JOCTET* bytes = nullptr;
        unsigned int length = 0;
        if (decompressor.tryRun([&] { jpeg_read_icc_profile(&src, &bytes, &length); }) && bytes)
            profile = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length));
        std::free(bytes);
    }
    // About as large as the photo was.
    if (!reserve(output_, std::size_t(input_.size()) + std::size_t(input_.size()) / 8 + 65536))
        throw AppError(
            errorText(u"NoMemoryToEncode", "There is not enough memory to encode the photo."));
    Compressor compressor(output_);
    compressor.keepCoefficientsIn(*coefficients_);  // to read the arrays the decoder filled
    jpeg_compress_struct& cinfo = compressor.info();
    output_.size = 0;
    compressor.run([&] {
        jpeg_copy_critical_parameters(&src, &cinfo);
        if (progressive_)
            jpeg_simple_progression(&cinfo);
        cinfo.write_JFIF_header = src.saw_JFIF_marker;
        jpeg_write_coefficients(&cinfo, arrays);
        writeSegments(cinfo, metadata, profile);
        jpeg_finish_compress(&cinfo);
    });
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
    if (!grow(output_, size))
        throw AppError(
            errorText(u"NoMemoryToEncode", "There is not enough memory to encode the photo."));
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
