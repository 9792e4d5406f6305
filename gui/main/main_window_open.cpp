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

// What opens a folder: the picker, a drop, a second start or the command line.

namespace tessoral {

void TForm1a::ButtonDirClick() {
    if (busy_)
        return;
    const QString chosen = BrowseForFolder(
        LangText(u"Sign", u"Folder2", QStringLiteral("Specify folder")), ui_->EditDir->text());
    if (chosen.isEmpty())
        return;
    // The picker shows a name that is not UTF-8 with stand-in characters; open the folder it
    // means by its real bytes, or say plainly that it cannot be told apart.
    FilePath folder = findFileByDecodedPath(chosen);
    // A folder that is gone is remembered and shows nothing, as ever.
    if (folder.isEmpty() && !chosen.contains(QChar::ReplacementCharacter))
        folder = FilePath::fromEscaped(chosen);
    if (folder.isEmpty()) {
        shellServices().showInformation(LangText(u"Sign", u"FolderUnreadable",
                                                 QStringLiteral("This folder cannot be opened: %1"))
                                            .arg(chosen));
        return;
    }
    folder = folder.asFolder();
    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"), folder.escaped());
    openFolder(folder);
}

void TForm1a::openFromOutside(const OpenRequest& request) {
    pendingOpen_ = request;
    // Before the first showing, the showing opens it in place of the last folder.
    if (isVisible())
        openWhenFree();
}

namespace {

// The local files a drag carries, by their bytes: a name that is not UTF-8 comes percent-encoded
// in its URL, and decoding it as text would lose it.
QList<FilePath> droppedFiles(const QMimeData* data) {
    QList<FilePath> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            files << FilePath::fromNative(
                QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    }
    return files;
}

}  // namespace

void TForm1a::dragEnterEvent(QDragEnterEvent* event) {
    // A run keeps its folder: nothing is taken in meanwhile.
    if (!busy_ && !droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1a::dropEvent(QDropEvent* event) {
    const std::optional<OpenRequest> request =
        openRequestFor(droppedFiles(event->mimeData()), FilePath::fromNative("/"));
    if (busy_ || !request)
        return;
    event->acceptProposedAction();
    activateWindow();
    openFromOutside(*request);
}

void TForm1a::openWhenFree() {
    if (!pendingOpen_)
        return;
    // A run ends, and a dialog closes, before another folder is listed: leaveRun and the
    // dialog's end come back here.
    if (busy_)
        return;
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        connect(dialog, &QDialog::finished, this, &TForm1a::openWhenFree,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
        return;
    }
    openNow(*std::exchange(pendingOpen_, std::nullopt));
}

void TForm1a::openNow(const OpenRequest& request) {
    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"),
                   request.folder.escaped());
    openFolder(request.folder);
    if (request.photos.isEmpty() || ui_->FList->count() == 0)
        return;
    int first = -1;
    for (int row = 0; row < ui_->FList->count(); ++row) {
        const bool named = request.photos.contains(fileNameAt(row));
        ui_->FList->item(row)->setCheckState(named ? Qt::Checked : Qt::Unchecked);
        if (named && first < 0)
            first = row;
    }
    if (first > 0)
        ui_->FList->setCurrentRow(first);
    ui_->FList->setFocus();
}

void TForm1a::openFolder(const FilePath& folder) {
    list_.folder = folder.asFolder();
    ui_->EditDir->setText(list_.folder.display());
    ScanDir(list_.folder);
}

}  // namespace tessoral
