/*
 * Plays H.264 by writing the demuxed video into MP4 segment files and reading pictures back
 * through the platform's asset reader; the wrapped software decoder does the demuxing, the audio
 * and the media that do not qualify. Two slots alternate: the prepare thread fills the one not
 * playing, while the decode function takes pictures from the current one and requests the next
 * soon after starting it. After an open or a seek, the separate function raises the first request
 * and blocks its caller until something can be played. The threads share request flags and
 * counters, and a lock for each slot's reader. The prepare thread must be stopped before the
 * demuxer is moved, closed or destroyed.
 */
#include "player/engine/elm_decoder/i264_dec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/h264_sps.h"
#include "player/engine/elm_decoder/yuv2rgb_neon.h"
#include "player/engine/elm_player/elm_obj.h"

namespace {

mif_dec_proxy g_sw;  // the software table every operation falls back to
// Guards the name counter, the directory and its ready flag, which all decoders of the process
// share.
std::mutex g_name_lock;
int g_name_counter = 0;
bool g_dir_ready = false;
std::string g_dir;

constexpr int kOpenAttempts = 100;
// Failed reads allowed in a row; each packet handled sets the count back to this.
constexpr int kI264ReadRetries = 40;
constexpr int kPreviewPackets = 3;  // decoded in software after a seek

i264_dec_ctx *ctx_of(void *dec)
{
    return static_cast<i264_dec_ctx *>(dec);
}

// The segment path is in use: analyze_info sets the flag for a medium that qualifies and clears it
// again if the prepare thread cannot be started.
bool hw(const i264_dec_ctx *d)
{
    return d != nullptr && d->hardware.load() != 0;
}

// Releases a slot's reader: its picture, the reading, the reader.
void release_reader(i264_reader_record *r)
{
    // locked is a bare pointer into the picture that sample keeps alive, so the unlock has to come
    // before sample is reset.
    if (r->locked != nullptr) {
        r->locked->unlockBaseAddress();
        r->locked = nullptr;
    }
    r->sample.reset();
    r->ahead.reset();
    if (r->reader != nullptr)
        r->reader->cancelReading();
    r->reader.reset();
}

// Empties a slot before a refill. no_reader stays 1 until open_segment succeeds, so a slot whose
// file could not be made or opened is stepped through by its times alone.
void reset_slot(i264_dec_ctx *d, int s)
{
    i264_slot &slot = d->slots[s];
    {
        std::lock_guard<std::mutex> guard(slot.reader->lock);
        release_reader(slot.reader);
    }
    slot.written = 0;
    slot.read = 0;
    slot.last_segment = 0;
    slot.no_reader = 1;
}

// Gives the queues a packet of their own, since the shared read packet is unreferenced after each
// pass. A failed reference frees the copy and sets it to null, so null covers both failures.
AVPacket *copy_packet(AVPacket *pkt)
{
    AVPacket *copy = av_packet_alloc();
    if (copy != nullptr && av_packet_ref(copy, pkt) < 0)
        av_packet_free(&copy);
    return copy;
}

// Waits while a queue is full (10 ms steps, ends on stop), then queues a
// copy of the packet; a copy that cannot be queued is freed.
void queue_copy(i264_dec_ctx *d, elm_queue_new *queue, AVPacket *pkt)
{
    while (queue_is_full_new(queue) != 0 && d->stop.load() == 0)
        elm_sleep(10000);
    AVPacket *copy = copy_packet(pkt);
    if (copy != nullptr && queue_push_new(queue, copy) != 0)
        av_packet_free(&copy);
}

// Rescales a stream time to milliseconds: 90000 in a 1/90000 time base gives 1000.
int64_t to_ms(int64_t v, AVRational tb)
{
    return av_rescale_q(v, tb, AVRational{1, 1000});
}

// The end of a segment's time span for the buffered percentage with a
// keyframe table: the estimate moved to the first keyframe at or after it.
int64_t segment_end_estimate(const ffmpeg_dec_ctx *sw, int64_t t0, int frames)
{
    const AVStream *st = sw->video_stream;
    AVRational rate = st != nullptr ? st->r_frame_rate : AVRational{0, 1};
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    // Microseconds: 50 frames at 25 per second from t0 = 1000000 end at 3000000. With keyframes at
    // 0, 2 and 4 seconds the end moves to 4000000; with none at or after it, the estimate stands.
    int64_t end = t0 + int64_t(frames) * 1000000 * rate.den / rate.num;
    for (uint32_t i = 0; i < sw->keyframes.count; ++i) {
        const int64_t k = int64_t(sw->keyframes.times[i] * 1000000);
        if (k >= end) {
            end = k;
            break;
        }
    }
    return end;
}

// Progress of one segment fill, made anew for each. t0 and span are in microseconds and are set
// only when there is a keyframe table.
struct segment_progress {
    int packets = 0;
    int64_t t0 = 0;
    int64_t span = 0;
};

// With a keyframe table the percentage is the share of the estimated time span. Without one it
// counts packets against six times the segment length: at 50 frames, the 150th packet gives 150 *
// 100 / 300 = 50. It must run once per video packet, because the first call fixes the start of the
// span.
void set_percent(i264_dec_ctx *d, segment_progress &p, int64_t T)
{
    const ffmpeg_dec_ctx *sw = d->sw;
    int64_t pc;
    if (sw->keyframes.count > 0) {
        if (p.packets == 0) {
            p.t0 = T;
            p.span = segment_end_estimate(sw, T, d->frames_per_segment.load()) - T;
        }
        pc = p.span > 0 ? (T - p.t0) * 100 / p.span : 100;
    } else {
        pc = int64_t(p.packets + 1) * 100 / (6 * std::max(1, d->frames_per_segment.load()));
    }
    ++p.packets;
    d->percent = int(std::clamp<int64_t>(pc, 0, 100));
}

enum class packet_outcome { next, end_segment, end_input };

// One video packet into the segment being written.
packet_outcome write_video_packet(i264_dec_ctx *d, mp4muxer *m, i264_slot &w, AVPacket *pkt, int &preview,
                                  segment_progress &progress)
{
    ffmpeg_dec_ctx *sw = d->sw;
    elm_obj *owner = d->owner;
    // After a seek the first packets go to the software decoder as well as into the segment, so
    // that a picture can be shown while the segment is still being filled.
    if (preview > 0) {
        AVPacket *copy = copy_packet(pkt);
        if (copy != nullptr && queue_push_new(owner->video_packets, copy) != 0)
            av_packet_free(&copy);
        // The preview is announced once all its packets are queued: the
        // decode side takes every queued packet and frees the rest, so a
        // flag raised per packet would send it back for a packet it had
        // already freed and leave it without a picture.
        if (--preview == 0)
            d->preview_pending = 1;
    }
    const int64_t t = ffmpeg_dec_packet_time(sw, pkt, 1);
    const int64_t L = sw->hw_last_video_ts;
    // Segment times must strictly increase. A packet without a time, or one that goes back, gets
    // the last time plus 10 ms: after 400000, a packet at 360000 becomes 410000. A last time of -1
    // means that there is none yet.
    int64_t T;
    if (t != INT64_MIN && (L == -1 || t > L))
        T = t;
    else
        T = L == -1 ? 0 : L + 10000;
    sw->hw_last_video_ts = T;
    sw->last_seek_target = T;
    set_percent(d, progress, T);

    // Byte 4 is the NAL header behind a 4-byte length. Type 5 is an IDR slice (0x65 & 0x1F = 5),
    // which makes the packet a key packet even when the demuxer did not flag it.
    if (pkt->size >= 5 && (pkt->data[4] & 0x1F) == 5)
        pkt->flags |= AV_PKT_FLAG_KEY;
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    // Set when the previous segment ended between keyframes. Packets are dropped until the next
    // keyframe because a new file cannot be decoded from the middle of a group.
    if (d->wait_for_keyframe != 0) {
        if (!key) {
            d->pending_packet = 0;
            return packet_outcome::next;
        }
        d->wait_for_keyframe = 0;
    }
    const AVRational tb = sw->video_stream->time_base;
    // The file gets the packet's own times, so the order of decoding and display survives; the
    // adjusted T is only the fallback for a missing pts, and pts the fallback for a missing dts.
    const int64_t pts_ms = pkt->pts != AV_NOPTS_VALUE ? to_ms(pkt->pts, tb) : T / 1000;
    const int64_t dts_ms = pkt->dts != AV_NOPTS_VALUE ? to_ms(pkt->dts, tb) : pts_ms;
    // Without a muxer the times are still recorded below, so the decode side can step over these
    // frames.
    if (m != nullptr)
        mp4muxer_push_h264_sample(m, pkt->data, uint32_t(pkt->size), key ? 1 : 0, dts_ms, pts_ms);
    const int n = w.written.load();
    // The time is stored before the count goes up, so an index below written has its time in
    // place. The capacity check below keeps n inside the table.
    w.ts[n] = T;
    w.written = n + 1;
    if (key) {
        std::printf("\n h264_dec I frame ts = %lld\n", static_cast<long long>(t == INT64_MIN ? T : t));
        std::fflush(stdout);
    }
    // The segment closes on the first keyframe past the limit: with a limit of 50, on sample 51 at
    // the earliest. That keyframe is already in this file and stays pending to open the next one
    // too, where it gets a time 10 ms later because its own time is no longer greater than the
    // last.
    if (w.written.load() > d->frames_per_segment.load() && key) {
        d->pending_packet = 1;
        // Segments grow by 10 frames each time until the maximum: 50, 60 and so on up to 100.
        d->frames_per_segment = std::min(d->frames_per_segment.load() + 10, d->max_frames_per_segment);
        return packet_outcome::end_segment;
    }
    d->pending_packet = 0;
    if (w.written.load() >= I264_SEGMENT_CAPACITY) {
        // The tables are full before a keyframe came: the segment ends here
        // and the next one starts at the next keyframe.
        d->wait_for_keyframe = 1;
        return packet_outcome::end_segment;
    }
    return packet_outcome::next;
}

// Makes a written segment playable. Until a try succeeds the slot keeps no_reader = 1; success
// also clears the broken flag that an earlier failure may have set.
void open_segment(i264_dec_ctx *d, int s)
{
    i264_slot &w = d->slots[s];
    const uint32_t format = d->full_range != 0 ? platform::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                                               : platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    int attempts = 0;
    for (; attempts < kOpenAttempts && d->stop.load() == 0; ++attempts) {
        platform::ErrorPtr error;
        auto reader = platform::VideoAssetReader::open(w.path, format, &error);
        if (reader == nullptr)
            continue;
        // The first picture is decoded here, while the other slot plays:
        // the reader's start-up (decoder, conversion, the keyframe) is then
        // no part of the switch to this segment.
        std::shared_ptr<platform::SampleBuffer> first;
        if (reader->status() == platform::AssetReaderStatus::Reading)
            first = reader->copyNextSampleBuffer();
        // The slow opening and first decode are done before the lock is taken, so the decode side
        // is held up only for the handover.
        std::lock_guard<std::mutex> guard(w.reader->lock);
        w.reader->reader = std::move(reader);
        w.reader->ahead = std::move(first);
        w.no_reader = 0;
        dec_set_hardware_broken(0);
        return;
    }
    // A loop ended by stop says nothing about the hardware, so only a full run of failed tries
    // raises the flag.
    if (attempts >= kOpenAttempts)
        dec_set_hardware_broken(1);
}

// Fills one segment per request: resets the idle slot, demuxes until the segment or the input
// ends, writes and opens the file, then clears the request. Audio and subtitle packets met on the
// way are queued for the engine, so a full queue also holds up the video.
void *prepare_thread(void *arg)
{
    auto *d = static_cast<i264_dec_ctx *>(arg);
    ffmpeg_dec_ctx *sw = d->sw;
    elm_obj *owner = d->owner;
    while (d->stop.load() == 0) {
        elm_thread_check_status(d->prepare_thread);
        // The request is polled in 50 ms steps. With rendering off it is left standing and is
        // served once rendering is back on.
        if (d->prepare_requested.load() == 0 || d->rendering_off.load() != 0) {
            elm_sleep(50000);
            continue;
        }
        // The idle slot is filled. After the open cur_slot is 1, so slot 0 comes first, and the
        // decode side moves to it through switch_slot.
        const int ws = 1 - d->cur_slot.load();
        i264_slot &w = d->slots[ws];
        d->percent = 0;
        reset_slot(d, ws);

        mp4muxer *m = nullptr;
        if (mp4muxer_create_mp4_h264(&m, w.path, I264_SEGMENT_CAPACITY, sw->width, sw->height, d->avcc.data(),
                                     uint32_t(d->avcc.size())) != 0) {
            // No segment file: its frames are skipped (the slot has no
            // reader) and the hardware path is marked broken.
            m = nullptr;
            dec_set_hardware_broken(1);
        }
        // Only the first segment after a seek has a preview; first_open suppresses it for the
        // segment that follows the open.
        int preview = d->segment_pending.load() != 0 && d->first_open.load() == 0 ? kPreviewPackets : 0;
        segment_progress progress;
        // The packet lives in the software record, so a pending keyframe survives from one segment
        // to the next.
        if (sw->read_packet == nullptr)
            sw->read_packet = av_packet_alloc();
        AVPacket *pkt = sw->read_packet;
        while (d->stop.load() == 0 && sw->eof == 0 && pkt != nullptr) {
            elm_thread_check_status(d->prepare_thread);
            // A pending packet is used again instead of reading a new one.
            if (d->pending_packet == 0 && av_read_frame(sw->fmt, pkt) < 0) {
                // A failed read counts as the end of input when the last video time is within 100
                // seconds of the duration, or when the retries are used up. At 300 of 600 seconds
                // the read is tried again after 5 ms; at 550 the input ends at once.
                if (sw->duration_us < sw->hw_last_video_ts + 100000000 || sw->read_retry-- <= 0) {
                    sw->eof = 1;
                    w.last_segment = 1;
                } else {
                    elm_sleep(5000);
                }
                continue;
            }
            sw->read_retry = kI264ReadRetries;
            packet_outcome outcome = packet_outcome::next;
            if (pkt->stream_index == sw->video_index && sw->video_index >= 0) {
                outcome = write_video_packet(d, m, w, pkt, preview, progress);
            } else if (pkt->stream_index == sw->audio_index && sw->audio_index >= 0) {
                queue_copy(d, owner->audio_packets, pkt);
                d->pending_packet = 0;
            } else if (pkt->stream_index == sw->subtitle_index && sw->subtitle_index >= 0) {
                const int kind = elm_ld(owner->subtitle_kind);
                if (kind == 1 || kind == 2)
                    queue_copy(d, owner->subtitle_packets, pkt);
                d->pending_packet = 0;
            } else {
                d->pending_packet = 0;
            }
            // A pending packet keeps its data for the next segment; any other is released here.
            if (d->pending_packet == 0)
                av_packet_unref(pkt);
            if (outcome == packet_outcome::end_segment)
                break;
        }
        const int stopped = d->stop.load();
        // Fewer video packets than the preview asks for (a short input):
        // those that were queued are the preview.
        if (stopped == 0 && preview > 0 && preview < kPreviewPackets)
            d->preview_pending = 1;
        if (m != nullptr)
            mp4muxer_write2file(m, stopped);
        // After a stop the file is not opened, and the slot is left without a reader.
        if (stopped == 0 && m != nullptr)
            open_segment(d, ws);
        d->percent = 100;
        if (d->stop.load() == 0) {
            d->first_open = 0;
            d->segment_pending = 0;
            // Cleared last: the decode side takes a dropped request as the sign that the slot is
            // complete and may be switched to.
            d->prepare_requested = 0;
        }
    }
    // Both slots are emptied and no request stays open, so a thread started later begins from a
    // clean state.
    for (int s = 0; s < 2; ++s)
        reset_slot(d, s);
    d->segment_pending = 0;
    d->prepare_requested = 0;
    d->percent = 100;
    return nullptr;
}

void start_prepare_thread(i264_dec_ctx *d)
{
    d->prepare_thread = elm_thread_create(prepare_thread, d);
}

// A suspended thread would never see the stop flag, so it is resumed before the join. After the
// return nothing else here reads from the demuxer. The flag stays 1 until seek or analyze_info
// clears it.
void stop_prepare_thread(i264_dec_ctx *d)
{
    d->stop = 1;
    if (d->prepare_thread != nullptr) {
        elm_thread_resume(d->prepare_thread);
        elm_thread_join(d->prepare_thread, nullptr);
        d->prepare_thread = nullptr;
    }
}

// Copies the current picture into the engine's buffer; the length, or -1
// when it does not fit the buffer.
int64_t copy_picture(i264_dec_ctx *d, elm_video_frame *out)
{
    ffmpeg_dec_ctx *sw = d->sw;
    const int w = sw->width, h = sw->height;
    const int ys = d->luma_stride.load(), cs = d->chroma_stride.load();
    auto *dst = static_cast<uint8_t *>(out->info.data);
    // A stride below the width cannot describe a full row, and null planes mean that no picture is
    // locked.
    if (d->luma == nullptr || d->chroma == nullptr || ys < w || cs < w)
        return -1;
    // A picture narrower than the device is packed without row padding. get_value makes the same
    // width test to report the strides, so the two must change together.
    if (d->dst_frame_type == 7 && w < g_elm_device_width) {
        const int64_t len = 2 * int64_t(w) * h;
        if (int64_t(w) * h * 3 / 2 > out->capacity)
            return -1;
        if (ys == w && cs == w) {
            std::memcpy(dst, d->luma, size_t(w) * h);
            std::memcpy(dst + size_t(w) * h, d->chroma, size_t(w) * h / 2);
        } else {
            uint8_t *py = dst, *pc = dst + size_t(w) * h;
            // One interleaved chroma row serves two luma rows, so each round copies two of luma
            // and one of chroma.
            for (int k = 0; k < h / 2; ++k) {
                std::memcpy(py, d->luma + size_t(2 * k) * ys, w);
                std::memcpy(py + w, d->luma + size_t(2 * k + 1) * ys, w);
                std::memcpy(pc, d->chroma + size_t(k) * cs, w);
                py += 2 * w;
                pc += w;
            }
        }
        return len;
    }
    // Wide pictures keep the platform's strides, padding included, so each plane is copied in one
    // piece.
    if (d->dst_frame_type == 7) {
        const size_t bytes = size_t(h) * ys + size_t(h / 2) * cs;
        if (bytes > out->capacity)
            return -1;
        std::memcpy(dst, d->luma, size_t(h) * ys);
        std::memcpy(dst + size_t(h) * ys, d->chroma, size_t(h / 2) * cs);
        // For a height divisible by 8 this equals the bytes copied: 720 rows give 720 luma strides
        // plus 360 chroma strides.
        return 2 * int64_t(h / 8) * (2 * int64_t(cs) + 4 * int64_t(ys));
    }
    // Any other type: the software conversion of an NV12 picture.
    AVFrame *f = sw->frame;
    if (f == nullptr)
        return -1;
    av_frame_unref(f);
    f->format = AV_PIX_FMT_NV12;
    f->width = w;
    f->height = h;
    // The planes are only lent to the frame. They belong to the locked platform picture, so the
    // pointers are taken back right after the conversion.
    f->data[0] = d->luma;
    f->data[1] = d->chroma;
    f->linesize[0] = ys;
    f->linesize[1] = cs;
    f->linesize[2] = 0;
    const int len = ffmpeg_dec_get_video_frame(sw, out, d->dst_frame_type);
    f->data[0] = f->data[1] = nullptr;
    f->linesize[0] = f->linesize[1] = 0;
    return len;
}

// The picture decoded in software from the preview packets after a seek,
// spread to the platform's strides for wide pictures.
elm_video_frame *seek_prev_frame(i264_dec_ctx *d, elm_frame_buffer_provider provider, elm_obj *obj)
{
    std::printf("int the ff_dec_seek_prev_frame");
    std::fflush(stdout);
    ffmpeg_dec_ctx *sw = d->sw;
    elm_video_frame *pic = nullptr;
    // A packet may yield no picture, so packets are fed until one appears or the queue is empty.
    while (pic == nullptr && d->stop.load() == 0) {
        void *pkt = queue_pop_new(obj->video_packets);
        if (pkt == nullptr)
            break;
        pic = g_sw.decode_next_video_frame(sw, pkt, provider, obj);
        ffmpeg_dec_free_packet(pkt);
    }
    // The leftover packets are freed undecoded, since the segment being written has the same
    // frames.
    while (void *pkt = queue_pop_new(obj->video_packets))
        ffmpeg_dec_free_packet(pkt);
    const int w = sw->width, h = sw->height;
    const int ys = d->luma_stride.load(), cs = d->chroma_stride.load();
    // Wide pictures are described to the engine with the platform's strides, so a packed software
    // picture has to match them. With a width of 1920 and a stride of 1984, luma row 1 moves from
    // offset 1920 to 1984. Equal strides need no move.
    if (pic != nullptr && w >= g_elm_device_width && (ys != w || cs != w) && ys >= w && cs >= w) {
        const size_t total = size_t(h) * ys + size_t(h / 2) * cs;
        if (total <= pic->capacity) {
            auto *p = static_cast<uint8_t *>(pic->info.data);
            // Backwards, chroma rows first, so that no row is overwritten
            // before it moved.
            for (int r = h / 2 - 1; r >= 0; --r) {
                uint8_t *to = p + size_t(h) * ys + size_t(r) * cs;
                std::memmove(to, p + size_t(w) * h + size_t(r) * w, w);
                std::memset(to + w, 0, size_t(cs - w));
            }
            for (int r = h - 1; r >= 0; --r) {
                uint8_t *to = p + size_t(r) * ys;
                std::memmove(to, p + size_t(r) * w, w);
                std::memset(to + w, 0, size_t(ys - w));
            }
            pic->info.len = uint32_t(size_t(h / 2) * (cs + 2 * size_t(ys)));
        }
    }
    return pic;
}

} // namespace

