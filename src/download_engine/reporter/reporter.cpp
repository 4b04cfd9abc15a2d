// The reporter: builds the common stop report of a task, queues it and sends
// each report over a TCP connection of its own to the statistics endpoint.
#include "download_engine/reporter/reporter.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/byte_cursor.h"
#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "common/interface/os_time.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/reporter/user_action.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

// One report waiting or being sent.
struct QUEUED_REPORT {
    // The report's own copy of the bytes. socket_proxy_send is handed a pointer into this vector,
    // so it must not be changed or resized while a send is in flight.
    std::vector<char> data;
    uint16_t cmd = 0;
    // Attempts that have failed so far, compared with retry_times in fail_current. It stays with
    // the report when it is queued again.
    uint32_t failures = 0;
};

// The connection slot of the report endpoint and the settings read at start.
struct REPORTER_STATE {
    bool started = false;
    // -1 when no socket is held. One report is sent at a time, so a single slot is enough.
    int32_t sock = -1;
    std::deque<std::unique_ptr<QUEUED_REPORT>> queue;
    // Owns the report whose connection or send is in progress. It is empty whenever the retry
    // timer runs, because pump starts nothing until retry_timer_id is 0 again.
    std::unique_ptr<QUEUED_REPORT> sending;
    // 0 means no retry is pending. Any other value holds back the whole queue, not just the report
    // that failed.
    int32_t retry_timer_id = 0;

    std::string report_host = REPORTER_REPORT_HOST;
    uint16_t report_port = REPORTER_REPORT_PORT;
    // Total attempts per report, the first one included. With 2, a report that fails once is tried
    // once more and dropped on the second failure; with 1 or less the first failure drops it.
    int32_t retry_times = 2;
    std::string shub_addr;
    int32_t shub_port = 3076;
    std::string stat_hub_addr;
    int32_t stat_hub_port = 3076;
    int32_t online_peer_report_interval = 600;
};

// No lock guards this state, so the module calls, the commits and the socket and timer callbacks
// must all run on the same thread. Only the version text below has a lock.
REPORTER_STATE g_reporter;

// The client version "<product>_<version>@<os>"; read by any thread.
std::mutex g_ui_version_lock;
char g_ui_version[REPORTER_UI_VERSION_MAX + 1] = "0.0.0";

// The buffer is filled with the fallback before the lookup, so a lookup that leaves it untouched
// yields the fallback. The lookup's result code is not checked, and texts are limited to
// SETTINGS_TEXT_SIZE - 1 characters.
std::string read_str_setting(const char *key, const char *fallback)
{
    char value[SETTINGS_TEXT_SIZE] = {};
    std::snprintf(value, sizeof value, "%s", fallback);
    settings_get_str_item(key, value);
    return value;
}

int32_t read_int_setting(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    settings_get_int_item(key, &value);
    return value;
}

// May be called with no socket held. Resetting the number to -1 keeps a second call from closing
// the same number again.
void reporter_close_socket()
{
    if (g_reporter.sock >= 0) {
        socket_proxy_close(g_reporter.sock);
        g_reporter.sock = -1;
    }
}

int32_t reporter_on_connect(int32_t errcode, uint32_t pending_op_count, void *user_data);
int32_t reporter_on_send(int32_t errcode, uint32_t pending_op_count, char *buffer, uint32_t had_send, void *user_data);
int32_t reporter_on_retry_timer(const MSG_INFO *info, int32_t result, int16_t remaining, uint32_t elapsed_ms, int32_t msgid);

// A failed attempt of the report being sent: it goes back to the end of the
// queue with the retry timer running while attempts remain, else it is
// dropped.
void fail_current()
{
    reporter_close_socket();
    // Moving the report out empties the sending slot on every path, so pump can take the next one.
    // Returning before the push_back below destroys the report, which is how it is dropped.
    std::unique_ptr<QUEUED_REPORT> report = std::move(g_reporter.sending);
    if (!report) {
        return;
    }
    ++report->failures;
    // The widening cast keeps the comparison signed: a negative retry_times would otherwise turn
    // into a huge unsigned limit and allow almost endless retries.
    if (static_cast<int64_t>(report->failures) >= g_reporter.retry_times) {
        return;
    }
    // Going to the back lets other reports pass. If A fails while B waits, the queue becomes B, A,
    // and B is sent first when the timer expires.
    g_reporter.queue.push_back(std::move(report));
    int32_t timer_id = 0;
    // When the timer cannot be started, retry_timer_id stays 0 and the queue is not held back. The
    // failure count still grows with each attempt, so the report cannot circle for ever.
    if (start_timer(reporter_on_retry_timer, 1, REPORTER_RETRY_DELAY_MS, 0, nullptr, &timer_id) == SUCCESS) {
        g_reporter.retry_timer_id = timer_id;
    }
}

