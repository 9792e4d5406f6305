#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/files/native_name.h"
#include "core/photo/photo_metadata.h"

namespace tessoral {

// The XMP sidecars that describe the photo at `path`: "NAME.jpg.xmp", and "NAME.xmp" unless
// another file is named NAME with another extension (a raw file, whose sidecar it then is). Either
// spelt ".xmp" or ".XMP". Only those that are there.
QList<FilePath> sidecarsOf(const FilePath& path);

// What became of a photo's sidecars once the photo was replaced.
struct SidecarUpdate {
    int updated = 0;
    // Left as they were: not XMP that can be read, or not to be read or written.
    QList<FilePath> leftAlone;
};

// What became of a photo's pixels, which its sidecars follow.
struct SidecarEdit {
    // The Exif orientation the pixels were turned upright from; 1 when they were not turned.
    int turnedFrom = 1;
    bool removeLocation = false;  // the photo lost its GPS data
};

// Makes the sidecars of the photo at `path` say what the new photo says: an orientation that
// shows the turned pixels as the old one showed the old ones (see orientationAfterTurn; a sidecar
// without one stays without), with `edit.removeLocation` no GPS coordinates; nothing else changes.
// Each is replaced the safe way the photo is, given back its modification time with
// `keepFileDate` and kept in the Trash with `keepInTrash`. A sidecar that needs no change is not
// touched.
SidecarUpdate updateSidecars(const FilePath& path, const SidecarEdit& edit, bool keepFileDate,
                             bool keepInTrash);

}  // namespace tessoral
