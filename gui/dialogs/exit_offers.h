#pragma once

#include <memory>

#include "gui/skin/skinned_dialog.h"

class QCheckBox;
class QLabel;

namespace Ui {
class TForm4a;
class TForm4b;
}  // namespace Ui

namespace tessoral {

// What the two offers shown at exit share: the sibling product, its settings value and download
// address, the texts, and OK writing false only when the box is ticked.
class ExitOffer : public SkinnedDialog {
    Q_OBJECT

public:
    void InfoLabel3Click(QObject* sender);
    void Button1Click(QObject* sender);

    QCheckBox* checkBox() const { return check_; }
    CaptionBand captionBand() const override;

protected:
    struct Parts {
        ImageView* background;
        QString skin;
        ImageView* buttonA;
        ImageView* buttonB;
        QLabel* buttonLabel;
        QLabel* info1;
        QLabel* info2;
        QLabel* info3;
        QCheckBox* check;
        QLabel* title;
        QString message1;  // the built-in texts of the three messages
        QString message2;
        QString message3;
    };

    ExitOffer(const char* product, const char* settingName, const char* downloadUrl);
    // The window's creation: skin, texts in their order, then the language's adjustments.
    void create(const Parts& parts);

private:
    QString product_;
    QString settingName_;
    QString downloadUrl_;
    QLabel* info1_ = nullptr;
    QCheckBox* check_ = nullptr;
};

// The first offer, for Salvetta.
class TForm4a : public ExitOffer {
    Q_OBJECT

public:
    TForm4a();
    ~TForm4a() override;
    void CreateForm(QObject* sender);

private:
    std::unique_ptr<Ui::TForm4a> ui_;
};

// The second offer, for Purgalo, shown once the first is dismissed for good.
class TForm4b : public ExitOffer {
    Q_OBJECT

public:
    TForm4b();
    ~TForm4b() override;
    void CreateForm(QObject* sender);

private:
    std::unique_ptr<Ui::TForm4b> ui_;
};

inline TForm4a* Form4a = nullptr;
inline TForm4b* Form4b = nullptr;

// Which offer an exit shows, from the two settings values: 1, 2 or 0 for none.
int chooseExitOffer(bool salvetta, bool purgalo);

// Shows the offer due at this exit, if any, modally; the main window is hidden first. Returns
// whether one was shown.
bool runExitOffer(QWidget* mainWindow);

}  // namespace tessoral
