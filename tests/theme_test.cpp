#include "gui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "gui/dialogs/exit_offers.h"
#include "gui/preview/preview_window.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::control;

// The colours as designed, written out here rather than taken from theme.h: a wrong constant
// there would otherwise paint and pass alike.
const QColor kOfferCheckGround(197, 212, 221);
const QColor kWindowGrey(153, 153, 153);

QColor shown(QWidget& widget, QPoint at) {
    return widget.grab().toImage().pixelColor(at);
}

TEST(ThemeTest, TheOffersCheckBoxesLieOnTheirOwnColour) {
    appState() = AppState{};
    ExitOffer first(TForm4a);
    ExitOffer second(TForm4b);
    for (ExitOffer* offer : {&first, &second}) {
        offer->show();
        QApplication::processEvents();
        QCheckBox* check = offer->checkBox();
        // Beyond the end of its text, and in the gap between box and text.
        for (const QPoint at :
             {QPoint(check->width() - 3, check->height() / 2), QPoint(check->width() - 3, 1)}) {
            EXPECT_EQ(shown(*check, at), kOfferCheckGround)
                << offer->windowTitle().toStdString() << " at " << at.x() << "," << at.y();
        }
    }
}

TEST(ThemeTest, ThePreviewsBottomBandHasTheSystemsWindowColourAndTheTopBandGrey) {
    appState() = AppState{};
    TForm1b preview;
    preview.show();
    QApplication::processEvents();
    const QSize size = preview.size();
    EXPECT_EQ(shown(preview, {10, 10}), kWindowGrey) << "top band";
    const QPoint bottomBand[] = {{10, size.height() - 5},                    // left panel
                                 {size.width() - 5, size.height() - 5},      // right panel
                                 {size.width() - 100, size.height() - 44}};  // above the button
    for (const QPoint at : bottomBand)
        EXPECT_EQ(shown(preview, at), QColor(Qt::white)) << at.x() << "," << at.y();
}

}  // namespace
}  // namespace tessoral
