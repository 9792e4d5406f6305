#pragma once

#include <QFocusFrame>
#include <QPointer>

namespace tessoral {

// The ring that shows which control of a window has the keyboard focus: two pixels wide, just
// outside the control, in one colour that stands out from every ground of that window, where
// the controls' own marks (a dotted line, a tint) vanish on the coloured panels. It follows the
// focus from control to control while the window is active. Assistive tools do not see it.
class FocusRing : public QFocusFrame {
    Q_OBJECT

public:
    explicit FocusRing(QWidget* window);

    static constexpr int kWidth = 2;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(QWidget* focus);

    QPointer<QWidget> window_;
};

}  // namespace tessoral
