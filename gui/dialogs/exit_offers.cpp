#include "gui/dialogs/exit_offers.h"

#include <QCheckBox>
#include <QLabel>

#include "core/app_state.h"
#include "core/settings/settings_store.h"
#include "core/stamp/font_list.h"
#include "gui/build_settings.h"
#include "gui/input_bindings.h"
#include "gui/shell_services.h"
#include "gui/theme.h"
#include "ui_offer1_dialog.h"
#include "ui_offer2_dialog.h"

namespace tessoral {

ExitOffer::ExitOffer(const char* product, const char* settingName, const char* downloadUrl)
    : product_(QLatin1String(product)),
      settingName_(QLatin1String(settingName)),
      downloadUrl_(QString::fromUtf8(downloadUrl)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void ExitOffer::create(const Parts& p) {
    info1_ = p.info1;
    check_ = p.check;
    applySkin(p.background, p.skin);
    addButton(p.buttonA, p.buttonB, p.buttonLabel, [this] { Button1Click(this); });

    p.title->setFont(theme::resized(p.title->font(), theme::kLargeText, true));
    p.title->adjustSize();
    p.info1->setFont(theme::resized(p.info1->font(), theme::kDialogText, true));
    theme::setColor(p.info1, QPalette::WindowText, theme::kOfferHeadline);
    p.info3->setFont(theme::resized(p.info3->font(), theme::kDialogText, true, true));
    theme::setColor(p.info3, QPalette::WindowText, theme::kLink);
    bindClick(p.info3, guarded([this, p] { InfoLabel3Click(p.info3); }));
    p.check->setFont(theme::resized(p.check->font(), theme::kSmallText));
    theme::fill(p.check, theme::kOfferCheck);

    const QString section = product_;
    p.info1->setText(LangText(section, u"Message1", p.message1));
    p.info2->setText(LangText(section, u"Message2", p.message2));
    p.info3->setText(LangText(section, u"Message3", p.message3));
    p.check->setText(
        LangText(u"Salvetta", u"Message4", QStringLiteral("Do not show this window again")));
    p.buttonLabel->setText(LangText(u"Buttons", u"OK", QStringLiteral("OK")));

    switch (appState().LangIndex) {
        case 2:
            p.check->setGeometry(40, p.check->y(), 280, p.check->height());
            break;
        case 4:
            p.info2->setFont(theme::resized(p.info2->font(), pixelsForPoints(9)));
            p.check->move(70, p.check->y());
            break;
        default:
            break;
    }
}

void ExitOffer::InfoLabel3Click(QObject*) {
    shellServices().open(QUrl(downloadUrl_));
}

void ExitOffer::Button1Click(QObject*) {
    if (check_->isChecked())
        WriteRegBool(RegRoot::CurrentUser, kProgramKey, settingName_, false);
    accept();
}

CaptionBand ExitOffer::captionBand() const {
    return {info1_->y(), std::nullopt};
}

TForm4a::TForm4a()
    : ExitOffer("Salvetta", "SalvettaWindow", TESSORAL_SALVETTA_URL),
      ui_(std::make_unique<Ui::TForm4a>()) {
    Form4a = this;
    ui_->setupUi(this);
    CreateForm(this);
}

TForm4a::~TForm4a() {
    if (Form4a == this)
        Form4a = nullptr;
}

void TForm4a::CreateForm(QObject*) {
    create({ui_->WndImage, QStringLiteral("skin_offer1"), ui_->Button1A, ui_->Button1B,
            ui_->Button1Label, ui_->InfoLabel1, ui_->InfoLabel2, ui_->InfoLabel3, ui_->Check1,
            ui_->ActionLabel,
            QStringLiteral("Are you need to recover deleted files from a flash drive?"),
            QStringLiteral("Try Salvetta - software to recover deleted jpg-files from any type of "
                           "digital photo cameras and flash drives (mmc,sd,xd,flash card,etc)."),
            QStringLiteral("Download Salvetta now!")});
    theme::setColor(ui_->Check1, QPalette::WindowText, theme::kOfferCheckText);
}

TForm4b::TForm4b()
    : ExitOffer("Purgalo", "PurgaloWindow", TESSORAL_PURGALO_URL),
      ui_(std::make_unique<Ui::TForm4b>()) {
    Form4b = this;
    ui_->setupUi(this);
    CreateForm(this);
}

TForm4b::~TForm4b() {
    if (Form4b == this)
        Form4b = nullptr;
}

void TForm4b::CreateForm(QObject*) {
    create({ui_->WndImage, QStringLiteral("skin_offer2"), ui_->Button1A, ui_->Button1B,
            ui_->Button1Label, ui_->InfoLabel1, ui_->InfoLabel2, ui_->InfoLabel3, ui_->Check1,
            ui_->ActionLabel,
            QStringLiteral("Are you need a way to keep your private data private?"),
            QStringLiteral("If you wipe already deleted files with Purgalo, they cant be restored "
                           "by any recovery tools. In addition Purgalo easily recover deleted "
                           "data from your PC."),
            QStringLiteral("Download Purgalo now!")});
}

int chooseExitOffer(bool salvetta, bool purgalo) {
    return salvetta ? 1 : purgalo ? 2 : 0;
}

bool runExitOffer(QWidget* mainWindow) {
    const bool first =
        ReadRegBool(RegRoot::CurrentUser, kProgramKey, QStringLiteral("SalvettaWindow"));
    const bool second =
        ReadRegBool(RegRoot::CurrentUser, kProgramKey, QStringLiteral("PurgaloWindow"));
    const int offer = chooseExitOffer(first, second);
    if (offer == 0)
        return false;
    if (mainWindow)
        mainWindow->hide();
    // A new window at each exit, released right after its one showing.
    std::unique_ptr<ExitOffer> window;
    if (offer == 1)
        window = std::make_unique<TForm4a>();
    else
        window = std::make_unique<TForm4b>();
    window->exec();
    return true;
}

}  // namespace tessoral
