#include "egm/vod_task/vod_task.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/common/cid.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "download_engine/build/eg_interface.h"
#include "egm/download_manager/download_manager.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_torrent_parser/torrent_parser.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/settings/em_settings.h"

namespace {

constexpr uint32_t SOURCE_URL = 0;
constexpr uint32_t SOURCE_TORRENT = 1;
constexpr uint32_t SOURCE_TCID = 2;
constexpr uint32_t SOURCE_GCID = 3;
constexpr uint32_t SOURCE_ED2K = 4;
constexpr uint32_t SOURCE_URL_TCID = 6;
constexpr uint32_t VOD_TASK_URL_MAX = 1024;
constexpr uint32_t TORRENT_PATH_MAX = 1015;
constexpr uint32_t VOD_TASK_TCID_TEXT = 40;
constexpr uint64_t VOD_TASK_BT_SMALL_FILE = 5120;
constexpr uint32_t VOD_TASK_BT_INDEX_MAX = 65534;
constexpr uint32_t BT_INDEX_COUNT_MAX = 65535;
constexpr const char *VOD_TASK_PADDING_FILE = "_____padding_file";
constexpr const char *VOD_TASK_COOKIE_HEAD = "Cookie:";

struct VOD_TASK {
    uint32_t vod_id = 0;
    uint32_t source_type = 0;
    uint32_t check_flag = 0;
    uint32_t pure_vod = 0;
    uint32_t engine_id = 0;
    uint32_t refs = 0;
    uint8_t eigenvalue[20] = {};
};

// Ordered by the engine task id.
struct EngineOrder {
    bool operator()(uint32_t a, uint32_t b) const { return a + VOD_ID_OFFSET < b + VOD_ID_OFFSET; }
};

std::map<uint32_t, VOD_TASK, EngineOrder> g_tasks;

EM_PARA_WORD *vod_task_args(void *para) { return static_cast<EM_POST_PARA *>(para)->arg; }
uint32_t vod_task_u32(const EM_PARA_WORD &w) { return static_cast<uint32_t>(w.u64); }

int32_t vod_task_answer(void *para, int32_t result)
{
    auto *block = static_cast<EM_POST_PARA *>(para);
    block->result = result;
    em_post_para_signal(block);
    return SUCCESS;
}

int32_t vod_generate_eigenvalue(uint32_t type, const char *url, uint32_t url_len, const char *tcid, const char *gcid,
                                uint8_t out[20])
{
    switch (type) {
    case SOURCE_TORRENT:
    case SOURCE_TCID:
    case SOURCE_URL_TCID:
        return dt_get_cid_eigenvalue(tcid, out);
    case SOURCE_GCID:
        return dt_get_cid_eigenvalue(gcid, out);
    case SOURCE_URL:
    case SOURCE_ED2K:
        return dt_get_url_eigenvalue(url, url_len, out);
    default:
        return EGM_ERR_UNSUPPORTED_TASK;
    }
}

int32_t vod_create_p2sp_task(const t_egm_create_vod_task *req, uint32_t *engine_id)
{
    const std::string folder = em_get_system_path();
    const auto flen = static_cast<uint32_t>(folder.size());
    switch (req->source_type) {
    case SOURCE_URL:
    case SOURCE_URL_TCID:
    case SOURCE_ED2K: {
        if (req->url == nullptr || req->url_len == 0 || req->url_len >= VOD_TASK_URL_MAX)
            return EGM_ERR_INVALID_URL;
        if (req->source_type == SOURCE_ED2K)
            return ieg_create_emule_task();
        const std::string url(req->url, strnlen(req->url, req->url_len));
        const char *ref = req->ref_url != nullptr && req->ref_len != 0 && req->ref_len < VOD_TASK_URL_MAX ? req->ref_url : nullptr;
        std::string cookie;
        if (req->cookie != nullptr && req->cookie_len != 0 && req->cookie_len < VOD_TASK_URL_MAX &&
            std::strncmp(req->cookie, VOD_TASK_COOKIE_HEAD, std::strlen(VOD_TASK_COOKIE_HEAD)) == 0)
            cookie.assign(req->cookie, strnlen(req->cookie, req->cookie_len));
        return ieg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), ref,
                                          ref != nullptr ? req->ref_len : 0, cookie.c_str(),
                                          static_cast<uint32_t>(cookie.size()), folder.c_str(), flen, nullptr, 0,
                                          engine_id);
    }
    case SOURCE_TCID:
    case SOURCE_GCID: {
        uint8_t tcid[CID_SIZE];
        if (req->tcid == nullptr || strnlen(req->tcid, VOD_TASK_TCID_TEXT) < VOD_TASK_TCID_TEXT || mw_string_to_cid(req->tcid, tcid) < 0)
            return EGM_ERR_INVALID_TCID;
        if (req->source_type == SOURCE_TCID)
            return ieg_create_new_task_by_tcid(tcid, req->file_size, req->tcid, VOD_TASK_TCID_TEXT, folder.c_str(), flen,
                                               engine_id);
        uint8_t gcid[CID_SIZE];
        if (req->gcid == nullptr || strnlen(req->gcid, VOD_TASK_TCID_TEXT) < VOD_TASK_TCID_TEXT || mw_string_to_cid(req->gcid, gcid) < 0)
            return EGM_ERR_INVALID_GCID;
        return ieg_create_task_by_tcid_file_size_gcid(tcid, req->file_size, gcid, req->gcid, VOD_TASK_TCID_TEXT, folder.c_str(),
                                                      flen, engine_id);
    }
    default:
        return EGM_ERR_UNSUPPORTED_TASK;
    }
}

