#include "core/photo/jpeg_limits.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "core/files/file_errors.h"

namespace tessoral {

namespace {

qint64 blocksOf(const jpeg_component_info& component) {
    return qint64(component.width_in_blocks) * component.height_in_blocks;
}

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

}  // namespace

void checkPixels(qint64 width, qint64 height) {
    if (width * height > kMaxPixels)
        throw AppError(errorText(u"TooLarge", "The photo is too large (%1 × %2 pixels).")
                           .arg(width)
                           .arg(height));
}

AppError refusalError(Refusal refusal) {
    if (refusal == Refusal::TooManyScans)
        return AppError(errorText(u"TooManyScans", "The photo has too many scans (more than %1).")
                            .arg(kMaxScans));
    return AppError(
        errorText(u"TooManyScansForSize", "The photo has too many scans for its size."));
}

ScanTally ScanTally::forFrame(const jpeg_decompress_struct& cinfo) {
    qint64 frame = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        frame += blocksOf(cinfo.comp_info[c]);
    return ScanTally{.budget = frame * kMaxScanPasses};
}

void ScanTally::countCurrent(const jpeg_decompress_struct& cinfo) {
    qint64 scan = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i)
        scan += blocksOf(*cinfo.cur_comp_info[i]);
    count(scan);
}

// The markers are found as libjpeg finds them: anything up to a 0xFF is skipped, a run of 0xFF is
// fill, 0xFF00 is a stuffed byte and RSTn or TEM carry no length; the first EOI ends the stream.
// So every scan libjpeg would decode is counted here first.
Refusal scansAhead(const jpeg_decompress_struct& cinfo) {
    ScanTally tally = ScanTally::forFrame(cinfo);
    tally.countCurrent(cinfo);
    const JOCTET* at = cinfo.src->next_input_byte;
    const JOCTET* const end = at + cinfo.src->bytes_in_buffer;
    while (at < end && tally.scans <= kMaxScans) {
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

}  // namespace tessoral
