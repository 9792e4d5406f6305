#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "core/files/atomic_file.h"

// A photo with other hard links keeps its inode when it is saved, so that every name sees the new
// picture: its new bytes are copied into it. A copy cut short would leave a stump, so the complete
// new picture is first kept in a temporary file beside the photo and the pending copy recorded in
// a small per-user journal (${XDG_STATE_HOME:-~/.local/state}/Brovik/Tessoral, one file a copy),
// from which the next start finishes whatever a crash interrupted.
namespace tessoral {

// Finishes the copies a crash interrupted, to be called at every start: a photo that is still the
// file the copy was for gets its new picture; an entry whose photo is gone or was replaced is
// dropped. Returns the photos completed, each once. Two programs may run it at once.
QStringList completePendingCopies();

// Removes the temporary files of ours in `folder` that a crashed save left: those no running
// program holds and no pending copy still needs. To be called before each folder scan.
void removeStrayTemporaries(const QString& folder);

// The save's half (see replaceFile): puts `data` into the file `name` of the folder open as
// `dir`, which is `folder`, keeping its inode. `read` is the file as it was when read; `modified`
// the modification time it gets, if not the time of writing.
ReplaceResult copyIntoLinkedFile(int dir, const QByteArray& folder, const QByteArray& name,
                                 const FileIdentity& read, QByteArrayView data,
                                 const std::optional<timespec>& modified = std::nullopt);

}  // namespace tessoral
