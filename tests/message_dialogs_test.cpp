/*
 * Drives the program's modal message dialogs as a user would, by queuing clicks and keys, and
 * checks the answers, texts, geometry and window masks that result. Widgets are looked up by
 * object name, so renaming one in a dialog breaks these tests. Showing a dialog through its modal
 * calls blocks, so each such call needs its click queued beforehand. Language and services are
 * process-wide state, which the fixture puts back around every test. Exact pixel values pin the
 * dialogs' own small size, while grown dialogs are checked by relations between label, buttons,
 * skin and window.
 */
#include "gui/dialogs/message_dialogs.h"

#include <memory>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/language/lang_file.h"
#include "core/skin/skin_region.h"
#include "gui/shell_services.h"
#include "gui/skin/image_view.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::control;

// Gives each test a default application state. Tests that need a language install it before they
// build a dialog.
class MessageDialogsTest : public testing::Test {
protected:
    void SetUp() override { appState() = AppState{}; }
    void TearDown() override {
        // Locals of the test body are already destroyed when this runs, so services that were
        // given a test's dialogs must not outlive the test.
        resetShellServices();
        appState() = AppState{};
    }

    // Replaces the global language with one parsed from section and key text held in memory, so no
    // file is needed on disk.
    static void useLanguage(const QByteArray& lng) {
        appState().LangFile = std::make_unique<LanguageFile>(LanguageFile::fromBytes(lng));
    }

    // Clicks `name` as soon as the dialog's modal loop is running.
    static void clickWhenShown(QWidget& dialog, const char* name) {
        // A zero timer fires only when an event loop runs, so this must be called before the
        // blocking call, not after it. The widget is looked up at that moment. With the dialog as
        // context object, the click is dropped if the dialog dies first. Only the pointer `name`
        // is captured, so pass string literals.
        QTimer::singleShot(0, &dialog, [&dialog, name] {
            QTest::mouseClick(control<QWidget>(dialog, name), Qt::LeftButton);
        });
    }
};

TEST_F(MessageDialogsTest, TheAnswerIsTwoAfterEveryShowingUntilYesMakesItOne) {
    TForm3b dialog;
    EXPECT_EQ(dialog.A, 0) << "never shown";

    // The clicks alternate between a button's label and the button itself, as either one must give
    // the answer.
    clickWhenShown(dialog, "Button2Label");  // No
    EXPECT_FALSE(dialog.confirm("Rewrite?"));
    EXPECT_EQ(dialog.A, 2);
    clickWhenShown(dialog, "Button1A");  // Yes
    EXPECT_TRUE(dialog.confirm("Rewrite?"));
    EXPECT_EQ(dialog.A, 1);
    // No after a Yes shows that the earlier answer does not linger in a reused dialog.
    clickWhenShown(dialog, "Button2A");  // No again
    EXPECT_FALSE(dialog.confirm("Rewrite?"));
    EXPECT_EQ(dialog.A, 2);
    EXPECT_EQ(control<QLabel>(dialog, "InfoLabel")->text(), "Rewrite?");
}

TEST_F(MessageDialogsTest, TheServicesAskTheDialogsTheyAreGivenAndWithoutThemAnswerNo) {
    auto info = std::make_unique<TForm3a>();
    auto confirm = std::make_unique<TForm3b>();
    // The services get raw pointers, and ownership stays with the two unique_ptrs here.
    useMessageDialogs(info.get(), confirm.get());
    clickWhenShown(*info, "Button1Label");
    shellServices().showInformation("Done!");
    EXPECT_EQ(control<QLabel>(*info, "InfoLabel")->text(), "Done!");
    clickWhenShown(*confirm, "Button1Label");
    EXPECT_TRUE(shellServices().confirm("Rewrite?"));

    // The dialogs die while the services still stand. No click is queued for the calls that
    // follow, so they must return by themselves: a modal loop opened here would hang the test.
    info.reset();
    confirm.reset();
    shellServices().showInformation("Done!");
    EXPECT_FALSE(shellServices().confirm("Rewrite?")) << "no dialog, no Yes to rewriting photos";
    resetShellServices();
    EXPECT_FALSE(shellServices().confirm("Rewrite?"));
}

TEST_F(MessageDialogsTest, OkClosesTheInformationDialog) {
    TForm3a dialog;
    clickWhenShown(dialog, "Button1Label");
    dialog.inform("Done!");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(control<QLabel>(dialog, "InfoLabel")->text(), "Done!");
}

