// The real program on the desktops users have: with a window manager and without one, with a
// compositing manager, on Wayland, and on a screen scaled to 200 %. Each test starts its own X
// server and moves and clicks the windows with real input events, as a hand would.
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/desktop.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral::e2e {
namespace {

const QString kMain = QStringLiteral("main_window.ui");

QByteArray storeWith(const QByteArray& values) {
    return "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n" + values;
}

QImage artwork(const char* file) {
    return QImage(QStringLiteral(TESSORAL_LAYOUT_DIR "/images/") + QLatin1String(file))
        .convertToFormat(QImage::Format_ARGB32);
}

// The program on one desktop, started from its own folder with a store of the test's own.
class DesktopTest : public testing::Test {
protected:
    void start(Desktop::Kind kind, QSize screen = {1280, 1024}) {
        desktop.emplace(kind, screen);
        if (!desktop->problem().isEmpty())
            GTEST_SKIP() << desktop->problem().toStdString();
        program.emplace(home.path());
        desktop->host(*program);
    }

    // Starts the program with the settings `store` and gives its main window.
    WindowId startProgram(const QByteArray& store =
                              "\"SalvettaWindow\"=dword:00000000\n"
                              "\"PurgaloWindow\"=dword:00000000\n",
                          const QStringList& arguments = {}) {
        home.writeStore(storeWith(store));
        EXPECT_TRUE(program->start(arguments));
        const WindowId main = waitForWindow(QStringLiteral("Tessoral"));
        EXPECT_NE(main, 0u) << "no main window; on the screen:\n"
                            << describeWindows().toStdString() << "the program said:\n"
                            << program->output().toStdString();
        return main;
    }

    // Drags `window` twice by the point `grip` (in its coordinates, or above it in its frame
    // when negative), and checks that each drag moves it by as much as the pointer moved.
    static void dragTwice(WindowId window, QPoint grip) {
        for (const QPoint by : {QPoint(50, 40), QPoint(-90, 25)}) {
            const QRect before = windowGeometry(window);
            dragBy(before.topLeft() + grip, by);
            EXPECT_EQ(windowGeometry(window), before.translated(by))
                << "dragged by " << by.x() << "," << by.y();
        }
    }

    void closeNormally(WindowId main) {
        clickControl(main, kMain, QStringLiteral("Button2Label"));
        ASSERT_TRUE(program->waitForExit()) << "the program did not end";
        EXPECT_EQ(program->exitCode(), 0) << program->output().toStdString();
    }

    test::TestHome home;
    // Made in this order and ended in the reverse one: the program leaves its desktop first.
    std::optional<Desktop> desktop;
    std::optional<Program> program;
};

// ---- with a window manager: it moves the windows, from where they really are -----------------

class WithAWindowManagerTest : public DesktopTest {
protected:
    void SetUp() override { start(Desktop::Kind::WindowManager); }
};

TEST_F(WithAWindowManagerTest, TheMainWindowAndAboutGoWhereTheyAreDraggedAndStillTakeClicks) {
    const WindowId main = startProgram();
    ASSERT_NE(main, 0u);
    dragTwice(main, {200, 20});

    clickControl(main, kMain, QStringLiteral("TopButton1A"));
    const WindowId about = waitForWindow(QStringLiteral("About"));
    ASSERT_NE(about, 0u) << "About did not open";
    dragTwice(about, {100, 40});
    clickControl(about, QStringLiteral("about_dialog.ui"), QStringLiteral("Button1Label"));
    EXPECT_TRUE(waitForNoWindow(QStringLiteral("About")));
    closeNormally(main);
}

TEST_F(WithAWindowManagerTest, AMessageGoesWhereItIsDraggedAndItsButtonClosesIt) {
    const WindowId main = startProgram();
    ASSERT_NE(main, 0u);
    clickControl(main, kMain, QStringLiteral("TopButton2A"));  // no help file: a message
    const WindowId message = waitForWindow(QStringLiteral("Information"));
    ASSERT_NE(message, 0u);
    dragTwice(message, {160, 40});
    clickControl(message, QStringLiteral("information_dialog.ui"), QStringLiteral("Button1Label"));
    EXPECT_TRUE(waitForNoWindow(QStringLiteral("Information")));
    closeNormally(main);
}

TEST_F(WithAWindowManagerTest, TheExitOfferGoesWhereItIsDraggedOnItsFirstShowing) {
    const WindowId main = startProgram({});  // the offers are wanted
    ASSERT_NE(main, 0u);
    clickControl(main, kMain, QStringLiteral("Button2Label"));
    const WindowId offer = waitForWindow(QStringLiteral("Salvetta"));
    ASSERT_NE(offer, 0u) << "no exit offer";
    dragTwice(offer, {170, 40});
    const QRect ok =
        controlRect(QStringLiteral("offer1_dialog.ui"), QStringLiteral("Button1Label"));
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(ok.translated(windowGeometry(offer).topLeft())))
        << "OK is off the screen";
    clickControl(offer, QStringLiteral("offer1_dialog.ui"), QStringLiteral("Button1Label"));
    ASSERT_TRUE(program->waitForExit()) << "OK did not end the program";
    EXPECT_EQ(program->exitCode(), 0);
}

TEST_F(WithAWindowManagerTest, ThePreviewWindowGoesWhereItsTitleBarIsDragged) {
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(qRgb(180, 200, 220));
    home.writeFile(QStringLiteral("Holiday/a.jpg"), test::makeJpeg(photo));
    const WindowId main = startProgram(
        "\"SalvettaWindow\"=dword:00000000\n"
        "\"PurgaloWindow\"=dword:00000000\n"
        "\"LastDir\"=\"" +
        (home.path() + QStringLiteral("/Holiday/")).toUtf8() + "\"\n");
    ASSERT_NE(main, 0u);
    clickControl(main, kMain, QStringLiteral("PreViewLabel"));
    const WindowId preview = waitForWindow(QStringLiteral("Preview"));
    ASSERT_NE(preview, 0u) << "the preview window did not open";
    const QMargins frame = frameExtents(preview);
    ASSERT_GT(frame.top(), 0) << "the window manager gave it no title bar";
    dragTwice(preview, {200, -frame.top() / 2});
    const QRect shown = windowGeometry(preview);
    clickAt(shown.topLeft() + QPoint(shown.width() - 45, shown.height() - 23));  // Close
    EXPECT_TRUE(waitForNoWindow(QStringLiteral("Preview")));
    closeNormally(main);
}

// A second start brings the running copy forward: what was minimised comes back, and the main
// window, or the dialog open over it, is the active one. The second copy ends without a window.
TEST_F(WithAWindowManagerTest, ASecondStartBringsTheMinimisedWindowsBack) {
    const WindowId main = startProgram();
    ASSERT_NE(main, 0u);
    const auto startASecondCopy = [&] {
        Program second(home.path());
        desktop->host(second);
        ASSERT_TRUE(second.start());
        bool showedAWindow = false;
        while (!second.waitForExit(20ms))
            showedAWindow |= !windowsOfProcess(second.pid()).isEmpty();
        EXPECT_FALSE(showedAWindow);
        EXPECT_FALSE(second.crashed());
        EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();
    };
    const auto shown = [](WindowId window) { return !isMinimized(window); };

    // Alone, minimised by its own button.
    clickControl(main, kMain, QStringLiteral("TopButton3A"));
    ASSERT_TRUE(waitUntil([&] { return isMinimized(main); })) << "the Minimize button did nothing";
    startASecondCopy();
    EXPECT_TRUE(waitUntil([&] { return shown(main) && activeWindow() == main; }))
        << "minimised: " << isMinimized(main) << ", active: " << activeWindow();

    // With About open over it, both minimised by the window manager.
    clickControl(main, kMain, QStringLiteral("TopButton1A"));
    const WindowId about = waitForWindow(QStringLiteral("About"));
    ASSERT_NE(about, 0u) << "About did not open";
    minimize(about);
    minimize(main);
    ASSERT_TRUE(waitUntil([&] { return isMinimized(main) && isMinimized(about); }));
    startASecondCopy();
    EXPECT_TRUE(waitUntil([&] { return shown(main) && shown(about) && activeWindow() == about; }))
        << "main minimised: " << isMinimized(main) << ", About minimised: " << isMinimized(about)
        << ", active: " << activeWindow() << " (About is " << about << ")";
    clickControl(about, QStringLiteral("about_dialog.ui"), QStringLiteral("Button1Label"));
    EXPECT_TRUE(waitForNoWindow(QStringLiteral("About")));
    closeNormally(main);
}

TEST_F(WithAWindowManagerTest, AFolderGivenOpensWithoutSigningAndASecondStartHandsOnItsPhotos) {
    const QString folder = home.path() + "/home/Trip/";
    const QString other = home.path() + "/home/Other/";
    for (const char* name : {"Trip/a.jpg", "Trip/b.jpg", "Other/c.jpg"})
        home.writeFile(QStringLiteral("home/") + name, test::makeJpeg(test::makePhoto({64, 48})));
    const QByteArray photo = test::readFile(other + "c.jpg");
    const auto remembered = [&](const QString& dir) {
        return waitUntil(
            [&] { return home.readStore().contains(("\"LastDir\"=\"" + dir + "\"").toUtf8()); });
    };

    const WindowId main = startProgram(
        "\"SalvettaWindow\"=dword:00000000\n"
        "\"PurgaloWindow\"=dword:00000000\n",
        {other});
    ASSERT_NE(main, 0u);
    EXPECT_TRUE(remembered(other)) << home.readStore().toStdString();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(test::readFile(other + "c.jpg"), photo) << "listed, not signed";
    minimize(main);
    ASSERT_TRUE(waitUntil([&] { return isMinimized(main); }));

    // As a file manager's "Open with" starts it: the photos chosen, by absolute paths.
    Program second(home.path());
    desktop->host(second);
    ASSERT_TRUE(second.start({folder + "b.jpg"}));
    EXPECT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();

    EXPECT_TRUE(waitUntil([&] { return !isMinimized(main) && activeWindow() == main; }));
    // The running window took the folder: it remembers it as a folder chosen.
    EXPECT_TRUE(remembered(folder)) << home.readStore().toStdString();
    closeNormally(main);
}

// ---- with no window manager: the program moves its windows itself ---------------------------

class WithoutAWindowManagerTest : public DesktopTest {
protected:
    void SetUp() override { start(Desktop::Kind::Bare); }
};

TEST_F(WithoutAWindowManagerTest, ADragEndsAtTheReleaseAndLaterPressesElsewhereMoveNothing) {
    const WindowId main = startProgram();
    ASSERT_NE(main, 0u);
    const QRect start = windowGeometry(main);
    // The press lands on the skin picture or the caption, children of the window, as it would.
    dragBy(start.topLeft() + QPoint(200, 20), {60, 30});
    const QRect moved = windowGeometry(main);
    EXPECT_EQ(moved, start.translated(60, 30));
    dragBy(moved.topLeft() + QPoint(30, 300), {80, 60});  // outside the band
    EXPECT_EQ(windowGeometry(main), moved) << "a press below the band moved the window";

    clickControl(main, kMain, QStringLiteral("TopButton1A"));
    const WindowId about = waitForWindow(QStringLiteral("About"));
    ASSERT_NE(about, 0u) << "the click after the drag was lost";
    const QRect placed = windowGeometry(about);
    dragBy(placed.topLeft() + QPoint(100, 40), {-40, 30});
    EXPECT_EQ(windowGeometry(about), placed.translated(-40, 30));
    dragBy(placed.topLeft() + QPoint(-40, 30) + QPoint(100, 140), {50, 50});
    EXPECT_EQ(windowGeometry(about), placed.translated(-40, 30));
    clickControl(about, QStringLiteral("about_dialog.ui"), QStringLiteral("Button1Label"));
    EXPECT_TRUE(waitForNoWindow(QStringLiteral("About")));
    closeNormally(main);
}

// ---- where the desktop shows transparency: the skin's cut corners show the desktop -----------

// The first pixel of the skin's top row that is neither transparent nor opaque.
QPoint firstSoftPixel(const QImage& skin) {
    for (int x = 0; x < skin.width(); ++x) {
        const int alpha = qAlpha(skin.pixel(x, 0));
        if (alpha > 0 && alpha < 255)
            return {x, 0};
    }
    return {-1, -1};
}

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QRgb over(QRgb top, QRgb below) {
    const int a = qAlpha(top);
    const auto mix = [a](int t, int b) { return (t * a + b * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(top), qRed(below)), mix(qGreen(top), qGreen(below)),
                mix(qBlue(top), qBlue(below)));
}

// The main window's corners and its antialiased edge, on `screen` where it lies at `window`
// over a desktop of colour `desktop`.
void expectSoftCorners(const QImage& screen, QRect window, QRgb desktop) {
    ASSERT_EQ(window.size(), QSize(643, 579));
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(2, 1), QPoint(642, 0), QPoint(0, 578), QPoint(642, 578)}) {
        EXPECT_EQ(screen.pixel(window.topLeft() + corner), desktop)
            << "corner " << corner.x() << "," << corner.y() << " is not the desktop";
    }
    const QImage skin = artwork("skin_main_alpha.png");
    const QPoint soft = firstSoftPixel(skin);
    ASSERT_GE(soft.x(), 0) << "the skin's edge is not antialiased";
    EXPECT_TRUE(near(screen.pixel(window.topLeft() + soft), over(skin.pixel(soft), desktop), 3))
        << "the edge is not laid over the desktop";
    const QPoint inside(300, 20);
    EXPECT_TRUE(near(screen.pixel(window.topLeft() + inside), skin.pixel(inside), 0));
}

