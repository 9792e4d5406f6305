/*
 * Collects the application and comment segments of a JPEG, derives orientation, date and shot
 * facts from them, and later writes them out again for a newly encoded picture.
 * PhotoMetadata::read splits the header into segments, keeps them as read beside the parsed
 * blocks, and the accessors answer from that one shared record, or with defaults when there is
 * none. segmentsFor works from the kept segments: it settles the extended XMP packets first,
 * because the main packet names one by GUID, then walks the segments in their order and copies,
 * edits, moves or drops them. Blocks that could not be carried over are flagged in the result's
 * leftOut.
 */
#include "core/photo/photo_metadata.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include <QCryptographicHash>
#include <QtEndian>

#include "core/photo/photoshop_block.h"
#include "core/photo/xmp_packet.h"

namespace tessoral {

namespace {

// The 16-bit length field counts its own two bytes: 65535 - 2 = 65533.
constexpr qsizetype kMaxSegmentBody = 65533;
constexpr int kApp0 = 0xE0;
constexpr int kApp1 = 0xE1;
constexpr int kApp2 = 0xE2;
constexpr int kApp13 = 0xED;
constexpr int kApp14 = 0xEE;
// The lengths are spelt out because the zero bytes belong to the signatures; a length found by
// looking for the first zero would lose them.
constexpr QByteArrayView kJfifHeader("JFIF\0", 5);
constexpr QByteArrayView kJfxxHeader("JFXX\0", 5);
constexpr QByteArrayView kExifHeader("Exif\0\0", 6);
constexpr QByteArrayView kXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr QByteArrayView kExtendedXmpHeader("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr QByteArrayView kPhotoshopHeader("Photoshop 3.0\0", 14);
constexpr QByteArrayView kIccHeader("ICC_PROFILE\0", 12);
constexpr QByteArrayView kMpfHeader("MPF\0", 4);
constexpr QByteArrayView kAdobeHeader("Adobe", 5);
// An extended XMP chunk: its packet's GUID, the packet's full size and the chunk's offset in it.
constexpr qsizetype kGuidSize = 32;
// 35 + 32 + 4 + 4 = 75 bytes, which leaves 65533 - 75 = 65458 bytes of packet in a full chunk.
constexpr qsizetype kChunkHeaderSize = kExtendedXmpHeader.size() + kGuidSize + 4 + 4;

// Does no bounds check: the caller makes sure that four bytes follow `at`.
quint32 bigEndian32(QByteArrayView bytes, qsizetype at) {
    return qFromBigEndian<quint32>(bytes.data() + at);
}

QByteArray bigEndianBytes(quint32 value) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(value, out.data());
    return out;
}

// The segments before the first scan, as they are stored. A segment cut short ends the header.
std::vector<PhotoMetadata::Segment> headerSegments(QByteArrayView jpeg) {
    std::vector<PhotoMetadata::Segment> segments;
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return segments;
    qsizetype at = 2;
    // Four bytes are the marker and its length field. Anything but 0xFF where a marker should
    // start ends the walk; there is no search for the next one.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const int marker = uchar(jpeg[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // start of scan, end of image
            break;
        // The length counts itself but not the marker: a body of 10 bytes states 12, and the next
        // marker lies 14 bytes after this one. Below 2, the body's size would come out negative;
        // past the end, the slice would run out of the data.
        const qsizetype length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        // Tables and frame headers are the encoder's to write.
        if ((marker >= kApp0 && marker <= 0xEF) || marker == 0xFE)
            segments.push_back({marker, jpeg.sliced(at + 4, length - 2).toByteArray()});
        at += 2 + length;
    }
    return segments;
}

QString leading(QByteArrayView text, qsizetype count) {
    return QString::fromLatin1(text.first(std::min(count, text.size())));
}

// "YYYY:MM:DD HH:MM:SS", Exif's form; a time that is not one counts as midnight.
std::optional<QDateTime> exifDate(QByteArrayView text) {
    // A placeholder such as "0000:00:00" is no valid date and counts as none, so read goes on to
    // its next source.
    const QDate date = QDate::fromString(leading(text, 10), u"yyyy:MM:dd");
    if (!date.isValid())
        return std::nullopt;
    QTime time;
    // 19 characters are the date's 10, the space at index 10 and the time's 8 from index 11.
    if (text.size() >= 19 && text[10] == ' ')
        time = QTime::fromString(QString::fromLatin1(text.sliced(11, 8)), u"HH:mm:ss");
    return QDateTime(date, time.isValid() ? time : QTime(0, 0), Qt::LocalTime);
}

// "YYYY-MM-DDThh:mm:ss.s+hh:mm", XMP's, the time optional and in part; its offset is not applied.
// Only a whole date is a date.
std::optional<QDateTime> xmpDate(const std::optional<QByteArray>& text) {
    if (!text)
        return std::nullopt;
    const QDate date = QDate::fromString(QString::fromLatin1(text->left(10)), u"yyyy-MM-dd");
    if (!date.isValid())
        return std::nullopt;
    QTime time;
    if (text->size() >= 16 && text->at(10) == 'T') {
        // The size alone does not tell: "2024-05-01T10:30+02:00" has 22 characters but no seconds.
        // The character at 16 decides, ':' before seconds and here '+' before the offset.
        const bool seconds = text->size() >= 19 && text->at(16) == ':';
        time = QTime::fromString(QString::fromLatin1(text->mid(11, seconds ? 8 : 5)),
                                 seconds ? u"HH:mm:ss" : u"HH:mm");
    }
    return QDateTime(date, time.isValid() ? time : QTime(0, 0), Qt::LocalTime);
}

// IPTC's "YYYYMMDD" and "hhmmss+hhmm"; its offset is not applied.
std::optional<QDateTime> iptcDate(QByteArrayView day, QByteArrayView time) {
    const QDate date = QDate::fromString(leading(day, 8), u"yyyyMMdd");
    if (day.size() < 8 || !date.isValid())
        return std::nullopt;
    // A missing or short time makes an invalid clock, so the date survives with midnight.
    const QTime clock = QTime::fromString(leading(time, 6), u"HHmmss");
    return QDateTime(date, clock.isValid() ? clock : QTime(0, 0), Qt::LocalTime);
}

// Goes by the prefix, so GPSLatitude and GPSAltitude match without a list of names, but only in
// these two namespaces.
bool isGps(const XmpName& name) {
    return (name.ns == xmpns::kExif || name.ns == xmpns::kIptcExt) && name.local.startsWith("GPS");
}

// A packet's GUID, as extended XMP names it: its MD5 in upper-case hex.
QByteArray guidOf(QByteArrayView packet) {
    return QCryptographicHash::hash(packet, QCryptographicHash::Md5).toHex().toUpper();
}

// An extended packet, put together from its chunks.
struct ExtendedXmp {
    // As the chunks give it, until segmentsFor rewrites the packet and puts the new text's MD5
    // here.
    QByteArray guid;
    // Empty unless the packet is complete.
    QByteArray packet;
    // Indexes into the segment list, in ascending order, so the front one is where the packet
    // first appears.
    std::vector<std::size_t> chunks;  // its segments
    bool complete = false;
};

// Groups the chunks by GUID, since a header may hold several extended packets with their chunks in
// any order. An incomplete packet is returned too, so that the caller can decide about its
// segments.
std::vector<ExtendedXmp> extendedXmpOf(const std::vector<PhotoMetadata::Segment>& segments) {
    struct Piece {
        quint32 full;    // the size the chunk gives its packet
        quint32 offset;  // its place in it
        QByteArrayView data;
    };
    std::map<QByteArray, ExtendedXmp> found;
    std::map<QByteArray, std::vector<Piece>> pieces;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const QByteArray& body = segments[i].body;
        if (segments[i].marker != kApp1 || !body.startsWith(kExtendedXmpHeader))
            continue;
        const QByteArray guid = body.mid(kExtendedXmpHeader.size(), kGuidSize);
        ExtendedXmp& xmp = found[guid];
        xmp.guid = guid;
        xmp.chunks.push_back(i);
        // A chunk too short for its header gives no piece, but is already listed among its
        // packet's segments and so shares their fate.
        if (body.size() >= kChunkHeaderSize) {
            pieces[guid].push_back({bigEndian32(body, kExtendedXmpHeader.size() + kGuidSize),
                                    bigEndian32(body, kExtendedXmpHeader.size() + kGuidSize + 4),
                                    QByteArrayView(body).sliced(kChunkHeaderSize)});
        }
    }
    std::vector<ExtendedXmp> out;
    for (auto& [guid, xmp] : found) {
        // Complete when its chunks agree on its size and cover it without a gap. Nothing is
        // taken for a size the chunks do not hold, whatever they claim.
        std::vector<Piece>& parts = pieces[guid];
        // In order of offset, one pass is enough to find a gap.
        std::sort(parts.begin(), parts.end(),
                  [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
        // The -1 of a packet without pieces makes `fits` false below.
        const qint64 full = parts.empty() ? -1 : qint64(parts.front().full);
        qint64 held = 0;
        for (const Piece& piece : parts)
            held += piece.data.size();
        qint64 covered = 0;
        bool fits = full >= 0 && held >= full;
        // With a full size of 100, pieces of 60 bytes at 0 and 40 at 60 move `covered` from 0 to
        // 60 to 100. A second piece at 70 would start beyond the 60 covered and fail. One of 50
        // bytes at 50 overlaps and passes; the copy below then lets the later piece win.
        for (const Piece& piece : parts) {
            fits = fits && piece.full == full && qint64(piece.offset) <= covered &&
                   qint64(piece.offset) + piece.data.size() <= full;
            // The maximum, because a repeated chunk or one inside another ends before what is
            // already covered.
            covered = std::max(covered, qint64(piece.offset) + piece.data.size());
        }
        xmp.complete = fits && covered == full;
        if (xmp.complete) {
            // Allocated only here, when `full` is known to be no more than the bytes the pieces
            // hold.
            xmp.packet = QByteArray(qsizetype(full), '\0');
            for (const Piece& piece : parts)
                std::copy(piece.data.begin(), piece.data.end(), xmp.packet.begin() + piece.offset);
        }
        out.push_back(std::move(xmp));
    }
    return out;
}

// `packet` cut to `limit` bytes where its padding allows: the space before its trailer.
QByteArray trimmedPadding(QByteArray packet, qsizetype limit) {
    const qsizetype trailer = packet.lastIndexOf("<?xpacket end");
    if (packet.size() <= limit || trailer < 0)
        return packet;
    qsizetype padding = trailer;
    while (padding > 0 && (packet[padding - 1] == ' ' || packet[padding - 1] == '\n' ||
                           packet[padding - 1] == '\r' || packet[padding - 1] == '\t'))
        --padding;
    // For a packet of 65600 bytes and a limit of 65504, the 96 bytes just before the trailer go,
    // if that much is white space. With less the packet comes back whole and too long, and the
    // caller has to deal with it.
    const qsizetype excess = packet.size() - limit;
    if (trailer - padding >= excess)
        packet.remove(trailer - excess, excess);
    return packet;
}

// `header` and `data` in segments of `marker`, as many as it takes.
void addChunked(std::vector<PhotoMetadata::Segment>& out, int marker, QByteArrayView header,
                QByteArrayView data) {
    // The header is repeated in each segment and takes its share of the room. After the 14 bytes
    // of the Photoshop header 65519 are left, so 100000 bytes of data go out as 65519 and 34481.
    // Empty data gives no segment.
    const qsizetype room = kMaxSegmentBody - header.size();
    for (qsizetype at = 0; at < data.size(); at += room)
        out.push_back(
            {marker, header.toByteArray() +
                         data.sliced(at, std::min(room, data.size() - at)).toByteArray()});
}

}  // namespace

// Turns an edit of the photo into one of XMP values. Without `dimensions` the sizes and the
// thumbnails stay as they are.
XmpEdit xmpEditFor(const MetadataEdit& edit, bool dimensions) {
    XmpEdit xmp;
    if (edit.upright)
        xmp.set.push_back({{xmpns::kTiff, "Orientation"}, "1"});
    if (dimensions) {
        const QByteArray width = QByteArray::number(edit.size.width());
        const QByteArray height = QByteArray::number(edit.size.height());
        xmp.set.push_back({{xmpns::kTiff, "ImageWidth"}, width});
        xmp.set.push_back({{xmpns::kTiff, "ImageLength"}, height});
        xmp.set.push_back({{xmpns::kExif, "PixelXDimension"}, width});
        xmp.set.push_back({{xmpns::kExif, "PixelYDimension"}, height});
    }
    // Copied out of `edit`, because the lambda is returned and may be called after `edit` is gone.
    const bool removeLocation = edit.removeLocation;
    xmp.remove = [removeLocation, dimensions](const XmpName& name) {
        return (dimensions && name.ns == xmpns::kXmp && name.local == "Thumbnails") ||
               (removeLocation && isGps(name));
    };
    return xmp;
}

// Whether an XMP packet that cannot be read may need `edit`, by the names in its bytes: a packet
// that is no XML is kept as it is when nothing in it could be one of the values the edit changes,
// rather than lost for a stray character. `turned`: the pixels were turned upright.
bool mayNeedEdit(QByteArrayView text, const MetadataEdit& edit, bool turned) {
    // A plain search of the bytes, so a name inside some other text counts as well. That errs on
    // the side of leaving a packet out, never of keeping one with a value that should have changed
    // under these names.
    const auto holds = [&](std::initializer_list<QByteArrayView> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](QByteArrayView name) { return text.contains(name); });
    };
    return (edit.upright && holds({"Orientation"})) ||
           (turned && holds({"ImageWidth", "ImageLength", "PixelXDimension", "PixelYDimension"})) ||
           (edit.removeLocation && holds({"GPS"}));
}