// Makes the directory if needed and returns its path, or an empty string on failure. The caller
// keeps only a non-empty result, so a failed attempt is repeated for the next decoder.
std::string i264_segment_dir()
{
    const std::string dir = std::string(elm_get_home_path()) + "tmp/_inner_data_";
    // Every missing level is made for this user only; the last one must be
    // a real directory of this user, never a link planted by someone else.
    for (size_t at = 1; at <= dir.size(); ++at) {
        // Acts at each slash and at the end: /a/b makes /a and then /a/b. Starting at 1 skips the
        // leading slash, and a level that already exists is accepted.
        if (at != dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return "";
    }
    struct stat st {};
    // lstat describes a link itself, where stat would follow it to its target.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return "";
    return dir;
}

// Decides between segments and software from the codec parameters alone, before any picture is
// decoded.
bool i264_medium_qualifies(const ffmpeg_dec_ctx *sw)
{
    const AVCodecContext *v = sw->video_ctx;
    if (v == nullptr || v->codec_id != AV_CODEC_ID_H264 || v->extradata == nullptr || v->extradata_size <= 0)
        return false;
    if (v->pix_fmt != AV_PIX_FMT_YUV420P && v->pix_fmt != AV_PIX_FMT_YUVJ420P)
        return false;
    // Only a configuration record (avcC, version 1) can go into a segment;
    // extra data in start-code form (its first 4-byte start code may be the
    // only one) stays in software.
    if (v->extradata[0] != 1)
        return false;
    // The library reports no reference count before decoding: it is read
    // from the first SPS of the configuration.
    const int refs = h264_extradata_max_ref_frames(v->extradata, size_t(v->extradata_size));
    // Counts from 0 to 15 pass; 16 and an unreadable SPS (-1) stay in software.
    return refs >= 0 && refs < 16;
}

int i264_dec_init(const elm_io_callbacks *io)
{
    // The fallback table must be filled before a decoder is used, because many operations here
    // call straight through it.
    ffmpeg_dec_fill_proxy(&g_sw);
    return ffmpeg_dec_init(io);
}

// Wraps a software decoder made for the same medium. The hardware path is not chosen here but in
// analyze_info, once the streams are known.
void *i264_dec_create(int kind, const char *url, elm_obj *owner)
{
    if (owner == nullptr)
        return nullptr;
    auto *d = new (std::nothrow) i264_dec_ctx;
    if (d == nullptr)
        return nullptr;
    d->owner = owner;
    d->sw = static_cast<ffmpeg_dec_ctx *>(ffmpeg_dec_create(kind, url, owner));
    if (d->sw == nullptr) {
        delete d;
        return nullptr;
    }
    d->reported_frame_type = 7;
    {
        std::lock_guard<std::mutex> guard(g_name_lock);
        if (!g_dir_ready) {
            g_dir = i264_segment_dir();
            g_dir_ready = !g_dir.empty();
        }
        // Each decoder takes two numbers: the first gets t0.m4v and t1.m4v, the second t2.m4v and
        // t3.m4v, so decoders alive together in this process do not share a file.
        const int n = g_name_counter;
        g_name_counter += 2;
        for (int s = 0; s < 2; ++s)
            std::snprintf(d->slots[s].path, sizeof d->slots[s].path, "%s/%s%d.m4v", g_dir.c_str(), "t", n + s);
    }
    for (auto &slot : d->slots)
        slot.reader = new i264_reader_record;
    // Starting at 1 sends the first fill to slot 0.
    d->cur_slot = 1;
    return d;
}

// The thread goes first because it uses the software record and both slots. The segment files are
// removed with the decoder, and each reader is released before its record is deleted.
void i264_dec_destroy(void *dec)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d == nullptr)
        return;
    stop_prepare_thread(d);
    ffmpeg_dec_destroy(d->sw);
    for (auto &slot : d->slots) {
        if (slot.path[0] != '\0')
            unlink(slot.path);
        if (slot.reader != nullptr) {
            release_reader(slot.reader);
            delete slot.reader;
        }
    }
    delete d;
}

// The software decoder opens the medium first, and its result is what the caller gets. The checks
// after that only decide whether the segment path is switched on; a medium turned down by any of
// them simply plays in software.
int i264_dec_analyze_info(void *dec, int a, int b, int *error)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d == nullptr)
        return 0;
    const int rc = ffmpeg_dec_analyze_info(d->sw, a, b, error);
    if (rc == 0)
        return rc;
    ffmpeg_dec_ctx *sw = d->sw;
    if (sw->fmt != nullptr && strncasecmp(sw->fmt->iformat->name, "avi", 3) == 0)
        d->avi = 1;
    if (d->avi != 0 || !i264_medium_qualifies(sw))
        return rc;
    // Selects the full-range or video-range pixel format that open_segment asks the reader for.
    d->full_range = sw->video_ctx->pix_fmt == AV_PIX_FMT_YUVJ420P ? 1 : 0;
    const uint8_t *extra = sw->video_ctx->extradata;
    const size_t extra_size = size_t(sw->video_ctx->extradata_size);
    if (analyze_fix_sps_pps(extra, extra_size)) {
        d->start_code = 1;
        return rc;
    }
    // The muxer needs the configuration record for every segment, so a copy is kept here.
    d->avcc.assign(extra, extra + extra_size);
    // Pictures wider than the device use a fixed 220 frames. Others start at 50, which makes the
    // first segment ready sooner, and grow to 100.
    if (sw->width > g_elm_device_width) {
        d->initial_frames_per_segment = d->max_frames_per_segment = 220;
    } else {
        d->initial_frames_per_segment = 50;
        d->max_frames_per_segment = 100;
    }
    d->frames_per_segment = d->initial_frames_per_segment;
    d->switch_slot = 1;
    d->segment_pending = 1;
    d->first_open = 1;
    d->stop = 0;
    d->prepare_requested = 0;
    d->next_requested = 0;
    // The state above has to be complete before the thread starts, since the thread reads it at
    // once. If the thread cannot be created, the medium falls back to software.
    d->hardware = 1;
    start_prepare_thread(d);
    if (d->prepare_thread == nullptr)
        d->hardware = 0;
    return rc;
}

