/*
 * Keeps the picture handed to showSnapshot and makes the one on show from it anew for each size,
 * so repeated resizing does not wear it down. showSnapshot stores the picture, places the window
 * if it has not been placed yet, shows it and renders at once. Later size changes reach
 * renderSnapshot through a short timer that resizeEvent starts. The button, Escape and the timer
 * all run through guarded, so an exception thrown there ends in the error report.
 */
#include "gui/preview/preview_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>

#include "core/app_state.h"
#include "gui/accessibility.h"
#include "gui/focus_ring.h"
#include "gui/shell_services.h"
#include "gui/theme.h"
#include "ui_preview_window.h"

namespace tessoral {

QPoint centredOver(const QRect& owner, QSize outer, QPoint desktopTopLeft) {
    const int left = owner.left() + (owner.width() - outer.width()) / 2;
    const int top = owner.top() + (owner.height() - outer.height()) / 2;
    // Only the left and top edges are held on the desktop. Over an owner at left 50 and 600 wide,
    // a window 800 wide would start at 50 - 100 = -50, so with a desktop starting at 0 it starts
    // at 0.
    return {std::max(left, desktopTopLeft.x()), std::max(top, desktopTopLeft.y())};
}

TForm1b::TForm1b(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1b>()) {
    setWindowFlags(Qt::Window);
    ui_->setupUi(this);
    setFont(theme::pixelFont(theme::kUiFamily, theme::kDialogText));
    ui_->CloseButton->setFont(theme::pixelFont(theme::kUiFamily, theme::kSmallText));
    theme::fill(this, theme::kWindow);
    theme::setColor(this, QPalette::WindowText, theme::kText);
    for (QWidget* panel : {ui_->BottomPanel, ui_->LeftPanel, ui_->RightPanel})
        theme::fill(panel, theme::kSystemWindow);
    resize(784, 561);
    setMinimumSize(600, 400);
    connect(ui_->CloseButton, &QPushButton::clicked, this, guarded([this] { CloseButtonClick(); }));
    // Escape closes it, as the Close button does.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            guarded([this] { CloseButtonClick(); }));
    new FocusRing(this);
    presentWindow(this);
    // Each start() restarts the 40 ms wait, so a drag that sends many resize events ends in one
    // rendering after the last of them.
    resized_.setSingleShot(true);
    resized_.setInterval(40);
    connect(&resized_, &QTimer::timeout, this, guarded([this] { renderSnapshot(); }));
    CreateForm();
}

TForm1b::~TForm1b() = default;

void TForm1b::CreateForm() {
    setWindowTitle(LangText(u"Sign", u"Preview", QStringLiteral("Preview")));
    setAccessibleName(windowTitle());
    ui_->CloseButton->setText(LangText(u"Buttons", u"Close", QStringLiteral("Close")));
}

void TForm1b::CloseButtonClick() {
    close();
}

void TForm1b::showSnapshot(const StampedImage& picture, const QString& info, const QWidget* owner) {
    ui_->InfoLabel->setText(info);
    // Stored before show(), since a resize event that comes with showing looks at snapshot_.
    snapshot_ = picture;
    // Later snapshots leave the window wherever the user has moved it.
    if (!placed_) {
        const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        const QPoint desktop = screen ? screen->availableVirtualGeometry().topLeft() : QPoint();
        const QSize frame = frameGeometry().size() - size();
        // Without an owner the rectangle has no area, so centring lands left of and above the
        // desktop corner and is clamped back onto it.
        const QRect ownerFrame = owner ? owner->frameGeometry() : QRect(desktop, QSize());
        move(centredOver(ownerFrame, size() + frame, desktop));
        placed_ = true;
    }
    show();
    renderSnapshot();  // the layout has given the picture its place; it is painted after this
    raise();
    activateWindow();
}

void TForm1b::renderSnapshot() {
    // Drops a redraw still waiting, for instance from the resize that show() brought: this
    // rendering already covers it.
    resized_.stop();
    ui_->Img->setImage(scaler_.render(snapshot_, ui_->Img->size(), ui_->Img->devicePixelRatioF()));
}

void TForm1b::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Meanwhile the picture on show is stretched, which is quick.
    if (!snapshot_.isNull())
        resized_.start();
}

const QImage& TForm1b::picture() const {
    return ui_->Img->image();
}

QString TForm1b::infoLine() const {
    return ui_->InfoLabel->text();
}

}  // namespace tessoral
