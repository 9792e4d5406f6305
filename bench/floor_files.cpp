// libjpeg-turbo alone over a folder of photos: each file read, decoded and encoded again with the
// codec's settings (buffers kept from photo to photo) and written back over itself.
// Prints the CPU time (user + system) and wall time of the loop, nothing else.
//   build-bench/floor_files [--sync] FOLDER
// --sync makes every file durable before the next, as a rewrite that must not lose a photo does.
// bench/compare.sh starts it with glibc told to keep its heap, so that no photo pays for memory
// the one before handed back.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/bench_support.h"

namespace {

[[noreturn]] void fail(const QString& path, const char* what) {
    std::fprintf(stderr, "floor_files: %s %s: %s\n", what, qPrintable(path), std::strerror(errno));
    std::exit(1);
}

void writeOver(const QString& path, const unsigned char* bytes, std::size_t size, bool sync) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        fail(path, "cannot write");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n <= 0)
            fail(path, "cannot write");
        done += std::size_t(n);
    }
    if ((sync && ::fsync(fd) != 0) || ::close(fd) != 0)
        fail(path, "cannot write");
}

}  // namespace

int main(int argc, char** argv) {
    bool sync = false;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sync") == 0)
            sync = true;
        else
            folder = QFile::decodeName(argv[i]);
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: floor_files [--sync] FOLDER\n");
        return 2;
    }
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                            QDir::Files, QDir::Name | QDir::IgnoreCase);

    const double cpuBefore = tessoral::bench::processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    {
        tessoral::bench::FloorCodec floor;
        for (const QString& name : names) {
            const QString path = dir.filePath(name);
            if (!floor.readFile(QFile::encodeName(path).constData()))
                fail(path, "cannot read");
            floor.decodeAndEncodeInput();
            writeOver(path, floor.output(), floor.outputSize(), sync);
        }
    }
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore)
            .count();
    std::printf("photos=%lld cpu_ms=%.1f wall_ms=%.1f\n", static_cast<long long>(names.size()),
                (tessoral::bench::processCpuSeconds() - cpuBefore) * 1e3, wallMs);
    return names.isEmpty() ? 1 : 0;
}
