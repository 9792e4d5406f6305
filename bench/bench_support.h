#pragma once

#include <cstddef>
#include <vector>

#include <QByteArray>
#include <QString>

namespace tessoral::bench {

// A synthetic photo: smooth light with fine grain, so the coder sees detail at every frequency.
QByteArray makePhotoJpeg(int width, int height, unsigned seed = 42);

// libjpeg-turbo alone, with the codec's settings and every buffer of its own kept from photo to
// photo, whatever their sizes: the floor the codec is measured against. What libjpeg allocates
// inside is left to malloc; run it with the heap kept (see run_bench) for the true limit.
class FloorCodec {
public:
    FloorCodec() = default;
    FloorCodec(const FloorCodec&) = delete;
    FloorCodec& operator=(const FloorCodec&) = delete;
    ~FloorCodec();

    // Decodes `jpeg` at full size and encodes it again at quality 90 into memory, progressive when
    // the source was.
    void decodeAndEncode(const QByteArray& jpeg);
    void decodeAndEncode(const unsigned char* jpeg, std::size_t size);
    // Reads a whole file into the floor's input buffer; false when it cannot be read.
    bool readFile(const char* path);
    // Decodes and encodes the file read last.
    void decodeAndEncodeInput() { decodeAndEncode(input_.data(), inputSize_); }

    const unsigned char* output() const { return output_.bytes; }
    std::size_t outputSize() const { return output_.size; }

    // The encoded stream, malloc'd: libjpeg's destination grows it with realloc.
    struct Output {
        unsigned char* bytes = nullptr;
        std::size_t capacity = 0;
        std::size_t size = 0;
    };

private:
    Output output_;
    std::vector<unsigned char> input_;
    std::size_t inputSize_ = 0;
    std::vector<unsigned char> pixels_;  // only grows
    std::vector<unsigned char*> rows_;
};

// Settings and single-instance lock of a throw-away user whose home is `home`, so that a bench
// never touches the real ones.
void useThrowAwayUser(const QString& home);

// Seconds of CPU time this process has used, every thread's.
double processCpuSeconds();
// Page faults this process has taken so far that needed no disk (first touches among them).
long minorFaults();

}  // namespace tessoral::bench
