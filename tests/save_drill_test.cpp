// Fault drills of the whole photo save: the save_drill program is run under strace, which kills it
// (SIGKILL) or fails (EIO) one system call of the save at a time, each occurrence in turn; then
// what the program does at its next start runs, and the photo must be the complete old one or the
// complete new one under every name, with nothing of ours left in the folder or the journal.
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/save_fixture.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::readFile;

enum class SavePath { Rename, HardLink, Refusal };

struct Drill {
    const char* name;
    SavePath path;
    bool unprivileged;
    qsizetype oldSize;
    qsizetype newSize;
    bool trash = false;  // the original kept in the Trash
};

void PrintTo(const Drill& drill, std::ostream* os) {
    *os << drill.name;
}

// One system call of the save: the `occurrence`th call of `name` in the drill program's life.
struct Step {
    QByteArray name;
    int occurrence;
};

struct Outcome {
    bool killed = false;
    int exitCode = 0;
    QByteArray output;
};

class SaveDrillTest : public test::SaveTest, public testing::WithParamInterface<Drill> {
protected:
    void SetUp() override {
        strace_ = QStandardPaths::findExecutable("strace");
        if (strace_.isEmpty())
            GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh test)";
        if (QProcess::execute(strace_, {"-o", "/dev/null", "true"}) != 0)
            GTEST_SKIP() << "strace cannot trace here (no ptrace)";
        if (!drill().unprivileged && ::geteuid() != 0)
            GTEST_SKIP() << "the drill as root needs root";
        if (drill().unprivileged && ::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable("setpriv");
            if (setpriv.isEmpty())
                GTEST_SKIP() << "setpriv (util-linux) is not installed";
            asUser_ = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
            ::chmod(QFile::encodeName(home.path()).constData(), 0755);
        }
        folder_ = home.path() + "/drill";
        photo_ = folder_ + "/photo.jpg";
        second_ = folder_ + "/second.jpg";
        stateHome_ = home.path() + "/drill-state";
        dataHome_ = home.path() + "/drill-data";
        oldBytes_ = QByteArray(drill().oldSize, 'o');
        newBytes_ = QByteArray(drill().newSize, 'n');
        newFile_ = home.path() + "/new.bytes";
        makeFile(QFile::encodeName(newFile_), newBytes_);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("XDG_STATE_HOME", stateHome_);
        environment_.insert("XDG_DATA_HOME", dataHome_);
    }

    static const Drill& drill() { return GetParam(); }
    bool linked() const { return drill().path != SavePath::Rename; }

    // The folder and the journal as they are before every save.
    void reset() {
        ::chmod(QFile::encodeName(folder_).constData(), 0755);  // a refusal drill shut it
        QDir(folder_).removeRecursively();
        QDir(stateHome_).removeRecursively();
        QDir(dataHome_).removeRecursively();
        QDir().mkpath(folder_);
        QDir().mkpath(stateHome_);
        QDir().mkpath(dataHome_);
        makeFile(QFile::encodeName(photo_), oldBytes_);
        if (linked())
            link(photo_, second_);
        if (!asUser_.isEmpty()) {
            for (const QString& path : {folder_, photo_, stateHome_, dataHome_})
                ::chown(QFile::encodeName(path).constData(), kNobody, kNogroup);
        }
        if (drill().path == SavePath::Refusal)
            ::chmod(QFile::encodeName(folder_).constData(), 0555);
    }

    Outcome run(const QStringList& command) const {
        QProcess process;
        QProcessEnvironment environment = environment_;
        // A sanitizer build's leak check cannot run under a tracer.
        if (command.first() == strace_)
            environment.insert("ASAN_OPTIONS",
                               environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
        process.setProcessEnvironment(environment);
        process.start(command.first(), command.mid(1));
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::CrashExit, process.exitCode(),
                process.readAllStandardOutput()};
    }

    // The save under strace, with `strace` options.
    Outcome save(const QStringList& options) const {
        return run(QStringList{strace_, "-f", "-qq", "-o", trace()} + options + QStringList{"--"} +
                   asUser_ + QStringList{TESSORAL_SAVE_DRILL, "save", photo_, newFile_} +
                   (drill().trash ? QStringList{"trash"} : QStringList()));
    }

    QString trace() const { return home.path() + "/trace"; }

    // The memory allocator's calls: not steps of the save, and under a sanitizer their number
    // differs from run to run, so that the n-th of them is not the same moment twice. A kill
    // there is a kill between the file calls around it, which are drilled anyway.
    inline static const QSet<QByteArray> kAllocatorCalls = {"mmap",    "munmap",   "mremap",
                                                            "madvise", "mprotect", "brk"};

    // The save's system calls, in order, from a plain traced run.
    QList<Step> learnSteps() {
        reset();
        save({});
        QHash<QByteArray, int> seen;
        QList<Step> steps;
        bool inSave = false;
        // A sanitizer's runtime probes memory through a pipe of its own (pipe2, write, close),
        // also inside the save; those calls are not the save's.
        QSet<QByteArray> probePipe;
        for (const QByteArray& line : readFile(trace()).split('\n')) {
            const qsizetype space = line.indexOf(' ');
            const QByteArray call = line.mid(space + 1).trimmed();
            const qsizetype paren = call.indexOf('(');
            if (paren <= 0 || call.startsWith('<') || call.startsWith("---") ||
                call.startsWith("+++"))
                continue;
            const QByteArray name = call.left(paren);
            const int occurrence = ++seen[name];
            const QByteArray firstArgument = call.mid(paren + 1).split(',').value(0).trimmed();
            if (name == "pipe2" || name == "pipe") {
                const QByteArray fds = call.mid(call.indexOf('[') + 1).split(']').value(0);
                for (const QByteArray& fd : fds.split(','))
                    probePipe.insert(fd.trimmed());
                continue;
            }
            if (probePipe.contains(firstArgument) && (name == "write" || name == "close")) {
                if (name == "close")
                    probePipe.remove(firstArgument);
                continue;
            }
            if (call.contains("/tessoral-drill-begin"))
                inSave = true;
            else if (call.contains("/tessoral-drill-end"))
                break;
            else if (inSave && !kAllocatorCalls.contains(name))
                steps.append({name, occurrence});
        }
        return steps;
    }

    QString strace_;
    QStringList asUser_;
    QString folder_;
    QString photo_;
    QString second_;
    QString stateHome_;
    QString dataHome_;
    QString newFile_;
    QByteArray oldBytes_;
    QByteArray newBytes_;
    QProcessEnvironment environment_;
};

