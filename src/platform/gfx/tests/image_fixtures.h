// Small pictures made by the tests themselves, in every format the decoders
// read (also the seeds of the decoder fuzz target).
#pragma once

#include <cstdint>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct Rgba {
    uint8_t r, g, b, a;
};

// A w x h picture: pixel (x, y) from fn.
template <class Fn> std::vector<Rgba> picture(int w, int h, Fn fn) {
    std::vector<Rgba> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(fn(x, y));
    return out;
}

// RGBA, not premultiplied; palette PNGs take at most 256 colours.
enum class PngKind { Rgba, Rgb, Gray, Palette, Rgba16 };
Bytes makePng(int w, int h, const std::vector<Rgba> &pixels, PngKind kind = PngKind::Rgba, bool interlaced = false);
Bytes makeJpeg(int w, int h, const std::vector<Rgba> &pixels, bool gray = false, bool progressive = false);
// A GIF whose logical screen is screenW x screenH with one image of w x h at
// (left, top); pixels index a palette; transparent < 0 gives no
// transparency index.
Bytes makeGif(int screenW, int screenH, int left, int top, int w, int h, const std::vector<uint8_t> &indexes,
              const std::vector<Rgba> &palette, int transparent, bool interlaced = false);

} // namespace fixtures
