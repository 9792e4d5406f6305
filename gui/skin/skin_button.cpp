/*
 * Keeps an unpainted button in step with the pictures and caption it stands for. The constructor
 * installs it as event filter on those parts, and a move, resize, show or hide of one makes
 * follow() take over their joint area and visibility. Key presses end in the clicked signal, which
 * the owner connects to its handler.
 */
#include "gui/skin/skin_button.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>

#include "gui/accessibility.h"
#include "gui/skin/image_view.h"

namespace tessoral {

SkinButton::SkinButton(const ImageButton& button, QWidget* parent)
    : QAbstractButton(parent), button_(button) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::TabFocus);
    // Named as its pictures are, without their letter: "Button1" for Button1A and Button1B.
    QString name = button.normal->objectName();
    if (name.endsWith(QLatin1Char('A')))
        name.chop(1);
    setObjectName(name);
    for (QWidget* part :
         {static_cast<QWidget*>(button.normal), static_cast<QWidget*>(button.highlighted),
          static_cast<QWidget*>(button.label)}) {
        if (!part)
            continue;
        makePresentational(part);
        part->installEventFilter(this);
    }
    // A caption that marks a mnemonic ("&Yes") presses the button.
    if (button.label)
        button.label->setBuddy(this);
    presentSkinButton(this);
    follow();
}

QString SkinButton::name() const {
    if (!button_.label)
        return name_;
    QString caption = button_.label->text();
    // A doubled mark stands for a real ampersand, so it is parked as \x01 while the single marks
    // go: "Save && &Exit" reads "Save & Exit".
    caption.replace(QLatin1String("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
    return caption.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

void SkinButton::paintEvent(QPaintEvent*) {
    // The pictures below show the button; the window's focus ring shows the focus.
}

void SkinButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        // A held key clicks once; its repeats are swallowed here.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

bool SkinButton::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            follow();
            break;
        default:
            break;
    }
    // Only watches: the part still gets its event.
    return false;
}

void SkinButton::follow() {
    QRect area = button_.normal->geometry() | button_.highlighted->geometry();
    if (button_.label)
        area |= button_.label->geometry();
    setGeometry(area);
    const QWidget* parent = parentWidget();
    // isVisibleTo() does not depend on the window being shown yet, so the state is already right
    // when the constructor calls this.
    setVisible(button_.normal->isVisibleTo(parent) || button_.highlighted->isVisibleTo(parent));
    raise();
}

}  // namespace tessoral
