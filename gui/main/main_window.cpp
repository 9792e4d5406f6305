#include "gui/main/main_window.h"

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

// The sizes the size box offers in pixels, and as shares of the photo in percent.
const int kPixelSizes[] = {8,  10, 12, 14, 16, 18, 20, 22, 24,  26,  28,  30,
                           36, 42, 48, 54, 60, 72, 84, 96, 104, 112, 120, 128};
constexpr int kDefaultPixelSize = 8;  // "24"
const double kPercentSizes[] = {0.5, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 10, 12, 15, 20};
constexpr int kDefaultPercentSize = 5;  // "3"

}  // namespace

TForm1a::~TForm1a() {
    DestroyForm();
}

void TForm1a::setPreviewWindow(TForm1b* window) {
    previewWindow_ = window;
}

void TForm1a::setAboutBox(TForm2a* box) {
    aboutBox_ = box;
}

void TForm1a::ShowForm() {
    // Photos whose save a crash cut short are finished before any folder is listed.
    if (const Recovered recovered = completePendingCopies(); !recovered.completed.isEmpty() ||
                                                             !recovered.leftAsTheyWere.isEmpty() ||
                                                             !recovered.keptAside.isEmpty()) {
        QStringList texts;
        if (!recovered.completed.isEmpty())
            texts << recoveredText(recovered.completed, true);
        if (!recovered.leftAsTheyWere.isEmpty())
            texts << recoveredText(recovered.leftAsTheyWere, false);
        if (!recovered.keptAside.isEmpty())
            texts << keptAsideText(recovered.keptAside);
        QTimer::singleShot(0, this, [text = texts.join(QStringLiteral("\n\n"))] {
            shellServices().showInformation(text);
        });
    }
    ui_->SubfoldersCheck->setChecked(
        ReadRegBool(RegRoot::CurrentUser, kProgramKey, QStringLiteral("Subfolders")));
    // A folder or photos the program was started on come instead of the last folder.
    if (const std::optional<OpenRequest> start = std::exchange(pendingOpen_, std::nullopt)) {
        openNow(*start);
        return;
    }
    // The store keeps the folder as text, its bytes that are not UTF-8 escaped.
    list_.folder = FilePath::fromEscaped(
        ReadRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir")));
    ui_->EditDir->setText(list_.folder.display());
    if (list_.folder.isEmpty())
        return;
    // File paths are the folder followed by a name: a folder written without its separator (by
    // hand, say) still has to give whole paths.
    list_.folder = list_.folder.asFolder();
    ScanDir(list_.folder);
    if (ui_->FList->count() > 0)
        ui_->FList->setFocus();
}

void TForm1a::CloseForm(CloseAction& action) {
    if (busy_) {
        runView_->askToStop();
        action = CloseAction::None;
        return;
    }
    runExitOffer(this);
}

void TForm1a::DestroyForm() {
    runView_->discard();
    delete std::exchange(preview_, nullptr);  // its reading stopped
    appState().LangFile.reset();
}

void TForm1a::setWorkBitmap(const QImage& photo, const QDateTime& fileDate) {
    preview_->stopLoading();
    workBitmap_ = photo;
    facts_ = PhotoFacts{fileDate, std::nullopt, {}, currentFileName_.display()};
}

QString TForm1a::currentFileDate() const {
    return listDateText(facts_.fileDate, systemFormat_);
}

QStringList TForm1a::fileDates() const {
    QStringList dates;
    dates.reserve(list_.fileTimes.size());
    for (const QDateTime& time : list_.fileTimes)
        dates << listDateText(time, systemFormat_);
    return dates;
}

QString TForm1a::BrowseForFolder(const QString& title, const QString& initial) {
    const QString chosen = shellServices().chooseFolder(title, initial);
    return chosen.isEmpty() ? initial : chosen;
}

void TForm1a::ScanDir(const FilePath& Dir) {
    if (!isDirectory(Dir))
        return;
    const bool subfolders = ui_->SubfoldersCheck->isChecked();
    removeStrayTemporaries(Dir);
    {
        const QSignalBlocker quiet(ui_->FList);  // a scan is no selection by the user
        ui_->FList->clear();
        list_.names.clear();
        list_.fileTimes.clear();
        list_.files.clear();
        // Signed copies of ours in a copies folder inside are left out: never signed again.
        FolderListing listing =
            listPhotos(Dir, ListingOptions{.subfolders = subfolders,
                                           .copiesFolder = options_.output == SignOutput::Folder
                                                               ? options_.outputFolder
                                                               : FilePath()});
        list_.unread = std::move(listing.unread);
        const QList<FolderEntry>& entries = listing.entries;
        // Each folder below is one the run may write to, and is cleaned as this one is.
        if (subfolders) {
            QSet<QByteArray> below;
            for (const FolderEntry& entry : entries) {
                const FilePath in = entry.name.folder();
                if (!in.isEmpty() && !below.contains(in.native())) {
                    below.insert(in.native());
                    removeStrayTemporaries(Dir.joined(in));
                }
            }
        }
        list_.names.reserve(entries.size());
        list_.fileTimes.reserve(entries.size());
        list_.files.reserve(entries.size());
        const QFontMetrics metrics(ui_->FList->font());
        int widest = -1, widestAdvance = -1;
        for (const FolderEntry& entry : entries) {
            // Whole and checked before it joins the list: the view hears of each entry once.
            auto* item = new QListWidgetItem(entry.name.display());
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(isListedCopy(entry.name, options_) ? Qt::Unchecked : Qt::Checked);
            ui_->FList->addItem(item);
            list_.names.append(entry.name);
            list_.fileTimes.append(entry.lastWrite);
            list_.files.append(entry.file);
            if (const int advance = metrics.horizontalAdvance(item->text());
                advance > widestAdvance) {
                widest = ui_->FList->count() - 1;
                widestAdvance = advance;
            }
        }
        static_cast<FixedHeightDelegate*>(ui_->FList->itemDelegate())
            ->setWidestRow(ui_->FList->model()->index(widest, 0));
    }
    preview_->stopLoading();
    preview_->showNothing();
    if (ui_->FList->count() == 0)
        return;
    {
        const QSignalBlocker quiet(ui_->FList);
        ui_->FList->setCurrentRow(0);
    }
    FListClick();
}

void TForm1a::FListClick() {
    if (busy_)
        return;
    preview_->setCaption(
        LangText(u"Sign", u"NoPreview", QStringLiteral("You have nothing to view")));
    const int index = ui_->FList->currentRow();
    if (ui_->FList->count() == 0 || index < 0)
        return;
    if (!isFile(list_.folder.joined(fileNameAt(index))))
        return;
    preview_->setCaption(QString());
    loadPhoto(index);
}

FilePath TForm1a::fileNameAt(int row) const {
    return list_.names.value(row);
}

QList<bool> TForm1a::marks() const {
    QList<bool> marks;
    marks.reserve(ui_->FList->count());
    for (int i = 0; i < ui_->FList->count(); ++i)
        marks << (ui_->FList->item(i)->checkState() == Qt::Checked);
    return marks;
}

bool TForm1a::previewIsSketch() const {
    return preview_->loading();
}

SignRun* TForm1a::signRun() const {
    return runView_->run();
}

// Starts reading list entry `index` for the preview; the window goes on meanwhile. The box shows
// a sketch of the photo first, then the photo itself in the work bitmap.
void TForm1a::loadPhoto(int index) {
    currentFileName_ = fileNameAt(index);
    facts_ = PhotoFacts{list_.fileTimes.value(index), std::nullopt, {}, currentFileName_.display()};
    preview_->load(list_.folder.joined(currentFileName_));
}

void TForm1a::settlePreview() {
    if (std::optional<PhotoLoader::Photo> photo = preview_->waitForPhoto())
        showPhoto(std::move(*photo));
}

void TForm1a::showPhoto(PhotoLoader::Photo photo) {
    const auto [errorTold, sketchShown] = preview_->endLoad();
    if (photo.bitmap.isNull() && errorTold) {
        showNoPhoto();
        return;
    }
    if (photo.bitmap.isNull()) {
        // The photo before stays in the work bitmap, and in the box instead of this one's sketch.
        if (sketchShown)
            PreView();
        throw AppError(photo.error);
    }
    workBitmap_.swap(photo.bitmap);
    facts_.dateTaken = photo.dateTaken;
    facts_.shot = photo.shot;
    // What could be decoded is shown, marked as what a run would refuse.
    preview_->setDamageNote(photo.damage);
    try {
        PreView();
    } catch (const std::bad_alloc&) {
        throw notEnoughMemoryFor(list_.folder.joined(currentFileName_).display());
    }
}

const StampedImage& TForm1a::previewPicture() {
    settlePreview();
    return preview_->picture();
}

void TForm1a::CheckOnClick() {
    setAllChecks(true);
}

void TForm1a::CheckOffClick() {
    setAllChecks(false);
}

void TForm1a::setAllChecks(bool checked) {
    if (busy_ || ui_->FList->count() == 0)
        return;
    // One pass, with no yield: Sign, or a new listing, can never come between two marks. Marked
    // quietly, the view and the screen reader hear of the change once, not once an entry, which
    // keeps the pass well under a frame for 10,000 entries. No run is going to hear of each mark.
    QAbstractItemModel* model = ui_->FList->model();
    const int count = ui_->FList->count();
    {
        const QSignalBlocker quiet(model);
        for (int i = 0; i < count; ++i)
            ui_->FList->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    Q_EMIT model->dataChanged(model->index(0, 0), model->index(count - 1, 0), {Qt::CheckStateRole});
}

void TForm1a::PreViewImageClick() {
    if (busy_ || !previewWindow_)
        return;
    settlePreview();
    const FilePath path = list_.folder.joined(currentFileName_);
    if (preview_->picture().isNull() || !isFile(path))
        return;
    const QString info = path.display() + QStringLiteral(" (") +
                         LangText(u"Sign", u"Created", QStringLiteral("created")) +
                         QLatin1Char(' ') + currentFileDate() + QStringLiteral(").");
    previewWindow_->showSnapshot(preview_->picture(), info, this);
}

void TForm1a::Button1Click() {
    if (busy_ || ui_->FList->count() == 0)
        return;
    ListJob made = makeListJob(list_, marks(), options_);
    if (made.checked() == 0) {
        shellServices().showInformation(
            LangText(u"Sign", u"Message1", QStringLiteral("Please select files!")));
        return;
    }
    if (ui_->TextCheck2->isChecked() && ui_->TextEdit->text().isEmpty()) {
        shellServices().showInformation(
            LangText(u"Sign", u"Message2", QStringLiteral("Please enter text!")));
        return;
    }
    const std::optional<Stamp> stamp = currentStamp();
    if (!stamp)
        return;

    if (!runView_->askBeforeRun(made, options_))
        return;
    preview_->stopLoading();  // the run reads the photos itself
    busy_ = true;
    runView_->start(std::move(made), *stamp, pool_, ui_->PreViewImage->size(),
                    ui_->PreViewImage->devicePixelRatioF());
}

// The photo whose turn it is shows in the box as it is signed.
void TForm1a::showRunPhoto(int index, const RunPicture& picture) {
    currentFileName_ = fileNameAt(index);
    facts_ = PhotoFacts{list_.fileTimes.value(index), picture.dateTaken, picture.shot,
                        currentFileName_.display()};
    // Without the clean photo, a redraw meanwhile leaves the box to the run's picture.
    workBitmap_ = picture.photo;
    if (const std::optional<Stamp> stamp = currentStamp())
        ui_->PreFontLabel->setText(stamp->textFor(facts_));
    preview_->showPicture(picture.box);  // stamped again when something needs it
}

void TForm1a::showRunSaved(const SignProgress& progress) {
    progress.listAnew(list_.files);
    runView_->countSaved(progress, list_.files);
}

// However the run ends, the window takes commands again afterwards.
void TForm1a::leaveRun() {
    busy_ = false;
    runView_->leave();
    // What was handed to the window during the run, once the run's message is read.
    QTimer::singleShot(0, this, &TForm1a::openWhenFree);
}

void TForm1a::endRun(const SignSummary& summary, bool stopped) {
    leaveRun();
    // Stopped, the box moves on to where a new run would begin. Done, it keeps the last photo
    // as the run read it, when the run left its clean picture.
    showCleanPhoto(stopped || workBitmap_.isNull()
                       ? nextToSign(list_, marks(), runView_->signedInRun(), options_)
                       : -1);
    if (previewWindow_)
        previewWindow_->close();
    shellServices().showInformation(runView_->endText(summary, stopped));
    if (stopped)
        return;
    // The folder that holds the signed photos.
    shellServices().open(fileUrl(
        options_.output == SignOutput::Folder ? options_.outputFolder.asFolder() : list_.folder));
}

void TForm1a::failRun(const SignRunError& failure) {
    const int row = failure.index();
    const FilePath path = list_.folder.joined(fileNameAt(row));
    leaveRun();
    // The photo the run ended at is left as it was: it is shown as a selection shows it, with
    // the report naming it. Should its file not be the one listed, the run may have reached it.
    const bool untouched =
        row < list_.files.size() && list_.files[row].sameAs(fileEntry(path).file);
    {
        const QSignalBlocker quiet(ui_->FList);
        if (row < ui_->FList->count())
            ui_->FList->setCurrentRow(row);
    }
    workBitmap_ = QImage();  // whichever photo the run left, it is not the one selected
    showCleanPhoto(untouched ? row : -1, true);
    throw failure.withPath(path.display());
}

void TForm1a::showCleanPhoto(int row, bool errorTold) {
    if (row < 0 && !workBitmap_.isNull()) {
        PreView();
        return;
    }
    workBitmap_ = QImage();
    preview_->forgetPicture();
    if (row >= 0) {
        {
            const QSignalBlocker quiet(ui_->FList);
            ui_->FList->setCurrentRow(row);
        }
        FListClick();
        if (errorTold)
            preview_->markErrorTold();
    }
    if (!preview_->loading())
        showNoPhoto();
}

void TForm1a::showNoPhoto() {
    workBitmap_ = QImage();
    preview_->forgetPicture();
    preview_->showNothing();
}

void TForm1a::Button2Click() {
    if (busy_) {
        runView_->stop();
        return;
    }
    TopButton4Click();
}

QColor TForm1a::signatureColor() const {
    return ui_->FontLabel4->palette().color(QPalette::WindowText);
}

std::optional<Stamp> TForm1a::currentStamp() const {
    const std::optional<StampSize> size =
        StampSize::parse(ui_->FontEdit2->currentText(), options_.relativeSize, systemFormat_);
    if (!size)
        return std::nullopt;
    return Stamp{
        .text = ui_->TextCheck1->isChecked() ? Stamp::Text::Date : Stamp::Text::Own,
        .ownText = ui_->TextEdit->text(),
        .family = ui_->FontEdit1->currentText(),
        .size = *size,
        .color = signatureColor(),
        .placement = placement_,
        .outline = options_.outline,
        .preferDateTaken = options_.dateTaken,
        .dateFormat = options_.dateFormat,
        .locale = systemFormat_,
        .margin = options_.margin,
    };
}

void TForm1a::fillSizeList(bool relative) {
    // The list is rebuilt in one go: no redraw with a pixel size read as a share, or the reverse.
    const QSignalBlocker quiet(ui_->FontEdit2);
    ui_->FontEdit2->clear();
    if (relative) {
        for (double percent : kPercentSizes)
            ui_->FontEdit2->addItem(systemFormat_.toString(percent));
        ui_->FontEdit2->setCurrentIndex(kDefaultPercentSize);
    } else {
        for (int pixels : kPixelSizes)
            ui_->FontEdit2->addItem(QString::number(pixels));
        ui_->FontEdit2->setCurrentIndex(kDefaultPixelSize);
    }
}

void TForm1a::SetPosition(const QImage& Bmp, const QString& s) {
    if (const std::optional<Stamp> stamp = currentStamp())
        textPosition_ = stampPosition(*stamp, Bmp.size(), s);
}

void TForm1a::TextCheckClick() {
    ui_->TextEdit->setEnabled(ui_->TextCheck2->isChecked());
    PreView();
}

void TForm1a::FontColorPanelClick() {
    if (const auto chosen = shellServices().chooseColor(signatureColor())) {
        theme::setColor(ui_->FontLabel4, QPalette::WindowText, *chosen);
        PreView();
    }
}

void TForm1a::PreView() {
    const std::optional<Stamp> stamp = currentStamp();
    if (!stamp)
        return;
    // A run going on stamps its next photo with the signature as it is now.
    if (SignRun* run = signRun())
        run->setStamp(*stamp);
    const QString text = stamp->textFor(facts_);

    // The sample shows the text exactly as it is stamped, "&" included.
    ui_->PreFontLabel->setFont(theme::pixelFont(stamp->family, theme::kLargeText));
    theme::setColor(ui_->PreFontLabel, QPalette::WindowText, stamp->color);
    ui_->PreFontLabel->setText(text);

    if (preview_->loading()) {
        preview_->showSketch(*stamp, text);
        return;
    }
    if (workBitmap_.isNull())
        return;
    SetPosition(workBitmap_, text);
    preview_->showStamped(workBitmap_, *stamp, text);
}

void TForm1a::OptionsLabelClick() {
    if (busy_)
        return;
    if (!optionsDialog_)
        optionsDialog_ = new TForm5a(this);
    SignOptions options = options_;
    if (optionsDialog_->edit(options))
        setSignOptions(options);
}

QString TForm1a::dateCaption() const {
    return options_.dateTaken ? LangText(u"Sign", u"DateTaken", QStringLiteral("Date taken"))
                              : LangText(u"Sign", u"Date", QStringLiteral("File date"));
}

QString TForm1a::sizeCaption() const {
    return options_.relativeSize ? LangText(u"Sign", u"SizePercent", QStringLiteral("Size %"))
                                 : LangText(u"Sign", u"Size", QStringLiteral("Size"));
}

void TForm1a::setSignOptions(const SignOptions& options) {
    const bool relativeChanged = options.relativeSize != options_.relativeSize;
    const bool copiesChanged =
        options.output != options_.output || options.suffix != options_.suffix;
    // Our copies in a copies folder inside the listed tree are left out of the list.
    const auto copiesFolder = [](const SignOptions& o) {
        return o.output == SignOutput::Folder ? o.outputFolder : FilePath();
    };
    const bool listAgain = copiesFolder(options) != copiesFolder(options_) &&
                           ui_->SubfoldersCheck->isChecked() && ui_->FList->count() > 0;
    options_ = options;
    if (listAgain)
        ScanDir(list_.folder);
    // Copies that a new suffix names are unchecked at once, as a new listing would have them.
    if (copiesChanged) {
        for (int i = 0; i < ui_->FList->count(); ++i) {
            if (isListedCopy(fileNameAt(i), options_))
                ui_->FList->item(i)->setCheckState(Qt::Unchecked);
        }
    }
    ui_->TextCheck1->setText(dateCaption());
    ui_->FontLabel2->setText(sizeCaption());
    ui_->FontEdit2->setAccessibleName(ui_->FontLabel2->text());
    if (relativeChanged)
        fillSizeList(options_.relativeSize);
    PreView();
}

void TForm1a::TopButton1Click() {
    if (busy_ || !aboutBox_)
        return;
    aboutBox_->exec();
}

void TForm1a::FlipLabel1Click() {
    shellServices().open(QUrl(QStringLiteral(TESSORAL_KELVARO_URL)));
}

void TForm1a::TopButton2Click() {
    openHelp(this, appState().AppDir + QStringLiteral("Tessoral.chm"));
}

void TForm1a::TopButton3Click() {
    // Every window of the program leaves the screen, as one application minimised.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !window->isMinimized())
            window->showMinimized();
    }
}

void TForm1a::TopButton4Click() {
    if (busy_) {
        runView_->askToStop();
        return;
    }
    close();
}

CaptionBand TForm1a::WMNCHitTest() const {
    return {40, ui_->TopButton1A->x() - 10};
}

void TForm1a::FormKeyDown(int key) {
    if (key == Qt::Key_F1)
        TopButton2Click();
}

void TForm1a::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A restore from the taskbar is not a new showing.
    if (!event->spontaneous())
        guarded([this] { ShowForm(); })();
}

