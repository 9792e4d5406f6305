/*
 * Exercises keeping a photo in the desktop Trash, with real files in a temporary home. A Trash is
 * found either for a file or for the top folder of a file system, and keep() then makes an entry
 * there: a file under files/ and a matching description under info/. The tests check names,
 * contents, modes and link counts on disk, and that a failure leaves no half-made entry behind.
 */
#include "core/files/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/files/native_name.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

FilePath at(const QString& path) {
    return FilePath::fromEscaped(path);
}

class TrashTest : public testing::Test {
protected:
    QString trashHome() const { return home.path() + "/data/Trash"; }
    // Uses lstat, so a symbolic link would be counted itself and not its target. A failed call is
    // reported and yields 0, because the struct starts zeroed.
    static nlink_t linksOf(const QString& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(encodeFileName(path).constData(), &st), 0);
        return st.st_nlink;
    }

    test::TestHome home;
    // Must stay declared after home, whose path its initializer reads.
    test::ScopedEnv data{"XDG_DATA_HOME", QFile::encodeName(home.path() + "/data")};
};

TEST_F(TrashTest, APhotoGetsASecondNameInTheHomeTrashWithItsInfoAndStaysWhereItIs) {
    // The space and the '#' both need escaping in the info file, where they become %20 and %23.
    home.writeFile("Photos/IMG 1#.jpg", "old picture");
    const QString photo = home.path() + "/Photos/IMG 1#.jpg";
    const Trash trash = Trash::forFile(at(photo));
    EXPECT_EQ(trash.path(), at(trashHome()));
    const QDateTime when(QDate(2026, 12, 15), QTime(14, 3, 7));

    // With false the entry is a second hard link to the photo; with true, further down, it is a
    // separate copy with a link count of 1.
    const Trash::Entry first = trash.keep(at(photo), false, when);
    EXPECT_EQ(first.file, at(trashHome() + "/files/IMG 1#.jpg"));
    // The path is percent-encoded with '/' left alone. The home's part is encoded here at run
    // time, because a temporary folder's name is not known beforehand.
    EXPECT_EQ(test::readFile(first.info.escaped()),
              "[Trash Info]\nPath=" + QFile::encodeName(home.path()).toPercentEncoding("/") +
                  "/Photos/IMG%201%23.jpg\nDeletionDate=2026-12-15T14:03:07\n");
    EXPECT_EQ(test::readFile(first.file.escaped()), "old picture");
    EXPECT_EQ(test::readFile(photo), "old picture");
    EXPECT_EQ(linksOf(photo), 2u) << "a hard link, no copy";

    // The same name again, as a copy: the entry takes the next free name, and the copy keeps the
    // photo's date, which the file manager gives back when it restores it.
    QFile(photo).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // A date years back cannot be mistaken for the moment the copy is made.
    const QDateTime taken(QDate(2019, 5, 1), QTime(8, 0));
    {
        // The file is closed at the end of this block, before keep() copies it.
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(taken, QFileDevice::FileModificationTime));
    }
    const Trash::Entry second = trash.keep(at(photo), true, when);
    // The number goes before the extension, so the entry is still a .jpg; the info file takes the
    // same numbered name.
    EXPECT_EQ(second.file, at(trashHome() + "/files/IMG 1#.2.jpg"));
    EXPECT_TRUE(second.info.native().endsWith("/info/IMG 1#.2.jpg.trashinfo"));
    EXPECT_EQ(test::readFile(second.file.escaped()), "old picture");
    EXPECT_EQ(linksOf(second.file.escaped()), 1u);
    EXPECT_EQ(QFileInfo(second.file.escaped()).lastModified(), taken);
    // Qt reports the current user's rights under both the Owner and the User flags, so both are
    // expected although only Owner flags were set.
    EXPECT_EQ(QFile::permissions(second.file.escaped()), QFile::ReadOwner | QFile::WriteOwner |
                                                             QFile::ReadUser | QFile::WriteUser |
                                                             QFile::ReadGroup);
    struct stat mode {};
    ASSERT_EQ(::stat(encodeFileName(trashHome()).constData(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0700u);
    EXPECT_NO_THROW(trash.probe());
}

// A name under files/ that a crash left without its info file is not reused, and an entry that
// cannot be made leaves no info file that would show a file the Trash does not have.
TEST_F(TrashTest, AnEntryTakesAFreeNameAndAFailedOneLeavesNothing) {
    home.writeFile("Photos/a.jpg", "picture");
    const QString photo = home.path() + "/Photos/a.jpg";
    const Trash trash = Trash::forFile(at(photo));
    // A file without an info file, so a.jpg is taken under files/ while its name is still free
    // under info/.
    home.writeFile("data/Trash/files/a.jpg", "a stray");
    QStringList told;
    // The callback gets the planned entry before it is made. Returning 0 lets keep() go on; an
    // errno value makes it throw, as with ENOSPC below.
    const Trash::Entry entry = trash.keep(at(photo), false, QDateTime::currentDateTime(),
                                          [&](const Trash::Entry& planned) {
                                              told << planned.file.escaped();
                                              return 0;
                                          });
    EXPECT_EQ(entry.file, at(trashHome() + "/files/a.2.jpg"));
    EXPECT_EQ(told, QStringList{entry.file.escaped()}) << "told before it is made";
    EXPECT_EQ(test::readFile(trashHome() + "/files/a.jpg"), "a stray");

    // Taken after the successful entry, so the two failures below must add nothing to it.
    const QStringList infoBefore = QDir(trashHome() + "/info").entryList(QDir::Files);
    // Two ways to fail: the source does not exist, or the callback refuses.
    EXPECT_THROW(trash.keep(at(home.path() + "/Photos/gone.jpg")), AppError);
    EXPECT_THROW(trash.keep(at(photo), false, QDateTime::currentDateTime(),
                            [](const Trash::Entry&) { return ENOSPC; }),
                 AppError);
    EXPECT_EQ(QDir(trashHome() + "/info").entryList(QDir::Files), infoBefore);
    // Only the stray and the one successful entry remain; QDir lists them sorted by name.
    EXPECT_EQ(QDir(trashHome() + "/files").entryList(QDir::Files),
              (QStringList{"a.2.jpg", "a.jpg"}));
}

TEST_F(TrashTest, ATrashThatCannotBeMadeIsRefusedWithItsReason) {
    home.writeFile("Photos/a.jpg", "picture");
    home.writeFile("data/Trash", "a file where the Trash folder should be");
    try {
        Trash::forFile(at(home.path() + "/Photos/a.jpg"));
        // Reached only if forFile() returns. An exception of another type would pass the handler
        // and fail the test as well.
        FAIL() << "no Trash can be made";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Cannot use the Trash \"" + home.path() +
                                       "/data/Trash\": not a directory.\n[ENOTDIR]");
    }
}

