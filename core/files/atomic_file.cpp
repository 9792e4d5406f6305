#include "core/files/atomic_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/app_state.h"
#include "core/files/file_errors.h"
#include "core/files/journal.h"
#include "core/files/native_name.h"
#include "core/files/temp_file.h"
#include "core/files/trash.h"

namespace tessoral {

namespace {

// Done when `error` is 0.
ReplaceResult resultOf(int error) {
    return ReplaceResult::failed(error);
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

bool writableByUs(int dir, const QByteArray& name, const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           ::faccessat(dir, name.constData(), W_OK, 0) == 0;
}

// What a memory card's file system answers when asked to keep an owner or a mode it has no room
// for; only the picture and its name are essential.
bool notKeptHere(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
}

// The names of the file's extended attributes, as flistxattr lists them.
QList<QByteArray> attributeNames(int fd) {
    QByteArray list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        list.resize(size);
        const ssize_t got = ::flistxattr(fd, list.data(), size_t(list.size()));
        if (got >= 0) {
            list.resize(got);
            break;
        }
        if (errno != ERANGE)  // else it grew meanwhile
            return {};
    }
    QList<QByteArray> names = list.split('\0');
    names.removeAll(QByteArray());
    return names;
}

// As cp --preserve=all: every attribute the process may copy (user.*, the ACL in
// system.posix_acl_access, security.* where permitted, trusted.* as root) goes from the old file
// to the new one, and those the new one got from its folder's default ACL but the old one did not
// have go. What a file system or the process's rights refuse is let go.
void copyAttributes(int from, int to) {
    const QList<QByteArray> names = attributeNames(from);
    for (const QByteArray& name : names) {
        QByteArray value;
        ssize_t size = ::fgetxattr(from, name.constData(), nullptr, 0);
        while (size >= 0) {
            value.resize(size);
            size = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
            if (size >= 0) {
                value.resize(size);
                ::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0);
                break;
            }
            if (errno != ERANGE)
                break;
            size = ::fgetxattr(from, name.constData(), nullptr, 0);
        }
    }
    for (const QByteArray& name : attributeNames(to)) {
        if (!names.contains(name))
            ::fremovexattr(to, name.constData());
    }
}

// The absolute `path` with every link followed (realpath), also where it ends in a name that is
// not there yet: a dangling link gives its target, a new file its own name in its folder.
QByteArray resolvePath(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        if (const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.constData(), nullptr),
                                                              ::free);
            real)
            return QByteArray(real.get());
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(path.constData(), link.data(), size_t(link.size()));
        if (size <= 0)
            break;
        link.resize(size);
        path = link.startsWith('/') ? link : path.left(path.lastIndexOf('/') + 1) + link;
    }
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
    if (const std::unique_ptr<char, void (*)(void*)> real(::realpath(folder.constData(), nullptr),
                                                          ::free);
        real) {
        const QByteArray resolved(real.get());
        return (resolved.endsWith('/') ? resolved : resolved + '/') + path.mid(slash + 1);
    }
    return path;
}

// The plain save: a new file renamed over the old one, or made where there was none.
// `beforeRename` runs once the new file is complete and synced.
ReplaceResult replaceByRename(int dir, const QByteArray& name, const struct stat* old,
                              QByteArrayView data, const ReplaceOptions& options,
                              const std::function<void()>& beforeRename) {
    TempFile temp(dir);
    if (temp.fd() < 0)
        return resultOf(temp.error());
    if (const int error = writeAll(temp.fd(), data))
        return resultOf(error);
    setModified(temp.fd(), options.modified);
    // A file not written through a link is a new one of its own, whatever it takes the place of.
    const struct stat* carried = options.followLinks ? old : nullptr;
    if (carried) {
        // Only root may give the file to its old owner; anyone else saves it as their own.
        if (::fchown(temp.fd(), carried->st_uid, carried->st_gid) != 0 && !notKeptHere(errno))
            return resultOf(errno);
        // After the owner: a change of owner clears security.capability.
        const FileDescriptor source(
            ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (source.get() >= 0)
            copyAttributes(source.get(), temp.fd());
    }
    // After the attributes, so that an ACL's mask and the mode agree as they did.
    if (::fchmod(temp.fd(), carried ? carried->st_mode & 07777 : *options.newFileMode) != 0 &&
        !notKeptHere(errno))
        return resultOf(errno);
    if (syncFile(temp.fd()) != 0)
        return resultOf(errno);
    beforeRename();

    if (old) {
        struct stat now {};
        if (::fstatat(dir, name.constData(), &now, options.followLinks ? 0 : AT_SYMLINK_NOFOLLOW) !=
            0)
            return resultOf(errno);
        if (!identityOf(*old).sameAs(identityOf(now)))
            return ReplaceResult::changed();
    }
    if (!old && options.mustBeNew) {
        // Only where the name is still free: a file made there meanwhile stays.
        if (const int error = temp.moveTo(name))
            return resultOf(error);
        temp.keep();
    } else if (const int error = temp.replace(name)) {
        return resultOf(error);
    }
    ::fsync(dir);  // the new name is durable; the contents already are
    ReplaceResult result;
    result.written = FileIdentity::ofDescriptor(temp.fd());
    return result;
}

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

FileIdentity FileIdentity::ofStat(const struct stat& st) {
    return identityOf(st);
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

bool isWritableByUs(const FilePath& path) {
    const QByteArray& native = path.native();
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && writableByUs(AT_FDCWD, native, st);
}

FilePath followFolderLinks(const FilePath& path) {
    if (path.isEmpty())
        return {};
    const FilePath folder = path.folder();
    const FilePath real = followLinks(folder.isEmpty() ? FilePath::fromNative(".") : folder);
    return real.isEmpty() ? FilePath() : real.asFolder().joined(path.fileName());
}

FilePath followLinks(const FilePath& path) {
    if (path.isEmpty())
        return {};
    QByteArray native = path.native();
    if (!native.startsWith('/')) {
        const std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), ::free);
        if (!cwd)
            return {};
        native = QByteArray(cwd.get()) + '/' + native;
    }
    return FilePath::fromNative(resolvePath(native));
}

