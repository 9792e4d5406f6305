#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "core/photo/block_stamp.h"
#include "core/run/pacer.h"
#include "core/run/photo_read.h"
#include "core/run/run_error.h"
#include "core/run/sign_job.h"
#include "core/run/sign_options.h"
#include "core/stamp/stamp.h"

namespace tessoral {

class BitmapPool;
class FolderLocks;
class ReadAhead;
struct PreparedPhoto;
class JpegCodec;
class PreviewScaler;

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

struct SignSummary {
    int saved = 0;
    int missing = 0;  // checked entries whose file was gone when the loop reached them
    // What the run could not reach, and so did not sign: the photos gone or renamed since the
    // folder was read, and the folders below it that could not be read (ending in '/').
    QList<FilePath> unread;
    // Photos on which the stamp changes no pixel, left as they were.
    int nothingToStamp = 0;
    // Photos signed with their text drawn smaller than its size relative to the photo, which
    // would have cut it at the photo's edges.
    int shrunkToFit = 0;
    int passedOver = 0;  // checked entries naming a file already signed in this run
    int copiesLeft = 0;  // checked entries that are signed copies themselves, never copied again
    // Photos signed without some block of their metadata (damaged, or too large for a segment),
    // and which blocks those were (MetadataBlock flags).
    int photosLosingBlocks = 0;
    unsigned blocksLost = 0;
    // Photos signed without their multi-picture index, which could not be made to name the
    // pictures after the new one (those pictures are kept all the same): replaced, their originals
    // kept in the Trash, or copied, their originals left as they were.
    QList<FilePath> indexLeftOut;
    QList<FilePath> indexLeftOutInCopies;
    int sidecarsUpdated = 0;
    QList<FilePath> sidecarsLeftAlone;  // that could not be read or written
    // With SignOptions::keepQuality: the photos whose blocks were kept but under the stamp, and
    // those encoded in full after all, by why (BlockFallback::Arithmetic first).
    int blocksKept = 0;
    std::array<int, kBlockFallbackKinds> fellBack{};
};

// The pictures of a photo as it is signed: the clean photo, for the window to redraw on once the
// run is over, and the stamped photo fitted into the preview box.
struct RunPicture {
    QImage photo;  // null for a photo prepared ahead of its turn, but the last one
    std::optional<QDateTime> dateTaken;
    ShotFacts shot{};
    QImage box;  // null when no box was asked for (see SignRun::showIn)
};

// One Sign run: signs every checked entry of `job` in list order on threads of its own, and tells
// its owner how it goes by signals, queued to the owner's thread. For each entry still checked
// when its turn comes, still on disk, still the file listed (`SignJob::listed`, or as this run
// saved it) and not signed under another name yet: the photo is read, decoded and stamped with
// the stamp as it is then, then encoded with the photo's metadata and saved over the file, both as
// `job.options` say (the GPS data left out, the file date kept, the original in the Trash). The
// photo's XMP sidecars then follow it (see updateSidecars), under each of its names in the job.
// An entry whose file is gone is passed over without a word, as is one whose file was signed
// under another name of it (a hard link, a symbolic link) earlier in the run: each file is signed
// once. Originals to be kept in the Trash end the run at the first checked entry, before anything
// changes, when the Trash of its file system cannot take them.
//
// The photos are read, decoded, stamped and encoded on two threads beside the run's own, the
// photo whose turn it is and the next few checked, while the run's thread saves them one at a
// time, in list order, each before the next is touched. A photo prepared ahead waits for its turn
// as its new stream and its box picture only, so that at most three decoded photos are held at
// once (the two being prepared and the last one, on show). The folders of the job's photos are
// locked from start(): a run that finds one of them locked by another (in this program or
// another) fails at its first checked entry before it touches anything.
//
// Paced (the default), the run keeps step with its owner's thread, so that what the user does is
// seen where it would be in a run that waited for the window: the first stamp waits until the
// owner has taken in everything sent to it before the run began; each photo's turn waits until
// the owner has taken in that the photo before was saved. A stop, or a mark cleared, by then
// leaves the photo untouched, also when it was read and stamped ahead; the waits fall while the
// next photo is read and stamped, so they cost the run next to nothing. An owner without an event
// loop (a command line) runs it unpaced and is told from the run's threads.
//
// Decoded pictures come from `pool`, which the codecs of all threads share; its free blocks, and
// the heap's, go back when the run ends.
class SignRun : public QObject {
    Q_OBJECT

public:
    // `checked`: each entry's mark as the run starts, parallel to `job.names`.
    SignRun(SignJob job, const Stamp& stamp, QList<bool> checked,
            std::shared_ptr<BitmapPool> pool = {}, QObject* parent = nullptr);
    // Stops the run and waits for the photo being saved.
    ~SignRun() override;

    // Each photo's picture for the box is made to fit `box`, on a screen of `devicePixelRatio`.
    // Before start() only, as setPaced; after it both throw std::logic_error.
    void showIn(QSize box, qreal devicePixelRatio);
    void setPaced(bool paced);
    // Starts the run; a second call throws std::logic_error.
    void start();
    // Waits for the run to end; it has told how it ended by then. A paced run keeps step with its
    // owner's thread, which must not wait for it: there it throws std::logic_error unless the
    // run is stopped.
    void wait();

    // How a run ended, for an owner without an event loop.
    struct Outcome {
        SignSummary summary;
        std::optional<SignRunError> failure;
        bool stopped = false;
    };
    // Starts the run unpaced and waits for its end. What it tells on the way reaches only
    // connections made with Qt::DirectConnection, on the run's threads.
    Outcome runToEnd();

    // What the user changes during the run; safe from any thread. A mark counts when the entry's
    // turn comes; a stamp from the next photo not yet stamped. A stop lets the photo being saved
    // be finished and leaves the rest untouched.
    void setChecked(int index, bool checked);
    void setStamp(const Stamp& stamp);
    void stop();
    bool stopAsked() const;

Q_SIGNALS:
    // Entry `index`'s turn: it is stamped and about to be saved.
    void photoStarted(int index, const tessoral::RunPicture& picture);
    void photoSaved(const tessoral::SignProgress& progress);
    // How the run ended: at a photo that could not be signed (the photos before it are signed,
    // it and the rest untouched), stopped, or done.
    void failed(const tessoral::SignRunError& error, const tessoral::SignSummary& summary);
    void stopped(const tessoral::SignSummary& summary);
    void done(const tessoral::SignSummary& summary);

private:
    void work();
    SignSummary signAll();
    // Whether entry `index` is to be signed, once its turn comes: paced, when the owner has taken
    // in that the photo before was saved.
    bool awaitTurn(int index);
    // Whether no entry after `index` is checked now.
    bool isLastChecked(int index) const;
    // Reads, decodes and stamps entry `index`'s photo with `codec`, and makes its box picture.
    PreparedPhoto prepare(int index, JpegCodec& codec, PreviewScaler& scaler);
    // Signs entry `index`: saves it, or its copy, and its sidecars.
    void signEntry(int index, JpegCodec& codec, PreviewScaler& scaler, ReadAhead& ahead);
    // The file of entry `index` as its turn comes, unless the entry is passed over (a copy, gone,
    // or signed under another name already) and counted so.
    std::optional<FileIdentity> fileToSign(int index);
    // Entry `index`'s photo prepared ahead, or, when that failed or the file changed since, here
    // with `codec`; asks for the next ones checked.
    PreparedPhoto takePrepared(int index, JpegCodec& codec, PreviewScaler& scaler,
                               ReadAhead& ahead);
    // Saves entry `index`'s stamped photo, which was the file `before`, encoded with `codec`
    // unless it came encoded, and counts it. Returns the file saved.
    FileIdentity save(int index, PreparedPhoto& photo, JpegCodec& codec,
                      const FileIdentity& before);
    // Brings the XMP sidecars of entry `index`'s photo in line with the photo as signed.
    void followSidecars(int index, int turnedFrom);
    // Throws the run's error for entry `index` whatever went wrong there.
    [[noreturn]] void failAt(int index) const;
    // With SignOptions::keepQuality: stamps `photo`, which `codec` has loaded, by its blocks and
    // makes its box picture. False when the photo is to be encoded in full after all.
    bool stampBlocks(PreparedPhoto& photo, JpegCodec& codec, const Stamp& stamp,
                     const QString& text, PreviewScaler& scaler);
    // Encodes `photo`'s stamped picture with `codec`, which read it.
    void encode(PreparedPhoto& photo, JpegCodec& codec);

    const SignJob job_;
    const std::shared_ptr<BitmapPool> pool_;
    QSize box_;
    qreal boxRatio_ = 1.0;
    SignSummary summary_;  // so far; the run's own thread's
    std::unique_ptr<FolderLocks> locks_;
    std::optional<SignRunError> refused_;  // by a folder another run holds
    QSet<FileKey> photos_;                 // the job's photos, never replaced by a copy
    std::atomic<bool> started_ = false;
    std::atomic<bool> ended_ = false;  // told how it ended
    // Per entry, while signAll runs: what the run's own thread is signing.
    QList<FileIdentity> listed_;
    QList<FileKey> signedFiles_;
    // Of each file saved, the Exif orientation its pixels were turned upright from (1: not turned),
    // which the sidecars of its other names follow as well.
    QHash<FileKey, int> turnedFrom_;

    Pacer pacer_{this};
    quint64 begun_ = 0;      // the message that the run began
    quint64 lastSaved_ = 0;  // the message that the last photo was saved; the run's thread's

    mutable std::mutex mutex_;
    QList<bool> checked_;
    Stamp stamp_;
    bool stop_ = false;
    std::thread thread_;
};

// Signs every checked entry of `job` with `stamp` without pacing, waiting for the run to end.
// Throws SignRunError when it fails. For callers with no window to keep step with.
SignSummary signPhotos(const SignJob& job, const Stamp& stamp);

// Called with each photo's path as it is prepared, on the thread preparing it; tests throw from
// it to see a run fail safe. Returns the one before.
using PrepareHook = std::function<void(const FilePath& path)>;
PrepareHook setPrepareHookForTesting(PrepareHook hook);

}  // namespace tessoral
