// Feeds arbitrary bytes to the animated GIF view's splitter and composer.
// Every frame record it keeps must be a single-image GIF file with its
// graphic control extension, composed into one picture of the canvas's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "widgets/CVGifImageView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto view = CVGifImageView::initWithGIFData(platform::Bytes(data, data + size));
    if (size <= 3) {
        if (view) std::abort();
        return 0;
    }
    if (!view) std::abort();
    const auto &frames = view->GIF_frames();
    const auto &pictures = view->animationImages();
    if (!pictures.empty() && pictures.size() != frames.size()) std::abort();
    for (const auto &f : frames) {
        const platform::Bytes &d = f->data;
        if (d.size() < 6 + 7 + 8 + 10 + 2 || std::memcmp(d.data(), "GIF89a", 6) != 0 || d.back() != 0x3B) std::abort();
        if (f->header.size() != 8 || f->header[0] != 0x21 || f->header[1] != 0xF9 || f->header[7] != 0) std::abort();
        if (f->disposalMethod < 0 || f->disposalMethod > 7 || (!pictures.empty() && f->delay <= 0)) std::abort();
    }
    for (const auto &p : pictures)
        if (p->pixelWidth() != pictures.front()->pixelWidth() || p->pixelHeight() != pictures.front()->pixelHeight() ||
            p->pixelWidth() > CVGifImageView::kMaxCanvasSide || p->pixelHeight() > CVGifImageView::kMaxCanvasSide)
            std::abort();
    return 0;
}
