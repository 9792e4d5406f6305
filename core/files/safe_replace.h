#pragma once

#include <ctime>

#include <QByteArrayView>
#include <QString>
#include <sys/types.h>

namespace tessoral {

// Which file a name held when it was read, to notice another program changing it meanwhile.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileIdentity ofDescriptor(int fd);
    bool sameAs(const FileIdentity& other) const;
};

// Puts `data` under `path` in place of the file there, so that at every moment the name holds
// either the old contents or the new, never a mix or a stump. The new contents go to a nameless
// file in the same folder, which is synced, given the old file's mode and owner, and renamed over
// it. A symbolic link is followed and stays a link. A file with other hard links, or one in a
// folder where no file can be made, is rewritten in place after its whole new size is reserved.
// A file that is not writable is refused and left as it is, as is one that changed since it was
// read (`expected`). Failures throw AppError "Cannot create file "<path>". <reason>".
void replaceFileContents(const QString& path, QByteArrayView data, const FileIdentity& expected);

// What the replacement calls to sync a file; tests put a failing one in its place.
using SyncFunction = int (*)(int fd);
SyncFunction setFileSyncForTesting(SyncFunction sync);

}  // namespace tessoral
