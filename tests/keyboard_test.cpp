// The windows used without a mouse: the keys of every dialog, the main window's Tab order, its
// buttons and links pressed by keys, the places chosen with the arrows, and a focus that can be
// seen on every ground. What assistive tools read of them is checked here as the toolkit reports
// it; the tests under tests/atspi read the same through the desktop's accessibility bus.

#include <functional>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/language/lang_file.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/exit_offers.h"
#include "gui/dialogs/message_dialogs.h"
#include "gui/dialogs/options_dialog.h"
#include "gui/focus_ring.h"
#include "gui/skin/skin_button.h"
#include "tests/photo_folder_fixture.h"

namespace tessoral {
namespace {

using test::control;

// Presses `keys`, one after the other, at whatever has the focus once `dialog`'s modal loop
// runs; `first` runs before them. A dialog the keys leave open is closed after them (rejected),
// so that a failure cannot hang the test; `stayedOpen` tells.
struct KeysWhenShown {
    // The zero timer fires once an event loop runs, which is the modal loop started after this
    // constructor returns. The lambda keeps its own copies of `keys` and `first`, but it reaches
    // the dialog and this object by reference, so both must live until that loop has ended.
    KeysWhenShown(QDialog& dialog, QList<int> keys, std::function<void()> first = {}) {
        QTimer::singleShot(0, &dialog, [&dialog, keys, first, this] {
            // An EXPECT, not an ASSERT: an ASSERT would leave the lambda before the reject below,
            // and a dialog that never became active would then keep its modal loop running.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
            // Runs after the window is active, so after the dialog has been filled and shown; what
            // it changes is what the user would have changed before the keys.
            if (first)
                first();
            for (int key : keys) {
                // Looked up afresh for every key, because the key before may have moved the focus:
                // in {Tab, Return} the Return goes to the widget that the Tab reached. When
                // nothing in the dialog has the focus, the dialog itself gets the key.
                QWidget* target = dialog.focusWidget();
                QTest::keyClick(target ? target : &dialog, Qt::Key(key));
            }
            // A dialog that a key has answered is hidden by now, so one still visible was answered
            // by none of them.
            if (dialog.isVisible()) {
                stayedOpen = true;
                dialog.reject();
            }
        });
    }
    // Read it only after the modal call has returned; until then it is false whatever the keys
    // will do.
    bool stayedOpen = false;
};

// For dialogs opened by themselves, without the main window. The application state they read is
// global, so it is made new before each test and again after it.
class DialogKeysTest : public testing::Test {
protected:
    void SetUp() override { appState() = AppState{}; }
    // Puts back what is shared by the whole process, so that the language one test sets, for
    // instance, does not reach the next.
    void TearDown() override {
        resetShellServices();
        appState() = AppState{};
    }
    // A new fixture object is built for each test, so each has a TestHome of its own; it is there
    // before SetUp and goes only after TearDown.
    test::TestHome home;
};

TEST_F(DialogKeysTest, ReturnAnswersYesEscapeNoAndAFocusedButtonAnswersForItself) {
    struct Case {
        QList<int> keys;
        bool yes;
    };
    const Case cases[] = {
        {{Qt::Key_Return}, true},
        {{Qt::Key_Enter}, true},
        {{Qt::Key_Space}, true},  // Yes has the focus as the dialog opens
        {{Qt::Key_Escape}, false},
        {{Qt::Key_Tab, Qt::Key_Return}, false},  // No has it now
        {{Qt::Key_Tab, Qt::Key_Space}, false},
        {{Qt::Key_Right, Qt::Key_Left, Qt::Key_Return}, true},
    };
    // One dialog serves all the cases, which also checks that each opening gives Yes the focus
    // again. {Tab, Space} follows {Tab, Return}: had No kept the focus from the earlier case, this
    // Tab would have moved away from it and Space would not answer no.
    TForm3b dialog;
    for (const Case& c : cases) {
        // Must come before confirm, which blocks until the dialog is answered. A new helper each
        // round starts with stayedOpen false.
        KeysWhenShown keys(dialog, c.keys);
        EXPECT_EQ(dialog.confirm("Rewrite?"), c.yes)
            << c.keys.size() << " keys, first " << c.keys[0];
        EXPECT_FALSE(keys.stayedOpen);
        EXPECT_EQ(dialog.A, c.yes ? 1 : 2);
    }
}

TEST_F(DialogKeysTest, AMnemonicMarkedInTheLanguageFilePressesItsButtonAndIsNotRead) {
    // The language goes in before the dialog is built, since the names are checked right after its
    // construction, before it is ever shown.
    appState().LangFile =
        std::make_unique<LanguageFile>(LanguageFile::fromBytes("[Buttons]\nYes=&Ja\nNo=&Nein\n"));
    TForm3b dialog;
    auto* no = control<SkinButton>(dialog, "Button2");
    EXPECT_EQ(no->name(), "Nein");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(no)->text(QAccessible::Name), "Nein");
    // KeysWhenShown is not used here: it sends keys without modifiers and looks at the dialog
    // straight after the last one, while this button clicks only after a delay.
    QTimer::singleShot(0, &dialog, [&dialog] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // J is the letter after the ampersand in "&Ja". The focus is on some widget of the dialog,
        // and Alt makes the key a shortcut for the marked button instead of input to that widget.
        QTest::keyClick(dialog.focusWidget(), Qt::Key_J, Qt::AltModifier);
        QTest::qWait(300);  // the button shows itself pressed a moment, then clicks
        if (dialog.isVisible())
            dialog.reject();
    });
    EXPECT_TRUE(dialog.confirm("Rewrite?")) << "Alt+J answers Ja";
}

