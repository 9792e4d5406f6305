/*
 * Shows at most one offer at program exit and remembers when the user wants no more of it.
 * runExitOffer reads both settings, lets chooseExitOffer pick a record and runs a modal ExitOffer
 * built from it. All that differs between the offers, even the function that makes the controls,
 * sits in ExitOfferData, so one class serves both layouts by finding controls by name.
 * Button1Click writes the setting that the next exit reads.
 */
#include "gui/dialogs/exit_offers.h"

#include <QCheckBox>
#include <QLabel>

#include "core/app_state.h"
#include "core/settings/settings_store.h"
#include "core/stamp/font_list.h"
#include "gui/accessibility.h"
#include "gui/build_settings.h"
#include "gui/input_bindings.h"
#include "gui/shell_services.h"
#include "gui/skin/image_view.h"
#include "gui/skin/skin_button.h"
#include "gui/theme.h"
#include "ui_offer1_dialog.h"
#include "ui_offer2_dialog.h"

namespace tessoral {

namespace {

// Gives every generated form the same function signature, so that a record can hold it as a plain
// pointer. The Layout object is a temporary: the widgets belong to the window and stay, but its
// pointers to them are gone, hence the lookup by name afterwards.
template <typename Layout>
void layOut(QDialog* window) {
    Layout().setupUi(window);
}

// The offer's control named `name`; both layouts name theirs alike.
template <typename T>
T* child(const QWidget* window, const char* name) {
    // The result is null when no descendant has both this name and this type. CreateForm uses most
    // results untested, so a control renamed in one layout must be renamed in the other and in
    // CreateForm too.
    return window->findChild<T*>(QLatin1String(name));
}

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this source file.
const ExitOfferData TForm4a{
    .product = "Salvetta",
    .settingName = "SalvettaWindow",
    .downloadUrl = TESSORAL_SALVETTA_URL,
    .skin = "skin_offer1",
    .message1 = "Are you need to recover deleted files from a flash drive?",
    .message2 =
        "Try Salvetta - software to recover deleted jpg-files from any type of digital "
        "photo cameras and flash drives (mmc,sd,xd,flash card,etc).",
    .message3 = "Download Salvetta now!",
    .tintedCheck = true,
    .layOut = layOut<Ui::TForm4a>,
};

const ExitOfferData TForm4b{
    .product = "Purgalo",
    .settingName = "PurgaloWindow",
    .downloadUrl = TESSORAL_PURGALO_URL,
    .skin = "skin_offer2",
    .message1 = "Are you need a way to keep your private data private?",
    .message2 =
        "If you wipe already deleted files with Purgalo, they cant be restored by any "
        "recovery tools. In addition Purgalo easily recover deleted data from your PC.",
    .message3 = "Download Purgalo now!",
    .tintedCheck = false,
    .layOut = layOut<Ui::TForm4b>,
};

ExitOffer::ExitOffer(const ExitOfferData& offer) : offer_(offer) {
    // runExitOffer keeps the window on the stack, so closing it must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Has to come before CreateForm, which looks up the controls made here.
    offer_.layOut(this);
    CreateForm();
}

// The window's creation: skin, texts in their order, then the language's adjustments.
void ExitOffer::CreateForm() {
    auto* title = child<QLabel>(this, "ActionLabel");
    auto* buttonLabel = child<QLabel>(this, "Button1Label");
    info1_ = child<QLabel>(this, "InfoLabel1");
    auto* info2 = child<QLabel>(this, "InfoLabel2");
    auto* info3 = child<QLabel>(this, "InfoLabel3");
    check_ = child<QCheckBox>(this, "Check1");

    applySkin(child<ImageView>(this, "WndImage"), QLatin1String(offer_.skin));
    SkinButton* ok =
        addButton(child<ImageView>(this, "Button1A"), child<ImageView>(this, "Button1B"),
                  buttonLabel, [this] { Button1Click(); });
    // Its one button is the way out, by Return and Escape alike.
    setKeys(ok, ok);

    title->setFont(theme::resized(title->font(), theme::kLargeText, true));
    title->adjustSize();
    info1_->setFont(theme::resized(info1_->font(), theme::kDialogText, true));
    theme::setColor(info1_, QPalette::WindowText, theme::kOfferHeadline);
    info3->setFont(theme::resized(info3->font(), theme::kDialogText, true, true));
    theme::setColor(info3, QPalette::WindowText, theme::kLink);
    makeLink(info3, guarded([this] { InfoLabel3Click(); }));
    check_->setFont(theme::resized(check_->font(), theme::kSmallText));
    theme::fill(check_, theme::kOfferCheck);

    const QString section = QLatin1String(offer_.product);
    info1_->setText(LangText(section, u"Message1", QString::fromUtf8(offer_.message1)));
    // Read back from the label, so the window is named by the headline in the language shown; the
    // text must be set first.
    setWindowName(info1_->text());
    info2->setText(LangText(section, u"Message2", QString::fromUtf8(offer_.message2)));
    info3->setText(LangText(section, u"Message3", QString::fromUtf8(offer_.message3)));
    // Both offers take this text from the same section, unlike the three messages, which come from
    // the section of the offer's own product.
    check_->setText(
        LangText(u"Salvetta", u"Message4", QStringLiteral("Do not show this window again")));
    buttonLabel->setText(LangText(u"Buttons", u"OK", QStringLiteral("OK")));

    // Adjusts the layout for single languages. Index 2 makes the check box span x = 40 to 320;
    // index 4 sets the second message at 9 points and moves the check box to x = 70 with its size
    // unchanged.
    switch (appState().LangIndex) {
        case 2:
            check_->setGeometry(40, check_->y(), 280, check_->height());
            break;
        case 4:
            info2->setFont(theme::resized(info2->font(), pixelsForPoints(9)));
            check_->move(70, check_->y());
            break;
        default:
            break;
    }
    if (offer_.tintedCheck)
        theme::setColor(check_, QPalette::WindowText, theme::kOfferCheckText);
}

void ExitOffer::InfoLabel3Click() {
    shellServices().open(QUrl(QString::fromUtf8(offer_.downloadUrl)));
}

void ExitOffer::Button1Click() {
    // An unticked box leaves the stored value alone, so the same offer can come up again at the
    // next exit.
    if (check_->isChecked())
        WriteRegBool(RegRoot::CurrentUser, kProgramKey, QLatin1String(offer_.settingName), false);
    accept();
}

CaptionBand ExitOffer::captionBand() const {
    return {info1_->y(), std::nullopt};
}

const ExitOfferData* chooseExitOffer(bool salvetta, bool purgalo) {
    // The first offer wins when both values are true: (true, true) gives TForm4a, (false, true)
    // gives TForm4b and (false, false) gives null.
    return salvetta ? &TForm4a : purgalo ? &TForm4b : nullptr;
}

bool runExitOffer(QWidget* mainWindow) {
    const ExitOfferData* offer = chooseExitOffer(
        ReadRegBool(RegRoot::CurrentUser, kProgramKey, QLatin1String(TForm4a.settingName)),
        ReadRegBool(RegRoot::CurrentUser, kProgramKey, QLatin1String(TForm4b.settingName)));
    if (!offer)
        return false;
    if (mainWindow)
        mainWindow->hide();
    // A new window at each exit, released right after its one showing.
    ExitOffer window(*offer);
    // Blocks until the offer is dismissed. The result is ignored: the function reports that an
    // offer was shown, not how it was closed.
    window.exec();
    return true;
}

}  // namespace tessoral