// Starts the connection of the report now being sent; false when it could
// not be started.
bool start_current()
{
    // A negative number counts as a failure even when the create call reports success. The slot is
    // set back to -1 so that fail_current has nothing to close.
    if (socket_proxy_create(&g_reporter.sock, SOCKET_PROXY_TCP) != SUCCESS || g_reporter.sock < 0) {
        g_reporter.sock = -1;
        return false;
    }
    // True only means that the connection is under way; reporter_on_connect gets the outcome. On
    // false the new socket is still in the slot, and the fail_current call in pump closes it.
    return socket_proxy_connect_by_domain(g_reporter.sock, g_reporter.report_host.c_str(), g_reporter.report_port,
                                          reporter_on_connect, nullptr) == SUCCESS;
}

// Sends queued reports one at a time while nothing is in flight and no retry
// is pending.
void pump()
{
    // Each condition can end the loop: a stopped module, a report in flight, a pending retry or an
    // empty queue. This makes it harmless to call pump after any event, whatever the state.
    while (g_reporter.started && !g_reporter.sending && g_reporter.retry_timer_id == 0 &&
           !g_reporter.queue.empty()) {
        g_reporter.sending = std::move(g_reporter.queue.front());
        g_reporter.queue.pop_front();
        if (start_current()) {
            return;
        }
        // If the report was queued again with a timer, the loop condition now fails and pump
        // returns. If it was dropped, the loop goes straight on to the next report.
        fail_current();
    }
}

// A completion that arrives once the module has stopped only closes the
// socket its cancelled operation belonged to.
bool stopped_completion(uint32_t pending_op_count)
{
    if (g_reporter.started) {
        return false;
    }
    // Earlier completions leave the socket open because operations are still outstanding on it.
    // Only the one that reports a count of 0 closes it.
    if (pending_op_count == 0) {
        reporter_close_socket();
    }
    return true;
}

// On success the report moves on to its send and reporter_on_send takes over. On failure
// fail_current decides between retry and drop, and the pump after it starts the next report only
// if no retry timer was set.
int32_t reporter_on_connect(int32_t errcode, uint32_t pending_op_count, void *)
{
    if (stopped_completion(pending_op_count)) {
        return SUCCESS;
    }
    if (errcode != SUCCESS) {
        fail_current();
        pump();
        return SUCCESS;
    }
    QUEUED_REPORT *report = g_reporter.sending.get();
    if (report == nullptr || socket_proxy_send(g_reporter.sock, report->data.data(),
                                               static_cast<uint32_t>(report->data.size()), reporter_on_send,
                                               nullptr) != SUCCESS) {
        // The connection stands but the send cannot start: the report is
        // dropped and the next one goes.
        reporter_close_socket();
        // Unlike a failed connection or a failed send, this path does not go through fail_current:
        // no failure is counted and the report is not tried again.
        g_reporter.sending.reset();
        pump();
    }
    return SUCCESS;
}

// The end of one report's life on the wire. Success closes the connection and frees the report,
// since each report uses a connection of its own; failure goes through the same retry count as a
// failed connection.
int32_t reporter_on_send(int32_t errcode, uint32_t pending_op_count, char *, uint32_t, void *)
{
    if (stopped_completion(pending_op_count)) {
        return SUCCESS;
    }
    if (errcode != SUCCESS) {
        fail_current();
    } else {
        reporter_close_socket();
        g_reporter.sending.reset();
    }
    pump();
    return SUCCESS;
}

