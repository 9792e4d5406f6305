/*
 * Builds the main window and ties its controls to their handlers. The constructor sets up the
 * skin, fonts and lists, binds the signals and then calls CreateForm, which reads the settings,
 * loads the language file and fills in the texts. From then on a click or change travels from its
 * control through a lambda to a handler of the window, and a change of text, font, size or place
 * ends in PreView. The order of these steps matters: the texts rely on the button lists that
 * bindImageButtons fills, and handlers use busy_ to tell that a run is in progress.
 */
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QSet>
#include <QShortcut>
#include <QTimer>

#include "core/app_state.h"
#include "core/files/journal.h"
#include "core/files/native_name.h"
#include "core/language/lang_file.h"
#include "core/photo/folder_listing.h"
#include "core/photo/jpeg_codec.h"
#include "core/run/photo_loader.h"
#include "core/run/run_report.h"
#include "core/run/sign_command.h"
#include "core/run/sign_run.h"
#include "core/settings/settings_store.h"
#include "core/stamp/font_list.h"
#include "gui/accessibility.h"
#include "gui/build_settings.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/exit_offers.h"
#include "gui/dialogs/help_window.h"
#include "gui/dialogs/options_dialog.h"
#include "gui/focus_ring.h"
#include "gui/input_bindings.h"
#include "gui/main/focus_order.h"
#include "gui/main/main_window.h"
#include "gui/main/preview_box.h"
#include "gui/main/run_view.h"
#include "gui/preview/preview_window.h"
#include "gui/shell_services.h"
#include "gui/skin/artwork.h"
#include "gui/skin/image_view.h"
#include "gui/skin/item_styles.h"
#include "gui/skin/skin_button.h"
#include "gui/skin/skin_frame.h"
#include "gui/theme.h"
#include "ui_main_window.h"

