/*
 * Checks how a picture copy that a crash cut short is settled when the program next starts. Most
 * tests make a photo with two names, let a helper crash in the middle of copying a new picture
 * into it, change something, and call completePendingCopies(). The crash leaves three things that
 * belong together: the torn photo, a temporary file with the new picture, and a journal entry. The
 * result sorts photos into completed, left as they were and kept aside, and the tests compare it
 * with the bytes and folder entries on disk. Further tests cover running saves, several starts at
 * once, stray temporary files and the entry format.
 */
#include "core/files/journal.h"

#include <functional>
#include <limits>

#include <QCryptographicHash>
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
#include "core/files/journal_entry.h"
#include "core/files/native_name.h"
#include "tests/save_fixture.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

class JournalTest : public test::SaveTest {
protected:
    // The old picture is the longer one, so completing the copy must also cut the photo to its new
    // length. With one letter throughout, any mix of the two is easy to tell.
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

    // Static because the sync hook in the test of a running save is a lambda without captures. It
    // is set before the fork, so the child has it too.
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
        // The byte 0xE9 alone is not valid UTF-8, so the path must survive the way to QString,
        // into the journal and back.
        const QString path = linkedPhoto(folder, "caf\xe9.jpg");
        // The same inode afterwards shows that the copy was written into the photo and did not
        // replace it; that is also why the second name shows the new picture.
        const ino_t inode = statOf(path).st_ino;
        const QStringList before = folderEntries(folder);

        ASSERT_TRUE(crashWhileCopying(path)) << c.what;
        EXPECT_EQ(read(path), test::tornPicture(oldPhoto, newPhoto)) << c.what;
        EXPECT_EQ(folderEntries(c.journal).size(), 1) << c.what;
        // Sweeping before the recovery must spare the temporary file, since the pending entry
        // still needs it.
        removeStrayTemporaries(FilePath::fromEscaped(folder));
        EXPECT_EQ(folderEntries(folder).size(), before.size() + 1)
            << c.what << ": the new picture waits for the next start";

        EXPECT_EQ(completePendingCopies().completed, QStringList{path}) << c.what;
        EXPECT_EQ(read(path), newPhoto) << c.what;
        EXPECT_EQ(read(folder + "/second name.jpg"), newPhoto) << c.what;
        EXPECT_EQ(statOf(path).st_ino, inode) << c.what;
        EXPECT_EQ(folderEntries(folder), before) << c.what;
        EXPECT_EQ(folderEntries(c.journal), QStringList()) << c.what;
        // The first run removed the entry, so a second one has nothing left to report.
        EXPECT_EQ(completePendingCopies().completed, QStringList()) << c.what << ": reported once";
    }
}

// What the next start makes of a pending copy.
enum class Outcome { Completed, LeftAsItWas, KeptAside, Nothing };

// A photo torn by a disk that writes its sectors whole: the new picture up to `cut`, the old one
// beyond (or as far as the new one is longer).
QByteArray tornAt(const QByteArray& old, const QByteArray& fresh, qsizetype cut) {
    // With cut 1536, a new picture of 4000 bytes and an old one of 6000, this gives 1536 new bytes
    // and then 4464 old ones. A cut past the end of the new picture counts as its end, so no old
    // bytes are skipped.
    return fresh.left(cut) + old.mid(std::min(cut, fresh.size()));
}

// Pictures whose every sector differs from the others, so that a sector out of place shows.
QByteArray picture(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 7 term is what tells sectors apart. From one sector to the next, i * 13 grows by 512
    // * 13 = 6656, which is 26 * 256 and vanishes in a char, while i / 7 grows by 73 or 74.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i / 7 + i * 13);
    return bytes;
}

