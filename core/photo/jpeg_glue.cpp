/*
 * Connects libjpeg to the codec's C++ code: errors, block memory, progress checks and output go
 * through callbacks that find their shared state through the struct's client_data. A failing
 * callback records what it must and leaves through the context, so no exception passes through
 * libjpeg's C frames. For decoding, the header is read first, then the scan limits are set, and
 * only then does decompression start. For encoding, the destination writes straight into a
 * caller's buffer that grows as needed. Coefficient arrays can be taken over from libjpeg, so that
 * their memory comes from the picture pool.
 */
#include "core/photo/jpeg_glue.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <jerror.h>

#include "core/files/file_errors.h"
#include "core/photo/bitmap_pool.h"

namespace tessoral {

// Most fatal errors mean a stream that is broken or of a kind no camera writes.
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

// The last branch also words JWRN_HIT_MARKER, a marker met inside the data, as a missing part.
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

AppError noMemoryToEncode() {
    return AppError(
        errorText(u"NoMemoryToEncode", "There is not enough memory to encode the photo."));
}

namespace {

// The warnings that mean part of the picture is not in the file: libjpeg fills it with grey or
// noise and goes on, which must not end up in a signed photo. Stray bytes before a marker, which
// many cameras write, lose nothing.
bool isDamage(int code) {
    return code == JWRN_JPEG_EOF || code == JWRN_HUFF_BAD_CODE || code == JWRN_HIT_MARKER;
}

template <typename Info>
JpegContext& contextOf(Info* cinfo) {
    // The cast checks nothing: client_data must already point to the JpegContext when libjpeg
    // makes its first callback.
    return *static_cast<JpegContext*>(cinfo->client_data);
}

// Stands in for libjpeg's request of a block array, but only notes the dimensions; realizeBlocks
// takes the memory later. maxAccess is ignored for our arrays because the whole of each one is
// held in memory.
jvirt_barray_ptr requestBlocks(j_common_ptr cinfo, int pool, boolean preZero,
                               JDIMENSION blocksPerRow, JDIMENSION numRows, JDIMENSION maxAccess) {
    JpegContext& context = contextOf(cinfo);
    if (pool != JPOOL_IMAGE)
        return context.library.request_virt_barray(cinfo, pool, preZero, blocksPerRow, numRows,
                                                   maxAccess);
    CoefficientMemory& memory = *context.coefficients;
    // Arrays below `used` are given out and those from `used` on are left for reuse, so a new one
    // is made only when none is left.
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
    // libjpeg treats the handle as opaque and only passes it back, so accessBlocks can turn it
    // into our Array again.
    return reinterpret_cast<jvirt_barray_ptr>(&array);
}

void realizeBlocks(j_common_ptr cinfo) {
    JpegContext& context = contextOf(cinfo);
    CoefficientMemory& memory = *context.coefficients;
    for (std::size_t i = 0; i < memory.used; ++i) {
        CoefficientMemory::Array& array = *memory.arrays[i];
        // libjpeg may realize more than once, after further requests; arrays already realized keep
        // their memory and contents.
        if (array.realized)
            continue;
        const std::size_t bytes = std::size_t(array.blocksPerRow) * array.numRows * sizeof(JBLOCK);
        // As a picture of lines of 4 KiB, which is all the pool deals in.
        constexpr int kLine = 1024;  // pixels of 4 bytes
        // Rounded up to whole lines: 100 by 75 blocks of 128 bytes are 960000 bytes, which need
        // 235 lines of 4096. Lines of 1024 RGB32 pixels have no padding, so the blocks run on from
        // one line to the next.
        const auto lines = qint64((bytes + kLine * 4 - 1) / (kLine * 4));
        bool taken = lines <= std::numeric_limits<int>::max();
        try {
            if (taken)
                array.memory = memory.pool->take(QSize(kLine, int(std::max<qint64>(lines, 1))),
                                                 QImage::Format_RGB32);
        } catch (...) {  // no exception may cross libjpeg's frames
            // Only noted here, so that the jump out happens after the handler has ended and the
            // exception is released.
            taken = false;
        }
        // The row table only grows. When the allocation fails its capacity becomes 0, so a later
        // photo does not take the missing table for a usable one.
        if (array.rowCapacity < array.numRows) {
            array.rows.reset(new (std::nothrow) JBLOCKROW[array.numRows]);
            array.rowCapacity = array.rows ? array.numRows : 0;
        }
        if (!taken || array.memory.isNull() || !array.rows)
            context.leave(JERR_OUT_OF_MEMORY);
        auto* blocks = reinterpret_cast<JBLOCKROW>(array.memory.bits());
        // Memory from the pool can still hold an earlier picture, so an array that libjpeg expects
        // to start at zero must be cleared.
        if (array.preZero)
            std::memset(blocks, 0, bytes);
        for (JDIMENSION row = 0; row < array.numRows; ++row)
            array.rows[row] = blocks + std::size_t(row) * array.blocksPerRow;
        array.realized = true;
    }
    // libjpeg still has to realize its own arrays: the sample arrays, and any block arrays that
    // requestBlocks passed on.
    context.library.realize_virt_arrays(cinfo);
}

JBLOCKARRAY accessBlocks(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION startRow,
                         JDIMENSION numRows, boolean writable) {
    JpegContext& context = contextOf(cinfo);
    // A handle may be libjpeg's own, from a request passed on to it, and must not be read as our
    // Array.
    if (!context.coefficients->owns(ptr))
        return context.library.access_virt_barray(cinfo, ptr, startRow, numRows, writable);
    auto& array = *reinterpret_cast<CoefficientMemory::Array*>(ptr);
    // The rows asked for must lie within the array: with 75 rows, 2 from row 74 on would end at 76
    // and are refused.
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
    JpegContext& context = contextOf(cinfo);
    // libjpeg passes a negative level for warnings and zero or more for trace messages. Only the
    // first damage is kept, as later warnings often follow from it.
    if (level < 0 && context.damage == 0 && isDamage(cinfo->err->msg_code))
        context.damage = cinfo->err->msg_code;
}
void dropOutput(j_common_ptr) {}

// Holds libjpeg to the limits as it starts each scan, in case its reading of a damaged stream
// ever parts from scansAhead's, and leaves a decode that is no longer wanted. libjpeg calls it
// every few rows and, for a multi-scan stream, every few block rows of each scan.
void checkScans(j_common_ptr cinfo) {
    JpegContext& context = contextOf(cinfo);
    // Asked before the scan number is compared, so that a stop is noticed on every call and not
    // just when a new scan begins.
    if (context.stop.stop_requested()) {
        context.refusal = Refusal::Abandoned;
        context.leave(0);
    }
    const jpeg_decompress_struct& scanned = *context.scanned;
    // The monitor runs many times in a scan, but each scan may be added to the tally only once.
    if (scanned.input_scan_number == context.scansCounted)
        return;
    context.scansCounted = scanned.input_scan_number;
    context.tally.countCurrent(scanned);
    context.refusal = context.tally.refusal();
    if (context.refusal != Refusal::None)
        context.leave(cinfo->err->msg_code);
}

// The buffer needs some capacity before compression starts: growDestination doubles it, and
// doubling 0 gives no room.
void startDestination(j_compress_ptr cinfo) {
    const JpegBuffer& out = *contextOf(cinfo).output;
    cinfo->dest->next_output_byte = out.bytes.get();
    cinfo->dest->free_in_buffer = out.capacity;
}

boolean growDestination(j_compress_ptr cinfo) {
    JpegContext& context = contextOf(cinfo);
    JpegBuffer& out = *context.output;
    // libjpeg calls this when the buffer is full and expects all of it to be taken as written, so
    // the capacity is the number of bytes used. From 65536 bytes it grows to 131072 and writing
    // goes on at offset 65536. The pointer is set anew because growing may move the bytes.
    const std::size_t used = out.capacity;
    if (!out.grow(used * 2))
        context.leave(JERR_OUT_OF_MEMORY);
    cinfo->dest->next_output_byte = out.bytes.get() + used;
    cinfo->dest->free_in_buffer = out.capacity - used;
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo) {
    JpegBuffer& out = *contextOf(cinfo).output;
    // The size is known only once compression finishes: a capacity of 131072 with 31072 bytes free
    // gives 100000.
    out.size = out.capacity - cinfo->dest->free_in_buffer;
}

}  // namespace

JpegContext::JpegContext() {
    // Must come first: it fills in every handler, and would overwrite the three replaced below.
    jpeg_std_error(&errors);
    errors.error_exit = jumpOut;
    errors.emit_message = noteWarning;
    errors.output_message = dropOutput;
}

void useCoefficientMemory(jpeg_memory_mgr& manager, JpegContext& context,
                          CoefficientMemory& memory) {
    // Room for one array per component, so that emplace_back in requestBlocks never reallocates
    // and so cannot throw inside libjpeg's frames.
    memory.arrays.reserve(memory.arrays.size() + MAX_COMPONENTS);
    context.coefficients = &memory;
    // A copy of libjpeg's own functions, taken before they are replaced. Copied afterwards, or by
    // a second call on the same manager, it would hold ours, and passing a request on would
    // recurse without end.
    context.library = manager;
    manager.request_virt_barray = requestBlocks;
    manager.realize_virt_arrays = realizeBlocks;
    manager.access_virt_barray = accessBlocks;
}

Decompressor::Decompressor() {
    run([&] { jpeg_create_decompress(&cinfo_); });
}

void Decompressor::readHeader(const QByteArray& data, bool keepProfile) {
    run([&] {
        // libjpeg reads from these bytes in place, so `data` must stay alive and unchanged until
        // decoding is over.
        jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char*>(data.constData()),
                     static_cast<unsigned long>(data.size()));
        // Has to be asked for before the header is read, since markers are otherwise skipped.
        // 0xFFFF keeps each one whole.
        if (keepProfile)
            jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&cinfo_, TRUE);
    });
}

