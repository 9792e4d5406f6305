#pragma once

#include <ctime>
#include <limits>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <sys/stat.h>

#include "core/files/atomic_file.h"

namespace tessoral {

// The first line of an entry the journal writes now.
constexpr QByteArrayView kEntryHeader = "Tessoral journal 3";
// What entries of the journals before began with. They are still completed by the test they were
// written for: the second kept the old picture's hashes a page at a time, the first none.
constexpr QByteArrayView kSecondHeader = "Tessoral journal 2";
constexpr QByteArrayView kFirstHeader = "Tessoral pending copy 1";

// A copy is checked piece by piece against the old picture's hashes. A kill leaves a write cut
// short at a page; a power cut on a disk that writes its 512-byte sectors whole can leave a page
// part new and part old, so the journal keeps a hash of every sector.
constexpr qint64 kSector = 512;
constexpr qint64 kPage = 4096;
constexpr qsizetype kHashSize = 8;  // bytes of a piece's SHA-256 kept: enough to tell them apart

// The largest size an entry may give: one whose last unit still ends within qint64.
constexpr qint64 kLargestSize = std::numeric_limits<qint64>::max() - kPage;

// The end of the `unit` that holds byte `at`... or `at` itself where one ends there.
inline qint64 unitEnd(qint64 at, qint64 unit) {
    return (at + unit - 1) / unit * unit;
}

// One save in progress as the journal keeps it. Paths are bytes, stored as hex: a name may hold
// any byte but '/' and NUL, line breaks included.
struct JournalEntry {
    enum class Kind { Copy, Rename };
    Kind kind = Kind::Copy;
    QByteArray target;
    FileKey file;  // what `target` was before the save
    // Copy: the new picture's temporary file, its size and hash; the old picture's size and the
    // hashes of its pieces of `unit` bytes, and of the part of the piece where the new picture
    // ends that lies beyond it, for a shorter picture written but not yet cut to its length. An
    // entry of the first journal knows nothing of the old picture: oldSize is -1.
    QByteArray temp;
    qint64 size = 0;
    QByteArray sha256;
    qint64 oldSize = -1;
    qint64 unit = kSector;
    QByteArray oldHashes;
    QByteArray oldTail;
    // The photo's mode and owner, for its signed picture kept as a file of its own.
    std::optional<struct stat> owner;
    // The Trash entry made for the original, if any.
    QByteArray trashFile;
    QByteArray trashInfo;
    timespec made{};

    // The entry as the journal file holds it, in the current format. A copy's entry needs `owner`.
    QByteArray serialize() const;
    // An entry of any format the journals wrote, or nothing when `text` is not a whole entry.
    static std::optional<JournalEntry> parse(const QByteArray& text);
};

}  // namespace tessoral
