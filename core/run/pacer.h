#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include <QtGlobal>

class QObject;

namespace tessoral {

// Keeps a worker thread in step with the thread a QObject lives in (its owner) by sequence
// numbers: each message the worker sends is numbered, and acknowledged once the owner's event
// loop has run past it, so that the worker can wait until the owner has taken in what it was
// told. Unpaced, messages are sent and never waited for.
class Pacer {
public:
    // `context` lives in the owner's thread and outlives the pacer's messages.
    explicit Pacer(QObject* context) : context_(context) {}
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    // Before the first message only.
    void setPaced(bool paced) { paced_ = paced; }
    bool paced() const { return paced_; }

    // Calls `send`, which emits to the owner, then queues the acknowledgement behind it. Returns
    // the message's sequence number; 0 unpaced.
    quint64 send(const std::function<void()>& send);
    // Waits until message `sequence` is acknowledged. False when the pacer is cancelled.
    bool awaitAcknowledged(quint64 sequence);
    // Ends every wait, now and later.
    void cancel();

private:
    void acknowledge(quint64 sequence);

    QObject* const context_;
    bool paced_ = true;
    std::mutex mutex_;
    std::condition_variable changed_;
    quint64 sent_ = 0;
    quint64 acknowledged_ = 0;  // the last message the owner has taken in
    bool cancelled_ = false;
};

}  // namespace tessoral
