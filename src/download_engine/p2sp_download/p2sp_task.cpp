/*
 * Runs the life of a single-file download task, from parameter checks through start, refresh and
 * stop to deletion. A creation is checked, gathered into a CreateArgs, possibly switched to
 * another creation type by its URL, and then built into a zeroed slab record owning a data
 * manager, a connect manager and a dispatcher. While the task runs, pt_update_task_info pulls
 * figures from these parts and applies the rules that fail it or switch its CDN mode. Query
 * results enter through two handlers registered at module start. A deleted record may outlive its
 * deletion until its work file has closed, so the slab and the list of closing tasks are shared
 * state.
 */
#include "download_engine/p2sp_download/p2sp_task.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/common/base64.h"
#include "common/common/cid.h"
#include "common/common/errcode.h"
#include "common/common/md5.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "common/interface/os_time.h"
#include "download_engine/build/tm_post.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/dispatcher/dispatcher_seam.h"
#include "download_engine/p2sp_download/pt_query.h"
#include "download_engine/reporter/reporter.h"
#include "download_engine/res_query/res_query.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"

namespace {

constexpr uint32_t kTaskSlabRecords = 5;
constexpr const char *kGaleScheme = "gale://";
constexpr const char *kP2spTaskCookiePrefix = "Cookie:";
constexpr const char *kWorkFileSuffix = ".gd";
constexpr const char *kProgressFileSuffix = ".gd.cfg";
// Source code the connect manager gives CDN peers.
constexpr uint32_t kCdnPeerSource = 3;

// Exists between init_p2sp_task_module and uninit_p2sp_task_module; creating a task and freeing
// its record both go through it, so neither may happen outside that span.
SLAB *g_task_slab = nullptr;
// Records of deleted tasks whose work file is still closing; engine thread
// only. A record is freed when the data manager reports the close.
std::vector<P2SP_TASK *> g_closing_tasks;

// Read by the engine thread, set by tests from theirs.
std::atomic<P2SP_TASK_SECONDS_FN> g_p2sp_task_seconds_clock{nullptr};

uint32_t p2sp_task_now_seconds()
{
    uint32_t seconds = 0;
    // Loaded once into a local: testing and calling the atomic separately could see a clock in the
    // test and null in the call if another thread resets it in between.
    const P2SP_TASK_SECONDS_FN clock = g_p2sp_task_seconds_clock.load();
    if (clock != nullptr)
        clock(&seconds);
    else
        mw_time(&seconds);
    return seconds;
}

// VOD_COMPLETE counts as active, so such a task is still refreshed; idle, stopped, succeeded and
// failed tasks are not.
bool p2sp_task_is_active(const P2SP_TASK *task)
{
    return task->state == EG_TASK_STATE_RUNNING || task->state == EG_TASK_STATE_VOD_COMPLETE;
}

// A text of len bytes whose own length (up to its terminator) is exactly len.
bool text_has_length(const char *text, uint32_t len, uint32_t limit)
{
    return text != nullptr && len < limit && strnlen(text, limit) == len;
}

int32_t p2sp_task_free_record(P2SP_TASK *task) { return mpool_free_slip(g_task_slab, task); }

// Releases the data manager; the record goes back to the slab when the work
// file has closed, or at once when nothing was open.
void release_after_close(P2SP_TASK *task)
{
    // SUCCESS here means that a close is still under way and will be reported through
    // pt_notify_file_closing_result_event. Until then the record has to stay allocated, because
    // that report names the task by its pointer.
    if (dm_unit_data_manager(task->data_manager) == SUCCESS) {
        try {
            g_closing_tasks.push_back(task);
            return;
        } catch (const std::bad_alloc &) {
            // Freed now; a late close report then finds no record and is ignored.
        }
    }
    p2sp_task_free_record(task);
}

// The folder of a task, ending in "/"; false when that reaches 512 bytes.
bool make_dir(const char *path, uint32_t path_len, std::string *dir)
{
    dir->assign(path, path_len);
    if (dir->empty() || dir->back() != '/')
        dir->push_back('/');
    // The added slash counts too: a path of EG_PATH_MAX - 1 bytes without a trailing slash passes
    // the parameter check but is refused here.
    return dir->size() < EG_PATH_MAX;
}

// The existing files of a target: 4222 when the target itself exists, 4223
// while a deleted task still closes its work files; an unfinished download
// when both work files exist; a lone work file is deleted.
int32_t pt_check_if_old_file_exist(const char *path, uint32_t path_len, const char *file_name, bool *unfinished)
{
    *unfinished = false;
    std::string target;
    if (!make_dir(path, path_len, &target))
        return EG_ERR_INVALID_PATH;
    // A deleted task of this file may still be writing its work files: they
    // are neither resumed nor cleared up before its close has ended.
    if (dm_is_work_file_closing(target.c_str(), file_name) == 1)
        return EG_ERR_WORK_FILE_CLOSING;
    target += file_name;
    if (mw_file_exist(target.c_str()) == 1)
        return EG_ERR_FILE_EXISTS;
    // For a target "a.bin" the pair is "a.bin.gd" and "a.bin.gd.cfg". One without the other cannot
    // be resumed, which is why a lone one is removed further down.
    const std::string work = target + kWorkFileSuffix;
    const std::string progress = target + kProgressFileSuffix;
    const bool has_work = mw_file_exist(work.c_str()) == 1;
    const bool has_progress = mw_file_exist(progress.c_str()) == 1;
    if (has_work && has_progress)
        *unfinished = true;
    else if (has_work)
        mw_delete_file(work.c_str());
    else if (has_progress)
        mw_delete_file(progress.c_str());
    return SUCCESS;
}

int32_t check_url(const char *url, uint32_t url_len, uint32_t ref_len)
{
    // The length test has to come first: it proves that url_len bytes lie before the terminator,
    // so the character scan stays inside the text. Of the referrer only the length is judged here.
    if (!text_has_length(url, url_len, EG_URL_MAX) || url_len == 0 || ref_len >= EG_URL_MAX ||
        pt_is_clean_text(url, url_len) == 0)
        return EG_ERR_INVALID_URL;
    return SUCCESS;
}

int32_t check_tcid(const uint8_t *tcid) { return mw_is_cid_valid(tcid) == 1 ? SUCCESS : EG_ERR_INVALID_TCID; }

// Decodes a "gale://" link: the Base64 text after the scheme, less one
// trailing "/", holds the URL between two leading and two trailing
// characters.
int32_t decode_gale_url(const std::string &link, std::string *url)
{
    // Taking a copy matters because resolve_url passes the same string as input and output; link
    // is not read again once url is assigned.
    std::string encoded = link.substr(std::strlen(kGaleScheme));
    uint8_t decoded[EG_URL_MAX];
    uint32_t length = 0;
    // Four bytes or fewer would leave no URL between the padding characters, and length - 4 below
    // would give zero or wrap around. For example, 14 decoded bytes give a URL of 10, starting at
    // the third byte.
    if (mw_base64_decode(encoded.c_str(), decoded, sizeof(decoded), &length) != 0 || length <= 4)
        return EG_ERR_INVALID_URL;
    const char *text = reinterpret_cast<const char *>(decoded) + 2;
    const uint32_t text_len = length - 4;
    // The caller's check saw only the encoded link, so the decoded text needs its own check for
    // control characters.
    if (text_len >= EG_URL_MAX || pt_is_clean_text(text, text_len) == 0)
        return EG_ERR_INVALID_URL;
    url->assign(text, text_len);
    return SUCCESS;
}

// What a creation works with after the URL has been looked at.
struct CreateArgs {
    // May be rewritten by resolve_url or continue_by_url; the value left at the end is what the
    // task records as its create_type.
    uint32_t type = 0;
    std::string given_url;  // the URL as the caller gave it (task key)
    std::string url;        // the URL the task uses
    std::string ref_url;
    std::string cookie;
    std::string dir;        // the folder, ending in "/"
    std::string file_name;
    uint8_t tcid[CID_SIZE] = {};
    // Optional: it is used only where mw_is_cid_valid accepts it.
    uint8_t gcid[CID_SIZE] = {};
    // Zero means unknown and is not passed on to the data manager.
    uint64_t file_size = 0;
    // Makes fill_task record the real URL for a task by tcid, where it would otherwise record the
    // placeholder.
    bool from_vod_url = false;
    bool is_cdn = false;
    bool is_lan = false;
};

// What a creation by URL resolves before the task is made: "gale://" links,
// the service's own VOD URLs (which carry the content ids) and LAN addresses.
int32_t resolve_url(CreateArgs *args)
{
    if (args->url.starts_with(kGaleScheme)) {
        const int32_t rc = decode_gale_url(args->url, &args->url);
        if (rc != SUCCESS)
            return rc;
    }
    uint8_t gcid[CID_SIZE] = {};
    uint8_t tcid[CID_SIZE] = {};
    uint64_t size = 0;
    char name[EG_FILE_NAME_MAX] = {};
    if (mw_parse_lumo_vod_url(args->url.c_str(), 0, gcid, tcid, &size, name, sizeof(name)) == 0) {
        // A VOD URL carries content ids, so the creation leaves the URL types: a new download
        // becomes one by tcid, size and gcid, and a continued one becomes a continue by tcid. From
        // here on fill_task follows the tcid branches and adds no origin resource.
        if (args->type == PT_CREATE_NEW_BY_URL) {
            args->type = PT_CREATE_BY_TCID_SIZE_GCID;
            if (args->file_name.empty()) {
                // The name comes from outside: it must stay one file inside
                // the download folder.
                if (pt_is_valid_file_name(name) == 0)
                    return EG_ERR_INVALID_FILE_NAME;
                args->file_name = name;
            }
        } else {
            // A continue needs the caller's own name, since the progress file is found by it; the
            // name inside the URL is not used as a substitute.
            if (args->file_name.empty())
                return EG_ERR_INVALID_FILE_NAME;
            args->type = PT_CREATE_CONTINUE_BY_TCID;
        }
        std::memcpy(args->tcid, tcid, CID_SIZE);
        std::memcpy(args->gcid, gcid, CID_SIZE);
        args->file_size = size;
        args->from_vod_url = true;
        args->is_cdn = true;
        return SUCCESS;
    }
    // Reached only for URLs that are not VOD URLs, so a task by content id is never marked as a
    // LAN task here.
    args->is_lan = mw_check_if_in_nat_url(args->url.c_str()) == 1;
    return SUCCESS;
}

void compute_task_key(P2SP_TASK *task, const CreateArgs &args)
{
    MD5_STATE md5;
    md5_initialize(&md5);
    md5_update(&md5, reinterpret_cast<const uint8_t *>(args.given_url.data()),
               static_cast<uint32_t>(args.given_url.size()));
    if (mw_is_cid_valid(args.tcid) == 1)
        md5_update(&md5, args.tcid, CID_SIZE);
    if (mw_is_cid_valid(args.gcid) == 1)
        md5_update(&md5, args.gcid, CID_SIZE);
    std::memset(task->task_key, 0, sizeof(task->task_key));
    md5_finish(&md5, task->task_key);
}

// The origin resource of a task by URL, with its cookie, handed to the data
// manager. The connect manager's refusal does not fail the creation: the
// task then has no origin resource and fails when it runs.
void add_origin_resource(P2SP_TASK *task, const std::string &url, const std::string &ref_url,
                         const std::string &cookie)
{
    RESOURCE *resource = nullptr;
    cm_add_origin_server_resource(task->connect_manager, -1, url.c_str(), static_cast<uint32_t>(url.size()),
                                  ref_url.c_str(), static_cast<uint32_t>(ref_url.size()), &resource);
    // A cookie that lacks the "Cookie:" prefix is left out without an error, and the resource is
    // used without it.
    if (resource != nullptr && cookie.starts_with(kP2spTaskCookiePrefix))
        cm_set_resource_cookie(resource, cookie.c_str(), static_cast<uint32_t>(cookie.size()));
    dm_set_origin_resource(task->data_manager, resource);
}

// Tasks by tcid have no origin resource to carry a cookie, so it is kept with the data manager.
// Only a creation by URL fills in the cookie, so in practice this serves VOD URLs that were turned
// into tcid tasks.
void store_user_data(P2SP_TASK *task, const std::string &cookie)
{
    if (!cookie.empty())
        dm_set_user_data(task->data_manager, cookie.c_str(), static_cast<uint32_t>(cookie.size()));
}

// Builds the three parts in order of dependence: the connect manager needs the data manager, and
// the dispatcher needs both. The flag tells pt_create_task whether a data manager exists that must
// be released, or whether freeing the record is enough.
int32_t pt_init_task(P2SP_TASK *task, bool *data_manager_ready)
{
    *data_manager_ready = false;
    int32_t rc = dm_init_data_manager(&task->data_manager, task);
    if (rc != SUCCESS)
        return rc;
    *data_manager_ready = true;
    rc = cm_init_connect_manager(&task->connect_manager, task->data_manager, dm_abandon_resource);
    if (rc != SUCCESS)
        return rc;
    rc = ds_init_dispatcher(&task->dispatcher, task->data_manager, task->connect_manager);
    if (rc != SUCCESS) {
        cm_uninit_connect_manager(task->connect_manager);
        task->connect_manager = nullptr;
        return rc;
    }
    task->state = EG_TASK_STATE_IDLE;
    // Holds a pointer back to the record itself plus a file index of -1. The two resource handlers
    // at the end of this file read the task and the index from such a context.
    task->query_context = PT_QUERY_CONTEXT{task, -1};
    task->query_timing = PT_QUERY_TIMING{};
    return SUCCESS;
}

// Continuing a task by URL from its progress file, which names the origin.
int32_t continue_by_url(P2SP_TASK *task, CreateArgs *args)
{
    const std::string progress = args->dir + args->file_name + kProgressFileSuffix;
    // fill_task has already given the data manager the caller's URL. Opening the progress file
    // comes next, and the origin is then read back from the data manager rather than taken from
    // the arguments.
    int32_t rc = dm_open_old_file(task->data_manager, progress.c_str());
    if (rc != SUCCESS)
        return rc;
    const char *stored = nullptr;
    dm_get_origin_url(task->data_manager, &stored);
    // Tasks by tcid record the placeholder in place of a URL, so it counts as having no origin,
    // just like an empty text.
    if (stored != nullptr && stored[0] != '\0' && std::strcmp(stored, RES_QUERY_PLACEHOLDER_URL) != 0) {
        // Both texts are copied because the pointers lead into data the data manager owns, and
        // dm_set_origin_url_info below may replace it.
        const std::string stored_url = stored;
        const char *stored_ref = nullptr;
        dm_get_origin_ref_url(task->data_manager, &stored_ref);
        const std::string stored_ref_url = stored_ref != nullptr ? stored_ref : "";
        // Normally the stored origin wins over the URL the caller passed. A LAN task is the
        // exception: a differing new URL replaces the stored one, together with its referrer,
        // before the resource is made.
        if (args->is_lan && stored_url != args->url) {
            dm_set_origin_url_info(task->data_manager, args->url.c_str(), args->ref_url.c_str());
            add_origin_resource(task, args->url, args->ref_url, args->cookie);
        } else {
            add_origin_resource(task, stored_url, stored_ref_url, args->cookie);
        }
        return SUCCESS;
    }
    uint8_t tcid[CID_SIZE] = {};
    // Without an origin URL the tcid is the only key left to find sources with, so a progress file
    // that has neither cannot be continued.
    if (dm_get_cid(task->data_manager, tcid) != 1 || mw_is_cid_valid(tcid) != 1)
        return EG_ERR_NO_QUERY_KEY;
    // The task is then recorded as one by tcid, so pt_is_task_exist_by_url no longer matches it
    // while pt_is_task_exist_by_cid can.
    args->type = PT_CREATE_CONTINUE_BY_TCID;
    task->tcid_known = 1;
    return SUCCESS;
}

// Continuing a task by tcid from its progress file, which must be of that
// content.
int32_t continue_by_tcid(P2SP_TASK *task, const CreateArgs &args)
{
    const std::string progress = args.dir + args.file_name + kProgressFileSuffix;
    int32_t rc = dm_open_old_file(task->data_manager, progress.c_str());
    if (rc != SUCCESS)
        return rc;
    uint8_t tcid[CID_SIZE] = {};
    // All three must hold: the file has a tcid, it is valid, and it equals the requested one.
    // Otherwise bytes of two different contents could end up in one file.
    if (dm_get_cid(task->data_manager, tcid) != 1 || mw_is_cid_valid(tcid) != 1 ||
        mw_is_cid_equal(tcid, args.tcid) != 1)
        return EG_ERR_TCID_MISMATCH;
    task->tcid_known = 1;
    uint8_t gcid[CID_SIZE] = {};
    // The gcid already held by the data manager takes precedence; the caller's is only a fallback
    // and must be valid.
    if (dm_get_shub_gcid(task->data_manager, gcid) == 1) {
        task->gcid_known = 1;
    } else if (mw_is_cid_valid(args.gcid) == 1) {
        dm_set_gcid(task->data_manager, args.gcid);
        task->gcid_known = 1;
    }
    store_user_data(task, args.cookie);
    return SUCCESS;
}

// Hands the data manager what is known of the file and sets the tcid_known and gcid_known flags to
// match. The name and dir pointers stay usable throughout because the functions called from here
// change args->type but none of its strings.
int32_t fill_task(P2SP_TASK *task, CreateArgs *args)
{
    DATA_MANAGER *dm = task->data_manager;
    const char *name = args->file_name.c_str();
    const char *dir = args->dir.c_str();
    // The two arms differ in kind, so the conditional yields a temporary string; binding it to a
    // const reference keeps it alive to the end of the function.
    const std::string &plain_url = args->from_vod_url ? args->url : std::string(RES_QUERY_PLACEHOLDER_URL);
    switch (args->type) {
    case PT_CREATE_NEW_BY_URL:
        dm_set_file_info(dm, name, dir, args->url.c_str(), args->ref_url.c_str());
        add_origin_resource(task, args->url, args->ref_url, args->cookie);
        // Only this creation type turns origin mode on, and pt_set_origin_mode likewise acts on
        // this type alone.
        cm_set_origin_mode(task->connect_manager, 1);
        return SUCCESS;
    case PT_CREATE_CONTINUE_BY_URL:
        dm_set_file_info(dm, name, dir, args->url.c_str(), args->ref_url.c_str());
        return continue_by_url(task, args);
    case PT_CREATE_NEW_BY_TCID:
    case PT_CREATE_BY_TCID_SIZE_GCID:
        dm_set_file_info(dm, name, dir, plain_url.c_str(), "");
        dm_set_cid(dm, args->tcid);
        task->tcid_known = 1;
        if (mw_is_cid_valid(args->gcid) == 1) {
            dm_set_gcid(dm, args->gcid);
            task->gcid_known = 1;
        }
        if (args->file_size != 0)
            dm_set_file_size(dm, args->file_size);
        store_user_data(task, args->cookie);
        return SUCCESS;
    case PT_CREATE_CONTINUE_BY_TCID:
        dm_set_file_info(dm, name, dir, plain_url.c_str(), "");
        return continue_by_tcid(task, *args);
    default:
        return EG_ERR_INVALID_INTERNAL_ARG;
    }
}

int32_t pt_create_task(CreateArgs *args, P2SP_TASK **out)
{
    *out = nullptr;
    // Relies on PT_CREATE_BY_TCID_SIZE_GCID being the highest creation type; a type added after it
    // would be refused here.
    if (args->type > PT_CREATE_BY_TCID_SIZE_GCID)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Covers callers that ask for this type directly. A VOD URL gets the type only later, in
    // resolve_url, which sets the flag itself.
    if (args->type == PT_CREATE_BY_TCID_SIZE_GCID)
        args->is_cdn = true;
    if (args->type == PT_CREATE_NEW_BY_URL || args->type == PT_CREATE_CONTINUE_BY_URL) {
        const int32_t rc = resolve_url(args);
        if (rc != SUCCESS)
            return rc;
    }

    void *block = nullptr;
    int32_t rc = mpool_get_slip(g_task_slab, &block);
    // A slab that reports success without handing out a block is treated as out of memory, so the
    // caller never gets SUCCESS with a null task.
    if (rc != SUCCESS || block == nullptr)
        return rc != SUCCESS ? rc : MW_ERR_OUT_OF_MEMORY;
    // The record is used as plain zeroed memory and no constructor runs, so a member that needs
    // construction cannot simply be added to P2SP_TASK. Flags such as tcid_known and shub_answered
    // start at 0 because of this.
    std::memset(block, 0, sizeof(P2SP_TASK));
    auto *task = static_cast<P2SP_TASK *>(block);
    bool data_manager_ready = false;
    rc = pt_init_task(task, &data_manager_ready);
    if (rc == SUCCESS) {
        compute_task_key(task, *args);
        rc = fill_task(task, args);
    }
    // Undoes a partly built task. The connect manager and dispatcher go before the data manager
    // they were built on, and the record may have to wait for a close, since fill_task can already
    // have opened a progress file.
    if (rc != SUCCESS) {
        if (data_manager_ready) {
            cm_uninit_connect_manager(task->connect_manager);
            ds_uninit_dispatcher(task->dispatcher);
            release_after_close(task);
        } else {
            p2sp_task_free_record(task);
        }
        return rc;
    }
    // Taken from args and not from the original request, because resolving the URL or reading the
    // progress file may have changed the type.
    task->create_type = args->type;
    task->is_cdn_task = args->is_cdn ? 1 : 0;
    task->task_kind = PT_TASK_KIND_P2SP;
    task->is_lan_task = args->is_lan ? 1 : 0;
    *out = task;
    return SUCCESS;
}

// Shared by new and continued downloads by URL. The parameters are checked in full before anything
// is copied, and the given URL is kept apart from the working one so that the task key does not
// depend on decoding.
int32_t p2sp_task_create_by_url(const TM_PARA_CREATE_BY_URL *para, uint32_t type, P2SP_TASK **task)
{
    *task = nullptr;
    int32_t rc = pt_check_if_para_vaild(&type, para->path, para->path_len, para->file_name, para->file_name_len,
                                        para->url, para->url_len, para->ref_len, nullptr);
    if (rc != SUCCESS)
        return rc;
    CreateArgs args;
    args.type = type;
    args.given_url.assign(para->url, para->url_len);
    args.url = args.given_url;
    args.ref_url.assign(para->ref_url, para->ref_len);
    if (para->cookie != nullptr && para->cookie_len != 0)
        args.cookie.assign(para->cookie, para->cookie_len);
    if (para->file_name != nullptr)
        args.file_name.assign(para->file_name, strnlen(para->file_name, EG_FILE_NAME_MAX));
    if (!make_dir(para->path, para->path_len, &args.dir))
        return EG_ERR_INVALID_PATH;
    return pt_create_task(&args, task);
}

// The type goes in by pointer because the parameter check may turn a creation by tcid, size and
// gcid into a continue when both work files exist.
int32_t create_by_tcid(const TM_PARA_CREATE_BY_TCID *para, uint32_t *type, P2SP_TASK **task)
{
    *task = nullptr;
    int32_t rc = pt_check_if_para_vaild(type, para->path, para->path_len, para->file_name, para->file_name_len,
                                        nullptr, 0, 0, para->tcid);
    if (rc != SUCCESS)
        return rc;
    CreateArgs args;
    args.type = *type;
    std::memcpy(args.tcid, para->tcid, CID_SIZE);
    if (para->gcid != nullptr)
        std::memcpy(args.gcid, para->gcid, CID_SIZE);
    args.file_size = para->file_size;
    // Not null at this point: for every tcid type the check above refuses a missing or empty name.
    args.file_name.assign(para->file_name, strnlen(para->file_name, EG_FILE_NAME_MAX));
    if (!make_dir(para->path, para->path_len, &args.dir))
        return EG_ERR_INVALID_PATH;
    return pt_create_task(&args, task);
}

// Runs in the refresh that finds the task ended. Later refreshes are refused for such a task, so
// they do not repeat it.
void set_final_report_fields(P2SP_TASK *task)
{
    task->report_flag1 = 1;
    task->report_flag2 = 1;
    task->report_counter = 0;
    std::fill(std::begin(task->report_counters), std::end(task->report_counters), 0u);
}

// Speeds and pipe counts from the connect manager.
void dt_update_task_info(P2SP_TASK *task, uint32_t now)
{
    CONNECT_MANAGER *cm = task->connect_manager;
    task->speed = cm_get_current_task_speed(cm);
    task->server_speed = cm_get_current_task_server_speed(cm);
    task->peer_speed = cm_get_current_task_peer_speed(cm);
    // Working CDN pipes are counted as server pipes, whereas the connecting count below covers
    // servers alone.
    task->server_pipe_num = cm_get_working_server_pipe_num(cm) + cm_get_working_cdn_pipe_num(cm);
    task->connecting_server_pipe_num = cm_get_connecting_server_pipe_num(cm);
    task->peer_pipe_num = cm_get_working_peer_pipe_num(cm);
    task->connecting_peer_pipe_num = cm_get_connecting_peer_pipe_num(cm);
    // last_running_time is not touched in other states, so it keeps the moment of the last refresh
    // that saw the task running.
    if (task->state == EG_TASK_STATE_RUNNING)
        task->last_running_time = now;
    else if (task->state == EG_TASK_STATE_SUCCESS || task->state == EG_TASK_STATE_FAILED)
        set_final_report_fields(task);
}

void watch_idle(P2SP_TASK *task)
{
    // Data held in memory while the file is not yet created, or a written size equal to the file
    // size, means the task is not stuck even if no source is active. The idle mark is renewed so
    // that waiting for the disk is not taken for a failure.
    if ((task->file_created == EG_FILE_NOT_CREATED && task->downloaded_size > 0) ||
        task->written_size == task->file_size) {
        cm_set_not_idle_status(task->connect_manager, -1);
    } else if (cm_is_idle_status(task->connect_manager, -1) == 1 &&
               (task->written_size < task->file_size || task->file_size == 0)) {
        // PT_IDLE_FAILURE_CODE is provisional: later in the same refresh pt_update_task_info
        // replaces it with the detailed code.
        dt_failure_exit(task, PT_IDLE_FAILURE_CODE);
    }
}

void watch_lan(P2SP_TASK *task, uint32_t now)
{
    // The speed is the one stored by the previous refresh, since dt_update_task_info runs after
    // this. A clock that has gone backwards also restarts the wait; without that test the unsigned
    // subtraction below would wrap to a huge value and end the task at once.
    if (task->speed > 0 || vdm_get_vod_task_num() > 0 || now < task->lan_idle_base) {
        task->lan_idle_base = now;
        return;
    }
    if (now - task->lan_idle_base > PT_LAN_IDLE_SECONDS) {
        // Silence alone does not fail the task: the origin must also have an error to report. If
        // it has none, the base is left as it is and the next refresh looks again.
        RESOURCE *origin = cm_get_origin_resource(task->connect_manager);
        if (origin != nullptr && origin->err_code != 0)
            dt_failure_exit(task, static_cast<uint32_t>(origin->err_code));
    }
}

// An answer by which the server says it will not serve the file (not found,
// gone, forbidden, ...): asking again will not change it. A request time-out
// and "too many requests" are not such answers.
bool is_refusal_status(int32_t code)
{
    return code >= 400 && code <= 499 && code != 408 && code != 429;
}

// A task being played waits for bytes that only its sources can bring. When
// the origin is the only source the task knows and it refused the file, or
// failed again and again without bringing a new byte, nothing will come:
// the task fails with the origin's error, so that the player's open or read
// ends instead of waiting. A task with other sources keeps trying them.
void watch_vod_origin(P2SP_TASK *task)
{
    CM_SOURCE_INFO sources{};
    if (cm_get_source_info(task->connect_manager, &sources) != SUCCESS || sources.origin == nullptr)
        return;
    const RESOURCE *origin = sources.origin;
    // Refreshes come more often than failures, so the time of the last failure serves as a mark
    // and each new one is counted once.
    if (origin->last_failure_time == 0 || origin->last_failure_time == task->vod_origin_failure_time)
        return;
    task->vod_origin_failure_time = origin->last_failure_time;
    // Suppose the first failure comes at 5000 bytes: the count is 0. A second failure still at
    // 5000 makes it 1, and one at 6000 sets it back to 0.
    if (task->downloaded_size > task->vod_origin_failure_size)
        task->vod_origin_stalls = 0;
    else
        ++task->vod_origin_stalls;
    task->vod_origin_failure_size = task->downloaded_size;
    // Tested after the counting, so stalls are tracked even while other sources exist. Once those
    // are gone, the next origin failure is judged with the full count.
    if (sources.other_source_num != 0 || origin->err_code == 0)
        return;
    if (is_refusal_status(origin->err_code) || task->vod_origin_stalls >= PT_VOD_ORIGIN_STALL_LIMIT)
        dt_failure_exit(task, static_cast<uint32_t>(origin->err_code));
}

void switch_cdn_mode(P2SP_TASK *task)
{
    // These initial values apply wherever the settings leave them unchanged. Both speeds are in
    // units of 1024, which pt_decide_cdn_mode multiplies out.
    int32_t enabled = 1;
    int32_t enable_speed = 10;
    int32_t disable_speed = 20;
    settings_get_bool_item("system.enable_cdn_mode", &enabled);
    settings_get_int_item("system.enable_cdn_speed", &enable_speed);
    settings_get_int_item("system.disable_cdn_speed", &disable_speed);
    const int32_t mode =
        pt_decide_cdn_mode(task->speed, pt_get_cdn_speed(task), enabled, enable_speed, disable_speed);
    // A result of -1 means that neither threshold was crossed, so the current mode is kept.
    if (mode >= 0)
        pt_set_cdn_mode(task, static_cast<uint32_t>(mode));
}

// Maps a network type to a number from 0 to 15. pt_make_detail_err_code keeps only four bits of
// it, so a value above 15 would lose its upper part there.
uint32_t network_kind(uint32_t net_type)
{
    switch (net_type) {
    case 0x10001: return 5;
    case 0x10002: return 6;
    case 0x20001: return 9;
    case 0x20002: return 10;
    default: break;
    }
    if ((net_type & MW_NET_TYPE_CELLULAR) != 0) {
        // The lowest set bit decides: a type with both 0x1 and 0x2 set gives 13, not 14.
        if ((net_type & 0x1) != 0)
            return 13;
        if ((net_type & 0x2) != 0)
            return 14;
        if ((net_type & 0x4) != 0)
            return 15;
        return 12;
    }
    return 0;
}

}  // namespace

