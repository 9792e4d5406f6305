#pragma once

#include <memory>

#include "gui/skin/skinned_dialog.h"

namespace Ui {
class TForm2a;
}

namespace tessoral {

// The About box: the product's name and version, a copyright line, and links to the maker's
// home page and support mail.
class TForm2a : public SkinnedDialog {
    Q_OBJECT

public:
    explicit TForm2a(QWidget* parent = nullptr);
    ~TForm2a() override;

    void CreateForm();
    void HomePageLabel2Click();
    void SupportLabel2Click();
    void Button1Click();

    CaptionBand captionBand() const override;

    // The mail link: the address and the subject, its blank left as it is.
    static QString supportMailLink();

protected:
    // Centred over the main window, kept inside the desktop's top-left edge.
    QPoint firstPosition() const override;

private:
    std::unique_ptr<Ui::TForm2a> ui_;
};

// The copyright line the About box shows when the language file has none.
QString defaultCopyright();

}  // namespace tessoral