TEST_F(MessageDialogsTest, TextsComeFromTheLanguageFileButNotTheWindowCaptions) {
    useLanguage(
        "[Messages]\nInformation=Information\nConfirmation=Bestätigung\n"
        "[Buttons]\nOK=Gut\nYes=Ja\nNo=Nein\n");
    TForm3a info;
    TForm3b confirm;
    EXPECT_EQ(control<QLabel>(info, "ActionLabel")->text(), "Information");
    EXPECT_EQ(control<QLabel>(info, "Button1Label")->text(), "Gut");
    EXPECT_EQ(control<QLabel>(confirm, "ActionLabel")->text(), "Bestätigung");
    EXPECT_EQ(control<QLabel>(confirm, "Button1Label")->text(), "Ja");
    EXPECT_EQ(control<QLabel>(confirm, "Button2Label")->text(), "Nein");
    EXPECT_EQ(info.windowTitle(), "Information");
    // This is the check that tells the two sources apart: the file says "Bestätigung", whereas for
    // the other dialog the file's word and the caption are the same.
    EXPECT_EQ(confirm.windowTitle(), "Confirmation");

    // With no language file at all, a newly built dialog falls back to English texts.
    appState().LangFile.reset();
    TForm3b english;
    EXPECT_EQ(control<QLabel>(english, "ActionLabel")->text(), "Confirmation");
    EXPECT_EQ(control<QLabel>(english, "Button2Label")->text(), "No");
}

TEST_F(MessageDialogsTest, SkinnedBorderlessAndDraggedAboveTheMessageOnly) {
    TForm3b dialog;
    EXPECT_EQ(dialog.size(), QSize(320, 180));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    const QImage skin = control<ImageView>(dialog, "WndImage")->image();
    EXPECT_EQ(skin.size(), QSize(320, 180));
    // The window's shape must come from the very image it displays, or the visible outline and the
    // clickable area would differ.
    EXPECT_EQ(dialog.mask(), CreateSkinRegion(skin));

    const int top = control<QLabel>(dialog, "InfoLabel")->y();
    EXPECT_EQ(top, 66);
    const CaptionBand band = dialog.captionBand();
    // The band ends where the message begins: with the label at y 66, row 65 drags and row 66 does
    // not. The last point, at y 140, lies in the row of buttons.
    EXPECT_TRUE(band.contains({300, top - 1}));
    EXPECT_TRUE(band.contains({20, 35})) << "the title label drags too";
    EXPECT_FALSE(band.contains({100, top}));
    EXPECT_FALSE(band.contains({100, 140}));
}

// Where the window system has a widget's window when the widget's Show event arrives: after the
// window is created, before the widget's own show handling runs.
class PlaceAtShow : public QObject {
public:
    // The native window's position as recorded at the latest Show event.
    QPoint at;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            at = static_cast<QWidget*>(watched)->windowHandle()->position();
        // Returning false passes the event on, so the dialog's own show handling still runs.
        return false;
    }
};

TEST_F(MessageDialogsTest, FirstShownCentredOnTheDesktopThenWhereItWasLeft) {
    TForm3a dialog;
    PlaceAtShow place;
    dialog.installEventFilter(&place);
    dialog.show();
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    // Centres are halved to whole pixels, so each axis may be off by one.
    EXPECT_LE((dialog.geometry().center() - desktop.center()).manhattanLength(), 2);
    // A window manager that saw it elsewhere first would start the first drag from there.
    EXPECT_EQ(place.at, dialog.pos()) << "placed only after its window was made";
    // Centring again on the second show would undo this move.
    dialog.move(40, 50);
    dialog.hide();
    dialog.show();
    EXPECT_EQ(dialog.pos(), QPoint(40, 50));
}

TEST_F(MessageDialogsTest, ALongMessageIsCutAtTheLabelWhichNeverGrows) {
    TForm3a dialog;
    dialog.show();
    const QString longText = QString("A message far too long for two lines. ").repeated(8);
    // Setting the text directly on the label bypasses the dialog's sizing, which leaves only the
    // label's own behaviour to be tested.
    control<QLabel>(dialog, "InfoLabel")->setText(longText);
    // Layout changes arrive as posted events, so without this a label that grows would not have
    // done so yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(control<QLabel>(dialog, "InfoLabel")->geometry(), QRect(24, 66, 270, 40));
}

