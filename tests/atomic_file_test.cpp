#include "core/files/atomic_file.h"

#include <csignal>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/photo/folder_listing.h"
#include "core/photo/jpeg_codec.h"
#include "core/settings/settings_store.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::readFile;

class AtomicFileTest : public testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes, QFile::Permissions mode = {}) {
        home.writeFile(name, bytes);
        const QString path = home.path() + "/" + name;
        if (mode)
            QFile::setPermissions(path, mode);
        return path;
    }

    static FileIdentity identity(const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        const FileIdentity id = FileIdentity::ofDescriptor(fd);
        ::close(fd);
        return id;
    }

    static QString failure(const QString& path, QByteArrayView data, const FileIdentity& expected) {
        try {
            replaceFileContents(path, data, expected);
        } catch (const AppError& error) {
            return error.message();
        }
        return {};
    }

    QStringList folderEntries() const {
        return QDir(home.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    test::TestHome home;
};

TEST_F(AtomicFileTest, ReplacesTheContentsKeepingModeAndLeavingNothingBehind) {
    const QString path = write("photo.jpg", "old photo");
    ::chmod(QFile::encodeName(path).constData(), 0640);
    const QStringList before = folderEntries();
    replaceFileContents(path, "new photo, longer than before", identity(path));
    EXPECT_EQ(readFile(path), "new photo, longer than before");
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderEntries(), before);
}

TEST_F(AtomicFileTest, AReadOnlyFileIsRefusedAndKeepsItsBytesAndMode) {
    const QString path = write("locked.jpg", "original", QFile::ReadOwner | QFile::ReadGroup);
    EXPECT_EQ(failure(path, "new", identity(path)),
              "Cannot create file \"" + path + "\". Permission denied");
    EXPECT_EQ(readFile(path), "original");
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
}

TEST_F(AtomicFileTest, ASymbolicLinkStaysALinkAndItsTargetIsRewritten) {
    const QString target = write("store/real.jpg", "original");
    const QString link = home.path() + "/link.jpg";
    ASSERT_TRUE(QFile::link(target, link));
    replaceFileContents(link, "stamped", identity(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(target), "stamped");
}

TEST_F(AtomicFileTest, AHardLinkedFileIsRewrittenInPlaceSoAllItsNamesSeeTheNewPhoto) {
    const QString path = write("a.jpg", "original bytes");
    const QString other = home.path() + "/b.jpg";
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    replaceFileContents(path, "new", identity(path));
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(readFile(other), "new");
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_nlink, 2u);
}

TEST_F(AtomicFileTest, AFolderWhereNoFileCanBeMadeIsRewrittenInPlace) {
    const QString path = write("shut/photo.jpg", "original bytes");
    const QString folder = home.path() + "/shut";
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    replaceFileContents(path, "new", identity(path));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(readFile(path), "new");
}

TEST_F(AtomicFileTest, APhotoThatIsGoneIsNotMadeAgain) {
    const QString dangling = home.path() + "/link.jpg";
    ASSERT_TRUE(QFile::link(home.path() + "/gone.jpg", dangling));
    const QStringList before = folderEntries();
    for (const QString& path : {home.path() + "/missing.jpg", dangling})
        EXPECT_EQ(failure(path, "new", {}),
                  "Cannot create file \"" + path + "\". No such file or directory");
    EXPECT_EQ(folderEntries(), before);
}