void i264_dec_close(void *dec)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d == nullptr)
        return;
    if (!hw(d)) {
        ffmpeg_dec_close(d->sw);
        return;
    }
    // The thread reads from the demuxer that the next call closes, so it has to be gone by then.
    stop_prepare_thread(d);
    ffmpeg_dec_close(d->sw);
    d->avcc.clear();
    for (int s = 0; s < 2; ++s)
        reset_slot(d, s);
    // These point into a picture that resetting the slots has just released.
    d->luma = d->chroma = d->chroma1 = nullptr;
}

// Restarts the segment cycle at a new position. The thread is stopped before the demuxer moves and
// started again only after all flags are set.
int64_t i264_dec_seek(void *dec, int64_t seconds)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d == nullptr)
        return 0;
    if (!hw(d))
        return ffmpeg_dec_seek(d->sw, seconds);
    stop_prepare_thread(d);
    // A keyframe kept for the next segment belongs to the old position and must not open the first
    // segment of the new one.
    if (d->pending_packet != 0 && d->sw->read_packet != nullptr) {
        av_packet_unref(d->sw->read_packet);
        d->pending_packet = 0;
    }
    d->wait_for_keyframe = 0;
    d->preview_pending = 0;  // the engine flushes the old preview's packets
    const int64_t result = ffmpeg_dec_seek(d->sw, seconds);
    d->sw->eof = 0;
    // The new thread idles until the pending segment is noticed by separate_packet, or by
    // call_func with code 3, and the request is raised.
    d->prepare_requested = 0;
    d->next_requested = 0;
    d->segment_pending = 1;
    d->switch_slot = 1;
    // Segments start short again, so the wait after the seek is not that of a fully grown segment.
    d->frames_per_segment = d->initial_frames_per_segment;
    d->stop = 0;
    start_prepare_thread(d);
    return result;
}

