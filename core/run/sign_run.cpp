#include "core/run/sign_run.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <QHash>
#include <QImage>
#include <QScopeGuard>
#include <QThread>
#include <fcntl.h>

#include "core/files/atomic_file.h"
#include "core/files/file_errors.h"
#include "core/files/native_name.h"
#include "core/photo/jpeg_codec.h"
#include "core/photo/sidecar.h"
#include "core/run/heap.h"
#include "core/run/pacer.h"
#include "core/run/photo_read.h"
#include "core/run/photo_save.h"
#include "core/run/read_ahead.h"
#include "core/run/run_checks.h"
#include "core/stamp/preview_scaler.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

namespace {

// The file at `path` now, links followed; unknown when it cannot be opened.
FileIdentity fileAt(const FilePath& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 ? FileIdentity::ofDescriptor(fd.get()) : FileIdentity{};
}

FileKey keyOf(const FileIdentity& file) {
    return {file.device, file.inode};
}

}  // namespace

void SignProgress::listAnew(QList<FileIdentity>& listed) const {
    // A photo a run saved counts as listed anew, under each of its names.
    for (FileIdentity& file : listed) {
        if (file.known && keyOf(file) == keyOf(before))
            file = after;
    }
}

// How many photos after the one whose turn it is are prepared ahead: enough that both preparing
// threads keep working past a photo far larger than the ones after it.
constexpr int kPreparedAhead = 4;

SignRun::SignRun(SignJob job, const Stamp& stamp, QList<bool> checked,
                 std::shared_ptr<BitmapPool> pool, QObject* parent)
    : QObject(parent),
      job_(std::move(job)),
      pool_(pool ? std::move(pool) : std::make_shared<BitmapPool>()),
      checked_(std::move(checked)),
      stamp_(stamp) {
    checked_.resize(job_.names.size());
}

SignRun::~SignRun() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    pacer_.cancel();
    wait();
}

namespace {

void refuseAfterStart(bool started, const char* what) {
    if (started)
        throw std::logic_error(std::string("SignRun: ") + what + " after start()");
}

}  // namespace

void SignRun::showIn(QSize box, qreal devicePixelRatio) {
    refuseAfterStart(started_, "showIn()");
    box_ = box;
    boxRatio_ = devicePixelRatio;
}

void SignRun::setPaced(bool paced) {
    refuseAfterStart(started_, "setPaced()");
    pacer_.setPaced(paced);
}

void SignRun::start() {
    if (started_.exchange(true))
        throw std::logic_error("SignRun: start() called twice");
    // Taken before the run's thread starts, so that a second run started after this one returns
    // finds the folders locked.
    QList<bool> checked;
    {
        const std::lock_guard lock(mutex_);
        checked = checked_;
    }
    const int first = std::min(firstChecked(checked), int(job_.names.size()) - 1);
    try {
        photos_ = photoFilesOf(job_);
        prepareCopyFolders(job_, checked);
        locks_ = std::make_unique<FolderLocks>(job_, first);
    } catch (const SignRunError& error) {
        refused_.emplace(error);
    } catch (...) {
        refused_.emplace(first, unexpectedFailure(job_.pathOf(first)));
    }
    // Everything the owner was sent before the run began comes before the first stamp.
    begun_ = pacer_.send([] {});
    thread_ = std::thread([this] { work(); });
}

void SignRun::wait() {
    // Paced, the run waits for this thread's event loop, which would wait for the run.
    if (pacer_.paced() && thread_.joinable() && !ended_ && QThread::currentThread() == thread() &&
        !stopAsked())
        throw std::logic_error("SignRun: wait() on a paced run from its owner's thread");
    if (thread_.joinable())
        thread_.join();
}

void SignRun::setChecked(int index, bool checked) {
    const std::lock_guard lock(mutex_);
    if (index >= 0 && index < checked_.size())
        checked_[index] = checked;
}

void SignRun::setStamp(const Stamp& stamp) {
    const std::lock_guard lock(mutex_);
    stamp_ = stamp;
}

void SignRun::stop() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    pacer_.cancel();
}

bool SignRun::stopAsked() const {
    const std::lock_guard lock(mutex_);
    return stop_;
}

bool SignRun::isLastChecked(int index) const {
    const std::lock_guard lock(mutex_);
    return !checked_.mid(index + 1).contains(true);
}

bool SignRun::awaitTurn(int index) {
    // Saves are told on this thread alone.
    if (!pacer_.awaitAcknowledged(lastSaved_))
        return false;
    const std::lock_guard lock(mutex_);
    return !stop_ && checked_.value(index);
}

namespace {

std::mutex prepareHookMutex;
PrepareHook prepareHook;

void runPrepareHook(const FilePath& path) {
    PrepareHook hook;
    {
        const std::lock_guard lock(prepareHookMutex);
        hook = prepareHook;
    }
    if (hook)
        hook(path);
}

}  // namespace

