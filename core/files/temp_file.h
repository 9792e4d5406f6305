#pragma once

#include <ctime>
#include <limits>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <sys/types.h>

#include "core/files/atomic_file.h"

// The pieces the photo save and its journal share: files of ours that hold new contents before
// they take a photo's place, and the locks that tell a running save's files from a crashed one's.
namespace tessoral {

// ".tessoral-XXXXXX.tmp": hidden, and no JPEG name, so the photo list never shows one.
bool isTemporaryName(QByteArrayView name);

// Letters and digits for a file name no one else picks.
QByteArray randomLetters(int count);

// Writes the whole of `data` at the file's position, again after an interruption. 0, or the errno
// of the failing write; `written`, when given, tells how much was written before it.
int writeAll(int fd, QByteArrayView data, qsizetype* written = nullptr);
// The file from its start to its end, or its first `limit` bytes, into `out`, whose memory is
// reused; false when it cannot be read, with errno telling why.
bool readAll(int fd, QByteArray& out, qint64 limit = std::numeric_limits<qsizetype>::max());
// fsync, or what a test put in its place (setFileSyncForTesting).
int syncFile(int fd);
// Gives the file `modified` as its modification time, when there is one; as far as the file
// system and the process's rights allow (only the owner may set a time of their choosing).
void setModified(int fd, const std::optional<timespec>& modified);
// flock(LOCK_EX), waiting. False where the file system has no locks.
bool lockFile(int fd);

// Renames `from` to `to` in the folder open as `dir` only while `to` is free: another file there is
// never replaced. 0 or errno (EEXIST when the name is taken).
int renameNoReplace(int dir, const QByteArray& from, const QByteArray& to);

// True when `name` in the folder open as `dir` is still the file open as `fd`.
bool stillNamed(int dir, const QByteArray& name, int fd);

// The regular files named in the folder open as `dir` (by their bytes) that `wanted` accepts.
QList<QByteArray> filesNamed(int dir, bool (*wanted)(QByteArrayView name));

// A new file of ours in the folder open as `dir` (which must outlive it), locked from before its
// first byte to its end, so that no other program takes it for a stray. The name goes with the
// object unless it was handed on.
class TempFile {
public:
    explicit TempFile(int dir);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    // Why there is no file: the errno of the failing step.
    int error() const { return error_; }
    const QByteArray& name() const { return name_; }

    // Renames the file over `target` in the same folder; it stays open and locked. 0 or errno.
    int replace(const QByteArray& target);
    // Renames it to `name`, which must not exist yet; it stays ours. 0 or errno.
    int moveTo(const QByteArray& name);
    // 0 or errno; the name is forgotten either way.
    int remove();
    // Leaves the file under its name: someone else (the journal) answers for it now.
    void keep() { name_.clear(); }

private:
    int dir_;
    FileDescriptor fd_;
    QByteArray name_;
    int error_ = 0;
};

// Removes the file `name` of the folder open as `dir` when it is ours (same owner), no program
// holds its lock, and it is none of `needed`. True when it went.
bool removeWhenUnheld(int dir, const QByteArray& name, const QList<FileKey>& needed = {});

}  // namespace tessoral
