#pragma once

#include <QAbstractButton>

#include "gui/skin/image_button.h"

namespace tessoral {

// The keyboard's and the assistive tools' side of a picture button (ImageButton). It lies over
// the button's pictures and caption and lets the pointer through to them, which keep their hover
// and click; it takes the focus in their place, is pressed by Space or Return, and is what a
// screen reader presents: one push button, named, where the pictures and the caption it is made
// of are left out. It follows the pictures when they move, and shows when either shows.
class SkinButton : public QAbstractButton {
    Q_OBJECT

public:
    SkinButton(const ImageButton& button, QWidget* parent);

    // The name assistive tools give it: the caption as it reads now, without a mnemonic's mark;
    // for a button without a caption, the name given here (its hint).
    QString name() const;
    void setName(const QString& name) { name_ = name; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    ImageButton button_;
    QString name_;
};

}  // namespace tessoral