PrepareHook setPrepareHookForTesting(PrepareHook hook) {
    const std::lock_guard lock(prepareHookMutex);
    return std::exchange(prepareHook, std::move(hook));
}

PreparedPhoto SignRun::prepare(int index, JpegCodec& codec, PreviewScaler& scaler) {
    const FilePath path = job_.pathOf(index);
    runPrepareHook(path);
    PreparedPhoto photo;
    photo.index = index;
    // Kept by its blocks, a photo is decoded in full only to be shown once the run is over, or to
    // be encoded in full after all.
    if (job_.options.keepQuality)
        onPhotoRead(codec, path, [&] { codec.loadFromFile(path); });
    else
        readPhoto(codec, path, photo.bitmap);
    photo.loaded = codec.loaded();
    pacer_.awaitAcknowledged(begun_);
    Stamp stamp;
    {
        const std::lock_guard lock(mutex_);
        stamp = stamp_;
    }
    onPhotoRoad(path, [&] {
        const QString text = stamp.textFor(
            PhotoFacts{job_.fileDates.value(index), photo.loaded.dateTaken,
                       photo.loaded.metadata.shot(), job_.names.value(index).fileName().display()});
        if (job_.options.keepQuality && stampBlocks(photo, codec, stamp, text, scaler))
            return;
        if (photo.bitmap.isNull())
            onPhotoRead(codec, path, [&] { codec.decodeInto(photo.bitmap); });
        photo.shrunk = stampPhoto(photo.stamped, photo.bitmap, stamp, text);
        // A rewrite that adds nothing would only cost the photo quality.
        if (!photo.stamped.changesBase())
            photo.nothingToStamp = photo.encoded = true;
        if (!box_.isEmpty())
            photo.box = scaler.render(photo.stamped, box_, boxRatio_);
    });
    return photo;
}

bool SignRun::stampBlocks(PreparedPhoto& photo, JpegCodec& codec, const Stamp& stamp,
                          const QString& text, PreviewScaler& scaler) {
    const FilePath path = job_.pathOf(photo.index);
    // For a window, which shows the last photo once the run is over; a command line has none.
    const bool last = !box_.isEmpty() && isLastChecked(photo.index);
    if (last)
        onPhotoRead(codec, path, [&] { codec.decodeInto(photo.bitmap); });
    const QSize upright = codec.uprightSize();
    const StampPlacement placed = placeStamp(stamp, upright, text);
    const BlockStamp blocks{placed.ink, [&](QImage& region, QPoint origin) {
                                stampRegion(region, origin, placed, upright, stamp, text);
                            }};
    if (!blocks.ink.intersects(QRect(QPoint(), upright))) {
        // Nothing would change but the file: it stays as it is.
        photo.nothingToStamp = photo.encoded = true;
        if (!box_.isEmpty()) {
            StampedImage shown;
            shown.reset(last ? photo.bitmap : codec.decodeSketch(box_ * boxRatio_));
            if (!shown.isNull())
                photo.box = scaler.render(shown, box_, boxRatio_);
        }
        return true;
    }
    QImage sketch;
    onPhotoRead(codec, path, [&] {
        photo.fallback =
            codec.encodeBlocks(blocks, EncodeOptions{.removeLocation = job_.options.removeLocation},
                               box_.isEmpty() || last ? nullptr : &sketch);
    });
    if (photo.fallback != BlockFallback::None)
        return false;
    photo.encoded = true;
    photo.shrunk = placed.shrunk;
    if (box_.isEmpty() || (!last && sketch.isNull()))
        return true;
    // The box shows the stamp where the file has it: on the photo itself when it is decoded, else
    // on its blocks' averages, as a first look shows it.
    StampedImage shown;
    if (last) {
        stampPhoto(shown, photo.bitmap, stamp, text);
    } else {
        stampSketch(sketch, upright, stamp, text);
        shown.reset(sketch);
    }
    photo.box = scaler.render(shown, box_, boxRatio_);
    return true;
}

void SignRun::encode(PreparedPhoto& photo, JpegCodec& codec) {
    if (photo.encoded)
        return;
    onPhotoRoad(job_.pathOf(photo.index), [&] {
        codec.assign(std::exchange(photo.stamped, {}));
        codec.encode(EncodeOptions{.removeLocation = job_.options.removeLocation});
    });
}

