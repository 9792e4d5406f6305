/*
 * Drives the main window with clicks, keys and pointer moves and checks what it shows, stores and
 * reports: first its start, languages, layout, closing, help and focus, then the signature
 * preview, then its state around a signing run. MainWindowTest replaces the shell services with
 * lambdas that record into lists, so a test can assert that a message did or did not come.
 * PreviewTest adds a window holding a ready photo, and RunWindowTest signs ten real files and
 * compares the window's pictures with ones it stamps itself. The window reads its stored values as
 * it starts, so most tests write them beforehand.
 */
#include "gui/main/main_window.h"

#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTest>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/photo/jpeg_codec.h"
#include "core/run/sign_run.h"
#include "core/settings/settings_store.h"
#include "core/skin/skin_region.h"
#include "core/stamp/font_list.h"
#include "core/stamp/signature_layout.h"
#include "core/stamp/signature_painter.h"
#include "core/stamp/stamp.h"
#include "gui/dialogs/help_window.h"
#include "gui/preview/preview_window.h"
#include "gui/shell_services.h"
#include "gui/skin/image_view.h"
#include "tests/photo_folder_fixture.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::control;

// Gives each test a fresh application state and recording services. The lambdas capture this, so
// they must not outlive the fixture; TearDown() puts the services back for that reason.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        appState() = AppState{};
        shellServices().open = [this](const QUrl& url) { opened.append(url); };
        shellServices().showInformation = [this](const QString& text) { informed.append(text); };
        shellServices().reportError = [this](const QString& text) { errors.append(text); };
    }

    void TearDown() override { resetShellServices(); }

    // The window is shown as well as built, because some of its work, such as bringing back the
    // remembered folder, belongs to being shown.
    std::unique_ptr<TForm1a> start() {
        auto form = std::make_unique<TForm1a>();
        form->show();
        return form;
    }

    static QString labelText(const QWidget& form, const char* name) {
        return control<QLabel>(form, name)->text();
    }

    // The key goes straight to the given control, whether or not it has the keyboard focus.
    void pressF1(QWidget* target, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target, Qt::Key_F1, modifiers);
    }

    test::TestHome home;
    // The three lists record in order of arrival. Comparing a whole list therefore also proves
    // that nothing else was reported.
    QList<QUrl> opened;
    QStringList informed;
    QStringList errors;
};

TEST_F(MainWindowTest, FirstStartWithAnEmptyStoreEnablesBothOffersAndSpeaksEnglish) {
    const auto form = start();
    const AppState& state = appState();

    // Read after the start, because the window itself writes the two offer values when the store
    // has none.
    const QByteArray store = home.readStore();
    EXPECT_TRUE(store.contains("\"SalvettaWindow\"=dword:00000001\n")) << store.constData();
    EXPECT_TRUE(store.contains("\"PurgaloWindow\"=dword:00000001\n")) << store.constData();
    EXPECT_FALSE(store.contains("Language")) << "the language is only ever read";

    EXPECT_EQ(state.AppDir, home.appDir() + "/");
    // Without a stored number the index is 1, not 0, and 1 goes with English.lng.
    EXPECT_EQ(state.LangIndex, 1);
    EXPECT_EQ(state.LangFileName, "English.lng");
    EXPECT_TRUE(form->workBitmap().isNull());
    EXPECT_TRUE(form->fileDates().isEmpty());
    EXPECT_FALSE(form->busy());
    // No folder has been remembered yet, so the current one is empty and, further down, the list
    // has no entries.
    EXPECT_EQ(form->currentDir().escaped(), QString());

    // No language file is installed in this test, so these are the texts built into the program.
    // PreFontLabel is empty because there is no photo whose date it could show.
    const std::pair<const char*, const char*> labels[] = {
        {"LabelDir", "Folder / Files"}, {"CheckLabel1", "Check on"},
        {"CheckLabel2", "Check off"},   {"ImagePanel", "You have nothing to view"},
        {"PreViewLabel", "Preview"},    {"FontLabel1", "Font"},
        {"FontLabel2", "Size"},         {"FontLabel3", "Change color"},
        {"FontLabel4", ">>"},           {"Button1Label", "Sign"},
        {"Button2Label", "Close"},      {"FlipLabel1", "Kelvaro"},
        {"PreFontLabel", ""},
    };
    for (const auto& [name, text] : labels)
        EXPECT_EQ(labelText(*form, name), QString::fromUtf8(text)) << name;
    // The blanks around the two titles are part of the text and are compared as well.
    EXPECT_EQ(control<QGroupBox>(*form, "TextPanel")->title(), " Signature ");
    EXPECT_EQ(control<QGroupBox>(*form, "FontPanel")->title(), " Font ");
    EXPECT_EQ(control<QRadioButton>(*form, "TextCheck1")->text(), "File date");
    EXPECT_EQ(control<QRadioButton>(*form, "TextCheck2")->text(), "Your text");
    EXPECT_EQ(control<QLineEdit>(*form, "TextEdit")->text(), "Your text");
    EXPECT_EQ(control<QLineEdit>(*form, "EditDir")->text(), QString());
    EXPECT_EQ(control<QListWidget>(*form, "FList")->count(), 0);

    const std::pair<const char*, const char*> hints[] = {
        {"TopButton1A", "About"},        {"TopButton1B", "About"},
        {"TopButton2A", "Help"},         {"TopButton2B", "Help"},
        {"TopButton3A", "Minimize"},     {"TopButton3B", "Minimize"},
        {"TopButton4A", "Close"},        {"TopButton4B", "Close"},
        {"ButtonDir", "Specify folder"}, {"FlipLabel1", "Download Kelvaro now"},
    };
    // Looked up as plain QWidget because the names cover different kinds of control, and the
    // tooltip belongs to their common base.
    for (const auto& [name, hint] : hints)
        EXPECT_EQ(control<QWidget>(*form, name)->toolTip(), QString::fromUtf8(hint)) << name;
}

