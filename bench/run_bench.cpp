// A whole Sign run in the real main window (offscreen) over photos of 4 to 20 megapixels in a
// shuffled order, against the floor: libjpeg-turbo alone reading, decoding and encoding the same
// files with the same settings, in a process of its own whose buffers are kept across sizes and
// whose heap glibc keeps (GLIBC_TUNABLES below), so that it pays each first touch of memory once.
// Rounds alternate which of the two goes first; the medians of the rounds are what counts. CPU
// time is every thread's, from getrusage. Also prints the runs' peak resident memory.
//   build-run/run_bench [PHOTOS=20] [ROUNDS=5] [--small-pages] [--floor-huge-pages]
// --small-pages: no transparent huge pages on either side (prctl), to see what they bring.
// --floor-huge-pages: the floor's heap on transparent huge pages too (glibc.malloc.hugetlb=1).
// The photos are made once and kept in $TMPDIR/tessoral-run-bench.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/prctl.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "core/app_state.h"
#include "core/run/heap.h"
#include "core/settings/settings_store.h"
#include "gui/main/main_window.h"
#include "gui/shell_services.h"

namespace {

using namespace tessoral;

// glibc's heap for the floor: no block mapped of its own, no memory handed back.
constexpr const char* kHeapKept = "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736";
bool floorHugePages = false;

struct Cost {
    double cpu = 0;   // seconds
    double wall = 0;  // seconds
    long faults = 0;  // minor page faults
};

struct Meter {
    double cpu = bench::processCpuSeconds();
    long faults = bench::minorFaults();
    QElapsedTimer wall;
    Meter() { wall.start(); }
    Cost stop() const {
        return Cost{bench::processCpuSeconds() - cpu, double(wall.nsecsElapsed()) / 1e9,
                    bench::minorFaults() - faults};
    }
};

// The floor's side, in the child process: every file of `folder`, read and re-encoded.
int runFloor(const char* folder) {
    const QStringList names = QDir(QFile::decodeName(folder)).entryList(QDir::Files, QDir::Name);
    bench::FloorCodec floor;
    const Meter meter;
    for (const QString& name : names) {
        if (!floor.readFile(QFile::encodeName(QFile::decodeName(folder) + name).constData()))
            return 1;
        floor.decodeAndEncodeInput();
    }
    const Cost cost = meter.stop();
    std::printf("%.6f %.6f %ld\n", cost.cpu, cost.wall, cost.faults);
    return 0;
}

Cost floorInChild(const char* self, const QString& folder) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIBC_TUNABLES"),
               QString::fromLatin1(kHeapKept) +
                   (floorHugePages ? QStringLiteral(":glibc.malloc.hugetlb=1") : QString()));
    child.setProcessEnvironment(env);
    child.start(QFile::decodeName(self), {QStringLiteral("--floor"), folder});
    Cost cost;
    if (!child.waitForFinished(-1) || child.exitCode() != 0 ||
        std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf %ld", &cost.cpu, &cost.wall,
                    &cost.faults) != 3) {
        std::fprintf(stderr, "the floor failed (%d, %s): %s\n", child.exitCode(),
                     qPrintable(child.errorString()), child.readAllStandardError().constData());
        std::exit(1);
    }
    return cost;
}

long statusKilobytes(const char* field) {
    long value = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, field, std::strlen(field)) == 0)
                value = std::atol(line + std::strlen(field));
        }
        std::fclose(status);
    }
    return value;
}

// A photo as makePhotoJpeg makes it, from the cache when it was made before.
QByteArray cachedPhoto(QSize size, unsigned seed) {
    const QString dir = QDir::tempPath() + QStringLiteral("/tessoral-run-bench/");
    const QString path =
        dir + QStringLiteral("%1x%2-%3.jpg").arg(size.width()).arg(size.height()).arg(seed);
    if (QFile file(path); file.open(QIODevice::ReadOnly))
        return file.readAll();
    const QByteArray photo = bench::makePhotoJpeg(size.width(), size.height(), seed);
    QDir().mkpath(dir);
    QSaveFile file(path);  // whole or not at all, should the bench be stopped meanwhile
    if (file.open(QIODevice::WriteOnly) && file.write(photo) == photo.size())
        file.commit();
    return photo;
}

