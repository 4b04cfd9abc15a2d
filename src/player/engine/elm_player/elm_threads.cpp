// The worker threads of an opened engine object: video decode, render
// video, audio decode, render audio and subtitle. Audio is the master
// clock: the render audio thread keeps re-basing the object's clock on the
// timestamp of the buffer the output is playing, and the render video
// thread presents each picture against that clock.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_io/io_proxy.h"
#include "player/engine/elm_player/elm_control.h"
#include "player/engine/elm_player/elm_status.h"
#include "player/engine/elm_sub/elm_subtitle.h"

// Failed reopenings of the audio output in a row, shared by all engine objects;
// elm_audio_restart_step sets it back to 0 after a successful open.
int restart_audio_service_failed_count = 0;

// ---- Timing rules ------------------------------------------------------------------------

elm_present_action elm_video_present_decision(int64_t ts, int64_t t, bool catching_up, bool more_queued,
                                              int64_t since_shown)
{
    // Times are in µs: ts is the picture's timestamp, t the current stream position. While
    // catching up the clock is not consulted at all, so no picture waits and none is dropped.
    if (catching_up)
        return ELM_PRESENT;
    // More than 20 ms early waits: at t = 1,000,000 a picture stamped 1,020,000 is shown, one
    // stamped 1,020,001 is held.
    if (ts - 20000 > t)
        return ELM_WAIT;
    // Up to 80 ms late still counts as on time: at t = 1,000,000 the oldest such picture is
    // stamped 920,000.
    if (ts + 80000 >= t)
        return ELM_PRESENT;
    // A player that is behind keeps the picture moving: the pictures queued
    // behind a late one are as late, and a decoder that refills the queue as
    // fast as pictures are dropped would otherwise have every one dropped.
    if (more_queued && since_shown < kElmLateShowIntervalUs)
        return ELM_DROP;
    // Late, but either nothing is queued behind it or nothing has been shown for
    // kElmLateShowIntervalUs, so it goes out anyway.
    return ELM_PRESENT;
}

// True for pictures that lie before the first sound after a seek. A first_audio_ts_after_seek of 0
// means the audio thread has not set it yet, and pictures then follow the clock as usual.
bool elm_video_catching_up(bool post_seek_sync, int64_t first_audio_ts_after_seek, int64_t ts)
{
    return post_seek_sync && first_audio_ts_after_seek != 0 && ts < first_audio_ts_after_seek;
}

// Cuts a buffer longer than 500 ms into 40 ms pieces, described as offset, length and timestamp;
// no data is copied here. At 176,400 bytes per second a piece is 7,056 bytes, so a 600 ms buffer
// of 105,840 bytes gives 15 pieces, the last at offset 98,784 and ts + 560,000.
std::vector<elm_audio_piece> elm_audio_split(uint32_t length, int64_t ts, int32_t bytes_per_sec, int64_t duration)
{
    std::vector<elm_audio_piece> pieces;
    // The product is formed in 64 bits because 176,400 * 40,000 already exceeds 32. Rates below 25
    // bytes per second round down to a piece of 0, which the next test must catch: the loop would
    // never advance.
    const uint32_t piece = bytes_per_sec > 0 ? static_cast<uint32_t>(static_cast<int64_t>(bytes_per_sec) * 40000 / 1000000) : 0;
    if (duration <= 500000 || piece == 0) {
        pieces.push_back({0, length, ts});
        return pieces;
    }
    uint32_t offset = 0;
    // The strict comparison leaves the tail to the push after the loop, so a length that is an
    // exact multiple of the piece does not end in an empty piece.
    while (offset + piece < length) {
        // Each timestamp is worked out from the total offset instead of added up, so rounding does
        // not build up from piece to piece.
        pieces.push_back({offset, piece, ts + static_cast<int64_t>(offset) * 1000000 / bytes_per_sec});
        offset += piece;
    }
    pieces.push_back({offset, length - offset, ts + static_cast<int64_t>(offset) * 1000000 / bytes_per_sec});
    return pieces;
}

// now - clock_base is the stream position. With 10 or fewer buffers queued in the output the
// answer is always no; with more than 90 always yes; in between a buffer waits if it lies over a
// second ahead. At position 5,000,000 with 11 queued, 6,000,000 is played and 6,000,001 waits.
bool elm_audio_should_wait(uint32_t queued, int64_t ts, int64_t now, int64_t clock_base)
{
    return queued > 10 && (ts > now + 1000000 - clock_base || queued > 90);
}

// A success resets the count. The 20th failure in a row (failures is 19 on entry) and those after
// it also ask for the hardware decoder to be marked broken, provided hardware decoding is enabled.
elm_restart_outcome elm_audio_restart_step(int failures, bool opened, bool hardware_enabled)
{
    if (opened)
        return {0, false};
    return {failures + 1, failures >= 19 && hardware_enabled};
}

int elm_average_frame_rate(int64_t count, int64_t dec_time_us)
{
    // Whole seconds only: 60 pictures in 2.4 s count as 60 / 2 = 30. Under one second the finer
    // formula below is used, so 10 pictures in 0.4 s give 25, and no time at all gives 0.
    const int64_t seconds = dec_time_us / 1000000;
    if (seconds > 0)
        return static_cast<int>(count / seconds);
    // Less than a whole second rendered: the rate over the time so far.
    return dec_time_us > 0 ? static_cast<int>(count * 1000000 / dec_time_us) : 0;
}

namespace {

// Rendering counters of the render video thread, for the life of the process.
int64_t s_start_time = 0;
// Playing time gathered so far, in µs. Other states set s_start_time to 0, and render_playing then
// starts it again this far in the past, so pauses do not lower the average rate.
int64_t s_dec_time = 0;
int64_t s_count = 0;
int64_t s_cur_time = 0;

// Upper limit of a wait in states where only a message can bring work; the arrival of one ends the
// wait earlier.
constexpr int64_t kIdleWaitUs = 1000000;

// Messages travel as the queue's pointer value itself, not as a pointer to something. An empty
// queue yields null and so 0, which is why 0 cannot be used as a message.
int pop_msg(elm_queue_new *q)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(queue_pop_new(q)));
}

