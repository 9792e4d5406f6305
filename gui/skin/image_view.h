#pragma once

#include <QImage>
#include <QWidget>

namespace tessoral {

// A picture control: paints one QImage at its natural size, or fitted into the control
// (stretched, optionally keeping its proportions and centred). Clicks are reported as a signal so
// that a window can bind its handlers to them. Sizes are layout pixels: a picture with a device
// pixel ratio of 2 takes half its pixels, and is painted pixel for pixel on a screen of that
// ratio.
class ImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
    Q_PROPERTY(bool proportional READ proportional WRITE setProportional)
    Q_PROPERTY(bool center READ center WRITE setCenter)

public:
    explicit ImageView(QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    // Shows the picture and takes its size, as a picture control sized to its bitmap does.
    void setImageAutoSize(const QImage& image);
    // The picture's own size in layout pixels.
    QSize naturalSize() const;

    bool stretch() const { return stretch_; }
    void setStretch(bool on);
    bool proportional() const { return proportional_; }
    void setProportional(bool on);
    bool center() const { return center_; }
    void setCenter(bool on);

    // Where the picture lands in the control; empty when there is no picture.
    QRect pictureRect() const;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage image_;
    QImage scaled_;  // the picture in the device pixels last painted, when they differ from its own
    qint64 scaledKey_ = 0;
    bool stretch_ = false;
    bool proportional_ = false;
    bool center_ = false;
    bool pressed_ = false;
};

}  // namespace tessoral
