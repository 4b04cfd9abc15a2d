// The download-task module's operations: the handlers behind the egm_ task
// operations, the loading of the task table on a thread of its own at start,
// the one create deferred while the table loads, the module's set-up and
// close, and the steps around an engine restart.
#include "egm/download_manager/download_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "common/common/cid.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/url.h"
#include "common/interface/os_fs.h"
#include "download_engine/build/eg_interface.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/link_utils.h"
#include "egm/em_torrent_parser/torrent_parser.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/settings/em_settings.h"
#include "egm/vod_task/vod_task.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t NAME_MAX_LEN = 256;   // names and folders stay below (one-byte lengths)
constexpr uint32_t SEED_PATH_MAX = 1015;
constexpr uint32_t URL_MIN = 9;
constexpr uint32_t RESOURCE_URL_MIN = 7;
// The test in choose_files is strict, so a file of exactly 5120 bytes still counts as small and
// one of 5121 bytes is taken.
constexpr uint64_t DOWNLOAD_MANAGER_BT_SMALL_FILE = 5120;
constexpr const char *DOWNLOAD_MANAGER_PADDING_FILE = "_____padding_file";
// Chosen file indexes are kept as 16-bit numbers. This bound, applied to both the caller's list
// and the automatic choice, is what makes the narrowing in choose_files lossless.
constexpr uint32_t DOWNLOAD_MANAGER_BT_INDEX_MAX = 0xFFFE;
// Each further try puts a single digit after the stem, computed as '0' plus the try number, so the
// tries use 0 to 8. A limit above ten would run past '9' into other characters.
constexpr uint32_t NAME_TRIES = 9;
// The length counts the dot: ".mp4" is 4, and a dot with up to 13 characters behind it passes. A
// longer tail is treated as part of the name, so a dot in the middle of a title does not count as
// the start of an extension.
constexpr uint32_t DOWNLOAD_MANAGER_EXTENSION_MAX = 14;
// A result of dt_start and dt_force_start that the handlers report as success: the task was
// accepted but does not run yet.
constexpr int32_t DOWNLOAD_MANAGER_NOT_STARTED = 1729;
constexpr int32_t LOCAL_FILE_MISSING = 6162;
// Counted in sleeps of one millisecond, so dt_get_task_id_by_state holds its caller for at least
// ten seconds before it answers busy.
constexpr uint32_t ID_LIST_WAITS = 10000;
constexpr uint64_t RESERVE_FILE_SIZE = 0x100000;
// Compared with a strict "greater than", so the disk must have at least 1024 KB free, which is
// just the size of the reserve file (0x100000 bytes).
constexpr uint64_t RESERVE_FREE_MIN_KB = 1023;
// Two hex digits for each byte: 40 characters stand for 20 bytes. Buffers that hold the text as a
// C string need 41.
constexpr uint32_t DOWNLOAD_MANAGER_TCID_TEXT = 40;
constexpr uint32_t DOWNLOAD_MANAGER_RESOURCE_KIND_SERVER = 0;

// ---- Module state ----------------------------------------------------------------------------------

struct DeferredCreate {
    // At most one create waits at a time. While this is set, defer_create answers busy to the next
    // one.
    bool pending = false;
    // The id already handed to the caller. dt_run_deferred_create passes it on to dt_create, so
    // the task must end up under this number and no other.
    uint32_t reserved_id = 0;
    // The pointers in this request refer to the strings and vectors declared below it, not to the
    // caller's memory. Whoever copies or moves the record has to keep that link in mind;
    // defer_create sets the pointers once the record lies in its final place.
    t_egm_create_task req{};
    std::string path, name, url, ref_url, seed_path, tcid, gcid;
    std::vector<uint32_t> indexes;
    std::vector<uint8_t> user_data;
};

// State shared by the handlers, the scheduler pass and the loading thread. The loading thread
// touches loader_done and, outside this struct, the table and the store; the flag `locked` in the
// table decides which side may use the table at a given moment.
struct DownloadManagerModule {
    // Joinable from the start of a load until someone joins it, also after the thread has ended.
    // begin_load uses this as its sign that an earlier load has not been collected.
    std::thread loader;
    // Set by the loading thread as its last step, so that dt_join_loading_thread can join without
    // waiting for a load still under way. It starts as true because there is no load yet.
    std::atomic<bool> loader_done{true};
    // The loading thread was stopped before it finished: the table is not
    // the store's.
    bool load_cut_short = false;
    std::thread reserve;
    DeferredCreate deferred;
    // Id of the timer that will run the next scheduler pass, or 0 when none is set. It keeps
    // several requests in a row down to one pass.
    int32_t next_msg = 0;
};

DownloadManagerModule g_mod;

EM_PARA_WORD *download_manager_args(void *para) { return static_cast<EM_POST_PARA *>(para)->arg; }
uint32_t download_manager_u32(const EM_PARA_WORD &w) { return static_cast<uint32_t>(w.u64); }

// Stores the result before the signal, so that the waiting caller finds it there. The returned
// SUCCESS is the handler's own result to the frame and says nothing about the operation, whose
// outcome travels in the block. A handler must answer once on each path.
int32_t download_manager_answer(void *para, int32_t result)
{
    auto *block = static_cast<EM_POST_PARA *>(para);
    block->result = result;
    em_post_para_signal(block);
    return SUCCESS;
}

bool download_manager_locked() { return dt_table().locked.load(); }

// The length is an upper bound: the text ends at the first zero byte if one comes sooner. A null
// pointer gives an empty string, so callers that must tell "not given" from "empty" test the
// pointer themselves.
std::string text_of(const char *p, uint32_t len) { return p == nullptr ? std::string() : std::string(p, strnlen(p, len)); }

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The variable starts as the fallback and the return code is not looked at, so a key the settings
// do not fill in leaves the fallback standing.
int32_t download_manager_setting_int(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    em_settings_get_int_item(key, &value);
    return value;
}

// A derived name made valid for the file system, cut to the record's
// one-byte length (its extension kept); empty when it is no plain name.
std::string derived_name(const std::string &raw)
{
    // The buffer is zeroed and the copy stops one byte short of its end, so the text stays
    // terminated however long the raw name is.
    char buffer[EM_NAME_BUFFER] = {};
    std::memcpy(buffer, raw.data(), std::min(raw.size(), sizeof buffer - 1));
    mw_get_valid_name(buffer, sizeof buffer, nullptr);
    std::string name = buffer;
    if (name.size() >= NAME_MAX_LEN) {
        const size_t dot = name.rfind('.');
        // For a name of 300 bytes ending in ".mp4" the extension is 4 bytes, which leaves 256 - 1
        // - 4 = 251 for the stem. The result has at most 255 bytes, the largest length a one-byte
        // field holds. The cut goes through the UTF-8 helper rather than at a fixed byte, since a
        // character can take several bytes.
        const std::string ext = dot != std::string::npos && name.size() - dot <= DOWNLOAD_MANAGER_EXTENSION_MAX ? name.substr(dot) : "";
        const uint32_t keep = mw_get_sub_utf8_str_len(name.c_str(), NAME_MAX_LEN - 1 - static_cast<uint32_t>(ext.size()));
        name = name.substr(0, keep) + ext;
    }
    // The check comes after cleaning and cutting because both change the name. Callers read the
    // empty result as failure; dt_create turns it into an error that depends on the task type.
    if (!em_is_plain_component(name.c_str(), static_cast<uint32_t>(name.size())))
        return std::string();
    return name;
}

// A name also counts as used when a file with ".gd" added to it exists. Without that second test a
// new task could pick the name of a download whose data still lies under the ".gd" name.
bool file_there(const std::string &folder, const std::string &name)
{
    const std::string path = folder + "/" + name;
    return mw_file_exist(path.c_str()) != 0 || mw_file_exist((path + ".gd").c_str()) != 0;
}

// A path inside a folder (the folder itself excluded), both resolved.
bool inside_folder(const std::string &folder, const std::string &path)
{
    // weakly_canonical resolves links and ".." for the part of the path that exists and accepts a
    // tail that does not, so a target need not be there. When either path cannot be resolved the
    // answer is false, and dt_destroy then deletes nothing for it.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    // The comparison goes by whole components, not by characters. With the folder /a/b, the path
    // /a/b/c is inside and /a/bc is not, though its text begins the same. The folder itself uses
    // up all components of both paths and gives false, so a title that resolves to the save folder
    // cannot get the folder deleted.
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (t == target.end() || *b != *t)
            return false;
    }
    return t != target.end();
}

// Gives SeedPtr a deleter of a known type. The parsed torrent is then released on each early
// return of the functions that hold one.
void release_seed(EM_TORRENT_SEED_INFO *seed) { em_tp_release_seed_info(seed); }
using SeedPtr = std::unique_ptr<EM_TORRENT_SEED_INFO, decltype(&release_seed)>;

int32_t parse_seed(const std::string &path, SeedPtr *out)
{
    // On failure `out` is left as it was. On success it takes over the parsed torrent, and
    // pointers into it, such as the file array and the title, are good for as long as the owner
    // lives.
    EM_TORRENT_SEED_INFO *seed = nullptr;
    const int32_t rc = em_tp_get_seed_info(path.c_str(), download_manager_setting_int("system.encoding_mode", 2), &seed);
    if (rc != SUCCESS)
        return rc;
    out->reset(seed);
    return SUCCESS;
}

