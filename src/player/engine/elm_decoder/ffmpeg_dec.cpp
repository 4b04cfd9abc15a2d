/*
 * Demuxes a medium with libavformat and decodes it with libavcodec, behind a table of plain
 * functions that the player engine calls. The usual order is create, analyze_info, then a loop in
 * which separate_packet sorts packets into three queues and the two decode functions turn queued
 * packets into frames, with seek in between and close before destroy. Everything about one medium
 * lives in a ffmpeg_dec_ctx passed as an untyped pointer, while the HTTP hooks and the play
 * reports are shared by the whole process. Times leave the decoder in microseconds, repaired
 * against the last time given out for the same kind of stream, so a seek has to reset those
 * memories.
 */
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_decoder/yuv2rgb_neon.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_player/elm_obj.h"

namespace {

// The I/O hooks "http://" locators are read through.
struct http_io_hooks {
    void *(*open)(const char *) = nullptr;
    void (*close)(void *) = nullptr;
    int (*read)(void *, int, void *) = nullptr;
    int64_t (*size)(void *) = nullptr;
    int64_t (*seek)(int64_t, void *) = nullptr;
};
// Shared by every decoder in the process. The callbacks look the functions up at each call, so
// replacing them also redirects inputs that are already open, which then hand their old handles to
// the new functions.
http_io_hooks g_http;

constexpr int kAvioBufferSize = 32768;
// The most of a network medium's first bytes kept for its FLV head.
constexpr size_t kHeadKeepMax = 2 * 1024 * 1024;
constexpr uint32_t kAudioGrow = 192000;
// Failed reads in a row that ffmpeg_dec_separate_packet tolerates: 40 of them answer 0, and the
// 41st answers -1. A good read or a seek refills the count.
constexpr int kReadRetries = 40;

bool starts_with_http(const std::string &s)
{
    return s.size() >= 7 && strncasecmp(s.c_str(), "http://", 7) == 0;
}

// Bridges the library's read callback to the hook. A count of 1 or more is passed on, -2 becomes
// "try again", and any other answer, 0 included, ends the stream for the library.
int avio_read_cb(void *opaque, uint8_t *buf, int size)
{
    auto *c = static_cast<ffmpeg_custom_io *>(opaque);
    const int n = g_http.read != nullptr ? g_http.read(buf, size, c->handle) : -1;
    if (n >= 1) {
        if (c->head_open) {
            // Bytes are kept only while the reads form one unbroken run from offset 0. With 32768
            // bytes kept and a read at 32768 the head grows; after a jump to 1000000 the sizes
            // differ and recording stops for good, because a gap would shift every later offset in
            // the head.
            if (static_cast<int64_t>(c->head.size()) == c->position && c->head.size() < kHeadKeepMax) {
                const size_t take = std::min(static_cast<size_t>(n), kHeadKeepMax - c->head.size());
                c->head.insert(c->head.end(), buf, buf + take);
            } else {
                c->head_open = false;
            }
        }
        c->position += n;
        return n;
    }
    if (n == -2)
        return AVERROR(EAGAIN);
    return AVERROR_EOF;
}

// The hook takes absolute offsets only, so relative ones are converted here with the tracked
// position or the medium's size. That makes position part of the seek arithmetic as well as of the
// head recording, and both callbacks must keep it up to date.
int64_t avio_seek_cb(void *opaque, int64_t offset, int whence)
{
    auto *c = static_cast<ffmpeg_custom_io *>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with the mode; left in, it would make the
    // comparisons below miss.
    whence &= ~AVSEEK_FORCE;
    if (g_http.seek == nullptr || g_http.size == nullptr)
        return -1;
    // A size query must not move the stream, so it is answered before position is touched.
    if (whence == AVSEEK_SIZE)
        return g_http.size(c->handle);
    if (whence == SEEK_CUR)
        offset += c->position;
    else if (whence == SEEK_END)
        offset += g_http.size(c->handle);
    c->position = g_http.seek(offset, c->handle);
    return c->position;
}

// Must run after the format context is closed, since that context still points to this I/O until
// then. Accepts a half-built record: a missing avio or handle is passed over.
void close_custom_io(ffmpeg_custom_io *c)
{
    if (c == nullptr)
        return;
    if (c->avio != nullptr) {
        // The buffer is freed through the context because the library may have replaced the one
        // handed over in open_input, and avio_context_free does not free it.
        av_freep(&c->avio->buffer);
        avio_context_free(&c->avio);
    }
    if (c->handle != nullptr && g_http.close != nullptr)
        g_http.close(c->handle);
    delete c;
}

int64_t start_time_us(const ffmpeg_dec_ctx *d)
{
    return d->fmt != nullptr ? d->fmt->start_time : AV_NOPTS_VALUE;
}

// Time of a packet in microseconds from the start of the medium, or
// INT64_MIN when it carries none. The container start time is taken off
// when it is at least min_start.
int64_t packet_time(const ffmpeg_dec_ctx *d, const AVPacket *pkt, int64_t min_start)
{
    if (d->fmt == nullptr || pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(d->fmt->nb_streams))
        return INT64_MIN;
    // Decode time is preferred because it rises in packet order, while presentation times jump
    // back and forth when pictures are reordered.
    const int64_t v = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (v == AV_NOPTS_VALUE)
        return INT64_MIN;
    int64_t us = av_rescale_q(v, d->fmt->streams[pkt->stream_index]->time_base, AV_TIME_BASE_Q);
    const int64_t start = start_time_us(d);
    // With a time base of 1/90000, a stamp of 180000 becomes 2000000; a container start of 1400000
    // leaves 600000. A negative start below min_start stays in the result. The callers here that
    // pass 0 and 1 get equal results, since taking off a start of 0 changes nothing.
    if (start != AV_NOPTS_VALUE && start >= min_start)
        us -= start;
    return us;
}

// The factor enters only the length that ffmpeg_dec_get_video_frame returns; the check against the
// buffer's capacity there asks the library for the real picture size instead.
struct frame_format {
    AVPixelFormat fmt;
    int factor;
};

// Unknown types, 4 among them, fall back to RGB24, so a caller gets no error for a bad number.
frame_format format_of_frame_type(int type)
{
    switch (type) {
    case 2:
        return {AV_PIX_FMT_BGR24, 3};
    case 3:
        return {AV_PIX_FMT_YUV420P, 3};
    case 5:
        return {AV_PIX_FMT_YUYV422, 2};
    case 6:
        return {AV_PIX_FMT_YUV444P, 3};
    case 7:
        return {AV_PIX_FMT_NV12, 2};
    case 8:
        return {AV_PIX_FMT_RGBA, 4};
    case 9:
        return {AV_PIX_FMT_BGRA, 4};
    case 10:
        return {AV_PIX_FMT_ARGB, 4};
    case 11:
        return {AV_PIX_FMT_ABGR, 4};
    default:
        return {AV_PIX_FMT_RGB24, 3};
    }
}

bool is_planar_420(AVPixelFormat f)
{
    return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P;
}

// The sum is taken in 64 bits so that it can be clamped instead of wrapping: 40000 becomes 32767
// and -40000 becomes -32768.
int16_t saturate16(int64_t v)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

bool is_mjpeg_family(AVCodecID id)
{
    return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MJPEGB || id == AV_CODEC_ID_LJPEG ||
           id == AV_CODEC_ID_JPEGLS || id == AV_CODEC_ID_JPEG2000;
}

// Decides only the loop_decode field. ffmpeg_dec_decode_next_audio_frame takes all frames of a
// packet whatever this says.
bool is_loop_decode_codec(AVCodecID id)
{
    return id == AV_CODEC_ID_AMR_NB || id == AV_CODEC_ID_AMR_WB || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_FLAC ||
           id == AV_CODEC_ID_COOK || id == AV_CODEC_ID_APE || id == AV_CODEC_ID_WMAPRO;
}

struct subtitle_kind {
    char letter;
    const char *label;
};

// The kind letter and report label of a subtitle codec; letter 0 when the
// codec is none of the known ones.
subtitle_kind subtitle_kind_of(const AVCodecParameters *par)
{
    switch (par->codec_id) {
    case AV_CODEC_ID_DVD_SUBTITLE:
        return {'v', "DVD_SUBTITLE"};
    case AV_CODEC_ID_DVB_SUBTITLE:
        return {'b', "DVB_SUBTITLE"};
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_WEBVTT:
        return {'t', "TEXT"};
    case AV_CODEC_ID_XSUB:
        return {'x', "XSUB"};
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
        return {'a', "SSA"};
    case AV_CODEC_ID_MOV_TEXT:
        return {'m', "MOV_TEXT"};
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
        return {'p', "HDMV_PGS_SUBTITLE"};
    case AV_CODEC_ID_DVB_TELETEXT:
        return {'d', "DVB_TELETEXT"};
    case AV_CODEC_ID_EIA_608:
        return {'c', "EIA_608"};
    default:
        // Looked at only when the codec id matched nothing above, so that a track known just by
        // its container tag still gets a kind.
        if (par->codec_tag == MKTAG('c', '6', '0', '8'))
            return {'c', "C608"};
        return {0, nullptr};
    }
}

void copy_text(char *dst, const char *src)
{
    if (src == nullptr)
        src = "";
    elm_strncpy(dst, ELM_REPORT_TEXT, src, ELM_REPORT_TEXT - 1);
}

// Returns an opened context that the caller owns, or null with nothing left allocated. The
// stream's parameters have to be copied in before the open, because decoders read their extradata,
// dimensions and sample layout while opening.
AVCodecContext *open_codec_context(AVStream *st, const AVCodec *codec)
{
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr)
        return nullptr;
    if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    // Tells the decoder the unit of the packet times, which the copied parameters do not carry.
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

int src_bytes_per_sample_of(AVSampleFormat f)
{
    switch (f) {
    case AV_SAMPLE_FMT_U8:
        return 1;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLTP:
        return 4;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
        return 8;
    default:
        return 2;
    }
}

// Opens the locator: "http://" through the engine's I/O, anything else by
// the library itself. 0 or a negative library code.
int open_input(ffmpeg_dec_ctx *d)
{
    if (!starts_with_http(d->locator))
        return avformat_open_input(&d->fmt, d->locator.c_str(), nullptr, nullptr);
    if (g_http.open == nullptr)
        return AVERROR(ENOSYS);
    auto *c = new (std::nothrow) ffmpeg_custom_io;
    if (c == nullptr)
        return AVERROR(ENOMEM);
    // The handle belongs to the record from here on; later failures go through close_custom_io,
    // which gives it back to the close hook.
    c->handle = g_http.open(d->locator.c_str());
    if (c->handle == nullptr) {
        delete c;
        return AVERROR(EIO);
    }
    // Has to come from av_malloc, because the library may free or reallocate this buffer itself.
    auto *buffer = static_cast<unsigned char *>(av_malloc(kAvioBufferSize));
    if (buffer != nullptr)
        c->avio = avio_alloc_context(buffer, kAvioBufferSize, 0, c, avio_read_cb, nullptr, avio_seek_cb);
    if (c->avio == nullptr) {
        // Without an avio context close_custom_io cannot reach the buffer, so it is freed by hand
        // first; av_free accepts the null of a failed allocation.
        av_free(buffer);
        close_custom_io(c);
        return AVERROR(ENOMEM);
    }
    c->avio->seekable = AVIO_SEEKABLE_NORMAL;
    d->fmt = avformat_alloc_context();
    if (d->fmt == nullptr) {
        close_custom_io(c);
        return AVERROR(ENOMEM);
    }
    d->fmt->pb = c->avio;
    // Makes the library leave pb alone when it closes the format context, so the I/O is freed
    // once, by close_custom_io.
    d->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    d->custom_io = c;
    const int rc = avformat_open_input(&d->fmt, d->locator.c_str(), nullptr, nullptr);
    if (rc < 0) {
        // The library freed the format context; the I/O is ours.
        d->fmt = nullptr;
        close_custom_io(c);
        d->custom_io = nullptr;
    }
    return rc;
}

// The FLV keyframe table from the medium's first bytes.
void take_flv_keyframes(ffmpeg_dec_ctx *d)
{
    const uint8_t *payload = nullptr;
    size_t payload_len = 0;
    if (d->custom_io != nullptr) {
        const std::vector<uint8_t> &head = d->custom_io->head;
        flv_read_keyframes_from_head(head.data(), head.size(), &d->keyframes);
        // The table is already filled at this point; this lookup only feeds the log line. The
        // minimum of 5 covers the five payload bytes it prints.
        if (flv_find_metadata_tag(head.data(), head.size(), &payload, &payload_len, nullptr) != 0 &&
            payload_len >= 5) {
            av_log(d->fmt, AV_LOG_ERROR, "\n\n  analyze_metadata start analyze header  %d ,%d ,%x,%x,%x,%x,%x,%d,%d,%d ",
                   static_cast<int>(payload_len), static_cast<int>(head.size()), payload[0], payload[1], payload[2],
                   payload[3], payload[4], 0, static_cast<int>(head.size()), static_cast<int>(head.size()));
        }
    } else {
        flv_read_keyframes_from_file(d->locator.c_str(), &d->keyframes);
    }
    av_log(d->fmt, AV_LOG_WARNING, "flv read packet:s->duz_flvmeta_count = %ld ,\n",
           static_cast<long>(d->keyframes.count));
}

} // namespace