// Starts the peak resident size over from the present one; false where the kernel cannot.
bool resetPeakResident() {
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs)
        return false;
    const bool done = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && done;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--floor") == 0)
        return runFloor(argv[2]);

    keepHeapBetweenPhotos();  // as the program does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small-pages") == 0)
            ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);  // the floor's process inherits it
        else if (std::strcmp(argv[i], "--floor-huge-pages") == 0)
            floorHugePages = true;
        else
            numbers.push_back(std::max(1, std::atoi(argv[i])));
    }
    const int photos = numbers.size() > 0 ? numbers[0] : 20;
    const int rounds = numbers.size() > 1 ? numbers[1] : 5;
    QTemporaryDir home;
    bench::useThrowAwayUser(home.path());
    QApplication app(argc, argv);
    QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));

    // 4, 8, 12, 16 and 20 MP at 4:3, in turn, then shuffled.
    const QSize sizes[] = {{2309, 1732}, {3266, 2449}, {4000, 3000}, {4619, 3464}, {5164, 3873}};
    std::vector<QSize> order;
    for (int i = 0; i < photos; ++i)
        order.push_back(sizes[i % 5]);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const QString folder = home.path() + QStringLiteral("/Photos/");
    QDir().mkpath(folder);
    std::vector<std::pair<QString, QByteArray>> originals;
    double megapixels = 0;
    for (int i = 0; i < photos; ++i) {
        originals.emplace_back(
            folder + QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')),
            cachedPhoto(order[size_t(i)], unsigned(i)));
        megapixels += order[size_t(i)].width() * double(order[size_t(i)].height()) / 1e6;
    }
    const auto restore = [&] {
        for (const auto& [path, bytes] : originals) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) <= 0)
                std::exit(1);
        }
        ::sync();  // the copies' writeback is not the run's
    };
    restore();

    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"), folder);
    shellServices().confirm = [](const QString&) { return true; };
    shellServices().showInformation = [](const QString&) {};
    shellServices().open = [](const QUrl&) {};
    shellServices().reportError = [](const QString& text) {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
        std::exit(1);
    };
    TForm1a form;
    form.show();
    QCoreApplication::processEvents();

    // What the window holds before any run: its first photo decoded for the preview.
    const double baseline = double(statusKilobytes("VmRSS:")) / 1024.0;
    double largest = 0;
    for (const QSize& s : sizes)
        largest = std::max(largest, s.width() * double(s.height()) * 4 / (1024.0 * 1024.0));
    std::vector<double> cpuRatios, wallRatios, floorCpu, runCpu, runWall, floorWall, peaks,
        lateness;
    std::printf(
        "round  floor cpu/wall (s)  run cpu/wall (s)  cpu ratio  wall ratio  "
        "faults/photo floor, run  run's peak (MB)\n");
    for (int round = 0; round < rounds; ++round) {
        Cost floor, run;
        const auto runOnce = [&] {
            restore();
            form.ScanDir(FilePath::fromEscaped(
                folder));  // fresh copies are new files: a run signs only what it listed
            const bool exact = resetPeakResident();
            double sampled = 0;
            QTimer sampler;
            QObject::connect(&sampler, &QTimer::timeout, [&] {
                sampled = std::max(sampled, double(statusKilobytes("VmRSS:")) / 1024.0);
            });
            if (!exact)
                sampler.start(10);  // reading /proc often would cost the run's process itself
            // How late a 5 ms timer comes at worst: how long the window's event loop was held.
            QElapsedTimer tick;
            qint64 worstLate = 0;
            QTimer heartbeat;
            heartbeat.setTimerType(Qt::PreciseTimer);
            QObject::connect(&heartbeat, &QTimer::timeout,
                             [&] { worstLate = std::max(worstLate, tick.restart() - 5); });
            QEventLoop untilDone;
            const Meter meter;
            form.Button1Click();
            if (!form.signRun())
                std::exit(1);
            QObject::connect(form.signRun(), &QObject::destroyed, &untilDone, &QEventLoop::quit);
            tick.start();
            heartbeat.start(5);
            untilDone.exec();
            run = meter.stop();
            sampler.stop();
            heartbeat.stop();
            lateness.push_back(double(worstLate));
            const double peak = exact ? double(statusKilobytes("VmHWM:")) / 1024.0 : sampled;
            peaks.push_back(peak - baseline);
        };
        const auto floorOnce = [&] {
            restore();
            floor = floorInChild(argv[0], folder);
        };
        if (round % 2 == 0) {
            floorOnce();
            runOnce();
        } else {
            runOnce();
            floorOnce();
        }
        cpuRatios.push_back(run.cpu / floor.cpu);
        wallRatios.push_back(run.wall / floor.wall);
        floorCpu.push_back(floor.cpu);
        floorWall.push_back(floor.wall);
        runCpu.push_back(run.cpu);
        runWall.push_back(run.wall);
        std::printf("%5d  %8.2f / %-8.2f  %7.2f / %-7.2f  %9.3f  %10.3f  %10ld, %-10ld %8.0f\n",
                    round + 1, floor.cpu, floor.wall, run.cpu, run.wall, cpuRatios.back(),
                    wallRatios.back(), floor.faults / photos, run.faults / photos, peaks.back());
    }
    const double perMp = 1000.0 / megapixels;
    std::printf("medians over %d rounds, %d photos, %.0f MP:\n", rounds, photos, megapixels);
    std::printf("  floor (libjpeg-turbo, buffers and heap kept): CPU %.2f ms/MP, wall %.2f ms/MP\n",
                median(floorCpu) * perMp, median(floorWall) * perMp);
    std::printf("  Tessoral's run:                               CPU %.2f ms/MP, wall %.2f ms/MP\n",
                median(runCpu) * perMp, median(runWall) * perMp);
    std::printf("  CPU ratio %.3f (target <= 1.1), wall ratio %.3f (target <= 0.6)\n",
                median(cpuRatios), median(wallRatios));
    std::printf("  the window's event loop held at most %.0f ms during a run (target <= 30)\n",
                *std::max_element(lateness.begin(), lateness.end()));
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    std::printf(
        "  peak resident memory of a run over the window's before any run: at most %.0f MB,\n"
        "  %.1f times the largest decoded photo (%.0f MB)\n",
        peak, peak / largest, largest);
    return form.busy() ? 1 : 0;
}
