/*
 * Holds the one table of replaceable functions through which the windows reach the desktop and the
 * message dialogs. It starts with defaults under which messages vanish and questions are answered
 * No, until useMessageDialogs puts dialogs in. shellServices hands out the table by reference, so
 * a replaced function serves the next call from anywhere.
 */
#include "gui/shell_services.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

#include "gui/dialogs/message_dialogs.h"

namespace tessoral {

namespace {

ShellServices desktopServices() {
    ShellServices services;
    services.open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.showInformation = [](const QString&) {};
    // With No as the default, a command that asks first, such as RunView::askBeforeRun, does not
    // go ahead unasked.
    services.confirm = [](const QString&) { return false; };
    services.reportError = [](const QString& text) {
        ErrorDialog dialog(QApplication::activeWindow());
        dialog.report(text);
    };
    // Qt's own pickers, not the desktop's: they speak the program's language, not the system's.
    services.chooseFolder = [](const QString& title, const QString& initial) {
        return QFileDialog::getExistingDirectory(
            QApplication::activeWindow(), title, initial,
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    };
    services.chooseColor = [](const QColor& initial) -> std::optional<QColor> {
        const QColor chosen = QColorDialog::getColor(initial, QApplication::activeWindow(),
                                                     QString(), QColorDialog::DontUseNativeDialog);
        // A cancelled QColorDialog returns an invalid colour, which becomes nullopt here.
        return chosen.isValid() ? std::optional<QColor>(chosen) : std::nullopt;
    };
    return services;
}

}  // namespace

ShellServices& shellServices() {
    static ShellServices services = desktopServices();
    return services;
}

void resetShellServices() {
    shellServices() = desktopServices();
}

void useMessageDialogs(TForm3a* information, TForm3b* confirmation) {
    ShellServices& services = shellServices();
    // The table can outlive the dialog. QPointer turns null when the dialog is deleted, so the
    // call then does nothing instead of using a dangling pointer.
    services.showInformation = [dialog = QPointer<TForm3a>(information)](const QString& text) {
        if (dialog)
            dialog->inform(text);
    };
    services.confirm = [dialog = QPointer<TForm3b>(confirmation)](const QString& text) {
        return dialog && dialog->confirm(text);
    };
}

}  // namespace tessoral
