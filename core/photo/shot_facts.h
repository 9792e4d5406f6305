#pragma once

#include <optional>

#include <QString>

namespace tessoral {

class ExifBlock;
class XmpPacket;
class PhotoshopBlock;

// What a photo's metadata tells of the shot and of who owns it, written as a signature shows
// it. Each is empty when the photo does not tell.
struct ShotFacts {
    QString camera;     // "Canon EOS 70D", "NIKON D750": the maker's first word and the model
    QString lens;       // as recorded
    QString exposure;   // "1/250 s", "2.5 s"
    QString aperture;   // "f/8", "f/5.6"
    QString iso;        // "ISO 200"
    QString focal;      // "50 mm", "4.2 mm"
    QString author;     // Exif Artist, else XMP dc:creator, else IPTC By-line
    QString copyright;  // Exif Copyright, else XMP dc:rights, else IPTC Copyright Notice

    // All the exposure settings at once: "1/250 s f/8 ISO 200", without those not known.
    QString exposureLine() const;
    bool operator==(const ShotFacts&) const = default;
};

// The facts of a photo whose header holds these blocks (any of them may be missing). The Exif
// values come first, as cameras write them; XMP and IPTC stand in for what the Exif lacks.
ShotFacts readShotFacts(const ExifBlock* exif, const XmpPacket* xmp,
                        const PhotoshopBlock* photoshop);

// "Canon" and "Canon EOS 70D" make "Canon EOS 70D"; "NIKON CORPORATION" and "D750" make
// "NIKON D750": the maker's first word goes in front of the model unless it starts with it.
QString cameraName(QString make, QString model);
// An exposure time in seconds as cameras show it: "1/250 s" below a second where it is the
// inverse of a whole number, else with one decimal at most: "0.4 s", "2 s", "2.5 s".
QString exposureText(double seconds);

}  // namespace tessoral
