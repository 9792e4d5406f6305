#pragma once

#include <optional>

#include <QLockFile>
#include <QString>
#include <sys/types.h>

namespace tessoral {

// The places a per-user lock may go. Given, not looked up, so that tests can use their own.
struct LockFolderPlaces {
    QString runtimeDir;   // $XDG_RUNTIME_DIR, possibly empty
    QString runUserRoot;  // where the system keeps each user's runtime folder, by uid
    QString tempRoot;     // the temporary folder all users share
    QString cache;        // the user's cache folder, $XDG_CACHE_HOME or ~/.cache

    static LockFolderPlaces ofThisProcess();
};

// The folder that holds the lock of user `uid`: $XDG_RUNTIME_DIR when it names a folder of the
// user's alone (theirs, mode 0700, not a link); else the user's runtime folder under
// `runUserRoot` when it is such a folder; else a private folder, made when missing, in `tempRoot`
// or else in the cache folder. Empty when no folder is safe.
QString chooseLockFolder(uid_t uid, const LockFolderPlaces& places);

// One copy of the program per user: a lock file in the user's runtime folder, held for the life
// of the process and released by the system if the process dies.
class SingleInstance {
public:
    SingleInstance() : SingleInstance(lockPath()) {}
    explicit SingleInstance(const QString& lockFile);

    // False only when another live process holds the lock. A lock that cannot be made at all
    // (no safe folder, say) does not keep the program from starting.
    bool isFirst() const { return first_; }
    // True when this process holds the lock, and with it the folder's socket.
    bool holdsLock() const { return lock_ && lock_->isLocked(); }

    // The lock file of this process's user; empty when there is no safe folder for it.
    static QString lockPath();
    static QString lockPath(const QString& folder);
    // The socket beside the lock through which a second copy reaches the first; empty with no
    // lock.
    const QString& channelPath() const { return channelPath_; }

private:
    QString channelPath_;
    std::optional<QLockFile> lock_;
    bool first_ = true;
};

}  // namespace tessoral