TEST_F(DialogKeysTest, InformationAndErrorsCloseOnReturnEnterSpaceAndEscape) {
    TForm3a information;
    ErrorDialog error;
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
        {
            // The block ends this helper before the next one of the same name is made for the
            // error dialog. Both dialogs are opened again for each of the four keys, so a closed
            // one must open afresh.
            KeysWhenShown keys(information, {key});
            information.inform("Done!");
            EXPECT_FALSE(keys.stayedOpen) << key;
        }
        KeysWhenShown keys(error, {key});
        error.report("Cannot open file: a.jpg.");
        EXPECT_FALSE(keys.stayedOpen) << key;
    }
    // Other keys answer nothing.
    KeysWhenShown keys(information, {Qt::Key_A, Qt::Key_F2});
    information.inform("Done!");
    // Here the flag is meant to be true: neither A nor F2 closed the dialog, and the helper had to
    // reject it to let inform return.
    EXPECT_TRUE(keys.stayedOpen);
}

TEST_F(DialogKeysTest, OptionsKeepWhatReturnConfirmsAndDropWhatEscapeCancels) {
    TForm5a dialog;
    // Clicking toggles the box, so the result depends on the state edit gave it. It is passed as
    // `first`, and so runs once edit has shown the dialog with the options loaded.
    const auto tickOutline = [&dialog] { control<QCheckBox>(dialog, "OutlineCheck")->click(); };
    SignOptions options;
    options.outline = false;
    {
        KeysWhenShown keys(dialog, {Qt::Key_Escape}, tickOutline);
        EXPECT_FALSE(dialog.edit(options));
        EXPECT_FALSE(keys.stayedOpen);
        // The box was ticked on the screen, yet the caller's options stay as they were. The next
        // block relies on this, as it starts from outline false again.
        EXPECT_FALSE(options.outline);
    }
    {
        // The first option has the focus; Return does not tick it but confirms the dialog.
        KeysWhenShown keys(dialog, {Qt::Key_Return}, tickOutline);
        EXPECT_TRUE(dialog.edit(options));
        EXPECT_FALSE(keys.stayedOpen);
        // This also shows that each edit loads the boxes anew. Had the tick from the cancelled
        // round stayed, the second click would have cleared it and outline would come back false.
        EXPECT_TRUE(options.outline);
        EXPECT_FALSE(options.dateTaken);
    }
    {
        // Space ticks the focused box and closes nothing.
        KeysWhenShown keys(dialog, {Qt::Key_Down, Qt::Key_Space, Qt::Key_Return});
        EXPECT_TRUE(dialog.edit(options));
        EXPECT_TRUE(options.dateTaken) << "Down moved to Date taken";
    }
}