void TForm1a::closeEvent(QCloseEvent* event) {
    CloseAction action = CloseAction::Hide;
    CloseForm(action);
    if (action == CloseAction::None) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT closed();
}

QList<QRadioButton*> TForm1a::placeButtons() const {
    return {ui_->PosCheck1, ui_->PosCheck2, ui_->PosCheck3,
            ui_->PosCheck4, ui_->PosCheck5, ui_->PosCheck6};
}

// Tab visits the controls as they read, top to bottom and left to right, then the title buttons;
// of each radio group one button, the checked one, as the keyboard user expects.
QList<QWidget*> TForm1a::focusChain() const {
    return {ui_->EditDir,
            ui_->ButtonDir,
            ui_->SubfoldersCheck,
            ui_->FList,
            ui_->CheckLabel1,
            ui_->CheckLabel2,
            checkedOf({ui_->PosCheck1, ui_->PosCheck2, ui_->PosCheck3, ui_->PosCheck4,
                       ui_->PosCheck5, ui_->PosCheck6}),
            ui_->OptionsLabel,
            ui_->PreViewLabel,
            checkedOf({ui_->TextCheck1, ui_->TextCheck2}),
            ui_->TextEdit,
            ui_->FontEdit1,
            ui_->FontEdit2,
            ui_->FontLabel3,
            skinButtons_[kSign],
            skinButtons_[kCloseBottom],
            ui_->FlipLabel1,
            skinButtons_[kAbout],
            skinButtons_[kHelp],
            skinButtons_[kMinimize],
            skinButtons_[kClose]};
}

bool TForm1a::focusNextPrevChild(bool next) {
    if (const std::optional<bool> moved = moveFocusAlong(focusChain(), focusWidget(), next))
        return *moved;
    return QWidget::focusNextPrevChild(next);
}

bool TForm1a::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* press = static_cast<QKeyEvent*>(event);
        const int key = press->key();
        guarded([&] { FormKeyDown(key); })();
        auto* place = qobject_cast<QRadioButton*>(watched);
        if (place && placeButtons().contains(place) &&
            !(press->modifiers() & ~Qt::KeypadModifier) && movePlace(placeButtons(), place, key))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tessoral
