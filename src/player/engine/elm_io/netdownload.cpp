/*
 * Keeps a ring buffer filled from a download task on a thread of its own and serves reads out of
 * it. open_reader resumes or creates the task and starts reading_proc, which serves seeks first,
 * then reads ahead at next_pos, then idles. Callers steer that thread through fields of the
 * reader: a seek or a read stop sets a flag and waits for the thread's answer, while
 * netdownload_read takes what the ring holds and answers -3 when more is due. netdownload_init
 * must come first, and netdownload_close waits for the thread's work to end before it stops the
 * task.
 */
#include "player/engine/elm_io/netdownload.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/common/mw_string.h"
#include "download_engine/reporter/user_action.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"
#include "player/engine/elm_player/elm_types.h"

// A one-shot request: the first loop waiting for a file size that sees it puts it back to 0 and
// interrupts its own reader.
int g_need_interupt_get_filesize_loop = 0;
// Until netdownload_init sets this, opens fail and reads answer 0 bytes.
int g_nd_network_ok = 0;

namespace {

constexpr int32_t kNoSpace = 3173;
constexpr int32_t kNotYet = 18536;
constexpr int32_t kCanServe = 102436;
// The size of the thread's transfer buffer, and so the cap on one read whatever read_size says.
constexpr uint32_t kReadBuffer = 256 * 1024;
constexpr int64_t kFileSizePollUs = 6500;
constexpr int64_t kIdleUs = 80000;
// Compared with a task's state. The bare 4 in ReadDataFromNet is a result code and not this state.
constexpr uint32_t kTaskFailed = 4;

nd_download_interrupted_func g_di_func = nullptr;
void *g_netdownload_di_word = nullptr;

// The id of an existing task by its key: type 0 with the URL, type 6 with
// the share file's 40-character content id.
int32_t find_task(uint32_t type, const char *url, uint32_t url_len, const char *cid, uint32_t *task_id)
{
    t_egm_eigenvalue key{};
    key.type = type;
    key.url = url;
    key.url_len = url_len;
    if (cid != nullptr)
        std::memcpy(key.id, cid, strnlen(cid, sizeof key.id));
    *task_id = 0;
    return egm_get_task_id_by_eigenvalue(&key, task_id);
}

int32_t get_bitrate(uint32_t task_id, uint32_t selector, uint32_t *bitrate)
{
    return egm_vod_get_bitrate(task_id, selector, bitrate);
}

// What the creation of a VOD task starts from and gives back.
struct task_request {
    std::string url;
    const uint8_t *movie_info = nullptr;
    // Going in, the task to try first, or 0; after a success, the task to use.
    uint32_t task_id = 0;
    // Decided only on the way to a new task; a resumed one leaves it 0.
    int no_disk = 0;
};

bool resume_task(uint32_t task_id)
{
    int32_t rc = g_nd_egm.vod_resume_task(task_id);
    // The cache is cleared once and the resume repeated once; after that the result stands.
    if (rc == kNoSpace) {
        g_nd_egm.clear_vod_cache();
        rc = g_nd_egm.vod_resume_task(task_id);
    }
    return rc == 0 || rc == kCanServe;
}

// Creates or resumes the VOD task of a request: 1, or 0 on failure.
int CreateDownloadTask(task_request &req)
{
    reporter_mobile_user_action_to_file(UAC_TYPE_VOD, UAC_ACTION_VOD_CREATE, nullptr, 0);
    const nd_source src = nd_classify_url(req.url);
    // A task id from the caller comes first. When it cannot be resumed, a new task is made
    // directly, without a search for an existing one by address.
    if (req.task_id != 0) {
        if (resume_task(req.task_id))
            return 1;
        req.task_id = 0;
    } else {
        uint32_t found = 0;
        const int32_t rc = src.share ? g_nd_egm.find_task(6, nullptr, 0, src.cid.c_str(), &found)
                                     : g_nd_egm.find_task(0, req.url.c_str(),
                                                          static_cast<uint32_t>(req.url.size()), nullptr, &found);
        // A search may succeed and still name no task, hence the second test. A task that is found
        // but cannot be resumed falls through to a new one.
        if (rc == 0 && found != 0) {
            if (resume_task(found)) {
                req.task_id = found;
                return 1;
            }
        }
    }
    t_egm_create_vod_task task{};
    // The task record holds bare pointers into url_copy, src and the movie-info record, so all
    // three must live until the last create call below.
    std::string url_copy = req.url;
    task.source_type = src.type;
    // A share address gives the URL, the content id and the size; type 2 gives the content id
    // alone; the rest go by URL.
    if (src.type == 6) {
        task.url = url_copy.data();
        task.url_len = static_cast<uint32_t>(url_copy.size());
        task.tcid = src.cid.c_str();
        task.file_size = src.file_size;
        task.pure_vod = 1;
        req.no_disk = 1;
    } else if (src.type == 2) {
        task.tcid = src.cid.c_str();
        task.pure_vod = 0;
        req.no_disk = 0;
    } else {
        task.url = url_copy.data();
        task.url_len = static_cast<uint32_t>(url_copy.size());
        task.pure_vod = 0;
        req.no_disk = 0;
    }
    task.check_flag = 1;
    if (req.movie_info != nullptr) {
        const uint8_t *mi = req.movie_info;
        const size_t cookie_len = elm_mi_text_len(mi, ELM_MI_COOKIE, ELM_MI_COOKIE_LEN);
        const std::string cookie(reinterpret_cast<const char *>(mi + ELM_MI_COOKIE), cookie_len);
        // Text with "Cookie:" in it is passed by itself, otherwise the whole record goes into the
        // same field, so pointer and length must change together.
        if (cookie.find("Cookie:") != std::string::npos) {
            task.cookie = reinterpret_cast<const char *>(mi + ELM_MI_COOKIE);
            task.cookie_len = static_cast<uint32_t>(cookie_len);
        } else {
            task.cookie = reinterpret_cast<const char *>(mi);
            task.cookie_len = static_cast<uint32_t>(ELM_MOVIE_INFO_SIZE);
        }
        // A record that carries cookie text always makes a task that keeps
        // nothing on disk (the text must not be stored in the clear).
        const uint32_t word = elm_mi_u32(mi, ELM_MI_NO_DISK);
        // Replaces the value chosen by source type above. With cookie text a word of 0 becomes 1
        // and a word of 2 stays 2; without it the word is taken as it is.
        task.pure_vod = cookie_len != 0 ? (word != 0 ? word : 1) : word;
        if (cookie_len != 0)
            req.no_disk = 1;
    }
    uint32_t id = 0;
    int32_t rc = g_nd_egm.create_vod_task(&task, &id);
    // Lack of space allows three tries: as asked, again after clearing the cache, and last as a
    // task that keeps nothing on disk.
    if (rc == kNoSpace) {
        g_nd_egm.clear_vod_cache();
        rc = g_nd_egm.create_vod_task(&task, &id);
        if (rc == kNoSpace) {
            task.pure_vod = 1;
            req.no_disk = 1;
            rc = g_nd_egm.create_vod_task(&task, &id);
        }
    }
    if (rc != 0)
        return 0;
    req.task_id = id;
    // Reached for new tasks only; resumed ones have returned earlier.
    g_nd_egm.set_vod_buffer_time(5);
    return 1;
}

// A query that fails leaves the last known figure in place.
void refresh_progress(net_reader *r)
{
    uint32_t percent = 0;
    if (g_nd_egm.vod_get_buffer_percent(r->task_id, &percent) == 0)
        elm_st(r->buffer_percent, percent);
    uint64_t pos = 0;
    if (g_nd_egm.vod_get_download_position(r->task_id, &pos) == 0)
        elm_st(r->download_pos, static_cast<int64_t>(pos));
}

void refresh_bitrate(net_reader *r)
{
    // Asked only until it is known; a figure other than 0 is then kept.
    if (elm_ld(r->bitrate) != 0)
        return;
    uint32_t bitrate = 0;
    if (g_nd_egm.vod_get_bitrate(r->task_id, 0, &bitrate) == 0)
        elm_st(r->bitrate, bitrate);
}

bool stopping(net_reader *r)
{
    return elm_ld(r->stop) != 0 || elm_ld(r->interrupted) != 0;
}

// A task that failed before its file size was known (the server has no
// such file, the connection could not be made) will never have one.
bool failed_without_size(const t_egm_task_info &info)
{
    return info.file_size == 0 && info.state == kTaskFailed;
}

// Waits for the task's file size (6.5 ms polls); false when given up.
bool wait_file_size(net_reader *r)
{
    while (elm_ld(r->file_size) == 0) {
        if (elm_ld(r->stop) != 0 || elm_ld(r->interrupted) != 0)
            return false;
        // Taking the request turns it into a lasting interruption of this reader, so its later
        // reads fail as well.
        if (elm_ld(g_need_interupt_get_filesize_loop) != 0) {
            elm_st(g_need_interupt_get_filesize_loop, 0);
            elm_st(r->interrupted, 1);
            return false;
        }
        t_egm_task_info info{};
        if (g_nd_egm.get_task_info(r->task_id, &info) != 0)
            return false;
        // netdownload_is_download_finished chooses its test by this flag.
        elm_st(r->last_finished_flag, static_cast<int>(info.no_disk));
        if (failed_without_size(info))
            return false;
        if (info.file_size != 0) {
            elm_st(r->file_size, static_cast<int64_t>(info.file_size));
            break;
        }
        elm_sleep(kFileSizePollUs);
    }
    return true;
}

// One read of the task: the bytes read, or 0.
uint32_t ReadDataFromNet(net_reader *r, int64_t offset, uint8_t *buffer, uint32_t length, uint32_t wait)
{
    if (buffer == nullptr || length == 0 || stopping(r))
        return 0;
    // The acknowledgement lets netdownload_enable_vod_read return. The pause is needed because
    // reading_proc loops again at once after a read and would otherwise spin; the same holds for
    // the failed task below.
    if (elm_ld(r->vod_read_disabled) != 0) {
        elm_st(r->vod_read_ack, 1);
        elm_sleep(kFileSizePollUs);
        return 0;
    }
    // A read of a failed task starts it again, which would hide the failure
    // for ever: while reads bring nothing, the task's state is looked at
    // first, and a failed task is not read again.
    if (elm_ld(r->task_failed) != 0) {
        elm_sleep(kIdleUs);
        return 0;
    }
    // starving holds the outcome of the last read, so a download that runs well is spared this
    // query.
    if (r->starving != 0) {
        t_egm_task_info info{};
        if (g_nd_egm.get_task_info(r->task_id, &info) == 0 && info.state == kTaskFailed) {
            // Marked before the callback, so that whoever is told finds the failure through
            // netdownload_task_failed.
            elm_st(r->task_failed, 1);
            if (g_di_func != nullptr)
                g_di_func(r, g_netdownload_di_word);
            return 0;
        }
    }
    int32_t rc = g_nd_egm.read_vod_file(r->task_id, static_cast<uint64_t>(offset), length,
                                        reinterpret_cast<char *>(buffer), wait);
    r->starving = rc == 0 ? 0 : 1;
    // The task is looked up or made again, possibly under a new id. This round answers 0 bytes
    // either way; next_pos has not moved, so the loop asks for the same offset again.
    if (rc == kNoSpace) {
        g_nd_egm.clear_vod_cache();
        task_request req;
        req.url = r->url;
        req.movie_info = r->movie_info;
        if (CreateDownloadTask(req) == 0) {
            rc = 4;
        } else {
            elm_st(r->task_id, req.task_id);
            elm_st(r->no_disk, req.no_disk);
            rc = g_nd_egm.read_vod_file(r->task_id, static_cast<uint64_t>(offset), length,
                                        reinterpret_cast<char *>(buffer), wait);
            if (rc != kNotYet)
                rc = 4;
        }
    }
    // Result 0 is taken to mean that the whole length arrived.
    if (rc == 0) {
        refresh_bitrate(r);
        // During a block the reading loop refreshes these figures itself, just before it judges
        // whether the block is over.
        if (elm_ld(r->block) == 0)
            refresh_progress(r);
        return length;
    }
    // kNotYet and 4 mean trying again later; any other code prompts a look at the task, which may
    // have failed.
    if (rc != kNotYet && rc != 4) {
        t_egm_task_info info{};
        if (g_nd_egm.get_task_info(r->task_id, &info) == 0) {
            elm_st(r->last_finished_flag, static_cast<int>(info.no_disk));
            if (info.state == kTaskFailed) {
                elm_st(r->task_failed, 1);
                if (g_di_func != nullptr)
                    g_di_func(r, g_netdownload_di_word);
            }
        }
    }
    refresh_progress(r);
    return 0;
}

void put_into_ring(net_reader *r, const uint8_t *data, uint32_t n)
{
    // The position moves only by what the ring took, so bytes that did not fit are read from the
    // task again.
    const uint32_t put = PutLoopBuf(&r->ring, data, n);
    elm_add(r->written_total, static_cast<uint64_t>(put));
    elm_add(r->next_pos, static_cast<int64_t>(put));
}

uint32_t chunk_size(net_reader *r)
{
    // A task that keeps nothing on disk is read in pieces of ND_SEEK_READ_SIZE, whatever read_size
    // says.
    return elm_ld(r->no_disk) != 0 ? ND_SEEK_READ_SIZE : static_cast<uint32_t>(elm_ld(r->read_size));
}

bool block_reached(net_reader *r)
{
    const int len = elm_ld(r->block_len);
    // The percentage is measured against five seconds of film, so a block of 2 seconds ends at 2 *
    // 100 / 5 = 40. Without a length the full 100 is asked.
    const int need = len > 0 ? len * 100 / 5 : 100;
    return netdownload_get_buffered_percents_intra(r) >= need;
}

void idle_step(net_reader *r)
{
    elm_sleep(kIdleUs);
    refresh_progress(r);
    refresh_bitrate(r);
}

// Each pass does one thing: serve a seek, read one chunk, or idle. The thread ends on stop, or on
// an interruption noticed when the ring wants data or the file has no more.
void *reading_proc(void *arg)
{
    auto *r = static_cast<net_reader *>(arg);
    auto *buffer = static_cast<uint8_t *>(std::malloc(kReadBuffer));
    if (buffer != nullptr) {
        // These 16 bytes are dropped; reading proper starts from next_pos.
        g_nd_egm.read_vod_file(r->task_id, 0, 16, reinterpret_cast<char *>(buffer), 1);
        // The result can be ignored: while the size is still 0 the loop finds nothing to read and
        // idles, and netdownload_read may fill the size in later.
        wait_file_size(r);
        if (elm_ld(r->read_size) <= 0)
            elm_st(r->read_size, static_cast<int>(ND_READ_SIZE));
    }
    while (buffer != nullptr && elm_ld(r->stop) == 0) {
        elm_thread_check_status(r->thread);
        // Acknowledged here too, because a full ring or the end of the file keeps the loop away
        // from ReadDataFromNet.
        if (elm_ld(r->vod_read_disabled) != 0)
            elm_st(r->vod_read_ack, 1);
        const int64_t size = elm_ld(r->file_size);
        const uint32_t in_ring = LoopBufLen(&r->ring);
        // Served before any reading ahead, so no more bytes of the old place are fetched once the
        // request is seen.
        if (elm_ld(r->seek_requested) != 0) {
            const int64_t pos = elm_ld(r->seek_target);
            elm_st(r->next_pos, pos);
            LoopBufReset(&r->ring);
            // Buffering is counted from the seek: written_total keeps growing and the mark moves
            // up to it.
            elm_st(r->buffered_mark, elm_ld(r->written_total));
            elm_st(r->buffer_percent, 0u);
            // The inner max turns a target at the end of the file into a read of nothing.
            uint32_t n = static_cast<uint32_t>(std::min<int64_t>(elm_ld(r->read_size), std::max<int64_t>(0, size - pos)));
            n = std::min(n, kReadBuffer);
            const uint32_t got = ReadDataFromNet(r, pos, buffer, n, 10);
            put_into_ring(r, buffer, got);
            refresh_progress(r);
            const uint32_t bitrate = elm_ld(r->bitrate);
            // Bits per second become bytes: 800000 / 8 * 5 = 500000. For an unknown bitrate 327680
            // bytes stand in, the amount nd_intra_percent also takes for 100 percent.
            const int64_t five_seconds = bitrate != 0 ? static_cast<int64_t>(bitrate) / 8 * 5 : 327680;
            // A second chunk follows at once only when buffering counts as complete or the task
            // already holds more than five seconds past the target.
            if (netdownload_get_buffered_percents_intra(r) >= 100 || elm_ld(r->download_pos) - pos > five_seconds) {
                uint32_t chunk = static_cast<uint32_t>(elm_ld(r->read_size));
                // Rounds the chunk down to whole pieces of ND_SEEK_READ_SIZE; the clamp ensures at
                // least one.
                if (elm_ld(r->no_disk) != 0)
                    chunk = std::clamp(chunk, ND_SEEK_READ_SIZE, ND_READ_SIZE) / ND_SEEK_READ_SIZE * ND_SEEK_READ_SIZE;
                const int64_t at = elm_ld(r->next_pos);
                chunk = static_cast<uint32_t>(std::min<int64_t>(chunk, std::max<int64_t>(0, size - at)));
                chunk = std::min(chunk, kReadBuffer);
                put_into_ring(r, buffer, ReadDataFromNet(r, at, buffer, chunk, 500));
            }
            // Cleared last: netdownload_seek waits for this, and when it returns the ring must
            // hold nothing from the old place.
            elm_st(r->seek_requested, 0);
            continue;
        }
        const int64_t pos = elm_ld(r->next_pos);
        if (pos < size && in_ring < ND_RING_AHEAD) {
            // The thread is not started again, so an interrupted reader stays without new data.
            if (elm_ld(r->interrupted) != 0)
                break;
            uint32_t n = static_cast<uint32_t>(std::min<int64_t>(chunk_size(r), size - pos));
            n = std::min(n, kReadBuffer);
            put_into_ring(r, buffer, ReadDataFromNet(r, pos, buffer, n, 500));
            if (elm_ld(r->block) != 0) {
                refresh_progress(r);
                if (block_reached(r))
                    elm_st(r->block, 0);
            }
            continue;
        }
        if (in_ring >= ND_RING_AHEAD) {
            // Enough is held ahead, so no read will follow that could end the block; it must be
            // ended here.
            if (elm_ld(r->block) != 0 && netdownload_get_buffered_percents_intra(r) > 99)
                elm_st(r->block, 0);
        } else {
            if (elm_ld(r->interrupted) != 0)
                break;
            // The file is read to its end, or its size is unknown, so the task's own buffer figure
            // decides.
            if (elm_ld(r->block) != 0 && elm_ld(r->buffer_percent) >= 100)
                elm_st(r->block, 0);
        }
        idle_step(r);
    }
    // Close, seek and the read stop all give up waiting on this 0. The thread makes no task call
    // after it, so netdownload_close may stop the task.
    elm_st(r->task_busy, 0);
    std::free(buffer);
    return nullptr;
}

net_reader *open_reader(const char *url, const uint8_t *movie_info)
{
    if (url == nullptr || url[0] == '\0')
        return nullptr;
    auto *r = new (std::nothrow) net_reader{};
    if (r == nullptr)
        return nullptr;
    r->url = url;
    r->read_size = static_cast<int>(ND_READ_SIZE);
    // Only the pointer is kept, and ReadDataFromNet uses it when the task must be made again, so
    // the record must outlive the reader.
    r->movie_info = movie_info;
    task_request req;
    req.url = r->url;
    req.movie_info = movie_info;
    // A record with a task id has that task resumed. Without one its URL text replaces the address
    // handed in, in the reader as well, so making the task again later starts from the same text.
    if (movie_info != nullptr) {
        req.task_id = elm_mi_u32(movie_info, ELM_MI_TASK_ID);
        if (req.task_id == 0) {
            const size_t len = elm_mi_text_len(movie_info, ELM_MI_URL, ELM_MI_URL_LEN);
            req.url.assign(reinterpret_cast<const char *>(movie_info + ELM_MI_URL), len);
            r->url = req.url;
        }
    }
    // The network mark is tested first, so no task is created before netdownload_init.
    if (elm_ld(g_nd_network_ok) == 0 || CreateDownloadTask(req) == 0) {
        delete r;
        return nullptr;
    }
    r->task_id = req.task_id;
    r->no_disk = req.no_disk;
    // Set before the thread exists. Set afterwards, it could overwrite the 0 of a thread that had
    // already ended, and netdownload_close would wait for ever.
    r->task_busy = 1;
    r->mutex = elm_mutex_create();
    if (r->mutex == nullptr || InitLoopBuf(&r->ring, 0) != 0) {
        // Also reached when the mutex failed and the ring was never set up, which ReleaseLoopBuf
        // allows.
        ReleaseLoopBuf(&r->ring);
        elm_mutex_destroy(r->mutex);
        g_nd_egm.stop_vod_task(r->task_id);
        delete r;
        return nullptr;
    }
    r->has_ring = 1;
    // Started after the task id and the ring are in place, as the thread uses both.
    r->thread = elm_thread_create(reading_proc, r);
    if (r->thread == nullptr) {
        ReleaseLoopBuf(&r->ring);
        elm_mutex_destroy(r->mutex);
        g_nd_egm.stop_vod_task(r->task_id);
        delete r;
        return nullptr;
    }
    return r;
}

} // namespace