// On the segment path the packet argument is not used: pictures come from the current slot's
// reader. Null means no picture this time, be it for waiting, skipping, dropping or stopping.
// last_decoded_video_ts stays -1 unless a frame's time was used up by this call.
elm_video_frame *i264_dec_decode_next_video_frame(void *dec, void *packet, elm_frame_buffer_provider provider,
                                                  elm_obj *obj)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (obj != nullptr)
        elm_st(obj->last_decoded_video_ts, static_cast<int64_t>(-1));
    if (d == nullptr)
        return nullptr;
    if (!hw(d))
        return ffmpeg_dec_decode_next_video_frame(d->sw, packet, provider, obj);
    if (obj == nullptr || d->stop.load() != 0)
        return nullptr;
    // Until the first segment after an open or a seek is ready, only a preview can be shown.
    if (d->segment_pending.load() != 0 && d->preview_pending.load() == 0)
        return nullptr;
    if (d->preview_pending.load() != 0) {
        // Cleared before decoding, so the preview is tried once for each seek.
        d->preview_pending = 0;
        return seek_prev_frame(d, provider, obj);
    }
    // The first segment after an open or a seek was put into the other slot, so the switch is made
    // once, when that segment is complete.
    if (d->switch_slot.load() != 0) {
        d->cur_slot = 1 - d->cur_slot.load();
        d->switch_slot = 0;
    }
    int s = d->cur_slot.load();
    if (d->slots[s].written.load() == 0 && d->slots[s].last_segment.load() == 0 && d->prepare_thread != nullptr &&
        d->next_requested.load() == 0) {
        d->prepare_requested = 1;
        d->next_requested = 1;
    }
    // Two flags drive the change of segments: next_requested says a switch is owed,
    // prepare_requested that the fill is still running. An exhausted slot therefore waits for the
    // second to drop before the other slot becomes current.
    if (d->slots[s].read.load() >= d->slots[s].written.load() && d->next_requested.load() != 0) {
        if (d->prepare_requested.load() != 0)
            return nullptr;
        d->next_requested = 0;
        s = 1 - s;
        d->cur_slot = s;
    }
    i264_slot &S = d->slots[s];
    // One frame of this slot has been used, so the other slot is free to be refilled. Asking this
    // early leaves nearly the whole segment's playing time for preparing the next.
    if (d->prepare_requested.load() == 0 && S.read.load() == 1 && S.last_segment.load() == 0 &&
        d->prepare_thread != nullptr && d->next_requested.load() == 0) {
        d->prepare_requested = 1;
        d->next_requested = 1;
    }
    if (S.no_reader.load() != 0) {
        // Without a reader each call uses up one recorded time and gives no picture, so playback
        // passes over the segment and still reaches the switch.
        const int r = S.read.load();
        if (r < S.written.load())
            elm_st(obj->last_decoded_video_ts, S.ts[r]);
        S.read = r + 1;
        return nullptr;
    }
    const int r = S.read.load();
    if (r >= S.written.load()) {
        S.read = r + 1;
        return nullptr;
    }
    // Times and pictures are matched by position: the reader's picture r gets ts[r], so both must
    // advance together.
    const int64_t T = S.ts[r];
    S.read = r + 1;
    if (queue_is_empty_new(obj->audio_packets) != 0 && queue_is_empty_new(obj->audio_frames) != 0 &&
        T < elm_ld(obj->cur_audio_ts) + 20000) {
        // Both audio queues ran dry and the pictures are behind the clock:
        // the rest of this segment is passed over.
        S.read = S.written.load();
        S.written = -1;
        return nullptr;
    }
    i264_reader_record *rec = S.reader;
    // Held to the end of the call, because reset_slot releases the reader under the same lock and
    // the planes are still being copied below.
    std::lock_guard<std::mutex> guard(rec->lock);
    // The previous picture is unlocked only now, so its planes stay readable between two calls.
    // The plane pointers are cleared with it.
    if (rec->locked != nullptr) {
        rec->locked->unlockBaseAddress();
        rec->locked = nullptr;
    }
    rec->sample.reset();
    d->luma = d->chroma = d->chroma1 = nullptr;
    if (d->stop.load() != 0 || rec->reader == nullptr)
        return nullptr;
    // The reader answers synchronously: it is never waiting, so there is no
    // run loop to turn ("waiting buffer") before taking the sample.
    std::shared_ptr<platform::SampleBuffer> sample;
    // open_segment has already taken the first picture; it must be used before asking the reader
    // for more, or the pictures would no longer match their times.
    if (rec->ahead != nullptr) {
        sample = std::move(rec->ahead);
    } else if (rec->reader->status() == platform::AssetReaderStatus::Reading) {
        sample = rec->reader->copyNextSampleBuffer();
    } else {
        std::printf("****AV STATE FAILED , state = %d ***\n", static_cast<int>(rec->reader->status()));
        std::fflush(stdout);
        const platform::ErrorPtr err = rec->reader->error();
        const std::string line =
            std::string("The actually error is : ") + (err != nullptr ? err->description() : std::string("(null)"));
        elm_char_nslog(line.c_str());
    }
    if (sample == nullptr)
        return nullptr;
    elm_st(obj->last_decoded_video_ts, T);
    rec->sample = sample;
    platform::PixelBuffer *px = sample->imageBuffer();
    px->lockBaseAddress();
    rec->locked = px;
    const uint8_t *base = px->baseAddress();
    if (base != nullptr) {
        // The base address holds a header of big-endian 32-bit words: luma offset, luma stride,
        // chroma offset, chroma stride. The bytes 00 00 07 80 read as 1920. Both offsets count
        // from the base address.
        auto be32 = [](const uint8_t *p) {
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        uint8_t *b = const_cast<uint8_t *>(base);
        d->luma = b + be32(base);
        d->luma_stride = int(be32(base + 4));
        d->chroma = b + be32(base + 8);
        d->chroma1 = d->chroma + 1;
        d->chroma_stride = int(be32(base + 12));
    }
    // Late pictures are dropped as in the software decoder.
    const int64_t lateness = elm_ld(obj->cur_audio_ts) + 5000 - T;
    if (lateness > 0 && obj->skip_count < obj->skip_budget) {
        obj->skip_budget = ffmpeg_late_budget(lateness);
        ++obj->skip_count;
        return nullptr;
    }
    obj->skip_count = 0;
    elm_video_frame *out = nullptr;
    // Without a buffer from the engine this picture is lost, as its place in the segment has
    // already been counted.
    if (provider == nullptr || provider(obj, &out, 0) != 0 || out == nullptr)
        return nullptr;
    const int64_t len = copy_picture(d, out);
    if (len < 0) {
        // A picture that no longer fits the engine's buffer is dropped (it
        // counts as read); the buffer goes back.
        out->info.len = 0;
        if (queue_push_new(obj->empty_pictures, out) != 0)
            elm_char_nslog("segment decoder: a picture buffer could not be returned");
        return nullptr;
    }
    out->info.len = uint32_t(len);
    out->info.ts = T;
    return out;
}

// On the segment path the queue arguments are unused, because the prepare thread fills the owner's
// queues itself. This call raises the first request, blocks while nothing can be played, and
// returns the end-of-input flag.
int i264_dec_separate_packet(void *dec, elm_queue_new *video, elm_queue_new *audio, elm_queue_new *subtitle)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d == nullptr)
        return -1;
    if (!hw(d))
        return ffmpeg_dec_separate_packet(d->sw, video, audio, subtitle);
    elm_obj *obj = d->owner;
    if (d->segment_pending.load() != 0 && d->prepare_requested.load() == 0)
        d->prepare_requested = 1;
    const i264_slot &cur = d->slots[d->cur_slot.load()];
    // Two cases need a wait: the first segment after an open or a seek is not ready, or the
    // current slot is read out while the next is still being filled.
    if ((d->sw->eof == 0 && d->segment_pending.load() != 0) ||
        (d->prepare_requested.load() != 0 && cur.read.load() >= cur.written.load())) {
        // The wait for the first segment after the open is no buffering:
        // neither callback is made for it (the prepare thread clears the
        // first-open flag together with the pending segment).
        const bool first_open = d->first_open.load() != 0;
        if (!first_open && d->blocked_start != nullptr)
            d->blocked_start(d, nullptr);
        // The wait ends on stop, on a playable slot or on a close request. After a close request
        // the end callback is not made.
        while (elm_ld(obj->close_requested) == 0) {
            const i264_slot &c = d->slots[d->cur_slot.load()];
            if (d->stop.load() != 0 ||
                (d->segment_pending.load() == 0 &&
                 (d->prepare_requested.load() == 0 || c.read.load() < c.written.load()))) {
                if (elm_ld(obj->close_requested) == 0 && !first_open && d->blocked_end != nullptr)
                    d->blocked_end(d);
                break;
            }
            elm_thread_check_status(obj->control_thread);
            elm_sleep(10000);
        }
        d->first_open = 0;
    }
    // Paces a caller that runs this in a loop, since no packet is read here.
    elm_sleep(10000);
    return d->sw->eof;
}

