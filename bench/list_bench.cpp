// The photo list of a large folder in the real main window (offscreen): the start with the folder
// remembered, up to the full list with every entry checked and painted, the same photos spread
// over 100 subfolders listed with Subfolders, and Check on / Check off over all its entries. Every
// photo is the same 64 x 48 JPEG, so the first photo's decode, which the start includes, costs well
// under a millisecond.
//   build/list_bench [PHOTOS=10000] [--benchmark_... flags]
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QListWidget>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "core/app_state.h"
#include "core/settings/settings_store.h"
#include "gui/main/main_window.h"
#include "gui/shell_services.h"

namespace {

using namespace tessoral;

int photoCount = 10000;
QString flatFolder;
QString shootFolder;  // the same number of photos in 100 day folders

QListWidget* list(const TForm1a& form) {
    return form.findChild<QListWidget*>(QStringLiteral("FList"));
}

// What the user waits for after a command: the posted layout and the repaint it asks for.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

int checkedCount(const TForm1a& form) {
    int checked = 0;
    for (int i = 0; i < list(form)->count(); ++i)
        checked += list(form)->item(i)->checkState() == Qt::Checked;
    return checked;
}

void startWith(benchmark::State& state, const QString& folder, bool subfolders) {
    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"), folder);
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, QStringLiteral("Subfolders"), subfolders);
    std::optional<TForm1a> form;
    for (auto _ : state) {
        form.emplace();
        form->show();
        settle();
        state.PauseTiming();
        if (list(*form)->count() != photoCount || checkedCount(*form) != photoCount)
            state.SkipWithError("the list is not full and checked");
        form.reset();
        settle();
        state.ResumeTiming();
    }
    state.counters["photos"] = photoCount;
    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"), flatFolder);
    WriteRegBool(RegRoot::CurrentUser, kProgramKey, QStringLiteral("Subfolders"), false);
}

void BM_StartWithRememberedFolder(benchmark::State& state) {
    startWith(state, flatFolder, false);
}

void BM_StartWithSubfolders(benchmark::State& state) {
    startWith(state, shootFolder, true);
}

void checkCommand(benchmark::State& state, bool on) {
    TForm1a form;
    form.show();
    settle();
    const auto click = [&form](bool checkOn) {
        if (checkOn)
            form.CheckOnClick();
        else
            form.CheckOffClick();
        settle();
    };
    for (auto _ : state) {
        state.PauseTiming();
        click(!on);  // a mark that changes nothing costs nothing: start from the other state
        state.ResumeTiming();
        click(on);
    }
    if (checkedCount(form) != (on ? photoCount : 0))
        state.SkipWithError("not every entry was marked");
    state.counters["photos"] = photoCount;
}

void BM_CheckOn(benchmark::State& state) {
    checkCommand(state, true);
}

void BM_CheckOff(benchmark::State& state) {
    checkCommand(state, false);
}

BENCHMARK(BM_StartWithRememberedFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartWithSubfolders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckOn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckOff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        photoCount = std::atoi(argv[1]);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));

    flatFolder = home.path() + QStringLiteral("/Photos/");
    shootFolder = home.path() + QStringLiteral("/Shoot/");
    const QByteArray photo = bench::makePhotoJpeg(64, 48);
    for (int i = 0; i < photoCount; ++i) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        const QString day =
            shootFolder + QStringLiteral("Day %1/").arg(i % 100, 3, 10, QLatin1Char('0'));
        for (const QString& folder : {flatFolder, day}) {
            QDir().mkpath(folder);
            QFile file(folder + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(photo) != photo.size())
                return 1;
        }
    }
    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"), flatFolder);
    shellServices().showInformation = [](const QString&) {};
    shellServices().reportError = [](const QString& text) {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    };

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
