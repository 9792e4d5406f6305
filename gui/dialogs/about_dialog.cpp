/*
 * Builds the About box from its generated form and places it over its owner. The constructor sets
 * fonts, colours and the two links once, then calls CreateForm, which loads the skin, wires the
 * button and fills in the texts. Captions come through LangText, each with a built-in English
 * fallback, while version, home page and support address are fixed at build time. Clicking a link
 * passes a URL to shellServices.
 */
#include "gui/dialogs/about_dialog.h"

#include <QGuiApplication>
#include <QScreen>

#include "core/app_state.h"
#include "gui/accessibility.h"
#include "gui/build_settings.h"
#include "gui/input_bindings.h"
#include "gui/shell_services.h"
#include "gui/skin/skin_button.h"
#include "gui/theme.h"
#include "ui_about_dialog.h"

namespace tessoral {

namespace {

// A label sized to its text that keeps its right edge.
void growLeft(QLabel* label, int rightEdge) {
    // The new width has to be known before the move: with a right edge of 278, a text 60 pixels
    // wide puts the label at x = 218.
    label->adjustSize();
    label->move(rightEdge - label->width(), label->y());
}

}  // namespace

QString defaultCopyright() {
    return QStringLiteral("© 2026 Brovik. All rights reserved.");
}

TForm2a::TForm2a(QWidget* parent) : SkinnedDialog(parent), ui_(std::make_unique<Ui::TForm2a>()) {
    ui_->setupUi(this);
    setFont(theme::pixelFont(theme::kUiFamily, theme::kSmallText));
    theme::setColor(this, QPalette::Window, theme::kAboutBackground);
    ui_->ProgramLabel->setFont(theme::pixelFont(theme::kUiFamily, theme::kProgramName));
    ui_->ProgramLabel->adjustSize();
    ui_->Button1Label->setFont(theme::pixelFont(theme::kUiFamily, theme::kDialogText));
    for (QLabel* link : {ui_->HomePageLabel2, ui_->SupportLabel2}) {
        theme::giveLinkLook(link);
        theme::setColor(link, QPalette::WindowText, theme::kLink);
    }
    makeLink(ui_->HomePageLabel2, guarded([this] { HomePageLabel2Click(); }));
    makeLink(ui_->SupportLabel2, guarded([this] { SupportLabel2Click(); }));
    // Last, because CreateForm fits several labels to their texts, and adjustSize measures with
    // the font in force at that moment.
    CreateForm();
}

TForm2a::~TForm2a() = default;

void TForm2a::CreateForm() {
    applySkin(ui_->WndImage, QStringLiteral("skin_about"));
    SkinButton* close =
        addButton(ui_->Button1A, ui_->Button1B, ui_->Button1Label, [this] { Button1Click(); });
    // One button stands for both keys, so Return and Escape alike end in Button1Click.
    setKeys(close, close);
    setWindowName(LangText(u"About", u"About", QStringLiteral("About")));
    ui_->CopyrightLabel->setText(LangText(u"About", u"Copyright", defaultCopyright()));
    ui_->VersionLabel->setText(LangText(u"About", u"Version", QStringLiteral("Version:")) +
                               QLatin1Char(' ') + QStringLiteral(TESSORAL_VERSION));
    ui_->HomePageLabel1->setText(LangText(u"About", u"Homepage", QStringLiteral("Homepage:")));
    growLeft(ui_->HomePageLabel1, 278);
    ui_->SupportLabel1->setText(LangText(u"About", u"Support", QStringLiteral("Support:")));
    growLeft(ui_->SupportLabel1, 278);
    ui_->HomePageLabel2->setToolTip(
        LangText(u"About", u"Message1", QStringLiteral("Visit to homepage")));
    ui_->SupportLabel2->setToolTip(
        LangText(u"About", u"Message2", QStringLiteral("Send letter to support")));
    ui_->HomePageLabel2->setText(QStringLiteral(TESSORAL_HOMEPAGE_URL));
    ui_->HomePageLabel2->adjustSize();
    ui_->SupportLabel2->setText(QStringLiteral(TESSORAL_SUPPORT_EMAIL));
    ui_->SupportLabel2->adjustSize();
    ui_->Button1Label->setText(LangText(u"Buttons", u"Close", QStringLiteral("Close")));
}

QString TForm2a::supportMailLink() {
    // The literals are joined at compile time, so the build setting must expand to a plain string
    // literal.
    return QStringLiteral("mailto:" TESSORAL_SUPPORT_EMAIL "?subject=Tessoral support");
}

void TForm2a::HomePageLabel2Click() {
    shellServices().open(QUrl(QStringLiteral(TESSORAL_HOMEPAGE_URL)));
}

void TForm2a::SupportLabel2Click() {
    shellServices().open(QUrl(supportMailLink()));
}

void TForm2a::Button1Click() {
    accept();
}

CaptionBand TForm2a::captionBand() const {
    return {ui_->CopyrightLabel->y(), std::nullopt};
}

QPoint TForm2a::firstPosition() const {
    const QWidget* owner = parentWidget();
    if (!owner)
        return SkinnedDialog::firstPosition();
    const QRect over = owner->frameGeometry();
    // An owner 800 wide at x = 100 and a box 400 wide give 100 + 400 / 2 = 300.
    QPoint at(over.left() + (over.width() - width()) / 2,
              over.top() + (over.height() - height()) / 2);
    // The virtual geometry spans all the monitors of the desktop, so its left edge can be
    // negative. Without a screen the limit is (0, 0).
    const QScreen* screen = owner->screen();
    const QPoint desktop = screen ? screen->availableVirtualGeometry().topLeft() : QPoint();
    return {std::max(at.x(), desktop.x()), std::max(at.y(), desktop.y())};
}

}  // namespace tessoral