// The real engine functions as a table; find_task and get_bitrate are the local adapters among
// them.
nd_egm_ops nd_egm_real_ops()
{
    nd_egm_ops ops{};
    ops.create_vod_task = egm_create_vod_task;
    ops.vod_resume_task = egm_vod_resume_task;
    ops.stop_vod_task = egm_stop_vod_task;
    ops.read_vod_file = egm_read_vod_file;
    ops.clear_vod_cache = egm_clear_vod_cache;
    ops.get_task_info = egm_get_task_info;
    ops.get_task_running_status = egm_get_task_running_status;
    ops.vod_get_buffer_percent = egm_vod_get_buffer_percent;
    ops.vod_get_download_position = egm_vod_get_download_position;
    ops.vod_get_bitrate = get_bitrate;
    ops.vod_report = egm_vod_report;
    ops.set_vod_buffer_time = egm_set_vod_buffer_time;
    ops.set_vod_buffer_size = egm_set_vod_buffer_size;
    ops.find_task = find_task;
    return ops;
}

// The reader code makes its task calls through this table, and it is not constant: replacing an
// entry redirects them for all readers.
nd_egm_ops g_nd_egm = nd_egm_real_ops();

nd_source nd_classify_url(const std::string &url)
{
    nd_source src{0, "", 0, false};
    const size_t prefix_len = std::strlen(ND_SHARE_PREFIX);
    if (url.compare(0, prefix_len, ND_SHARE_PREFIX) == 0) {
        const size_t port = url.find(ND_SHARE_PORT);
        const size_t cid_at = port == std::string::npos ? port : port + std::strlen(ND_SHARE_PORT);
        // Fewer than 40 characters after the port make it no share address, and the text is judged
        // by the rules further down.
        if (cid_at != std::string::npos && url.size() >= cid_at + 40) {
            const std::string cid = url.substr(cid_at, 40);
            // Skips the id and one separator: with "12345.mp4" behind them the digits are "12345"
            // and the size is 12345.
            const size_t size_at = cid_at + 41;
            const size_t dot = url.find('.', size_at);
            if (size_at < url.size() && dot != std::string::npos && dot > size_at) {
                // A size past 64 bits makes it no share address.
                const std::string digits = url.substr(size_at, dot - size_at);
                uint64_t size = 0;
                if (mw_str_to_u64_checked(digits.c_str(), static_cast<uint32_t>(digits.size()), &size) == 0) {
                    src.share = true;
                    src.cid = cid;
                    src.file_size = size;
                }
            }
        }
    }
    // The words count wherever they stand in the text. A text with neither is taken whole as a
    // content id.
    if (url.find("http") != std::string::npos || url.find("ftp") != std::string::npos) {
        if (src.share) {
            src.type = 6;
        } else if (const size_t at = url.find("http://cid="); at != std::string::npos) {
            src.type = 2;
            src.cid = url.substr(at + 11);
        } else {
            src.type = 0;
        }
    } else {
        src.type = 2;
        src.cid = url;
        src.share = false;
    }
    return src;
}