TEST_F(DialogKeysTest, AboutAndTheOffersCloseOnReturnAndEscapeAndTheOfferKeepsItsBox) {
    TForm2a about;
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        KeysWhenShown keys(about, {key});
        about.exec();
        EXPECT_FALSE(keys.stayedOpen) << key;
    }

    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        // Set to true in each round, because the round before has left it false; without this the
        // second key would pass the last check even if the box were ignored.
        WriteRegBool(RegRoot::CurrentUser, kProgramKey, "SalvettaWindow", true);
        ExitOffer offer(TForm4a);
        // The box is ticked by code and not by a key, so the focus stays where the offer put it
        // and the one key meets the offer as a user would find it.
        KeysWhenShown keys(offer, {key}, [&offer] { offer.checkBox()->setChecked(true); });
        // Escape counts as accepted too. The offer asks nothing that could be refused, so both
        // keys give the same result.
        EXPECT_EQ(offer.exec(), QDialog::Accepted) << key;
        EXPECT_FALSE(keys.stayedOpen);
        EXPECT_FALSE(ReadRegBool(RegRoot::CurrentUser, kProgramKey, "SalvettaWindow"))
            << "the ticked box counts however the offer is closed";
    }
}

// Drives the main window by keys alone. The helpers below work on the application's focus widget,
// which exists only while a window of the program is active, so a test begins with startActive.
class KeyboardTest : public test::PhotoFolderTest {
protected:
    // The photos are made before the window opens the folder, so its list starts with two rows;
    // the counts of 0, 1 and 2 in the tests rest on that. The caller owns the window and must keep
    // the pointer while it presses keys.
    std::unique_ptr<TForm1a> startActive() {
        addPhoto("a.jpg");
        addPhoto("b.jpg");
        auto form = startIn(folder);
        form->activateWindow();
        // EXPECT, since an ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return form;
    }

    static QString focused() {
        const QWidget* widget = QApplication::focusWidget();
        // A name even for no focus, so that a failed comparison of a Tab order shows where the
        // focus was lost.
        return widget ? widget->objectName() : QStringLiteral("(none)");
    }

    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Needs a focused widget. The key goes to whatever has the focus at this moment, so a test
        // that cares which widget that is checks focused() first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    }

    static int checkedCount(const TForm1a& form) {
        const auto* list = control<QListWidget>(form, "FList");
        int checked = 0;
        for (int i = 0; i < list->count(); ++i)
            checked += list->item(i)->checkState() == Qt::Checked;
        return checked;
    }
};

TEST_F(KeyboardTest, TabVisitsEveryCommandInReadingOrderThenTheTitleButtonsAndComesRound) {
    const auto form = startActive();
    EXPECT_EQ(focused(), "FList") << "a listed folder puts the focus in its list";

    const QStringList chain = {
        "EditDir",    "ButtonDir",    "SubfoldersCheck", "FList",      "CheckLabel1", "CheckLabel2",
        "PosCheck6",  "OptionsLabel", "PreViewLabel",    "TextCheck1", "TextEdit",    "FontEdit1",
        "FontEdit2",  "FontLabel3",   "Button1",         "Button2",    "FlipLabel1",  "TopButton1",
        "TopButton2", "TopButton3",   "TopButton4",
    };
    // The window starts in its list, so the focus is taken to the head of the chain first.
    control<QWidget>(*form, "EditDir")->setFocus(Qt::TabFocusReason);
    QStringList forward{focused()};
    // The chain has 21 names, so 21 Tabs record 22, with EditDir both first and last. A control
    // missing from the chain, or one too many in it, shifts the names and fails the comparison.
    // The six places count once, by the checked PosCheck6.
    for (qsizetype i = 0; i < chain.size(); ++i) {
        press(Qt::Key_Tab);
        forward << focused();
    }
    EXPECT_EQ(forward, chain + QStringList{"EditDir"});

    QStringList backward{focused()};
    for (qsizetype i = 0; i < chain.size(); ++i) {
        // Shift+Tab reaches a widget as Key_Backtab with Shift held, so both are sent.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        backward << focused();
    }
    QStringList reversed(chain.rbegin(), chain.rend());
    EXPECT_EQ(backward, QStringList{"EditDir"} + reversed);
}