int64_t ffmpeg_dec_packet_time(const ffmpeg_dec_ctx *d, const AVPacket *pkt, int64_t min_start)
{
    return packet_time(d, pkt, min_start);
}

// Cuts at the first question mark, so that query parameters do not reach the log: "movie.flv?x=1"
// becomes "movie.flv". A locator without one comes back whole.
std::string ffmpeg_loggable_locator(const std::string &locator)
{
    const size_t q = locator.find('?');
    return q == std::string::npos ? locator : locator.substr(0, q);
}

// Stores the functions for the callbacks above and, when a record is given, mirrors them there.
// The record's name for the size function is length.
void set_http_io_func(elm_io_callbacks *record, void *(*open)(const char *), void (*close)(void *),
                      int (*read)(void *, int, void *), int64_t (*size)(void *), int64_t (*seek)(int64_t, void *))
{
    g_http.open = open;
    g_http.close = close;
    g_http.read = read;
    g_http.size = size;
    g_http.seek = seek;
    if (record != nullptr) {
        record->open = open;
        record->close = close;
        record->read = read;
        record->length = size;
        record->seek = seek;
    }
}

// ---- Skip levels ------------------------------------------------------------------------

namespace {

// Both numbers are cast to AVDiscard in init_codec_skip_frame_level: 0 is the default, 8 drops
// non-reference pictures, 16 bidirectional ones, 32 all but key pictures and 48 everything. The
// frame value serves both the inverse transform and the whole picture.
struct skip_cell {
    uint8_t lf;
    uint8_t frame;
};
using skip_row = skip_cell[7];

// Rows: RV30, RV40, WMV1-3, VC-1, MPEG-4 part 2, H.264.
const skip_row kInitial[6] = {
    {{48, 0}, {48, 8}, {48, 8}, {48, 8}, {48, 8}, {48, 32}, {48, 32}},
    {{48, 8}, {48, 8}, {48, 8}, {48, 16}, {48, 16}, {48, 32}, {48, 32}},
    {{0, 0}, {16, 16}, {48, 16}, {32, 32}, {32, 32}, {32, 32}, {32, 32}},
    {{0, 0}, {16, 16}, {16, 16}, {32, 32}, {32, 32}, {32, 32}, {32, 32}},
    {{0, 0}, {0, 0}, {48, 0}, {48, 16}, {48, 16}, {48, 32}, {48, 32}},
    {{8, 8}, {8, 8}, {8, 8}, {8, 8}, {48, 8}, {48, 32}, {48, 32}},
};
const skip_row kDualCore[6] = {
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {48, 0}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {48, 0}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {32, 32}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {32, 32}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {48, 8}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {48, 32}},
};
const skip_row kTableA[6] = {
    {{48, 0}, {48, 8}, {48, 8}, {48, 8}, {48, 8}, {48, 32}, {48, 32}},
    {{48, 8}, {48, 8}, {48, 8}, {48, 8}, {48, 8}, {48, 32}, {48, 32}},
    {{0, 0}, {16, 16}, {16, 16}, {32, 32}, {32, 32}, {32, 32}, {32, 32}},
    {{0, 0}, {16, 16}, {16, 16}, {32, 32}, {32, 32}, {32, 32}, {32, 32}},
    {{0, 0}, {0, 0}, {48, 0}, {48, 8}, {48, 8}, {48, 32}, {48, 32}},
    {{0, 0}, {0, 0}, {0, 0}, {48, 8}, {48, 8}, {48, 32}, {48, 32}},
};
const skip_row kTableB[6] = {
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {48, 0}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {48, 0}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {32, 32}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {32, 32}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {48, 32}},
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {48, 32}},
};
// Pixel counts in rising order, one for each column of the tables. The search in
// ffmpeg_skip_levels_for stops at the first one not reached, so the order must be kept when values
// change.
const int64_t kInitialThresholds[7] = {168000, 307200, 374400, 480000, 921600, 1296000, 2073600};
const int64_t kDualThresholds[7] = {216000, 307200, 403200, 480000, 921600, 1296000, 2073600};