int nd_intra_percent(uint64_t buffered, uint32_t bitrate)
{
    // Bytes as a percentage of five seconds: 125000 bytes at 400000 bits per second give 125000 *
    // 800 / 400000 / 5 = 50. An unknown bitrate, or one from 524288 up, is measured against 327680
    // bytes instead, so a fast film needs no more than that for 100.
    uint64_t p = bitrate != 0 && bitrate < 524288 ? buffered * 800 / bitrate / 5 : buffered * 800 / 2621440;
    return static_cast<int>(std::min<uint64_t>(p, 100));
}

void nd_report_from_bytes(const uint8_t *b, VOD_PLAY_REPORT *out)
{
    // The order of the words is fixed: 0 to 10 one by one, 11 to 16 as the stall counters, 17
    // last. The caller must have made sure that all of them are there.
    uint32_t w[ELM_PLAY_STAT_WORDS];
    for (size_t i = 0; i < ELM_PLAY_STAT_WORDS; ++i)
        w[i] = elm_mi_u32(b, i * 4);
    out->play_duration = w[0];
    out->play_start_time = w[1];
    out->first_buffer_duration = w[2];
    out->seek_count = w[3];
    out->seek_buffer_total = w[4];
    out->seek_buffer_longest = w[5];
    out->seek_buffer_shortest = w[6];
    out->stall_count = w[7];
    out->stall_total = w[8];
    out->stall_longest = w[9];
    out->stall_shortest = w[10];
    for (int i = 0; i < 6; ++i)
        out->stall_counters[i] = w[11 + i];
    out->player_value = w[17];
}

