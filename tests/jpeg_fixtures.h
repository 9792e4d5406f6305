#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QImage>

// Small JPEG streams made and read with libjpeg directly, to check the codec against.
namespace tessoral::test {

struct FixtureOptions {
    int quality = 85;
    bool progressive = false;
    std::optional<int> orientation;       // written as an Exif block
    std::optional<QByteArray> dateTaken;  // "YYYY:MM:DD HH:MM:SS": Exif DateTimeOriginal
    bool extraMarkers = false;            // a comment, an ICC block and an Adobe block
    bool separateScans = false;           // sequential, one scan a component, the luma last
    QSize lumaSampling{2, 2};             // of a colour picture, the chroma's being 1 × 1
    bool arithmetic = false;              // arithmetic coding instead of Huffman's
    int restartInterval = 0;              // MCUs between restart markers; 0 for none
};

// RGB32 pictures become three-component YCbCr streams, Grayscale8 ones one-component streams.
QByteArray makeJpeg(const QImage& picture, const FixtureOptions& options = {});
QByteArray makeCmykJpeg(QSize size, std::array<uchar, 4> cmyk, bool progressive = false);
// A flat mid-gray YCbCr 4:2:0 picture as a progressive stream of 7 scans, the last refining the
// luma's whole band. Written directly, so it is cheap at any size: past the DC scan every scan is
// a few EOB runs.
QByteArray makeFlatProgressiveJpeg(QSize size);

// A picture with detail in every part: gradients, stripes and a pattern per quadrant.
QImage makePhoto(QSize size);

// libjpeg's own decode with the codec's settings, as RGB32 (colour) or Grayscale8.
QImage referenceDecode(const QByteArray& jpeg);
// libjpeg's own encode of an RGB32 picture: quality 90, float DCT, 4:2:0, JFIF.
QByteArray referenceEncode(const QImage& rgb32, bool progressive);

struct Segment {
    uchar marker;
    QByteArray body;  // without the length bytes
};
// The segments from SOI up to and including the first SOS.
std::vector<Segment> headerSegments(const QByteArray& jpeg);
int scanCount(const QByteArray& jpeg);

// Repeats the last scan of a multi-scan stream until it has `scans` scans.
QByteArray withRepeatedScans(const QByteArray& jpeg, int scans);
// Rewrites the frame header's size, so the header claims a picture the data does not hold.
QByteArray withClaimedSize(const QByteArray& jpeg, int width, int height);

// The stream with `segments` put in right after its JFIF segment, or after SOI when it has none.
QByteArray withSegments(const QByteArray& jpeg, const std::vector<Segment>& segments);
// The stream without the header segments whose marker is one of `markers`.
QByteArray withoutSegments(const QByteArray& jpeg, const std::vector<uchar>& markers);
// A colour profile as the APP2 segments that carry it, in chunks of at most `chunk` bytes.
std::vector<Segment> iccSegments(const QByteArray& profile, qsizetype chunk = 65519);

// A multi-picture file as cameras and phones write one (CIPA DC-007): `primary` with an MP Index
// in an APP2 "MPF" segment right after its JFIF segment, naming it and each of `others`, which
// follow its end in that order. The index's directory holds the version, the number of pictures
// and their entries, and an attribute directory follows it.
struct IndexOptions {
    bool littleEndian = false;  // cameras mostly write big-endian indexes
    bool intoPrimary = false;   // the last entry points into the primary's bytes, as none should
};
QByteArray withPictureIndex(const QByteArray& primary, const std::vector<QByteArray>& others,
                            const IndexOptions& options = {});

// What cut-short copies, failing cards and careless tools do to a single-scan stream: its data
// cut at 40 %, bytes of all ones (no valid Huffman code) halfway through its data, an end marker
// halfway through its data, and stray bytes before its scan's marker (which loses nothing).
enum class Damage { Truncated, BadHuffmanCode, MarkerInData, ExtraneousBytes };
QByteArray withDamage(const QByteArray& jpeg, Damage damage);

}  // namespace tessoral::test
