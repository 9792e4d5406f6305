// What a scaled desktop changes: nothing measured in layout pixels, and every picture is drawn in
// the screen's own pixels. Runs with the other tests at 100 %, and again at 200 %
// (QT_SCALE_FACTOR=2), where a picture drawn at the wrong resolution shows.
#include <QApplication>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/stamp/preview_scaler.h"
#include "core/stamp/stamped_image.h"
#include "gui/dialogs/message_dialogs.h"
#include "gui/skin/image_view.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::control;

class ScreenResolutionTest : public testing::Test {
protected:
    void SetUp() override {
        appState() = AppState{};
        if (qgetenv("QT_SCALE_FACTOR") == "2") {
            ASSERT_EQ(ratio(), 2.0) << "the desktop is not scaled";
        }
    }
    void TearDown() override { appState() = AppState{}; }

    static qreal ratio() { return qApp->devicePixelRatio(); }

    // What `view` shows, in the screen's pixels.
    static QImage shown(ImageView* view) {
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The picture's pixels as they are, whatever ratio it says it has.
    static QImage pixelsOf(const QImage& picture) {
        QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
        pixels.setDevicePixelRatio(ratio());
        return pixels;
    }
};

TEST_F(ScreenResolutionTest, ArtworkKeepsItsLayoutSizeAndShowsPixelForPixel) {
    TForm3a dialog;
    EXPECT_EQ(dialog.size(), QSize(320, 180));
    const struct {
        const char* name;
        QSize size;
    } pictures[] = {{"WndImage", {320, 180}}, {"Button1A", {118, 31}}, {"Button1B", {118, 31}}};
    for (const auto& [name, size] : pictures) {
        SCOPED_TRACE(name);
        auto* view = control<ImageView>(dialog, name);
        EXPECT_EQ(view->size(), size);
        EXPECT_EQ(view->image().size(), size * ratio()) << "drawn for the screen's pixels";
        EXPECT_EQ(shown(view), pixelsOf(view->image())) << "shown as drawn, neither scaled nor cut";
    }
}

TEST_F(ScreenResolutionTest, ThePreviewBoxPictureIsMadeInTheScreensPixels) {
    QImage photo(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, (x / 2 + y / 3) % 2 ? qRgb(250, 250, 250) : qRgb(20, 40, 60));
    }
    ImageView box;
    box.resize(158, 158);
    box.setStretch(true);
    box.setProportional(true);
    box.setCenter(true);
    PreviewScaler scaler;
    box.setImage(scaler.render(StampedImage(photo), box.size(), box.devicePixelRatioF()));

    const QImage& picture = box.image();
    EXPECT_EQ(picture.size(), PreviewScaler::fittedSize(photo.size(), box.size() * ratio()));
    const QRect place = box.pictureRect();
    EXPECT_EQ(place.width(), 158);
    EXPECT_LE(std::abs(place.center().y() - 79), 1) << "centred";
    const QImage onScreen = shown(&box).copy(QRect(place.topLeft() * ratio(), picture.size()));
    EXPECT_EQ(onScreen, pixelsOf(picture)) << "shown pixel for pixel";
}

}  // namespace
}  // namespace tessoral