// Every usable file of a torrent: larger than 5120 bytes and no padding.
int32_t vod_get_all_bt_file_index(const std::string &path, std::vector<uint32_t> *indexes)
{
    int32_t mode = 2;
    em_settings_get_int_item("system.encoding_mode", &mode);
    EM_TORRENT_SEED_INFO *seed = nullptr;
    int32_t rc = em_tp_get_seed_info(path.c_str(), mode, &seed);
    if (rc != SUCCESS)
        return rc;
    if (seed->file_num == 0) {
        em_tp_release_seed_info(seed);
        return EGM_ERR_NO_USABLE_FILE;
    }
    for (uint32_t i = 0; i < seed->file_num && i <= VOD_TASK_BT_INDEX_MAX && indexes->size() < BT_INDEX_COUNT_MAX; ++i) {
        const EM_TORRENT_FILE_INFO &f = seed->file_info_array[i];
        if (f.file_size > VOD_TASK_BT_SMALL_FILE && std::strncmp(f.file_name, VOD_TASK_PADDING_FILE, std::strlen(VOD_TASK_PADDING_FILE)) != 0)
            indexes->push_back(i);
    }
    em_tp_release_seed_info(seed);
    return SUCCESS;
}

int32_t vod_create_bt_task(const t_egm_create_vod_task *req)
{
    if (req->torrent_path == nullptr || req->torrent_path_len == 0 || req->torrent_path_len > TORRENT_PATH_MAX)
        return EGM_ERR_INVALID_TORRENT_PATH;
    std::vector<uint32_t> indexes;
    if (req->file_indexes == nullptr) {
        const int32_t rc =
            vod_get_all_bt_file_index(std::string(req->torrent_path, strnlen(req->torrent_path, req->torrent_path_len)),
                                      &indexes);
        if (rc != SUCCESS)
            return rc;
    }
    return ieg_create_bt_task();
}

VOD_TASK *vod_task_find(uint32_t id)
{
    auto it = g_tasks.find(id);
    return it == g_tasks.end() ? nullptr : &it->second;
}

// The engine task of an id: a pure VOD task's, or a download task's.
int32_t engine_of(uint32_t id, uint32_t *engine_id)
{
    if (id <= EGM_VOD_ID_BASE) {
        *engine_id = dt_get_task_inner_id(id);
        return *engine_id != 0 ? SUCCESS : EGM_ERR_NO_SUCH_TASK;
    }
    const VOD_TASK *task = vod_task_find(id);
    if (task == nullptr)
        return EGM_ERR_NO_SUCH_TASK;
    *engine_id = task->engine_id;
    return SUCCESS;
}

// The network check (without starting it) and the engine task of the id.
int32_t prepare(void *para, uint32_t *engine_id)
{
    if (em_is_net_ok(0) != 1)
        return EGM_ERR_NO_NETWORK;
    return engine_of(vod_task_u32(vod_task_args(para)[0]), engine_id);
}

