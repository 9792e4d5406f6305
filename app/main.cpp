#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QGuiApplication>
#include <QTranslator>
#include <unistd.h>

#include "core/app_state.h"
#include "core/files/instance_channel.h"
#include "core/files/native_name.h"
#include "core/files/single_instance.h"
#include "core/language/lang_file.h"
#include "core/run/command_line.h"
#include "core/run/heap.h"
#include "core/run/open_request.h"
#include "core/run/sign_command.h"
#include "core/settings/settings_store.h"
#include "gui/desktop_setup.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/message_dialogs.h"
#include "gui/main/main_window.h"
#include "gui/preview/preview_window.h"
#include "gui/shell_services.h"
#include "gui/window_activation.h"

namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
    interrupted = true;  // the run ends after the photo in hand; a second Ctrl+C ends it at once
}

void print(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
}

// The command line speaks the language the locale names for messages. It keeps the caller's
// working folder for the paths it is given, so the language files are found beside the program,
// where the build and the installed package put them; without them the texts are English.
void useLocaleLanguage() {
    tessoral::AppState& state = tessoral::appState();
    state.LangIndex = tessoral::languageIndexOfLocale(tessoral::messagesLocale());
    state.LangFileName = tessoral::languageFileName(state.LangIndex);
    state.LangFile = std::make_unique<tessoral::LanguageFile>(
        tessoral::LanguageFile::fromPath(QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/Languages/") + state.LangFileName));
}

// `tessoral --sign ...`: no window, no single-instance rule; progress and errors on stderr.
int signFromCommandLine(int argc, char** argv, const tessoral::SignCommand& command) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's notes for developers (a missing runtime folder, say) are not for a script's log.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            print(stderr, QStringLiteral("tessoral: ") + message + QLatin1Char('\n'));
    });
    QGuiApplication app(argc, argv);
    useLocaleLanguage();
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    tessoral::SignCommandHooks hooks;
    hooks.say = [terminal](const QString& text) {
        // The lines after the first are indented, so that a log shows where a message ends.
        QString lines = text;
        lines.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
        print(stderr, (terminal ? QStringLiteral("\r\033[K") : QString()) +
                          QStringLiteral("tessoral: ") + lines + QLatin1Char('\n'));
    };
    hooks.progress = [terminal](int done, int total, const tessoral::FilePath& path) {
        if (!terminal) {
            print(stderr, QStringLiteral("%1 / %2 %3\n").arg(done).arg(total).arg(path.display()));
            return;
        }
        constexpr int kWidth = 30;
        const int filled = total > 0 ? done * kWidth / total : kWidth;
        print(stderr, QStringLiteral("\r[%1%2] %3 / %4")
                          .arg(QString(filled, QLatin1Char('#')),
                               QString(kWidth - filled, QLatin1Char('-')))
                          .arg(done)
                          .arg(total));
        if (done == total)
            print(stderr, QStringLiteral("\n"));
    };
    hooks.stop = &interrupted;
    return tessoral::runSignCommand(command, hooks);
}

}  // namespace

int main(int argc, char** argv) {
    tessoral::keepHeapBetweenPhotos();
    const tessoral::CommandLine line =
        tessoral::parseCommandLine(tessoral::commandLineArguments(argc, argv));
    if (!line.error.isEmpty()) {
        print(stderr, QStringLiteral("tessoral: %1\nTry 'tessoral --help'.\n").arg(line.error));
        return tessoral::kBadArguments;
    }
    switch (line.mode) {
        case tessoral::CommandLine::Mode::Help:
            print(stdout, tessoral::commandLineHelp());
            return 0;
        case tessoral::CommandLine::Mode::Version:
            print(stdout, QStringLiteral("Tessoral " TESSORAL_VERSION "\n"));
            return 0;
        case tessoral::CommandLine::Mode::Sign:
            return signFromCommandLine(argc, argv, line.sign);
        case tessoral::CommandLine::Mode::Window:
            break;
    }

    // One copy per user: a second one ends at once, before it creates or shows anything, and
    // asks the first to come forward in its place. A first copy too old to listen, or one that
    // does not answer in time, is left as it is, and this one says so.
    // The folder or photos to open, from the caller's working folder.
    char* workingFolder = ::getcwd(nullptr, 0);
    const std::optional<tessoral::OpenRequest> open = tessoral::openRequestFor(
        line.open, tessoral::FilePath::fromNative(workingFolder ? workingFolder : "/"));
    std::free(workingFolder);

    const tessoral::SingleInstance instance;
    if (!instance.isFirst()) {
        tessoral::ActivationRequest request = tessoral::ActivationRequest::ofThisProcess();
        if (open) {
            request.folder = open->folder;
            request.photos = open->photos;
        }
        if (tessoral::sendActivation(instance.channelPath(), request))
            return 0;
        // Nothing on screen, and no word: the user would be left wondering.
        print(stderr, QStringLiteral("tessoral: Tessoral is running already, but did not answer; "
                                     "nothing was opened.\n"));
        return 1;
    }

    // The layouts are in pixels at 100 %; on a scaled desktop (or with QT_SCALE_FACTOR) Qt
    // enlarges the windows by its scale, as Windows does, and the artwork comes at 2x.

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessoral"));
    QApplication::setOrganizationName(QStringLiteral("Brovik"));
    // Wayland task bars find the program's icon through its desktop file.
    QGuiApplication::setDesktopFileName(QStringLiteral("tessoral"));
    tessoral::pinLook();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/tessoral.png")));

    // Qt's own dialogs speak the chosen language from the first window on.
    const auto qtTexts = tessoral::installQtTranslations(tessoral::ReadRegInteger(
        tessoral::RegRoot::CurrentUser, tessoral::kProgramKey, QStringLiteral("Language")));

    // Creation order matters: the main window reads the language file the others take texts from.
    // It owns the others and is handed those it opens; the message dialogs go to the services.
    tessoral::TForm1a form1a;
    QObject::connect(&form1a, &tessoral::TForm1a::closed, &app, &QApplication::quit);
    form1a.setPreviewWindow(new tessoral::TForm1b(&form1a));
    form1a.setAboutBox(new tessoral::TForm2a(&form1a));
    auto* information = new tessoral::TForm3a(&form1a);
    tessoral::useMessageDialogs(information, new tessoral::TForm3b(&form1a));

    // A second start asks through the channel for the windows to come forward, and for the
    // folder or photos it was given to be opened.
    tessoral::InstanceChannel channel;
    if (instance.holdsLock())
        channel.listen(instance.channelPath());
    QObject::connect(&channel, &tessoral::InstanceChannel::activationRequested, &form1a,
                     [&form1a](const tessoral::ActivationRequest& request) {
                         tessoral::bringForward(&form1a, request.activationToken,
                                                request.startupId);
                         if (!request.folder.isEmpty())
                             form1a.openFromOutside({request.folder, request.photos});
                     });
    if (open)
        form1a.openFromOutside(*open);

    form1a.show();
    return app.exec();
}
