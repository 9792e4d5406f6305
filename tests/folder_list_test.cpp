/*
 * Runs the main window inside the test process and checks how it lists, shows, marks and signs the
 * photos of a folder, and what it repairs when it starts. A test fills the folder first and then
 * starts the window on it, because the scan belongs to the start. Clicks and keys go to the
 * widgets themselves, and a test waits for the window to settle before it looks at a newly chosen
 * photo. The fixture answers the folder picker with a prepared path, where an empty one means
 * cancelled, and collects error reports and notices in lists that the tests compare. Tests of
 * crashes stage an interrupted copy before the window exists.
 */
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/files/native_name.h"
#include "core/photo/folder_listing.h"
#include "core/settings/settings_store.h"
#include "gui/main/main_window.h"
#include "gui/shell_services.h"
#include "gui/skin/image_view.h"
#include "tests/photo_folder_fixture.h"
#include "tests/save_fixture.h"

namespace tessoral {
namespace {

using FolderListTest = test::PhotoFolderTest;

TEST_F(FolderListTest, TheRememberedFolderIsListedCheckedAndItsFirstPhotoShown) {
    // Added in reverse order, so that the listing has to sort; the capital extension must be
    // accepted too.
    addPhoto("b.jpg", {80, 60});
    addPhoto("a.JPG", {64, 48}, QDateTime(QDate(2024, 3, 21), QTime(10, 0)));
    const auto form = startIn(folder);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    ASSERT_EQ(names(*form), (QStringList{"a.JPG", "b.jpg"}));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(list(*form)->item(i)->checkState(), Qt::Checked);
    EXPECT_EQ(list(*form)->currentRow(), 0);
    EXPECT_EQ(form->currentFileName().escaped(), "a.JPG");
    EXPECT_EQ(form->currentFileDate(),
              QLocale::system().toString(QDate(2024, 3, 21), QLocale::ShortFormat));
    EXPECT_EQ(form->workBitmap().size(), QSize(64, 48));
    // The panel carries a text when there is nothing to show, so with a photo in the preview it
    // has to be empty.
    EXPECT_EQ(form->findChild<QLabel*>("ImagePanel")->text(), QString());
    EXPECT_FALSE(form->findChild<ImageView*>("PreViewImage")->image().isNull());
}

// A shoot sorted into day folders: listed by path with Subfolders, signed in one run, locked
// folder by folder, and the choice kept for the next start.
TEST_F(FolderListTest, SubfoldersAreListedByPathAndSignedInOneRun) {
    addPhoto("top.jpg");
    // The later day is created first, so the order expected below cannot come from the order of
    // creation.
    QDir(folder).mkpath("2026-12-15");
    QDir(folder).mkpath("2026-12-14");
    addPhoto("2026-12-15/b.jpg");
    addPhoto("2026-12-14/a.jpg");
    const QByteArray before = test::readFile(folder + "2026-12-15/b.jpg");
    auto form = startIn(folder);
    auto* subfolders = test::control<QCheckBox>(*form, "SubfoldersCheck");
    EXPECT_EQ(subfolders->text(), "Subfolders");
    EXPECT_EQ(names(*form), QStringList{"top.jpg"});
    // Ticking the box lists the folder again at once, without a new start.
    subfolders->click();
    EXPECT_EQ(names(*form), (QStringList{"2026-12-14/a.jpg", "2026-12-15/b.jpg", "top.jpg"}));
    list(*form)->setCurrentRow(1);
    settle(*form);
    EXPECT_EQ(form->currentFileName().escaped(), "2026-12-15/b.jpg");
    EXPECT_EQ(form->workBitmap().size(), QSize(64, 48)) << "a photo below is shown";

    // All three photos are still checked after the new listing, so the run must count three, those
    // in the day folders included.
    sign(*form);
    expectDone(informed, 3);
    EXPECT_NE(test::readFile(folder + "2026-12-15/b.jpg"), before);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

    // The first window has to be gone before the second starts. Assigning alone would build the
    // new one first and destroy the old one afterwards.
    form.reset();
    form = startIn(folder);
    EXPECT_TRUE(test::control<QCheckBox>(*form, "SubfoldersCheck")->isChecked());
    // Three names, not one: the restored tick also takes effect on the first scan.
    EXPECT_EQ(names(*form).size(), 3);
}

TEST_F(FolderListTest, CancellingThePickerKeepsAnEmptyFieldEmptyAndRescansAFullOne) {
    const auto form = startIn("");
    QLineEdit* field = form->findChild<QLineEdit*>("EditDir");
    // Taken after the start, so a difference later can come only from the cancelled picker.
    const QByteArray store = home.readStore();
    QTest::mouseClick(form->findChild<QWidget*>("ButtonDir"), Qt::LeftButton);
    // The fixture notes each call as the caption, a bar and the folder the picker starts in, which
    // is empty here.
    EXPECT_EQ(pickerCalls, QStringList{"Specify folder|"});
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(home.readStore(), store) << "nothing is written";

    addPhoto("a.jpg");
    addPhoto("b.jpg");
    pickerAnswer = home.path() + "/Photos";    // chosen without the separator
    QTest::mouseClick(field, Qt::LeftButton);  // a click in the field opens the picker too
    // The separator is added once and shows in all three places: the field, the current folder and
    // the store.
    EXPECT_EQ(field->text(), folder);
    EXPECT_EQ(form->currentDir().escaped(), folder);
    EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, kProgramKey, "LastDir"), folder);
    EXPECT_EQ(names(*form), (QStringList{"a.jpg", "b.jpg"}));