// The chosen files of a torrent: the caller's (a sorted set without repeats
// of those the torrent has) or every file but small and padding files.
int32_t choose_files(const EM_TORRENT_SEED_INFO &seed, const uint32_t *indexes, uint32_t count,
                     std::vector<uint16_t> *chosen)
{
    // The set removes repeats and sorts in one go. With six files and the request 5, 2, 5, the
    // result is 2, 5. The order matters to dt_create, which builds its sub-file list in step with
    // this one.
    std::set<uint32_t> set;
    if (indexes != nullptr) {
        if (count == 0)
            return EM_TP_ERR_NO_FILE_INDEX;
        // The count is checked before repeats are removed, so a list longer than the torrent's
        // file count is refused even if it names few different files.
        if (seed.file_num == 0 || count > seed.file_num)
            return EGM_ERR_NO_USABLE_FILE;
        for (uint32_t i = 0; i < count; ++i) {
            // An index the torrent does not have is left out without an error. The call fails when
            // no index remains, not when one is bad.
            if (indexes[i] < seed.file_num && indexes[i] <= DOWNLOAD_MANAGER_BT_INDEX_MAX)
                set.insert(indexes[i]);
        }
    } else {
        // A null list means the caller made no choice. A torrent made up of small or padding files
        // alone then leaves the set empty and is refused below, while the same files can still be
        // asked for by index.
        for (uint32_t i = 0; i < seed.file_num && i <= DOWNLOAD_MANAGER_BT_INDEX_MAX; ++i) {
            const EM_TORRENT_FILE_INFO &f = seed.file_info_array[i];
            if (f.file_size > DOWNLOAD_MANAGER_BT_SMALL_FILE && std::strncmp(f.file_name, DOWNLOAD_MANAGER_PADDING_FILE, std::strlen(DOWNLOAD_MANAGER_PADDING_FILE)) != 0)
                set.insert(i);
        }
    }
    if (set.empty())
        return EGM_ERR_NO_USABLE_FILE;
    chosen->assign(set.begin(), set.end());
    return SUCCESS;
}

}  // namespace

// ---- Eigenvalues ---------------------------------------------------------------------------------

int32_t dt_get_url_eigenvalue(const char *url, uint32_t len, uint8_t out[EIGENVALUE_SIZE])
{
    if (url == nullptr)
        return EGM_ERR_INVALID_URL;
    // "%7C" is read as "|", in a copy of the caller's text.
    std::string u = text_of(url, len);
    // The search goes on one place after the replaced text, where the new "|" ends. The match is
    // exact, so "%7c" with a small c stays as it is and gives another eigenvalue. The length check
    // below measures the text after this step.
    for (size_t at = u.find("%7C"); at != std::string::npos; at = u.find("%7C", at + 1))
        u.replace(at, 3, "|");
    if (u.size() < URL_MIN)
        return EGM_ERR_INVALID_URL;
    static const char *const parsed[] = {"http://", "ftp://", "https://", "HTTP://", "FTP://", "HTTPS://"};
    static const char *const taken[] = {"ed2k://", "ED2K://", "gale://", "GALE://"};
    bool ok = false;
    // These schemes must also parse as a URL. Those in the second list are accepted by their
    // prefix alone, because their content is not an ordinary host and path.
    for (const char *p : parsed) {
        if (starts_with(u, p)) {
            URL_OBJECT obj;
            if (u.size() >= TS_URL_MAX || mw_url_to_object(u.c_str(), static_cast<uint32_t>(u.size()), &obj) != 0)
                return EGM_ERR_INVALID_URL;
            ok = true;
        }
    }
    for (const char *p : taken)
        ok = ok || starts_with(u, p);
    if (!ok)
        return EGM_ERR_INVALID_URL;
    // A cloud link may end in a short "&n=" part, which is left out of the eigenvalue. The tail
    // may have at most 5 bytes: "&n=ab" is cut off, "&n=abc" has 6 and stays. Two links that
    // differ just in such a tail therefore count as the same download.
    size_t used = u.size();
    const size_t cloud = u.find("/download?fid=");
    if (cloud != std::string::npos) {
        const size_t n = u.find("&n=", cloud);
        if (n != std::string::npos && u.size() - n < 6)
            used = n;
    }
    uint32_t hash = 0;
    int32_t sum = 0;
    // The key is made of the length, a hash and a sum over the same bytes. `out` is not touched
    // before both have succeeded, so on an error the caller's buffer keeps its old content.
    if (mw_get_url_hash_value(u.data(), static_cast<uint32_t>(used), &hash) != 0 ||
        mw_get_url_sum(u.data(), static_cast<uint32_t>(used), &sum) != 0)
        return EGM_ERR_NO_EIGENVALUE;
    // The three numbers fill the first 12 bytes in little-endian order. The rest must be zero,
    // since the key is handled at its full size and leftover bytes would make equal URLs differ.
    std::memset(out, 0, EIGENVALUE_SIZE);
    le_put32(out, static_cast<uint32_t>(used));
    le_put32(out + 4, hash);
    le_put32(out + 8, static_cast<uint32_t>(sum));
    return SUCCESS;
}

int32_t dt_get_cid_eigenvalue(const char *text, uint8_t out[EIGENVALUE_SIZE])
{
    // The scan stops at 40 characters, so text that is not terminated can be passed if it has at
    // least that many. Shorter text is refused before conversion.
    if (text == nullptr || strnlen(text, DOWNLOAD_MANAGER_TCID_TEXT) < DOWNLOAD_MANAGER_TCID_TEXT || mw_string_to_cid(text, out) < 0)
        return EGM_ERR_NO_EIGENVALUE;
    return SUCCESS;
}

// ---- Create ------------------------------------------------------------------------------------------