// Control codes of the segment path; unknown ones give -2. In software mode the code is passed on
// and the answer is 0 in every case.
int i264_dec_call_func(void *dec, int code, int arg)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d == nullptr)
        return -1;
    if (!hw(d)) {
        g_sw.call_func(d->sw, code, arg);
        return 0;
    }
    switch (code) {
    case 0:
        d->decode_pool = 1;
        return 0;
    case 1:
        d->decode_pool = 0;
        return 0;
    case 2:
        // Only raises the flag; the thread is joined later by seek, close or destroy.
        d->stop = 1;
        return 0;
    case 3:
        d->rendering_off = 0;
        // Requests the segment still owed after an open or a seek, so filling starts as soon as
        // rendering is back.
        if (d->segment_pending.load() != 0)
            d->prepare_requested = 1;
        return 0;
    case 4:
        d->rendering_off = 1;
        return 0;
    default:
        return -2;
    }
}

int i264_dec_get_value(void *dec, int key, void *out)
{
    i264_dec_ctx *d = ctx_of(dec);
    // The broken flag is not tied to one decoder, so this key works even with a null decoder.
    if (key == 1) {
        if (out == nullptr)
            return -1;
        *static_cast<int *>(out) = dec_get_hardware_broken();
        return 0;
    }
    if (d == nullptr || out == nullptr)
        return -1;
    if (key != 0)
        return -2;
    if (!hw(d))
        return g_sw.get_value(d->sw, key, out);
    auto *plane = static_cast<elm_video_plane *>(out);
    const ffmpeg_dec_ctx *sw = d->sw;
    plane->width = sw->width;
    plane->height = sw->video_ctx != nullptr ? sw->video_ctx->height : sw->height;
    // Mirrors the layout copy_picture produces: packed rows below the device width, otherwise the
    // platform's strides, which are taken from each picture as it is locked.
    if (sw->width < g_elm_device_width) {
        plane->linesize[0] = sw->width;
        plane->linesize[1] = sw->width;
    } else {
        plane->linesize[0] = d->luma_stride.load();
        plane->linesize[1] = d->chroma_stride.load();
    }
    plane->linesize[2] = 0;
    return 0;
}

