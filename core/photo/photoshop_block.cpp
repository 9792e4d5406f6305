#include "core/photo/photoshop_block.h"

#include <algorithm>

#include <QtEndian>

namespace tessoral {

namespace {

constexpr quint16 kIptc = 0x0404;
// The thumbnails of Photoshop 4 and of Photoshop 5 on.
constexpr quint16 kThumbnails[] = {0x0409, 0x040C};

quint16 bigEndian16(QByteArrayView bytes, qsizetype at) {
    return qFromBigEndian<quint16>(bytes.data() + at);
}

bool isThumbnail(quint16 id) {
    return std::find(std::begin(kThumbnails), std::end(kThumbnails), id) != std::end(kThumbnails);
}

}  // namespace

std::optional<PhotoshopBlock> PhotoshopBlock::parse(QByteArray resources) {
    PhotoshopBlock block;
    block.bytes_ = std::move(resources);
    const QByteArrayView bytes = block.bytes_;
    qsizetype at = 0;
    // Some writers pad the last segment with zeros.
    while (at < bytes.size() &&
           !std::all_of(bytes.begin() + at, bytes.end(), [](char c) { return c == '\0'; })) {
        // The signature ("8BIM"; "MeSa", "PHUT" ... from other programs), the id, the name as a
        // Pascal string padded to an even size, the size of the data and the data, padded so too.
        if (at + 4 + 2 + 2 > bytes.size())
            return std::nullopt;
        Resource resource;
        resource.begin = at;
        resource.id = bigEndian16(bytes, at + 4);
        const qsizetype nameSize = (1 + qsizetype(uchar(bytes[at + 6])) + 1) & ~qsizetype(1);
        const qsizetype sizeAt = at + 6 + nameSize;
        if (sizeAt + 4 > bytes.size())
            return std::nullopt;
        const qint64 dataSize = qFromBigEndian<quint32>(bytes.data() + sizeAt);
        resource.dataBegin = sizeAt + 4;
        if (resource.dataBegin + dataSize > bytes.size())
            return std::nullopt;
        resource.dataEnd = resource.dataBegin + qsizetype(dataSize);
        resource.end = std::min(bytes.size(), resource.dataEnd + (dataSize & 1));
        block.resources_.push_back(resource);
        at = resource.end;
    }
    return block;
}

bool PhotoshopBlock::hasThumbnail() const {
    return std::any_of(resources_.begin(), resources_.end(),
                       [](const Resource& r) { return isThumbnail(r.id); });
}

QByteArray PhotoshopBlock::withoutThumbnail() const {
    QByteArray out;
    qsizetype copied = 0;
    for (const Resource& resource : resources_) {
        if (!isThumbnail(resource.id))
            continue;
        out += QByteArrayView(bytes_).sliced(copied, resource.begin - copied);
        copied = resource.end;
    }
    out += QByteArrayView(bytes_).sliced(copied);
    return out;
}

QByteArray PhotoshopBlock::iptcValue(int number, int record) const {
    for (const Resource& resource : resources_) {
        if (resource.id != kIptc)
            continue;
        const QByteArrayView records = QByteArrayView(bytes_).sliced(
            resource.dataBegin, resource.dataEnd - resource.dataBegin);
        // Each dataset: 0x1C, its record, its number, the size in two bytes, the data. Larger
        // sizes, with the top bit set, are never a value read here.
        qsizetype at = 0;
        while (at + 5 <= records.size() && records[at] == 0x1C) {
            const int inRecord = uchar(records[at + 1]);
            const int dataset = uchar(records[at + 2]);
            const quint16 size = bigEndian16(records, at + 3);
            if ((size & 0x8000) || at + 5 + qsizetype(size) > records.size())
                break;
            if (inRecord == record && dataset == number)
                return records.sliced(at + 5, size).toByteArray();
            at += 5 + qsizetype(size);
        }
    }
    return {};
}

}  // namespace tessoral
