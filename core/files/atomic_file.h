#pragma once

#include <ctime>
#include <optional>
#include <utility>

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/files/native_name.h"

namespace tessoral {

// A file by its device and inode, whatever its names.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileKey&) const = default;
};

inline size_t qHash(const FileKey& key, size_t seed = 0) {
    return qHashMulti(seed, quint64(key.device), quint64(key.inode));
}

// An open file descriptor, closed with the object.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    // 0, or -1 with errno set: a failed close can be a failed write on some file systems.
    int close();

private:
    int fd_;
};

// Which file a name held when it was read, to notice another program changing it meanwhile.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileIdentity ofDescriptor(int fd);
    static FileIdentity ofStat(const struct stat& st);
    bool sameAs(const FileIdentity& other) const;
};

// True when this process may change the file or folder at `path`. A path whose mode has no
// write bit at all counts as read-only for everyone, root included: root passes every access
// test, and overriding a deliberately write-protected file is never what the user wants.
bool isWritableByUs(const FilePath& path);

// The file a name stands for, by the name's bytes: a symbolic link is followed, also one whose
// target is not there yet, so that writing through it makes the target and keeps the link.
FilePath followLinks(const FilePath& path);
// The same for the folders on the way, but not for the name at the end.
FilePath followFolderLinks(const FilePath& path);

struct ReplaceOptions {
    // When known, a file that is no longer the one read is left alone.
    FileIdentity expected;
    // The mode a missing file is made with; without one, a missing file is an error.
    std::optional<mode_t> newFileMode;
    // Whether a file with other hard links keeps its inode, so that all its names see the new
    // contents: they are copied into it under the journal's guard (see journal.h). Without it
    // such a file is replaced like any other, and its other names keep the old contents.
    bool keepHardLinks = false;
    // The modification time the file is given in place of the time of writing.
    std::optional<timespec> modified;
    // Whether the old file also gets a second name in the desktop's Trash (see trash.h), so that
    // the replacement can be undone from a file manager: a hard link, or a synced copy where the
    // file keeps its inode and is rewritten in place. It is made once the new contents are safe
    // in the temporary file, just before they take the file's place, and taken back when they
    // do not. What the Trash refuses is thrown as AppError with nothing of the file changed.
    bool keepOriginalInTrash = false;
    // Whether a file already there is an error (EEXIST) rather than replaced; the new file then
    // takes the name only where it is still free when the contents are complete.
    bool mustBeNew = false;
    // Whether a symbolic link at `path` is written through, or replaced by the file itself.
    bool followLinks = true;
    // Files never to be replaced, whatever name they are found under.
    QSet<FileKey> keep;
};

struct ReplaceResult {
    int error = 0;                  // errno of the step that failed
    bool changedMeanwhile = false;  // the file was not the one expected
    bool keptFile = false;          // the name holds one of ReplaceOptions::keep
    bool notAFile = false;          // the name holds a folder, a pipe or a device
    // An in-place copy failed after its first byte changed: the next start completes it.
    bool completesAtNextStart = false;
    // The file the name holds once the new contents are there.
    FileIdentity written;

    static ReplaceResult failed(int error) {
        ReplaceResult result;
        result.error = error;
        return result;
    }
    static ReplaceResult changed() {
        ReplaceResult result;
        result.changedMeanwhile = true;
        return result;
    }
    static ReplaceResult kept() {
        ReplaceResult result;
        result.keptFile = true;
        return result;
    }
    static ReplaceResult notFile() {
        ReplaceResult result;
        result.notAFile = true;
        return result;
    }

    bool ok() const { return error == 0 && !changedMeanwhile && !keptFile && !notAFile; }
    // Why it failed, in plain words as the user reads them.
    QString reason() const;
};

// Puts `data` under `path` in place of the file there, so that at every moment the name holds
// either the old contents or the new, never a mix or a stump. The new contents go to a temporary
// file of ours in the same folder (".tessoral-XXXXXX.tmp", locked while in use), which is given
// the old file's owner, mode and extended attributes (ACLs among them) where the file system
// keeps them, synced, and renamed over the old one. A symbolic link is followed and stays a link.
// Where no temporary file can be made, nothing is written. A file that is not writable is refused
// and left as it is, as is one that changed since it was read. Throws only what the Trash throws.
[[nodiscard]] ReplaceResult replaceFile(const FilePath& path, QByteArrayView data,
                                        const ReplaceOptions& options);

// The photo save: replaceFile keeping hard links, for an existing file only, given `modified` as
// its modification time when there is one, its original kept in the Trash with `keepInTrash`.
// Failures throw AppError "Cannot create file: <reason>." naming the path, saying what became of
// the photo and, where it helps, what to do; or the Trash's own. Returns the file the name holds
// now.
FileIdentity replaceFileContents(const FilePath& path, QByteArrayView data,
                                 const FileIdentity& expected,
                                 std::optional<timespec> modified = std::nullopt,
                                 bool keepInTrash = false);

// How a signed photo takes the place of the file it was read from.
struct SaveOptions {
    bool keepFileDate = false;  // the file keeps the modification time it had when read
    bool keepInTrash = false;   // the original goes to the Trash first
};
// replaceFileContents for a photo read from `path` as `read`: a file changed since is refused.
FileIdentity replaceFileContents(const FilePath& path, QByteArrayView data,
                                 const FileIdentity& read, const SaveOptions& options);

// The folder `relative` inside the folder open as `root`, reached without following a link on
// the way: a link there fails with ELOOP, ".." with EINVAL. With `make`, the folders missing on
// the way are made, as mkdir -p does. Invalid with errno set when it cannot be had.
FileDescriptor openFolderBelow(int root, const FilePath& relative, bool make);

struct NewFileOptions {
    mode_t mode = 0644;
    std::optional<timespec> modified;  // in place of the time of writing
    // Whether a file already there is replaced; it is then never written through a link.
    bool replaceExisting = false;
    // Files never replaced, also with `replaceExisting`: the photos a copy is made of.
    QSet<FileKey> keep;
};

// A signed copy of a photo: `data` as a new file at `relative` inside the folder `root`, made the
// safe way replaceFile makes one. `root` is followed as named; the folders below it are reached
// without following a link, so that a link planted there cannot send the copy elsewhere. Only a
// file, or a link, is replaced at the name. Failures throw AppError "Cannot create file:
// <reason>." naming the path; the photo it is a copy of is never opened. Returns the file made.
FileIdentity writeNewFile(const FilePath& root, const FilePath& relative, QByteArrayView data,
                          const NewFileOptions& options);

// What the replacement calls to sync a file; tests put a failing one in its place.
using SyncFunction = int (*)(int fd);
SyncFunction setFileSyncForTesting(SyncFunction sync);

}  // namespace tessoral