// Only a photo as an interrupted copy leaves it is completed: each 512-byte sector the old
// picture's or the new one's. Anything else was changed after the crash (a caption added in
// place, another signing), and the user's change stays; the signed picture, which may be the
// only whole one left, is kept beside it.
TEST_F(JournalTest, ACopyIsCompletedOnlyWhileThePhotoIsAsTheCopyLeftIt) {
    // Against the old 6000 bytes, one new picture makes the photo grow into a third 4 KB block,
    // and the other ends inside the first.
    const QByteArray longer = picture(9000, 'N');
    const QByteArray shorter = picture(2500, 'n');
    struct Case {
        const char* what;
        QByteArray fresh;
        // Turns the old picture into the bytes the crash leaves in the photo. The test also calls
        // it itself to know what to expect.
        std::function<QByteArray(const QByteArray& old)> leaving;
        Outcome outcome;
    };
    // These helpers return functions that are called long after the helper has returned, so they
    // capture the pictures by value.
    const auto torn = [](const QByteArray& fresh) {
        return [fresh](const QByteArray& old) { return test::tornPicture(old, fresh); };
    };
    const auto tornAtByte = [](const QByteArray& fresh, qsizetype cut) {
        return [fresh, cut](const QByteArray& old) { return tornAt(old, fresh, cut); };
    };
    const auto changedAt = [](const std::function<QByteArray(const QByteArray&)>& leaving,
                              qsizetype at) {
        return [leaving, at](const QByteArray& old) {
            QByteArray edited = leaving(old);
            // XOR with a value other than zero changes the byte whatever it was, so the edit
            // cannot turn out to be none. The offset must lie inside the bytes that leaving
            // returns.
            edited[at] = char(edited[at] ^ 0x55);
            return edited;
        };
    };
    const auto same = [](const QByteArray& old) { return old; };
    const auto captioned = [](const QByteArray& old) {
        QByteArray edited = old;
        // Seven bytes more make the photo 6007 bytes long, which is neither picture's length.
        edited.insert(20, "caption");
        return edited;
    };
    // The cuts 1536, 3584 and 5120 are 3, 7 and 10 sectors of 512 bytes, so each sector comes
    // whole from one picture. A cut at 1000 leaves sector 1, bytes 512 to 1023, with 488 new bytes
    // and 24 old ones, which no interrupted copy explains. Offset 4001 lies in the sector from
    // 3584 to 4095, which the new picture fills only up to byte 3999; the old bytes behind its end
    // count as well.
    const Case cases[] = {
        {"shorter, not yet cut to its length", newPhoto, torn(newPhoto), Outcome::Completed},
        {"shorter by more than a block", shorter, torn(shorter), Outcome::Completed},
        {"longer, its first block written", longer, torn(longer), Outcome::Completed},
        {"torn at a sector inside the first page", newPhoto, tornAtByte(newPhoto, 1536),
         Outcome::Completed},
        {"longer, torn at a sector inside its second page", longer, tornAtByte(longer, 5120),
         Outcome::Completed},
        {"shorter, torn at its last sector", newPhoto, tornAtByte(newPhoto, 3584),
         Outcome::Completed},
        {"torn at an odd byte", newPhoto, tornAtByte(newPhoto, 1000), Outcome::KeptAside},
        {"torn at a sector, then a byte of the new part changed", newPhoto,
         changedAt(tornAtByte(newPhoto, 1536), 700), Outcome::KeptAside},
        {"the copy never began", newPhoto, same, Outcome::LeftAsItWas},
        {"the copy was done", newPhoto, [&](const QByteArray&) { return newPhoto; },
         Outcome::Nothing},
        {"a caption added in place since", newPhoto, captioned, Outcome::KeptAside},
        {"a byte retouched since", newPhoto, changedAt(same, 5000), Outcome::KeptAside},
        {"shorter and whole, then a byte beyond its end changed", newPhoto,
         changedAt(torn(newPhoto), 5000), Outcome::KeptAside},
        {"shorter and whole, then a byte just past its end changed", newPhoto,
         changedAt(torn(newPhoto), 4001), Outcome::KeptAside},
        {"signed again since", newPhoto, [](const QByteArray&) { return QByteArray(5000, 's'); },
         Outcome::KeptAside},
    };
    for (const Case& c : cases) {
        const QString folder = home.path() + "/photos";
        const QString path = linkedPhoto(folder);
        ::chmod(QFile::encodeName(path).constData(), 0640);
        const QString kept = folder + "/photo (signed, recovered).jpg";
        const QStringList before = folderEntries(folder);
        // Worked out before the crash, while the photo still holds the old picture.
        const QByteArray left = c.leaving(read(path));
        ASSERT_TRUE(test::crashWhileCopying(path, c.fresh, std::nullopt, c.leaving)) << c.what;

        const Recovered recovered = completePendingCopies();
        // The path for the expected outcome and an empty list for another, so every case also
        // checks that the photo is not reported twice.
        const auto only = [&](Outcome outcome) {
            return c.outcome == outcome ? QStringList{path} : QStringList();
        };
        EXPECT_EQ(recovered.completed, only(Outcome::Completed)) << c.what;
        EXPECT_EQ(recovered.leftAsTheyWere, only(Outcome::LeftAsItWas)) << c.what;
        // An assertion that stops the test, because element 0 is read below.
        ASSERT_EQ(recovered.keptAside.size(), c.outcome == Outcome::KeptAside ? 1 : 0) << c.what;
        // Recovery writes into the photo only to complete it. In the other outcomes, the photo
        // must hold exactly what the crash or the later change left there.
        const QByteArray expected = c.outcome == Outcome::Completed ? c.fresh : left;
        EXPECT_EQ(read(path), expected) << c.what;
        EXPECT_EQ(read(folder + "/second name.jpg"), expected) << c.what;
        if (c.outcome == Outcome::KeptAside) {
            EXPECT_EQ(recovered.keptAside[0].photo, path) << c.what;
            EXPECT_EQ(recovered.keptAside[0].file, kept) << c.what;
            EXPECT_EQ(read(kept), c.fresh) << c.what << ": the signed picture, whole";
            // The photo was given mode 0640 before the crash, and the kept picture must not be
            // open to more users than the photo was.
            EXPECT_EQ(statOf(kept).st_mode & 07777, 0640u) << c.what << ": the photo's mode";
            QStringList withKept = QStringList(before) << QFileInfo(kept).fileName();
            // The added name stands at the end of the list, while folderEntries() is compared in
            // sorted order.
            withKept.sort();
            EXPECT_EQ(folderEntries(folder), withKept) << c.what;
        } else {
            EXPECT_EQ(folderEntries(folder), before) << c.what << ": the temporary file goes";
        }
        EXPECT_EQ(journalFiles(), QStringList()) << c.what;
        QDir(folder).removeRecursively();
    }
}

