#include "gui/skin/skin_frame.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "gui/skin/image_view.h"

namespace tessoral {

SkinFrame::SkinFrame(QWidget* window, ImageView* background, std::function<CaptionBand()> band)
    : QObject(window), window_(window), band_(std::move(band)) {
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->setFixedSize(background->image().size());
    background->setGeometry(window->rect());
    window->setMask(CreateSkinRegion(background->image()));
    window->installEventFilter(this);
}

bool SkinFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_)
        return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            // Presses on labels and pictures come here too: they take no mouse input of their own.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !band_().contains(mouse->position().toPoint()))
                return false;
            QWindow* handle = window_->windowHandle();
            if (handle && handle->startSystemMove())
                return true;
            dragging_ = true;
            grabOffset_ = mouse->globalPosition().toPoint() - window_->pos();
            return true;
        }
        case QEvent::MouseMove:
            if (dragging_) {
                window_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() -
                              grabOffset_);
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease:
            if (dragging_) {
                dragging_ = false;
                return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace tessoral
