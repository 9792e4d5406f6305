/*
 * Answers from the mode bits first, then from access().
 */
#include "core/files/writable.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace tessoral {

bool isWritableByUs(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // stat follows a link to its target; a missing path counts as not writable.
    if (::stat(native.constData(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ::access(native.constData(), W_OK) == 0;
}

}  // namespace tessoral