namespace tessoral {

namespace {

// A label that sizes itself to its text keeps its left edge, or its right edge when its text is
// right-aligned.
void autoSize(QLabel* label) {
    // Taken before adjustSize, which changes the width and so loses the old right edge.
    const QRect before = label->geometry();
    label->adjustSize();
    // QRect::right() is the last pixel inside, hence the + 1. A label at x 100 and 50 wide has
    // right() 149; shrunk to 30 it moves to 150 - 30 = 120 and still ends at 149.
    if (label->alignment() & Qt::AlignRight)
        label->move(before.right() + 1 - label->width(), before.top());
}

QImage picture(const char* name) {
    return artwork(QLatin1String(name));
}

}  // namespace

TForm1a::TForm1a(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1a>()) {
    // The pointers in ui_ lead nowhere until setupUi has created the widgets, so nothing may use
    // them before this.
    ui_->setupUi(this);
    // The system draws no frame or title bar here, so minimizing, closing and the rest hang on the
    // skin's own top buttons.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // A folder or photos dropped on the window open as from the command line, on the folder box
    // too (which would take in their names as text).
    setAcceptDrops(true);
    ui_->EditDir->setAcceptDrops(false);
    ui_->WndImage->setImage(QImage(QStringLiteral(":/images/skin_main.png")));
    // The skin picture decides the window's size. This has to come before the centring below,
    // which works from rect().
    resize(ui_->WndImage->image().size());
    // The primary screen can be null, and then the window stays where it is. On a 1920 x 1080
    // screen at the origin, a 600 x 400 window goes to (959, 539) - (299, 199) = (660, 340).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    // Child widgets inherit this font unless they are given one of their own, as some labels are
    // further down.
    setFont(theme::pixelFont(theme::kUiFamily, pixelsForPoints(theme::kMainTextPoints)));
    theme::fill(this, theme::kWindow);
    theme::setColor(this, QPalette::WindowText, theme::kText);

    // The skin covers the whole window, so it must lie beneath its siblings or it would hide them
    // and take their clicks.
    ui_->WndImage->lower();
    ui_->TopButton1A->setImageAutoSize(picture("top_about_a"));
    ui_->TopButton1B->setImageAutoSize(picture("top_about_b"));
    ui_->TopButton2A->setImageAutoSize(picture("top_help_a"));
    ui_->TopButton2B->setImageAutoSize(picture("top_help_b"));
    ui_->TopButton3A->setImageAutoSize(picture("top_minimize_a"));
    ui_->TopButton3B->setImageAutoSize(picture("top_minimize_b"));
    ui_->TopButton4A->setImageAutoSize(picture("top_close_a"));
    ui_->TopButton4B->setImageAutoSize(picture("top_close_b"));
    for (ImageView* button : {ui_->Button1A, ui_->Button2A})
        button->setImageAutoSize(picture("button_a"));
    for (ImageView* button : {ui_->Button1B, ui_->Button2B})
        button->setImageAutoSize(picture("button_b"));

    for (QLabel* label : {ui_->CheckLabel1, ui_->CheckLabel2, ui_->PreViewLabel, ui_->OptionsLabel,
                          ui_->FlipLabel1})
        theme::giveLinkLook(label);
    for (QLabel* label : {ui_->Button1Label, ui_->Button2Label})
        label->setFont(theme::pixelFont(theme::kUiFamily, theme::kDialogText, true));
    ui_->PreFontLabel->setFont(theme::pixelFont(theme::kUiFamily, theme::kLargeText));
    ui_->FontLabel4->setFont(theme::pixelFont(theme::kSampleFamily, theme::kSmallText));

    // The casts give the list one element type: ImagePanel is a label, while the other three are
    // group boxes.
    for (QWidget* panel :
         {static_cast<QWidget*>(ui_->ImagePanel), static_cast<QWidget*>(ui_->PreViewFontPanel),
          static_cast<QWidget*>(ui_->TextPanel), static_cast<QWidget*>(ui_->FontPanel)})
        theme::fill(panel, theme::kPanel);
    // The position buttons show the skin's panel colour through, as the layout has them.
    for (QGroupBox* box : {ui_->PreViewFontPanel, ui_->TextPanel, ui_->FontPanel})
        box->setStyleSheet(theme::panelStyleSheet());

    // With rows of one size, a change to any entry lays the list out without measuring each row.
    ui_->FList->setUniformItemSizes(true);
    // A view does not take ownership of its delegate, so each delegate gets the view as its parent
    // and is deleted with it.
    ui_->FList->setItemDelegate(new FixedHeightDelegate(13, ui_->FList));
    ui_->FontEdit1->setItemDelegate(new FixedHeightDelegate(14, ui_->FontEdit1));
    ui_->FontEdit2->setItemDelegate(new FixedHeightDelegate(14, ui_->FontEdit2));
    // The options are not read yet, so the list starts with sizes that are not relative;
    // CreateForm fills it again if the options ask for relative ones.
    fillSizeList(false);
    // 41 pixels are too narrow for the style's own margins: "128" would show as "12".
    auto* compact = new CompactComboStyle(ui_->FontEdit2->style()->name());
    // setStyle leaves ownership with the caller. With the box as parent, the style lives as long
    // as the box that uses it.
    compact->setParent(ui_->FontEdit2);
    ui_->FontEdit2->setStyle(compact);

    for (QLabel* label : {ui_->FlipLabel1, ui_->FlipLabel2, ui_->FontLabel4})
        autoSize(label);

    // The captions name the boxes beside them: a mnemonic a language file marks in one moves
    // the focus there, and screen readers read the box as labelled by it.
    ui_->LabelDir->setBuddy(ui_->EditDir);
    ui_->FontLabel1->setBuddy(ui_->FontEdit1);
    ui_->FontLabel2->setBuddy(ui_->FontEdit2);
    // The handlers come first, so values that CreateForm puts into the boxes already reach them.
    // bindImageButtons must also run before CreateForm, because showTexts looks up skinButtons_
    // and buttons_ by index.
    bindHandlers();
    bindImageButtons();
    presentWindow(this);
    new FocusRing(this);
    CreateForm();
}

// Connects the signals of the run view, the boxes, the links and the list. The handlers run on
// later events, so members they use, such as preview_, may still be unset here, but must be set
// before the first signal arrives.
void TForm1a::bindHandlers() {
    makeLink(ui_->FlipLabel1, guarded([this] { FlipLabel1Click(); }));
    runView_ = new RunView({ui_->RunProgress, ui_->RunLabel, ui_->Button2Label, this});
    // A stop goes through the same handler as a click on the bottom button, so Button2Click has to
    // serve both cases.
    connect(runView_, &RunView::stopPressed, this, guarded([this] { Button2Click(); }));
    connect(
        runView_, &RunView::photoStarted, this,
        guarded([this](int index, const RunPicture& picture) { showRunPhoto(index, picture); }));
    connect(runView_, &RunView::photoSaved, this,
            guarded([this](const SignProgress& progress) { showRunSaved(progress); }));
    connect(
        runView_, &RunView::ended, this,
        guarded([this](const SignSummary& summary, bool stopped) { endRun(summary, stopped); }));
    connect(runView_, &RunView::failed, this,
            guarded([this](const SignRunError& failure) { failRun(failure); }));
    // One closure serves the text, the font and the size. It runs on changes made by code as well
    // as by the user, so filling a box also redraws the preview.
    const auto redraw = guarded([this] { PreView(); });
    connect(ui_->TextEdit, &QLineEdit::textChanged, this, redraw);
    connect(ui_->FontEdit1, &QComboBox::currentTextChanged, this, redraw);
    connect(ui_->FontEdit2, &QComboBox::currentTextChanged, this, redraw);
    // The six places are one group of their own. Left to themselves, buttons that share a
    // window would take in every radio button below it, the text choice's too, and Space would
    // uncheck the checked place in favour of those.
    auto* places = new QButtonGroup(this);
    for (QRadioButton* check : placeButtons())
        places->addButton(check);
    for (QRadioButton* check : placeButtons()) {
        // Switching places emits toggled twice, once for the button that goes off and once for the
        // one that goes on. Only the second sets the place, so each switch redraws once.
        connect(check, &QRadioButton::toggled, this, [this, check](bool on) {
            if (!on)
                return;
            // Placement counts from 1: the first button of placeButtons() gives 1 and the sixth
            // gives 6. The order of that list must therefore match the enumeration. The button
            // comes from the same list, so indexOf finds it.
            placement_ = static_cast<Placement>(placeButtons().indexOf(check) + 1);
            guarded([this] { PreView(); })();
        });
    }
    // Bound to clicked and not to toggled, so that checking one of these from code does not run
    // the handler.
    for (QRadioButton* check : {ui_->TextCheck1, ui_->TextCheck2}) {
        connect(check, &QRadioButton::clicked, this, guarded([this] { TextCheckClick(); }));
    }
    makeLink(ui_->FontLabel3, guarded([this] { FontColorPanelClick(); }));
    // The arrows beside the link are part of it for the pointer.
    bindClick(ui_->FontLabel4, guarded([this] { FontColorPanelClick(); }));
    makePresentational(ui_->FontLabel4);

    bindClick(ui_->EditDir, guarded([this] { ButtonDirClick(); }));
    connect(ui_->ButtonDir, &QPushButton::clicked, this, guarded([this] { ButtonDirClick(); }));
    // Subfolders are listed or left out at once; the choice is kept for the next start. A run
    // keeps the list it started with.
    connect(ui_->SubfoldersCheck, &QCheckBox::clicked, this, guarded([this](bool on) {
                // By the time clicked arrives the box has already changed, so a refusal has to put
                // the mark back. setChecked does not emit clicked, so this does not call itself
                // again.
                if (busy_) {
                    ui_->SubfoldersCheck->setChecked(!on);
                    return;
                }
                WriteRegBool(RegRoot::CurrentUser, kProgramKey, QStringLiteral("Subfolders"), on);
                // With no folder open yet there is nothing to list, and only the stored setting
                // changes.
                if (!list_.folder.isEmpty())
                    ScanDir(list_.folder);
            }));
    // A run in progress reads each mark when the entry's turn comes.
    connect(ui_->FList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // Without a run, signRun() gives null and the mark lives in the list alone. The row serves
        // as the entry's index in the run, so rows must not be added, removed or reordered while
        // one is going on.
        if (SignRun* run = signRun())
            run->setChecked(ui_->FList->row(item), item->checkState() == Qt::Checked);
    });
    // Follows the current row and not the mouse, so moving through the list with the arrow keys
    // has the same effect as a click.
    connect(ui_->FList, &QListWidget::currentRowChanged, this, guarded([this] { FListClick(); }));
    makeLink(ui_->CheckLabel1, guarded([this] { CheckOnClick(); }));
    makeLink(ui_->CheckLabel2, guarded([this] { CheckOffClick(); }));
    connect(ui_->PreViewImage, &ImageView::clicked, this, guarded([this] { PreViewImageClick(); }));
    makeLink(ui_->PreViewLabel, guarded([this] { PreViewImageClick(); }));
    makeLink(ui_->OptionsLabel, guarded([this] { OptionsLabelClick(); }));