// The numbers index the rows of all four tables, so a new codec needs a row in each of them. -1
// means the codec has no row.
int skip_row_of(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_RV30:
        return 0;
    case AV_CODEC_ID_RV40:
        return 1;
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_WMV3:
        return 2;
    case AV_CODEC_ID_VC1:
        return 3;
    case AV_CODEC_ID_MPEG4:
        return 4;
    case AV_CODEC_ID_H264:
        return 5;
    default:
        return -1;
    }
}

} // namespace

// Picks a table by processor count and screen width, a column by picture size and a row by codec.
// Two processors win over any screen width; after that 1024 and wider takes table A, 640 to 1023
// table B, and narrower screens the initial one.
ffmpeg_skip_levels ffmpeg_skip_levels_for(AVCodecID codec, int width, int height, int cpu_count, int screen_width)
{
    const skip_row *table = kInitial;
    const int64_t *thresholds = kInitialThresholds;
    if (cpu_count == 2) {
        table = kDualCore;
        thresholds = kDualThresholds;
    } else if (screen_width >= 1024) {
        table = kTableA;
    } else if (screen_width >= 640) {
        table = kTableB;
    }
    ffmpeg_skip_levels out{0, 0, 0, false};
    if (width < 0 || height < 0)
        return out;
    // Widened before multiplying so that large dimensions cannot overflow an int.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    int level = 0;
    // The level is the number of thresholds reached, so it is one more than the column. On the
    // initial table 1280x720 gives 921600 pixels, which reaches five thresholds; column 4 of the
    // H.264 row is then {48, 8}.
    while (level < 7 && pixels >= thresholds[level])
        ++level;
    if (level == 0)
        return out;
    // Set even when the codec has no row. The levels then stay 0, and init_codec_skip_frame_level
    // writes the library's defaults into the context.
    out.changed = true;
    const int row = skip_row_of(codec);
    if (row < 0)
        return out;
    out.loop_filter = table[row][level - 1].lf;
    out.idct = table[row][level - 1].frame;
    out.frame = table[row][level - 1].frame;
    return out;
}

// Leaves the context as it is for pictures below the first threshold. The three fields tell the
// decoder what it may leave out to save time.
void init_codec_skip_frame_level(AVCodecID codec, int width, int height, AVCodecContext *ctx)
{
    const ffmpeg_skip_levels s = ffmpeg_skip_levels_for(codec, width, height, elm_get_cpu_count(),
                                                        elm_get_screen_width());
    if (!s.changed || ctx == nullptr)
        return;
    ctx->skip_loop_filter = static_cast<AVDiscard>(s.loop_filter);
    ctx->skip_idct = static_cast<AVDiscard>(s.idct);
    ctx->skip_frame = static_cast<AVDiscard>(s.frame);
}

// ---- Pure rules ------------------------------------------------------------------------------

int ffmpeg_late_budget(int64_t lateness_us)
{
    const int64_t ms = lateness_us / 1000;
    if (ms < 500)
        return 1;
    if (ms < 1000)
        return 2;
    if (ms < 1500)
        return 3;
    return 4;
}

// Keeps picture times rising. With last at 1000000, a time of 1005000 lies within 10000 of it and
// becomes 1025000, while 1010001 is kept. A time 60 seconds or more behind is taken as a real jump
// and passes unchanged. -1 means there is no earlier time.
int64_t ffmpeg_repair_video_ts(int64_t last, int64_t t)
{
    if (last != -1 && t <= last + 10000 && t > last - 60000000)
        return last + 25000;
    return t;
}

// A block that does not move past the last one is placed after it by its own playing time: 4096
// bytes at 176400 bytes per second add 23219 to last. Unlike the video rule this has no limit for
// backward jumps, so after a seek last must be -1 or the old time line would go on.
int64_t ffmpeg_repair_audio_ts(int64_t last, int64_t t, uint32_t len, int bytes_per_sec)
{
    if (last != -1 && t <= last + 1) {
        if (bytes_per_sec <= 0)
            return last;
        return last + static_cast<int64_t>(len) * 1000000 / bytes_per_sec;
    }
    return t;
}

// ---- The operations ----------------------------------------------------------------------------

int ffmpeg_dec_init(const elm_io_callbacks *io)
{
    if (io != nullptr) {
        // The decoder keeps the engine's functions as its HTTP input hooks.
        elm_io_callbacks copy = *io;
        // The setter writes into its record, and the caller's is const, so it gets a local copy.
        set_http_io_func(&copy, io->open, io->close, io->read, io->length, io->seek);
    }
    return 1;
}

// Only remembers the locator; nothing is opened before ffmpeg_dec_analyze_info. A null url becomes
// an empty locator.
void *ffmpeg_dec_create(int, const char *url, elm_obj *owner)
{
    auto *d = new (std::nothrow) ffmpeg_dec_ctx;
    if (d == nullptr)
        return nullptr;
    d->owner = owner;
    d->locator = url != nullptr ? url : "";
    // A provisional value taken from the scheme; analyze_info replaces it after looking at the
    // first bytes.
    d->flv = starts_with_http(d->locator) ? 1 : 0;
    return d;
}

// Does not call ffmpeg_dec_close, where the library contexts and the network handle are explicitly
// released.
void ffmpeg_dec_destroy(void *dec)
{
    delete static_cast<ffmpeg_dec_ctx *>(dec);
}

