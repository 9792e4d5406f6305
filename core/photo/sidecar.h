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

// Makes the sidecars of the photo at `path` say what the new photo says: with `edit.upright`
// orientation 1, with `edit.removeLocation` no GPS coordinates; nothing else changes. Each is
// replaced the safe way the photo is, given back its modification time with `keepFileDate` and
// kept in the Trash with `keepInTrash`. A sidecar that needs no change is not touched.
SidecarUpdate updateSidecars(const FilePath& path, const MetadataEdit& edit, bool keepFileDate,
                             bool keepInTrash);

}  // namespace tessoral
