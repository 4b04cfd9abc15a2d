/*
 * Answers questions about an engine object (position, length, buffering, download progress) and
 * carries requests such as the picture switch and subtitle loading. Calls that take a handle
 * resolve it through elm_find_obj, and those that go on to the decoder or the I/O handle hold the
 * object's mutex while they do; the position query takes no mutex and reads single words. Answers
 * come back through an out pointer, with the return code often kept in g_error_code too. Changes
 * of play state are not made here but sent to the control thread or asked for through the play,
 * pause and seek calls.
 */
#include "player/engine/elm_player/elm_status.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_io/io_proxy.h"
#include "player/engine/elm_io/netdownload.h"
#include "player/engine/elm_player/elm_control.h"
#include "player/engine/elm_player/elm_obj.h"

namespace {

// The object's I/O handle, looked up by URL when the object has none yet
// (and kept). Called under the object mutex.
io_handle *io_of(elm_obj *obj)
{
    io_handle *io = elm_ld(obj->io);
    if (io == nullptr && obj->url[0] != '\0') {
        io = get_io_handle(obj->url);
        if (io != nullptr)
            elm_st(obj->io, io);
    }
    return io;
}

bool is_share_url(const char *url)
{
    // Only the prefix is compared, without its terminating zero, so whatever follows it still
    // matches.
    return std::strncmp(url, ND_SHARE_PREFIX, std::strlen(ND_SHARE_PREFIX)) == 0;
}

} // namespace

// The order of the tests matters: end of file wins over an outstanding seek, and both win over the
// timestamps, which may still belong to the old place.
int64_t elm_position_seconds(elm_obj *obj)
{
    // At the end the full length is reported instead of the last timestamp, which can fall short
    // of it. Without a decoder the last stored duration stands in.
    if (elm_ld(obj->eof) != 0) {
        void *dec = elm_ld(obj->decoder);
        return dec != nullptr ? dec_get_length_by_seconds(dec) : elm_ld(obj->duration);
    }
    // With 3 seeks requested and 2 done, the answer is still the requested position, so a caller
    // does not see the position jump back while the seek runs.
    if (elm_ld(obj->seek_pending) != 0 || elm_ld(obj->seek_done_count) < elm_ld(obj->seek_req_count))
        return elm_ld(obj->req_play_pos);
    const int state = elm_ld(obj->state);
    if (state == ELM_STATE_PLAYING || state == ELM_STATE_PAUSED || state == ELM_STATE_BUFFERING ||
        state == ELM_STATE_CLOSING) {
        // Timestamps are in microseconds. Media without pictures have only the audio timestamp to
        // go by.
        const int64_t ts = elm_ld(obj->no_video) != 0 ? elm_ld(obj->cur_audio_ts) : elm_ld(obj->cur_video_ts);
        // Within one second of zero the timestamp is not used as the position: 400000 gives the
        // requested position, while 5400000 falls through and gives 5. WMAV2 audio is the
        // exception and reads the audio timestamp instead.
        if (ts > -1000000 && ts < 1000000) {
            ffmpeg_dec_ctx *duz = dec_get_duz_context(obj);
            if (duz != nullptr && duz->audio_codec_id == AV_CODEC_ID_WMAV2)
                return elm_ld(obj->cur_audio_ts) / 1000000;
            return elm_ld(obj->req_play_pos);
        }
        return ts / 1000000;
    }
    if (state == ELM_STATE_SEEKING)
        return elm_ld(obj->req_play_pos);
    return 0;
}

// A finished download overrides both measures. Otherwise the value is the reader's own percentage
// or the queue fill, where 150 video packets count as full: 75 packets give 50, and 300 are capped
// at 100. The count is widened to 64 bits so that the multiplication cannot wrap.
int elm_network_buffered_percent(bool by_reader, int reader_percent, uint32_t video_packets, bool download_finished)
{
    if (download_finished)
        return 100;
    if (by_reader)
        return reader_percent;
    return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(video_packets) * 100 / 150, 100));
}