// The recorded hash of the new picture is what makes its temporary file worth copying in or
// keeping: one that differs, even beyond the part the crash wrote, is dropped and the photo left.
TEST_F(JournalTest, ATemporaryFileThatIsNotTheRecordedPictureIsNeitherCopiedInNorKept) {
    struct Case {
        const char* what;
        qsizetype cut;  // where the crash tore the photo
    };
    // By their cuts alone, the first photo would be completed and the second would have its new
    // picture kept aside. The damaged temporary file must prevent both.
    for (const Case& c : {Case{"torn at a sector", 1536}, Case{"torn at an odd byte", 1000}}) {
        const QString folder = home.path() + "/photos";
        const QString path = linkedPhoto(folder);
        const QByteArray fresh = picture(4000, 'f');
        ASSERT_TRUE(test::crashWhileCopying(path, fresh, std::nullopt, [&](const QByteArray& old) {
            return tornAt(old, fresh, c.cut);
        })) << c.what;
        const QByteArray torn = read(path);
        QStringList temporaries = folderEntries(folder).filter(".tessoral-");
        ASSERT_EQ(temporaries.size(), 1) << c.what;
        const QByteArray temp = QFile::encodeName(folder + "/" + temporaries[0]);
        // Offset 3000 lies beyond both cuts, and the file keeps its length, so the photo shows no
        // sign of the change. The byte there was 'j' (102 + 428 + 39000, modulo 256), so writing
        // 'x' does alter it.
        const int fd = ::open(temp.constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, "x", 1, 3000), 1) << c.what;
        ::close(fd);

        const Recovered recovered = completePendingCopies();
        EXPECT_EQ(recovered.completed, QStringList()) << c.what;
        // The photo is still torn, but it is reported as left alone, and its entry goes all the
        // same.
        EXPECT_EQ(recovered.leftAsTheyWere, QStringList{path}) << c.what;
        EXPECT_TRUE(recovered.keptAside.isEmpty()) << c.what;
        EXPECT_EQ(read(path), torn) << c.what;
        EXPECT_EQ(folderEntries(folder), (QStringList{"photo.jpg", "second name.jpg"})) << c.what;
        EXPECT_EQ(journalFiles(), QStringList()) << c.what;
        QDir(folder).removeRecursively();
    }
}