    // Events for these controls pass through the window's eventFilter before the controls see
    // them.
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui_->FList, ui_->PosCheck1, ui_->PosCheck2, ui_->PosCheck3, ui_->PosCheck4,
             ui_->PosCheck5, ui_->PosCheck6, ui_->TextCheck1, ui_->TextCheck2, ui_->TextEdit,
             ui_->FontEdit1, ui_->FontEdit2})
        control->installEventFilter(this);
}

// The order of the rows is a contract: a row's position is the index that showTexts and the frozen
// test use through kAbout, kClose and kCloseBottom. A new button placed between the others would
// shift those behind it.
void TForm1a::bindImageButtons() {
    const std::pair<ImageButton, void (TForm1a::*)()> bound[] = {
        {{ui_->TopButton1A, ui_->TopButton1B}, &TForm1a::TopButton1Click},
        {{ui_->TopButton2A, ui_->TopButton2B}, &TForm1a::TopButton2Click},
        {{ui_->TopButton3A, ui_->TopButton3B}, &TForm1a::TopButton3Click},
        {{ui_->TopButton4A, ui_->TopButton4B}, &TForm1a::TopButton4Click},
        {{ui_->Button1A, ui_->Button1B, ui_->Button1Label}, &TForm1a::Button1Click},
        {{ui_->Button2A, ui_->Button2B, ui_->Button2Label}, &TForm1a::Button2Click},
    };
    // A click on either picture or the caption, or a press by key or tool, runs the handler.
    for (const auto& [button, handler] : bound) {
        // The closure copies the member pointer, since the table it comes from is gone once this
        // function returns.
        const auto click = guarded([this, handler] { (this->*handler)(); });
        for (ImageView* picture : {button.normal, button.highlighted})
            connect(picture, &ImageView::clicked, this, click);
        // The four title buttons are listed without a caption, so there is no label to bind for
        // them.
        if (button.label)
            bindClick(button.label, click);
        // Both lists grow in the same pass, which keeps an index pointing at the same button in
        // buttons_ and in skinButtons_.
        buttons_.addHovered(button);
        auto* key = new SkinButton(button, this);
        connect(key, &SkinButton::clicked, this, click);
        skinButtons_.append(key);
    }
    // During a run both Close buttons keep the look they had: closing is refused then.
    buttons_.frozen = [this](int index) {
        return busy_ && (index == kClose || index == kCloseBottom);
    };
    buttons_.resetOver(ui_->WndImage);
    makePresentational(ui_->WndImage);
}

