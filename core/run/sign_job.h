#pragma once

#include <optional>

#include <QDateTime>
#include <QList>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "core/run/sign_options.h"

namespace tessoral {

// What one Sign run works on: a folder and the list's entries in list order, as the run found
// them when it started.
struct SignJob {
    FilePath folder;  // ends in '/'
    QList<FilePath> names;
    SignOptions options;
    // Each entry's file as it was listed, parallel to `names`: a photo changed since is refused,
    // so that no photo is signed that the user has not seen. Empty: not checked.
    QList<FileIdentity> listed;
    // Each entry's modification time as it was listed, parallel to `names`: what a date stamp
    // says of a photo that does not tell when it was taken.
    QList<QDateTime> fileDates;
    // The folders below `folder` that could not be read when it was listed, ending in '/': their
    // photos are reported as not signed.
    QList<FilePath> unreadFolders;

    // With a signed copy: whether one already there may be replaced. The window asks once for
    // the run, the command line is told with --overwrite.
    bool replaceCopies = false;

    FilePath pathOf(int index) const { return folder.joined(names.value(index)); }
    // Where entry `index` goes signed: its own path, or that of its copy.
    FilePath targetOf(int index) const;
    // Where entry `index`'s copy goes: a folder followed as named, and the path inside it, which
    // is reached without following a link.
    struct CopyPlace {
        FilePath root;
        FilePath relative;
    };
    CopyPlace copyPlaceOf(int index) const;
    // Why the run must not begin, found before anything is touched: the copy of a `checked` entry
    // would take the place of a photo of the job (its own, when the copies' folder is the photos'
    // under whatever name, or another one's).
    std::optional<AppError> refusedCopies(const QList<bool>& checked) const;
    bool makesCopies() const { return options.output != SignOutput::Replace; }
    // Whether entry `index` is itself a copy the run would make of another: never copied again.
    bool isCopy(int index) const;
    // The folders the photos are in, and those their copies go to, each once; "." for a name
    // without one.
    QList<FilePath> folders() const;
    // The copies of the `checked` entries that are there already (files, or links), the first
    // ones, `limit` at most. Ask refusedCopies first: a photo of the job there is no copy.
    QList<FilePath> existingCopies(const QList<bool>& checked, int limit = 10) const;
};

// The first entry checked, or the number of entries when none is.
int firstChecked(const QList<bool>& checked);

}  // namespace tessoral