// The journal is acted on only where the user alone can have written it. Root handed another
// user's HOME or XDG_STATE_HOME (sudo -E) would otherwise write that user's bytes over its files.
TEST_F(JournalTest, NothingIsWrittenOnTheWordOfAJournalThatIsNotTheUsersOwn) {
    struct Case {
        const char* what;
        // Giving a file to another user takes root, so these cases are skipped for anyone else.
        bool needsRoot;
        std::function<void(const QString& path)> spoil;
        // Empty where the case is not undone; an empty std::function tests as false below.
        std::function<void()> mend;
    };
    const auto onJournal = [this](const std::function<void(const QByteArray&)>& act) {
        // The entries are listed when the case runs, because none exists before the crash.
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
             // The test does not know the temporary file's full name, so it looks for the prefix.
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
             // The link leads to the very photo that was torn, so its bytes and inode look right
             // to anyone who follows it. Only a look at the name itself shows the link.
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
        // Spoiled after the crash, so the save itself has written a proper entry and only the
        // recovery meets the change.
        c.spoil(path);

        EXPECT_EQ(completePendingCopies().completed, QStringList()) << c.what;
        EXPECT_EQ(read(path), torn) << c.what << ": nothing written";
        EXPECT_EQ(read(folder + "/second name.jpg"), torn) << c.what;
        if (c.mend) {
            // That the copy can now be completed shows that the refusal left both the entry and
            // the temporary file in place.
            c.mend();
            EXPECT_EQ(completePendingCopies().completed, QStringList{path})
                << c.what << ": once the journal is the user's own again";
        }
        QDir(folder).removeRecursively();
        // An entry that was refused may still be there, and the next case must start with a
        // journal folder of its own.
        QDir(journalFolder()).removeRecursively();
    }
}

TEST_F(JournalTest, ACompletedCopyKeepsTheFileDateTheSaveWasToKeep) {
    const QString path = linkedPhoto(home.path() + "/photos");
    // The nanoseconds are not zero, so a date kept only to the second would fail the last check.
    const timespec kept{981'173'106, 123'456'789};
    ASSERT_TRUE(test::crashWhileCopying(path, newPhoto, kept));
    EXPECT_EQ(completePendingCopies().completed, QStringList{path});
    EXPECT_EQ(read(path), newPhoto);
    EXPECT_EQ(statOf(path).st_mtim.tv_sec, kept.tv_sec);
    EXPECT_EQ(statOf(path).st_mtim.tv_nsec, kept.tv_nsec);
}