// Turns the downloaded byte offset into seconds of media and stores it in the object. Call it with
// the object mutex held, since io_of may store a handle. Share URLs and objects without an I/O
// handle give 0, which is stored as well.
int64_t elm_compute_downloaded_keytime(elm_obj *obj)
{
    io_handle *io = io_of(obj);
    int64_t seconds = 0;
    if (!is_share_url(obj->url) && io != nullptr) {
        const int64_t offset = io_get_havedownloaded_file_offset(io);
        elm_st(obj->downloaded_offset, offset);
        void *dec = elm_ld(obj->decoder);
        // A missing decoder is treated like the decoder's own -1, so both cases end in the
        // estimate below.
        const int64_t ms = dec != nullptr ? dec_get_keytimes_by_filepos(dec, static_cast<uint32_t>(offset)) : -1;
        // -2 stands for the whole length. It can only have come from the decoder call, so dec is
        // not null here.
        if (ms == -2) {
            seconds = dec_get_length_by_seconds(dec);
        } else if (ms == -1) {
            // With no key time to go by, the time is estimated in proportion to the file size: 50
            // MB of a 200 MB file lasting 3600 seconds gives 900. Without a known size the bit
            // rate is used if it is not zero; failing that the result stays 0.
            ffmpeg_dec_ctx *duz = dec_get_duz_context(obj);
            const int64_t duration = elm_ld(obj->duration);
            if (duz != nullptr && duz->file_size > 0)
                seconds = offset * duration / duz->file_size;
            else if (const uint32_t bitrate = io_get_movie_bitrate(io); bitrate != 0)
                seconds = offset / bitrate;
        } else {
            seconds = ms / 1000;
        }
    }
    elm_st(obj->downloaded_keytime, seconds);
    return seconds;
}

// An unknown handle still sets the position to 0, so the caller never reads an unset value in that
// case.
int elm_obj_get_play_pos_by_second(int handle, int64_t *pos)
{
    if (pos == nullptr)
        return g_error_code = 517;
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr) {
        *pos = 0;
        return g_error_code = 517;
    }
    *pos = elm_position_seconds(obj);
    return g_error_code = 0;
}

// Also refreshes the stored duration, which elm_position_seconds falls back on once the decoder is
// gone and which the download estimate multiplies by. Without a decoder it returns 517 and leaves
// the output untouched.
int elm_obj_get_file_len_by_second(int handle, int64_t *len)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || len == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    void *dec = elm_ld(obj->decoder);
    int rc = 517;
    if (dec != nullptr) {
        *len = dec_get_length_by_seconds(dec);
        elm_st(obj->duration, *len);
        rc = 0;
    }
    return g_error_code = rc;
}

// Without a decoder this returns 0 and does not write the plane, so the caller should fill it with
// a default first.
int elm_obj_get_video_linesize(int handle, elm_video_plane *plane)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || plane == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    void *dec = elm_ld(obj->decoder);
    int rc = 0;
    if (dec != nullptr && dec_get_value(dec, 0, plane) != 0)
        rc = 517;
    return g_error_code = rc;
}

namespace {

// Common body of the four getters below, which differ only in the decoder function passed in.
// Without a decoder the call still returns 0 and leaves the output as it was, so callers must
// initialise it.
int decoder_value(int handle, int *out, int (*get)(void *))
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || out == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    if (void *dec = elm_ld(obj->decoder))
        *out = get(dec);
    return g_error_code = 0;
}

} // namespace

int elm_obj_get_video_width(int handle, int *width)
{
    return decoder_value(handle, width, dec_get_width);
}

int elm_obj_get_video_height(int handle, int *height)
{
    return decoder_value(handle, height, dec_get_height);
}

int elm_obj_get_audio_sample_rate(int handle, int *rate)
{
    return decoder_value(handle, rate, dec_get_sample_rate);
}

int elm_obj_get_audio_num_of_channels(int handle, int *channels)
{
    return decoder_value(handle, channels, dec_get_num_of_channels);
}

// The I/O layer's rate is divided by 8, so 4000 is reported as 500; without an I/O handle the rate
// is 0.
int elm_obj_get_download_rate_by_kbits_per_sec(int handle, int *rate)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || rate == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    io_handle *io = io_of(obj);
    *rate = io != nullptr ? io_get_rate(io) / 8 : 0;
    return g_error_code = 0;
}

