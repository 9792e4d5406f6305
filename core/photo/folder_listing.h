#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include "core/files/atomic_file.h"
#include "core/files/native_name.h"

namespace tessoral {

struct FolderEntry {
    FilePath name;  // without the folder
    QDateTime lastWrite;
    FileIdentity file;  // what the name held when listed, links followed
};

// Whether a name is one the photo list takes: ending in ".jpg" or ".jpeg", in any letter case.
bool isJpegName(QStringView name);

struct ListingOptions {
    bool subfolders = false;
    // Where signed copies go: when it lies inside the folder, the copies of ours there (see
    // CopyRegister) are left out, so that they are never signed again.
    FilePath copiesFolder;
};

struct FolderListing {
    QList<FolderEntry> entries;
    // The folders below that should have been listed but could not be read (no permission, or
    // deeper than any shoot goes), ending in '/', as paths from the folder.
    QList<FilePath> unread;
};

// Every entry of `folder` with a photo's name, hidden ones and folders included, in the order of
// their names compared code unit by code unit after upper-casing (the order Windows lists them
// in), whatever order the file system keeps. With `subfolders`, those of the folders below it
// too, named by their path from `folder` ("2026-12-15/IMG_1.jpg") and sorted by it; hidden
// folders (a Trash among them), links to folders and other file systems are left out.
FolderListing listPhotos(const FilePath& folder, const ListingOptions& options);
QList<FolderEntry> listJpegEntries(const FilePath& folder, bool subfolders = false);

// The entry the list would show for the file at `path`, found by its name's bytes, links
// followed; its name is the whole path. No date and an unknown file when it cannot be found.
FolderEntry fileEntry(const FilePath& path);

// A file's date as the list shows it: the local date in the locale's short format.
QString listDateText(const QDateTime& lastWrite, const QLocale& locale);

}  // namespace tessoral