// Returns 1, or 0 with a code in error: 65535 for a null decoder, 518 when opening fails, 769 when
// no usable stream or codec is found, 2049 when memory runs out. On success error is not written.
// A failure leaves what was opened so far in the context, to be released by ffmpeg_dec_close.
int ffmpeg_dec_analyze_info(void *dec, int, int, int *error)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    auto fail = [error](int code) {
        if (error != nullptr && code != 0)
            *error = code;
        return 0;
    };
    if (d == nullptr)
        return fail(65535);
    d->keyframes = flv_keyframe_table{};
    // 1. Open.
    if (open_input(d) < 0)
        return fail(518);
    // 2. Format name into the play report.
    copy_text(g_report_movie_play_info.container, d->fmt->iformat->name);
    // 3. FLV flag from the first bytes of the input buffer.
    d->flv = 0;
    if (d->fmt->pb != nullptr && d->fmt->pb->buffer != nullptr && d->fmt->pb->buffer_size >= 9) {
        const unsigned char *b = d->fmt->pb->buffer;
        // Bytes 5 to 8 of an FLV header are its big-endian length, usually 0 0 0 9: the highest
        // must be zero and the rest not all zero. The look has to come before the stream probing
        // below, whose reads refill this buffer.
        if (b[0] == 'F' && b[1] == 'L' && b[2] == 'V' && static_cast<signed char>(b[3]) <= 4 && b[5] == 0 &&
            (b[6] != 0 || b[7] != 0 || b[8] != 0))
            d->flv = 1;
    }
    // 4. Stream information; the format dump without the locator's query.
    if (avformat_find_stream_info(d->fmt, nullptr) < 0)
        return fail(769);
    av_dump_format(d->fmt, 0, ffmpeg_loggable_locator(d->locator).c_str(), 0);
    // 5. Reset.
    d->hw_last_video_ts = d->last_video_ts = d->last_audio_ts = -1;
    d->duration = 0;
    d->read_retry = kReadRetries;
    d->video_index = d->audio_index = d->subtitle_index = -1;
    d->subtitle_count = 0;
    d->first_subtitle_index = 0;
    // 6. Streams.
    for (unsigned i = 0; i < d->fmt->nb_streams; ++i) {
        const AVCodecParameters *par = d->fmt->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && d->video_stream == nullptr && d->video_index == -1) {
            // Only the first video stream counts; an MJPEG-family one (a
            // cover picture) means no video at all.
            d->video_index = is_mjpeg_family(par->codec_id) ? -2 : static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && d->audio_index == -1) {
            d->audio_index = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            // The first subtitle stream is the one selected. Its index and the count later form
            // the range that ffmpeg_dec_analyze_inner_subtitle_info accepts.
            if (d->subtitle_count == 0) {
                d->subtitle_index = static_cast<int>(i);
                d->first_subtitle_index = static_cast<int>(i);
            }
            ++d->subtitle_count;
        }
    }
    // The -2 kept later video streams from being chosen in the loop; from here on -1 is the only
    // mark for a missing stream.
    if (d->video_index == -2)
        d->video_index = -1;
    // 7.
    if (d->video_index < 0 && d->audio_index < 0)
        return fail(769);
    // 8.
    if (d->video_index >= 0) {
        d->video_stream = d->fmt->streams[d->video_index];
        if (d->video_stream->codecpar->codec_id == AV_CODEC_ID_NONE)
            return fail(769);
        d->video_codec = avcodec_find_decoder(d->video_stream->codecpar->codec_id);
    }
    if (d->audio_index >= 0) {
        d->audio_stream = d->fmt->streams[d->audio_index];
        const AVCodecID id = d->audio_stream->codecpar->codec_id;
        // The stream stays selected and its packets are still queued, but with audio_off set the
        // audio decode returns null for each of them.
        if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_MLP || id == AV_CODEC_ID_EAC3)
            d->audio_off = 1;
        d->audio_codec = avcodec_find_decoder(id);
    }
    if (d->subtitle_index >= 0) {
        d->subtitle_stream = d->fmt->streams[d->subtitle_index];
        d->subtitle_codec = avcodec_find_decoder(d->subtitle_stream->codecpar->codec_id);
    }
    // 9.
    if (d->video_stream != nullptr) {
        d->video_codec_id = d->video_stream->codecpar->codec_id;
        if (d->video_codec_id == AV_CODEC_ID_ANSI)
            return fail(769);
    }
    if (d->audio_stream != nullptr) {
        d->audio_codec_id = d->audio_stream->codecpar->codec_id;
        d->loop_decode = is_loop_decode_codec(d->audio_codec_id) ? 1 : 0;
    }
    // 10. Inner subtitle record.
    if (d->subtitle_stream != nullptr) {
        const AVCodecParameters *par = d->subtitle_stream->codecpar;
        d->subtitle_codec_id = par->codec_id;
        const subtitle_kind kind = subtitle_kind_of(par);
        if (kind.letter != 0) {
            auto *rec = new (std::nothrow) ffmpeg_inner_subtitle;
            if (rec == nullptr)
                return fail(2049);
            rec->stream_index = d->subtitle_index;
            rec->kind = kind.letter;
            // Copied, because the bytes belong to the format context and go away when it is
            // closed.
            if (par->extradata != nullptr && par->extradata_size > 0)
                rec->extradata.assign(par->extradata, par->extradata + par->extradata_size);
            rec->default_flag = d->subtitle_stream->disposition & 1;
            delete d->inner_subtitle;
            d->inner_subtitle = rec;
        }
    }
    // 11.
    d->bit_rate = d->fmt->bit_rate;
    // A negative answer, given when the size is unknown, is stored as 0.
    d->file_size = d->fmt->pb != nullptr ? std::max<int64_t>(0, avio_size(d->fmt->pb)) : 0;
    // 12.
    if (d->video_codec == nullptr && d->audio_codec == nullptr)
        return fail(769);
    // AV_NOPTS_VALUE is the smallest 64-bit number, so an unknown duration is negative and loses
    // against a known one below.
    int64_t video_duration = AV_NOPTS_VALUE;
    int64_t audio_duration = AV_NOPTS_VALUE;
    // 13. Video decoder.
    if (d->video_codec != nullptr)
        d->video_ctx = open_codec_context(d->video_stream, d->video_codec);
    // Covers both a missing decoder and one that would not open. The medium goes on without
    // pictures: with the index at -1 its packets are discarded and seeks follow the audio stream,
    // although video_stream stays set.
    if (d->video_stream != nullptr && d->video_ctx == nullptr) {
        d->video_index = -1;
        video_duration = 0;
    } else if (d->video_ctx != nullptr) {
        d->frame = av_frame_alloc();
        // A spare target for pictures that are received only to be passed over.
        d->held_picture = av_frame_alloc();
        if (d->frame == nullptr || d->held_picture == nullptr)
            return fail(2049);
        d->src_pix_fmt = d->video_ctx->pix_fmt;
        // Output rows are cut to a multiple of 8: 854 becomes 848. d->width keeps the true width
        // until the end of this function, because the skip levels and the reported resolution use
        // it.
        const int w8 = d->video_ctx->width / 8 * 8;
        d->dst_picture_size = av_image_get_buffer_size(d->dst_pix_fmt, w8, d->video_ctx->height, 1);
        if (d->src_pix_fmt != AV_PIX_FMT_NONE && d->video_ctx->width > 0 && d->video_ctx->height > 0)
            d->sws = sws_getContext(d->video_ctx->width, d->video_ctx->height, d->src_pix_fmt, w8,
                                    d->video_ctx->height, d->dst_pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        d->width = d->video_ctx->width;
        d->height = d->video_ctx->height;
        if (d->flv == 0)
            init_codec_skip_frame_level(d->video_codec_id, d->width, d->height, d->video_ctx);
        char size_text[ELM_REPORT_TEXT];
        elm_sprintf(size_text, sizeof size_text, "%dx%d", d->width, d->height);
        copy_text(g_report_movie_play_info.resolution, size_text);
        copy_text(g_report_movie_play_info.codec, d->video_codec->name);
        g_report_movie_play_info.frame_figure = std::max(d->video_ctx->keyint_min, d->video_ctx->refs);
        video_duration = d->video_stream->duration;
    }
    // 14. Audio decoder.
    if (d->audio_codec != nullptr)
        d->audio_ctx = open_codec_context(d->audio_stream, d->audio_codec);
    if (d->audio_stream != nullptr && d->audio_ctx == nullptr) {
        d->audio_index = -1;
        audio_duration = 0;
    } else if (d->audio_ctx != nullptr) {
        d->sample_rate = d->audio_ctx->sample_rate;
        d->channels = d->audio_ctx->ch_layout.nb_channels;
        // Describes the output, not the source: 16-bit samples and at most two channels, since
        // append_audio_frame mixes more down to stereo. 44100 Hz stereo gives 176400.
        d->bytes_per_sec = d->sample_rate * 2 * std::min(d->channels, 2);
        d->audio_frame = av_frame_alloc();
        if (d->audio_frame == nullptr)
            return fail(2049);
        // Reserves only; the vector's size still grows in append_audio_frame, which must resize
        // before it writes.
        d->audio_buffer.reserve(d->audio_capacity);
        if (d->audio_ctx->sample_fmt != AV_SAMPLE_FMT_S16)
            d->src_bytes_per_sample = src_bytes_per_sample_of(d->audio_ctx->sample_fmt);
        audio_duration = d->audio_stream->duration;
    }
    // 15.
    if (d->subtitle_codec != nullptr)
        d->subtitle_ctx = open_codec_context(d->subtitle_stream, d->subtitle_codec);
    d->analysed = 1;
    // 16. Duration in ticks of the duration stream.
    int64_t winner = video_duration;
    // The duration is kept in ticks of this stream, so the two fields have to change together or
    // ffmpeg_dec_get_length_by_seconds converts with the wrong time base.
    d->duration_stream = d->video_index;
    if (d->video_index < 0 || (d->audio_index >= 0 && audio_duration > video_duration)) {
        if (d->audio_index >= 0) {
            winner = audio_duration;
            d->duration_stream = d->audio_index;
        }
    }
    if (d->duration_stream < 0)
        winner = 0;
    if (winner < 0) {
        const int64_t value = d->fmt->duration >= 0 ? d->fmt->duration : winner;
        if (value <= -1000) {
            // Neither the streams nor the container know it: 36000 ticks
            // of the stream's time base taken as seconds, kept as ticks.
            const AVRational tb = d->fmt->streams[d->duration_stream]->time_base;
            d->duration = tb.den != 0 ? av_rescale(36000, tb.num, tb.den) : 0;
        } else {
            d->duration = value / 1000;
        }
    } else {
        d->duration = winner;
    }
    // 17. Microseconds; the FLV keyframe table.
    d->duration_us = ffmpeg_dec_get_length_by_seconds(d) * 1000000;
    if (std::strcmp(d->fmt->iformat->name, "flv") == 0)
        take_flv_keyframes(d);
    if (ffmpeg_dec_get_length_by_seconds(d) <= 0 && d->flv != 0 && d->keyframes.count != 0) {
        // An FLV medium without a length of its own takes the time of its last keyframe. The table
        // holds seconds: 12.5 gives 12500000 microseconds and 12500 ticks, matching the
        // milliseconds FLV streams count in.
        d->duration_us = static_cast<int64_t>(d->keyframes.times[d->keyframes.count - 1] * 1000000);
        d->duration = d->duration_us / 1000;
    }
    // 18.
    set_flv_ffmpeg_seek_mode(d->keyframes.count > 3 ? 1 : 0);
    // 19.
    d->width = d->width / 8 * 8;
    return 1;
}