void SignRun::work() {
    // The last message: from here on the run waits for no one, so its owner may wait for it.
    const auto tellEnd = [this](const std::function<void()>& emitter) {
        ended_ = true;
        pacer_.send(emitter);
    };
    try {
        if (refused_)
            throw *refused_;
        const SignSummary summary = signAll();
        if (stopAsked())
            tellEnd([&] { Q_EMIT stopped(summary); });
        else
            tellEnd([&] { Q_EMIT done(summary); });
    } catch (const SignRunError& error) {
        tellEnd([&] { Q_EMIT failed(error, summary_); });
    } catch (...) {  // before the first photo: signAll tells each photo's own
        int first = 0;
        {
            const std::lock_guard lock(mutex_);
            first = std::max(0, int(checked_.indexOf(true)));
        }
        const SignRunError error(first, unexpectedFailure(job_.pathOf(first)));
        tellEnd([&] { Q_EMIT failed(error, summary_); });
    }
}

void SignRun::failAt(int index) const {
    try {
        throw;
    } catch (const SignRunError&) {
        throw;
    } catch (...) {
        throw SignRunError(index, unexpectedFailure(job_.pathOf(index)));
    }
}

SignSummary SignRun::signAll() {
    // Once the preparing threads are gone: what the photos took goes back.
    const auto trimPool = qScopeGuard([&] {
        pool_->trim();
        releaseFreeHeap();
    });
    const int count = int(job_.names.size());
    int first = 0;
    {
        const std::lock_guard lock(mutex_);
        first = firstChecked(checked_);
    }
    const auto unlock = qScopeGuard([&] { locks_.reset(); });
    if (job_.options.keepInTrash && first < count)
        checkTrashFor(job_, first);
    for (const FilePath& folder : job_.unreadFolders)
        summary_.unread << job_.folder.joined(folder);

    JpegCodec codec(pool_);
    PreviewScaler scaler;
    ReadAhead ahead(
        pool_,
        [this](int index, JpegCodec& codec, PreviewScaler& scaler) -> std::optional<PreparedPhoto> {
            // As the loop does: what is no file, a pipe say, is never opened.
            if (!isFile(job_.pathOf(index)))
                return std::nullopt;
            PreparedPhoto photo = prepare(index, codec, scaler);
            encode(photo, codec);
            // Encoded, a photo waits for its turn in its new stream and its box picture; the clean
            // picture stays only for the last one, for the window to keep.
            if (!isLastChecked(index))
                photo.bitmap = QImage();
            return photo;
        });
    listed_ = job_.listed;
    signedFiles_.clear();
    turnedFrom_.clear();
    for (int i = 0; i < count; ++i) {
        try {
            if (awaitTurn(i))
                signEntry(i, codec, scaler, ahead);
        } catch (...) {
            failAt(i);
        }
    }
    return summary_;
}

std::optional<FileIdentity> SignRun::fileToSign(int i) {
    const FilePath path = job_.pathOf(i);
    if (job_.isCopy(i)) {
        ++summary_.copiesLeft;
        return std::nullopt;
    }
    if (!isFile(path)) {  // follows links, as opening it would
        ++summary_.missing;
        summary_.unread << path;
        return std::nullopt;
    }
    const FileIdentity before = fileAt(path);
    // Each file once: hard links and symbolic links give it several names. With copies, the
    // files made: a photo is never copied twice.
    if (before.known && signedFiles_.contains(keyOf(before))) {
        ++summary_.passedOver;
        // The sidecars of a name passed over describe the picture just signed under another name,
        // unless the photo was left as it was: then so are they.
        if (const auto saved = turnedFrom_.constFind(keyOf(before)); saved != turnedFrom_.cend())
            followSidecars(i, *saved);
        return std::nullopt;
    }
    return before;
}

void SignRun::followSidecars(int i, int turnedFrom) {
    if (job_.makesCopies())
        return;  // they describe the photo, which stays as it was
    const SidecarUpdate sidecars =
        updateSidecars(job_.pathOf(i), SidecarEdit{turnedFrom, job_.options.removeLocation},
                       job_.options.keepFileDate, job_.options.keepInTrash);
    summary_.sidecarsUpdated += sidecars.updated;
    summary_.sidecarsLeftAlone << sidecars.leftAlone;
}

PreparedPhoto SignRun::takePrepared(int i, JpegCodec& codec, PreviewScaler& scaler,
                                    ReadAhead& ahead) {
    ahead.reach(i);
    // This photo, and the next ones checked, are prepared beside the loop while it saves.
    ahead.ask(i);
    int asked = 0;
    for (int next = i + 1; next < job_.names.size() && asked < kPreparedAhead; ++next) {
        if (const std::lock_guard lock(mutex_); checked_.value(next) && !job_.isCopy(next)) {
            ahead.ask(next);
            ++asked;
        }
    }
    std::optional<PreparedPhoto> photo = ahead.take(i);
    // One that failed, or whose file changed since it was read, is read again here: to fail in
    // the loop's own words if it still fails.
    if (photo && !photo->failed && fileAt(job_.pathOf(i)).sameAs(photo->loaded.identity))
        return std::move(*photo);
    photo.reset();
    return prepare(i, codec, scaler);
}

