#include "core/files/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <unistd.h>

namespace tessoral {

QString SingleInstance::lockPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/Tessoral.lock");
    return QDir::tempPath() + QStringLiteral("/Tessoral-%1.lock").arg(::getuid());
}

SingleInstance::SingleInstance() : lock_(lockPath()) {
    // The holder is alive as long as the lock is; age alone never makes it stale.
    lock_.setStaleLockTime(0);
    if (!lock_.tryLock(0))
        first_ = lock_.error() != QLockFile::LockFailedError;
}

}  // namespace tessoral
