#include "core/files/journal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include <QCryptographicHash>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/journal_entry.h"
#include "core/files/native_name.h"
#include "core/files/user_folders.h"

namespace tessoral {

namespace {

constexpr QByteArrayView kEntryPrefix = "pending-";
constexpr QByteArrayView kEntrySuffix = ".copy";
// Photos and new pictures are read and copied a stretch at a time (whole pages), never held whole.
constexpr qint64 kStretch = qint64(1) << 20;
// The largest entry: a photo of 1.9 GB has 4 million sectors.
constexpr qint64 kMaxEntry = qint64(64) << 20;

// The name the signed picture of a photo changed since is kept under. Never translated: it must
// read the same whichever language the program that finds it speaks.
constexpr QByteArrayView kRecovered = " (signed, recovered";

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

QByteArray pieceHash(QByteArrayView piece) {
    return QCryptographicHash::hash(piece, QCryptographicHash::Sha256).left(kHashSize);
}

// Up to `length` bytes of the file from `at` into `out`: fewer only at its end. False when it
// cannot be read.
bool readAt(int fd, qint64 at, qint64 length, QByteArray& out) {
    out.resize(qsizetype(length));
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out.data() + done, size_t(length - done), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    out.resize(qsizetype(done));
    return true;
}

// What the journal keeps of the old picture in the file open as `fd`, of `size` bytes, read a
// stretch at a time: its sectors' hashes, and the hash of the part of the sector where a shorter
// new picture of `newSize` bytes ends that lies beyond it. The bytes found there (more than
// `size` for a file that grew meanwhile), or nothing with errno set when it cannot be read.
std::optional<qint64> noteOldPicture(int fd, qint64 size, qint64 newSize, JournalEntry& entry) {
    entry.oldSize = size;
    entry.unit = kSector;
    entry.oldHashes.clear();
    entry.oldHashes.reserve(qsizetype(unitEnd(size, kSector) / kSector * kHashSize));
    entry.oldTail.clear();
    QByteArray stretch;
    qint64 at = 0;
    do {
        if (!readAt(fd, at, std::min(kStretch, size + 1 - at), stretch))
            return std::nullopt;
        const QByteArrayView read(stretch);
        for (qint64 from = 0; from < read.size(); from += kSector)
            entry.oldHashes += pieceHash(read.sliced(from, std::min(kSector, read.size() - from)));
        if (newSize < size && newSize % kSector != 0 && at <= newSize &&
            newSize < at + read.size()) {
            const qint64 end = std::min(unitEnd(newSize, kSector), at + read.size());
            entry.oldTail = pieceHash(read.sliced(newSize - at, end - newSize));
        }
        at += read.size();
    } while (stretch.size() == kStretch);
    return at;
}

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

// Puts the `size` bytes of the file open as `source` over the whole file open as `fd`, a stretch
// at a time.
int copyFile(int fd, int source, qint64 size) {
    QByteArray stretch;
    for (qint64 at = 0; at < size; at += stretch.size()) {
        if (!readAt(source, at, std::min(kStretch, size - at), stretch))
            return errno;
        if (stretch.isEmpty())
            return EIO;  // shorter than it was a moment ago
        if (::lseek(fd, off_t(at), SEEK_SET) != off_t(at))
            return errno;
        if (const int error = writeAll(fd, stretch))
            return error;
    }
    if (::ftruncate(fd, off_t(size)) != 0 || syncFile(fd) != 0)
        return errno;
    return 0;
}

// Whether the file open as `fd` holds exactly the new picture the entry recorded: its size and
// SHA-256. Nothing when it cannot be read.
std::optional<bool> holdsNewPicture(int fd, const JournalEntry& entry) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    if (st.st_size != entry.size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray stretch;
    qint64 at = 0;
    do {
        if (!readAt(fd, at, std::min(kStretch, entry.size + 1 - at), stretch))
            return std::nullopt;
        hash.addData(stretch);
        at += stretch.size();
    } while (stretch.size() == kStretch);
    return at == entry.size && hash.result().toHex() == entry.sha256;
}

// What an interrupted copy left of a photo.
enum class PhotoState {
    New,      // the whole new picture: the copy was done
    Old,      // the whole old picture: it never began
    Torn,     // each piece the old picture's or the new one's
    Changed,  // anything else: someone has changed the photo since
};

// The state of the photo open as `photo`, of `size` bytes, with `fresh` open on the new picture
// the entry recorded; both read a stretch at a time. Nothing when they cannot be read.
std::optional<PhotoState> stateOf(int photo, qint64 size, int fresh, const JournalEntry& entry) {
    const qint64 oldSize = entry.oldSize;
    const qint64 newSize = entry.size;
    const qint64 unit = entry.unit;
    const bool first = oldSize < 0;
    if (!first && (size < std::min(oldSize, newSize) || size > std::max(oldSize, newSize)))
        return PhotoState::Changed;
    const QByteArrayView hashes(entry.oldHashes);
    bool allNew = size == newSize;
    bool allOld = !first && size == oldSize;
    // The first journal kept no trace of the old picture: what starts with a whole page of the
    // new one (and no JPEG's first page is the same as another's) was being copied.
    bool startsNew = false;
    QByteArray photoStretch;
    QByteArray freshStretch;
    for (qint64 at = 0; at < size; at += kStretch) {
        const qint64 length = std::min(kStretch, size - at);
        if (!readAt(photo, at, length, photoStretch) || photoStretch.size() != length ||
            !readAt(fresh, at, std::clamp(newSize - at, qint64(0), length), freshStretch))
            return std::nullopt;
        const QByteArrayView mine(photoStretch);
        const QByteArrayView theirs(freshStretch);
        if (first) {
            const qint64 head = std::min(kPage, newSize);
            startsNew = startsNew || (at == 0 && length >= head && theirs.size() >= head &&
                                      mine.first(head) == theirs.first(head));
            allNew = allNew && mine == theirs;
            continue;
        }
        for (qint64 from = 0; from < length; from += unit) {
            const qint64 begin = at + from;
            const qint64 end = std::min(begin + unit, size);
            const QByteArrayView piece = mine.sliced(from, end - begin);
            const bool isNew = end <= newSize && piece == theirs.sliced(from, end - begin);
            allNew = allNew && isNew;
            if (isNew && !allOld)
                continue;
            const bool isOld =
                end == std::min(begin + unit, oldSize) &&
                pieceHash(piece) == hashes.sliced(begin / unit * kHashSize, kHashSize);
            // A shorter picture written in full, not yet cut to its length: its last piece is new
            // up to its end and old beyond.
            const bool isSplit = !isNew && !isOld && begin < newSize && newSize < end &&
                                 end == std::min(unitEnd(newSize, unit), oldSize) &&
                                 piece.first(newSize - begin) == theirs.sliced(from) &&
                                 pieceHash(piece.sliced(newSize - begin)) == entry.oldTail;
            if (!isNew && !isOld && !isSplit)
                return PhotoState::Changed;
            allOld = allOld && isOld;
        }
    }
    if (allNew)
        return PhotoState::New;
    if (first)
        return startsNew ? PhotoState::Torn : PhotoState::Changed;
    return allOld ? PhotoState::Old : PhotoState::Torn;
}

// An entry read from the journal; with `fd` locked when it was taken to be worked on.
struct OpenEntry {
    QByteArray name;
    FileDescriptor fd;
    JournalEntry entry;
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
        std::optional<JournalEntry> entry;
        if (isOurs(fd.get(), false) && readAll(fd.get(), text, kMaxEntry))
            entry = JournalEntry::parse(text);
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

// Whether the file open as `copy` is the start of the one open as `file`, or all of it; read a
// stretch at a time.
bool isStartOf(int copy, int file) {
    QByteArray mine;
    QByteArray theirs;
    for (qint64 at = 0;; at += kStretch) {
        if (!readAt(copy, at, kStretch, mine) || !readAt(file, at, mine.size(), theirs) ||
            mine != theirs)
            return false;
        if (mine.size() < kStretch)
            return true;
    }
}

// Takes back the Trash entry a save made for the original of a photo it did not replace: the
// name under files/ when it is still that original (a link to `photo`, or a copy of its bytes,
// whole or cut short), and the info file made for it.
void takeBackTrashEntry(const JournalEntry& entry, int photo) {
    if (entry.trashInfo.isEmpty())
        return;
    const FileDescriptor kept(
        ::open(entry.trashFile.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    bool ours = kept.get() < 0 && errno == ENOENT;  // the crash came before it was made
    // A copy a crash cut short is the original's start.
    if (kept.get() >= 0 && isOurs(kept.get(), false))
        ours = keyOf(kept.get()) == keyOf(photo) || isStartOf(kept.get(), photo);
    if (!ours)
        return;
    ::unlink(entry.trashFile.constData());
    ::unlink(entry.trashInfo.constData());
}

// The name of the `count`th file that may keep the signed picture of the photo `photo`:
// "NAME (signed, recovered).jpg", then "NAME (signed, recovered 2).jpg" and so on. A long NAME is
// cut, at a character's start, to what a folder allows.
QByteArray recoveryName(const QByteArray& photo, int count) {
    const qsizetype dot = photo.lastIndexOf('.');
    QByteArray name = dot > 0 ? photo.left(dot) : photo;
    const QByteArray end = kRecovered.toByteArray() +
                           (count > 1 ? ' ' + QByteArray::number(count) : QByteArray()) + ").jpg";
    if (qsizetype cut = NAME_MAX - end.size(); name.size() > cut) {
        while (cut > 0 && (uchar(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.truncate(cut);
    }
    return name + end;
}

// What became of a pending copy.
enum class Settled { Completed, Done, LeftAsItWas, KeptAside, Dropped, Waiting };

// Settles one pending copy; `keptAs` is the path its signed picture went to when KeptAside.
Settled settleCopy(int journal, const OpenEntry& open, QByteArray& keptAs) {
    const JournalEntry& entry = open.entry;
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
    // The new picture may be the only whole one left: it is kept beside the photo under a name of
    // its own, never over another file, with the photo's mode and owner. Should that fail, the
    // entry waits for the next start with it.
    const auto keepAside = [&](const std::optional<struct stat>& photo) {
        if (!stillNamed(dir.get(), tempName, temp.get()))
            return Settled::Waiting;
        QByteArray name;
        int error = EEXIST;
        for (int count = 1; count <= 1000 && error == EEXIST; ++count) {
            name = recoveryName(targetName, count);
            error = renameNoReplace(dir.get(), tempName, name);
        }
        if (error != 0)
            return Settled::Waiting;
        if (photo) {
            [[maybe_unused]] const int owned = ::fchown(temp.get(), photo->st_uid, photo->st_gid);
            ::fchmod(temp.get(), photo->st_mode & 07777);
        }
        if (::fsync(dir.get()) != 0 && errno != EINVAL)
            return Settled::Waiting;  // the entry still names the file, by its temporary name
        ::unlinkat(journal, open.name.constData(), 0);
        keptAs = joinPath(folder, name);
        return Settled::KeptAside;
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
    const bool there =
        target.get() >= 0 && S_ISREG(st.st_mode) && FileKey{st.st_dev, st.st_ino} == entry.file;

    // A temporary file that is not what was recorded cannot finish anything.
    const std::optional<bool> whole =
        temp.get() >= 0 ? holdsNewPicture(temp.get(), entry) : std::optional(false);
    if (!whole)
        return Settled::Waiting;
    // Gone, or another file now: whatever became of the photo, its signed picture is kept.
    if (!there)
        return *whole ? keepAside(entry.owner) : dropWithTemp(Settled::Dropped);
    if (!*whole)
        return dropWithTemp(Settled::LeftAsItWas);

    const std::optional<PhotoState> state = stateOf(target.get(), st.st_size, temp.get(), entry);
    if (!state)
        return Settled::Waiting;
    switch (*state) {
        case PhotoState::New:
            return dropWithTemp(Settled::Done);
        case PhotoState::Old:
            takeBackTrashEntry(entry, target.get());
            return dropWithTemp(Settled::LeftAsItWas);
        case PhotoState::Changed:
            return keepAside(st);
        case PhotoState::Torn:
            break;
    }
    if (copyFile(target.get(), temp.get(), entry.size) != 0)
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
    const JournalEntry& entry = open.entry;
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
std::unique_ptr<TempFile> writeEntry(int journal, const JournalEntry& entry) {
    auto record = std::make_unique<TempFile>(journal);
    const auto failed = [](int error) {
        errno = error;
        return nullptr;
    };
    const QByteArray text = entry.serialize();
    // Larger, it would not be read back: the photo is not touched on its word.
    if (text.size() > kMaxEntry)
        return failed(EFBIG);
    if (record->fd() < 0)
        return failed(record->error());
    if (const int error = writeAll(record->fd(), text))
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
        if (entry.entry.kind == JournalEntry::Kind::Rename) {
            settleRename(journal.get(), entry);
            continue;
        }
        const QString photo = decodeFileName(entry.entry.target);
        QByteArray keptAs;
        Settled settled = Settled::Waiting;
        try {
            settled = settleCopy(journal.get(), entry, keptAs);
        } catch (const std::bad_alloc&) {
            // Its files stay as they are, for a start with more memory to spare.
        }
        switch (settled) {
            case Settled::Completed:
                recovered.completed.append(photo);
                break;
            case Settled::LeftAsItWas:
                recovered.leftAsTheyWere.append(photo);
                break;
            case Settled::KeptAside:
                recovered.keptAside.append({photo, decodeFileName(keptAs)});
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
    for (const RecoveryFile& kept : recovered.keptAside)
        recovered.leftAsTheyWere.removeAll(kept.photo);
    return recovered;
}

void removeStrayTemporaries(const FilePath& folder) {
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
            if (open.entry.kind == JournalEntry::Kind::Copy &&
                ::stat(open.entry.temp.constData(), &st) == 0)
                needed.append({st.st_dev, st.st_ino});
        }
    }
    for (const QByteArray& name : names)
        removeWhenUnheld(dir.get(), name, needed);
}

namespace {

ReplaceResult copyIntoLinked(int dir, const QByteArray& folder, const QByteArray& name,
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
    struct stat owner {};
    if (::fstat(target.get(), &owner) != 0)
        return failed(errno);
    // The old picture's sectors, for the next start to tell an interrupted copy from a photo
    // changed since.
    JournalEntry entry;
    const std::optional<qint64> found = noteOldPicture(target.get(), file.size, data.size(), entry);
    if (!found)
        return failed(errno);
    if (*found != file.size || !FileIdentity::ofDescriptor(target.get()).sameAs(read))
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

    entry.target = joinPath(folder, name);
    entry.file = {file.device, file.inode};
    entry.temp = joinPath(folder, temp.name());
    entry.size = data.size();
    entry.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    entry.owner = owner;
    ::clock_gettime(CLOCK_REALTIME, &entry.made);

    const FileDescriptor journal(openJournal(true));
    if (journal.get() < 0)
        return failed(errno);
    std::unique_ptr<TempFile> record;
    Trash::Entry trashed;
    if (trash) {
        // The entry names the Trash entry before it is made; a crash before the copy begins then
        // takes it back. Throws what the Trash throws: the temporary file goes with `temp`.
        trashed = trash->keep(FilePath::fromNative(entry.target), true,
                              QDateTime::currentDateTime(), [&](const Trash::Entry& planned) {
                                  entry.trashFile = planned.file.native();
                                  entry.trashInfo = planned.info.native();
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

}  // namespace

ReplaceResult copyIntoLinkedFile(int dir, const QByteArray& folder, const QByteArray& name,
                                 const FileIdentity& read, QByteArrayView data,
                                 const std::optional<timespec>& modified, const Trash* trash) {
    // Memory runs out, if at all, before the first byte of the photo changes (the copy itself
    // takes none): the photo is as it was, and the temporary file and the entry go with theirs.
    try {
        return copyIntoLinked(dir, folder, name, read, data, modified, trash);
    } catch (const std::bad_alloc&) {
        return ReplaceResult::failed(ENOMEM);
    }
}

int TrashNote::write(const QByteArray& target, const FileKey& file, const Trash::Entry& entry) {
    remove();
    if (journal_.get() < 0)
        journal_ = FileDescriptor(openJournal(true));
    if (journal_.get() < 0)
        return errno;
    JournalEntry note;
    note.kind = JournalEntry::Kind::Rename;
    note.target = target;
    note.file = file;
    note.trashFile = entry.file.native();
    note.trashInfo = entry.info.native();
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