void free_video_packets(elm_obj *obj)
{
    while (void *p = queue_pop_new(obj->video_packets))
        dec_free_packet(p);
}

// Takes over the picture and puts it back into the free pool. Null is accepted, so callers can
// pass pending_picture without checking it.
void return_picture(elm_obj *obj, elm_video_frame *pic)
{
    if (pic == nullptr)
        return;
    // If the pool refuses the picture, nobody else holds it, so the pixel data and the record are
    // both freed here.
    if (queue_push_new(obj->empty_pictures, pic) != 0) {
        std::free(pic->info.data);
        std::free(pic);
        return;
    }
    // The video thread may wait for a free picture on its message queue.
    queue_wake_new(obj->video_msg_queue);
}

// Fills the pool with three pictures of the given size. When memory runs out the pool stays with
// however many were made, possibly none.
void alloc_obj_emtpy_video_frame_queue(elm_obj *obj, uint32_t size)
{
    obj->empty_pictures = queue_create_new(3);
    for (int i = 0; i < 3 && obj->empty_pictures != nullptr; ++i) {
        auto *pic = static_cast<elm_video_frame *>(std::calloc(1, sizeof(elm_video_frame)));
        if (pic == nullptr)
            return;
        pic->info.data = std::calloc(1, size);
        if (pic->info.data == nullptr) {
            std::free(pic);
            return;
        }
        pic->capacity = size;
        queue_push_new(obj->empty_pictures, pic);
    }
}

} // namespace

// Bytes needed for one picture. From 1024 pixels width the decoder's line sizes count, each taken
// over the full height: lines of 1920, 960 and 960 at height 1080 give 3840 * 1080 = 4,147,200.
uint32_t elm_picture_buffer_size(const elm_video_plane &plane, int frame_type)
{
    if (plane.width >= 1024)
        return static_cast<uint32_t>(plane.height) *
               static_cast<uint32_t>(plane.linesize[0] + plane.linesize[1] + plane.linesize[2]);
    // Narrower pictures use width * height * bytes per pixel, with 4 for frame types not listed:
    // 640x480 takes 614,400 bytes for type 3 and 1,228,800 for an unlisted type.
    uint32_t bpp = 4;
    if (frame_type == 3 || frame_type == 4 || frame_type == 5 || frame_type == 7)
        bpp = 2;
    else if (frame_type == 1 || frame_type == 2 || frame_type == 6)
        bpp = 3;
    return static_cast<uint32_t>(plane.width) * static_cast<uint32_t>(plane.height) * bpp;
}

// Passed to the decoder as its source of output pictures. Returns 0 with a picture in *out, or 1
// when there is none to give.
int get_video_frame_buffer(elm_obj *obj, elm_video_frame **out, int)
{
    // The pool is made on the first request, because the size is only known once the decoder can
    // report its plane. Until width and height are positive the call fails without creating it, so
    // a later request tries again.
    if (obj->empty_pictures == nullptr) {
        elm_video_plane plane{};
        dec_get_value(elm_ld(obj->decoder), 0, &plane);
        const uint32_t size = plane.width > 0 && plane.height > 0 ? elm_picture_buffer_size(plane, elm_ld(g_vft)) : 0;
        if (size == 0)
            return 1;
        alloc_obj_emtpy_video_frame_queue(obj, size);
    }
    *out = static_cast<elm_video_frame *>(queue_pop_new(obj->empty_pictures));
    // An empty pool is an ordinary result: the shown pictures come back through return_picture.
    return *out != nullptr ? 0 : 1;
}

// ---- Video decode --------------------------------------------------------------------------

