#include "core/photo/picture_trailer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <QtEndian>

#include "core/photo/exif_block.h"

namespace tessoral {

namespace {

constexpr int kApp1 = 0xE1;
constexpr int kApp2 = 0xE2;
constexpr int kStartOfScan = 0xDA;
constexpr QByteArrayView kMpfHeader("MPF\0", 4);
constexpr QByteArrayView kExifHeader("Exif\0\0", 6);
constexpr quint16 kMpEntryTag = 0xB002;
constexpr qsizetype kMpEntrySize = 16;

// Walks the markers of the stream `jpeg` as libjpeg reads them: anything up to a 0xFF is skipped
// (a scan's coded data, or stray bytes), a run of 0xFF is fill, 0xFF00 is a stuffed byte, RSTn,
// TEM and SOI carry no length, and every other marker a segment of the length it gives. Calls
// `visit(marker, at, size)` with each segment's body, until it returns false. Returns the place
// just after the first EOI, -1 when the stream ends (or the walk stops) before one.
template <typename Visit>
qsizetype walkMarkers(QByteArrayView jpeg, Visit visit) {
    const auto* bytes = reinterpret_cast<const uchar*>(jpeg.data());
    const qsizetype size = jpeg.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return -1;
    qsizetype at = 2;
    while (at < size) {
        const void* mark = std::memchr(bytes + at, 0xFF, std::size_t(size - at));
        if (!mark)
            return -1;
        at = static_cast<const uchar*>(mark) - bytes;
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at == size)
            return -1;
        const uchar code = bytes[at++];
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8))
            continue;
        if (code == 0xD9)
            return at;
        if (size - at < 2)
            return -1;
        const qsizetype length = bytes[at] << 8 | bytes[at + 1];
        if (length < 2 || length > size - at)
            return -1;  // cut short: libjpeg fails there too
        if (!visit(code, at + 2, length - 2))
            return -1;
        at += length;
    }
    return -1;
}

// Calls `visit(marker, at, size)` for each segment before the first scan.
template <typename Visit>
void headerSegments(QByteArrayView jpeg, Visit visit) {
    walkMarkers(jpeg, [&](int marker, qsizetype at, qsizetype size) {
        if (marker == kStartOfScan)
            return false;
        visit(marker, at, size);
        return true;
    });
}

// The body of the first MPF segment of the header of `jpeg`: its place, -1 when there is none.
qsizetype indexSegmentOf(QByteArrayView jpeg, qsizetype* size) {
    qsizetype found = -1;
    headerSegments(jpeg, [&](int marker, qsizetype at, qsizetype length) {
        if (found < 0 && marker == kApp2 && jpeg.sliced(at, length).startsWith(kMpfHeader)) {
            found = at;
            *size = length;
        }
    });
    return found;
}

// One picture of an MP Index: where its size and offset are in the index segment, and what they
// say. The offset counts from the MP header, the byte after "MPF\0"; the first picture's is 0.
struct MpEntry {
    qsizetype at = 0;  // of its size, the offset following
    quint32 size = 0;
    quint32 offset = 0;
};

// The index segment's TIFF data, in its byte order.
class MpIndex {
public:
    explicit MpIndex(QByteArrayView segment) : tiff_(segment.sliced(kMpfHeader.size())) {
        little_ = tiff_.startsWith(QByteArrayView("II\x2A\x00", 4));
    }

    bool valid() const { return little_ || tiff_.startsWith(QByteArrayView("MM\x00\x2A", 4)); }
    bool little() const { return little_; }

    std::optional<quint32> u32(qint64 at) const {
        if (at < 0 || at + 4 > tiff_.size())
            return std::nullopt;
        return little_ ? qFromLittleEndian<quint32>(tiff_.data() + at)
                       : qFromBigEndian<quint32>(tiff_.data() + at);
    }
    std::optional<quint16> u16(qint64 at) const {
        if (at < 0 || at + 2 > tiff_.size())
            return std::nullopt;
        return little_ ? qFromLittleEndian<quint16>(tiff_.data() + at)
                       : qFromBigEndian<quint16>(tiff_.data() + at);
    }

    // The MP Entry of the first directory, every picture in it; nullopt when it cannot be read.
    std::optional<std::vector<MpEntry>> entries() const {
        if (!valid())
            return std::nullopt;
        const std::optional<quint32> directory = u32(4);
        const std::optional<quint16> count = directory ? u16(*directory) : std::nullopt;
        if (!count)
            return std::nullopt;
        for (int i = 0; i < *count; ++i) {
            const qint64 entry = qint64(*directory) + 2 + qint64(i) * 12;
            const std::optional<quint16> tag = u16(entry);
            const std::optional<quint32> length = u32(entry + 4);
            const std::optional<quint32> valueAt = u32(entry + 8);
            if (!tag || !length || !valueAt)
                return std::nullopt;
            if (*tag != kMpEntryTag)
                continue;
            if (*length == 0 || *length % kMpEntrySize != 0 ||
                qint64(*valueAt) + qint64(*length) > tiff_.size())
                return std::nullopt;
            std::vector<MpEntry> out;
            for (qint64 at = *valueAt; at < qint64(*valueAt) + *length; at += kMpEntrySize) {
                out.push_back({qsizetype(kMpfHeader.size() + at + 4), *u32(at + 4), *u32(at + 8)});
            }
            return out;
        }
        return std::nullopt;
    }

private:
    QByteArrayView tiff_;
    bool little_ = false;
};

