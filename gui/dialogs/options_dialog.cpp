#include "gui/dialogs/options_dialog.h"

#include "core/app_state.h"
#include "core/settings/settings_store.h"
#include "gui/skin/skin_button.h"
#include "gui/theme.h"
#include "ui_options_dialog.h"

namespace tessoral {

namespace {

// Each option and the name of its value in the store.
struct StoredOption {
    bool SignOptions::*member;
    const char* name;
};

constexpr StoredOption kStored[] = {
    {&SignOptions::dateTaken, "DateTaken"},       {&SignOptions::removeLocation, "RemoveLocation"},
    {&SignOptions::keepFileDate, "KeepFileDate"}, {&SignOptions::outline, "Outline"},
    {&SignOptions::relativeSize, "RelativeSize"}, {&SignOptions::keepInTrash, "KeepInTrash"},
    {&SignOptions::keepQuality, "KeepQuality"},
};

// The margin's value in the store, in percent of the text's height.
constexpr char kMarginName[] = "Margin";

}  // namespace

SignOptions readSignOptions() {
    SignOptions options;
    for (const StoredOption& option : kStored)
        options.*option.member =
            ReadRegBool(RegRoot::CurrentUser, kProgramKey, QLatin1String(option.name));
    const std::optional<std::int32_t> margin =
        ReadRegDword(RegRoot::CurrentUser, kProgramKey, QLatin1String(kMarginName));
    if (margin && *margin >= 0 && *margin <= kMaxMargin)
        options.margin = *margin;
    return options;
}

void writeSignOptions(const SignOptions& options, const SignOptions& before) {
    for (const StoredOption& option : kStored) {
        if (options.*option.member != before.*option.member)
            WriteRegBool(RegRoot::CurrentUser, kProgramKey, QLatin1String(option.name),
                         options.*option.member);
    }
    if (options.margin != before.margin)
        WriteRegInteger(RegRoot::CurrentUser, kProgramKey, QLatin1String(kMarginName),
                        options.margin);
}

TForm5a::TForm5a(QWidget* parent) : SkinnedDialog(parent), ui_(std::make_unique<Ui::TForm5a>()) {
    ui_->setupUi(this);
    CreateForm();
}

TForm5a::~TForm5a() = default;

void TForm5a::CreateForm() {
    const QSize designed = size();
    applySkin(ui_->WndImage, QStringLiteral("skin_offer2"));
    // The form is taller than the skin by the margin's row: the skin's caption band and corners
    // keep their size, its plain middle stretches.
    stretchSkin(designed, QMargins(16, 70, 16, 16));
    SkinButton* ok =
        addButton(ui_->Button1A, ui_->Button1B, ui_->Button1Label, [this] { Button1Click(); });
    SkinButton* cancel =
        addButton(ui_->Button2A, ui_->Button2B, ui_->Button2Label, [this] { Button2Click(); });
    // The focus starts on the first option, as in any dialog of settings.
    setKeys(ok, cancel, false);
    ui_->ActionLabel->setFont(theme::resized(ui_->ActionLabel->font(), theme::kDialogTitle));

    ui_->ActionLabel->setText(LangText(u"Options", u"Title", QStringLiteral("Options")));
    ui_->ActionLabel->adjustSize();
    setWindowName(ui_->ActionLabel->text());
    ui_->DateLabel->setText(LangText(u"Options", u"Date", QStringLiteral("Date to stamp")));
    ui_->FileDateCheck->setText(LangText(u"Options", u"FileDate", QStringLiteral("File date")));
    ui_->DateTakenCheck->setText(
        LangText(u"Options", u"DateTaken", QStringLiteral("Date taken (else the file date)")));
    ui_->OutlineCheck->setText(
        LangText(u"Options", u"Outline", QStringLiteral("Outline the text")));
    ui_->RelativeSizeCheck->setText(
        LangText(u"Options", u"RelativeSize", QStringLiteral("Size relative to the photo (%)")));
    ui_->MarginLabel->setText(
        LangText(u"Options", u"Margin", QStringLiteral("Margin (% of the text height)")));
    ui_->MarginLabel->setBuddy(ui_->MarginSpin);
    ui_->MarginSpin->setAccessibleName(ui_->MarginLabel->text());
    ui_->MarginSpin->setRange(0, kMaxMargin);
    // The margin only applies to a size relative to the photo.
    connect(ui_->RelativeSizeCheck, &QCheckBox::toggled, this, [this](bool relative) {
        ui_->MarginLabel->setEnabled(relative);
        ui_->MarginSpin->setEnabled(relative);
    });
    ui_->RemoveLocationCheck->setText(
        LangText(u"Options", u"RemoveLocation", QStringLiteral("Remove location (GPS data)")));
    ui_->RemoveLocationCheck->setToolTip(
        LangText(u"Options", u"RemoveLocationTip",
                 QStringLiteral("Removes the GPS coordinates from the Exif and XMP data of the "
                                "signed photos and from their .xmp sidecar files. Place names "
                                "(city, sublocation) stay.")));
    ui_->KeepFileDateCheck->setText(
        LangText(u"Options", u"KeepFileDate", QStringLiteral("Keep the original file dates")));
    ui_->KeepInTrashCheck->setText(
        LangText(u"Options", u"KeepInTrash", QStringLiteral("Keep originals in the Trash")));
    const QString quality =
        LangText(u"Options", u"KeepQuality",
                 QStringLiteral("Keep the photo's quality (re-encode only where the text is)"));
    ui_->KeepQualityCheck->setAccessibleName(quality);
    ui_->KeepQualityCheck->setText(quality);
    // Too long for one line, the explanation in brackets goes on a second.
    if (const qsizetype bracket = quality.lastIndexOf(QLatin1String(" ("));
        bracket > 0 && ui_->KeepQualityCheck->sizeHint().width() > ui_->KeepQualityCheck->width())
        ui_->KeepQualityCheck->setText(QString(quality).replace(bracket, 1, QLatin1Char('\n')));
    ui_->Button1Label->setText(LangText(u"Buttons", u"OK", QStringLiteral("OK")));
    ui_->Button2Label->setText(LangText(u"Buttons", u"Cancel", QStringLiteral("Cancel")));
}

void TForm5a::Button1Click() {
    accept();
}

void TForm5a::Button2Click() {
    reject();
}

bool TForm5a::edit(SignOptions& options) {
    showOptions(options);
    if (exec() != QDialog::Accepted)
        return false;
    const SignOptions now = chosen();
    writeSignOptions(now, options);
    options = now;
    return true;
}

void TForm5a::showOptions(const SignOptions& options) {
    (options.dateTaken ? ui_->DateTakenCheck : ui_->FileDateCheck)->setChecked(true);
    ui_->OutlineCheck->setChecked(options.outline);
    ui_->RelativeSizeCheck->setChecked(options.relativeSize);
    ui_->MarginSpin->setValue(options.margin);
    ui_->MarginLabel->setEnabled(options.relativeSize);
    ui_->MarginSpin->setEnabled(options.relativeSize);
    ui_->RemoveLocationCheck->setChecked(options.removeLocation);
    ui_->KeepFileDateCheck->setChecked(options.keepFileDate);
    ui_->KeepInTrashCheck->setChecked(options.keepInTrash);
    ui_->KeepQualityCheck->setChecked(options.keepQuality);
}

SignOptions TForm5a::chosen() const {
    return SignOptions{.dateTaken = ui_->DateTakenCheck->isChecked(),
                       .removeLocation = ui_->RemoveLocationCheck->isChecked(),
                       .keepFileDate = ui_->KeepFileDateCheck->isChecked(),
                       .outline = ui_->OutlineCheck->isChecked(),
                       .relativeSize = ui_->RelativeSizeCheck->isChecked(),
                       .keepInTrash = ui_->KeepInTrashCheck->isChecked(),
                       .margin = ui_->MarginSpin->value(),
                       .keepQuality = ui_->KeepQualityCheck->isChecked()};
}

CaptionBand TForm5a::captionBand() const {
    return {ui_->DateLabel->y(), std::nullopt};
}

}  // namespace tessoral