void *elm_video_thread(void *arg)
{
    // Each pass takes at most one message and latches it in video_msg, so a state holds until the
    // next message replaces it. Compressed packets go in, and decoded pictures go to obj->pictures
    // for the render video thread.
    auto *obj = static_cast<elm_obj *>(arg);
    int post_seek_packets = 0;
    for (;;) {
        elm_thread_check_status(obj->video_thread);
        if (int m = pop_msg(obj->video_msg_queue))
            elm_st(obj->video_msg, m);
        const int msg = elm_ld(obj->video_msg);
        // The flag is cleared only after the packets are gone, so whoever set it can take 0 as the
        // sign that this thread has finished flushing.
        if (msg == ELM_STATE_FLUSH && elm_ld(obj->video_flush) != 0) {
            free_video_packets(obj);
            elm_st(obj->video_flush, 0);
        }
        // The decoder is loaded anew on each pass and may not exist yet. Closing needs its own
        // exit here, since the usual one further down is not reached without a decoder.
        void *dec = elm_ld(obj->decoder);
        if (dec == nullptr) {
            if (msg == ELM_STATE_CLOSING) {
                free_video_packets(obj);
                return nullptr;
            }
            elm_sleep(10000);
            continue;
        }
        if (msg == ELM_STATE_PLAYING || msg == ELM_STATE_PAUSED || msg == ELM_STATE_BUFFERING) {
            // Done once per object before its first decode; nothing in this loop clears the mark,
            // so pauses and seeks do not repeat it.
            if (obj->video_decode_started == 0) {
                dec_call_func(dec, 0, 0);
                obj->video_decode_started = 1;
            }
            // A null pool means no picture was ever requested, and only decoding will create it,
            // so that case must not wait. With an empty pool the thread waits if it is paused,
            // buffering or more than 40 ms ahead of the clock; otherwise it goes on decoding so as
            // not to fall further behind.
            if (obj->empty_pictures != nullptr && queue_is_empty_new(obj->empty_pictures) != 0) {
                const int64_t clock = elm_get_time_in_microsecond() - elm_ld(obj->clock_base);
                if (elm_ld(obj->last_decoded_video_ts) > clock + 40000 || msg == ELM_STATE_PAUSED ||
                    msg == ELM_STATE_BUFFERING) {
                    // A returned picture and every message end the wait;
                    // paused, nothing else changes.
                    queue_wait_new(obj->video_msg_queue, msg == ELM_STATE_PAUSED ? kIdleWaitUs : 10000);
                    continue;
                }
            }
            if (elm_ld(obj->hardware_path) != 0) {
                // The segment decoder pulls its own data.
                elm_video_frame *pic = dec_decode_next_video_frame(dec, nullptr, get_video_frame_buffer, obj);
                if (pic == nullptr) {
                    elm_sleep(1000);
                    continue;
                }
                // The first picture after a seek publishes its time; the audio thread holds its
                // packets until this value is set.
                if (elm_ld(obj->post_seek_sync) != 0 && elm_ld(obj->first_video_ts_after_seek) == 0)
                    elm_st(obj->first_video_ts_after_seek, pic->info.ts);
                if (queue_push_new(obj->pictures, pic) != 0)
                    return_picture(obj, pic);
                continue;
            }
            // The software path: this thread owns the packet from here until dec_free_packet
            // below, whether or not a picture comes out.
            void *pkt = queue_pop_new(obj->video_packets);
            if (pkt == nullptr) {
                queue_wait_new(obj->video_packets, 1000);
                continue;
            }
            if (elm_ld(obj->post_seek_sync) != 0 && elm_ld(obj->first_video_ts_after_seek) == 0) {
                // The first packet after the seek is passed over, the second
                // lends its time.
                if (++post_seek_packets % 2 == 0) {
                    // Both packets are still decoded; only the time of the first goes unused. If
                    // the second yields no timestamp, the count runs on and the fourth packet is
                    // asked next.
                    int64_t ts = 0;
                    if (dec_get_packet_ts(dec, pkt, &ts) == 0)
                        elm_st(obj->first_video_ts_after_seek, ts);
                }
            } else {
                // Counting starts afresh for the next seek, once the time is known or no seek is
                // being synchronised.
                post_seek_packets = 0;
            }
            elm_video_frame *pic = dec_decode_next_video_frame(dec, pkt, get_video_frame_buffer, obj);
            // A packet need not yield a picture. One that the render queue refuses goes back to
            // the pool, or the pool would shrink for good.
            if (pic != nullptr && queue_push_new(obj->pictures, pic) != 0)
                return_picture(obj, pic);
            dec_free_packet(pkt);
            continue;
        }
        if (msg == ELM_STATE_SEEKING) {
            elm_sleep(2000);
            // Forgets the position before the seek. After a jump back from 600 s to 10 s the old
            // value would look far ahead of the clock and hold up decoding whenever the pool is
            // empty.
            elm_st(obj->last_decoded_video_ts, static_cast<int64_t>(-1));
            continue;
        }
        if (msg == ELM_STATE_CLOSING) {
            free_video_packets(obj);
            dec_call_func(dec, 1, 0);
            return nullptr;
        }
        // Flushing is polled every 2 ms so that the flush flag is noticed quickly; the remaining
        // states sleep until a message comes.
        if (msg == ELM_STATE_FLUSH)
            elm_sleep(2000);
        else
            queue_wait_new(obj->video_msg_queue, kIdleWaitUs);
    }
}

// ---- Render video --------------------------------------------------------------------------