int32_t reporter_on_retry_timer(const MSG_INFO *, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    // A message from a timer that is no longer the current one is ignored, so it can neither clear
    // a newer timer's id nor release the queue early.
    if (msgid != g_reporter.retry_timer_id) {
        return SUCCESS;
    }
    // The id must be cleared before pump is called, because pump does nothing while it is set. A
    // result of -2 clears the id as well but sends nothing.
    g_reporter.retry_timer_id = 0;
    if (result != -2) {
        pump();
    }
    return SUCCESS;
}

// ---- Encoding ----

constexpr const char *kTextKeys[7] = {"gale_version", "partner_id", "url", "ref_url", "cid", "gcid", "file_name"};

// The order here is the order of values64 in the report builder, paired by index alone. Adding or
// moving a key means changing both arrays, the count word and the loop limit together.
constexpr const char *k64Keys[21] = {
    "file_size",     "server_dl_bytes", "peer_dl_bytes",       "cdn_dl_bytes",    "down_exist",
    "overlap_bytes", "down_n2i_no",     "down_n2i_yes",        "down_n2n_no",     "down_n2n_yes",
    "down_n2s_no",   "down_n2s_yes",    "down_i2i_no",         "down_i2i_yes",    "down_i2n_no",
    "down_i2n_yes",  "down_by_partner_cdn", "down_err_by_cdn", "down_err_by_partner_cdn", "down_err_by_peer",
    "down_err_by_svr"};

// Paired by index with values32: 18 single values, the stall counters, cdn_stop_times, 22
// connection counters from res_server_total to active_tracker_res_valid, 15 hub words in three
// groups of five, and network_info.
constexpr const char *k32Keys[63] = {
    "task_create_type", "block_size", "duration", "avg_speed", "task_type", "vod_play_time",
    "vod_first_buffer_time", "vod_interrupt_times", "min_interrupt_time", "max_interrupt_time",
    "avg_interrupt_time", "task_status", "failed_code", "dl_percent", "bit_rate", "vod_total_buffer_time",
    "vod_total_drag_wait_time", "vod_drag_num", "play_interrupt_1", "play_interrupt_2", "play_interrupt_3",
    "play_interrupt_4", "play_interrupt_5", "play_interrupt_6", "cdn_stop_times", "res_server_total",
    "res_server_valid", "res_cdn_total", "res_cdn_valid", "res_partner_cdn_total", "res_partner_cdn_valid",
    "cdn_res_max_num", "cdn_connect_failed_times", "res_n2i_total", "res_n2i_valid", "res_n2n_total",
    "res_n2n_valid", "res_n2s_total", "res_n2s_valid", "res_i2i_total", "res_i2i_valid", "res_i2n_total",
    "res_i2n_valid", "hub_res_total", "hub_res_valid", "active_tracker_res_total", "active_tracker_res_valid",
    "hub_s_max", "hub_s_min", "hub_s_avg", "hub_s_succ", "hub_s_fail", "hub_p_max", "hub_p_min", "hub_p_avg",
    "hub_p_succ", "hub_p_fail", "hub_t_max", "hub_t_min", "hub_t_avg", "hub_t_succ", "hub_t_fail",
    "network_info"};

// The report's fixed part: the 48-byte head with the text count, the two
// other counts, the keys with their length words, the value sizes and the
// 16 closing zero bytes.
uint32_t fixed_length()
{
    // The 48 bytes are four 32-bit words, two 16-bit words, two more 32-bit words, the 16-byte
    // peer id and the text count: 16 + 4 + 8 + 16 + 4. The two 4s are the counts in front of the
    // 64-bit and 32-bit groups.
    uint32_t len = 48 + 4 + 4 + 16;
    // A text entry has two length words, one for the key and one for the value; the value's own
    // bytes are added by the caller. A number has only the key's length word, so "file_size" takes
    // 4 + 9 + 8 = 21 bytes.
    for (const char *k : kTextKeys) len += 4 + static_cast<uint32_t>(std::strlen(k)) + 4;
    for (const char *k : k64Keys) len += 4 + static_cast<uint32_t>(std::strlen(k)) + 8;
    for (const char *k : k32Keys) len += 4 + static_cast<uint32_t>(std::strlen(k)) + 4;
    return len;
}