QString ReplaceResult::reason() const {
    if (changedMeanwhile)
        return LangText(u"Errors", u"ChangedMeanwhile",
                        QStringLiteral("another program has changed it since it was read"));
    if (keptFile)
        return LangText(u"Errors", u"IsPhotoOfRun",
                        QStringLiteral("a photo of this run is there, and it is never replaced"));
    if (notAFile)
        return LangText(u"Errors", u"NotAFile",
                        QStringLiteral("a folder, or something else that is no file, is there"));
    return plainReason(error, FileAccess::Write);
}

namespace {

// replaceFile for the file `name` of the folder open as `dir`, which is `folder`.
ReplaceResult replaceIn(int dir, const QByteArray& folder, const QByteArray& name,
                        QByteArrayView data, const ReplaceOptions& options) {
    struct stat st {};
    const bool exists =
        ::fstatat(dir, name.constData(), &st, options.followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && (errno != ENOENT || !options.newFileMode))
        return resultOf(errno);
    if (exists && options.mustBeNew)
        return resultOf(EEXIST);
    if (exists && options.keep.contains(FileKey{st.st_dev, st.st_ino}))
        return ReplaceResult::kept();
    // Only a file, or a link where a new file takes the link's place, may be replaced: a rename
    // over a folder, a pipe or a device would fail or lose it.
    if (exists && !S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && !options.followLinks))
        return ReplaceResult::notFile();
    // No write bit at all is read-only for everyone, root included; a rename would get round it.
    if (exists && !S_ISLNK(st.st_mode) && !writableByUs(dir, name, st))
        return resultOf(EACCES);
    if (exists && options.expected.known && !options.expected.sameAs(identityOf(st)))
        return ReplaceResult::changed();

