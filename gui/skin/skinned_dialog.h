#pragma once

#include <QDialog>

#include "core/skin/skin_region.h"
#include "gui/skin/image_button.h"

class QLabel;

namespace tessoral {

class ImageView;
class SkinFrame;

// What every skinned dialog shares: no frame, the outline and caption band of its skin, picture
// buttons that light up under the pointer, no keyboard of its own (Enter and Escape close
// nothing), and its place: chosen at the first showing, kept where the user leaves it after. The
// place is set before the window system maps the window, so that it knows where the window is
// when the first drag starts.
class SkinnedDialog : public QDialog {
    Q_OBJECT

public:
    explicit SkinnedDialog(QWidget* parent = nullptr);

    void setVisible(bool visible) override;

    ImageButtonSet& buttons() { return buttons_; }

    // The band along the top that drags the dialog, as the controls lie now.
    virtual CaptionBand captionBand() const = 0;

protected:
    // Gives the window its skin, an artwork name: call first in the window's creation, before its
    // texts.
    void applySkin(ImageView* background, const QString& skin);
    // Makes the dialog `size`, its skin stretched to it (see SkinFrame::stretchTo).
    void stretchSkin(QSize size, QMargins fixed);
    // The controls of one button; `handler` runs on a click on any of them.
    int addButton(ImageView* normal, ImageView* highlighted, QLabel* label,
                  std::function<void()> handler);

    // Where the dialog goes the first time it is shown: centred on the whole desktop.
    virtual QPoint firstPosition() const;

    void keyPressEvent(QKeyEvent* event) override;

private:
    ImageButtonSet buttons_;
    SkinFrame* frame_ = nullptr;
    bool placed_ = false;
};

}  // namespace tessoral