// ---- Text checks ----

int32_t pt_is_clean_text(const char *text, uint32_t len)
{
    // A null text is accepted when its length is 0, which lets callers pass optional referrers and
    // cookies straight through.
    if (text == nullptr)
        return len == 0 ? 1 : 0;
    for (uint32_t i = 0; i < len; ++i) {
        // The cast to unsigned is needed: where char is signed, bytes from 0x80 up would be
        // negative and fail the test below, so UTF-8 text would be refused.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return 0;
    }
    return 1;
}

int32_t pt_is_valid_file_name(const char *name)
{
    if (name == nullptr || mw_is_file_name_valid(name) != 1)
        return 0;
    // The two directory names are excluded explicitly, since a name is appended to the folder to
    // form the path of the target.
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 ? 1 : 0;
}

// ---- Module ----

int32_t init_p2sp_task_module()
{
    int32_t rc = res_query_register_add_resource_handler(dt_add_server_resource, dt_add_peer_resource);
    if (rc != SUCCESS)
        return rc;
    // Calling this again keeps the existing slab, so records already handed out stay valid.
    if (g_task_slab == nullptr)
        rc = mpool_create_slab(sizeof(P2SP_TASK), kTaskSlabRecords, &g_task_slab);
    return rc;
}

int32_t uninit_p2sp_task_module()
{
    // Records still waiting for a close report go back before their slab is destroyed. A report
    // that arrives afterwards finds an empty list and is answered with an error.
    for (P2SP_TASK *task : g_closing_tasks)
        p2sp_task_free_record(task);
    g_closing_tasks.clear();
    if (g_task_slab != nullptr) {
        mpool_destory_slab(g_task_slab);
        g_task_slab = nullptr;
    }
    return SUCCESS;
}

