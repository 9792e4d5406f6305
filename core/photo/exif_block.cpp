/*
 * Reads and edits the TIFF data of an Exif block by byte offset, without rebuilding it. Tiff does
 * the bounds-checked reading and turns a directory into entries whose values are ranges of the
 * block; the queries go from the header through the first directory, or on to the Exif one below
 * it, to an entry. An edit takes its positions from the untouched tiff_ and writes to a copy,
 * gathers what goes and what stays as ranges, and clears those to go that touch none that stay.
 * The block must have come through parse(), as the other methods dereference the header and first
 * directory unchecked.
 */
#include "core/photo/exif_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <QtEndian>

namespace tessoral {

namespace {

// Unscoped over quint16, so that a tag goes to find() and compares with an entry's tag without a
// cast.
enum Tag : quint16 {
    kImageWidth = 0x0100,
    kImageLength = 0x0101,
    kStripOffsets = 0x0111,
    kOrientation = 0x0112,
    kStripByteCounts = 0x0117,
    kXResolution = 0x011A,
    kYResolution = 0x011B,
    kResolutionUnit = 0x0128,
    kThumbnailOffset = 0x0201,
    kThumbnailLength = 0x0202,
    kExifDirectory = 0x8769,
    kGpsDirectory = 0x8825,
    kDateTimeOriginal = 0x9003,
    kDateTimeDigitized = 0x9004,
    kPixelXDimension = 0xA002,
    kPixelYDimension = 0xA003,
    kInteropDirectory = 0xA005,
};

enum Type : quint16 { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kIfd = 13 };

// Tag (2 bytes), type (2), count (4), then the value or its offset (4): hence the `at + 8`
// wherever a value is read or written.
constexpr int kEntrySize = 12;

// Bytes one value of a TIFF type takes. An unknown type gives 0, so its entry gets an empty value
// range and is still listed.
qint64 sizeOfType(quint16 type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// Half open: `end` is the first byte after it, so ranges that only touch, such as 8 to 34 and 34
// to 42, do not overlap.
struct Range {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool overlaps(const Range& other) const { return begin < other.end && other.begin < end; }
};

struct Entry {
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    qsizetype at = 0;  // of the entry
    // Where the value is: inside the entry's last four bytes or elsewhere; empty when it points
    // out of the block.
    Range value;
};

struct Directory {
    qsizetype at = 0;
    std::vector<Entry> entries;
    qsizetype nextAt = 0;  // of the offset of the next directory
    qsizetype end = 0;     // after it; some writers leave it out at the end of the block
    quint32 next = 0;

    // The first entry wins where a tag is repeated. The pointer leads into `entries`, so it holds
    // only as long as this directory does.
    const Entry* find(quint16 tag) const {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const Entry& e) { return e.tag == tag; });
        return found == entries.end() ? nullptr : &*found;
    }
    Range range() const { return {at, end}; }
};

// The block's bytes, in its byte order.
class Tiff {
public:
    // Keeps a view, so the bytes must outlive the reader. The mark's length is given because its
    // NUL would otherwise end it early. Whatever does not start with the little-endian mark is
    // read as big-endian, so valid() has to be asked first.
    explicit Tiff(QByteArrayView bytes)
        : bytes_(bytes), little_(bytes.startsWith(QByteArrayView("II\x2A\x00", 4))) {}

    bool valid() const { return little_ || bytes_.startsWith(QByteArrayView("MM\x00\x2A", 4)); }
    qsizetype size() const { return bytes_.size(); }

    // Nullopt when the number would run past the block; `at` need not be aligned.
    std::optional<quint16> u16(qsizetype at) const {
        if (at < 0 || at + 2 > bytes_.size())
            return std::nullopt;
        return little_ ? qFromLittleEndian<quint16>(bytes_.data() + at)
                       : qFromBigEndian<quint16>(bytes_.data() + at);
    }
    std::optional<quint32> u32(qsizetype at) const {
        if (at < 0 || at + 4 > bytes_.size())
            return std::nullopt;
        return little_ ? qFromLittleEndian<quint32>(bytes_.data() + at)
                       : qFromBigEndian<quint32>(bytes_.data() + at);
    }
    // Writes as many bytes as `Number` has, which is why callers cast to quint16 or quint32. It
    // checks no bounds: `at` must come from a directory read from a block of the same layout as
    // `out`.
    template <typename Number>
    void put(QByteArray& out, qsizetype at, Number value) const {
        if (little_)
            qToLittleEndian(value, out.data() + at);
        else
            qToBigEndian(value, out.data() + at);
    }

