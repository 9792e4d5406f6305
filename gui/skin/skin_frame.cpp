#include "gui/skin/skin_frame.h"

#include <cstdlib>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include "gui/skin/artwork.h"
#include "gui/skin/image_view.h"

namespace tessoral {

namespace {

// A compositing manager owns the selection _NET_WM_CM_Sn of the screen it composites.
bool x11CompositorRuns() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    bool found = false;
    for (int screen = 0; screen < screens && !found; ++screen) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()),
            nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            found = owner && owner->owner != XCB_WINDOW_NONE;
            free(owner);
        }
        free(atom);
    }
    return found;
}

// The outline comes from the 1x picture: the window system scales the region with the window.
QImage keyedSkin(const QString& skin) {
    return QImage(QStringLiteral(":/images/%1.png").arg(skin));
}

// `skin` at `size` layout pixels: its corners as they are, its edges stretched along, its middle
// both ways. Pixels are copied, never blended, so that the key colour stays exactly itself.
QImage stretched(const QImage& skin, QSize size, QMargins fixed) {
    const qreal ratio = skin.devicePixelRatio();
    const QSize from = (QSizeF(skin.size()) / ratio).toSize();
    QImage out((QSizeF(size) * ratio).toSize(), skin.format());
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    const int sourceX[] = {0, fixed.left(), from.width() - fixed.right(), from.width()};
    const int sourceY[] = {0, fixed.top(), from.height() - fixed.bottom(), from.height()};
    const int targetX[] = {0, fixed.left(), size.width() - fixed.right(), size.width()};
    const int targetY[] = {0, fixed.top(), size.height() - fixed.bottom(), size.height()};
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRectF target(QPointF(targetX[column], targetY[row]),
                                QPointF(targetX[column + 1], targetY[row + 1]));
            const QRectF source(QPointF(sourceX[column], sourceY[row]) * ratio,
                                QPointF(sourceX[column + 1], sourceY[row + 1]) * ratio);
            if (!target.isEmpty() && !source.isEmpty())
                painter.drawImage(target, skin, source);
        }
    }
    return out;
}

}  // namespace

SkinFrame::SkinFrame(QWidget* window, ImageView* background, const QString& skin,
                     std::function<CaptionBand()> band)
    : QObject(window),
      window_(window),
      background_(background),
      skin_(skin),
      translucent_(desktopShowsTransparency()),
      band_(std::move(band)) {
    window->setWindowFlag(Qt::FramelessWindowHint);
    if (translucent_) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        window->setAutoFillBackground(false);
    }
    apply(keyedSkin(skin_), artwork(translucent_ ? skin_ + QStringLiteral("_alpha") : skin_));
    window->installEventFilter(this);
}

void SkinFrame::stretchTo(QSize size, QMargins fixed) {
    apply(stretched(keyedSkin(skin_), size, fixed),
          stretched(artwork(translucent_ ? skin_ + QStringLiteral("_alpha") : skin_), size, fixed));
}

void SkinFrame::apply(const QImage& keyed, const QImage& shown) {
    window_->setFixedSize(keyed.size());
    background_->setImage(shown);
    background_->setGeometry(window_->rect());
    window_->setMask(CreateSkinRegion(keyed));
}

SkinFrame::~SkinFrame() {
    if (dragging_)
        qApp->removeEventFilter(this);
}

bool SkinFrame::desktopShowsTransparency() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    return platform == QLatin1String("xcb") && x11CompositorRuns();
}

bool SkinFrame::eventFilter(QObject* watched, QEvent* event) {
    if (dragging_)
        return follow(watched, event);
    if (watched != window_ || event->type() != QEvent::MouseButtonPress)
        return false;
    // Presses on labels and pictures come here too: they take no mouse input of their own.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !band_().contains(mouse->position().toPoint()))
        return false;
    QWindow* handle = window_->windowHandle();
    if (handle && handle->startSystemMove())
        return true;
    dragging_ = true;
    grabOffset_ = mouse->globalPosition().toPoint() - window_->pos();
    qApp->installEventFilter(this);
    return true;
}

bool SkinFrame::follow(QObject* watched, QEvent* event) {
    // Every pointer event reaches a widget, the one under the pointer at the press (and its
    // parents while they pass it on); the window system's window that sees it first is left be.
    const QEvent::Type type = event->type();
    if (!watched->isWidgetType() ||
        (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease))
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseButtonRelease) {
        if (mouse->button() == Qt::LeftButton)
            endDrag();
        return false;  // the widgets finish their press as after any other
    }
    // A release that went elsewhere (a grab taken away) still ends the drag.
    if (!(mouse->buttons() & Qt::LeftButton)) {
        endDrag();
        return false;
    }
    window_->move(mouse->globalPosition().toPoint() - grabOffset_);
    return true;
}

void SkinFrame::endDrag() {
    dragging_ = false;
    qApp->removeEventFilter(this);
}

}  // namespace tessoral
