// A journal entry is read at every start, and whatever the reader accepts is acted on: a photo is
// completed from it, or its signed picture kept aside. Any bytes may lie there after a crash or
// a disk's fault, so the reader must take any of them, refuse what no writer wrote, and what it
// accepts must be written back as the same entry: a save records its entry through the writer,
// and an entry the reader then refused would be a photo's roll-forward lost.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "core/files/journal_entry.h"

namespace {

using tessoral::JournalEntry;

void check(bool holds) {
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto entry = JournalEntry::parse(bytes);
    if (!entry)
        return 0;
    // What the roll-forward takes for granted of every entry it acts on.
    check(entry->target.startsWith('/'));
    if (entry->kind == JournalEntry::Kind::Copy) {
        check(entry->temp.startsWith('/') && entry->size >= 0);
        // The sizes' units are counted (the sanitizer stops an overflow) and hashed whole.
        (void)tessoral::unitEnd(entry->size, entry->unit);
        check(entry->oldSize == -1 || entry->oldHashes.size() / tessoral::kHashSize * entry->unit ==
                                          tessoral::unitEnd(entry->oldSize, entry->unit));
        check(entry->oldTail.size() % tessoral::kHashSize == 0);
        // Entries of the journals before have no owner; they are read, never written again.
        if (!entry->owner)
            return 0;
    }
    const QByteArray written = entry->serialize();
    const auto again = JournalEntry::parse(written);
    check(again.has_value() && again->serialize() == written);
    return 0;
}
