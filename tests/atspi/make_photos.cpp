// Writes small photos for the accessibility and keyboard tests: make_photos FOLDER COUNT.
// Each has detail everywhere and a size of its own, so a stamp in the wrong place, face or size
// changes its bytes.
#include <cstdio>
#include <cstdlib>

#include <QFile>
#include <QSize>
#include <QString>

#include "tests/jpeg_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_photos FOLDER COUNT\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    for (int i = 1; i <= count; ++i) {
        const QSize size(320 + 16 * i, 240 + 8 * i);
        QFile file(folder + QStringLiteral("/photo%1.jpg").arg(i));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(tessoral::test::makeJpeg(tessoral::test::makePhoto(size))) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