// Picks a measure by what the object has, then holds it against two high-water marks so that the
// reported figure does not fall when the measure changes.
int elm_obj_get_buffered_percents(int handle, int *percent)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || percent == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    io_handle *io = io_of(obj);
    void *dec = elm_ld(obj->decoder);
    int value = 0;
    if (io != nullptr && elm_ld(obj->hardware_path) != 0) {
        // On the hardware path the I/O and decoder percentages are averaged: 80 and 40 give 60. A
        // missing decoder counts as 0, which limits the fresh average to 50 for a full download.
        const int io_percent = io_is_download_finished(io) != 0 ? 100 : io_get_buffered_percents(io);
        value = (io_percent + (dec != nullptr ? dec_get_buffered_percents(dec) : 0)) / 2;
        value = std::max(value, elm_ld(obj->buffered_mark1));
        elm_st(obj->buffered_mark1, value);
        value = std::min(value, 100);
    } else if (io != nullptr) {
        // Media without pictures are measured by the reader throughout.
        const bool by_reader = elm_ld(obj->initial_buffering) != 0 || elm_ld(obj->no_video) != 0;
        // After the initial buffering, media with pictures switch from the reader's percentage to
        // the packet count, and the reader is then not asked at all.
        value = elm_network_buffered_percent(by_reader, by_reader ? io_get_buffered_percents(io) : 0,
                                             queue_get_len_new(obj->video_packets), io_is_download_finished(io) != 0);
        value = std::max(value, elm_ld(obj->buffered_mark1));
        elm_st(obj->buffered_mark1, value);
    } else {
        value = dec != nullptr ? dec_get_buffered_percents(dec) : 0;
    }
    // This second mark covers all three branches, including the one without an I/O handle, which
    // skips the first. If 80 was reported before and the value is now 20, the caller still gets
    // 80.
    value = std::max(value, elm_ld(obj->buffered_mark2));
    elm_st(obj->buffered_mark2, value);
    *percent = value;
    return g_error_code = 0;
}

int elm_obj_get_downloaded_keytimes_by_sec(int handle, int64_t *seconds)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || seconds == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    *seconds = elm_compute_downloaded_keytime(obj);
    return g_error_code = 0;
}

int elm_obj_is_download_finished(int handle, int *finished)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || finished == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    io_handle *io = io_of(obj);
    *finished = io != nullptr ? io_is_download_finished(io) : 0;
    return g_error_code = 0;
}

// Unlike the queries around it, this leaves g_error_code alone. It returns 1 for an unknown
// handle, -1 without an I/O handle, and otherwise the I/O layer's own result.
int elm_obj_set_real_read_size(int handle, int size)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr)
        return 1;
    elm_mutex_guard hold(obj->mutex);
    io_handle *io = io_of(obj);
    const int rc = io != nullptr ? io_set_real_read_size(io, size) : -1;
    return rc;
}

int elm_enable_vod_read(int handle, int flag)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    io_enable_vod_read(io_of(obj), flag);
    return g_error_code = 0;
}

int elm_get_vod_task_id(int handle, uint32_t *task_id)
{
    // Handle 0 is refused before the lookup because a zero handle marks a slot that is not in use.
    if (handle == 0 || task_id == nullptr)
        return g_error_code = 1;
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr)
        return g_error_code = 1;
    elm_mutex_guard hold(obj->mutex);
    *task_id = io_get_vod_task_id(io_of(obj));
    return g_error_code = 0;
}

// Asks the decoder layer without a context, so the answer does not belong to a particular object
// and no handle is needed.
int elm_is_hard_dec_broken(int *broken)
{
    if (broken == nullptr)
        return 1;
    dec_get_value(nullptr, 1, broken);
    return 0;
}

int elm_is_global_video_refresh_enabled()
{
    return elm_ld(g_video_refresh_enabled);
}

// Sets the word and nothing else: no object is told. A later elm_enable_video_refresh with the
// same flag finds the word already equal and returns at once.
int elm_global_video_refresh_enabled(int flag)
{
    elm_st(g_video_refresh_enabled, flag);
    return 0;
}

// Only a nonzero flag has an effect: the slots in use are sent a restart of their audio.
int elm_enable_audio_refresh(int flag)
{
    if (flag != 0)
        for (elm_obj &obj : g_dec_obj_info)
            if (elm_ld(obj.handle) != 0)
                dec_ctrl_send_msg(&obj, ELM_CMD_RESTART_AUDIO, nullptr, 0);
    return 0;
}