class OnWaylandTest : public DesktopTest {
protected:
    void SetUp() override { start(Desktop::Kind::Wayland); }
};

TEST_F(OnWaylandTest, TheCutCornersShowTheDesktopNotGrey) {
    ASSERT_TRUE(program->start());
    // Wayland keeps its windows to itself: the window is where the desktop's colour is not.
    QRect window;
    waitUntil([&] {
        movePointer({1270, 1010});  // off the compositor's output, which draws no pointer then
        const QImage screen = grabScreen().copy(desktop->output());
        window = QRect();
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                if (screen.pixel(x, y) != Desktop::kWaylandBackground)
                    window |= QRect(x, y, 1, 1);
            }
        }
        return window.size() == QSize(643, 579);
    });
    ASSERT_EQ(window.size(), QSize(643, 579)) << program->output().toStdString();
    std::this_thread::sleep_for(300ms);
    expectSoftCorners(grabScreen(), window.translated(desktop->output().topLeft()),
                      Desktop::kWaylandBackground);
}

class OnACompositedX11DesktopTest : public DesktopTest {
protected:
    void SetUp() override { start(Desktop::Kind::Compositor); }
};

TEST_F(OnACompositedX11DesktopTest, TheCutCornersShowTheDesktop) {
    const WindowId main = startProgram();
    ASSERT_NE(main, 0u);
    std::this_thread::sleep_for(300ms);
    const QImage screen = grabScreen();
    expectSoftCorners(screen, windowGeometry(main), screen.pixel(5, 5));
    closeNormally(main);
}