// The label's width is right only after this call, so whatever is placed beside it has to be moved
// afterwards.
void TForm1a::setLabelText(QLabel* label, const QString& text) {
    label->setText(text);
    autoSize(label);
}

// Clearing and filling the box emit change signals, so the preview may be redrawn more than once
// on the way. If the box is not editable and lacks the default family, setCurrentText changes
// nothing and the first family stays chosen.
void TForm1a::fillFontList() {
    const QStringList families = sortedFontFamilies(QFontDatabase::families());
    ui_->FontEdit1->clear();
    ui_->FontEdit1->addItems(families);
    ui_->FontEdit1->setCurrentText(defaultStampFamily());
}

// Second half of the construction. The language file is loaded before texts are set, the preview
// exists before controls that redraw it are touched, and the options are read before the size list
// is settled.
void TForm1a::CreateForm() {
    AppState& state = appState();

    new SkinFrame(this, ui_->WndImage, QStringLiteral("skin_main"),
                  [this] { return WMNCHitTest(); });

    // This is the directory the program was started in, not necessarily the one it is installed
    // in. The closing slash matters because paths are built by plain joining: "/opt/app" becomes
    // "/opt/app/", then "/opt/app/Languages/" and the file name. The root "/" already ends in one
    // and stays as it is.
    state.AppDir = QDir::currentPath();
    if (!state.AppDir.endsWith(QLatin1Char('/')))
        state.AppDir += QLatin1Char('/');
    systemFormat_ = QLocale::system();

    // Written only when absent, so a value stored earlier survives each start.
    for (const QString& name :
         {QStringLiteral("SalvettaWindow"), QStringLiteral("PurgaloWindow")}) {
        if (!RegValueExists(RegRoot::CurrentUser, kProgramKey, name))
            WriteRegBool(RegRoot::CurrentUser, kProgramKey, name, true);
    }

    // Language numbers start at 1, so a 0 read here becomes 1, while a stored 2 stays 2.
    state.LangIndex = ReadRegInteger(RegRoot::CurrentUser, kProgramKey, QStringLiteral("Language"));
    if (state.LangIndex == 0)
        state.LangIndex = 1;
    state.LangFileName = languageFileName(state.LangIndex);
    state.LangFile = std::make_unique<LanguageFile>(
        LanguageFile::fromPath(state.AppDir + QStringLiteral("Languages/") + state.LangFileName));

    // Shared ownership: the window keeps its own reference while the preview box hands another to
    // its loader.
    pool_ = std::make_shared<BitmapPool>();
    preview_ = new PreviewBox(ui_->PreViewImage, ui_->ImagePanel, pool_);
    connect(preview_, &PreviewBox::sketchArrived, this,
            guarded([this](const std::optional<QDateTime>& dateTaken, const ShotFacts& shot) {
                // The facts are stored before the redraw, so that PreView already works with the
                // date and shot data of the new photo.
                facts_.dateTaken = dateTaken;
                facts_.shot = shot;
                PreView();
            }));
    connect(preview_, &PreviewBox::photoArrived, this,
            guarded([this](const PhotoLoader::Photo& photo) { showPhoto(photo); }));

    // If this changes the button's state, the toggled handler bound earlier sets placement_ and
    // redraws, so the place needs no separate assignment.
    ui_->PosCheck6->setChecked(true);
    fillFontList();
    busy_ = false;
    options_ = readSignOptions();
    if (options_.relativeSize)
        fillSizeList(true);
    showTexts();
    // Language 2 gets a smaller panel caption, 7 points in the window's own family. The damage
    // note that PreviewBox creates inside this panel inherits the size.
    if (appState().LangIndex == 2)
        ui_->ImagePanel->setFont(theme::pixelFont(font().family(), pixelsForPoints(7)));
}

