/*
 * Turns a save in progress into the lines of a journal file and back. Each line is a key followed
 * by words split by single spaces, between a header naming the format and a closing "end". Writing
 * uses the current format, while reading takes three, and the header decides which keys are
 * required and how large a hashed piece is. Reading gathers the lines into a map first, so their
 * order between header and end does not matter, then checks counts, numbers and sizes before
 * giving out an entry.
 */
#include "core/files/journal_entry.h"

#include <map>

#include <QList>

namespace tessoral {

// `unit` is not written, because the reader infers it from the header: `oldHashes` must therefore
// be hashes of sectors here.
QByteArray JournalEntry::serialize() const {
    const auto hexOrDash = [](const QByteArray& bytes) {
        return bytes.isEmpty() ? QByteArray("-") : bytes.toHex();
    };
    QByteArray text = kEntryHeader.toByteArray() + "\nkind " +
                      (kind == Kind::Copy ? "copy" : "rename") + "\ntarget " + target.toHex() +
                      "\nfile " + QByteArray::number(quint64(file.device)) + ' ' +
                      QByteArray::number(quint64(file.inode));
    if (kind == Kind::Copy) {
        text += "\ntemp " + temp.toHex() + "\nsize " + QByteArray::number(size) + "\nsha256 " +
                sha256 + "\nold " + QByteArray::number(oldSize) + ' ' + hexOrDash(oldHashes) + ' ' +
                hexOrDash(oldTail) + "\nowner " + QByteArray::number(owner->st_mode & 07777, 8) +
                ' ' + QByteArray::number(owner->st_uid) + ' ' + QByteArray::number(owner->st_gid);
    }
    text += "\ntrash " + hexOrDash(trashFile) + ' ' + hexOrDash(trashInfo) + "\nmade " +
            QByteArray::number(qint64(made.tv_sec)) + ' ' +
            QByteArray::number(qint64(made.tv_nsec)) + "\nend\n";
    return text;
}

std::optional<JournalEntry> JournalEntry::parse(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    // The text must finish with "end" and a line break, so an entry cut short while being written
    // is refused.
    if (lines.size() < 3 || lines.takeLast() != "" || lines.takeLast() != "end")
        return std::nullopt;
    const QByteArray header = lines.takeFirst();
    const bool first = header == kFirstHeader;
    const bool second = header == kSecondHeader;
    if (!first && !second && header != kEntryHeader)
        return std::nullopt;
    std::map<QByteArray, QList<QByteArray>> fields;
    for (const QByteArray& line : lines) {
        QList<QByteArray> words = line.split(' ');
        const QByteArray key = words.takeFirst();
        // A key given twice makes the entry ambiguous, so it is refused.
        if (!fields.emplace(key, std::move(words)).second)
            return std::nullopt;
    }
    bool ok = true;
    // The `index`th word after `key`, of `count`.
    const auto word = [&](const char* key, qsizetype count, qsizetype index) {
        const auto found = fields.find(key);
        // Once `ok` is false it stays false and later calls return an empty word, so the reads
        // below need no checks of their own.
        ok = ok && found != fields.end() && found->second.size() == count;
        return ok ? found->second[index] : QByteArray();
    };
    const auto number = [&ok](const QByteArray& text, int base = 10) {
        bool good = false;
        const qlonglong n = text.toLongLong(&good, base);
        ok = ok && good;
        return n;
    };
    const auto bytes = [](const QByteArray& hex) {
        return hex == "-" ? QByteArray() : QByteArray::fromHex(hex);
    };
    JournalEntry entry;
    const QByteArray kind = first ? QByteArray("copy") : word("kind", 1, 0);
    entry.kind = kind == "rename" ? Kind::Rename : Kind::Copy;
    ok = ok && (kind == "copy" || kind == "rename");
    entry.target = QByteArray::fromHex(word("target", 1, 0));
    // Written unsigned: a device or an inode above 2^63 must read back.
    const auto unsignedNumber = [&ok](const QByteArray& text) {
        bool good = false;
        const qulonglong n = text.toULongLong(&good);
        ok = ok && good;
        return n;
    };
    entry.file = {dev_t(unsignedNumber(word("file", 2, 0))),
                  ino_t(unsignedNumber(word("file", 2, 1)))};
    if (entry.kind == Kind::Copy) {
        entry.temp = QByteArray::fromHex(word("temp", 1, 0));
        entry.size = number(word("size", 1, 0));
        entry.sha256 = word("sha256", 1, 0);
        if (!first) {
            // Set before the check below, which counts hashes by it.
            entry.unit = second ? kPage : kSector;
            entry.oldSize = number(word("old", 3, 0));
            entry.oldHashes = bytes(word("old", 3, 1));
            entry.oldTail = bytes(word("old", 3, 2));
            // The size limit is tested first so that the rounding in `unitEnd` cannot overflow. An
            // old size of 1000 in sectors rounds up to 1024, which is 2 pieces and 16 bytes of
            // hashes.
            ok = ok && entry.oldSize >= 0 && entry.oldSize <= kLargestSize &&
                 entry.oldHashes.size() ==
                     unitEnd(entry.oldSize, entry.unit) / entry.unit * kHashSize &&
                 entry.oldTail.size() % kHashSize == 0;
        }
        if (!first && !second) {
            struct stat owner {};
            owner.st_mode = mode_t(number(word("owner", 3, 0), 8));
            owner.st_uid = uid_t(number(word("owner", 3, 1)));
            owner.st_gid = gid_t(number(word("owner", 3, 2)));
            entry.owner = owner;
        }
        ok = ok && entry.temp.startsWith('/') && entry.size >= 0 && entry.size <= kLargestSize;
    }
    if (!first) {
        entry.trashFile = bytes(word("trash", 2, 0));
        entry.trashInfo = bytes(word("trash", 2, 1));
    }
    entry.made = timespec{time_t(number(word("made", 2, 0))), long(number(word("made", 2, 1)))};
    // Failures gathered in `ok` are acted on only here; until then the fields may hold leftovers
    // of a bad line.
    if (!ok || !entry.target.startsWith('/'))
        return std::nullopt;
    return entry;
}

}  // namespace tessoral
