// Runs in a real X server (Xvfb): what only a display shows, the window's cut-out outline and the
// drag by the caption band.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "gui/dialogs/message_dialogs.h"
#include "gui/main/main_window.h"
#include "gui/skin/image_view.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

class RealDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under Xvfb";
        appState() = AppState{};
        form = std::make_unique<TForm1a>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QTest::qWait(200);
    }

    QImage screen() const {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
            QImage::Format_RGB32);
    }

    test::TestHome home;
    std::unique_ptr<TForm1a> form;
};

TEST_F(RealDisplayTest, TheCornersOfTheMainWindowShowWhatLiesBehindIt) {
    const QImage skin = form->findChild<ImageView*>("WndImage")->image();
    const QImage shot = screen();
    const QPoint origin = form->geometry().topLeft();
    const QRgb key = qRgb(102, 102, 102);
    for (const QPoint corner : {QPoint(0, 0), QPoint(2, 1), QPoint(642, 0), QPoint(0, 578)}) {
        ASSERT_EQ(skin.pixel(corner), key) << "the skin is cut here";
        EXPECT_NE(shot.pixel(origin + corner), key)
            << "corner " << corner.x() << "," << corner.y() << " shows the window's skin";
    }
    for (const QPoint inside : {QPoint(300, 20), QPoint(30, 300), QPoint(600, 520)})
        EXPECT_EQ(shot.pixel(origin + inside), skin.pixel(inside))
            << inside.x() << "," << inside.y();
}

// A press, a move and a release as the user's arrive: at the child under the pointer, which
// keeps the pointer until the release. Points are in the window's coordinates at the press.
void drag(QWidget* window, QPoint from, QPoint to) {
    QWidget* under = window->childAt(from);
    ASSERT_NE(under, nullptr);
    QTest::mousePress(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(window, from));
    QTest::mouseMove(under, under->mapFrom(window, to));
    QTest::mouseRelease(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(window, to));
    QTest::qWait(200);
}

TEST_F(RealDisplayTest, DraggingTheCaptionBandMovesTheWindowAndElsewhereNot) {
    const QPoint start = form->pos();
    drag(form.get(), QPoint(200, 20), QPoint(260, 50));
    EXPECT_EQ(form->pos(), start + QPoint(60, 30));

    // The drag has ended with its release, though the background picture took it.
    const QPoint moved = form->pos();
    drag(form.get(), QPoint(200, 45), QPoint(260, 80));
    EXPECT_EQ(form->pos(), moved) << "below the band nothing moves";
}

TEST_F(RealDisplayTest, TheMessageDialogsAreDrawnFromTheirSkinsWhenShownModally) {
    TForm3a dialog(form.get());
    QImage shot;
    QTimer::singleShot(800, &dialog, [&] {
        shot = screen();
        dialog.accept();
    });
    dialog.inform("Help file not found!");
    const QImage skin = dialog.findChild<ImageView*>("WndImage")->image();
    const QPoint origin = dialog.geometry().topLeft();
    EXPECT_NE(shot.pixel(origin), skin.pixel(0, 0)) << "the corner is cut";
    EXPECT_EQ(shot.pixel(origin + QPoint(300, 120)), skin.pixel(300, 120)) << "the skin is drawn";
}

}  // namespace
}  // namespace tessoral