// The photo's name gone, or holding another file: what became of the photo cannot be told, so
// its signed picture is kept, never over a file that is there, and nothing is written into the
// file now at its name, even one holding the very bytes the crash left.
TEST_F(JournalTest, ACopyWhosePhotoIsGoneOrReplacedLeavesItsSignedPictureBesideIt) {
    struct Case {
        const char* what;
        std::function<void(const QString& path)> change;
        QByteArray left;
        QStringList keptBefore;  // recovery files there already
    };
    const QByteArray torn = test::tornPicture(oldPhoto, newPhoto);
    // Renaming another file over the photo puts a different inode at its path, while the old photo
    // lives on under its second name. Equal bytes therefore do not make it the same file.
    const auto replaceWith = [this](const QByteArray& bytes) {
        return [this, bytes](const QString& path) {
            const QString other = write("photos/another.jpg", bytes);
            ASSERT_EQ(::rename(encodeFileName(other).constData(), encodeFileName(path).constData()),
                      0);
        };
    };
    const Case cases[] = {
        {"deleted",
         [](const QString& path) {
             // Both names go, so the photo itself is gone and not just one way to reach it.
             QFile::remove(path);
             QFile::remove(QFileInfo(path).path() + "/second name.jpg");
         },
         {},
         {}},
        {"replaced", replaceWith("another program's"), "another program's", {}},
        {"replaced by a file with the torn bytes", replaceWith(torn), torn, {}},
        {"renamed, with recovery files there already",
         [](const QString& path) { QFile::rename(path, QFileInfo(path).path() + "/renamed.jpg"); },
         {},
         {"photo (signed, recovered).jpg", "photo (signed, recovered 2).jpg"}},
    };
    for (const Case& c : cases) {
        const QString folder = home.path() + "/photos";
        const QString path = linkedPhoto(folder);
        for (const QString& name : c.keptBefore)
            write("photos/" + name, "kept before");
        ASSERT_TRUE(crashWhileCopying(path)) << c.what;
        c.change(path);
        const QStringList changed = folderEntries(folder);

        const Recovered recovered = completePendingCopies();
        EXPECT_EQ(recovered.completed, QStringList()) << c.what;
        EXPECT_EQ(recovered.leftAsTheyWere, QStringList()) << c.what;
        // The first free name is expected: no number when none is taken, and with two files there
        // already, 2 + 1 gives "photo (signed, recovered 3).jpg".
        const QString kept =
            QStringLiteral("photo (signed, recovered%1).jpg")
                .arg(c.keptBefore.isEmpty() ? QString()
                                            : QStringLiteral(" %1").arg(c.keptBefore.size() + 1));
        ASSERT_EQ(recovered.keptAside.size(), 1) << c.what;
        EXPECT_EQ(recovered.keptAside[0].file, folder + "/" + kept) << c.what;
        EXPECT_EQ(read(folder + "/" + kept), newPhoto) << c.what;
        // Where nothing is at the path any more, reading it gives no bytes, which matches the
        // empty value of those cases.
        EXPECT_EQ(read(path), c.left) << c.what << ": nothing written into it";
        for (const QString& name : c.keptBefore)
            EXPECT_EQ(read(folder + "/" + name), "kept before") << c.what;
        // The temporary file goes and the recovery file comes, so the number of entries stays the
        // same.
        EXPECT_EQ(folderEntries(folder).size(), changed.size()) << c.what;
        EXPECT_FALSE(folderEntries(folder).join(' ').contains(".tessoral-")) << c.what;
        EXPECT_EQ(journalFiles(), QStringList()) << c.what;
        QDir(folder).removeRecursively();
    }
}