namespace {

void present(elm_obj *obj, elm_video_frame *pic)
{
    // Noted even when rendering is switched off, so the rule for late pictures keeps working by
    // the same timing.
    obj->last_shown_time = elm_get_time_in_microsecond();
    if (elm_ld(obj->video_render_allowed) != 0 && elm_ld(g_video_refresh_enabled) != 0) {
        // Raised around the callback so that other threads can tell when one is running and wait
        // for it to end.
        elm_st(obj->current_video_renderring, 1);
        tag_elm_render_info info{};
        info.data = pic->info.data;
        info.len = pic->info.len;
        info.ts = pic->info.ts;
        elm_call_render_cb(obj, ELM_RDR_VIDEO, &info);
        elm_st(obj->current_video_renderring, 0);
    }
    // Only a note of the picture, not ownership: the callers hand the same picture back right
    // after, and it may then be refilled or freed.
    obj->last_picture = pic;
}

// Calls the video callback with a zeroed info, so null data and zero length tell it that no new
// picture comes with the call. last_shown_time is left alone.
void present_empty(elm_obj *obj)
{
    if (elm_ld(obj->video_render_allowed) == 0 || elm_ld(g_video_refresh_enabled) == 0)
        return;
    elm_st(obj->current_video_renderring, 1);
    tag_elm_render_info info{};
    elm_call_render_cb(obj, ELM_RDR_VIDEO, &info);
    elm_st(obj->current_video_renderring, 0);
}

void flush_pictures(elm_obj *obj)
{
    while (auto *p = static_cast<elm_video_frame *>(queue_pop_new(obj->pictures)))
        return_picture(obj, p);
    // The pending picture has already left the queue, so it must be given back separately, or a
    // picture from before the flush would be shown after it.
    return_picture(obj, obj->pending_picture);
    obj->pending_picture = nullptr;
}

// Ends a request to show a picture after a seek, once that picture is out. Clearing the flag first
// keeps the read size from being set again for later pictures.
void after_show_after_seek(elm_obj *obj)
{
    if (elm_ld(obj->show_after_seek) != 0) {
        elm_st(obj->show_after_seek, 0);
        elm_obj_set_real_read_size(obj->handle, 0x20000);
    }
}

void render_playing(elm_obj *obj)
{
    const int64_t now0 = elm_get_time_in_microsecond();
    // Backdates the start by the time already played: after 10 s of earlier playing the start lies
    // 10 s before now, and the pause in between is left out.
    if (s_start_time == 0)
        s_start_time = now0 - s_dec_time;
    // A picture held back as too early comes before the queue, which keeps the order of
    // presentation.
    elm_video_frame *pic = obj->pending_picture;
    obj->pending_picture = nullptr;
    if (pic == nullptr)
        pic = static_cast<elm_video_frame *>(queue_pop_new(obj->pictures));
    if (pic == nullptr) {
        queue_wait_new(obj->pictures, 20000);
        return;
    }
    const int64_t now = elm_get_time_in_microsecond();
    // The first picture after a change to playing is shown without a timing test and sets the
    // clock. With now = 50,000,000 and a timestamp of 12,000,000 the base becomes 38,000,000, so
    // 40 ms later the position reads 12,040,000.
    if (elm_ld(obj->reset_clock) != 0) {
        present(obj, pic);
        elm_st(obj->clock_base, now - pic->info.ts);
        elm_st(obj->reset_clock, 0);
        elm_st(obj->seek_pending, 0);
        elm_st(obj->cur_video_ts, pic->info.ts);
        return_picture(obj, pic);
        return;
    }
    const int64_t t = now - elm_ld(obj->clock_base);
    const bool catching_up = elm_video_catching_up(elm_ld(obj->post_seek_sync) != 0,
                                                   elm_ld(obj->first_audio_ts_after_seek), pic->info.ts);
    // INT64_MAX when nothing was shown yet, so a late first picture is never dropped.
    const int64_t since_shown = obj->last_shown_time != 0 ? now - obj->last_shown_time : INT64_MAX;
    const elm_present_action action = elm_video_present_decision(pic->info.ts, t, catching_up,
                                                                 queue_is_empty_new(obj->pictures) == 0, since_shown);
    // Too early: the picture is kept for the next pass. The wait is on the message queue, not the
    // picture queue, so that a pause or seek is taken up at once, and it lasts 10 ms at most.
    if (action == ELM_WAIT) {
        obj->pending_picture = pic;
        queue_wait_new(obj->render_video_msg_queue, 10000);
        return;
    }
    // A dropped picture leaves cur_video_ts and the rate counters as they were; they describe
    // shown pictures only.
    if (action == ELM_DROP) {
        return_picture(obj, pic);
        return;
    }
    present(obj, pic);
    // The clock follows the pictures shown at once, so that the first one
    // past the sound's start is not taken for early.
    if (catching_up)
        elm_st(obj->clock_base, now - pic->info.ts);
    // Taken after the callback, so the time spent drawing counts in the average rate.
    const int64_t after = elm_get_time_in_microsecond();
    ++s_count;
    s_dec_time = after - s_start_time;
    s_cur_time = after;
    elm_st(obj->avg_frame_rate, elm_average_frame_rate(s_count, s_dec_time));
    after_show_after_seek(obj);
    // The timestamp must be read before return_picture, after which the video thread may refill
    // the same record.
    elm_st(obj->cur_video_ts, pic->info.ts);
    return_picture(obj, pic);
}

// Serves both paused and buffering. Normally it only repeats the empty call; after a seek it shows
// one picture without looking at the clock, so the new position becomes visible while playback
// stands still.
void render_paused(elm_obj *obj)
{
    s_start_time = 0;
    if (elm_ld(obj->show_after_seek) != 0) {
        elm_video_frame *pic = obj->pending_picture;
        obj->pending_picture = nullptr;
        if (pic == nullptr)
            pic = static_cast<elm_video_frame *>(queue_pop_new(obj->pictures));
        if (pic == nullptr) {
            // Nothing is decoded at the new position yet. The flag stays set, and the wait ends
            // after 50 ms at most so that the next pass can try again.
            present_empty(obj);
            queue_wait_new(obj->pictures, 50000);
            return;
        }
        present(obj, pic);
        elm_st(obj->cur_video_ts, pic->info.ts);
        return_picture(obj, pic);
        after_show_after_seek(obj);
        return;
    }
    // Repeats about every 50 ms while paused; a message ends the wait sooner.
    present_empty(obj);
    queue_wait_new(obj->render_video_msg_queue, 50000);
}

} // namespace

// Makes the step for the playing state callable from outside this file, as render_playing itself
// has internal linkage.
void elm_render_video_playing(elm_obj *obj)
{
    render_playing(obj);
}

void *elm_render_video_thread(void *arg)
{
    auto *obj = static_cast<elm_obj *>(arg);
    for (;;) {
        elm_thread_check_status(obj->render_video_thread);
        // Cleared at the top of each pass: a thread that set it learns that the previous pass,
        // with any callback in it, is over.
        elm_st(obj->refresh_switch_pending, 0);
        if (int m = pop_msg(obj->render_video_msg_queue)) {
            // An effect message is not a state, so render_video_msg keeps its value. Only the
            // first three values belong to the picture; the fourth is the volume, handled by the
            // render audio thread. The callback runs only if one of the three changed.
            if (m == ELM_MSG_EFFECT) {
                if (std::memcmp(obj->effect, g_play_effect, 3 * sizeof(float)) != 0) {
                    std::memcpy(obj->effect, g_play_effect, 3 * sizeof(float));
                    tag_elm_render_info info{};
                    std::memcpy(info.adjust, obj->effect, sizeof info.adjust);
                    elm_call_render_cb(obj, ELM_RDR_VIDEO_ADJUST, &info);
                }
            } else {
                // Wall time passes while playback stands still, so resuming needs a new clock base
                // or every queued picture would look late. A repeated playing message leaves the
                // clock as it is.
                if (m == ELM_STATE_PLAYING && elm_ld(obj->render_video_msg) != ELM_STATE_PLAYING)
                    elm_st(obj->reset_clock, 1);
                elm_st(obj->render_video_msg, m);
            }
        }
        const int msg = elm_ld(obj->render_video_msg);
        if (msg == ELM_STATE_FLUSH && elm_ld(obj->render_video_flush) != 0) {
            flush_pictures(obj);
            elm_st(obj->render_video_flush, 0);
        }
        switch (msg) {
        case ELM_STATE_PLAYING:
            elm_render_video_playing(obj);
            break;
        case ELM_STATE_PAUSED:
        case ELM_STATE_BUFFERING:
            render_paused(obj);
            break;
        case ELM_STATE_FLUSH:
            s_start_time = 0;
            elm_sleep(2000);
            break;
        case ELM_STATE_SEEKING:
            s_start_time = 0;
            elm_sleep(2000);
            // Only the held picture is given back here; those still queued are cleared by the
            // flush.
            return_picture(obj, obj->pending_picture);
            obj->pending_picture = nullptr;
            break;
        case ELM_STATE_CLOSING:
            s_start_time = 0;
            flush_pictures(obj);
            return nullptr;
        default:
            // Outside playing nothing changes until a message comes.
            s_start_time = 0;
            queue_wait_new(obj->render_video_msg_queue, kIdleWaitUs);
            break;
        }
    }
}

