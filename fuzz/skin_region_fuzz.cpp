// The window outline from any skin must be exactly the picture less its key-coloured frame
// pixels: checked pixel by pixel against the plain definition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QImage>
#include <QRegion>

#include "core/skin/skin_region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int width = 2 + data[0] % 48;
    const int height = 2 + data[1] % 48;
    QImage skin(width, height, QImage::Format_RGB32);
    size_t at = 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Few colours, so that key-coloured runs are common.
            const uint8_t v = at < size ? data[at++] % 3 : 0;
            skin.setPixel(x, y,
                          v == 0   ? qRgb(102, 102, 102)
                          : v == 1 ? qRgb(200, 0, 0)
                                   : qRgb(0, 0, 200));
        }
    }
    const QRegion region = tessoral::CreateSkinRegion(skin);
    const QRgb key = skin.pixel(1, 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool frame = x < 8 || y < 8 || x >= width - 8 || y >= height - 8;
            const bool interior = x >= 8 && y >= 8 && x < width - 8 && y < height - 8;
            const bool cut = frame && !interior && skin.pixel(x, y) == key;
            if (region.contains(QPoint(x, y)) == cut)
                std::abort();
        }
    }
    return 0;
}