    std::optional<Directory> directory(quint32 offset) const {
        const std::optional<quint16> count = u16(offset);
        // The header takes the first 8 bytes, so no directory can start there. Once this has
        // passed, every entry lies wholly in the block and the reads in the loop need no check.
        // Two entries at offset 8 need 8 + 2 + 24 = 34 bytes; the next offset after them is not
        // asked for.
        if (!count || offset < 8 || qint64(offset) + 2 + qint64(*count) * kEntrySize > size())
            return std::nullopt;
        Directory dir;
        dir.at = offset;
        for (int i = 0; i < *count; ++i) {
            Entry entry;
            entry.at = offset + 2 + qsizetype(i) * kEntrySize;
            entry.tag = *u16(entry.at);
            entry.type = *u16(entry.at + 2);
            entry.count = *u32(entry.at + 4);
            // In 64 bits, as the count may be anything up to 2^32 - 1 and would overflow 32 bits
            // once multiplied.
            const qint64 length = sizeOfType(entry.type) * qint64(entry.count);
            // Up to four bytes sit in the entry itself: two SHORTs do, but a RATIONAL's eight
            // bytes lie elsewhere, at the offset kept in their place.
            if (length <= 4) {
                entry.value = {entry.at + 8, entry.at + 8 + qsizetype(length)};
            } else {
                const qint64 valueAt = *u32(entry.at + 8);
                if (valueAt + length <= size())
                    entry.value = {qsizetype(valueAt), qsizetype(valueAt + length)};
            }
            dir.entries.push_back(entry);
        }
        dir.nextAt = offset + 2 + qsizetype(*count) * kEntrySize;
        const std::optional<quint32> next = u32(dir.nextAt);
        // A missing offset reads as 0, which also means that no directory follows.
        dir.next = next.value_or(0);
        dir.end = next ? dir.nextAt + 4 : dir.nextAt;
        return dir;
    }

    // The directory an entry points to.
    std::optional<Directory> subDirectory(const Directory& in, quint16 tag) const {
        const Entry* entry = in.find(tag);
        if (!entry || entry->count != 1 || (entry->type != kLong && entry->type != kIfd))
            return std::nullopt;
        // The dereference holds because directory() has found the whole entry inside the block.
        return directory(*u32(entry->at + 8));
    }

    // A single SHORT or LONG.
    std::optional<quint32> number(const Entry* entry) const {
        if (!entry || entry->count != 1)
            return std::nullopt;
        // A SHORT fills the first two of the four value bytes, in either byte order. Big-endian 6
        // is 00 06 00 00, which read as a LONG would give 393216.
        if (entry->type == kShort)
            return u16(entry->at + 8);
        if (entry->type == kLong)
            return u32(entry->at + 8);
        return std::nullopt;
    }

    // The count of an ASCII value includes its NUL: a date of 19 characters is stored as 20 bytes
    // and comes back as 19.
    QByteArray ascii(const Entry* entry) const {
        if (!entry || entry->type != kAscii || entry->value.end <= entry->value.begin)
            return {};
        QByteArray text =
            bytes_.sliced(entry->value.begin, entry->value.end - entry->value.begin).toByteArray();
        const qsizetype nul = text.indexOf('\0');
        return nul < 0 ? text : text.left(nul);
    }

    std::optional<double> rational(const Entry* entry) const {
        // The length test also turns away a value that points out of the block, whose range was
        // left empty.
        if (!entry || entry->type != kRational || entry->count != 1 ||
            entry->value.end - entry->value.begin != 8)
            return std::nullopt;
        const quint32 numerator = *u32(entry->value.begin);
        const quint32 denominator = *u32(entry->value.begin + 4);
        if (denominator == 0)
            return std::nullopt;
        return double(numerator) / double(denominator);
    }

private:
    QByteArrayView bytes_;
    bool little_;
};

// A directory and the values it points to, but not the directories below it.
void addRanges(std::vector<Range>& ranges, const Directory& dir) {
    ranges.push_back(dir.range());
    for (const Entry& entry : dir.entries) {
        // A value held in its entry is already covered by the directory's own range.
        if (entry.value.end > entry.value.begin && entry.value.begin != entry.at + 8)
            ranges.push_back(entry.value);
    }
}

// The ranges of the picture's directories and their values: the first, the Exif and the
// interoperability directories.
std::vector<Range> pictureRanges(const Tiff& tiff, const Directory& first) {
    // Read from the block as it was before the edit. The first directory's old range also covers
    // it once the GPS entry has gone, since it only gets shorter.
    std::vector<Range> kept;
    addRanges(kept, first);
    if (const std::optional<Directory> exif = tiff.subDirectory(first, kExifDirectory)) {
        addRanges(kept, *exif);
        if (const std::optional<Directory> interop = tiff.subDirectory(*exif, kInteropDirectory))
            addRanges(kept, *interop);
    }
    return kept;
}

// Takes the GPS entry out of the first directory of `out`, the entries after it moving up, and
// adds the GPS directory and its values to `removed`.
void removeGps(const Tiff& tiff, const Directory& first, QByteArray& out,
               std::vector<Range>& removed) {
    const Entry* entry = first.find(kGpsDirectory);
    if (!entry)
        return;
    if (const std::optional<Directory> gps = tiff.subDirectory(first, kGpsDirectory))
        addRanges(removed, *gps);
    const qsizetype end = first.end;
    const qsizetype from = entry->at + kEntrySize;
    // The next directory's offset moves up along with the entries. With three entries in a
    // directory at 8, the GPS one second: it is at 22, the rest runs from 34 to 50, and those 16
    // bytes move to 22. The offset goes from 46 to 34, just after the two entries left, and bytes
    // 38 to 50 are cleared.
    std::memmove(out.data() + entry->at, out.constData() + from, size_t(end - from));
    std::memset(out.data() + end - kEntrySize, 0, kEntrySize);
    tiff.put(out, first.at, quint16(first.entries.size() - 1));
}

// Clears the bytes of `removed` that nothing `kept` shares, so that nothing of them can be found
// in the file; drops the other ranges from `removed`.
void clearRemoved(QByteArray& out, std::vector<Range>& removed, const std::vector<Range>& kept) {
    // One byte shared with a kept range spares the whole range, as clearing it would damage data
    // still in use.
    std::erase_if(removed, [&](const Range& range) {
        return range.end <= range.begin ||
               std::any_of(kept.begin(), kept.end(),
                           [&](const Range& k) { return k.overlaps(range); });
    });
    for (const Range& range : removed)
        std::memset(out.data() + range.begin, 0, size_t(range.end - range.begin));
}

}  // namespace