std::string_view clip(const char *text, uint32_t max)
{
    if (text == nullptr) {
        return {};
    }
    // strnlen stops at max, so a longer text is cut there and needs no terminator within that
    // range. The view points into the caller's text, which must outlive it.
    return std::string_view(text, strnlen(text, max));
}

// The high half of each byte comes first, so 0xA5 becomes "A5". Twenty bytes fill out[0] to
// out[39], which leaves out[40] for the terminator.
void to_upper_hex(const uint8_t *id, char out[41])
{
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < 20; ++i) {
        out[2 * i] = digits[id[i] >> 4];
        out[2 * i + 1] = digits[id[i] & 0x0F];
    }
    out[40] = '\0';
}

// The URL without user name and password; empty when it does not parse (a
// text that might still carry credentials never leaves the engine).
std::string noauth_url(const char *url)
{
    if (url == nullptr || *url == '\0') {
        return {};
    }
    std::vector<char> out(2048, '\0');
    if (url_object_to_noauth_decode_string(url, out.data(), static_cast<uint32_t>(out.size())) < 0) {
        return {};
    }
    return std::string(out.data(), strnlen(out.data(), out.size()));
}

uint32_t reported_task_status(const P2SP_TASK *task)
{
    // The size check comes before the failed state, so a task that failed after all its bytes had
    // arrived still reports 1. A file size of 0 is left out, or a task with no known size and
    // nothing downloaded would count as complete.
    if (task->state == EG_TASK_STATE_SUCCESS || (task->file_size != 0 && task->downloaded_size >= task->file_size)) {
        return 1;
    }
    if (task->state == EG_TASK_STATE_VOD_COMPLETE) {
        return 1;
    }
    if (task->state == EG_TASK_STATE_FAILED) {
        return 2;
    }
    return 0;
}

// Only the two TCID types are renumbered for a CDN task, to 4 and 5; other types pass through. A
// nonzero player value then adds 8, so a new TCID task on the CDN with a player reports 12.
uint32_t reported_create_type(const P2SP_TASK *task, const VOD_STOP_STAT &vod)
{
    uint32_t type = task->create_type;
    if (task->is_cdn_task != 0) {
        if (type == PT_CREATE_NEW_BY_TCID) {
            type = 4;
        } else if (type == PT_CREATE_CONTINUE_BY_TCID) {
            type = 5;
        }
    }
    if (vod.player_value != 0) {
        type += 8;
    }
    return type;
}

} // namespace

// ---- Module ----

int32_t init_reporter_module()
{
    REPORTER_STATE &r = g_reporter;
    // Starts again from the defaults, with an empty queue, no report being sent and no timer. The
    // settings are then read over those defaults.
    r = REPORTER_STATE{};
    // The old hub keys are read (so that the store keeps their defaults) but
    // the report always goes to the report endpoint.
    read_str_setting("reporter_setting.emb_hub_report_host", REPORTER_REPORT_HOST);
    read_int_setting("reporter_setting.emb_hub_report_port", 83);
    r.retry_times = read_int_setting(REPORTER_KEY_RETRY_TIMES, 2);
    r.shub_addr = read_str_setting("reporter_setting.shub_addr", "hub.lumo.example");
    r.stat_hub_addr = read_str_setting("reporter_setting.stat_hub_addr", "stat.lumo.example");
    r.shub_port = read_int_setting("reporter_setting.shub_port", 3076);
    r.stat_hub_port = read_int_setting("reporter_setting.stat_hub_port", 3076);
    r.online_peer_report_interval = read_int_setting("reporter_setting._online_peer_report_interval", 600);
    r.report_host = read_str_setting(REPORTER_KEY_REPORT_HOST, REPORTER_REPORT_HOST);
    const int32_t port = read_int_setting(REPORTER_KEY_REPORT_PORT, REPORTER_REPORT_PORT);
    // The range is checked before the narrowing cast: 70000 would otherwise wrap to port 4464.
    // Zero, negative and oversized values all fall back to the built-in port.
    r.report_port = (port > 0 && port <= 65535) ? static_cast<uint16_t>(port) : REPORTER_REPORT_PORT;
    r.started = true;
    return SUCCESS;
}

