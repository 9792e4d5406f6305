#include "gui/focus_ring.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>

#include "gui/theme.h"

namespace tessoral {

namespace {

// The ring's width is the frame's margin around its control; it lies above the controls beside
// it, so that a neighbour two pixels away does not hide it.
class RingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_FocusFrame_AboveWidget)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
            return FocusRing::kWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

FocusRing::FocusRing(QWidget* window) : QFocusFrame(window), window_(window) {
    auto* style = new RingStyle(window->style()->name());
    style->setParent(this);
    setStyle(style);
    hide();  // until a control of the window has the focus
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { follow(now); });
    follow(QApplication::focusWidget());
}

void FocusRing::follow(QWidget* focus) {
    if (focus && window_ && focus != window_ && focus->window() == window_)
        setWidget(focus);
    else
        setWidget(nullptr);
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!widget())
        return;
    QPainter painter(this);
    const QRect outer = rect();
    painter.setClipRegion(QRegion(outer) -
                          QRegion(outer.marginsRemoved({kWidth, kWidth, kWidth, kWidth})));
    painter.fillRect(outer, theme::kFocus);
}

}  // namespace tessoral