int32_t dt_create(const t_egm_create_task *req, const DT_CREATE_OPTIONS &opt, uint32_t *task_id)
{
    // Works in two halves. Up to the name search the request is checked and copied into a new task
    // and its parts, and a refusal needs no clean-up. After that the id, store record, table,
    // indexes, cache and order list are taken in turn, and each failure undoes what came before
    // it. A new check belongs in the first half. On success, and when the same task exists
    // already, *task_id is filled.
    DT_TABLE &t = dt_table();
    uint32_t type = req->type;
    if (type > EGM_TASK_LAN)
        return EGM_ERR_UNSUPPORTED_TASK;
    // no_disk counts for VOD creates alone. For other tasks the request's value is ignored, so the
    // folder and free-space checks below still apply to them.
    const bool no_disk = opt.vod && req->no_disk != 0;
    auto task = std::make_unique<TASK>();
    TASK_INFO &info = task->info;
    FULL_TASK_INFO full;

    // The save folder.
    if (req->path != nullptr) {
        // The length the caller gives is tested as well as the text, so a long buffer with a short
        // string in it is refused too. Below 256 the length fits the one-byte field of the record.
        full.path = text_of(req->path, req->path_len);
        if (full.path.empty() || req->path_len >= NAME_MAX_LEN)
            return EGM_ERR_NO_FOLDER;
    } else {
        char folder[EM_SETTINGS_BUFFER] = "";
        em_get_download_path_imp(folder);
        full.path = folder;
        if (full.path.empty() || full.path.size() >= NAME_MAX_LEN)
            return EGM_ERR_NO_FOLDER;
    }
    // Looked up for the default folder as well as a given one. The folder is not created here; one
    // that is missing is an error.
    if (!no_disk && mw_dir_exist(full.path.c_str()) == 0)
        return EGM_ERR_NO_FOLDER;

    // A given name: up to its first zero byte, one plain file name.
    const bool name_given = req->file_name != nullptr;
    if (name_given) {
        if (req->file_name_len == 0 || req->file_name_len >= NAME_MAX_LEN)
            return EGM_ERR_NO_FILE_NAME;
        full.name = text_of(req->file_name, req->file_name_len);
        if (!em_is_plain_component(full.name.c_str(), static_cast<uint32_t>(full.name.size())))
            return EGM_ERR_NO_FILE_NAME;
        // Marks the name as the caller's choice. The later search for a free name does not alter
        // such a name, it refuses the create instead.
        info.flags |= TF_NAME_SETTLED;
    }

    uint64_t size = req->file_size;
    std::string derived;
    int32_t rc = SUCCESS;
    if (type == EGM_TASK_BT) {
        if (req->seed_path == nullptr || req->seed_path_len == 0 || req->seed_path_len > SEED_PATH_MAX)
            return EGM_ERR_INVALID_TORRENT_PATH;
        full.seed_path = text_of(req->seed_path, req->seed_path_len);
        SeedPtr seed(nullptr, release_seed);
        rc = parse_seed(full.seed_path, &seed);
        if (rc != SUCCESS)
            return rc;
        rc = choose_files(*seed, req->file_indexes, req->file_index_count, &full.file_indexes);
        if (rc != SUCCESS)
            return rc;
        // The caller's size is dropped for a torrent: the task's size is the sum over the chosen
        // files. Choosing files of 6000 and 10000 bytes gives 16000, whatever else the torrent
        // holds.
        size = 0;
        for (uint16_t index : full.file_indexes) {
            BT_SUB_FILE sub;
            sub.file_index = index;
            sub.file_size = seed->file_info_array[index].file_size;
            size += sub.file_size;
            full.sub_files.push_back(sub);
        }
        info.bt_file_count = seed->file_num;
        // The info hash is the key, and the chosen files play no part in it. A second create for
        // the same torrent with other files is therefore answered as an existing task.
        std::memcpy(info.eigenvalue, seed->info_hash, EIGENVALUE_SIZE);
        derived.assign(seed->title_name, seed->title_name_len);
        // For a torrent these two fields have another meaning than for other types: url_len is the
        // number of chosen files and ref_len is the length of the torrent's path. Code that reads
        // the record must look at the type first.
        info.url_len = static_cast<uint16_t>(full.file_indexes.size());
        info.ref_len = static_cast<uint16_t>(full.seed_path.size());
        info.flags = static_cast<uint16_t>((info.flags & ~TF_TYPE_MASK) | type);
    } else {
        if (type == EGM_TASK_URL || type == EGM_TASK_EMULE || type == EGM_TASK_LAN) {
            if (req->url == nullptr || req->url_len == 0 || req->url_len >= TS_URL_MAX)
                return EGM_ERR_INVALID_URL;
            full.url = text_of(req->url, req->url_len);
            // Scheme letters in capitals are stored in lower case.
            for (const char *scheme : {"HTTP", "GALE", "ED2K"}) {
                if (starts_with(full.url, scheme)) {
                    for (size_t i = 0; i < 4; ++i)
                        full.url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(full.url[i])));
                }
            }
            // A link of this scheme wraps another one. One slash at the end is taken off a copy
            // before unwrapping. If an ed2k link is inside, it replaces the URL and the task
            // changes type; with any other content the wrapped form stays as the task's URL, and
            // its eigenvalue is made from that form.
            if (type == EGM_TASK_URL && starts_with(full.url, "gale://")) {
                std::string link = full.url;
                if (!link.empty() && link.back() == '/')
                    link.pop_back();
                std::string plain;
                if (!em_unwrap_gale_url(link.c_str(), static_cast<uint32_t>(link.size()), &plain))
                    return EGM_ERR_INVALID_URL;
                if (starts_with(plain, "ed2k://")) {
                    full.url = plain;
                    type = EGM_TASK_EMULE;
                }
            }
            if (full.url.size() >= TS_URL_MAX)
                return EGM_ERR_INVALID_URL;
        }
        // Written after the unwrapping above, since that step can change the type. The mask clears
        // just the type bits, so the mark for a given name survives.
        info.flags = static_cast<uint16_t>((info.flags & ~TF_TYPE_MASK) | type);
        switch (type) {
        case EGM_TASK_URL:
        case EGM_TASK_EMULE:
            rc = dt_get_url_eigenvalue(full.url.c_str(), static_cast<uint32_t>(full.url.size()), info.eigenvalue);
            break;
        case EGM_TASK_TCID:
        case EGM_TASK_LAN:
            // A LAN task is identified by its content id, not by its URL. That is why
            // dt_set_task_url can exchange the URL without touching the index.
            rc = dt_get_cid_eigenvalue(req->tcid, info.eigenvalue);
            break;
        case EGM_TASK_GCID:
            // A task of this type needs both ids: the TCID goes into the parts and the GCID
            // becomes the key. The size has to come from the caller, as 0 stands for unknown.
            if (req->tcid == nullptr || strnlen(req->tcid, DOWNLOAD_MANAGER_TCID_TEXT) < DOWNLOAD_MANAGER_TCID_TEXT ||
                mw_string_to_cid(req->tcid, full.tcid) != 0)
                return EGM_ERR_INVALID_TCID;
            if (size == 0)
                return EGM_ERR_SIZE_UNKNOWN;
            info.flags |= TF_HAS_TCID;
            rc = dt_get_cid_eigenvalue(req->gcid, info.eigenvalue);
            break;
        default: {  // a local file
            if (!name_given)
                return EGM_ERR_NO_FILE_NAME;
            if (mw_file_exist((full.path + "/" + full.name).c_str()) == 0)
                return LOCAL_FILE_MISSING;
            // The key of a local file is the number made from folder and name, so the same file
            // cannot be added twice. The file must exist at this point because the task starts out
            // finished.
            le_put32(info.eigenvalue, dt_file_name_eigenvalue(full.path, full.name));
            break;
        }
        }
        if (rc != SUCCESS)
            return rc;
        // Links of this kind carry the file size in their text. It is read when the caller gave
        // none, which lets the free-space check below work before anything is downloaded.
        if (type == EGM_TASK_URL && size == 0) {
            uint8_t gcid[CID_SIZE];
            uint8_t cid[CID_SIZE];
            char vod_name[EM_NAME_BUFFER];
            uint64_t vod_size = 0;
            if (mw_parse_lumo_vod_url(full.url.c_str(), 0, gcid, cid, &vod_size, vod_name, sizeof vod_name) == 0)
                size = vod_size;
        }
        // Here the TCID is an extra. One that is missing, of the wrong length or not convertible
        // is passed over, and the task is created without the flag. For the types keyed by it the
        // same text would be an error.
        if ((type == EGM_TASK_URL || type == EGM_TASK_EMULE) && req->tcid != nullptr &&
            strnlen(req->tcid, DOWNLOAD_MANAGER_TCID_TEXT) == DOWNLOAD_MANAGER_TCID_TEXT && mw_string_to_cid(req->tcid, full.tcid) == 0)
            info.flags |= TF_HAS_TCID;
        if (req->ref_url != nullptr && req->ref_len != 0) {
            if (req->ref_len >= TS_URL_MAX)
                return EGM_ERR_INVALID_URL;
            full.ref_url = text_of(req->ref_url, req->ref_len);
            if (!full.ref_url.empty())
                info.flags |= TF_HAS_REF;
        }
        if (type == EGM_TASK_URL || type == EGM_TASK_EMULE || type == EGM_TASK_LAN) {
            const char *found = em_get_file_name_from_url(full.url.c_str(), static_cast<uint32_t>(full.url.size()));
            derived = found != nullptr ? found : "";
        } else if (type == EGM_TASK_TCID) {
            derived = text_of(req->tcid, DOWNLOAD_MANAGER_TCID_TEXT);
        } else if (type == EGM_TASK_GCID) {
            derived = text_of(req->gcid, DOWNLOAD_MANAGER_TCID_TEXT);
        }
        info.url_len = static_cast<uint16_t>(full.url.size());
        info.ref_len = static_cast<uint16_t>(full.ref_url.size());
    }
    if (!name_given) {
        full.name = derived_name(derived);
        if (full.name.empty())
            return type == EGM_TASK_URL || type == EGM_TASK_EMULE || type == EGM_TASK_LAN ? EGM_ERR_INVALID_URL
                                                                                             : EGM_ERR_NO_FILE_NAME;
    }
    // The check takes kilobytes: 5120 bytes become 5. An unknown size of 0 cannot be checked, and
    // a task that writes nothing to disk needs no check.
    if (size != 0 && !no_disk) {
        rc = mw_check_enough_free_disk(full.path.c_str(), size >> 10);
        if (rc != SUCCESS)
            return rc;
    }
    if (req->user_data != nullptr && req->user_data_len != 0) {
        // The limit applies to the packed form, which is what the record stores, and not to the
        // length the caller passed.
        full.user_data = user_data_make(req->user_data, req->user_data_len);
        if (full.user_data.size() > TS_USER_DATA_MAX)
            return EGM_ERR_USER_DATA_INVALID;
        info.flags |= TF_HAS_USER_DATA;
    }

    // A task that downloads the same already exists.
    if (TASK *existing = dt_index_find(type, info.eigenvalue)) {
        *task_id = existing->id();
        // The same data is already there as a VOD cache task. It is turned into an ordinary
        // download instead of being refused, and the call succeeds with the old id. In all other
        // cases the id is still filled in, but the result says that the task exists.
        if (!opt.vod && existing->is_vod_id() && existing->vod_mode_on == 0 && !existing->no_disk()) {
            // Read before the mode changes, since it describes the task as it was counted. A
            // running task leaves the VOD count when it becomes a download; the test for more than
            // 0 keeps that count from going below zero.
            const bool running = dt_is_running(existing);
            rc = dt_set_download_mode(existing, 1, -1);
            if (rc != SUCCESS)
                return rc;
            if (existing->info.state() == EGM_STATE_PAUSED)
                dt_set_state(existing, EGM_STATE_WAITING);
            if (running && t.running_vod > 0)
                --t.running_vod;
            return SUCCESS;
        }
        return EGM_ERR_TASK_EXISTS;
    }
    // The same content can hide behind different URLs. When the TCID is known, it is looked up
    // first among tasks created by TCID and then in the map of URL tasks that came with one. The
    // URL's own eigenvalue, tested above, would not find either.
    if (type == EGM_TASK_URL && (info.flags & TF_HAS_TCID) != 0) {
        EIGENVALUE key;
        std::memcpy(key.data(), full.tcid, EIGENVALUE_SIZE);
        const TASK *same = dt_index_find(EGM_TASK_TCID, full.tcid);
        if (same == nullptr || same->type() != EGM_TASK_TCID) {
            auto it = t.url_tcids.find(key);
            same = it != t.url_tcids.end() ? dt_find_exact(it->second) : nullptr;
        }
        if (same != nullptr) {
            *task_id = same->id();
            return EGM_ERR_TASK_EXISTS;
        }
    }

    // A file name nobody else writes: a derived name tries up to nine
    // others (movie.mp4, movie0.mp4, movie1.mp4, ...).
    uint32_t name_eigen = dt_file_name_eigenvalue(full.path, full.name);
    // A name the caller chose, a torrent's or a local file's is not varied. Another task that
    // writes it means refusal. Files on disk are not looked at here, since a local file has to
    // exist.
    if (name_given || type == EGM_TASK_BT || type == EGM_TASK_LOCAL_FILE) {
        if (dt_name_taken(name_eigen, nullptr))
            return EGM_ERR_NO_FILE_NAME_FREE;
    } else {
        const std::string original = full.name;
        const size_t dot = original.rfind('.');
        const bool has_ext = dot != std::string::npos && original.size() - dot <= DOWNLOAD_MANAGER_EXTENSION_MAX;
        // Each try starts from the original stem, so the names go movie0, movie1 and not movie0,
        // movie01. A name without a short extension gets its digit at the very end.
        const std::string stem = has_ext ? original.substr(0, dot) : original;
        const std::string ext = has_ext ? original.substr(dot) : std::string();
        uint32_t tries = 0;
        // A candidate has to be free both among the tasks and on disk: a task may not have written
        // its file yet, and a file may belong to no task. The original name and nine others are
        // tested; if all ten are in use, the create fails.
        while (dt_name_taken(name_eigen, nullptr) || file_there(full.path, full.name)) {
            if (tries == NAME_TRIES)
                return EGM_ERR_NO_FILE_NAME_FREE;
            full.name = stem + static_cast<char>('0' + tries) + ext;
            if (full.name.size() >= NAME_MAX_LEN)
                return EGM_ERR_NO_FILE_NAME_FREE;
            name_eigen = dt_file_name_eigenvalue(full.path, full.name);
            ++tries;
        }
    }
    info.name_eigenvalue = name_eigen;
    // The casts lose nothing, because folder and name were each kept below 256 bytes on all paths
    // to this point.
    info.path_len = static_cast<uint8_t>(full.path.size());
    info.name_len = static_cast<uint8_t>(full.name.size());
    info.user_data_len = static_cast<uint32_t>(full.user_data.size());
    info.file_size = size;
    if (no_disk)
        info.flags |= TF_NO_DISK;

    // The state it starts in.
    const uint32_t now = dt_now_s();
    // A local file has nothing to download. It begins in the finished state with equal start and
    // finish times, and further down it is left out of the order list.
    if (type == EGM_TASK_LOCAL_FILE) {
        info.start_time = info.finish_time = now;
        info.flags = static_cast<uint16_t>((info.flags & ~TF_STATE_MASK) | (EGM_STATE_SUCCESS << 4));
    } else {
        const uint32_t state = req->create_paused != 0 ? EGM_STATE_PAUSED : EGM_STATE_WAITING;
        info.flags = static_cast<uint16_t>((info.flags & ~TF_STATE_MASK) | (state << 4));
    }

    // The id, the store record, the indexes.
    uint32_t id = opt.reserved_id;
    // An id reserved by defer_create belongs to a create that was already answered, so a failure
    // here must not hand it back. The counter goes down just for an id taken in this call.
    const bool newly_taken = id == 0;
    if (newly_taken) {
        rc = dt_take_id(opt.vod, &id);
        if (rc != SUCCESS)
            return rc;
    }
    info.task_id = id;
    // The table's task gets a copy of the parts; the local one is still needed for the store
    // record and the TCID map below.
    task->full = std::make_unique<FULL_TASK_INFO>(full);
    auto undo_id = [newly_taken] {
        if (newly_taken)
            dt_lower_counter();
    };
    // The record is written before the task enters the table. If this fails, the table has not
    // changed and giving back the id is enough.
    rc = ts_append(task.get(), full);
    if (rc != SUCCESS) {
        undo_id();
        return rc;
    }
    // dt_insert takes over the task when it succeeds, which empties the owning pointer. The plain
    // pointer is kept for the steps that follow.
    TASK *raw = task.get();
    rc = dt_insert(task);
    if (rc != SUCCESS) {
        ts_mark_deleted(raw);
        undo_id();
        return rc;  // the task was not taken: `task` still owns it
    }
    // Takes back everything done since the append. The steps that read the task come before
    // dt_remove, which takes it out of the table, and the id goes last. The failure of
    // dt_index_add right below has its own shorter version, because no index holds the task yet.
    auto undo = [&](int32_t code) {
        ts_mark_deleted(raw);
        dt_index_remove(raw);
        dt_name_remove(raw);
        dt_remove(raw);
        undo_id();
        return code;
    };
    rc = dt_index_add(raw);
    if (rc != SUCCESS) {
        ts_mark_deleted(raw);
        dt_remove(raw);
        undo_id();
        return rc;
    }
    dt_name_add(raw);
    if (type == EGM_TASK_URL && (raw->info.flags & TF_HAS_TCID) != 0) {
        EIGENVALUE key;
        std::memcpy(key.data(), full.tcid, EIGENVALUE_SIZE);
        t.url_tcids.emplace(key, id);
    }
    rc = dt_cache_add(raw);
    if (rc != SUCCESS)
        return undo(rc);
    // The order list holds tasks that still have something to do. no_waiting is cleared when the
    // new task waits, so that the next pass does not skip the search for a task to start.
    if (type != EGM_TASK_LOCAL_FILE) {
        rc = dt_order_append(raw);
        if (rc != SUCCESS)
            return undo(rc);
        if (raw->info.state() == EGM_STATE_WAITING)
            t.no_waiting = false;
    }
    *task_id = id;
    return SUCCESS;
}

