#include "gui/dialogs/message_dialogs.h"

#include <algorithm>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QShowEvent>

#include "core/app_state.h"
#include "gui/skin/skin_button.h"
#include "gui/theme.h"
#include "ui_confirmation_dialog.h"
#include "ui_information_dialog.h"

namespace tessoral {

namespace {

const QString kSkin = QStringLiteral("skin_message");

void setTitleFont(QLabel* title) {
    title->setFont(theme::resized(title->font(), theme::kDialogTitle));
}

// The message dialogs' own size, and the room around their message.
constexpr QSize kOwnSize(320, 180);
constexpr int kLeft = 24;
constexpr int kRight = 26;
constexpr int kTop = 66;
constexpr int kBelowText = 24;
constexpr int kButtonHeight = 31;
constexpr int kBottom = 19;
// The skin's caption band and rounded corners keep their size; its plain middle stretches.
constexpr QMargins kSkinFixed(16, kTop - 2, 16, 16);
// Where a button's caption sits on its picture.
constexpr QPoint kCaptionAt(14, 5);

// Puts `message` in `label`, as wide as its longest line needs within what a screen holds (longer
// lines wrap) and as high as its lines, and returns the size of a dialog with the message
// dialogs' margins around it. A message that fits the dialog's two lines keeps its own size.
QSize fitLabel(QLabel* label, const QString& message) {
    constexpr int kNarrowest = 270;
    constexpr int kOwnHeight = 40;
    constexpr int kWidest = 560;
    label->setText(message);
    int width = kNarrowest;
    if (label->heightForWidth(kNarrowest) > kOwnHeight) {
        const QFontMetrics metrics(label->font());
        int widest = 0;
        for (const QString& line : message.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line) + 1);
        width = std::clamp(widest, kNarrowest, kWidest);
    }
    const int height = std::max(label->heightForWidth(width), kOwnHeight);
    label->setGeometry(kLeft, kTop, width, height);
    return {kLeft + width + kRight, kTop + height + kBelowText + kButtonHeight + kBottom};
}

// Moves a button, placed at `own` in a dialog of its own size, to its place in one of `size`:
// as far from the bottom, and as far from the middle.
void placeButton(QSize size, QPoint own, QWidget* normal, QWidget* lit, QWidget* caption) {
    const QPoint at =
        own + QPoint((size.width() - kOwnSize.width()) / 2, size.height() - kOwnSize.height());
    normal->move(at);
    lit->move(at);
    caption->move(at + kCaptionAt);
}

}  // namespace

TForm3a::TForm3a(QWidget* parent) : SkinnedDialog(parent), ui_(std::make_unique<Ui::TForm3a>()) {
    ui_->setupUi(this);
    CreateForm();
}

TForm3a::~TForm3a() = default;

void TForm3a::CreateForm() {
    applySkin(ui_->WndImage, kSkin);
    SkinButton* ok =
        addButton(ui_->Button1A, ui_->Button1B, ui_->Button1Label, [this] { Button1Click(); });
    setKeys(ok, ok);
    setTitleFont(ui_->ActionLabel);
    ui_->ActionLabel->setText(LangText(u"Messages", u"Information", QStringLiteral("Information")));
    ui_->ActionLabel->adjustSize();
    setWindowName(ui_->ActionLabel->text());
    ui_->Button1Label->setText(LangText(u"Buttons", u"OK", QStringLiteral("OK")));
}

void TForm3a::Button1Click() {
    accept();
}

void TForm3a::inform(const QString& message) {
    fitMessage(message);
    exec();
}

void TForm3a::fitMessage(const QString& message) {
    const QSize size = fitLabel(ui_->InfoLabel, message);
    stretchSkin(size, kSkinFixed);
    placeButton(size, QPoint(102, 130), ui_->Button1A, ui_->Button1B, ui_->Button1Label);
}

CaptionBand TForm3a::captionBand() const {
    return {ui_->InfoLabel->y(), std::nullopt};
}

ErrorDialog::ErrorDialog(QWidget* parent) : TForm3a(parent) {
    setWindowTitle(QStringLiteral("Tessoral"));
    form().ActionLabel->setText(LangText(u"Errors", u"Title", QStringLiteral("Error")));
    form().ActionLabel->adjustSize();
    setWindowName(form().ActionLabel->text());
    form().InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A path or a code is worth copying into a bug report.
    form().InfoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void ErrorDialog::report(const QString& message) {
    setMessage(message);
    exec();
}

void ErrorDialog::setMessage(const QString& message) {
    fitMessage(message);
}

TForm3b::TForm3b(QWidget* parent) : SkinnedDialog(parent), ui_(std::make_unique<Ui::TForm3b>()) {
    ui_->setupUi(this);
    CreateForm();
}

TForm3b::~TForm3b() = default;

void TForm3b::CreateForm() {
    applySkin(ui_->WndImage, kSkin);
    SkinButton* yes =
        addButton(ui_->Button1A, ui_->Button1B, ui_->Button1Label, [this] { Button1Click(); });
    SkinButton* no =
        addButton(ui_->Button2A, ui_->Button2B, ui_->Button2Label, [this] { Button2Click(); });
    setKeys(yes, no);
    setTitleFont(ui_->ActionLabel);
    ui_->ActionLabel->setText(
        LangText(u"Messages", u"Confirmation", QStringLiteral("Confirmation")));
    ui_->ActionLabel->adjustSize();
    setWindowName(ui_->ActionLabel->text());
    ui_->Button1Label->setText(LangText(u"Buttons", u"Yes", QStringLiteral("Yes")));
    ui_->Button2Label->setText(LangText(u"Buttons", u"No", QStringLiteral("No")));
}

void TForm3b::ShowForm() {
    A = 2;
}

void TForm3b::Button1Click() {
    A = 1;
    accept();
}

void TForm3b::Button2Click() {
    reject();
}

bool TForm3b::confirm(const QString& question) {
    fitQuestion(question);
    exec();
    return A != 2;
}

void TForm3b::fitQuestion(const QString& question) {
    const QSize size = fitLabel(ui_->InfoLabel, question);
    stretchSkin(size, kSkinFixed);
    placeButton(size, QPoint(40, 130), ui_->Button1A, ui_->Button1B, ui_->Button1Label);
    placeButton(size, QPoint(168, 130), ui_->Button2A, ui_->Button2B, ui_->Button2Label);
}

CaptionBand TForm3b::captionBand() const {
    return {ui_->InfoLabel->y(), std::nullopt};
}

void TForm3b::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        ShowForm();
    SkinnedDialog::showEvent(event);
}

}  // namespace tessoral
