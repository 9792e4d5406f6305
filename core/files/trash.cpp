#include "core/files/trash.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/files/file_errors.h"
#include "core/files/native_name.h"
#include "core/files/temp_file.h"
#include "core/files/user_folders.h"

namespace tessoral {

namespace {

[[noreturn]] void cannotUse(const QString& trash, int error) {
    throw AppError(AppError::Parts{
        // The Trash's folder in the sentence: the path the report gives is the photo's.
        .what = errorText(u"CannotUseTrash", "Cannot use the Trash \"%1\": %2.")
                    .arg(displayFileName(trash), plainReason(error, FileAccess::Write)),
        .advice = adviceFor(error),
        .code = errorName(error),
    });
}

bool statOf(const QString& path, struct stat& st, bool follow = false) {
    const QByteArray native = encodeFileName(path);
    return (follow ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) == 0;
}

// A folder of this user's, made with `mode` when missing; never a link or someone else's.
void ensureOwnFolder(const QString& path, mode_t mode) {
    if (::mkdir(encodeFileName(path).constData(), mode) != 0 && errno != EEXIST)
        cannotUse(path, errno);
    struct stat st {};
    if (!statOf(path, st))
        cannotUse(path, errno);
    if (!S_ISDIR(st.st_mode))
        cannotUse(path, ENOTDIR);
    if (st.st_uid != ::getuid())
        cannotUse(path, EPERM);
}

QString homeTrash() {
    return userFolder(UserFolder::Data) + QStringLiteral("/Trash");
}

// The mount point `path` lies under: the last folder up from it on the same device.
QString topDirOf(const QString& path, dev_t device) {
    QString top = path;
    for (;;) {
        const qsizetype slash = top.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QStringLiteral("/");
        const QString parent = top.left(slash);
        struct stat st {};
        if (!statOf(parent, st, true) || st.st_dev != device)
            return top;
        top = parent;
    }
}

void makePath(const QString& path) {
    qsizetype at = 1;
    while (at >= 0) {
        at = path.indexOf(QLatin1Char('/'), at + 1);
        const QString part = at < 0 ? path : path.left(at);
        if (::mkdir(encodeFileName(part).constData(), 0700) != 0 && errno != EEXIST)
            cannotUse(path, errno);
    }
}

void syncFolder(const QString& path) {
    const FileDescriptor fd(
        ::open(encodeFileName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        cannotUse(path, errno);
}

// Copies the file open at `from`, described by `st`, into a new file `to` with its mode and
// modification time (the date a file manager shows and restores), synced.
int copyInto(int from, const struct stat& st, const QByteArray& to) {
    const FileDescriptor out(
        ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.get() < 0)
        return errno;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        if (const int error = writeAll(out.get(), QByteArrayView(buffer, got)))
            return error;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0 || syncFile(out.get()) != 0)
        return errno;
    return 0;
}

}  // namespace

Trash Trash::forFile(const QString& path) {
    struct stat file {};
    if (!statOf(path, file, true))
        cannotUse(path, errno);
    const QString home = homeTrash();
    const qsizetype slash = home.lastIndexOf(QLatin1Char('/'));
    makePath(home.left(slash));
    struct stat data {};
    if (!statOf(home.left(slash), data, true))
        cannotUse(home, errno);
    if (data.st_dev == file.st_dev) {
        ensureOwnFolder(home, 0700);
        ensureOwnFolder(home + QStringLiteral("/files"), 0700);
        ensureOwnFolder(home + QStringLiteral("/info"), 0700);
        return Trash(home, QString());
    }
    return atTopOf(topDirOf(path, file.st_dev));
}

Trash Trash::atTopOf(const QString& topDir) {
    const QString top =
        topDir.endsWith(QLatin1Char('/')) && topDir.size() > 1 ? topDir.chopped(1) : topDir;
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    // The shared one only when it is a real sticky folder: anything else may be a trap.
    struct stat shared {};
    if (statOf(base + QStringLiteral("/.Trash"), shared) && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        const QString own = base + QStringLiteral("/.Trash/") + uid;
        try {
            ensureOwnFolder(own, 0700);
            ensureOwnFolder(own + QStringLiteral("/files"), 0700);
            ensureOwnFolder(own + QStringLiteral("/info"), 0700);
            return Trash(own, top);
        } catch (const AppError&) {
            // not ours to use: fall back to the user's own
        }
    }
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    ensureOwnFolder(own, 0700);
    ensureOwnFolder(own + QStringLiteral("/files"), 0700);
    ensureOwnFolder(own + QStringLiteral("/info"), 0700);
    return Trash(own, top);
}

Trash::Entry Trash::keep(const QString& path, bool copy, const QDateTime& when,
                         const std::function<int(const Entry&)>& beforeMaking) const {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();

    // Where the entry came from: absolute in the home Trash, from the top elsewhere.
    QString origin = path;
    if (!topDir_.isEmpty() && topDir_ != QLatin1String("/"))
        origin = path.mid(topDir_.size() + 1);
    else if (topDir_ == QLatin1String("/"))
        origin = path.mid(1);
    const QByteArray info =
        "[Trash Info]\nPath=" + encodeFileName(origin).toPercentEncoding("/") +
        "\nDeletionDate=" + when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";

    // The info file is made first, exclusively: it reserves the name. A name taken under files/
    // alone (by a crash of another program, say) is passed over too.
    Entry entry;
    FileDescriptor infoFile;
    for (int n = 1;; ++n) {
        if (n > 10000)
            cannotUse(path_, EEXIST);
        const QString trashed =
            n == 1 ? name : stem + QLatin1Char('.') + QString::number(n) + suffix;
        entry.file = path_ + QStringLiteral("/files/") + trashed;
        entry.info = path_ + QStringLiteral("/info/") + trashed + QStringLiteral(".trashinfo");
        struct stat st {};
        if (statOf(entry.file, st) || statOf(entry.info, st))
            continue;
        if (beforeMaking) {
            if (const int error = beforeMaking(entry))
                cannotUse(path_, error);
        }
        infoFile = FileDescriptor(::open(encodeFileName(entry.info).constData(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (infoFile.get() >= 0)
            break;
        if (errno != EEXIST)
            cannotUse(path_, errno);
    }
    const auto undo = [&](int error) {
        ::unlink(encodeFileName(entry.info).constData());
        cannotUse(path_, error);
    };
    if (const int error = writeAll(infoFile.get(), info))
        undo(error);
    if (::fsync(infoFile.get()) != 0 || infoFile.close() != 0)
        undo(errno);

    const QByteArray source = encodeFileName(path);
    const QByteArray target = encodeFileName(entry.file);
    bool linked = false;
    if (!copy) {
        linked = ::link(source.constData(), target.constData()) == 0;
        if (!linked && errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP)
            undo(errno);
    }
    if (!linked) {
        const FileDescriptor from(::open(source.constData(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (from.get() < 0 || ::fstat(from.get(), &st) != 0)
            undo(errno);
        if (const int error = copyInto(from.get(), st, target); error != 0) {
            ::unlink(target.constData());
            undo(error);
        }
    }
    try {
        syncFolder(path_ + QStringLiteral("/info"));
        syncFolder(path_ + QStringLiteral("/files"));
    } catch (const AppError&) {
        forget(entry);  // what the caller never hears of, it cannot take back
        throw;
    }
    return entry;
}

void Trash::forget(const Entry& entry) const {
    ::unlink(encodeFileName(entry.file).constData());
    ::unlink(encodeFileName(entry.info).constData());
}

void Trash::probe() const {
    const QString name = QStringLiteral(".tessoral-probe-") + QString::number(::getpid());
    for (const QString& probe :
         {path_ + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"),
          path_ + QStringLiteral("/files/") + name}) {
        const QByteArray native = encodeFileName(probe);
        const FileDescriptor fd(
            ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            cannotUse(path_, errno);
        const int error = writeAll(fd.get(), "[Trash Info]\n");
        ::unlink(native.constData());
        if (error != 0)
            cannotUse(path_, error);
    }
}

}  // namespace tessoral
