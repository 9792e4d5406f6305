#include "core/files/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <QRandomGenerator>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessoral {

namespace {

constexpr QByteArrayView kPrefix = ".tessoral-";
constexpr QByteArrayView kSuffix = ".tmp";

SyncFunction fileSync = ::fsync;

FileKey keyOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

}  // namespace

bool stillNamed(int dir, const QByteArray& name, int fd) {
    struct stat named {};
    struct stat open {};
    return ::fstatat(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && keyOf(named) == keyOf(open);
}

int renameNoReplace(int dir, const QByteArray& from, const QByteArray& to) {
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without the flag: the name is looked at first, which leaves a moment's race
    // where the flag leaves none.
    struct stat st {};
    if (::fstatat(dir, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(dir, from.constData(), dir, to.constData()) == 0 ? 0 : errno;
}

QByteArray randomLetters(int count) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out(count, Qt::Uninitialized);
    for (char& c : out)
        c = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
    return out;
}

bool isTemporaryName(QByteArrayView name) {
    return name.size() > kPrefix.size() + kSuffix.size() && name.startsWith(kPrefix) &&
           name.endsWith(kSuffix);
}

int writeAll(int fd, QByteArrayView data, qsizetype* written) {
    qsizetype done = 0;
    int error = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    if (written)
        *written = done;
    return error;
}

bool readAll(int fd, QByteArray& out, qint64 limit) {
    // The size the file has now is where the buffer starts, not a promise; the byte more lets the
    // read that finds the end need no growth. Reading into `out` keeps its memory for the next
    // file.
    struct stat st {};
    const qint64 expected = ::fstat(fd, &st) == 0 ? std::max<qint64>(st.st_size, 0) : 65536;
    out.resize(qsizetype(std::min(expected + 1, limit)));
    qint64 used = 0;
    while (used < limit) {
        if (used == out.size())
            out.resize(qsizetype(std::min(used * 2, limit)));
        const ssize_t n = ::pread(fd, out.data() + used, size_t(out.size() - used), off_t(used));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        used += n;
    }
    out.truncate(qsizetype(used));
    return true;
}

int syncFile(int fd) {
    return fileSync(fd);
}

void setModified(int fd, const std::optional<timespec>& modified) {
    if (!modified)
        return;
    const timespec times[2] = {{0, UTIME_OMIT}, *modified};
    ::futimens(fd, times);
}

SyncFunction setFileSyncForTesting(SyncFunction sync) {
    return std::exchange(fileSync, sync ? sync : ::fsync);
}

bool lockFile(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

QList<QByteArray> filesNamed(int dir, bool (*wanted)(QByteArrayView name)) {
    QList<QByteArray> names;
    // A description of its own: the caller's keeps its place and its lock.
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing), ::closedir);
    if (!entries) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        const QByteArrayView name(entry->d_name);
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && wanted(name))
            names.append(name.toByteArray());
    }
    return names;
}

TempFile::TempFile(int dir) : dir_(dir) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = kPrefix.toByteArray() + randomLetters(6) + kSuffix.toByteArray();
        FileDescriptor fd(::openat(dir, name.constData(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            error_ = errno;
            return;
        }
        // Another program's stray cleanup may have taken the name between its making and the
        // lock; once locked and still named, it is safe from them.
        lockFile(fd.get());
        if (!stillNamed(dir, name, fd.get()))
            continue;
        fd_ = std::move(fd);
        name_ = name;
        return;
    }
    error_ = EEXIST;
}

TempFile::~TempFile() {
    remove();  // still locked: the descriptor closes after
}

int TempFile::replace(const QByteArray& target) {
    if (::renameat(dir_, name_.constData(), dir_, target.constData()) != 0)
        return errno;
    name_.clear();
    return 0;
}

int TempFile::moveTo(const QByteArray& name) {
    if (const int error = renameNoReplace(dir_, name_, name))
        return error;
    name_ = name;
    return 0;
}

int TempFile::remove() {
    if (name_.isEmpty())
        return 0;
    const int result = ::unlinkat(dir_, std::exchange(name_, {}).constData(), 0);
    return result == 0 ? 0 : errno;
}

bool removeWhenUnheld(int dir, const QByteArray& name, const QList<FileKey>& needed) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    FileDescriptor fd(::openat(dir, name.constData(), O_RDONLY | kFlags));
    if (fd.get() < 0 && errno == EACCES)  // a file given a photo's write-only mode
        fd = FileDescriptor(::openat(dir, name.constData(), O_WRONLY | kFlags));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Another user's file may be waiting for their own journal, which this process cannot see.
    if (st.st_uid != ::geteuid() || needed.contains(keyOf(st)))
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    return stillNamed(dir, name, fd.get()) && ::unlinkat(dir, name.constData(), 0) == 0;
}

}  // namespace tessoral
