// The preview follows the selection without holding the window up: a sketch first, then the
// photo itself, which nothing but the box ever waits for in vain.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "core/photo/jpeg_codec.h"
#include "core/stamp/preview_scaler.h"
#include "core/stamp/signature_layout.h"
#include "core/stamp/signature_painter.h"
#include "gui/preview/preview_window.h"
#include "gui/skin/image_view.h"
#include "tests/photo_folder_fixture.h"

namespace tessoral {
namespace {

// Each test drives the form with real key presses and clicks, then compares it with a picture that
// oneStepPreview computes on the spot. The comparisons are exact, so a sketch left in place of the
// photo would show.
class SelectionTest : public test::PhotoFolderTest {
protected:
    // Photos large enough to be sketched first.
    void addLargePhotos(int count) {
        // Each photo is 16 pixels wider than the one before, so a bitmap's size tells which photo
        // it came from: 0.jpg is 1600 wide, 5.jpg is 1680.
        for (int i = 0; i < count; ++i)
            addPhoto(QStringLiteral("%1.jpg").arg(i), {1600 + 16 * i, 1200});
    }

    // Lists the folder but leaves the first photo to come in its own time.
    std::unique_ptr<TForm1a> startLoading() {
        // The folder has to be in the settings before the form is made, since nothing else here
        // tells the form where to look. No settle() follows, so callers get the form with its
        // first load still pending.
        WriteRegString(RegRoot::CurrentUser, kProgramKey, "LastDir", folder);
        auto form = std::make_unique<TForm1a>();
        form->show();
        return form;
    }

    static ImageView* box(const TForm1a& form) {
        return form.findChild<ImageView*>("PreViewImage");
    }

    // The stamped photo and box picture as one step made them before the photo was decoded beside
    // the window: decode, lay out, draw, shrink.
    static std::pair<QImage, QImage> oneStepPreview(TForm1a& form, const QByteArray& jpeg) {
        // Reads the date or text, font, size and colour from the form as they are now, so call it
        // after the last change and while `jpeg` is the form's current photo.
        JpegCodec codec;
        QImage photo;
        codec.loadFromData(jpeg);
        codec.decodeInto(photo);
        const QString text = form.findChild<QRadioButton*>("TextCheck1")->isChecked()
                                 ? form.currentFileDate()
                                 : form.findChild<QLineEdit*>("TextEdit")->text();
        const int size = form.findChild<QComboBox*>("FontEdit2")->currentText().toInt();
        const QString family = form.findChild<QComboBox*>("FontEdit1")->currentText();
        StampedImage stamped(photo);
        // The place is worked out from the reference font's measure, while the drawing below uses
        // the chosen family. Measuring with that family instead could move the signature.
        const QPoint at = layoutSignature(photo.size(), size, measureText(referenceFont(), text),
                                          Placement::BottomRight)
                              .topLeft;
        drawSignature(stamped, text, at, SignatureStyle{family, size, form.signatureColor()});
        return {stamped.toImage(), PreviewScaler().render(stamped, box(form)->size())};
    }
    // Reads the file as it is at the time of the call. Once a photo has been signed on disk, pass
    // the bytes kept from before to the other overload.
    std::pair<QImage, QImage> oneStepPreview(TForm1a& form, const char* name) {
        return oneStepPreview(form, test::readFile(folder + name));
    }

