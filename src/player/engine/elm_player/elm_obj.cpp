/*
 * Owns the player's three object slots and turns calls made with an integer handle into command
 * messages for the control thread of the object in that slot. Creation claims a slot, queues, a
 * turn number and a control thread; load, play, pause, seek and close find the slot by handle and
 * push onto its command queue, so they return before the work is done. Turn numbers let a new
 * object be made while an older one is still closing: its control thread waits until the earlier
 * turns are cleared. Initialisation wipes the slots and installs the reader's hooks, so it has to
 * come before the first creation.
 */
#include "player/engine/elm_player/elm_obj.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_io/io_proxy.h"
#include "player/engine/elm_io/netdownload.h"
#include "player/engine/elm_player/elm_control.h"
#include "player/engine/elm_sub/elm_subtitle.h"

// A slot is free when its handle is 0; elm_find_obj and elm_obj_creat both rely on that.
elm_obj g_dec_obj_info[3];
int g_dec_obj_handle = 0;
// 1 while some slot holds a turn. Written under g_create_lock, because elm_wait_closed sleeps on
// it.
int g_dec_task_is_running = 0;
int g_close_dazhao = 0;
// Shared by all handles, so it tells about the latest call that set it. The callback setters
// return 1 without touching it.
int g_error_code = 0;
int g_vft = 3;
int g_elm_device_width = 0;
float g_play_effect[4] = {0.5f, 0.5f, 0.5f, 1.0f};
int g_video_refresh_enabled = 1;
int g_decoder_subtitle = 1;
elm_play_info_report g_report_movie_play_info;
elm_subtitle_report g_report_subtitle_info;

namespace {

// Turns of the objects whose control thread has not finished its close:
// the creation number of the object in each slot (0 = none). An object made
// while others close starts its work when every earlier one has ended.
std::mutex g_create_lock;
std::condition_variable g_create_cond;
uint64_t g_slot_turn[3] = {};
// Initialisation does not reset this count, so a later object has a higher number than an earlier
// one.
uint64_t g_last_turn = 0;
elm_mutex g_slot_mutex[3] = {{PTHREAD_MUTEX_INITIALIZER}, {PTHREAD_MUTEX_INITIALIZER}, {PTHREAD_MUTEX_INITIALIZER}};
elm_mutex g_slot_push_lock[3] = {{PTHREAD_MUTEX_INITIALIZER}, {PTHREAD_MUTEX_INITIALIZER}, {PTHREAD_MUTEX_INITIALIZER}};

struct error_row {
    int code;
    const char *message;
};

// The end is marked by the null message, not by code 0, which is also a real entry in the first
// row.
const error_row g_error_table[] = {
    {0, "没有错误"},
    {1, "失败"},
    {2, "请等下再调用"},
    {65535, "未知错误"},
    {257, "无网络"},
    {258, "无此文件"},
    {259, "传输中断"},
    {260, "创建任务失败"},
    {513, "无数据"},
    {514, "上次操作正在提交中"},
    {515, "已经在这个状态"},
    {516, "不支持状态"},
    {517, "文件还没有打开"},
    {518, "文件打开失败"},
    {519, "文件播完了"},
    {520, "非正常跳帧超过60%"},
    {521, "播放的平均帧率低于5帧"},
    {769, "文件编码不支持"},
    {1025, "接口未实现"},
    {2049, "内存不足"},
    {2050, "磁盘不足"},
    {2305, "播放器正在退出"},
    {2561, "转码失败"},
    {0, nullptr},
};

// The URL is stored in place, so a message is one allocation and the sender's string may go away
// after the call.
struct cmd_msg {
    int id;
    int64_t argument;
    char url[ELM_URL_MAX];
};

// 0 is drawn again because it stands for "no token": a cleared object holds 0 and
// movie_info_of_token refuses it. The lock is there because all callers share one random_device.
uint64_t new_token()
{
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard<std::mutex> guard(lock);
    uint64_t t = 0;
    while (t == 0)
        t = (static_cast<uint64_t>(device()) << 32) ^ device();
    return t;
}

// The reader's way back from a token in a URL to the record. It returns the object's own array,
// not a copy, so the bytes change when the slot is cleared or loaded with another record.
const uint8_t *movie_info_of_token(uint64_t token, int length)
{
    if (token == 0 || length != static_cast<int>(ELM_MOVIE_INFO_SIZE))
        return nullptr;
    elm_obj *obj = elm_find_obj_by_movie_info_token(token);
    return obj != nullptr ? obj->movie_info : nullptr;
}

void io_download_interrupted(io_handle *io, void *)
{
    io_di_cb(io, nullptr);
}

// Needs a cleared object: on failure the queues already made stay in their fields and the others
// stay null, and the caller releases them.
bool create_queues(elm_obj *obj)
{
    struct {
        elm_queue_new **q;
        uint32_t capacity;
    } queues[] = {
        {&obj->cmd_queue, 100},        {&obj->video_msg_queue, 100}, {&obj->render_video_msg_queue, 100},
        {&obj->audio_msg_queue, 100},  {&obj->render_audio_msg_queue, 100}, {&obj->subtitle_msg_queue, 100},
        {&obj->video_packets, 200},    {&obj->audio_packets, 3000},  {&obj->subtitle_packets, 400},
        {&obj->pictures, 10},          {&obj->audio_frames, 50},
    };
    for (auto &q : queues) {
        *q.q = queue_create_new(q.capacity);
        if (*q.q == nullptr)
            return false;
    }
    return true;
}

} // namespace