uint32_t pt_get_closing_task_num() { return static_cast<uint32_t>(g_closing_tasks.size()); }

void p2sp_task_set_seconds_clock(P2SP_TASK_SECONDS_FN clock) { g_p2sp_task_seconds_clock.store(clock); }

// ---- Creation ----

int32_t pt_check_if_para_vaild(uint32_t *create_type, const char *path, uint32_t path_len, const char *file_name,
                               uint32_t name_len, const char *url, uint32_t url_len, uint32_t ref_len,
                               const uint8_t *tcid)
{
    if (create_type == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // The path may be longer than path_len, in which case only its first path_len bytes are used,
    // but it must not end earlier. The file name below is stricter and must have exactly the given
    // length.
    if (path == nullptr || path_len == 0 || path_len >= EG_PATH_MAX || path_len > strnlen(path, EG_PATH_MAX))
        return EG_ERR_INVALID_PATH;
    const uint32_t type = *create_type;
    if (file_name != nullptr && file_name[0] != '\0') {
        if (!text_has_length(file_name, name_len, EG_FILE_NAME_MAX) || pt_is_valid_file_name(file_name) == 0)
            return EG_ERR_INVALID_FILE_NAME;
        bool unfinished = false;
        const int32_t rc = pt_check_if_old_file_exist(path, path_len, file_name, &unfinished);
        if (rc != SUCCESS)
            return rc;
        // With both work files present the new types are still accepted as they are. Only the type
        // by tcid, size and gcid is switched to a continue, while a continue by tcid leaves the
        // comparison of ids to continue_by_tcid.
        if (unfinished) {
            switch (type) {
            case PT_CREATE_NEW_BY_URL:
            case PT_CREATE_CONTINUE_BY_URL: return check_url(url, url_len, ref_len);
            case PT_CREATE_NEW_BY_TCID: return check_tcid(tcid);
            case PT_CREATE_CONTINUE_BY_TCID: return SUCCESS;
            case PT_CREATE_BY_TCID_SIZE_GCID: *create_type = PT_CREATE_CONTINUE_BY_TCID; return SUCCESS;
            default: return EG_ERR_INVALID_INTERNAL_ARG;
            }
        }
        switch (type) {
        case PT_CREATE_NEW_BY_URL: return check_url(url, url_len, ref_len);
        case PT_CREATE_NEW_BY_TCID:
        case PT_CREATE_BY_TCID_SIZE_GCID: return check_tcid(tcid);
        // No resumable pair was found, so there is nothing to continue.
        case PT_CREATE_CONTINUE_BY_URL:
        case PT_CREATE_CONTINUE_BY_TCID: return EG_ERR_NO_FILE_TO_CONTINUE;
        default: return EG_ERR_INVALID_INTERNAL_ARG;
        }
    }
    // Without a name, only a new download by URL can go ahead; the other types need the name to
    // find or create their files.
    switch (type) {
    case PT_CREATE_NEW_BY_URL: return check_url(url, url_len, ref_len);
    case PT_CREATE_CONTINUE_BY_URL:
    case PT_CREATE_CONTINUE_BY_TCID: return EG_ERR_INVALID_FILE_NAME;
    case PT_CREATE_NEW_BY_TCID:
    case PT_CREATE_BY_TCID_SIZE_GCID: {
        // A bad tcid is reported in preference to the missing name.
        const int32_t rc = check_tcid(tcid);
        return rc != SUCCESS ? rc : EG_ERR_INVALID_FILE_NAME;
    }
    default: return EG_ERR_INVALID_INTERNAL_ARG;
    }
}

int32_t pt_create_new_task_by_url(const TM_PARA_CREATE_BY_URL *para, P2SP_TASK **task)
{
    return p2sp_task_create_by_url(para, PT_CREATE_NEW_BY_URL, task);
}

int32_t pt_create_continue_task_by_url(const TM_PARA_CREATE_BY_URL *para, P2SP_TASK **task)
{
    return p2sp_task_create_by_url(para, PT_CREATE_CONTINUE_BY_URL, task);
}

int32_t pt_create_new_task_by_tcid(const TM_PARA_CREATE_BY_TCID *para, P2SP_TASK **task)
{
    uint32_t type = PT_CREATE_NEW_BY_TCID;
    return create_by_tcid(para, &type, task);
}

int32_t pt_create_continue_task_by_tcid(const TM_PARA_CREATE_BY_TCID *para, P2SP_TASK **task)
{
    uint32_t type = PT_CREATE_CONTINUE_BY_TCID;
    return create_by_tcid(para, &type, task);
}

int32_t pt_create_task_by_tcid_file_size_gcid(const TM_PARA_CREATE_BY_TCID *para, P2SP_TASK **task)
{
    uint32_t type = PT_CREATE_BY_TCID_SIZE_GCID;
    const int32_t rc = create_by_tcid(para, &type, task);
    // On failure *task is null, so the two modes may be set only after a successful creation.
    if (rc == SUCCESS) {
        // Also when the check made it a continue of an existing download.
        dm_set_vod_mode((*task)->data_manager, 1);
        cm_set_cdn_mode((*task)->connect_manager, -1, 1);
    }
    return rc;
}

// ---- Control ----

int32_t pt_start_task(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Only a freshly created task can start; a stopped one cannot be started again.
    if (task->state != EG_TASK_STATE_IDLE)
        return EG_ERR_TASK_ALREADY_STARTED;
    const uint32_t now = p2sp_task_now_seconds();
    task->start_time = now;
    task->lan_idle_base = now;
    const uint64_t file_size = dm_get_file_size(task->data_manager);
    // A size of 0 means unknown and must go on to the download. When all bytes are already there,
    // neither the dispatcher nor a query is needed; the task still enters the running state, and
    // the next refresh takes the outcome from the data manager.
    if (file_size == 0 || dm_get_download_data_size(task->data_manager) != file_size) {
        ds_start_dispatcher(task->dispatcher);
        const int32_t rc = pt_start_query(task);
        if (rc != SUCCESS) {
            // The dispatcher is already running at this point and has to be stopped again. The
            // state stays idle, so the start can be retried.
            ds_stop_dispatcher(task->dispatcher);
            return rc;
        }
    }
    task->state = EG_TASK_STATE_RUNNING;
    return SUCCESS;
}

int32_t pt_stop_task(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    if (task->state == EG_TASK_STATE_STOPPED)
        return EG_ERR_TASK_STOPPED;
    const uint32_t now = p2sp_task_now_seconds();
    // The general stop report is left out for VOD tasks and for stops within
    // PT_VOD_STOP_REPORT_GAP seconds of the last VOD stop.
    if (dm_is_vod_mode(task->data_manager) == 0 && now - task->last_vod_stop_time > PT_VOD_STOP_REPORT_GAP)
        emb_reporter_common_stop_task(task, nullptr);
    pt_stop_query(task);
    ds_stop_dispatcher(task->dispatcher);
    // The state at the time of the call selects the reports, so it must not become STOPPED before
    // they are sent. A task stopped while still running gets neither the failure nor the
    // statistics report.
    if (task->state == EG_TASK_STATE_FAILED) {
        reporter_dw_fail(task);
        emb_reporter_common_task_download_fail(task);
    } else if (task->state == EG_TASK_STATE_VOD_COMPLETE || task->state == EG_TASK_STATE_SUCCESS) {
        // Sent only if the hub query was never answered and the size was not learned from the
        // data. A level already set, such as the 1 given for peer traffic in the last refresh, is
        // kept; 90 fills in only for 0.
        if (task->shub_answered == 0 && task->size_after_data == 0) {
            if (task->report_hub_level == 0)
                task->report_hub_level = 90;
            task->report_flags[2] = 1;
            reporter_insertsres(task);
        }
        reporter_dw_stat(task);
        emb_reporter_common_task_download_stat(task);
    }
    task->state = EG_TASK_STATE_STOPPED;
    return SUCCESS;
}

// A normal deletion returns EG_ERR_TASK_DELETED, not SUCCESS. The caller must not use the pointer
// afterwards, as the record may already be back in the slab. Queries and final reports are handled
// by pt_stop_task, not here.
int32_t pt_delete_task(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    cm_uninit_connect_manager(task->connect_manager);
    task->connect_manager = nullptr;
    ds_uninit_dispatcher(task->dispatcher);
    task->dispatcher = nullptr;
    release_after_close(task);
    return EG_ERR_TASK_DELETED;
}

int32_t pt_update_task_info(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Also the answer for tasks that have succeeded or failed, so the figures and failure code of
    // the refresh that ended them remain.
    if (!p2sp_task_is_active(task))
        return EG_ERR_TASK_STOPPED;
    const uint32_t now = p2sp_task_now_seconds();
    DATA_MANAGER *dm = task->data_manager;
    // The data manager's view comes first and overwrites the state; the watchers below may then
    // turn a running task into a failed one. Each of them tests the state again because the one
    // before may just have ended the task.
    pt_map_data_manager_status(dm_get_status_code(dm), &task->state, &task->failure_code);
    task->progress = dm_get_file_percent(dm);
    task->file_size = dm_get_file_size(dm);
    task->downloaded_size = dm_get_download_data_size(dm);
    task->written_size = dm_get_writed_data_size(dm);
    task->upload_speed = cm_get_upload_speed(task->connect_manager);
    if (task->state == EG_TASK_STATE_RUNNING)
        watch_idle(task);
    if (task->state == EG_TASK_STATE_RUNNING && task->is_lan_task != 0)
        watch_lan(task, now);
    if (task->state == EG_TASK_STATE_RUNNING && dm_is_vod_mode(dm) != 0)
        watch_vod_origin(task);
    // Placed after the watchers so that a failure they set gets its final report fields now, and
    // before the CDN switch so that the switch judges current speeds.
    dt_update_task_info(task, now);
    if (task->state == EG_TASK_STATE_RUNNING && dm_is_vod_mode(dm) == 0)
        switch_cdn_mode(task);
    if (task->state == EG_TASK_STATE_SUCCESS || task->state == EG_TASK_STATE_FAILED) {
        // These are the last values before the reports: pt_stop_task may raise one of the flags
        // again, and it reads the hub level set here.
        std::fill(std::begin(task->report_flags), std::end(task->report_flags), 0u);
        if (task->peer_speed != 0)
            task->report_hub_level = 1;
        if (task->failure_code == PT_IDLE_FAILURE_CODE)
            pt_get_detail_err_code(task);
    }
    // Full downloaded bytes do not yet mean a finished file. For a task that is still active the
    // figure is held one byte short until writing and checking are done.
    if (p2sp_task_is_active(task) && task->file_size != 0 && task->downloaded_size >= task->file_size) {
        const bool complete = dm_is_file_complete(dm) == 1 && dm_check_lumo_lan_file_finished(dm) == 1;
        task->downloaded_size = pt_reported_downloaded_size(task->state, task->file_size, task->downloaded_size,
                                                            task->written_size, complete ? 1 : 0);
    }
    return SUCCESS;
}

// The size counts the terminator: "a.txt" needs 6. With less room nothing is copied, and *size is
// set to the needed value so that the caller can retry; on success *size is left as it was.
int32_t pt_get_task_file_name(P2SP_TASK *task, char *buffer, uint32_t *size)
{
    if (task == nullptr || buffer == nullptr || size == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    char name[EG_URL_MAX] = {};
    if (dm_get_filnal_file_name(task->data_manager, name, sizeof(name)) != 1 || name[0] == '\0')
        return EG_ERR_INVALID_FILE_NAME;
    const auto needed = static_cast<uint32_t>(strnlen(name, sizeof(name)) + 1);
    if (*size < needed) {
        *size = needed;
        return EG_ERR_NAME_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, name, needed);
    return SUCCESS;
}

int32_t pt_get_task_tcid(P2SP_TASK *task, uint8_t *tcid)
{
    if (task == nullptr || tcid == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Read into a local first, so the caller's buffer stays untouched when no tcid is available.
    uint8_t known[CID_SIZE] = {};
    if (task->tcid_known == 0 || dm_get_cid(task->data_manager, known) != 1)
        return EG_ERR_INVALID_TCID;
    std::memcpy(tcid, known, CID_SIZE);
    return SUCCESS;
}

int32_t pt_get_task_source_info(P2SP_TASK *task, EG_TASK_SOURCE_INFO *info)
{
    if (task == nullptr || info == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    *info = EG_TASK_SOURCE_INFO{};
    CM_SOURCE_INFO sources{};
    // If the connect manager is gone or gives no answer, the call still succeeds and the source
    // fields stay zero.
    if (task->connect_manager != nullptr && cm_get_source_info(task->connect_manager, &sources) == SUCCESS) {
        if (const RESOURCE *origin = sources.origin) {
            info->has_origin = 1;
            info->origin_state = origin->state;
            info->origin_error = origin->err_code;
            info->origin_retry_times = origin->retry_times;
            info->origin_max_retry_times = origin->max_retry_times;
        }
        info->origin_discarded = sources.origin_discarded;
        info->origin_pipe_num = sources.origin_pipe_num;
        info->other_source_num = sources.other_source_num;
    }
    info->query_running = pt_is_query_running(task) ? 1 : 0;
    return SUCCESS;
}

int32_t dt_add_task_res(P2SP_TASK *task, const EG_TASK_RESOURCE *resource)
{
    if (task == nullptr || resource == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    int32_t rc;
    // Kind 0 is a server; any other value is handled as a peer.
    if (resource->kind == 0) {
        const EG_SERVER_RESOURCE &server = resource->server;
        if (check_url(server.url, server.url_len, server.ref_len) != SUCCESS ||
            pt_is_clean_text(server.ref_url, server.ref_len) == 0)
            return EG_ERR_INVALID_URL;
        if (pt_is_clean_text(server.cookie, server.cookie_len) == 0)
            return EG_ERR_INVALID_ARGUMENT;
        // A cookie decides which call is used, and with one present the resource's word value is
        // not passed on.
        if (server.cookie != nullptr && server.cookie_len != 0)
            rc = cm_add_nimbo_server_resource(task->connect_manager, resource->file_index, server.url,
                                              server.url_len, server.ref_url, server.ref_len, server.cookie,
                                              server.cookie_len);
        else
            rc = cm_add_server_resource(task->connect_manager, resource->file_index, server.url, server.url_len,
                                        server.ref_url, server.ref_len, server.word);
    } else {
        const EG_PEER_RESOURCE &peer = resource->peer;
        // One byte longer than the field and zeroed, so the id is terminated even if the field is
        // filled to its end.
        char peer_id[sizeof(peer.peer_id) + 1] = {};
        std::memcpy(peer_id, peer.peer_id, sizeof(peer.peer_id));
        uint8_t gcid[CID_SIZE] = {};
        const bool has_gcid = dm_get_shub_gcid(task->data_manager, gcid) == 1;
        rc = cm_add_cdn_peer_resource(task->connect_manager, resource->file_index, peer_id,
                                      has_gcid ? gcid : nullptr, dm_get_file_size(task->data_manager),
                                      static_cast<uint8_t>(peer.capability), peer.ip, peer.tcp_port, peer.udp_port,
                                      static_cast<uint8_t>(peer.value), kCdnPeerSource);
    }
    // Adding the same resource twice counts as success, so callers can repeat the request.
    return rc == CM_ERR_RESOURCE_EXISTS ? SUCCESS : rc;
}

int32_t pt_is_task_exist_by_url(P2SP_TASK *task, const char *url)
{
    if (task == nullptr || url == nullptr)
        return 0;
    // VOD URLs and continues without a stored origin were recorded as tasks by tcid, and so do not
    // match here.
    if (task->create_type != PT_CREATE_NEW_BY_URL && task->create_type != PT_CREATE_CONTINUE_BY_URL)
        return 0;
    const char *origin = nullptr;
    if (dm_get_origin_url(task->data_manager, &origin) != 1 || origin == nullptr)
        return 0;
    return mw_stricmp(origin, url) == 0 ? 1 : 0;
}

int32_t pt_is_task_exist_by_cid(P2SP_TASK *task, const uint8_t *tcid)
{
    if (task == nullptr || tcid == nullptr || task->tcid_known == 0)
        return 0;
    uint8_t known[CID_SIZE] = {};
    return dm_get_cid(task->data_manager, known) == 1 && mw_is_cid_equal(known, tcid) == 1 ? 1 : 0;
}

int32_t pt_is_task_exist_by_gcid(P2SP_TASK *task, const uint8_t *gcid)
{
    if (task == nullptr || gcid == nullptr || task->gcid_known == 0)
        return 0;
    uint8_t known[CID_SIZE] = {};
    // Prefers the gcid that was given or learned; the one calculated from the data is used only
    // when that is missing.
    if (dm_get_shub_gcid(task->data_manager, known) != 1 && dm_get_calc_gcid(task->data_manager, known) != 1)
        return 0;
    return mw_is_cid_equal(known, gcid);
}

// Copies what the last refresh stored and asks no manager for newer values. Neither pointer is
// checked, so both must be valid.
void pt_fill_task_info(const P2SP_TASK *task, EG_TASK_INFO *info)
{
    info->task_id = task->task_id;
    info->speed = task->speed;
    info->server_speed = task->server_speed;
    info->peer_speed = task->peer_speed;
    info->upload_speed = task->upload_speed;
    info->progress = task->progress;
    info->server_pipe_num = task->server_pipe_num;
    info->connecting_server_pipe_num = task->connecting_server_pipe_num;
    info->peer_pipe_num = task->peer_pipe_num;
    info->connecting_peer_pipe_num = task->connecting_peer_pipe_num;
    info->file_size = task->file_size;
    info->state = task->state;
    info->failure_code = task->failure_code;
    info->start_time = task->start_time;
    info->last_running_time = task->last_running_time;
    info->file_created = task->file_created;
    info->downloaded_size = task->downloaded_size;
    info->written_size = task->written_size;
}

// ---- Modes ----

int32_t pt_set_cdn_mode(P2SP_TASK *task, uint32_t mode)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    return cm_set_cdn_mode(task->connect_manager, -1, mode);
}

uint32_t pt_get_cdn_speed(P2SP_TASK *task) { return task != nullptr ? cm_get_cdn_speed(task->connect_manager) : 0; }

int32_t pt_set_origin_mode(P2SP_TASK *task, uint32_t mode)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    if (task->create_type != PT_CREATE_NEW_BY_URL)
        return SUCCESS;
    // Read before it is overwritten, because the previous mode, not the new one, decides whether a
    // query is started. A new task by URL begins in mode 1, so its first change starts one.
    const uint32_t old_mode = cm_get_origin_mode(task->connect_manager);
    cm_set_origin_mode(task->connect_manager, mode);
    return old_mode != 0 ? pt_start_query(task) : SUCCESS;
}

int32_t pt_set_origin_download_mode(P2SP_TASK *task, RESOURCE *resource)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    return cm_set_origin_download_mode(task->connect_manager, resource);
}

// ---- Notifications ----

int32_t pt_notify_file_creating_result_event(P2SP_TASK *task, int32_t created)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Any result but 1 is a failure. Either way the value leaves EG_FILE_NOT_CREATED, which ends
    // the allowance watch_idle makes for data waiting on file creation.
    task->file_created = created == 1 ? EG_FILE_CREATED : EG_FILE_CREATE_FAILED;
    return SUCCESS;
}

int32_t pt_notify_file_closing_result_event(P2SP_TASK *task, int32_t)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // The pointer is compared but not followed until it is found in the list, since the record may
    // already have been freed by release_after_close.
    const auto it = std::find(g_closing_tasks.begin(), g_closing_tasks.end(), task);
    if (it == g_closing_tasks.end())
        return EG_ERR_INVALID_INTERNAL_ARG;
    g_closing_tasks.erase(it);
    p2sp_task_free_record(task);
    return SUCCESS;
}

