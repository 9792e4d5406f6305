#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include "core/files/atomic_file.h"
#include "core/run/photo_loader.h"
#include "core/run/run_report.h"
#include "core/run/sign_options.h"
#include "core/skin/skin_region.h"
#include "core/stamp/preview_scaler.h"
#include "core/stamp/signature_layout.h"
#include "core/stamp/stamped_image.h"
#include "gui/skin/image_button.h"
#include "gui/taskbar_progress.h"

class QLabel;
class QShortcut;

namespace Ui {
class TForm1a;
}

namespace tessoral {

struct SignatureStyle;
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

    // Event handlers, named after their control and event.

    // The window's life: created, shown (reopens the last folder), closed (refused while busy;
    // may show an exit offer), destroyed.
    void CreateForm();
    void ShowForm();
    void CloseForm(CloseAction& action);
    void DestroyForm();

    // The folder and its list: the "..." button and folder box, the scan, a click on an entry,
    // and the "Check on" / "Check off" links.
    void ButtonDirClick();
    void ScanDir(const QString& Dir);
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

    // Sign: the guards and the question, then the run, with Busy set throughout. During a run
    // the bottom Close (and Escape) stops it after the photo in hand; closing the window asks.
    void Button1Click();
    void Button2Click();

    // The drag band, and F1 for help.
    CaptionBand WMNCHitTest() const;
    void FormKeyDown(int& key, Qt::KeyboardModifiers shift);

    // The selected photo is decoded beside the window; until it is ready the preview box shows a
    // sketch of it. This waits for the photo and shows it, for whatever needs the photo itself.
    void settlePreview();
    bool previewIsSketch() const { return loading_ != 0; }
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
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void setLabelText(QLabel* label, const QString& text);
    QString BrowseForFolder(const QString& title, const QString& initial);
    void setAllChecks(bool checked);
    void loadPhoto(int index);
    void takeSketch(quint64 ticket);
    void takePhoto(quint64 ticket);
    void showPhoto(PhotoLoader::Photo photo);
    void stopLoading();
    void showSketch(const QString& text, const SignatureStyle& style);
    // The size box's choice in pixels on a photo of `photo`'s size; nothing when it is no size.
    std::optional<int> sizeInPixels(QSize photo) const;
    void fillSizeList(bool relative);
    // The captions that follow the options: "File date" or "Date taken", and the size's unit.
    QString dateCaption() const;
    QString sizeCaption() const;
    std::optional<Placement> checkedPlacement() const;
    RunWords runWords() const;
    void showRunProgress(int done, int total, qint64 elapsedMs, const RunWords& words);
    bool askToStop();
    // The list entry's file name as the folder holds it; the entry shows it readably.
    QString fileNameAt(int row) const;
    static constexpr int kFileNameRole = Qt::UserRole;
    void fillFontList();
    void bindHandlers();
    void bindImageButtons();
    QList<QWidget*> focusChain() const;

    std::unique_ptr<Ui::TForm1a> ui_;
    StampedImage previewPicture_;
    PreviewScaler previewScaler_;
    std::unique_ptr<PhotoLoader> loader_;
    quint64 loading_ = 0;  // the load the preview waits for, 0 when none
    QImage sketch_;        // its first look, once there
    QSize sketchOf_;       // the size of the photo the sketch shows
    SignOptions options_;
    bool stopAsked_ = false;                  // during a run: end it after the photo in hand
    QShortcut* stopKey_ = nullptr;            // Escape, during a run
    std::optional<TaskbarProgress> taskbar_;  // during a run
    std::optional<QDateTime> dateTaken_;      // the current photo's, once it has been read
    // Each list entry's file as listed, or as a run of ours left it: a run signs no other.
    QList<FileIdentity> listed_;
    TForm5a* optionsDialog_ = nullptr;  // made at its first use
    QPointer<TForm1b> previewWindow_;
    QPointer<TForm2a> aboutBox_;
    ImageButtonSet buttons_;
};

}  // namespace tessoral
