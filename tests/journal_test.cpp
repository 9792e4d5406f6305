#include "core/files/journal.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "tests/save_fixture.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

class JournalTest : public test::SaveTest {
protected:
    const QByteArray oldPhoto = QByteArray(6000, 'o');
    const QByteArray newPhoto = QByteArray(4000, 'n');

    // A photo with a second name in a folder of its own; its path.
    QString linkedPhoto(const QString& folder, const QByteArray& name = "photo.jpg") {
        const QByteArray native = QFile::encodeName(folder);
        QDir().mkpath(folder);
        makeFile(native + "/" + name, oldPhoto);
        link(decodeFileName(native + "/" + name), folder + "/second name.jpg");
        return decodeFileName(native + "/" + name);
    }

    bool crashWhileCopying(const QString& path) { return test::crashWhileCopying(path, newPhoto); }

    static inline ino_t photoInode = 0;
};

TEST_F(JournalTest, ACopyACrashCutShortIsCompletedAtTheNextStart) {
    struct Case {
        const char* what;
        QByteArray stateHome;
        QString journal;
    };
    const Case cases[] = {
        {"XDG_STATE_HOME", QFile::encodeName(state.path()), journalFolder()},
        {"a relative XDG_STATE_HOME is ignored", "relative/state",
         home.path() + "/.local/state/Brovik/Tessoral"},
    };
    for (const Case& c : cases) {
        const test::ScopedEnv stateHome("XDG_STATE_HOME", c.stateHome);
        const test::ScopedEnv userHome("HOME", QFile::encodeName(home.path()));
        const QString folder = home.path() + "/photos " + c.what;
        const QString path = linkedPhoto(folder, "caf\xe9.jpg");
        const ino_t inode = statOf(path).st_ino;
        const QStringList before = folderEntries(folder);

        ASSERT_TRUE(crashWhileCopying(path)) << c.what;
        EXPECT_EQ(read(path), test::tornPicture(oldPhoto, newPhoto)) << c.what;
        EXPECT_EQ(folderEntries(c.journal).size(), 1) << c.what;
        removeStrayTemporaries(folder);
        EXPECT_EQ(folderEntries(folder).size(), before.size() + 1)
            << c.what << ": the new picture waits for the next start";

        EXPECT_EQ(completePendingCopies().completed, QStringList{path}) << c.what;
        EXPECT_EQ(read(path), newPhoto) << c.what;
        EXPECT_EQ(read(folder + "/second name.jpg"), newPhoto) << c.what;
        EXPECT_EQ(statOf(path).st_ino, inode) << c.what;
        EXPECT_EQ(folderEntries(folder), before) << c.what;
        EXPECT_EQ(folderEntries(c.journal), QStringList()) << c.what;
        EXPECT_EQ(completePendingCopies().completed, QStringList()) << c.what << ": reported once";
    }
}

// Only a photo as an interrupted copy leaves it is completed: each block the old picture's or the
// new one's. Anything else was changed after the crash (a caption added in place, another
// signing), and the user's change stays.
TEST_F(JournalTest, ACopyIsCompletedOnlyWhileThePhotoIsAsTheCopyLeftIt) {
    const QByteArray longer = QByteArray(9000, 'N');
    const QByteArray shorter = QByteArray(2500, 'n');
    struct Case {
        const char* what;
        QByteArray fresh;
        std::function<QByteArray(const QByteArray& old)> leaving;
        bool completed;
        bool leftAsItWas;
        std::function<QByteArray(const QByteArray& old, const QByteArray& fresh)> expected;
    };
    const auto torn = [](const QByteArray& fresh) {
        return [fresh](const QByteArray& old) { return test::tornPicture(old, fresh); };
    };
    const auto newPicture = [](const QByteArray&, const QByteArray& fresh) { return fresh; };
    const auto oldPicture = [](const QByteArray& old, const QByteArray&) { return old; };
    const auto captioned = [](const QByteArray& old) {
        QByteArray edited = old;
        edited.insert(20, "caption");
        return edited;
    };
    const auto retouched = [](const QByteArray& old) {
        QByteArray edited = old;
        edited[5000] = 'x';
        return edited;
    };
    const Case cases[] = {
        {"shorter, not yet cut to its length", newPhoto, torn(newPhoto), true, false, newPicture},
        {"shorter by more than a block", shorter, torn(shorter), true, false, newPicture},
        {"longer, its first block written", longer, torn(longer), true, false, newPicture},
        {"the copy never began", newPhoto, [](const QByteArray& old) { return old; }, false, true,
         oldPicture},
        {"the copy was done", newPhoto, [&](const QByteArray&) { return newPhoto; }, false, false,
         newPicture},
        {"a caption added in place since", newPhoto, captioned, false, true,
         [&](const QByteArray& old, const QByteArray&) { return captioned(old); }},
        {"a byte retouched since", newPhoto, retouched, false, true,
         [&](const QByteArray& old, const QByteArray&) { return retouched(old); }},
        {"torn, then changed", newPhoto,
         [&](const QByteArray& old) { return retouched(test::tornPicture(old, newPhoto)); }, false,
         true,
         [&](const QByteArray& old, const QByteArray&) {
             return retouched(test::tornPicture(old, newPhoto));
         }},
        {"signed again since", newPhoto, [](const QByteArray&) { return QByteArray(5000, 's'); },
         false, true, [](const QByteArray&, const QByteArray&) { return QByteArray(5000, 's'); }},
    };
    for (const Case& c : cases) {
        const QString folder = home.path() + "/photos";
        const QString path = linkedPhoto(folder);
        const QStringList before = folderEntries(folder);
        ASSERT_TRUE(test::crashWhileCopying(path, c.fresh, std::nullopt, c.leaving)) << c.what;

        const Recovered recovered = completePendingCopies();
        EXPECT_EQ(recovered.completed, c.completed ? QStringList{path} : QStringList()) << c.what;
        EXPECT_EQ(recovered.leftAsTheyWere, c.leftAsItWas ? QStringList{path} : QStringList())
            << c.what;
        const QByteArray expected = c.expected(oldPhoto, c.fresh);
        EXPECT_EQ(read(path), expected) << c.what;
        EXPECT_EQ(read(folder + "/second name.jpg"), expected) << c.what;
        EXPECT_EQ(folderEntries(folder), before) << c.what << ": the temporary file goes";
        EXPECT_EQ(journalFiles(), QStringList()) << c.what;
        QDir(folder).removeRecursively();
    }
}

