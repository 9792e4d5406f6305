#include "core/files/copy_register.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/journal.h"
#include "core/files/temp_file.h"

namespace tessoral {

namespace {

constexpr char kFileName[] = "signed-copies";
constexpr QByteArrayView kHeader = "Tessoral signed copies 1\n";
// About 60 bytes a record: past this the older half goes. Copies that old have long been moved,
// renamed or handed on, and a record outliving its copy only keeps a like file out of a listing
// should one ever get the same inode, size and time to the nanosecond.
constexpr qint64 kMaxSize = qint64(8) << 20;

QByteArray lineOf(const CopyRecord& record) {
    return QByteArray::number(quint64(record.device)) + ' ' +
           QByteArray::number(quint64(record.inode)) + ' ' +
           QByteArray::number(qint64(record.size)) + ' ' +
           QByteArray::number(qint64(record.modified.tv_sec)) + ' ' +
           QByteArray::number(qint64(record.modified.tv_nsec)) + '\n';
}

std::optional<CopyRecord> parseLine(const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 5)
        return std::nullopt;
    bool ok[5] = {};
    CopyRecord record;
    record.device = dev_t(words[0].toULongLong(&ok[0]));
    record.inode = ino_t(words[1].toULongLong(&ok[1]));
    record.size = off_t(words[2].toLongLong(&ok[2]));
    record.modified.tv_sec = time_t(words[3].toLongLong(&ok[3]));
    record.modified.tv_nsec = long(words[4].toLongLong(&ok[4]));
    for (const bool good : ok) {
        if (!good)
            return std::nullopt;
    }
    return record;
}

// The register open in the journal's folder, when it is the user's own file there.
FileDescriptor openRegister(int folder, int flags) {
    FileDescriptor fd(::openat(folder, kFileName, flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st {};
    if (fd.get() >= 0 &&
        (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        errno = EPERM;
        return FileDescriptor();
    }
    return fd;
}

// Keeps the newer half of the records of the register open as `fd` in `folder`.
void dropOlderHalf(int folder, int fd) {
    QByteArray all;
    if (!readAll(fd, all, kMaxSize * 2))
        return;
    const qsizetype middle = all.indexOf('\n', kHeader.size() + (all.size() - kHeader.size()) / 2);
    if (middle < 0)
        return;
    TempFile rest(folder);
    if (rest.fd() < 0 || writeAll(rest.fd(), kHeader.toByteArray() + all.mid(middle + 1)) != 0 ||
        ::fchmod(rest.fd(), 0600) != 0 || syncFile(rest.fd()) != 0)
        return;
    rest.replace(kFileName);
}

}  // namespace

CopyRecord CopyRecord::of(const FileIdentity& file) {
    return {file.device, file.inode, file.size, file.modified};
}

CopyRegister CopyRegister::read() {
    CopyRegister out;
    const FileDescriptor folder = openJournalFolder(false);
    if (folder.get() < 0)
        return out;
    const FileDescriptor fd = openRegister(folder.get(), O_RDONLY);
    QByteArray all;
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_SH) != 0 || !readAll(fd.get(), all, kMaxSize * 2) ||
        !all.startsWith(kHeader))
        return out;
    for (const QByteArray& line : all.mid(kHeader.size()).split('\n')) {
        if (const std::optional<CopyRecord> record = parseLine(line))
            out.records_.insert(*record);
    }
    return out;
}

bool CopyRegister::isOurCopy(const FileIdentity& file) const {
    return file.known && records_.contains(CopyRecord::of(file));
}

int CopyRegister::add(const FileIdentity& copy) {
    if (!copy.known)
        return EINVAL;
    const FileDescriptor folder = openJournalFolder(true);
    if (folder.get() < 0)
        return errno;
    // Another run may prune the register meanwhile: the one still named once locked is added to.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const FileDescriptor fd = openRegister(folder.get(), O_RDWR | O_CREAT | O_APPEND);
        if (fd.get() < 0)
            return errno;
        lockFile(fd.get());
        struct stat st {};
        if (!stillNamed(folder.get(), kFileName, fd.get()))
            continue;
        if (::fstat(fd.get(), &st) != 0)
            return errno;
        if (st.st_size > kMaxSize) {
            dropOlderHalf(folder.get(), fd.get());
            continue;
        }
        const QByteArray line =
            (st.st_size == 0 ? kHeader.toByteArray() : QByteArray()) + lineOf(CopyRecord::of(copy));
        if (const int error = writeAll(fd.get(), line))
            return error;
        return ::fdatasync(fd.get()) == 0 ? 0 : errno;
    }
    return EAGAIN;
}

}  // namespace tessoral