// Works in three passes over the table: announce the switch, wait for the render threads to take
// it, then pause the objects or bring them back. It blocks the caller while it waits, with a
// separate time limit for each wait.
int elm_enable_video_refresh(int flag)
{
    // A repeated flag must stop here: a second switch-off would save the paused state over the
    // playing one and lose what to resume.
    if (flag == elm_ld(g_video_refresh_enabled))
        return 0;
    elm_st(g_video_refresh_enabled, flag);
    for (elm_obj &obj : g_dec_obj_info) {
        // The new permission is stored before the pending mark, so it is already in place when the
        // mark is raised.
        elm_st(obj.video_render_allowed, flag);
        elm_st(obj.refresh_switch_pending, 1);
        // An idle control thread waits for commands: it sees the switch now.
        elm_mutex_guard hold(obj.cmd_push_lock);
        queue_wake_new(obj.cmd_queue);
    }
    for (elm_obj &obj : g_dec_obj_info) {
        const int64_t until = elm_get_time_in_microsecond() + ELM_RENDER_SWITCH_WAIT_US;
        // Wakes a render thread waiting on its message queue, which could otherwise sleep through
        // the switch. Slots without a render thread are not waited for.
        queue_wake_new(obj.render_video_msg_queue);
        while (elm_ld(obj.refresh_switch_pending) != 0 && obj.render_video_thread != nullptr &&
               elm_get_time_in_microsecond() < until)
            elm_sleep(500);
        // Cleared whether the thread answered or the time ran out, so no switch stays pending
        // after this pass.
        elm_st(obj.refresh_switch_pending, 0);
        elm_st(obj.video_render_allowed, flag);
    }
    for (elm_obj &obj : g_dec_obj_info) {
        if (flag == 0) {
            // Saved before the pause is sent, so switching on again can tell an object that was
            // playing from one that was already paused.
            obj.state_saved_for_render = elm_ld(obj.state);
            if (elm_ld(obj.handle) == 0 || elm_ld(obj.state) != ELM_STATE_PLAYING)
                continue;
            dec_ctrl_send_msg(&obj, ELM_CMD_PAUSE, nullptr, 0);
            // Each wait ends after a bounded time: rendering stays off and
            // the pause takes effect when the control thread gets to it.
            int64_t until = elm_get_time_in_microsecond() + ELM_RENDER_SWITCH_WAIT_US;
            while (elm_ld(obj.state) == ELM_STATE_PLAYING && elm_get_time_in_microsecond() < until)
                elm_sleep(500);
            until = elm_get_time_in_microsecond() + ELM_RENDER_SWITCH_WAIT_US;
            // The state can change while a picture is still being drawn, so the drawing is waited
            // for separately.
            while (elm_ld(obj.current_video_renderring) != 0 && elm_get_time_in_microsecond() < until)
                elm_sleep(500);
            std::printf("p_dec_obj->current_video_renderring : %d\n", elm_ld(obj.current_video_renderring));
        } else {
            const int state = elm_ld(obj.state);
            if (elm_ld(obj.handle) == 0 || (state != ELM_STATE_PLAYING && state != ELM_STATE_PAUSED))
                continue;
            int64_t duration = 0;
            // A length of 59 seconds, or one that cannot be read, skips the rest of this branch,
            // both the seek and the play or pause request; 60 goes through.
            if (elm_obj_get_file_len_by_second(obj.handle, &duration) != 0 || duration < 60)
                continue;
            // An object at 125 seconds is sent a seek to 125 before it plays or pauses again; at
            // position 0 no seek is needed.
            int64_t pos = 0;
            elm_obj_get_play_pos_by_second(obj.handle, &pos);
            if (pos > 0 && state != ELM_STATE_STOPPED)
                elm_obj_seek(obj.handle, static_cast<int>(pos));
            if (obj.state_saved_for_render == ELM_STATE_PLAYING)
                elm_obj_play(obj.handle);
            else if (obj.state_saved_for_render == ELM_STATE_PAUSED)
                elm_obj_pause(obj.handle);
            // Reset so that the saved state is used once; the next switch-off saves a new one.
            obj.state_saved_for_render = ELM_STATE_OPENED;
        }
    }
    return 0;
}

namespace {

// Thread body of the subtitle search. It owns the request and frees it once the search has read
// it, so the object pointer is copied out first. The callback runs on this thread, not on the
// caller's.
void *find_math_subtitle_thread(void *arg)
{
    auto *request = static_cast<subtitle_search_request *>(arg);
    elm_obj *obj = request->obj;
    const int word = request->word;
    (void)word;
    // The list is this thread's own copy: the callback copies what it keeps,
    // since the copy ends with the thread.
    subtitle_match_context_tag *list = elm_subtitle_find_match_file(request);
    std::free(request);
    if (obj->subtitle_cb[0].func != nullptr)
        obj->subtitle_cb[0].func(obj->subtitle_cb[0].context, obj->handle, list);
    return nullptr;
}

} // namespace

