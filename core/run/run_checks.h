#pragma once

#include <vector>

#include <QList>
#include <QSet>

#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "core/run/run_error.h"
#include "core/run/sign_job.h"

namespace tessoral {

// What must hold before a run touches a photo, and while it goes. Each refusal is a SignRunError
// at the entry it concerns, thrown before anything of that entry changes.

// Advisory locks on the folders of a run's photos, held for the run, so that two runs (in this
// program or in two) never sign in one folder at once.
class FolderLocks {
public:
    // Locks every folder of the job's photos. Throws SignRunError at `first`, the first checked
    // entry, when another run holds one.
    FolderLocks(const SignJob& job, int first);

private:
    std::vector<FileDescriptor> held_;
};

// The files of the job's photos (not those that are copies by their names): never replaced by a
// copy, whatever name it is written under.
QSet<FileKey> photoFilesOf(const SignJob& job);

// Refuses a job whose copies would take a photo's place, then makes the folders the signed
// copies of the checked entries go to, following no link below the copies' folder.
void prepareCopyFolders(const SignJob& job, const QList<bool>& checked);

// Ends the run before its first photo when the Trash for the photos cannot take the originals:
// the Trash of the first checked photo's file system, where a folder's photos all are. Photos on
// other file systems are checked each before it changes.
void checkTrashFor(const SignJob& job, int first);

// Ends the run at entry `index`, whose photo at `path` is no longer the file listed.
[[noreturn]] void changedSinceListed(int index, const FilePath& path);

}  // namespace tessoral