int netdownload_init()
{
    elm_st(g_nd_network_ok, 1);
    g_nd_egm.set_vod_buffer_size(5120);
    return 1;
}

net_reader *netdownload_open(const char *url)
{
    return open_reader(url, nullptr);
}

net_reader *netdownload_open_with_user_data(const char *url, const uint8_t *movie_info)
{
    return open_reader(url, movie_info);
}

void netdownload_close(net_reader *r)
{
    if (r == nullptr)
        return;
    elm_st(r->stop, 1);
    // A suspended thread would not get to see the stop flag, and the wait below would not end.
    elm_thread_resume(r->thread);
    while (elm_ld(r->task_busy) != 0)
        elm_sleep(kIdleUs);
    // Only now, since the thread's last task call is behind it. The join then covers what it still
    // does after clearing task_busy, before the reader is deleted.
    g_nd_egm.stop_vod_task(r->task_id);
    elm_thread_join(r->thread, nullptr);
    if (r->has_ring != 0)
        ReleaseLoopBuf(&r->ring);
    reporter_mobile_user_action_to_file(UAC_TYPE_VOD, UAC_ACTION_VOD_CLOSE, nullptr, 0);
    elm_mutex_destroy(r->mutex);
    delete r;
}

int netdownload_read(uint8_t *buffer, uint32_t *length, net_reader *r)
{
    // Unusable arguments answer 0 and no error, with the length cleared where there is one.
    if (r == nullptr || buffer == nullptr || length == nullptr || *length == 0 || elm_ld(g_nd_network_ok) == 0) {
        if (length != nullptr)
            *length = 0;
        return 0;
    }
    const uint32_t want = *length;
    *length = 0;
    if (elm_ld(r->interrupted) != 0)
        return -1;
    // The caller's thread waits for the size itself, as the reader thread may have given up on it.
    // Whichever of the two learns the size first stores it for both.
    while (elm_ld(r->file_size) == 0) {
        if (elm_ld(g_need_interupt_get_filesize_loop) != 0) {
            elm_st(g_need_interupt_get_filesize_loop, 0);
            elm_st(r->interrupted, 1);
            return 0;
        }
        if (elm_ld(r->stop) != 0 || elm_ld(r->interrupted) != 0)
            return -1;
        t_egm_task_info info{};
        if (g_nd_egm.get_task_info(elm_ld(r->task_id), &info) != 0)
            return 0;
        // The read fails as an interrupted one, and the task's failure is
        // reported as a failure while reading is.
        if (failed_without_size(info)) {
            // Both marks are set before the callback. The interruption makes later reads fail at
            // once and lets the reader thread end.
            elm_st(r->task_failed, 1);
            elm_st(r->interrupted, 1);
            if (g_di_func != nullptr)
                g_di_func(r, g_netdownload_di_word);
            return -1;
        }
        if (info.file_size != 0) {
            elm_st(r->file_size, static_cast<int64_t>(info.file_size));
            break;
        }
        elm_sleep(kFileSizePollUs);
    }
    const int64_t size = elm_ld(r->file_size);
    const uint32_t held = LoopBufLen(&r->ring);
    const int64_t next = elm_ld(r->next_pos);
    // next minus held is the place of the caller's next byte; past the end of the file there is
    // nothing to give.
    if (next > size + held)
        return 0;
    // Tested before the ring is touched, so a stopped read loses no bytes.
    if (elm_ld(r->read_interrupted) != 0)
        return -1;
    const uint32_t got = GetLoopBuf(&r->ring, buffer, std::min(want, held));
    *length = got;
    // Short of the wish but not at the end. With size 1000, next 600, held 200 and want 300, 200
    // bytes come with -3, and the caller must keep them. With next at 1000 the same 200 are the
    // last and are answered as a plain count.
    if (got < want && next - held < size && next < size) {
        // A failed task delivers nothing more: what came is answered, then
        // the read fails instead of waiting for the rest.
        if (elm_ld(r->task_failed) != 0)
            return got > 0 ? static_cast<int>(got) : -1;
        return -3;
    }
    return static_cast<int>(got);
}

int64_t netdownload_seek(int64_t offset, net_reader *r)
{
    if (r == nullptr)
        return 0;
    const int64_t size = elm_ld(r->file_size);
    // While the size is unknown it is 0, and any target becomes 0.
    if (offset > size)
        offset = size;
    if (offset < 0)
        offset = 0;
    // Stored before the request flag, because the thread takes the target as soon as it sees the
    // flag.
    elm_st(r->seek_target, offset);
    elm_st(r->buffer_percent, 0u);
    // A seek also lifts an earlier netdownload_io_interrupt_read.
    elm_st(r->read_interrupted, 0);
    elm_st(r->seek_requested, 1);
    // Besides the served request, an interruption or the end of the thread stops the wait; the
    // clamped offset is answered in each case.
    while (elm_ld(r->seek_requested) != 0 && elm_ld(r->interrupted) == 0 && elm_ld(r->task_busy) != 0)
        elm_sleep(1000);
    std::printf("[NET DOWNLOAD SEEK ioffset = %llu , File_Size = %llu ]\n", static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(size));
    return offset;
}

int64_t netdownload_get_file_size(net_reader *r)
{
    if (r == nullptr)
        return 1;
    const int64_t size = elm_ld(r->file_size);
    // An unknown size is answered as 1, so a result of 1 does not tell a one-byte file from a size
    // still to come.
    return size == 0 ? 1 : size;
}

int netdownload_get_rate(net_reader *r)
{
    if (r == nullptr)
        return 0;
    t_egm_running_status status{};
    // When the query fails the last rate is answered. A speed of 1280000 gives 10000.
    if (g_nd_egm.get_task_running_status(elm_ld(r->task_id), &status) == 0)
        elm_st(r->rate, static_cast<int>(status.download_speed / 128));
    return elm_ld(r->rate);
}

int netdownload_get_buffered_percents_intra(net_reader *r)
{
    if (r == nullptr || elm_ld(r->task_id) == 0)
        return 0;
    const uint64_t in_ring = LoopBufLen(&r->ring);
    const uint64_t written = elm_ld(r->written_total) - elm_ld(r->buffered_mark);
    const int64_t size = elm_ld(r->file_size);
    // With the last byte in the ring nothing more can be buffered, so a short rest of the file
    // must count as full.
    if (size != 0 && elm_ld(r->next_pos) >= size)
        return 100;
    // The ring shrinks as the caller reads while the amount written since the mark does not, so
    // taking the larger keeps playback from lowering the percentage.
    return nd_intra_percent(std::max(in_ring, written), elm_ld(r->bitrate));
}

int netdownload_get_buffered_percents(net_reader *r)
{
    const int intra = netdownload_get_buffered_percents_intra(r);
    const int len = r != nullptr ? elm_ld(r->block_len) : 0;
    // Turns a share of five seconds into a share of the block's length: 20 percent with a block of
    // 2 seconds is 20 * 5 / 2 = 50.
    const int value = len > 0 ? intra * 5 / len : intra;
    return std::min(value, 100);
}