// Filled by read and only looked at afterwards. The parsed blocks serve the accessors and the
// decisions of segmentsFor, while the segments are what gets written again.
struct PhotoMetadata::Data {
    std::vector<Segment> segments;  // as read: application blocks and comments
    std::optional<ExifBlock> exif;  // the first Exif block, where it can be read
    std::optional<XmpPacket> xmp;   // the first XMP packet, likewise
    // Parsed from the bodies of all its segments joined; empty when there were none or they could
    // not be read.
    std::optional<PhotoshopBlock> photoshop;
    // As the file states it; jfif() decides whether the values are usable.
    std::optional<Jfif> jfif;
    // 1 is upright, and stays when there is no readable Exif block.
    int orientation = 1;
    std::optional<QDateTime> dateTaken;
    ShotFacts shot;
    // Handed to read by the caller, not gathered from the segments here.
    QByteArray icc;
    PictureTrailer trailer;
};

PhotoMetadata PhotoMetadata::read(QByteArrayView jpeg, QByteArray iccProfile) {
    auto data = std::make_shared<Data>();
    data->icc = std::move(iccProfile);
    data->segments = headerSegments(jpeg);
    data->trailer = PictureTrailer::read(jpeg);
    QByteArray photoshop;
    bool firstXmp = true;
    for (const Segment& segment : data->segments) {
        const QByteArray& body = segment.body;
        // 14 bytes are the fixed part of the segment: signature 5, version 2, unit 1, densities 4,
        // thumbnail sides 2. The highest index read below is 11.
        if (segment.marker == kApp0 && body.startsWith(kJfifHeader) && body.size() >= 14 &&
            !data->jfif) {
            const auto word = [&](int at) { return uchar(body[at]) << 8 | uchar(body[at + 1]); };
            data->jfif =
                Jfif{uchar(body[5]), uchar(body[6]), Resolution{uchar(body[7]), word(8), word(10)}};
        } else if (segment.marker == kApp1 && body.startsWith(kExifHeader) && !data->exif) {
            // The test is on the parsed block, so a later Exif block is tried when an earlier one
            // could not be read.
            data->exif = ExifBlock::parse(body.sliced(kExifHeader.size()));
        } else if (segment.marker == kApp1 && body.startsWith(kXmpHeader) && firstXmp) {
            // Set before the outcome of the parse is known: when the first packet cannot be read,
            // no later one takes its place.
            firstXmp = false;
            data->xmp = XmpPacket::parse(body.sliced(kXmpHeader.size()));
        } else if (segment.marker == kApp13 && body.startsWith(kPhotoshopHeader)) {
            // One Photoshop block may run over several segments, so the bodies are joined without
            // their signatures and parsed after the loop, when the last is in.
            photoshop += QByteArrayView(body).sliced(kPhotoshopHeader.size());
        }
    }
    if (!photoshop.isEmpty())
        data->photoshop = PhotoshopBlock::parse(std::move(photoshop));

    if (data->exif)
        data->orientation = data->exif->orientation();
    // The first of the dates cameras and editors write, in the order they write them.
    const auto xmpValue = [&](QByteArrayView ns, QByteArrayView local) {
        return data->xmp ? data->xmp->value({ns, local}) : std::nullopt;
    };
    // A date that does not parse leaves this empty, and the next source is asked. Sources are not
    // mixed: an Exif date without a time stands as midnight even if the XMP packet has the hour.
    std::optional<QDateTime>& date = data->dateTaken;
    if (data->exif)
        date = exifDate(data->exif->dateTimeOriginal());
    if (!date)
        date = xmpDate(xmpValue(xmpns::kExif, "DateTimeOriginal"));
    if (!date)
        date = xmpDate(xmpValue(xmpns::kPhotoshop, "DateCreated"));
    if (!date && data->exif)
        date = exifDate(data->exif->dateTimeDigitized());
    if (!date)
        date = xmpDate(xmpValue(xmpns::kXmp, "CreateDate"));
    if (!date && data->photoshop)
        date = iptcDate(data->photoshop->iptcValue(55), data->photoshop->iptcValue(60));
    data->shot =
        readShotFacts(data->exif ? &*data->exif : nullptr, data->xmp ? &*data->xmp : nullptr,
                      data->photoshop ? &*data->photoshop : nullptr);
    PhotoMetadata metadata;
    metadata.data_ = std::move(data);
    return metadata;
}

