#pragma once

namespace tessoral {

// Keeps glibc's heap from photo to photo: a large block comes from the heap rather than from a
// mapping of its own, and memory freed stays with the process instead of going back to the
// kernel, which would zero its pages again when the next photo takes them. Called once at start.
void keepHeapBetweenPhotos();

// Hands the heap's free memory back to the system, once a run is over.
void releaseFreeHeap();

}  // namespace tessoral