int32_t pt_get_file_size_after_data(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Makes pt_stop_task leave out the resource report that it would otherwise send when the hub
    // gave no answer.
    task->size_after_data = 1;
    return SUCCESS;
}

int32_t pt_is_shub_ok(P2SP_TASK *task)
{
    if (task == nullptr)
        return 1;
    // Depends on the order of the query states: whatever comes after PT_QUERY_RUNNING counts as
    // settled, even without an answer. A null task also counts as settled, so no one waits for it.
    return task->shub_answered != 0 || task->shub_state > PT_QUERY_RUNNING ? 1 : 0;
}

int32_t pt_get_excellent_filename(P2SP_TASK *task, char *buffer, uint32_t size)
{
    if (task == nullptr || buffer == nullptr || size == 0)
        return 0;
    // The name comes from a resource, so it must be terminated within the buffer and be valid as a
    // single file name. Otherwise the buffer is emptied, and the caller never sees the rejected
    // text.
    if (cm_get_excellent_filename(task->connect_manager, buffer, size) == 1 && strnlen(buffer, size) < size &&
        pt_is_valid_file_name(buffer) == 1)
        return 1;
    buffer[0] = '\0';
    return 0;
}

int32_t pt_dm_notify_buffer_recved(P2SP_TASK *task, RANGE_DATA_BUFFER *node)
{
    return vdm_dm_notify_buffer_recved(task, node);
}

