/*
 * Builds the dialog that edits a SignOptions, shows it modally and reads the choices back. The
 * constructor sets texts, radio groups and signal connections once; after that each edit() call
 * loads the caller's options into the widgets, runs the dialog and, on OK, collects a new
 * SignOptions from them. The OK handler holds the dialog open while the picked output lacks a
 * usable folder or suffix. The order of kFormats ties the date box's rows to the format kinds,
 * both when loading and when reading back. outputFolder_ carries the folder from loading to
 * reading, so that an untouched path comes back unchanged.
 */
#include "gui/dialogs/options_dialog.h"

#include <algorithm>

#include <QButtonGroup>

#include "core/app_state.h"
#include "core/stamp/text_fields.h"
#include "gui/shell_services.h"
#include "gui/skin/skin_button.h"
#include "gui/theme.h"
#include "ui_options_dialog.h"

namespace tessoral {

namespace {

// The date format box's entries, in order; the last takes the pattern typed below it.
constexpr DateFormat::Kind kFormats[] = {DateFormat::Kind::Short, DateFormat::Kind::Long,
                                         DateFormat::Kind::Iso, DateFormat::Kind::Pattern};

}  // namespace

TForm5a::TForm5a(QWidget* parent) : SkinnedDialog(parent), ui_(std::make_unique<Ui::TForm5a>()) {
    ui_->setupUi(this);
    CreateForm();
}

// Defined here rather than in the header because unique_ptr needs the complete Ui::TForm5a to
// delete it, and the header only declares that class.
TForm5a::~TForm5a() = default;

// Runs once, from the constructor and after setupUi, since it works on the widgets made there. It
// leaves the options' values alone; showOptions sets those before each showing.
void TForm5a::CreateForm() {
    // Read before the skin is applied, so that stretchSkin gets the size laid out in the form
    // whatever applySkin does to it.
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
    // The spin box clamps what it is given, so a margin above kMaxMargin would be shown, and read
    // back by chosen(), as kMaxMargin.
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
    createDateFormat();
    createOutput();
    const QString quality =
        LangText(u"Options", u"KeepQuality",
                 QStringLiteral("Keep the photo's quality (re-encode only where the text is)"));
    // The accessible name takes the unbroken text; only the visible caption may get a line break
    // below.
    ui_->KeepQualityCheck->setAccessibleName(quality);
    // The whole text goes in first because sizeHint measures the caption as it stands. The break
    // replaces just the space before the last bracket: in the English text that is position 24, so
    // "(re-encode" starts the second line. A text without a bracket gives -1 and stays on one
    // line.
    ui_->KeepQualityCheck->setText(quality);
    // Too long for one line, the explanation in brackets goes on a second.
    if (const qsizetype bracket = quality.lastIndexOf(QLatin1String(" ("));
        bracket > 0 && ui_->KeepQualityCheck->sizeHint().width() > ui_->KeepQualityCheck->width())
        ui_->KeepQualityCheck->setText(QString(quality).replace(bracket, 1, QLatin1Char('\n')));
    ui_->Button1Label->setText(LangText(u"Buttons", u"OK", QStringLiteral("OK")));
    ui_->Button2Label->setText(LangText(u"Buttons", u"Cancel", QStringLiteral("Cancel")));
}

void TForm5a::createDateFormat() {
    // The date choice is a group of its own: radio buttons group by their parent otherwise.
    auto* dates = new QButtonGroup(this);
    dates->addButton(ui_->FileDateCheck);
    dates->addButton(ui_->DateTakenCheck);

    ui_->DateFormatLabel->setText(
        LangText(u"Options", u"DateFormat", QStringLiteral("Date format")));
    ui_->DateFormatLabel->setBuddy(ui_->DateFormatCombo);
    ui_->DateFormatCombo->setAccessibleName(ui_->DateFormatLabel->text());
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    // Must follow the order of the first three kFormats entries, as the loop pairs them by
    // position.
    const std::pair<const char16_t*, const char*> names[] = {
        {u"FormatShort", "Short"}, {u"FormatLong", "Long"}, {u"FormatIso", "ISO 8601"}};
    for (const auto& [key, english] : names) {
        // The box's count before each addItem is the index of the row about to be added: 0 gives
        // Short, 1 Long, 2 Iso. This needs the box to be empty when the loop starts.
        const DateFormat format{kFormats[ui_->DateFormatCombo->count()], {}};
        ui_->DateFormatCombo->addItem(LangText(u"Options", key, QString::fromLatin1(english)) +
                                      QStringLiteral(": ") + format.date(now, locale));
    }
    // This becomes row 3, the place of Pattern in kFormats. The 3 in showSample and the upper
    // bound in chosenDateFormat stand for the same row, so a new format means changing them
    // together.
    ui_->DateFormatCombo->addItem(
        LangText(u"Options", u"FormatOwn", QStringLiteral("Your own (dd.MM.yyyy HH:mm)")));
    ui_->DatePatternEdit->setAccessibleName(
        LangText(u"Options", u"DatePattern", QStringLiteral("Date pattern")));
    ui_->DatePatternEdit->setPlaceholderText(QStringLiteral("dd.MM.yyyy HH:mm"));
    ui_->DateSampleLabel->setAccessibleName(
        LangText(u"Options", u"DateSample", QStringLiteral("Sample")));
    // The locale is captured by value because the connections below outlive this method.
    const auto showSample = [this, locale] {
        const bool own = ui_->DateFormatCombo->currentIndex() == 3;
        ui_->DatePatternEdit->setEnabled(own);
        ui_->DateSampleLabel->setText(
            own ? chosenDateFormat().date(QDateTime::currentDateTime(), locale) : QString());
    };
    // Connected after the rows are in, since adding the first one moves the index from -1 to 0 and
    // would already run showSample.
    connect(ui_->DateFormatCombo, &QComboBox::currentIndexChanged, this, showSample);
    connect(ui_->DatePatternEdit, &QLineEdit::textChanged, this, showSample);

    // Each field brings its own leading space, so the list joins straight onto the label: fields a
    // and b would give " {a} {b}".
    QString fields;
    for (const QString& field : kTextFields)
        fields += QStringLiteral(" {") + field + QLatin1Char('}');
    ui_->FieldsLabel->setFont(theme::resized(ui_->FieldsLabel->font(), theme::kSmallText));
    ui_->FieldsLabel->setText(
        LangText(u"Options", u"Fields", QStringLiteral("Fields for your text:")) + fields);
}

void TForm5a::createOutput() {
    auto* outputs = new QButtonGroup(this);
    outputs->addButton(ui_->ReplaceCheck, int(SignOutput::Replace));
    outputs->addButton(ui_->FolderCheck, int(SignOutput::Folder));
    outputs->addButton(ui_->SuffixCheck, int(SignOutput::Suffix));
    ui_->OutputLabel->setText(LangText(u"Options", u"Output", QStringLiteral("Signed photos")));
    ui_->ReplaceCheck->setText(
        LangText(u"Options", u"Replace", QStringLiteral("Replace the photo")));
    ui_->FolderCheck->setText(
        LangText(u"Options", u"CopyToFolder", QStringLiteral("Save a signed copy in folder:")));
    ui_->SuffixCheck->setText(LangText(u"Options", u"CopyWithSuffix",
                                       QStringLiteral("Save a signed copy beside it, with a "
                                                      "suffix:")));
    const QString folderTitle =
        LangText(u"Options", u"OutputFolder", QStringLiteral("Folder for signed copies"));
    ui_->OutputFolderEdit->setAccessibleName(folderTitle);
    ui_->OutputFolderButton->setAccessibleName(folderTitle);
    ui_->SuffixEdit->setAccessibleName(LangText(u"Options", u"Suffix", QStringLiteral("Suffix")));
    connect(ui_->OutputFolderButton, &QToolButton::clicked, this, [this, folderTitle] {
        const QString chosen =
            shellServices().chooseFolder(folderTitle, ui_->OutputFolderEdit->text());
        // An empty result leaves both the typed folder and the chosen output as they were.
        if (!chosen.isEmpty()) {
            ui_->OutputFolderEdit->setText(chosen);
            ui_->FolderCheck->setChecked(true);
        }
    });
    // Moving from one choice to another emits this twice, for the button going off and the one
    // going on. enableOutput reads the buttons instead of the arguments, so the repeat does no
    // harm.
    connect(outputs, &QButtonGroup::idToggled, this, [this](int, bool) { enableOutput(); });
}

// Disabling a field keeps its text, so chosen() still returns the folder and the suffix when
// another output is picked.
void TForm5a::enableOutput() {
    ui_->OutputFolderEdit->setEnabled(ui_->FolderCheck->isChecked());
    ui_->OutputFolderButton->setEnabled(ui_->FolderCheck->isChecked());
    ui_->SuffixEdit->setEnabled(ui_->SuffixCheck->isChecked());
}

DateFormat TForm5a::chosenDateFormat() const {
    // The index is -1 when no row is selected; the clamp turns that into 0, the Short format, and
    // keeps the array access in range.
    const int index = std::clamp(ui_->DateFormatCombo->currentIndex(), 0, 3);
    if (kFormats[index] != DateFormat::Kind::Pattern)
        return DateFormat{kFormats[index], {}};
    // A pattern of nothing but spaces is passed on as an empty string; any other keeps its outer
    // spaces, which are part of what gets formatted.
    return DateFormat::fromText(ui_->DatePatternEdit->text().trimmed().isEmpty()
                                    ? QString()
                                    : ui_->DatePatternEdit->text());
}

// Only the field of the picked output is checked, so a bad suffix does not block OK while Replace
// is chosen. Returning without accept() keeps exec() running, with the focus on the field to
// correct. Spaces around the folder are ignored: " /photos" passes, "photos" and an empty field do
// not.
void TForm5a::Button1Click() {
    // A copy needs somewhere to go: OK waits for a folder or a suffix that can be used.
    if (ui_->FolderCheck->isChecked() &&
        !ui_->OutputFolderEdit->text().trimmed().startsWith(QLatin1Char('/'))) {
        ui_->OutputFolderEdit->setFocus();
        return;
    }
    if (ui_->SuffixCheck->isChecked() && !isUsableSuffix(ui_->SuffixEdit->text())) {
        ui_->SuffixEdit->setFocus();
        return;
    }
    accept();
}

void TForm5a::Button2Click() {
    reject();
}

bool TForm5a::edit(SignOptions& options) {
    showOptions(options);
    // On Cancel the caller's options are untouched. The widgets keep the abandoned choices, but
    // showOptions overwrites them at the next showing.
    if (exec() != QDialog::Accepted)
        return false;
    const SignOptions now = chosen();
    // Must come before the assignment: it takes the new and the previous options, and `options`
    // holds the previous ones only until the next line.
    writeSignOptions(now, options);
    options = now;
    return true;
}

// Sets each widget that chosen() reads; one left out would carry its state over from an earlier
// showing.
void TForm5a::showOptions(const SignOptions& options) {
    (options.dateTaken ? ui_->DateTakenCheck : ui_->FileDateCheck)->setChecked(true);
    ui_->OutlineCheck->setChecked(options.outline);
    ui_->RelativeSizeCheck->setChecked(options.relativeSize);
    ui_->MarginSpin->setValue(options.margin);
    // Set directly as well, because toggled is silent when the box already has the wanted state. A
    // first showing with an unticked box and relativeSize false would otherwise leave the margin
    // enabled.
    ui_->MarginLabel->setEnabled(options.relativeSize);
    ui_->MarginSpin->setEnabled(options.relativeSize);
    ui_->RemoveLocationCheck->setChecked(options.removeLocation);
    ui_->KeepFileDateCheck->setChecked(options.keepFileDate);
    ui_->KeepInTrashCheck->setChecked(options.keepInTrash);
    // The kind's position in kFormats is its row in the box; Iso, for one, gives 2.
    const int format =
        int(std::find(std::begin(kFormats), std::end(kFormats), options.dateFormat.kind) -
            std::begin(kFormats));
    ui_->DatePatternEdit->setText(options.dateFormat.pattern);
    // currentIndexChanged is emitted only on a real change. The box stands at row 0 after
    // construction, so selecting Short there would not run showSample, and the pattern field would
    // keep its old enabled state. The pattern is set beforehand so that the last sample uses it.
    ui_->DateFormatCombo->setCurrentIndex(-1);  // the sample is shown whichever it is
    ui_->DateFormatCombo->setCurrentIndex(format);
    (options.output == SignOutput::Folder   ? ui_->FolderCheck
     : options.output == SignOutput::Suffix ? ui_->SuffixCheck
                                            : ui_->ReplaceCheck)
        ->setChecked(true);
    ui_->OutputFolderEdit->setText(options.outputFolder.display());
    // Kept beside the displayed text so that chosen() can tell an untouched folder from an edited
    // one.
    outputFolder_ = options.outputFolder;
    ui_->SuffixEdit->setText(options.suffix);
    // Needed when the right output was already checked, as the group then emits nothing.
    enableOutput();
    ui_->KeepQualityCheck->setChecked(options.keepQuality);
}

SignOptions TForm5a::chosen() const {
    SignOptions options{.dateTaken = ui_->DateTakenCheck->isChecked(),
                        .removeLocation = ui_->RemoveLocationCheck->isChecked(),
                        .keepFileDate = ui_->KeepFileDateCheck->isChecked(),
                        .outline = ui_->OutlineCheck->isChecked(),
                        .relativeSize = ui_->RelativeSizeCheck->isChecked(),
                        .keepInTrash = ui_->KeepInTrashCheck->isChecked(),
                        .margin = ui_->MarginSpin->value(),
                        .dateFormat = chosenDateFormat()};
    options.output = ui_->FolderCheck->isChecked()   ? SignOutput::Folder
                     : ui_->SuffixCheck->isChecked() ? SignOutput::Suffix
                                                     : SignOutput::Replace;
    // The folder as it was read keeps its bytes unless another is typed or chosen.
    const QString typed = ui_->OutputFolderEdit->text().trimmed();
    // Text equal to the remembered folder's display form returns that very path; an empty field
    // gives an empty path, and anything else is parsed from its escaped form.
    options.outputFolder = typed == outputFolder_.display()
                               ? outputFolder_
                               : (typed.isEmpty() ? FilePath() : FilePath::fromEscaped(typed));
    options.keepQuality = ui_->KeepQualityCheck->isChecked();
    // An unusable suffix can still get here when another output is picked, since Button1Click
    // checks it only for Suffix; the default then takes its place.
    options.suffix =
        isUsableSuffix(ui_->SuffixEdit->text()) ? ui_->SuffixEdit->text() : kDefaultSuffix;
    return options;
}

CaptionBand TForm5a::captionBand() const {
    // Read from the label at each call, so the band follows the first heading if the form's layout
    // moves it.
    return {ui_->DateLabel->y(), std::nullopt};
}

}  // namespace tessoral
