#include "core/files/safe_replace.h"

#include <cerrno>
#include <cstring>
#include <utility>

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

[[noreturn]] void fail(const QString& path, int error) {
    throw AppError(QStringLiteral("Cannot create file \"%1\". %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 ? 0 : ::close(fd);
    }

private:
    int fd_;
};

// 0 on success, else the errno of the failing write.
int writeAll(int fd, QByteArrayView data, off_t offset, bool positioned) {
    const char* p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n =
            positioned ? ::pwrite(fd, p, size_t(left), offset) : ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        p += n;
        left -= n;
        offset += n;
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

// The rare cases a rename cannot serve: the new bytes go into the file itself, but only once the
// room for all of them is reserved, so that a full disk fails before anything changes.
void rewriteInPlace(const QString& shown, const QByteArray& target, QByteArrayView data) {
    Descriptor fd(::open(target.constData(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail(shown, errno);
    if (const int error =
            ::posix_fallocate(fd.get(), 0, off_t(std::max<qsizetype>(data.size(), 1))))
        fail(shown, error);
    if (const int error = writeAll(fd.get(), data, 0, true))
        fail(shown, error);
    if (::ftruncate(fd.get(), off_t(data.size())) != 0 || fileSync(fd.get()) != 0 ||
        fd.close() != 0)
        fail(shown, errno);
}

}  // namespace

FileIdentity FileIdentity::ofDescriptor(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? identityOf(st) : FileIdentity{};
}

bool FileIdentity::sameAs(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

SyncFunction setFileSyncForTesting(SyncFunction sync) {
    return std::exchange(fileSync, sync ? sync : ::fsync);
}

void replaceFileContents(const QString& path, QByteArrayView data, const FileIdentity& expected) {
    // A link is followed: its target gets the new bytes and the link stays as it is.
    const QFileInfo info(path);
    const QString resolved = info.isSymLink() ? info.canonicalFilePath() : info.absoluteFilePath();
    if (resolved.isEmpty())
        fail(path, ENOENT);
    const QByteArray target = QFile::encodeName(resolved);

    struct stat st {};
    if (::stat(target.constData(), &st) != 0)
        fail(path, errno);
    // No write bit at all is read-only for everyone, root included; a rename would get round it.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::access(target.constData(), W_OK) != 0)
        fail(path, EACCES);
    if (expected.known && !expected.sameAs(identityOf(st)))
        fail(path, QStringLiteral("Another program has changed the file since it was read."));

    const QByteArray folder = QFile::encodeName(QFileInfo(resolved).absolutePath());
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor temp;
    QByteArray tempName;  // set once the new file has a name in the folder
    if (st.st_nlink == 1 && dir.get() >= 0) {
        temp = Descriptor(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (temp.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // No nameless files here: a name that the photo list never shows.
            QByteArray pattern = folder + "/.tessoral-XXXXXX.tmp";
            temp = Descriptor(::mkostemps(pattern.data(), 4, O_CLOEXEC));
            if (temp.get() >= 0)
                tempName = pattern;
        }
    }
    if (temp.get() < 0) {
        rewriteInPlace(path, target, data);
        return;
    }

    const auto discard = [&](int error) {
        if (!tempName.isEmpty())
            ::unlink(tempName.constData());
        fail(path, error);
    };
    if (const int error = writeAll(temp.get(), data, 0, false))
        discard(error);
    if (fileSync(temp.get()) != 0)
        discard(errno);
    if (::fchmod(temp.get(), st.st_mode & 07777) != 0)
        discard(errno);
    if (::fchown(temp.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        discard(errno);

    struct stat now {};
    if (::stat(target.constData(), &now) != 0)
        discard(errno);
    if (!identityOf(st).sameAs(identityOf(now))) {
        if (!tempName.isEmpty())
            ::unlink(tempName.constData());
        fail(path, QStringLiteral("Another program has changed the file since it was read."));
    }

    if (tempName.isEmpty()) {
        // Give the nameless file a name just long enough to rename it over the photo.
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(temp.get());
        for (int attempt = 0; attempt < 100 && tempName.isEmpty(); ++attempt) {
            const QByteArray candidate =
                folder + "/.tessoral-" +
                QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
            if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, candidate.constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                tempName = candidate;
            else if (errno != EEXIST)
                fail(path, errno);
        }
        if (tempName.isEmpty())
            fail(path, EEXIST);
    }
    if (temp.close() != 0)
        discard(errno);
    if (::rename(tempName.constData(), target.constData()) != 0)
        discard(errno);
    ::fsync(dir.get());  // the new name is durable; the photo's bytes already are
}

}  // namespace tessoral