int32_t uninit_reporter_module()
{
    REPORTER_STATE &r = g_reporter;
    // Cleared before anything is cancelled, so that a completion arriving from here on takes the
    // stopped_completion path and cannot retry a report or start the next one.
    r.started = false;
    if (r.retry_timer_id != 0) {
        cancel_timer(r.retry_timer_id);
        r.retry_timer_id = 0;
    }
    if (r.sock >= 0) {
        uint32_t count = 0;
        socket_proxy_peek_op_count(r.sock, DEVICE_TYPE_TCP, &count);
        if (count != 0) {
            // The cancelled operations' completions close the socket.
            socket_proxy_cancel(r.sock, DEVICE_TYPE_TCP);
        } else {
            reporter_close_socket();
        }
    }
    r.sending.reset();
    r.queue.clear();
    return SUCCESS;
}

// Only forgets the socket number and does not call socket_proxy_close. The queue, the retry timer
// and the report being sent stay as they are.
int32_t force_close_report_module_res()
{
    g_reporter.sock = -1;
    return SUCCESS;
}

// ---- Identity ----

int32_t reporter_set_version_handle(const char *version, int32_t product, int32_t partner)
{
    if (version == nullptr) {
        return REPORTER_ERR_INVALID_ARGUMENT;
    }
    set_partner_id(partner);
    uac_set_partner_value(static_cast<uint32_t>(partner));
    char os[64] = {};
    int32_t ret = mw_get_os(os, sizeof os);
    if (ret != SUCCESS) {
        return ret;
    }
    std::string text = std::to_string(product) + "_" + version + "@" + os;
    if (text.size() > REPORTER_UI_VERSION_MAX) {
        // Cut so that the text and its terminator fit the REPORTER_UI_VERSION_MAX + 1 bytes of
        // g_ui_version, which the memcpy below relies on.
        text.resize(REPORTER_UI_VERSION_MAX);
    }
    {
        std::lock_guard<std::mutex> lock(g_ui_version_lock);
        std::memcpy(g_ui_version, text.c_str(), text.size() + 1);
    }
    return set_eg_version(text.c_str());
}

int32_t reporter_new_install(int32_t flag) { return uac_write_new_install_records(flag); }

int32_t reporter_get_ui_version(char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) {
        return REPORTER_ERR_INVALID_ARGUMENT;
    }
    // The lock keeps a reader from seeing a half-written version. A buffer that is too small gets
    // a shortened, terminated text and the call still succeeds.
    std::lock_guard<std::mutex> lock(g_ui_version_lock);
    std::snprintf(buffer, size, "%s", g_ui_version);
    return SUCCESS;
}

// ---- Reports ----