TEST_F(KeyboardTest, SpaceAndReturnPressTheFocusedButtonOrLink) {
    const auto form = startActive();
    struct Case {
        const char* control;
        int key;
        // Asked right after the key, so the effect must be there by the time the key press has
        // been handled.
        std::function<bool()> happened;
        const char* what;
    };
    const Case cases[] = {
        {"CheckLabel2", Qt::Key_Space, [&] { return checkedCount(*form) == 0; }, "all unchecked"},
        {"CheckLabel1", Qt::Key_Return, [&] { return checkedCount(*form) == 2; }, "all checked"},
        {"FList", Qt::Key_Space, [&] { return checkedCount(*form) == 1; },
         "the photo in hand unchecked"},
        {"FList", Qt::Key_Space, [&] { return checkedCount(*form) == 2; }, "checked again"},
        {"FlipLabel1", Qt::Key_Enter, [&] { return opened.size() == 1; }, "the link opened"},
        {"TopButton2", Qt::Key_Space, [&] { return informed.size() == 1; },
         "help asked for (its file is missing)"},
        {"Button1", Qt::Key_Return, [&] { return confirmed.size() == 1; },
         "Sign asked its question"},
        {"TopButton3", Qt::Key_Return, [&] { return form->isMinimized(); }, "minimised"},
    };
    // The question that Button1 raises is answered no, so the case ends with the question and goes
    // on to no signing.
    confirmAnswer = false;
    // The cases build on each other: the number of checked photos goes from 2 to 0, 2, 1 and 2
    // again. Minimising comes last, as the window has to be active for the next control to take
    // the focus.
    for (const Case& c : cases) {
        control<QWidget>(*form, c.control)->setFocus(Qt::TabFocusReason);
        // An ASSERT, because a key sent to another control could start something else and make
        // every later case misleading.
        ASSERT_EQ(focused(), c.control);
        press(c.key);
        EXPECT_TRUE(c.happened()) << c.control << ": " << c.what;
    }
}

TEST_F(KeyboardTest, TheArrowsMoveThePlaceAlongItsEdgeAndSpaceNeverLeavesNone) {
    const auto form = startActive();
    // Returns all the checked places and not just the first, so that none checked and two checked
    // both fail the comparison with a single name.
    const auto checkedPlaces = [&] {
        QStringList checked;
        for (auto* button : form->findChildren<QRadioButton*>(QRegularExpression("^PosCheck")))
            if (button->isChecked())
                checked << button->objectName();
        return checked;
    };
    control<QWidget>(*form, "PosCheck6")->setFocus(Qt::TabFocusReason);
    // From the bottom right: up, then left along the top edge to its end, and down again.
    const std::pair<int, const char*> moves[] = {
        {Qt::Key_Up, "PosCheck3"},    {Qt::Key_Left, "PosCheck1"},  {Qt::Key_Left, "PosCheck2"},
        {Qt::Key_Left, "PosCheck2"},  {Qt::Key_Down, "PosCheck5"},  {Qt::Key_Right, "PosCheck4"},
        {Qt::Key_Space, "PosCheck4"}, {Qt::Key_Space, "PosCheck4"}, {Qt::Key_Down, "PosCheck4"},
    };
    // As the moves show, the top edge runs 2, 1, 3 from left to right and the bottom edge 5, 4, 6.
    // At an end the key changes nothing: Left on 2 stays on 2, Down on 4 stays on 4. Focus and
    // check mark must move together.
    for (const auto& [key, place] : moves) {
        press(key);
        EXPECT_EQ(focused(), place) << "after key " << key;
        EXPECT_EQ(checkedPlaces(), QStringList{place}) << "after key " << key;
    }
    const QImage bottomCentre = form->previewPicture().toImage();
    press(Qt::Key_Up);
    EXPECT_NE(form->previewPicture().toImage(), bottomCentre) << "the preview follows the place";
    // One Tab leaves the whole group, whichever place is checked.
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), "OptionsLabel");
}