// A save made under sudo must not leave root's file where the user's was.
TEST_F(AtomicFileTest, BothCallersKeepTheOwnerAndModeOfTheFileTheyReplace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    struct Case {
        const char* caller;
        QByteArray contents;
        std::function<void(const QString&)> replace;
    };
    const Case cases[] = {
        {"photo save", test::makeJpeg(test::makePhoto({16, 16})),
         [](const QString& path) {
             JpegCodec codec;
             codec.loadFromFile(path);
             codec.saveToFile(path);
         }},
        {"settings store", "Windows Registry Editor Version 5.00\n",
         [](const QString& path) {
             EXPECT_TRUE(SettingsStore(path).writeValue(
                 regKeyPath(RegRoot::CurrentUser, kProgramKey), RegValue::dword("Language", 2)));
         }},
    };
    for (const Case& c : cases) {
        const QString path = write(QString::fromLatin1(c.caller) + ".file", c.contents);
        const QByteArray native = QFile::encodeName(path);
        ASSERT_EQ(::chown(native.constData(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chmod(native.constData(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(::stat(native.constData(), &before), 0);

        c.replace(path);

        struct stat after {};
        ASSERT_EQ(::stat(native.constData(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << c.caller << ": a new file takes the name";
        EXPECT_EQ(after.st_uid, kNobody) << c.caller;
        EXPECT_EQ(after.st_gid, kNogroup) << c.caller;
        EXPECT_EQ(after.st_mode & 07777, 0640u) << c.caller;
    }
}

TEST_F(AtomicFileTest, AFileChangedByAnotherProgramSinceItWasReadIsLeftAlone) {
    const QString path = write("photo.jpg", "as read");
    const FileIdentity read = identity(path);
    write("photo.jpg", "changed meanwhile");
    EXPECT_EQ(failure(path, "stamped", read),
              "Cannot create file \"" + path +
                  "\". Another program has changed the file since it was read.");
    EXPECT_EQ(readFile(path), "changed meanwhile");
}

TEST_F(AtomicFileTest, AFailedSyncIsReportedAndTheOriginalStays) {
    const QString path = write("photo.jpg", "original");
    const QStringList before = folderEntries();
    const SyncFunction previous = setFileSyncForTesting([](int) {
        errno = EIO;
        return -1;
    });
    const QString error = failure(path, "new", identity(path));
    setFileSyncForTesting(previous);
    EXPECT_EQ(error, "Cannot create file \"" + path + "\". Input/output error");
    EXPECT_EQ(readFile(path), "original");
    EXPECT_EQ(folderEntries(), before) << "no temporary file stays behind";
}

TEST_F(AtomicFileTest, AFullDiskFailsBeforeAnythingChangesBothWays) {
    // A file-size limit stands in for a full disk: writes past it fail as they would.
    const QString plain = write("plain.jpg", QByteArray(1000, 'o'));
    const QString linked = write("linked.jpg", QByteArray(1000, 'o'));
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(),
                     QFile::encodeName(home.path() + "/second.jpg").constData()),
              0);
    const QStringList before = folderEntries();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const QByteArray big(100000, 'n');
        const QString a = failure(plain, big, identity(plain));
        const QString b = failure(linked, big, identity(linked));
        const bool ok = a.endsWith("File too large") && b.endsWith("File too large");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "both saves report the limit";
    EXPECT_EQ(readFile(plain), QByteArray(1000, 'o'));
    EXPECT_EQ(readFile(linked), QByteArray(1000, 'o'));
    EXPECT_EQ(folderEntries(), before);
}

TEST_F(AtomicFileTest, KilledAtAnyMomentTheNameHoldsTheOldPhotoOrTheNew) {
    const QByteArray oldPhoto(300000, 'o');
    const QByteArray newPhoto(200000, 'n');
    const QString path = write("photo.jpg", oldPhoto);
    for (int round = 0; round < 20; ++round) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                replaceFileContents(path, i % 2 ? oldPhoto : newPhoto, {});
        }
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(1000, 30000)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QByteArray now = readFile(path);
        ASSERT_TRUE(now == oldPhoto || now == newPhoto) << "round " << round << ": " << now.size();
        for (const FolderEntry& entry : listJpegEntries(home.path()))
            ASSERT_EQ(entry.name, "photo.jpg") << "a temporary file is listed";
    }
}

}  // namespace
}  // namespace tessoral