void netdownload_do_block(net_reader *r, int seconds)
{
    // A block already under way keeps its length; the new one is ignored.
    if (r == nullptr || elm_ld(r->block) != 0)
        return;
    std::printf("[DO BLOCK]SEC IN = %d\n", seconds);
    // Stored before the flag that makes the reading loop look at it. It stays after the block ends
    // and goes on scaling netdownload_get_buffered_percents.
    elm_st(r->block_len, seconds);
    elm_st(r->block, 1);
}

int netdownload_is_download_finished(net_reader *r)
{
    if (r == nullptr)
        return 0;
    t_egm_running_status status{};
    if (g_nd_egm.get_task_running_status(elm_ld(r->task_id), &status) == 0)
        r->status = status;
    int finished = 0;
    // Here finished means that the caller has taken the last byte: with size and next_pos at 1000,
    // 200 bytes still in the ring mean no, an empty ring yes. The other branch asks whether the
    // task has downloaded everything. A failed query leaves the size 0 and answers no.
    if (elm_ld(r->last_finished_flag) != 0)
        finished = status.file_size != 0 &&
                   elm_ld(r->next_pos) >= static_cast<int64_t>(status.file_size) + LoopBufLen(&r->ring);
    else
        finished = status.file_size != 0 && status.downloaded_size >= status.file_size;
    elm_st(r->download_finished, finished);
    return finished;
}