// WCAG's contrast ratio of two colours.
double contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb rgb) {
        const auto channel = [](int value) {
            const double c = value / 255.0;
            // Undoes the sRGB curve, which is a straight line near black and a power above it. A
            // value of 10 gives 0.039 and takes the line; 128 gives 0.502, takes the power and
            // comes to about 0.216.
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
               0.0722 * channel(qBlue(rgb));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, black and white 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Where the focus on `control` shows in `window`: the pixels that change when the focus comes to
// it from `elsewhere`, checked against the two pixels' wide band around the control. Fails unless
// every pixel of the band changed to a colour of 3:1 or more against what was there.
void expectVisibleFocus(QWidget& window, QWidget* control, QWidget* elsewhere) {
    // The focus is moved away first; if the control already had it, both pictures would show the
    // ring and no pixel would change.
    elsewhere->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage before = window.grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage after = window.grab().toImage();
    // Ends only this check when it fails; the calling test goes on with its next control.
    ASSERT_EQ(before.size(), after.size());

    // The grabbed pictures are in device pixels, the widget's geometry in logical ones.
    const qreal ratio = after.devicePixelRatio();
    const QRect inner(control->mapTo(&window, QPoint()), control->size());
    const QRect outer = inner.marginsAdded(QMargins(2, 2, 2, 2));
    int band = 0;
    int shown = 0;
    // Above the highest possible ratio of 21, so the first pixel of the band replaces it.
    double weakest = 100;
    // QRect's bottom and right are the last row and column inside it, hence <= in both loops.
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (inner.contains(x, y) || !window.rect().contains(x, y))
                continue;
            ++band;
            // One sample for each logical pixel: at a ratio of 2, x = 10 reads device column 20.
            const QPoint device(int(x * ratio), int(y * ratio));
            const double c = contrast(before.pixel(device), after.pixel(device));
            weakest = std::min(weakest, c);
            shown += c >= 3.0;
        }
    }
    // Guards the next check, which an empty band would pass. Unclipped, a control of 100 by 20 has
    // a band of 104 * 24 - 100 * 20 = 496 pixels, and more than 240 are required, so a control at
    // the window's edge may lose part of its band.
    EXPECT_GT(band, 2 * (inner.width() + inner.height())) << control->objectName().toStdString();
    EXPECT_EQ(shown, band) << control->objectName().toStdString() << ": weakest contrast "
                           << weakest;
}

TEST_F(KeyboardTest, TheFocusShowsAsARingOfTwoPixelsThatStandsOutOnEveryGround) {
    const auto form = startActive();
    for (const char* name :
         {"EditDir", "ButtonDir", "FList", "CheckLabel1", "PosCheck6", "PosCheck2", "OptionsLabel",
          "TextCheck1", "TextEdit", "FontEdit2", "FontLabel3", "Button1", "Button2", "FlipLabel1",
          "TopButton1", "TopButton4"}) {
        auto* target = control<QWidget>(*form, name);
        // The focus comes from a control far from it, whose own marks do not reach its band.
        const bool nearTheFont = target->parentWidget()->objectName() == "FontPanel";
        QWidget* elsewhere = control<QWidget>(*form, nearTheFont ? "FList" : "FontEdit1");
        // Checked before the first picture is taken, so that the change of the mark from one place
        // to another is not counted as part of the ring.
        if (QString(name) == "PosCheck2")
            control<QRadioButton>(*form, name)->setChecked(true);
        expectVisibleFocus(*form, target, elsewhere);
    }
}

