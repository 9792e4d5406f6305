#include "core/files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.h"

namespace tessoral {

namespace {

SyncFunction fileSync = ::fsync;

// Done when `error` is 0.
ReplaceResult resultOf(int error) {
    return ReplaceResult{error, false};
}

// 0 on success, else the errno of the failing write.
int writeAll(int fd, QByteArrayView data) {
    const char* p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        p += n;
        left -= n;
    }
    return 0;
}

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    return id;
}

bool writableByUs(const QByteArray& native, const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           ::access(native.constData(), W_OK) == 0;
}

// The rare cases a rename cannot serve: the new bytes go into the file itself, but only once the
// room for all of them is reserved, so that a full disk fails before anything changes.
int rewriteInPlace(const QByteArray& target, QByteArrayView data) {
    FileDescriptor fd(::open(target.constData(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    if (const int error =
            ::posix_fallocate(fd.get(), 0, off_t(std::max<qsizetype>(data.size(), 1))))
        return error;
    if (const int error = writeAll(fd.get(), data))
        return error;
    if (::ftruncate(fd.get(), off_t(data.size())) != 0 || fileSync(fd.get()) != 0 ||
        fd.close() != 0)
        return errno;
    return 0;
}

// The new contents' file in the target's folder: nameless where the file system allows, else
// under a hidden name that the photo list never shows. A name it still has goes with it.
class TempFile {
public:
    explicit TempFile(const QByteArray& folder)
        : folder_(folder), dir_(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (dir_.get() < 0) {
            error_ = errno;
            return;
        }
        fd_ = FileDescriptor(::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (fd_.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            QByteArray pattern = folder + "/.tessoral-XXXXXX.tmp";
            fd_ = FileDescriptor(::mkostemps(pattern.data(), 4, O_CLOEXEC));
            if (fd_.get() >= 0)
                name_ = pattern;
        }
        if (fd_.get() < 0)
            error_ = errno;
    }
    ~TempFile() {
        if (!name_.isEmpty())
            ::unlink(name_.constData());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    // Why there is no file: the errno of the failing step.
    int error() const { return error_; }

    // Closes the file and puts it under `target`; 0 on success, else the errno.
    int renameOver(const QByteArray& target) {
        if (const int error = giveName())
            return error;
        if (fd_.close() != 0 || ::rename(name_.constData(), target.constData()) != 0)
            return errno;
        name_.clear();
        ::fsync(dir_.get());  // the new name is durable; the contents already are
        return 0;
    }

private:
    // A nameless file gets a name just long enough to rename it over the target.
    int giveName() {
        if (!name_.isEmpty())
            return 0;
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd_.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray candidate =
                folder_ + "/.tessoral-" +
                QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
            if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, candidate.constData(),
                         AT_SYMLINK_FOLLOW) == 0) {
                name_ = candidate;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    QByteArray folder_;
    FileDescriptor dir_;
    FileDescriptor fd_;
    QByteArray name_;
    int error_ = 0;
};

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int FileDescriptor::close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 ? 0 : ::close(fd);
}

FileIdentity FileIdentity::ofDescriptor(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? identityOf(st) : FileIdentity{};
}

bool FileIdentity::sameAs(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

bool isWritableByUs(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && writableByUs(native, st);
}

QString followLinks(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return info.absoluteFilePath();
    return info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
}

QString ReplaceResult::reason() const {
    if (changedMeanwhile)
        return QStringLiteral("Another program has changed the file since it was read.");
    return QString::fromLocal8Bit(std::strerror(error));
}

SyncFunction setFileSyncForTesting(SyncFunction sync) {
    return std::exchange(fileSync, sync ? sync : ::fsync);
}

ReplaceResult replaceFile(const QString& path, QByteArrayView data, const ReplaceOptions& options) {
    const QString resolved = followLinks(path);
    if (resolved.isEmpty())
        return resultOf(ENOENT);
    const QByteArray target = QFile::encodeName(resolved);

    struct stat st {};
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (!exists && (errno != ENOENT || !options.newFileMode))
        return resultOf(errno);
    // No write bit at all is read-only for everyone, root included; a rename would get round it.
    if (exists && !writableByUs(target, st))
        return resultOf(EACCES);
    if (exists && options.expected.known && !options.expected.sameAs(identityOf(st)))
        return ReplaceResult{0, true};

    const bool inPlace = options.inPlaceFallback && exists;
    // Every name of a hard-linked file is to see the new contents, so it keeps its inode.
    if (inPlace && st.st_nlink != 1)
        return resultOf(rewriteInPlace(target, data));
    TempFile temp(QFile::encodeName(QFileInfo(resolved).absolutePath()));
    if (temp.fd() < 0)
        return resultOf(inPlace ? rewriteInPlace(target, data) : temp.error());

    if (const int error = writeAll(temp.fd(), data))
        return resultOf(error);
    if (fileSync(temp.fd()) != 0)
        return resultOf(errno);
    if (::fchmod(temp.fd(), exists ? st.st_mode & 07777 : *options.newFileMode) != 0)
        return resultOf(errno);
    // Only root may give the file to its old owner; anyone else saves it as their own.
    if (exists && ::fchown(temp.fd(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        return resultOf(errno);

    if (exists) {
        struct stat now {};
        if (::stat(target.constData(), &now) != 0)
            return resultOf(errno);
        if (!identityOf(st).sameAs(identityOf(now)))
            return ReplaceResult{0, true};
    }
    return resultOf(temp.renameOver(target));
}

void replaceFileContents(const QString& path, QByteArrayView data, const FileIdentity& expected) {
    ReplaceOptions options;
    options.expected = expected;
    options.inPlaceFallback = true;
    const ReplaceResult result = replaceFile(path, data, options);
    if (!result.ok())
        throw AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, result.reason()));
}

}  // namespace tessoral