// Releases everything the analysis and the decoding built and clears the pointers, so a second
// call finds nothing to free. The context itself stays for ffmpeg_dec_destroy.
void ffmpeg_dec_close(void *dec)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    if (d == nullptr)
        return;
    d->keyframes = flv_keyframe_table{};
    avcodec_free_context(&d->video_ctx);
    avcodec_free_context(&d->audio_ctx);
    avcodec_free_context(&d->subtitle_ctx);
    av_frame_free(&d->frame);
    av_frame_free(&d->held_picture);
    av_frame_free(&d->audio_frame);
    av_packet_free(&d->read_packet);
    // The swap gives the memory back, which clear would not. audio_capacity keeps its value;
    // append_audio_frame compares it with the vector's size and so allocates again.
    std::vector<uint8_t>().swap(d->audio_buffer);
    d->audio_len = 0;
    delete d->inner_subtitle;
    d->inner_subtitle = nullptr;
    if (d->fmt != nullptr)
        avformat_close_input(&d->fmt);
    // After the format context, which reads through this I/O as long as it is open.
    close_custom_io(d->custom_io);
    d->custom_io = nullptr;
    sws_freeContext(d->sws);
    d->sws = nullptr;
    swr_free(&d->swr);
    // These pointed into the format context and would dangle now.
    d->video_stream = d->audio_stream = d->subtitle_stream = nullptr;
}

// Converts the stored ticks and rounds down: 90700 ticks of 1/1000 give 90. Returns 0 when there
// is no medium, no duration stream or no valid time base.
int64_t ffmpeg_dec_get_length_by_seconds(void *dec)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    if (d == nullptr || d->fmt == nullptr || d->duration_stream < 0 ||
        d->duration_stream >= static_cast<int>(d->fmt->nb_streams))
        return 0;
    const AVRational tb = d->fmt->streams[d->duration_stream]->time_base;
    if (tb.den == 0)
        return 0;
    return av_rescale_rnd(d->duration, tb.num, tb.den, AV_ROUND_DOWN);
}

// Moves to a whole second counted from the start of the medium, on the video stream if it is
// usable, otherwise on audio. The result is the requested time in microseconds, with negative
// requests giving 0; it does not tell whether the demuxer moved.
int64_t ffmpeg_dec_seek(void *dec, int64_t seconds)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    if (d == nullptr || d->fmt == nullptr)
        return 0;
    d->read_retry = kReadRetries;
    AVStream *st = d->video_stream != nullptr && d->video_index >= 0 ? d->video_stream : d->audio_stream;
    const int index = d->video_stream != nullptr && d->video_index >= 0 ? d->video_index : d->audio_index;
    if (st == nullptr || index < 0)
        return 0;
    // Forgets the last times; otherwise the repair rules would take the earlier times after a
    // backward seek for stale ones and push them forward.
    d->hw_last_video_ts = d->last_video_ts = d->last_audio_ts = -1;
    const int64_t start = d->fmt->start_time;
    // Packets carry the container's start time, so it is added to the target in whole seconds.
    // With a start of 1400000, second 10 becomes 11, which is 990000 in a time base of 1/90000.
    const int64_t start_offset = start != AV_NOPTS_VALUE && start > -1000000 ? start / 1000000 : 0;
    const int64_t target = av_rescale_q(seconds + start_offset, AVRational{1, 1}, st->time_base);
    // A seek after the end of the medium has to clear this mark, or reading could still report the
    // end.
    if (d->fmt->pb != nullptr)
        d->fmt->pb->eof_reached = 0;
    d->eof = 0;
    bool done = false;
    if (std::strcmp(d->fmt->iformat->name, "flv") == 0 && __atomic_load_n(&g_bflv_ffmpeg_seek_mode, __ATOMIC_ACQUIRE) == 0) {
        // Seeking by the keyframe table: a plain byte seek to the tag of the
        // keyframe after the target.
        const int64_t pos = flv_table_seek_position(&d->keyframes, (seconds + start_offset) * 1000);
        if (pos >= 0 && d->fmt->pb != nullptr) {
            done = avio_seek(d->fmt->pb, pos, SEEK_SET) >= 0;
            // The byte seek went past the demuxer, so packets and parser state it still holds from
            // the old position are dropped here.
            avformat_flush(d->fmt);
        }
    } else {
        done = av_seek_frame(d->fmt, index, target, 0) >= 0;
        if (!done && target == 0)
            done = av_seek_frame(d->fmt, index, 0, 0) >= 0;
    }
    // Reference pictures and samples from the old place must not mix with the new packets. When
    // the seek failed, reading goes on where it was and the decoders keep their state.
    if (done) {
        if (d->video_ctx != nullptr)
            avcodec_flush_buffers(d->video_ctx);
        if (d->audio_ctx != nullptr)
            avcodec_flush_buffers(d->audio_ctx);
    }
    d->last_seek_target = target;
    return seconds < 0 ? 0 : seconds * 1000000;
}

// Gives the time in milliseconds of the first keyframe at or after a file position, -1 without a
// table and -2 at or beyond the last keyframe. The search relies on positions in rising order.
int64_t ffmpeg_dec_get_keytimes_by_filepos(void *dec, uint32_t position)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    if (d == nullptr || d->keyframes.count == 0)
        return -1;
    const flv_keyframe_table &k = d->keyframes;
    if (position <= flv_position_u32(k.positions[0]))
        return flv_time_ms(k.times[0]);
    if (position >= flv_position_u32(k.positions[k.count - 1]))
        return -2;
    uint32_t lo = 0;
    uint32_t hi = k.count - 1;
    // With keyframes at 100, 500 and 900, position 600 moves lo past 500 and ends at 900, while
    // position 500 ends at 500 itself. The range checks above ensure that an answer exists, so the
    // loop cannot run off the table.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (flv_position_u32(k.positions[mid]) >= position)
            hi = mid;
        else
            lo = mid + 1;
    }
    return flv_time_ms(k.times[lo]);
}

