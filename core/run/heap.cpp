#include "core/run/heap.h"

#include <malloc.h>

namespace tessoral {

void keepHeapBetweenPhotos() {
    ::mallopt(M_MMAP_MAX, 0);
    // Far above what a run holds: the heap is only ever trimmed by releaseFreeHeap.
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void releaseFreeHeap() {
    ::malloc_trim(0);
}

}  // namespace tessoral
