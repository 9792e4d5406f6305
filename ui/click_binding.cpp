/*
 * Turns a left press and release on a widget into one handler call, using an event filter that
 * remembers the press until the release. The filter only observes, so the widget still handles its
 * own mouse events.
 */
#include "ui/click_binding.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace tessoral {

namespace {

class ClickFilter : public QObject {
public:
    ClickFilter(QWidget* widget, std::function<void()> handler)
        : QObject(widget), widget_(widget), handler_(std::move(handler)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The widget keeps the mouse while the button is down, so a release outside still
            // arrives here and must be ruled out by position.
            const bool click = pressed_ && mouse->button() == Qt::LeftButton &&
                               widget_->rect().contains(mouse->position().toPoint());
            pressed_ = false;
            if (click)
                handler_();
        }
        return false;
    }

private:
    QWidget* widget_;
    std::function<void()> handler_;
    bool pressed_ = false;
};

}  // namespace

void bindClick(QWidget* widget, std::function<void()> handler) {
    // The widget owns the filter as its QObject parent and deletes it; binding twice runs both
    // handlers.
    new ClickFilter(widget, std::move(handler));
}

}  // namespace tessoral
