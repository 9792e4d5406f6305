#pragma once

#include "gui/skin/skinned_dialog.h"

class QCheckBox;
class QLabel;

namespace tessoral {

// One of the offers shown at exit, all that sets it apart from the other.
struct ExitOfferData {
    const char* product;      // the sibling product, also the section of its texts
    const char* settingName;  // set to false by OK with the box ticked
    const char* downloadUrl;
    const char* skin;
    const char* message1;  // the built-in texts of the three messages
    const char* message2;
    const char* message3;
    bool tintedCheck;                 // the check box's text in the offers' own colour
    void (*layOut)(QDialog* window);  // makes the controls from the offer's layout
};

// The first offer, for Salvetta, and the second, for Purgalo, shown once the first is dismissed
// for good.
extern const ExitOfferData TForm4a;
extern const ExitOfferData TForm4b;

// An offer shown at exit: the sibling product, its download link, and OK writing false to its
// settings value only when the box is ticked.
class ExitOffer : public SkinnedDialog {
    Q_OBJECT

public:
    explicit ExitOffer(const ExitOfferData& offer);

    void CreateForm();
    void InfoLabel3Click();
    void Button1Click();

    const ExitOfferData& offer() const { return offer_; }
    QCheckBox* checkBox() const { return check_; }
    CaptionBand captionBand() const override;

private:
    const ExitOfferData offer_;
    QLabel* info1_ = nullptr;
    QCheckBox* check_ = nullptr;
};

// Which offer an exit shows, from the two settings values; none when both are false.
const ExitOfferData* chooseExitOffer(bool salvetta, bool purgalo);

// Shows the offer due at this exit, if any, modally; the main window is hidden first. Returns
// whether one was shown.
bool runExitOffer(QWidget* mainWindow);

}  // namespace tessoral