uint32_t map_state(uint32_t engine_state)
{
    switch (engine_state) {
    case EG_TASK_STATE_RUNNING:
    case EG_TASK_STATE_VOD_COMPLETE:
        return EGM_STATE_RUNNING;
    case EG_TASK_STATE_SUCCESS:
        return EGM_STATE_SUCCESS;
    case EG_TASK_STATE_FAILED:
        return EGM_STATE_FAILED;
    case EG_TASK_STATE_STOPPED:
        return EGM_STATE_PAUSED;
    default:
        return EGM_STATE_WAITING;
    }
}

void vod_clear_tasks()
{
    for (auto &entry : g_tasks) {
        ieg_stop_task(entry.second.engine_id);
        ieg_delete_task(entry.second.engine_id);
    }
    g_tasks.clear();
}

}  // namespace

int32_t init_vod_module()
{
    g_tasks.clear();
    return SUCCESS;
}

int32_t uninit_vod_module()
{
    vod_clear_tasks();
    return SUCCESS;
}

int32_t vod_create_task(void *para)
{
    const auto *req = static_cast<const t_egm_create_vod_task *>(vod_task_args(para)[0].cptr);
    auto *task_id = static_cast<uint32_t *>(vod_task_args(para)[1].ptr);
    if (em_is_net_ok(1) != 1)
        return vod_task_answer(para, EGM_ERR_NO_NETWORK);
    VOD_TASK task;
    int32_t rc = vod_generate_eigenvalue(req->source_type, req->url, req->url_len, req->tcid, req->gcid, task.eigenvalue);
    if (rc != SUCCESS)
        return vod_task_answer(para, rc);
    for (auto &entry : g_tasks) {
        VOD_TASK &have = entry.second;
        if (have.source_type == req->source_type && std::memcmp(have.eigenvalue, task.eigenvalue, 20) == 0) {
            ++have.refs;
            *task_id = have.vod_id;
            return vod_task_answer(para, SUCCESS);
        }
    }
    uint32_t engine_id = 0;
    rc = req->source_type == SOURCE_TORRENT ? vod_create_bt_task(req) : vod_create_p2sp_task(req, &engine_id);
    if (rc != SUCCESS)
        return vod_task_answer(para, rc);
    bool started = false;
    rc = ieg_set_task_no_disk(engine_id);
    if (rc == SUCCESS && req->check_flag != 0)
        rc = ieg_vod_set_task_check_data(engine_id);
    if (rc == SUCCESS) {
        rc = ieg_start_task(engine_id);
        started = rc == SUCCESS;
    }
    if (rc != SUCCESS) {
        if (started)
            ieg_stop_task(engine_id);
        ieg_delete_task(engine_id);
        return vod_task_answer(para, rc);
    }
    task.vod_id = engine_id - VOD_ID_OFFSET;
    task.source_type = req->source_type;
    task.check_flag = req->check_flag;
    task.pure_vod = req->pure_vod;
    task.engine_id = engine_id;
    task.refs = 1;
    g_tasks[task.vod_id] = task;
    *task_id = task.vod_id;
    return vod_task_answer(para, SUCCESS);
}

int32_t vod_stop_task(void *para)
{
    const uint32_t id = vod_task_u32(vod_task_args(para)[0]);
    if (id <= EGM_VOD_ID_BASE)
        return vod_task_answer(para, SUCCESS);
    if (em_is_net_ok(0) != 1)
        return vod_task_answer(para, EGM_ERR_NO_NETWORK);
    VOD_TASK *task = vod_task_find(id);
    if (task == nullptr)
        return vod_task_answer(para, EGM_ERR_NO_SUCH_TASK);
    if (task->refs > 0)
        --task->refs;
    if (task->refs == 0) {
        ieg_stop_task(task->engine_id);
        ieg_delete_task(task->engine_id);
        g_tasks.erase(id);
    }
    return vod_task_answer(para, SUCCESS);
}

int32_t vod_read_file(void *para)
{
    uint32_t engine_id = 0;
    const int32_t rc = prepare(para, &engine_id);
    if (rc != SUCCESS)
        return vod_task_answer(para, rc);
    return vod_task_answer(para, ieg_vod_read_file(engine_id, vod_task_args(para)[1].u64, vod_task_args(para)[2].u64,
                                          static_cast<char *>(vod_task_args(para)[3].ptr), vod_task_u32(vod_task_args(para)[4])));
}

int32_t vod_get_buffer_percent(void *para)
{
    uint32_t engine_id = 0;
    const int32_t rc = prepare(para, &engine_id);
    return vod_task_answer(para, rc != SUCCESS ? rc
                                      : ieg_vod_get_buffer_percent(engine_id, static_cast<uint32_t *>(vod_task_args(para)[1].ptr)));
}

