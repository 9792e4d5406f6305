#pragma once

#include <functional>

#include <QObject>
#include <QPoint>

#include "core/skin/skin_region.h"

class QWidget;

namespace tessoral {

class ImageView;

// Makes a frameless window look and move like its skin: cuts the window's outline from the skin
// held by its background picture, and lets a press in the caption band drag the window. The band
// is asked for at each press, so it follows the controls that bound it.
class SkinFrame : public QObject {
public:
    SkinFrame(QWidget* window, ImageView* background, std::function<CaptionBand()> band);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    std::function<CaptionBand()> band_;
    bool dragging_ = false;  // moving by hand where the window system cannot
    QPoint grabOffset_;
};

}  // namespace tessoral
