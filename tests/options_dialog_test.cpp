/*
 * Drives the options dialog and the main window through their real controls and checks what
 * reaches the SignOptions, the registry-like store, the preview and the signed files. The dialog
 * runs a modal loop, so each test queues its clicks first and then makes the call that blocks. The
 * first group of tests looks at the dialog and the store alone. The second opens the main window
 * on real photos and follows the options into the preview and the signing run.
 */
#include "gui/dialogs/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "core/photo/folder_listing.h"
#include "tests/photo_folder_fixture.h"

namespace tessoral {
namespace {

using test::control;

// Runs `act` on the dialog as soon as its modal loop is running.
template <typename Act>
void whenShown(QWidget& owner, Act act) {
    // Call this before the line that opens the dialog, since that line does not return until the
    // dialog closes. With `owner` as context, the call is dropped if the owner is destroyed first.
    QTimer::singleShot(0, &owner, act);
}

// A check box takes a click on its box or text only: clicked as the keyboard would.
void click(QWidget* widget) {
    // Labels that act as buttons are no QAbstractButton, so they get a mouse click at their
    // centre.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->click();
    else
        QTest::mouseClick(widget, Qt::LeftButton);
}

// appState() is shared by the whole process, so it is reset before and after each test to keep one
// test's options out of the next.
class OptionsDialogTest : public testing::Test {
protected:
    void SetUp() override { appState() = AppState{}; }
    void TearDown() override { appState() = AppState{}; }

