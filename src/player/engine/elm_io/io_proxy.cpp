/*
 * Serves media through one handle type, backed either by a stdio file or by a net_reader, a choice
 * io_open makes once. Open handles stand in a process-wide list, by which one is found again from
 * its URL or its reader; io_close takes a handle off before tearing it down. A network read loops
 * in io_read: it keeps what came, tells the engine it is blocked and retries until the reader
 * answers something other than -3. A failure found on the reader thread arrives through nd_di_cb,
 * one found by a read directly, and both end in tell_download_failed.
 */
#include "player/engine/elm_io/io_proxy.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>

#include "player/engine/elm_io/netdownload.h"

namespace {

// Guards g_handles alone. It is let go before a callback runs or a reader is closed, since the
// reader thread takes it in nd_di_cb.
std::mutex g_list_lock;
std::list<io_handle *> g_handles;
io_interrupt_func g_io_interrupt_func_ptr = nullptr;
io_download_interrupted_func g_di_callback = nullptr;
void *g_di_word = nullptr;
io_movie_info_lookup g_movie_info_lookup = nullptr;

constexpr int64_t kBlockedRetryUs = 100000;

// Guards the telling of download failures.
std::mutex g_di_lock;

// Tells the engine, once per handle, that the download behind it failed.
// The reader thread tells it when it finds the failure, and a read that
// fails because of it tells it before failing: the reader may find the
// failure before the handle is listed (the reader starts inside the open),
// and a notice being given on the reader thread is waited for here. So the
// failure is always told, and always before the failed read it causes is
// answered (an open that fails on it reports after the download's failure).
void tell_download_failed(io_handle *h)
{
    // Held while the callback runs, so a second caller waits until the engine has heard of the
    // failure. The mutex is not recursive: the callback must not itself read from a handle whose
    // download failed.
    std::lock_guard<std::mutex> guard(g_di_lock);
    if (h->failure_told != 0)
        return;
    // Marked even when no callback is set; one set later is not told of this failure.
    h->failure_told = 1;
    if (g_di_callback != nullptr)
        g_di_callback(h, g_di_word);
}

void nd_di_cb(net_reader *reader, void *)
{
    // Null while io_open has not listed the handle yet, or once io_close has taken it off; in the
    // first case io_read gives the notice later.
    io_handle *h = get_io_handle_by_reader(reader);
    if (h != nullptr)
        tell_download_failed(h);
}

std::string movie_info_prefix()
{
    return std::string("http://") + IO_MOVIE_INFO_HOST + "/";
}

} // namespace

int io_is_network_url(const char *url)
{
    if (url == nullptr)
        return 1;
    // "/data/a.mp4" is local, while "//host/a", "/a:b", the empty string and null all count as
    // network.
    if (url[0] == '/' && url[1] != '/' && std::strchr(url, ':') == nullptr)
        return 0;
    return 1;
}

int io_pack_user_data_to_url(char *buffer, size_t buffer_size, uint64_t token, int length)
{
    if (buffer == nullptr)
        return 0;
    // A copy is needed because the new text is written over the old one in the same buffer;
    // strnlen stays inside the buffer when it holds no terminator.
    const std::string old(buffer, strnlen(buffer, buffer_size));
    // The longest head is 56 characters: 7 for the scheme, 15 for the host, 20 for the token, 11
    // for the length and 3 slashes.
    char head[96];
    std::snprintf(head, sizeof head, "http://%s/%" PRIu64 "/%d/", IO_MOVIE_INFO_HOST, token, length);
    const std::string packed = std::string(head) + old;
    if (packed.size() + 1 > buffer_size)
        return 0;
    std::memcpy(buffer, packed.c_str(), packed.size() + 1);
    return 1;
}

int io_unpack_user_data_url(const char *url, uint64_t *token, int *length)
{
    const std::string prefix = movie_info_prefix();
    if (url == nullptr || std::strncmp(url, prefix.c_str(), prefix.size()) != 0)
        return 0;
    const char *p = url + prefix.size();
    char *end = nullptr;
    const unsigned long long t = std::strtoull(p, &end, 10);
    if (end == p || *end != '/')
        return 0;
    p = end + 1;
    const long len = std::strtol(p, &end, 10);
    if (end == p || *end != '/')
        return 0;
    *token = t;
    *length = static_cast<int>(len);
    return 1;
}