// ---- Audio decode ------------------------------------------------------------------------------

namespace {

// Frees the queued packets and the one the audio thread holds back during synchronisation after a
// seek, which is no longer in the queue.
void free_audio_packets(elm_obj *obj)
{
    while (void *p = queue_pop_new(obj->audio_packets))
        dec_free_packet(p);
    if (obj->held_audio_packet != nullptr)
        dec_free_packet(obj->held_audio_packet);
    obj->held_audio_packet = nullptr;
}

// Queues a decoded buffer, waiting for room; false when a flush or the
// close came meanwhile (the buffer is then freed).
bool push_audio(elm_obj *obj, elm_audio_frame *f)
{
    while (queue_push_new(obj->audio_frames, f) != 0) {
        // A waiting message of any kind also ends the wait, so the thread gets back to its loop to
        // read it instead of staying stuck behind a full queue.
        if (elm_ld(obj->audio_flush) != 0 || elm_ld(obj->close_requested) != 0 ||
            queue_is_empty_new(obj->audio_msg_queue) == 0) {
            elm_audio_frame_free(f);
            return false;
        }
        elm_sleep(10000);
    }
    return true;
}

// Takes over rec. Long buffers are queued in short pieces, which lets the render audio thread
// react and follow the clock in small steps.
void queue_decoded_audio(elm_obj *obj, elm_audio_frame *rec)
{
    const std::vector<elm_audio_piece> pieces = elm_audio_split(rec->len, rec->ts, rec->bytes_per_sec, rec->duration);
    // A single piece passes on rec itself without a copy. push_audio either queues or frees it, so
    // it must not be freed again here.
    if (pieces.size() == 1) {
        push_audio(obj, rec);
        return;
    }
    for (const elm_audio_piece &p : pieces) {
        // Each piece gets its own record and data, since the render audio thread frees them one by
        // one. If memory runs out or push_audio gives up, the rest of the buffer is dropped and
        // rec is still freed below.
        auto *f = static_cast<elm_audio_frame *>(std::calloc(1, sizeof(elm_audio_frame)));
        if (f == nullptr)
            break;
        f->data = static_cast<uint8_t *>(std::malloc(p.length));
        if (f->data == nullptr) {
            std::free(f);
            break;
        }
        std::memcpy(f->data, rec->data + p.offset, p.length);
        f->len = p.length;
        f->ts = p.ts;
        f->bytes_per_sec = rec->bytes_per_sec;
        f->duration = rec->bytes_per_sec > 0 ? static_cast<int64_t>(p.length) * 1000000 / rec->bytes_per_sec : 0;
        if (!push_audio(obj, f))
            break;
    }
    elm_audio_frame_free(rec);
}

} // namespace

void *elm_audio_thread(void *arg)
{
    auto *obj = static_cast<elm_obj *>(arg);
    // Without this context there is nothing to decode, and the thread ends at once.
    if (dec_get_duz_context(obj) == nullptr)
        return nullptr;
    for (;;) {
        elm_thread_check_status(obj->audio_thread);
        if (int m = pop_msg(obj->audio_msg_queue))
            elm_st(obj->audio_msg, m);
        const int msg = elm_ld(obj->audio_msg);
        if (msg == ELM_STATE_FLUSH && elm_ld(obj->audio_flush) != 0) {
            free_audio_packets(obj);
            elm_st(obj->audio_flush, 0);
        }
        void *dec = elm_ld(obj->decoder);
        if (dec == nullptr) {
            if (msg == ELM_STATE_CLOSING) {
                free_audio_packets(obj);
                return nullptr;
            }
            elm_sleep(10000);
            continue;
        }
        if (msg == ELM_STATE_PLAYING) {
            // Decoding stays about ten buffers ahead. The test comes before decoding, so one long
            // buffer may still add several pieces beyond ten.
            if (queue_get_len_new(obj->audio_frames) >= 10) {
                queue_wait_new(obj->audio_msg_queue, 50000);
                continue;
            }
            // The held packet was taken from the queue earlier, so it must go first to keep the
            // sound in order.
            void *pkt = obj->held_audio_packet;
            obj->held_audio_packet = nullptr;
            if (pkt == nullptr)
                pkt = queue_pop_new(obj->audio_packets);
            if (pkt == nullptr) {
                queue_wait_new(obj->audio_packets, 50000);
                continue;
            }
            // Lines up sound and picture after a seek. Until post_seek_sync is cleared, each
            // packet is held, dropped or let through by comparing its time with the first
            // picture's; without video there is nothing to line up with.
            if (elm_ld(obj->post_seek_sync) != 0 && elm_ld(obj->no_video) == 0) {
                const int64_t v = elm_ld(obj->first_video_ts_after_seek);
                // The video thread has not yet published its first time, so the packet is kept and
                // tested again in 10 ms.
                if (v == 0) {
                    obj->held_audio_packet = pkt;
                    elm_sleep(10000);
                    continue;
                }
                int64_t a = 0;
                dec_get_packet_ts(dec, pkt, &a);
                // A packet more than 60 s past the first picture is dropped rather than waited
                // for: with v = 10,000,000 that is anything above 70,000,000.
                if (a > v + 60000000) {
                    dec_free_packet(pkt);
                    continue;
                }
                if (elm_ld(obj->first_audio_ts_after_seek) == 0)
                    elm_st(obj->first_audio_ts_after_seek, a);
                const int64_t fa = elm_ld(obj->first_audio_ts_after_seek);
                // Sound starts after the picture. With v = 10.0 s and fa = 10.5 s, the render
                // video thread shows the pictures before 10.5 s without delay, and the packet is
                // held until cur_video_ts reaches its time.
                if (fa > v && a > elm_ld(obj->cur_video_ts)) {
                    obj->held_audio_packet = pkt;
                    elm_sleep(10000);
                    continue;
                }
                // Sound starts before the picture. With fa = 9.8 s and v = 10.0 s, packets are
                // dropped until one is stamped 10.0 s or later.
                if (fa < v && a < v) {
                    dec_free_packet(pkt);
                    continue;
                }
                // The two are in step. This also ends the catching-up rule of the render video
                // thread, which tests the same flag.
                elm_st(obj->post_seek_sync, 0);
            }
            if (elm_audio_frame *rec = dec_decode_next_audio_frame(dec, pkt))
                queue_decoded_audio(obj, rec);
            dec_free_packet(pkt);
            continue;
        }
        if (msg == ELM_STATE_CLOSING) {
            // Only packets are freed here; the decoded buffers in audio_frames are freed by the
            // render audio thread when it closes.
            free_audio_packets(obj);
            return nullptr;
        }
        if (msg == ELM_STATE_FLUSH)
            elm_sleep(2000);
        else
            queue_wait_new(obj->audio_msg_queue, kIdleWaitUs);
    }
}

