#include "core/files/single_instance.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/user_folders.h"

namespace tessoral {

namespace {

// lstat, so that a link to a folder is never taken for one.
bool isFolderOf(const QString& path, uid_t uid, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == uid;
}

// A folder of the user's alone: theirs, open to no one else, not a link.
bool isPrivateFolder(const QString& path, uid_t uid) {
    struct stat st {};
    return QDir::isAbsolutePath(path) && isFolderOf(path, uid, st) && (st.st_mode & 0777) == 0700;
}

// Makes the folder when missing; true when it is the user's alone, made now or before.
bool privateFolder(const QString& path, uid_t uid) {
    if (!QDir::isAbsolutePath(path))
        return false;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateFolder(path, uid);
}

}  // namespace

LockFolderPlaces LockFolderPlaces::ofThisProcess() {
    // Fixed roots rather than $TMPDIR: what differs between two copies is their environment.
    return {qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/run/user"),
            QStringLiteral("/tmp"), userFolder(UserFolder::Cache)};
}

QString chooseLockFolder(uid_t uid, const LockFolderPlaces& places) {
    // A runtime folder is the user's alone, as XDG asks. Another user's, as `sudo -E` hands root,
    // lets its owner plant a lock that keeps the program from starting, or take ours away.
    if (isPrivateFolder(places.runtimeDir, uid))
        return places.runtimeDir;

    // Where a desktop session's $XDG_RUNTIME_DIR points, so that a copy started without the
    // variable (cron, ssh, some sudo) still meets the desktop's copy.
    const QString userRuntime = places.runUserRoot + QLatin1Char('/') + QString::number(uid);
    if (QDir::isAbsolutePath(places.runUserRoot) && isPrivateFolder(userRuntime, uid))
        return userRuntime;

    // Anyone can make a folder of that name in the shared temporary folder first, or a link
    // there, to hold or remove our lock: such a one is passed over for a folder in the home,
    // where no one else can. With neither, no lock is held and the program starts unguarded,
    // which is better than a lock another user controls.
    const QString shared = places.tempRoot + QStringLiteral("/tessoral-") + QString::number(uid);
    if (!places.tempRoot.isEmpty() && privateFolder(shared, uid))
        return shared;
    if (!places.cache.isEmpty()) {
        // A missing one is made as XDG says.
        ::mkdir(QFile::encodeName(places.cache).constData(), 0700);
        const QString own = places.cache + QStringLiteral("/tessoral");
        if (privateFolder(own, uid))
            return own;
    }
    return {};
}

QString SingleInstance::lockPath() {
    return lockPath(chooseLockFolder(::getuid(), LockFolderPlaces::ofThisProcess()));
}

QString SingleInstance::lockPath(const QString& folder) {
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Tessoral.lock");
}

SingleInstance::SingleInstance(const QString& lockFile) {
    if (lockFile.isEmpty())
        return;
    channelPath_ = QFileInfo(lockFile).path() + QStringLiteral("/Tessoral.socket");
    lock_.emplace(lockFile);
    // The holder is alive as long as the lock is; age alone never makes it stale.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0))
        first_ = lock_->error() != QLockFile::LockFailedError;
}

}  // namespace tessoral
