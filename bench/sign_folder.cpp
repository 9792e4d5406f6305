// One Sign run of the real main window (offscreen) over a folder of photos, which it rewrites.
// The start, the listing and the first photo's preview come before the clock; the run alone is
// timed. Prints the run's CPU time (user + system, every thread's) and wall time.
//   QT_QPA_PLATFORM=offscreen build-bench/sign_folder [--keep-quality] FOLDER
// With --keep-quality the Options' "Keep the photo's quality" is on.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <sys/resource.h>

#include "bench/bench_support.h"
#include "core/app_state.h"
#include "core/run/heap.h"
#include "core/settings/settings_store.h"
#include "gui/main/main_window.h"
#include "gui/shell_services.h"

int main(int argc, char** argv) {
    using namespace tessoral;
    const bool keepQuality = argc == 3 && std::strcmp(argv[1], "--keep-quality") == 0;
    if (argc != 2 && !keepQuality) {
        std::fprintf(stderr, "usage: sign_folder [--keep-quality] FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::useThrowAwayUser(home.path());
    keepHeapBetweenPhotos();  // as the program does
    QApplication app(argc, argv);
    QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));

    const QString folder =
        QDir(QFile::decodeName(argv[argc - 1])).absolutePath() + QLatin1Char('/');
    const auto photos =
        QDir(folder).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files);
    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"), folder);
    if (keepQuality)
        WriteRegBool(RegRoot::CurrentUser, kProgramKey, QStringLiteral("KeepQuality"), true);
    bool failed = false;
    shellServices().confirm = [](const QString&) { return true; };
    shellServices().showInformation = [](const QString&) {};
    shellServices().open = [](const QUrl&) {};
    shellServices().reportError = [&failed](const QString& text) {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
        failed = true;
    };
    TForm1a form;
    form.show();
    QCoreApplication::processEvents();

    const double cpuBefore = tessoral::bench::processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    form.Button1Click();
    QEventLoop untilDone;
    if (form.signRun()) {
        QObject::connect(form.signRun(), &QObject::destroyed, &untilDone, &QEventLoop::quit);
        untilDone.exec();
    }
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    std::printf("photos=%lld cpu_ms=%.1f wall_ms=%.1f\n", static_cast<long long>(photos.size()),
                (tessoral::bench::processCpuSeconds() - cpuBefore) * 1e3, wallMs);
    return failed || photos.isEmpty() ? 1 : 0;
}