TEST_P(SaveDrillTest, KilledOrFailedAtEachSystemCallThePhotoIsWholeAndNothingOfOursRemains) {
    const QList<Step> steps = learnSteps();
    ASSERT_GE(steps.size(), 5) << "the trace shows the save: " << readFile(trace()).toStdString();
    const QStringList names =
        linked() ? QStringList{"photo.jpg", "second.jpg"} : QStringList{"photo.jpg"};
    int runs = 0;
    for (const Step& step : steps) {
        for (const QByteArray& fault : {QByteArray("signal=SIGKILL"), QByteArray("error=EIO")}) {
            const std::string what = step.name.toStdString() + " #" +
                                     std::to_string(step.occurrence) + " " + fault.toStdString();
            reset();
            const ino_t inode = statOf(photo_).st_ino;
            const Outcome saved = save({"-e", "trace=" + step.name, "-e",
                                        "inject=" + step.name + ":" + fault +
                                            ":when=" + QByteArray::number(step.occurrence)});
            ++runs;
            const bool reached = fault.startsWith("signal")
                                     ? saved.killed
                                     : readFile(trace()).contains("(INJECTED)");
            EXPECT_TRUE(reached) << what << ": the call was never made";
            if (!saved.killed && saved.exitCode == 0) {
                EXPECT_EQ(read(photo_), newBytes_) << what << ": reported saved";
            }

            const Outcome recovered =
                run(asUser_ + QStringList{TESSORAL_SAVE_DRILL, "recover", folder_});
            EXPECT_EQ(recovered.exitCode, 0) << what;
            const QByteArray now = read(photo_);
            EXPECT_TRUE(now == oldBytes_ || now == newBytes_)
                << what << ": " << now.size() << " bytes, " << now.count('n') << " of them new";
            if (drill().path == SavePath::Refusal) {
                EXPECT_EQ(now, oldBytes_) << what;
            }
            if (recovered.output.contains("photo.jpg")) {
                EXPECT_EQ(now, newBytes_) << what << ": reported completed";
            }
            if (linked()) {
                EXPECT_EQ(read(second_), now) << what;
                EXPECT_EQ(statOf(photo_).st_ino, inode) << what;
            }
            EXPECT_EQ(folderEntries(folder_), names) << what;
            EXPECT_EQ(folderEntries(stateHome_ + "/Brovik/Tessoral"), QStringList()) << what;
            // The original is in the Trash exactly when the photo was replaced.
            const QString trash = dataHome_ + "/Trash";
            const QStringList kept =
                now == newBytes_ && drill().trash ? QStringList{"photo.jpg"} : QStringList();
            EXPECT_EQ(folderEntries(trash + "/files"), kept) << what;
            EXPECT_EQ(folderEntries(trash + "/info"),
                      kept.isEmpty() ? QStringList() : QStringList{"photo.jpg.trashinfo"})
                << what;
            if (!kept.isEmpty()) {
                EXPECT_EQ(read(trash + "/files/photo.jpg"), oldBytes_) << what;
            }
            if (HasFailure())
                return;
        }
    }
    RecordProperty("runs", runs);
}

