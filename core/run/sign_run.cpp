#include "core/run/sign_run.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <QHash>
#include <QImage>
#include <QScopeGuard>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>

#include "core/app_state.h"
#include "core/files/atomic_file.h"
#include "core/files/copy_register.h"
#include "core/files/file_errors.h"
#include "core/files/journal.h"
#include "core/files/native_name.h"
#include "core/files/temp_file.h"
#include "core/files/trash.h"
#include "core/photo/jpeg_codec.h"
#include "core/photo/sidecar.h"
#include "core/run/heap.h"
#include "core/stamp/preview_scaler.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

namespace {

// Runs one stretch of a photo's road; a lack of memory on the way is told in the program's words,
// not the library's.
template <typename Step>
void onPhotoRoad(const FilePath& path, Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        throw notEnoughMemoryFor(path.display());
    }
}

// The run's words for the exception in flight at entry `path`: a failure it has no words of its
// own for must still end the run at that photo, never the program.
AppError unexpectedFailure(const FilePath& path) {
    try {
        throw;
    } catch (const AppError& error) {
        return error.withPath(path.display());
    } catch (const std::bad_alloc&) {
        return notEnoughMemoryFor(path.display());
    } catch (const std::exception& error) {
        return AppError(AppError::Parts{
            .what = errorText(u"Unexpected", "Something unexpected went wrong: %1.")
                        .arg(QString::fromLocal8Bit(error.what())),
            .path = path.display(),
        });
    } catch (...) {
        return AppError(AppError::Parts{
            .what = errorText(u"Unexpected", "Something unexpected went wrong: %1.")
                        .arg(QStringLiteral("?")),
            .path = path.display(),
        });
    }
}

// The file at `path` now, links followed; unknown when it cannot be opened.
FileIdentity fileAt(const FilePath& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 ? FileIdentity::ofDescriptor(fd.get()) : FileIdentity{};
}

FileKey keyOf(const FileIdentity& file) {
    return {file.device, file.inode};
}

// The first entry checked, or the number of entries when none is.
int firstChecked(const QList<bool>& checked) {
    const qsizetype first = checked.indexOf(true);
    return int(first < 0 ? checked.size() : first);
}

}  // namespace

// Advisory locks on the folders of a run's photos, held for the run, so that two runs (in this
// program or in two) never sign in one folder at once.
class SignRun::FolderLocks {
public:
    // Locks every folder of the job's photos. Throws SignRunError when another run holds one.
    FolderLocks(const SignJob& job, int first) {
        for (const FilePath& folder : job.folders()) {
            FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd.get() < 0)
                continue;  // no photo there to sign either
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK)
                    continue;  // a file system without locks: nothing to hold
                throw SignRunError(
                    std::min(first, int(job.names.size()) - 1),
                    AppError(AppError::Parts{
                        .what = LangText(u"Run", u"Busy",
                                         QStringLiteral("Another run is signing the photos in "
                                                        "this folder.")),
                        .path = folder.display(),
                        .outcome = LangText(u"Run", u"NothingChanged",
                                            QStringLiteral("Nothing was changed.")),
                        .advice = LangText(u"Run", u"WaitForIt",
                                           QStringLiteral("Wait until it ends, then sign again.")),
                    }));
            }
            held_.push_back(std::move(fd));
        }
    }

private:
    std::vector<FileDescriptor> held_;
};

