/*
 * Runs two worker threads that prepare photos ahead of the loop that saves them. An index goes
 * from asked_ to inHand_, and its result to ready_, where take collects it. The lists, the spare
 * codecs, reached_ and quit_ are touched under mutex_, and changed_ wakes the workers and a
 * waiting take alike.
 */
#include "core/run/read_ahead.h"

#include <algorithm>

#include "core/stamp/preview_scaler.h"

namespace tessoral {

ReadAhead::ReadAhead(std::shared_ptr<BitmapPool> pool, Prepare prepare)
    : pool_(std::move(pool)), prepare_(std::move(prepare)) {
    for (std::thread& thread : threads_)
        thread = std::thread([this] { work(); });
}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void ReadAhead::reach(int index) {
    const std::lock_guard lock(mutex_);
    // An entry in hand cannot be called back; work compares it with reached_ when it is done and
    // drops it then.
    reached_ = index;
    asked_.removeIf([&](int asked) { return asked < index; });
    std::erase_if(ready_, [&](const PreparedPhoto& p) { return p.index < index; });
}

void ReadAhead::ask(int index) {
    {
        const std::lock_guard lock(mutex_);
        const auto same = [&](const PreparedPhoto& p) { return p.index == index; };
        if (inHand_.contains(index) || asked_.contains(index) ||
            std::any_of(ready_.begin(), ready_.end(), same))
            return;
        // Keeps asked_ ascending, so that takeFirst gives the entry due soonest: 7, asked for
        // after 5 and 9, goes between them.
        asked_.insert(std::lower_bound(asked_.begin(), asked_.end(), index), index);
    }
    // Waking a single thread could pick one waiting in take, and the workers would sleep on.
    changed_.notify_all();
}

void ReadAhead::giveBack(std::unique_ptr<JpegCodec> codec) {
    const std::lock_guard lock(mutex_);
    spare_.push_back(std::move(codec));
}

std::optional<PreparedPhoto> ReadAhead::take(int index) {
    std::unique_lock lock(mutex_);
    // An index in neither list ends the wait at once, so asking for one never asked for cannot
    // hang.
    changed_.wait(lock, [&] { return !inHand_.contains(index) && !asked_.contains(index); });
    const auto found = std::find_if(ready_.begin(), ready_.end(),
                                    [&](const PreparedPhoto& p) { return p.index == index; });
    if (found == ready_.end())
        return std::nullopt;
    PreparedPhoto photo = std::move(*found);
    ready_.erase(found);
    return photo;
}

PreparedPhoto ReadAhead::prepareWith(int index, std::unique_ptr<JpegCodec>& codec,
                                     PreviewScaler& scaler) {
    try {
        if (!codec)
            codec = std::make_unique<JpegCodec>(pool_);
        if (std::optional<PreparedPhoto> photo = prepare_(index, *codec, scaler)) {
            photo->index = index;
            // Until here the codec stays the caller's, so work can put it back among the spares
            // when prepare_ gives nothing or throws.
            photo->codec = std::move(codec);
            return std::move(*photo);
        }
    } catch (...) {  // the loop prepares it again, to fail in its own words if it still fails
    }
    PreparedPhoto failed;
    failed.index = index;
    failed.failed = true;
    return failed;
}

void ReadAhead::work() {
    PreviewScaler scaler;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || !asked_.isEmpty(); });
        // Quitting goes before the entries still asked for, which are left undone.
        if (quit_)
            return;
        const int index = asked_.takeFirst();
        inHand_.append(index);
        std::unique_ptr<JpegCodec> codec;
        if (!spare_.empty()) {
            codec = std::move(spare_.back());
            spare_.pop_back();
        }
        // The photo is prepared without the lock, so that the loop can go on; inHand_ meanwhile
        // keeps ask from queueing the same index twice.
        lock.unlock();
        PreparedPhoto photo = prepareWith(index, codec, scaler);
        lock.lock();
        try {
            if (codec)
                spare_.push_back(std::move(codec));
            if (photo.index >= reached_)
                ready_.push_back(std::move(photo));
        } catch (...) {  // out of memory: the loop prepares the photo itself
        }
        // Runs after a failed push as well: an index left in inHand_ would keep take waiting for
        // ever.
        inHand_.removeOne(index);
        changed_.notify_all();
    }
}

}  // namespace tessoral