// A power cut on a disk that writes its 512-byte sectors whole can leave a page of the photo
// part new, part old. Torn at a sector, the copy is completed at the next start; torn inside one,
// the photo stays as it is and its signed picture is kept whole beside it: never is the user left
// without a whole picture.
TEST_P(SaveDrillTest, TornInsideAPageThePhotoIsCompletedOrItsSignedPictureKeptBesideIt) {
    if (drill().path != SavePath::HardLink || drill().trash)
        GTEST_SKIP() << "a copy into a hard-linked photo";
    struct Case {
        qsizetype cut;
        bool completed;
    };
    const QString kept = folder_ + "/photo (signed, recovered).jpg";
    for (const Case& c : {Case{1536, true}, Case{2560, true}, Case{1001, false}}) {
        reset();
        const Outcome torn = run(asUser_ + QStringList{TESSORAL_SAVE_DRILL, "tear", photo_,
                                                       newFile_, QString::number(c.cut)});
        ASSERT_EQ(torn.exitCode, 42) << c.cut;
        const QByteArray left = read(photo_);
        ASSERT_EQ(left, newBytes_.left(c.cut) + oldBytes_.mid(c.cut)) << c.cut;

        const Outcome recovered =
            run(asUser_ + QStringList{TESSORAL_SAVE_DRILL, "recover", folder_});
        EXPECT_EQ(recovered.exitCode, 0) << c.cut;
        if (c.completed) {
            EXPECT_EQ(recovered.output, QFile::encodeName(photo_) + "\n") << c.cut;
            EXPECT_EQ(read(photo_), newBytes_) << c.cut;
            EXPECT_EQ(folderEntries(folder_), (QStringList{"photo.jpg", "second.jpg"})) << c.cut;
        } else {
            EXPECT_EQ(recovered.output, "kept " + QFile::encodeName(kept) + "\n") << c.cut;
            EXPECT_EQ(read(kept), newBytes_) << c.cut;
            EXPECT_EQ(read(photo_), left) << c.cut;
            EXPECT_EQ(statOf(kept).st_mode, statOf(photo_).st_mode) << c.cut;
            EXPECT_EQ(statOf(kept).st_uid, statOf(photo_).st_uid) << c.cut;
            EXPECT_EQ(folderEntries(folder_),
                      (QStringList{"photo (signed, recovered).jpg", "photo.jpg", "second.jpg"}))
                << c.cut;
        }
        EXPECT_EQ(read(second_), read(photo_)) << c.cut;
        EXPECT_EQ(folderEntries(stateHome_ + "/Brovik/Tessoral"), QStringList()) << c.cut;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SaveDrillTest,
    testing::Values(Drill{"RenameAsRoot", SavePath::Rename, false, 3000, 5000},
                    Drill{"RenameUnprivileged", SavePath::Rename, true, 3000, 5000},
                    Drill{"HardLinkShorterAsRoot", SavePath::HardLink, false, 6000, 4000},
                    Drill{"HardLinkLongerAsRoot", SavePath::HardLink, false, 3000, 5000},
                    Drill{"HardLinkShorterUnprivileged", SavePath::HardLink, true, 6000, 4000},
                    Drill{"RefusalUnprivileged", SavePath::Refusal, true, 6000, 4000},
                    Drill{"RenameToTrashAsRoot", SavePath::Rename, false, 3000, 5000, true},
                    Drill{"HardLinkToTrashUnprivileged", SavePath::HardLink, true, 6000, 4000,
                          true}),
    [](const testing::TestParamInfo<Drill>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessoral
