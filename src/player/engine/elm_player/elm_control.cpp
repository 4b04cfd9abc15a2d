// The control thread of an engine object: it takes the commands, opens the
// medium, starts and stops the worker threads, reads packets into the
// packet queues, runs buffering, finds the end of the medium and closes.
#include "player/engine/elm_player/elm_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_io/io_proxy.h"
#include "player/engine/elm_player/elm_status.h"
#include "player/engine/elm_sub/elm_subtitle.h"

namespace {

void set_state(elm_obj *obj, int state)
{
    elm_st(obj->prev_state, elm_ld(obj->state));
    elm_st(obj->state, state);
}

// The longest wait of an idle state: commands and the rendering switch end
// it early, so the time-out only bounds a wait nothing will end.
constexpr int64_t kControlIdleUs = 1000000;

// Waits for a command instead of sleeping: returns early when one comes.
void idle_wait(elm_obj *obj, int64_t us)
{
    queue_wait_new(obj->cmd_queue, us);
}

uint32_t whole_seconds(int64_t us)
{
    return us > 0 ? static_cast<uint32_t>(us / 1000000) : 0;
}

void free_packets(elm_queue_new *q)
{
    while (void *p = queue_pop_new(q))
        dec_free_packet(p);
}

// Takes the next command with seek coalescing: of seeks queued back to back
// only the last is executed (each dropped one counts as done).
void *take_command(elm_obj *obj, void *&kept)
{
    if (kept != nullptr) {
        void *m = kept;
        kept = nullptr;
        return m;
    }
    void *m = queue_pop_new(obj->cmd_queue);
    if (m == nullptr || elm_cmd_msg_id(m) != ELM_CMD_SEEK)
        return m;
    for (;;) {
        void *next = queue_pop_new(obj->cmd_queue);
        if (next == nullptr)
            return m;
        if (elm_cmd_msg_id(next) != ELM_CMD_SEEK) {
            kept = next;
            return m;
        }
        elm_cmd_msg_free(m);
        elm_add(obj->seek_done_count, 1);
        m = next;
    }
}

void start_worker(elm_thread *&slot, elm_thread_func func, elm_obj *obj)
{
    slot = elm_thread_create(func, obj);
}

void open_failed(elm_obj *obj, int error)
{
    set_state(obj, ELM_STATE_STOPPED);
    elm_st(obj->result, error);
    if (elm_ld(obj->close_requested) == 0)
        elm_call_cmd_cb(obj, ELM_CB_OPEN, error);
}

void take_play_and_pause_while_read_waits(elm_obj *obj);

void do_open(elm_obj *obj, void *msg)
{
    elm_strcpy(obj->url, sizeof obj->url, elm_cmd_msg_url(msg));
    // A decoder left by an earlier open of this object goes first.
    // It closes under the object mutex, as at the close: a status query
    // finds the handle it opened listed until then, and must not keep it.
    if (void *old = elm_ld(obj->decoder)) {
        elm_mutex_lock(obj->mutex);
        elm_st(obj->decoder, static_cast<void *>(nullptr));
        elm_st(obj->io, static_cast<io_handle *>(nullptr));
        dec_close(old);
        dec_destroy(old);
        elm_mutex_unlock(obj->mutex);
    }
    void *dec = dec_create(elm_container_kind(obj->url), obj->url, obj);
    if (dec == nullptr) {
        // A decoder that cannot be made is an open failure like any other.
        open_failed(obj, 2049);
        return;
    }
    elm_mutex_lock(obj->mutex);
    elm_st(obj->decoder, dec);
    elm_mutex_unlock(obj->mutex);
    set_state(obj, ELM_STATE_OPENING);
    elm_st(obj->eof, 0);
    std::memset(obj->stats, 0, sizeof obj->stats);
    obj->seek_start = obj->stall_start = obj->last_stall_end = 0;
    elm_st(obj->avg_frame_rate, 0);
    obj->open_time = elm_get_time_in_microsecond();
    obj->stats[1] = elm_get_calendar_seconds();
    elm_subtitle_open();
    elm_st(obj->subtitle_kind, 0);
    std::memset(&g_report_movie_play_info, 0, sizeof g_report_movie_play_info);
    g_report_movie_play_info.open_flag = 1;
    g_report_movie_play_info.watched_seconds = static_cast<int32_t>(obj->open_time / 1000000);
    int error = 0;
    if (dec_analyze_info(dec, 0, 0, &error) == 0) {
        elm_mutex_lock(obj->mutex);
        dec_close(dec);
        elm_st(obj->io, static_cast<io_handle *>(nullptr));
        elm_mutex_unlock(obj->mutex);
        // An analysis that failed without a code ran out of memory.
        open_failed(obj, error != 0 ? error : 2049);
        return;
    }
    io_handle *io = get_io_handle(obj->url);
    elm_st(obj->io, io);
    obj->stats[2] = whole_seconds(elm_get_time_in_microsecond() - obj->open_time);
    const int format = dec_get_decoder_format(dec);
    if (format == DEC_FORMAT_HW_ACTIVE) {
        if (dec_get_container_type(dec) == 0 && io != nullptr &&
            io_get_file_read_pos(io) * 5 >= io_get_length(io) * 4)
            dec_seek(dec, 0);
        dec_set_blocked_start_func(dec, do_start_buffering, obj);
        dec_set_blocked_end_func(dec, do_end_buffering, obj);
    } else if (io != nullptr) {
        set_io_blocked_start_func(
            io,
            [](void *h, void *word) {
                do_start_buffering(h, nullptr);
                take_play_and_pause_while_read_waits(static_cast<elm_obj *>(word));
            },
            obj);
        set_io_blocked_end_func(io, [](void *h, void *) { do_end_buffering(h); }, obj);
    }
    int frame_type = dec_get_video_frame_type(dec);
    const int width = dec_get_width(dec);
    if (width < 1024 && width % 8 != 0)
        frame_type = 8;
    elm_st(g_vft, frame_type);
    dec_set_dst_video_frame_type(dec, frame_type);
    int video = -1;
    int audio = -1;
    int subtitle = -1;
    const bool analysed = dec_get_duz_context(obj) != nullptr;
    if (analysed)
        dec_get_stream_info(dec, &video, &audio, &subtitle);
    // The subtitle state of a medium with pictures exists before the open
    // is reported: the player asks for its subtitle on the open answer.
    if (video >= 0 && elm_ld(obj->subtitle_mutex) == nullptr)
        elm_st(obj->subtitle_mutex, elm_mutex_create());
    elm_st(obj->result, 0);
    elm_call_cmd_cb(obj, ELM_CB_OPEN, 0);
    if (analysed) {
        if (video >= 0) {
            start_worker(obj->video_thread, elm_video_thread, obj);
            start_worker(obj->render_video_thread, elm_render_video_thread, obj);
        }
        if (audio >= 0) {
            start_worker(obj->audio_thread, elm_audio_thread, obj);
            start_worker(obj->render_audio_thread, elm_render_audio_thread, obj);
        }
        if (video >= 0) {
            start_worker(obj->subtitle_thread, elm_subtitle_thread, obj);
            elm_st(obj->no_video, 0);
        } else {
            elm_st(obj->no_video, 1);
        }
    }
    elm_st(obj->hardware_path, format == DEC_FORMAT_HW_ACTIVE ? 1 : 0);
    set_state(obj, ELM_STATE_OPENED);
}

void execute(elm_obj *obj, void *msg)
{
    const int id = elm_cmd_msg_id(msg);
    if (id != ELM_CMD_EFFECT && id != ELM_CMD_RESTART_AUDIO)
        elm_st(obj->notify_threads, 1);
    obj->prev_cmd = obj->cur_cmd;
    obj->cur_cmd = id;
    void *dec = elm_ld(obj->decoder);
    ffmpeg_dec_ctx *duz = dec_get_duz_context(obj);
    const int64_t now = elm_get_time_in_microsecond();
    switch (id) {
    case ELM_CMD_OPEN:
        do_open(obj, msg);
        break;
    case ELM_CMD_CLOSE:
        set_state(obj, ELM_STATE_CLOSING);
        break;
    case ELM_CMD_PLAY:
        elm_st(obj->result, 0);
        elm_call_cmd_cb(obj, ELM_CB_PLAY, 0);
        if (duz != nullptr) {
            if (duz->video_index >= 0) {
                // The effect values are copied by the render threads when
                // they differ from the object's copy.
                elm_send_to(obj->render_video_msg_queue, ELM_MSG_EFFECT);
            }
            if (duz->audio_index >= 0)
                elm_send_to(obj->render_audio_msg_queue, ELM_MSG_EFFECT);
        }
        if (elm_ld(obj->state) != ELM_STATE_PLAYING) {
            if (obj->prev_cmd == ELM_CMD_PAUSE) {
                obj->resume_time = now;
                const int64_t paused = now - obj->pause_time;
                elm_add(obj->clock_base, paused);
                obj->paused_total += paused;
            } else {
                elm_st(obj->reset_clock, 1);
            }
            set_state(obj, ELM_STATE_PLAYING);
            elm_st(obj->eof, 0);
        }
        break;
    case ELM_CMD_PAUSE:
        elm_st(obj->result, 0);
        elm_call_cmd_cb(obj, ELM_CB_PAUSE, 0);
        if (elm_ld(obj->state) != ELM_STATE_PAUSED) {
            obj->pause_time = now;
            set_state(obj, ELM_STATE_PAUSED);
        }
        break;
    case ELM_CMD_SEEK: {
        elm_st(obj->result, 0);
        elm_call_cmd_cb(obj, ELM_CB_SEEK, 0);
        if (dec != nullptr) {
            int64_t target = elm_cmd_msg_argument(msg);
            const int64_t duration = dec_get_length_by_seconds(dec);
            target = std::clamp<int64_t>(target, 0, std::max<int64_t>(duration, 0));
            elm_st(obj->seek_target, target);
            elm_st(obj->clock_base, now - target * 1000000);
            dec_call_func(dec, 2, 0);
            obj->state_before_seek = elm_ld(obj->state);
            set_state(obj, ELM_STATE_SEEKING);
            elm_st(obj->eof, 0);
        }
        break;
    }
    case ELM_CMD_STOP:
        elm_st(obj->result, 0);
        elm_call_cmd_cb(obj, ELM_CB_STOP, 0);
        set_state(obj, ELM_STATE_STOPPED);
        break;
    case ELM_CMD_EFFECT:
        elm_send_to(obj->render_video_msg_queue, ELM_MSG_EFFECT);
        elm_send_to(obj->render_audio_msg_queue, ELM_MSG_EFFECT);
        break;
    case ELM_CMD_RESTART_AUDIO:
        elm_send_to(obj->render_audio_msg_queue, ELM_MSG_RESTART_AUDIO);
        break;
    case ELM_CMD_SUSPEND_ALL:
        for (elm_thread *t : {obj->video_thread, obj->render_video_thread, obj->audio_thread,
                              obj->render_audio_thread, obj->subtitle_thread})
            elm_thread_suspend(t);
        suspend_prepare_thread(dec);
        elm_mutex_lock(obj->mutex);
        io_suspend_read_thread(elm_ld(obj->io));
        elm_mutex_unlock(obj->mutex);
        elm_call_render_cb(obj, ELM_RDR_AUDIO_CLOSE, nullptr);
        elm_st(obj->suspended, 1);
        break;
    case ELM_CMD_RESUME_ALL:
        for (elm_thread *t : {obj->video_thread, obj->render_video_thread, obj->audio_thread,
                              obj->render_audio_thread, obj->subtitle_thread})
            elm_thread_resume(t);
        resume_prepare_thread(dec);
        elm_mutex_lock(obj->mutex);
        io_resume_read_thread(elm_ld(obj->io));
        elm_mutex_unlock(obj->mutex);
        elm_st(obj->suspended, 0);
        break;
    default:
        break;
    }
}

// A read that waits for data holds the control thread, and with it the
// commands behind it. A play or a pause sent meanwhile is carried out while
// the read waits, so that the pictures and the sound stop (or go on) when
// they are asked to, not when the data comes: a pause that also pauses the
// download would otherwise wait for data that never comes. The other
// commands stay queued: a close ends the wait itself, and a seek or an open
// needs the demuxer the read is inside of.
void take_play_and_pause_while_read_waits(elm_obj *obj)
{
    for (;;) {
        const int state = elm_ld(obj->state);
        if (state != ELM_STATE_PLAYING && state != ELM_STATE_PAUSED && state != ELM_STATE_BUFFERING)
            return;
        void *msg = queue_pre_pop_new(obj->cmd_queue);
        if (msg == nullptr)
            return;
        // A play is taken only to end a pause (a paused object whose read
        // waits is buffering, from the pause); one during a stall of a
        // playing object waits, as before, for the control loop.
        const bool paused = state == ELM_STATE_PAUSED ||
                            (state == ELM_STATE_BUFFERING && obj->state_before_buffering == ELM_STATE_PAUSED);
        const int id = elm_cmd_msg_id(msg);
        if (id != ELM_CMD_PAUSE && !(id == ELM_CMD_PLAY && paused))
            return;
        queue_pop_new(obj->cmd_queue);
        execute(obj, msg);
        elm_cmd_msg_free(msg);
        // The workers hear the new state now: the control loop that would
        // tell them is the one waiting.
        elm_st(obj->notify_threads, 0);
        elm_send_state(obj, elm_ld(obj->state));
    }
}

// Message 6 to the workers, their flush requests raised, a wait until each
// has flushed, then the current state to them.
// The subtitle thread empties its queue when it next runs, which nothing
// waits for: a seek passes `subtitles_here` and empties it itself.
void flush_cycle(elm_obj *obj, bool subtitles_here = false)
{
    elm_send_state(obj, ELM_STATE_FLUSH);
    if (obj->video_thread != nullptr)
        elm_st(obj->video_flush, 1);
    if (obj->audio_thread != nullptr)
        elm_st(obj->audio_flush, 1);
    if (obj->subtitle_thread != nullptr && !subtitles_here)
        elm_st(obj->subtitle_control_flush, 1);
    while (elm_ld(obj->video_flush) != 0 || elm_ld(obj->audio_flush) != 0)
        elm_sleep(1000);
    // The render threads empty their queues only now: a decode thread that
    // was in the middle of a picture or a sound buffer has queued it.
    if (obj->render_video_thread != nullptr)
        elm_st(obj->render_video_flush, 1);
    if (obj->render_audio_thread != nullptr)
        elm_st(obj->render_audio_flush, 1);
    while (elm_ld(obj->render_video_flush) != 0 || elm_ld(obj->render_audio_flush) != 0)
        elm_sleep(1000);
    elm_send_state(obj, elm_ld(obj->state));
}

void *buffering_source(elm_obj *obj)
{
    io_handle *io = elm_ld(obj->io);
    return io != nullptr ? static_cast<void *>(io) : static_cast<void *>(obj);
}

void initial_buffering(elm_obj *obj)
{
    elm_compute_downloaded_keytime(obj);
    elm_st(obj->clock_base, elm_get_time_in_microsecond() - elm_ld(obj->req_play_pos) * 1000000);
    int zero = 0;
    void *source = buffering_source(obj);
    do_start_buffering(source, &zero);
    while (elm_ld(obj->initial_buffering) != 0) {
        elm_thread_check_status(obj->control_thread);
        int percent = 0;
        elm_obj_get_buffered_percents(obj->handle, &percent);
        if (percent >= 100) {
            elm_st(obj->initial_buffering, 0);
            break;
        }
        elm_sleep(5000);
    }
    do_end_buffering(source);
}

bool audio_finished(elm_obj *obj, ffmpeg_dec_ctx *duz)
{
    // Audio the decoder switched off never plays: it counts as finished.
    if (duz->audio_off != 0)
        return true;
    return queue_is_empty_new(obj->audio_packets) != 0 && queue_is_empty_new(obj->audio_frames) != 0 &&
           elm_ld(obj->audio_queued) == 0;
}

void play_pass(elm_obj *obj)
{
    const int state = elm_ld(obj->state);
    if (elm_ld(obj->notify_threads) != 0) {
        elm_st(obj->notify_threads, 0);
        elm_send_state(obj, state);
    }
    void *dec = elm_ld(obj->decoder);
    if (elm_ld(g_video_refresh_enabled) == 0) {
        dec_call_func(dec, 4, 0);
        idle_wait(obj, 50000);
        return;
    }
    dec_call_func(dec, 3, 0);
    if (elm_ld(obj->initial_buffering) != 0)
        initial_buffering(obj);
    io_handle *io = elm_ld(obj->io);
    if (elm_ld(obj->state) == ELM_STATE_BUFFERING) {
        if (elm_ld(obj->hardware_path) == 0 && queue_get_len_new(obj->video_packets) > 150)
            do_end_buffering(buffering_source(obj));
        // Media without pictures never queue video packets: their
        // buffering ends on the reader's percentage, as at the start.
        else if (elm_ld(obj->no_video) != 0 && io != nullptr && io_get_buffered_percents(io) >= 100)
            do_end_buffering(buffering_source(obj));
    }
    const int rc = dec_separate_packet(dec, obj->video_packets, obj->audio_packets, obj->subtitle_packets);
    if (rc == 0 || get_io_read_result(io) < 0) {
        if (elm_ld(obj->hardware_path) != 0 || queue_get_len_new(obj->video_packets) > 30)
            elm_st(obj->buffering_allowed, 1);
        return;
    }
    if (elm_ld(obj->state) == ELM_STATE_BUFFERING) {
        do_end_buffering(buffering_source(obj));
        return;
    }
    ffmpeg_dec_ctx *duz = dec_get_duz_context(obj);
    if (duz == nullptr) {
        idle_wait(obj, 50000);
        return;
    }
    const bool audio_done = audio_finished(obj, duz);
    const bool video_empty = queue_is_empty_new(obj->video_packets) != 0 && queue_is_empty_new(obj->pictures) != 0;
    bool finished = video_empty && audio_done;
    if (video_empty && !audio_done) {
        if (elm_ld(obj->post_seek_sync) == 0) {
            idle_wait(obj, 50000);
            return;
        }
        finished = duz->video_index >= 0;
    }
    if (!finished) {
        idle_wait(obj, 50000);
        return;
    }
    elm_st(obj->eof, 1);
    set_state(obj, ELM_STATE_STOPPED);
    elm_st(obj->notify_threads, 1);
    elm_st(obj->result, 0);
    elm_call_cmd_cb(obj, ELM_CB_EOF, 0);
}

void paused_pass(elm_obj *obj)
{
    if (elm_ld(obj->notify_threads) != 0) {
        elm_st(obj->notify_threads, 0);
        elm_send_state(obj, ELM_STATE_PAUSED);
    }
    void *dec = elm_ld(obj->decoder);
    if (elm_ld(g_video_refresh_enabled) == 0) {
        dec_call_func(dec, 4, 0);
        idle_wait(obj, 50000);
        return;
    }
    dec_call_func(dec, 3, 0);
    if (elm_ld(obj->show_after_seek) != 0) {
        if (dec_separate_packet(dec, obj->video_packets, obj->audio_packets, obj->subtitle_packets) == 0)
            return;
        idle_wait(obj, 10000);
        return;
    }
    // Nothing changes while paused until a command comes (the rendering
    // switch wakes this wait too).
    idle_wait(obj, kControlIdleUs);
}

void seek_pass(elm_obj *obj)
{
    flush_cycle(obj, true);
    // The subtitles go before the demuxer reads from the new position: left
    // to the subtitle thread, whose flush comes at its own pace, packets read
    // from there could go with the old ones. A picture track seeks to the
    // target, taken from the play time.
    if (obj->subtitle_thread != nullptr) {
        elm_st(obj->cur_video_ts, elm_ld(obj->req_play_pos) * 1000000);
        elm_flush_subtitles(obj);
    }
    elm_obj_set_real_read_size(obj->handle, 0x4000);
    elm_st(obj->reset_clock, 1);
    elm_st(obj->post_seek_sync, 1);
    elm_st(obj->first_audio_ts_after_seek, static_cast<int64_t>(0));
    elm_st(obj->first_video_ts_after_seek, static_cast<int64_t>(0));
    int next = obj->state_before_seek;
    if (next == ELM_STATE_OPENED || next == ELM_STATE_STOPPED)
        next = ELM_STATE_PLAYING;
    set_state(obj, next);
    obj->seek_start = elm_get_time_in_microsecond();
    ++obj->stats[3];
    obj->last_stall_end = 0;
    io_handle *io = elm_ld(obj->io);
    io_interrupt_read(io);
    void *dec = elm_ld(obj->decoder);
    dec_seek(dec, elm_ld(obj->seek_target));
    if (elm_ld(obj->initial_buffering) == 0) {
        int allowed = 1;
        if (io != nullptr) {
            const int64_t downloaded = io_get_havedownloaded_file_offset(io);
            const int64_t length = io_get_length(io);
            if (downloaded >= length)
                allowed = 0;
            else
                allowed = downloaded < io_get_file_read_pos(io) + length / 200 ? 1 : 0;
        }
        elm_st(obj->buffering_allowed, allowed);
    }
    io_resume_read(io);
    elm_send_state(obj, next);
    elm_st(obj->show_after_seek, 1);
    elm_st(obj->cur_video_ts, elm_ld(obj->req_play_pos) * 1000000);
    elm_add(obj->seek_done_count, 1);
    elm_st(obj->video_render_allowed, 1);
    elm_st(obj->refresh_switch_pending, 0);
}

void join_worker(elm_thread *&t)
{
    if (t != nullptr)
        elm_thread_join(t, nullptr);
    t = nullptr;
}

void write_stats(const uint32_t *words, uint8_t *out)
{
    for (size_t i = 0; i < ELM_PLAY_STAT_WORDS; ++i)
        elm_mi_set_u32(out, i * 4, words[i]);
}

void close_sequence(elm_obj *obj)
{
    flush_cycle(obj);
    const int result = elm_ld(obj->result);
    elm_call_cmd_cb(obj, ELM_CB_WILL_CLOSE, result);
    obj->stats[0] = whole_seconds(elm_get_time_in_microsecond() - obj->open_time);
    join_worker(obj->subtitle_search_thread);
    join_worker(obj->subtitle_thread);
    join_worker(obj->video_thread);
    join_worker(obj->render_video_thread);
    join_worker(obj->audio_thread);
    join_worker(obj->render_audio_thread);
    elm_mutex_lock(obj->mutex);
    io_handle *io = elm_ld(obj->io);
    if (io != nullptr) {
        uint8_t record[ELM_PLAY_STAT_SIZE];
        write_stats(obj->stats, record);
        io_report_user_data(io, record, sizeof record);
    }
    void *dec = elm_ld(obj->decoder);
    if (dec != nullptr) {
        elm_play_info_report &r = g_report_movie_play_info;
        r.result = result;
        r.duration = static_cast<int32_t>(dec_get_length_by_seconds(dec));
        r.position = static_cast<int32_t>(elm_position_seconds(obj));
        r.watched_seconds =
            static_cast<int32_t>((elm_get_time_in_microsecond() - obj->open_time - obj->paused_total) / 1000000);
        if (result != 0) {
            const char *dot = std::strrchr(obj->url, '.');
            elm_strncpy(r.container, sizeof r.container, dot != nullptr ? dot + 1 : "", ELM_REPORT_TEXT - 1);
        }
        tag_elm_render_info *as_record = reinterpret_cast<tag_elm_render_info *>(&r);
        elm_call_render_cb(obj, ELM_RDR_REPORT, as_record);
        dec_close(dec);
        dec_destroy(dec);
        elm_st(obj->decoder, static_cast<void *>(nullptr));
    }
    elm_subtitle_close();
    std::memset(obj->movie_info, 0, sizeof obj->movie_info);
    elm_st(obj->movie_info_token, static_cast<uint64_t>(0));
    elm_st(obj->io, static_cast<io_handle *>(nullptr));
    elm_mutex_unlock(obj->mutex);
    elm_obj_release_queues(obj);
    set_state(obj, ELM_STATE_CLOSED);
    elm_mutex_destroy(obj->subtitle_mutex);
    obj->subtitle_mutex = nullptr;
    elm_thread *self = obj->control_thread;
    elm_creation_admit(obj);
    elm_call_cmd_cb(obj, ELM_CB_CLOSE, result);
    elm_obj_clear(obj);
    // Nobody joins the control thread: it lets go of itself.
    pthread_detach(self->thread);
    delete self;
}

} // namespace