void netdownload_enable_vod_read(net_reader *r, int flag)
{
    if (r == nullptr)
        return;
    // Cleared before the switch, so that only an acknowledgement of this request ends the wait.
    // After it the thread begins no further task read until reading is enabled again.
    elm_st(r->vod_read_ack, 0);
    elm_st(r->vod_read_disabled, flag == 0 ? 1 : 0);
    if (flag == 0) {
        while (elm_ld(r->vod_read_ack) == 0 && elm_ld(r->task_busy) != 0 && elm_ld(r->interrupted) == 0)
            elm_sleep(1000);
    }
}

int64_t netdownload_havedownloaded_file_offset(net_reader *r)
{
    return r != nullptr ? elm_ld(r->download_pos) : 0;
}

int64_t netdownload_get_file_read_pos(net_reader *r)
{
    // next_pos is where the thread will read next; less the bytes still held it is the caller's
    // place, for example 600 - 200 = 400.
    return r != nullptr ? elm_ld(r->next_pos) - LoopBufLen(&r->ring) : 0;
}

uint32_t netdownload_get_movie_bitrate(net_reader *r)
{
    return r != nullptr ? elm_ld(r->bitrate) : 0;
}

int netdownload_set_real_read_size(net_reader *r, int size)
{
    if (r == nullptr)
        return 0;
    // Takes effect with the next chunk.
    elm_st(r->read_size, size);
    return size;
}

int netdownload_report_user_data(net_reader *r, const uint8_t *record, uint32_t length)
{
    // A longer record is accepted and its rest ignored. Refusals answer 1, otherwise the result is
    // that of the engine's report call.
    if (r == nullptr || record == nullptr || length < ELM_PLAY_STAT_SIZE)
        return 1;
    VOD_PLAY_REPORT report{};
    nd_report_from_bytes(record, &report);
    return g_nd_egm.vod_report(elm_ld(r->task_id), &report);
}

uint32_t netdownload_get_vod_task_id(net_reader *r)
{
    return r != nullptr ? elm_ld(r->task_id) : 0;
}

void netdownload_io_interrupt_all(net_reader *r)
{
    if (r != nullptr)
        elm_st(r->interrupted, 1);
}

void netdownload_io_interrupt_read(net_reader *r)
{
    // Stops only the caller's reads: the thread goes on filling the ring, and a seek or
    // netdownload_io_resume_read lifts the stop.
    if (r != nullptr)
        elm_st(r->read_interrupted, 1);
}

void netdownload_io_resume_read(net_reader *r)
{
    if (r == nullptr)
        return;
    elm_st(r->read_interrupted, 0);
    // A block still under way is given up together with the read stop.
    elm_st(r->block, 0);
}

void netdownload_reset_buffered_buffer_pos(net_reader *r)
{
    // The percentage starts over from what the ring holds now, not from zero.
    if (r != nullptr)
        elm_st(r->buffered_mark, elm_ld(r->written_total));
}

void netdownload_suspend_read_thread(net_reader *r)
{
    if (r != nullptr)
        elm_thread_suspend(r->thread);
}

void netdownload_resume_read_thread(net_reader *r)
{
    if (r != nullptr)
        elm_thread_resume(r->thread);
}

void netdownload_set_download_interrupted_callback(nd_download_interrupted_func func, void *word)
{
    // One callback serves all readers. It runs on the reader thread or, when a read finds the
    // failure while waiting for the size, on the thread of that read.
    g_di_func = func;
    g_netdownload_di_word = word;
}

int netdownload_task_failed(net_reader *r)
{
    return r != nullptr ? elm_ld(r->task_failed) : 0;
}
