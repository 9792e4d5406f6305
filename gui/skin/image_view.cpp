/*
 * Paints one image at its natural size, stretched or fitted, and reports left clicks. The setters
 * only store state and ask for a repaint; pictureRect then works out the place from that state,
 * and paintEvent draws there, keeping the last scaled copy for the next paint.
 */
#include "gui/skin/image_view.h"

#include <QMouseEvent>
#include <QPainter>

namespace tessoral {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a mouse button is held, and hovering would
    // go unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ImageView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void ImageView::setImageAutoSize(const QImage& image) {
    setImage(image);
    resize(naturalSize());
}

// The size is in layout pixels: an image 200 pixels wide with a device pixel ratio of 2 counts as
// 100.
QSize ImageView::naturalSize() const {
    return image_.deviceIndependentSize().toSize();
}

void ImageView::setStretch(bool on) {
    stretch_ = on;
    update();
}

void ImageView::setProportional(bool on) {
    proportional_ = on;
    update();
}

void ImageView::setCenter(bool on) {
    center_ = on;
    update();
}

QRect ImageView::pictureRect() const {
    if (image_.isNull())
        return {};
    QSize size = naturalSize();
    if (stretch_)
        size = proportional_ ? size.scaled(this->size(), Qt::KeepAspectRatio) : this->size();
    QPoint origin(0, 0);
    // A 400 by 300 picture fitted into a 200 by 200 view becomes 200 by 150 and starts at (0, 25).
    // An unstretched picture larger than the view gets a negative origin, so its middle shows.
    if (center_)
        origin = QPoint((width() - size.width()) / 2, (height() - size.height()) / 2);
    return QRect(origin, size);
}

void ImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull())
        return;
    const QRect target = pictureRect();
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // A picture made for this screen, shown at its own size, goes on pixel for pixel.
    if (image_.devicePixelRatio() == ratio && target.size() == naturalSize()) {
        painter.drawImage(target.topLeft(), image_);
        return;
    }
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    // Smooth scaling of a large photo is slow; do it once per size, not at every paint.
    if (scaled_.size() != pixels || scaled_.devicePixelRatio() != ratio ||
        scaledKey_ != image_.cacheKey()) {
        // The proportions were settled in pictureRect, so the copy fills exactly these pixels.
        scaled_ = image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_.setDevicePixelRatio(ratio);
        // The cache key changes with the image's contents, so a new picture of the same size is
        // not mistaken for the old one.
        scaledKey_ = image_.cacheKey();
    }
    painter.drawImage(target.topLeft(), scaled_);
}

void ImageView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs the left button pressed on this view and released inside it; dragging off
    // before the release cancels it.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click)
        Q_EMIT clicked();
}

}  // namespace tessoral