    // One mark removed and the selection moved: a new scan undoes both, so it can be told from a
    // cancel that does nothing.
    list(*form)->item(1)->setCheckState(Qt::Unchecked);
    list(*form)->setCurrentRow(1);
    pickerAnswer.clear();  // cancelled: the same folder is stored and scanned again
    QTest::mouseClick(form->findChild<QWidget*>("ButtonDir"), Qt::LeftButton);
    EXPECT_EQ(pickerCalls.last(), "Specify folder|" + folder);
    EXPECT_EQ(list(*form)->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list(*form)->currentRow(), 0);
}

TEST_F(FolderListTest, AFolderWhoseNameIsNotUtf8OpensByItsRealBytesOrIsRefusedPlainly) {
    const QByteArray root = QFile::encodeName(home.path());
    // Made from raw bytes, as these are not valid UTF-8 and would not survive a trip through
    // ordinary text.
    ASSERT_EQ(::mkdir(root + "/\xc9t\xe9", 0700), 0);
    const auto form = startIn("");
    // What Qt's own picker answers for that folder: its name with stand-ins for the odd bytes.
    pickerAnswer = home.path() + QString::fromUtf8("/\xc9t\xe9");
    QTest::mouseClick(form->findChild<QWidget*>("ButtonDir"), Qt::LeftButton);
    EXPECT_TRUE(informed.isEmpty()) << informed.join("; ").toStdString();
    // Compared as bytes, since as text the name has already lost what tells it from others like
    // it.
    EXPECT_EQ(form->currentDir().native(), root + "/\xc9t\xe9/");
    EXPECT_EQ(encodeFileName(ReadRegString(RegRoot::CurrentUser, kProgramKey, "LastDir")),
              root + "/\xc9t\xe9/")
        << "remembered by its bytes too";
    // The field keeps the readable form that the picker gave, while the folder behind it is held
    // by its real bytes.
    EXPECT_EQ(form->findChild<QLineEdit*>("EditDir")->text(), pickerAnswer + "/");

    // This name differs in its last byte, but that byte too becomes a replacement character. The
    // picker's answer now fits two folders, and the window must refuse rather than guess.
    ASSERT_EQ(::mkdir(root + "/\xc9t\xe8", 0700), 0);  // now two folders look the same
    QTest::mouseClick(form->findChild<QWidget*>("ButtonDir"), Qt::LeftButton);
    EXPECT_EQ(informed, QStringList{"This folder cannot be opened: " + pickerAnswer});
    EXPECT_EQ(form->currentDir().native(), root + "/\xc9t\xe9/") << "unchanged";
}