// One call moves at most one packet from the demuxer to a queue. 0 means call again, whether or
// not a packet was queued, and -1 means stop.
int ffmpeg_dec_separate_packet(void *dec, elm_queue_new *video, elm_queue_new *audio, elm_queue_new *subtitle)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    if (d == nullptr || d->fmt == nullptr || video == nullptr || audio == nullptr || subtitle == nullptr)
        return -1;
    // Checked before the read, so that no packet is taken from the demuxer without room for it.
    // One full queue holds up all three, because the type of the next packet is not known yet.
    if (queue_is_full_new(video) || queue_is_full_new(audio) || queue_is_full_new(subtitle)) {
        elm_sleep(50000);
        return 0;
    }
    if (d->read_packet == nullptr)
        d->read_packet = av_packet_alloc();
    if (d->read_packet == nullptr)
        return -1;
    // The end of the medium and a passing failure look alike here, so the end is reported only
    // after the retries are used up.
    if (av_read_frame(d->fmt, d->read_packet) < 0) {
        if (d->read_retry > 0) {
            --d->read_retry;
            return 0;
        }
        d->read_retry = kReadRetries;
        return -1;
    }
    d->read_retry = kReadRetries;
    AVPacket *pkt = d->read_packet;
    elm_queue_new *target = nullptr;
    if (pkt->stream_index == d->video_index && d->video_index >= 0) {
        target = video;
    } else if (pkt->stream_index == d->audio_index && d->audio_index >= 0) {
        target = audio;
    } else if (pkt->stream_index == d->subtitle_index && d->subtitle_index >= 0) {
        // Inner subtitles are queued only while the owner's kind is 1 or 2, the values
        // ffmpeg_dec_analyze_inner_subtitle_info stores. A decoder without an owner queues them
        // always.
        const int kind = d->owner != nullptr ? elm_ld(d->owner->subtitle_kind) : 1;
        if (d->owner == nullptr || kind == 1 || kind == 2)
            target = subtitle;
    }
    if (target == nullptr) {
        av_packet_unref(pkt);
        return 0;
    }
    // The queued packet owns its data (with the library's padding) and
    // keeps the side data: it takes over the demuxer's reference.
    AVPacket *copy = av_packet_alloc();
    // The move below needs data with a reference count; a packet that only borrows its bytes is
    // given its own copy here. On failure the packet is dropped and reading goes on.
    if (copy == nullptr || av_packet_make_refcounted(pkt) < 0) {
        av_packet_free(&copy);
        av_packet_unref(pkt);
        return 0;
    }
    av_packet_move_ref(copy, pkt);
    // Once queued, the packet is released through ffmpeg_dec_free_packet. A refused one still
    // belongs to this function and is freed.
    if (queue_push_new(target, copy) != 0)
        av_packet_free(&copy);
    return 0;
}

// Clears only its local pointer; the caller's copy is dangling afterwards.
void ffmpeg_dec_free_packet(void *packet)
{
    auto *pkt = static_cast<AVPacket *>(packet);
    av_packet_free(&pkt);
}

// Gives the packet's own time, without the repair the decode functions apply, so it can differ
// from the time of the frame. Subtitle packets and packets without a time answer -1 and leave ts
// alone.
int ffmpeg_dec_get_packet_ts(void *dec, void *packet, int64_t *ts)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    auto *pkt = static_cast<AVPacket *>(packet);
    if (d == nullptr || pkt == nullptr || ts == nullptr)
        return -1;
    if (pkt->stream_index != d->video_index && pkt->stream_index != d->audio_index)
        return -1;
    const int64_t t = packet_time(d, pkt, 1);
    if (t == INT64_MIN)
        return -1;
    *ts = t;
    return 0;
}

elm_video_frame *ffmpeg_dec_decode_next_video_frame(void *dec, void *packet, elm_frame_buffer_provider provider,
                                                    elm_obj *obj)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    auto *pkt = static_cast<AVPacket *>(packet);
    // Stored before anything can fail, so that -1 tells a reader that this call yielded no
    // picture. A picture that is decoded but dropped as late leaves its time here instead.
    if (obj != nullptr)
        elm_st(obj->last_decoded_video_ts, static_cast<int64_t>(-1));
    if (d == nullptr || d->video_ctx == nullptr || pkt == nullptr)
        return nullptr;
    int64_t t = packet_time(d, pkt, 0);
    // A packet without a time repeats the last one, which the repair below then moves on by 25000;
    // the very first starts at 0.
    if (t == INT64_MIN)
        t = d->last_video_ts != -1 ? d->last_video_ts : 0;
    const int64_t T = ffmpeg_repair_video_ts(d->last_video_ts, t);
    // Advances even if no picture comes out. The picture returned below carries the time of the
    // packet given in this call.
    d->last_video_ts = T;
    // At most one picture per call. A picture the decoder still holds is
    // taken before the packet goes in, so that no packet is refused; the
    // picture this packet completes then comes out at the next call.
    bool have = avcodec_receive_frame(d->video_ctx, d->frame) >= 0;
    int rc = avcodec_send_packet(d->video_ctx, pkt);
    // The library refuses a packet until its waiting output is taken. The first picture goes to
    // d->frame and further ones to the spare, so the one to be delivered is not overwritten. A
    // failed receive ends the loop, which would otherwise never finish.
    while (rc == AVERROR(EAGAIN)) {
        // More than one picture was waiting: the extra one is passed over.
        AVFrame *into = have ? d->held_picture : d->frame;
        if (avcodec_receive_frame(d->video_ctx, into) < 0)
            break;
        if (into == d->held_picture)
            av_frame_unref(d->held_picture);
        have = true;
        rc = avcodec_send_packet(d->video_ctx, pkt);
    }
    if (!have)
        have = avcodec_receive_frame(d->video_ctx, d->frame) >= 0;
    d->got_picture = have ? 1 : 0;
    if (!have)
        return nullptr;
    if (obj != nullptr) {
        elm_st(obj->last_decoded_video_ts, T);
        // Late pictures are dropped against the audio clock, in runs whose
        // length grows with the lateness; one is delivered after each run.
        const int64_t D = elm_ld(obj->cur_audio_ts) + 5000 - T;
        // A picture up to 5000 microseconds ahead of the audio already counts as late. With audio
        // at 2000000 and T at 1300000, D is 705000 and the budget 2: once a run starts, two
        // pictures are dropped, the third is delivered and the count returns to 0.
        if (D > 0 && obj->skip_count < obj->skip_budget) {
            obj->skip_budget = ffmpeg_late_budget(D);
            ++obj->skip_count;
            av_frame_unref(d->frame);
            return nullptr;
        }
        obj->skip_count = 0;
    }
    elm_video_frame *out = nullptr;
    // The output buffer comes from the provider, which answers 0 when it filled in a frame.
    // Without one the picture is lost, and d->frame is emptied for the next call.
    if (provider == nullptr || provider(obj, &out, 0) != 0 || out == nullptr) {
        av_frame_unref(d->frame);
        return nullptr;
    }
    // A failed conversion gives a length of 0. The frame is returned all the same, so the
    // provider's buffer reaches the caller.
    out->info.len = static_cast<uint32_t>(ffmpeg_dec_get_video_frame(d, out, d->dst_frame_type));
    out->info.ts = T;
    av_frame_unref(d->frame);
    return out;
}

