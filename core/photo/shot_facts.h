#pragma once

#include <QString>

#include "core/stamp/photo_facts.h"

namespace tessoral {

class ExifBlock;
class XmpPacket;
class PhotoshopBlock;

// The facts of a photo whose header holds these blocks (any of them may be missing). The Exif
// values come first, as cameras write them; XMP and IPTC stand in for what the Exif lacks.
ShotFacts readShotFacts(const ExifBlock* exif, const XmpPacket* xmp,
                        const PhotoshopBlock* photoshop);

// A camera as people name it, from its Exif Make and Model: the maker by the name people say
// ("NIKON CORPORATION" and "D750" make "Nikon D750", "KONICA MINOLTA" and "DiMAGE Z5" "Konica
// Minolta DiMAGE Z5"), left out where the model names it or one of its brands ("Canon EOS 70D";
// "HMD Global" and "Nokia 7.2" make "Nokia 7.2"; "Apple" and "iPhone 12" "iPhone 12"), then the
// model as written, less a closing "Digital Camera", with no word twice in a row. A maker the
// program does not know is kept as written.
QString cameraName(QString make, QString model);
// An exposure time in seconds as cameras show it: "1/250 s" below a second where it is the
// inverse of a whole number, else with one decimal at most: "0.4 s", "2 s", "2.5 s".
QString exposureText(double seconds);

}  // namespace tessoral
