#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include "core/files/atomic_file.h"
#include "core/run/list_job.h"
#include "core/run/open_request.h"
#include "core/run/photo_loader.h"
#include "core/run/sign_options.h"
#include "core/run/sign_run.h"
#include "core/skin/skin_region.h"
#include "core/stamp/stamp.h"
#include "core/stamp/stamped_image.h"
#include "gui/skin/image_button.h"

class QLabel;
class QRadioButton;
class QShortcut;

namespace Ui {
class TForm1a;
}

namespace tessoral {

class PreviewBox;
class RunView;
class SkinButton;
class TForm1b;
class TForm2a;
class TForm5a;

// The main window: folder and file list, preview box, signature settings and the commands.
class TForm1a : public QWidget {
    Q_OBJECT

public:
    explicit TForm1a(QWidget* parent = nullptr);
    ~TForm1a() override;

    // The large preview window and the About box that this window opens. They are made after it,
    // since they take their texts from the language file it reads; until then, or once they are
    // gone, the preview box and the About button do nothing.
    void setPreviewWindow(TForm1b* window);
    void setAboutBox(TForm2a* box);

    enum class CloseAction { None, Hide, Free, Minimize };

    // The handlers keep the names of their control and event.

    // The window's life: created, shown (reopens the last folder), closed (refused while busy;
    // may show an exit offer), destroyed.
    void CreateForm();
    void ShowForm();
    void CloseForm(CloseAction& action);
    void DestroyForm();

    // The folder and its list: the "..." button and folder box, the scan, a click on an entry,
    // and the "Check on" / "Check off" links.
    void ButtonDirClick();
    void ScanDir(const FilePath& Dir);
    void FListClick();
    void CheckOnClick();
    void CheckOffClick();

    // The signature: where it goes, the text choice, the colour, and the redraw of the preview
    // box; the preview box and its link open the large preview.
    void SetPosition(const QImage& Bmp, const QString& s);
    void PreViewImageClick();
    void TextCheckClick();
    void FontColorPanelClick();
    void PreView();

    // The Options link: the dialog, refused during a run, since its options change how photos are
    // written.
    void OptionsLabelClick();
    const SignOptions& signOptions() const { return options_; }
    // Takes `options` on: the date caption, the size list, and a redraw.
    void setSignOptions(const SignOptions& options);

    // The top buttons (About, Help, Minimize, Close) and the sibling product's link.
    void TopButton1Click();
    void TopButton2Click();
    void TopButton3Click();
    void TopButton4Click();
    void FlipLabel1Click();

    // Sign: the guards and the question, then the run beside the window, with Busy set until it
    // ends. During a run the bottom Close (and Escape) stops it after the photo in hand; closing
    // the window asks.
    void Button1Click();
    void Button2Click();

    // The drag band, and F1 for help.
    CaptionBand WMNCHitTest() const;
    void FormKeyDown(int key);

    // Set while a Sign run goes: the commands that would disturb it do nothing meanwhile.
    bool busy() const { return busy_; }
    void setBusy(bool busy) { busy_ = busy; }
    // The folder listed, ending in '/', and the entry shown in the preview box: its name as the
    // folder holds it and its date as the list shows it; during a run, the photo being signed.
    const FilePath& currentDir() const { return list_.folder; }
    const FilePath& currentFileName() const { return currentFileName_; }
    // The current photo's file date as the list shows it.
    QString currentFileDate() const;
    // Each list entry's date as the list shows it.
    QStringList fileDates() const;
    // The photo shown, clean, as decoded; and where its signature was drawn last.
    const QImage& workBitmap() const { return workBitmap_; }
    QPoint textPosition() const { return textPosition_; }
    // Lists `folder` and shows its first photo, as choosing it does, without remembering it.
    void openFolder(const FilePath& folder);
    // Opens what a second start, a drop or the command line hands over: lists the folder,
    // remembers it as choosing it does, and checks the photos named (the others not), or all.
    // Before the window first shows, the showing opens it in place of the last folder; during a
    // run, or while a dialog is open, it waits until they end. Nothing is signed.
    void openFromOutside(const OpenRequest& request);
    // Shows `photo` as the current entry's photo, dated `fileDate`, as a load leaves it; the
    // next PreView draws on it. For a picture at hand rather than read from the list.
    void setWorkBitmap(const QImage& photo, const QDateTime& fileDate);
    // The Sign run going on, if any.
    SignRun* signRun() const;

