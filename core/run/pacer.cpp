/*
 * Numbers a worker's messages and lets it wait until the owner's event loop has run the
 * acknowledgement queued behind one of them. The mutex guards the counters, and cancel() releases
 * the waiters.
 */
#include "core/run/pacer.h"

#include <algorithm>

#include <QMetaObject>
#include <QObject>

namespace tessoral {

quint64 Pacer::send(const std::function<void()>& send) {
    send();
    if (!paced_)
        return 0;
    quint64 sequence = 0;
    {
        const std::lock_guard lock(mutex_);
        sequence = ++sent_;
    }
    // Queued after the message's own calls: run once the owner has taken the message in.
    QMetaObject::invokeMethod(
        context_, [this, sequence] { acknowledge(sequence); }, Qt::QueuedConnection);
    return sequence;
}

bool Pacer::awaitAcknowledged(quint64 sequence) {
    std::unique_lock lock(mutex_);
    // Sequence 0, which an unpaced send() returns, is met at once because acknowledged_ starts at
    // 0.
    changed_.wait(lock, [&] { return acknowledged_ >= sequence || cancelled_; });
    return !cancelled_;
}

void Pacer::cancel() {
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

void Pacer::acknowledge(quint64 sequence) {
    {
        const std::lock_guard lock(mutex_);
        acknowledged_ = std::max(acknowledged_, sequence);
    }
    changed_.notify_all();
}

}  // namespace tessoral