int32_t reporter_build_common_stop_report(const REPORTER_STOP_FACTS *facts, char *out, uint32_t size,
                                          uint32_t *length)
{
    if (facts == nullptr || out == nullptr || length == nullptr) {
        return REPORTER_ERR_INVALID_ARGUMENT;
    }
    // In the order of kTextKeys, since the two are paired by index. A null text becomes an empty
    // value, so its key is still written.
    std::string_view texts[7] = {
        clip(facts->version, REPORTER_VERSION_MAX), clip(facts->partner_id, REPORTER_PARTNER_ID_MAX),
        clip(facts->url, REPORTER_URL_MAX),         clip(facts->ref_url, REPORTER_REF_URL_MAX),
        clip(facts->cid, 40),                       clip(facts->gcid, 40),
        clip(facts->file_name, REPORTER_FILE_NAME_MAX)};

    // The texts at their limits can exceed the buffer: cut the referrer,
    // then the URL, then the file name until the report fits.
    uint32_t total = fixed_length();
    for (const auto &t : texts) total += static_cast<uint32_t>(t.size());
    // The indexes are ref_url, url and file_name. When the report is 300 bytes over with a
    // 200-byte referrer and a 900-byte URL, the referrer is emptied, the URL is cut to 800 and the
    // file name stays whole.
    for (uint32_t index : {3u, 2u, 6u}) {
        if (total <= REPORTER_BUFFER_SIZE) break;
        const uint32_t cut = std::min<uint32_t>(total - REPORTER_BUFFER_SIZE, static_cast<uint32_t>(texts[index].size()));
        texts[index] = texts[index].substr(0, texts[index].size() - cut);
        total -= cut;
    }
    // Checked before the first byte is written. The cutting above aims at REPORTER_BUFFER_SIZE
    // only, so a caller's smaller buffer is refused and not filled with a shorter report.
    if (total > REPORTER_BUFFER_SIZE || total > size) {
        return REPORTER_ERR_REPORT_TOO_LONG;
    }

    ByteWriter w(out, size);
    w.u32(10);
    w.u32(REPORTER_PROTOCOL_CONSTANT);
    w.u32(facts->build_time);
    w.u32(0);  // the length, written last
    w.u16(2801);
    w.u16(1);
    w.u32(5);
    w.u32(16);
    w.bytes(facts->peer_id, 16);
    w.u32(7);
    for (uint32_t i = 0; i < 7; ++i) {
        w.text(kTextKeys[i], static_cast<uint32_t>(std::strlen(kTextKeys[i])));
        w.text(texts[i].data(), static_cast<uint32_t>(texts[i].size()));
    }

    const uint64_t values64[21] = {
        facts->file_size, facts->server_bytes, facts->peer_bytes, facts->cdn_bytes,
        facts->dm_counters[0], facts->dm_counters[1], facts->dm_counters[2], facts->dm_counters[3],
        facts->dm_counters[4], facts->dm_counters[5], facts->dm_counters[6], facts->dm_counters[7],
        facts->dm_counters[8], facts->dm_counters[9], facts->dm_counters[10], facts->dm_counters[11],
        facts->dm_counters[12], facts->dm_counters[13], facts->dm_counters[14], facts->dm_counters[15],
        facts->dm_counters[16]};
    w.u32(21);
    for (uint32_t i = 0; i < 21; ++i) {
        w.text(k64Keys[i], static_cast<uint32_t>(std::strlen(k64Keys[i])));
        w.u64(values64[i]);
    }

    const VOD_STOP_STAT &v = facts->vod;
    const uint64_t all_bytes = facts->server_bytes + facts->peer_bytes + facts->cdn_bytes;
    // The guard avoids a division by zero. The division drops the remainder: 3,000,000 bytes over
    // a duration of 20 give 150,000.
    const uint32_t avg_speed = facts->duration != 0 ? static_cast<uint32_t>(all_bytes / facts->duration) : 0;
    std::vector<uint32_t> values32 = {
        facts->create_type, facts->block_size, facts->duration, avg_speed, facts->task_type,
        v.play_duration, v.first_buffer_duration, v.stall_count, v.stall_shortest, v.stall_longest,
        v.stall_average, facts->task_status, facts->failed_code, facts->dl_percent,
        v.bitrate, v.stall_total, v.seek_buffer_total, v.seek_count};
    values32.insert(values32.end(), std::begin(v.stall_counters), std::end(v.stall_counters));
    values32.push_back(v.cdn_stop_count);
    values32.insert(values32.end(), std::begin(facts->cm_counters), std::end(facts->cm_counters));
    values32.insert(values32.end(), std::begin(facts->hub_words), std::end(facts->hub_words));
    values32.push_back(facts->network_info);
    w.u32(63);
    for (uint32_t i = 0; i < 63; ++i) {
        w.text(k32Keys[i], static_cast<uint32_t>(std::strlen(k32Keys[i])));
        w.u32(values32[i]);
    }
    static const char zeros[16] = {};
    w.bytes(zeros, sizeof zeros);

    // Compares what was written with the length computed beforehand, so a change to the layout
    // that is not matched in fixed_length makes the build fail and no report goes out with a wrong
    // length.
    if (!w.ok() || w.written() != total) {
        return REPORTER_ERR_REPORT_TOO_LONG;
    }
    ByteWriter length_word(out + 12, 4);
    // Fills the word left as 0 at offset 12. The 32 bytes not counted equal the 16 up to and
    // including this word plus the 16 closing zeros, so a 1000-byte report stores 968.
    length_word.u32(total - 32);
    *length = total;
    return SUCCESS;
}

