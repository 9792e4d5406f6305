/*
 * Checks against real files that a save either puts the new bytes in place or leaves the photo as
 * it was, with nothing left behind. A test typically writes a file, takes its identity, saves, and
 * then compares contents, folder entries and journal, and where it matters inode, mode, owner or
 * attributes. A photo with one name is replaced by a new file, while one with several hard links
 * keeps its inode, so many tests cover both ways. Failures are brought about with permissions, a
 * substituted sync function, a file-size limit in a forked child, or a kill. The identity has to
 * be taken before the save, because it stands for the file as it was read.
 */
#include "core/files/atomic_file.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/files/native_name.h"
#include "core/files/temp_file.h"
#include "core/photo/folder_listing.h"
#include "core/photo/jpeg_codec.h"
#include "core/settings/settings_store.h"
#include "tests/jpeg_fixtures.h"
#include "tests/save_fixture.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::readFile;

using AtomicFileTest = test::SaveTest;

// A refused save as the user reads it: the photo left unchanged, then `rest`.
QString refused(const QString& path, const QString& reason, const QString& rest) {
    // Tests compare the whole message, so wording, quotes and line breaks all count. `rest` holds
    // the advice, the error's name in brackets, or both.
    return "Cannot create file: " + reason + ".\n\"" + path + "\"\nThe photo is left unchanged.\n" +
           rest;
}

// The names in a folder by their bytes.
QByteArrayList rawNames(const QByteArray& folder) {
    QByteArrayList names;
    // When opendir fails the pointer is null, the deleter is not called and the list stays empty.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
    while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
        // Only the two dot entries are dropped. Other hidden names stay in the list, so a
        // temporary file left behind would show up.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(entry->d_name);
    }
    // readdir gives names in no fixed order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray realPath(const QString& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence `free` as the deleter.
    // A path that cannot be resolved gives an empty array.
    const std::unique_ptr<char, void (*)(void*)> real(
        ::realpath(encodeFileName(path).constData(), nullptr), ::free);
    return real ? QByteArray(real.get()) : QByteArray();
}

