// The photo save alone, for the fault drills (save_drill_test.cpp) to kill and fail at each of its
// system calls:
//   save_drill save PHOTO NEW-BYTES-FILE [trash]
//                                          replaces PHOTO as the program does (its original kept
//                                          in the Trash with "trash"); 1 when refused
//   save_drill recover FOLDER              what the program does at start and before a scan;
//                                          prints the photos it completed, one a line
#include <cstdio>

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/files/journal.h"
#include "core/files/native_name.h"

using namespace tessoral;

namespace {

int save(const QString& photo, const QString& bytesFile, bool trash) {
    QFile source(bytesFile);
    if (!source.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray data = source.readAll();
    const int fd = ::open(encodeFileName(photo).constData(), O_RDONLY | O_CLOEXEC);
    const FileIdentity read = FileIdentity::ofDescriptor(fd);
    ::close(fd);

    // Marks in the trace: the save's own system calls are those between them.
    ::access("/tessoral-drill-begin", F_OK);
    int status = 0;
    try {
        replaceFileContents(FilePath::fromEscaped(photo), data, read, std::nullopt, trash);
    } catch (const AppError& error) {
        status = 1;
    }
    ::access("/tessoral-drill-end", F_OK);
    return status;
}

int recover(const QString& folder) {
    for (const QString& path : completePendingCopies().completed)
        std::printf("%s\n", encodeFileName(path).constData());
    removeStrayTemporaries(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const QByteArrayView mode = argc > 1 ? argv[1] : "";
    if (mode == "save" && (argc == 4 || (argc == 5 && QByteArrayView(argv[4]) == "trash")))
        return save(decodeFileName(argv[2]), QString::fromLocal8Bit(argv[3]), argc == 5);
    if (mode == "recover" && argc == 3)
        return recover(decodeFileName(argv[2]));
    std::fprintf(stderr, "usage: save_drill save PHOTO NEW-BYTES-FILE | recover FOLDER\n");
    return 2;
}
