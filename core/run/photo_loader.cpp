/*
 * Decodes one photo at a time on a thread of its own, handing over a quick sketch first and the
 * full picture after it. load() replaces the request in hand and returns a ticket; work() picks
 * the request up, and serve() stores the results through keep() and emits a signal for each one
 * stored. The take functions and waitForPhoto() give a result out once, and just for the latest
 * ticket. The mutex guards the request, the tickets and the result slots, while decoding runs
 * outside it.
 */
#include "core/run/photo_loader.h"

#include <new>

#include "core/app_error.h"
#include "core/files/native_name.h"

namespace tessoral {

PhotoLoader::PhotoLoader(std::shared_ptr<BitmapPool> pool, QObject* parent)
    : QObject(parent), codec_(std::move(pool)), thread_([this] { work(); }) {}

PhotoLoader::~PhotoLoader() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        // Asks the decode in hand to stop, so that join() need not wait for a whole photo.
        inHand_.request_stop();
    }
    changed_.notify_all();
    thread_.join();
}

quint64 PhotoLoader::load(const FilePath& path, QSize box) {
    quint64 ticket = 0;
    {
        const std::lock_guard lock(mutex_);
        inHand_.request_stop();
        // A stop source cannot be used again once stopped, so the new request gets a fresh one.
        inHand_ = std::stop_source();
        ticket = latest_ = ++issued_;
        asked_ = Request{ticket, path, box, inHand_.get_token()};
        sketch_.reset();
        photo_.reset();
    }
    changed_.notify_all();
    return ticket;
}

void PhotoLoader::cancel() {
    {
        const std::lock_guard lock(mutex_);
        inHand_.request_stop();
        // The ticket given out before no longer matches, so keep() drops a result that a running
        // decode still delivers.
        latest_ = 0;
        asked_.reset();
        sketch_.reset();
        photo_.reset();
    }
    changed_.notify_all();  // a waiter learns that its request is gone
}

std::optional<PhotoLoader::Sketch> PhotoLoader::takeSketch(quint64 ticket) {
    const std::lock_guard lock(mutex_);
    if (ticket != latest_)
        return std::nullopt;
    return std::exchange(sketch_, std::nullopt);
}

std::optional<PhotoLoader::Photo> PhotoLoader::takePhoto(quint64 ticket) {
    const std::lock_guard lock(mutex_);
    if (ticket != latest_)
        return std::nullopt;
    return std::exchange(photo_, std::nullopt);
}

std::optional<PhotoLoader::Photo> PhotoLoader::waitForPhoto(quint64 ticket) {
    std::unique_lock lock(mutex_);
    // A ticket that load() or cancel() has made stale ends the wait, as does the destructor; the
    // result is then empty unless the photo had arrived.
    changed_.wait(lock, [&] { return ticket != latest_ || photo_ || quit_; });
    if (ticket != latest_)
        return std::nullopt;
    return std::exchange(photo_, std::nullopt);
}

void PhotoLoader::work() {
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return quit_ || asked_; });
            if (quit_)
                return;
            request = std::move(*asked_);
            asked_.reset();
        }
        serve(request);
    }
}

template <typename Result>
bool PhotoLoader::keep(quint64 ticket, std::optional<Result>& slot, Result result) {
    {
        // The ticket is compared and the result stored under one lock, so a load() in between
        // cannot receive the older photo.
        const std::lock_guard lock(mutex_);
        if (ticket != latest_)
            return false;
        slot = std::move(result);
    }
    changed_.notify_all();
    return true;
}

void PhotoLoader::serve(const Request& request) {
    Photo photo;
    try {
        try {
            codec_.loadFromFile(request.path);
            std::optional<Sketch> sketch;
            try {
                const JpegCodec::Loaded loaded = codec_.loaded();
                // Orientations 5 to 8 turn the picture on its side: 4000x3000 as stored is shown
                // as 3000x4000.
                const QSize upright =
                    loaded.orientation >= 5 ? loaded.storedSize.transposed() : loaded.storedSize;
                if (QImage picture = codec_.decodeSketch(request.box, request.stop);
                    !picture.isNull())
                    sketch = Sketch{std::move(picture), upright, loaded.dateTaken,
                                    loaded.metadata.shot()};
            } catch (const AppError&) {
                // The full decode meets the same fault and tells it in its own words.
            }
            if (sketch && keep(request.ticket, sketch_, std::move(*sketch)))
                Q_EMIT sketchReady(request.ticket);
            codec_.decodeInto(photo.bitmap, request.stop);
            photo.dateTaken = codec_.loaded().dateTaken;
            photo.shot = codec_.metadata().shot();
            if (const std::optional<AppError> damage = codec_.damage())
                photo.damage = damage->parts().what;
        } catch (const std::bad_alloc&) {
            // Thrown from the inner try so that the outer one catches it and reports it like other
            // errors.
            throw notEnoughMemoryFor(request.path.display());
        }
    } catch (const DecodeAbandoned&) {
        // Nothing is stored or emitted for an abandoned request.
        return;
    } catch (const AppError& error) {
        // Replaces the whole Photo, so a half-decoded bitmap does not go out with the error
        // message.
        photo = Photo{QImage(), error.message(), QString(), std::nullopt, {}};
    }
    if (keep(request.ticket, photo_, std::move(photo)))
        Q_EMIT photoReady(request.ticket);
}

}  // namespace tessoral
