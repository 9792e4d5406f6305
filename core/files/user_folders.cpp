/*
 * Finds the user's folder for settings, data or cache: Qt's answer is taken when it is absolute,
 * otherwise a fixed path is joined to the home folder, itself read from the environment or the
 * password database.
 */
#include "core/files/user_folders.h"

#include <vector>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <pwd.h>
#include <unistd.h>

namespace tessoral {

QByteArray homeFolder() {
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 for a user without an entry, hence the test of `found`. pw_dir
    // points into `buffer`, so it is copied out.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return QByteArray(found->pw_dir);
    return "/";
}

QString userFolder(UserFolder folder) {
    QStandardPaths::StandardLocation location = QStandardPaths::GenericConfigLocation;
    QLatin1String underHome(".config");
    switch (folder) {
        case UserFolder::Config:
            break;
        case UserFolder::Data:
            location = QStandardPaths::GenericDataLocation;
            underHome = QLatin1String(".local/share");
            break;
        case UserFolder::Cache:
            location = QStandardPaths::GenericCacheLocation;
            underHome = QLatin1String(".cache");
            break;
    }
    const QString path = QStandardPaths::writableLocation(location);
    if (QDir::isAbsolutePath(path))
        return path;
    QString home = QFile::decodeName(homeFolder());
    if (!home.endsWith(QLatin1Char('/')))
        home += QLatin1Char('/');
    return home + underHome;
}

}  // namespace tessoral
