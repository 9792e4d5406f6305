#include "core/run/heap.h"

#include <malloc.h>

namespace tessoral {

void keepHeapBetweenPhotos() {
    // One arena for every thread: a thread's own arena unmaps its heaps as soon as they are free,
    // and the run's threads free a whole photo's worth at the end of each.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_MAX, 0);
    // Far above what a run holds: the heap is only ever trimmed by releaseFreeHeap.
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void releaseFreeHeap() {
    ::malloc_trim(0);
}

}  // namespace tessoral
