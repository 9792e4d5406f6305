#include "core/files/journal.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include <QCryptographicHash>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/native_name.h"
#include "core/files/user_folders.h"

namespace tessoral {

namespace {

constexpr QByteArrayView kEntryPrefix = "pending-";
constexpr QByteArrayView kEntrySuffix = ".copy";
constexpr QByteArrayView kEntryHeader = "Tessoral journal 2";
// What entries of the first journal began with; they are still completed, by a weaker test.
constexpr QByteArrayView kFirstHeader = "Tessoral pending copy 1";

// A copy is checked block by block against the old picture's hashes. A page is the unit in which
// a write cut short by a kill, or a disk that wrote out of order, can leave the photo.
constexpr qint64 kBlock = 4096;
constexpr qsizetype kBlockHash = 8;  // bytes of a block's SHA-256 kept: enough to tell blocks apart
// The largest entry read: a photo of 300 MB has 75,000 blocks.
constexpr qint64 kMaxEntry = qint64(4) << 20;

bool isEntryName(QByteArrayView name) {
    return name.size() > kEntryPrefix.size() + kEntrySuffix.size() &&
           name.startsWith(kEntryPrefix) && name.endsWith(kEntrySuffix);
}

QByteArray journalFolder() {
    QByteArray state = qgetenv("XDG_STATE_HOME");
    if (!state.startsWith('/'))  // a relative one is to be ignored
        state = homeFolder() + "/.local/state";
    return state + "/Brovik/Tessoral";
}

// Whether the file open as `fd` is one of ours that nobody else can have written: our own, and
// for a folder, closed to everyone else. Root may be handed a HOME or XDG_STATE_HOME of another
// user's (sudo -E), whose journal would have root write that user's bytes anywhere.
bool isOurs(int fd, bool folder) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
           (folder ? S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0 : S_ISREG(st.st_mode));
}

// The journal folder open, when it is ours; made first (private to the user) with `make` when it
// is missing. -1 with errno set otherwise.
int openJournal(bool make) {
    const QByteArray path = journalFolder();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.constData(), kFlags);
    if (fd < 0 && errno == ENOENT && make) {
        for (qsizetype end = path.indexOf('/', 1); end != -1; end = path.indexOf('/', end + 1)) {
            if (::mkdir(path.left(end).constData(), 0700) != 0 && errno != EEXIST)
                return -1;
        }
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
        fd = ::open(path.constData(), kFlags);
    }
    if (fd >= 0 && !isOurs(fd, true)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

std::pair<QByteArray, QByteArray> splitPath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return {slash <= 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

QByteArray joinPath(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray hashOf(QByteArrayView data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray blockHash(QByteArrayView block) {
    return QCryptographicHash::hash(block, QCryptographicHash::Sha256).left(kBlockHash);
}

// The hashes of `data`'s blocks, one after the other.
QByteArray blockHashes(QByteArrayView data) {
    QByteArray hashes;
    hashes.reserve((data.size() + kBlock - 1) / kBlock * kBlockHash);
    for (qint64 at = 0; at < data.size(); at += kBlock)
        hashes += blockHash(data.sliced(at, std::min(kBlock, data.size() - at)));
    return hashes;
}

// The end of the block that holds byte `at`... or `at` itself where a block ends there.
qint64 blockEnd(qint64 at) {
    return (at + kBlock - 1) / kBlock * kBlock;
}

// One save in progress as the journal keeps it. Paths are bytes, stored as hex: a name may hold
// any byte but '/' and NUL, line breaks included.
struct Entry {
    enum class Kind { Copy, Rename };
    Kind kind = Kind::Copy;
    QByteArray target;
    FileKey file;  // what `target` was before the save
    // Copy: the new picture's temporary file, its size and hash; the old picture's size and the
    // hashes of its blocks, and of the part of the block where the new picture ends that lies
    // beyond it, for a shorter picture written but not yet cut to its length. An entry of the
    // first journal knows nothing of the old picture: oldSize is -1.
    QByteArray temp;
    qint64 size = 0;
    QByteArray sha256;
    qint64 oldSize = -1;
    QByteArray oldBlocks;
    QByteArray oldTail;
    // The Trash entry made for the original, if any.
    QByteArray trashFile;
    QByteArray trashInfo;
    timespec made{};

    QByteArray serialize() const {
        const auto hexOrDash = [](const QByteArray& bytes) {
            return bytes.isEmpty() ? QByteArray("-") : bytes.toHex();
        };
        QByteArray text = kEntryHeader.toByteArray() + "\nkind " +
                          (kind == Kind::Copy ? "copy" : "rename") + "\ntarget " + target.toHex() +
                          "\nfile " + QByteArray::number(quint64(file.device)) + ' ' +
                          QByteArray::number(quint64(file.inode));
        if (kind == Kind::Copy) {
            text += "\ntemp " + temp.toHex() + "\nsize " + QByteArray::number(size) + "\nsha256 " +
                    sha256 + "\nold " + QByteArray::number(oldSize) + ' ' + hexOrDash(oldBlocks) +
                    ' ' + hexOrDash(oldTail);
        }
        text += "\ntrash " + hexOrDash(trashFile) + ' ' + hexOrDash(trashInfo) + "\nmade " +
                QByteArray::number(qint64(made.tv_sec)) + ' ' +
                QByteArray::number(qint64(made.tv_nsec)) + "\nend\n";
        return text;
    }

    static std::optional<Entry> parse(const QByteArray& text) {
        QList<QByteArray> lines = text.split('\n');
        if (lines.size() < 3 || lines.takeLast() != "" || lines.takeLast() != "end")
            return std::nullopt;
        const QByteArray header = lines.takeFirst();
        const bool first = header == kFirstHeader;
        if (!first && header != kEntryHeader)
            return std::nullopt;
        std::map<QByteArray, QList<QByteArray>> fields;
        for (const QByteArray& line : lines) {
            QList<QByteArray> words = line.split(' ');
            const QByteArray key = words.takeFirst();
            if (!fields.emplace(key, std::move(words)).second)
                return std::nullopt;
        }
        bool ok = true;
        // The `index`th word after `key`, of `count`.
        const auto word = [&](const char* key, qsizetype count, qsizetype index) {
            const auto found = fields.find(key);
            ok = ok && found != fields.end() && found->second.size() == count;
            return ok ? found->second[index] : QByteArray();
        };
        const auto number = [&ok](const QByteArray& text) {
            bool good = false;
            const qlonglong n = text.toLongLong(&good);
            ok = ok && good;
            return n;
        };
        const auto bytes = [](const QByteArray& hex) {
            return hex == "-" ? QByteArray() : QByteArray::fromHex(hex);
        };
        Entry entry;
        const QByteArray kind = first ? QByteArray("copy") : word("kind", 1, 0);
        entry.kind = kind == "rename" ? Kind::Rename : Kind::Copy;
        ok = ok && (kind == "copy" || kind == "rename");
        entry.target = QByteArray::fromHex(word("target", 1, 0));
        entry.file = {dev_t(number(word("file", 2, 0))), ino_t(number(word("file", 2, 1)))};
        if (entry.kind == Kind::Copy) {
            entry.temp = QByteArray::fromHex(word("temp", 1, 0));
            entry.size = number(word("size", 1, 0));
            entry.sha256 = word("sha256", 1, 0);
            if (!first) {
                entry.oldSize = number(word("old", 3, 0));
                entry.oldBlocks = bytes(word("old", 3, 1));
                entry.oldTail = bytes(word("old", 3, 2));
                ok = ok && entry.oldSize >= 0 &&
                     entry.oldBlocks.size() == blockEnd(entry.oldSize) / kBlock * kBlockHash &&
                     entry.oldTail.size() % kBlockHash == 0;
            }
            ok = ok && entry.temp.startsWith('/') && entry.size >= 0;
        }
        if (!first) {
            entry.trashFile = bytes(word("trash", 2, 0));
            entry.trashInfo = bytes(word("trash", 2, 1));
        }
        entry.made = timespec{time_t(number(word("made", 2, 0))), long(number(word("made", 2, 1)))};
        if (!ok || !entry.target.startsWith('/'))
            return std::nullopt;
        return entry;
    }
};

// Puts `data` over the whole file: `touched` once its first byte may have changed.
int copyInto(int fd, QByteArrayView data, bool& touched) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return errno;
    qsizetype written = 0;
    const int error = writeAll(fd, data, &written);
    touched = error == 0 || written > 0;
    if (error != 0)
        return error;
    if (::ftruncate(fd, off_t(data.size())) != 0 || syncFile(fd) != 0)
        return errno;
    return 0;
}

// What an interrupted copy left of a photo.
enum class PhotoState {
    New,      // the whole new picture: the copy was done
    Old,      // the whole old picture: it never began
    Torn,     // each block the old picture's or the new one's
    Changed,  // anything else: someone has changed the photo since
};

PhotoState stateOf(QByteArrayView photo, QByteArrayView fresh, const Entry& entry) {
    if (photo == fresh)
        return PhotoState::New;
    const qint64 size = photo.size();
    if (entry.oldSize < 0) {
        // The first journal kept no trace of the old picture: what starts with a whole block of
        // the new one (and no JPEG's first block is the same as another's) was being copied.
        const qint64 head = std::min(kBlock, qint64(fresh.size()));
        return size >= head && photo.first(head) == fresh.first(head) ? PhotoState::Torn
                                                                      : PhotoState::Changed;
    }
    const qint64 oldSize = entry.oldSize;
    const qint64 newSize = fresh.size();
    if (size < std::min(oldSize, newSize) || size > std::max(oldSize, newSize))
        return PhotoState::Changed;
    bool allOld = size == oldSize;
    for (qint64 at = 0; at < size; at += kBlock) {
        const qint64 end = std::min(at + kBlock, size);
        const QByteArrayView block = photo.sliced(at, end - at);
        const bool isNew = end <= newSize && block == fresh.sliced(at, end - at);
        if (isNew && !allOld)
            continue;
        const bool isOld =
            end == std::min(at + kBlock, oldSize) &&
            blockHash(block) ==
                QByteArrayView(entry.oldBlocks).sliced(at / kBlock * kBlockHash, kBlockHash);
        // A shorter picture written in full, not yet cut to its length: its last block is new
        // up to its end and old beyond.
        const bool isSplit = !isNew && !isOld && at < newSize && newSize < end &&
                             end == std::min(blockEnd(newSize), oldSize) &&
                             block.first(newSize - at) == fresh.sliced(at) &&
                             blockHash(block.sliced(newSize - at)) == entry.oldTail;
        if (!isNew && !isOld && !isSplit)
            return PhotoState::Changed;
        allOld = allOld && isOld;
    }
    return allOld ? PhotoState::Old : PhotoState::Torn;
}

// An entry read from the journal; with `fd` locked when it was taken to be worked on.
struct OpenEntry {
    QByteArray name;
    FileDescriptor fd;
    Entry entry;
};

// The journal's entries. With `take`, only those no running save holds, each locked; one that
// is not ours or cannot be read is removed then, unread and unacted on.
std::vector<OpenEntry> readEntries(int journal, bool take) {
    std::vector<OpenEntry> entries;
    for (const QByteArray& name : filesNamed(journal, isEntryName)) {
        FileDescriptor fd(::openat(journal, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0)
            continue;
        if (take &&
            (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(journal, name, fd.get())))
            continue;
        QByteArray text;
        std::optional<Entry> entry;
        if (isOurs(fd.get(), false) && readAll(fd.get(), text, kMaxEntry))
            entry = Entry::parse(text);
        if (entry)
            entries.push_back({name, std::move(fd), std::move(*entry)});
        else if (take)
            ::unlinkat(journal, name.constData(), 0);
    }
    return entries;
}

bool isGone(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EISDIR ||
           error == ENXIO;
}

FileKey keyOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? FileKey{st.st_dev, st.st_ino} : FileKey{};
}

// Takes back the Trash entry a save made for the original of a photo it did not replace: the
// name under files/ when it is still that original (a link to `photo`, or a copy of its bytes,
// whole or cut short), and the info file made for it.
void takeBackTrashEntry(const Entry& entry, int photo) {
    if (entry.trashInfo.isEmpty())
        return;
    const FileDescriptor kept(
        ::open(entry.trashFile.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    bool ours = kept.get() < 0 && errno == ENOENT;  // the crash came before it was made
    if (kept.get() >= 0 && isOurs(kept.get(), false)) {
        QByteArray copy, original;
        // A copy a crash cut short is the original's start.
        ours = keyOf(kept.get()) == keyOf(photo) ||
               (readAll(kept.get(), copy, kMaxEntry << 8) &&
                readAll(photo, original, copy.size()) && copy == original);
    }
    if (!ours)
        return;
    ::unlink(entry.trashFile.constData());
    ::unlink(entry.trashInfo.constData());
}

// What became of a pending copy.
enum class Settled { Completed, Done, LeftAsItWas, Dropped, Waiting };

Settled settleCopy(int journal, const OpenEntry& open) {
    const Entry& entry = open.entry;
    // Named, not bound: the lambdas below capture them, which clang before 16 cannot do with a
    // structured binding.
    const std::pair<QByteArray, QByteArray> targetPath = splitPath(entry.target);
    const std::pair<QByteArray, QByteArray> tempPath = splitPath(entry.temp);
    const QByteArray& folder = targetPath.first;
    const QByteArray& targetName = targetPath.second;
    const QByteArray& tempFolder = tempPath.first;
    const QByteArray& tempName = tempPath.second;
    const auto drop = [&] {
        ::unlinkat(journal, open.name.constData(), 0);
        return Settled::Dropped;
    };
    // A temporary file anywhere but beside its photo is none of a save's.
    if (tempFolder != folder)
        return drop();
    // A folder that is not there may be on a card not plugged in: its copy waits for it.
    const FileDescriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return Settled::Waiting;
    const FileDescriptor temp(
        ::openat(dir.get(), tempName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (temp.get() < 0 && errno != ENOENT)
        return Settled::Waiting;
    if (temp.get() >= 0 && !isOurs(temp.get(), false))
        return drop();
    if (temp.get() >= 0 && ::flock(temp.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return Settled::Waiting;
    const auto dropWithTemp = [&](Settled result) {
        ::unlinkat(journal, open.name.constData(), 0);
        if (temp.get() >= 0 && stillNamed(dir.get(), tempName, temp.get()))
            ::unlinkat(dir.get(), tempName.constData(), 0);
        return result;
    };

    // The photo is opened by its last name without following a link there, and must still be the
    // file the copy was for; how many names it has now does not matter.
    const FileDescriptor target(
        ::openat(dir.get(), targetName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (target.get() < 0 && !isGone(errno))
        return Settled::Waiting;
    struct stat st {};
    if (target.get() >= 0 && ::fstat(target.get(), &st) != 0)
        return Settled::Waiting;
    if (target.get() < 0 || !S_ISREG(st.st_mode) || FileKey{st.st_dev, st.st_ino} != entry.file)
        return dropWithTemp(Settled::Dropped);  // gone, or another file now

    QByteArray fresh;
    if (temp.get() >= 0 && !readAll(temp.get(), fresh, entry.size + 1))
        return Settled::Waiting;
    // A temporary file that is not what was recorded cannot finish anything.
    if (temp.get() < 0 || fresh.size() != entry.size || hashOf(fresh) != entry.sha256)
        return dropWithTemp(Settled::LeftAsItWas);
    QByteArray photo;
    if (!readAll(target.get(), photo, std::max(entry.size, entry.oldSize) + 1))
        return Settled::Waiting;

    switch (stateOf(photo, fresh, entry)) {
        case PhotoState::New:
            return dropWithTemp(Settled::Done);
        case PhotoState::Old:
            takeBackTrashEntry(entry, target.get());
            return dropWithTemp(Settled::LeftAsItWas);
        case PhotoState::Changed:
            return dropWithTemp(Settled::LeftAsItWas);
        case PhotoState::Torn:
            break;
    }
    bool touched = false;
    if (copyInto(target.get(), fresh, touched) != 0)
        return Settled::Waiting;
    // The time the save would have given it: of the writing, or the one it kept.
    struct stat written {};
    if (::fstat(temp.get(), &written) == 0)
        setModified(target.get(), written.st_mtim);
    return dropWithTemp(Settled::Completed);
}

// A rename whose Trash entry was made: the photo replaced keeps it, one that is still the old
// file gets it taken back.
void settleRename(int journal, const OpenEntry& open) {
    const Entry& entry = open.entry;
    const FileDescriptor target(
        ::open(entry.target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (target.get() >= 0 && keyOf(target.get()) == entry.file)
        takeBackTrashEntry(entry, target.get());
    ::unlinkat(journal, open.name.constData(), 0);
}

// The journal open and locked against the other programs' roll-forward and cleanup; none when
// there is no journal of ours.
FileDescriptor lockedJournal(bool make = false) {
    FileDescriptor journal(openJournal(make));
    if (journal.get() >= 0)
        lockFile(journal.get());
    return journal;
}

// A new entry in the journal, locked from its making until it is removed: a running save's entry
// is no one else's. Empty with errno set when it cannot be made.
std::unique_ptr<TempFile> writeEntry(int journal, const Entry& entry) {
    auto record = std::make_unique<TempFile>(journal);
    const auto failed = [](int error) {
        errno = error;
        return nullptr;
    };
    if (record->fd() < 0)
        return failed(record->error());
    if (const int error = writeAll(record->fd(), entry.serialize()))
        return failed(error);
    if (syncFile(record->fd()) != 0)
        return failed(errno);
    int moved = EEXIST;
    for (int attempt = 0; attempt < 100 && moved == EEXIST; ++attempt)
        moved = record->moveTo(kEntryPrefix.toByteArray() + randomLetters(12) +
                               kEntrySuffix.toByteArray());
    if (moved != 0)
        return failed(moved);
    if (::fsync(journal) != 0 && errno != EINVAL)
        return failed(errno);
    return record;
}

}  // namespace

Recovered completePendingCopies() {
    Recovered recovered;
    const FileDescriptor journal = lockedJournal();
    if (journal.get() < 0)
        return recovered;
    // An entry a crash caught half-written was never acted on.
    for (const QByteArray& name : filesNamed(journal.get(), isTemporaryName))
        removeWhenUnheld(journal.get(), name);

    std::vector<OpenEntry> entries = readEntries(journal.get(), true);
    // Two copies for one photo end with the later one's picture.
    std::sort(entries.begin(), entries.end(), [](const OpenEntry& a, const OpenEntry& b) {
        const timespec& x = a.entry.made;
        const timespec& y = b.entry.made;
        return x.tv_sec != y.tv_sec ? x.tv_sec < y.tv_sec : x.tv_nsec < y.tv_nsec;
    });
    for (const OpenEntry& entry : entries) {
        if (entry.entry.kind == Entry::Kind::Rename) {
            settleRename(journal.get(), entry);
            continue;
        }
        const QString photo = decodeFileName(entry.entry.target);
        switch (settleCopy(journal.get(), entry)) {
            case Settled::Completed:
                recovered.completed.append(photo);
                break;
            case Settled::LeftAsItWas:
                recovered.leftAsTheyWere.append(photo);
                break;
            case Settled::Done:
            case Settled::Dropped:
            case Settled::Waiting:
                break;
        }
    }
    recovered.completed.removeDuplicates();
    recovered.leftAsTheyWere.removeDuplicates();
    for (const QString& photo : recovered.completed)
        recovered.leftAsTheyWere.removeAll(photo);
    return recovered;
}

void removeStrayTemporaries(const QString& folder) {
    const FileDescriptor dir(
        ::open(encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return;
    const QList<QByteArray> names = filesNamed(dir.get(), isTemporaryName);
    if (names.isEmpty())
        return;
    // The temporary files of interrupted copies are completePendingCopies' to settle.
    QList<FileKey> needed;
    const FileDescriptor journal = lockedJournal();
    if (journal.get() >= 0) {
        for (const OpenEntry& open : readEntries(journal.get(), false)) {
            struct stat st {};
            if (open.entry.kind == Entry::Kind::Copy &&
                ::stat(open.entry.temp.constData(), &st) == 0)
                needed.append({st.st_dev, st.st_ino});
        }
    }
    for (const QByteArray& name : names)
        removeWhenUnheld(dir.get(), name, needed);
}

ReplaceResult copyIntoLinkedFile(int dir, const QByteArray& folder, const QByteArray& name,
                                 const FileIdentity& read, QByteArrayView data,
                                 const std::optional<timespec>& modified, const Trash* trash) {
    const auto failed = [](int error) { return ReplaceResult::failed(error); };
    const ReplaceResult changed = ReplaceResult::changed();
    const FileDescriptor target(
        ::openat(dir, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (target.get() < 0)
        return failed(errno);
    FileIdentity file = FileIdentity::ofDescriptor(target.get());
    if (!file.sameAs(read))
        return changed;
    // The old picture's blocks, for the next start to tell an interrupted copy from a photo
    // changed since.
    QByteArray old;
    if (!readAll(target.get(), old, file.size + 1))
        return failed(errno);
    if (old.size() != file.size || !FileIdentity::ofDescriptor(target.get()).sameAs(read))
        return changed;

    // The whole new picture first goes where a crash cannot take it.
    TempFile temp(dir);
    if (temp.fd() < 0)
        return failed(temp.error());
    if (const int error = writeAll(temp.fd(), data))
        return failed(error);
    setModified(temp.fd(), modified);  // for a copy finished at the next start
    if (syncFile(temp.fd()) != 0)
        return failed(errno);
    // Room for a longer picture is taken before the first byte changes: a full disk fails while
    // the photo is whole.
    if (data.size() > file.size) {
        if (!FileIdentity::ofDescriptor(target.get()).sameAs(read))
            return changed;
        if (::fallocate(target.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(data.size())) != 0 &&
            errno != EOPNOTSUPP && errno != ENOSYS)
            return failed(errno);
        file = FileIdentity::ofDescriptor(target.get());  // the reservation is a change of ours
    }
    // The journal must never name a file that a power cut can take back.
    if (::fsync(dir) != 0 && errno != EINVAL)
        return failed(errno);

    Entry entry;
    entry.target = joinPath(folder, name);
    entry.file = {file.device, file.inode};
    entry.temp = joinPath(folder, temp.name());
    entry.size = data.size();
    entry.sha256 = hashOf(data);
    entry.oldSize = old.size();
    entry.oldBlocks = blockHashes(old);
    if (data.size() < old.size() && data.size() % kBlock != 0) {
        const qint64 end = std::min(blockEnd(data.size()), qint64(old.size()));
        entry.oldTail = blockHash(QByteArrayView(old).sliced(data.size(), end - data.size()));
    }
    old = QByteArray();
    ::clock_gettime(CLOCK_REALTIME, &entry.made);

    const FileDescriptor journal(openJournal(true));
    if (journal.get() < 0)
        return failed(errno);
    std::unique_ptr<TempFile> record;
    Trash::Entry trashed;
    if (trash) {
        // The entry names the Trash entry before it is made; a crash before the copy begins then
        // takes it back. Throws what the Trash throws: the temporary file goes with `temp`.
        trashed = trash->keep(decodeFileName(entry.target), true, QDateTime::currentDateTime(),
                              [&](const Trash::Entry& planned) {
                                  entry.trashFile = encodeFileName(planned.file);
                                  entry.trashInfo = encodeFileName(planned.info);
                                  if (record)
                                      record->remove();
                                  record = writeEntry(journal.get(), entry);
                                  return record ? 0 : errno;
                              });
    } else {
        record = writeEntry(journal.get(), entry);
        if (!record)
            return failed(errno);
    }

    // Undoing before the first byte changes: without its temporary file an entry that outlives
    // this is dropped at the next start, not completed.
    const auto undo = [&](const ReplaceResult& result) {
        if (trash)
            trash->forget(trashed);
        temp.remove();
        record->remove();
        return result;
    };
    if (!FileIdentity::ofDescriptor(target.get()).sameAs(file) ||
        !stillNamed(dir, name, target.get()))
        return undo(changed);

    bool touched = false;
    if (const int error = copyInto(target.get(), data, touched)) {
        if (!touched)
            return undo(failed(error));
        // The photo is cut short: the next start finishes it from what the journal holds, and
        // its original stays in the Trash.
        record->keep();
        temp.keep();
        ReplaceResult result = failed(error);
        result.completesAtNextStart = true;
        return result;
    }
    setModified(target.get(), modified);
    record->remove();
    temp.remove();
    ReplaceResult result;
    result.written = FileIdentity::ofDescriptor(target.get());
    return result;
}

int TrashNote::write(const QByteArray& target, const FileKey& file, const Trash::Entry& entry) {
    remove();
    if (journal_.get() < 0)
        journal_ = FileDescriptor(openJournal(true));
    if (journal_.get() < 0)
        return errno;
    Entry note;
    note.kind = Entry::Kind::Rename;
    note.target = target;
    note.file = file;
    note.trashFile = encodeFileName(entry.file);
    note.trashInfo = encodeFileName(entry.info);
    ::clock_gettime(CLOCK_REALTIME, &note.made);
    record_ = writeEntry(journal_.get(), note);
    return record_ ? 0 : errno;
}

void TrashNote::remove() {
    if (record_) {
        record_->remove();
        record_.reset();
    }
}

FileDescriptor openJournalFolder(bool make) {
    return FileDescriptor(openJournal(make));
}

}  // namespace tessoral
