// The photo save alone, for the fault drills (save_drill_test.cpp) to kill and fail at each of its
// system calls:
//   save_drill save PHOTO NEW-BYTES-FILE [trash]
//                                          replaces PHOTO as the program does (its original kept
//                                          in the Trash with "trash"); 1 when refused
//   save_drill tear PHOTO NEW-BYTES-FILE CUT
//                                          the save of a hard-linked PHOTO cut by a power cut on
//                                          a disk that writes sectors whole: the new bytes up to
//                                          CUT over the old rest; exits with 42 there
//   save_drill recover FOLDER              what the program does at start and before a scan;
//                                          prints the photos it completed, one a line, and
//                                          "kept PATH" for each signed picture kept aside
#include <cstdio>

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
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

// What the photo holds when the power goes: set before the save, written by its sync.
ino_t tornInode = 0;
QByteArray tornBytes;

int tear(const QString& photo, const QString& bytesFile, qsizetype cut) {
    QFile source(bytesFile);
    QFile old(photo);
    if (!source.open(QIODevice::ReadOnly) || !old.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray data = source.readAll();
    tornBytes = data.left(cut) + old.readAll().mid(cut);
    struct stat st {};
    if (::fstat(old.handle(), &st) != 0)
        return 2;
    tornInode = st.st_ino;
    const FileIdentity read = FileIdentity::ofStat(st);
    old.close();
    setFileSyncForTesting([](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_ino == tornInode) {
            [[maybe_unused]] const ssize_t put =
                ::pwrite(fd, tornBytes.constData(), size_t(tornBytes.size()), 0);
            [[maybe_unused]] const int cut = ::ftruncate(fd, off_t(tornBytes.size()));
            ::_exit(42);
        }
        return ::fsync(fd);
    });
    try {
        replaceFileContents(FilePath::fromEscaped(photo), data, read);
    } catch (const AppError&) {
        return 1;
    }
    return 0;
}

int recover(const QString& folder) {
    const Recovered recovered = completePendingCopies();
    for (const QString& path : recovered.completed)
        std::printf("%s\n", encodeFileName(path).constData());
    for (const RecoveryFile& kept : recovered.keptAside)
        std::printf("kept %s\n", encodeFileName(kept.file).constData());
    removeStrayTemporaries(FilePath::fromEscaped(folder));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const QByteArrayView mode = argc > 1 ? argv[1] : "";
    if (mode == "save" && (argc == 4 || (argc == 5 && QByteArrayView(argv[4]) == "trash")))
        return save(decodeFileName(argv[2]), QString::fromLocal8Bit(argv[3]), argc == 5);
    if (mode == "tear" && argc == 5)
        return tear(decodeFileName(argv[2]), QString::fromLocal8Bit(argv[3]),
                    QByteArray(argv[4]).toLongLong());
    if (mode == "recover" && argc == 3)
        return recover(decodeFileName(argv[2]));
    std::fprintf(stderr,
                 "usage: save_drill save PHOTO NEW-BYTES-FILE | tear PHOTO NEW-BYTES-FILE CUT | "
                 "recover FOLDER\n");
    return 2;
}
