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

[[noreturn]] void cannotUse(const FilePath& trash, int error) {
    throw AppError(AppError::Parts{
        // The Trash's folder in the sentence: the path the report gives is the photo's.
        .what = errorText(u"CannotUseTrash", "Cannot use the Trash \"%1\": %2.")
                    .arg(trash.display(), plainReason(error, FileAccess::Write)),
        .advice = adviceFor(error),
        .code = errorName(error),
    });
}

// `path` with `tail` added to its bytes as they are, the way the Trash's names are made.
FilePath plus(const FilePath& path, const QByteArray& tail) {
    return FilePath::fromNative(path.native() + tail);
}

bool statOf(const FilePath& path, struct stat& st, bool follow = false) {
    return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

// A folder of this user's, made with `mode` when missing; never a link or someone else's.
void ensureOwnFolder(const FilePath& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        cannotUse(path, errno);
    struct stat st {};
    if (!statOf(path, st))
        cannotUse(path, errno);
    if (!S_ISDIR(st.st_mode))
        cannotUse(path, ENOTDIR);
    if (st.st_uid != ::getuid())
        cannotUse(path, EPERM);
}

// The folder of a Trash with its files/ and info/, each the user's own.
void ensureOwnTrash(const FilePath& path) {
    ensureOwnFolder(path, 0700);
    ensureOwnFolder(plus(path, "/files"), 0700);
    ensureOwnFolder(plus(path, "/info"), 0700);
}

FilePath homeTrash() {
    return plus(FilePath::fromEscaped(userFolder(UserFolder::Data)), "/Trash");
}

// The mount point `path` lies under: the last folder up from it on the same device.
FilePath topDirOf(const FilePath& path, dev_t device) {
    QByteArray top = path.native();
    for (;;) {
        const qsizetype slash = top.lastIndexOf('/');
        if (slash <= 0)
            return FilePath::fromNative("/");
        const FilePath parent = FilePath::fromNative(top.left(slash));
        struct stat st {};
        if (!statOf(parent, st, true) || st.st_dev != device)
            return FilePath::fromNative(top);
        top = parent.native();
    }
}

void makePath(const FilePath& path) {
    const QByteArray& native = path.native();
    qsizetype at = 1;
    while (at >= 0) {
        at = native.indexOf('/', at + 1);
        const QByteArray part = at < 0 ? native : native.left(at);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            cannotUse(path, errno);
    }
}

void syncFolder(const FilePath& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

Trash Trash::forFile(const FilePath& path) {
    struct stat file {};
    if (!statOf(path, file, true))
        cannotUse(path, errno);
    const FilePath home = homeTrash();
    const FilePath data = FilePath::fromNative(home.native().left(home.native().lastIndexOf('/')));
    makePath(data);
    struct stat st {};
    if (!statOf(data, st, true))
        cannotUse(home, errno);
    if (st.st_dev == file.st_dev) {
        ensureOwnTrash(home);
        return Trash(home, FilePath());
    }
    return atTopOf(topDirOf(path, file.st_dev));
}

Trash Trash::atTopOf(const FilePath& topDir) {
    const QByteArray& given = topDir.native();
    const QByteArray top = given.endsWith('/') && given.size() > 1 ? given.chopped(1) : given;
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::getuid());
    // The shared one only when it is a real sticky folder: anything else may be a trap.
    struct stat shared {};
    if (statOf(FilePath::fromNative(base + "/.Trash"), shared) && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        const FilePath own = FilePath::fromNative(base + "/.Trash/" + uid);
        try {
            ensureOwnTrash(own);
            return Trash(own, FilePath::fromNative(top));
        } catch (const AppError&) {
            // not ours to use: fall back to the user's own
        }
    }
    const FilePath own = FilePath::fromNative(base + "/.Trash-" + uid);
    ensureOwnTrash(own);
    return Trash(own, FilePath::fromNative(top));
}

Trash::Entry Trash::keep(const FilePath& path, bool copy, const QDateTime& when,
                         const std::function<int(const Entry&)>& beforeMaking) const {
    const QByteArray name = path.fileName().native();
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray suffix = dot > 0 ? name.mid(dot) : QByteArray();

    // Where the entry came from: absolute in the home Trash, from the top elsewhere.
    QByteArray origin = path.native();
    if (!topDir_.isEmpty() && topDir_.native() != "/")
        origin = origin.mid(topDir_.native().size() + 1);
    else if (topDir_.native() == "/")
        origin = origin.mid(1);
    const QByteArray info =
        "[Trash Info]\nPath=" + origin.toPercentEncoding("/") +
        "\nDeletionDate=" + when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";

    // The info file is made first, exclusively: it reserves the name. A name taken under files/
    // alone (by a crash of another program, say) is passed over too.
    Entry entry;
    FileDescriptor infoFile;
    for (int n = 1;; ++n) {
        if (n > 10000)
            cannotUse(path_, EEXIST);
        const QByteArray trashed = n == 1 ? name : stem + '.' + QByteArray::number(n) + suffix;
        entry.file = plus(path_, "/files/" + trashed);
        entry.info = plus(path_, "/info/" + trashed + ".trashinfo");
        struct stat st {};
        if (statOf(entry.file, st) || statOf(entry.info, st))
            continue;
        if (beforeMaking) {
            if (const int error = beforeMaking(entry))
                cannotUse(path_, error);
        }
        infoFile = FileDescriptor(
            ::open(entry.info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (infoFile.get() >= 0)
            break;
        if (errno != EEXIST)
            cannotUse(path_, errno);
    }
    const auto undo = [&](int error) {
        ::unlink(entry.info.c_str());
        cannotUse(path_, error);
    };
    if (const int error = writeAll(infoFile.get(), info))
        undo(error);
    if (::fsync(infoFile.get()) != 0 || infoFile.close() != 0)
        undo(errno);

    bool linked = false;
    if (!copy) {
        linked = ::link(path.c_str(), entry.file.c_str()) == 0;
        if (!linked && errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP)
            undo(errno);
    }
    if (!linked) {
        const FileDescriptor from(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (from.get() < 0 || ::fstat(from.get(), &st) != 0)
            undo(errno);
        if (const int error = copyInto(from.get(), st, entry.file.native()); error != 0) {
            ::unlink(entry.file.c_str());
            undo(error);
        }
    }
    try {
        syncFolder(plus(path_, "/info"));
        syncFolder(plus(path_, "/files"));
    } catch (const AppError&) {
        forget(entry);  // what the caller never hears of, it cannot take back
        throw;
    }
    return entry;
}

void Trash::forget(const Entry& entry) const {
    ::unlink(entry.file.c_str());
    ::unlink(entry.info.c_str());
}

void Trash::probe() const {
    const QByteArray name = ".tessoral-probe-" + QByteArray::number(::getpid());
    for (const FilePath& probe :
         {plus(path_, "/info/" + name + ".trashinfo"), plus(path_, "/files/" + name)}) {
        const FileDescriptor fd(
            ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            cannotUse(path_, errno);
        const int error = writeAll(fd.get(), "[Trash Info]\n");
        ::unlink(probe.c_str());
        if (error != 0)
            cannotUse(path_, error);
    }
}

}  // namespace tessoral
