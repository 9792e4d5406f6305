#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QImage>
#include <QList>

#include "core/photo/block_stamp.h"
#include "core/photo/jpeg_codec.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

class BitmapPool;
class PreviewScaler;

// A photo read, decoded and stamped for its turn; one prepared ahead is encoded too, by the codec
// that comes with it.
struct PreparedPhoto {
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
    bool failed = false;  // could not be prepared: the loop prepares it again
};

// Prepares the photos asked for on two threads of its own, the lowest entry asked for first, each
// photo with a codec that goes with it to its save and then comes back. What is made for an entry
// the loop has passed is dropped.
class ReadAhead {
public:
    // Prepares entry `index`'s photo with `codec` on one of the read-ahead's threads; nothing
    // when the entry is left to the loop. What it throws leaves the photo failed.
    using Prepare = std::function<std::optional<PreparedPhoto>(int index, JpegCodec& codec,
                                                               PreviewScaler& scaler)>;

    // The codecs take their pictures from `pool`.
    ReadAhead(std::shared_ptr<BitmapPool> pool, Prepare prepare);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Waits for the photos in hand, if any: a decode is not cut short.
    ~ReadAhead();

    // The loop has reached entry `index`: what was asked for the entries before it goes.
    void reach(int index);
    // Asks for entry `index`, unless it is asked for already.
    void ask(int index);
    // A codec whose photo is saved, for the next photo.
    void giveBack(std::unique_ptr<JpegCodec> codec);
    // The photo of entry `index` once it is prepared; nothing when it was not asked for.
    std::optional<PreparedPhoto> take(int index);

private:
    void work();
    // Entry `index`'s photo, prepared with `codec`, which goes with it when it is.
    PreparedPhoto prepareWith(int index, std::unique_ptr<JpegCodec>& codec, PreviewScaler& scaler);

    const std::shared_ptr<BitmapPool> pool_;
    const Prepare prepare_;
    std::vector<std::unique_ptr<JpegCodec>> spare_;
    std::mutex mutex_;
    std::condition_variable changed_;
    QList<int> asked_;  // in list order
    QList<int> inHand_;
    std::deque<PreparedPhoto> ready_;
    int reached_ = 0;
    bool quit_ = false;
    std::array<std::thread, 2> threads_;  // last: they start on the members above
};

}  // namespace tessoral
