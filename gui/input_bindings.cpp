/*
 * Turns raw mouse events on a widget into plain callbacks through event filters. Each bind
 * function creates a filter that installs itself on the widget and becomes its child, so Qt
 * deletes it with the widget. The filters only watch: the events still reach the widget.
 */
#include "gui/input_bindings.h"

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
            // Press and release must both be the left button, and the release inside the widget:
            // dragging off before letting go cancels the click.
            const bool click = pressed_ && mouse->button() == Qt::LeftButton &&
                               widget_->rect().contains(mouse->position().toPoint());
            // The second press of a double click arrives as MouseButtonDblClick, so its release
            // finds this false and the handler runs once.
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

class MoveFilter : public QObject {
public:
    MoveFilter(QWidget* widget, std::function<void()> handler)
        : QObject(widget), widget_(widget), handler_(std::move(handler)) {
        // Without tracking, Qt sends move events only while a button is held.
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::MouseMove)
            handler_();
        return false;
    }

private:
    QWidget* widget_;
    std::function<void()> handler_;
};

}  // namespace

void bindClick(QWidget* widget, std::function<void()> handler) {
    new ClickFilter(widget, std::move(handler));
}

void bindMouseMove(QWidget* widget, std::function<void()> handler) {
    new MoveFilter(widget, std::move(handler));
}

}  // namespace tessoral