// A copy the crash came before, or a photo changed since: the photo stays as it is, and the user
// hears that it was not signed.
TEST_F(FolderListTest, APhotoACrashLeftUnsignedStaysAsItIsAndTheUserIsTold) {
    addPhoto("a.jpg");
    // A second name for the same file, placed outside the photo folder so that the list still
    // holds one photo.
    ASSERT_EQ(::link(QFile::encodeName(folder + "a.jpg"),
                     QFile::encodeName(home.path() + "/other name.jpg")),
              0);
    const QByteArray original = test::readFile(folder + "a.jpg");
    const QByteArray signedPhoto = test::makeJpeg(test::makePhoto({64, 48}), {.quality = 60});
    // The last argument turns the old bytes into what the crash leaves. Here it returns them
    // untouched: the copy was noted but had written nothing yet.
    ASSERT_TRUE(test::crashWhileCopying(folder + "a.jpg", signedPhoto, std::nullopt,
                                        [](const QByteArray& old) { return old; }));

    const auto form = startIn(folder);
    // Lets queued events run, so that a notice posted during the start has arrived before the list
    // is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(test::readFile(folder + "a.jpg"), original);
    EXPECT_EQ(informed, QStringList{"Tessoral was stopped before it rewrote these photos, or they "
                                    "have changed since. They were left as they are, unsigned:\n" +
                                    folder + "a.jpg"});
    // Hidden files are included so that a leftover working file would show, and no recovered
    // picture may appear either.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"a.jpg"});
}

TEST_F(FolderListTest, ASaveACrashCutShortIsFinishedAtStartAndTheUserToldOnce) {
    addPhoto("a.jpg");
    ASSERT_EQ(::link(QFile::encodeName(folder + "a.jpg"),
                     QFile::encodeName(home.path() + "/other name.jpg")),
              0);
    const QByteArray signedPhoto = test::makeJpeg(test::makePhoto({64, 48}), {.quality = 60});
    ASSERT_TRUE(test::crashWhileCopying(folder + "a.jpg", signedPhoto));
    // Without this the test could pass with no repair at all, as the photo might already hold the
    // signed bytes.
    ASSERT_NE(test::readFile(folder + "a.jpg"), signedPhoto) << "the crash left a stump";

    const auto form = startIn(folder);
    QCoreApplication::processEvents();
    EXPECT_EQ(test::readFile(folder + "a.jpg"), signedPhoto);
    // Both names must show the finished picture: the repair may not replace the file under one
    // name and leave the other with the stump.
    EXPECT_EQ(test::readFile(home.path() + "/other name.jpg"), signedPhoto);
    EXPECT_EQ(informed, QStringList{"Tessoral was stopped while it rewrote these photos. It has "
                                    "now finished them:\n" +
                                    folder + "a.jpg"});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"a.jpg"});
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

    // The notices of both starts gather in the same list, so a count that stays at one means the
    // second start had nothing left to report.
    const auto again = startIn(folder);
    QCoreApplication::processEvents();
    EXPECT_EQ(informed.size(), 1) << "told once";
}