// Gives the embedded colour profile only for a three-component YCbCr or RGB photo whose profile is
// itself for RGB; otherwise the result is empty. It finds a profile only after readHeader was
// called with keepProfile.
QByteArray Decompressor::rgbProfile() {
    if (cinfo_.num_components != 3 ||
        (cinfo_.jpeg_color_space != JCS_YCbCr && cinfo_.jpeg_color_space != JCS_RGB))
        return {};
    JOCTET* bytes = nullptr;
    unsigned int length = 0;
    bool found = false;
    if (!tryRun([&] { found = jpeg_read_icc_profile(&cinfo_, &bytes, &length); }))
        return {};
    // libjpeg allocates the profile with malloc and leaves it to the caller, so it is freed on
    // each return below. The result is a copy.
    const std::unique_ptr<JOCTET, void (*)(void*)> owned(bytes, std::free);
    constexpr unsigned int kColourSpaceAt = 16;  // in the profile's header
    if (!found || length < 128 || std::memcmp(bytes + kColourSpaceAt, "RGB ", 4) != 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length));
}

// Call after readHeader and before decompression starts. A multi-scan stream is checked ahead, so
// one over the limits is refused before libjpeg takes memory for its coefficients; the monitor
// then keeps count during the decode.
void Decompressor::limitScans(std::stop_token stop) {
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

Compressor::Compressor(JpegBuffer& output) {
    run([&] { jpeg_create_compress(&cinfo_); });
    context_.output = &output;
    context_.destination.init_destination = startDestination;
    context_.destination.empty_output_buffer = growDestination;
    context_.destination.term_destination = finishDestination;
    // Set after creation, which clears the struct and would drop an earlier destination.
    cinfo_.dest = &context_.destination;
}

// Must run after jpeg_start_compress and before the first row of the picture, the only time
// libjpeg accepts such markers.
void writeSegments(jpeg_compress_struct& cinfo, const PhotoMetadata::Written& metadata,
                   const QByteArray& profile) {
    const std::vector<PhotoMetadata::Segment>& segments = metadata.segments;
    // Runs one step past the last segment so that the profile can also come at the end: with 2
    // segments and profileAt 2, it is written after both.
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

}  // namespace tessoral
