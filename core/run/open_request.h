#pragma once

#include <optional>

#include <QList>

#include "core/files/native_name.h"

namespace tessoral {

// What the window is asked to open from outside: from the command line, a second start, a drop,
// or a file manager's "Open with". A folder, and the photos of it to check; every photo when none
// are named.
struct OpenRequest {
    FilePath folder;         // absolute, ending in '/'
    QList<FilePath> photos;  // names of entries of `folder`

    friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};

// The request `paths` make, relative ones taken from `workingFolder`: the first that is a folder
// when it is one, else the folder of the first photo with those of the photos given that lie in
// it (a file manager's selection of one folder; those of other folders are left out). Nothing
// when `paths` is empty.
std::optional<OpenRequest> openRequestFor(const QList<FilePath>& paths,
                                          const FilePath& workingFolder);

// `path` made absolute against `workingFolder`, its "." and ".." parts and doubled separators
// resolved as written (links are not followed: the folder the user named is the one listed).
FilePath absolutePath(const FilePath& path, const FilePath& workingFolder);

}  // namespace tessoral