void elm_send_to(elm_queue_new *queue, int msg)
{
    queue_push_new(queue, reinterpret_cast<void *>(static_cast<intptr_t>(msg)));
}

void elm_send_state(elm_obj *obj, int state)
{
    if (obj->video_thread != nullptr)
        elm_send_to(obj->video_msg_queue, state);
    if (obj->render_video_thread != nullptr)
        elm_send_to(obj->render_video_msg_queue, state);
    if (obj->audio_thread != nullptr)
        elm_send_to(obj->audio_msg_queue, state);
    if (obj->render_audio_thread != nullptr)
        elm_send_to(obj->render_audio_msg_queue, state);
    if (obj->subtitle_thread != nullptr)
        elm_send_to(obj->subtitle_msg_queue, state);
}

void elm_obj_release_queues(elm_obj *obj)
{
    // Senders take the command queue under the command lock: it goes first.
    elm_mutex_lock(obj->cmd_push_lock);
    elm_queue_new *commands = obj->cmd_queue;
    obj->cmd_queue = nullptr;
    elm_mutex_unlock(obj->cmd_push_lock);
    while (void *m = queue_pop_new(commands))
        elm_cmd_msg_free(m);
    queue_destory_new(commands);
    for (elm_queue_new *q : {obj->video_packets, obj->audio_packets, obj->subtitle_packets})
        free_packets(q);
    while (auto *f = static_cast<elm_audio_frame *>(queue_pop_new(obj->audio_frames)))
        elm_audio_frame_free(f);
    // Pictures are the empty queue's buffers: all of them end up there.
    while (auto *p = static_cast<elm_video_frame *>(queue_pop_new(obj->pictures)))
        queue_push_new(obj->empty_pictures, p);
    if (obj->pending_picture != nullptr)
        queue_push_new(obj->empty_pictures, obj->pending_picture);
    obj->pending_picture = nullptr;
    while (auto *p = static_cast<elm_video_frame *>(queue_pop_new(obj->empty_pictures))) {
        std::free(p->info.data);
        std::free(p);
    }
    if (obj->pending_audio != nullptr)
        elm_audio_frame_free(obj->pending_audio);
    obj->pending_audio = nullptr;
    if (obj->held_audio_packet != nullptr)
        dec_free_packet(obj->held_audio_packet);
    obj->held_audio_packet = nullptr;
    for (elm_queue_new **q : {&obj->video_msg_queue, &obj->render_video_msg_queue,
                              &obj->audio_msg_queue, &obj->render_audio_msg_queue, &obj->subtitle_msg_queue,
                              &obj->video_packets, &obj->audio_packets, &obj->subtitle_packets, &obj->pictures,
                              &obj->audio_frames, &obj->empty_pictures}) {
        queue_destory_new(*q);
        *q = nullptr;
    }
}

