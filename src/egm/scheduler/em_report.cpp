// Usage reports: GET requests on the engine's HTTP client that do not hold
// back downloads (priority -1, 10 s). An address whose request cannot start,
// fails, or is still under way at stop is kept as a node of the tree
// "report.data" in the system folder and tried again at later ticks, at most
// 16 a tick; none is lost while the task manager runs.
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <set>

#include "common/common/errcode.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/mini_http_task.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/tree_manager/tree_manager.h"

namespace {

constexpr uint32_t REPORT_URL_MAX = 1024;
constexpr uint32_t REPORT_RECV_SIZE = 16384;
constexpr uint32_t REPORT_TIMEOUT_S = 10;
constexpr int32_t REPORT_PRIORITY = -1;
constexpr uint32_t REPORT_RETRIES_PER_TICK = 16;

constexpr uint32_t REPORT_SENDING = 1;
constexpr uint32_t REPORT_DELIVERED = 3;
constexpr uint32_t REPORT_FAILED = 4;

struct REPORT_RECORD {
    uint32_t request_id = 0;
    uint32_t zero = 0;
    std::atomic<uint32_t> state{REPORT_SENDING};  // written by the engine's thread
    char url[REPORT_URL_MAX] = {};
    char recv[REPORT_RECV_SIZE] = {};
    uint32_t url_len = 0;
    uint32_t generation = 0;  // the engine start that carries the request
};

// Records the engine may still call back about, guarded for its thread.
std::mutex g_live_lock;
std::set<REPORT_RECORD *> g_live;
// Task-manager thread only.
std::list<REPORT_RECORD *> g_sending;
std::list<REPORT_RECORD *> g_after_stop;  // freed once the engine has stopped
uint32_t g_tree = 0;

bool is_delivered(int32_t result) { return result == 0 || result == 54 || result == 304 || result == 9247; }

int32_t em_http_report_resp(MINI_HTTP_EVENT *event)
{
    if (event->type != MINI_HTTP_EVENT_FINISHED)
        return 0;
    auto *record = static_cast<REPORT_RECORD *>(event->user_data);
    std::lock_guard guard(g_live_lock);
    if (g_live.count(record) == 0)
        return 0;
    // The id is stored once the start returns; an end reported during the
    // start itself carries the only request there is.
    if (record->request_id != 0 && record->request_id != event->request_id)
        return 0;
    record->state.store(is_delivered(event->result) ? REPORT_DELIVERED : REPORT_FAILED);
    return 0;
}

void forget(REPORT_RECORD *record)
{
    std::lock_guard guard(g_live_lock);
    g_live.erase(record);
}

uint32_t report_tree()
{
    if (g_tree == 0 && trm_open_tree_impl(EM_REPORT_TREE, 1, &g_tree) != SUCCESS)
        g_tree = 0;
    return g_tree;
}

void keep_url(const char *url, uint32_t len)
{
    const uint32_t tree = report_tree();
    uint32_t node = 0;
    if (tree != 0)
        trm_create_node_impl(tree, tree, nullptr, 0, url, len, &node);
}

// Starts the GET of a record; 0 when it runs.
int32_t send(REPORT_RECORD *record)
{
    {
        std::lock_guard guard(g_live_lock);
        g_live.insert(record);
    }
    t_egm_http_get get{};
    get.url = record->url;
    get.url_len = record->url_len;
    get.recv_buffer = record->recv;
    get.recv_buffer_size = REPORT_RECV_SIZE;
    get.callback = em_http_report_resp;
    get.user_data = record;
    get.timeout = REPORT_TIMEOUT_S;
    uint32_t id = 0;
    const int32_t rc = em_http_get_impl(&get, &id, REPORT_PRIORITY);
    if (rc != SUCCESS) {
        forget(record);
        return rc;
    }
    {
        // The engine's thread may report the end already and reads the id
        // under the same lock.
        std::lock_guard guard(g_live_lock);
        record->request_id = id;
    }
    record->generation = em_engine_generation();
    g_sending.push_back(record);
    return SUCCESS;
}

}  // namespace

int32_t em_http_report_by_url_impl(const char *url, uint32_t len)
{
    if (url == nullptr || len >= REPORT_URL_MAX)
        return EGM_ERR_INVALID_ARGUMENT;
    auto *record = new (std::nothrow) REPORT_RECORD;
    if (record == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    std::memcpy(record->url, url, len);
    record->url_len = len;
    if (send(record) != SUCCESS) {
        keep_url(record->url, record->url_len);
        delete record;
    }
    return SUCCESS;
}

void em_http_report_handle_action_list(bool at_stop)
{
    for (auto it = g_sending.begin(); it != g_sending.end();) {
        REPORT_RECORD *record = *it;
        const uint32_t state = record->state.load();
        // A request of an engine that has stopped since will not report.
        const bool orphaned = record->generation != em_engine_generation();
        if (state == REPORT_SENDING && !at_stop && !orphaned) {
            ++it;
            continue;
        }
        it = g_sending.erase(it);
        forget(record);
        if (state != REPORT_DELIVERED)
            keep_url(record->url, record->url_len);
        if (state == REPORT_SENDING && !orphaned) {
            // The engine may still hold its receive buffer: closed now,
            // freed once the engine has stopped.
            ieg_http_close(record->request_id);
            g_after_stop.push_back(record);
        } else {
            ieg_http_close(record->request_id);
            delete record;
        }
    }
}

void em_http_report_from_file()
{
    em_http_report_handle_action_list(false);
    const uint32_t tree = report_tree();
    if (tree == 0)
        return;
    uint32_t node = 0;
    if (trm_get_first_child_impl(tree, tree, &node) != SUCCESS)
        return;
    uint32_t tried = 0;
    while (node != 0 && tried < REPORT_RETRIES_PER_TICK) {
        uint32_t next = 0;
        trm_get_next_brother_impl(tree, node, &next);
        auto *record = new (std::nothrow) REPORT_RECORD;
        if (record == nullptr)
            return;
        uint32_t len = REPORT_URL_MAX - 1;
        if (trm_get_data_impl(tree, node, record->url, &len) != SUCCESS || len == 0) {
            delete record;
            trm_delete_node_impl(tree, node);
            node = next;
            continue;
        }
        record->url_len = len;
        ++tried;
        if (send(record) == SUCCESS)
            trm_delete_node_impl(tree, node);
        else
            delete record;
        node = next;
    }
}

void em_report_release_after_engine_stop()
{
    for (REPORT_RECORD *record : g_after_stop)
        delete record;
    g_after_stop.clear();
    for (REPORT_RECORD *record : g_sending) {
        forget(record);
        delete record;
    }
    g_sending.clear();
}

void em_report_tree_closed() { g_tree = 0; }

void em_report_close_tree()
{
    if (g_tree != 0)
        trm_close_tree_impl(g_tree);
    g_tree = 0;
}
