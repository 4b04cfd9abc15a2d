/*
 * Decodes the first video track of a media file in software and returns each picture as an NV12
 * buffer with its time in microseconds. Opening gathers demuxer, decoder and packet state in one
 * Impl; each copyNextSampleBuffer call then pulls one frame from the decoder, feeding it packets
 * as needed, and converts it with libswscale. Pictures come only while the status is Reading, and
 * end, failure or cancelling leaves that state for good. Process-wide atomics hold the
 * availability switch and the injected faults.
 */
#include "platform/media/asset_reader.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

std::atomic<int> g_available{-1};  // -1: not yet read from the environment
std::atomic<int> g_failOpens{0};
std::atomic<int> g_failAfter{-1};
std::atomic<int> g_openCount{0};

constexpr int kRowAlign = 64;
constexpr uint32_t kDescriptionSize = 64;  // the 16-byte description, padded

// For v of zero or more and a above zero: alignUp(100, 64) is 163 / 64 * 64 = 128, and 128 stays
// 128.
int alignUp(int v, int a)
{
    return (v + a - 1) / a * a;
}

void putBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::string avText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

ErrorPtr makeError(int64_t code, const std::string &text)
{
    return Error::make(kAssetReaderErrorDomain, code, {{kLocalizedDescriptionKey, Value(text)}});
}

} // namespace

// Puts description, luma and chroma in one block. For 100 x 50 the stride is 128, luma starts at
// 64, chroma at 64 + 128 * 50 = 6464, and 25 chroma rows bring the total to 9664 bytes.
PixelBuffer::PixelBuffer(int width, int height, uint32_t pixelFormat)
    : width_(width), height_(height), pixelFormat_(pixelFormat)
{
    lumaStride_ = alignUp(width, kRowAlign);
    // A row of U, V pairs takes the width rounded up to even, which a multiple of 64 holds as
    // well.
    chromaStride_ = lumaStride_;
    lumaOffset_ = kDescriptionSize;
    chromaOffset_ = lumaOffset_ + uint32_t(lumaStride_) * uint32_t(height);
    const size_t total = chromaOffset_ + size_t(chromaStride_) * size_t((height + 1) / 2);
    // The spare 64 bytes leave room to move the start to a boundary: an address with remainder 16
    // moves by 48, one with remainder 0 stays. data_ points into storage_, which must not be
    // resized afterwards.
    storage_.assign(total + kRowAlign, 0);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + (alignUp(int(raw % kRowAlign), kRowAlign) - int(raw % kRowAlign)) % kRowAlign;
    putBe32(data_, lumaOffset_);
    putBe32(data_ + 4, uint32_t(lumaStride_));
    putBe32(data_ + 8, chromaOffset_);
    putBe32(data_ + 12, uint32_t(chromaStride_));
}

// Locks nest: the address stays available until each lock is matched by an unlock.
int PixelBuffer::lockBaseAddress()
{
    ++locks_;
    return 0;
}

int PixelBuffer::unlockBaseAddress()
{
    if (locks_ == 0)
        return -1;
    --locks_;
    return 0;
}

struct VideoAssetReader::Impl {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    SwsContext *sws = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1000000};
    uint32_t pixelFormat = 0;
    bool draining = false;
    int delivered = 0;
    int failAfter = -1;

    // Also runs when open returns early with only part of the state set; these functions accept
    // null, so no exit needs its own cleanup.
    ~Impl()
    {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
    }
};

VideoAssetReader::VideoAssetReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoAssetReader::~VideoAssetReader() = default;