// The stream of the picture at `at` in `bytes`, with its Exif without GPS data, edited in place.
void removeLocationAt(QByteArray& bytes, qsizetype at) {
    const QByteArrayView picture = QByteArrayView(bytes).sliced(at);
    std::vector<std::pair<qsizetype, QByteArray>> edits;
    headerSegments(picture, [&](int marker, qsizetype body, qsizetype size) {
        const QByteArrayView segment = picture.sliced(body, size);
        if (marker != kApp1 || !segment.startsWith(kExifHeader))
            return;
        const QByteArrayView tiff = segment.sliced(kExifHeader.size());
        const std::optional<ExifBlock> exif = ExifBlock::parse(tiff.toByteArray());
        if (!exif)
            return;
        QByteArray edited = exif->withoutLocation();
        if (edited.size() == tiff.size() && edited != tiff)
            edits.emplace_back(at + body + kExifHeader.size(), std::move(edited));
    });
    for (const auto& [place, edited] : edits)
        std::copy(edited.begin(), edited.end(), bytes.begin() + place);
}

}  // namespace

qsizetype pictureEnd(QByteArrayView jpeg) {
    return walkMarkers(jpeg, [](int, qsizetype, qsizetype) { return true; });
}

struct PictureTrailer::Data {
    QByteArray bytes;
    Index index = Index::None;
    qint64 pictureEnd = 0;  // in the photo's file
    // The index segment's body as read, where its MP header was in the file, and its entries.
    QByteArray segment;
    qint64 headerAt = 0;
    bool little = false;
    std::vector<MpEntry> entries;
    std::vector<qsizetype> pictures;  // where the pictures that follow begin, in `bytes`
};

PictureTrailer PictureTrailer::read(QByteArrayView jpeg) {
    const qsizetype end = pictureEnd(jpeg);
    if (end < 0)
        return {};
    auto data = std::make_shared<Data>();
    data->bytes = jpeg.sliced(end).toByteArray();
    data->pictureEnd = end;
    qsizetype segmentSize = 0;
    if (const qsizetype segment = indexSegmentOf(jpeg, &segmentSize); segment >= 0) {
        data->segment = jpeg.sliced(segment, segmentSize).toByteArray();
        data->headerAt = segment + kMpfHeader.size();
        const MpIndex index(data->segment);
        if (std::optional<std::vector<MpEntry>> entries = index.entries()) {
            data->little = index.little();
            data->entries = std::move(*entries);
            bool reachable = true;
            for (const MpEntry& entry : data->entries) {
                // An entry of no size names no picture; offset 0 is the picture itself.
                if (entry.size == 0 || entry.offset == 0)
                    continue;
                const qint64 at = data->headerAt + entry.offset;
                if (at < end)
                    reachable = false;
                else if (at < jpeg.size())
                    data->pictures.push_back(qsizetype(at - end));
            }
            data->index = reachable ? Index::Kept : Index::LeftOut;
        } else if (!data->bytes.isEmpty()) {
            data->index = Index::LeftOut;
        }
    }
    // A picture right after this one, though no index names it.
    if (data->pictures.empty() && data->bytes.startsWith("\xFF\xD8"))
        data->pictures.push_back(0);
    if (data->bytes.isEmpty() && data->index == Index::None)
        return {};
    PictureTrailer trailer;
    trailer.data_ = std::move(data);
    return trailer;
}

QByteArrayView PictureTrailer::bytes() const {
    return data_ ? QByteArrayView(data_->bytes) : QByteArrayView();
}

PictureTrailer::Index PictureTrailer::index() const {
    return data_ ? data_->index : Index::None;
}

QByteArray PictureTrailer::bytesFor(bool removeLocation) const {
    if (!data_)
        return {};
    QByteArray out = data_->bytes;
    if (removeLocation) {
        for (const qsizetype at : data_->pictures)
            removeLocationAt(out, at);
    }
    return out;
}

bool PictureTrailer::rewriteIndex(char* stream, qsizetype size) const {
    if (!data_ || data_->index != Index::Kept)
        return false;
    const Data& data = *data_;
    qsizetype segmentSize = 0;
    const qsizetype segment = indexSegmentOf(QByteArrayView(stream, size), &segmentSize);
    if (segment < 0 || QByteArrayView(stream + segment, segmentSize) != data.segment)
        return false;
    const qint64 headerAt = segment + kMpfHeader.size();
    // The new values first: all of them fit, or nothing is written.
    std::vector<std::pair<qsizetype, quint32>> values;
    const auto fits = [](qint64 value) {
        return value >= 0 && value <= std::numeric_limits<quint32>::max();
    };
    for (const MpEntry& entry : data.entries) {
        if (entry.size == 0)
            continue;
        if (entry.offset == 0) {
            if (!fits(size))
                return false;
            values.emplace_back(entry.at, quint32(size));
            continue;
        }
        // As far past the new picture's end as it was past the old one's.
        const qint64 offset = size + (data.headerAt + entry.offset - data.pictureEnd) - headerAt;
        if (!fits(offset))
            return false;
        values.emplace_back(entry.at + 4, quint32(offset));
    }
    for (const auto& [at, value] : values) {
        char* place = stream + segment + at;
        if (data.little)
            qToLittleEndian(value, place);
        else
            qToBigEndian(value, place);
    }
    return true;
}

}  // namespace tessoral