// ---- Render audio -----------------------------------------------------------------------------

namespace {

bool open_output(elm_obj *obj)
{
    tag_elm_render_info info{};
    // The callback answers through this field: a non-null placeholder goes in, and null afterwards
    // means that the output did not open.
    info.data = reinterpret_cast<void *>(static_cast<intptr_t>(1));
    elm_call_render_cb(obj, ELM_RDR_AUDIO_OPEN, &info);
    return info.data != nullptr;
}

// Closes and reopens the output; counts failures process-wide.
bool restart_audio_service_request(elm_obj *obj)
{
    // The output is closed before each attempt, so the open that follows starts from a closed one.
    elm_call_render_cb(obj, ELM_RDR_AUDIO_CLOSE, nullptr);
    const bool opened = open_output(obj);
    const elm_restart_outcome out =
        elm_audio_restart_step(elm_ld(restart_audio_service_failed_count), opened, dec_enable_hardware_decode() != 0);
    elm_st(restart_audio_service_failed_count, out.failures);
    if (out.mark_hardware_broken)
        dec_set_hardware_broken(1);
    return opened;
}

// A failure switches the object to render_audio_without_output; the noted time puts the next
// attempt at least a second later.
void restart_output(elm_obj *obj)
{
    if (restart_audio_service_request(obj)) {
        elm_st(obj->audio_output_failed, 0);
    } else {
        elm_st(obj->audio_output_failed, 1);
        obj->audio_retry_time = elm_get_time_in_microsecond();
    }
}

void flush_decoded_audio(elm_obj *obj)
{
    while (auto *f = static_cast<elm_audio_frame *>(queue_pop_new(obj->audio_frames)))
        elm_audio_frame_free(f);
    elm_audio_frame_free(obj->pending_audio);
    obj->pending_audio = nullptr;
}

// Passes ownership of the next buffer to the caller, the held one first so that order is kept.
// Null means nothing is decoded yet.
elm_audio_frame *take_audio(elm_obj *obj)
{
    elm_audio_frame *buf = obj->pending_audio;
    obj->pending_audio = nullptr;
    if (buf == nullptr)
        buf = static_cast<elm_audio_frame *>(queue_pop_new(obj->audio_frames));
    return buf;
}

// Without an audio output the object runs on the wall clock: each buffer
// goes at its time, and the output is tried again at most once a second.
void render_audio_without_output(elm_obj *obj)
{
    const int64_t now = elm_get_time_in_microsecond();
    if (now - obj->audio_retry_time >= 1000000) {
        // Noted before the attempt, so the one-second spacing holds whatever its result. On
        // success the next pass takes the normal path.
        obj->audio_retry_time = now;
        if (restart_audio_service_request(obj)) {
            elm_st(obj->audio_output_failed, 0);
            return;
        }
    }
    elm_audio_frame *buf = take_audio(obj);
    if (buf == nullptr) {
        queue_wait_new(obj->audio_frames, 50000);
        return;
    }
    // With no video this thread sets the clock from its first buffer; otherwise the render video
    // thread answers reset_clock.
    if (elm_ld(obj->no_video) != 0 && elm_ld(obj->reset_clock) != 0) {
        elm_st(obj->clock_base, now - buf->ts);
        elm_st(obj->reset_clock, 0);
        elm_st(obj->seek_pending, 0);
    }
    const int64_t t = now - elm_ld(obj->clock_base);
    // Not due yet: the buffer is held, and the sleep is cut to 50 ms so that messages are still
    // read. A buffer 120 ms early takes sleeps of about 50, 50 and 20 ms.
    if (buf->ts > t) {
        obj->pending_audio = buf;
        elm_sleep(std::min<int64_t>(buf->ts - t, 50000));
        return;
    }
    // The buffer is discarded at its due time, but its timestamp still moves the audio position on
    // as if it had been played.
    elm_st(obj->cur_audio_ts, buf->ts);
    elm_audio_frame_free(buf);
}

// Hands the buffer to the output and frees it whatever the result, so callers must read what they
// need from it beforehand. A result of 0 means success.
bool play_buffer(elm_obj *obj, elm_audio_frame *buf)
{
    tag_elm_render_info info{};
    info.data = buf->data;
    info.len = buf->len;
    info.ts = buf->ts;
    elm_call_render_cb(obj, ELM_RDR_AUDIO_PLAY, &info);
    elm_audio_frame_free(buf);
    return info.result == 0;
}

// One step of normal playback: read back what the output is playing, re-base the clock on it, then
// hand over or hold the next buffer.
void render_audio_playing(elm_obj *obj)
{
    if (elm_ld(obj->audio_output_failed) != 0) {
        render_audio_without_output(obj);
        return;
    }
    tag_elm_render_info info{};
    // Stays -1 if the callback supplies no time; cur_audio_ts then keeps its last value.
    info.ts = -1;
    if (elm_call_render_cb(obj, ELM_RDR_AUDIO_GET_TS, &info) && info.ts != -1)
        elm_st(obj->cur_audio_ts, info.ts);
    tag_elm_render_info count{};
    if (elm_call_render_cb(obj, ELM_RDR_AUDIO_GET_FRAME_COUNT, &count))
        elm_st(obj->audio_queued, count.frame_count);
    elm_audio_frame *buf = take_audio(obj);
    if (buf == nullptr) {
        queue_wait_new(obj->audio_frames, 50000);
        return;
    }
    const int64_t now = elm_get_time_in_microsecond();
    if (elm_ld(obj->no_video) != 0 && elm_ld(obj->reset_clock) != 0) {
        // First buffer of an audio-only start: sound left in the output is flushed, and the clock
        // is based on this buffer's own time instead of the output's position.
        elm_call_render_cb(obj, ELM_RDR_AUDIO_FLUSH, nullptr);
        // Copied now because play_buffer frees the buffer.
        const int64_t ts = buf->ts;
        const bool ok = play_buffer(obj, buf);
        elm_st(obj->cur_audio_ts, ts);
        elm_st(obj->clock_base, now - ts);
        elm_st(obj->reset_clock, 0);
        elm_st(obj->seek_pending, 0);
        if (!ok)
            restart_output(obj);
        return;
    }
    // Audio is the master: the clock follows the buffer now playing.
    elm_st(obj->clock_base, now - elm_ld(obj->cur_audio_ts));
    if (elm_audio_should_wait(elm_ld(obj->audio_queued), buf->ts, now, elm_ld(obj->clock_base))) {
        obj->pending_audio = buf;
        // A full output is fine while it plays, and 50 ms lets it drain. In any other play state
        // it would not empty by itself, so it is reopened; the held buffer survives the restart.
        tag_elm_render_info state{};
        elm_call_render_cb(obj, ELM_RDR_AUDIO_GET_PLAY_STATE, &state);
        if (state.play_state == 1)
            elm_sleep(50000);
        else
            restart_output(obj);
        return;
    }
    if (!play_buffer(obj, buf))
        restart_output(obj);
}

} // namespace