TEST_F(MainWindowTest, TheWindowIsBorderlessFixedAndCentredWithItsControlsInPlace) {
    const auto form = start();
    EXPECT_EQ(form->windowTitle(), "Tessoral");
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->size(), QSize(643, 579));
    // Equal minimum and maximum sizes are what keeps the window from being resized.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // manhattanLength() adds the distances on both axes. A limit of 2 lets each axis be one pixel
    // off, as halving odd sizes such as 643 and 579 in whole numbers can make it.
    EXPECT_LE((form->geometry().center() - screen.center()).manhattanLength(), 2);

    struct Place {
        const char* name;
        // Relative to the control's own parent, not to the window, which is why small offsets such
        // as (1, 1) and (8, 14) occur. Moving a control to another parent changes the figures
        // expected here.
        QRect rect;
    };
    const Place places[] = {
        {"WndImage", {0, 0, 643, 579}},
        {"TopButton1A", {462, 26, 24, 24}},
        {"TopButton2B", {488, 26, 24, 24}},
        {"TopButton3A", {514, 26, 24, 24}},
        {"TopButton4B", {540, 26, 24, 24}},
        {"EditDir", {80, 88, 208, 21}},
        {"ButtonDir", {289, 88, 21, 21}},
        {"FList", {78, 112, 230, 329}},
        {"ImagePanel", {360, 82, 160, 160}},
        {"PreViewImage", {1, 1, 158, 158}},
        {"PosCheck1", {434, 64, 16, 16}},
        {"PosCheck2", {340, 82, 16, 16}},
        {"PosCheck3", {524, 82, 16, 16}},
        {"PosCheck4", {434, 244, 16, 16}},
        {"PosCheck5", {340, 224, 16, 16}},
        {"PosCheck6", {524, 224, 17, 16}},
        {"PreViewFontPanel", {318, 266, 230, 42}},
        {"PreFontLabel", {8, 14, 214, 20}},
        {"TextPanel", {318, 308, 230, 80}},
        {"TextCheck1", {8, 24, 100, 17}},
        {"TextCheck2", {120, 26, 100, 17}},
        {"TextEdit", {8, 46, 217, 21}},
        {"FontPanel", {318, 388, 230, 68}},
        {"FontEdit1", {72, 16, 153, 20}},
        {"FontEdit2", {72, 40, 41, 20}},
        {"FontLabel1", {12, 20, 56, 14}},
        {"Button1A", {192, 484, 118, 31}},
        {"Button1Label", {208, 490, 85, 18}},
        {"Button2B", {320, 484, 118, 31}},
        {"Button2Label", {337, 490, 85, 18}},
    };
    for (const Place& p : places)
        EXPECT_EQ(control<QWidget>(*form, p.name)->geometry(), p.rect) << p.name;

    // The B half of a button is its lit picture, which stays hidden until the pointer is over the
    // button.
    for (const char* hidden :
         {"TopButton1B", "TopButton2B", "TopButton3B", "TopButton4B", "Button1B", "Button2B"})
        EXPECT_FALSE(control<QWidget>(*form, hidden)->isVisible()) << hidden;
    // Qt keeps child widgets in stacking order with the lowest first, so the first direct child is
    // the one at the back.
    EXPECT_EQ(form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).value(0),
              control<QWidget>(*form, "WndImage"))
        << "the background lies below every other control";
    // The place and the text source a new window starts with; the preview tests further down count
    // on both.
    EXPECT_TRUE(control<QRadioButton>(*form, "PosCheck6")->isChecked());
    EXPECT_TRUE(control<QRadioButton>(*form, "TextCheck1")->isChecked());
    EXPECT_TRUE(control<QLineEdit>(*form, "EditDir")->isReadOnly());

    const QComboBox* sizes = control<QComboBox>(*form, "FontEdit2");
    QStringList items;
    for (int i = 0; i < sizes->count(); ++i)
        items << sizes->itemText(i);
    // Joined into one string so that a wrong, missing or misplaced size shows up in a single
    // comparison.
    EXPECT_EQ(items.join(' '),
              "8 10 12 14 16 18 20 22 24 26 28 30 36 42 48 54 60 72 84 96 104 112 120 128");
    // The preview tests take this starting size of 24 for granted wherever they choose no other.
    EXPECT_EQ(sizes->currentText(), "24");
    EXPECT_FALSE(sizes->isEditable());
    // The narrow box shows every size whole, three digits included.
    QStyleOptionComboBox option;
    option.initFrom(sizes);
    const QRect field = sizes->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, sizes);
    // The edit field is what remains of the 41-pixel box once the style has taken its frame and
    // arrow. Only this remainder has to hold the digits.
    EXPECT_GE(field.width(), sizes->fontMetrics().horizontalAdvance("128"));
}

TEST_F(MainWindowTest, FontBoxListsTheInstalledFamiliesSortedAndStartsOnArialOrItsStandIn) {
    const auto form = start();
    const QComboBox* fonts = control<QComboBox>(*form, "FontEdit1");
    // The expected list depends on the machine, so it is worked out from the installed families
    // and not written down here.
    const QStringList expected = sortedFontFamilies(QFontDatabase::families());
    ASSERT_EQ(fonts->count(), expected.size());
    // ASSERT and not EXPECT: one shifted entry would otherwise report a failure for each family
    // after it.
    for (int i = 0; i < fonts->count(); ++i)
        ASSERT_EQ(fonts->itemText(i), expected[i]);
    // QFontInfo gives the family Qt really uses when asked for Arial, which is another one where
    // Arial is not installed.
    const QString standIn = fontFamilyName(QFontInfo(QFont("Arial")).family());
    EXPECT_EQ(fonts->currentIndex(), defaultFontIndex(expected, standIn));
    // Qt lists a family that several foundries supply as "Family [Foundry]", so a closing bracket
    // marks such an entry.
    EXPECT_FALSE(fonts->currentText().endsWith(']')) << "starts on a family, not on a foundry";
    if (expected.contains("Arial")) {
        EXPECT_EQ(fonts->currentText(), "Arial");
    } else if (expected.contains(standIn)) {
        EXPECT_EQ(fonts->currentText(), standIn);
    }
}

// One value is text and not a number, the other is zero. Both are present, and that alone must
// keep the start from writing its default of 1 over them.
TEST_F(MainWindowTest, ExistingOfferValuesAreNeverRewrittenAtStart) {
    const QByteArray text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
        "\"SalvettaWindow\"=\"no\"\n"
        "\"PurgaloWindow\"=dword:00000000\n";
    home.writeStore(text, false);
    const auto form = start();
    // The whole store is compared byte for byte, so a mere reordering or reformatting would fail
    // too.
    EXPECT_EQ(home.readStore(), text);
    // The text "no" is not a number and reads as false, although the value exists.
    EXPECT_FALSE(ReadRegBool(RegRoot::CurrentUser, kProgramKey, "SalvettaWindow"));
}

// One stored "Language" line and what the window makes of it. The number chooses two things
// separately, the file of texts and the layout adjustment, and the cases pull these apart.
struct LanguageCase {
    const char* what;
    QByteArray storedLanguage;  // the "Language" line, if any
    bool filesInstalled;
    // The number as stored, even when no language belongs to it: 9 stays 9 although English.lng is
    // used.
    int langIndex;
    const char* fileName;
    const char* labelDir;
    const char* helpMissing;
    // Goes by the number and not by the file: index 2 gives 9 pixels even when the Italian file is
    // missing and the texts are English. The other cases give 11.
    int panelPixels;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.what;
}

// Takes the fixture from MainWindowTest and only adds the parameter, so start(), home and the
// recording lists work as in the plain tests.
class MainWindowLanguageTest : public MainWindowTest,
                               public testing::WithParamInterface<LanguageCase> {};

