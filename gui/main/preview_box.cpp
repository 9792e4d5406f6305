/*
 * Shows the chosen photo with its stamp in the preview, first as a quick sketch and then from the
 * full photo. load starts a PhotoLoader and keeps its ticket in loading_, where 0 means no load;
 * results come back as signals, and the owner answers them by calling showSketch or showStamped.
 * endLoad or stopLoading closes the load.
 */
#include "gui/main/preview_box.h"

#include <QLabel>

#include "core/app_state.h"
#include "core/stamp/stamp.h"
#include "gui/skin/image_view.h"
#include "gui/theme.h"

namespace tessoral {

PreviewBox::PreviewBox(ImageView* image, QLabel* panel, std::shared_ptr<BitmapPool> pool)
    : QObject(panel),
      image_(image),
      panel_(panel),
      loader_(std::make_unique<PhotoLoader>(std::move(pool))) {
    connect(loader_.get(), &PhotoLoader::sketchReady, this, [this](quint64 ticket) {
        // A result of an earlier load can still arrive: ticket 3 is dropped once loading_ is 4.
        if (ticket != loading_)
            return;
        if (auto sketch = loader_->takeSketch(ticket)) {
            sketch_ = std::move(sketch->picture);
            sketchOf_ = sketch->photoSize;
            Q_EMIT sketchArrived(sketch->dateTaken, sketch->shot);
        }
    });
    connect(loader_.get(), &PhotoLoader::photoReady, this, [this](quint64 ticket) {
        if (ticket != loading_)
            return;
        if (std::optional<PhotoLoader::Photo> photo = loader_->takePhoto(ticket))
            Q_EMIT photoArrived(*photo);
    });
}

PreviewBox::~PreviewBox() = default;

void PreviewBox::load(const FilePath& path) {
    // Dropped first, so that showSketch cannot paint the previous photo while the new one loads.
    sketch_ = QImage();
    setDamageNote(QString());
    // The loader gets device pixels: a 200 x 150 view at ratio 1.5 asks for 300 x 225.
    loading_ = loader_->load(path, image_->size() * image_->devicePixelRatioF());
}

void PreviewBox::stopLoading() {
    setDamageNote(QString());
    if (!loading_)
        return;
    loader_->cancel();
    loading_ = 0;
    sketch_ = QImage();
}

std::optional<PhotoLoader::Photo> PreviewBox::waitForPhoto() {
    if (!loading_)
        return std::nullopt;
    return loader_->waitForPhoto(loading_);
}

PreviewBox::LoadEnd PreviewBox::endLoad() {
    // True if the error was already told for this very load, as with 7 and 7, but not 7 and 0.
    // Both tickets are reset.
    const bool errorTold = std::exchange(loading_, 0) == std::exchange(errorToldFor_, 0);
    const bool sketchShown = !std::exchange(sketch_, QImage()).isNull();
    return {errorTold, sketchShown};
}

void PreviewBox::showStamped(const QImage& photo, const Stamp& stamp, const QString& text) {
    // The stamp goes into picture_, so the photo stays unstamped for the next redraw.
    stampPhoto(picture_, photo, stamp, text);
    image_->setImage(scaler_.render(picture_, image_->size(), image_->devicePixelRatioF()));
}

void PreviewBox::showSketch(const Stamp& stamp, const QString& text) {
    if (sketch_.isNull())
        return;
    // Stamped on a copy, or stamps would pile up in sketch_ with each redraw.
    QImage picture = sketch_.copy();
    stampSketch(picture, sketchOf_, stamp, text);
    const qreal ratio = image_->devicePixelRatioF();
    // Fitted by the full photo's size, not the sketch's own, which may be rounded.
    const QSize fitted = PreviewScaler::fittedSize(sketchOf_, image_->size() * ratio);
    picture = picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(ratio);
    image_->setImage(picture);
}

void PreviewBox::showPicture(const QImage& picture) {
    forgetPicture();
    image_->setImage(picture);
}

void PreviewBox::showNothing() {
    image_->setImage(QImage());
    setCaption(LangText(u"Sign", u"NoPreview", QStringLiteral("You have nothing to view")));
}

void PreviewBox::setCaption(const QString& text) {
    panel_->setText(text);
}

void PreviewBox::setDamageNote(const QString& text) {
    // The note is created with the first text that is not empty, then found by name and reused; an
    // empty text hides it.
    auto* note =
        panel_->findChild<QLabel*>(QStringLiteral("DamageNote"), Qt::FindDirectChildrenOnly);
    if (!note && text.isEmpty())
        return;
    if (!note) {
        note = new QLabel(panel_);
        note->setObjectName(QStringLiteral("DamageNote"));
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignCenter);
        note->setAutoFillBackground(true);
        theme::setColor(note, QPalette::Window, theme::kSystemWindow);
        theme::setColor(note, QPalette::WindowText, theme::kText);
    }
    note->setText(text);
    const QRect inside = panel_->contentsRect();
    const int height = note->heightForWidth(inside.width());
    // Sits on the panel's lower edge: with bottom() 99 and height 30 it starts at 70.
    note->setGeometry(inside.left(), inside.bottom() + 1 - height, inside.width(), height);
    note->raise();  // over the picture
    note->setVisible(!text.isEmpty());
}

}  // namespace tessoral