// This also wipes the lock pointers and the callbacks, so creation assigns the locks again and
// callbacks have to be registered after it.
void elm_obj_clear(elm_obj *obj)
{
    std::memset(static_cast<void *>(obj), 0, sizeof(elm_obj));
}

elm_obj *elm_find_obj(int handle)
{
    // Without this test handle 0 would match the first free slot.
    if (handle == 0)
        return nullptr;
    for (elm_obj &obj : g_dec_obj_info)
        if (elm_ld(obj.handle) == handle)
            return &obj;
    return nullptr;
}

// Token 0 would match a live object that was loaded without a record, so callers rule it out
// first.
elm_obj *elm_find_obj_by_movie_info_token(uint64_t token)
{
    for (elm_obj &obj : g_dec_obj_info)
        if (elm_ld(obj.handle) != 0 && elm_ld(obj.movie_info_token) == token)
            return &obj;
    return nullptr;
}

// The result is stored even when no callback is registered or the id is out of range. The callback
// runs on the calling thread.
void elm_call_cmd_cb(elm_obj *obj, int id, int result)
{
    elm_st(obj->callback_result, result);
    if (id >= 0 && id < ELM_CMD_CALLBACK_COUNT && obj->cmd_cb[id].func != nullptr)
        obj->cmd_cb[id].func(obj->cmd_cb[id].context, obj->handle, result);
}

// False tells the caller that no handler saw the picture information.
bool elm_call_render_cb(elm_obj *obj, int id, tag_elm_render_info *info)
{
    if (id < 0 || id >= ELM_RENDER_CALLBACK_COUNT || obj->render_cb[id].func == nullptr)
        return false;
    obj->render_cb[id].func(obj->render_cb[id].context, info);
    return true;
}

int elm_obj_init(const char *path)
{
    int width = elm_get_screen_width();
    // Three widths are replaced, for example 640 by 960; another width, such as 1080, is kept.
    if (width == 768)
        width = 1024;
    else if (width == 640)
        width = 960;
    else if (width == 320)
        width = 480;
    g_elm_device_width = width;
    g_dec_obj_handle = 0;
    for (elm_obj &obj : g_dec_obj_info)
        elm_obj_clear(&obj);
    elm_io_callbacks record{};
    io_fill_callbacks(&record);
    // Both calls report failure as 0, the reverse of this function's own result. If io_init fails,
    // dec_init is not run and no hook is installed.
    if (io_init(path) == 0 || dec_init(&record) == 0) {
        g_error_code = 1;
        return 1;
    }
    io_set_download_interrupted_callback(io_download_interrupted, nullptr);
    set_io_interrupt_func(process_io_interrupt);
    io_set_movie_info_lookup(movie_info_of_token);
    elm_subtitle_init();
    g_play_effect[0] = g_play_effect[1] = g_play_effect[2] = 0.5f;
    g_play_effect[3] = 1.0f;
    g_error_code = 0;
    return 0;
}

