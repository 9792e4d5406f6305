#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include "core/photo/jpeg_codec.h"

namespace tessoral {

// Reads and decodes the photo selected in the list on a thread of its own, so that the window
// never waits for a decode. A request is answered in two steps: first a sketch, the photo decoded
// at a fraction of its size for a first look, then the photo at full size. A newer request
// abandons the one in hand wherever it is, so arrowing down a folder decodes in full only the
// photo the selection stays on.
class PhotoLoader : public QObject {
    Q_OBJECT

public:
    struct Sketch {
        QImage picture;                      // upright, RGB32
        QSize photoSize;                     // the photo's full size, upright
        std::optional<QDateTime> dateTaken;  // JpegCodec::Loaded's
        ShotFacts shot{};                    // its metadata's
    };
    struct Photo {
        QImage bitmap;   // as JpegCodec::decodeInto makes it; null when it could not be read
        QString error;   // why not, in the words the Sign run would use
        QString damage;  // what a damaged photo lacks, "The photo is damaged: ..."; shown anyway
        std::optional<QDateTime> dateTaken;  // JpegCodec::Loaded's
        ShotFacts shot{};                    // its metadata's
    };

    // Full-size pictures come from `pool`, which the window's codec shares.
    explicit PhotoLoader(std::shared_ptr<BitmapPool> pool, QObject* parent = nullptr);
    ~PhotoLoader() override;

    // Starts on the photo at `path`, abandoning the request in hand. The sketch is made to cover
    // `box`. Returns the request's number, which the signals and the takers name.
    quint64 load(const FilePath& path, QSize box);
    // Abandons the request in hand; nothing more is told of it.
    void cancel();

    // Request `ticket`'s sketch or photo, once the signal has told it ready. Empty when another
    // request came since, or when it was taken already.
    std::optional<Sketch> takeSketch(quint64 ticket);
    std::optional<Photo> takePhoto(quint64 ticket);
    // Waits until request `ticket`'s photo is ready and takes it. Empty when the request was
    // abandoned or the photo taken already.
    std::optional<Photo> waitForPhoto(quint64 ticket);

Q_SIGNALS:
    // Sent from the loader's thread: queued to a receiver on another thread.
    void sketchReady(quint64 ticket);
    void photoReady(quint64 ticket);

private:
    struct Request {
        quint64 ticket = 0;
        FilePath path;
        QSize box;
        std::stop_token stop;
    };
    void work();
    void serve(const Request& request);
    // Keeps what a request made while it is still the latest one; false when it is not.
    template <typename Result>
    bool keep(quint64 ticket, std::optional<Result>& slot, Result result);

    JpegCodec codec_;
    std::mutex mutex_;
    std::condition_variable changed_;
    quint64 issued_ = 0;  // the number of the last request made
    quint64 latest_ = 0;  // the request still wanted, 0 after cancel
    std::stop_source inHand_;
    std::optional<Request> asked_;
    std::optional<Sketch> sketch_;
    std::optional<Photo> photo_;
    bool quit_ = false;
    std::thread thread_;  // last: it starts on the members above
};

}  // namespace tessoral
