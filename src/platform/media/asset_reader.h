// The video asset reader: reads the first video track of a media file and
// hands out its pictures one sample buffer at a time, in presentation
// order, as bi-planar 4:2:0 pixel buffers. Linux has no platform H.264
// decoder behind it, so the pictures are decoded in software (libavformat,
// libavcodec, libswscale); the reader answers synchronously.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/error.h"

namespace platform {

// Bi-planar 4:2:0 (NV12: a luma plane, then one plane of U, V pairs).
inline constexpr uint32_t kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = 875704422;
inline constexpr uint32_t kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 875704438;

inline constexpr const char *kAssetReaderErrorDomain = "LumoMediaErrorDomain";
// Error codes of the reader.
inline constexpr int64_t kAssetReaderErrorUnknown = -11800;
inline constexpr int64_t kAssetReaderErrorNoVideoTrack = -11828;
inline constexpr int64_t kAssetReaderErrorDecodeFailed = -11821;
inline constexpr int64_t kAssetReaderErrorBadPixelFormat = -11822;

enum class AssetReaderStatus : int { Unknown = 0, Reading = 1, Completed = 2, Failed = 3, Cancelled = 4 };

// One picture. Its base address (valid while locked) points at the plane
// description, four big-endian 32-bit words: luma offset, luma bytes per
// row, chroma offset, chroma bytes per row (offsets from the base address);
// the planes follow, every row starting on a 64-byte boundary.
class PixelBuffer {
public:
    PixelBuffer(int width, int height, uint32_t pixelFormat);

    int lockBaseAddress();    // 0
    int unlockBaseAddress();  // 0, or -1 when it was not locked
    uint8_t *baseAddress() const { return locks_ > 0 ? data_ : nullptr; }

    int width() const { return width_; }
    int height() const { return height_; }
    uint32_t pixelFormat() const { return pixelFormat_; }
    int bytesPerRowOfPlane(int plane) const { return plane == 0 ? lumaStride_ : chromaStride_; }
    // The planes (also without a lock, for the reader that fills them).
    uint8_t *plane(int index) { return data_ + (index == 0 ? lumaOffset_ : chromaOffset_); }

private:
    std::vector<uint8_t> storage_;
    uint8_t *data_ = nullptr;  // 64-byte aligned inside storage_
    int width_, height_;
    uint32_t pixelFormat_;
    int lumaStride_, chromaStride_;
    uint32_t lumaOffset_, chromaOffset_;
    int locks_ = 0;
};

// A sample: the decoded picture and its presentation time.
class SampleBuffer {
public:
    SampleBuffer(std::shared_ptr<PixelBuffer> image, int64_t ptsMicroseconds)
        : image_(std::move(image)), pts_(ptsMicroseconds) {}
    PixelBuffer *imageBuffer() const { return image_.get(); }
    int64_t presentationTimeMicroseconds() const { return pts_; }

private:
    std::shared_ptr<PixelBuffer> image_;
    int64_t pts_;
};

class VideoAssetReader {
public:
    // A reader of the first video track of the file at path with the given
    // output pixel format (full or video range NV12), already reading; null
    // and *error on failure.
    static std::unique_ptr<VideoAssetReader> open(const std::string &path, uint32_t pixelFormat, ErrorPtr *error);
    ~VideoAssetReader();
    VideoAssetReader(const VideoAssetReader &) = delete;
    VideoAssetReader &operator=(const VideoAssetReader &) = delete;

    AssetReaderStatus status() const { return status_; }
    ErrorPtr error() const { return error_; }
    // The next picture; null at the end (status Completed), on a failure
    // (status Failed, error() set) or when not reading.
    std::shared_ptr<SampleBuffer> copyNextSampleBuffer();
    void cancelReading();

    struct Impl;

private:
    explicit VideoAssetReader(std::unique_ptr<Impl> impl);
    void fail(int64_t code, const std::string &text);

    std::unique_ptr<Impl> impl_;
    AssetReaderStatus status_ = AssetReaderStatus::Reading;
    ErrorPtr error_;
};

// Whether the platform offers the video asset reader: off by default on
// Linux (the engine's direct software path is faster and keeps no segment
// files), on with the setting LUMO_VIDEO_ASSET_READER=1 in the environment
// or by setVideoAssetReaderAvailable.
bool videoAssetReaderAvailable();
void setVideoAssetReaderAvailable(bool available);

// Fault injection for tests: the next n opens fail; every reader opened
// from now on fails after delivering k samples (-1: never). reset clears
// both.
void assetReaderFailNextOpens(int n);
void assetReaderFailAfterSamples(int k);
void assetReaderResetFaults();
int assetReaderOpenCount();  // opens attempted since the last reset

} // namespace platform