namespace {

// Valid only for a pointer into g_dec_obj_info, since the index is a pointer difference.
size_t slot_of(const elm_obj *obj)
{
    return static_cast<size_t>(obj - g_dec_obj_info);
}

// Under g_create_lock.
bool earlier_object_running(size_t slot)
{
    // With turns {5, 0, 7}, slot 2 has to wait because 5 is below 7, while slot 0 may run. A 0 is
    // skipped as it belongs to no running object.
    for (size_t i = 0; i < 3; ++i)
        if (i != slot && g_slot_turn[i] != 0 && g_slot_turn[i] < g_slot_turn[slot])
            return true;
    return false;
}

} // namespace

int elm_obj_creat(int *handle)
{
    if (handle == nullptr)
        return 1;
    // Held to the end of the creation, so the new control thread cannot get past elm_wait_turn
    // before the slot is complete.
    std::lock_guard<std::mutex> guard(g_create_lock);
    *handle = 0;
    // One object lives at a time: a live one refuses the creation. One whose
    // close was asked for does not: the new object takes a free slot now and
    // its control thread starts on its commands once that close has ended
    // (a screen closes one title and loads the next at once).
    for (elm_obj &o : g_dec_obj_info)
        if (elm_ld(o.handle) != 0 && elm_ld(o.close_requested) == 0) {
            g_error_code = 1;
            return 1;
        }
    elm_obj *obj = nullptr;
    for (elm_obj &o : g_dec_obj_info)
        if (elm_ld(o.handle) == 0) {
            obj = &o;
            break;
        }
    // Reached when all three slots are still occupied by objects that were asked to close.
    if (obj == nullptr) {
        g_error_code = 1;
        return 1;
    }
    elm_obj_clear(obj);
    int next = g_dec_obj_handle + 1 > 0 ? g_dec_obj_handle + 1 : 1;
    // The slots are scanned again after each change, since the raised number may belong to a slot
    // already passed. With next at 5 and handles {6, 5, 0}, the first pass gives 6, the second 7,
    // and the third finds it free.
    for (bool taken = true; taken;) {
        taken = false;
        for (elm_obj &o : g_dec_obj_info)
            if (elm_ld(o.handle) == next) {
                ++next;
                taken = true;
            }
    }
    // The object mutex and the command lock belong to the slot for the life
    // of the process, so that a query or a command racing with the end of a
    // close never takes a freed lock.
    obj->mutex = &g_slot_mutex[obj - g_dec_obj_info];
    obj->cmd_push_lock = &g_slot_push_lock[obj - g_dec_obj_info];
    obj->skip_budget = 1;
    if (!create_queues(obj)) {
        elm_obj_release_queues(obj);
        elm_obj_clear(obj);
        g_error_code = 1;
        return 1;
    }
    g_dec_obj_handle = next;
    // Can be 1 already on behalf of an object that is still closing, so a failed thread start
    // restores this value instead of writing 0.
    const int was_running = elm_ld(g_dec_task_is_running);
    elm_st(g_dec_task_is_running, 1);
    g_close_dazhao = 0;
    g_slot_turn[slot_of(obj)] = ++g_last_turn;
    // A nonzero handle makes the slot visible to lookups, so it is stored after the locks, queues
    // and turn are in place.
    elm_st(obj->handle, next);
    obj->control_thread = elm_thread_create(decoder_thread, obj);
    if (obj->control_thread == nullptr) {
        // A turn left behind here would hold up later objects for good, as no thread exists to end
        // it. Nobody needs waking: the lock was held throughout, so no waiter has seen this turn.
        g_slot_turn[slot_of(obj)] = 0;
        elm_st(obj->handle, 0);
        elm_obj_release_queues(obj);
        elm_obj_clear(obj);
        elm_st(g_dec_task_is_running, was_running);
        g_error_code = 1;
        return 1;
    }
    *handle = next;
    g_error_code = 0;
    return 0;
}

// Returns 0 once no object holds a turn, 1 when the time runs out. An open object that nobody
// closes counts as running too. A negative timeout is taken as 0 and only checks.
int elm_wait_closed(int timeout_ms)
{
    std::unique_lock<std::mutex> guard(g_create_lock);
    const bool idle = g_create_cond.wait_for(guard, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                                             [] { return elm_ld(g_dec_task_is_running) == 0; });
    return idle ? 0 : 1;
}