void io_set_movie_info_lookup(io_movie_info_lookup lookup)
{
    g_movie_info_lookup = lookup;
}

int io_init(const char *path)
{
    // The program always hands a folder; starting the task manager here is
    // not this engine's job.
    if (path == nullptr)
        return 0;
    return netdownload_init();
}

io_handle *io_open(const char *url)
{
    // The terminator needs a byte of the field too, so 2199 characters is the longest URL.
    if (url == nullptr || std::strlen(url) >= sizeof(io_handle::url))
        return nullptr;
    // Zeroed memory is what makes the reader, file and callback pointers null and the flags 0
    // until they are set.
    auto *h = static_cast<io_handle *>(std::calloc(1, sizeof(io_handle)));
    if (h == nullptr)
        return nullptr;
    std::memcpy(h->url, url, std::strlen(url) + 1);
    h->network = io_is_network_url(url);
    if (h->network != 0) {
        uint64_t token = 0;
        int length = 0;
        // A well-formed pseudo-URL needs a record from the lookup, one with the marker host that
        // does not parse opens nothing, and anything else goes to the network as it stands.
        // Whatever fails here leaves the reader null, which the check below turns into a failed
        // open.
        if (io_unpack_user_data_url(url, &token, &length) != 0) {
            // Only the movie-info copy of a live engine object is read.
            const uint8_t *record = g_movie_info_lookup != nullptr ? g_movie_info_lookup(token, length) : nullptr;
            if (record != nullptr)
                h->reader = netdownload_open_with_user_data(url, record);
        } else if (std::strncmp(url, movie_info_prefix().c_str(), movie_info_prefix().size()) != 0) {
            h->reader = netdownload_open(url);
        }
        if (h->reader == nullptr) {
            std::free(h);
            return nullptr;
        }
        // An interruption already under way does not fail the open: the handle is returned and its
        // reads answer -1.
        if (g_io_interrupt_func_ptr != nullptr && g_io_interrupt_func_ptr(url) != 0)
            netdownload_io_interrupt_all(h->reader);
    } else {
        h->file = std::fopen(url, "rb");
        if (h->file == nullptr) {
            std::free(h);
            return nullptr;
        }
    }
    // No early return follows, so those above have only the struct to free. The reader thread is
    // already running at this point.
    h->mutex = elm_mutex_create();
    pthread_cond_init(&h->cond, nullptr);
    std::lock_guard<std::mutex> guard(g_list_lock);
    g_handles.push_back(h);
    return h;
}

void io_close(io_handle *h)
{
    if (h == nullptr)
        return;
    {
        // Unlisted first, so a new notice from the reader thread no longer finds the handle. The
        // lock ends with this block because netdownload_close joins that thread, which may be
        // waiting for the lock.
        std::lock_guard<std::mutex> guard(g_list_lock);
        g_handles.remove(h);
    }
    // The join inside also lets a notice already under way finish before the handle it uses is
    // freed.
    if (h->reader != nullptr)
        netdownload_close(h->reader);
    if (h->file != nullptr)
        std::fclose(h->file);
    pthread_cond_destroy(&h->cond);
    elm_mutex_destroy(h->mutex);
    std::free(h);
}

io_handle *get_io_handle(const char *url)
{
    if (url == nullptr)
        return nullptr;
    // The text must match exactly, and of two handles on the same URL the earlier one wins. The
    // lock covers the search only, so the handle must stay open while the caller uses it.
    std::lock_guard<std::mutex> guard(g_list_lock);
    for (io_handle *h : g_handles)
        if (std::strcmp(h->url, url) == 0)
            return h;
    return nullptr;
}

io_handle *get_io_handle_by_reader(net_reader *reader)
{
    std::lock_guard<std::mutex> guard(g_list_lock);
    for (io_handle *h : g_handles)
        if (h->reader == reader)
            return h;
    return nullptr;
}

