#pragma once

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <type_traits>

#include <QColor>
#include <QString>
#include <QUrl>

#include "core/app_error.h"

namespace tessoral {

class TForm3a;
class TForm3b;

// What the windows ask of the desktop. Tests replace these so that no viewer, file manager or
// modal box ever opens.
struct ShellServices {
    // The desktop's "open" verb for a file, folder or link; its outcome is not examined.
    std::function<void(const QUrl&)> open;
    // The Information dialog with one message, shown modally.
    std::function<void(const QString&)> showInformation;
    // The Confirmation dialog with one question, shown modally; true when answered Yes.
    std::function<bool(const QString&)> confirm;
    // The application's general error report: ErrorDialog, in the program's language and look.
    std::function<void(const QString&)> reportError;
    // The folder picker titled `title`, opening on `initial`; empty when cancelled.
    std::function<QString(const QString& title, const QString& initial)> chooseFolder;
    // The colour dialog, opening on `initial`; nothing when it is cancelled.
    std::function<std::optional<QColor>(const QColor& initial)> chooseColor;
};

ShellServices& shellServices();
// Puts the desktop's own services back, without message dialogs.
void resetShellServices();
// Makes showInformation and confirm show these dialogs, which the program makes at start-up.
// Without them, or once one is gone, a message is not shown and a question is answered No.
void useMessageDialogs(TForm3a* information, TForm3b* confirmation);

// Wraps an event handler so that no exception reaches Qt's event loop: a failure is shown by
// the general error report instead.
template <typename Handler>
auto guarded(Handler handler) {
    return [handler = std::move(handler)](auto&&... args) {
        try {
            // Signals may bring arguments the handler has no use for.
            if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                handler();
        } catch (const AppError& error) {
            shellServices().reportError(error.message());
        } catch (const std::bad_alloc&) {
            shellServices().reportError(notEnoughMemory());
        } catch (const std::exception& error) {
            shellServices().reportError(QString::fromLocal8Bit(error.what()));
        }
    };
}

}  // namespace tessoral
