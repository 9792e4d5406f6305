/*
 * Hands out pictures laid over mapped memory and takes the memory back when a picture dies. A
 * block moves from the free list into a lease, which travels with the picture as its clean-up
 * argument, and giveBack returns it to the list. The mutex guards the free list, the size for new
 * blocks and the counters; the lease also holds a reference to the pool, so the pool outlives its
 * pictures.
 */
#include "core/photo/bitmap_pool.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <sys/mman.h>

namespace tessoral {

BitmapPool::Block::Block(Block&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

BitmapPool::Block& BitmapPool::Block::operator=(Block&& other) noexcept {
    // The old mapping passes to `other` and is unmapped with it, so each mapping keeps exactly one
    // owner, also while erase shifts the free list.
    std::swap(bytes_, other.bytes_);
    std::swap(capacity_, other.capacity_);
    return *this;
}

BitmapPool::Block::~Block() {
    if (bytes_)
        ::munmap(bytes_, capacity_);
}

BitmapPool::Block BitmapPool::Block::map(std::size_t capacity) {
    constexpr std::uintptr_t kHugePage = 2 << 20;
    // Rounds up to whole huge pages of 2 MiB: 3 MiB asked for becomes 4 MiB. The mapping is one
    // huge page longer still, so an aligned run of `size` bytes fits wherever it starts; the head
    // and tail cut off add up to that extra page.
    const std::size_t size = (capacity + kHugePage - 1) & ~(kHugePage - 1);
    void* area = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return {};
    // Cut to huge-page boundaries, so that every page of the block can be a huge one.
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        ::munmap(area, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a wish, not a need
    Block block;
    block.bytes_ = reinterpret_cast<uchar*>(aligned);
    block.capacity_ = size;
    return block;
}

struct BitmapPool::Lease {
    std::shared_ptr<BitmapPool> pool;
    Block block;
};

QImage BitmapPool::take(QSize size, QImage::Format format) {
    const int depth = format == QImage::Format_Indexed8 ? 8 : 32;
    // An Indexed8 row of 10 pixels takes 80 bits, rounded up to 3 words of 32, so 12 bytes.
    const qsizetype stride = (qsizetype(size.width()) * depth + 31) / 32 * 4;  // as QImage pads
    const std::size_t needed = std::size_t(stride) * std::size_t(std::max(size.height(), 0));
    auto lease = std::make_unique<Lease>();
    lease->pool = shared_from_this();
    {
        const std::lock_guard lock(mutex_);
        // Room for every block, so that giving one back never allocates.
        free_.reserve(free_.size() + std::size_t(inUse_) + 1);
        largest_ = std::max(largest_, needed);
        auto fit = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->capacity() >= needed &&
                (fit == free_.end() || it->capacity() < fit->capacity()))
                fit = it;
        }
        if (fit != free_.end()) {
            lease->block = std::move(*fit);
            free_.erase(fit);
        } else {
            // Unmapped before the new block is asked for, so that old and new do not take up
            // memory together.
            free_.clear();
            lease->block = Block::map(largest_);
            // The largest size may be more than the system grants while this picture alone would
            // still fit.
            if (!lease->block.bytes())
                lease->block = Block::map(needed);
            if (!lease->block.bytes())
                return {};
        }
        mostInUse_ = std::max(mostInUse_, ++inUse_);
    }
    // Made after the lock is released: giveBack takes the same mutex, which cannot be locked twice
    // by one thread.
    QImage image(lease->block.bytes(), size.width(), size.height(), stride, format,
                 &BitmapPool::giveBack, lease.get());
    if (image.isNull()) {  // Qt calls no clean-up for a picture it did not make
        giveBack(lease.release());
        return {};
    }
    static_cast<void>(lease.release());  // the picture's clean-up owns it now
    return image;
}

void BitmapPool::giveBack(void* info) {
    const std::unique_ptr<Lease> lease(static_cast<Lease*>(info));  // may end the pool, unlocked
    BitmapPool& pool = *lease->pool;
    const std::lock_guard lock(pool.mutex_);
    --pool.inUse_;
    pool.free_.push_back(std::move(lease->block));
}

// Blocks under a picture are not touched and join the free list when they come back.
void BitmapPool::trim() {
    const std::lock_guard lock(mutex_);
    free_.clear();
    largest_ = 0;
}

int BitmapPool::inUse() const {
    const std::lock_guard lock(mutex_);
    return inUse_;
}

int BitmapPool::mostInUse() const {
    const std::lock_guard lock(mutex_);
    return mostInUse_;
}

}  // namespace tessoral
