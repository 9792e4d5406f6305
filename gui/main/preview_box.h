#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QObject>

#include "core/run/photo_loader.h"
#include "core/stamp/preview_scaler.h"
#include "core/stamp/stamped_image.h"

class QLabel;

namespace tessoral {

class BitmapPool;
class ImageView;
struct Stamp;

// The preview box under the list: the selected photo read beside the window, a sketch of it
// first, then the photo stamped and shrunk to the box, with a note when it is damaged. The window
// keeps the photo itself and says what to draw.
class PreviewBox : public QObject {
    Q_OBJECT

public:
    // `image` shows the picture, `panel` (its frame) the caption when there is none.
    PreviewBox(ImageView* image, QLabel* panel, std::shared_ptr<BitmapPool> pool);
    ~PreviewBox() override;

    // Starts reading the photo at `path`; the window goes on meanwhile.
    void load(const FilePath& path);
    bool loading() const { return loading_ != 0; }
    // The photo being read is no longer wanted: another command takes the work bitmap over.
    void stopLoading();
    // Waits for the photo being read; nothing when none is.
    std::optional<PhotoLoader::Photo> waitForPhoto();
    // The photo being read is one whose fault a run has reported already.
    void markErrorTold() { errorToldFor_ = loading_; }
    // The load has ended with its photo: whether its fault was told already, and whether its
    // sketch was on show.
    struct LoadEnd {
        bool errorTold;
        bool sketchShown;
    };
    LoadEnd endLoad();

    // Draws `stamp`'s `text` on `photo`, keeping the full-size picture, and shows it fitted.
    void showStamped(const QImage& photo, const Stamp& stamp, const QString& text);
    // While the photo is decoded its sketch stands in for it, stamped where the photo will be.
    // Until the sketch is there, the box keeps what it shows.
    void showSketch(const Stamp& stamp, const QString& text);
    // A picture made elsewhere (a run's); the stamped picture is drawn again when needed.
    void showPicture(const QImage& picture);
    // No photo: the box empty, with its caption; the stamped picture stays until forgotten.
    void showNothing();
    // The caption over an empty box; empty while a photo is on its way.
    void setCaption(const QString& text);
    // The note at the foot of the box that the photo is damaged; empty hides it.
    void setDamageNote(const QString& text);
    // The stamped full-size picture as the last showStamped left it.
    const StampedImage& picture() const { return picture_; }
    void forgetPicture() { picture_.reset(QImage()); }

Q_SIGNALS:
    // The photo being read is there in a sketch, or whole.
    void sketchArrived(const std::optional<QDateTime>& dateTaken, const ShotFacts& shot);
    void photoArrived(const PhotoLoader::Photo& photo);

private:
    ImageView* image_;
    QLabel* panel_;
    std::unique_ptr<PhotoLoader> loader_;
    quint64 loading_ = 0;       // the load the preview waits for, 0 when none
    QImage sketch_;             // its first look, once there
    QSize sketchOf_;            // the size of the photo the sketch shows
    quint64 errorToldFor_ = 0;  // a load of a photo whose fault the run has reported
    StampedImage picture_;
    PreviewScaler scaler_;
};

}  // namespace tessoral
