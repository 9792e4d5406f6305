#pragma once

#include <vector>

#include <QByteArray>

namespace tessoral::bench {

// A synthetic photo: smooth light with fine grain, so the coder sees detail at every frequency.
QByteArray makePhotoJpeg(int width, int height, unsigned seed = 42);

// libjpeg-turbo alone, with the codec's settings and every buffer reused: the floor the codec is
// measured against.
class FloorCodec {
public:
    FloorCodec() = default;
    FloorCodec(const FloorCodec&) = delete;
    FloorCodec& operator=(const FloorCodec&) = delete;
    ~FloorCodec();

    // Decodes `jpeg` at full size and encodes it again at quality 90 into memory.
    void decodeAndEncode(const QByteArray& jpeg);
    const unsigned char* output() const { return out_; }

private:
    std::vector<unsigned char> pixels_;
    unsigned char* out_ = nullptr;
    unsigned long outSize_ = 0;
};

}  // namespace tessoral::bench
