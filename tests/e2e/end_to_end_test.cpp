// The real program, started as a user starts it, in a real X server and driven by real input
// events: windows are found by their titles and clicked where their layouts put the controls.
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QTransform>
#include <QUrl>

#include <gtest/gtest.h>

#include "tests/e2e/desktop.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral::e2e {
namespace {

const QString kMain = QStringLiteral("main_window.ui");
const QString kInformation = QStringLiteral("information_dialog.ui");
const QString kConfirmation = QStringLiteral("confirmation_dialog.ui");

QByteArray storeWith(const QByteArray& values) {
    return "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n" + values;
}

class EndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
        ASSERT_TRUE(windowsTitled(QStringLiteral("Tessoral")).isEmpty())
            << "another copy is on this display";
    }

    // Starts the program and waits for its main window.
    WindowId start(Program& program) {
        EXPECT_TRUE(program.start());
        const WindowId window = waitForWindow(QStringLiteral("Tessoral"));
        if (!window && program.waitForExit(1s))
            ADD_FAILURE() << "the program ended with " << program.exitCode();
        EXPECT_NE(window, 0u) << "no main window; on the screen:\n"
                              << describeWindows().toStdString() << "the program said:\n"
                              << program.output().toStdString();
        return window;
    }

    // Closes the main window by its Close button; no exit offer is expected.
    void closeNormally(Program& program, WindowId main) {
        clickControl(main, kMain, QStringLiteral("Button2Label"));
        ASSERT_TRUE(program.waitForExit()) << "the program did not end";
        EXPECT_FALSE(program.crashed());
        EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
    }

    // A store that asks for no exit offer, so that closing ends the program at once.
    void writeQuietStore(const QByteArray& more = {}) {
        home.writeStore(
            storeWith("\"SalvettaWindow\"=dword:00000000\n"
                      "\"PurgaloWindow\"=dword:00000000\n" +
                      more));
    }

    test::TestHome home;
    Program program{home.path()};
};

TEST_F(EndToEndTest, TheExitOffersAreShownUntilTheUserDeclinesThem) {
    const WindowId main = start(program);
    ASSERT_NE(main, 0u);
    const QByteArray store = home.readStore();
    EXPECT_TRUE(store.contains("\"SalvettaWindow\"=dword:00000001")) << store.toStdString();
    EXPECT_TRUE(store.contains("\"PurgaloWindow\"=dword:00000001")) << store.toStdString();

    // Closing shows the first offer; its box ticked and OK, it is not shown again.
    clickControl(main, kMain, QStringLiteral("Button2Label"));
    const WindowId first = waitForWindow(QStringLiteral("Salvetta"));
    ASSERT_NE(first, 0u) << "no first offer";
    EXPECT_TRUE(windowsTitled(QStringLiteral("Tessoral")).isEmpty())
        << "the main window stays while the offer shows";
    clickControl(first, QStringLiteral("offer1_dialog.ui"), QStringLiteral("Check1"), QPoint(7, 8));
    clickControl(first, QStringLiteral("offer1_dialog.ui"), QStringLiteral("Button1Label"));
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(home.readStore().contains("\"SalvettaWindow\"=dword:00000000"));
    EXPECT_TRUE(home.readStore().contains("\"PurgaloWindow\"=dword:00000001"));

    // The next start and close show the second offer; OK with its box clear keeps it wanted.
    Program again(home.path());
    const WindowId main2 = start(again);
    ASSERT_NE(main2, 0u);
    clickControl(main2, kMain, QStringLiteral("Button2Label"));
    const WindowId second = waitForWindow(QStringLiteral("Purgalo"));
    ASSERT_NE(second, 0u) << "no second offer";
    EXPECT_TRUE(windowsTitled(QStringLiteral("Salvetta")).isEmpty());
    clickControl(second, QStringLiteral("offer2_dialog.ui"), QStringLiteral("Button1Label"));
    ASSERT_TRUE(again.waitForExit());
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(home.readStore().contains("\"PurgaloWindow\"=dword:00000001"));
}

TEST_F(EndToEndTest, ASecondCopyEndsAtOnceWithoutAWindow) {
    writeQuietStore();
    const WindowId main = start(program);
    ASSERT_NE(main, 0u);

    Program second(home.path());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(second.start());
    // Watch for a window of the second copy for as long as it lives.
    bool showedAWindow = false;
    while (!second.waitForExit(20ms))
        showedAWindow |= !windowsOfProcess(second.pid()).isEmpty();
    const qint64 elapsed = clock.elapsed();
    EXPECT_FALSE(showedAWindow);
    EXPECT_FALSE(second.crashed());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_LT(elapsed, 1000) << "milliseconds until the second copy ended";
    EXPECT_EQ(windowsTitled(QStringLiteral("Tessoral")), QList<WindowId>{main});

    closeNormally(program, main);
}

