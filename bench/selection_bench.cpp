// How quickly the preview follows the selection in the real main window (offscreen): for each
// photo, from the change of selection to the first look in the box (the sketch) and to the photo
// itself stamped in the box; then a keystroke's redraw and the opening of the preview window. The
// selection goes through the folder in list order, so every photo follows one of another size.
//   build-bench/selection_bench --selection FOLDER   photos of your own (left untouched)
//   build-bench/selection_bench [PHOTOS=10]          20 and 12 MP synthetic photos, in turn
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QThread>

#include "bench/bench_support.h"
#include "core/settings/settings_store.h"
#include "gui/main/main_window.h"
#include "gui/preview/preview_window.h"
#include "gui/shell_services.h"
#include "gui/skin/image_view.h"

namespace {

using namespace tessoral;

// Reads the nanosecond clock and divides, because QElapsedTimer's elapsed() gives whole
// milliseconds and would lose the fractions of a short redraw.
double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// One series of timings in milliseconds. print() sorts the values in place, so their order of
// arrival is gone afterwards. With an even count the median is the upper of the two middle values:
// of 20 it is values[10], the 11th smallest. An empty series has to return early, as it has no
// middle or last value to read.
struct Figures {
    std::vector<double> values;
    void add(double ms) { values.push_back(ms); }
    void print(const char* what) {
        if (values.empty()) {
            std::printf("%-34s none\n", what);
            return;
        }
        std::sort(values.begin(), values.end());
        std::printf("%-34s median %6.1f ms, max %6.1f ms (%zu)\n", what, values[values.size() / 2],
                    values.back(), values.size());
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QString folder;
    int photos = 10;
    if (argc == 3 && std::strcmp(argv[1], "--selection") == 0)
        folder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + QLatin1Char('/');
    else if (argc == 2)
        photos = std::max(2, std::atoi(argv[1]));
    QTemporaryDir home;
    bench::useThrowAwayUser(home.path());
    QApplication app(argc, argv);
    QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (folder.isEmpty()) {
        folder = home.path() + QStringLiteral("/Photos/");
        QDir().mkpath(folder);
        for (int i = 0; i < photos; ++i) {
            // Even numbers get 5472 x 3648 (19.96 MP), odd ones 4000 x 3000 (12 MP). The number is
            // also the seed.
            const QSize size = i % 2 == 0 ? QSize(5472, 3648) : QSize(4000, 3000);
            QFile file(folder + QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(bench::makePhotoJpeg(size.width(), size.height(), unsigned(i))) <= 0)
                return 1;
        }
    }

    // Stored before the window is built, since the window starts with the remembered folder.
    WriteRegString(RegRoot::CurrentUser, kProgramKey, QStringLiteral("LastDir"), folder);
    shellServices().reportError = [](const QString& text) {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
        std::exit(1);
    };
    TForm1a form;
    TForm1b preview(&form);
    form.setPreviewWindow(&preview);
    form.show();
    form.settlePreview();
    auto* list = form.findChild<QListWidget*>(QStringLiteral("FList"));
    auto* box = form.findChild<ImageView*>(QStringLiteral("PreViewImage"));
    auto* text = form.findChild<QLineEdit*>(QStringLiteral("TextEdit"));
    // With a single photo the target row below would be (0 + 1) % 1 = 0, the row it came from, and
    // no selection would change.
    if (list->count() < 2) {
        std::fprintf(stderr, "selection_bench: fewer than two photos in %s\n", qPrintable(folder));
        return 1;
    }

    Figures sketch, exact, keystroke, previewOpen;
    for (int round = 0; round < 2; ++round) {
        for (int row = 0; row < list->count(); ++row) {
            // With 10 photos the rows selected are 1 to 9, then 0, so a round selects each photo
            // once and ends where the next can begin.
            const int target = (row + 1) % list->count();
            // QImage and QPixmap keys differ once the picture is replaced or altered, so a new key
            // shows that the box has changed since the selection.
            const qint64 before = box->image().cacheKey();
            QElapsedTimer timer;
            timer.start();
            list->setCurrentRow(target);
            bool sketched = false;
            while (form.previewIsSketch()) {
                QCoreApplication::processEvents();
                // The state is asked again because processEvents() may have just brought the photo
                // itself, which must not count as a sketch. The sketch series can therefore hold
                // fewer values than the others.
                if (!sketched && form.previewIsSketch() && box->image().cacheKey() != before) {
                    sketched = true;
                    sketch.add(msSince(timer));
                }
                QThread::usleep(200);
            }
            QCoreApplication::processEvents();  // the box's repaint
            exact.add(msSince(timer));

            timer.start();
            // Appending makes each text differ from the last; setting an equal text would emit no
            // textChanged.
            text->setText(text->text() + QLatin1Char(round == 0 ? 'a' : 'b'));
            QCoreApplication::processEvents();
            keystroke.add(msSince(timer));

            timer.start();
            form.PreViewImageClick();
            QCoreApplication::processEvents();
            previewOpen.add(msSince(timer));
            // Hidden after the time is taken, so that the next opening starts from a closed
            // window.
            preview.hide();
        }
    }
    std::printf("%d photos in %s, each selected twice:\n", list->count(), qPrintable(folder));
    sketch.print("selection to sketch in the box");
    exact.print("selection to the photo in the box");
    keystroke.print("keystroke to redrawn box");
    previewOpen.print("preview window open");
    return 0;
}
