#pragma once

#include <functional>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "tests/test_support.h"

namespace tessoral::test {

// What a copy into a photo leaves when it is cut short: the new picture's first page over the
// old picture, or a shorter new picture whole over the old one, not yet cut to its length.
inline QByteArray tornPicture(const QByteArray& old, const QByteArray& fresh) {
    const qsizetype written =
        std::min<qsizetype>(fresh.size(), fresh.size() < old.size() ? fresh.size() : 4096);
    return fresh.left(written) + old.mid(written);
}

// Saves `bytes` over the hard-linked photo at `path` in a child that dies, as a crash would, while
// they are copied into the photo, leaving it torn (tornPicture), or as `leaving` says; the save was
// to give it `modified` as its modification time, if anything. True when it died there.
inline bool crashWhileCopying(
    const QString& path, const QByteArray& bytes, std::optional<timespec> modified = std::nullopt,
    const std::function<QByteArray(const QByteArray& old)>& leaving = {}) {
    constexpr int kCrashed = 42;
    static ino_t photoInode;
    static QByteArray torn;
    struct stat st {};
    if (::stat(encodeFileName(path).constData(), &st) != 0)
        return false;
    photoInode = st.st_ino;
    const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC);
    const FileIdentity read = FileIdentity::ofDescriptor(fd);
    QByteArray old(qsizetype(st.st_size), Qt::Uninitialized);
    const bool whole = ::pread(fd, old.data(), size_t(old.size()), 0) == old.size();
    ::close(fd);
    if (!whole)
        return false;
    torn = leaving ? leaving(old) : tornPicture(old, bytes);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        setFileSyncForTesting([](int fd) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_ino == photoInode) {
                [[maybe_unused]] const ssize_t put =
                    ::pwrite(fd, torn.constData(), size_t(torn.size()), 0);
                [[maybe_unused]] const int cut = ::ftruncate(fd, off_t(torn.size()));
                ::_exit(kCrashed);
            }
            return ::fsync(fd);
        });
        try {
            replaceFileContents(FilePath::fromEscaped(path), bytes, read, modified);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == kCrashed;
}

// A private home and a private journal (XDG_STATE_HOME) for the tests of the photo save.
class SaveTest : public testing::Test {
protected:
    static constexpr uid_t kNobody = 65534;
    static constexpr gid_t kNogroup = 65534;

    QString write(const QString& name, const QByteArray& bytes, QFile::Permissions mode = {}) {
        home.writeFile(name, bytes);
        const QString path = home.path() + "/" + name;
        if (mode)
            QFile::setPermissions(path, mode);
        return path;
    }

    // A new file by its name's own bytes.
    static void makeFile(const QByteArray& native, const QByteArray& bytes) {
        const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << native.toStdString();
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }

    // A second name for the file at `path`.
    static void link(const QString& path, const QString& other) {
        ASSERT_EQ(::link(encodeFileName(path).constData(), encodeFileName(other).constData()), 0);
    }

    static struct stat statOf(const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(encodeFileName(path).constData(), &st), 0) << path.toStdString();
        return st;
    }

    static FileIdentity identity(const QString& path) {
        const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC);
        const FileIdentity id = FileIdentity::ofDescriptor(fd);
        ::close(fd);
        return id;
    }

    // The contents by the name's own bytes.
    static QByteArray read(const QString& path) {
        QByteArray bytes;
        const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        if (fd >= 0)
            ::close(fd);
        return bytes;
    }

    // The save's error text, or nothing when it succeeded.
    static QString failure(const QString& path, QByteArrayView data, const FileIdentity& expected) {
        try {
            replaceFileContents(FilePath::fromEscaped(path), data, expected);
        } catch (const AppError& error) {
            return error.message();
        }
        return {};
    }

    QStringList folderEntries(const QString& folder = {}) const {
        return QDir(folder.isEmpty() ? home.path() : folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    QString journalFolder() const { return state.path() + "/Brovik/Tessoral"; }
    // Whatever the journal holds: nothing once every copy is settled.
    QStringList journalFiles() const { return folderEntries(journalFolder()); }

    // Runs `body` in a child process, as user nobody when this one is root, so that folder
    // permissions bind it; true when it returned true. The home is opened to nobody for it.
    bool asUnprivileged(const std::function<bool()>& body) {
        if (::geteuid() == 0)
            ::chmod(QFile::encodeName(home.path()).constData(), 0755);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            const bool dropped =
                ::geteuid() != 0 ||
                (::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
                 ::setresuid(kNobody, kNobody, kNobody) == 0);
            ::_exit(dropped && body() ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    TestHome home;
    QTemporaryDir state;
    ScopedEnv stateEnv{"XDG_STATE_HOME", QFile::encodeName(state.path())};
};

}  // namespace tessoral::test