namespace {

[[noreturn]] void changedSinceListed(int index, const FilePath& path) {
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

// Ends the run before its first photo when the Trash for the photos cannot take the originals:
// the Trash of the first checked photo's file system, where a folder's photos all are. Photos on
// other file systems are checked each before it changes.
void checkTrashFor(const SignJob& job, int first) {
    if (first == int(job.names.size()))
        return;
    try {
        Trash::forFile(followLinks(job.pathOf(first)).escaped()).probe();
    } catch (const AppError& error) {
        throw SignRunError(
            first, error.withOutcome(errorText(u"TrashNothingChanged",
                                               "The originals cannot be kept: no photo has been "
                                               "changed.")));
    }
}

AppError nothingChanged(AppError::Parts parts) {
    parts.outcome = LangText(u"Run", u"NothingChanged", QStringLiteral("Nothing was changed."));
    return AppError(std::move(parts));
}

// Refuses a job whose copies would take a photo's place, then makes the folders the signed
// copies of the checked entries go to, following no link below the copies' folder.
void prepareCopyFolders(const SignJob& job, const QList<bool>& checked) {
    if (!job.makesCopies())
        return;
    if (const std::optional<AppError> refused = job.refusedCopies(checked))
        throw SignRunError(std::min(firstChecked(checked), int(job.names.size()) - 1), *refused);
    if (job.options.output != SignOutput::Folder)
        return;
    QSet<FilePath> made;
    for (int i = 0; i < job.names.size(); ++i) {
        if (!checked.value(i) || job.isCopy(i))
            continue;
        const SignJob::CopyPlace place = job.copyPlaceOf(i);
        const FilePath below = place.relative.folder();
        if (made.contains(below))
            continue;
        made << below;
        // The copies' folder as the user named it may be a link, or not there yet.
        int error = makeFolders(place.root);
        FileDescriptor root, folder;
        if (error == 0) {
            root = FileDescriptor(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
        removeStrayTemporaries(path.escaped());
    }
}

}  // namespace

SignJob::CopyPlace SignJob::copyPlaceOf(int index) const {
    const FilePath& name = names.value(index);
    // Photos named one by one each go straight into the folder, or beside themselves; those of a
    // folder keep their path inside it.
    const FilePath inside = folder.isEmpty() ? name.fileName() : name;
    const FilePath from = folder.isEmpty() ? name.folder() : folder;
    const FilePath here = FilePath::fromNative("./");
    switch (options.output) {
        case SignOutput::Folder:
            return {options.outputFolder.asFolder(), inside};
        case SignOutput::Suffix:
        case SignOutput::Replace:
            break;
    }
    return {from.isEmpty() ? here : from, withSuffix(inside, options.suffix)};
}

FilePath SignJob::targetOf(int index) const {
    if (!makesCopies())
        return pathOf(index);
    const CopyPlace place = copyPlaceOf(index);
    // As the photos are named: "./" only where the photo's own name has it.
    return options.output == SignOutput::Suffix ? withSuffix(pathOf(index), options.suffix)
                                                : place.root.joined(place.relative);
}

bool SignJob::isCopy(int index) const {
    return options.output == SignOutput::Suffix && isSuffixed(names.value(index), options.suffix);
}

QList<FilePath> SignJob::folders() const {
    QList<FilePath> out;
    const auto add = [&](const FilePath& path) {
        const FilePath folder = path.folder();
        const FilePath in = folder.isEmpty() ? FilePath::fromNative(".") : folder;
        if (!out.contains(in))
            out << in;
    };
    for (int i = 0; i < names.size(); ++i) {
        add(pathOf(i));
        if (options.output == SignOutput::Folder)
            add(targetOf(i));
    }
    return out;
}

namespace {

// The folder and the name a copy's place comes to, found without following a link below the
// copies' folder; nothing when that folder is not there (yet), or a link is in the way.
struct CopySpot {
    FileDescriptor folder;
    FileKey folderKey;
    QByteArray name;
};

std::optional<CopySpot> findCopySpot(const SignJob::CopyPlace& place) {
    const FileDescriptor root(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return std::nullopt;
    CopySpot spot{openFolderBelow(root.get(), place.relative.folder(), false),
                  {},
                  place.relative.fileName().native()};
    struct stat st {};
    if (spot.folder.get() < 0 || ::fstat(spot.folder.get(), &st) != 0)
        return std::nullopt;
    spot.folderKey = {st.st_dev, st.st_ino};
    return spot;
}

std::optional<FileKey> folderKeyOf(const FilePath& path) {
    struct stat st {};
    const FilePath folder = path.folder();
    if (::stat(folder.isEmpty() ? "." : folder.c_str(), &st) != 0)
        return std::nullopt;
    return FileKey{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<AppError> SignJob::refusedCopies(const QList<bool>& checked) const {
    if (!makesCopies())
        return std::nullopt;
    // The job's photos by their folder and name, and by their file: on a file system that folds
    // letter case, or through a hard link, another name may reach a photo.
    QHash<FilePath, std::optional<FileKey>> folderKeys;
    QHash<std::pair<FileKey, QByteArray>, int> byPlace;
    QHash<FileKey, int> byFile;
    for (int i = 0; i < names.size(); ++i) {
        if (isCopy(i))
            continue;  // a copy by its name, never signed: not a photo of the run
        const FilePath path = pathOf(i);
        const FilePath in = path.folder();
        if (!folderKeys.contains(in))
            folderKeys.insert(in, folderKeyOf(path));
        if (const std::optional<FileKey> key = folderKeys.value(in))
            byPlace.insert({*key, path.fileName().native()}, i);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            byFile.insert({st.st_dev, st.st_ino}, i);
    }
    for (int i = 0; i < names.size(); ++i) {
        if (!checked.value(i) || isCopy(i))
            continue;
        const std::optional<CopySpot> spot = findCopySpot(copyPlaceOf(i));
        if (!spot)
            continue;  // made when the run begins; a link in the way fails it then
        int photo = byPlace.value({spot->folderKey, spot->name}, -1);
        struct stat st {};
        if (photo < 0 &&
            ::fstatat(spot->folder.get(), spot->name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            photo = byFile.value({st.st_dev, st.st_ino}, -1);
        if (photo < 0)
            continue;
        const AppError::Parts why{
            .outcome = LangText(u"Run", u"NothingChanged", QStringLiteral("Nothing was changed.")),
            .advice =
                errorText(u"ChooseOtherFolder", "Choose another folder for the copies in Options."),
        };
        if (options.output == SignOutput::Folder &&
            folderKeyOf(pathOf(i)) == std::optional(spot->folderKey)) {
            AppError::Parts parts = why;
            parts.what = errorText(u"CopiesInOwnFolder",
                                   "Signed copies cannot go into the folder the photos are in: "
                                   "they would replace them.");
            parts.path = targetOf(i).folder().display();
            return AppError(std::move(parts));
        }
        AppError::Parts parts = why;
        parts.what = errorText(u"CopyOverPhoto",
                               "The signed copy of %1 would replace %2, another photo of this "
                               "run.")
                         .arg(pathOf(i).display(), pathOf(photo).display());
        parts.path = targetOf(i).display();
        if (options.output == SignOutput::Folder && !folder.isEmpty())
            parts.advice = errorText(u"ChooseFolderOutside",
                                     "Choose a folder for the copies outside the photos' folder, "
                                     "or sign without Subfolders.");
        return AppError(std::move(parts));
    }
    return std::nullopt;
}

QList<FilePath> SignJob::existingCopies(const QList<bool>& checked, int limit) const {
    QList<FilePath> out;
    if (!makesCopies())
        return out;
    for (int i = 0; i < names.size() && out.size() < limit; ++i) {
        if (!checked.value(i) || isCopy(i))
            continue;
        const std::optional<CopySpot> spot = findCopySpot(copyPlaceOf(i));
        struct stat st {};
        // A folder, a pipe or a device there is no copy: the photo fails in its own words.
        if (spot &&
            ::fstatat(spot->folder.get(), spot->name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            out << targetOf(i);
    }
    return out;
}

void SignProgress::listAnew(QList<FileIdentity>& listed) const {
    // A photo a run saved counts as listed anew, under each of its names.
    for (FileIdentity& file : listed) {
        if (file.known && keyOf(file) == keyOf(before))
            file = after;
    }
}

namespace {

// Runs `step`, which reads the photo at `path` with `codec`, and refuses a photo found damaged.
template <typename Step>
void onPhotoRead(JpegCodec& codec, const FilePath& path, Step&& step) {
    try {
        onPhotoRoad(path, step);
        // Signed, the grey or noise where the data is missing would pass for the photo.
        if (const std::optional<AppError> damage = codec.damage())
            throw *damage;
    } catch (const AppError& error) {
        throw error.withPath(path.display()).withOutcome(photoLeftUnchanged());
    }
}

}  // namespace

void readPhoto(JpegCodec& codec, const FilePath& path, QImage& bitmap) {
    onPhotoRead(codec, path, [&] {
        codec.loadFromFile(path);
        codec.decodeInto(bitmap);
    });
}

// How many photos after the one whose turn it is are prepared ahead: enough that both preparing
// threads keep working past a photo far larger than the ones after it.
constexpr int kPreparedAhead = 4;

// A photo read, decoded and stamped for its turn; one prepared ahead is encoded too, by the codec
// that comes with it.
struct SignRun::Prepared {
    int index = -1;
    QImage bitmap;
    JpegCodec::Loaded loaded;
    StampedImage stamped;  // until it is encoded
    QImage box;
    std::unique_ptr<JpegCodec> codec;  // of a photo prepared ahead: holds its new stream
    bool encoded = false;              // by its blocks, already
    bool nothingToStamp = false;       // the stamp changes no pixel of it: it is not saved
    bool shrunk = false;               // its text drawn smaller than asked, to stay whole
    BlockFallback fallback = BlockFallback::None;  // why its blocks could not be kept
    bool failed = false;  // could not be read: the loop reads it again, to fail in its own words
};

// Reads, decodes, stamps and encodes the photos asked for on two threads of its own, the lowest
// entry asked for first, each photo with a codec that goes with it to its save and then comes
// back. What is made for an entry the loop has passed is dropped.
class SignRun::Preparer {
public:
    explicit Preparer(SignRun& run) : run_(run) {
        for (std::thread& thread : threads_)
            thread = std::thread([this] { work(); });
    }
    Preparer(const Preparer&) = delete;
    Preparer& operator=(const Preparer&) = delete;
    // Waits for the photos in hand, if any: a decode is not cut short.
    ~Preparer() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    // The loop has reached entry `index`: what was asked for the entries before it goes.
    void reach(int index) {
        const std::lock_guard lock(mutex_);
        reached_ = index;
        asked_.removeIf([&](int asked) { return asked < index; });
        std::erase_if(ready_, [&](const Prepared& p) { return p.index < index; });
    }

    // Asks for entry `index`, unless it is asked for already.
    void ask(int index) {
        {
            const std::lock_guard lock(mutex_);
            const auto same = [&](const Prepared& p) { return p.index == index; };
            if (inHand_.contains(index) || asked_.contains(index) ||
                std::any_of(ready_.begin(), ready_.end(), same))
                return;
            asked_.insert(std::lower_bound(asked_.begin(), asked_.end(), index), index);
        }
        changed_.notify_all();
    }

    // A codec whose photo is saved, for the next photo.
    void giveBack(std::unique_ptr<JpegCodec> codec) {
        const std::lock_guard lock(mutex_);
        spare_.push_back(std::move(codec));
    }

    // The photo of entry `index` once it is prepared; nothing when it was not asked for.
    std::optional<Prepared> take(int index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !inHand_.contains(index) && !asked_.contains(index); });
        const auto found = std::find_if(ready_.begin(), ready_.end(),
                                        [&](const Prepared& p) { return p.index == index; });
        if (found == ready_.end())
            return std::nullopt;
        Prepared photo = std::move(*found);
        ready_.erase(found);
        return photo;
    }

private:
    void work() {
        PreviewScaler scaler;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || !asked_.isEmpty(); });
            if (quit_)
                return;
            const int index = asked_.takeFirst();
            inHand_.append(index);
            std::unique_ptr<JpegCodec> codec;
            if (!spare_.empty()) {
                codec = std::move(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            Prepared photo;
            photo.index = index;
            photo.failed = true;
            try {
                if (!codec)
                    codec = std::make_unique<JpegCodec>(run_.pool_);
                // As the loop does: what is no file, a pipe say, is never opened.
                if (isFile(run_.job_.pathOf(index))) {
                    photo = run_.prepare(index, *codec, scaler);
                    run_.encode(photo, *codec);
                    photo.codec = std::move(codec);
                    // Encoded, a photo waits for its turn in its new stream and its box picture;
                    // the clean picture stays only for the last one, for the window to keep.
                    if (!run_.isLastChecked(index))
                        photo.bitmap = QImage();
                }
            } catch (...) {  // the loop reads it again, to fail in its own words if it still fails
                photo.failed = true;
            }
            lock.lock();
            try {
                if (codec)
                    spare_.push_back(std::move(codec));
                if (photo.index >= reached_)
                    ready_.push_back(std::move(photo));
            } catch (...) {  // out of memory: the loop prepares the photo itself
            }
            inHand_.removeOne(index);
            changed_.notify_all();
        }
    }

    SignRun& run_;
    std::vector<std::unique_ptr<JpegCodec>> spare_;
    std::mutex mutex_;
    std::condition_variable changed_;
    QList<int> asked_;  // in list order
    QList<int> inHand_;
    std::deque<Prepared> ready_;
    int reached_ = 0;
    bool quit_ = false;
    std::array<std::thread, 2> threads_;  // last: they start on the members above
};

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
    changed_.notify_all();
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
    paced_ = paced;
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
        for (int i = 0; i < job_.names.size(); ++i) {
            struct stat st {};
            if (!job_.isCopy(i) && ::stat(job_.pathOf(i).c_str(), &st) == 0)
                photos_.insert({st.st_dev, st.st_ino});
        }
        prepareCopyFolders(job_, checked);
        locks_ = std::make_unique<FolderLocks>(job_, first);
    } catch (const SignRunError& error) {
        refused_.emplace(error);
    } catch (...) {
        refused_.emplace(first, unexpectedFailure(job_.pathOf(first)));
    }
    if (paced_) {
        // Everything the owner was sent before the run began comes before the first stamp.
        begun_ = ++toldCount_;
        QMetaObject::invokeMethod(
            this, [this, told = begun_] { takeIn(told); }, Qt::QueuedConnection);
    }
    thread_ = std::thread([this] { work(); });
}

void SignRun::wait() {
    // Paced, the run waits for this thread's event loop, which would wait for the run.
    if (paced_ && thread_.joinable() && !ended_ && QThread::currentThread() == thread() &&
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
    changed_.notify_all();
}

bool SignRun::stopAsked() const {
    const std::lock_guard lock(mutex_);
    return stop_;
}

void SignRun::takeIn(quint64 told) {
    {
        const std::lock_guard lock(mutex_);
        takenCount_ = std::max(takenCount_, told);
    }
    changed_.notify_all();
}

quint64 SignRun::tell(const std::function<void()>& emitter) {
    emitter();
    if (!paced_)
        return 0;
    quint64 told = 0;
    {
        const std::lock_guard lock(mutex_);
        told = ++toldCount_;
    }
    // Queued after the signal's own calls: run when the owner has taken the signal in.
    QMetaObject::invokeMethod(
        this, [this, told] { takeIn(told); }, Qt::QueuedConnection);
    return told;
}

bool SignRun::waitForOwner(std::unique_lock<std::mutex>& lock, quint64 told) {
    changed_.wait(lock, [&] { return takenCount_ >= told || stop_; });
    return !stop_;
}

bool SignRun::isLastChecked(int index) const {
    const std::lock_guard lock(mutex_);
    return !checked_.mid(index + 1).contains(true);
}

bool SignRun::turn(int index) {
    std::unique_lock lock(mutex_);
    return waitForOwner(lock, lastSaved_) && checked_.value(index);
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

SignRun::Prepared SignRun::prepare(int index, JpegCodec& codec, PreviewScaler& scaler) {
    const FilePath path = job_.pathOf(index);
    runPrepareHook(path);
    Prepared photo;
    photo.index = index;
    // Kept by its blocks, a photo is decoded in full only to be shown once the run is over, or to
    // be encoded in full after all.
    if (job_.options.keepQuality)
        onPhotoRead(codec, path, [&] { codec.loadFromFile(path); });
    else
        readPhoto(codec, path, photo.bitmap);
    photo.loaded = codec.loaded();
    Stamp stamp;
    {
        std::unique_lock lock(mutex_);
        waitForOwner(lock, begun_);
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

bool SignRun::stampBlocks(Prepared& photo, JpegCodec& codec, const Stamp& stamp,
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

void SignRun::encode(Prepared& photo, JpegCodec& codec) {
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
        tell(emitter);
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
    Preparer ahead(*this);
    listed_ = job_.listed;
    signedFiles_.clear();
    turnedFrom_.clear();
    for (int i = 0; i < count; ++i) {
        try {
            if (turn(i))
                signEntry(i, codec, scaler, ahead);
        } catch (...) {
            failAt(i);
        }
    }
    return summary_;
}

void SignRun::signEntry(int i, JpegCodec& codec, PreviewScaler& scaler, Preparer& ahead) {
    SignSummary& summary = summary_;
    const int count = int(job_.names.size());
    const bool checkListed = listed_.size() == job_.names.size();
    const FilePath path = job_.pathOf(i);
    if (job_.isCopy(i)) {
        ++summary.copiesLeft;
        return;
    }
    if (!isFile(path)) {  // follows links, as opening it would
        ++summary.missing;
        summary.unread << path;
        return;
    }
    const FileIdentity before = fileAt(path);
    // Each file once: hard links and symbolic links give it several names. With copies, the
    // files made: a photo is never copied twice.
    const bool copies = job_.makesCopies();
    // The photo's sidecars follow it, also those of a name passed over, which describe the
    // picture just signed under another name.
    const auto followSidecars = [&](int turnedFrom) {
        if (copies)
            return;  // they describe the photo, which stays as it was
        const SidecarUpdate sidecars =
            updateSidecars(path, SidecarEdit{turnedFrom, job_.options.removeLocation},
                           job_.options.keepFileDate, job_.options.keepInTrash);
        summary.sidecarsUpdated += sidecars.updated;
        summary.sidecarsLeftAlone << sidecars.leftAlone;
    };
    if (before.known && signedFiles_.contains(keyOf(before))) {
        ++summary.passedOver;
        // Unless the photo was left as it was: then so are they.
        if (const auto saved = turnedFrom_.constFind(keyOf(before)); saved != turnedFrom_.cend())
            followSidecars(*saved);
        return;
    }
    if (checkListed && before.known && !listed_[i].sameAs(before))
        changedSinceListed(i, path);
    ahead.reach(i);
    // This photo, and the next ones checked, are prepared beside the loop while it saves.
    ahead.ask(i);
    int asked = 0;
    for (int next = i + 1; next < count && asked < kPreparedAhead; ++next) {
        if (const std::lock_guard lock(mutex_); checked_.value(next) && !job_.isCopy(next)) {
            ahead.ask(next);
            ++asked;
        }
    }
    std::optional<Prepared> photo = ahead.take(i);
    // One that failed, or whose file changed since it was read, is read again here: to fail in
    // the loop's own words if it still fails.
    const bool prepared = photo && !photo->failed && fileAt(path).sameAs(photo->loaded.identity);
    if (!prepared) {
        photo.reset();
        photo = prepare(i, codec, scaler);
    }
    // What was read is what was listed: a change meanwhile is refused as well.
    if (checkListed && before.known && !photo->loaded.identity.sameAs(before))
        changedSinceListed(i, path);
    tell([&] {
        Q_EMIT photoStarted(
            i, RunPicture{photo->bitmap, photo->loaded.dateTaken, photo->loaded.metadata.shot(),
                          std::exchange(photo->box, {})});
    });
    FileIdentity after = before;
    unsigned leftOut = 0;
    // Decoded, the pixels are turned upright; a photo kept by its blocks keeps its orientation.
    int turnedFrom = photo->loaded.orientation;
    if (photo->nothingToStamp) {
        ++summary.nothingToStamp;
    } else {
        if (!prepared)
            encode(*photo, codec);
        JpegCodec& saver = prepared ? *photo->codec : codec;
        leftOut = saver.leftOut();
        // A multi-picture index the new stream could not keep is right in the original alone,
        // which the Trash keeps then.
        const bool indexLeftOut = leftOut & kPictureIndex;
        if (copies)
            after = saveCopy(saver, i, photo->loaded.identity);
        else
            after = saver.saveToFile(
                path, SaveOptions{.keepFileDate = job_.options.keepFileDate,
                                  .keepInTrash = job_.options.keepInTrash || indexLeftOut});
        if (indexLeftOut)
            (copies ? summary.indexLeftOutInCopies : summary.indexLeftOut) << path;
        leftOut &= ~unsigned(kPictureIndex);
        if (job_.options.keepQuality) {
            if (photo->fallback != BlockFallback::None) {
                ++summary.fellBack[std::size_t(photo->fallback) - 1];
            } else {
                turnedFrom = 1;
                ++summary.blocksKept;
            }
        }
    }
    if (prepared)
        ahead.giveBack(std::move(photo->codec));
    if (photo->nothingToStamp) {
        signedFiles_ << keyOf(before);
    } else {
        if (!copies)
            signedFiles_ << keyOf(before);
        signedFiles_ << keyOf(after);
        turnedFrom_.insert(keyOf(before), turnedFrom);
        turnedFrom_.insert(keyOf(after), turnedFrom);
        ++summary.saved;
        if (photo->shrunk)
            ++summary.shrunkToFit;
        if (leftOut != 0) {
            ++summary.photosLosingBlocks;
            summary.blocksLost |= leftOut;
        }
        followSidecars(turnedFrom);
    }
    // With a copy, the entry's file is the one it was.
    const SignProgress progress{i, summary.saved, before, copies ? before : after};
    progress.listAnew(listed_);
    const quint64 told = tell([&] { Q_EMIT photoSaved(progress); });
    const std::lock_guard lock(mutex_);
    lastSaved_ = told;
}

FileIdentity SignRun::saveCopy(const JpegCodec& saver, int index, const FileIdentity& read) const {
    const FilePath path = job_.pathOf(index);
    // The copy may be read by those who may read the photo, and no others.
    struct stat st {};
    NewFileOptions options;
    options.mode = ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0644;
    if (job_.options.keepFileDate && read.known)
        options.modified = read.modified;
    options.replaceExisting = job_.replaceCopies;
    options.keep = photos_;
    const SignJob::CopyPlace place = job_.copyPlaceOf(index);
    const FileIdentity made = writeNewFile(place.root, place.relative, saver.data(), options);
    // Ours from now on: a listing of a tree that holds it leaves it out.
    CopyRegister::add(made);
    return made;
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