void *elm_render_audio_thread(void *arg)
{
    auto *obj = static_cast<elm_obj *>(arg);
    for (;;) {
        elm_thread_check_status(obj->render_audio_thread);
        if (int m = pop_msg(obj->render_audio_msg_queue)) {
            if (m == ELM_MSG_EFFECT) {
                // The new volume is remembered only when a volume callback exists, so the change
                // is not marked as applied before anything could apply it.
                if (obj->effect[3] != g_play_effect[3] && obj->render_cb[ELM_RDR_AUDIO_VOLUME].func != nullptr) {
                    obj->effect[3] = g_play_effect[3];
                    tag_elm_render_info info{};
                    info.volume = obj->effect[3];
                    elm_call_render_cb(obj, ELM_RDR_AUDIO_VOLUME, &info);
                    restart_output(obj);
                }
            } else if (m == ELM_MSG_RESTART_AUDIO) {
                restart_output(obj);
            } else {
                elm_st(obj->render_audio_msg, m);
                if (m == ELM_STATE_PLAYING) {
                    if (elm_ld(obj->no_video) != 0)
                        elm_st(obj->reset_clock, 1);
                    // The output is opened on the first playing message; later ones only resume
                    // it.
                    if (elm_ld(obj->audio_open) == 0) {
                        std::printf("respond_render_audio_msg ELM_RDR_AUDIO_OPEN \n");
                        const bool opened = open_output(obj);
                        // Set even if opening failed: audio_output_failed then drives the retries,
                        // and the close message still reaches the output.
                        elm_st(obj->audio_open, 1);
                        elm_st(obj->audio_output_failed, opened ? 0 : 1);
                        obj->audio_retry_time = elm_get_time_in_microsecond();
                    } else {
                        elm_call_render_cb(obj, ELM_RDR_AUDIO_REPLAY, nullptr);
                    }
                } else if (m == ELM_STATE_CLOSING && elm_ld(obj->audio_open) != 0) {
                    std::printf("respond_render_audio_msg ELM_RDR_AUDIO_CLOSE \n");
                    elm_call_render_cb(obj, ELM_RDR_AUDIO_CLOSE, nullptr);
                    elm_st(obj->audio_open, 0);
                } else if (m == ELM_STATE_PAUSED || m == ELM_STATE_BUFFERING || m == ELM_STATE_SEEKING) {
                    elm_call_render_cb(obj, ELM_RDR_AUDIO_PAUSE, nullptr);
                }
            }
        }
        const int msg = elm_ld(obj->render_audio_msg);
        if (msg == ELM_STATE_FLUSH && elm_ld(obj->render_audio_flush) != 0) {
            // Decoded buffers go first, then what the output holds, and the flag is cleared last
            // to report that both are empty.
            flush_decoded_audio(obj);
            elm_call_render_cb(obj, ELM_RDR_AUDIO_FLUSH, nullptr);
            elm_st(obj->render_audio_flush, 0);
        }
        if (msg == ELM_STATE_PLAYING) {
            render_audio_playing(obj);
        } else if (msg == ELM_STATE_CLOSING) {
            flush_decoded_audio(obj);
            return nullptr;
        } else if (msg == ELM_STATE_FLUSH) {
            elm_sleep(2000);
        } else {
            queue_wait_new(obj->render_audio_msg_queue, kIdleWaitUs);
        }
    }
}

// ---- Subtitle ----------------------------------------------------------------------------------------