// Writes d->frame into the buffer in the requested type and returns the length, or 0 when nothing
// usable was written. The scaler and output format are kept between calls and rebuilt only when
// the type changes or the stream first becomes narrower than the output.
int ffmpeg_dec_get_video_frame(ffmpeg_dec_ctx *d, elm_video_frame *dst, int frame_type)
{
    if (d == nullptr || d->frame == nullptr || dst == nullptr || dst->info.data == nullptr)
        return 0;
    AVFrame *f = d->frame;
    const int coded_width = d->video_ctx != nullptr ? d->video_ctx->width : f->width;
    bool reconfigure = frame_type != d->last_frame_type;
    // A one-way switch: once the coded width has fallen below the output width, plain row copies
    // would leave a gap at the right, so all later pictures go through a conversion.
    if (!d->width_shrunk && coded_width < d->width) {
        d->width_shrunk = 1;
        reconfigure = true;
    }
    const AVPixelFormat src_fmt = static_cast<AVPixelFormat>(f->format);
    if (reconfigure) {
        d->last_frame_type = frame_type;
        const frame_format ff = format_of_frame_type(frame_type);
        d->dst_pix_fmt = ff.fmt;
        d->dst_size_factor = ff.factor;
        sws_freeContext(d->sws);
        d->sws = nullptr;
        // Planar 4:2:0 to the same layout needs only row copies, so no scaler is built for it.
        if (!(frame_type == 3 && is_planar_420(src_fmt) && !d->width_shrunk)) {
            d->sws = sws_getContext(coded_width, d->height, src_fmt, d->width, d->height, d->dst_pix_fmt, SWS_BICUBIC,
                                    nullptr, nullptr, nullptr);
            if (d->sws == nullptr)
                return 0;
        }
    }
    uint8_t *dst_data[4] = {};
    int dst_linesize[4] = {};
    if (av_image_fill_arrays(dst_data, dst_linesize, static_cast<uint8_t *>(dst->info.data), d->dst_pix_fmt,
                             d->width, d->height, 1) < 0)
        return 0;
    // Every copy stays within the buffer's rows and columns, also when the
    // stream's picture grew after the buffers were sized.
    const int needed = av_image_get_buffer_size(d->dst_pix_fmt, d->width, d->height, 1);
    // Tested before any pixel is written, since the buffer may have been sized for a smaller
    // picture or another format.
    if (needed < 0 || static_cast<uint32_t>(needed) > dst->capacity)
        return 0;
    int height = std::min(f->height, d->height);
    if (frame_type == 3 && !d->width_shrunk && is_planar_420(src_fmt)) {
        // One chroma row serves two luma rows, so an odd last row is left out to keep the planes
        // in step.
        height &= ~1;
        const int luma = std::min(dst_linesize[0], f->width);
        const int chroma_w = std::min(dst_linesize[1], (f->width + 1) / 2);
        // Copied row by row, because the decoder's rows may be padded while the output is packed
        // with an alignment of 1.
        for (int y = 0; y < height; ++y)
            std::memcpy(dst_data[0] + static_cast<ptrdiff_t>(y) * dst_linesize[0],
                        f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], luma);
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < height / 2; ++y)
                std::memcpy(dst_data[p] + static_cast<ptrdiff_t>(y) * dst_linesize[p],
                            f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p], chroma_w);
    } else if (const rgb_converter convert = elm_rgba_converter_for(src_fmt, d->dst_pix_fmt, coded_width, f->height,
                                                                      d->width, d->height, SWS_BICUBIC)) {
        // RGBA of the picture's own size: the engine's converters.
        rgb_convert_context c{src_fmt, d->width, d->height};
        int src_stride[4] = {f->linesize[0], f->linesize[1], f->linesize[2], f->linesize[3]};
        convert(&c, f->data, src_stride, 0, height, dst_data, dst_linesize);
    } else {
        if (d->sws == nullptr)
            return 0;
        if (sws_scale(d->sws, f->data, f->linesize, 0, height, dst_data, dst_linesize) <= 0)
            return 0;
    }
    // Counts the rows converted, not the rows of the buffer: type 8 at 640x480 gives 480 * 640 * 4
    // = 1228800.
    return height * d->width * d->dst_size_factor;
}

namespace {

// Converts one decoded audio frame to interleaved signed 16-bit at the end
// of the decode buffer; false on failure.
bool append_audio_frame(ffmpeg_dec_ctx *d, AVFrame *f)
{
    const int ch = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : d->channels;
    // An empty frame is no failure; the remaining frames of the packet are still wanted.
    if (ch <= 0 || f->nb_samples <= 0)
        return true;
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
    size_t out_samples = static_cast<size_t>(f->nb_samples);
    if (fmt != AV_SAMPLE_FMT_S16) {
        // Built from the first frame that needs it and kept until close. Input and output share
        // rate and layout, so only the sample format changes here; the channels are mixed further
        // down.
        if (d->swr == nullptr) {
            AVChannelLayout layout;
            av_channel_layout_default(&layout, ch);
            if (swr_alloc_set_opts2(&d->swr, &layout, AV_SAMPLE_FMT_S16, f->sample_rate, &layout, fmt,
                                    f->sample_rate, 0, nullptr) < 0 ||
                swr_init(d->swr) < 0) {
                swr_free(&d->swr);
                av_channel_layout_uninit(&layout);
                return false;
            }
            av_channel_layout_uninit(&layout);
        }
        // An upper bound that includes samples the resampler still holds; the true count comes
        // from swr_convert.
        out_samples = static_cast<size_t>(swr_get_out_samples(d->swr, f->nb_samples));
    }
    const size_t need = d->audio_len + out_samples * ch * 2;
    // Grows in fixed steps: a capacity of 192000 and a need of 200000 give 384000. The need is
    // computed before the mix to stereo, because all channels are first written out side by side.
    while (d->audio_capacity < need)
        d->audio_capacity += kAudioGrow;
    if (d->audio_buffer.size() < d->audio_capacity)
        d->audio_buffer.resize(d->audio_capacity);
    // Taken only after the resize, which may move the buffer.
    uint8_t *out = d->audio_buffer.data() + d->audio_len;
    size_t produced_bytes = 0;
    if (fmt == AV_SAMPLE_FMT_S16) {
        produced_bytes = static_cast<size_t>(f->nb_samples) * ch * 2;
        std::memcpy(out, f->data[0], produced_bytes);
    } else {
        const int n = swr_convert(d->swr, &out, static_cast<int>(out_samples),
                                  const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
        if (n < 0)
            return false;
        produced_bytes = static_cast<size_t>(n) * ch * 2;
    }
    if (ch > 2) {
        // Mixed down to stereo: 3 times the mean of the channels, saturated.
        auto *s = reinterpret_cast<int16_t *>(out);
        const size_t frames = produced_bytes / (static_cast<size_t>(ch) * 2);
        // Works in place: frame i is read in full before its two samples are written, and with
        // more than two channels the writes never reach a frame not yet read. Six channels of 1000
        // each sum to 6000 and give 3000 on both sides.
        for (size_t i = 0; i < frames; ++i) {
            int64_t sum = 0;
            for (int c = 0; c < ch; ++c)
                sum += s[i * ch + c];
            const int16_t v = saturate16(3 * sum / ch);
            s[i * 2] = v;
            s[i * 2 + 1] = v;
        }
        produced_bytes = frames * 4;
    }
    // Counted only after a successful conversion, so the next frame is appended directly behind
    // this one.
    d->audio_len += static_cast<uint32_t>(produced_bytes);
    return true;
}

} // namespace

// Joins all frames of one packet into a single block with one time. The block is a separate copy,
// since the next call overwrites the decode buffer; the caller releases it with
// elm_audio_frame_free.
elm_audio_frame *ffmpeg_dec_decode_next_audio_frame(void *dec, void *packet)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    auto *pkt = static_cast<AVPacket *>(packet);
    if (d == nullptr || d->audio_off != 0 || d->audio_ctx == nullptr || pkt == nullptr)
        return nullptr;
    d->audio_len = 0;
    // Every frame the packet yields is converted (the loop decode).
    int rc = avcodec_send_packet(d->audio_ctx, pkt);
    // When the decoder refuses the packet because output is waiting, the loop below empties it and
    // the packet is sent again afterwards. Its own samples then come out at the next call.
    bool ok = rc >= 0 || rc == AVERROR(EAGAIN);
    while (ok && avcodec_receive_frame(d->audio_ctx, d->audio_frame) >= 0) {
        ok = append_audio_frame(d, d->audio_frame);
        av_frame_unref(d->audio_frame);
    }
    if (rc == AVERROR(EAGAIN))
        avcodec_send_packet(d->audio_ctx, pkt);
    d->audio_result = ok ? static_cast<int>(d->audio_len) : -1;
    if (!ok || d->audio_len < 1) {
        d->audio_len = 0;
        return nullptr;
    }
    int64_t t = packet_time(d, pkt, 0);
    if (t == INT64_MIN)
        t = d->last_audio_ts != -1 ? d->last_audio_ts : 0;
    // Needs the final byte count after the mix to stereo, because bytes_per_sec describes that
    // output too.
    const int64_t ts = ffmpeg_repair_audio_ts(d->last_audio_ts, t, d->audio_len, d->bytes_per_sec);
    d->last_audio_ts = ts;
    auto *rec = static_cast<elm_audio_frame *>(std::calloc(1, sizeof(elm_audio_frame)));
    if (rec == nullptr)
        return nullptr;
    rec->data = static_cast<uint8_t *>(std::malloc(d->audio_len));
    if (rec->data == nullptr) {
        std::free(rec);
        return nullptr;
    }
    std::memcpy(rec->data, d->audio_buffer.data(), d->audio_len);
    rec->len = d->audio_len;
    rec->ts = ts;
    rec->bytes_per_sec = d->bytes_per_sec;
    // Playing time in microseconds: 4096 bytes at 176400 bytes per second give 23219. An unknown
    // rate gives 0 instead of a division by zero.
    rec->duration = d->bytes_per_sec > 0 ? static_cast<int64_t>(d->audio_len) * 1000000 / d->bytes_per_sec : 0;
    return rec;
}