void elm_creation_admit(elm_obj *obj)
{
    std::lock_guard<std::mutex> guard(g_create_lock);
    g_close_dazhao = 1;
    g_slot_turn[slot_of(obj)] = 0;
    int running = 0;
    // The flag is worked out from the remaining turns: when 5 ends in {5, 0, 7}, it stays 1 for
    // the object with 7.
    for (uint64_t turn : g_slot_turn)
        running |= turn != 0 ? 1 : 0;
    elm_st(g_dec_task_is_running, running);
    // All waiters are woken because they wait for different things: elm_wait_closed for no turns
    // at all, elm_wait_turn for no earlier one.
    g_create_cond.notify_all();
}

void elm_wait_turn(elm_obj *obj)
{
    std::unique_lock<std::mutex> guard(g_create_lock);
    const size_t slot = slot_of(obj);
    // The condition is tested under the lock before sleeping, so an earlier object that has
    // already ended is not missed.
    g_create_cond.wait(guard, [slot] { return !earlier_object_running(slot); });
    // The earlier object's close asked its input to stop waiting for a file
    // size; that request is over now (unless this object is closing too).
    if (elm_ld(obj->close_requested) == 0)
        elm_st(g_need_interupt_get_filesize_loop, 0);
}

namespace {

// An open of an object that waits for its turn leaves the stop request of
// the earlier object's close alone: the turn clears it.
void clear_filesize_interrupt_if_turn(elm_obj *obj)
{
    std::lock_guard<std::mutex> guard(g_create_lock);
    // The null test comes first because slot_of needs a real slot; an unknown handle therefore
    // clears the flag as well.
    if (obj == nullptr || !earlier_object_running(slot_of(obj)))
        elm_st(g_need_interupt_get_filesize_loop, 0);
}

} // namespace

int dec_ctrl_send_msg(elm_obj *obj, int id, const char *url, int64_t argument)
{
    // Zeroed memory gives a message without a URL an empty string.
    auto *msg = static_cast<cmd_msg *>(std::calloc(1, sizeof(cmd_msg)));
    if (msg == nullptr)
        return -1;
    msg->id = id;
    msg->argument = argument;
    if (url != nullptr)
        elm_strcpy(msg->url, sizeof msg->url, url);
    bool closed = false;
    // Starting at -1 lets one branch below free both a message refused by a full queue and one
    // never pushed because the object had closed.
    int rc = -1;
    {
        elm_mutex_guard hold(obj->cmd_push_lock);
        // An object whose close has let its queues go takes no more commands.
        closed = obj->cmd_queue == nullptr;
        if (!closed)
            rc = queue_push_new(obj->cmd_queue, msg);
    }
    // A full queue loses the command; the sender still reports success.
    if (rc != 0)
        std::free(msg);
    return closed ? -1 : 0;
}

int elm_cmd_msg_id(void *msg)
{
    return static_cast<cmd_msg *>(msg)->id;
}

int64_t elm_cmd_msg_argument(void *msg)
{
    return static_cast<cmd_msg *>(msg)->argument;
}

// Points into the message, so the text has to be used or copied before elm_cmd_msg_free.
const char *elm_cmd_msg_url(void *msg)
{
    return static_cast<cmd_msg *>(msg)->url;
}

void elm_cmd_msg_free(void *msg)
{
    std::free(msg);
}

namespace {

// 0 means the handle was known and its queue still open, not that the command has been carried
// out.
int send_simple(int handle, int id)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || dec_ctrl_send_msg(obj, id, nullptr, 0) != 0) {
        g_error_code = 1;
        return 1;
    }
    g_error_code = 0;
    return 0;
}

} // namespace

int elm_obj_load(int handle, const char *url)
{
    elm_obj *obj = elm_find_obj(handle);
    // elm_obj_close leaves this shared flag at 1. It is cleared before the open command is queued,
    // so that the new open is not told to stop waiting for its file size.
    clear_filesize_interrupt_if_turn(obj);
    // Done in all three slots and before the checks below, so a refused load resets these flags
    // too.
    for (elm_obj &o : g_dec_obj_info) {
        elm_st(o.video_render_allowed, 1);
        elm_st(o.refresh_switch_pending, 0);
    }
    // An address longer than the engine's field is refused, never cut: a
    // cut address names another resource.
    if (obj == nullptr || url == nullptr || std::strlen(url) >= ELM_URL_MAX ||
        dec_ctrl_send_msg(obj, ELM_CMD_OPEN, url, 0) != 0) {
        g_error_code = 1;
        return 1;
    }
    g_error_code = 0;
    return 0;
}

