#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tessoral {

// Memory an encoded stream is collected in. libjpeg's destination grows it with realloc, so it is
// malloc'd; it is kept from photo to photo, so that a series of photos allocates it about once.
struct JpegBuffer {
    struct Free {
        void operator()(unsigned char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<unsigned char, Free> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;  // of the last stream

    // Makes room for at least `wanted` bytes, dropping what is held; false when memory runs out.
    bool reserve(std::size_t wanted) {
        if (capacity >= wanted)
            return true;
        *this = JpegBuffer{};  // the old block goes before the larger one is taken
        bytes.reset(static_cast<unsigned char*>(std::malloc(wanted)));
        capacity = bytes ? wanted : 0;
        return bool(bytes);
    }
    // Makes room for at least `wanted` bytes, keeping what is held; false when memory runs out.
    bool grow(std::size_t wanted) {
        if (capacity >= wanted)
            return true;
        auto* bigger = static_cast<unsigned char*>(std::realloc(bytes.get(), wanted));
        if (!bigger)
            return false;
        static_cast<void>(bytes.release());  // realloc has taken it over
        bytes.reset(bigger);
        capacity = wanted;
        return true;
    }
};

}  // namespace tessoral
