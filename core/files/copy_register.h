#pragma once

#include <QList>
#include <QSet>

#include "core/files/atomic_file.h"

// The signed copies this user's runs have made, each by its device, inode, size and modification
// time, kept in a small per-user file beside the journal (never in the copies' folder, where
// anyone who may write there could forge it). A file that matches its record is one of our
// copies: a folder listing leaves it out, so that copies inside the photos' tree are not signed
// again.
namespace tessoral {

struct CopyRecord {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static CopyRecord of(const FileIdentity& file);
    friend bool operator==(const CopyRecord& a, const CopyRecord& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

inline size_t qHash(const CopyRecord& record, size_t seed = 0) {
    return qHashMulti(seed, quint64(record.device), quint64(record.inode), qint64(record.size),
                      qint64(record.modified.tv_sec), qint64(record.modified.tv_nsec));
}

class CopyRegister {
public:
    // The records as they are now; none when there are none of the user's own.
    static CopyRegister read();

    bool isOurCopy(const FileIdentity& file) const;
    bool isEmpty() const { return records_.isEmpty(); }

    // Adds `copy`, just made, to the user's records. 0 or errno; a copy not recorded is only
    // listed again later, so a failure is no reason to fail its photo.
    static int add(const FileIdentity& copy);

private:
    QSet<CopyRecord> records_;
};

}  // namespace tessoral