    test::TestHome home;
};

TEST_F(OptionsDialogTest, EachChoiceIsStoredAsItsOwnDwordAndReadBackAtTheNextStart) {
    const struct {
        const char* control;
        bool SignOptions::*member;
        const char* value;
    } cases[] = {
        {"DateTakenCheck", &SignOptions::dateTaken, "DateTaken"},
        {"RemoveLocationCheck", &SignOptions::removeLocation, "RemoveLocation"},
        {"KeepFileDateCheck", &SignOptions::keepFileDate, "KeepFileDate"},
        {"OutlineCheck", &SignOptions::outline, "Outline"},
        {"RelativeSizeCheck", &SignOptions::relativeSize, "RelativeSize"},
        {"KeepInTrashCheck", &SignOptions::keepInTrash, "KeepInTrash"},
        {"KeepQualityCheck", &SignOptions::keepQuality, "KeepQuality"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // The store starts with the bare key, so that the full text compared below can hold
        // nothing but what the dialog wrote.
        home.writeStore("[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n");
        TForm5a dialog;
        whenShown(dialog, [&] {
            click(control<QAbstractButton>(dialog, c.control));
            click(control<QWidget>(dialog, "Button1Label"));
        });
        SignOptions options;
        // Blocks until the queued clicks close the dialog; true means it was accepted and
        // `options` holds the choices.
        ASSERT_TRUE(dialog.edit(options));

        // Every member is compared with defaults in which one flag is set, so a control wired to
        // the wrong member or value name shows up as two differences.
        SignOptions expected;
        expected.*c.member = true;
        const SignOptions stored = readSignOptions();
        for (const auto& other : cases) {
            EXPECT_EQ(options.*other.member, expected.*other.member) << other.value;
            EXPECT_EQ(stored.*other.member, expected.*other.member) << other.value;
        }
        // Only the value that changed is written, and as a number.
        EXPECT_EQ(home.readStore(),
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"" +
                      QByteArray(c.value) + "\"=dword:00000001\n");

        // Turned off again, it is written as 0.
        whenShown(dialog, [&] {
            EXPECT_TRUE(control<QAbstractButton>(dialog, c.control)->isChecked())
                << "the dialog opens on the options it is given";
            // Clicking a radio button that is already chosen leaves it chosen, so the date taken
            // is turned off by choosing FileDateCheck. The other boxes simply toggle. Wrapping the
            // literal in a QByteArray compares the text and not two pointers.
            click(control<QAbstractButton>(
                dialog, c.value == QByteArray("DateTaken") ? "FileDateCheck" : c.control));
            // A second control that accepts the dialog, used here so that both ways are covered.
            click(control<QWidget>(dialog, "Button1A"));
        });
        ASSERT_TRUE(dialog.edit(options));
        EXPECT_FALSE(options.*c.member);
        // Turning an option off leaves the value in the store as 0 instead of removing it.
        EXPECT_TRUE(home.readStore().contains('"' + QByteArray(c.value) + "\"=dword:00000000"));
    }
}

TEST_F(OptionsDialogTest, CancelChangesNothingAndValuesOfAnotherTypeReadAsOff) {
    // Three cases of reading: the number 7 is on, the string "1" is off, and the 64-bit number 1
    // is off because only a dword counts.
    home.writeStore(
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
        "\"Outline\"=dword:00000007\n\"RelativeSize\"=\"1\"\n\"DateTaken\"=hex(b):01,00,00,00,"
        "00,00,00,00\n");
    const QByteArray before = home.readStore();
    SignOptions options = readSignOptions();
    EXPECT_TRUE(options.outline) << "any number but 0 is on";
    EXPECT_FALSE(options.relativeSize);
    EXPECT_FALSE(options.dateTaken);

    TForm5a dialog;
    // The three boxes are changed before the dialog is cancelled, so there are real edits to be
    // thrown away.
    whenShown(dialog, [&] {
        for (const char* name : {"OutlineCheck", "RelativeSizeCheck", "KeepFileDateCheck"})
            click(control<QWidget>(dialog, name));
        click(control<QWidget>(dialog, "Button2Label"));
    });
    EXPECT_FALSE(dialog.edit(options));
    EXPECT_TRUE(options.outline);
    EXPECT_FALSE(options.keepFileDate);
    // The whole text is unchanged, so the values of the wrong type were not tidied up either.
    EXPECT_EQ(home.readStore(), before);
}

TEST_F(OptionsDialogTest, TheDateFormatAndWhereSignedPhotosGoAreStoredAndReadBack) {
    home.writeStore("[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n");
    TForm5a dialog;
    // The controls belong to `dialog`, which is shown twice below, so these pointers serve both
    // times.
    auto* formats = control<QComboBox>(dialog, "DateFormatCombo");
    auto* pattern = control<QLineEdit>(dialog, "DatePatternEdit");
    auto* sample = control<QLabel>(dialog, "DateSampleLabel");
    auto* folderEdit = control<QLineEdit>(dialog, "OutputFolderEdit");
    for (const char* name : {"DateFormatCombo", "DatePatternEdit", "OutputFolderEdit",
                             "OutputFolderButton", "SuffixEdit"})
        EXPECT_FALSE(control<QWidget>(dialog, name)->accessibleName().isEmpty()) << name;
    SignOptions options;
    whenShown(dialog, [&] {
        EXPECT_EQ(formats->currentIndex(), 0) << "the short date, as ever";
        EXPECT_FALSE(pattern->isEnabled());
        EXPECT_TRUE(control<QRadioButton>(dialog, "ReplaceCheck")->isChecked());
        EXPECT_TRUE(control<QRadioButton>(dialog, "FileDateCheck")->isChecked())
            << "the date choice and the output are groups of their own";
        EXPECT_FALSE(folderEdit->isEnabled());
        // The last choice of the four used here is the one that opens the pattern field to typing.
        formats->setCurrentIndex(3);
        EXPECT_TRUE(pattern->isEnabled());
        pattern->setFocus();
        QTest::keyClicks(pattern, "yyyy");
        EXPECT_EQ(sample->text(), QString::number(QDate::currentDate().year()))
            << "previewed as it is typed";
        QTest::keyClicks(pattern, "-MM");
        click(control<QWidget>(dialog, "FolderCheck"));
        EXPECT_TRUE(folderEdit->isEnabled());
        // FolderCheck is chosen but the folder field is still empty, so this click must not close
        // the dialog. It moves the focus to the empty field instead, and the same click succeeds
        // once a path is set.
        click(control<QWidget>(dialog, "Button1Label"));
        EXPECT_TRUE(dialog.isVisible()) << "a copy needs a folder";
        EXPECT_EQ(dialog.focusWidget(), folderEdit);
        folderEdit->setText(home.path() + "/Signed");
        click(control<QWidget>(dialog, "Button1Label"));
    });
    ASSERT_TRUE(dialog.edit(options));
    EXPECT_EQ(options.dateFormat, DateFormat::fromText("yyyy-MM"));
    EXPECT_EQ(options.output, SignOutput::Folder);
    EXPECT_EQ(options.outputFolder, FilePath::fromEscaped(home.path() + "/Signed"));
    const SignOptions stored = readSignOptions();
    EXPECT_EQ(stored.dateFormat, options.dateFormat);
    EXPECT_EQ(stored.output, SignOutput::Folder);
    EXPECT_EQ(stored.outputFolder, options.outputFolder);

    whenShown(dialog, [&] {
        // The second showing takes its state from `options`, so a stored custom pattern must
        // select the custom entry again and fill in its text.
        EXPECT_EQ(formats->currentIndex(), 3);
        EXPECT_EQ(pattern->text(), "yyyy-MM");
        formats->setCurrentIndex(2);
        click(control<QWidget>(dialog, "SuffixCheck"));
        control<QLineEdit>(dialog, "SuffixEdit")->setText("_wm");
        click(control<QWidget>(dialog, "Button1Label"));
    });
    ASSERT_TRUE(dialog.edit(options));
    // Entry 2 is a fixed format, kept under the word "iso" instead of a pattern.
    EXPECT_EQ(readSignOptions().dateFormat, DateFormat::fromText("iso"));
    EXPECT_EQ(readSignOptions().output, SignOutput::Suffix);
    EXPECT_EQ(readSignOptions().suffix, "_wm");
    // The output is now a suffix, but the folder chosen earlier stays in the store beside it.
    EXPECT_EQ(readSignOptions().outputFolder, options.outputFolder) << "kept for the next time";
}

TEST_F(OptionsDialogTest, TheMarginIsTypedOnlyForARelativeSizeAndIsStoredAsANumber) {
    home.writeStore("[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n");
    TForm5a dialog;
    auto* spin = control<QSpinBox>(dialog, "MarginSpin");
    EXPECT_EQ(spin->accessibleName(), control<QLabel>(dialog, "MarginLabel")->text());
    EXPECT_EQ(spin->accessibleName(), "Margin (% of the text height)");
    SignOptions options;
    whenShown(dialog, [&] {
        // 50 is the default margin, shown even while the field is disabled.
        EXPECT_EQ(spin->value(), 50);
        EXPECT_FALSE(spin->isEnabled()) << "pixel sizes have no margin";
        click(control<QWidget>(dialog, "RelativeSizeCheck"));
        EXPECT_TRUE(spin->isEnabled());
        spin->setFocus();
        // Selects the 50 already there, so that typing replaces it instead of adding digits to it.
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, "30");
        click(control<QWidget>(dialog, "Button1Label"));
    });
    ASSERT_TRUE(dialog.edit(options));
    EXPECT_TRUE(options.relativeSize);
    EXPECT_EQ(options.margin, 30);
    EXPECT_EQ(readSignOptions().margin, 30);
    // 30 is 1e in hexadecimal, the form a dword has in the store.
    EXPECT_TRUE(home.readStore().contains("\"Margin\"=dword:0000001e\n"));

    // Shown again as kept; a change dropped by Cancel leaves it.
    const QByteArray before = home.readStore();
    whenShown(dialog, [&] {
        EXPECT_EQ(spin->value(), 30);
        EXPECT_TRUE(spin->isEnabled());
        // Both the margin and the box that enables it are changed, and Cancel has to drop the two
        // together.
        spin->setValue(80);
        click(control<QWidget>(dialog, "RelativeSizeCheck"));
        EXPECT_FALSE(spin->isEnabled());
        click(control<QWidget>(dialog, "Button2Label"));
    });
    EXPECT_FALSE(dialog.edit(options));
    EXPECT_EQ(options.margin, 30);
    EXPECT_EQ(home.readStore(), before);

    // What the store holds beyond 0 to 100, or as another type, reads as the default.
    const std::pair<const char*, int> stored[] = {
        {"dword:00000000", 0},  {"dword:00000064", 100}, {"dword:00000065", 50},
        {"dword:ffffffff", 50}, {"\"30\"", 50},
    };
    for (const auto& [value, margin] : stored) {
        home.writeStore(QByteArray("[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Margin\"=") +
                        value + "\n");
        EXPECT_EQ(readSignOptions().margin, margin) << value;
    }
}

// The options as the main window uses them.
class SignOptionsWindowTest : public test::PhotoFolderTest {
protected:
    // A photo with the date taken `taken` (none when empty), last written on 2 January 2023.
    void addDatedPhoto(const QString& name, const QByteArray& taken) {
        test::FixtureOptions options;
        if (!taken.isEmpty())
            options.dateTaken = taken;
        const QByteArray bytes = test::makeJpeg(test::makePhoto({160, 120}), options);
        // Kept so that restoreOriginals() can undo a signing run byte for byte.
        originals[name] = bytes;
        home.writeFile("Photos/" + name, bytes);
        // This must follow the write, which sets the modification time to now.
        setFileDate(name);
    }
    void setFileDate(const QString& name) {
        QFile file(folder + name);
        // ReadWrite does not cut the file, so the photo stays whole while its time is set. The
        // file has to be open for setFileTime() to work.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2023, 1, 2), QTime(12, 0)),
                                     QFileDevice::FileModificationTime));
    }
    // Writes every photo added by addDatedPhoto() again and sets its date again, since the write
    // alone would leave today's.
    void restoreOriginals() {
        for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
            home.writeFile("Photos/" + it.key(), it.value());
            setFileDate(it.key());
        }
    }

    void select(TForm1a& form, int row) {
        list(form)->setCurrentRow(row);
        settle(form);
    }
    void checkOnly(TForm1a& form, int row) {
        for (int i = 0; i < list(form)->count(); ++i)
            list(form)->item(i)->setCheckState(i == row ? Qt::Checked : Qt::Unchecked);
    }
    // Decodes the file as it is on disk now, so two signings can be compared by their pixels.
    QImage signedPicture(const QString& name) {
        return test::referenceDecode(test::readFile(folder + name));
    }

    // Uses the system locale, so the expected text follows the machine the test runs on.
    static QString shortDate(QDate date) {
        return QLocale::system().toString(date, QLocale::ShortFormat);
    }

    QMap<QString, QByteArray> originals;
};