// Every caption, hint and name a screen reader reads, in the program's language.
void TForm1a::showTexts() {
    const QString about = LangText(u"About", u"About", QStringLiteral("About"));
    ui_->TopButton1A->setToolTip(about);
    ui_->TopButton1B->setToolTip(LangText(u"About", u"About", QStringLiteral("About")));
    for (ImageView* button : {ui_->TopButton2A, ui_->TopButton2B})
        button->setToolTip(LangText(u"Buttons", u"Help", QStringLiteral("Help")));
    for (ImageView* button : {ui_->TopButton3A, ui_->TopButton3B})
        button->setToolTip(LangText(u"Buttons", u"Minimize", QStringLiteral("Minimize")));
    for (ImageView* button : {ui_->TopButton4A, ui_->TopButton4B})
        button->setToolTip(LangText(u"Buttons", u"Close", QStringLiteral("Close")));
    ui_->Button1Label->setText(LangText(u"Buttons", u"Sign", QStringLiteral("Sign")));
    ui_->Button2Label->setText(LangText(u"Buttons", u"Close", QStringLiteral("Close")));
    // The title buttons have no caption: their hints name them.
    for (int i = kAbout; i <= kClose; ++i)
        skinButtons_[i]->setName(buttons_.button(i).normal->toolTip());

    setLabelText(ui_->LabelDir, LangText(u"Sign", u"Folder", QStringLiteral("Folder / Files")));
    ui_->SubfoldersCheck->setText(LangText(u"Sign", u"Subfolders", QStringLiteral("Subfolders")));
    ui_->ButtonDir->setToolTip(LangText(u"Sign", u"Folder2", QStringLiteral("Specify folder")));
    ui_->ButtonDir->setAccessibleName(ui_->ButtonDir->toolTip());
    ui_->EditDir->setAccessibleName(LangText(u"Access", u"Folder", QStringLiteral("Folder")));
    ui_->FList->setAccessibleName(LangText(u"Access", u"Files", QStringLiteral("Photos")));

    setLabelText(ui_->CheckLabel1, LangText(u"Buttons", u"CheckOn", QStringLiteral("Check on")));
    setLabelText(ui_->CheckLabel2, LangText(u"Buttons", u"CheckOff", QStringLiteral("Check off")));
    // Placed after both labels are sized, since translations differ in width. With the first label
    // at x 20 and 60 wide, the second starts at 20 + 60 + 8 = 88.
    ui_->CheckLabel2->move(ui_->CheckLabel1->x() + ui_->CheckLabel1->width() + 8,
                           ui_->CheckLabel2->y());

    // PreviewBox::showNothing sets the same text from the same key; change both together.
    ui_->ImagePanel->setText(
        LangText(u"Sign", u"NoPreview", QStringLiteral("You have nothing to view")));
    setLabelText(ui_->PreViewLabel, LangText(u"Sign", u"Preview", QStringLiteral("Preview")));
    setLabelText(ui_->OptionsLabel, LangText(u"Sign", u"Options", QStringLiteral("Options")));

    ui_->TextPanel->setTitle(QLatin1Char(' ') +
                             LangText(u"Sign", u"Signature", QStringLiteral("Signature")) +
                             QLatin1Char(' '));

    ui_->TextCheck1->setText(dateCaption());
    ui_->TextCheck2->setText(LangText(u"Sign", u"Text", QStringLiteral("Your text")));
    // Replaces whatever the box holds and, if that differs, triggers a redraw through textChanged.
    ui_->TextEdit->setText(LangText(u"Sign", u"Text", QStringLiteral("Your text")));
    ui_->TextEdit->setAccessibleName(ui_->TextCheck2->text());
    // Must follow the order of placeButtons(), and so that of Placement: entry 0, "TopCenter",
    // names the button for place 1, and entry 5, "BottomRight", the one for place 6. Otherwise a
    // screen reader would announce the wrong corner.
    const std::pair<const char16_t*, const char*> places[] = {
        {u"TopCenter", "Top center"},   {u"TopLeft", "Top left"},
        {u"TopRight", "Top right"},     {u"BottomCenter", "Bottom center"},
        {u"BottomLeft", "Bottom left"}, {u"BottomRight", "Bottom right"},
    };
    for (int i = 0; i < 6; ++i)
        placeButtons()[i]->setAccessibleName(
            LangText(u"Access", places[i].first, QString::fromLatin1(places[i].second)));

    ui_->FontPanel->setTitle(QLatin1Char(' ') + LangText(u"Sign", u"Font", QStringLiteral("Font")) +
                             QLatin1Char(' '));
    ui_->FontLabel1->setText(LangText(u"Sign", u"Font", QStringLiteral("Font")));
    ui_->FontEdit1->setAccessibleName(ui_->FontLabel1->text());
    ui_->RunProgress->setAccessibleName(
        LangText(u"Access", u"Progress", QStringLiteral("Progress")));

    ui_->FontLabel2->setText(sizeCaption());
    ui_->FontEdit2->setAccessibleName(ui_->FontLabel2->text());
    setLabelText(ui_->FontLabel3, LangText(u"Sign", u"Color", QStringLiteral("Change color")));
    // Depends on the new width of FontLabel3, so it has to follow the setLabelText call above.
    ui_->FontLabel4->move(ui_->FontLabel3->x() + ui_->FontLabel3->width() + 8,
                          ui_->FontLabel4->y());
}

}  // namespace tessoral
