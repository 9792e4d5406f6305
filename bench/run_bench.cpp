// A whole Sign run over a folder of 12-megapixel photos, in the real main window (offscreen),
// against libjpeg-turbo alone decoding and encoding the same files with the same settings.
// Also samples the program's resident memory at every yield of the run.
//   build/run_bench [PHOTOS=100]
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QTimer>
#include <unistd.h>

#include "bench/bench_support.h"
#include "core/app_state.h"
#include "core/settings/settings_store.h"
#include "gui/main/main_window.h"
#include "gui/shell_services.h"

namespace {

double residentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessoral;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int photos = argc > 1 ? std::atoi(argv[1]) : 100;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));

    const QString folder = home.path() + QStringLiteral("/Photos/");
    QDir().mkpath(folder);
    std::printf("making %d photos of 12 MP...\n", photos);
    for (int i = 0; i < photos; ++i) {
        QFile file(folder + QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bench::makePhotoJpeg(4000, 3000, unsigned(i))) <= 0)
            return 1;
    }

    // The floor: the same files read and re-encoded by libjpeg-turbo alone.
    QElapsedTimer timer;
    timer.start();
    {
        bench::FloorCodec floor;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            QFile file(folder + name);
            file.open(QIODevice::ReadOnly);
            floor.decodeAndEncode(file.readAll());
        }
    }
    const double floorMs = double(timer.elapsed()) / photos;

    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"), folder);
    shellServices().confirm = [](const QString&) { return true; };
    shellServices().showInformation = [](const QString&) {};
    shellServices().open = [](const QUrl&) {};
    shellServices().reportError = [](const QString& text) {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    };
    TForm1a form;
    form.show();
    QCoreApplication::processEvents();

    const double before = residentMegabytes();
    std::vector<double> resident;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { resident.push_back(residentMegabytes()); });
    sampler.start(0);  // runs at every yield of the run
    timer.restart();
    form.Button1Click(nullptr);
    const double runMs = double(timer.elapsed()) / photos;
    sampler.stop();

    const double decodedMb = 4000.0 * 3000.0 * 4.0 / (1024.0 * 1024.0);
    const size_t early = std::min<size_t>(resident.size() - 1, 10);
    double peak = 0;
    for (double r : resident)
        peak = std::max(peak, r);
    std::printf("libjpeg-turbo alone: %.1f ms a photo (%.2f ms/MP)\n", floorMs, floorMs / 12.0);
    std::printf("Tessoral's run:      %.1f ms a photo (%.2f ms/MP), ratio %.3f (target <= 1.15)\n",
                runMs, runMs / 12.0, runMs / floorMs);
    std::printf(
        "resident memory: %.0f MB before the run, %.0f MB after the first photos, %.0f MB at"
        " the end, peak %.0f MB: the run adds %.0f MB, %.1f times one decoded photo of %.0f MB\n",
        before, resident.empty() ? 0.0 : resident[early], resident.empty() ? 0.0 : resident.back(),
        peak, peak - before, (peak - before) / decodedMb, decodedMb);
    return appState().Busy ? 1 : 0;
}
