/*
 * Drives the preview window from the main form, by clicks and direct calls, and checks what it
 * shows, when it refuses to open and where it lands. The form has to be given the window through
 * setPreviewWindow before the command can show it. From then on each successful command hands over
 * a fresh snapshot, while the window keeps its own place and scales the picture to its size. The
 * placement arithmetic is tested alone, on plain rectangles.
 */
#include "gui/preview/preview_window.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "gui/skin/image_view.h"
#include "tests/photo_folder_fixture.h"

namespace tessoral {
namespace {

using PreviewWindowTest = test::PhotoFolderTest;

TEST_F(PreviewWindowTest, ShowsASnapshotOfTheStampedPhotoWithItsPathAndDate) {
    addPhoto("IMG_0001.jpg", {200, 150}, QDateTime(QDate(2016, 3, 21), QTime(9, 0)));
    const auto form = startIn(folder);
    TForm1b preview(form.get());
    form->setPreviewWindow(&preview);
    EXPECT_EQ(preview.windowTitle(), "Preview");
    QTest::mouseClick(form->findChild<QLabel*>("PreViewLabel"), Qt::LeftButton);
    ASSERT_TRUE(preview.isVisible());
    EXPECT_EQ(preview.infoLine(),
              folder + "IMG_0001.jpg (created " + form->currentFileDate() + ").");
    EXPECT_EQ(preview.snapshot().toImage(), form->previewPicture().toImage());
    EXPECT_EQ(preview.size(), QSize(784, 561));
    // Shrunk to the window by the routine that makes the box.
    const QSize shown = preview.findChild<ImageView*>("Img")->size();
    // snapshot() holds the picture at full size, picture() the same one scaled to the Img view.
    EXPECT_EQ(preview.picture(), PreviewScaler().render(form->previewPicture(), shown));

    // A snapshot: later changes do not reach it until the command is given again.
    const QImage before = preview.snapshot().toImage();
    const QPoint place = preview.pos();
    // Changes the form's stamped picture but not the open window; the difference found after the
    // next click proves that the change was real.
    QTest::mouseClick(form->findChild<QRadioButton*>("PosCheck2"), Qt::LeftButton);
    EXPECT_EQ(preview.snapshot().toImage(), before);
    QTest::mouseClick(form->findChild<ImageView*>("PreViewImage"), Qt::LeftButton);
    EXPECT_NE(preview.snapshot().toImage(), before);
    EXPECT_EQ(preview.pos(), place) << "the window does not move";

    // Closing hides it; it comes back where it was.
    preview.move(place + QPoint(30, 20));
    QTest::mouseClick(preview.findChild<QWidget*>("CloseButton"), Qt::LeftButton);
    EXPECT_FALSE(preview.isVisible());
    form->PreViewImageClick();
    EXPECT_EQ(preview.pos(), place + QPoint(30, 20));
}

TEST_F(PreviewWindowTest, DoesNothingWithoutAFileOrDuringARun) {
    const auto form = startIn("");
    TForm1b preview(form.get());
    form->setPreviewWindow(&preview);
    form->PreViewImageClick();
    EXPECT_FALSE(preview.isVisible()) << "no folder chosen";

    addPhoto("a.jpg");
    form->ScanDir(FilePath::fromEscaped(folder));
    // A photo is now loaded, so only the busy flag can keep the window shut.
    form->setBusy(true);
    form->PreViewImageClick();
    EXPECT_FALSE(preview.isVisible()) << "busy";
    form->setBusy(false);

    // Deleted after the scan and with busy cleared, so the missing file alone has to stop the
    // command.
    QFile::remove(folder + "a.jpg");
    form->PreViewImageClick();
    EXPECT_FALSE(preview.isVisible()) << "the file is gone";
}

TEST(PreviewWindowPlacementTest, CentredOverTheMainWindowButNeverOffTheDesktopsTopLeft) {
    // Halves are taken toward zero: -157 / 2 is -78.
    EXPECT_EQ(centredOver({100, 100, 643, 579}, {800, 600}, {0, 0}), QPoint(22, 90));
    // Centring gives -78 and -10, both raised to the desktop's corner at 0.
    EXPECT_EQ(centredOver({0, 0, 643, 579}, {800, 600}, {0, 0}), QPoint(0, 0));
    // The desktop starts at x = -100, so 10 - 79 = -69 is kept, while y = 10 - 11 = -1 is raised
    // to 0.
    EXPECT_EQ(centredOver({10, 10, 643, 579}, {801, 601}, {-100, 0}), QPoint(-69, 0));
}

TEST_F(PreviewWindowTest, TheMinimumSizeKeepsTheWholePictureScaled) {
    TForm1b preview;
    EXPECT_EQ(preview.minimumSize(), QSize(600, 400));
    QImage wide(3000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::red);
    preview.showSnapshot(StampedImage(wide), "info", nullptr);
    preview.resize(600, 400);
    const auto* img = preview.findChild<ImageView*>("Img");
    // Redrawn for the new size once the window stops changing size.
    EXPECT_TRUE(QTest::qWaitFor([&] { return img->image().width() == 600; }, 5000));
    // The view gets the full width and the height less 25 and 47: 328.
    EXPECT_EQ(img->size(), QSize(600, 400 - 25 - 47));
    // Width is the limit here: 3000 x 1000 shrinks by 5 to 600 x 200.
    EXPECT_EQ(img->pictureRect().size(), QSize(600, 200));
    QImage small(30, 20, QImage::Format_RGB32);
    preview.showSnapshot(StampedImage(small), "info", nullptr);
    // Height is the limit here: 328 / 20 = 16.4, and 30 * 16.4 = 492.
    EXPECT_EQ(img->pictureRect().size(), QSize(492, 328)) << "smaller pictures are enlarged";
}

}  // namespace
}  // namespace tessoral