    void chooseOwnText(TForm1a& form, const QString& text) {
        QTest::mouseClick(form.findChild<QRadioButton*>("TextCheck2"), Qt::LeftButton);
        form.findChild<QComboBox*>("FontEdit2")->setCurrentText("40");
        QLineEdit* edit = form.findChild<QLineEdit*>("TextEdit");
        edit->clear();
        QTest::keyClicks(edit, text);
    }
};

TEST_F(SelectionTest, TheBoxEndsOnExactlyWhatTheOneStepPathMadeAlsoWhenTypedIntoMeanwhile) {
    addLargePhotos(2);
    const auto form = startIn(folder);
    chooseOwnText(*form, "Summer");
    QTest::keyClick(list(*form), Qt::Key_Down);
    ASSERT_TRUE(form->previewIsSketch()) << "the photo is decoded beside the window";
    // The sketch is still up, so these keys reach a form without its photo. The end picture has to
    // carry "Summer 2026", not the text that stood there when the load began.
    QTest::keyClicks(form->findChild<QLineEdit*>("TextEdit"), " 2026");  // typed before it is there
    settle(*form);
    ASSERT_EQ(form->currentFileName().escaped(), "1.jpg");
    const auto [stamped, picture] = oneStepPreview(*form, "1.jpg");
    EXPECT_EQ(form->previewPicture().toImage(), stamped);
    EXPECT_EQ(box(*form)->image(), picture);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(SelectionTest, WhatNeedsThePhotoWaitsForItAndNeverTakesTheSketch) {
    addLargePhotos(2);
    const auto form = startLoading();
    TForm1b preview(form.get());
    form->setPreviewWindow(&preview);
    ASSERT_TRUE(form->previewIsSketch());
    form->PreViewImageClick();
    ASSERT_TRUE(preview.isVisible());
    // No settle() comes before this, so the click itself must have waited for the photo.
    EXPECT_FALSE(form->previewIsSketch());
    const auto [stamped, picture] = oneStepPreview(*form, "0.jpg");
    EXPECT_EQ(preview.snapshot().toImage(), stamped);

    QTest::keyClick(list(*form), Qt::Key_Down);
    ASSERT_TRUE(form->previewIsSketch());
    // Here previewPicture() has to do the waiting: the form held a sketch one line earlier.
    EXPECT_EQ(form->previewPicture().toImage(), oneStepPreview(*form, "1.jpg").first);
}

TEST_F(SelectionTest, ArrowingOnLoadsOnlyThePhotoTheSelectionStaysOn) {
    addLargePhotos(6);
    const auto form = startLoading();
    // The list starts on 0.jpg, and five presses without a pause pass 1 to 4 and stop on 5.jpg.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(list(*form), Qt::Key_Down);
    settle(*form);
    EXPECT_EQ(form->currentFileName().escaped(), "5.jpg");
    EXPECT_EQ(form->workBitmap().size(), QSize(1600 + 16 * 5, 1200));
    // Nothing of an earlier photo arrives late to replace it.
    QTest::qWait(100);
    EXPECT_EQ(form->workBitmap().size(), QSize(1600 + 16 * 5, 1200));
    EXPECT_EQ(box(*form)->image(), oneStepPreview(*form, "5.jpg").second);
}

TEST_F(SelectionTest, SigningWhileAPhotoIsLoadingSignsEveryPhotoAndKeepsTheLastOneShown) {
    addLargePhotos(3);
    // Kept before signing, which rewrites the files. They serve to show that each photo changed,
    // and the last one is the unsigned source for the final comparison.
    QList<QByteArray> originals;
    for (const char* name : {"0.jpg", "1.jpg", "2.jpg"})
        originals << test::readFile(folder + name);
    const QByteArray last = originals.last();
    const auto form = startLoading();
    chooseOwnText(*form, "Signed");
    // Moves to 1.jpg so that a load is under way when the signing starts.
    QTest::keyClick(list(*form), Qt::Key_Down);
    ASSERT_TRUE(form->previewIsSketch());
    sign(*form);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(test::readFile(folder + QStringLiteral("%1.jpg").arg(i)), originals[i]) << i;
    EXPECT_FALSE(form->previewIsSketch());
    QTest::qWait(100);  // a load abandoned for the run never arrives
    EXPECT_EQ(form->currentFileName().escaped(), "2.jpg");
    // Compared with the stamp on the unsigned bytes. Reading 2.jpg again would put a second
    // signature over the one already in the file.
    EXPECT_EQ(form->previewPicture().toImage(), oneStepPreview(*form, last).first);
}

}  // namespace
}  // namespace tessoral