int PhotoMetadata::orientation() const {
    return data_ ? data_->orientation : 1;
}

std::optional<QDateTime> PhotoMetadata::dateTaken() const {
    return data_ ? data_->dateTaken : std::nullopt;
}

const ShotFacts& PhotoMetadata::shot() const {
    // The accessors that return a reference need an object that outlives the call, also when there
    // is no data.
    static const ShotFacts none;
    return data_ ? data_->shot : none;
}

const QByteArray& PhotoMetadata::iccProfile() const {
    static const QByteArray none;
    return data_ ? data_->icc : none;
}

const PictureTrailer& PhotoMetadata::trailer() const {
    static const PictureTrailer none;
    return data_ ? data_->trailer : none;
}

PhotoMetadata::Jfif PhotoMetadata::jfif() const {
    if (!data_)
        return {};
    // Values outside what JFIF 1 defines are not passed on: a unit above 2 or a density of 0 falls
    // through to the Exif resolution, and failing that to the defaults.
    if (data_->jfif && data_->jfif->major == 1 && data_->jfif->resolution.unit <= 2 &&
        data_->jfif->resolution.x > 0 && data_->jfif->resolution.y > 0)
        return *data_->jfif;
    Jfif jfif;
    if (data_->exif) {
        if (const std::optional<Resolution> resolution = data_->exif->resolution())
            jfif.resolution = *resolution;
    }
    return jfif;
}

