#pragma once

#include <QDialog>

#include "core/skin/skin_region.h"
#include "gui/skin/image_button.h"

class QLabel;

namespace tessoral {

class ImageView;
class SkinButton;
class SkinFrame;

// What every skinned dialog shares: no frame, the outline and caption band of its skin, picture
// buttons that light up under the pointer and take the keyboard focus, the keys of a dialog
// (Return presses the default button, Escape the cancelling one), a focus ring, and its place:
// chosen at the first showing, kept where the user leaves it after. The place is set before the
// window system maps the window, so that it knows where the window is when the first drag starts.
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
    // The controls of one button; `handler` runs on a click on any of them, or when the button
    // is pressed by the keyboard or an assistive tool. It is named by its caption.
    SkinButton* addButton(ImageView* normal, ImageView* highlighted, QLabel* label,
                          std::function<void()> handler);
    // Return presses `defaultButton` (unless another button has the focus, which Return presses),
    // and Escape presses `cancelButton`; a dialog of one button gives it for both. The default
    // button has the focus each time the dialog shows, unless `focusDefault` is false.
    void setKeys(SkinButton* defaultButton, SkinButton* cancelButton, bool focusDefault = true);
    // The name assistive tools give the window, in the program's language.
    void setWindowName(const QString& name);

    // Where the dialog goes the first time it is shown: centred on the whole desktop.
    virtual QPoint firstPosition() const;

    void keyPressEvent(QKeyEvent* event) override;

private:
    ImageButtonSet buttons_;
    SkinFrame* frame_ = nullptr;
    SkinButton* defaultButton_ = nullptr;
    SkinButton* cancelButton_ = nullptr;
    bool focusDefault_ = true;
    bool placed_ = false;
};

}  // namespace tessoral
