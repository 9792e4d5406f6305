#pragma once

#include <QtGlobal>

#include "core/app_error.h"

// libjpeg's decoder, of which the limits read the frame and the scan headers.
struct jpeg_decompress_struct;

// What a stream may ask of the decoder before it is refused: hostile files are made to take
// endless memory or time from a decoder that trusts their headers.
namespace tessoral {

// No camera comes near this; a header that claims more is refused before a pixel is decoded.
inline constexpr qint64 kMaxPixels = 300'000'000;
// Real progressive files have a dozen scans; thousands are a way to make decoding endless.
inline constexpr int kMaxScans = 500;
// A scan passes over every block of the components it holds, at a cost per block that hardly
// depends on the data: one EOB run of a few bits covers 32767 blocks. So the scans may pass over
// the picture's blocks this many times on average, which bounds the work per pixel. libjpeg's own
// progression passes 6 times at most (luma 6, chroma 4) and other encoders stay near that; 16
// leaves a wide margin yet keeps a hostile file within a few normal decodes.
inline constexpr int kMaxScanPasses = 16;

// Thrown by a decode whose stop token was triggered: nobody wants the picture any more.
struct DecodeAbandoned {};

// Throws "The photo is too large" for a picture beyond kMaxPixels.
void checkPixels(qint64 width, qint64 height);

enum class Refusal { None, TooManyScans, TooMuchScanWork, Abandoned };

// The text of a refusal for too many scans or too much scan work.
AppError refusalError(Refusal refusal);

// A stream's scans and the component blocks they pass over, against the limits the picture's
// size allows.
struct ScanTally {
    qint64 budget = 0;
    qint64 blocks = 0;
    int scans = 0;

    static ScanTally forFrame(const jpeg_decompress_struct& cinfo);
    // The scan whose header libjpeg read last.
    void countCurrent(const jpeg_decompress_struct& cinfo);
    void count(qint64 scanBlocks) {
        ++scans;
        blocks += scanBlocks;
    }
    Refusal refusal() const {
        if (scans > kMaxScans)
            return Refusal::TooManyScans;
        return blocks > budget ? Refusal::TooMuchScanWork : Refusal::None;
    }
};

// Reads ahead through the markers of a multi-scan stream whose header libjpeg has just read, to
// refuse a stream that asks too much before libjpeg takes the memory for its coefficients.
Refusal scansAhead(const jpeg_decompress_struct& cinfo);

}  // namespace tessoral