// Every extended attribute of the file, by name.
QMap<QByteArray, QByteArray> attributes(const QString& path) {
    const QByteArray native = encodeFileName(path);
    QMap<QByteArray, QByteArray> out;
    // 65536 bytes is the most Linux allows for a list of names or for one value, so a single call
    // is enough.
    QByteArray list(65536, '\0');
    const ssize_t size = ::llistxattr(native.constData(), list.data(), size_t(list.size()));
    // Each name in the list ends with a zero byte, so the split yields an empty last piece,
    // skipped below. A failed call returns -1, which the max turns into an empty list.
    for (const QByteArray& name : list.left(std::max<ssize_t>(size, 0)).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t n =
            ::lgetxattr(native.constData(), name.constData(), value.data(), size_t(value.size()));
        out.insert(name, value.left(std::max<ssize_t>(n, 0)));
    }
    return out;
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access and system.posix_acl_default.
struct AclEntry {
    // The three fields are written out in this order, 2 + 2 + 4 bytes for each entry.
    quint16 tag;
    quint16 permissions;
    quint32 id;
};
enum : quint16 { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
// Used as the id of entries that name no particular user: owner, owning group, mask and others.
constexpr quint32 kNoId = 0xffffffff;

// Builds the attribute's value: a four-byte version, then eight bytes for each entry. Five
// entries, as used below, make 4 + 5 * 8 = 44 bytes.
QByteArray aclAttribute(std::initializer_list<AclEntry> entries) {
    QByteArray out;
    const auto put = [&out](auto value) {
        // Writes the lowest byte first whatever the machine's own byte order, so version 2 becomes
        // 02 00 00 00.
        for (size_t i = 0; i < sizeof value; ++i)
            out += char((value >> (8 * i)) & 0xff);
    };
    put(quint32(2));
    for (const AclEntry& e : entries) {
        put(e.tag);
        put(e.permissions);
        put(e.id);
    }
    return out;
}

// The new contents take the place of the old while the mode stays 0640, and the folder lists the
// same names as before. The mask 07777 removes the file type from st_mode.
TEST_F(AtomicFileTest, ReplacesTheContentsKeepingModeAndLeavingNothingBehind) {
    const QString path = write("photo.jpg", "old photo");
    ::chmod(QFile::encodeName(path).constData(), 0640);
    const QStringList before = folderEntries();
    replaceFileContents(FilePath::fromEscaped(path), "new photo, longer than before",
                        identity(path));
    EXPECT_EQ(readFile(path), "new photo, longer than before");
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderEntries(), before);
}

// A temporary file takes a name only while it is free: the journal's entries and the signed
// copies rely on it never replacing what is there, a file or a link.
TEST_F(AtomicFileTest, ATemporaryFileMovedOntoANameThatIsTakenLeavesThatFileAsItWas) {
    const QString folder = home.path() + "/moves";
    QDir().mkpath(folder);
    const QString taken = write("moves/taken.jpg", "the user's photo");
    // The link is relative and leads to the taken photo, so a move that followed it would
    // overwrite that photo.
    ASSERT_EQ(::symlink("taken.jpg", QFile::encodeName(folder + "/link.jpg").constData()), 0);
    const FileDescriptor dir(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    TempFile temp(dir.get());
    ASSERT_GE(temp.fd(), 0);
    ASSERT_EQ(::write(temp.fd(), "new", 3), 3);
    const QByteArray name = temp.name();

    // A refused move returns EEXIST and leaves the temporary file under its old name, which is why
    // the same object can still be moved to free.jpg below.
    for (const char* target : {"taken.jpg", "link.jpg"}) {
        EXPECT_EQ(temp.moveTo(target), EEXIST) << target;
        EXPECT_EQ(temp.name(), name) << target;
    }
    EXPECT_EQ(read(taken), "the user's photo");
    // symLinkTarget returns an absolute path, so the relative link compares equal to `taken`.
    EXPECT_EQ(QFileInfo(folder + "/link.jpg").symLinkTarget(), taken);

    EXPECT_EQ(temp.moveTo("free.jpg"), 0);
    EXPECT_EQ(read(folder + "/free.jpg"), "new");
    EXPECT_EQ(folderEntries(folder), (QStringList{"free.jpg", "link.jpg", "taken.jpg"}));
}

// Renaming a new file over this one would need write permission on the folder alone. The refusal
// therefore has to come from looking at the photo's own mode, 0440.
TEST_F(AtomicFileTest, AReadOnlyFileIsRefusedAndKeepsItsBytesAndMode) {
    const QString path = write("locked.jpg", "original", QFile::ReadOwner | QFile::ReadGroup);
    EXPECT_EQ(failure(path, "new", identity(path)),
              refused(path, "you have no permission to write to it or to its folder",
                      "Choose a folder you can write to.\n[EACCES]"));
    EXPECT_EQ(readFile(path), "original");
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
}

TEST_F(AtomicFileTest, ASymbolicLinkStaysALinkAndItsTargetIsRewritten) {
    const QString target = write("store/real.jpg", "original");
    const QString link = home.path() + "/link.jpg";
    ASSERT_TRUE(QFile::link(target, link));
    // The save is given the link's path. Renaming a new file onto that path would turn the link
    // into a plain file and leave the target old.
    replaceFileContents(FilePath::fromEscaped(link), "stamped", identity(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(target), "stamped");
}

// A signed copy is a new file of its own: one there already is an error unless it may be
// replaced, and a link at its name is replaced itself, never written through to what it names.
TEST_F(AtomicFileTest, ANewFileIsMadeWhereTheNameIsFreeAndNeverThroughALink) {
    const QString photo = write("c/photo.jpg", "the only original");
    const FilePath folder = FilePath::fromEscaped(home.path() + "/c");
    const FilePath copy = folder.asFolder().joined(FilePath::fromNative("copy.jpg"));
    const auto writeCopy = [&](const char* name, QByteArrayView data, mode_t mode, bool replace) {
        return writeNewFile(folder, FilePath::fromNative(name), data,
                            NewFileOptions{mode, std::nullopt, replace, {}});
    };
    const FileIdentity made = writeCopy("copy.jpg", "signed", 0640, false);
    EXPECT_TRUE(made.known);
    EXPECT_EQ(readFile(copy.escaped()), "signed");
    // Qt has one hex digit each for owner, current user, group and others. The test's user owns
    // the file, so the owner's read and write bits of 0640 appear twice, as Owner and as User.
    EXPECT_EQ(QFileInfo(copy.escaped()).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ReadGroup);

    EXPECT_THROW(writeCopy("copy.jpg", "again", 0640, false), AppError);
    EXPECT_EQ(readFile(copy.escaped()), "signed") << "a copy there stays without a yes";

    const QString link = home.path() + "/c/link.jpg";
    ASSERT_TRUE(QFile::link(photo, link));
    EXPECT_THROW(writeCopy("link.jpg", "x", 0644, false), AppError);
    // With `replace` true the link itself gives way to a new file; writing through it would have
    // destroyed photo.jpg, which is checked below.
    writeCopy("link.jpg", "signed copy", 0644, true);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(link), "signed copy");
    EXPECT_EQ(readFile(photo), "the only original");
    EXPECT_EQ(rawNames(encodeFileName(home.path() + "/c")),
              (QByteArrayList{"copy.jpg", "link.jpg", "photo.jpg"}))
        << "no temporary file left";
}

// Whoever may write in a shared copies folder must not be able to send a copy elsewhere: below
// the folder as named, no link is followed; and at a copy's name only a file or a link is
// replaced, never a folder, and never a photo the copy is made of.
TEST_F(AtomicFileTest, ACopyIsWrittenOnlyInsideItsFolderAndOnlyOverACopy) {
    const QString photo = write("photos/IMG_1.jpg", "the only original");
    write("elsewhere/keep.txt", "theirs");
    ASSERT_TRUE(QDir(home.path()).mkpath("out/2025"));
    ASSERT_TRUE(QDir(home.path()).mkpath("out/taken.jpg"));
    // There are two kinds of link here: 2026 lies below the output folder and must not be
    // followed, while named-out is the folder as the caller names it and is followed.
    ASSERT_TRUE(QFile::link(home.path() + "/elsewhere", home.path() + "/out/2026"));
    ASSERT_TRUE(QFile::link(home.path() + "/out", home.path() + "/named-out"));
    struct stat st {};
    ASSERT_EQ(::stat(encodeFileName(photo).constData(), &st), 0);
    // Photos are recognised by device and inode, not by name. That is how hard.jpg, a second name
    // of the same inode, is found to be the photo, while linked.jpg is a link with an inode of its
    // own.
    const QSet<FileKey> photos{{st.st_dev, st.st_ino}};
    ASSERT_TRUE(QFile::link(photo, home.path() + "/out/2025/linked.jpg"));
    ASSERT_EQ(::link(encodeFileName(photo).constData(),
                     encodeFileName(home.path() + "/out/2025/hard.jpg").constData()),
              0);

    const struct {
        const char* relative;
        bool written;
    } cases[] = {
        {"2026/IMG_1.jpg", false},     // through a planted link to a folder
        {"2026/../IMG_1.jpg", false},  // out of the folder
        {"taken.jpg", false},          // a folder at the name
        {"2025/hard.jpg", false},      // the photo itself, by another name
        {"2025/linked.jpg", true},     // a link to the photo: the link goes, the photo stays
        {"2025/IMG_1.jpg", true},
    };
    // Replacing is allowed in every case, so a refusal comes from what the path leads to and not
    // merely from the name being taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto copy = [&] {
            return writeNewFile(FilePath::fromEscaped(home.path() + "/named-out"),
                                FilePath::fromNative(c.relative), "signed",
                                NewFileOptions{0644, std::nullopt, true, photos});
        };
        if (c.written) {
            EXPECT_TRUE(copy().known);
            EXPECT_EQ(readFile(home.path() + "/out/" + c.relative), "signed");
        } else {
            EXPECT_THROW(copy(), AppError);
        }
    }
    EXPECT_EQ(readFile(photo), "the only original");
    EXPECT_EQ(rawNames(encodeFileName(home.path() + "/elsewhere")), QByteArrayList{"keep.txt"});
    EXPECT_TRUE(QFileInfo(home.path() + "/out/taken.jpg").isDir());

    // Folders made on the way are made by the same rule.
    const FileDescriptor out(::open(encodeFileName(home.path() + "/out").constData(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The link 2026 stops the walk with ELOOP before `new` could be made in the folder it leads
    // to. errno is checked straight after, before another call can change it.
    EXPECT_LT(openFolderBelow(out.get(), FilePath::fromNative("2026/new/"), true).get(), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(rawNames(encodeFileName(home.path() + "/elsewhere")), QByteArrayList{"keep.txt"});
    // Neither 2027 nor 12 exists yet, so both levels have to be made.
    EXPECT_GE(openFolderBelow(out.get(), FilePath::fromNative("2027/12/"), true).get(), 0);
    EXPECT_TRUE(QFileInfo(home.path() + "/out/2027/12").isDir());
}

TEST_F(AtomicFileTest, AHardLinkedPhotoKeepsItsInodeSoAllItsNamesSeeTheNewPhoto) {
    // One content is shorter than the 14 original bytes and one is longer, so a rewrite in place
    // has to cut the file in one round and extend it in the other.
    for (const QByteArray& stamped : {QByteArray("new"), QByteArray(5000, 'n')}) {
        const QString path = write("a.jpg", "original bytes");
        const QString other = home.path() + "/b.jpg";
        // The second round finds b.jpg left from the first, and a hard link cannot be made onto a
        // name that exists.
        QFile::remove(other);
        link(path, other);
        const ino_t inode = statOf(path).st_ino;
        const QStringList before = folderEntries();
        replaceFileContents(FilePath::fromEscaped(path), stamped, identity(path));
        EXPECT_EQ(read(path), stamped) << stamped.size();
        EXPECT_EQ(read(other), stamped) << stamped.size();
        EXPECT_EQ(statOf(path).st_ino, inode);
        // Both names must still lead to the one inode. A new file renamed onto a.jpg would leave
        // b.jpg with the old photo.
        EXPECT_EQ(statOf(path).st_nlink, 2u);
        EXPECT_EQ(folderEntries(), before);
        EXPECT_EQ(journalFiles(), QStringList());
    }
}

// Without a temporary file there is no way back from a write in place, so there is no write.
TEST_F(AtomicFileTest, APhotoInAFolderWhereNoFileCanBeMadeIsRefusedAndLeftWhole) {
    const QString path = write("shut/photo.jpg", "original bytes");
    const QString linked = write("shut/linked.jpg", "original bytes");
    link(linked, home.path() + "/shut/second.jpg");
    const QString folder = home.path() + "/shut";
    // Both photos are made writable by everyone with 0666, so what refuses the save is the
    // folder's 0555. The listing is taken first, to show later that nothing was added.
    const QStringList before = folderEntries(folder);
    for (const QString& photo : {path, linked})
        ::chmod(encodeFileName(photo).constData(), 0666);
    ::chmod(encodeFileName(folder).constData(), 0555);
    // Permission bits do not hold root back, so the saves run without its rights. Their results
    // are gathered in one bool, which is what is handed back for the check.
    EXPECT_TRUE(asUnprivileged([&] {
        bool ok = true;
        for (const QString& photo : {path, linked})
            ok = ok && failure(photo, "new", identity(photo)) ==
                           refused(photo, "you have no permission to write to it or to its folder",
                                   "Choose a folder you can write to.\n[EACCES]");
        return ok;
    })) << "both saves are refused";
    ::chmod(encodeFileName(folder).constData(), 0755);
    EXPECT_EQ(read(path), "original bytes");
    EXPECT_EQ(read(linked), "original bytes");
    EXPECT_EQ(folderEntries(folder), before);
    EXPECT_EQ(journalFiles(), QStringList());
}

TEST_F(AtomicFileTest, APhotoThatIsGoneIsNotMadeAgain) {
    const QString dangling = home.path() + "/link.jpg";
    ASSERT_TRUE(QFile::link(home.path() + "/gone.jpg", dangling));
    const QStringList before = folderEntries();
    // There is no file whose identity could be taken, so an empty one is passed. For the dangling
    // link the message names the link and not its absent target, and the target must not be
    // created either.
    for (const QString& path : {home.path() + "/missing.jpg", dangling})
        EXPECT_EQ(failure(path, "new", {}), refused(path, "it is no longer there", "[ENOENT]"));
    EXPECT_EQ(folderEntries(), before);
}

// A save made under sudo must not leave root's file where the user's was.
TEST_F(AtomicFileTest, BothCallersKeepTheOwnerAndModeOfTheFileTheyReplace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    // One caller and its way of replacing a file, so that the photo save and the settings store go
    // through the same checks.
    struct Case {
        const char* caller;
        QByteArray contents;
        std::function<void(const QString&)> replace;
    };
    const Case cases[] = {
        {"photo save", test::makeJpeg(test::makePhoto({16, 16})),
         [](const QString& path) {
             JpegCodec codec;
             // The identity passed on to the save is the one the codec recorded when it read the
             // file.
             codec.loadFromFile(FilePath::fromEscaped(path));
             replaceFileContents(FilePath::fromEscaped(path), codec.data(),
                                 codec.loaded().identity);
         }},
        {"settings store", "Windows Registry Editor Version 5.00\n",
         [](const QString& path) {
             EXPECT_TRUE(SettingsStore(path).writeValue(
                 regKeyPath(RegRoot::CurrentUser, kProgramKey), RegValue::dword("Language", 2)));
         }},
    };
    for (const Case& c : cases) {
        const QString path = write(QString::fromLatin1(c.caller) + ".file", c.contents);
        const QByteArray native = QFile::encodeName(path);
        ASSERT_EQ(::chown(native.constData(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chmod(native.constData(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(::stat(native.constData(), &before), 0);

        c.replace(path);

        struct stat after {};
        ASSERT_EQ(::stat(native.constData(), &after), 0);
        // Without this check the test could pass by a write in place, which keeps owner and mode
        // by itself. A different inode shows that they were carried over to a new file.
        EXPECT_NE(after.st_ino, before.st_ino) << c.caller << ": a new file takes the name";
        EXPECT_EQ(after.st_uid, kNobody) << c.caller;
        EXPECT_EQ(after.st_gid, kNogroup) << c.caller;
        EXPECT_EQ(after.st_mode & 07777, 0640u) << c.caller;
    }
}

TEST_F(AtomicFileTest, AFileChangedByAnotherProgramSinceItWasReadIsLeftAloneBothWays) {
    for (const bool linked : {false, true}) {
        const QString path = write("photo.jpg", "as read");
        if (linked)
            link(path, home.path() + "/second.jpg");
        // Taken between the two writes, so it describes contents that are no longer there when the
        // save starts. The name hides the fixture's `read` function, which is why readFile is used
        // below.
        const FileIdentity read = identity(path);
        write("photo.jpg", "changed meanwhile");
        EXPECT_EQ(failure(path, "stamped", read),
                  refused(path, "another program has changed it since it was read",
                          "Read the folder again, then sign again."));
        EXPECT_EQ(readFile(path), "changed meanwhile");
        QFile::remove(home.path() + "/second.jpg");
    }
}

TEST_F(AtomicFileTest, AFailedSyncIsReportedAndTheOriginalStaysBothWays) {
    const QString plain = write("plain.jpg", "original");
    const QString linked = write("linked.jpg", "original");
    link(linked, home.path() + "/second.jpg");
    const QStringList before = folderEntries();
    // Stands in for a failing disk by setting EIO as a failed sync would. The function is shared
    // by the whole process, so the previous one is kept and put back after the loop; otherwise
    // later tests would fail too.
    const SyncFunction previous = setFileSyncForTesting([](int) {
        errno = EIO;
        return -1;
    });
    for (const QString& path : {plain, linked}) {
        EXPECT_EQ(failure(path, "new", identity(path)),
                  refused(path, "the disk reported a fault",
                          "Check the disk and its connection.\n[EIO]"));
        EXPECT_EQ(readFile(path), "original");
    }
    setFileSyncForTesting(previous);
    EXPECT_EQ(folderEntries(), before) << "no temporary file stays behind";
    EXPECT_EQ(journalFiles(), QStringList());
}

TEST_F(AtomicFileTest, AFullDiskFailsBeforeAnythingChangesBothWays) {
    // A file-size limit stands in for a full disk: writes past it fail as they would.
    const QString plain = write("plain.jpg", QByteArray(1000, 'o'));
    const QString linked = write("linked.jpg", QByteArray(1000, 'o'));
    link(linked, home.path() + "/second.jpg");
    const QStringList before = folderEntries();
    // Empties the output buffers before the fork, so the child holds no copy of pending text that
    // could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ would end the process at the limit. Ignored, it lets the write fail with EFBIG,
        // which the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are lowered, and an ordinary process cannot raise the
        // hard one again, so this is done in a child. The 100000 new bytes exceed 4096.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const QByteArray big(100000, 'n');
        const QString a = failure(plain, big, identity(plain));
        const QString b = failure(linked, big, identity(linked));
        // An expectation that failed in the child would not reach the parent's results, so the
        // outcome travels as the exit status. Leaving by _exit also keeps the child from going on
        // with the remaining tests.
        const bool ok = a.contains("file too large") && a.endsWith("\n[EFBIG]") &&
                        b.contains("file too large") && b.endsWith("\n[EFBIG]");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "both saves report the limit";
    EXPECT_EQ(readFile(plain), QByteArray(1000, 'o'));
    EXPECT_EQ(readFile(linked), QByteArray(1000, 'o'));
    EXPECT_EQ(folderEntries(), before);
    EXPECT_EQ(journalFiles(), QStringList());
}

// The new photo is safe before the original goes to the Trash: where the disk has room for the
// new photo but not for the original's copy in the Trash, the photo stays as it was, and neither
// the temporary file nor a Trash entry is left.
TEST_F(AtomicFileTest, NoTrashEntryNoSigningAndNothingLeftBehind) {
    // Moves the Trash into the test's own home, where its two folders can be checked at the end.
    const test::ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    // The sizes lie on either side of the 4096 limit: the new photo's 3000 bytes can be written, a
    // copy of these 6000 cannot.
    const QString linked = write("linked.jpg", QByteArray(6000, 'o'));
    link(linked, home.path() + "/second.jpg");
    const ino_t inode = statOf(linked).st_ino;
    const QStringList before = folderEntries();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};  // the new photo fits, the original's copy does not
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Exit status 0 means the expected message, 2 another AppError, and 1 that the save went
        // through although it should not have.
        try {
            replaceFileContents(FilePath::fromEscaped(linked), QByteArray(3000, 'n'),
                                identity(linked), std::nullopt, true);
        } catch (const AppError& error) {
            ::_exit(error.message().contains("file too large", Qt::CaseInsensitive) ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reports why";
    EXPECT_EQ(readFile(linked), QByteArray(6000, 'o'));
    EXPECT_EQ(statOf(linked).st_ino, inode);
    EXPECT_EQ(folderEntries(), before);
    EXPECT_EQ(folderEntries(home.path() + "/data/Trash/files"), QStringList());
    EXPECT_EQ(folderEntries(home.path() + "/data/Trash/info"), QStringList());
    EXPECT_EQ(journalFiles(), QStringList());
}

TEST_F(AtomicFileTest, KilledAtAnyMomentTheNameHoldsTheOldPhotoOrTheNew) {
    // The two photos differ in length and in every byte, so a truncated or mixed file equals
    // neither.
    const QByteArray oldPhoto(300000, 'o');
    const QByteArray newPhoto(200000, 'n');
    const QString path = write("photo.jpg", oldPhoto);
    // Each round kills the child after 1 to 30 milliseconds, so over twenty rounds the kill falls
    // at different points of a save.
    for (int round = 0; round < 20; ++round) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child saves without end, new photo first, until it is killed. It passes no
            // identity, since one taken before the loop would no longer describe the file after
            // the first pass.
            for (int i = 0;; ++i)
                replaceFileContents(FilePath::fromEscaped(path), i % 2 ? oldPhoto : newPhoto, {});
        }
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(1000, 30000)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QByteArray now = readFile(path);
        ASSERT_TRUE(now == oldPhoto || now == newPhoto) << "round " << round << ": " << now.size();
        // SIGKILL leaves no chance to clean up, so a temporary file may remain in the folder. It
        // must not be listed as a photo.
        for (const FolderEntry& entry : listJpegEntries(FilePath::fromEscaped(home.path())))
            ASSERT_EQ(entry.name.escaped(), "photo.jpg") << "a temporary file is listed";
    }
}

TEST_F(AtomicFileTest, APhotoWhoseNameIsNotUtf8IsReplacedUnderExactlyItsOwnBytes) {
    // The byte e9 followed by a dot is not valid UTF-8. The folder and file are therefore made
    // with native calls, and `path` holds the escaped form that fromEscaped turns back into the
    // same bytes.
    const QByteArray folder = QFile::encodeName(home.path()) + "/latin1";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QByteArray native = folder + "/caf\xe9.jpg";
    makeFile(native, "old");
    const QString path = decodeFileName(native);

    replaceFileContents(FilePath::fromEscaped(path), "stamped", identity(path));
    EXPECT_EQ(read(path), "stamped");
    EXPECT_EQ(rawNames(folder), QByteArrayList{"caf\xe9.jpg"});

    ::chmod(native.constData(), 0444);
    // The message shows the unreadable byte as U+FFFD, not in the escaped form that `path` uses.
    EXPECT_EQ(failure(path, "again", identity(path)),
              refused(home.path() + "/latin1/caf\uFFFD.jpg",
                      "you have no permission to write to it or to its folder",
                      "Choose a folder you can write to.\n[EACCES]"));
}

TEST_F(AtomicFileTest, LinksAreFollowedByTheNamesOwnBytes) {
    // The expected results are built on the real path, because followLinks resolves links in the
    // parent folders too, and the home may lie behind one.
    const QByteArray root = realPath(home.path()) + "/d\xe9j\xe0";
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    // The literal is split because a hex escape takes in as many hex digits as follow, and the `e`
    // of `el` would be read as one.
    makeFile(root +
                 "/r\xe9"
                 "el.jpg",
             "x");
    const auto symlink = [&root](const QByteArray& target, const QByteArray& name) {
        // A failed ASSERT leaves only this lambda; the test itself goes on.
        ASSERT_EQ(::symlink(target.constData(), (root + "/" + name).constData()), 0);
    };
    symlink(
        "r\xe9"
        "el.jpg",
        "lien.jpg");
    symlink(root + "/lien.jpg", "cha\xeene.jpg");
    symlink("futur\xe9.jpg", "pendant.jpg");
    struct Case {
        const char* what;
        QByteArray path;
        QByteArray resolved;
    };
    // The links cover one step, two steps by way of an absolute target, and a target that does not
    // exist, whose name is still returned. The relative case needs the working folder to lie
    // directly inside the home, so that `..` leads there.
    const Case cases[] = {
        {"a link", root + "/lien.jpg",
         root + "/r\xe9"
                "el.jpg"},
        {"a link to a link", root + "/cha\xeene.jpg",
         root + "/r\xe9"
                "el.jpg"},
        {"a link whose target is not there yet", root + "/pendant.jpg", root + "/futur\xe9.jpg"},
        {"a file not there yet", root + "/nouveau\xe9.jpg", root + "/nouveau\xe9.jpg"},
        {"a path from the working folder", "../d\xe9j\xe0/./lien.jpg",
         root + "/r\xe9"
                "el.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(followLinks(FilePath::fromNative(c.path)).native(), c.resolved) << c.what;
}

TEST_F(AtomicFileTest, ExtendedAttributesAndTheAclGoWithTheNewPhoto) {
    const QString photo = write("attributes/photo.jpg", "original");
    const QString plain = write("attributes/plain.jpg", "original");
    const QByteArray native = encodeFileName(photo);
    const auto set = [](const QByteArray& path, const char* name, const QByteArray& value) {
        return ::setxattr(path.constData(), name, value.constData(), size_t(value.size()), 0) == 0;
    };
    ::chmod(native.constData(), 0640);
    // Whether each kind could be set is remembered, because file systems differ. The test is
    // skipped only when neither worked.
    const bool userAttributes = set(native, "user.tessoral.note", "kept");
    // With an ACL the group digit of the mode shows the mask. Owner 6, mask 4 and others 0 thus
    // agree with the 0640 set above, which is checked again at the end.
    const bool acls = set(native, "system.posix_acl_access",
                          aclAttribute({{kUserObj, 6, kNoId},
                                        {kUser, 4, kNobody},
                                        {kGroupObj, 4, kNoId},
                                        {kMask, 4, kNoId},
                                        {kOther, 0, kNoId}}));
    if (!userAttributes && !acls)
        GTEST_SKIP() << "the file system here keeps neither user attributes nor ACLs";
    if (::geteuid() == 0)
        set(native, "trusted.tessoral", "root's");  // where the process has CAP_SYS_ADMIN
    // A new file in this folder gets an ACL of its own, which a photo that had none must not keep.
    if (acls) {
        // Set after both photos were made, so neither has inherited it. A replacement for
        // plain.jpg created in this folder would, and the save has to take it off again.
        ASSERT_TRUE(set(encodeFileName(home.path() + "/attributes"), "system.posix_acl_default",
                        aclAttribute({{kUserObj, 7, kNoId},
                                      {kUser, 7, kNobody},
                                      {kGroupObj, 5, kNoId},
                                      {kMask, 7, kNoId},
                                      {kOther, 5, kNoId}})));
    }
    const QMap<QByteArray, QByteArray> photoBefore = attributes(photo);
    const QMap<QByteArray, QByteArray> plainBefore = attributes(plain);

    for (const QString& path : {photo, plain})
        replaceFileContents(FilePath::fromEscaped(path), "stamped", identity(path));

    EXPECT_EQ(read(photo), "stamped");
    // Whole maps are compared, so a lost attribute, a changed value and an added attribute all
    // fail. What could not be set is absent from both sides.
    EXPECT_EQ(attributes(photo), photoBefore)
        << "user attributes: " << userAttributes << ", ACLs: " << acls;
    EXPECT_EQ(attributes(plain), plainBefore);
    EXPECT_EQ(statOf(photo).st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace tessoral