// The type behind out depends on the key: an int for 1 and an elm_video_plane for 0. Other keys
// answer -2, but only when both the decoder and out are given; otherwise the answer is 0.
int ffmpeg_dec_get_value(void *dec, int key, void *out)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    if (key == 1) {
        // A fact of the system, answered with or without a medium.
        if (out != nullptr)
            *static_cast<int *>(out) = dec_enable_hardware_decode() == 0 ? 1 : dec_get_hardware_broken();
        return 0;
    }
    if (d == nullptr || out == nullptr)
        return 0;
    if (key != 0)
        return -2;
    auto *plane = static_cast<elm_video_plane *>(out);
    plane->width = d->width;
    plane->height = d->video_ctx != nullptr ? d->video_ctx->height : d->height;
    // The strides of a packed planar 4:2:0 picture, as ffmpeg_dec_get_video_frame lays it out. The
    // width is a multiple of 8 after the analysis, so the halves are exact.
    plane->linesize[0] = d->width;
    plane->linesize[1] = d->width / 2;
    plane->linesize[2] = d->width / 2;
    return 0;
}

// Refreshes the subtitle report and the stored record for the stream now selected. It needs the
// record ffmpeg_dec_analyze_info created and answers 0 without it, or when the codec has no kind.
int ffmpeg_dec_analyze_inner_subtitle_info(ffmpeg_dec_ctx *d)
{
    if (d == nullptr || d->owner == nullptr || d->fmt == nullptr)
        return 0;
    // Assumes the subtitle streams follow one another: with the first at 2 and a count of 3,
    // indexes 2 to 4 are accepted.
    if (d->subtitle_index < d->first_subtitle_index ||
        d->subtitle_index > d->first_subtitle_index + d->subtitle_count - 1 ||
        d->subtitle_index >= static_cast<int>(d->fmt->nb_streams))
        return 0;
    std::memset(&g_report_subtitle_info, 0, sizeof g_report_subtitle_info);
    const AVCodecParameters *par = d->fmt->streams[d->subtitle_index]->codecpar;
    if (par == nullptr)
        return 1;
    const subtitle_kind kind = subtitle_kind_of(par);
    if (kind.letter == 0)
        return 0;
    copy_text(g_report_subtitle_info.label, kind.label);
    if (d->inner_subtitle == nullptr)
        return 0;
    d->inner_subtitle->stream_index = d->subtitle_index;
    d->inner_subtitle->kind = kind.letter;
    // Also opens the gate in ffmpeg_dec_separate_packet, which queues subtitle packets for exactly
    // these two values.
    elm_st(d->owner->subtitle_kind, par->codec_id == AV_CODEC_ID_DVD_SUBTITLE ? 2 : 1);
    copy_text(g_report_subtitle_info.source, "in");
    return 1;
}

// ---- The table ------------------------------------------------------------------------------------

namespace {

int ffmpeg_dec_get_decoder_format(void *)
{
    return DEC_FORMAT_SOFTWARE;
}

int ffmpeg_dec_get_video_frame_type(void *dec)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    return d != nullptr ? d->reported_frame_type : 3;
}

// Takes effect at the next picture, where ffmpeg_dec_get_video_frame notices the change and
// rebuilds its scaler.
void ffmpeg_dec_set_dst_video_frame_type(void *dec, int type)
{
    if (auto *d = static_cast<ffmpeg_dec_ctx *>(dec))
        d->dst_frame_type = type;
}

void ffmpeg_suspend_prepare_thread(void *) {}
void ffmpeg_resume_prepare_thread(void *) {}

int ffmpeg_dec_get_width(void *dec)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    return d != nullptr ? d->width : 0;
}

int ffmpeg_dec_get_height(void *dec)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    return d != nullptr ? d->height : 0;
}

int ffmpeg_dec_get_sample_rate(void *dec)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    return d != nullptr ? d->sample_rate : 0;
}

// Reports the channels after the mix, so a source with six answers 2.
int ffmpeg_dec_get_num_of_channels(void *dec)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    return d != nullptr ? std::min(d->channels, 2) : 0;
}

void ffmpeg_dec_get_stream_info(void *dec, int *video, int *audio, int *subtitle)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    if (d == nullptr)
        return;
    if (video != nullptr)
        *video = d->video_index;
    if (audio != nullptr)
        *audio = d->audio_index;
    // Reports the first subtitle stream found, not the one currently selected in subtitle_index.
    if (subtitle != nullptr)
        *subtitle = d->subtitle_count > 0 ? d->first_subtitle_index : -1;
}

void ffmpeg_dec_set_blocked_start_func(void *, elm_blocked_start_func, void *) {}
void ffmpeg_dec_set_blocked_end_func(void *, elm_blocked_end_func, void *) {}

// A constant, as this decoder keeps no measure of buffering.
int ffmpeg_dec_get_buffered_percents(void *)
{
    return 100;
}

// Codes 0 and 1 are accepted without any effect; others answer -2.
int ffmpeg_dec_call_func(void *, int code, int)
{
    return code == 0 || code == 1 ? 0 : -2;
}

// 0 stands for FLV and 255 for anything else, a decoder without an open medium included.
int ffmpeg_dec_get_container_type(void *dec)
{
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    return d != nullptr && d->fmt != nullptr && std::strcmp(d->fmt->iformat->name, "flv") == 0 ? 0 : 255;
}

} // namespace

// The only way the functions local to this unit reach the engine. The table must not be null, and
// entries not assigned here keep what they held.
void ffmpeg_dec_fill_proxy(mif_dec_proxy *p)
{
    p->init = ffmpeg_dec_init;
    p->create = ffmpeg_dec_create;
    p->destroy = ffmpeg_dec_destroy;
    p->get_decoder_format = ffmpeg_dec_get_decoder_format;
    p->close = ffmpeg_dec_close;
    p->get_video_frame_type = ffmpeg_dec_get_video_frame_type;
    p->set_dst_video_frame_type = ffmpeg_dec_set_dst_video_frame_type;
    p->analyze_info = ffmpeg_dec_analyze_info;
    p->suspend_prepare_thread = ffmpeg_suspend_prepare_thread;
    p->resume_prepare_thread = ffmpeg_resume_prepare_thread;
    p->get_width = ffmpeg_dec_get_width;
    p->get_height = ffmpeg_dec_get_height;
    p->get_sample_rate = ffmpeg_dec_get_sample_rate;
    p->get_num_of_channels = ffmpeg_dec_get_num_of_channels;
    p->get_length_by_seconds = ffmpeg_dec_get_length_by_seconds;
    p->get_stream_info = ffmpeg_dec_get_stream_info;
    p->seek = ffmpeg_dec_seek;
    p->get_keytimes_by_filepos = ffmpeg_dec_get_keytimes_by_filepos;
    p->set_blocked_start_func = ffmpeg_dec_set_blocked_start_func;
    p->set_blocked_end_func = ffmpeg_dec_set_blocked_end_func;
    p->get_buffered_percents = ffmpeg_dec_get_buffered_percents;
    p->decode_next_video_frame = ffmpeg_dec_decode_next_video_frame;
    p->decode_next_audio_frame = ffmpeg_dec_decode_next_audio_frame;
    p->separate_packet = ffmpeg_dec_separate_packet;
    p->free_packet = ffmpeg_dec_free_packet;
    p->get_packet_ts = ffmpeg_dec_get_packet_ts;
    p->call_func = ffmpeg_dec_call_func;
    p->get_value = ffmpeg_dec_get_value;
    p->get_container_type = ffmpeg_dec_get_container_type;
}

// Counterpart of the allocations in ffmpeg_dec_decode_next_audio_frame. The samples go first,
// because their pointer lives in the record; null is accepted.
void elm_audio_frame_free(elm_audio_frame *f)
{
    if (f == nullptr)
        return;
    std::free(f->data);
    std::free(f);
}