int elm_container_kind(const char *url)
{
    const size_t len = std::strlen(url);
    const char *last4 = len >= 4 ? url + len - 4 : url;
    if (std::strcmp(last4, ".mp4") == 0 || std::strstr(url, ".mp4") != nullptr)
        return 1;
    if (std::strcmp(last4, ".flv") == 0 || std::strstr(url, ".flv") != nullptr || std::strstr(last4, "flv") != nullptr ||
        std::strstr(last4, "FLV") != nullptr)
        return 2;
    if (std::strstr(last4, "mp4") != nullptr || std::strstr(last4, "MP4") != nullptr)
        return 1;
    return 0;
}

void *decoder_thread(void *arg)
{
    auto *obj = static_cast<elm_obj *>(arg);
    // An object made while another closed starts when that close has ended.
    elm_wait_turn(obj);
    elm_st(obj->initial_buffering, 1);
    elm_st(obj->buffering_allowed, 1);
    elm_st(obj->video_render_allowed, 1);
    elm_st(obj->refresh_switch_pending, 0);
    elm_ios_stop_background_play();
    obj->open_time = elm_get_time_in_microsecond();
    obj->stats[1] = elm_get_calendar_seconds();
    elm_st(obj->reset_clock, 1);
    void *kept = nullptr;
    for (;;) {
        if (void *msg = take_command(obj, kept)) {
            execute(obj, msg);
            elm_cmd_msg_free(msg);
        }
        if (elm_ld(obj->suspended) != 0) {
            idle_wait(obj, 1000000);
            continue;
        }
        switch (elm_ld(obj->state)) {
        case ELM_STATE_PLAYING:
        case ELM_STATE_BUFFERING:
            play_pass(obj);
            break;
        case ELM_STATE_PAUSED:
            paused_pass(obj);
            break;
        case ELM_STATE_OPENED:
            // Opened and not yet playing: only a command changes anything.
            idle_wait(obj, kControlIdleUs);
            break;
        case ELM_STATE_STOPPED:
            if (elm_ld(obj->notify_threads) != 0) {
                flush_cycle(obj);
                elm_st(obj->notify_threads, 0);
            }
            idle_wait(obj, 1000000);
            break;
        case ELM_STATE_SEEKING:
            seek_pass(obj);
            break;
        case ELM_STATE_CLOSING:
            if (kept != nullptr)
                elm_cmd_msg_free(kept);
            close_sequence(obj);
            return nullptr;
        default:
            // Before the first command nothing changes until one comes.
            if (kept == nullptr)
                queue_wait_new(obj->cmd_queue, -1);
            break;
        }
    }
}