TEST_F(SignOptionsWindowTest, TheOptionsLinkIsRefusedDuringARunAndItsChoicesApplyAtOnceAndLater) {
    addPhoto("a.jpg");
    auto form = startIn(folder);
    auto* link = control<QLabel>(*form, "OptionsLabel");
    auto* sizes = control<QComboBox>(*form, "FontEdit2");
    EXPECT_EQ(link->text(), "Options");

    form->setBusy(true);
    // Expected to find nothing. If a dialog did open, this would close it, so the test would fail
    // at the check below and not hang in a modal loop.
    whenShown(*form, [&] {
        if (auto* dialog = form->findChild<TForm5a*>())
            dialog->reject();
    });
    click(link);
    // Lets the queued call run now; left waiting, it could reject the dialog that is opened on
    // purpose further down.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->findChild<TForm5a*>(), nullptr) << "no dialog during a run";
    form->setBusy(false);

    whenShown(*form, [&] {
        auto* dialog = form->findChild<TForm5a*>();
        ASSERT_TRUE(dialog && dialog->isVisible());
        click(control<QWidget>(*dialog, "DateTakenCheck"));
        click(control<QWidget>(*dialog, "RelativeSizeCheck"));
        click(control<QWidget>(*dialog, "Button1Label"));
    });
    // Returns after the dialog has closed, so the checks that follow see the options already
    // applied to the window.
    click(link);
    EXPECT_TRUE(form->signOptions().dateTaken);
    EXPECT_TRUE(form->signOptions().relativeSize);
    EXPECT_EQ(control<QRadioButton>(*form, "TextCheck1")->text(), "Date taken");
    EXPECT_EQ(control<QLabel>(*form, "FontLabel2")->text(), "Size %");
    // With relative sizes the list holds percentages: 3 is selected, and the first entry is a
    // half, written with the decimal sign of the locale.
    EXPECT_EQ(sizes->currentText(), "3");
    EXPECT_EQ(sizes->itemText(0), QLocale::system().toString(0.5));

    // The next start reads them from the store.
    form.reset();
    auto again = startIn(folder);
    EXPECT_EQ(control<QRadioButton>(*again, "TextCheck1")->text(), "Date taken");
    EXPECT_EQ(control<QComboBox>(*again, "FontEdit2")->currentText(), "3");
    // Default options bring the pixel sizes back, with 24 selected among 24 entries.
    again->setSignOptions({});
    EXPECT_EQ(control<QRadioButton>(*again, "TextCheck1")->text(), "File date");
    EXPECT_EQ(control<QComboBox>(*again, "FontEdit2")->currentText(), "24");
    EXPECT_EQ(control<QComboBox>(*again, "FontEdit2")->count(), 24);
}

