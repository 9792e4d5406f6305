#include "core/run/sign_run.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <QImage>
#include <QScopeGuard>
#include <fcntl.h>
#include <sys/file.h>

#include "core/app_state.h"
#include "core/files/atomic_file.h"
#include "core/files/file_errors.h"
#include "core/files/native_name.h"
#include "core/files/temp_file.h"
#include "core/files/trash.h"
#include "core/photo/jpeg_codec.h"
#include "core/photo/sidecar.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

namespace {

// Runs one stretch of a photo's road; a lack of memory on the way is told in the program's words,
// not the library's.
template <typename Step>
void onPhotoRoad(const QString& path, Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        throw notEnoughMemoryFor(displayFileName(path));
    }
}

// A photo read and decoded ahead of the loop.
struct PhotoAhead {
    int index = -1;
    QImage bitmap;
    JpegCodec::Loaded loaded;
    bool failed = false;
};

// Reads and decodes the photos asked for on a thread of its own, with a codec of its own, one at a
// time and in the order asked. What is read for an entry the loop has passed is dropped.
class ReadAhead {
public:
    explicit ReadAhead(std::shared_ptr<BitmapPool> pool)
        : codec_(std::move(pool)), thread_([this] { work(); }) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Waits for the photo being read, if any: a decode is not cut short.
    ~ReadAhead() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The loop has reached entry `index`: what was asked for the entries before it goes.
    void reach(int index) {
        const std::lock_guard lock(mutex_);
        reached_ = index;
        std::erase_if(asked_, [&](const Request& r) { return r.index < index; });
        std::erase_if(ready_, [&](const PhotoAhead& p) { return p.index < index; });
    }

    // Asks for entry `index`, unless it is asked for already: a photo checked after the one
    // before started may have been chosen then too.
    void ask(int index, const QString& path) {
        {
            const std::lock_guard lock(mutex_);
            const auto same = [&](const auto& item) { return item.index == index; };
            if (reading_ == index || std::any_of(asked_.begin(), asked_.end(), same) ||
                std::any_of(ready_.begin(), ready_.end(), same))
                return;
            asked_.push_back(Request{index, path});
        }
        changed_.notify_all();
    }

    // The photo of entry `index` if its reading has begun, once it is done. One not yet begun is
    // left to the loop, which reads it at once rather than wait for the photo before.
    std::optional<PhotoAhead> take(int index) {
        std::unique_lock lock(mutex_);
        std::erase_if(asked_, [&](const Request& r) { return r.index == index; });
        changed_.wait(lock, [&] { return reading_ != index; });
        const auto found = std::find_if(ready_.begin(), ready_.end(),
                                        [&](const PhotoAhead& p) { return p.index == index; });
        if (found == ready_.end())
            return std::nullopt;
        PhotoAhead photo = std::move(*found);
        ready_.erase(found);
        return photo;
    }

private:
    struct Request {
        int index;
        QString path;
    };

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || !asked_.empty(); });
            if (quit_)
                return;
            const Request request = std::move(asked_.front());
            asked_.pop_front();
            reading_ = request.index;
            lock.unlock();
            PhotoAhead photo = read(request);
            lock.lock();
            reading_ = -1;
            if (request.index >= reached_)
                ready_.push_back(std::move(photo));
            changed_.notify_all();
        }
    }

    PhotoAhead read(const Request& request) {
        PhotoAhead photo;
        photo.index = request.index;
        try {
            // As the loop does: what is no file, a pipe say, is never opened.
            photo.failed = !isFile(request.path);
            if (!photo.failed) {
                readPhoto(codec_, request.path, photo.bitmap);
                photo.loaded = codec_.loaded();
            }
        } catch (...) {  // the loop reads it again, to fail in its own words if it still fails
            photo.failed = true;
        }
        return photo;
    }

    JpegCodec codec_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> asked_;
    std::deque<PhotoAhead> ready_;
    int reading_ = -1;
    int reached_ = 0;
    bool quit_ = false;
    std::thread thread_;  // last: it starts on the members above
};