    const QByteArray target = folder.endsWith('/') ? folder + name : folder + '/' + name;
    // Decided before the Trash adds a link of its own.
    const bool inPlace = exists && options.keepHardLinks && st.st_nlink > 1;
    std::optional<Trash> trash;
    if (exists && options.keepOriginalInTrash)
        trash = Trash::forFile(FilePath::fromNative(target));
    if (inPlace) {  // a failure here may leave the copy to be finished at the next start
        return copyIntoLinkedFile(dir, folder, name, identityOf(st), data, options.modified,
                                  trash ? &*trash : nullptr);
    }
    // The Trash gets its entry once the new contents are safe, the journal a note of it first:
    // a crash before the rename leaves no entry for a photo that was not replaced.
    TrashNote note;
    Trash::Entry trashed;
    const auto keepOriginal = [&] {
        if (!trash)
            return;
        trashed = trash->keep(FilePath::fromNative(target), false, QDateTime::currentDateTime(),
                              [&](const Trash::Entry& planned) {
                                  return note.write(target, {st.st_dev, st.st_ino}, planned);
                              });
    };
    const ReplaceResult result =
        replaceByRename(dir, name, exists ? &st : nullptr, data, options, keepOriginal);
    if (!result.ok() && !trashed.info.isEmpty())  // the file is as it was
        trash->forget(trashed);
    return result;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

ReplaceResult replaceFile(const FilePath& path, QByteArrayView data,
                          const ReplaceOptions& options) {
    const QByteArray target =
        options.followLinks ? followLinks(path).native() : followFolderLinks(path).native();
    const qsizetype slash = target.lastIndexOf('/');
    if (slash < 0 || slash == target.size() - 1)
        return resultOf(ENOENT);
    const QByteArray folder = slash == 0 ? QByteArray("/") : target.left(slash);
    const FileDescriptor dir(::open(folder.constData(), kFolderFlags));
    if (dir.get() < 0)
        return resultOf(errno);
    return replaceIn(dir.get(), folder, target.mid(slash + 1), data, options);
}

FileDescriptor openFolderBelow(int root, const FilePath& relative, bool make) {
    FileDescriptor dir(::openat(root, ".", kFolderFlags));
    for (const QByteArray& part : relative.native().split('/')) {
        if (dir.get() < 0)
            break;
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {  // a way out of the folder, never one a copy takes
            errno = EINVAL;
            return FileDescriptor();
        }
        int next = ::openat(dir.get(), part.constData(), kFolderFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT && make) {
            if (::mkdirat(dir.get(), part.constData(), 0777) != 0 && errno != EEXIST)
                return FileDescriptor();
            next = ::openat(dir.get(), part.constData(), kFolderFlags | O_NOFOLLOW);
        }
        if (next < 0) {
            int error = errno;
            struct stat st {};
            if (error == ENOTDIR &&
                ::fstatat(dir.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                error = ELOOP;
            errno = error;
            return FileDescriptor();
        }
        dir = FileDescriptor(next);
    }
    return dir;
}

FileIdentity writeNewFile(const FilePath& root, const FilePath& relative, QByteArrayView data,
                          const NewFileOptions& options) {
    const FilePath path = root.asFolder().joined(relative);
    const auto fail = [&](const ReplaceResult& result) {
        return AppError(AppError::Parts{
            .what = LangText(u"Errors", u"CannotCreate", QStringLiteral("Cannot create file: %1."))
                        .arg(result.reason()),
            .path = path.display(),
            .outcome = photoLeftUnchanged(),
            .advice = adviceFor(result.error),
            .code = errorName(result.error),
        });
    };
    // The folder as the user named it may be a link; nothing below it is followed.
    const FileDescriptor top(::open(root.isEmpty() ? "." : root.c_str(), kFolderFlags));
    if (top.get() < 0)
        throw fail(ReplaceResult::failed(errno));
    const FileDescriptor dir = openFolderBelow(top.get(), relative.folder(), false);
    if (dir.get() < 0)
        throw fail(ReplaceResult::failed(errno));
    ReplaceOptions replace;
    replace.newFileMode = options.mode;
    replace.modified = options.modified;
    replace.mustBeNew = !options.replaceExisting;
    replace.followLinks = false;
    replace.keep = options.keep;
    const ReplaceResult result =
        replaceIn(dir.get(), path.folder().native(), relative.fileName().native(), data, replace);
    if (!result.ok())
        throw fail(result);
    return result.written;
}

FileIdentity replaceFileContents(const FilePath& path, QByteArrayView data,
                                 const FileIdentity& expected, std::optional<timespec> modified,
                                 bool keepInTrash) {
    ReplaceOptions options;
    options.expected = expected;
    options.keepHardLinks = true;
    options.modified = modified;
    options.keepOriginalInTrash = keepInTrash;
    const ReplaceResult result = replaceFile(path, data, options);
    if (result.ok())
        return result.written;
    throw AppError(AppError::Parts{
        // Once the copy into the photo has begun, nothing is being created any more.
        .what =
            (result.completesAtNextStart
                 ? LangText(u"Errors", u"CannotFinish",
                            QStringLiteral("Cannot finish writing file: %1."))
                 : LangText(u"Errors", u"CannotCreate", QStringLiteral("Cannot create file: %1.")))
                .arg(result.reason()),
        .path = path.display(),
        .outcome = result.completesAtNextStart ? photoCompletedAtNextStart() : photoLeftUnchanged(),
        .advice = result.changedMeanwhile ? readFolderAgain() : adviceFor(result.error),
        .code = result.changedMeanwhile ? QString() : errorName(result.error),
    });
}

FileIdentity replaceFileContents(const FilePath& path, QByteArrayView data,
                                 const FileIdentity& read, const SaveOptions& options) {
    std::optional<timespec> modified;
    if (options.keepFileDate && read.known)
        modified = read.modified;
    return replaceFileContents(path, data, read, modified, options.keepInTrash);
}

}  // namespace tessoral