std::optional<ExifBlock> ExifBlock::parse(QByteArray tiff) {
    const Tiff reader(tiff);
    // The mark takes four bytes and the first directory's offset the next four. Only a block whose
    // first directory can be read gets through, which the unchecked dereferences in the other
    // methods rest on.
    if (!reader.valid() || !reader.u32(4) || !reader.directory(*reader.u32(4)))
        return std::nullopt;
    ExifBlock block;
    block.tiff_ = std::move(tiff);
    return block;
}

int ExifBlock::orientation() const {
    const Tiff tiff(tiff_);
    const Directory first = *tiff.directory(*tiff.u32(4));
    const Entry* entry = first.find(kOrientation);
    if (!entry || entry->type != kShort || entry->count < 1)
        return 1;
    const quint16 value = *tiff.u16(entry->at + 8);
    // A value outside 1 to 8 counts as upright, so callers can rely on the range.
    return value >= 1 && value <= 8 ? value : 1;
}

QByteArray ExifBlock::dateTimeOriginal() const {
    return text(Ifd::Exif, kDateTimeOriginal);
}

QByteArray ExifBlock::dateTimeDigitized() const {
    return text(Ifd::Exif, kDateTimeDigitized);
}

namespace {

// The entry `tag` of directory `in`, read with `read`, or `none`.
template <typename Read, typename Value>
Value readEntry(const QByteArray& block, ExifBlock::Ifd in, quint16 tag, Read read, Value none) {
    const Tiff tiff(block);
    const Directory first = *tiff.directory(*tiff.u32(4));
    // A missing entry reaches `read` as null, which each of the readers answers with its own empty
    // result; `none` is for a missing Exif directory.
    if (in == ExifBlock::Ifd::Picture)
        return read(tiff, first.find(tag));
    const std::optional<Directory> exif = tiff.subDirectory(first, kExifDirectory);
    return exif ? read(tiff, exif->find(tag)) : none;
}

}  // namespace

QByteArray ExifBlock::text(Ifd in, quint16 tag) const {
    return readEntry(
        tiff_, in, tag, [](const Tiff& tiff, const Entry* entry) { return tiff.ascii(entry); },
        QByteArray());
}

std::optional<double> ExifBlock::rational(Ifd in, quint16 tag) const {
    return readEntry(
        tiff_, in, tag, [](const Tiff& tiff, const Entry* entry) { return tiff.rational(entry); },
        std::optional<double>());
}

std::optional<quint32> ExifBlock::number(Ifd in, quint16 tag) const {
    return readEntry(
        tiff_, in, tag, [](const Tiff& tiff, const Entry* entry) { return tiff.number(entry); },
        std::optional<quint32>());
}

