/*
 * Runs whole signing runs through the main window on JPEG files written to a photo folder, and
 * judges them by the bytes left on disk, the widgets and the messages collected in informed,
 * confirmed, errors and opened. A test writes the photos, opens the form on their folder, signs,
 * and then compares each file with the bytes stored in originals. Events in the middle of a run
 * come from zero-delay timers or signal handlers, which fire while the run lets the event loop
 * work, so they have to be set up before the run is waited for. A file that a test changes after
 * the form has listed it is refused as changed, so tests that want it processed scan the folder
 * again first.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <dirent.h>
#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "core/files/atomic_file.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/help_window.h"
#include "gui/preview/preview_window.h"
#include "tests/photo_folder_fixture.h"

namespace tessoral {
namespace {

// Supplies photos with known content and remembers their bytes. A test that replaces a photo
// itself and then expects it untouched must also store the new bytes in originals, or rewritten()
// reports the test's own change.
class BatchRunTest : public test::PhotoFolderTest {
protected:
    // Three photos, all checked, the first shown; a white picture so the stamp is easy to find.
    std::unique_ptr<TForm1a> startWithThree(bool progressive = false) {
        return startWith(3, progressive);
    }
    // 1.jpg to <count>.jpg, in that order as long as there are fewer than ten.
    std::unique_ptr<TForm1a> startWith(int count, bool progressive = false) {
        for (int i = 1; i <= count; ++i) {
            // The number is padded to two digits from ten photos on, so that sorting by name keeps
            // the numeric order: a count of 3 gives 1.jpg to 3.jpg, a count of 10 gives 01.jpg to
            // 10.jpg.
            const QString name =
                QStringLiteral("%1.jpg").arg(i, count < 10 ? 1 : 2, 10, QLatin1Char('0'));
            // On plain white, dark pixels found after a run can only come from the stamp.
            QImage white(120, 90, QImage::Format_RGB32);
            white.fill(Qt::white);
            home.writeFile("Photos/" + name,
                           test::makeJpeg(white, {.quality = 95, .progressive = progressive}));
            // Read back from disk, so that the later comparison is between two states of the same
            // file.
            originals[name] = test::readFile(folder + name);
        }
        // The form is made after the photos are written, so that its first listing already holds
        // them.
        auto form = startIn(folder);
        form->findChild<QComboBox*>("FontEdit2")->setCurrentText("48");
        return form;
    }

    // Compares bytes, not pictures, so any new encoding counts as rewritten. A name that is not in
    // originals yields an empty array there, and a file with content then counts as rewritten too.
    bool rewritten(const char* name) const {
        return test::readFile(folder + name) != originals.value(QLatin1String(name));
    }

    // Counts the pixels with a grey value below 128. Both edges of the area are included, as
    // QRect's bottom() is top plus height minus one: {0, 36, 120, 54} covers columns 0 to 119 and
    // rows 36 to 89. The area must lie inside the picture.
    static int darkPixels(const QImage& picture, const QRect& area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                dark += qGray(picture.pixel(x, y)) < 128;
        }
        return dark;
    }

    // The bytes of each photo before signing, keyed by the file name without its folder.
    QMap<QString, QByteArray> originals;
};

TEST_F(BatchRunTest, SignRewritesEveryCheckedPhotoThenSaysDoneAndOpensTheFolder) {
    const auto form = startWithThree();
    sign(*form);
    // Comparing the whole list also proves that the question is asked once for the run and not
    // once per photo.
    EXPECT_EQ(confirmed, QStringList{"Are you sure to rewrite files with your text?"});
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        EXPECT_TRUE(rewritten(name)) << name;
        const QImage back = test::referenceDecode(test::readFile(folder + name));
        EXPECT_EQ(back.size(), QSize(120, 90));
        // On a photo 90 rows high this looks at rows 36 to 89, and the next check at rows 0 to 29.
        // The six rows between them are left out of both.
        EXPECT_GT(darkPixels(back, {0, 36, 120, 54}), 50) << "the date is stamped at the bottom";
        EXPECT_EQ(darkPixels(back, {0, 0, 120, 30}), 0) << "and nowhere else";
    }
    expectDone(informed, 3);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    EXPECT_FALSE(form->busy());
    // The selection follows the run, so it rests on the last photo signed.
    EXPECT_EQ(form->currentFileName().escaped(), "3.jpg");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(BatchRunTest, DoneTellsWhatPhotosCouldNotKeepAndWhichSidecarsWereLeftAlone) {
    const auto form = startWithThree();
    // The length 14 is given because the data contains zero bytes, at which a plain C string would
    // end.
    home.writeFile("Photos/2.jpg",
                   test::withSegments(test::readFile(folder + "2.jpg"),
                                      {{0xE1, QByteArray("Exif\0\0II*\0\xF0\xFF\xFF\x7F", 14)}}));
    // The sidecar belongs to 3.jpg by its base name, and its element is never closed, so it cannot
    // be parsed as XML.
    home.writeFile("Photos/3.xmp", "<x:xmpmeta>not closed");
    // Without a new scan the run would stop at 2.jpg, because its bytes are no longer those that
    // were listed.
    form->ScanDir(FilePath::fromEscaped(folder));
    sign(*form);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    ASSERT_EQ(informed.size(), 1);
    // The first two lines, the Done! and the count with the time taken, are skipped, as the time
    // differs from run to run.
    EXPECT_EQ(informed.front().split('\n').mid(2),
              (QStringList{"1 photo was signed without part of its information, which was "
                           "damaged or too large: Exif.",
                           "1 sidecar file was left as it was, as it could not be read or written:",
                           folder + "3.xmp"}));
    EXPECT_TRUE(rewritten("2.jpg")) << "signed all the same";
}

// What the run saves counts as listed anew, so the folder can be signed again as it stands; a
// photo another program rewrote after the listing is refused, and so is every later one.
TEST_F(BatchRunTest, APhotoIsSignedAsListedOrAsTheLastRunLeftItAndNeverOnceChangedElsewhere) {
    const auto form = startWithThree();
    // A hard link gives one file two names, so the list shows four entries for three photos.
    // Signing both names would stamp the same picture twice.
    ASSERT_EQ(::link(QFile::encodeName(folder + "1.jpg").constData(),
                     QFile::encodeName(folder + "4.jpg").constData()),
              0);  // a second name in the folder
    form->ScanDir(FilePath::fromEscaped(folder));
    sign(*form);
    ASSERT_EQ(informed.size(), 1);
    EXPECT_EQ(informed.front().split('\n').mid(2),
              QStringList{"1 other name of a photo signed in this run was passed over."});
    const QByteArray once = test::readFile(folder + "1.jpg");
    // Both names still show the same bytes, so the file was rewritten in place and the link was
    // not broken.
    EXPECT_EQ(test::readFile(folder + "4.jpg"), once);

    informed.clear();
    // With 1.jpg unchecked no photo is listed twice among the checked ones. The run signs 2.jpg,
    // 3.jpg and 4.jpg, and 1.jpg changes along with 4.jpg.
    list(*form)->item(0)->setCheckState(Qt::Unchecked);  // 4.jpg alone signs the same photo
    sign(*form);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    ASSERT_EQ(informed.size(), 1);
    EXPECT_TRUE(informed.front().startsWith("Done!\n3 photos signed in "));
    EXPECT_NE(test::readFile(folder + "1.jpg"), once) << "signed again, as asked";

    informed.clear();
    // A valid JPEG is used, so that the refusal can only come from the change since the listing
    // and not from a decoding error.
    const QByteArray theirs = test::makeJpeg(test::makePhoto({64, 48}));
    home.writeFile("Photos/2.jpg", theirs);
    const QByteArray third = test::readFile(folder + "3.jpg");
    // 1.jpg is checked again and comes first, so the run is already under way when it meets the
    // changed photo in row 1. The photos after it are not reached.
    list(*form)->item(0)->setCheckState(Qt::Checked);
    sign(*form);
    EXPECT_EQ(errors, QStringList{"The photo has changed since the folder was read, and the run "
                                  "ends here.\n\"" +
                                  folder +
                                  "2.jpg\"\nThe photo is left unchanged.\nRead the folder again, "
                                  "then sign again."});
    EXPECT_EQ(test::readFile(folder + "2.jpg"), theirs);
    EXPECT_EQ(test::readFile(folder + "3.jpg"), third);
    EXPECT_EQ(list(*form)->currentRow(), 1) << "the photo is shown";
    EXPECT_TRUE(informed.isEmpty());
}

TEST_F(BatchRunTest, TheGuardsStopARunBeforeItStartsWithTheirMessages) {
    const auto form = startWithThree();
    auto* own = form->findChild<QRadioButton*>("TextCheck2");
    auto* text = form->findChild<QLineEdit*>("TextEdit");

    // This label clears every check mark and CheckLabel1, clicked further down, sets them all
    // again. The run therefore finds entries in the list but none that is wanted.
    QTest::mouseClick(form->findChild<QWidget*>("CheckLabel2"), Qt::LeftButton);
    sign(*form);
    EXPECT_EQ(informed, QStringList{"Please select files!"});

    QTest::mouseClick(form->findChild<QWidget*>("CheckLabel1"), Qt::LeftButton);
    QTest::mouseClick(own, Qt::LeftButton);
    text->clear();
    sign(*form);
    EXPECT_EQ(informed.last(), "Please enter text!");
    // Both guards come before the question whether to rewrite, so nothing has been asked so far.
    EXPECT_TRUE(confirmed.isEmpty());

    text->setText("   ");  // blanks are a text
    confirmAnswer = false;
    sign(*form);
    EXPECT_EQ(confirmed.size(), 1);
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        EXPECT_FALSE(rewritten(name)) << "No changes nothing";
    // Still the two messages of the guards: a run declined at the question ends without a message
    // of its own.
    EXPECT_EQ(informed.size(), 2);

    // The flag is set by hand to stand for a run in progress. Signing must return before it asks,
    // so the count of questions stays at one.
    form->setBusy(true);
    sign(*form);
    EXPECT_EQ(confirmed.size(), 1) << "a run never starts inside another";
    form->setBusy(false);
}

// An empty list is told apart from a list with nothing checked: it does not even bring the "Please
// select files!" message.
TEST_F(BatchRunTest, AnEmptyListSaysNothing) {
    const auto form = startIn(folder);
    sign(*form);
    EXPECT_TRUE(informed.isEmpty());
    EXPECT_TRUE(confirmed.isEmpty());
}

// A photo left unsigned must not look signed: one deleted after the scan is named at the end.
TEST_F(BatchRunTest, AFileDeletedAfterTheScanIsToldByItsPathAndTheRestSigned) {
    const auto form = startWithThree();
    // The file goes after the listing, so the run still expects it. A missing photo is counted and
    // passed over, unlike a damaged or changed one, which ends the run.
    QFile::remove(folder + "2.jpg");
    sign(*form);
    EXPECT_TRUE(rewritten("1.jpg"));
    EXPECT_TRUE(rewritten("3.jpg"));
    EXPECT_FALSE(QFile::exists(folder + "2.jpg"));
    ASSERT_EQ(informed.size(), 1);
    const QStringList lines = informed.front().split(QLatin1Char('\n'));
    // The four lines are Done!, the count with the time taken, the reason, and the path of the one
    // photo concerned.
    ASSERT_EQ(lines.size(), 4) << informed.front().toStdString();
    EXPECT_EQ(lines[0], "Done!");
    EXPECT_TRUE(lines[1].startsWith("2 photos signed in ")) << lines[1].toStdString();
    EXPECT_EQ(lines[2],
              "1 photo could not be read and was not signed: it was moved or removed "
              "since the folder was read.");
    EXPECT_EQ(lines[3], folder + "2.jpg");
    EXPECT_TRUE(errors.isEmpty());
}

// The check marks are not copied when the run starts; each is looked at when its photo's turn
// comes. The total shown as progress, in contrast, is set at the start.
TEST_F(BatchRunTest, MarksAreReadWhenTheLoopReachesThem) {
    const auto form = startWithThree();
    // Unchecked during the first file's yield: the third file is no longer wanted.
    QTimer::singleShot(0, form.get(), [&] { list(*form)->item(2)->setCheckState(Qt::Unchecked); });
    sign(*form);
    EXPECT_TRUE(rewritten("1.jpg"));
    EXPECT_TRUE(rewritten("2.jpg"));
    EXPECT_FALSE(rewritten("3.jpg"));
}

TEST_F(BatchRunTest, AFailureEndsTheRunAtThatFileAndLeavesItAndTheRestUntouched) {
    const auto form = startWithThree();
    home.writeFile("Photos/2.jpg", "not a photo");
    // Keeps rewritten() meaningful for this file: it must now equal the text just written.
    originals["2.jpg"] = "not a photo";
    form->ScanDir(FilePath::fromEscaped(
        folder));  // a photo changed since the folder was read would be refused
    sign(*form);
    // The number comes from libjpeg's own error list in jerror.h, so the expected text stays right
    // if the library numbers its messages differently.
    EXPECT_EQ(errors, QStringList{QStringLiteral("This is not a JPEG file.\n\"%1\"\nThe photo is "
                                                 "left unchanged.\n[JPEG error #%2]")
                                      .arg(folder + "2.jpg")
                                      .arg(JERR_NO_SOI)});
    EXPECT_EQ(list(*form)->currentRow(), 1) << "the failed entry is selected";
    EXPECT_EQ(form->currentFileName().escaped(), "2.jpg");
    settle(*form);
    EXPECT_EQ(errors.size(), 1) << "read again for the box, its fault is not told twice";
    EXPECT_TRUE(form->workBitmap().isNull()) << "no other photo stands in for it";
    // What was signed before the failure stays signed; the run does not take it back.
    EXPECT_TRUE(rewritten("1.jpg"));
    EXPECT_FALSE(rewritten("2.jpg"));
    EXPECT_FALSE(rewritten("3.jpg"));
    EXPECT_TRUE(informed.isEmpty()) << "no Done!";
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(form->busy());
}

TEST_F(BatchRunTest, AReadOnlyPhotoEndsTheRunWithCannotCreate) {
    const auto form = startWithThree();
    // Only the file loses its write permission and the folder keeps its own. A run that simply put
    // a new file in its place would therefore succeed, and the test shows that the photo's own
    // permission is respected.
    QFile::setPermissions(folder + "1.jpg", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    sign(*form);
    EXPECT_EQ(errors, QStringList{"Cannot create file: you have no permission to write to it or to "
                                  "its folder.\n\"" +
                                  folder +
                                  "1.jpg\"\nThe photo is left unchanged.\nChoose a folder you can "
                                  "write to.\n[EACCES]"});
    EXPECT_EQ(list(*form)->currentRow(), 0);
    EXPECT_FALSE(rewritten("1.jpg"));
    EXPECT_FALSE(rewritten("2.jpg"));
    EXPECT_FALSE(form->busy());
}

TEST_F(BatchRunTest, APhotoWhoseNameIsNotUtf8IsListedReadablyAndSigned) {
    // The byte E9 followed by a full stop is not valid UTF-8, so this name cannot pass through a
    // QString and back unchanged. The test keeps it as raw bytes throughout.
    const QByteArray latin1 = QFile::encodeName(folder) + "caf\xe9.jpg";
    const QByteArray original = test::makeJpeg(test::makePhoto({64, 48}), {.quality = 95});
    {
        // Plain POSIX calls take the name byte for byte. O_EXCL makes the call fail if the file is
        // already there.
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, original.constData(), size_t(original.size())), original.size());
        ::close(fd);
    }
    const auto form = startIn(folder);
    ASSERT_EQ(names(*form), QStringList{QString::fromUtf8("caf\uFFFD.jpg")});
    EXPECT_FALSE(form->workBitmap().isNull()) << "the photo was read for the preview";
    sign(*form);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    std::ifstream file(latin1.constData(), std::ios::binary);
    const QByteArray after = QByteArray::fromStdString(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    // Needed beside the next check: a file that could not be read would give an empty array, which
    // differs from the original as well.
    EXPECT_NE(after, QByteArray());
    EXPECT_NE(after, original) << "signed under its own name";
    // Counts directory entries by their raw names, leaving out "." and "..". A leftover temporary
    // file, or a second photo saved under the readable name, would make it two.
    int entries = 0;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    while (const dirent* entry = ::readdir(dir))
        entries += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
    ::closedir(dir);
    EXPECT_EQ(entries, 1) << "and nothing else";
}

TEST_F(BatchRunTest, ProgressivePhotosStayProgressiveAndSigningTwiceStampsTheSameDate) {
    const auto form = startWithThree(true);
    const QStringList dates = form->fileDates();
    sign(*form);
    // A baseline JPEG with interleaved colours has one scan and a progressive one has several, so
    // more than one shows that the kind of file was kept.
    EXPECT_GT(test::scanCount(test::readFile(folder + "1.jpg")), 1);
    const QByteArray first = test::readFile(folder + "1.jpg");
    // Signed again without a new scan, so the dates in the list must survive the rewriting of the
    // files.
    sign(*form);
    EXPECT_EQ(form->fileDates(), dates) << "the list keeps the dates of the scan";
    EXPECT_NE(test::readFile(folder + "1.jpg"), first) << "stamped again on top";
}

TEST_F(BatchRunTest, DuringARunEveryCommandThatWouldDisturbItIsRefused) {
    const auto form = startWithThree();
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, "SalvettaWindow", false);
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, "PurgaloWindow", false);
    TForm1b preview(form.get());
    form->setPreviewWindow(&preview);
    TForm2a about(form.get());
    form->setAboutBox(&about);
    QSignalSpy closed(form.get(), &TForm1a::closed);
    // An About box that does open must not hold the test up.
    bool aboutShown = false;
    QTimer closeAbout;
    // An About box opened modally would block the run inside its own event loop. Timers still fire
    // there, so this one notes that the box was seen and closes it.
    QObject::connect(&closeAbout, &QTimer::timeout, [&] {
        if (about.isVisible()) {
            aboutShown = true;
            about.reject();
        }
    });
    closeAbout.start(5);

    const auto click = [&](const char* name) {
        QTest::mouseClick(form->findChild<QWidget*>(name), Qt::LeftButton);
    };
    // Both start with the value that fails the test, so the checks below also catch the case where
    // the timer's code never ran.
    bool closeAccepted = true, previewShown = true;
    QString selectedDuringRun;
    QTimer::singleShot(0, form.get(), [&] {  // runs in the first photo's first yield
        // A second click on the sign button in mid-run must not ask or start anything; the count
        // of three questions below depends on that.
        click("Button1Label");
        confirmAnswer = false;  // closing asks whether to stop: no
        click("TopButton4A");
        click("TopButton1A");
        click("CheckLabel2");
        click("ButtonDir");
        QListWidget* files = list(*form);
        // The click goes to the viewport because visualItemRect gives its rectangle in the
        // viewport's coordinates.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                          files->visualItemRect(files->item(2)).center());
        selectedDuringRun = form->currentFileName().escaped();
        click("PreViewLabel");
        previewShown = preview.isVisible();
        closeAccepted = form->close();
    });
    sign(*form);

    // The first question was answered yes and began the run. The other two come from TopButton4A
    // and close(), both answered no, so the run goes on to the end.
    ASSERT_EQ(confirmed.size(), 3) << "Sign, then the close button and the close request ask";
    EXPECT_EQ(confirmed[1], "Stop signing? The photo in hand is finished first.");
    EXPECT_EQ(confirmed[2], confirmed[1]);
    EXPECT_FALSE(closeAccepted) << "close request";
    EXPECT_EQ(closed.count(), 0) << "Close buttons";
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(aboutShown) << "About";
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        EXPECT_TRUE(rewritten(name)) << "Check off: " << name;
    EXPECT_TRUE(pickerCalls.isEmpty()) << "folder button";
    EXPECT_EQ(selectedDuringRun, "1.jpg") << "list entry";
    EXPECT_FALSE(previewShown) << "Preview link";
    expectDone(informed, 3);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// Close, Escape and a close request answered yes each stop a run of ten: the photos before are
// signed, the photo in hand is finished, the rest left byte for byte as they were, and the window
// says how many were signed.
TEST_F(BatchRunTest, StopFinishesThePhotoInHandAndLeavesTheRest) {
    // Each way is tried on a window and ten photos of its own. The question about stopping gets
    // the fixture's standing answer, as confirmAnswer is not changed here.
    const struct {
        const char* how;
        std::function<void(TForm1a&)> stop;
    } ways[] = {
        {"Close",
         [](TForm1a& form) {
             QTest::mouseClick(form.findChild<QWidget*>("Button2Label"), Qt::LeftButton);
         }},
        {"Escape",
         [](TForm1a& form) { QTest::keyClick(form.findChild<QWidget*>("FList"), Qt::Key_Escape); }},
        {"close request", [](TForm1a& form) { form.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        informed.clear();
        confirmed.clear();
        const auto form = startWith(10);
        QLabel* closeLabel = form->findChild<QLabel*>("Button2Label");
        QString captionDuringRun;
        // The button is clicked directly because the SignRun object exists only once the run has
        // started, and the handler has to be connected to it before the run is waited for.
        QTest::mouseClick(form->findChild<QWidget*>("Button1Label"), Qt::LeftButton);
        ASSERT_TRUE(form->signRun());
        // The index counts from zero, so 3 is 04.jpg. At that moment 03.jpg is already saved and
        // 04.jpg has only been started.
        QObject::connect(form->signRun(), &SignRun::photoStarted, form.get(), [&](int index) {
            if (index == 3) {  // the fourth photo is in hand
                EXPECT_TRUE(rewritten("03.jpg"));
                captionDuringRun = closeLabel->text();
                way.stop(*form);
            }
        });
        waitForRun(*form);
        EXPECT_EQ(captionDuringRun, "Stop");
        EXPECT_EQ(closeLabel->text(), "Close");
        for (int i = 1; i <= 10; ++i) {
            const QByteArray name =
                QStringLiteral("%1.jpg").arg(i, 2, 10, QLatin1Char('0')).toUtf8();
            // With the stop asked for at index 3, photos 01 to 04 must differ from their originals
            // and 05 to 10 must not.
            EXPECT_EQ(rewritten(name.constData()), i <= 4)
                << name.constData() << (i == 4 ? ", the photo in hand, is finished" : "");
        }
        // The one message replaces Done!, and its total is the number of photos checked at the
        // start.
        EXPECT_EQ(informed, QStringList{"Stopped: 4 of 10 photos signed."});
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->busy());
    }
}

TEST_F(BatchRunTest, ProgressCountsEveryPhotoCheckedAtTheStartAndReachesTheTotal) {
    const auto form = startWith(10);
    auto* bar = form->findChild<QProgressBar*>("RunProgress");
    auto* label = form->findChild<QLabel*>("RunLabel");
    QStringList shown;
    QSignalSpy values(bar, &QProgressBar::valueChanged);
    QTimer watch;
    // A timer with no delay fires on each pass of the event loop. Only a text that differs from
    // the last one is kept, which leaves the sequence of labels the user could see.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (label->isVisible() && (shown.isEmpty() || shown.last() != label->text()))
            shown << label->text();
    });
    watch.start(0);  // at every yield of the run
    // Unchecking the second photo separates the two counts: the bar counts photos passed and ends
    // at 10, while the label counts photos signed and ends at "9 / 10".
    QTimer::singleShot(0, form.get(), [&] { list(*form)->item(1)->setCheckState(Qt::Unchecked); });
    sign(*form);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.first().startsWith("0 / 10")) << shown.first().toStdString();
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.last().first().toInt(), 10)
        << "the photo unchecked meanwhile counts as passed";
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_TRUE(shown.last().startsWith("9 / 10")) << shown.last().toStdString();
    EXPECT_FALSE(bar->isVisible()) << "gone after the run";
    EXPECT_FALSE(label->isVisible());
    expectDone(informed, 9);
}

// The help window is no modal dialog: opened in the middle of a run, it leaves the run going
// on to its end, and stays open beside it.
TEST_F(BatchRunTest, HelpOpensInTheMiddleOfARunAndTheRunGoesOn) {
    // The help file has to be beside the program before the help button is clicked in mid-run.
    ASSERT_TRUE(QFile::copy(TESSORAL_HELP_FILE, home.appDir() + "/Tessoral.chm"));
    const auto form = startWithThree();
    bool helpShown = false, busyMeanwhile = false;
    QTimer::singleShot(0, form.get(), [&] {  // runs in the first photo's first yield
        QTest::mouseClick(form->findChild<QWidget*>("TopButton2A"), Qt::LeftButton);
        const HelpWindow* help = form->findChild<HelpWindow*>();
        // The window must be visible while no modal widget is active, since a modal dialog would
        // shut the user out of the main window.
        helpShown = help && help->isVisible() && !QApplication::activeModalWidget();
        busyMeanwhile = form->busy();
    });
    sign(*form);

    EXPECT_TRUE(helpShown);
    EXPECT_TRUE(busyMeanwhile) << "the help was opened after the run";
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        EXPECT_TRUE(rewritten(name)) << name;
    ASSERT_EQ(informed.size(), 1);
    EXPECT_TRUE(informed.front().startsWith("Done!")) << informed.front().toStdString();
    EXPECT_FALSE(form->busy());
    const HelpWindow* help = form->findChild<HelpWindow*>();
    EXPECT_TRUE(help && help->isVisible());
}

TEST_F(BatchRunTest, TheRunClosesThePreviewWindowAndSettingsChangedMeanwhileApply) {
    const auto form = startWithThree();
    TForm1b preview(form.get());
    form->setPreviewWindow(&preview);
    form->PreViewImageClick();
    EXPECT_TRUE(preview.isVisible());
    // A change of place during the first yield applies to every file.
    QTimer::singleShot(0, form.get(), [&] {
        // The click comes after the run has started but before the first photo is stamped, so even
        // 1.jpg must show the new place. That makes it the strictest photo to check.
        QTest::mouseClick(form->findChild<QRadioButton*>("PosCheck2"), Qt::LeftButton);
    });
    sign(*form);
    EXPECT_FALSE(preview.isVisible());
    const QImage back = test::referenceDecode(test::readFile(folder + "1.jpg"));
    // Columns 10 to 69 and rows 10 to 57 must hold the stamp, and rows 60 to 89, where it would
    // stand by default, must stay white.
    EXPECT_GT(darkPixels(back, {10, 10, 60, 48}), 50) << "stamped at the top left";
    EXPECT_EQ(darkPixels(back, {0, 60, 120, 30}), 0);
}

TEST_F(BatchRunTest, APhotoUncheckedWhileItIsReadAheadIsLeftAsItIsEvenWhenItIsNoPhoto) {
    const auto form = startWithThree();
    home.writeFile("Photos/2.jpg", "not a photo");
    originals["2.jpg"] = "not a photo";
    // The second photo is read ahead as the first one starts; nothing else opens it before.
    const FileDescriptor reads(::inotify_init1(IN_CLOEXEC));
    ::inotify_add_watch(reads.get(), QFile::encodeName(folder + "2.jpg").constData(),
                        IN_CLOSE_NOWRITE);
    bool readAhead = false;
    QTimer::singleShot(0, form.get(), [&] {  // runs in the first photo's first yield
        // inotify queues its events, so a read that ended before this call is still seen. The wait
        // of up to ten seconds blocks the window's thread, so a read not yet over has to finish on
        // another thread. On a timeout poll returns 0 and readAhead stays false.
        pollfd ready{reads.get(), POLLIN, 0};
        readAhead = ::poll(&ready, 1, 10'000) == 1;
        // Unchecked only after the file has been read, so the run already holds a result it could
        // fail on and has to drop it without an error.
        list(*form)->item(1)->setCheckState(Qt::Unchecked);
    });
    sign(*form);
    EXPECT_TRUE(readAhead);
    EXPECT_TRUE(rewritten("1.jpg"));
    EXPECT_FALSE(rewritten("2.jpg"));
    EXPECT_TRUE(rewritten("3.jpg"));
    expectDone(informed, 2);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// With "Keep originals in the Trash", each photo's original is in the home's Trash with its info
// file after the run, as a file manager lists it: a photo with another name gets a copy there,
// since it is rewritten in place and its other name sees the new picture.
TEST_F(BatchRunTest, TheTrashKeepsEachOriginalWithItsInfo) {
    const auto form = startWithThree();
    const QString otherName = home.path() + "/Album/2.jpg";
    QDir().mkpath(home.path() + "/Album");
    // The second name lies outside the folder being signed, so it is not in the list and adds no
    // line about names passed over.
    ASSERT_EQ(::link(QFile::encodeName(folder + "2.jpg").constData(),
                     QFile::encodeName(otherName).constData()),
              0);
    form->setSignOptions({.keepInTrash = true});
    sign(*form);
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    expectDone(informed, 3);

    const QString trash = home.trashDir();
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(rewritten(name));
        EXPECT_EQ(test::readFile(trash + "/files/" + name), originals.value(name));
        const QByteArray info = test::readFile(trash + "/info/" + name + ".trashinfo");
        // The path is percent-encoded except for its slashes. The comparison stops before the
        // date, which depends on the time of the run.
        EXPECT_TRUE(info.startsWith(
            "[Trash Info]\nPath=" + QFile::encodeName(folder + name).toPercentEncoding("/") +
            "\nDeletionDate="))
            << info.toStdString();
    }
    EXPECT_EQ(test::readFile(otherName), test::readFile(folder + "2.jpg"));
    // QDir counts "." and ".." too, so three originals make five entries.
    EXPECT_EQ(QDir(trash + "/files").count(), 5u) << "nothing else, no probe left";
}

// A Trash that cannot take the originals ends the run: checked before the first photo, so that
// nothing changes, and at each photo before it is touched.
TEST_F(BatchRunTest, WhenTheTrashCannotBeUsedTheRunEndsBeforeThePhotoChanges) {
    // failsAt is both the number of photos signed before the failure and the row of the photo the
    // run ends at.
    const struct {
        const char* when;
        int failsAt;
    } cases[] = {{"before the run", 0}, {"after the first photo", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        errors.clear();
        informed.clear();
        // Removes the Trash that the previous case broke, so that each case starts with a usable
        // one.
        QDir(home.path() + "/data").removeRecursively();
        const auto form = startWithThree();
        form->setSignOptions({.keepInTrash = true});
        // Where the Trash's folder for files should be, there is a file.
        const auto breakTrash = [&] {
            // The folder has to go first, as a file cannot be written where a folder of that name
            // stands.
            QDir(home.trashDir() + "/files").removeRecursively();
            home.writeFile("data/Trash/files", "no folder");
        };
        if (c.failsAt == 0) {
            breakTrash();
        } else {  // as the window hears the first photo is saved
            // The bar and the form live in the same thread, so the handler runs inside the signal
            // itself. The Trash is broken as soon as the bar reaches 1, before the run goes on.
            QObject::connect(form->findChild<QProgressBar*>("RunProgress"),
                             &QProgressBar::valueChanged, form.get(), [&](int done) {
                                 if (done == 1)
                                     breakTrash();
                             });
        }
        sign(*form);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(
            errors[0].startsWith("Cannot use the Trash \"" + home.trashDir() + "/files\": "))
            << errors[0].toStdString();
        // The message names the photo the run stopped at: 1.jpg when failsAt is 0, 2.jpg when it
        // is 1.
        EXPECT_TRUE(errors[0].contains(folder + QStringLiteral("%1.jpg").arg(c.failsAt + 1)))
            << errors[0].toStdString();
        EXPECT_EQ(errors[0].contains("no photo has been changed"), c.failsAt == 0)
            << "said before the first photo is read";
        EXPECT_EQ(list(*form)->currentRow(), c.failsAt);
        // In the second case the first photo was saved before the Trash broke, and it stays
        // signed.
        EXPECT_EQ(rewritten("1.jpg"), c.failsAt > 0);
        EXPECT_FALSE(rewritten("2.jpg"));
        EXPECT_FALSE(rewritten("3.jpg"));
        EXPECT_TRUE(informed.isEmpty()) << "no Done!";
        EXPECT_FALSE(form->busy());
    }
}

}  // namespace
}  // namespace tessoral
