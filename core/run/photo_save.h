#pragma once

#include <QByteArrayView>
#include <QSet>

#include "core/files/atomic_file.h"
#include "core/run/sign_job.h"

namespace tessoral {

// One photo of a job, signed and ready to be saved.
struct SignedPhoto {
    int index = 0;          // its entry in the job
    QByteArrayView stream;  // the new JPEG stream
    FileIdentity read;      // the file it was read from: a photo changed since is refused
    // Whether its original goes to the Trash whatever the job's options say: what the new stream
    // had to leave out (a multi-picture index) is right in the original alone.
    bool keepOriginal = false;
};

// Saves `photo` where `job` puts it. Over the photo, losing nothing whatever goes wrong (see
// replaceFileContents); or as its copy (see writeNewFile), readable by those who may read the
// photo, never over one of `photos` (the files of the job's photos), and recorded as ours (see
// CopyRegister). With the job's keepFileDate the file takes the modification time the photo had
// when it was read. Throws AppError naming the file; returns the file saved.
FileIdentity savePhoto(const SignJob& job, const SignedPhoto& photo, const QSet<FileKey>& photos);

}  // namespace tessoral