std::optional<Resolution> ExifBlock::resolution() const {
    const Tiff tiff(tiff_);
    const Directory first = *tiff.directory(*tiff.u32(4));
    const std::optional<double> x = tiff.rational(first.find(kXResolution));
    const std::optional<double> y = tiff.rational(first.find(kYResolution));
    if (!x || !y)
        return std::nullopt;
    // Rounded and kept within 1 to 65535, the range of a 16-bit density other than 0: 72.4 gives
    // 72, 0.3 gives 1 and 70000 gives 65535.
    const auto density = [](double value) {
        return int(std::clamp(std::lround(value), 1L, 65535L));
    };
    // Exif counts 1 for none, 2 for inches (also when unsaid), 3 for centimetres.
    const quint32 unit = tiff.number(first.find(kResolutionUnit)).value_or(2);
    // From Exif's units to those of Resolution: 2 becomes 1 (inches), 3 becomes 2 (centimetres),
    // and anything else 0, an aspect ratio alone.
    return Resolution{unit == 2 ? 1 : unit == 3 ? 2 : 0, density(*x), density(*y)};
}

QByteArray ExifBlock::edited(QSize size, bool upright, bool removeLocation) const {
    const Tiff tiff(tiff_);
    // `tiff` goes on reading the old bytes while `out` changes, so every position below is one in
    // the block before the edit.
    QByteArray out = tiff_;
    const Directory first = *tiff.directory(*tiff.u32(4));
    const std::optional<Directory> exif = tiff.subDirectory(first, kExifDirectory);

    if (const Entry* entry = first.find(kOrientation);
        upright && entry && entry->type == kShort && entry->count >= 1)
        tiff.put(out, entry->at + 8, quint16(1));
    // Changes a number in the width its entry has and adds no entry. An invalid size's -1, or a
    // value too large for a SHORT, leaves the entry as it was.
    const auto setNumber = [&](const Entry* entry, int value) {
        if (!entry || entry->count != 1 || value < 0)
            return;
        if (entry->type == kShort && value <= 0xFFFF)
            tiff.put(out, entry->at + 8, quint16(value));
        else if (entry->type == kLong)
            tiff.put(out, entry->at + 8, quint32(value));
    };
    setNumber(first.find(kImageWidth), size.width());
    setNumber(first.find(kImageLength), size.height());
    if (exif) {
        setNumber(exif->find(kPixelXDimension), size.width());
        setNumber(exif->find(kPixelYDimension), size.height());
    }

    // What stays, whose bytes nothing removed may clear.
    const std::vector<Range> kept = pictureRanges(tiff, first);
    std::vector<Range> removed;

    // The thumbnail is the second directory and the picture it points to.
    if (first.next != 0) {
        // Has to come before removeGps(), which moves this field 12 bytes up. A `next` other than
        // 0 was read from the block, so the field is there.
        tiff.put(out, first.nextAt, quint32(0));
        if (const std::optional<Directory> thumbnail = tiff.directory(first.next)) {
            addRanges(removed, *thumbnail);
            // A compressed thumbnail is given by its offset and length, an uncompressed one by its
            // strips; number() takes the latter only when there is a single strip.
            const std::pair<quint16, quint16> pictures[] = {{kThumbnailOffset, kThumbnailLength},
                                                            {kStripOffsets, kStripByteCounts}};
            for (const auto& [offsetTag, lengthTag] : pictures) {
                const std::optional<quint32> at = tiff.number(thumbnail->find(offsetTag));
                const std::optional<quint32> length = tiff.number(thumbnail->find(lengthTag));
                // Added in 64 bits, so that a huge offset and length cannot wrap round to a small
                // sum.
                if (at && length && qint64(*at) + qint64(*length) <= tiff.size())
                    removed.push_back({qsizetype(*at), qsizetype(*at) + qsizetype(*length)});
            }
        }
    }

    // Comes after the writes above, since entries behind the GPS one no longer lie at their old
    // positions in `out`.
    if (removeLocation)
        removeGps(tiff, first, out, removed);
    // Also has to run before the block is shortened: it drops the ranges that touch kept data,
    // which the loop below would otherwise cut off.
    clearRemoved(out, removed, kept);
    qsizetype end = out.size();
    // Cuts removed ranges off the end. They are in no order, so it goes round until a pass changes
    // nothing: with 100 to 150 and 150 to 200 in a block of 200 bytes, the first pass cuts to 150
    // and the second to 100. Each cut takes only bytes of a removed range, and a byte in none of
    // them stops it.
    for (bool shortened = true; shortened;) {
        shortened = false;
        for (const Range& range : removed) {
            if (range.begin < end && range.end >= end) {
                end = range.begin;
                shortened = true;
            }
        }
    }
    out.truncate(end);
    return out;
}

QByteArray ExifBlock::withoutLocation() const {
    const Tiff tiff(tiff_);
    const Directory first = *tiff.directory(*tiff.u32(4));
    if (!first.find(kGpsDirectory))
        return tiff_;
    QByteArray out = tiff_;
    std::vector<Range> removed;
    removeGps(tiff, first, out, removed);
    // Clears but does not shorten, unlike edited(), so that the size stays the same.
    clearRemoved(out, removed, pictureRanges(tiff, first));
    return out;
}

}  // namespace tessoral