    // The selected photo is decoded beside the window; until it is ready the preview box shows a
    // sketch of it. This waits for the photo and shows it, for whatever needs the photo itself.
    void settlePreview();
    bool previewIsSketch() const;
    // The stamped full-size picture behind the preview box, as the last redraw left it; never a
    // sketch: the photo being loaded is waited for.
    const StampedImage& previewPicture();
    QColor signatureColor() const;

Q_SIGNALS:
    // The window has accepted a close request; the program ends with it.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void setLabelText(QLabel* label, const QString& text);
    QString BrowseForFolder(const QString& title, const QString& initial);
    void setAllChecks(bool checked);
    void openWhenFree();
    void openNow(const OpenRequest& request);
    void loadPhoto(int index);
    void showPhoto(PhotoLoader::Photo photo);
    // The signature as the controls set it, for a photo of `photo`'s size; nothing when the size
    // box holds no size.
    std::optional<Stamp> currentStamp() const;
    void fillSizeList(bool relative);
    // The captions that follow the options: "File date" or "Date taken", and the size's unit.
    QString dateCaption() const;
    QString sizeCaption() const;
    // The run's reports.
    void showRunPhoto(int index, const RunPicture& picture);
    void showRunSaved(const SignProgress& progress);
    void endRun(const SignSummary& summary, bool stopped);
    void failRun(const SignRunError& failure);
    void leaveRun();
    // Once a run is over the box shows a clean photo again, for the signature to follow: list
    // entry `row`, read as a selection reads it (`errorTold`: when it cannot be read, the run has
    // said why already), or without one the last photo as the run read it, if the run left it;
    // else nothing. A photo signed in place is stamped already: never shown as clean.
    void showCleanPhoto(int row, bool errorTold = false);
    void showNoPhoto();
    // The list entry's file name as the folder holds it; the entry shows it readably.
    FilePath fileNameAt(int row) const;
    // Each entry's mark as the list shows it now.
    QList<bool> marks() const;
    void fillFontList();
    void showTexts();
    void bindHandlers();
    void bindImageButtons();
    QList<QWidget*> focusChain() const;
    // PosCheck1 to PosCheck6, in the order of the places they stand for.
    QList<QRadioButton*> placeButtons() const;

    // The main window's image buttons, in the order the background resets them.
    enum MainButton { kAbout, kHelp, kMinimize, kClose, kSign, kCloseBottom };

    std::unique_ptr<Ui::TForm1a> ui_;
    // What the window shows: the folder's photos as listed (a run signs no file but the one
    // listed, or as a run of ours left it), and the photo in the box.
    PhotoList list_;
    FilePath currentFileName_;
    QImage workBitmap_;
    // What the current photo tells for its signature; its date taken and shot once it is read.
    PhotoFacts facts_;
    QPoint textPosition_;
    Placement placement_ = Placement::BottomRight;  // the place last checked
    QLocale systemFormat_;
    bool busy_ = false;

    std::shared_ptr<BitmapPool> pool_;  // the decoded photos' memory, the loader's and the run's
    PreviewBox* preview_ = nullptr;     // the box, and the selected photo read for it

    SignOptions options_;
    RunView* runView_ = nullptr;  // the window's side of a run
    QPointer<TForm1b> previewWindow_;
    QPointer<TForm2a> aboutBox_;
    TForm5a* optionsDialog_ = nullptr;        // made at its first use
    std::optional<OpenRequest> pendingOpen_;  // handed over, not yet opened
    ImageButtonSet buttons_;
    QList<SkinButton*> skinButtons_;  // the keyboard's side of buttons_, in the same order
};

}  // namespace tessoral
