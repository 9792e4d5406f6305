#pragma once

#include <vector>

#include <QDateTime>
#include <QList>

#include "core/files/native_name.h"
#include "core/run/sign_options.h"
#include "core/run/sign_run.h"

namespace tessoral {

// A folder's photos as the window lists them: everything a run takes from the list but the
// marks, each list parallel to `names`.
struct PhotoList {
    FilePath folder;  // ends in '/'
    QList<FilePath> names;
    QList<QDateTime> fileTimes;  // each entry's modification time as listed
    QList<FileIdentity> files;   // each entry's file as listed, or as a run of ours left it
    QList<FilePath> unread;      // the folders below that could not be read
};

// The Sign job made from the list and its marks as they stand when Sign is pressed.
struct ListJob {
    SignJob job;
    QList<bool> marks;
    // How many of the photos checked come before each entry, and all of them last: the run's
    // progress counts a photo unchecked meanwhile as passed over.
    std::vector<int> checkedUpTo;

    int checked() const { return checkedUpTo.back(); }
};

ListJob makeListJob(const PhotoList& list, const QList<bool>& marks, const SignOptions& options);

// Whether the list's entry `name` is a copy the chosen suffix named: listed, but unchecked.
bool isListedCopy(const FilePath& name, const SignOptions& options);

// The first entry checked that the run has not signed (`signedInRun`, under this name or
// another), not a copy and still a file: where a new run would begin; -1 when there is none.
int nextToSign(const PhotoList& list, const QList<bool>& marks,
               const std::vector<bool>& signedInRun, const SignOptions& options);

}  // namespace tessoral