int32_t reporter_commit_report(const char *data, uint32_t length, uint16_t cmd)
{
    if (data == nullptr || length == 0) {
        return REPORTER_ERR_INVALID_ARGUMENT;
    }
    if (!g_reporter.started) {
        return REPORTER_ERR_NOT_STARTED;
    }
    if (g_reporter.report_host.empty()) {
        return REPORTER_ERR_NO_ENDPOINT;
    }
    auto report = std::make_unique<QUEUED_REPORT>();
    // Copies the bytes, so the caller may free or reuse its buffer as soon as this returns.
    report->data.assign(data, data + length);
    report->cmd = cmd;
    g_reporter.queue.push_back(std::move(report));
    // While a retry is pending the failed report is already in the queue, so the size is at least
    // 2 here and the new report waits for the timer. SUCCESS means queued, not delivered.
    if (!g_reporter.sending && g_reporter.queue.size() == 1) {
        pump();
    }
    return SUCCESS;
}

uint32_t reporter_pending_report_num()
{
    // A report waiting for its retry is back in the queue and so is counted there once.
    return static_cast<uint32_t>(g_reporter.queue.size()) + (g_reporter.sending ? 1u : 0u);
}

bool reporter_retry_waiting()
{
    return g_reporter.retry_timer_id != 0;
}

