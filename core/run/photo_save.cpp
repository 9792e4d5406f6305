/*
 * Writes a signed stream to disk, either as a new copy through saveCopy or over the photo it was
 * read from. savePhoto settles the modification time first, so that both ways treat it alike.
 */
#include "core/run/photo_save.h"

#include <optional>

#include <sys/stat.h>

#include "core/files/copy_register.h"

namespace tessoral {

namespace {

FileIdentity saveCopy(const SignJob& job, const SignedPhoto& photo, const QSet<FileKey>& photos,
                      std::optional<timespec> modified) {
    struct stat st {};
    NewFileOptions options;
    // Only the permission bits are carried over: a photo of mode 0100640 gives a copy of mode
    // 0640. When the photo cannot be examined, the copy gets 0644.
    options.mode = ::stat(job.pathOf(photo.index).c_str(), &st) == 0 ? st.st_mode & 0777 : 0644;
    options.modified = modified;
    options.replaceExisting = job.replaceCopies;
    options.keep = photos;
    const SignJob::CopyPlace place = job.copyPlaceOf(photo.index);
    const FileIdentity made = writeNewFile(place.root, place.relative, photo.stream, options);
    // Ours from now on: a listing of a tree that holds it leaves it out.
    CopyRegister::add(made);
    return made;
}

}  // namespace

FileIdentity savePhoto(const SignJob& job, const SignedPhoto& photo, const QSet<FileKey>& photos) {
    std::optional<timespec> modified;
    if (job.options.keepFileDate && photo.read.known)
        modified = photo.read.modified;
    if (job.makesCopies())
        return saveCopy(job, photo, photos, modified);
    return replaceFileContents(job.pathOf(photo.index), photo.stream, photo.read, modified,
                               job.options.keepInTrash || photo.keepOriginal);
}

}  // namespace tessoral
