#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/files/atomic_file.h"
#include "core/files/temp_file.h"
#include "core/files/trash.h"

// A photo with other hard links keeps its inode when it is saved, so that every name sees the new
// picture: its new bytes are copied into it. A copy cut short would leave a stump, so the complete
// new picture is first kept in a temporary file beside the photo and the pending copy recorded in
// a small per-user journal (${XDG_STATE_HOME:-~/.local/state}/Brovik/Tessoral, one file a copy),
// from which the next start finishes whatever a crash interrupted. A save that keeps the original
// in the Trash notes the Trash entry there too before making it, so that an entry whose photo a
// crash left as it was is taken back.
//
// The journal is trusted only as far as it is the user's own: its folder (mode 0700), each entry,
// and the temporary file an entry names, which must lie in its photo's folder. A copy is completed
// only while the photo is as an interrupted copy leaves it: every 512-byte sector the old
// picture's or the new one's (the new picture's start over the old rest, or torn inside a page by
// a disk that writes sectors whole). A photo changed since, or gone, is left as it is, and its
// signed picture, which may be the only whole one, is kept beside it as a file of its own.
namespace tessoral {

struct RecoveryFile {
    QString photo;  // the photo the copy was for, by the name the save used
    QString file;   // "NAME (signed, recovered).jpg" beside it, which holds its signed picture
};

struct Recovered {
    QStringList completed;          // photos whose interrupted copy was finished
    QStringList leftAsTheyWere;     // photos whose copy never began, or whose new picture was lost
    QList<RecoveryFile> keptAside;  // photos changed or gone since, their signed pictures kept
};

// Settles the saves a crash interrupted, to be called at every start and before a run signs from
// the command line, whichever name of a photo it signs then: a copy is completed, or dropped with
// the photo left as it is (its signed picture kept as a file of its own when the photo changed
// since); a Trash entry of a photo that was not replaced is taken back. Each photo is reported
// once. Two programs may run it at once.
Recovered completePendingCopies();

// Removes the temporary files of ours in `folder` that a crashed save left: those no running
// program holds and no pending copy still needs. To be called before each folder scan.
void removeStrayTemporaries(const FilePath& folder);

// The save's half (see replaceFile): puts `data` into the file `name` of the folder open as
// `dir`, which is `folder`, keeping its inode. `read` is the file as it was when read; `modified`
// the modification time it gets, if not the time of writing. With `trash`, the original is
// first copied there, once the new picture is safe; throws what the Trash throws, with nothing of
// the photo changed. The old file is read a stretch at a time; should memory run out all the
// same, the save fails with ENOMEM before the photo's first byte changes.
ReplaceResult copyIntoLinkedFile(int dir, const QByteArray& folder, const QByteArray& name,
                                 const FileIdentity& read, QByteArrayView data,
                                 const std::optional<timespec>& modified = std::nullopt,
                                 const Trash* trash = nullptr);

// The record of a Trash entry made for a photo about to be replaced by a rename: written before
// the entry is made, removed once the photo is replaced or the entry taken back. Should a crash
// come between, the next start takes back the entry of a photo that is still the old file.
class TrashNote {
public:
    TrashNote() = default;
    TrashNote(const TrashNote&) = delete;
    TrashNote& operator=(const TrashNote&) = delete;
    ~TrashNote() { remove(); }

    // Notes the entry `entry` about to be made for `target`, which is the file `file`; a note
    // written before replaces this one. 0 or errno.
    int write(const QByteArray& target, const FileKey& file, const Trash::Entry& entry);
    // The save is over, whichever way it went.
    void remove();

private:
    FileDescriptor journal_;
    std::unique_ptr<TempFile> record_;
};

// The journal's folder, open, when it is the user's own and private to them; made first with
// `make`. Invalid with errno set otherwise. Other per-user records of the saves live there too.
FileDescriptor openJournalFolder(bool make);

}  // namespace tessoral