// What a run reports (which photos lost what, which sidecars stayed) must be read whole.
TEST_F(MessageDialogsTest, AReportLongerThanTwoLinesGrowsTheDialogAndAShortOneFindsItAsBefore) {
    TForm3a dialog;
    const QString report =
        "Done!\n3 photos signed in 2 s.\n1 photo was signed without part of its information, "
        "which was damaged or too large: XMP.\n1 sidecar file was left as it was, as it could not "
        "be read or written:\n/home/anna/Pictures/Holiday 2026/IMG_0003.xmp";
    clickWhenShown(dialog, "Button1Label");
    dialog.inform(report);
    const QLabel* label = control<QLabel>(dialog, "InfoLabel");
    EXPECT_EQ(label->text(), report);
    // heightForWidth gives the height the wrapped text needs at the label's present width.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line is cut";
    EXPECT_GT(dialog.height(), 180);
    const QRect ok = control<QWidget>(dialog, "Button1A")->geometry();
    EXPECT_GT(ok.top(), label->geometry().bottom()) << "OK below the text";
    EXPECT_TRUE(dialog.rect().contains(ok));
    // The image may hold more pixels than the dialog has units: at a device pixel ratio of 2, 640
    // x 360 pixels count as 320 x 180.
    EXPECT_EQ(control<ImageView>(dialog, "WndImage")->image().deviceIndependentSize().toSize(),
              dialog.size());

    // The same dialog is used again, so the size grown for the report must be undone for a short
    // text.
    clickWhenShown(dialog, "Button1Label");
    dialog.inform("Done!\n3 photos signed in 2 s.");
    EXPECT_EQ(dialog.size(), QSize(320, 180));
    EXPECT_EQ(label->geometry(), QRect(24, 66, 270, 40));
    EXPECT_EQ(control<QWidget>(dialog, "Button1A")->geometry(), QRect(102, 130, 118, 31));
    EXPECT_EQ(control<QWidget>(dialog, "Button1Label")->pos(), QPoint(116, 135));
}

// Sign asks before it replaces signed copies, naming up to four (or ten) of them: the user must
// see every name asked about.
TEST_F(MessageDialogsTest, AQuestionListingFilesGrowsTheConfirmationAndAShortOneKeepsItsLook) {
    TForm3b dialog;
    const QLabel* label = control<QLabel>(dialog, "InfoLabel");
    const auto question = [](int files) {
        QString text = "Signed copies are there already. Replace them?";
        for (int i = 1; i <= files; ++i)
            text +=
                QString("\n/home/anna/Pictures/Signed/Holiday 2026/Sicily/IMG_2026071%1_1030.jpg")
                    .arg(i);
        return text;
    };
    // Signed distance from the middle of the button pair to the middle of the dialog. In its own
    // size the pair spans x 40 to 285, with its middle at 162, against 159 for the dialog, which
    // gives 3.
    const auto offCentre = [&dialog] {
        const QRect buttons = control<QWidget>(dialog, "Button1A")
                                  ->geometry()
                                  .united(control<QWidget>(dialog, "Button2A")->geometry());
        return buttons.center().x() - dialog.rect().center().x();
    };
    // Measured before the first question, while the dialog still has its own size, as the
    // reference for the grown ones.
    const int ownOffCentre = offCentre();
    for (const int files : {1, 4, 10}) {
        SCOPED_TRACE(files);
        clickWhenShown(dialog, "Button2Label");
        EXPECT_FALSE(dialog.confirm(question(files)));
        EXPECT_EQ(label->text(), question(files));
        EXPECT_TRUE(dialog.rect().contains(QRect(label->pos(), label->sizeHint())));
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line is cut";
        EXPECT_TRUE(dialog.rect().contains(label->geometry()));
        const QFontMetrics metrics(label->font());
        // Measures each line unwrapped, since a label that is tall enough could still break a path
        // across two lines.
        for (const QString& line : question(files).split('\n'))
            EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << "each name on a line";
        const QRect yes = control<QWidget>(dialog, "Button1A")->geometry();
        const QRect no = control<QWidget>(dialog, "Button2A")->geometry();
        EXPECT_GT(yes.top(), label->geometry().bottom()) << "Yes below the text";
        EXPECT_EQ(no.top(), yes.top());
        EXPECT_LT(yes.right(), no.left());
        EXPECT_TRUE(dialog.rect().contains(yes.united(no)));
        EXPECT_LE(std::abs(offCentre() - ownOffCentre), 1) << "as centred as in its own size";
        // A button's label is a separate widget and must move with it, keeping the offset of the
        // small layout: 182 - 168 = 14 and 135 - 130 = 5.
        EXPECT_EQ(control<QWidget>(dialog, "Button2Label")->pos(), no.topLeft() + QPoint(14, 5));
        const QImage skin = control<ImageView>(dialog, "WndImage")->image();
        EXPECT_EQ(skin.deviceIndependentSize().toSize(), dialog.size()) << "the skin fills it";
        // The mask has to be rebuilt with each new size, or the old outline would clip the larger
        // window.
        EXPECT_EQ(dialog.mask(), CreateSkinRegion(skin));
    }
    EXPECT_GT(dialog.width(), 320);
    EXPECT_GT(dialog.height(), 180);

    // Sizes the dialog without opening it, so no click is needed. Coming after ten files, it must
    // restore every original position.
    dialog.fitQuestion("Are you sure to rewrite files with your text?");
    EXPECT_EQ(dialog.size(), QSize(320, 180));
    EXPECT_EQ(label->geometry(), QRect(24, 66, 270, 40));
    EXPECT_EQ(control<QWidget>(dialog, "Button1A")->geometry(), QRect(40, 130, 118, 31));
    EXPECT_EQ(control<QWidget>(dialog, "Button2A")->geometry(), QRect(168, 130, 118, 31));
    EXPECT_EQ(control<QWidget>(dialog, "Button1Label")->pos(), QPoint(54, 135));
    EXPECT_EQ(control<QWidget>(dialog, "Button2Label")->pos(), QPoint(182, 135));
}