TEST_F(EndToEndTest, HelpOpensItsOwnWindowAndSaysSoWhenTheFileIsMissing) {
    writeQuietStore();
    const WindowId main = start(program);
    ASSERT_NE(main, 0u);

    clickControl(main, kMain, QStringLiteral("TopButton2A"));
    const WindowId information = waitForWindow(QStringLiteral("Information"));
    ASSERT_NE(information, 0u) << "no message about the missing help file";
    EXPECT_TRUE(program.opened().isEmpty());
    clickControl(information, kInformation, QStringLiteral("Button1Label"));
    EXPECT_TRUE(waitForNoWindow(QStringLiteral("Information")));

    // With the file there, the program shows it in a window of its own; no viewer is asked.
    program.installHelpFile();
    clickControl(main, kMain, QStringLiteral("TopButton2A"));
    const QString title = QStringLiteral("Tessoral Help");
    const WindowId help = waitForWindow(title);
    ASSERT_NE(help, 0u) << "no help window; on the screen:\n" << describeWindows().toStdString();
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(windowGeometry(help)));
    EXPECT_TRUE(program.opened().isEmpty());
    EXPECT_TRUE(windowsTitled(QStringLiteral("Information")).isEmpty());

    // Out of the main window's way, as a user would put it, then Help again: still one window.
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("windowmove"), QString::number(help), QStringLiteral("1000"),
                       QStringLiteral("0")});
    EXPECT_TRUE(waitUntil([&] { return windowGeometry(help).left() == 1000; }));
    clickControl(main, kMain, QStringLiteral("TopButton2A"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(windowsTitled(title), QList<WindowId>{help});

    closeNormally(program, main);
}

TEST_F(EndToEndTest, AboutOpensAndClosesAgain) {
    writeQuietStore();
    const WindowId main = start(program);
    ASSERT_NE(main, 0u);

    clickControl(main, kMain, QStringLiteral("TopButton1A"));
    const WindowId about = waitForWindow(QStringLiteral("About"));
    ASSERT_NE(about, 0u);
    EXPECT_EQ(windowGeometry(about).size(),
              controlRect(QStringLiteral("about_dialog.ui"), QStringLiteral("WndImage")).size());
    clickControl(about, QStringLiteral("about_dialog.ui"), QStringLiteral("Button1Label"));
    EXPECT_TRUE(waitForNoWindow(QStringLiteral("About")));

    closeNormally(program, main);
}

// --- Signing a folder ------------------------------------------------------------------------

constexpr QSize kPhotoSize(320, 240);

// A light, smooth picture: red grows to the right and green downwards, so that a photo turned
// or mirrored the wrong way shows at once, and black text stands out everywhere.
QImage lightPicture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            picture.setPixel(x, y,
                             qRgb(170 + 70 * x / size.width(), 170 + 70 * y / size.height(),
                                  230 - 40 * x / size.width()));
        }
    }
    return picture;
}

struct SourcePhoto {
    QString name;
    QByteArray bytes;
    QImage looks;  // what the photo shows, upright
    bool progressive = false;
};

std::vector<SourcePhoto> photosToSign() {
    using test::FixtureOptions;
    using test::makeJpeg;
    const QImage colour = lightPicture(kPhotoSize);
    const QImage grey = colour.convertToFormat(QImage::Format_Grayscale8);
    // Stored lying on its side; orientation 6 says to turn it a quarter clockwise for showing.
    const QImage lying = colour.transformed(QTransform().rotate(-90));
    // Inverted CMYK as Photoshop writes it: what shows is C·K, M·K and Y·K.
    const std::array<uchar, 4> cmyk = {235, 215, 190, 250};
    QImage cmykLooks(kPhotoSize, QImage::Format_RGB32);
    cmykLooks.fill(qRgb(235 * 250 / 255, 215 * 250 / 255, 190 * 250 / 255));

    return {
        {"a_baseline.jpg", makeJpeg(colour, FixtureOptions{.quality = 95, .extraMarkers = true}),
         colour},
        {"b_progressive.jpg", makeJpeg(colour, FixtureOptions{.quality = 95, .progressive = true}),
         colour, true},
        {"c_grey.jpg", makeJpeg(grey, FixtureOptions{.quality = 95}),
         grey.convertToFormat(QImage::Format_RGB32)},
        {"d_cmyk.jpg", test::makeCmykJpeg(kPhotoSize, cmyk), cmykLooks},
        {"e_turned.jpg", makeJpeg(lying, FixtureOptions{.quality = 95, .orientation = 6}), colour},
        {"F_UPPER.JPG", makeJpeg(colour, FixtureOptions{.quality = 95}), colour},
    };
}

