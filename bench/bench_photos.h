#pragma once

#include <QByteArray>

namespace tessoral::bench {

// A synthetic photo: smooth light with fine grain, so the coder sees detail at every frequency.
QByteArray makePhotoJpeg(int width, int height, unsigned seed = 42);

}  // namespace tessoral::bench