// ---- Destroy and recover ---------------------------------------------------------------------------------

int32_t dt_destroy(TASK *task, bool with_files)
{
    // The engine is stopped and its task deleted before the files are touched, so that it no
    // longer writes to what is about to be removed.
    if (dt_is_running(task)) {
        dt_running_remove(task->id());
        if (task->engine_id != 0) {
            ieg_stop_task(task->engine_id);
            ieg_delete_task(task->engine_id);
        }
        task->engine_id = 0;
    }
    dt_close_task_file(task);
    // The folder, name and torrent path are read before the record is marked as deleted, because
    // the file clean-up below still needs them. If they cannot be read, the task goes and its
    // files stay.
    FULL_TASK_INFO full;
    const int32_t parts_rc = dt_get_parts(task, &full);
    int32_t rc = ts_mark_deleted(task);
    // A record that is not found is no reason to keep the task. Any other failure ends the call
    // with the task still in the table, though already stopped, and with its files untouched.
    if (rc != SUCCESS && rc != EGM_ERR_NO_SUCH_EIGENVALUE)
        return rc;
    if (with_files && parts_rc == SUCCESS) {
        if (task->type() != EGM_TASK_BT) {
            if (!full.name.empty())
                ieg_remove_tmp_file(full.path.c_str(), full.name.c_str());
        } else {
            SeedPtr seed(nullptr, release_seed);
            // The torrent file itself is needed to know the title and the layout. If it can no
            // longer be parsed, no data is deleted, but the task is still removed.
            if (parse_seed(full.seed_path, &seed) == SUCCESS) {
                const std::string title(seed->title_name, seed->title_name_len);
                const std::string base = full.path + "/" + title;
                // Only what lies inside the task's save folder is deleted.
                if (inside_folder(full.path, base))
                    mw_delete_dir(base.c_str());
                // When the first file has no folder part, the data lies directly in the save
                // folder. Its working files then stand beside other downloads, named after the
                // title or the info hash in hex, and have to be deleted one by one.
                const bool flat = seed->file_num != 0 && seed->file_info_array[0].file_path_len == 0;
                if (flat) {
                    char hex[DOWNLOAD_MANAGER_TCID_TEXT + 1] = {};
                    str2hex(seed->info_hash, EIGENVALUE_SIZE, hex, sizeof hex);
                    const std::string hash = full.path + "/" + hex;
                    for (const std::string &p : {base + ".gd", base + ".gd.cfg", hash + ".tmp", hash + ".tmp.cfg"}) {
                        if (inside_folder(full.path, p))
                            mw_delete_file(p.c_str());
                    }
                }
            }
        }
    }
    // Index and name entries are removed while the task is still there, and dt_remove comes last.
    // The task pointer must not be used after this call.
    dt_index_remove(task);
    dt_name_remove(task);
    task->bt_running.reset();
    dt_remove(task);
    return SUCCESS;
}

void dt_recover(TASK *task)
{
    dt_set_deleted(task, false);
    // A finished task does not belong in the order list, so it is brought back without joining it.
    // Any other is added at the end, not at its former place.
    if (task->info.stored_state() != EGM_STATE_SUCCESS)
        dt_order_append(task);
}

// ---- Small steps ------------------------------------------------------------------------------------------

