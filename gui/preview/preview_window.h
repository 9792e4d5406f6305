#pragma once

#include <memory>

#include <QTimer>
#include <QWidget>

#include "core/stamp/preview_scaler.h"
#include "core/stamp/stamped_image.h"

namespace Ui {
class TForm1b;
}

namespace tessoral {

// The large preview: the stamped photo scaled to the window, with its path and date below. An
// ordinary framed, resizable window that closing only hides; what it shows is a snapshot taken
// by the main window's preview command. The snapshot shares the main window's pictures rather
// than copying a whole photo, and is shrunk to the window by the routine that makes the main
// window's preview box.
class TForm1b : public QWidget {
    Q_OBJECT

public:
    explicit TForm1b(QWidget* parent = nullptr);
    ~TForm1b() override;

    void CreateForm();
    void CloseButtonClick();

    // Shows `picture` and `info`, placing the window over `owner` the first time.
    void showSnapshot(const StampedImage& picture, const QString& info, const QWidget* owner);

    const StampedImage& snapshot() const { return snapshot_; }
    // The picture on show, the snapshot fitted to the window.
    const QImage& picture() const;
    QString infoLine() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void renderSnapshot();

    std::unique_ptr<Ui::TForm1b> ui_;
    StampedImage snapshot_;
    PreviewScaler scaler_;
    QTimer resized_;  // redraws the picture once the window has stopped changing size
    bool placed_ = false;
};

// The position that centres a window of outer size `outer` over `owner`, kept right of and below
// the desktop's top-left corner.
QPoint centredOver(const QRect& owner, QSize outer, QPoint desktopTopLeft);

}  // namespace tessoral