// ---- Buffering ---------------------------------------------------------------------------

namespace {

elm_obj *obj_of_source(void *source)
{
    for (elm_obj &obj : g_dec_obj_info) {
        if (elm_ld(obj.handle) == 0)
            continue;
        if (source == &obj || source == static_cast<void *>(elm_ld(obj.io)) || source == elm_ld(obj.decoder))
            return &obj;
    }
    return nullptr;
}

} // namespace

bool elm_stall_may_start(int state, uint32_t video_packets, bool no_video, uint32_t audio_packets)
{
    if (state == ELM_STATE_BUFFERING)
        return false;
    return (no_video ? audio_packets : video_packets) <= 30;
}

void do_start_buffering(void *source, int *block_seconds)
{
    elm_obj *obj = obj_of_source(source);
    if (obj == nullptr || !elm_stall_may_start(elm_ld(obj->state), queue_get_len_new(obj->video_packets),
                                               elm_ld(obj->no_video) != 0, queue_get_len_new(obj->audio_packets)))
        return;
    const int64_t now = elm_get_time_in_microsecond();
    obj->buffering_start = now;
    if (obj->seek_start == 0) {
        obj->stall_start = now;
        ++obj->stats[7];
        if (obj->last_stall_end != 0) {
            const int64_t since = (now - obj->last_stall_end) / 1000000;
            if (since >= 0 && since <= 5)
                ++obj->stats[11 + since];
        }
    }
    io_handle *io = elm_ld(obj->io);
    if (elm_ld(obj->buffering_allowed) != 0) {
        obj->state_before_buffering = elm_ld(obj->state);
        elm_st(obj->buffered_mark1, 0);
        elm_st(obj->buffered_mark2, 0);
        io_reset_buffered_buffer_pos(io);
        set_state(obj, ELM_STATE_BUFFERING);
        if (obj->buffering_cb.func != nullptr)
            obj->buffering_cb.func(obj->buffering_cb.context, obj->handle, ELM_BUFFERRING_START);
        elm_send_state(obj, ELM_STATE_BUFFERING);
    }
    if (block_seconds != nullptr)
        io_do_block(io, *block_seconds);
}

