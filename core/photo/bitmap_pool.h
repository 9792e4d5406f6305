#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <QImage>
#include <QSize>

namespace tessoral {

// Memory for decoded photos, kept from photo to photo so that the kernel maps a block's pages
// once rather than once a photo, whatever sizes the photos come in. A block comes back when the
// last copy of the picture over it is gone, on whichever thread that happens, so codecs on several
// threads may share a pool. Held by a shared_ptr, which the pictures it gives out keep alive.
class BitmapPool : public std::enable_shared_from_this<BitmapPool> {
public:
    // A picture of `size` and `format` (RGB32 or Indexed8) over the smallest free block that holds
    // it. When none does, the free blocks go, being too small for the photos to come as well, and
    // a new one is made as large as the largest picture asked for since the last trim, so that a
    // series of mixed sizes soon settles on blocks that fit them all. Null when memory runs out.
    QImage take(QSize size, QImage::Format format);
    // Lets go of the free blocks, and of the size new ones were made to.
    void trim();
    // Blocks under a picture now, and the most there were at once.
    int inUse() const;
    int mostInUse() const;

private:
    // Pages mapped for the block alone, huge ones where the kernel allows: the first touch of a
    // small page costs about as much as decoding into it, that of a huge one next to nothing.
    class Block {
    public:
        Block() = default;
        Block(Block&& other) noexcept;
        Block& operator=(Block&& other) noexcept;
        ~Block();
        // Empty when memory runs out.
        static Block map(std::size_t capacity);

        uchar* bytes() const { return bytes_; }
        std::size_t capacity() const { return capacity_; }

    private:
        uchar* bytes_ = nullptr;
        std::size_t capacity_ = 0;
    };
    struct Lease;
    static void giveBack(void* lease);

    mutable std::mutex mutex_;
    std::vector<Block> free_;
    std::size_t largest_ = 0;
    int inUse_ = 0;
    int mostInUse_ = 0;
};

}  // namespace tessoral
