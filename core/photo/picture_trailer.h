#pragma once

#include <memory>

#include <QByteArray>
#include <QByteArrayView>

namespace tessoral {

// Where the picture of the JPEG stream `jpeg` ends: just after its first end-of-image marker,
// found as libjpeg finds it, segment by segment and through the coded data of each scan (stuffed
// bytes and restart markers skipped). So an FFD9 inside a segment, or the end of a second picture
// after it, is never taken for it. -1 when the stream has none.
qsizetype pictureEnd(QByteArrayView jpeg);

// What follows a photo's picture in its file, and the multi-picture index (MPF, in an APP2
// segment of its header) that points there: a motion photo's video, a gain map, a depth map, a
// large preview. Read once with the header and written, byte for byte, after every stream made of
// the photo. Motion photos count their video's place from the file's end, so keeping the bytes
// keeps them true; the index counts from its own segment, so its offsets follow the new picture.
// Copies share the data.
class PictureTrailer {
public:
    // What a new stream can do with the photo's multi-picture index.
    enum class Index {
        None,  // there is none, or it is unreadable while nothing follows the picture
        Kept,  // every picture it names lies after the picture: rewritten, it names them again
        // It names pictures a new stream cannot point at (inside the old picture's own bytes), or
        // cannot be read while something follows the picture: it is left out, and the original
        // is the only file that still has it right.
        LeftOut,
    };

    // Nothing follows the picture.
    PictureTrailer() = default;
    static PictureTrailer read(QByteArrayView jpeg);

    // The bytes after the picture, as read.
    QByteArrayView bytes() const;
    Index index() const;

    // The bytes to write after a new picture: as read, but with `removeLocation` without the GPS
    // data of the pictures that follow (their Exif edited in place, every byte where it was, so
    // that nothing pointing into them moves).
    QByteArray bytesFor(bool removeLocation) const;

    // With Index::Kept, rewrites the index in `stream`, a new picture whose header carries the
    // index segment as read, for the trailer written right after it: the first picture's size
    // becomes the stream's, and every other picture's offset points at its bytes again. False,
    // `stream` untouched, when the stream holds no such segment or an offset no longer fits.
    bool rewriteIndex(char* stream, qsizetype size) const;

private:
    struct Data;
    std::shared_ptr<const Data> data_;
};

}  // namespace tessoral
