// GIF fixtures made with giflib's encoder, and the reference the GIF view is
// held against: the same stream decoded by giflib's DGifSlurp and composed
// in plain code by the disposal rules the view follows (disposal 2 clears
// the frame's area to transparent, 3 puts the canvas back as it was).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace giftest {

using Bytes = platform::Bytes;

// One extension block as written: its label and its data sub-blocks.
struct Extension {
    uint8_t label = 0;
    std::vector<Bytes> blocks;
};

struct Frame {
    // The graphic control extension; none: the image follows without one.
    bool gce = true;
    int disposal = 0;
    int delay = 10;       // hundredths of a second
    int transparent = -1; // none
    // Extensions written before the graphic control extension.
    std::vector<Extension> before;
    // The image (none: a graphic control extension that no image follows).
    bool image = true;
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices; // width x height, row by row
    std::vector<uint32_t> localColors; // 0xRRGGBB, a power of two of them; empty: none
    bool interlace = false;
};

struct Gif {
    int width = 0, height = 0;
    std::vector<uint32_t> globalColors; // empty: no global table
    bool globalSorted = false;
    int background = 0;
    std::vector<Extension> head; // extensions right after the header (a loop count)
    std::vector<Frame> frames;
};

// The stream giflib's encoder writes for gif.
Bytes encode(const Gif &gif);

// A frame of one colour index filling a rectangle.
Frame solid(int left, int top, int width, int height, uint8_t index, int disposal = 0, int delay = 10);

// The application extension of a loop count.
Extension loopCount(uint16_t count);

// One composed picture as straight RGBA bytes, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgba; // 0xRRGGBBAA
    uint32_t at(int x, int y) const { return rgba[static_cast<size_t>(y) * width + x]; }
};

// giflib's reading of the stream composed frame by frame (each image with its
// graphic control extension); nothing when giflib cannot read it.
std::optional<std::vector<Picture>> referenceComposition(const Bytes &stream);

} // namespace giftest