int32_t pt_dm_get_data_buffer_by_range(P2SP_TASK *task, const RANGE *range, LIST *buffers)
{
    return vdm_dm_get_data_buffer_by_range(task, range, buffers);
}

int32_t pt_dm_notify_check_error_by_range(P2SP_TASK *task, const RANGE *range)
{
    return vdm_dm_notify_check_error_by_range(task, range);
}

int32_t dt_failure_exit(P2SP_TASK *task, uint32_t failure_code)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Only marks the task; its query and dispatcher run on until pt_stop_task, which then sends
    // the failure reports. Later refreshes are refused, so the code set here is not overwritten by
    // them.
    task->state = EG_TASK_STATE_FAILED;
    task->failure_code = failure_code;
    return SUCCESS;
}

int32_t dt_is_no_disk_task(P2SP_TASK *task)
{
    if (task == nullptr || task->task_kind != PT_TASK_KIND_P2SP)
        return 0;
    return dm_vod_is_no_disk_mode(task->data_manager);
}

int32_t dt_is_vod_check_data_task(P2SP_TASK *task)
{
    if (task == nullptr || task->task_kind != PT_TASK_KIND_P2SP)
        return 0;
    return dm_vod_is_check_data_mode(task->data_manager);
}

int32_t dt_dispatch_at_pipe(P2SP_TASK *task, DATA_PIPE *pipe)
{
    return task != nullptr ? ds_dispatch_at_pipe(task->dispatcher, pipe) : EG_ERR_INVALID_INTERNAL_ARG;
}

