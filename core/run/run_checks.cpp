/*
 * Checks and sets up what a run needs around its photos: locks on their folders, the set of files
 * no copy may replace, a Trash that takes the originals, and the folders for the copies. Failures
 * come out as SignRunError with the index of an entry, so that the caller knows where the run
 * ended. FolderLocks keeps its descriptors open for as long as it lives; the other functions keep
 * no state.
 */
#include "core/run/run_checks.h"

#include <algorithm>

#include <QSet>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/app_state.h"
#include "core/files/file_errors.h"
#include "core/files/journal.h"
#include "core/files/temp_file.h"
#include "core/files/trash.h"

namespace tessoral {

FolderLocks::FolderLocks(const SignJob& job, int first) {
    for (const FilePath& folder : job.folders()) {
        // The lock belongs to the open file description, which a started program would inherit.
        // O_CLOEXEC keeps such a program from holding the folder locked after the run.
        FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            continue;  // no photo there to sign either
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                continue;  // a file system without locks: nothing to hold
            // A first one past the last entry, which checkTrashFor allows for too, is brought back
            // into the list: with 3 names, 3 becomes 2.
            throw SignRunError(
                std::min(first, int(job.names.size()) - 1),
                AppError(AppError::Parts{
                    .what = LangText(u"Run", u"Busy",
                                     QStringLiteral("Another run is signing the photos in "
                                                    "this folder.")),
                    .path = folder.display(),
                    .outcome =
                        LangText(u"Run", u"NothingChanged", QStringLiteral("Nothing was changed.")),
                    .advice = LangText(u"Run", u"WaitForIt",
                                       QStringLiteral("Wait until it ends, then sign again.")),
                }));
        }
        held_.push_back(std::move(fd));
    }
}

QSet<FileKey> photoFilesOf(const SignJob& job) {
    QSet<FileKey> photos;
    for (int i = 0; i < job.names.size(); ++i) {
        struct stat st {};
        // stat follows links, and device and inode name the file itself, so two names of one photo
        // give a single key. A photo that cannot be examined is left out.
        if (!job.isCopy(i) && ::stat(job.pathOf(i).c_str(), &st) == 0)
            photos.insert({st.st_dev, st.st_ino});
    }
    return photos;
}

void changedSinceListed(int index, const FilePath& path) {
    throw SignRunError(
        index, AppError(AppError::Parts{
                   .what = LangText(u"Run", u"Changed",
                                    QStringLiteral("The photo has changed since the folder was "
                                                   "read, and the run ends here.")),
                   .path = path.display(),
                   .outcome = photoLeftUnchanged(),
                   .advice = readFolderAgain(),
               }));
}

void checkTrashFor(const SignJob& job, int first) {
    if (first == int(job.names.size()))
        return;
    try {
        // A link is resolved first, as its target may lie on another file system than the link,
        // with another Trash.
        Trash::forFile(followLinks(job.pathOf(first))).probe();
    } catch (const AppError& error) {
        throw SignRunError(
            first, error.withOutcome(errorText(u"TrashNothingChanged",
                                               "The originals cannot be kept: no photo has been "
                                               "changed.")));
    }
}

namespace {

AppError nothingChanged(AppError::Parts parts) {
    parts.outcome = LangText(u"Run", u"NothingChanged", QStringLiteral("Nothing was changed."));
    return AppError(std::move(parts));
}

}  // namespace

void prepareCopyFolders(const SignJob& job, const QList<bool>& checked) {
    if (!job.makesCopies())
        return;
    // Checked for any job that makes copies, while the folders below concern the Folder output
    // alone.
    if (const std::optional<AppError> refused = job.refusedCopies(checked))
        throw SignRunError(std::min(firstChecked(checked), int(job.names.size()) - 1), *refused);
    if (job.options.output != SignOutput::Folder)
        return;
    QSet<FilePath> made;
    for (int i = 0; i < job.names.size(); ++i) {
        // value gives false past the end of checked, so a list that is too short skips entries
        // instead of reading out of bounds.
        if (!checked.value(i) || job.isCopy(i))
            continue;
        const SignJob::CopyPlace place = job.copyPlaceOf(i);
        const FilePath below = place.relative.folder();
        // Copies that go to one folder share a single pass: for a/1.jpg and a/2.jpg below is a
        // both times, and the second is skipped.
        if (made.contains(below))
            continue;
        made << below;
        // The copies' folder as the user named it may be a link, or not there yet.
        int error = makeFolders(place.root);
        FileDescriptor root, folder;
        if (error == 0) {
            root = FileDescriptor(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // errno is kept at once, before another call can overwrite it. The first step that
            // fails leaves its code in error, and the steps after it are skipped.
            error = root.get() < 0 ? errno : 0;
        }
        if (error == 0) {
            folder = openFolderBelow(root.get(), below, true);
            error = folder.get() < 0 ? errno : 0;
        }
        const FilePath path = place.root.asFolder().joined(below);
        if (error != 0) {
            throw SignRunError(
                i, nothingChanged({
                       .what = errorText(u"CannotMakeFolder", "Cannot make the folder: %1.")
                                   .arg(plainReason(error, FileAccess::Write)),
                       .path = path.display(),
                       .advice = adviceFor(error),
                       .code = errorName(error),
                   }));
        }
        removeStrayTemporaries(path);
    }
}

}  // namespace tessoral