TEST_F(DialogKeysTest, TheFocusShowsOnTheDialogsGroundsToo) {
    TForm2a about;
    // Shown without a modal loop, so that the test itself can move the focus and take pictures in
    // between.
    about.show();
    about.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    expectVisibleFocus(about, control<QWidget>(about, "HomePageLabel2"),
                       control<QWidget>(about, "Button1"));
    expectVisibleFocus(about, control<QWidget>(about, "Button1"),
                       control<QWidget>(about, "SupportLabel2"));

    TForm3b confirm;
    confirm.show();
    confirm.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&confirm));
    expectVisibleFocus(confirm, control<QWidget>(confirm, "Button2"),
                       control<QWidget>(confirm, "Button1"));
}

// What the toolkit reports to assistive tools, in the program's language.
TEST_F(KeyboardTest, ButtonsAndLinksArePresentedAsSuchByTheNamesTheyShowAndPressedByTools) {
    // The language files and the stored choice have to be in place before the window starts.
    // Number 4 is German, which is why the names below are German.
    home.installLanguages();
    home.writeStore(
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:00000004\n");
    const auto form = startActive();
    const auto access = [&](const char* name) {
        return QAccessible::queryAccessibleInterface(control<QWidget>(*form, name));
    };
    struct Case {
        const char* control;
        QAccessible::Role role;
        const char* name;
    };
    const Case cases[] = {
        {"Button1", QAccessible::Button, "Signieren"},
        {"TopButton3", QAccessible::Button, "Minimieren"},
        {"CheckLabel2", QAccessible::Link, "Keine auswählen"},
        {"FlipLabel1", QAccessible::Link, "Kelvaro"},
        {"PosCheck2", QAccessible::RadioButton, "Oben links"},
        {"EditDir", QAccessible::EditableText, "Ordner"},
        {"FList", QAccessible::List, "Fotos"},
        {"RunProgress", QAccessible::ProgressBar, "Fortschritt"},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* item = access(c.control);
        // An ASSERT, as the pointer is used in the next lines.
        ASSERT_TRUE(item) << c.control;
        EXPECT_EQ(item->role(), c.role) << c.control;
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromUtf8(c.name)) << c.control;
    }
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Tessoral");
    for (const char* part : {"Button1A", "Button1B", "Button1Label", "TopButton1A", "WndImage"})
        EXPECT_TRUE(access(part)->state().invisible) << part << " is left out of the tree";
    EXPECT_TRUE(access("Button1")->state().focusable);

    // A tool's press does what a click does, once the tool has had its answer.
    const auto press = [&](const char* name) {
        // Asks through the accessibility interface, as a screen reader would, with no key or mouse
        // event and no need for the focus.
        access(name)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    press("CheckLabel2");
    // Still 2 here shows that doAction returned before the click was carried out. The click comes
    // only when events are processed, which qWaitFor does while it waits.
    EXPECT_EQ(checkedCount(*form), 2) << "not before the tool has had its answer";
    EXPECT_TRUE(QTest::qWaitFor([&] { return checkedCount(*form) == 0; }));
    press("CheckLabel1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return checkedCount(*form) == 2; }));
    confirmAnswer = false;
    press("Button1");
    // The same order matters most here: Sign opens a question, and a click made inside doAction
    // would keep the tool waiting until it was answered.
    EXPECT_TRUE(confirmed.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return confirmed.size() == 1; }));
}

}  // namespace
}  // namespace tessoral
