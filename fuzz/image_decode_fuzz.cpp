// Feeds arbitrary bytes to the picture decoders (PNG, JPEG, GIF by content).
// A decoded picture must have a size within the limits and pixels that read
// back.
#include <cstdint>
#include <cstdlib>

#include "platform/gfx/image.h"
#include "platform/gfx/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto img = platform::Image::withData(data, size);
    if (!img) return 0;
    const int w = img->pixelWidth(), h = img->pixelHeight();
    if (w <= 0 || h <= 0 || int64_t(w) * h > platform::kMaxImagePixels) std::abort();
    for (int y = 0; y < h; y += 1 + h / 8)
        for (int x = 0; x < w; x += 1 + w / 8) (void)img->pixelAt(x, y);
    (void)img->pixelAt(w - 1, h - 1);
    return 0;
}