// Entries the program's previous version left are still settled by the rule they were written
// for: each 4 KB block wholly the old picture's or the new one's.
TEST_F(JournalTest, AnEntryOfThePreviousJournalIsSettledByItsBlocks) {
    struct Case {
        const char* what;
        qsizetype cut;
        bool completed;
    };
    // 4096 ends a block. 1536 ends a sector but lies inside a block, so by the sector rule this
    // photo would be completed, while by the older rule its new picture is kept aside.
    for (const Case& c :
         {Case{"torn at a page", 4096, true}, Case{"torn at a sector", 1536, false}}) {
        const QString folder = home.path() + "/photos";
        const QString path = linkedPhoto(folder);
        const QByteArray old = picture(6000, 'o');
        const QByteArray fresh = picture(5000, 'f');
        // Opening for writing empties the file but keeps its inode, so the second name still
        // belongs to the photo.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        file.close();
        ASSERT_TRUE(test::crashWhileCopying(path, fresh, std::nullopt, [&](const QByteArray&) {
            return tornAt(old, fresh, c.cut);
        })) << c.what;
        // The entry as the previous version wrote it: hashes of 4 KB blocks, no owner.
        ASSERT_EQ(journalFiles().size(), 1);
        const QString name = journalFolder() + "/" + journalFiles()[0];
        QByteArray blocks;
        // 6000 bytes make two blocks, 0 to 4095 and 4096 to 5999, and each adds the first 8 bytes
        // of its SHA-256.
        for (qsizetype at = 0; at < old.size(); at += 4096)
            blocks +=
                QCryptographicHash::hash(old.mid(at, 4096), QCryptographicHash::Sha256).left(8);
        // The old bytes behind the end of the new picture, within its last block. The length asked
        // for is 8192 - 5000 = 3192, but the old picture ends at 6000, so 1000 bytes are hashed.
        const QByteArray tail =
            QCryptographicHash::hash(old.mid(5000, 4096 * 2 - 5000), QCryptographicHash::Sha256)
                .left(8);
        QByteArrayList lines;
        // Only the heading, the old picture's line and the owner differ between the two formats;
        // the remaining lines are taken over as the crashed save wrote them.
        for (const QByteArray& line : test::readFile(name).split('\n')) {
            if (line.startsWith("Tessoral journal"))
                lines << "Tessoral journal 2";
            else if (line.startsWith("old "))
                lines << "old " + QByteArray::number(old.size()) + ' ' + blocks.toHex() + ' ' +
                             tail.toHex();
            else if (!line.startsWith("owner "))
                lines << line;
        }
        QFile entry(name);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write(lines.join('\n'));
        entry.close();

        const Recovered recovered = completePendingCopies();
        EXPECT_EQ(recovered.completed, c.completed ? QStringList{path} : QStringList()) << c.what;
        EXPECT_EQ(read(path), c.completed ? fresh : tornAt(old, fresh, c.cut)) << c.what;
        EXPECT_EQ(recovered.keptAside.size(), c.completed ? 0 : 1) << c.what;
        EXPECT_EQ(journalFiles(), QStringList()) << c.what;
        QDir(folder).removeRecursively();
    }
}