int32_t vod_is_download_finished(void *para)
{
    uint32_t engine_id = 0;
    const int32_t rc = prepare(para, &engine_id);
    return vod_task_answer(para,
                  rc != SUCCESS ? rc : ieg_vod_is_download_finished(engine_id, static_cast<int32_t *>(vod_task_args(para)[1].ptr)));
}

int32_t vod_get_bitrate(void *para)
{
    uint32_t engine_id = 0;
    const int32_t rc = prepare(para, &engine_id);
    return vod_task_answer(para, rc != SUCCESS ? rc
                                      : ieg_vod_get_bitrate(engine_id, vod_task_u32(vod_task_args(para)[1]),
                                                            static_cast<uint32_t *>(vod_task_args(para)[2].ptr)));
}

int32_t vod_get_download_position(void *para)
{
    uint32_t engine_id = 0;
    const int32_t rc = prepare(para, &engine_id);
    return vod_task_answer(para, rc != SUCCESS ? rc
                                      : ieg_vod_get_download_position(engine_id, static_cast<uint64_t *>(vod_task_args(para)[1].ptr)));
}

int32_t vod_report(void *para)
{
    uint32_t engine_id = 0;
    const int32_t rc = prepare(para, &engine_id);
    return vod_task_answer(para, rc != SUCCESS ? rc
                                      : ieg_vod_report(engine_id, static_cast<const VOD_PLAY_REPORT *>(vod_task_args(para)[1].cptr)));
}

int32_t vod_get_task_info(void *para)
{
    const uint32_t id = vod_task_u32(vod_task_args(para)[0]);
    auto *info = static_cast<t_egm_task_info *>(vod_task_args(para)[1].ptr);
    const VOD_TASK *task = vod_task_find(id);
    if (task == nullptr)
        return vod_task_answer(para, EGM_ERR_NO_SUCH_TASK);
    if (em_is_net_ok(0) != 1)
        return vod_task_answer(para, EGM_ERR_NO_NETWORK);
    EG_TASK_INFO ei{};
    const int32_t rc = ieg_get_task_info(task->engine_id, &ei);
    if (rc != SUCCESS)
        return vod_task_answer(para, rc);
    info->task_id = id;
    info->state = map_state(ei.state);
    info->type = task->source_type;
    info->file_size = ei.file_size;
    info->downloaded_size = ei.downloaded_size;
    info->start_time = ei.start_time;
    info->finish_time = ei.last_running_time;
    info->failure_code = ei.failure_code;
    info->bt_file_count = 0;
    info->deleted = task->check_flag;
    info->no_disk = task->pure_vod;
    return vod_task_answer(para, SUCCESS);
}

int32_t vod_get_task_running_status(uint32_t task_id, t_egm_running_status *status)
{
    EG_TASK_INFO ei{};
    const int32_t rc = ieg_get_task_info(task_id + VOD_ID_OFFSET, &ei);
    if (rc != SUCCESS)
        return rc;
    status->running_state = map_state(ei.state);
    status->file_size = ei.file_size;
    status->downloaded_size = ei.downloaded_size;
    status->download_speed = ei.speed;
    status->upload_speed = ei.upload_speed;
    status->working_connections = ei.server_pipe_num + ei.peer_pipe_num;
    status->connecting_connections = ei.connecting_server_pipe_num + ei.connecting_peer_pipe_num;
    return SUCCESS;
}

int32_t vod_get_task_id_by_eigenvalue(const t_egm_eigenvalue *key, uint32_t *task_id)
{
    if (g_tasks.empty())
        return EGM_ERR_NO_SUCH_EIGENVALUE;
    char id[VOD_TASK_TCID_TEXT + 1] = {};
    std::memcpy(id, key->id, VOD_TASK_TCID_TEXT);
    uint8_t eigen[20];
    if (vod_generate_eigenvalue(key->type, key->url, key->url_len, id, id, eigen) != SUCCESS)
        return EGM_ERR_NO_SUCH_EIGENVALUE;
    for (const auto &entry : g_tasks) {
        if (std::memcmp(entry.second.eigenvalue, eigen, 20) == 0) {
            *task_id = entry.first;
            return SUCCESS;
        }
    }
    return EGM_ERR_NO_SUCH_EIGENVALUE;
}