// A record with neither a task id nor a cookie is loaded as a plain URL. Otherwise the object
// keeps a copy of the record and the URL carries a token and the record's length.
int elm_obj_load_by_movie_info(int handle, const void *record)
{
    if (record == nullptr) {
        g_error_code = 1;
        return 1;
    }
    const auto *mi = static_cast<const uint8_t *>(record);
    // memcpy adds no terminator; the zero fill supplies it.
    char url[ELM_URL_MAX] = {};
    std::memcpy(url, mi + ELM_MI_URL, elm_mi_text_len(mi, ELM_MI_URL, ELM_MI_URL_LEN));
    if (elm_mi_u32(mi, ELM_MI_TASK_ID) != 0 || mi[ELM_MI_COOKIE] != 0) {
        elm_obj *obj = elm_find_obj(handle);
        if (obj == nullptr) {
            g_error_code = 1;
            return 1;
        }
        // The record travels to the reader by an unguessable token that
        // names this object's copy, never by its address.
        std::memcpy(obj->movie_info, mi, ELM_MOVIE_INFO_SIZE);
        const uint64_t token = new_token();
        if (io_pack_user_data_to_url(url, sizeof url, token, static_cast<int>(ELM_MOVIE_INFO_SIZE)) == 0) {
            g_error_code = 1;
            return 1;
        }
        // Stored before elm_obj_load queues the open, so the reader's lookup can already find the
        // record.
        elm_st(obj->movie_info_token, token);
    }
    return elm_obj_load(handle, url);
}

int elm_obj_play(int handle)
{
    return send_simple(handle, ELM_CMD_PLAY);
}

int elm_obj_pause(int handle)
{
    return send_simple(handle, ELM_CMD_PAUSE);
}

int elm_obj_restart_audio_service(int handle)
{
    return send_simple(handle, ELM_CMD_RESTART_AUDIO);
}

int elm_obj_suspend_all(int handle)
{
    return send_simple(handle, ELM_CMD_SUSPEND_ALL);
}

int elm_obj_resume_all(int handle)
{
    return send_simple(handle, ELM_CMD_RESUME_ALL);
}

int elm_obj_seek(int handle, int second)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr) {
        g_error_code = 1;
        return 1;
    }
    {
        // The decoder is let go under this mutex, so it cannot disappear during the call.
        elm_mutex_guard hold(obj->mutex);
        dec_call_func(elm_ld(obj->decoder), 2, 0);
    }
    // The flag, target and count are stored before the command is queued, so the control thread
    // finds them set when it takes the seek.
    elm_st(obj->seek_pending, 1);
    elm_st(obj->req_play_pos, static_cast<int64_t>(second));
    elm_add(obj->seek_req_count, 1);
    if (dec_ctrl_send_msg(obj, ELM_CMD_SEEK, nullptr, second) != 0) {
        g_error_code = 1;
        return 1;
    }
    g_error_code = 0;
    return 0;
}

// Only asks for the close. The slot and its turn stay taken until the control thread has finished.
int elm_obj_close(int handle)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr) {
        g_error_code = 1;
        return 1;
    }
    // Parked threads must run to close.
    dec_ctrl_send_msg(obj, ELM_CMD_RESUME_ALL, nullptr, 0);
    elm_subtitle_cancel_search();
    elm_subtitle_cancel_load_by_path();
    // The decoder and its input are let go under the object mutex (a close
    // already under way may be letting them go now).
    {
        elm_mutex_guard hold(obj->mutex);
        dec_call_func(elm_ld(obj->decoder), 2, 0);
        // From here elm_obj_creat accepts a new object, and process_io_interrupt answers 1 for
        // this object's URL. It is set before io_interrupt_all so that a transfer asking
        // afterwards is already told to stop.
        elm_st(obj->close_requested, 1);
        elm_st(g_need_interupt_get_filesize_loop, 1);
        io_interrupt_all(elm_ld(obj->io));
    }
    elm_st(obj->initial_buffering, 0);
    const int rc = dec_ctrl_send_msg(obj, ELM_CMD_CLOSE, nullptr, 0) != 0 ? 1 : 0;
    g_error_code = rc;
    return rc;
}