// The journal is acted on only where the user alone can have written it. Root handed another
// user's HOME or XDG_STATE_HOME (sudo -E) would otherwise write that user's bytes over its files.
TEST_F(JournalTest, NothingIsWrittenOnTheWordOfAJournalThatIsNotTheUsersOwn) {
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const QString& path)> spoil;
        std::function<void()> mend;
    };
    const auto onJournal = [this](const std::function<void(const QByteArray&)>& act) {
        for (const QString& name : journalFiles())
            act(QFile::encodeName(journalFolder() + "/" + name));
    };
    const QByteArray journal = QFile::encodeName(journalFolder());
    const Case cases[] = {
        {"a journal folder others may write", false,
         [&](const QString&) { ::chmod(journal.constData(), 0777); },
         [&] { ::chmod(journal.constData(), 0700); }},
        {"a journal folder of another user", true,
         [&](const QString&) { ::chown(journal.constData(), kNobody, kNogroup); },
         [&] { ::chown(journal.constData(), 0, 0); }},
        {"an entry of another user",
         true,
         [&](const QString&) {
             onJournal(
                 [&](const QByteArray& entry) { ::chown(entry.constData(), kNobody, kNogroup); });
         },
         {}},
        {"a temporary file of another user",
         true,
         [&](const QString& path) {
             for (const QString& name : folderEntries(QFileInfo(path).path())) {
                 if (name.startsWith(".tessoral-"))
                     ::chown(QFile::encodeName(QFileInfo(path).path() + "/" + name).constData(),
                             kNobody, kNogroup);
             }
         },
         {}},
        {"a link in the photo's place",
         false,
         [](const QString& path) {
             const QByteArray native = QFile::encodeName(path);
             ::rename(native.constData(), (native + ".moved").constData());
             ::symlink((native + ".moved").constData(), native.constData());
         },
         {}},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const QString folder = home.path() + "/photos";
        const QString path = linkedPhoto(folder);
        ASSERT_TRUE(crashWhileCopying(path)) << c.what;
        const QByteArray torn = read(path);
        c.spoil(path);

        EXPECT_EQ(completePendingCopies().completed, QStringList()) << c.what;
        EXPECT_EQ(read(path), torn) << c.what << ": nothing written";
        EXPECT_EQ(read(folder + "/second name.jpg"), torn) << c.what;
        if (c.mend) {
            c.mend();
            EXPECT_EQ(completePendingCopies().completed, QStringList{path})
                << c.what << ": once the journal is the user's own again";
        }
        QDir(folder).removeRecursively();
        QDir(journalFolder()).removeRecursively();
    }
}

TEST_F(JournalTest, ACompletedCopyKeepsTheFileDateTheSaveWasToKeep) {
    const QString path = linkedPhoto(home.path() + "/photos");
    const timespec kept{981'173'106, 123'456'789};
    ASSERT_TRUE(test::crashWhileCopying(path, newPhoto, kept));
    EXPECT_EQ(completePendingCopies().completed, QStringList{path});
    EXPECT_EQ(read(path), newPhoto);
    EXPECT_EQ(statOf(path).st_mtim.tv_sec, kept.tv_sec);
    EXPECT_EQ(statOf(path).st_mtim.tv_nsec, kept.tv_nsec);
}