PhotoMetadata::Written PhotoMetadata::segmentsFor(const MetadataEdit& edit) const {
    Written written;
    if (!data_)
        return written;
    const Data& data = *data_;
    std::vector<Segment>& out = written.segments;
    const auto add = [&](int marker, QByteArrayView header, QByteArrayView body,
                         MetadataBlock block) {
        // An edit can make a block grow. Exactly 65533 bytes still fit; one more and the whole
        // block is left out and flagged, as Exif and main XMP blocks are not split here.
        if (header.size() + body.size() <= kMaxSegmentBody)
            out.push_back({marker, header.toByteArray() + body.toByteArray()});
        else
            written.leftOut |= block;
    };

    // The pixels were turned upright, so their sizes may be the other way round.
    const bool turned = edit.upright && data.orientation != 1;
    // Extended XMP first: a packet changed has a new GUID, which the main packet names.
    const XmpEdit xmpEdit = xmpEditFor(edit, true);
    // A copy, since only the main packet gets the new GUID that may be added below.
    XmpEdit mainEdit = xmpEdit;
    const std::optional<QByteArray> named =
        data.xmp ? data.xmp->value({xmpns::kXmpNote, "HasExtendedXMP"}) : std::nullopt;
    // Keep copies the chunks as they stand, Drop writes none of them, Rewrite puts newly cut
    // chunks where the packet's first one was.
    enum class Fate { Keep, Drop, Rewrite };
    std::vector<ExtendedXmp> extended = extendedXmpOf(data.segments);
    std::vector<Fate> fates;
    std::map<std::size_t, std::size_t> chunkOf;  // segment to its packet in `extended`
    for (ExtendedXmp& xmp : extended) {
        // The size of `fates` is the index of the packet in hand, so each way through this loop
        // must push exactly one fate, or later chunks would be matched with the wrong packet.
        for (const std::size_t i : xmp.chunks)
            chunkOf[i] = fates.size();
        const std::optional<XmpPacket> packet =
            xmp.complete ? XmpPacket::parse(xmp.packet) : std::nullopt;
        if (!packet) {
            // Incomplete packets cannot be checked for values the edit changes, so they are
            // dropped. A complete one that is no XML stays if its bytes raise no doubt.
            const bool keep = xmp.complete && !mayNeedEdit(xmp.packet, edit, turned);
            if (!keep)
                written.leftOut |= kExtendedXmpBlock;
            fates.push_back(keep ? Fate::Keep : Fate::Drop);
            continue;
        }
        QByteArray changed = packet->edited(xmpEdit);
        // Unchanged text keeps its chunks and GUID, so the main packet's reference to it still
        // holds.
        if (changed == packet->text()) {
            fates.push_back(Fate::Keep);
            continue;
        }
        const QByteArray guid = guidOf(changed);
        // Compared before the GUID is replaced below, as the main packet still names the old one.
        // Packets it does not name leave it alone.
        if (named == xmp.guid)
            mainEdit.set.push_back({{xmpns::kXmpNote, "HasExtendedXMP"}, guid});
        xmp.guid = guid;
        xmp.packet = std::move(changed);
        fates.push_back(Fate::Rewrite);
    }
    // The counterpart of extendedXmpOf: GUID, full size and offset stand in the order it reads
    // them. A packet of 100000 bytes becomes chunks at offsets 0 and 65458, the second with 34542
    // bytes.
    const auto addExtended = [&](const ExtendedXmp& xmp) {
        const QByteArray header = kExtendedXmpHeader.toByteArray() + xmp.guid +
                                  bigEndianBytes(quint32(xmp.packet.size()));
        const qsizetype room = kMaxSegmentBody - kChunkHeaderSize;
        for (qsizetype at = 0; at < xmp.packet.size(); at += room) {
            out.push_back({kApp1, header + bigEndianBytes(quint32(at)) +
                                      xmp.packet.mid(at, std::min(room, xmp.packet.size() - at))});
        }
    };

    // These blocks can span several segments or occur more than once; each flag marks that the
    // first was met and the block dealt with.
    bool photoshopDone = false;
    bool profilePlaced = false;
    bool indexDone = false;
    for (std::size_t i = 0; i < data.segments.size(); ++i) {
        const Segment& segment = data.segments[i];
        const QByteArray& body = segment.body;
        const QByteArrayView bodyView = body;
        // Leaving the switch by `break` copies the segment unchanged below it; `continue` skips
        // that copy, because the segment was dropped or its replacement is already written.
        switch (segment.marker) {
            case kApp0:
                if (body.startsWith(kJfifHeader) || body.startsWith(kJfxxHeader))
                    continue;  // the encoder writes its own, without the old thumbnail
                break;
            case kApp1:
                if (body.startsWith(kExifHeader)) {
                    // Parsed afresh, because the header may hold more Exif blocks than the one
                    // kept in `data`, and each must get the edit.
                    if (const std::optional<ExifBlock> exif =
                            ExifBlock::parse(bodyView.sliced(kExifHeader.size()).toByteArray()))
                        add(kApp1, kExifHeader,
                            exif->edited(edit.size, edit.upright, edit.removeLocation), kExifBlock);
                    else
                        written.leftOut |= kExifBlock;
                    continue;
                }
                if (body.startsWith(kXmpHeader)) {
                    const QByteArrayView text = bodyView.sliced(kXmpHeader.size());
                    if (const std::optional<XmpPacket> xmp = XmpPacket::parse(text.toByteArray()))
                        add(kApp1, kXmpHeader,
                            trimmedPadding(xmp->edited(mainEdit),
                                           kMaxSegmentBody - kXmpHeader.size()),
                            kXmpBlock);
                    else if (!mayNeedEdit(text, edit, turned))
                        break;  // kept as it is
                    else
                        written.leftOut |= kXmpBlock;
                    continue;
                }
                if (const auto found = chunkOf.find(i); found != chunkOf.end()) {
                    const ExtendedXmp& xmp = extended[found->second];
                    const Fate fate = fates[found->second];
                    if (fate == Fate::Keep)
                        break;
                    // The new chunks may differ in number from the old ones, so all are written at
                    // the first and the others are skipped.
                    if (fate == Fate::Rewrite && xmp.chunks.front() == i)
                        addExtended(xmp);
                    continue;
                }
                break;
            case kApp2:
                if (body.startsWith(kIccHeader)) {
                    // The number of segments written before the profile's place: with three
                    // already out it is 3. The profile's own segments are not copied, only where
                    // the first one stood is kept.
                    if (!profilePlaced)
                        written.profileAt = out.size();
                    profilePlaced = true;
                    continue;
                }
                if (body.startsWith(kMpfHeader)) {
                    // The first is the index, which the trailer rewrites for the new picture
                    // where it can; any other describes the old stream.
                    if (indexDone)
                        continue;
                    indexDone = true;
                    // Kept lets the old index through as it is, to hold its place among the
                    // segments; LeftOut drops it with a flag, and any other state drops it without
                    // one.
                    if (data.trailer.index() == PictureTrailer::Index::Kept)
                        break;
                    if (data.trailer.index() == PictureTrailer::Index::LeftOut)
                        written.leftOut |= kPictureIndex;
                    continue;
                }
                break;
            case kApp13:
                if (body.startsWith(kPhotoshopHeader)) {
                    if (photoshopDone)
                        continue;
                    photoshopDone = true;
                    // Without a parsed block there is no telling whether it holds a thumbnail of
                    // the old picture, so it is left out.
                    if (!data.photoshop) {
                        written.leftOut |= kPhotoshopBlock;
                    } else if (!data.photoshop->hasThumbnail()) {
                        // Nothing to take out, so the parts are copied byte for byte. They go out
                        // together at the first one's place, and `photoshopDone` keeps the later
                        // ones from being written twice.
                        for (const Segment& part : data.segments) {
                            if (part.marker == kApp13 && part.body.startsWith(kPhotoshopHeader))
                                out.push_back(part);
                        }
                    } else {
                        // Taking the thumbnail out shifts the data across the old segment borders,
                        // so the joined block is cut anew.
                        addChunked(out, kApp13, kPhotoshopHeader,
                                   data.photoshop->withoutThumbnail());
                    }
                    continue;
                }
                break;
            case kApp14:
                if (body.startsWith(kAdobeHeader))
                    continue;  // its colour transform is the old stream's
                break;
            default:
                break;
        }
        // Comments and application segments no case claimed arrive here too and keep their place
        // in the order.
        out.push_back(segment);
    }
    return written;
}

}  // namespace tessoral