namespace {

int32_t on_next(const MSG_INFO *, int32_t errcode, int16_t, uint32_t, int32_t msgid)
{
    // An answer for a timer that is not the current one is ignored. The id is cleared before the
    // pass runs, so that a dt_post_next during the pass can set a new timer. A result other than a
    // timeout clears the id and starts no pass.
    if (msgid != g_mod.next_msg)
        return SUCCESS;
    g_mod.next_msg = 0;
    if (errcode == MSG_RESULT_TIMEOUT)
        dt_scheduler();
    return SUCCESS;
}

// A std::thread that is still joinable may be neither assigned over nor destroyed; either ends the
// program. So this runs before a new reserve thread starts and before the module closes.
void join_reserve()
{
    if (g_mod.reserve.joinable())
        g_mod.reserve.join();
}

// Keeps 1 MiB of the disk for the task manager's own files: deleted at
// start when the disk is full (em_init).
void start_reserve_file()
{
    join_reserve();
    // The folder is fetched on the calling thread and captured as a copy, so the new thread
    // depends on no text that might change or go away while it runs.
    const std::string folder = em_get_system_path();
    g_mod.reserve = std::thread([folder] {
        if (folder.empty())
            return;
        uint64_t free_kb = 0;
        if (mw_get_free_disk(folder.c_str(), &free_kb) != SUCCESS || free_kb <= RESERVE_FREE_MIN_KB)
            return;
        const std::string path = folder + "/" + EM_DISK_RESERVE_FILE;
        // A reserve file that is already there is left alone, so the mebibyte is written once and
        // not at each start.
        if (path.size() > 1024 || mw_file_exist(path.c_str()) != 0)
            return;
        int32_t fd = -1;
        if (mw_open_ex(path.c_str(), MW_FILE_CREATE, &fd) != SUCCESS)
            return;
        const std::vector<uint8_t> zeros(RESERVE_FILE_SIZE, 0);
        uint32_t written = 0;
        mw_write(fd, zeros.data(), static_cast<uint32_t>(zeros.size()), &written);
        mw_close_ex(fd);
    });
}

// Reads the table; on failure the backup is brought back and read (a store
// without a backup keeps the tasks that loaded).
void load_table()
{
    DT_TABLE &t = dt_table();
    // Each round either ends the load or goes back to the backup and reads again. The limit stops
    // a backup that is damaged too from being restored without end.
    for (int round = 0; round < 4; ++round) {
        uint32_t loaded = 0;
        const int32_t rc = dt_load_records(&loaded);
        // The loading thread did not clear this flag itself, so someone asked it to stop. It
        // leaves at once, without judging the store by a table that is half read.
        if (!t.locked.load())
            return;
        // Damage shows in two ways: reading fails outright, or it succeeds and leaves a damage
        // position behind. Both lead to the backup if there is one.
        const bool damaged = rc != SUCCESS || ts_state().damage_at != 0;
        if (!damaged || !ts_backup_exists()) {
            // What loaded stays (without a backup, also after damage). The
            // order list keeps the ids it can and the tasks it misses join
            // its end: a destroy marks its record at once and the list is
            // written by the next pass, so after a crash in between the list
            // names a task that is gone. That is no damage, and going back
            // to the backup for it would lose every operation since.
            dt_order_load(true);
            ts_cut_at_damage();
            // With no task loaded, the stored counter goes back to 0. An id reserved during the
            // load is not lost by that, since dt_run_deferred_create raises the counter past it.
            if (loaded == 0)
                ts_write_counter(0);
            return;
        }
        // What the damaged store gave is thrown away first, or its tasks would mix with those of
        // the backup.
        dt_table_clear();
        uint32_t counter = 0;
        if (!ts_recover() || ts_open() != SUCCESS)
            break;
        ts_read_counter(&counter);
        // The larger value wins. The backup may be older than the counter in memory, and a create
        // deferred during the load may have taken an id since; the smaller number could give that
        // id out twice.
        dt_set_counter(std::max(counter, dt_read_counter()));
    }
    // Nothing usable: a fresh store (the damaged one was kept as ".old").
    dt_table_clear();
    ts_open();
    ts_write_counter(dt_read_counter());
}

void loading_thread()
{
    load_table();
    DT_TABLE &t = dt_table();
    // Still locked means the load ran to its end. The remaining steps come before the flag is
    // cleared, because from that moment handlers on the other thread use the table and the store.
    if (t.locked.load()) {
        dt_load_vod_extras();
        ts_close();
        t.locked.store(false);
    }
    // Set also after a load that was cut short. It follows the unlock, so once it reads true this
    // thread no longer touches shared data and a join returns quickly.
    g_mod.loader_done.store(true);
}

void stop_loading_thread()
{
    if (!g_mod.loader.joinable())
        return;
    // A thread that has already finished is just joined, and its table counts as complete.
    // Otherwise load_cut_short is recorded, so that dt_clear does not write a partial table over
    // the stored one, and clearing `locked` tells the loader to stop.
    if (!g_mod.loader_done.load()) {
        g_mod.load_cut_short = true;
        dt_table().locked.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_mod.loader.join();
}

// A fresh record takes the place of the old one, which clears the pending flag and frees the
// copied texts together.
void drop_deferred() { g_mod.deferred = DeferredCreate(); }

}  // namespace

void dt_join_loading_thread()
{
    // Called at the start of each pass. It joins a loader that reports it is done and otherwise
    // returns at once, so a long load does not hold up the pass. The reserve file is written from
    // here, after the load, and not during it.
    if (g_mod.loader.joinable() && g_mod.loader_done.load()) {
        g_mod.loader.join();
        start_reserve_file();
    }
}

void dt_post_next()
{
    // A timer that is already set covers this request too. Five creates in a row lead to one pass.
    // The pass runs from the timer, so the handler can answer its caller first.
    if (g_mod.next_msg != 0)
        return;
    em_start_timer(on_next, 1, 0, 0, nullptr, &g_mod.next_msg);
}

void dt_wake_network() { em_is_net_ok(1); }

// ---- Module steps ---------------------------------------------------------------------------------------------

int32_t init_download_manager_module()
{
    // Puts back what an earlier run of the module may have left. The result of the table set-up is
    // returned at the end, after the flags have been set in any case.
    g_mod.next_msg = 0;
    g_mod.load_cut_short = false;
    drop_deferred();
    const int32_t rc = dt_table_setup();
    dt_table().path_correction = false;
    dt_table().locked.store(false);
    return rc;
}

int32_t uninit_download_manager_module()
{
    // The order matters: first no further pass may start, then the loading and reserve threads are
    // joined and pending deletions awaited. The table is torn down after all who might still use
    // it have ended.
    if (g_mod.next_msg != 0) {
        em_cancel_timer(g_mod.next_msg);
        g_mod.next_msg = 0;
    }
    stop_loading_thread();
    drop_deferred();
    join_reserve();
    dt_wait_deletions();
    dt_table_teardown();
    return SUCCESS;
}

namespace {

// Readies a load: false while the thread of an earlier one is not joined
// yet. The table is locked here, before the load starts, so that no
// handler runs against a table about to be filled.
bool begin_load()
{
    if (g_mod.loader.joinable())
        return false;
    // The store is closed on this thread before the load begins, so a handle opened here is not
    // used by two threads.
    ts_close();
    dt_table().locked.store(true);
    g_mod.loader_done.store(false);
    g_mod.load_cut_short = false;
    return true;
}

}  // namespace

int32_t dt_load_tasks()
{
    if (!begin_load())
        return SUCCESS;
    // The std::thread constructor throws when the system gives no thread. The lock set by
    // begin_load is then taken back; otherwise every handler would answer busy for good, since no
    // loader would clear it.
    try {
        g_mod.loader = std::thread(loading_thread);
    } catch (...) {
        g_mod.loader_done.store(true);
        dt_table().locked.store(false);
        return MW_ERR_INTERNAL;
    }
    return SUCCESS;
}

int32_t dt_load_tasks_here()
{
    // The same load on the calling thread, finished when the call returns. No thread is left to
    // join, so dt_join_loading_thread does nothing afterwards and the reserve file is not started
    // by it.
    if (begin_load())
        loading_thread();
    return SUCCESS;
}

int32_t dt_is_loading() { return download_manager_locked() ? 1 : 0; }

int32_t dt_clear()
{
    // The loader is stopped first, as everything below uses the table it fills. A create that is
    // still deferred is dropped.
    stop_loading_thread();
    drop_deferred();
    join_reserve();
    // A table that was cut short lacks tasks of the store. Saving its running ids, order or
    // records would replace complete lists with partial ones, so all writing is skipped and the
    // stored state stays as it was.
    if (!g_mod.load_cut_short) {
        ts_write_counter(dt_read_counter());
        // Written before the tasks are stopped, because stopping takes them out of the running
        // list. In the other order the list would be saved empty, and dt_start_stored_running
        // would find nothing to start next time.
        dt_write_running_ids(true);
        dt_table().running_loaded = false;
        dt_order_save();
        dt_stop_all_running();
        dt_save();
    }
    dt_wait_deletions();
    ts_close();
    dt_table_clear();
    return SUCCESS;
}

int32_t dt_clear_running_tasks_before_restart_eg()
{
    // While the table loads, this module has no running tasks to bring to rest and the table is
    // not to be touched.
    if (download_manager_locked())
        return SUCCESS;
    // The same order as in dt_clear: the running ids are saved while there still are running
    // tasks. The table itself is kept, and notifications stay off until a pass finds the network
    // usable again.
    dt_write_running_ids(true);
    dt_order_save();
    dt_stop_all_running();
    dt_table().notify_on = false;
    dt_save();
    return SUCCESS;
}

void dt_run_deferred_create()
{
    DeferredCreate &d = g_mod.deferred;
    // Called both by each pass and by dt_create_task, whichever comes first after the load. A
    // second call finds nothing pending.
    if (!d.pending || download_manager_locked())
        return;
    DeferredCreate taken = std::move(d);
    drop_deferred();
    // The counter passes the reserved id, whatever loading found.
    const uint32_t reserved = taken.reserved_id & (EGM_TASK_ID_LIMIT - 1);
    if (dt_read_counter() < reserved) {
        dt_set_counter(reserved);
        ts_write_counter(reserved);
    }
    t_egm_create_task req = taken.req;
    req.no_disk = 0;
    DT_CREATE_OPTIONS opt;
    // Makes dt_create use the id the caller already has instead of taking a new one. The caller
    // was answered when the create was deferred, so the result here just decides whether the
    // network is woken.
    opt.reserved_id = taken.reserved_id;
    uint32_t id = 0;
    if (dt_create(&req, opt, &id) == SUCCESS)
        dt_wake_network();
}

int32_t dt_scheduler()
{
    DT_TABLE &t = dt_table();
    dt_join_loading_thread();
    // in_pass keeps a pass from starting inside another one, for example when a step below leads
    // back here. While the table is locked, the pass stops after its attempt to join the loader.
    if (t.locked.load() || t.in_pass)
        return SUCCESS;
    t.in_pass = true;
    // Paths are corrected before the deferred create adds its task, so the correction covers the
    // tasks that were there before it and not the new one. dt_create_task keeps the same order.
    if (t.path_correction)
        dt_correct_paths();
    dt_run_deferred_create();
    // Running tasks are brought up to date before new ones start, so that places freed by finished
    // or stopped tasks can be filled in the same pass.
    dt_update_running();
    dt_clear_dead();
    if (dt_net_usable()) {
        // The tasks that ran at the last close are started before the waiting ones, which gives
        // them first claim on the running places. running_loaded keeps this from being repeated on
        // later passes.
        if (em_is_task_auto_start() != 0 && !t.running_loaded && !t.locked.load())
            dt_start_stored_running();
        t.notify_on = true;
        dt_start_next_waiting();
    }
    // Saving comes after all the changes of the pass, so one round of writes covers them. The sync
    // follows the writes it is meant to bring to disk.
    dt_write_running_ids();
    dt_order_save();
    dt_save();
    ts_sync();
    const uint32_t now = dt_now_ms();
    // Comes before the compaction test, which asks for a closed store. A store closed just now can
    // be compacted in this same pass if it has been idle long enough.
    ts_close_if_idle(now);
    DT_STORE &s = ts_state();
    // Compaction needs a quiet time: no task running, the store closed and in need of it, and no
    // access for the idle limit. The table is locked meanwhile, so a handler that comes in answers
    // busy instead of using a store being rewritten.
    if (t.running_count == 0 && s.fd < 0 && s.need_compact && now - s.last_access > TS_COMPACT_IDLE_MS) {
        t.locked.store(true);
        ts_compact();
        t.locked.store(false);
    }
    t.in_pass = false;
    return SUCCESS;
}

uint32_t dt_get_task_inner_id(uint32_t task_id)
{
    // 0 stands for "no engine task" and covers three cases: the table is loading, the id is
    // unknown, or the task is not with the engine.
    if (download_manager_locked())
        return 0;
    const TASK *task = dt_find(task_id);
    return task != nullptr ? task->engine_id : 0;
}

// ---- Handlers --------------------------------------------------------------------------------------------------

namespace {

// A create while the table loads: checked as far as it can be without the
// table, copied, and given an id at once.
int32_t defer_create(const t_egm_create_task *req, uint32_t *task_id)
{
    DeferredCreate &d = g_mod.deferred;
    if (d.pending)
        return EGM_ERR_BUSY;
    const uint32_t type = req->type;
    if (type > EGM_TASK_LAN)
        return EGM_ERR_UNSUPPORTED_TASK;
    // Scratch space: the eigenvalues are worked out to find bad input now, while the caller can
    // still be told, and are then dropped. dt_create works them out again.
    uint8_t eigen[EIGENVALUE_SIZE];
    if (type == EGM_TASK_BT) {
        if (req->seed_path == nullptr || req->seed_path_len == 0 || req->seed_path_len > SEED_PATH_MAX)
            return EGM_ERR_INVALID_TORRENT_PATH;
        SeedPtr seed(nullptr, release_seed);
        if (parse_seed(text_of(req->seed_path, req->seed_path_len), &seed) != SUCCESS || seed->file_num == 0 ||
            seed->file_total_size == 0)
            return EGM_ERR_INVALID_TORRENT_PATH;
        std::vector<uint16_t> chosen;
        const int32_t rc = choose_files(*seed, req->file_indexes, req->file_index_count, &chosen);
        if (rc != SUCCESS)
            return rc;
    } else {
        if (type == EGM_TASK_URL || type == EGM_TASK_EMULE || type == EGM_TASK_LAN) {
            if (req->url == nullptr || req->url_len == 0 || req->url_len >= TS_URL_MAX)
                return EGM_ERR_INVALID_URL;
        }
        int32_t rc = SUCCESS;
        if (type == EGM_TASK_URL || type == EGM_TASK_EMULE) {
            const std::string url = text_of(req->url, req->url_len);
            // A wrapped link is let through unchecked, since it has to be unwrapped first and
            // dt_create does that. Its errors therefore show up when the deferred create runs.
            if (!starts_with(url, "gale://") && !starts_with(url, "GALE://"))
                rc = dt_get_url_eigenvalue(url.c_str(), static_cast<uint32_t>(url.size()), eigen);
        } else if (type == EGM_TASK_TCID || type == EGM_TASK_LAN) {
            rc = dt_get_cid_eigenvalue(req->tcid, eigen);
        } else if (type == EGM_TASK_GCID) {
            if (req->tcid == nullptr || strnlen(req->tcid, DOWNLOAD_MANAGER_TCID_TEXT) < DOWNLOAD_MANAGER_TCID_TEXT ||
                mw_string_to_cid(req->tcid, eigen) != 0)
                return EGM_ERR_INVALID_TCID;
            if (req->file_size == 0)
                return EGM_ERR_SIZE_UNKNOWN;
            rc = dt_get_cid_eigenvalue(req->gcid, eigen);
        }
        if (rc != SUCCESS)
            return rc;
    }
    // No path means the default folder, which is looked up later, in dt_create.
    if (req->path != nullptr) {
        const std::string path = text_of(req->path, req->path_len);
        if (path.empty() || req->path_len >= NAME_MAX_LEN || mw_dir_exist(path.c_str()) == 0)
            return EGM_ERR_NO_FOLDER;
    }
    if (req->file_name != nullptr) {
        if (req->file_name_len == 0 || req->file_name_len >= NAME_MAX_LEN)
            return EGM_ERR_NO_FILE_NAME;
    } else if (type != EGM_TASK_URL && type != EGM_TASK_BT && type != EGM_TASK_EMULE && type != EGM_TASK_LAN) {
        // Stricter than dt_create for tasks by TCID or GCID: there the id text can serve as the
        // name, while a deferred create of these types must bring a name of its own.
        return EGM_ERR_NO_FILE_NAME;
    }
    // Built in a local record, so a failure further down leaves the module's record empty and not
    // pending.
    DeferredCreate copy;
    copy.req = *req;
    // Null stays null, because dt_create treats a missing text differently from an empty one. The
    // copies are needed since the caller's memory may be gone by the time the deferred create
    // runs.
    auto keep = [](const char *p, uint32_t len, std::string *out, const char **field) {
        if (p == nullptr)
            return;
        *out = std::string(p, strnlen(p, len));
        *field = out->c_str();
    };
    keep(req->path, req->path_len, &copy.path, &copy.req.path);
    keep(req->file_name, req->file_name_len, &copy.name, &copy.req.file_name);
    keep(req->url, req->url_len, &copy.url, &copy.req.url);
    keep(req->ref_url, req->ref_len, &copy.ref_url, &copy.req.ref_url);
    keep(req->seed_path, req->seed_path_len, &copy.seed_path, &copy.req.seed_path);
    keep(req->tcid, DOWNLOAD_MANAGER_TCID_TEXT, &copy.tcid, &copy.req.tcid);
    keep(req->gcid, DOWNLOAD_MANAGER_TCID_TEXT, &copy.gcid, &copy.req.gcid);
    if (req->file_indexes != nullptr) {
        copy.indexes.assign(req->file_indexes, req->file_indexes + req->file_index_count);
        copy.req.file_indexes = copy.indexes.data();
    }
    if (req->user_data != nullptr) {
        const auto *b = static_cast<const uint8_t *>(req->user_data);
        copy.user_data.assign(b, b + req->user_data_len);
        copy.req.user_data = copy.user_data.data();
    }
    copy.req.no_disk = 0;
    uint32_t id = 0;
    // The id is taken as the last step that can fail, so a refused create uses up no number.
    const int32_t rc = dt_take_id(false, &id);
    if (rc != SUCCESS)
        return rc;
    copy.reserved_id = id;
    copy.pending = true;
    d = std::move(copy);
    // The copied texts moved with the record: point the fields at them again.
    auto repoint = [](const std::string &s, const char **field) {
        // A short std::string can keep its characters inside the object, so their address changes
        // when the object moves. Fields that were not given stay null here as well.
        if (*field != nullptr)
            *field = s.c_str();
    };
    repoint(d.path, &d.req.path);
    repoint(d.name, &d.req.file_name);
    repoint(d.url, &d.req.url);
    repoint(d.ref_url, &d.req.ref_url);
    repoint(d.seed_path, &d.req.seed_path);
    repoint(d.tcid, &d.req.tcid);
    repoint(d.gcid, &d.req.gcid);
    if (d.req.file_indexes != nullptr)
        d.req.file_indexes = d.indexes.data();
    if (d.req.user_data != nullptr)
        d.req.user_data = d.user_data.data();
    *task_id = id;
    return SUCCESS;
}

// The frame of an operation on one task (its id the first argument): busy
// while the table loads, "no such task" for an unknown id, else op(task);
// the result is answered to the caller.
template <typename Op>
int32_t on_task(void *para, Op &&op)
{
    if (download_manager_locked())
        return download_manager_answer(para, EGM_ERR_BUSY);
    // The pointer is good for the length of the operation, as nothing else removes tasks in
    // between. An operation returns its result and must not answer the caller itself, because the
    // line below does so.
    TASK *task = dt_find(download_manager_u32(download_manager_args(para)[0]));
    if (task == nullptr)
        return download_manager_answer(para, EGM_ERR_NO_SUCH_TASK);
    return download_manager_answer(para, op(task));
}

}  // namespace

int32_t dt_create_task(void *para)
{
    const auto *req = static_cast<const t_egm_create_task *>(download_manager_args(para)[0].cptr);
    auto *task_id = static_cast<uint32_t *>(download_manager_args(para)[1].ptr);
    // With the table locked the request is checked and set aside, and the caller gets its id
    // without waiting for the load.
    if (download_manager_locked())
        return download_manager_answer(para, defer_create(req, task_id));
    // A VOD cache folder set while the table loaded moves the tasks there
    // were before this one, whether the pass that carries it out has come
    // yet or not; then a create deferred while loading goes first.
    if (dt_table().path_correction)
        dt_correct_paths();
    dt_run_deferred_create();
    const int32_t rc = dt_create(req, DT_CREATE_OPTIONS(), task_id);
    if (rc == SUCCESS) {
        // A task created paused needs no network. The pass is asked for in either case, as it also
        // saves the new order and records.
        if (req->create_paused == 0)
            dt_wake_network();
        dt_post_next();
    }
    return download_manager_answer(para, rc);
}

int32_t dt_stop_task(void *para)
{
    return on_task(para, [](TASK *task) -> int32_t {
        // A VOD cache task that was not turned into a download is stopped by rules of its own. The
        // states below apply to ordinary downloads.
        if (task->is_vod_id() && task->vod_mode_on == 0)
            return dt_vod_stop(task);
        switch (task->info.state()) {
        case EGM_STATE_WAITING:
            dt_stop(task);
            return SUCCESS;
        case EGM_STATE_RUNNING:
            // The stop is just noted here, and the caller gets success before the task has really
            // stopped. A resume that arrives in between can still withdraw it.
            task->stop_requested = true;
            dt_table().waiting_stop = true;
            return SUCCESS;
        case EGM_STATE_SUCCESS:
            // The handle is released although the answer says the state is wrong. A finished task
            // cannot be stopped, but its open file can be closed.
            dt_close_task_file(task);
            return EGM_ERR_WRONG_TASK_STATE;
        default:
            return EGM_ERR_WRONG_TASK_STATE;
        }
    });
}

namespace {

// What resuming and running a task share: a task whose data is all there
// is finished at once (*finished); any other has its space checked and joins
// the order.
int32_t take_up(TASK *task, bool *finished)
{
    *finished = task->all_data_present();
    if (*finished) {
        // With nothing left to download the task skips the space check, which might fail on a full
        // disk for a file that is already complete.
        dt_set_state(task, EGM_STATE_SUCCESS);
        dt_order_remove(task);
        return SUCCESS;
    }
    const int32_t rc = dt_check_task_space(task);
    if (rc != SUCCESS)
        return rc;
    // The flag prevents a second entry in the order list. Failed and paused tasks may still be in
    // it.
    if (!task->in_order)
        dt_order_append(task);
    return SUCCESS;
}

// Resume: a paused or failed task (also a waiting one for play) waits again,
// or is finished when all its data is there.
int32_t resume(TASK *task, bool waiting_allowed)
{
    // Pending path changes are carried out first, so that the space check looks at the folder the
    // task will really use.
    if (dt_table().path_correction)
        dt_correct_paths();
    const uint32_t state = task->info.state();
    if (state == EGM_STATE_RUNNING && task->stop_requested) {
        // A stop asked for and not yet carried out by the running pass (a
        // pause, then play at once): the resume withdraws it, so the task
        // downloads on instead of stopping after this answer.
        task->stop_requested = false;
        task->requeue_after_stop = false;
        return SUCCESS;
    }
    if (state != EGM_STATE_PAUSED && state != EGM_STATE_FAILED && !(waiting_allowed && state == EGM_STATE_WAITING))
        return EGM_ERR_WRONG_TASK_STATE;
    bool finished = false;
    const int32_t rc = take_up(task, &finished);
    // The state changes after take_up has succeeded. If the disk is too full, a paused task stays
    // paused and a failed one stays failed.
    if (rc == SUCCESS && !finished)
        dt_set_state(task, EGM_STATE_WAITING);
    return rc;
}

}  // namespace

int32_t dt_start_task(void *para)
{
    return on_task(para, [](TASK *task) {
        const int32_t rc = resume(task, false);
        if (rc == SUCCESS)
            dt_post_next();
        return rc;
    });
}

int32_t dt_vod_start_task(void *para)
{
    return on_task(para, [](TASK *task) {
        // Read before the resume, which changes the state. A paused download that is played gets
        // pause_after_stop, and dt_get_task_download_info goes on showing it as paused while that
        // mark is set.
        const bool was_paused = task->info.state() == EGM_STATE_PAUSED;
        int32_t rc = resume(task, true);
        if (rc == SUCCESS && was_paused && !task->is_vod_id())
            task->pause_after_stop = 1;
        // Such a task is started at once instead of waiting for a pass. Two codes that mean it
        // could not start now count as success, since the task is in the waiting state and a later
        // pass can take it up.
        if (rc == SUCCESS && task->ad_flag != 0 && task->info.state() == EGM_STATE_WAITING) {
            rc = dt_force_start(task);
            if (rc == 18536 || rc == DOWNLOAD_MANAGER_NOT_STARTED)
                rc = SUCCESS;
        }
        if (rc == DOWNLOAD_MANAGER_NOT_STARTED)
            rc = SUCCESS;
        if (rc == SUCCESS)
            dt_post_next();
        return rc;
    });
}

int32_t dt_run_task(void *para)
{
    return on_task(para, [](TASK *task) -> int32_t {
        const uint32_t state = task->info.state();
        // A running or finished task is refused. Unlike a resume, this also takes a waiting task,
        // to put it ahead of its turn.
        if (state != EGM_STATE_WAITING && state != EGM_STATE_PAUSED && state != EGM_STATE_FAILED)
            return EGM_ERR_WRONG_TASK_STATE;
        bool finished = false;
        const int32_t rc = take_up(task, &finished);
        if (rc != SUCCESS || finished)
            return rc;
        DT_TABLE &t = dt_table();
        // At the limit one running task has to give way. With a maximum of 3 and three running,
        // the newest of them is stopped and this one takes its place; below the limit nobody is
        // stopped.
        if (t.running_count >= t.max_running)
            dt_stop_newest_running();
        const int32_t started = dt_start(task);
        return started == DOWNLOAD_MANAGER_NOT_STARTED ? SUCCESS : started;
    });
}

int32_t dt_destroy_task(void *para)
{
    const bool with_files = download_manager_args(para)[1].i64 != 0;
    return on_task(para, [with_files](TASK *task) {
        if (dt_is_running(task))
            dt_stop(task);
        dt_close_task_file(task);
        // The files of a VOD cache task go with it whatever the caller asked for. For a download
        // the caller's choice decides.
        const bool vod_cache = task->is_vod_id() && task->vod_mode_on == 0;
        return dt_destroy(task, vod_cache || with_files);
    });
}

int32_t dt_get_task_info(void *para)
{
    auto *info = static_cast<t_egm_task_info *>(download_manager_args(para)[1].ptr);
    return on_task(para, [info](TASK *task) { return dt_fill_task_info(task, info, false); });
}

int32_t dt_get_task_download_info(void *para)
{
    auto *info = static_cast<t_egm_task_info *>(download_manager_args(para)[1].ptr);
    return on_task(para, [info](TASK *task) {
        const int32_t rc = dt_fill_task_info(task, info, false);
        // The record itself says waiting or running here. Just this view of it is changed, so
        // dt_get_task_info still reports the real state.
        if (rc == SUCCESS && task->pause_after_stop != 0)
            info->state = EGM_STATE_PAUSED;
        return rc;
    });
}

int32_t dt_get_task_url(void *para)
{
    auto *out = static_cast<char *>(download_manager_args(para)[1].ptr);
    return on_task(para, [out](TASK *task) -> int32_t {
        const uint32_t type = task->type();
        if (type != EGM_TASK_URL && type != EGM_TASK_EMULE && type != EGM_TASK_LAN)
            return EGM_ERR_UNSUPPORTED_TASK;
        FULL_TASK_INFO full;
        if (dt_get_parts(task, &full) != SUCCESS || full.url.empty())
            return EGM_ERR_INVALID_URL;
        // The caller's buffer must hold TS_URL_MAX bytes: at most one less is copied, and the
        // terminating zero takes the last place.
        const size_t n = std::min<size_t>(full.url.size(), TS_URL_MAX - 1);
        std::memcpy(out, full.url.data(), n);
        out[n] = '\0';
        return SUCCESS;
    });
}

int32_t dt_set_task_url(void *para)
{
    const auto *url = static_cast<const char *>(download_manager_args(para)[1].cptr);
    return on_task(para, [url](TASK *task) -> int32_t {
        // Other types with a URL draw their eigenvalue from it, so a new URL would no longer match
        // their index entry. A LAN task is found by its content id and keeps its entry.
        if (task->type() != EGM_TASK_LAN)
            return EGM_ERR_UNSUPPORTED_TASK;
        FULL_TASK_INFO full;
        const int32_t rc = dt_get_parts(task, &full);
        // Covers two cases with one return: the parts could not be read, or the URL is unchanged,
        // where the code is SUCCESS and a running task goes on undisturbed.
        if (rc != SUCCESS || full.url == url)
            return rc;
        if (dt_is_running(task))
            dt_stop(task);
        full.url = url;
        // The change is made in a copy of the record and handed over together with the new parts,
        // so the lengths in the record and the texts they describe are replaced as one.
        TASK_INFO info = task->info;
        info.url_len = static_cast<uint16_t>(full.url.size());
        return dt_rewrite_parts(task, info, full);
    });
}

int32_t dt_get_task_tcid(void *para)
{
    auto *out = static_cast<char *>(download_manager_args(para)[1].ptr);
    return on_task(para, [out](TASK *task) {
        int32_t rc = SUCCESS;
        uint8_t tcid[EIGENVALUE_SIZE] = {};
        switch (task->type()) {
        case EGM_TASK_URL:
        case EGM_TASK_GCID:
            if ((task->info.flags & TF_HAS_TCID) == 0) {
                rc = EGM_ERR_INVALID_TCID;
            } else {
                FULL_TASK_INFO full;
                rc = dt_get_parts(task, &full);
                std::memcpy(tcid, full.tcid, EIGENVALUE_SIZE);
            }
            break;
        case EGM_TASK_TCID:
        case EGM_TASK_LAN:
            // For these types the eigenvalue is the TCID itself, so nothing has to be read from
            // the store.
            std::memcpy(tcid, task->info.eigenvalue, EIGENVALUE_SIZE);
            break;
        default:
            rc = EGM_ERR_UNSUPPORTED_TASK;
            break;
        }
        // If the record has none, the engine is asked, as it may have learned the id while
        // downloading. Its answer replaces the earlier error, which is how an ED2K task,
        // unsupported in the switch, can still get a result.
        if (rc != SUCCESS && task->engine_id != 0 && task->type() != EGM_TASK_BT)
            rc = ieg_get_task_tcid(task->engine_id, tcid);
        if (rc == SUCCESS) {
            // The output needs 41 bytes: 40 hex digits and the zero written after them. On an
            // error the buffer is left untouched.
            str2hex(tcid, EIGENVALUE_SIZE, out, DOWNLOAD_MANAGER_TCID_TEXT);
            out[DOWNLOAD_MANAGER_TCID_TEXT] = '\0';
        }
        return rc;
    });
}

int32_t dt_get_task_id_by_state(void *para)
{
    // Waits for the load instead of answering busy at once. This cannot block itself, because the
    // lock is cleared by the loading thread and not by the thread that sleeps here.
    for (uint32_t i = 0; download_manager_locked() && i < ID_LIST_WAITS; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (download_manager_locked())
        return download_manager_answer(para, EGM_ERR_BUSY);
    return download_manager_answer(para, dt_id_list(download_manager_u32(download_manager_args(para)[0]), static_cast<uint32_t *>(download_manager_args(para)[1].ptr),
                                   static_cast<uint32_t *>(download_manager_args(para)[2].ptr)));
}

int32_t dt_get_all_task_need_space(void *para)
{
    if (download_manager_locked())
        return download_manager_answer(para, EGM_ERR_BUSY);
    *static_cast<uint64_t *>(download_manager_args(para)[0].ptr) = dt_need_space();
    return download_manager_answer(para, SUCCESS);
}

int32_t em_add_server_resource(void *para)
{
    const auto *resource = static_cast<const EG_TASK_RESOURCE *>(download_manager_args(para)[1].cptr);
    return on_task(para, [resource](TASK *task) -> int32_t {
        if (resource->kind == DOWNLOAD_MANAGER_RESOURCE_KIND_SERVER &&
            (resource->server.url == nullptr || resource->server.url_len < RESOURCE_URL_MIN))
            return EGM_ERR_INVALID_URL;
        // A resource belongs to one file in a torrent. For other types -1 is stored in place of
        // whatever index the caller's struct holds, so equal resources compare as equal.
        const int32_t index = task->type() == EGM_TASK_BT ? resource->file_index : -1;
        const std::vector<uint8_t> item = resource_item_make(*resource, index);
        FULL_TASK_INFO full;
        int32_t rc = dt_get_parts(task, &full);
        if (rc != SUCCESS)
            return rc;
        if (user_data_is_valid(full.user_data)) {
            for (const std::vector<uint8_t> &have : user_data_items(full.user_data, UD_SERVER_RESOURCE)) {
                // A resource that is already stored counts as success and nothing is written.
                // Repeated calls do not make the user data grow.
                if (resource_item_equal(have, item))
                    return SUCCESS;
            }
        } else {
            // Data that cannot be read as items is dropped, because appending to it would give a
            // block that still could not be read.
            full.user_data.clear();
        }
        user_data_append(&full.user_data, UD_SERVER_RESOURCE, item.data(), static_cast<uint32_t>(item.size()));
        TASK_INFO info = task->info;
        info.flags |= TF_HAS_USER_DATA;
        info.user_data_len = static_cast<uint32_t>(full.user_data.size());
        rc = dt_rewrite_parts(task, info, full);
        // The engine is told after the record has been rewritten, so it does not work with a
        // resource the store refused. For a task that is not running, the stored item is all that
        // is kept.
        if (rc == SUCCESS && task->engine_id != 0 && dt_is_running(task)) {
            ENGINE_RESOURCE copy;
            if (resource_item_read_for_engine(item, &copy))
                ieg_add_task_resource(task->engine_id, &copy.resource);
        }
        return rc;
    });
}

int32_t dt_get_task_id_by_eigenvalue(void *para)
{
    if (download_manager_locked())
        return download_manager_answer(para, EGM_ERR_BUSY);
    const auto *key = static_cast<const t_egm_eigenvalue *>(download_manager_args(para)[0].cptr);
    auto *task_id = static_cast<uint32_t *>(download_manager_args(para)[1].ptr);
    uint8_t eigen[EIGENVALUE_SIZE];
    int32_t rc = SUCCESS;
    const TASK *found = nullptr;
    if (key->type == EGM_TASK_URL && key->url != nullptr) {
        const std::string url = text_of(key->url, key->url_len);
        uint8_t gcid[CID_SIZE];
        uint8_t cid[CID_SIZE];
        uint64_t size = 0;
        char name[EM_NAME_BUFFER];
        // A link of this kind gets a second attempt under another extension. Links that do not
        // parse this way are looked up once, and an invalid one is an error.
        if (mw_parse_lumo_vod_url(url.c_str(), 0, gcid, cid, &size, name, sizeof name) == 0) {
            if (dt_get_url_eigenvalue(url.c_str(), static_cast<uint32_t>(url.size()), eigen) == SUCCESS)
                found = dt_index_find(EGM_TASK_URL, eigen);
            // The same video may have been stored under the other extension: for a link ending in
            // "a.flv" that is not found, the one ending in "a.mp4" is tried. There is no attempt
            // in the other direction.
            if (found == nullptr && url.size() >= 3 && url.compare(url.size() - 3, 3, "flv") == 0) {
                const std::string mp4 = url.substr(0, url.size() - 3) + "mp4";
                if (dt_get_url_eigenvalue(mp4.c_str(), static_cast<uint32_t>(mp4.size()), eigen) == SUCCESS)
                    found = dt_index_find(EGM_TASK_URL, eigen);
            }
            // Not finding the link here is no error, so that the VOD lookup at the end still gets
            // its turn.
            rc = SUCCESS;
            if (found == nullptr)
                dt_get_url_eigenvalue(url.c_str(), static_cast<uint32_t>(url.size()), eigen);
        } else {
            rc = dt_get_url_eigenvalue(url.c_str(), static_cast<uint32_t>(url.size()), eigen);
            if (rc == SUCCESS)
                found = dt_index_find(EGM_TASK_URL, eigen);
        }
    } else {
        switch (key->type) {
        case EGM_TASK_BT:
        case EGM_TASK_TCID:
        case EGM_TASK_GCID:
        case EGM_TASK_LAN: {
            char id[DOWNLOAD_MANAGER_TCID_TEXT + 1] = {};
            // The id is copied as 40 plain characters into a zeroed buffer of 41, which supplies
            // the terminator the key's field need not have. For a torrent this text is the info
            // hash in hex, matching the key dt_create stores.
            std::memcpy(id, key->id, DOWNLOAD_MANAGER_TCID_TEXT);
            rc = dt_get_cid_eigenvalue(id, eigen) == SUCCESS ? SUCCESS : EGM_ERR_NO_EIGENVALUE;
            break;
        }
        case EGM_TASK_URL:
        case EGM_TASK_EMULE:
            // A URL key without a URL also comes here, as the branch above asks for one, and ends
            // as an invalid URL.
            rc = dt_get_url_eigenvalue(key->url, key->url_len, eigen);
            break;
        default:
            rc = EGM_ERR_UNSUPPORTED_TASK;
            break;
        }
        if (rc == SUCCESS)
            found = dt_index_find(key->type, eigen);
    }
    if (rc != SUCCESS)
        return download_manager_answer(para, rc);
    if (found != nullptr) {
        *task_id = found->id();
        return download_manager_answer(para, SUCCESS);
    }
    // Asked last: what this table does not know may still be known to the VOD module, whose result
    // becomes the answer.
    return download_manager_answer(para, vod_get_task_id_by_eigenvalue(key, task_id));
}
