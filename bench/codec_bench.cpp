// Costs of one photo's road through a run, against libjpeg-turbo alone with the same settings.
//   bench/run.sh            (builds and runs, prints the ratios)
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "core/photo/jpeg_codec.h"
#include "core/photo/picture_trailer.h"
#include "core/stamp/preview_scaler.h"
#include "core/stamp/stamp.h"
#include "core/stamp/stamped_image.h"

namespace {

using namespace tessoral;

const QByteArray& photo(int megapixels) {
    static std::map<int, QByteArray> cache;
    auto& bytes = cache[megapixels];
    if (bytes.isEmpty())
        bytes =
            megapixels == 24 ? bench::makePhotoJpeg(6000, 4000) : bench::makePhotoJpeg(4000, 3000);
    return bytes;
}

// The photo as a selection leaves it in the work bitmap.
QImage decodedPhoto(int megapixels) {
    JpegCodec codec;
    codec.loadFromData(photo(megapixels));
    QImage work;
    codec.decodeInto(work);
    return work;
}

void reportPerMegapixel(benchmark::State& state, double megapixels) {
    state.counters["ms_per_MP"] =
        benchmark::Counter(megapixels / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

// libjpeg-turbo alone: decode and encode with the codec's settings, every buffer reused.
void BM_Floor(benchmark::State& state) {
    const QByteArray& jpeg = photo(int(state.range(0)));
    bench::FloorCodec floor;
    floor.decodeAndEncode(jpeg);  // both sides are timed with their buffers in place
    for (auto _ : state) {
        floor.decodeAndEncode(jpeg);
        benchmark::DoNotOptimize(floor.output());
    }
    reportPerMegapixel(state, double(state.range(0)));
}

struct Preview {
    PreviewScaler scaler;
    StampedImage stamped;
    QImage boxPicture;

    void draw(const QImage& photo, const QString& text) {
        const Stamp stamp{.text = Stamp::Text::Own,
                          .ownText = text,
                          .family = QStringLiteral("DejaVu Sans"),
                          .size = {96, std::nullopt},
                          .color = Qt::yellow};
        stampPhoto(stamped, photo, stamp, text);
        boxPicture = scaler.render(stamped, QSize(158, 158));
    }
};

// The codec's whole road for one photo: load, decode, stamp with the preview, encode.
void BM_Tessoral(benchmark::State& state) {
    const QByteArray& jpeg = photo(int(state.range(0)));
    JpegCodec codec;
    QImage work;
    Preview preview;
    const auto onePhoto = [&] {
        codec.loadFromData(jpeg);
        codec.decodeInto(work);
        preview.draw(work, QStringLiteral("15.12.2026"));
        codec.assign(preview.stamped);
        codec.encode();
    };
    // Two photos first, so that both picture buffers exist, as they do from a run's third photo.
    onePhoto();
    onePhoto();
    for (auto _ : state) {
        onePhoto();
        benchmark::DoNotOptimize(codec.data().data());
    }
    reportPerMegapixel(state, double(state.range(0)));
}

// Finding where the picture ends, which every load does to keep what follows it: a walk over the
// scans' coded data, a small share of BM_Tessoral's load.
void BM_PictureEnd(benchmark::State& state) {
    const QByteArray& jpeg = photo(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pictureEnd(jpeg));
    reportPerMegapixel(state, double(state.range(0)));
}

// One redraw after a keystroke: the photo is decoded already, the text changes.
void BM_PreViewRedraw(benchmark::State& state) {
    QImage work = decodedPhoto(int(state.range(0)));
    Preview preview;
    preview.draw(work, QStringLiteral("warm-up"));
    int keystroke = 0;
    for (auto _ : state) {
        preview.draw(work, QStringLiteral("Holiday %1").arg(++keystroke));
        benchmark::DoNotOptimize(preview.boxPicture.constBits());
    }
}

// The redraw that follows a decode: the box picture of the new photo is made from scratch.
void BM_PreViewNewPhoto(benchmark::State& state) {
    QImage work = decodedPhoto(int(state.range(0)));
    Preview preview;
    for (auto _ : state) {
        preview.stamped.reset(QImage());
        work.bits();  // as a decode into this memory would, this makes it a new picture
        preview.draw(work, QStringLiteral("15.12.2026"));
        benchmark::DoNotOptimize(preview.boxPicture.constBits());
    }
}

// A text of 21,000 date fields (168,000 characters) on a 4 MP photo, signed in full (0) and with
// the photo's blocks kept (1): keeping them may cost no more than half again as much.
// bench/long_text.sh runs each in a process of its own to compare their peak memory too.
void BM_LongText(benchmark::State& state) {
    static const QByteArray jpeg = bench::makePhotoJpeg(2448, 1632);
    const bool keep = state.range(0) == 1;
    // Two dates in turn, as the photos of a run have, so that no photo finds its text laid out.
    const QString texts[] = {QStringLiteral("12/18/25").repeated(21000),
                             QStringLiteral("12/19/25").repeated(21000)};
    const Stamp stamp{.text = Stamp::Text::Own,
                      .ownText = {},
                      .family = QStringLiteral("DejaVu Sans"),
                      .size = {24, std::nullopt},
                      .color = Qt::black,
                      .placement = Placement::TopLeft};  // from where its start is drawn
    JpegCodec codec;
    QImage work;
    StampedImage stamped;
    int photo = 0;
    for (auto _ : state) {
        const QString& text = texts[photo++ % 2];
        codec.loadFromData(jpeg);
        if (keep) {
            const QSize upright = codec.uprightSize();
            const StampPlacement placed = placeStamp(stamp, upright, text);
            const BlockStamp blocks{placed.ink, [&](QImage& region, QPoint origin) {
                                        stampRegion(region, origin, placed, upright, stamp, text);
                                    }};
            if (codec.encodeBlocks(blocks) != BlockFallback::None)
                state.SkipWithError("the blocks could not be kept");
        } else {
            codec.decodeInto(work);
            stampPhoto(stamped, work, stamp, text);
            codec.assign(stamped);
            codec.encode();
        }
        benchmark::DoNotOptimize(codec.data().data());
    }
}

// Placing a camera, lens and date at 8 % of a 24 MP photo: on the landscape it fits as asked (0),
// on the portrait it is drawn smaller to fit (1), which lays the text out a few times more.
void BM_FitText(benchmark::State& state) {
    const QString text = QStringLiteral("Canon EOS 70D · EF-S 18-135mm f/3.5-5.6 IS STM · %1");
    const QSize photo = state.range(0) == 1 ? QSize(4000, 6000) : QSize(16000, 4000);
    const Stamp stamp{.text = Stamp::Text::Own,
                      .ownText = {},
                      .family = QStringLiteral("DejaVu Sans"),
                      .size = {0, 8.0}};
    int photos = 0;
    for (auto _ : state) {
        // Another text each photo, as its date gives it, so that none finds it laid out.
        const StampPlacement placed = placeStamp(stamp, photo, text.arg(++photos));
        if (placed.shrunk != (state.range(0) == 1))
            state.SkipWithError("not the case measured");
        benchmark::DoNotOptimize(placed.ink);
    }
}

// Floor and codec alternate, so that a busy spell of the machine hits both alike.
BENCHMARK(BM_Floor)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tessoral)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tessoral)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreViewRedraw)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureEnd)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongText)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PreViewNewPhoto)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