// ---- at 200 %: the layout twice as large, the artwork drawn for it ----------------------------

class AtTwiceTheScaleTest : public DesktopTest {
protected:
    void SetUp() override {
        start(Desktop::Kind::Bare, {2600, 2100});
        if (program)
            program->setEnvironment(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    }
};

TEST_F(AtTwiceTheScaleTest, TheWindowIsTwiceAsLargeAndItsArtworkSharp) {
    const WindowId main = startProgram();
    ASSERT_NE(main, 0u);
    const QRect window = windowGeometry(main);
    EXPECT_EQ(window.size(), QSize(1286, 1158));
    std::this_thread::sleep_for(300ms);

    // The product's mark and name in the caption, whose edges a 1x picture would blur.
    const QRect caption(40, 28, 360, 64);
    const QImage sharp = artwork("skin_main@2x.png").copy(caption);
    const QImage blurred = artwork("skin_main.png")
                               .scaled(1286, 1158, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .copy(caption);
    ASSERT_NE(sharp, blurred);
    const QImage shown = grabScreen()
                             .copy(caption.translated(window.topLeft()))
                             .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown, sharp) << "the caption is not the 2x artwork pixel for pixel";

    // Clicks land where the layout, twice as large, has the controls.
    clickAt(window.topLeft() + controlRect(kMain, QStringLiteral("Button2Label")).center() * 2);
    EXPECT_TRUE(program->waitForExit()) << "Close did not end the program";
}

}  // namespace
}  // namespace tessoral::e2e