void SignRun::signEntry(int i, JpegCodec& codec, PreviewScaler& scaler, ReadAhead& ahead) {
    const std::optional<FileIdentity> before = fileToSign(i);
    if (!before)
        return;
    const bool checkListed = before->known && listed_.size() == job_.names.size();
    if (checkListed && !listed_[i].sameAs(*before))
        changedSinceListed(i, job_.pathOf(i));
    PreparedPhoto photo = takePrepared(i, codec, scaler, ahead);
    // What was read is what was listed: a change meanwhile is refused as well.
    if (checkListed && !photo.loaded.identity.sameAs(*before))
        changedSinceListed(i, job_.pathOf(i));
    pacer_.send([&] {
        Q_EMIT photoStarted(
            i, RunPicture{photo.bitmap, photo.loaded.dateTaken, photo.loaded.metadata.shot(),
                          std::exchange(photo.box, {})});
    });
    FileIdentity after = *before;
    if (photo.nothingToStamp) {
        ++summary_.nothingToStamp;
        signedFiles_ << keyOf(*before);
    } else {
        after = save(i, photo, codec, *before);
    }
    if (photo.codec)
        ahead.giveBack(std::move(photo.codec));
    // With a copy, the entry's file is the one it was.
    const SignProgress progress{i, summary_.saved, *before, job_.makesCopies() ? *before : after};
    progress.listAnew(listed_);
    lastSaved_ = pacer_.send([&] { Q_EMIT photoSaved(progress); });
}

FileIdentity SignRun::save(int i, PreparedPhoto& photo, JpegCodec& codec,
                           const FileIdentity& before) {
    // One prepared ahead comes encoded, with the codec that holds its stream.
    if (!photo.codec)
        encode(photo, codec);
    const JpegCodec& saver = photo.codec ? *photo.codec : codec;
    unsigned leftOut = saver.leftOut();
    // A multi-picture index the new stream could not keep is right in the original alone, which
    // the Trash keeps then.
    const bool indexLeftOut = leftOut & kPictureIndex;
    const FileIdentity after = savePhoto(job_,
                                         SignedPhoto{.index = i,
                                                     .stream = saver.data(),
                                                     .read = photo.loaded.identity,
                                                     .keepOriginal = indexLeftOut},
                                         photos_);
    const bool copies = job_.makesCopies();
    if (indexLeftOut)
        (copies ? summary_.indexLeftOutInCopies : summary_.indexLeftOut) << job_.pathOf(i);
    leftOut &= ~unsigned(kPictureIndex);
    // Decoded, the pixels are turned upright; a photo kept by its blocks keeps its orientation.
    int turnedFrom = photo.loaded.orientation;
    if (job_.options.keepQuality) {
        if (photo.fallback != BlockFallback::None) {
            ++summary_.fellBack[std::size_t(photo.fallback) - 1];
        } else {
            turnedFrom = 1;
            ++summary_.blocksKept;
        }
    }
    if (!copies)
        signedFiles_ << keyOf(before);
    signedFiles_ << keyOf(after);
    turnedFrom_.insert(keyOf(before), turnedFrom);
    turnedFrom_.insert(keyOf(after), turnedFrom);
    ++summary_.saved;
    if (photo.shrunk)
        ++summary_.shrunkToFit;
    if (leftOut != 0) {
        ++summary_.photosLosingBlocks;
        summary_.blocksLost |= leftOut;
    }
    followSidecars(i, turnedFrom);
    return after;
}

SignRun::Outcome SignRun::runToEnd() {
    setPaced(false);
    Outcome out;
    const QObject receiver;  // the connections go with the run's end
    const auto ended = [&](const SignSummary& summary, bool stopped) {
        out.summary = summary;
        out.stopped = stopped;
    };
    connect(
        this, &SignRun::done, &receiver, [&](const SignSummary& all) { ended(all, false); },
        Qt::DirectConnection);
    connect(
        this, &SignRun::stopped, &receiver, [&](const SignSummary& all) { ended(all, true); },
        Qt::DirectConnection);
    connect(
        this, &SignRun::failed, &receiver,
        [&](const SignRunError& error, const SignSummary& all) {
            out.failure.emplace(error);
            out.summary = all;
        },
        Qt::DirectConnection);
    start();
    wait();
    return out;
}

SignSummary signPhotos(const SignJob& job, const Stamp& stamp) {
    SignRun run(job, stamp, QList<bool>(job.names.size(), true));
    SignRun::Outcome out = run.runToEnd();
    if (out.failure)
        throw *out.failure;
    return out.summary;
}

}  // namespace tessoral