void do_end_buffering(void *source)
{
    elm_obj *obj = obj_of_source(source);
    if (obj == nullptr)
        return;
    const int64_t now = elm_get_time_in_microsecond();
    if (obj->buffering_start != 0)
        elm_add(obj->clock_base, now - obj->buffering_start);
    obj->buffering_start = 0;
    if (elm_ld(obj->state) == ELM_STATE_BUFFERING) {
        int next = ELM_STATE_PLAYING;
        if (obj->state_before_buffering == ELM_STATE_PAUSED)
            next = ELM_STATE_PAUSED;
        else
            obj->state_before_buffering = ELM_STATE_PLAYING;
        elm_st(obj->state, next);
        elm_st(obj->prev_state, static_cast<int>(ELM_STATE_BUFFERING));
        if (obj->buffering_cb.func != nullptr)
            obj->buffering_cb.func(obj->buffering_cb.context, obj->handle, ELM_BUFFERRING_END);
        elm_send_state(obj, next);
    }
    if (obj->stall_start != 0) {
        const uint32_t d = whole_seconds(now - obj->stall_start);
        obj->stats[8] += d;
        obj->stats[9] = std::max(obj->stats[9], d);
        obj->stats[10] = obj->stats[10] == 0 ? d : std::min(obj->stats[10], d);
        obj->last_stall_end = now;
    }
    if (obj->seek_start != 0) {
        const uint32_t d = whole_seconds(now - obj->seek_start);
        obj->stats[4] += d;
        obj->stats[5] = std::max(obj->stats[5], d);
        obj->stats[6] = obj->stats[6] == 0 ? d : std::min(obj->stats[6], d);
    }
    obj->stall_start = 0;
    obj->seek_start = 0;
}