int32_t emb_reporter_common_stop_task(P2SP_TASK *task, const VOD_STOP_STAT *stat)
{
    if (task == nullptr) {
        return REPORTER_ERR_INVALID_ARGUMENT;
    }
    if (task->task_kind != PT_TASK_KIND_P2SP) {
        return REPORTER_ERR_NOT_P2SP_TASK;
    }
    // The first test keeps the subtraction from going below zero. A task that ran for exactly
    // REPORTER_MIN_DURATION is still too short; it is skipped with SUCCESS, as there is nothing to
    // report.
    if (task->start_time >= task->last_running_time ||
        task->last_running_time - task->start_time <= REPORTER_MIN_DURATION) {
        return SUCCESS;
    }
    DATA_MANAGER *dm = task->data_manager;
    const uint64_t *dm_counters = dm_get_report_para(dm);
    const CM_REPORT_PARA *cm = cm_get_report_para(task->connect_manager, -1);
    const PT_QUERY_TIMING *timing = dt_get_res_query_report_para(task);
    if (dm == nullptr || dm_counters == nullptr || cm == nullptr || timing == nullptr) {
        return SUCCESS;
    }

    REPORTER_STOP_FACTS f{};
    if (stat != nullptr) {
        f.vod = *stat;
    }
    dm_get_dl_bytes(dm, &f.server_bytes, &f.peer_bytes, &f.cdn_bytes, nullptr);

    char version[REPORTER_VERSION_MAX + 1] = {};
    int32_t ret = get_version(version, sizeof version);
    if (ret != SUCCESS) {
        return ret;
    }
    char partner[REPORTER_PARTNER_ID_MAX + 1] = {};
    ret = get_partner_id(partner, sizeof partner);
    if (ret != SUCCESS) {
        return ret;
    }
    ret = get_peerid(f.peer_id, sizeof f.peer_id);
    if (ret != SUCCESS) {
        return ret;
    }
    mw_time(&f.build_time);

    // The facts hold plain pointers into these strings and the arrays below, so all of them must
    // stay alive and unchanged until the report is built.
    std::string url;
    std::string ref_url;
    // For tasks created in any other way both URLs stay empty, and the report carries their keys
    // with empty values.
    if (task->create_type == PT_CREATE_NEW_BY_URL || task->create_type == PT_CREATE_CONTINUE_BY_URL) {
        const char *origin = nullptr;
        if (dm_get_origin_url(dm, &origin) == 1) {
            url = noauth_url(origin);
        }
        const char *ref = nullptr;
        if (dm_get_origin_ref_url(dm, &ref) == 1) {
            ref_url = noauth_url(ref);
        }
    }
    char cid[41] = {};
    char gcid[41] = {};
    uint8_t id[20] = {};
    if (dm_get_cid(dm, id) == 1) {
        to_upper_hex(id, cid);
    }
    // The calculated gcid is preferred; the other is asked for only when there is none. The shared
    // id buffer is read only after a lookup returned 1, so a cid left in it is not reported as the
    // gcid.
    if (dm_get_calc_gcid(dm, id) == 1 || dm_get_shub_gcid(dm, id) == 1) {
        to_upper_hex(id, gcid);
    }
    char file_name[REPORTER_FILE_NAME_MAX + 1] = {};
    if (dm_get_filnal_file_name(dm, file_name, sizeof file_name) != 1) {
        file_name[0] = '\0';
    }

    f.version = version;
    f.partner_id = partner;
    f.url = url.c_str();
    f.ref_url = ref_url.c_str();
    f.cid = cid;
    f.gcid = gcid;
    f.file_name = file_name;
    f.file_size = task->file_size;
    std::memcpy(f.dm_counters, dm_counters, sizeof f.dm_counters);
    f.create_type = reported_create_type(task, f.vod);
    f.block_size = dm_get_block_size(dm);
    f.duration = task->last_running_time - task->start_time;
    // Two independent bits: 1 for a nonzero play duration, 2 for a no-disk task. A no-disk task
    // that was played reports 3.
    f.task_type = (f.vod.play_duration != 0 ? 1u : 0u) | (dt_is_no_disk_task(task) != 0 ? 2u : 0u);
    f.task_status = reported_task_status(task);
    f.failed_code = task->failure_code;
    f.dl_percent = task->progress;
    // The order follows the keys from res_server_total to active_tracker_res_valid, not the order
    // of the fields in CM_REPORT_PARA.
    const uint32_t cm_words[REPORTER_CM_COUNTERS] = {
        cm->server_res_added,     cm->server_res_valid,     cm->peer_from2_added,     cm->peer_from2_valid,
        cm->peer_from3_added,     cm->peer_from3_valid,     cm->cdn_res_max,          cm->cdn_pipe_failures,
        cm->peer_local_nat_added, cm->peer_local_nat_valid, cm->peer_both_nat_added,  cm->peer_both_nat_valid,
        cm->peer_same_nat_added,  cm->peer_same_nat_valid,  cm->peer_no_nat_added,    cm->peer_no_nat_valid,
        cm->peer_remote_nat_added, cm->peer_remote_nat_valid, cm->peer_from1_added,   cm->peer_from1_valid,
        cm->peer_from0_added,     cm->peer_from0_valid};
    std::memcpy(f.cm_counters, cm_words, sizeof f.cm_counters);
    const PT_ANSWER_TIMING *hubs[3] = {&timing->shub, &timing->phub, &timing->tracker};
    // Each hub fills five words in the order max, min, avg, succ, fail of its keys, so phub, with
    // h = 1, takes words 5 to 9.
    for (uint32_t h = 0; h < 3; ++h) {
        f.hub_words[h * 5 + 0] = hubs[h]->longest;
        f.hub_words[h * 5 + 1] = hubs[h]->shortest;
        f.hub_words[h * 5 + 2] = hubs[h]->average;
        f.hub_words[h * 5 + 3] = hubs[h]->answers;
        f.hub_words[h * 5 + 4] = hubs[h]->failures;
    }
    f.network_info = mw_get_net_type();

    std::vector<char> buffer(REPORTER_BUFFER_SIZE, '\0');
    uint32_t length = 0;
    ret = reporter_build_common_stop_report(&f, buffer.data(), static_cast<uint32_t>(buffer.size()), &length);
    if (ret != SUCCESS) {
        return ret;
    }
    // The commit makes its own copy, so the local buffer may go when this returns. Its errors,
    // such as a module that is not started, are passed on to the caller.
    return reporter_commit_report(buffer.data(), length, REPORTER_CMD_COMMON_STOP);
}

// Only the common stop report leaves the engine: the task's other stop
// reports send nothing.
int32_t reporter_dw_stat(P2SP_TASK *) { return SUCCESS; }
int32_t reporter_dw_fail(P2SP_TASK *) { return SUCCESS; }
int32_t reporter_insertsres(P2SP_TASK *) { return SUCCESS; }
int32_t emb_reporter_common_task_download_stat(P2SP_TASK *) { return SUCCESS; }
int32_t emb_reporter_common_task_download_fail(P2SP_TASK *) { return SUCCESS; }
