#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/run/sign_options.h"

class QImage;

namespace tessoral {

class JpegCodec;
class StampedImage;

// What one Sign run works on: a folder and the list's entries in list order, as the run found
// them when it started.
struct SignJob {
    QString folder;  // ends in '/'
    QStringList names;
    SignOptions options;
    // Each entry's file as it was listed, parallel to `names`: a photo changed since is refused,
    // so that no photo is signed that the user has not seen. Empty: not checked.
    QList<FileIdentity> listed;

    QString pathOf(int index) const { return folder + names.value(index); }
    // The folders the photos are in, each once; "." for a name without one.
    QStringList folders() const;
};

// Where a run stands once a photo is saved.
struct SignProgress {
    int index = 0;  // the entry just saved
    int saved = 0;  // photos saved so far in this run
    // The file the entry was, and the one it is now: every entry listed as the one counts as
    // listed anew as the other, so that a folder can be signed again without reading it again.
    FileIdentity before;
    FileIdentity after;

    // Puts `after` in place of `before` in `listed`, the files of a job's entries.
    void listAnew(QList<FileIdentity>& listed) const;
};

// What the run asks of the one who starts it. Every step runs on the caller's thread; given
// checkedAhead, the run reads and decodes the next photo on a thread of its own meanwhile.
struct SignSteps {
    // Whether entry `index` is checked now. Asked when the loop reaches the entry, so a mark set
    // or cleared during the run counts for the entries not yet reached.
    std::function<bool(int index)> isChecked;
    // A turn for the event loop: before each photo is read, and once it is stamped.
    std::function<void()> yield;
    // Draws the signature on entry `index`'s photo, just decoded into the work bitmap.
    std::function<void(int index)> stamp;
    // The stamped picture to encode. Asked after the second yield: a change of the signature made
    // during that yield applies to this photo too.
    std::function<const StampedImage&()> stamped;
    // Told after each saved photo; may be left empty.
    std::function<void(const SignProgress&)> progress;
    // Whether entry `index` is checked now, asked when a photo starts, to choose the photo read
    // ahead while it is stamped, encoded and saved: the next entry checked. It decides nothing:
    // the loop still asks isChecked when it gets there, and drops a photo read ahead that is no
    // longer wanted, or gone, or changed since. One that failed is read again by the loop, to
    // fail in the loop's own words if it still fails. Empty: nothing is read ahead.
    std::function<bool(int index)> checkedAhead;
};

struct SignSummary {
    int saved = 0;
    int missing = 0;     // checked entries whose file was gone when the loop reached them
    int passedOver = 0;  // checked entries naming a file already signed in this run
    // Photos signed without some block of their metadata (damaged, or too large for a segment),
    // and which blocks those were (MetadataBlock flags).
    int photosLosingBlocks = 0;
    unsigned blocksLost = 0;
    int sidecarsUpdated = 0;
    QStringList sidecarsLeftAlone;  // that could not be read or written
};

// A run that ended at entry `index`: the photos before it are signed, it and the rest untouched.
class SignRunError : public AppError {
public:
    SignRunError(int index, QString message) : AppError(std::move(message)), index_(index) {}
    SignRunError(int index, const AppError& error) : AppError(error), index_(index) {}
    int index() const noexcept { return index_; }

private:
    int index_;
};

// Reads the photo at `path` into `codec` and decodes it at full size into `bitmap`. Throws
// AppError naming the photo and saying it is left unchanged, also when memory runs out on the way
// and when the photo is damaged (see JpegCodec::damage): such a photo is never signed.
void readPhoto(JpegCodec& codec, const QString& path, QImage& bitmap);

// Signs every checked entry of `job` in list order: reads and decodes it into `workBitmap`,
// stamps it, encodes what `steps.stamped` gives with the photo's metadata and replaces the file
// with it, both as `job.options` say (the GPS data left out, the file date kept, the original in
// the Trash). The photo's XMP sidecars then follow it (see updateSidecars), under each of its
// names in the job. An entry whose file is gone is passed over without a word, as is one whose
// file was signed under another name of it (a hard link, a symbolic link) earlier in the run: each
// file is signed once. The first failure ends the run with SignRunError, a photo that changed
// since it was listed among them. Files are replaced one at a time, in list order, each before the
// next is touched. Originals to be kept in the Trash end the run at the first checked entry,
// before anything changes, when the Trash of its file system cannot take them.
//
// The folders of the job's photos are locked for the run: a run that finds one of them locked by
// another (in this program or another) ends with SignRunError at its first checked entry before
// it touches anything.
//
// Decoded pictures come from the codec's bitmap pool, which a second codec on the run's own
// thread shares: at most three photos are held at once (the one before, still on show until the
// next stamp; the one being signed; the one read ahead). The pool's free blocks go when the run
// ends.
SignSummary runSign(const SignJob& job, JpegCodec& codec, QImage& workBitmap,
                    const SignSteps& steps);

}  // namespace tessoral
