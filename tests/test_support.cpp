/*
 * Gives a test a temporary folder tree, points the process's XDG variables and working directory
 * at it, and undoes this afterwards. The environment and working directory belong to the whole
 * process, so the old values are saved first and put back at the end. The file helpers work with
 * paths in that tree, creating parent folders as needed.
 */
#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ftw.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tessoral::test {

// A variable that was set but empty is told apart from one that was not set, so each comes back as
// it was.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name))
        old_ = qgetenv(name);
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        qputenv(name_.constData(), *old_);
    else
        qunsetenv(name_.constData());
}

namespace {

QByteArray sub(const QTemporaryDir& dir, const char* name) {
    QDir(dir.path()).mkpath(QString::fromLatin1(name));
    return QFile::encodeName(dir.path() + QLatin1Char('/') + QLatin1String(name));
}

// A runtime folder is the user's alone, or the program passes it over.
QByteArray privateSub(const QTemporaryDir& dir, const char* name) {
    // The folder is created under the umask, so its mode is then set outright.
    const QByteArray path = sub(dir, name);
    ::chmod(path.constData(), 0700);
    return path;
}

}  // namespace

// Members are built in the order of their declaration: dir_ must come first, since the variables'
// folders are created inside it.
TestHome::TestHome()
    : oldCwd_(QDir::currentPath()),
      config_("XDG_CONFIG_HOME", sub(dir_, "config")),
      runtime_("XDG_RUNTIME_DIR", privateSub(dir_, "run")),
      state_("XDG_STATE_HOME", sub(dir_, "state")),
      data_("XDG_DATA_HOME", sub(dir_, "data")) {
    QDir().mkpath(appDir());
    QDir::setCurrent(appDir());
}

TestHome::~TestHome() {
    // The working directory lies inside the tree, so the process leaves it before the tree is
    // deleted.
    QDir::setCurrent(oldCwd_);
    // Removed by the names' own bytes, which Qt cannot do for a name that is not UTF-8; folders
    // a test made read-only are opened up first.
    const QByteArray root = QFile::encodeName(path());
    ::nftw(
        root.constData(),
        [](const char* name, const struct stat* st, int type, FTW*) {
            // Only the owner's bits are added: mode 0555 becomes 0755. Entries cannot be deleted
            // from a folder without write permission.
            if (type == FTW_D || type == FTW_DNR)
                ::chmod(name, (st->st_mode & 07777) | S_IRWXU);
            return 0;
        },
        16, FTW_PHYS);
    ::nftw(
        root.constData(),
        [](const char* name, const struct stat*, int, FTW*) {
            ::remove(name);
            // FTW_DEPTH visits contents before their folder, so each folder is empty when its turn
            // comes. FTW_PHYS removes links themselves and does not follow them. Returning 0 keeps
            // the walk going.
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

void TestHome::writeStore(const QByteArray& text, bool withHeader) const {
    QByteArray bytes =
        withHeader ? QByteArray("Windows Registry Editor Version 5.00\n\n") : QByteArray();
    writeFile(QStringLiteral("config/Brovik/Tessoral.reg"), bytes + text);
}

QByteArray TestHome::readStore() const {
    return readFile(storePath());
}

void TestHome::installLanguages() const {
    QDir().mkpath(appDir() + QStringLiteral("/Languages"));
    const QDir source(QStringLiteral(TESSORAL_LANGUAGES_DIR));
    // QFile::copy does not overwrite, so a second call for the same home fails here.
    for (const QString& name : source.entryList({QStringLiteral("*.lng")}, QDir::Files)) {
        ASSERT_TRUE(
            QFile::copy(source.filePath(name), appDir() + QStringLiteral("/Languages/") + name));
    }
}

// A failed ASSERT leaves only this function; the calling test goes on.
void TestHome::writeFile(const QString& relativePath, const QByteArray& bytes) const {
    const QString full = path() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, just like an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace tessoral::test