int i264_dec_get_decoder_format(void *dec)
{
    return hw(ctx_of(dec)) ? DEC_FORMAT_HW_ACTIVE : DEC_FORMAT_HW_UNUSED;
}

int i264_dec_get_video_frame_type(void *dec)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d == nullptr)
        return 3;
    return hw(d) ? d->reported_frame_type : g_sw.get_video_frame_type(d->sw);
}

int i264_dec_get_buffered_percents(void *dec)
{
    i264_dec_ctx *d = ctx_of(dec);
    return d == nullptr ? 0 : hw(d) ? d->percent.load() : g_sw.get_buffered_percents(d->sw);
}

void i264_dec_set_hardware_broken(int flag)
{
    dec_set_hardware_broken(flag);
}

int i264_dec_get_hardware_broken()
{
    return dec_get_hardware_broken();
}

namespace {

// Operations that are the software decoder's on the wrapped record.
void *sw_of(void *dec)
{
    return dec != nullptr ? ctx_of(dec)->sw : nullptr;
}

void i264_dec_set_dst_video_frame_type(void *dec, int type)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d == nullptr)
        return;
    // Stored on both sides: copy_picture reads it here, and the software decoder is told as well
    // because it makes the preview after a seek.
    d->dst_frame_type = type;
    g_sw.set_dst_video_frame_type(d->sw, type);
}

// Pauses the filling without ending the thread. stop_prepare_thread resumes it before joining, so
// a paused decoder can still be closed.
void i264_suspend_prepare_thread(void *dec)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d != nullptr && d->prepare_thread != nullptr)
        elm_thread_suspend(d->prepare_thread);
}

void i264_resume_prepare_thread(void *dec)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d != nullptr && d->prepare_thread != nullptr)
        elm_thread_resume(d->prepare_thread);
}

int i264_dec_get_width(void *dec) { return g_sw.get_width(sw_of(dec)); }
int i264_dec_get_height(void *dec) { return g_sw.get_height(sw_of(dec)); }
int i264_dec_get_sample_rate(void *dec) { return g_sw.get_sample_rate(sw_of(dec)); }
int i264_dec_get_num_of_channels(void *dec) { return g_sw.get_num_of_channels(sw_of(dec)); }
int64_t i264_dec_get_length_by_seconds(void *dec) { return g_sw.get_length_by_seconds(sw_of(dec)); }
void i264_dec_get_stream_info(void *dec, int *v, int *a, int *s) { g_sw.get_stream_info(sw_of(dec), v, a, s); }
int64_t i264_dec_get_keytimes_by_filepos(void *dec, uint32_t pos)
{
    return g_sw.get_keytimes_by_filepos(sw_of(dec), pos);
}
elm_audio_frame *i264_dec_decode_next_audio_frame(void *dec, void *pkt)
{
    return g_sw.decode_next_audio_frame(sw_of(dec), pkt);
}
int i264_dec_get_packet_ts(void *dec, void *pkt, int64_t *ts) { return g_sw.get_packet_ts(sw_of(dec), pkt, ts); }
int i264_dec_get_container_type(void *dec) { return dec == nullptr ? 255 : g_sw.get_container_type(sw_of(dec)); }

// The callback is made from separate_packet, on its caller's thread, when playback has to wait for
// a segment other than the first after the open.
void i264_dec_set_blocked_start_func(void *dec, elm_blocked_start_func func, void *word)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d != nullptr) {
        d->blocked_start = func;
        d->blocked_start_word = word;
    }
}

void i264_dec_set_blocked_end_func(void *dec, elm_blocked_end_func func, void *word)
{
    i264_dec_ctx *d = ctx_of(dec);
    if (d != nullptr) {
        d->blocked_end = func;
        d->blocked_end_word = word;
    }
}

} // namespace

void i264_dec_fill_proxy(mif_dec_proxy *p)
{
    // Filled here as well as in init, so the fallback table is ready as soon as the proxy is
    // handed out.
    ffmpeg_dec_fill_proxy(&g_sw);
    p->init = i264_dec_init;
    p->create = i264_dec_create;
    p->destroy = i264_dec_destroy;
    p->get_decoder_format = i264_dec_get_decoder_format;
    p->close = i264_dec_close;
    p->get_video_frame_type = i264_dec_get_video_frame_type;
    p->set_dst_video_frame_type = i264_dec_set_dst_video_frame_type;
    p->analyze_info = i264_dec_analyze_info;
    p->suspend_prepare_thread = i264_suspend_prepare_thread;
    p->resume_prepare_thread = i264_resume_prepare_thread;
    p->get_width = i264_dec_get_width;
    p->get_height = i264_dec_get_height;
    p->get_sample_rate = i264_dec_get_sample_rate;
    p->get_num_of_channels = i264_dec_get_num_of_channels;
    p->get_length_by_seconds = i264_dec_get_length_by_seconds;
    p->get_stream_info = i264_dec_get_stream_info;
    p->seek = i264_dec_seek;
    p->get_keytimes_by_filepos = i264_dec_get_keytimes_by_filepos;
    p->set_blocked_start_func = i264_dec_set_blocked_start_func;
    p->set_blocked_end_func = i264_dec_set_blocked_end_func;
    p->get_buffered_percents = i264_dec_get_buffered_percents;
    p->decode_next_video_frame = i264_dec_decode_next_video_frame;
    p->decode_next_audio_frame = i264_dec_decode_next_audio_frame;
    p->separate_packet = i264_dec_separate_packet;
    // Queued packets are ordinary library packets on both paths, so the software decoder's
    // function frees them directly.
    p->free_packet = ffmpeg_dec_free_packet;
    p->get_packet_ts = i264_dec_get_packet_ts;
    p->call_func = i264_dec_call_func;
    p->get_value = i264_dec_get_value;
    p->get_container_type = i264_dec_get_container_type;
}
