// Time and peak memory of decoding files made to cost far more than their size, against a
// normal photo. Each decode runs in a process of its own, whose peak resident memory is its own.
//   bench/hostile_decode.sh                      (builds and runs)
//   hostile_decode_bench [--libjpeg-alone]       (also decodes with libjpeg, unguarded)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/photo/jpeg_codec.h"
#include "tests/jpeg_fixtures.h"

namespace {

using namespace tessoral;

struct Case {
    const char* name;
    QByteArray jpeg;
};

// A progressive decoder works through the coefficients anew for every scan, so repeating scans
// multiplies the work while a flat picture keeps the file small. The photo with 10 scans is the
// ordinary case the others are compared with.
std::vector<Case> makeCases() {
    const QSize twentyMp(5472, 3648);
    const QByteArray flat20 = test::makeFlatProgressiveJpeg(twentyMp);
    const QByteArray flat144 = test::makeFlatProgressiveJpeg({12000, 12000});
    test::FixtureOptions photo;
    photo.quality = 92;
    photo.progressive = true;
    return {
        {"12000 x 12000, 499 scans", test::withRepeatedScans(flat144, 499)},
        {"5472 x 3648, 600 scans", test::withRepeatedScans(flat20, 600)},
        {"5472 x 3648, 499 scans", test::withRepeatedScans(flat20, 499)},
        {"5472 x 3648 photo, 10 scans", test::makeJpeg(test::makePhoto(twentyMp), photo)},
        {"12000 x 12000 flat, 7 scans", flat144},
    };
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A line of /proc/self/status, in MB: the peak (VmHWM) or present (VmRSS) resident memory of this
// process since it started the program, not of the one it was forked from.
double statusMegabytes(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kb = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        // The colon check keeps a field from matching a longer name that starts the same way. atol
        // skips the padding and stops at the unit: "VmHWM:   204800 kB" gives 204800, returned as
        // 200. A field that is not found gives 0.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kb = std::atol(line + length + 1);
    }
    std::fclose(status);
    return double(kb) / 1024;
}

// libjpeg with the codec's settings and nothing else: what the hostile files cost unguarded.
QString decodeWithLibjpegAlone(const QByteArray& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    // Drops warnings and trace messages, which a damaged or odd file can bring in numbers. Fatal
    // errors still go to libjpeg's standard handler, which ends the process with a failure status
    // that runChild reports.
    err.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_block_smoothing = TRUE;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    // RGB32 keeps each pixel as blue, green, red and a filler byte on a little-endian machine, the
    // same order as JCS_EXT_BGRX, so libjpeg can write straight into the image.
    QImage picture(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = picture.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return QStringLiteral("decoded");
}

// The child's side: decodes one file and prints what it took on one line.
int decodeFile(const char* path, bool libjpegAlone) {
    const double before = statusMegabytes("VmRSS");
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    QString result;
    if (libjpegAlone) {
        QFile file(QString::fromLocal8Bit(path));
        file.open(QIODevice::ReadOnly);
        result = decodeWithLibjpegAlone(file.readAll());
    } else {
        JpegCodec codec;
        QImage picture;
        // An AppError is a result too: its message takes the place of "decoded", and the time and
        // memory spent up to then are still printed.
        try {
            codec.loadFromFile(FilePath::fromNative(QByteArray(path)));
            codec.decodeInto(picture);
            result = QStringLiteral("decoded");
        } catch (const AppError& error) {
            result = error.message();
        }
    }
    const double wall = seconds(std::chrono::steady_clock::now() - start);
    // The order of these tab-separated fields is what the sscanf in main expects; the text comes
    // last because it may hold spaces.
    std::printf("%.3f\t%.3f\t%.0f\t%.0f\t%s\n", wall, cpuSeconds() - cpuStart,
                statusMegabytes("VmHWM"), before, result.toUtf8().constData());
    return 0;
}

// Starts this program again in one of its decode modes and returns the line it prints. A child
// that dies or fails yields a line of the same five fields with zeros, so main parses and prints
// it like the others.
std::string runChild(const std::string& path, bool libjpegAlone) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // Running the program afresh, rather than decoding in the forked copy, leaves behind the
        // parent's memory, which would otherwise count towards the child's.
        const char* mode = libjpegAlone ? "--decode-libjpeg-alone" : "--decode";
        ::execl("/proc/self/exe", "hostile_decode_bench", mode, path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent's write end is closed above, or this loop would never see the end of the stream.
    // Reading comes before waitpid, so the child cannot block on a full pipe while the parent
    // waits for it.
    std::string out;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tested first, because WEXITSTATUS means something only for a process that exited by itself.
    // A failed execl lands in the second test, with status 127.
    if (WIFSIGNALED(status))
        return "0\t0\t0\t0\tthe decoding process died of signal " +
               std::to_string(WTERMSIG(status)) + "\n";
    if (WEXITSTATUS(status) != 0)
        return "0\t0\t0\t0\tthe decoding process failed\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The child modes are handled before anything else, so a child neither builds the pictures nor
    // starts children of its own.
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0)
        return decodeFile(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "--decode-libjpeg-alone") == 0)
        return decodeFile(argv[2], true);
    const bool alsoLibjpegAlone = argc == 2 && std::strcmp(argv[1], "--libjpeg-alone") == 0;

    QTemporaryDir folder;
    std::vector<std::pair<const char*, std::string>> files;
    for (const Case& c : makeCases()) {
        const std::string path = (folder.path() + "/" + QString::number(files.size()) + ".jpg")
                                     .toLocal8Bit()
                                     .toStdString();
        QFile file(QString::fromLocal8Bit(path.c_str()));
        if (!file.open(QIODevice::WriteOnly) || file.write(c.jpeg) != c.jpeg.size())
            return 1;
        std::printf("%-30s %6.2f MB, %d scans\n", c.name, double(c.jpeg.size()) / (1 << 20),
                    test::scanCount(c.jpeg));
        // Only the name, a string literal, and the path are kept; the pictures themselves are
        // freed when the loop ends.
        files.emplace_back(c.name, path);
    }
    std::printf("\n%-30s %-16s %8s %8s %8s %8s  %s\n", "case", "decoder", "wall s", "cpu s",
                "peak MB", "start MB", "result");
    for (const auto& [name, path] : files) {
        for (bool libjpegAlone : {false, true}) {
            if (libjpegAlone && !alsoLibjpegAlone)
                continue;
            double wall = 0, cpu = 0, peak = 0, start = 0;
            char result[256] = {};
            const std::string line = runChild(path, libjpegAlone);
            // At most 255 characters go into result, which leaves room for the terminating zero,
            // and a message of several lines is cut at its first line break.
            std::sscanf(line.c_str(), "%lf\t%lf\t%lf\t%lf\t%255[^\n]", &wall, &cpu, &peak, &start,
                        result);
            std::printf("%-30s %-16s %8.3f %8.3f %8.0f %8.0f  %s\n", name,
                        libjpegAlone ? "libjpeg alone" : "Tessoral", wall, cpu, peak, start,
                        result);
            std::fflush(stdout);
        }
    }
    return 0;
}
