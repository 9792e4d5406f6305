// Runs in a real X server under a dark desktop theme (KDE's settings in dark_desktop/, which Qt's
// "kde" platform theme reads): the windows keep the look they were drawn with.
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "gui/desktop_setup.h"
#include "gui/dialogs/exit_offers.h"
#include "gui/main/main_window.h"
#include "gui/preview/preview_window.h"
#include "gui/theme.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::control;

// Renders the widget off screen through grab(), so other windows can't cover the pixel; the point
// is in the widget's own coordinates.
QColor shown(QWidget* widget, QPoint at) {
    return widget->grab().toImage().pixelColor(at);
}

TEST(DarkDesktopTest, TheWindowsKeepTheirDesignedColours) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under Xvfb";
    // Without a dark palette at this point, the colour checks below could pass even if pinLook()
    // did nothing.
    ASSERT_LT(QApplication::palette().color(QPalette::Window).lightness(), 60)
        << "the dark theme is in force before the look is pinned";

    pinLook();
    const QPalette designed = theme::designedPalette();
    EXPECT_EQ(QApplication::style()->name(), "fusion");
    // Qt can hold a separate palette for a widget class, which a platform theme may set, so
    // checking the default palette alone would miss a dark one left on, say, QLineEdit.
    for (const char* kind :
         {"QCheckBox", "QRadioButton", "QLineEdit", "QAbstractItemView", "QLabel"}) {
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Text,
                                               QPalette::WindowText, QPalette::Button}) {
            EXPECT_EQ(QApplication::palette(kind).color(role), designed.color(role))
                << kind << ", role " << role;
        }
    }

    test::TestHome home;
    appState() = AppState{};
    TForm1a main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // A list paints its ground on its viewport, not on the outer frame widget, hence the viewport
    // here.
    for (QWidget* ground : {static_cast<QWidget*>(control<QListWidget>(main, "FList")->viewport()),
                            static_cast<QWidget*>(control<QLineEdit>(main, "EditDir"))}) {
        EXPECT_EQ(shown(ground, {ground->width() / 2, ground->height() / 2}), theme::kSystemWindow)
            << ground->objectName().toStdString();
    }

    // Declared after its parent, the preview is destroyed first and leaves the parent's child
    // list; in the other order main would delete an object that lives on the stack.
    TForm1b preview(&main);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    EXPECT_EQ(shown(&preview, {10, preview.height() - 5}), theme::kSystemWindow);

    ExitOffer offer(TForm4a);
    offer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&offer));
    QCheckBox* check = offer.checkBox();
    // Samples near the top right corner, at x = 97 for a width of 100, to read the ground rather
    // than the indicator or label.
    EXPECT_EQ(shown(check, {check->width() - 3, 1}), theme::kOfferCheck);
    EXPECT_EQ(check->palette().color(QPalette::WindowText), theme::kOfferCheckText);
}

}  // namespace
}  // namespace tessoral
