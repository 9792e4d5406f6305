#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

// What a signature may say of a photo, as plain values: the stamp reads them, the photo's
// metadata readers (core/photo/shot_facts.h) fill them in.
namespace tessoral {

// What a photo's metadata tells of the shot and of who owns it, written as a signature shows
// it. Each is empty when the photo does not tell.
struct ShotFacts {
    QString camera;     // "Canon EOS 70D", "Nikon D750", "iPhone 12": see cameraName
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

// What a photo tells that a signature may say.
struct PhotoFacts {
    QDateTime fileDate;                  // the file's modification time
    std::optional<QDateTime> dateTaken;  // as the camera recorded it
    ShotFacts shot{};
    QString fileName;  // as the list shows it, without the folder
};

}  // namespace tessoral
