#include "gui/accessibility.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>

#include "gui/input_bindings.h"
#include "gui/skin/skin_button.h"

namespace tessoral {

namespace {

// The link's action, reached by the keys of its label and by assistive tools.
class LinkAction : public QObject {
public:
    LinkAction(QLabel* label, std::function<void()> activate)
        : QObject(label), activate_(std::move(activate)) {
        label->installEventFilter(this);
    }

    void activate() const { activate_(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                if (!key->isAutoRepeat())
                    activate_();
                return true;
            default:
                return false;
        }
    }

private:
    std::function<void()> activate_;
};

class LinkAccessible : public QAccessibleWidget {
public:
    LinkAccessible(QLabel* label, LinkAction* action)
        : QAccessibleWidget(label, QAccessible::Link), action_(action) {}

    QString text(QAccessible::Text kind) const override {
        const auto* label = static_cast<const QLabel*>(widget());
        if (kind == QAccessible::Name)
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        if (kind == QAccessible::Description)
            return label->toolTip();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        // Later, from the event loop: the tool waits for its answer, which would not come
        // before a dialog the link opens were closed.
        if (name == pressAction())
            QMetaObject::invokeMethod(
                action_, [action = action_] { action->activate(); }, Qt::QueuedConnection);
        else
            QAccessibleWidget::doAction(name);
    }

private:
    LinkAction* action_;  // the label's child: it lives as long as the label
};

// A picture button, named by its caption as it reads now.
class SkinButtonAccessible : public QAccessibleWidget {
public:
    explicit SkinButtonAccessible(SkinButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return static_cast<const SkinButton*>(widget())->name();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        // As the toolkit's own buttons do: pressed for a moment, and clicked from the event loop,
        // so that the tool has its answer before a dialog the button opens takes over.
        if (name == pressAction())
            static_cast<SkinButton*>(widget())->animateClick();
        else
            QAccessibleWidget::doAction(name);
    }
};

// Present to the tree, as every child widget is, but neither shown nor read.
class PresentationalAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
};

// Gives `widget` the interface assistive tools see in place of the toolkit's own: the toolkit
// asks its own factories before any installed later, so a QLabel would always be static text.
void present(QWidget* widget, QAccessibleInterface* interface) {
    if (QAccessibleInterface* own = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(own));
    QAccessible::registerAccessibleInterface(interface);
}

}  // namespace

void makeLink(QLabel* label, std::function<void()> activate) {
    label->setFocusPolicy(Qt::TabFocus);
    bindClick(label, activate);
    present(label, new LinkAccessible(label, new LinkAction(label, std::move(activate))));
}

void makePresentational(QWidget* widget) {
    present(widget, new PresentationalAccessible(widget));
}

void presentWindow(QWidget* window) {
    present(window, new QAccessibleWidget(window, QAccessible::Window));
}

void presentSkinButton(SkinButton* button) {
    present(button, new SkinButtonAccessible(button));
}

}  // namespace tessoral