TEST_F(MessageDialogsTest, AnErrorIsShownInTheProgramsLanguageAndLookSizedToItsText) {
    useLanguage("[Errors]\nTitle=Fehler\n[Buttons]\nOK=Gut\n");
    ErrorDialog dialog;
    EXPECT_EQ(control<QLabel>(dialog, "ActionLabel")->text(), "Fehler");
    EXPECT_EQ(control<QLabel>(dialog, "Button1Label")->text(), "Gut");
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

    const QString shortText = "Das Foto ist beschädigt.";
    const QString longText =
        "Das Foto ist beschädigt: seine Daten enden zu früh.\n"
        "\"/home/anna/Bilder/Urlaub 2025/Sizilien/Tag 3 - Ätna und "
        "Taormina/IMG_20250714_1030.jpg\"\n"
        "Das Foto bleibt unverändert.\n[JPEG warning #123]";
    for (const QString& text : {shortText, longText}) {
        dialog.setMessage(text);
        const QLabel* label = control<QLabel>(dialog, "InfoLabel");
        EXPECT_EQ(label->text(), text);
        // Equal minimum and maximum sizes keep the user from resizing the dialog.
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "its size is its text's";
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line is cut";
        EXPECT_TRUE(dialog.rect().contains(label->geometry()));
        const QRect ok = control<QWidget>(dialog, "Button1A")->geometry();
        EXPECT_GT(ok.top(), label->geometry().bottom()) << "OK below the text";
        EXPECT_TRUE(dialog.rect().contains(ok));
        EXPECT_LE(std::abs(ok.center().x() - dialog.rect().center().x()), 1);
        const QImage skin = control<ImageView>(dialog, "WndImage")->image();
        EXPECT_EQ(skin.deviceIndependentSize().toSize(), dialog.size()) << "the skin fills it";
    }
    EXPECT_GT(dialog.width(), 320);
    EXPECT_GT(dialog.height(), 180);
    // Follows the long text, so the size must depend on the current message alone and shrink
    // again.
    dialog.setMessage(shortText);
    EXPECT_EQ(dialog.size(), QSize(320, 180)) << "a short one is the Information dialog's size";
    EXPECT_EQ(dialog.mask(), CreateSkinRegion(control<ImageView>(dialog, "WndImage")->image()));

    clickWhenShown(dialog, "Button1Label");
    dialog.report(longText);
    EXPECT_FALSE(dialog.isVisible()) << "OK closes it";
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        // Shown without a modal loop, so the key can be sent directly. Each pass shows the dialog
        // anew because the previous key closed it.
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key(key));
        EXPECT_FALSE(dialog.isVisible()) << "so do Return and Escape, as in any error box";
    }
}

}  // namespace
}  // namespace tessoral