// The stream holds what our encoder writes for a picture of this size, and beside it only the
// photo's own information that signing keeps (Exif, XMP, ICC, IPTC, comments): the same
// segments in the same order as libjpeg's own quality-90 encode, the same number of scans.
void expectEncodedAsSigned(const QByteArray& jpeg, QSize size, bool progressive) {
    const QByteArray reference =
        test::referenceEncode(QImage(size, QImage::Format_RGB32), progressive);
    auto got = test::headerSegments(jpeg);
    std::erase_if(got, [](const test::Segment& segment) {
        return segment.marker == 0xE1 || segment.marker == 0xE2 || segment.marker == 0xED ||
               segment.marker == 0xFE;
    });
    const auto want = test::headerSegments(reference);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].marker, want[i].marker) << "segment " << i;
        // Progressive streams carry Huffman tables made for their own pixels.
        if (!(progressive && got[i].marker == 0xC4)) {
            EXPECT_EQ(got[i].body, want[i].body) << "segment " << i;
        }
    }
    EXPECT_EQ(test::scanCount(jpeg), test::scanCount(reference));
    EXPECT_TRUE(jpeg.endsWith("\xFF\xD9")) << "bytes after the end of the picture";
}

// Where the signed picture is much darker than the photo: the black text, and only there.
struct StampFound {
    QRect darkArea;
    int darkPixels = 0;
    double meanDifferenceElsewhere = 0;  // per channel, where no text is
};

StampFound findStamp(const QImage& signedPicture, const QImage& looks) {
    StampFound found;
    const QRect textArea(0, 0, looks.width() / 2, looks.height() / 3);
    qint64 sum = 0, count = 0;
    for (int y = 0; y < looks.height(); ++y) {
        for (int x = 0; x < looks.width(); ++x) {
            const QRgb a = signedPicture.pixel(x, y), b = looks.pixel(x, y);
            if (qGray(b) - qGray(a) > 100) {
                found.darkArea |= QRect(x, y, 1, 1);
                ++found.darkPixels;
            }
            if (!textArea.contains(x, y)) {
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                       std::abs(qBlue(a) - qBlue(b));
                count += 3;
            }
        }
    }
    found.meanDifferenceElsewhere = double(sum) / double(count);
    return found;
}

// A folder of photos that the program opens at start, since the store names it.
class SignTest : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        for (const SourcePhoto& photo : photos)
            home.writeFile(QStringLiteral("Holiday/") + photo.name, photo.bytes);
        writeQuietStore("\"LastDir\"=\"" + folder.toUtf8() + "\"\n");
    }

    // Starts the program, checks every photo, chooses the place when asked to and presses Sign;
    // gives the question that follows.
    WindowId startAndSign(WindowId& main, const QString& place = {}) {
        main = start(program);
        if (!main)
            return 0;
        clickControl(main, kMain, QStringLiteral("CheckLabel1"), QPoint(4, 6));  // check all
        if (!place.isEmpty())
            clickControl(main, kMain, place);
        clickControl(main, kMain, QStringLiteral("Button1Label"));
        return waitForWindow(QStringLiteral("Confirmation"));
    }

    const QString folder = home.path() + QStringLiteral("/Holiday/");
    const std::vector<SourcePhoto> photos = photosToSign();
};