// Torn at a 512-byte sector inside a page, a copy is completed at start; torn inside a sector,
// the photo stays as it is and its signed picture, the only whole one, is kept beside it, and the
// window says where.
TEST_F(FolderListTest, ACopyTornInsideAPageIsCompletedOrItsSignedPictureKeptAndTheUserTold) {
    addPhoto("a.jpg");
    addPhoto("b.jpg");
    for (const char* name : {"a.jpg", "b.jpg"}) {
        ASSERT_EQ(::link(QFile::encodeName(folder + name),
                         QFile::encodeName(home.path() + "/other " + name)),
                  0);
    }
    const QByteArray signedA = test::makeJpeg(test::makePhoto({64, 48}), {.quality = 60});
    // A different width from the first picture, so the two signed pictures cannot be mistaken for
    // each other.
    const QByteArray signedB = test::makeJpeg(test::makePhoto({72, 48}), {.quality = 60});
    // Builds the torn file: the first cut bytes are new and the rest old. With 1024, which is two
    // sectors of 512, the tear lies on a sector boundary; with 777 it lies 265 bytes into the
    // second sector.
    const auto tornAt = [](const QByteArray& fresh, qsizetype cut) {
        return [fresh, cut](const QByteArray& old) { return fresh.left(cut) + old.mid(cut); };
    };
    ASSERT_TRUE(
        test::crashWhileCopying(folder + "a.jpg", signedA, std::nullopt, tornAt(signedA, 1024)));
    ASSERT_TRUE(
        test::crashWhileCopying(folder + "b.jpg", signedB, std::nullopt, tornAt(signedB, 777)));
    // Kept to show that the start leaves this photo exactly as torn, neither finishing it nor
    // rolling it back.
    const QByteArray tornB = test::readFile(folder + "b.jpg");

    const auto form = startIn(folder);
    QCoreApplication::processEvents();
    EXPECT_EQ(test::readFile(folder + "a.jpg"), signedA);
    EXPECT_EQ(test::readFile(home.path() + "/other a.jpg"), signedA);
    EXPECT_EQ(test::readFile(folder + "b.jpg"), tornB);
    EXPECT_EQ(test::readFile(folder + "b (signed, recovered).jpg"), signedB);
    // One notice covers both outcomes, the finished photos first and the kept pictures after a
    // blank line, so the user is not met by two boxes in a row.
    EXPECT_EQ(informed,
              QStringList{"Tessoral was stopped while it rewrote these photos. It has now "
                          "finished them:\n" +
                          folder +
                          "a.jpg\n\nTessoral was stopped while it rewrote these photos, and they "
                          "have been changed or removed since. They were left as they are, and "
                          "their signed pictures kept as files of their own:\n" +
                          folder + "b.jpg: kept as " + folder + "b (signed, recovered).jpg"});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a.jpg", "b (signed, recovered).jpg", "b.jpg"}));
}

TEST_F(FolderListTest, AScanRemovesTemporaryFilesACrashLeftButNotOnesInUse) {
    addPhoto("a.jpg");
    // Both names follow the same pattern, so the lock taken below is what has to tell the
    // abandoned file from the busy one.
    home.writeFile("Photos/.tessoral-left.tmp", "a crash left this");
    home.writeFile("Photos/.tessoral-busy.tmp", "another copy writes this");
    // A flock belongs to the open file description, so this lock stands in the way of another open
    // of the file even within the same process. The descriptor must stay open until the folder has
    // been checked.
    const int busy = ::open(QFile::encodeName(folder + ".tessoral-busy.tmp"), O_RDONLY);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    const auto form = startIn(folder);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".tessoral-busy.tmp", "a.jpg"}));
    ::close(busy);
}

