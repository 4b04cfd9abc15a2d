// An image view that plays an animated GIF. It splits the stream into its
// frames itself, writes each frame as a small single-image GIF file that the
// platform's picture decoder reads, composes the decoded frames on one
// canvas by their disposal methods, and hands the composed pictures to the
// image view's own frame animation: its duration is the frames' delays
// summed, over the speed rate, in hundredths of a second, repeating for
// ever. Data that is no GIF, or a GIF without a usable frame, shows as the
// decoder's still picture.
//
// Splitting reads every byte at most once and never past the end; the
// extensions are passed over by their sub-blocks, and only a graphic
// control extension (label 0xF9, block size 4) starts a frame record. A
// frame record that no image follows, or whose file the decoder cannot
// read, is dropped before composing. A canvas larger than 4096 pixels on a
// side, or composed pictures of more than 64 MiB together, show the first
// frame as a still picture instead.
//
// Everything happens on the calling (main) thread when the view is made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/gfx/image.h"
#include "platform/ui/image_view.h"

// One frame of an animated GIF.
class CVAnimatedGifFrame : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVAnimatedGifFrame)
public:
    // The frame as a complete single-image GIF file: "GIF89a", the stream's
    // logical screen descriptor (its packed byte describing the colour table
    // that follows), the frame's colour table (local, else global), header,
    // 0x2C, the image descriptor (packed byte reduced to its interlace bit),
    // the LZW code size, the image data sub-blocks and the trailer 0x3B.
    platform::Bytes data;
    // The frame's graphic control extension: 0x21, 0xF9, 0x04, the packed
    // fields, the delay (two bytes, low first), the transparent colour index
    // and the block terminator 0.
    platform::Bytes header;
    // Hundredths of a second (10 once composed when it was 0 or less).
    double delay = 0;
    // Bits 2-4 of the packed fields: 0 none, 1 keep, 2 restore to
    // transparent, 3 restore to previous; 4-7 are kept as they are.
    int64_t disposalMethod = 0;
    // Left, top, width and height of the frame's image on the canvas.
    platform::Rect area;
};
using CVAnimatedGifFramePtr = std::shared_ptr<CVAnimatedGifFrame>;

class CVGifImageView : public platform::ImageView {
    PLATFORM_DECLARE_CLASS(CVGifImageView)
public:
    // An empty view (the class registry's form).
    CVGifImageView();
    // A view showing a still picture, the picture's size.
    explicit CVGifImageView(platform::ImagePtr still);

    // nullptr for data of 3 bytes or fewer. A GIF with usable frames plays
    // them (the view starts empty-framed); other data shows the decoder's
    // still picture of it, the view sized to the picture.
    static std::shared_ptr<CVGifImageView> initWithGIFData(platform::Bytes data);
    // The whole file as initWithGIFData; nullptr when it cannot be read.
    static std::shared_ptr<CVGifImageView> initWithGIFFile(const std::string &path);
    // The first four bytes are "GIF8".
    static bool isGifImage(const platform::Bytes &data);
    // The frame records of a view made from data, or nothing when no view is made.
    static std::optional<std::vector<CVAnimatedGifFramePtr>> getGifFrames(const platform::Bytes &data);

    const std::vector<CVAnimatedGifFramePtr> &GIF_frames() const { return GIF_frames_; }
    // Replaces the frame records, then composes and starts again from them.
    void setGIF_frames(std::vector<CVAnimatedGifFramePtr> frames);

    float fSpeedRate() const { return fSpeedRate_; }
    // A rate of 0 or less counts as 1. Stops the animation, sets its duration
    // to the delays' sum / rate / 100 seconds, repeating for ever, and starts it.
    void setFSpeedRate(float rate);

    // The data of frame record index; nullptr when there is none.
    const platform::Bytes *getFrameAsDataAtIndex(int64_t index) const;
    // That data decoded by the platform's decoder; nullptr when there is no data.
    platform::ImagePtr getFrameAsImageAtIndex(int64_t index) const;

    // The largest canvas side, and the most the composed pictures may take
    // together (64 MiB unless changed; benchmarks of large animations raise it).
    static constexpr int kMaxCanvasSide = 4096;
    static uint64_t composedBytesLimit();
    static void setComposedBytesLimit(uint64_t bytes);

private:
    // Splitting: the stream, the read position, the last read's bytes, the
    // logical screen descriptor, the global colour table and its facts.
    void decodeGIF(platform::Bytes data);
    bool GIFReadExtensions();
    bool GIFReadDescriptor();
    bool GIFGetBytes(size_t n);
    bool GIFSkipBytes(size_t n);
    bool GIFSkipSubBlocks();
    // Composing: drops unusable frame records, composes the others and
    // starts the animation, or shows a still picture.
    void loadImageData();
    void showStill(platform::ImagePtr still);

    std::vector<CVAnimatedGifFramePtr> GIF_frames_;
    float fSpeedRate_ = 1;

    platform::Bytes GIF_pointer;
    size_t dataPointer = 0;
    platform::Bytes GIF_buffer;
    platform::Bytes GIF_screen;
    platform::Bytes GIF_global;
    int GIF_colorF = 0;
    int GIF_colorC = 0;
    int GIF_colorS = 0;
    int GIF_sorted = 0;
};