int elm_obj_get_state(int handle, int *state)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || state == nullptr) {
        g_error_code = 1;
        return 1;
    }
    *state = elm_ld(obj->state);
    g_error_code = 0;
    return 0;
}

// Refuses whatever type is given, so g_vft is left as it is.
int elm_set_video_frame_type(int)
{
    g_error_code = 1;
    return 1;
}

int elm_get_video_frame_type(int *type)
{
    if (type == nullptr)
        return 1;
    *type = elm_ld(g_vft);
    return 0;
}

int elm_obj_set_perform_cmd_callback_function(int handle, int id, elm_cmd_callback_func func, void *context)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || id < 0 || id >= ELM_CMD_CALLBACK_COUNT)
        return 1;
    // A null function removes the callback and drops its context too, so no pointer to the
    // caller's data stays behind.
    obj->cmd_cb[id] = {func, func != nullptr ? context : nullptr};
    return 0;
}

int elm_obj_set_render_callback_function(int handle, int id, elm_render_callback_func func, void *context)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || id < 0 || id >= ELM_RENDER_CALLBACK_COUNT)
        return 1;
    obj->render_cb[id] = {func, func != nullptr ? context : nullptr};
    return 0;
}

int elm_obj_set_perform_subtitle_callback_function(int handle, int id, elm_subtitle_callback_func func,
                                                   void *context)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr || id < 0 || id >= ELM_SUBTITLE_CALLBACK_COUNT)
        return 1;
    obj->subtitle_cb[id] = {func, func != nullptr ? context : nullptr};
    return 0;
}

int elm_obj_set_notify_bufferring_state_callback_function(int handle, elm_bufferring_callback_func func,
                                                          void *context)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr)
        return 1;
    obj->buffering_cb = {func, func != nullptr ? context : nullptr};
    return 0;
}

// An unknown handle gives 1 and leaves the outputs alone; an id out of range gives 516 and sets
// them to null. Either output pointer may be null.
int elm_obj_get_render_callback_function(int handle, int id, elm_render_callback_func *func, void **context)
{
    elm_obj *obj = elm_find_obj(handle);
    if (obj == nullptr)
        return 1;
    if (id < 0 || id >= ELM_RENDER_CALLBACK_COUNT) {
        if (func != nullptr)
            *func = nullptr;
        if (context != nullptr)
            *context = nullptr;
        return 516;
    }
    if (func != nullptr)
        *func = obj->render_cb[id].func;
    if (context != nullptr)
        *context = obj->render_cb[id].context;
    return 0;
}

const char *elm_obj_error(int code)
{
    for (size_t i = 0; g_error_table[i].message != nullptr; ++i) {
        if (g_error_table[i].code == code)
            return g_error_table[i].message;
        // Stops at the last real row, so the end marker's code is not compared. An unlisted code
        // such as 3 gets the same text as 65535.
        if (g_error_table[i + 1].message == nullptr)
            break;
    }
    return "未知错误";
}

// Reports a failed transfer to the first live object, in slot order, that holds this I/O handle or
// has the same URL. The result is stored before the callback, so a handler that reads it finds
// 260.
void io_di_cb(io_handle *io, void *)
{
    for (elm_obj &obj : g_dec_obj_info) {
        if (elm_ld(obj.handle) == 0)
            continue;
        if (elm_ld(obj.io) == io || (io != nullptr && std::strcmp(obj.url, io->url) == 0)) {
            elm_st(obj.result, 260);
            elm_call_cmd_cb(&obj, ELM_CB_IO_TASK_FAILED, 260);
            return;
        }
    }
}

// The reader's question whether to give up: 1 stops the transfer, 0 lets it go on. A null URL, or
// one that no live object holds, gets 1, since nobody is waiting for the data.
int process_io_interrupt(const char *url)
{
    if (url == nullptr)
        return 1;
    for (elm_obj &obj : g_dec_obj_info) {
        if (elm_ld(obj.handle) != 0 && std::strcmp(obj.url, url) == 0)
            return elm_ld(obj.close_requested) != 0 ? 1 : 0;
    }
    return 1;
}