TEST_F(JournalTest, ACopyThatARunningSaveHoldsIsLeftToIt) {
    const QString folder = home.path() + "/photos";
    const QString path = linkedPhoto(folder);
    const QStringList before = folderEntries(folder);
    photoInode = statOf(path).st_ino;
    // The child writes to ready once it has reached the photo's sync, then waits on gate for the
    // test. Both are static so that the hook can use them without captures.
    static int gate[2];
    static int ready[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const FileIdentity asRead = identity(path);
    // Output still in the buffer would be copied into the child and could appear twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The save stops halfway through the copy until the test lets it go on.
        setFileSyncForTesting([](int fd) {
            // The hook sees just a descriptor, so it knows the photo by its inode. Syncs of other
            // files go through without a stop.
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
    // Blocks until the child stands in the middle of its save, so the checks below do not depend
    // on timing.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    // The entry looks just like one from a crash, but the save behind it is alive. Neither the
    // recovery nor the sweep may take its files away.
    EXPECT_EQ(completePendingCopies().completed, QStringList());
    removeStrayTemporaries(FilePath::fromEscaped(folder));
    EXPECT_EQ(journalFiles().size(), 1);
    EXPECT_EQ(folderEntries(folder).size(), before.size() + 1);

    // One byte lets one sync of the photo pass; a save that synced the photo a second time would
    // wait here for good.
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
        // The exit status carries the number of copies this child completed. It has room for 8
        // bits, plenty for a single pending copy.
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
    // The sum over the children: one of them completed the copy, and the others found nothing to
    // do.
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
    // Each name that stays misses a different condition: it is locked, lacks the prefix or the
    // ending, has nothing between the two, or belongs to another user.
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
    // The name fits the pattern, but it is a folder and must stay.
    QDir(folder).mkdir(".tessoral-folder.tmp");
    // Another user's may wait for their journal, which this program cannot see.
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(folder + "/.tessoral-Other1.tmp").constData(), kNobody,
                          kNogroup),
                  0);
    else
        QFile::remove(folder + "/.tessoral-Other1.tmp");
    // flock() locks belong to the open file, not to the process, so this lock also stands against
    // another open() within the same test.
    const int held = ::open(QFile::encodeName(folder + "/.tessoral-Held01.tmp").constData(),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    removeStrayTemporaries(FilePath::fromEscaped(folder));
    for (const Case& c : cases) {
        // Without root the file could not be given away and was removed above, so there is nothing
        // to check.
        if (::geteuid() != 0 && c.name == QByteArrayView(".tessoral-Other1.tmp"))
            continue;
        // A file must either exist or have been removed, so the two values have to differ.
        EXPECT_NE(QFile::exists(folder + "/" + c.name), c.removed) << c.name;
    }
    EXPECT_TRUE(QFileInfo(folder + "/.tessoral-folder.tmp").isDir());

    ::close(held);
    // Closing the only descriptor released the lock, and the same file is now a stray one.
    removeStrayTemporaries(FilePath::fromEscaped(folder));
    EXPECT_FALSE(QFile::exists(folder + "/.tessoral-Held01.tmp")) << "once no program holds it";
}

// What the reader takes from a journal file: an entry the writer made reads back as written, also
// for a device or an inode above 2^63; sizes no file has are refused before anything counts
// their sectors.
TEST(JournalEntryTest, AnEntryReadsBackAsWrittenAndSizesNoFileHasAreRefused) {
    JournalEntry written;
    written.target = "/photos/caf\xe9.jpg";
    // This inode is above 2^63 and would turn negative in a signed 64-bit number.
    written.file = {dev_t(2049), ino_t(0xF000000000000001ull)};
    written.temp = "/photos/.tessoral-x";
    written.size = 5000;
    written.sha256 = QByteArray(64, 'a');
    written.oldSize = 1000;
    // 1000 bytes fill one sector of 512 and part of a second, hence two hashes.
    written.oldHashes = QByteArray(2 * kHashSize, 'h');
    written.owner = {};
    written.made = {1766000000, 5};
    const QByteArray text = written.serialize();
    const auto read = JournalEntry::parse(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->file, written.file);
    EXPECT_EQ(read->target, written.target);
    // Comparing the text again covers the fields that are not compared one by one.
    EXPECT_EQ(read->serialize(), text);

    // Replaces the value behind one key and leaves the other lines valid, so a refusal can only
    // come from that line.
    const auto withLine = [&](const QByteArray& key, const QByteArray& value) {
        QByteArrayList lines = text.split('\n');
        for (QByteArray& line : lines) {
            if (line.startsWith(key + ' '))
                line = key + ' ' + value;
        }
        return lines.join('\n');
    };
    const QByteArray largest = QByteArray::number(std::numeric_limits<qint64>::max());
    // The largest qint64 would overflow when rounded up to whole sectors. The last entry gives a
    // single hash for 1000 old bytes, which need two.
    for (const QByteArray& hostile :
         {withLine("size", largest), withLine("old", largest + " - -"), withLine("old", "-5 - -"),
          withLine("file", "-1 5"), withLine("target", "61"),
          withLine("old", "1000 " + QByteArray(kHashSize, 'h').toHex() + " -")}) {
        EXPECT_FALSE(JournalEntry::parse(hostile).has_value()) << hostile.toStdString();
    }
}

}  // namespace
}  // namespace tessoral