TEST_F(SignTest, RewritesEachPhotoUpToABadFileAndLeavesTheRestAlone) {
    // A folder that looks like a photo is passed over; the run ends at the file that is none,
    // and the photo after it is not reached.
    const QByteArray inner = test::makeJpeg(lightPicture({64, 48}));
    const QByteArray noPhoto = "This is a shopping list, not a photo.\n";
    const QByteArray after = test::makeJpeg(lightPicture(kPhotoSize));
    home.writeFile(QStringLiteral("Holiday/x.jpg/inside.jpg"), inner);
    home.writeFile(QStringLiteral("Holiday/y_no_photo.jpg"), noPhoto);
    home.writeFile(QStringLiteral("Holiday/z_after.jpg"), after);
    const QStringList namesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    WindowId main = 0;
    const WindowId question = startAndSign(main, QStringLiteral("PosCheck2"));  // top left
    ASSERT_NE(question, 0u);
    clickControl(question, kConfirmation, QStringLiteral("Button1Label"));  // Yes

    // The error report: a message box captioned like the main window; Return dismisses it.
    ASSERT_TRUE(waitUntil([&] { return windowsTitled(QStringLiteral("Tessoral")).size() == 2; }))
        << "no error report";
    std::this_thread::sleep_for(300ms);
    pressKey(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return windowsTitled(QStringLiteral("Tessoral")).size() == 1; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(windowsTitled(QStringLiteral("Information")).isEmpty())
        << "\"Done!\" after a failed run";
    EXPECT_TRUE(program.opened().isEmpty()) << "the folder was opened after a failed run";
    closeNormally(program, main);

    for (const SourcePhoto& photo : photos) {
        SCOPED_TRACE(photo.name.toStdString());
        const QByteArray written = test::readFile(folder + photo.name);
        ASSERT_NE(written, photo.bytes) << "not signed";
        expectEncodedAsSigned(written, kPhotoSize, photo.progressive);
        const QImage signedPicture = test::referenceDecode(written);
        ASSERT_EQ(signedPicture.size(), kPhotoSize);
        const StampFound stamp = findStamp(signedPicture, photo.looks);
        EXPECT_GT(stamp.darkPixels, 50) << "no text";
        EXPECT_GE(stamp.darkArea.left(), 8);
        EXPECT_GE(stamp.darkArea.top(), 8);
        EXPECT_LT(stamp.darkArea.right(), kPhotoSize.width() / 2) << "text outside the top left";
        EXPECT_LT(stamp.darkArea.bottom(), kPhotoSize.height() / 3) << "text outside the top left";
        EXPECT_LT(stamp.meanDifferenceElsewhere, 3.0) << "the picture itself changed";
    }
    EXPECT_EQ(test::readFile(folder + QStringLiteral("x.jpg/inside.jpg")), inner);
    EXPECT_EQ(test::readFile(folder + QStringLiteral("y_no_photo.jpg")), noPhoto);
    EXPECT_EQ(test::readFile(folder + QStringLiteral("z_after.jpg")), after);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), namesBefore)
        << "files came or went";
}

TEST_F(SignTest, ARunThatGoesWellSaysDoneAndOpensTheFolder) {
    WindowId main = 0;
    const WindowId question = startAndSign(main);
    ASSERT_NE(question, 0u);
    clickControl(question, kConfirmation, QStringLiteral("Button1Label"));  // Yes
    const WindowId done = waitForWindow(QStringLiteral("Information"));
    ASSERT_NE(done, 0u) << "no \"Done!\"";
    EXPECT_TRUE(program.opened().isEmpty()) << "the folder opens once \"Done!\" is answered";
    clickControl(done, kInformation, QStringLiteral("Button1Label"));
    EXPECT_TRUE(waitUntil([&] { return !program.opened().isEmpty(); }));
    EXPECT_EQ(program.opened(), QStringList{QUrl::fromLocalFile(folder).toString()});
    closeNormally(program, main);

    for (const SourcePhoto& photo : photos) {
        const QByteArray written = test::readFile(folder + photo.name);
        EXPECT_NE(written, photo.bytes) << photo.name.toStdString() << " not signed";
        EXPECT_EQ(test::referenceDecode(written).size(), kPhotoSize) << photo.name.toStdString();
    }
}

TEST_F(SignTest, AnsweredNoChangesNothing) {
    WindowId main = 0;
    const WindowId question = startAndSign(main);
    ASSERT_NE(question, 0u);
    clickControl(question, kConfirmation, QStringLiteral("Button2Label"));  // No
    EXPECT_TRUE(waitForNoWindow(QStringLiteral("Confirmation")));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(windowsTitled(QStringLiteral("Information")).isEmpty());
    EXPECT_EQ(windowsTitled(QStringLiteral("Tessoral")), QList<WindowId>{main});
    closeNormally(program, main);

    for (const SourcePhoto& photo : photos)
        EXPECT_EQ(test::readFile(folder + photo.name), photo.bytes) << photo.name.toStdString();
    EXPECT_TRUE(program.opened().isEmpty());
}

}  // namespace
}  // namespace tessoral::e2e