TEST_F(JournalTest, ACopyWhosePhotoIsGoneOrReplacedIsDroppedWithItsTemporaryFile) {
    struct Case {
        const char* what;
        std::function<void(const QString& path)> change;
        QByteArray left;
    };
    const Case cases[] = {
        {"deleted",
         [](const QString& path) {
             QFile::remove(path);
             QFile::remove(QFileInfo(path).path() + "/second name.jpg");
         },
         {}},
        {"replaced",
         [this](const QString& path) {
             const QString other = write("photos/another.jpg", "another program's");
             ASSERT_EQ(
                 ::rename(encodeFileName(other).constData(), encodeFileName(path).constData()), 0);
         },
         "another program's"},
    };
    for (const Case& c : cases) {
        const QString folder = home.path() + "/photos";
        const QString path = linkedPhoto(folder);
        ASSERT_TRUE(crashWhileCopying(path)) << c.what;
        c.change(path);
        const QStringList changed = folderEntries(folder);

        EXPECT_EQ(completePendingCopies().completed, QStringList()) << c.what;
        EXPECT_EQ(read(path), c.left) << c.what;
        EXPECT_EQ(folderEntries(folder).size(), changed.size() - 1)
            << c.what << ": the temporary file goes";
        EXPECT_EQ(journalFiles(), QStringList()) << c.what;
        QDir(folder).removeRecursively();
    }
}

TEST_F(JournalTest, ACopyThatARunningSaveHoldsIsLeftToIt) {
    const QString folder = home.path() + "/photos";
    const QString path = linkedPhoto(folder);
    const QStringList before = folderEntries(folder);
    photoInode = statOf(path).st_ino;
    static int gate[2];
    static int ready[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const FileIdentity asRead = identity(path);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The save stops halfway through the copy until the test lets it go on.
        setFileSyncForTesting([](int fd) {
            struct stat st {};
            char c = 0;
            if (::fstat(fd, &st) == 0 && st.st_ino == photoInode &&
                (::write(ready[1], "r", 1) != 1 || ::read(gate[0], &c, 1) != 1))
                ::_exit(1);
            return ::fsync(fd);
        });
        ::_exit(failure(path, newPhoto, asRead).isEmpty() ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    EXPECT_EQ(completePendingCopies().completed, QStringList());
    removeStrayTemporaries(folder);
    EXPECT_EQ(journalFiles().size(), 1);
    EXPECT_EQ(folderEntries(folder).size(), before.size() + 1);

    ASSERT_EQ(::write(gate[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save finishes";
    EXPECT_EQ(read(path), newPhoto);
    EXPECT_EQ(folderEntries(folder), before);
    EXPECT_EQ(journalFiles(), QStringList());
    for (int fd : {gate[0], gate[1], ready[0], ready[1]})
        ::close(fd);
}

TEST_F(JournalTest, TwoProgramsStartingAtOnceCompleteACopyOnce) {
    const QString path = linkedPhoto(home.path() + "/photos");
    ASSERT_TRUE(crashWhileCopying(path));
    std::fflush(nullptr);
    pid_t children[3];
    for (pid_t& child : children) {
        child = ::fork();
        if (child == 0)
            ::_exit(int(completePendingCopies().completed.size()));
    }
    int reported = 0;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        reported += WEXITSTATUS(status);
    }
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(read(path), newPhoto);
    EXPECT_EQ(journalFiles(), QStringList());
}

TEST_F(JournalTest, OnlyStrayTemporaryFilesOfOursThatNoProgramHoldsAreRemoved) {
    const QString folder = home.path() + "/scan";
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {".tessoral-Ab12Cd.tmp", true},
        {".tessoral-Held01.tmp", false},
        {"photo.jpg", false},
        {".tessoral-notes.txt", false},
        {"notes.tmp", false},
        {".tessoral-.tmp", false},
        {".tessoral-Other1.tmp", false},
    };
    for (const Case& c : cases)
        write(QStringLiteral("scan/") + c.name, "bytes");
    QDir(folder).mkdir(".tessoral-folder.tmp");
    // Another user's may wait for their journal, which this program cannot see.
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(folder + "/.tessoral-Other1.tmp").constData(), kNobody,
                          kNogroup),
                  0);
    else
        QFile::remove(folder + "/.tessoral-Other1.tmp");
    const int held = ::open(QFile::encodeName(folder + "/.tessoral-Held01.tmp").constData(),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    removeStrayTemporaries(folder);
    for (const Case& c : cases) {
        if (::geteuid() != 0 && c.name == QByteArrayView(".tessoral-Other1.tmp"))
            continue;
        EXPECT_NE(QFile::exists(folder + "/" + c.name), c.removed) << c.name;
    }
    EXPECT_TRUE(QFileInfo(folder + "/.tessoral-folder.tmp").isDir());

    ::close(held);
    removeStrayTemporaries(folder);
    EXPECT_FALSE(QFile::exists(folder + "/.tessoral-Held01.tmp")) << "once no program holds it";
}

}  // namespace
}  // namespace tessoral