int io_read(void *buffer, int length, io_handle *h)
{
    if (h == nullptr || buffer == nullptr || length <= 0)
        return 0;
    if (h->network == 0)
        return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), h->file));
    auto *out = static_cast<uint8_t *>(buffer);
    int got = 0;
    for (;;) {
        // n goes in as the room left and comes back as the bytes delivered. With 4096 wanted and
        // 1000 delivered under -3, the next round asks for 3096 at offset 1000.
        uint32_t n = static_cast<uint32_t>(length - got);
        const int rc = netdownload_read(out + got, &n, h->reader);
        elm_st(h->last_result, rc);
        if (rc != -3) {
            if (netdownload_task_failed(h->reader) != 0)
                tell_download_failed(h);
            if (rc < 0)
                return -1;
            return got + static_cast<int>(n);
        }
        // Part of the data is not there yet: keep what came and ask for the
        // rest, reporting the read as blocked meanwhile.
        got += static_cast<int>(n);
        // A suspended reader thread refills nothing, so the retry waits for io_resume_read_thread
        // instead of polling. The test is repeated after each wake-up, as a condition wait may
        // return without a signal.
        elm_mutex_lock(h->mutex);
        while (h->reader_suspended != 0)
            pthread_cond_wait(&h->cond, &h->mutex->m);
        elm_mutex_unlock(h->mutex);
        // Set before the notice goes out and cleared by io_resume_read. The notice is given again
        // in each dry round, about every 100 ms, so its receiver must bear repeats.
        elm_st(h->blocked, 1);
        if (h->blocked_start != nullptr)
            h->blocked_start(h, h->blocked_start_word);
        // An interrupted reader answers -1 to the next netdownload_read, which ends the loop;
        // hence no sleep on this path.
        if (g_io_interrupt_func_ptr != nullptr && g_io_interrupt_func_ptr(h->url) != 0)
            netdownload_io_interrupt_all(h->reader);
        else
            elm_sleep(kBlockedRetryUs);
    }
}

int64_t io_seek(int64_t offset, io_handle *h)
{
    if (h == nullptr)
        return -1;
    // A network seek is clamped to the file and answers the clamped offset.
    if (h->network != 0)
        return netdownload_seek(offset, h->reader);
    if (std::fseek(h->file, static_cast<long>(offset), SEEK_SET) != 0)
        return -1;
    return std::ftell(h->file);
}

int64_t io_get_length(io_handle *h)
{
    if (h == nullptr)
        return 0;
    if (h->network != 0)
        return netdownload_get_file_size(h->reader);
    // The size is found by going to the end, so the old position must be put back or the next read
    // would start there.
    const long pos = std::ftell(h->file);
    std::fseek(h->file, 0, SEEK_END);
    const long size = std::ftell(h->file);
    std::fseek(h->file, pos, SEEK_SET);
    return size;
}

int64_t io_get_havedownloaded_file_offset(io_handle *h)
{
    if (h == nullptr)
        return 0;
    // A local file counts as fully downloaded, so its length stands for the offset.
    return h->network != 0 ? netdownload_havedownloaded_file_offset(h->reader) : io_get_length(h);
}

int64_t io_get_file_read_pos(io_handle *h)
{
    if (h == nullptr)
        return 0;
    return h->network != 0 ? netdownload_get_file_read_pos(h->reader) : std::ftell(h->file);
}

uint32_t io_get_movie_bitrate(io_handle *h)
{
    return h != nullptr && h->network != 0 ? netdownload_get_movie_bitrate(h->reader) : 0;
}

int io_get_rate(io_handle *h)
{
    if (h == nullptr)
        return 0;
    return h->network != 0 ? netdownload_get_rate(h->reader) : 16384;
}

void io_reset_buffered_buffer_pos(io_handle *h)
{
    if (h != nullptr && h->network != 0)
        netdownload_reset_buffered_buffer_pos(h->reader);
}

int io_get_buffered_percents(io_handle *h)
{
    if (h == nullptr)
        return 0;
    return h->network != 0 ? netdownload_get_buffered_percents(h->reader) : 100;
}

void io_interrupt_all(io_handle *h)
{
    // This mark lasts: neither io_resume_read nor io_seek takes it back, unlike the one set by
    // io_interrupt_read.
    if (h != nullptr && h->network != 0)
        netdownload_io_interrupt_all(h->reader);
}

void io_interrupt_read(io_handle *h)
{
    if (h != nullptr && h->network != 0)
        netdownload_io_interrupt_read(h->reader);
}