TEST_F(SignOptionsWindowTest, OutlineAndRelativeSizeReachThePreview) {
    QImage black(600, 300, QImage::Format_RGB32);
    black.fill(Qt::black);
    home.writeFile("Photos/black.jpg", test::makeJpeg(black, {.quality = 95}));
    auto form = startIn(folder);
    // Measures the height of the stamp: the distance from the first to the last row of the band
    // with a pixel lighter than 160, both rows counted. Light rows 250 to 269 give 20, and no
    // light pixel gives 0. The picture is fetched on each call because a change of options alters
    // it.
    const auto lightRows = [&form] {
        const StampedImage& picture = form->previewPicture();
        int top = INT32_MAX, bottom = -1;
        for (int y = picture.bandTop(); y < picture.bandTop() + picture.bandRows(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                if (qGray(row[x]) > 160) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        return bottom < 0 ? 0 : bottom - top + 1;
    };
    EXPECT_EQ(lightRows(), 0) << "black on black, as ever";
    form->setSignOptions({.outline = true});
    const int outlined = lightRows();
    // Glyphs rarely fill the full font height and the ring adds some, so the bounds are loose:
    // half of 24 and one and a half times 24.
    EXPECT_GT(outlined, 12) << "a 24-pixel date, ringed in white";
    EXPECT_LT(outlined, 36);

    form->setSignOptions({.outline = true, .relativeSize = true});
    control<QComboBox>(*form, "FontEdit2")->setCurrentText("20");  // 60 of 300 pixels
    // The text grows from 24 to 60 pixels, two and a half times, so asking for more than one and a
    // half leaves room for the ring and rounding.
    EXPECT_GT(lightRows(), outlined * 3 / 2);
}

TEST_F(SignOptionsWindowTest, ThePreviewShowsTheDateTakenWhenChosenAndTheFileDateOtherwise) {
    // Half an hour before midnight, so that a time shifted forward by an hour would show as the
    // 15th.
    addDatedPhoto("a.jpg", "2019:07:14 23:30:00");
    addDatedPhoto("b.jpg", {});
    auto form = startIn(folder);
    auto* sample = control<QLabel>(*form, "PreFontLabel");
    const QString fileDate =
        listDateText(QDateTime(QDate(2023, 1, 2), QTime(12, 0)), QLocale::system());
    const QString taken = shortDate(QDate(2019, 7, 14));
    // If the two texts were equal, the checks below could not tell which date is shown.
    ASSERT_NE(fileDate, taken);

    EXPECT_EQ(sample->text(), fileDate) << "off: the file date";
    // The sample changes at once, without the photo being selected again.
    form->setSignOptions({.dateTaken = true});
    EXPECT_EQ(sample->text(), taken);
    select(*form, 1);
    EXPECT_EQ(sample->text(), fileDate) << "no date taken: the file date";
    select(*form, 0);
    EXPECT_EQ(sample->text(), taken);
    EXPECT_EQ(list(*form)->item(0)->text(), "a.jpg");
    // The option changes what is stamped and previewed; the date kept for the row stays that of
    // the file.
    EXPECT_EQ(form->fileDates().value(0), fileDate) << "the list keeps the file date";
}

TEST_F(SignOptionsWindowTest, ARunStampsEachPhotosDateTakenOrItsFileDate) {
    addDatedPhoto("a.jpg", "2019:07:14 08:00:00");
    addDatedPhoto("b.jpg", {});
    auto form = startIn(folder);
    const QString fileDate = form->fileDates().value(1);
    form->setSignOptions({.dateTaken = true});
    sign(*form);
    expectDone(informed, 2);
    // Decoded now, because the loop below writes the originals over these files.
    const QImage stamped[] = {signedPicture("a.jpg"), signedPicture("b.jpg")};

    // The same photos signed with the expected dates typed as the text.
    click(control<QRadioButton>(*form, "TextCheck2"));
    const std::pair<int, QString> expected[] = {{0, shortDate(QDate(2019, 7, 14))}, {1, fileDate}};
    for (const auto& [row, text] : expected) {
        // The photos on disk are already signed, and a second stamp on top of the first would
        // never match.
        restoreOriginals();
        form->ScanDir(FilePath::fromEscaped(folder));  // the photos are new files: read them again
        checkOnly(*form, row);
        control<QLineEdit>(*form, "TextEdit")->setText(text);
        sign(*form);
        const QString name = list(*form)->item(row)->text();
        // The pixels match only if the run stamped exactly this text: the date taken for row 0,
        // the file date for row 1.
        EXPECT_EQ(signedPicture(name), stamped[row])
            << name.toStdString() << " is stamped " << text.toStdString();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// Signed copies from the window: the confirmation says so, a copy there already is replaced
// only after one question, the list leaves copies unchecked, and "Done!" opens their folder.
TEST_F(SignOptionsWindowTest, SignedCopiesFromTheWindowLeaveThePhotosAsTheyWere) {
    addPhoto("a.jpg");
    addPhoto("b.jpg");
    addPhoto("c-signed.jpg");
    const QByteArray a = test::readFile(folder + "a.jpg");
    auto form = startIn(folder);
    SignOptions options;
    options.output = SignOutput::Suffix;
    form->setSignOptions(options);
    // The default suffix is "-signed", so this name counts as a copy already made. Being unchecked
    // it stays out of the run, which is why two photos are signed and not three.
    EXPECT_EQ(list(*form)->item(2)->checkState(), Qt::Unchecked) << "c-signed.jpg, a copy";
    sign(*form);
    expectDone(informed, 2);
    ASSERT_EQ(confirmed.size(), 1);
    EXPECT_TRUE(confirmed[0].contains("\"-signed\"")) << confirmed[0].toStdString();
    EXPECT_EQ(test::readFile(folder + "a.jpg"), a);
    EXPECT_TRUE(QFile::exists(folder + "a-signed.jpg"));
    EXPECT_FALSE(QFile::exists(folder + "c-signed-signed.jpg"));

    // Again: one question for both copies there; no, and nothing is touched.
    const QByteArray copy = test::readFile(folder + "a-signed.jpg");
    // Cut to 10 bytes as a marker: a run that replaced the copy would change its size.
    QFile::resize(folder + "a-signed.jpg", 10);
    confirmed.clear();
    informed.clear();
    // Refuses the first question, so the run ends before the question about replacing copies can
    // come up.
    confirmAnswer = false;
    form->Button1Click();
    ASSERT_EQ(confirmed.size(), 1) << "no questions asked but whether to sign";
    confirmAnswer = true;
    confirmed.clear();
    // Yes to signing, no to replacing.
    shellServices().confirm = [&](const QString& text) {
        confirmed << text;
        return confirmed.size() == 1;
    };
    form->Button1Click();
    ASSERT_EQ(confirmed.size(), 2);
    EXPECT_TRUE(confirmed[1].contains(folder + "a-signed.jpg")) << confirmed[1].toStdString();
    // No run was started, and the marker size below shows that the copy was left alone.
    EXPECT_EQ(form->signRun(), nullptr);
    EXPECT_EQ(QFileInfo(folder + "a-signed.jpg").size(), 10);
    shellServices().confirm = [&](const QString& text) {
        confirmed << text;
        return true;
    };
    // Sign pressed again so soon would make a double click.
    form->Button1Click();
    waitForRun(*form);
    // Signing the untouched original again gives the same bytes as the first copy, in place of the
    // 10-byte marker.
    EXPECT_EQ(test::readFile(folder + "a-signed.jpg"), copy);

    // In another folder, which "Done!" opens.
    options.output = SignOutput::Folder;
    // Nothing in this test makes the Out folder beforehand.
    options.outputFolder = FilePath::fromEscaped(home.path() + "/Out");
    form->setSignOptions(options);
    // Cleared so that the last entry checked below comes from this run.
    opened.clear();
    form->Button1Click();
    waitForRun(*form);
    // The photo keeps its plain name in the other folder, and its bytes equal the suffixed copy,
    // so the output choice affects where the copy goes and not the stamp.
    EXPECT_EQ(test::readFile(home.path() + "/Out/a.jpg"), copy);
    EXPECT_EQ(test::readFile(folder + "a.jpg"), a);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.back().toLocalFile(), home.path() + "/Out/");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

}  // namespace
}  // namespace tessoral
