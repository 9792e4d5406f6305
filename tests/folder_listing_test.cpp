#include "core/photo/folder_listing.h"

#include <QDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

TEST(FolderListingTest, ListsEveryPhotoNameInWindowsOrderWithFoldersAndHiddenOnes) {
    test::TestHome home;
    for (const char* name : {"b.jpg", "A.JPG", "_x.jpg", ".hidden.jpg", "c.jpeg", "D.JpEg",
                             "notes.txt", "photo.jpg.bak", "jpg", "a.jp"})
        home.writeFile(QStringLiteral("f/%1").arg(QLatin1String(name)), "x");
    QDir(home.path()).mkpath("f/album.jpg");
    QDir(home.path()).mkpath("f/other");

    QStringList names;
    for (const FolderEntry& entry : listJpegEntries(home.path() + "/f/"))
        names << entry.name;
    // Upper-cased and compared by code unit: '.' < 'A' < '_'.
    EXPECT_EQ(names, (QStringList{".hidden.jpg", "A.JPG", "album.jpg", "b.jpg", "c.jpeg", "D.JpEg",
                                  "_x.jpg"}));
}

TEST(FolderListingTest, AMissingFolderListsNothing) {
    EXPECT_TRUE(listJpegEntries("/no/such/folder/").isEmpty());
}

TEST(FolderListingTest, DatesAreTheLocalDateInTheShortFormat) {
    const QDateTime utc(QDate(2016, 3, 21), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(listDateText(utc, QLocale(QLocale::German, QLocale::Germany)), "21.03.16");
    EXPECT_EQ(listDateText(utc, QLocale(QLocale::English, QLocale::UnitedStates)), "3/21/16");
    EXPECT_EQ(listDateText(QDateTime(), QLocale::c()), QString());
}

}  // namespace
}  // namespace tessoral