int32_t dt_start_dispatcher_immediate(P2SP_TASK *task)
{
    return task != nullptr ? ds_start_dispatcher_immediate(task->dispatcher) : EG_ERR_INVALID_INTERNAL_ARG;
}

PT_QUERY_TIMING *dt_get_res_query_report_para(P2SP_TASK *task)
{
    // Points into the task record, so it must not be kept beyond the life of the task.
    return task != nullptr ? &task->query_timing : nullptr;
}

int32_t dt_add_server_resource(void *context, const char *url, uint32_t url_len, const char *ref_url,
                               uint32_t ref_len, uint32_t is_origin, uint32_t resource_type)
{
    auto *query = static_cast<PT_QUERY_CONTEXT *>(context);
    if (query == nullptr || query->task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    P2SP_TASK *task = query->task;
    // A LAN task takes no sources from queries; the answer is still SUCCESS, so the query does not
    // see an error.
    if (task->is_lan_task != 0)
        return SUCCESS;
    // Addresses from servers go into request lines: refused when they could
    // split them.
    if (check_url(url, url_len, ref_len) != SUCCESS || pt_is_clean_text(ref_url, ref_len) == 0)
        return EG_ERR_INVALID_URL;
    if (is_origin == 0)
        return cm_add_server_resource(task->connect_manager, query->file_index, url, url_len, ref_url, ref_len,
                                      resource_type);
    if (task->task_kind != PT_TASK_KIND_P2SP)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Copied to get terminated texts, because dm_set_origin_url_info takes no lengths and the
    // referrer was checked only over its ref_len bytes.
    const std::string origin(url, url_len);
    const std::string origin_ref = ref_url != nullptr ? std::string(ref_url, ref_len) : std::string();
    dm_set_origin_url_info(task->data_manager, origin.c_str(), origin_ref.c_str());
    RESOURCE *resource = nullptr;
    const int32_t rc = cm_add_origin_server_resource(task->connect_manager, query->file_index, origin.c_str(),
                                                     url_len, origin_ref.c_str(),
                                                     static_cast<uint32_t>(origin_ref.size()), &resource);
    // The data manager is told even if the connect manager refused, in which case the resource may
    // be null; the refusal itself goes back through rc.
    dm_set_origin_resource(task->data_manager, resource);
    return rc;
}

int32_t dt_add_peer_resource(void *context, const char *peer_id, const uint8_t *gcid, uint64_t file_size,
                             uint8_t capability, uint32_t ip, uint16_t tcp_port, uint16_t udp_port, uint8_t level,
                             uint32_t source)
{
    auto *query = static_cast<PT_QUERY_CONTEXT *>(context);
    if (query == nullptr || query->task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    P2SP_TASK *task = query->task;
    uint8_t known[CID_SIZE] = {};
    // Without a gcid from the source, the task's own gcid and file size are used. The array is
    // declared outside this block because gcid points to it until the final call. If the task has
    // no gcid either, the peer is refused with -1.
    if (gcid == nullptr) {
        file_size = dm_get_file_size(task->data_manager);
        if (task->gcid_known == 0 || dm_get_shub_gcid(task->data_manager, known) != 1)
            return -1;
        gcid = known;
    }
    return cm_add_active_peer_resource(task->connect_manager, query->file_index, peer_id, gcid, file_size,
                                       capability, ip, tcp_port, udp_port, level, source);
}

// ---- Rules of the refresh ----

void pt_map_data_manager_status(int32_t status, uint32_t *state, uint32_t *failure_code)
{
    switch (status) {
    case DM_STATUS_FINISHED: *state = EG_TASK_STATE_SUCCESS; *failure_code = 0; break;
    case DM_STATUS_VOD_FINISHED: *state = EG_TASK_STATE_VOD_COMPLETE; *failure_code = 0; break;
    case DM_STATUS_RUNNING: *state = EG_TASK_STATE_RUNNING; *failure_code = 0; break;
    // Any other status is an error code in itself and becomes the failure code unchanged.
    default: *state = EG_TASK_STATE_FAILED; *failure_code = static_cast<uint32_t>(status); break;
    }
}

int32_t pt_decide_cdn_mode(uint32_t speed, uint32_t cdn_speed, int32_t enabled, int32_t enable_speed_kb,
                           int32_t disable_speed_kb)
{
    // With the mode disabled the answer is 0 and not -1, so a CDN mode that is still on gets
    // switched off.
    if (enabled == 0)
        return 0;
    int32_t mode = -1;
    // With thresholds 10 and 20, a speed of 8000 is below 10240 and gives 1. A speed of 50000 with
    // 10000 from the CDN leaves 40000, above 20480, and gives 0. A speed of 15000 gives -1.
    if (static_cast<int64_t>(speed) < static_cast<int64_t>(enable_speed_kb) * 1024)
        mode = 1;
    // Signed 64-bit values are needed because cdn_speed can exceed speed, and an unsigned
    // difference would wrap. Should both conditions hold, this later one wins.
    if (static_cast<int64_t>(speed) - static_cast<int64_t>(cdn_speed) > static_cast<int64_t>(disable_speed_kb) * 1024)
        mode = 0;
    return mode;
}

uint64_t pt_reported_downloaded_size(uint32_t state, uint64_t file_size, uint64_t downloaded, uint64_t written,
                                     int32_t complete_and_finished)
{
    const bool active = state == EG_TASK_STATE_RUNNING || state == EG_TASK_STATE_VOD_COMPLETE;
    if (!active || file_size == 0 || downloaded < file_size)
        return downloaded;
    // For a file of 1000 bytes with all 1000 downloaded but 600 written, the result is 999. It
    // becomes 1000 once the file is complete and checked, or when a VOD_COMPLETE task has written
    // all its bytes.
    if ((written >= file_size && state == EG_TASK_STATE_VOD_COMPLETE) || complete_and_finished != 0)
        return file_size;
    return file_size - 1;
}

uint32_t pt_make_detail_err_code(const PT_DETAIL_FACTS *facts)
{
    // Packs several facts into one number: the low 16 bits hold the origin's error, bits 16 to 19
    // the network kind, and the flags are added by OR. An origin error of 404 on kind 13
    // contributes 0x000D0194.
    uint32_t code = facts->diag_flags | PT_DIAG_DETAILED;
    if (facts->http_encap_state == 2)
        code |= PT_DIAG_HTTP_ENCAP;
    if (facts->has_origin != 0) {
        code |= static_cast<uint32_t>(facts->origin_err_code) & 0xFFFFu;
        // The origin is itself taken as one of the servers, so with an origin it takes more than
        // one to show that other servers were known.
        if (facts->server_res_num > 1)
            code |= PT_DIAG_SERVER_RES;
    } else if (facts->server_res_num >= 1) {
        code |= PT_DIAG_SERVER_RES;
    }
    if (facts->cdn_res_num > 0)
        code |= PT_DIAG_SHUB_USED | PT_DIAG_SERVER_RES;
    if (facts->peer_res_num > 0)
        code |= PT_DIAG_PEER_RES;
    code |= (network_kind(facts->net_type) & 0xFu) << 16;
    return code;
}

uint32_t pt_get_detail_err_code(P2SP_TASK *task)
{
    if (task == nullptr)
        return 0;
    PT_DETAIL_FACTS facts{};
    facts.diag_flags = task->diag_flags;
    settings_get_int_item("p2p.http_encap_state", &facts.http_encap_state);
    const RESOURCE *origin = cm_get_origin_resource(task->connect_manager);
    facts.has_origin = origin != nullptr ? 1 : 0;
    facts.origin_err_code = origin != nullptr ? origin->err_code : 0;
    facts.server_res_num = cm_get_server_resource_num(task->connect_manager);
    facts.cdn_res_num = cm_get_cdn_resource_num(task->connect_manager);
    facts.peer_res_num = cm_get_peer_resource_num(task->connect_manager);
    facts.net_type = mw_get_net_type();
    // The result is stored as the new diagnostic flags as well, so bits once set are carried into
    // any later call.
    task->diag_flags = pt_make_detail_err_code(&facts);
    task->failure_code = task->diag_flags;
    return task->failure_code;
}