// Other file systems: the top folder's shared ".Trash/<uid>" only when it is a sticky folder,
// else the user's own ".Trash-<uid>", never through a link someone else made.
TEST_F(TrashTest, OnAnotherFileSystemTheTopFoldersTrashIsUsedOnlyWhenSafe) {
    const QString uid = QString::number(::getuid());
    // An ordinary folder plays the top of another file system; atTopOf() takes the top directly,
    // so nothing has to be mounted.
    const QString top = home.path() + "/card";
    QDir().mkpath(top + "/DCIM");
    home.writeFile("card/DCIM/a.jpg", "picture");

    EXPECT_EQ(Trash::atTopOf(at(top)).path(), at(top + "/.Trash-" + uid)) << "no shared Trash";

    // The modes are set with chmod because the umask would trim them at creation. 0777 and 01777
    // differ only in the sticky bit, which alone decides between the two Trash folders.
    QDir().mkpath(top + "/.Trash");
    ::chmod(encodeFileName(top + "/.Trash").constData(), 0777);
    EXPECT_EQ(Trash::atTopOf(at(top)).path(), at(top + "/.Trash-" + uid)) << "not sticky";
    ::chmod(encodeFileName(top + "/.Trash").constData(), 01777);
    const Trash shared = Trash::atTopOf(at(top));
    EXPECT_EQ(shared.path(), at(top + "/.Trash/" + uid));
    const Trash::Entry entry = shared.keep(at(top + "/DCIM/a.jpg"));
    // The home Trash records an absolute path; a Trash at the top of a file system records one
    // relative to that top.
    EXPECT_TRUE(test::readFile(entry.info.escaped()).contains("\nPath=DCIM/a.jpg\n"))
        << "relative to the top";

    // A second top without a shared .Trash, so the user's own name is the one tried. The link
    // points to an existing folder, so only its being a link can cause the refusal.
    const QString other = home.path() + "/stick";
    QDir().mkpath(other);
    QDir().mkpath(home.path() + "/elsewhere");
    ASSERT_EQ(::symlink(encodeFileName(home.path() + "/elsewhere").constData(),
                        encodeFileName(other + "/.Trash-" + uid).constData()),
              0);
    EXPECT_THROW(Trash::atTopOf(at(other)), AppError) << "a link in place of the user's own Trash";
}

}  // namespace
}  // namespace tessoral