void elm_flush_subtitles(elm_obj *obj)
{
    // Packets leave through their own queue, but the decoded buffer is shared with queries from
    // other threads and needs subtitle_mutex. Both flush flags are cleared at the end, as one pass
    // serves either request.
    while (void *p = queue_pop_new(obj->subtitle_packets))
        dec_free_packet(p);
    elm_mutex_lock(obj->subtitle_mutex);
    flush_subtitles_buffer(obj);
    elm_mutex_unlock(obj->subtitle_mutex);
    elm_st(obj->subtitle_control_flush, 0);
    elm_st(obj->subtitle_module_flush, 0);
}

namespace {

// Works in three steps: copy the request under the lock, fetch and read the file without it, then
// install the result under the lock again.
void carry_out_load(elm_obj *obj)
{
    // The request is taken as it stands: one made while this one is read
    // stays pending for the next pass.
    char path[sizeof obj->subtitle_path];
    elm_mutex_lock(obj->subtitle_mutex);
    const int from_file = obj->subtitle_from_file;
    const int load_kind = obj->subtitle_load_kind;
    const int inner_index = obj->subtitle_inner_index;
    std::memcpy(path, obj->subtitle_path, sizeof path);
    elm_st(obj->subtitle_load_pending, 0);
    elm_mutex_unlock(obj->subtitle_mutex);
    // An online subtitle is downloaded, and any file read, without the
    // lock and into a subtitle of its own: a query meanwhile answers at once
    // with what is shown now, however long the file takes.
    elm_subtitle_file *file = nullptr;
    if (from_file != 0) {
        if (load_kind == 1)
            elm_subtitle_fetch_online(path);
        elm_subtitle_read_file(obj, load_kind, path, &file);
    }
    elm_mutex_lock(obj->subtitle_mutex);
    // The subtitle module is reset before a new subtitle, except when the current kind is 2.
    if (elm_ld(obj->subtitle_kind) != 2) {
        elm_subtitle_close();
        elm_subtitle_open();
    }
    // Stays 0 unless the load below finds a subtitle; the report at the end depends on it.
    elm_st(obj->subtitle_kind, 0);
    ffmpeg_dec_ctx *duz = dec_get_duz_context(obj);
    if (from_file == 0) {
        // inner_index counts from the first subtitle stream: with first_subtitle_index 2, index 1
        // selects stream 3. An index past the count selects nothing.
        if (duz != nullptr && inner_index < duz->subtitle_count) {
            const int wanted = duz->first_subtitle_index + inner_index;
            // On a change of stream the queued packets and the decoded buffer still belong to the
            // old one and must go. Choosing the current stream again keeps them.
            if (duz->subtitle_index != wanted) {
                while (void *p = queue_pop_new(obj->subtitle_packets))
                    dec_free_packet(p);
                flush_subtitles_buffer(obj);
                elm_st(obj->subtitle_reload_mark, 1);
                duz->subtitle_index = wanted;
            }
            ffmpeg_dec_analyze_inner_subtitle_info(duz);
        }
    } else {
        if (duz != nullptr && duz->subtitle_index == 0) {
            elm_st(obj->subtitle_reload_mark, 1);
            flush_subtitles_buffer(obj);
        }
        elm_subtitle_take(obj, file);
    }
    elm_mutex_unlock(obj->subtitle_mutex);
    // Listeners are told after the unlock, so their callbacks do not run while this thread holds
    // subtitle_mutex.
    if (elm_ld(obj->subtitle_kind) != 0) {
        if (obj->subtitle_cb[1].func != nullptr)
            obj->subtitle_cb[1].func(obj->subtitle_cb[1].context, obj->handle, nullptr);
        // For ELM_RDR_REPORT the info argument carries the address of g_report_subtitle_info, cast
        // to fit the callback's type; it is not a render info whose fields can be read.
        elm_call_render_cb(obj, ELM_RDR_REPORT, reinterpret_cast<tag_elm_render_info *>(&g_report_subtitle_info));
    }
}

} // namespace

void *elm_subtitle_thread(void *arg)
{
    auto *obj = static_cast<elm_obj *>(arg);
    if (dec_get_duz_context(obj) == nullptr)
        return nullptr;
    for (;;) {
        elm_thread_check_status(obj->subtitle_thread);
        if (int m = pop_msg(obj->subtitle_msg_queue))
            elm_st(obj->subtitle_msg, m);
        const int msg = elm_ld(obj->subtitle_msg);
        // The control flag counts only in the flush state, while the module flag is served in
        // whatever state the thread is.
        if ((msg == ELM_STATE_FLUSH && elm_ld(obj->subtitle_control_flush) != 0) ||
            elm_ld(obj->subtitle_module_flush) != 0)
            elm_flush_subtitles(obj);
        if (msg == ELM_STATE_PLAYING) {
            // With subtitle decoding switched off globally, a pending load is not lost: its flag
            // stays set until the switch is on again.
            if (elm_ld(g_decoder_subtitle) == 0) {
                queue_wait_new(obj->subtitle_msg_queue, 50000);
                continue;
            }
            if (elm_ld(obj->subtitle_load_pending) != 0)
                carry_out_load(obj);
            // Read after the load, so a newly loaded subtitle is decoded in the same pass.
            const int kind = elm_ld(obj->subtitle_kind);
            if (kind == 2 || kind == 4) {
                elm_mutex_lock(obj->subtitle_mutex);
                // The decoder takes seconds: a picture time of 12,500,000 µs becomes 12.5.
                decode_subtitles_rgba(obj, static_cast<double>(elm_ld(obj->cur_video_ts)) / 1000000.0);
                elm_mutex_unlock(obj->subtitle_mutex);
            }
            // Kind 4 is refreshed about five times a second, the others are looked at about twenty
            // times; a message ends either wait.
            queue_wait_new(obj->subtitle_msg_queue, kind == 4 ? 200000 : 50000);
            continue;
        }
        if (msg == ELM_STATE_CLOSING) {
            elm_flush_subtitles(obj);
            return nullptr;
        }
        if (msg == ELM_STATE_FLUSH)
            elm_sleep(2000);
        else
            queue_wait_new(obj->subtitle_msg_queue, kIdleWaitUs);
    }
}
