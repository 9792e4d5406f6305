#pragma once

#include <functional>

#include <QDateTime>

#include "core/files/native_name.h"

namespace tessoral {

// The desktop's Trash in the freedesktop.org layout: a folder with
// `files/` holding what was trashed and `info/` holding one NAME.trashinfo per entry, saying where
// it came from and when. Files on the home folder's file system go to the home Trash
// ($XDG_DATA_HOME/Trash); files elsewhere to their file system's own, at its top.
class Trash {
public:
    // The Trash for files on the file system of `path`, made if missing. Throws AppError when
    // that file system has none this user may use.
    static Trash forFile(const FilePath& path);
    // The Trash at the top of a file system other than the home folder's, `topDir`: the shared
    // ".Trash/<uid>" where an administrator has made ".Trash" a sticky folder, else the user's
    // own ".Trash-<uid>". Throws AppError when neither can be made or is safe to use.
    static Trash atTopOf(const FilePath& topDir);

    const FilePath& path() const { return path_; }

    struct Entry {
        FilePath file;  // the trashed file, under files/
        FilePath info;  // its NAME.trashinfo
    };
    // Gives the file at `path` a second name in the Trash and leaves it where it is: a hard link,
    // or with `copy` (or where the file system cannot link) a copy with the file's mode. The
    // entry and its info file are on the disk when this returns. `beforeMaking`, when given, is
    // told the entry's names before any of it is made (and again for others, should another
    // program take those first); an errno from it ends this with nothing made. Throws AppError.
    Entry keep(const FilePath& path, bool copy = false,
               const QDateTime& when = QDateTime::currentDateTime(),
               const std::function<int(const Entry&)>& beforeMaking = {}) const;

    // Takes back an entry made by keep(), when what it kept was not replaced after all.
    void forget(const Entry& entry) const;

    // Checks that entries can be made here, by making a file in each of its folders and removing
    // it. Throws AppError.
    void probe() const;

private:
    Trash(FilePath path, FilePath topDir) : path_(std::move(path)), topDir_(std::move(topDir)) {}

    FilePath path_;
    FilePath topDir_;  // empty for the home Trash, whose entries name absolute paths
};

}  // namespace tessoral