TEST_F(FolderListTest, ArrowKeysLoadEachPhotoAndAFolderEntryLoadsNothing) {
    addPhoto("a.jpg", {64, 48});
    addPhoto("b.jpg", {80, 40});
    // A directory with a photo's name: the list takes it in, but there is nothing in it to decode.
    QDir().mkpath(folder + "c.jpg");
    const auto form = startIn(folder);
    ASSERT_EQ(names(*form), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    QTest::keyClick(list(*form), Qt::Key_Down);
    settle(*form);
    EXPECT_EQ(form->currentFileName().escaped(), "b.jpg");
    EXPECT_EQ(form->workBitmap().size(), QSize(80, 40));
    QTest::keyClick(list(*form), Qt::Key_Down);
    EXPECT_EQ(form->currentFileName().escaped(), "b.jpg")
        << "the folder c.jpg is listed, not loaded";
    // The preview is emptied, while the name and the working picture remain those of b.jpg, the
    // last photo loaded.
    EXPECT_EQ(form->findChild<QLabel*>("ImagePanel")->text(), "You have nothing to view");
    EXPECT_EQ(form->workBitmap().size(), QSize(80, 40));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(FolderListTest, AFileThatIsNoJpegIsReportedAndThePreviousPhotoStays) {
    addPhoto("a.jpg", {64, 48});
    home.writeFile("Photos/b.jpg", "not a photo");
    const auto form = startIn(folder);
    QTest::keyClick(list(*form), Qt::Key_Down);
    settle(*form);
    // The code is taken from libjpeg's header, so the expected text follows the library in use.
    EXPECT_EQ(errors,
              QStringList{QStringLiteral("This is not a JPEG file.\n\"%1\"\n[JPEG error #%2]")
                              .arg(folder + "b.jpg")
                              .arg(JERR_NO_SOI)});
    // The name moves on to the file that failed although the picture in memory is still that of
    // a.jpg, so the two do not belong together in this state.
    EXPECT_EQ(form->currentFileName().escaped(), "b.jpg");
    EXPECT_EQ(form->workBitmap().size(), QSize(64, 48));
}

TEST_F(FolderListTest, ADamagedPhotoIsShownAsFarAsItGoesWithANoteThatItIsDamaged) {
    addPhoto("a.jpg", {64, 48});
    home.writeFile("Photos/b.jpg", test::withDamage(test::makeJpeg(test::makePhoto({96, 64})),
                                                    test::Damage::Truncated));
    const auto form = startIn(folder);
    // Looked up afresh at each use, because the label need not exist before the first damaged
    // photo. That is also why the check for a whole photo accepts a missing label as well as a
    // hidden one.
    const auto note = [&] { return form->findChild<QLabel*>("DamageNote"); };
    settle(*form);
    EXPECT_TRUE(!note() || note()->isHidden()) << "a whole photo has no note";
    QTest::keyClick(list(*form), Qt::Key_Down);
    settle(*form);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    // The full size is kept although the data ends early; the missing part does not shorten the
    // picture.
    EXPECT_EQ(form->workBitmap().size(), QSize(96, 64));
    ASSERT_TRUE(note());
    // Asks whether the note would show if the window did, so the result does not depend on the
    // window being on the screen.
    EXPECT_TRUE(note()->isVisibleTo(form.get()));
    EXPECT_EQ(note()->text(), "The photo is damaged: its data ends early.");
    const QRect box = form->findChild<QLabel*>("ImagePanel")->rect();
    EXPECT_TRUE(box.contains(note()->geometry())) << "in the preview box";

    QTest::keyClick(list(*form), Qt::Key_Up);
    settle(*form);
    // Going back to the whole photo must hide the note, or it would accuse a sound picture.
    EXPECT_TRUE(note()->isHidden()) << "the note goes with the damaged photo";
}

TEST_F(FolderListTest, CheckOnAndOffMarkEveryEntry) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        addPhoto(name);
    const auto form = startIn(folder);
    // Off comes first: every entry starts checked, so pressing the other label now would prove
    // nothing.
    QTest::mouseClick(form->findChild<QWidget*>("CheckLabel2"), Qt::LeftButton);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list(*form)->item(i)->checkState(), Qt::Unchecked);
    QTest::mouseClick(form->findChild<QWidget*>("CheckLabel1"), Qt::LeftButton);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list(*form)->item(i)->checkState(), Qt::Checked);
}