TEST_P(MainWindowLanguageTest, ChoosesTheFileAndTheLayoutAdjustmentFromTheStoredNumber) {
    const LanguageCase& c = GetParam();
    // An empty line leaves the store unwritten, which is the case of a first start.
    if (!c.storedLanguage.isEmpty())
        home.writeStore("[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n" + c.storedLanguage +
                        "\n");
    if (c.filesInstalled)
        home.installLanguages();

    const auto form = start();
    EXPECT_EQ(appState().LangIndex, c.langIndex);
    EXPECT_EQ(appState().LangFileName, QString::fromLatin1(c.fileName));
    EXPECT_EQ(labelText(*form, "LabelDir"), QString::fromUtf8(c.labelDir));
    EXPECT_EQ(control<QLabel>(*form, "ImagePanel")->font().pixelSize(), c.panelPixels);

    // No help file is ever put in place here, so Help answers with its message. That makes it a
    // second text to check, from another section of the language file than LabelDir.
    form->TopButton2Click();
    EXPECT_EQ(informed, QStringList{QString::fromUtf8(c.helpMissing)});
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, MainWindowLanguageTest,
    testing::Values(LanguageCase{"absent", "", true, 1, "English.lng", "Folder / Files",
                                 "Help file not found!", 11},
                    LanguageCase{"zero", "\"Language\"=dword:00000000", true, 1, "English.lng",
                                 "Folder / Files", "Help file not found!", 11},
                    LanguageCase{"Italian", "\"Language\"=dword:00000002", true, 2, "Italiano.lng",
                                 "Cartella / File", "File della guida non trovato!", 9},
                    LanguageCase{"French", "\"Language\"=dword:00000003", true, 3, "French.lng",
                                 "Dossier / Fichiers", "Fichier d'aide introuvable !", 11},
                    LanguageCase{"German", "\"Language\"=dword:00000004", true, 4, "German.lng",
                                 "Ordner / Dateien", "Hilfedatei nicht gefunden!", 11},
                    LanguageCase{"unknown number", "\"Language\"=dword:00000009", true, 9,
                                 "English.lng", "Folder / Files", "Help file not found!", 11},
                    LanguageCase{"number stored as text", "\"Language\"=\"2\"", true, 1,
                                 "English.lng", "Folder / Files", "Help file not found!", 11},
                    LanguageCase{"Italian file missing", "\"Language\"=dword:00000002", false, 2,
                                 "Italiano.lng", "Folder / Files", "Help file not found!", 9}),
    [](const testing::TestParamInfo<LanguageCase>& info) {
        // Test names may hold only letters, digits and underscores, so "number stored as text"
        // becomes number_stored_as_text. The cast is needed because isalnum() is undefined for
        // negative char values.
        std::string name = info.param.what;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(MainWindowTest, LanguageFilesAreLookedForInTheWorkingDirectory) {
    // The file carries a text that is not built in, so finding it on the label proves that this
    // very file was read.
    home.writeFile("app/Languages/English.lng", "[Sign]\nFolder=From the working directory\n");
    const auto form = start();
    EXPECT_EQ(labelText(*form, "LabelDir"), "From the working directory");
}

// The second label of each pair has to be moved to follow the first, whose width changes with the
// language. The extra file holds texts longer than the real ones, to show that no fixed position
// will do.
TEST_F(MainWindowTest, TheTwoLinksStayEightPixelsAfterTheTextsBeforeThemInEveryLanguage) {
    home.installLanguages();
    home.writeFile("app/Languages/Long.lng",
                   "[Buttons]\nCheckOn=A rather long way of saying check every file\n"
                   "[Sign]\nColor=Choose another colour\n");
    struct Case {
        QByteArray language;
        const char* file;  // replaces English.lng when set
    };
    // The case with Long.lng comes last because it leaves English.lng replaced; a later case with
    // number 1 would read the long texts.
    const Case cases[] = {{"dword:00000001", nullptr},
                          {"dword:00000002", nullptr},
                          {"dword:00000003", nullptr},
                          {"dword:00000004", nullptr},
                          {"dword:00000001", "Long.lng"}};
    for (const Case& c : cases) {
        // Each pass builds a new window, which must not find the language of the one before.
        appState() = AppState{};
        home.writeStore(
            "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=" + c.language + "\n");
        if (c.file) {
            // QFile::copy() does not overwrite an existing file, so the old one has to go first.
            QFile::remove(home.appDir() + "/Languages/English.lng");
            QFile::copy(home.appDir() + "/Languages/" + c.file,
                        home.appDir() + "/Languages/English.lng");
        }
        const auto form = start();
        for (const auto& [before, after] :
             {std::pair{"CheckLabel1", "CheckLabel2"}, std::pair{"FontLabel3", "FontLabel4"}}) {
            const QLabel* first = control<QLabel>(*form, before);
            const QLabel* second = control<QLabel>(*form, after);
            // Together with the next check this allows the label at most 2 pixels more than its
            // text. A width left over from the layout would fail one of the two, depending on
            // whether the text grew or shrank.
            EXPECT_GE(first->width(), first->fontMetrics().horizontalAdvance(first->text()))
                << before << " is sized to its text";
            EXPECT_LE(first->width(), first->fontMetrics().horizontalAdvance(first->text()) + 2)
                << before << " is sized to its text";
            // Taken from the first label's real width: one at x = 80 that is 50 wide puts the
            // second at 138.
            EXPECT_EQ(second->x(), first->x() + first->width() + 8)
                << after << " in " << c.language.constData() << (c.file ? c.file : "");
            // The std::string makes this a comparison of characters; two const char pointers would
            // be compared by address. Only the x position may move, the rows stay at 446 and 44.
            EXPECT_EQ(second->y(), after == std::string("CheckLabel2") ? 446 : 44);
        }
    }
}

TEST_F(MainWindowTest, ShowingTheWindowBringsBackTheRememberedFolderEvenWhenItIsGone) {
    // Written before start() because the window looks the folder up as it is shown.
    WriteRegString(RegRoot::CurrentUser, kProgramKey, "LastDir", "/no/such/folder/");
    const auto form = start();
    EXPECT_EQ(control<QLineEdit>(*form, "EditDir")->text(), "/no/such/folder/");
    EXPECT_EQ(form->currentDir().escaped(), "/no/such/folder/");
    EXPECT_EQ(control<QListWidget>(*form, "FList")->count(), 0);
    // A remembered folder that has gone is no error: its name stays in the box and the list is
    // empty.
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(MainWindowTest, CloseIsRefusedWhileBusyFromEveryWayIn) {
    const auto form = start();
    // No exit offer is due, so that an accepted close ends at once.
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, "SalvettaWindow", false);
    // Both offers are turned off only after start(), since starting on an empty store sets the two
    // values to 1.
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, "PurgaloWindow", false);
    QSignalSpy closed(form.get(), &TForm1a::closed);
    form->setBusy(true);

    // close() returns false when the window turns the request down.
    EXPECT_FALSE(form->close());
    QTest::mouseClick(control<QWidget>(*form, "TopButton4A"), Qt::LeftButton);
    QTest::mouseClick(control<QWidget>(*form, "Button2A"), Qt::LeftButton);
    QTest::mouseClick(control<QWidget>(*form, "Button2Label"), Qt::LeftButton);
    // Sent to the window as a key event, so the test does not depend on a window manager to act on
    // Alt+F4.
    QTest::keyClick(form.get(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(informed.isEmpty()) << "a refused close says nothing";

    form->setBusy(false);
    // The same click that did nothing above now closes the window, which shows that only the busy
    // state held it back.
    QTest::mouseClick(control<QWidget>(*form, "Button2Label"), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(MainWindowTest, TheWindowTakesItsOutlineFromItsSkinAndDragsAboveTheTopButtonsLeft) {
    const auto form = start();
    const QImage skin = control<tessoral::ImageView>(*form, "WndImage")->image();
    EXPECT_EQ(skin.size(), QSize(643, 579));
    // The expected outline is computed afresh from the picture on display, so changing the skin
    // needs no new figures here.
    EXPECT_EQ(form->mask(), CreateSkinRegion(skin));
    const CaptionBand band = form->WMNCHitTest();
    // TopButton1A stands at x = 462, and the band ends 10 pixels before it: 451 is the last column
    // inside and 452 the first outside. Downwards, row 39 is still inside and row 40 is not.
    EXPECT_TRUE(band.contains({451, 39}));
    EXPECT_FALSE(band.contains({452, 39}));
    EXPECT_FALSE(band.contains({100, 40}));
    // With the button at x = 300 the band ends at 290. The point (295, 10) lay inside before the
    // move and must lie outside now, so the band cannot be a stored rectangle.
    control<QWidget>(*form, "TopButton1A")->move(300, 26);
    EXPECT_FALSE(form->WMNCHitTest().contains({295, 10})) << "the band follows the button";
}

TEST_F(MainWindowTest, ButtonsLightUnderThePointerButTheCloseButtonsNotDuringARun) {
    const auto form = start();
    // Sends the event to the control directly, so the real pointer is neither moved nor needed.
    // The position (3, 3) lies within even the smallest control used here.
    const auto moveOver = [&](const char* name) {
        QWidget* target = control<QWidget>(*form, name);
        QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
    };
    // A button counts as lit when its B half is not hidden. Names are passed without the final
    // letter: "Button2" looks at Button2B.
    const auto lit = [&](const char* button) {
        return !control<QWidget>(*form, (std::string(button) + "B").c_str())->isHidden();
    };

    moveOver("TopButton1A");
    EXPECT_TRUE(lit("TopButton1"));
    // Moving onto one button must also put out the one lit before. The label lies over the picture
    // of Button2 and has to light it just the same.
    moveOver("Button2Label");
    EXPECT_FALSE(lit("TopButton1"));
    EXPECT_TRUE(lit("Button2"));
    EXPECT_EQ(control<QLabel>(*form, "Button2Label")->palette().color(QPalette::WindowText),
              QColor(0, 0, 255));
    moveOver("FList");
    EXPECT_TRUE(lit("Button2")) << "controls without the handler leave the highlight";

    form->setBusy(true);
    // When idle, moving over the background puts every button out, as the end of this test shows.
    // Here Button2 was lit before the run began and has to stay so.
    moveOver("WndImage");
    EXPECT_TRUE(lit("Button2")) << "a run keeps the Close buttons as they were";
    moveOver("TopButton4A");
    EXPECT_FALSE(lit("TopButton4"));
    // A run holds back only the two Close buttons; Button1 still lights, and doing so does not put
    // Button2 out.
    moveOver("Button1A");
    EXPECT_TRUE(lit("Button1"));
    EXPECT_TRUE(lit("Button2"));

    form->setBusy(false);
    moveOver("WndImage");
    EXPECT_FALSE(lit("Button1"));
    EXPECT_FALSE(lit("Button2"));
    // The move that had no effect during the run lights the button again once it is over.
    moveOver("TopButton4A");
    EXPECT_TRUE(lit("TopButton4"));
}

TEST_F(MainWindowTest, EachCloseButtonClosesTheWindowWhenIdle) {
    // A closed window cannot be used for the next button, so each pass has a state and a window of
    // its own.
    for (const char* button : {"TopButton4A", "Button2A", "Button2Label"}) {
        appState() = AppState{};
        const auto form = start();
        WriteRegBool(RegRoot::CurrentUser, kProgramKey, "SalvettaWindow", false);
        WriteRegBool(RegRoot::CurrentUser, kProgramKey, "PurgaloWindow", false);
        QSignalSpy closed(form.get(), &TForm1a::closed);
        QTest::mouseClick(control<QWidget>(*form, button), Qt::LeftButton);
        EXPECT_EQ(closed.count(), 1) << button;
    }
}

TEST_F(MainWindowTest, F1OpensHelpFromTheControlsThatListenForItWhateverTheShiftState) {
    // Help is looked for under this name in the program's folder. If the copy failed, each key
    // below would bring up the message and not the window, so the test stops here.
    ASSERT_TRUE(QFile::copy(TESSORAL_HELP_FILE, home.appDir() + "/Tessoral.chm"));
    const auto form = start();
    // True when the key opened the help window; it is closed again for the next key.
    const auto helpShown = [&form] {
        // The help window is sought among the form's children and is null until help has first
        // been asked for. An existing but hidden one counts as not shown.
        HelpWindow* help = form->findChild<HelpWindow*>();
        const bool shown = help && help->isVisible();
        if (help)
            help->close();
        return shown;
    };

    // One key press and whether it should open help. The last two cases are controls that do not
    // listen for F1.
    struct Case {
        const char* control;
        Qt::KeyboardModifiers modifiers;
        bool opensHelp;
    };
    const Case cases[] = {
        {"FList", Qt::NoModifier, true},      {"FList", Qt::ShiftModifier, true},
        {"FList", Qt::ControlModifier, true}, {"PosCheck3", Qt::NoModifier, true},
        {"TextCheck2", Qt::NoModifier, true}, {"TextEdit", Qt::AltModifier, true},
        {"FontEdit1", Qt::NoModifier, true},  {"FontEdit2", Qt::NoModifier, true},
        {"EditDir", Qt::NoModifier, false},   {"ButtonDir", Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        pressF1(control<QWidget>(*form, c.control), c.modifiers);
        EXPECT_EQ(helpShown(), c.opensHelp) << c.control;
    }

    // The list is known from the cases above to react to F1, so silence here is due to the key.
    QTest::keyClick(control<QWidget>(*form, "FList"), Qt::Key_F2);
    EXPECT_FALSE(helpShown()) << "only F1 asks for help";

    form->setBusy(true);
    pressF1(control<QWidget>(*form, "FList"));
    EXPECT_TRUE(helpShown()) << "help works in the middle of a run";
    QTest::mouseClick(control<QWidget>(*form, "TopButton2A"), Qt::LeftButton);
    EXPECT_TRUE(helpShown()) << "help works in the middle of a run";
    form->setBusy(false);
    // An empty list means the missing-file message never appeared, so each help window above came
    // from the file.
    EXPECT_TRUE(informed.isEmpty());
    EXPECT_TRUE(opened.isEmpty()) << "nothing goes to the desktop's viewer";
}

TEST_F(MainWindowTest, AMissingHelpFileIsReportedAlsoInTheMiddleOfARun) {
    const auto form = start();
    form->setBusy(true);
    // Unlike the test before, no help file is copied, so the key leads to the message. The window
    // is busy to show that a run does not suppress it.
    pressF1(control<QWidget>(*form, "TextEdit"));
    EXPECT_EQ(informed, QStringList{"Help file not found!"});
    EXPECT_TRUE(opened.isEmpty());
    form->setBusy(false);
}

TEST_F(MainWindowTest, MinimizeTakesEveryWindowOffTheScreenAlsoWhileBusy) {
    const auto form = start();
    // Has no parent and no tie to the main window, so it is minimized only if the button acts on
    // every window of the program.
    QWidget other;
    other.show();
    form->setBusy(true);
    QTest::mouseClick(control<QWidget>(*form, "TopButton3A"), Qt::LeftButton);
    EXPECT_TRUE(form->isMinimized());
    EXPECT_TRUE(other.isMinimized());
}

TEST_F(MainWindowTest, KeyboardFocusFollowsTheLayoutsOrderThroughTheCheckedButtons) {
    const auto form = start();
    form->activateWindow();
    // Only an active window has a focus widget. Without this wait focusWidget() could be null and
    // the key presses below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    const auto tabOrderFrom = [&](const char* first) {
        control<QWidget>(*form, first)->setFocus(Qt::TabFocusReason);
        QStringList order;
        // Each Tab goes to whichever control has the focus at that moment, so the list records the
        // path the focus takes. Ten steps lead from EditDir to TextEdit.
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        return order;
    };
    // Of the radio buttons only the checked one in each group is a stop: PosCheck6 stands for all
    // six places and TextCheck1 for both text sources.
    EXPECT_EQ(tabOrderFrom("EditDir"),
              (QStringList{"ButtonDir", "SubfoldersCheck", "FList", "CheckLabel1", "CheckLabel2",
                           "PosCheck6", "OptionsLabel", "PreViewLabel", "TextCheck1", "TextEdit"}));

    // The newly checked buttons must take over the same positions in the order, so the two lists
    // differ in two names only.
    control<QRadioButton>(*form, "PosCheck2")->setChecked(true);
    control<QRadioButton>(*form, "TextCheck2")->setChecked(true);
    EXPECT_EQ(tabOrderFrom("EditDir"),
              (QStringList{"ButtonDir", "SubfoldersCheck", "FList", "CheckLabel1", "CheckLabel2",
                           "PosCheck2", "OptionsLabel", "PreViewLabel", "TextCheck2", "TextEdit"}));

    control<QWidget>(*form, "TextEdit")->setFocus(Qt::TabFocusReason);
    // Shift and Tab together reach Qt as Key_Backtab. Going backwards must also land on the
    // checked button and not on the last one of the group.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "TextCheck2");
    control<QWidget>(*form, "OptionsLabel")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "PosCheck2");
}

TEST_F(MainWindowTest, DestroyingTheWindowFreesTheSharedObjects) {
    home.installLanguages();
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, "SalvettaWindow", true);
    home.writeStore(
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:00000002\n");
    {
        // The inner braces end the window's life before the checks that follow.
        const auto form = start();
        // Italian while the window lives, which shows that the language file was loaded and there
        // is something to free.
        EXPECT_EQ(LangText(u"Sign", u"Folder", "Folder / Files"), "Cartella / File");
    }
    EXPECT_FALSE(appState().LangFile);
    // With the language file gone, LangText() falls back on the text given by the caller.
    EXPECT_EQ(LangText(u"Sign", u"Folder", "Folder / Files"), "Folder / Files");
}

// ---- the signature preview ---------------------------------------------------------------------

class PreviewTest : public MainWindowTest {
protected:
    // Hands the window a decoded picture and a date directly, so these tests need no files. The
    // photo is plain white, which makes anything drawn on it easy to find.
    std::unique_ptr<TForm1a> startWithPhoto(QSize size = {800, 600}) {
        auto form = start();
        QImage photo(size, QImage::Format_RGB32);
        photo.fill(Qt::white);
        // A date in a format of its own reads the same in every locale the tests run in.
        SignOptions options = form->signOptions();
        options.dateFormat = DateFormat::fromText("dd.MM.yyyy");
        form->setSignOptions(options);
        // Noon on 15 December 2026 gives the text "15.12.2026" that the tests look for. The
        // signature is drawn by the PreView() call that follows.
        form->setWorkBitmap(photo, QDateTime(QDate(2026, 12, 15), QTime(12, 0)));
        form->PreView();
        return form;
    }

    // Where the layouts have always put a text of `size` pixels, worked out from its rule: the
    // text is measured in 11-pixel Tahoma (or what stands in for it) and scaled to the size; the
    // cell keeps 10 pixels from the top and left edges, ends 10 pixels past the right one, and
    // sits above the bottom edge by its reference height and 10 pixels per reference height.
    static QPoint expectedCorner(const QString& text, int size, Placement placement,
                                 QSize photo = {800, 600}) {
        QFont reference(QStringLiteral("Tahoma"));
        reference.setPixelSize(11);
        const QFontMetrics metrics(reference);
        // Taken at 11 pixels whatever the size. Measuring at the real size instead could differ by
        // some pixels through rounding and hinting.
        const double scale = size / 11.0;
        // An advance of 60 at size 24 gives 60 × 24 / 11, rounded to 131. In a photo 800 wide the
        // text then starts at 679 on the right, at 334 in the centre and at 10 on the left.
        const int width = int(std::lround(metrics.horizontalAdvance(text) * scale));
        // Rounded to a whole number before it is used: size 24 gives 2 and size 72 gives 7, so the
        // gap below the text grows in steps of 10 pixels.
        const int rows = int(std::lround(scale));
        const int x = placement == Placement::BottomCentre || placement == Placement::TopCentre
                          ? (photo.width() - width) / 2
                      : placement == Placement::BottomRight || placement == Placement::TopRight
                          ? photo.width() - width + 10
                          : 10;
        const bool bottom = placement == Placement::BottomCentre ||
                            placement == Placement::BottomLeft ||
                            placement == Placement::BottomRight;
        // With a reference height of 13, size 24 in a photo 600 high starts at 600 - 13 - 20 =
        // 567, and size 72 at 600 - 13 - 70 = 517. At the top the row is 10 for every size.
        const int y =
            bottom ? photo.height() - (metrics.ascent() + metrics.descent()) - 10 * rows : 10;
        return {x, y};
    }
};

TEST_F(PreviewTest, DrawsTheDateAtTheCheckedPlaceOnACopyAndShowsItFitted) {
    const auto form = startWithPhoto();
    EXPECT_EQ(form->textPosition(), expectedCorner("15.12.2026", 24, Placement::BottomRight));
    const StampedImage& picture = form->previewPicture();
    // The band is the strip of rows kept apart from the photo for drawing, so a count above zero
    // shows that something was drawn.
    EXPECT_GT(picture.bandRows(), 0);
    // Equal cache keys mean that both images share the same pixel data, so the preview has not
    // copied the whole photo.
    EXPECT_EQ(picture.base().cacheKey(), form->workBitmap().cacheKey());
    EXPECT_EQ(form->workBitmap().pixel(form->textPosition() + QPoint(5, 12)), qRgb(255, 255, 255))
        << "the decoded photo itself is never drawn on";
    // 800 × 600 shrunk to a box 158 wide gives 158 × 600 / 800 = 118.5, cut down to 118.
    EXPECT_EQ(control<tessoral::ImageView>(*form, "PreViewImage")->image().size(), QSize(158, 118));

    const QLabel* sample = control<QLabel>(*form, "PreFontLabel");
    EXPECT_EQ(sample->text(), "15.12.2026");
    EXPECT_EQ(sample->font().family(), control<QComboBox>(*form, "FontEdit1")->currentText());
    // The sample keeps 16 pixels although the chosen size is 24; it shows face, colour and text
    // but not the size.
    EXPECT_EQ(sample->font().pixelSize(), 16);
}

TEST_F(PreviewTest, EveryChangeOfPlaceOrSizeRedrawsAtOnce) {
    const auto form = startWithPhoto();
    QTest::mouseClick(control<QRadioButton>(*form, "PosCheck2"), Qt::LeftButton);
    // The top left place depends on neither text nor size, so the corner can be given as plain
    // numbers.
    EXPECT_EQ(form->textPosition(), QPoint(10, 10));
    QTest::mouseClick(control<QRadioButton>(*form, "PosCheck4"), Qt::LeftButton);
    EXPECT_EQ(form->textPosition(), expectedCorner("15.12.2026", 24, Placement::BottomCentre));

    QComboBox* sizes = control<QComboBox>(*form, "FontEdit2");
    sizes->setCurrentText("72");
    EXPECT_EQ(form->textPosition(), expectedCorner("15.12.2026", 72, Placement::BottomCentre));
    // Kept for the check below that a failed redraw leaves the old picture standing.
    const int bandRows = form->previewPicture().bandRows();
    EXPECT_GE(bandRows, 72) << "the band holds the larger text";

    // A size that is no number changes nothing at all.
    const QString sample = control<QLabel>(*form, "PreFontLabel")->text();
    // The new date would read "03.02.2001" in the sample, so a preview that went ahead in spite of
    // the missing size would give itself away.
    form->setWorkBitmap(form->workBitmap(), QDateTime(QDate(2001, 2, 3), QTime(12, 0)));
    // Index -1 leaves the box without a choice, and its text is then empty.
    sizes->setCurrentIndex(-1);
    form->PreView();
    EXPECT_EQ(form->textPosition(), expectedCorner("15.12.2026", 72, Placement::BottomCentre));
    EXPECT_EQ(form->previewPicture().bandRows(), bandRows);
    EXPECT_EQ(control<QLabel>(*form, "PreFontLabel")->text(), sample);
}

TEST_F(PreviewTest, TheTextSourceFollowsItsButtonsAndTheSampleShowsItLiterally) {
    const auto form = startWithPhoto();
    QLineEdit* edit = control<QLineEdit>(*form, "TextEdit");
    // The starting state differs from the one after a click on the date button, which disables the
    // box further down.
    EXPECT_TRUE(edit->isEnabled()) << "enabled at start even with the date chosen";

    QTest::mouseClick(control<QRadioButton>(*form, "TextCheck2"), Qt::LeftButton);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(control<QLabel>(*form, "PreFontLabel")->text(), "Your text");
    // Set without any click: a change of the text alone must reach both the sample and the drawn
    // signature.
    edit->setText("R&D Lab");
    EXPECT_EQ(control<QLabel>(*form, "PreFontLabel")->text(), "R&D Lab");
    // With its automatic format a QLabel would take text that looks like markup for rich text;
    // PlainText shows what was typed.
    EXPECT_EQ(control<QLabel>(*form, "PreFontLabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(form->textPosition(), expectedCorner("R&D Lab", 24, Placement::BottomRight));

    QTest::mouseClick(control<QRadioButton>(*form, "TextCheck1"), Qt::LeftButton);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(control<QLabel>(*form, "PreFontLabel")->text(), "15.12.2026");
}

TEST_F(PreviewTest, TheColourDialogOpensOnTheLastConfirmedColour) {
    QList<QColor> openedOn;
    std::optional<QColor> answer = QColor(Qt::red);
    // Stands in for the colour dialog. It captures answer by reference, so the test can change the
    // reply between two clicks.
    shellServices().chooseColor = [&](const QColor& initial) {
        openedOn << initial;
        return answer;
    };
    const auto form = startWithPhoto();
    QTest::mouseClick(control<QLabel>(*form, "FontLabel3"), Qt::LeftButton);
    EXPECT_EQ(form->signatureColor(), QColor(Qt::red));
    const StampedImage& picture = form->previewPicture();
    bool red = false;
    for (int y = 0; y < picture.bandRows() && !red; ++y) {
        // scanLine() counts rows from the top of the photo, so the band's first row has to be
        // added. Only the band is searched, as nothing is drawn outside it.
        const auto* row = reinterpret_cast<const QRgb*>(picture.scanLine(picture.bandTop() + y));
        for (int x = 0; x < picture.width() && !red; ++x)
            red = qRed(row[x]) > 200 && qGreen(row[x]) < 60;
    }
    EXPECT_TRUE(red) << "the preview is redrawn in the new colour";

    answer.reset();  // cancelled
    QTest::mouseClick(control<QLabel>(*form, "FontLabel4"), Qt::LeftButton);
    // The first opening starts on black and the second on red, the colour confirmed in between.
    // Cancelling the second leaves red in force.
    EXPECT_EQ(openedOn, (QList<QColor>{Qt::black, Qt::red}));
    EXPECT_EQ(form->signatureColor(), QColor(Qt::red));
    EXPECT_EQ(control<QLabel>(*form, "PreFontLabel")->palette().color(QPalette::WindowText),
              QColor(Qt::red));
}

TEST_F(PreviewTest, WithoutAPhotoThePanelCaptionShows) {
    const auto form = start();
    // Called with no photo at all, PreView() must leave the picture empty, or the caption behind
    // it would be covered.
    form->PreView();
    EXPECT_TRUE(control<tessoral::ImageView>(*form, "PreViewImage")->image().isNull());
    EXPECT_EQ(control<QLabel>(*form, "ImagePanel")->text(), "You have nothing to view");
}

// ---- the window around a run -------------------------------------------------------------------

class RunWindowTest : public test::PhotoFolderTest {
protected:
    // 01.jpg to 10.jpg, all checked, each a grey of its own: one photo is never taken for another.
    // With `fifthIsFirst`, 05.jpg is another name of 01.jpg.
    std::unique_ptr<TForm1a> startWithTen(bool fifthIsFirst = false) {
        // The stop test comes through here several times, and copies left by an earlier pass must
        // not be met by the next run.
        QDir(home.path() + "/Signed").removeRecursively();
        for (int i = 1; i <= 10; ++i) {
            QImage grey(120, 90, QImage::Format_RGB32);
            // The brightness runs from 160 for the first photo to 250 for the tenth. It must not
            // pass 255, so this formula serves for ten photos and no more.
            grey.fill(QColor::fromHsv(0, 0, 150 + 10 * i));
            // Two digits with a leading zero make the order by name the order by number, on which
            // the row check in expectSignatureFollowedOn() relies.
            const QString name = QStringLiteral("%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
            // Removed before it is written anew, because 05.jpg may still be a second link to
            // 01.jpg from an earlier pass and writing into it would change both.
            QFile::remove(folder + name);
            home.writeFile("Photos/" + name, test::makeJpeg(grey, {.quality = 95}));
            // The bytes as they are on disk, against which untouched() later compares.
            originals[name] = test::readFile(folder + name);
        }
        if (fifthIsFirst) {
            // link() fails when the new name already exists. It makes a hard link, so both names
            // lead to the same file and signing one in place changes the other.
            QFile::remove(folder + "05.jpg");
            EXPECT_EQ(::link(QFile::encodeName(folder + "01.jpg").constData(),
                             QFile::encodeName(folder + "05.jpg").constData()),
                      0);
            originals["05.jpg"] = originals["01.jpg"];
        }
        auto form = startIn(folder);
        // cleanStamped() uses the same 48 as a fixed number; the two have to be changed together.
        control<QComboBox>(*form, "FontEdit2")->setCurrentText("48");
        return form;
    }

    static void click(const TForm1a& form, const char* name) {
        QTest::mouseClick(control<QWidget>(form, name), Qt::LeftButton);
    }

    // Starts a run and stops it once the fourth photo is in hand.
    static void signAndStopAtTheFourth(TForm1a& form) {
        // The same labels serve two purposes here: Button1Label starts the run, and Button2Label,
        // which closes an idle window, stops a run in progress.
        click(form, "Button1Label");
        ASSERT_TRUE(form.signRun());
        // The index counts from 0, so 3 is 04.jpg. The connection must be made right after the
        // click, before the event loop runs and the run moves on.
        QObject::connect(form.signRun(), &SignRun::photoStarted, &form, [&form](int index) {
            if (index == 3)
                click(form, "Button2Label");
        });
        waitForRun(form);
    }

    bool untouched(const QString& name) const {
        // A name never recorded in originals yields empty bytes, so it counts as touched unless
        // its file is empty or cannot be read.
        return test::readFile(folder + name) == originals.value(name);
    }

    // The photo `name` as listed, clean, read from the folder, stamped with `text` in the window's
    // face, size and colour at `placement`.
    QImage cleanStamped(const TForm1a& form, const QString& name, const QString& text,
                        Placement placement) const {
        // A photo already signed would carry two signatures in the expected picture, so the file
        // has to be as it was first written.
        EXPECT_TRUE(untouched(name)) << name.toStdString();
        JpegCodec codec;
        QImage photo;
        readPhoto(codec, FilePath::fromEscaped(folder + name), photo);
        // Built without the window's own preview code, so that the two pictures can be compared as
        // results of different paths. Face, colour, outline and margin come from the form; text
        // and place come from the test.
        const Stamp stamp{.text = Stamp::Text::Own,
                          .ownText = text,
                          .family = control<QComboBox>(form, "FontEdit1")->currentText(),
                          .size = {48, std::nullopt},
                          .color = form.signatureColor(),
                          .placement = placement,
                          .outline = form.signOptions().outline,
                          .margin = form.signOptions().margin};
        StampedImage stamped;
        stampPhoto(stamped, photo, stamp, text);
        return stamped.toImage();
    }

    // Changes the text and then the place, and checks after each that the box and the preview
    // window show photo `name` clean with the signature as it is then.
    void expectSignatureFollowedOn(TForm1a& form, const QString& name) {
        // Has to be handed to the form before Preview is clicked, because that click shows the
        // window set here.
        TForm1b preview(&form);
        form.setPreviewWindow(&preview);
        click(form, "TextCheck2");
        control<QLineEdit>(form, "TextEdit")->setText("New text");
        click(form, "PreViewLabel");
        ASSERT_TRUE(preview.isVisible()) << "Preview opens";
        // BottomRight is the place a new window starts with, and no test has changed it before it
        // calls this.
        const QImage expected = cleanStamped(form, name, "New text", Placement::BottomRight);
        // Compares whole pictures. As each photo has its own grey, the wrong photo, a double
        // signature or an old text would each make them differ.
        EXPECT_EQ(preview.snapshot().toImage(), expected) << "Preview";
        EXPECT_EQ(form.previewPicture().toImage(), expected) << "the box";

        click(form, "PosCheck2");
        EXPECT_EQ(form.previewPicture().toImage(),
                  cleanStamped(form, name, "New text", Placement::TopLeft))
            << "the box, after a change of place";
        EXPECT_EQ(form.currentFileName().escaped(), name);
        // The list counts from 0: "05.jpg" gives 5 - 1 = row 4.
        EXPECT_EQ(list(form)->currentRow(), name.left(2).toInt() - 1) << "and the list shows it";
    }

    QMap<QString, QByteArray> originals;
};

// After a stop the box moves on to the first photo the run left unsigned, where a new run would
// begin: the photo in hand was signed in place and is no longer clean, nor is another name of a
// photo signed.
TEST_F(RunWindowTest, AfterAStopTheBoxAndPreviewShowTheNextPhotoCleanWithTheSignatureAsItIsNow) {
    // Each case names the photo that should be shown after the stop. In the second, 05.jpg was
    // signed along with 01.jpg through the link, so the first clean photo is 06.jpg.
    const struct {
        const char* what;
        bool copies;
        bool fifthIsFirst;
        const char* next;
    } cases[] = {
        {"photos replaced", false, false, "05.jpg"},
        {"photos replaced, the fifth another name of the first", false, true, "06.jpg"},
        {"copies in a folder", true, false, "05.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each pass, since the message check below compares the whole list.
        informed.clear();
        const auto form = startWithTen(c.fifthIsFirst);
        if (c.copies) {
            SignOptions options = form->signOptions();
            // With copies going to a folder the listed photos stay as they were, yet the box must
            // still move on to the fifth.
            options.output = SignOutput::Folder;
            options.outputFolder = FilePath::fromEscaped(home.path() + "/Signed/");
            form->setSignOptions(options);
        }
        signAndStopAtTheFourth(*form);
        // The stop comes as the fourth photo starts, and that photo is still finished, hence 4 and
        // not 3.
        ASSERT_EQ(informed, QStringList{"Stopped: 4 of 10 photos signed."});
        // Replaced in place, 04.jpg must have changed; with copies it must not. The line after it
        // checks in the same way that signing 01.jpg reached 05.jpg through the link.
        EXPECT_EQ(untouched("04.jpg"), c.copies);
        EXPECT_EQ(untouched("05.jpg"), !c.fifthIsFirst);
        expectSignatureFollowedOn(*form, c.next);
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    }
}

// A run that fails shows the photo it failed at as a selection shows it: clean, since the run
// left it as it was, or nothing when it cannot be read, its fault told once.
TEST_F(RunWindowTest, AfterAFailureTheBoxShowsTheFailedPhotoCleanOrNothing) {
    const auto form = startWithTen();
    // The photo can still be read but no longer written. The run therefore fails at saving, after
    // 01.jpg and 02.jpg, and the box can still show the photo.
    QFile::setPermissions(folder + "03.jpg", QFile::ReadOwner | QFile::ReadGroup);
    sign(*form);
    // Stops the test if there is no error, because the next line takes the first one from the
    // list.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Cannot create file")) << errors[0].toStdString();
    expectSignatureFollowedOn(*form, "03.jpg");
    // Changing the text and the place and opening the preview must not report the old failure
    // again.
    EXPECT_EQ(errors.size(), 1);

    QFile::setPermissions(folder + "03.jpg", QFile::ReadOwner | QFile::WriteOwner);
    home.writeFile("Photos/05.jpg", "not a photo");
    // Kept in step with the file, so that untouched() would compare with the new contents.
    originals["05.jpg"] = "not a photo";
    form->ScanDir(FilePath::fromEscaped(folder));  // listed as it is now
    settle(*form);
    // Whatever listing the folder may have reported is dropped, so the count below belongs to the
    // run alone.
    errors.clear();
    sign(*form);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("This is not a JPEG file.")) << errors[0].toStdString();
    // The box stands at the photo that failed, even though there is no picture to show for it.
    EXPECT_EQ(form->currentFileName().escaped(), "05.jpg");
    // Gives pending work the chance to read the photo again, which would be the moment for a
    // second message.
    settle(*form);
    EXPECT_EQ(errors.size(), 1) << "told once";
    EXPECT_TRUE(form->workBitmap().isNull());
    EXPECT_TRUE(control<tessoral::ImageView>(*form, "PreViewImage")->image().isNull())
        << "no photo signed before it stands in for it";
    EXPECT_EQ(control<QLabel>(*form, "ImagePanel")->text(), "You have nothing to view");
    TForm1b preview(form.get());
    form->setPreviewWindow(&preview);
    // With no photo in hand, a new text and a click on Preview must neither open the window nor
    // bring up another error.
    control<QLineEdit>(*form, "TextEdit")->setText("Newer text");
    click(*form, "PreViewLabel");
    EXPECT_FALSE(preview.isVisible()) << "no empty preview";
    EXPECT_EQ(errors.size(), 1);
}

// Check on and Check off mark the whole list before anything else is handled: a Sign asked
// meanwhile signs what the marks say once the pass is over, and counts its progress by them.
TEST_F(RunWindowTest, SignAskedDuringCheckOnOrOffComesAfterThePassAndCountsByItsMarks) {
    const auto form = startWithTen();
    auto* bar = control<QProgressBar>(*form, "RunProgress");
    // Records each value the bar passes through; the last one shows whether progress was counted
    // by the new marks.
    QSignalSpy progress(bar, &QProgressBar::valueChanged);
    // Queues a Sign for the next turn of the event loop. Called just before a pass, it would fire
    // in the middle if the pass let events through. It writes to the caller's variable when it
    // fires, so that variable must live until then.
    const auto signAtTheNextTurn = [&](int& checkedThen) {
        QTimer::singleShot(0, form.get(), [&] {
            checkedThen = 0;
            // Counted at the moment of the click, so the number shows which marks the Sign found.
            for (int i = 0; i < list(*form)->count(); ++i)
                checkedThen += list(*form)->item(i)->checkState() == Qt::Checked;
            click(*form, "Button1Label");
        });
    };

    // Starts from no marks at all, so a count of 10 can only come from the pass that follows.
    form->CheckOffClick();
    // -1 means that the timer has not fired. Zero would not do, as it is the proper result in the
    // second half.
    int checkedAtSign = -1;
    signAtTheNextTurn(checkedAtSign);
    form->CheckOnClick();
    EXPECT_EQ(checkedAtSign, -1) << "Sign waits for the pass";
    // Runs the event loop until the queued Sign has come, and fails the test if it never does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkedAtSign >= 0; }));
    waitForRun(*form);
    EXPECT_EQ(checkedAtSign, 10);
    expectDone(informed, 10);
    for (const QString& name : originals.keys())
        EXPECT_FALSE(untouched(name)) << name.toStdString();
    // The bar's range must be the ten photos marked by the pass, not the none that were marked
    // when the Sign was queued.
    EXPECT_EQ(bar->maximum(), 10);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().first().toInt(), 10);

    informed.clear();
    // The photos are signed by now. Their present bytes become the new reference, so untouched()
    // below means not signed a second time.
    for (const QString& name : originals.keys())
        originals[name] = test::readFile(folder + name);
    checkedAtSign = -1;
    // The same trial the other way round: all ten are marked when the Sign is queued, and none
    // once the pass is over.
    signAtTheNextTurn(checkedAtSign);
    form->CheckOffClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkedAtSign >= 0; }));
    EXPECT_EQ(checkedAtSign, 0);
    EXPECT_EQ(informed, QStringList{"Please select files!"});
    // No run may have been started, not even one that found nothing to do.
    EXPECT_FALSE(form->signRun());
    for (const QString& name : originals.keys())
        EXPECT_TRUE(untouched(name)) << name.toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

}  // namespace
}  // namespace tessoral
