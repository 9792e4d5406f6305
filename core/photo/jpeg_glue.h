#pragma once

// libjpeg as the codec's parts use it: its objects with their errors turned into AppError, its
// memory manager pointed at memory kept between photos, its destination growing a JpegBuffer.
// For the files of core/photo only, which keep jpeglib.h out of every other header.

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <jpeglib.h>

#include "core/app_error.h"
#include "core/photo/jpeg_buffer.h"
#include "core/photo/jpeg_limits.h"
#include "core/photo/photo_metadata.h"

namespace tessoral {

class BitmapPool;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
inline constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_BGRX;  // QImage::Format_RGB32 in memory
#else
inline constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_XRGB;
#endif

// libjpeg's fatal errors as the user reads them, with the library's number for a bug report.
AppError jpegError(int code);
// The error that refuses a photo found damaged by warning `code`.
AppError damageError(int code);
// "There is not enough memory to encode the photo."
AppError noMemoryToEncode();

// Whole-image coefficient arrays in blocks of the codec's bitmap pool, which the photos of a run
// share and keep: libjpeg's own arrays are fresh memory for every photo, and the kernel's first
// touch of their pages, to zero them, costs more than decoding the blocks into them.
struct CoefficientMemory {
    struct Array {
        QImage memory;  // over a block of the pool; its pixels are the coefficients
        std::unique_ptr<JBLOCKROW[]> rows;
        std::size_t rowCapacity = 0;
        JDIMENSION blocksPerRow = 0;
        JDIMENSION numRows = 0;
        bool preZero = false;
        bool realized = false;
    };
    std::vector<std::unique_ptr<Array>> arrays;  // at fixed addresses, which libjpeg holds
    std::size_t used = 0;                        // by the photo in hand
    BitmapPool* pool = nullptr;

    // Gives the arrays' blocks back to the pool.
    void release() {
        for (const std::unique_ptr<Array>& array : arrays)
            array->memory = QImage();
        used = 0;
    }

    bool owns(jvirt_barray_ptr array) const {
        for (std::size_t i = 0; i < used; ++i) {
            if (reinterpret_cast<jvirt_barray_ptr>(arrays[i].get()) == array)
                return true;
        }
        return false;
    }
};

// What libjpeg's callbacks need, reached through the client_data field that libjpeg leaves to the
// application: the error exit's way back and the managers of the object they serve.
struct JpegContext {
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    int code = 0;
    int damage = 0;  // the first warning that says part of the picture is missing
    Refusal refusal = Refusal::None;
    jpeg_progress_mgr progress{};
    std::stop_token stop;                             // asked at each progress call
    const jpeg_decompress_struct* scanned = nullptr;  // the decoder whose scans are counted
    ScanTally tally;
    int scansCounted = 0;
    jpeg_destination_mgr destination{};
    JpegBuffer* output = nullptr;
    // Coefficient arrays from memory kept between photos, and libjpeg's own ways for the rest.
    CoefficientMemory* coefficients = nullptr;
    jpeg_memory_mgr library{};

    // Errors end in a jump back, warnings are noted, no message is printed.
    JpegContext();

    [[noreturn]] void leave(int msgCode) {
        code = msgCode;
        std::longjmp(jump, 1);
    }
};

// Points `manager`'s whole-image coefficient arrays at `memory`.
void useCoefficientMemory(jpeg_memory_mgr& manager, JpegContext& context,
                          CoefficientMemory& memory);

// One libjpeg object with its callbacks' context. It is destroyed with the C++ object also when
// making it failed halfway: destroying a zeroed or partly made object is safe in libjpeg.
template <typename Info, void (*destroy)(Info*)>
class JpegObject {
public:
    JpegObject(const JpegObject&) = delete;
    JpegObject& operator=(const JpegObject&) = delete;

    Info& info() { return cinfo_; }

    // Runs `step` with libjpeg's error exit pointed at this frame; false when the exit was taken.
    // Steps call libjpeg and touch plain memory only, so the jump never passes an object with a
    // destructor.
    template <typename Step>
    bool tryRun(Step&& step) {
        if (setjmp(context_.jump))
            return false;
        step();
        return true;
    }

    // The same, with libjpeg's failure thrown as an AppError from this C++ frame.
    template <typename Step>
    void run(Step&& step) {
        if (tryRun(step))
            return;
        if (context_.refusal == Refusal::Abandoned)
            throw DecodeAbandoned();
        if (context_.refusal != Refusal::None)
            throw refusalError(context_.refusal);
        // A stream cut short in its header fails for want of what was cut.
        if (context_.damage != 0)
            throw damageError(context_.damage);
        throw jpegError(context_.code);
    }

    // Whole-image coefficient arrays come from `memory`, which the photo before may have left.
    void keepCoefficientsIn(CoefficientMemory& memory) {
        useCoefficientMemory(*cinfo_.mem, context_, memory);
    }

protected:
    JpegObject() {
        cinfo_.err = &context_.errors;
        cinfo_.client_data = &context_;  // kept by jpeg_create_*, whose failures need it already
    }
    ~JpegObject() { destroy(&cinfo_); }

    JpegContext context_{};
    Info cinfo_{};
};

class Decompressor : public JpegObject<jpeg_decompress_struct, jpeg_destroy_decompress> {
public:
    Decompressor();

    // The first warning of damage met so far, 0 when none.
    int damage() const { return context_.damage; }
    // With `keepProfile`, the colour profile's segments are kept for rgbProfile.
    void readHeader(const QByteArray& data, bool keepProfile = false);
    // The stream's colour profile where it describes the pictures the encoder makes of it: an RGB
    // profile of a three-component photo. Grey and CMYK photos are written as RGB, which their
    // profiles do not describe. Empty otherwise, and for a profile whose segments do not agree.
    QByteArray rgbProfile();
    // Refuses a stream whose scans ask too much, now or as libjpeg meets them, and gives up as soon
    // as `stop` is requested.
    void limitScans(std::stop_token stop);
};

// Collects the encoded stream in `output`, growing it as needed.
class Compressor : public JpegObject<jpeg_compress_struct, jpeg_destroy_compress> {
public:
    explicit Compressor(JpegBuffer& output);
};

// Writes the photo's segments after the SOI (and JFIF), in the photo's order, with the colour
// profile where the photo had it.
void writeSegments(jpeg_compress_struct& cinfo, const PhotoMetadata::Written& metadata,
                   const QByteArray& profile);

}  // namespace tessoral