TEST_F(FolderListTest, WhileBusyTheListAndFolderCommandsDoNothing) {
    addPhoto("a.jpg");
    addPhoto("b.jpg", {80, 40});
    const auto form = startIn(folder);
    form->setBusy(true);
    // A folder the picker would return if it were opened, so that a command slipping through would
    // have something to act on.
    pickerAnswer = "/elsewhere/";
    QTest::mouseClick(form->findChild<QWidget*>("ButtonDir"), Qt::LeftButton);
    QTest::mouseClick(form->findChild<QWidget*>("CheckLabel2"), Qt::LeftButton);
    QTest::keyClick(list(*form), Qt::Key_Down);
    EXPECT_TRUE(pickerCalls.isEmpty());
    // The label that clears all marks was pressed, yet the mark is still there.
    EXPECT_EQ(list(*form)->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(form->currentFileName().escaped(), "a.jpg");
    form->setBusy(false);
}

// A folder as large as a camera's card can fill: 10,000 photos, all one tiny JPEG.
class LargeFolderListTest : public test::PhotoFolderTest {
protected:
    static constexpr int kPhotos = 10000;

    void SetUp() override {
        PhotoFolderTest::SetUp();
        // Encoded once and written to every file, which keeps the setup of thousands of photos
        // short.
        const QByteArray photo = test::makeJpeg(test::makePhoto({16, 12}));
        for (int i = 0; i < kPhotos; ++i) {
            QFile file(folder + photoName(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(photo), photo.size());
        }
    }

    // The number is padded to five digits, as in IMG_00042.jpg for 42, so that sorting by name is
    // sorting by number and row i holds photo i.
    static QString photoName(int i) {
        return QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
    }

    int checkedCount(const QWidget& form) {
        int checked = 0;
        for (int i = 0; i < list(form)->count(); ++i)
            checked += list(form)->item(i)->checkState() == Qt::Checked;
        return checked;
    }
};

TEST_F(LargeFolderListTest, TheWholeFolderIsListedCheckedInRowsOfOneHeightAsWideAsTheLongestName) {
    // A space sorts before a full stop, so this name falls between IMG_04999.jpg and
    // IMG_05000.jpg. The 5,000 photos from 0 to 4999 come before it, which puts it at row 5000.
    const QString longName = "IMG_05000 the one photo whose name is longer than all others.jpg";
    addPhoto(longName);
    const auto form = startIn(folder);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    QListWidget* files = list(*form);
    ASSERT_EQ(files->count(), kPhotos + 1);
    EXPECT_EQ(checkedCount(*form), kPhotos + 1);
    EXPECT_EQ(files->item(5000)->text(), longName);
    EXPECT_EQ(files->currentRow(), 0);
    EXPECT_EQ(form->currentFileName().escaped(), photoName(0));
    EXPECT_EQ(form->workBitmap().size(), QSize(16, 12));

    for (int row : {0, 5000, kPhotos})
        EXPECT_EQ(files->visualItemRect(files->item(row)).height(), 13) << row;
    // The last row has 10,000 rows above it, so at 13 pixels each it starts at 130,000. A single
    // row of another height anywhere above would shift it.
    EXPECT_EQ(files->visualItemRect(files->item(kPhotos)).top(), 13 * kPhotos);
    // Rows take one size, the long name's rather than the last one's: it can be scrolled to whole.
    EXPECT_GT(files->visualItemRect(files->item(kPhotos)).width(),
              QFontMetrics(files->font()).horizontalAdvance(longName));
}

// A pass marks every entry at once: nothing the user asked meanwhile (a new folder, the other
// pass, Sign) comes between two of its marks, and the view hears of it once.
TEST_F(LargeFolderListTest, CheckOffAndOnMarkEveryEntryInOnePassThatTellsTheViewOnce) {
    const auto form = startIn(folder);
    // Watches the model rather than the widget, as one signal there can cover a whole range of
    // rows.
    QSignalSpy changes(list(*form)->model(), &QAbstractItemModel::dataChanged);
    int checkedWhenAsked = -1;
    // Due as soon as events are handled. A pass that handled events midway would run it then, and
    // the count, still -1 until that moment, would give it away.
    QTimer::singleShot(0, form.get(), [&] {
        checkedWhenAsked = checkedCount(*form);
        pickerAnswer = home.path() + "/Few/";
        QTest::mouseClick(form->findChild<QWidget*>("ButtonDir"), Qt::LeftButton);
    });
    // Created after the timer is set but in time for it, as nothing handles events before the
    // first pass.
    home.writeFile("Few/a.jpg", test::makeJpeg(test::makePhoto({64, 48})));

    form->CheckOffClick();
    EXPECT_EQ(checkedWhenAsked, -1) << "nothing is handled in the middle of the pass";
    EXPECT_EQ(checkedCount(*form), 0);
    ASSERT_EQ(changes.count(), 1);
    // The one signal has to span the whole list, from row 0 to row 9999; a narrower range would
    // leave rows on the screen with their old marks.
    EXPECT_EQ(changes[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changes[0][1].toModelIndex().row(), kPhotos - 1);

    form->CheckOnClick();
    EXPECT_EQ(checkedCount(*form), kPhotos);
    // The spy keeps counting, so two means one signal for each pass.
    EXPECT_EQ(changes.count(), 2);

    // Here events are handled at last. The queued function runs to its end, picker included,
    // before the wait looks at its condition again, so the new folder is already listed
    // afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return checkedWhenAsked >= 0; }));
    // All are checked because the second pass was the last to mark them; 0 would mean that the
    // click came between the two passes.
    EXPECT_EQ(checkedWhenAsked, kPhotos) << "asked before the passes, handled after them";
    EXPECT_EQ(names(*form), QStringList{"a.jpg"});
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

}  // namespace
}  // namespace tessoral