void io_resume_read(io_handle *h)
{
    if (h == nullptr)
        return;
    elm_st(h->blocked, 0);
    if (h->network != 0)
        netdownload_io_resume_read(h->reader);
}

void io_do_block(io_handle *h, int seconds)
{
    if (h != nullptr && h->network != 0)
        netdownload_do_block(h->reader, seconds);
}

int io_report_user_data(io_handle *h, const uint8_t *record, uint32_t length)
{
    if (h == nullptr || h->network == 0)
        return 1;
    return netdownload_report_user_data(h->reader, record, length);
}

int io_is_download_finished(io_handle *h)
{
    if (h == nullptr)
        return 0;
    return h->network != 0 ? netdownload_is_download_finished(h->reader) : 1;
}

int io_set_real_read_size(io_handle *h, int size)
{
    if (h == nullptr || h->network == 0)
        return 0;
    return netdownload_set_real_read_size(h->reader, size);
}

void io_enable_vod_read(io_handle *h, int flag)
{
    // With flag 0 the call waits for the reader thread to confirm that it has stopped reading the
    // task.
    if (h != nullptr && h->network != 0)
        netdownload_enable_vod_read(h->reader, flag);
}

uint32_t io_get_vod_task_id(io_handle *h)
{
    return h != nullptr && h->network != 0 ? netdownload_get_vod_task_id(h->reader) : 0;
}

void io_suspend_read_thread(io_handle *h)
{
    if (h == nullptr || h->network == 0)
        return;
    netdownload_suspend_read_thread(h->reader);
    elm_mutex_lock(h->mutex);
    // Matters only to a read that runs dry; bytes still in the ring are delivered while the thread
    // is suspended.
    h->reader_suspended = 1;
    elm_mutex_unlock(h->mutex);
}

void io_resume_read_thread(io_handle *h)
{
    if (h == nullptr || h->network == 0)
        return;
    netdownload_resume_read_thread(h->reader);
    // Changed under the mutex io_read tests it with, so a read about to wait cannot miss the
    // broadcast.
    elm_mutex_lock(h->mutex);
    h->reader_suspended = 0;
    pthread_cond_broadcast(&h->cond);
    elm_mutex_unlock(h->mutex);
}

int get_io_read_result(io_handle *h)
{
    if (h == nullptr)
        return 0;
    const int r = elm_ld(h->last_result);
    // -3 is a passing state and no error: it answers 0, as byte counts do, while -1 stays -1.
    return r < 0 && r != -3 ? -1 : 0;
}

void set_io_interrupt_func(io_interrupt_func func)
{
    g_io_interrupt_func_ptr = func;
}

// The function runs on the thread that called io_read; null turns the notice off.
void set_io_blocked_start_func(io_handle *h, io_blocked_func func, void *word)
{
    if (h == nullptr)
        return;
    h->blocked_start_word = word;
    h->blocked_start = func;
}

void set_io_blocked_end_func(io_handle *h, io_blocked_func func, void *word)
{
    if (h == nullptr)
        return;
    h->blocked_end_word = word;
    h->blocked_end = func;
}

void io_set_download_interrupted_callback(io_download_interrupted_func func, void *word)
{
    // The setting is process-wide, not per handle. The engine gets g_di_word; nd_di_cb ignores the
    // copy handed on below.
    g_di_callback = func;
    g_di_word = word;
    netdownload_set_download_interrupted_callback(nd_di_cb, word);
}

namespace {
// These adapters only give the untyped handle its type back; a failed open passes on as null.
void *cb_open(const char *url)
{
    return io_open(url);
}
void cb_close(void *h)
{
    io_close(static_cast<io_handle *>(h));
}
int cb_read(void *buffer, int length, void *h)
{
    return io_read(buffer, length, static_cast<io_handle *>(h));
}
int64_t cb_seek(int64_t offset, void *h)
{
    return io_seek(offset, static_cast<io_handle *>(h));
}
int64_t cb_length(void *h)
{
    return io_get_length(static_cast<io_handle *>(h));
}
} // namespace

void io_fill_callbacks(elm_io_callbacks *record)
{
    record->open = cb_open;
    record->close = cb_close;
    record->reserved = nullptr;
    record->read = cb_read;
    record->seek = cb_seek;
    record->length = cb_length;
}
