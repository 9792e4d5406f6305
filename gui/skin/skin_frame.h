#pragma once

#include <functional>

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include "core/skin/skin_region.h"

class QWidget;

namespace tessoral {

class ImageView;

// Makes a frameless window look and move like its skin: cuts the window's outline from the
// key-coloured picture `skin` (an artwork name), shows the skin in the background picture, and
// lets a press in the caption band drag the window. The band is asked for at each press, so it
// follows the controls that bound it.
//
// Where the desktop shows a window's transparency, the window is translucent and shows the
// skin's alpha variant, whose edge is antialiased; the outline stays its shape and input region.
// Elsewhere the key-coloured skin shows inside the outline, as it always has.
class SkinFrame : public QObject {
public:
    SkinFrame(QWidget* window, ImageView* background, const QString& skin,
              std::function<CaptionBand()> band);
    ~SkinFrame() override;

    // Makes the window `size`, its skin stretched to it: `fixed` are the skin's borders that keep
    // their size (the corners, the caption band), the plain middle between them stretches.
    void stretchTo(QSize size, QMargins fixed);

    // Always on Wayland; on X11 while a compositing manager runs. Asked once, as a window is
    // skinned: the translucency of a window is fixed when the window system creates it.
    static bool desktopShowsTransparency();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool follow(QObject* watched, QEvent* event);
    void endDrag();

    // The skin as shown: the picture `skin_` (its alpha variant where translucent).
    void apply(const QImage& keyed, const QImage& shown);

    QWidget* window_;
    ImageView* background_;
    QString skin_;
    bool translucent_ = false;
    std::function<CaptionBand()> band_;
    // Moving by hand where the window system cannot: the whole application's pointer events are
    // watched meanwhile, since the press went to whichever child lay under the pointer and so do
    // the moves and the release.
    bool dragging_ = false;
    QPoint grabOffset_;
};

}  // namespace tessoral