// The file at `path` now, links followed; unknown when it cannot be opened.
FileIdentity fileAt(const QString& path) {
    const FileDescriptor fd(
        ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 ? FileIdentity::ofDescriptor(fd.get()) : FileIdentity{};
}

FileKey keyOf(const FileIdentity& file) {
    return {file.device, file.inode};
}

int firstChecked(const SignJob& job, const SignSteps& steps) {
    const int count = int(job.names.size());
    int first = 0;
    while (first < count && !steps.isChecked(first))
        ++first;
    return first;
}

// Advisory locks on the folders of a run's photos, held for the run, so that two runs (in this
// program or in two) never sign in one folder at once.
class FolderLocks {
public:
    // Locks every folder of the job's photos. Throws SignRunError when another run holds one.
    FolderLocks(const SignJob& job, const SignSteps& steps) {
        for (const QString& folder : job.folders()) {
            FileDescriptor fd(
                ::open(encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd.get() < 0)
                continue;  // no photo there to sign either
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK)
                    continue;  // a file system without locks: nothing to hold
                const int first = firstChecked(job, steps);
                throw SignRunError(
                    std::min(first, int(job.names.size()) - 1),
                    AppError(AppError::Parts{
                        .what = LangText(u"Run", u"Busy",
                                         QStringLiteral("Another run is signing the photos in "
                                                        "this folder.")),
                        .path = displayFileName(folder),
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

[[noreturn]] void changedSinceListed(int index, const QString& path) {
    throw SignRunError(
        index, AppError(AppError::Parts{
                   .what = LangText(u"Run", u"Changed",
                                    QStringLiteral("The photo has changed since the folder was "
                                                   "read, and the run ends here.")),
                   .path = displayFileName(path),
                   .outcome = photoLeftUnchanged(),
                   .advice = readFolderAgain(),
               }));
}

// Ends the run before its first photo when the Trash for the photos cannot take the originals:
// the Trash of the first checked photo's file system, where a folder's photos all are. Photos on
// other file systems are checked each before it changes.
void checkTrashFor(const SignJob& job, const SignSteps& steps) {
    const int first = firstChecked(job, steps);
    if (first == int(job.names.size()))
        return;
    try {
        Trash::forFile(followLinks(job.pathOf(first))).probe();
    } catch (const AppError& error) {
        throw SignRunError(
            first, error.withOutcome(errorText(u"TrashNothingChanged",
                                               "The originals cannot be kept: no photo has been "
                                               "changed.")));
    }
}

}  // namespace

QStringList SignJob::folders() const {
    QStringList out;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = pathOf(i);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString in = slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
        if (!out.contains(in))
            out << in;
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

void readPhoto(JpegCodec& codec, const QString& path, QImage& bitmap) {
    try {
        onPhotoRoad(path, [&] {
            codec.loadFromFile(path);
            codec.decodeInto(bitmap);
        });
        // Signed, the grey or noise where the data is missing would pass for the photo.
        if (const std::optional<AppError> damage = codec.damage())
            throw *damage;
    } catch (const AppError& error) {
        throw error.withPath(displayFileName(path)).withOutcome(photoLeftUnchanged());
    }
}

SignSummary runSign(const SignJob& job, JpegCodec& codec, QImage& workBitmap,
                    const SignSteps& steps) {
    const std::shared_ptr<BitmapPool> pool = codec.bitmapPool();
    const auto trimPool = qScopeGuard([&] { pool->trim(); });  // after the read-ahead is gone
    std::optional<ReadAhead> ahead;
    if (steps.checkedAhead)
        ahead.emplace(pool);

    SignSummary summary;
    const int count = int(job.names.size());
    const FolderLocks locks(job, steps);
    if (job.options.keepInTrash)
        checkTrashFor(job, steps);
    QList<FileIdentity> listed = job.listed;
    const bool checkListed = listed.size() == job.names.size();
    // Each file once: hard links and symbolic links give it several names.
    QList<FileKey> signedFiles;
    for (int i = 0; i < count; ++i) {
        if (!steps.isChecked(i))
            continue;
        const QString path = job.pathOf(i);
        if (!isFile(path)) {  // follows links, as opening it would
            ++summary.missing;
            continue;
        }
        const FileIdentity before = fileAt(path);
        // The photo's sidecars follow it, also those of a name passed over, which describe the
        // picture just signed under another name.
        const auto followSidecars = [&] {
            const SidecarUpdate sidecars =
                updateSidecars(path, MetadataEdit{{}, true, job.options.removeLocation},
                               job.options.keepFileDate, job.options.keepInTrash);
            summary.sidecarsUpdated += sidecars.updated;
            summary.sidecarsLeftAlone << sidecars.leftAlone;
        };
        if (before.known && signedFiles.contains(keyOf(before))) {
            ++summary.passedOver;
            followSidecars();
            continue;
        }
        if (checkListed && before.known && !listed[i].sameAs(before))
            changedSinceListed(i, path);
        if (ahead) {
            ahead->reach(i);
            for (int next = i + 1; next < count; ++next) {
                if (steps.checkedAhead(next)) {
                    ahead->ask(next, job.pathOf(next));
                    break;
                }
            }
        }
        FileIdentity after;
        try {
            steps.yield();
            bool readAhead = false;
            if (ahead) {
                std::optional<PhotoAhead> photo = ahead->take(i);
                if (photo && !photo->failed && fileAt(path).sameAs(photo->loaded.identity)) {
                    codec.adopt(photo->loaded);
                    workBitmap.swap(photo->bitmap);
                    readAhead = true;
                }
            }  // a photo read ahead in vain goes before the loop reads its own
            if (!readAhead)
                readPhoto(codec, path, workBitmap);
            // What was read is what was listed: a change meanwhile is refused as well.
            if (checkListed && before.known && !codec.loaded().identity.sameAs(before))
                changedSinceListed(i, path);
            onPhotoRoad(path, [&] {
                steps.stamp(i);
                steps.yield();
                codec.assign(steps.stamped());
                codec.encode(job.options);
            });
            after = codec.saveToFile(path, job.options);
        } catch (const SignRunError&) {
            throw;
        } catch (const AppError& error) {
            throw SignRunError(i, error);
        }
        signedFiles << keyOf(before) << keyOf(after);
        ++summary.saved;
        if (codec.leftOut() != 0) {
            ++summary.photosLosingBlocks;
            summary.blocksLost |= codec.leftOut();
        }
        followSidecars();
        const SignProgress progress{i, summary.saved, before, after};
        progress.listAnew(listed);
        if (steps.progress)
            steps.progress(progress);
    }
    return summary;
}

}  // namespace tessoral
