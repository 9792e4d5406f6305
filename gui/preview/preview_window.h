#pragma once

#include <memory>

#include <QWidget>

namespace Ui {
class TForm1b;
}

namespace tessoral {

// The large preview: the stamped photo scaled to the window, with its path and date below. An
// ordinary framed, resizable window that closing only hides; what it shows is a snapshot taken
// by the main window's preview command.
class TForm1b : public QWidget {
    Q_OBJECT

public:
    explicit TForm1b(QWidget* parent = nullptr);
    ~TForm1b() override;

    void CreateForm(QObject* sender);
    void CloseButtonClick(QObject* sender);

    // Shows `picture` and `info`, placing the window over `owner` the first time.
    void showSnapshot(const QImage& picture, const QString& info, const QWidget* owner);

    const QImage& picture() const;
    QString infoLine() const;

private:
    std::unique_ptr<Ui::TForm1b> ui_;
    bool placed_ = false;
};

// The position that centres a window of outer size `outer` over `owner`, kept right of and below
// the desktop's top-left corner.
QPoint centredOver(const QRect& owner, QSize outer, QPoint desktopTopLeft);

inline TForm1b* Form1b = nullptr;

}  // namespace tessoral