std::unique_ptr<VideoAssetReader> VideoAssetReader::open(const std::string &path, uint32_t pixelFormat,
                                                         ErrorPtr *error)
{
    // Counted before any check, so injected failures and refused formats count too.
    g_openCount.fetch_add(1);
    int pending = g_failOpens.load();
    // Takes one injected failure if any is left. A failed exchange reloads pending, so the counter
    // cannot drop below zero; after a successful one pending still holds the old value, and above
    // zero means this call took a failure. With one left and two opens racing, just one fails.
    while (pending > 0 && !g_failOpens.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        setError(error, makeError(kAssetReaderErrorUnknown, "The operation could not be completed"));
        return nullptr;
    }
    if (pixelFormat != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange &&
        pixelFormat != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
        setError(error, makeError(kAssetReaderErrorBadPixelFormat, "The output pixel format is not supported"));
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->pixelFormat = pixelFormat;
    // Copied here, so a later change of the setting leaves this reader alone.
    impl->failAfter = g_failAfter.load();
    int rc = avformat_open_input(&impl->fmt, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        setError(error, makeError(kAssetReaderErrorUnknown, "Cannot open " + path + ": " + avText(rc)));
        return nullptr;
    }
    rc = avformat_find_stream_info(impl->fmt, nullptr);
    if (rc < 0) {
        setError(error, makeError(kAssetReaderErrorUnknown, "Cannot read " + path + ": " + avText(rc)));
        return nullptr;
    }
    for (unsigned i = 0; i < impl->fmt->nb_streams; ++i) {
        if (impl->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            impl->stream = int(i);
            break;
        }
    }
    if (impl->stream < 0) {
        setError(error, makeError(kAssetReaderErrorNoVideoTrack, "The file has no video track"));
        return nullptr;
    }
    AVStream *st = impl->fmt->streams[impl->stream];
    impl->timeBase = st->time_base;
    const AVCodec *decoder = avcodec_find_decoder(st->codecpar->codec_id);
    impl->codec = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
    if (impl->codec == nullptr || avcodec_parameters_to_context(impl->codec, st->codecpar) < 0) {
        setError(error, makeError(kAssetReaderErrorDecodeFailed, "The video track cannot be decoded"));
        return nullptr;
    }
    impl->codec->thread_count = 1;
    impl->codec->pkt_timebase = st->time_base;
    rc = avcodec_open2(impl->codec, decoder, nullptr);
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (rc < 0 || impl->packet == nullptr || impl->frame == nullptr) {
        setError(error, makeError(kAssetReaderErrorDecodeFailed, "The video decoder cannot be opened: " + avText(rc)));
        return nullptr;
    }
    return std::unique_ptr<VideoAssetReader>(new VideoAssetReader(std::move(impl)));
}

// Failed is final: copyNextSampleBuffer answers null from then on without touching the decoder.
void VideoAssetReader::fail(int64_t code, const std::string &text)
{
    status_ = AssetReaderStatus::Failed;
    error_ = makeError(code, text);
}

void VideoAssetReader::cancelReading()
{
    if (status_ == AssetReaderStatus::Reading)
        status_ = AssetReaderStatus::Cancelled;
}

std::shared_ptr<SampleBuffer> VideoAssetReader::copyNextSampleBuffer()
{
    if (status_ != AssetReaderStatus::Reading)
        return nullptr;
    Impl &d = *impl_;
    // With a limit of 2 the third call fails; with 0 the first one does.
    if (d.failAfter >= 0 && d.delivered >= d.failAfter) {
        fail(kAssetReaderErrorDecodeFailed, "Decoding failed (injected)");
        return nullptr;
    }
    // Asks for a finished frame before sending input. EAGAIN means the decoder needs another
    // packet, so one is read and the loop asks again; reordering can take several packets before
    // the first frame appears.
    for (;;) {
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == 0)
            break;
        if (rc == AVERROR_EOF) {
            status_ = AssetReaderStatus::Completed;
            return nullptr;
        }
        if (rc != AVERROR(EAGAIN)) {
            fail(kAssetReaderErrorDecodeFailed, "Decoding failed: " + avText(rc));
            return nullptr;
        }
        if (d.draining) {
            status_ = AssetReaderStatus::Completed;
            return nullptr;
        }
        rc = av_read_frame(d.fmt, d.packet);
        if (rc == AVERROR_EOF) {
            // The null packet tells the decoder that no input follows, so it hands out the frames
            // it still holds before reporting AVERROR_EOF.
            d.draining = true;
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        if (rc < 0) {
            fail(kAssetReaderErrorUnknown, "Reading failed: " + avText(rc));
            return nullptr;
        }
        if (d.packet->stream_index == d.stream) {
            rc = avcodec_send_packet(d.codec, d.packet);
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                av_packet_unref(d.packet);
                fail(kAssetReaderErrorDecodeFailed, "Decoding failed: " + avText(rc));
                return nullptr;
            }
        }
        av_packet_unref(d.packet);
    }

    AVFrame *f = d.frame;
    auto image = std::make_shared<PixelBuffer>(f->width, f->height, d.pixelFormat);
    // The full-range ("J") formats are the planar ones with a range: convert
    // from the planar layout with the range told apart, so that equal
    // ranges give a plain repacking of the chroma.
    AVPixelFormat src = AVPixelFormat(f->format);
    bool srcFull = f->color_range == AVCOL_RANGE_JPEG;
    switch (src) {
    case AV_PIX_FMT_YUVJ420P: src = AV_PIX_FMT_YUV420P; srcFull = true; break;
    case AV_PIX_FMT_YUVJ422P: src = AV_PIX_FMT_YUV422P; srcFull = true; break;
    case AV_PIX_FMT_YUVJ444P: src = AV_PIX_FMT_YUV444P; srcFull = true; break;
    default: break;
    }
    const bool dstFull = d.pixelFormat == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
    // The context is reused while size and format stay the same and replaced when a frame brings
    // others.
    d.sws = sws_getCachedContext(d.sws, f->width, f->height, src, f->width, f->height, AV_PIX_FMT_NV12, SWS_POINT,
                                 nullptr, nullptr, nullptr);
    if (d.sws == nullptr) {
        av_frame_unref(f);
        fail(kAssetReaderErrorDecodeFailed, "The picture cannot be converted");
        return nullptr;
    }
    const int *coefs = sws_getCoefficients(SWS_CS_ITU601);
    // Both sides use the same coefficients, so only the range can change: from video to full range
    // luma 16 becomes 0 and 235 becomes 255. Brightness 0 and the two 16.16 values of 1.0 leave
    // the picture otherwise as it is.
    sws_setColorspaceDetails(d.sws, coefs, srcFull ? 1 : 0, coefs, dstFull ? 1 : 0, 0, 1 << 16, 1 << 16);
    uint8_t *dst[4] = {image->plane(0), image->plane(1), nullptr, nullptr};
    int dstStride[4] = {image->bytesPerRowOfPlane(0), image->bytesPerRowOfPlane(1), 0, 0};
    sws_scale(d.sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    // Must be read before the unref resets the frame. With a time base of 1/90000 a stamp of 3000
    // becomes 33333 microseconds; a frame without a stamp gets 0.
    const int64_t pts = f->best_effort_timestamp == AV_NOPTS_VALUE
                            ? 0
                            : av_rescale_q(f->best_effort_timestamp, d.timeBase, AVRational{1, 1000000});
    av_frame_unref(f);
    ++d.delivered;
    return std::make_shared<SampleBuffer>(std::move(image), pts);
}

bool videoAssetReaderAvailable()
{
    // The environment is consulted on first need, and only the exact text 1 switches the reader
    // on. The exchange writes only over -1, so a value set meanwhile by
    // setVideoAssetReaderAvailable wins and the reload returns it.
    int v = g_available.load();
    if (v < 0) {
        const char *env = std::getenv("LUMO_VIDEO_ASSET_READER");
        v = env != nullptr && std::strcmp(env, "1") == 0 ? 1 : 0;
        int expected = -1;
        g_available.compare_exchange_strong(expected, v);
        v = g_available.load();
    }
    return v == 1;
}

void setVideoAssetReaderAvailable(bool available)
{
    g_available.store(available ? 1 : 0);
}

void assetReaderFailNextOpens(int n)
{
    g_failOpens.store(n);
}

void assetReaderFailAfterSamples(int k)
{
    g_failAfter.store(k);
}

// Also zeroes the open count. Readers already open keep the sample limit they copied.
void assetReaderResetFaults()
{
    g_failOpens.store(0);
    g_failAfter.store(-1);
    g_openCount.store(0);
}

int assetReaderOpenCount()
{
    return g_openCount.load();
}

} // namespace platform