// Starts the search and returns; the matches arrive later through subtitle callback 0. That
// callback must not call this function, because the join below would then make the thread wait for
// itself.
int elm_obj_found_subtitle_files(int handle, int word)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr)
        return 1;
    auto *request = static_cast<subtitle_search_request *>(std::calloc(1, sizeof(subtitle_search_request)));
    if (request == nullptr)
        return 1;
    request->obj = obj;
    request->word = word;
    // The file name from the movie info is preferred, and the URL is used when there is none. The
    // request was zeroed by calloc and at most size - 1 bytes are copied, so the path stays
    // terminated.
    const size_t name_len = elm_mi_text_len(obj->movie_info, ELM_MI_FILE_NAME, ELM_MI_FILE_NAME_LEN);
    if (name_len != 0)
        std::memcpy(request->media_path, obj->movie_info + ELM_MI_FILE_NAME,
                    std::min(name_len, sizeof request->media_path - 1));
    else
        elm_strcpy(request->media_path, sizeof request->media_path, obj->url);
    // One search at a time: the previous one is joined first.
    if (obj->subtitle_search_thread != nullptr) {
        // Blocks until the previous search and its callback have ended.
        elm_thread_join(obj->subtitle_search_thread, nullptr);
        obj->subtitle_search_thread = nullptr;
    }
    obj->subtitle_search_thread = elm_thread_create(find_math_subtitle_thread, request);
    // No thread took over the request, so it is still owned here and must be freed.
    if (obj->subtitle_search_thread == nullptr) {
        std::free(request);
        return 1;
    }
    return 0;
}

// Only leaves a request in the object: a return of 0 means it was posted, not that the subtitle is
// loaded.
int elm_obj_load_subtitle(int handle, const subtitle_load_request *request)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || request == nullptr || elm_ld(obj->subtitle_mutex) == nullptr)
        return 1;
    elm_subtitle_cancel_load_by_path();
    elm_mutex_lock(obj->subtitle_mutex);
    obj->subtitle_load_kind = request->kind;
    elm_strncpy(obj->subtitle_path, sizeof obj->subtitle_path, request->path, sizeof request->path);
    obj->subtitle_inner_index = request->inner_index;
    obj->subtitle_from_file = request->from_file;
    // This word is shared by the whole process, not kept per object, so elm_obj_unload_subtitle
    // turns it off for the other objects too.
    elm_st(g_decoder_subtitle, 1);
    // Raised last and under the mutex, so whoever takes the request under the same mutex finds all
    // its fields filled in.
    elm_st(obj->subtitle_load_pending, 1);
    elm_mutex_unlock(obj->subtitle_mutex);
    return 0;
}

int elm_obj_unload_subtitle(int handle)
{
    if (elm_find_obj(handle) == nullptr)
        return 1;
    elm_st(g_decoder_subtitle, 0);
    return 0;
}

int elm_obj_set_subtitle_attribute(int handle, const void *attributes)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr)
        return 1;
    return elm_subtitle_set_text_attribute(obj, attributes);
}

// Returns 1 when there is subtitle data for the current video timestamp and 0 when there is none.
// A bad handle or null info also returns 1, but leaves info unwritten, so callers should check
// those first.
int elm_obj_get_subtitle_info(int handle, subtitle_info_tag *info)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || info == nullptr)
        return 1;
    // Without a subtitle mutex the answer is an empty info instead of an error.
    if (elm_ld(obj->subtitle_mutex) == nullptr) {
        info->state = 0;
        info->data = nullptr;
        return 0;
    }
    elm_mutex_lock(obj->subtitle_mutex);
    elm_subtitle_get_text_at_time(obj, elm_ld(obj->cur_video_ts), info);
    elm_mutex_unlock(obj->subtitle_mutex);
    return info->data != nullptr ? 1 : 0;
}

// An unknown handle gives 0, which cannot be told apart from an object whose subtitle kind is 0.
int elm_obj_get_subtitle_exist_type(int handle)
{
    elm_obj *obj = elm_find_obj(handle);
    return obj != nullptr ? elm_ld(obj->subtitle_kind) : 0;
}

// The handle is only checked for existence. The list is passed on without the object, so it is not
// tied to the one named; elm_obj_get_subtitles works the same way.
int elm_obj_set_online_subtitle(int handle, subtitle_match_context_tag *list)
{
    if (elm_find_obj(handle) == nullptr)
        return 1;
    return elm_subtitle_set_online_subtitle(list);
}

subtitle_match_context_tag *elm_obj_get_subtitles(int handle)
{
    if (elm_find_obj(handle) == nullptr)
        return nullptr;
    return elm_subtitle_get_subtitles();
}
