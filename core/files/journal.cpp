#include "core/files/journal.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include <QCryptographicHash>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/native_name.h"
#include "core/files/temp_file.h"

namespace tessoral {

namespace {

constexpr QByteArrayView kEntryPrefix = "pending-";
constexpr QByteArrayView kEntrySuffix = ".copy";
constexpr QByteArrayView kEntryHeader = "Tessoral pending copy 1";

bool isEntryName(QByteArrayView name) {
    return name.size() > kEntryPrefix.size() + kEntrySuffix.size() &&
           name.startsWith(kEntryPrefix) && name.endsWith(kEntrySuffix);
}

QByteArray homeFolder() {
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QByteArray(found->pw_dir);
    return "/";
}

QByteArray journalFolder() {
    QByteArray state = qgetenv("XDG_STATE_HOME");
    if (!state.startsWith('/'))  // a relative one is to be ignored
        state = homeFolder() + "/.local/state";
    return state + "/Brovik/Tessoral";
}

// The folder open, made first (private to the user) when it is missing; -1 with errno set.
int openMadeFolder(const QByteArray& path) {
    int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    for (qsizetype end = path.indexOf('/', 1); end != -1; end = path.indexOf('/', end + 1)) {
        if (::mkdir(path.left(end).constData(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::pair<QByteArray, QByteArray> splitPath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return {slash <= 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

QByteArray joinPath(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// When the file was made, where the file system keeps it: an inode number alone may come back
// for another file once the first is deleted.
std::optional<timespec> birthOf(int fd) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return timespec{stx.stx_btime.tv_sec, long(stx.stx_btime.tv_nsec)};
}

QByteArray hashOf(QByteArrayView data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// One pending copy as the journal keeps it. Paths are bytes, stored as hex: a name may hold any
// byte but '/' and NUL, line breaks included.
struct Entry {
    QByteArray target;
    FileKey file;
    std::optional<timespec> born;
    QByteArray temp;
    qint64 size = 0;
    QByteArray sha256;
    timespec made{};

    QByteArray serialize() const {
        const auto time = [](const timespec& t) {
            return QByteArray::number(qint64(t.tv_sec)) + ' ' +
                   QByteArray::number(qint64(t.tv_nsec));
        };
        return kEntryHeader.toByteArray() + "\ntarget " + target.toHex() + "\nfile " +
               QByteArray::number(quint64(file.device)) + ' ' +
               QByteArray::number(quint64(file.inode)) + "\nborn " +
               (born ? time(*born) : QByteArray("-")) + "\ntemp " + temp.toHex() + "\nsize " +
               QByteArray::number(size) + "\nsha256 " + sha256 + "\nmade " + time(made) + "\nend\n";
    }

    static std::optional<Entry> parse(const QByteArray& text) {
        const QList<QByteArray> lines = text.split('\n');
        if (lines.size() != 10 || lines[0] != kEntryHeader || lines[8] != "end" ||
            !lines[9].isEmpty())
            return std::nullopt;
        bool ok = true;
        qsizetype line = 1;
        // The words after `key` on the next line, `count` of them.
        const auto next = [&](QByteArrayView key, qsizetype count) {
            QList<QByteArray> words = lines[line++].split(' ');
            ok = ok && words.size() == count + 1 && words[0] == key;
            words.resize(count + 1);
            return words.mid(1);
        };
        const auto number = [&ok](const QByteArray& word) {
            bool good = false;
            const qulonglong n = word.toULongLong(&good);
            ok = ok && good;
            return n;
        };
        Entry entry;
        entry.target = QByteArray::fromHex(next("target", 1)[0]);
        const QList<QByteArray> file = next("file", 2);
        entry.file = {dev_t(number(file[0])), ino_t(number(file[1]))};
        if (lines[line] == "born -") {
            ++line;
        } else {
            const QList<QByteArray> born = next("born", 2);
            entry.born = timespec{time_t(number(born[0])), long(number(born[1]))};
        }
        entry.temp = QByteArray::fromHex(next("temp", 1)[0]);
        entry.size = qint64(number(next("size", 1)[0]));
        entry.sha256 = next("sha256", 1)[0];
        const QList<QByteArray> made = next("made", 2);
        entry.made = timespec{time_t(number(made[0])), long(number(made[1]))};
        if (!ok || !entry.target.startsWith('/') || !entry.temp.startsWith('/'))
            return std::nullopt;
        return entry;
    }
};

// At most `limit` bytes of the file; false when it cannot be read.
bool readAll(int fd, QByteArray& out, qint64 limit) {
    out.clear();
    char buffer[65536];
    while (out.size() < limit) {
        const ssize_t n =
            ::read(fd, buffer, size_t(std::min<qint64>(limit - out.size(), sizeof buffer)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    return true;
}

// Puts `data` over the whole file: `touched` once its first byte may have changed.
int copyInto(int fd, QByteArrayView data, bool& touched) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, size_t(data.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        touched = true;
        if (n == 0)
            return EIO;
        done += n;
    }
    touched = true;
    if (::ftruncate(fd, off_t(data.size())) != 0 || syncFile(fd) != 0)
        return errno;
    return 0;
}

// An entry read from the journal; with `fd` locked when it was taken to be worked on.
struct OpenEntry {
    QByteArray name;
    FileDescriptor fd;
    Entry entry;
};

// The journal's entries. With `take`, only those no running save holds, each locked; one that
// cannot be read is removed then, as nothing was copied on its word.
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
        if (readAll(fd.get(), text, 1 << 16))
            entry = Entry::parse(text);
        if (entry)
            entries.push_back({name, std::move(fd), std::move(*entry)});
        else if (take)
            ::unlinkat(journal, name.constData(), 0);
    }
    return entries;
}

enum class Settled { Completed, Dropped, Waiting };

bool isGone(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EISDIR ||
           error == ENXIO;
}

Settled settle(int journal, const OpenEntry& open) {
    const Entry& entry = open.entry;
    const auto [folder, tempName] = splitPath(entry.temp);
    // A folder that is not there may be on a card not plugged in: its copy waits for it.
    const FileDescriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return Settled::Waiting;
    const FileDescriptor temp(
        ::openat(dir.get(), tempName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (temp.get() < 0 && errno != ENOENT)
        return Settled::Waiting;
    if (temp.get() >= 0 && ::flock(temp.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return Settled::Waiting;
    const FileDescriptor target(
        ::open(entry.target.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (target.get() < 0 && !isGone(errno))
        return Settled::Waiting;

    bool same = false;
    if (target.get() >= 0) {
        struct stat st {};
        if (::fstat(target.get(), &st) != 0)
            return Settled::Waiting;
        const std::optional<timespec> born = birthOf(target.get());
        same = S_ISREG(st.st_mode) && FileKey{st.st_dev, st.st_ino} == entry.file &&
               (!born || !entry.born ||
                (born->tv_sec == entry.born->tv_sec && born->tv_nsec == entry.born->tv_nsec));
    }
    Settled result = Settled::Dropped;
    if (same && temp.get() >= 0) {
        QByteArray bytes;
        if (!readAll(temp.get(), bytes, entry.size + 1))
            return Settled::Waiting;
        // A temporary file that is not what was recorded cannot finish anything.
        if (bytes.size() == entry.size && hashOf(bytes) == entry.sha256) {
            bool touched = false;
            if (copyInto(target.get(), bytes, touched) != 0)
                return Settled::Waiting;
            // The time the save would have given it: of the writing, or the one it kept.
            struct stat written {};
            if (::fstat(temp.get(), &written) == 0)
                setModified(target.get(), written.st_mtim);
            result = Settled::Completed;
        }
    }
    ::unlinkat(journal, open.name.constData(), 0);
    if (temp.get() >= 0 && stillNamed(dir.get(), tempName, temp.get()))
        ::unlinkat(dir.get(), tempName.constData(), 0);
    return result;
}

// The journal open and locked against the other programs' roll-forward and cleanup; none when
// there is no journal.
FileDescriptor lockedJournal() {
    FileDescriptor journal(::open(journalFolder().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (journal.get() >= 0)
        lockFile(journal.get());
    return journal;
}

}  // namespace

QStringList completePendingCopies() {
    QStringList completed;
    const FileDescriptor journal = lockedJournal();
    if (journal.get() < 0)
        return completed;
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
        if (settle(journal.get(), entry) == Settled::Completed)
            completed.append(decodeFileName(entry.entry.target));
    }
    completed.removeDuplicates();
    return completed;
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
            if (::stat(open.entry.temp.constData(), &st) == 0)
                needed.append({st.st_dev, st.st_ino});
        }
    }
    for (const QByteArray& name : names)
        removeWhenUnheld(dir.get(), name, needed);
}

ReplaceResult copyIntoLinkedFile(int dir, const QByteArray& folder, const QByteArray& name,
                                 const FileIdentity& read, QByteArrayView data,
                                 const std::optional<timespec>& modified) {
    const auto failed = [](int error) { return ReplaceResult{error, false}; };
    const ReplaceResult changed{0, true};
    const FileDescriptor target(
        ::openat(dir, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (target.get() < 0)
        return failed(errno);
    FileIdentity file = FileIdentity::ofDescriptor(target.get());
    if (!file.sameAs(read))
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
    entry.born = birthOf(target.get());
    entry.temp = joinPath(folder, temp.name());
    entry.size = data.size();
    entry.sha256 = hashOf(data);
    ::clock_gettime(CLOCK_REALTIME, &entry.made);

    const FileDescriptor journal(openMadeFolder(journalFolder()));
    if (journal.get() < 0)
        return failed(errno);
    // Locked from its making until it is removed: a running save's entry is no one else's.
    TempFile record(journal.get());
    if (record.fd() < 0)
        return failed(record.error());
    if (const int error = writeAll(record.fd(), entry.serialize()))
        return failed(error);
    if (syncFile(record.fd()) != 0)
        return failed(errno);
    int moved = EEXIST;
    for (int attempt = 0; attempt < 100 && moved == EEXIST; ++attempt)
        moved = record.moveTo(kEntryPrefix.toByteArray() + randomLetters(12) +
                              kEntrySuffix.toByteArray());
    if (moved != 0)
        return failed(moved);
    if (::fsync(journal.get()) != 0 && errno != EINVAL)
        return failed(errno);

    // Undoing before the first byte changes: without its temporary file an entry that outlives
    // this is dropped at the next start, not completed.
    const auto undo = [&](const ReplaceResult& result) {
        temp.remove();
        record.remove();
        return result;
    };
    if (!FileIdentity::ofDescriptor(target.get()).sameAs(file) ||
        !stillNamed(dir, name, target.get()))
        return undo(changed);

    bool touched = false;
    if (const int error = copyInto(target.get(), data, touched)) {
        if (!touched)
            return undo(failed(error));
        // The photo is cut short: the next start finishes it from what the journal holds.
        record.keep();
        temp.keep();
        return ReplaceResult{.error = error, .completesAtNextStart = true};
    }
    setModified(target.get(), modified);
    record.remove();
    temp.remove();
    return {};
}

}  // namespace tessoral
