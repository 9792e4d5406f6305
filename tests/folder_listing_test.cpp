/*
 * Builds real files, links and mounts under a TestHome and checks what listJpegEntries makes of
 * them: which names count as photos, in what order they come, how far a listing with subfolders
 * reaches, and whether a name keeps its bytes. The names are compared as one ordered list, so a
 * wrong order fails as surely as a wrong name. A separate test covers listDateText, and a fixture
 * mounts a tmpfs inside the folder where the system permits it.
 */
#include "core/photo/folder_listing.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/files/native_name.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

TEST(FolderListingTest, ListsEveryPhotoNameInWindowsOrderWithFoldersAndHiddenOnes) {
    test::TestHome home;
    // The last four must be left out: the ending has to be a whole .jpg or .jpeg, in any case, at
    // the very end and after a dot.
    for (const char* name : {"b.jpg", "A.JPG", "_x.jpg", ".hidden.jpg", "c.jpeg", "D.JpEg",
                             "notes.txt", "photo.jpg.bak", "jpg", "a.jp"})
        home.writeFile(QStringLiteral("f/%1").arg(QLatin1String(name)), "x");
    // Folders are matched by name alone, so album.jpg is expected among the photos while "other"
    // is not.
    QDir(home.path()).mkpath("f/album.jpg");
    QDir(home.path()).mkpath("f/other");

    QStringList names;
    for (const FolderEntry& entry : listJpegEntries(FilePath::fromEscaped(home.path() + "/f/")))
        names << entry.name.escaped();
    // Upper-cased and compared by code unit: '.' < 'A' < '_'.
    EXPECT_EQ(names, (QStringList{".hidden.jpg", "A.JPG", "album.jpg", "b.jpg", "c.jpeg", "D.JpEg",
                                  "_x.jpg"}));
}

TEST(FolderListingTest, SubfoldersAreListedByPathButNotHiddenOnesLinksOrLoops) {
    test::TestHome home;
    for (const char* name :
         {"f/b.jpg", "f/2026-12-15/IMG_2.jpg", "f/2026-12-15/IMG_1.JPG",
          "f/2026-12-15/raw/IMG_1.jpg", "f/2026-12-14/IMG_9.jpg", "f/.Trash-1000/files/old.jpg",
          "f/.thumbs/t.jpg", "f/A.jpg", "outside/o.jpg"})
        home.writeFile(QString::fromLatin1(name), "x");
    QDir(home.path()).mkpath("f/empty");
    const QByteArray f = QFile::encodeName(home.path()) + "/f/";
    // Following "linked" would bring in outside/o.jpg. The target ".." is resolved from
    // 2026-12-14, so "up" leads back to f itself and following it would go round in circles.
    ASSERT_EQ(::symlink("../outside", f + "linked"), 0);
    ASSERT_EQ(::symlink("..", f + "2026-12-14/up"), 0);

    const FilePath folder = FilePath::fromEscaped(home.path() + "/f/");
    QStringList names;
    for (const FolderEntry& entry : listJpegEntries(folder, true)) {
        names << entry.name.escaped();
        EXPECT_TRUE(entry.file.known) << entry.name.escaped().toStdString();
    }
    // The path relative to the folder is sorted as a whole: '2' < 'A' puts the dated folders
    // before A.jpg, and 'I' < 'R' puts IMG_2.jpg before raw/IMG_1.jpg.
    EXPECT_EQ(names,
              (QStringList{"2026-12-14/IMG_9.jpg", "2026-12-15/IMG_1.JPG", "2026-12-15/IMG_2.jpg",
                           "2026-12-15/raw/IMG_1.jpg", "A.jpg", "b.jpg"}));
    EXPECT_EQ(listJpegEntries(folder).size(), 2) << "without subfolders, as ever";
}

TEST(FolderListingTest, ANameThatIsNotUtf8IsListedAndKeepsItsBytes) {
    test::TestHome home;
    const QByteArray folder = QFile::encodeName(home.path()) + "/f";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    // The first name holds a lone 0xE9 byte, which is not valid UTF-8; the second is the same
    // letter in UTF-8. They go to open() as raw bytes because a QString would not keep the lone
    // byte.
    for (const QByteArray name : {"caf\xe9.jpg", "caf\xc3\xa9.jpg"})
        ::close(::open(folder + "/" + name, O_WRONLY | O_CREAT, 0600));
    const QList<FolderEntry> entries = listJpegEntries(FilePath::fromEscaped(home.path() + "/f/"));
    ASSERT_EQ(entries.size(), 2);
    QList<QByteArray> bytes;
    for (const FolderEntry& entry : entries) {
        bytes << entry.name.native();
        EXPECT_TRUE(entry.lastWrite.isValid());
    }
    EXPECT_EQ(bytes, (QList<QByteArray>{"caf\xc3\xa9.jpg", "caf\xe9.jpg"}));
}

TEST(FolderListingTest, AMissingFolderListsNothing) {
    EXPECT_TRUE(listJpegEntries(FilePath::fromNative("/no/such/folder/")).isEmpty());
}

TEST(FolderListingTest, DatesAreTheLocalDateInTheShortFormat) {
    // Noon UTC is still 21 March in any zone from UTC-12 to just short of UTC+12, so the expected
    // date holds on machines in those zones.
    const QDateTime utc(QDate(2016, 3, 21), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(listDateText(utc, QLocale(QLocale::German, QLocale::Germany)), "21.03.16");
    EXPECT_EQ(listDateText(utc, QLocale(QLocale::English, QLocale::UnitedStates)), "3/21/16");
    EXPECT_EQ(listDateText(QDateTime(), QLocale::c()), QString());
}

// A memory card or a network share mounted inside the chosen folder is another file system: its
// photos are not the folder's, and a run over the folder must not reach into it.
class FolderListingMountTest : public testing::Test {
protected:
    void SetUp() override {
        mounted_ = QFile::encodeName(home_.path()) + "/f/2026/card";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(mounted_)));
        // Mounting needs privileges that an ordinary run often lacks. A skip here keeps the test
        // body from running, but TearDown still runs, which is why isMounted_ records whether
        // there is something to detach.
        if (::mount("tmpfs", mounted_.constData(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
        isMounted_ = true;
    }
    void TearDown() override {
        // This happens before home_ is destroyed. MNT_DETACH takes the mount out of the tree even
        // if something still holds it busy.
        if (isMounted_)
            ::umount2(mounted_.constData(), MNT_DETACH);
    }

    test::TestHome home_;
    QByteArray mounted_;
    bool isMounted_ = false;
};

TEST_F(FolderListingMountTest, AFolderOnAnotherFileSystemIsNotListed) {
    // Written after SetUp has mounted the tmpfs, so the two files below card land on the other
    // file system and not in the folder underneath.
    for (const char* name :
         {"f/a.jpg", "f/2026/b.jpg", "f/2026/card/DCIM/c.jpg", "f/2026/card/d.jpg"})
        home_.writeFile(QString::fromLatin1(name), "x");
    QStringList names;
    for (const FolderEntry& entry :
         listJpegEntries(FilePath::fromEscaped(home_.path() + "/f/"), true))
        names << entry.name.escaped();
    EXPECT_EQ(names, (QStringList{"2026/b.jpg", "a.jpg"}));
}

}  // namespace
}  // namespace tessoral
