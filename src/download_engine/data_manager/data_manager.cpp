// The data manager of a download task: naming the work file, accepting sizes
// and hub answers, receiving data, acting on block checks, completion and the
// final rename, the dispatcher's view and the VOD windows.
#include "download_engine/data_manager/data_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/url.h"
#include "common/interface/device_info.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_socket.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_receiver.h"
#include "download_engine/data_manager/file_info_data.h"
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/task_manager/task_manager.h"

namespace {

// Every data manager not yet freed: the module frees those whose close never
// reported (the frame stopped first). Engine thread only.
std::vector<DATA_MANAGER *> g_data_managers;

// Suffixes a decided name may keep as they are.
constexpr const char *kKnownSuffixes[] = {
    ".jpg", ".png", ".gif", ".bmp", ".tiff", ".raw", ".chm", ".doc", ".docx", ".pdf", ".txt", ".xls",
    ".xlsx", ".ppt", ".pptx", ".aac", ".ape", ".amr", ".mp3", ".ogg", ".wav", ".wma", ".qv", ".avi",
    ".asf", ".mpeg", ".mpga", ".mpg", ".mp4", ".m3u", ".mov", ".wmv", ".rmvb", ".rm", ".3gp", ".dat",
    ".flv", ".mkv", ".cvmv", ".swf", ".exe", ".msi", ".jar", ".ipa", ".apk", ".img", ".rar", ".zip",
    ".iso", ".bz2", ".tar", ".ra", ".gz", ".7z", ".bin", ".torrent"};

// Characters a file name may not hold (those mw_is_file_name_valid refuses).
constexpr const char *kNameForbidden = "<>/\\|:\"*?\t\r\n";

// Report parameters (0-based indexes of the seventeen counters).
constexpr uint32_t REPORT_FROM3_VALID = 12;
// A failed block with exactly one supplier is booked here by dm_check_block_failure: peers with
// from code 2 or 3 have a counter each, other peers share REPORT_BAD_PEER, and HTTP and FTP
// resources share REPORT_BAD_SERVER. A block with several suppliers is booked in none of them.
constexpr uint32_t REPORT_BAD_FROM2 = 13;
constexpr uint32_t REPORT_BAD_FROM3 = 14;
constexpr uint32_t REPORT_BAD_PEER = 15;
constexpr uint32_t REPORT_BAD_SERVER = 16;

// Bytes from a peer with this from code are added to cloud_bytes on top of peer_bytes or
// cdn_bytes, see count_bytes.
constexpr uint32_t CLOUD_PEER_FROM = 7;

// RANGE indexes and counts are in units of this many bytes. The 64-bit result keeps byte positions
// computed from a 32-bit unit index from wrapping in files of 4 GiB and more.
uint64_t data_manager_unit_size()
{
    return get_data_unit_size();
}

FILE_INFO *fi_of(DATA_MANAGER *dm)
{
    return &dm->file_info;
}

// Timer messages carry a raw record pointer, and the record may be gone when the message arrives.
// Only the pointer's value is looked up here, so nothing is read through it before it is known to
// be registered.
bool is_live(const DATA_MANAGER *dm)
{
    return dm != nullptr && std::find(g_data_managers.begin(), g_data_managers.end(), dm) != g_data_managers.end();
}

// The running forms of the status (111 and 114 are waits inside running).
bool is_running_status(int32_t status)
{
    // Callers outside see both waits as running (dm_get_status_code), and dm_handle_extra_things
    // puts them back to DM_STATUS_RUNNING when it retries the step that lacked memory.
    return status == DM_STATUS_RUNNING || status == DM_STATUS_CHECK_WAIT_MEMORY ||
           status == DM_STATUS_CID_WAIT_MEMORY;
}

// A failure is stored only over a running status: a finished, stopped or
// already failed data manager keeps its status.
void set_failure_status(DATA_MANAGER *dm, int32_t status)
{
    if (is_running_status(dm->status))
        dm->status = status;
}

// Folds only the ASCII letters: 'A' is 65 and 65 + 32 = 97 is 'a'. Bytes of UTF-8 sequences must
// match exactly, and the locale has no influence.
bool data_manager_equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

// The text from the last "." (inclusive), empty without one.
std::string_view suffix_of(std::string_view name)
{
    // The last dot decides: "a.tar.gz" gives ".gz", and "a." gives ".", which matches no known
    // suffix. The result is a view into the name's own storage, so it must not outlive or survive
    // a change of that string.
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool has_known_suffix(std::string_view name)
{
    const std::string_view suffix = suffix_of(name);
    if (suffix.empty())
        return false;
    for (const char *known : kKnownSuffixes)
        if (data_manager_equals_ignoring_case(suffix, known))
            return true;
    return false;
}

// Names are built in 504-byte buffers: at most 503 characters.
void fit_name_buffer(std::string *name)
{
    if (name->size() >= DM_NAME_BUFFER_SIZE)
        name->resize(DM_NAME_BUFFER_SIZE - 1);
}

// A user's name of 504 bytes or more is cut to 500.
std::string cut_user_text(std::string_view text)
{
    std::string out(text);
    if (out.size() >= DM_NAME_BUFFER_SIZE)
        out.resize(DM_NAME_CUT);
    return out;
}

// Without a known suffix, the hub's suffix replaces the name's own.
std::string apply_suffix_rule(std::string name, std::string_view hub_suffix)
{
    // The hub's suffix comes without its dot, which is added here. With the hub suffix "rmvb",
    // "show.php" becomes "show.rmvb" and "show" becomes "show.rmvb", while "show.mkv" stays
    // because ".mkv" is in the known list.
    if (has_known_suffix(name) || hub_suffix.empty())
        return name;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    name += '.';
    name += hub_suffix;
    fit_name_buffer(&name);
    return name;
}

// A name from a URL, a server or the hub becomes one plain path component:
// separators and the other characters a file name may not hold become "_",
// so that the work file never leaves the download folder.
bool make_plain_component(std::string *name)
{
    // strchr also finds the terminating zero of the set, so a zero byte inside the name would turn
    // into "_" as well.
    for (char &c : *name)
        if (std::strchr(kNameForbidden, c) != nullptr)
            c = '_';
    // "." and ".." hold no forbidden character but mean folders, so they have to be refused
    // separately. The caller turns a refusal into DM_ERR_DECIDE_FILE_NAME.
    return !name->empty() && *name != "." && *name != "..";
}

// A missing text and an empty one mean the same to the naming rules, so null becomes the empty
// string here and the callers test only for empty().
std::string text_of(const char *text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// A live data manager other than self has decided this name in this folder.
// Its work file may not exist yet (it is created with the first data), so
// the folder alone cannot tell.
bool name_decided_elsewhere(const DATA_MANAGER *self, const std::string &path, const std::string &name)
{
    // A stored final name may carry ".gd" or stand without it, so both forms of the wanted name
    // are compared below.
    const std::string work_name = name + DM_WORK_FILE_SUFFIX;
    for (const DATA_MANAGER *other : g_data_managers) {
        // The record's own name must not count, or it would block itself. Folders are compared as
        // plain text, so the same folder spelled in two ways is not recognized as one. With a null
        // self every registered record is compared.
        if (other == self || other->file_info.final_name[0] == '\0' || path != other->file_info.path)
            continue;
        const char *final_name = other->file_info.final_name;
        if (work_name == final_name || name == final_name)
            return true;
    }
    return false;
}

// Any entry of the folder counts, a dangling link included: a rename that
// never replaces refuses it too.
bool entry_exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool name_taken(const DATA_MANAGER *self, const std::string &path, const std::string &name)
{
    // The folder and the name are joined without a separator, so the path has to end with one. The
    // ".gd" form is tested too because a download in progress occupies its later name through its
    // work file.
    const std::string full = path + name;
    return entry_exists(full) || entry_exists(full + DM_WORK_FILE_SUFFIX) || name_decided_elsewhere(self, path, name);
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void cut_text(std::string *text, size_t max)
{
    if (text->size() <= max)
        return;
    // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte (binary
    // 10xxxxxx) the cut moves back to the lead byte. Example: "a" followed by the two bytes C3 A9,
    // max 2: byte 2 is A9, so end goes to 1, where C3 is no continuation byte, and "a" remains.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80)
        --end;
    text->resize(end);
}

// Cuts a name to at most max bytes; a short suffix (from the last ".") is
// kept so that the file keeps its type.
void cap_name(std::string *name, size_t max)
{
    if (name->size() <= max)
        return;
    const size_t dot = name->rfind('.');
    // size() - dot is the suffix length with its dot. A name whose only dot is the first character
    // has no stem, so it is cut like a name without a suffix, and so is one whose suffix is too
    // long to keep.
    if (dot != std::string::npos && dot != 0 && name->size() - dot <= DM_KEPT_SUFFIX_MAX) {
        const std::string suffix = name->substr(dot);
        std::string stem = name->substr(0, dot);
        // The subtraction is unsigned, so max has to be at least DM_KEPT_SUFFIX_MAX. Example with
        // max 10: "abcdefghij.mp4" has a 4-byte suffix, the stem is cut to 6 bytes and
        // "abcdef.mp4" results.
        cut_text(&stem, max - suffix.size());
        *name = stem + suffix;
    } else {
        cut_text(name, max);
    }
}

// The unique-name rule: name, or stem_k.suffix for the first k for which
// neither the name nor the name + ".gd" exists in the folder and no other
// live data manager has decided it. The stem is shortened where the number
// would make the name longer than DM_DECIDED_NAME_MAX.
int32_t make_unique_name(const DATA_MANAGER *self, const std::string &path, std::string *name)
{
    if (!name_taken(self, path, *name))
        return SUCCESS;
    // The number goes before the last suffix: "a.tar.gz" splits into "a.tar" and ".gz" and gives
    // "a.tar_1.gz", while "film" without a dot gives "film_1".
    const size_t dot = name->rfind('.');
    const std::string stem = dot == std::string::npos ? *name : name->substr(0, dot);
    const std::string suffix = dot == std::string::npos ? std::string() : name->substr(dot);
    for (uint64_t k = 1;; ++k) {
        const std::string number = "_" + std::to_string(k);
        // Leaves at least one byte of room for the stem and keeps the unsigned subtraction below
        // from wrapping. As the number grows longer this test also ends the otherwise endless loop
        // for a very long suffix.
        if (suffix.size() + number.size() >= DM_DECIDED_NAME_MAX)
            return DM_ERR_DECIDE_FILE_NAME;
        std::string short_stem = stem;
        cut_text(&short_stem, DM_DECIDED_NAME_MAX - suffix.size() - number.size());
        const std::string numbered = short_stem + number;
        if (path.size() + numbered.size() >= DM_UNIQUE_PATH_MAX)
            return DM_ERR_DECIDE_FILE_NAME;
        std::string candidate = numbered + suffix;
        if (!name_taken(self, path, candidate)) {
            *name = std::move(candidate);
            return SUCCESS;
        }
    }
}

void data_manager_copy_text(const std::string &text, char *out, uint32_t size)
{
    // size must be at least 1, since size - 1 would wrap at 0; callers refuse a zero size or pass
    // the size of a fixed array. A text that is too long is cut, and the result is terminated in
    // either case.
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// ---- Content-id samples and priority ranges ----

int32_t compute_cid_ranges(DATA_MANAGER *dm, uint64_t file_size)
{
    // Samples of an earlier size must not stay in the list: dm_get_cid waits until every range in
    // it is written, and the list is also what gets added to the priority ranges.
    range_list_clear(&dm->cid_range_list);
    return compute_3part_range_list(file_size, &dm->cid_range_list);
}

// All units of the file.
RANGE whole_file(uint64_t file_size)
{
    return RANGE{0, compute_unit_num(file_size)};
}

// Makes the running checks let go of their block: the read in flight is
// then ignored and the next block started.
void abandon_block_checks(FILE_INFO *fi)
{
    // 0 to UINT32_MAX spans every possible block number, so the block being checked is included
    // whichever it is. The check queue is emptied along with it.
    block_check_forget_blocks(&fi->check_state, 0, UINT32_MAX);
}

// ---- Byte counters ----

void count_peer_situation(DATA_MANAGER *dm, RESOURCE *resource, uint32_t from, uint64_t length)
{
    uint8_t capability = 0;
    if (p2p_get_capability(resource, &capability) != SUCCESS)
        return;
    uint64_t *para = fi_of(dm)->report_para;
    if (from == 0 || from == 1) {
        // The pair of NAT answers selects the counter. With from code 1 the numbers are 3 (only
        // local), 5 (both), 9 (neither) and 11 (only the peer); from code 0 takes the next number,
        // 4, 6, 10 or 12. Example: both behind NAT with from code 0 gives 5 + 1 = 6, which is
        // index 5.
        const bool local_nat = mw_is_in_nat(mw_get_local_ip()) == 1;
        const bool peer_nat = is_nated(capability) == 1;
        // Report parameters 3 to 12 (1-based), from code 1 first.
        uint32_t number = local_nat ? (peer_nat ? 5 : 3) : (peer_nat ? 11 : 9);
        if (from == 0)
            ++number;
        para[number - 1] += length;
        // Numbers 7 and 8 are left out by the choice above. They count bytes from a peer in the
        // same NAT a second time, so they are a part of counters 3 to 6 and must not be added to
        // them.
        if (local_nat && is_same_nat(capability) == 1)
            para[(from == 1 ? 7 : 8) - 1] += length;
    }
    // Index 12 is number 13, just past the numbers used above, so codes 0, 1 and 3 do not mix.
    if (from == 3)
        para[REPORT_FROM3_VALID] += length;
}

// dm_put_data calls this before it judges the data, so the counters hold what arrived, including
// duplicates and data that is then dropped. Data without a resource is not counted.
void count_bytes(DATA_MANAGER *dm, RESOURCE *resource, uint64_t length)
{
    if (resource == nullptr)
        return;
    const uint32_t type = get_resource_type(resource);
    if (type == HTTP_RESOURCE || type == FTP_RESOURCE) {
        dm->server_bytes += length;
        // cloud_bytes overlaps the other counters: these bytes are in server_bytes already. Adding
        // up the four totals of dm_get_dl_bytes would count them twice.
        if (type == HTTP_RESOURCE && http_resource_is_nimbo(resource) == 1)
            dm->cloud_bytes += length;
    } else if (type == PEER_RESOURCE) {
        uint32_t from = 0;
        const bool has_from = p2p_get_from(resource, &from) == SUCCESS;
        if (has_from)
            count_peer_situation(dm, resource, from, length);
        // A peer's bytes go either to cdn_bytes or to peer_bytes, never to both, whereas the cloud
        // share below is counted in addition.
        if (p2p_is_cdn_resource(resource) == 1)
            dm->cdn_bytes += length;
        else
            dm->peer_bytes += length;
        if (has_from && from == CLOUD_PEER_FROM)
            dm->cloud_bytes += length;
    }
}

// Data not used: back to the pool and counted as overlap.
int32_t drop_data(DATA_MANAGER *dm, char **buffer, uint32_t buffer_length, uint64_t length)
{
    // Takes over the buffer. SUCCESS is the answer because for the pipe unused data counts as
    // delivered; dm_put_data ignores this answer where storing failed and returns the storing
    // error instead.
    dm_free_buffer_to_data_buffer(buffer_length, buffer);
    file_info_add_overloap_date(fi_of(dm), length);
    return SUCCESS;
}

// ---- Completion ----

void close_for_finish(DATA_MANAGER *dm)
{
    // The flag is set before the close is asked for, since a close that reports at once must
    // already find it. It also stops a second close while one is under way. When the record is
    // closing, only the flag is set, and the report of that close then does the rename.
    const bool was_pending = dm->finish_pending != 0;
    dm->finish_pending = 1;
    if (dm->is_closing == 0 && !was_pending)
        file_info_close_tmp_file(fi_of(dm));
}

// Every block is checked and the lists cover the file: the content ids are
// confirmed and the file closed for its rename (VOD: kept open).
void data_manager_notify_success(DATA_MANAGER *dm)
{
    FILE_INFO *fi = fi_of(dm);
    int32_t error = SUCCESS;
    // Without a valid content id the computed one is adopted; with one, the file has to match it.
    // Every failure leaves through its own status before the file is closed, so the file keeps its
    // work name. Lack of memory is not final: dm_handle_extra_things runs this whole function
    // again.
    if (file_info_cid_is_valid(fi) != 1) {
        uint8_t cid[FILE_INFO_CID_SIZE];
        if (get_file_3_part_cid(fi, cid, &error) == 1) {
            file_info_set_cid(fi, cid);
        } else {
            dm->status = error == DM_ERR_CID_READ_FAILED  ? DM_STATUS_CID_READ_FAILED
                         : error == DM_ERR_CID_NO_MEMORY ? DM_STATUS_CID_WAIT_MEMORY
                                                         : DM_STATUS_CID_CALC_FAILED;
            return;
        }
    } else if (file_info_check_cid(fi, &error) != 1) {
        // An error other than these two codes, including 0 when the id was computed but differs,
        // ends as a mismatch. In the branch above, the same leftover case means that no id could
        // be computed.
        dm->status = error == DM_ERR_CID_READ_FAILED  ? DM_STATUS_CID_READ_FAILED
                     : error == DM_ERR_CID_NO_MEMORY ? DM_STATUS_CID_WAIT_MEMORY
                                                     : DM_STATUS_CID_MISMATCH;
        return;
    }

    // The same pattern for the second id, which is built from the block hashes. It can be computed
    // only while the size is known and every block is checked.
    if (file_info_gcid_is_valid(fi) != 1) {
        uint8_t gcid[FILE_INFO_CID_SIZE];
        if (get_file_gcid(fi, gcid) != 1) {
            dm->status = DM_STATUS_GCID_CALC_FAILED;
            return;
        }
        file_info_set_gcid(fi, gcid);
    } else if (file_info_check_gcid(fi) != 1) {
        dm->status = DM_STATUS_GCID_MISMATCH;
        return;
    }

    // The file stays open under its work name while playback goes on. The close follows from
    // dm_handle_extra_things once VOD mode is off, or from dm_unit_data_manager, which then marks
    // the finish as pending so that the file still gets its final name.
    if (dm->is_vod_mode != 0) {
        dm->status = DM_STATUS_VOD_FINISHED;
        return;
    }
    close_for_finish(dm);
}

// The final rename of a range-ordered work file: the work file takes its
// final name, and only then the progress file goes, so that a crash or a
// failed rename in between leaves both files and the next start finishes
// the rename. The finished file never replaces another file: when its name
// is taken, it takes the next free name of the unique-name rule. Answers 0 or
// the error of the rename (both files then stay).
constexpr uint32_t kRenameTries = 100;  // names taken one after another while renaming

int32_t rename_finished_file(DATA_MANAGER *dm)
{
    FILE_INFO *fi = fi_of(dm);
    if (fi->has_gd_suffix != 0) {
        const std::string path = fi->path;
        const std::string work_name = fi->final_name;
        // Takes off the three characters of ".gd": "a.mp4.gd" gives "a.mp4". This is the name from
        // which numbered ones are made when it is taken.
        std::string name = work_name.substr(0, work_name.size() >= 3 ? work_name.size() - 3 : 0);
        int32_t rc = file_info_change_gd_name(fi);
        // Runs only when the plain final name is occupied. The work file itself still lies at name
        // + ".gd", so make_unique_name finds "a.mp4" taken and answers "a_1.mp4" or a later
        // number.
        for (uint32_t tries = 0; rc == FI_ERR_NAME_TAKEN; ++tries) {
            if (tries == kRenameTries || make_unique_name(dm, path, &name) != SUCCESS)
                return DM_ERR_DECIDE_FILE_NAME;
            // The name can be occupied between the lookup and this rename, which refuses to
            // replace a file and reports that as MW_ERR_INTERNAL. The loop then numbers the lost
            // name again, so "a_1.mp4" may become "a_1_1.mp4". Other errors end the loop and are
            // returned.
            rc = mw_rename_file((path + work_name).c_str(), (path + name).c_str());
            if (rc == MW_ERR_INTERNAL)
                rc = FI_ERR_NAME_TAKEN;  // taken meanwhile: the next one
        }
        if (rc != SUCCESS)
            return rc;
        file_info_delete_cfg_file(fi);
        // The stored name follows the file.
        const std::string final_work_name = name + DM_WORK_FILE_SUFFIX;
        file_info_set_final_file_name(fi, final_work_name.c_str());
        file_info_decide_finish_filename(fi);
        return SUCCESS;
    }
    // A name that never gained ".gd" is already the finished file's name.
    file_info_delete_cfg_file(fi);
    return SUCCESS;
}

int32_t handle_update_timeout(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    if (result != MSG_RESULT_TIMEOUT || info == nullptr)
        return SUCCESS;
    auto *dm = static_cast<DATA_MANAGER *>(info->user_data);
    // The record has to be known as live before its update_msgid is read. The comparison of the
    // ids drops a message of a timer that is no longer the current one.
    if (!is_live(dm) || dm->update_msgid != msgid)
        return SUCCESS;
    // Cleared first, so that a later close report can start a new update timer;
    // dm_notify_file_close_result starts none while this is set.
    dm->update_msgid = 0;
    // The task table's update: the task advances and the table is
    // published, so that callers see the finish at once.
    if (dm->task != nullptr)
        tm_publish_task_info();
    return SUCCESS;
}

void destroy_data_manager(DATA_MANAGER *dm)
{
    // Leaves the registry first, so that a message still on its way for this record fails is_live
    // and the name it decided becomes free for others.
    g_data_managers.erase(std::remove(g_data_managers.begin(), g_data_managers.end(), dm), g_data_managers.end());
    if (dm->update_msgid != 0) {
        cancel_timer(dm->update_msgid);
        dm->update_msgid = 0;
    }
    // After a regular close these members were already released once, in dm_unit_data_manager and
    // in the close report. The unit functions therefore have to accept being called again on the
    // same member.
    unit_file_info(fi_of(dm));
    unit_correct_manager(&dm->correct_manager);
    unit_range_manager(&dm->range_manager);
    range_list_clear(&dm->cid_range_list);
    delete dm;
}

// The record is freed on the next pass of the frame, after the file
// information has finished with the close that reported.
int32_t handle_release_timeout(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result != MSG_RESULT_TIMEOUT || info == nullptr)
        return SUCCESS;
    auto *dm = static_cast<DATA_MANAGER *>(info->user_data);
    // release_pending is set only once the close has been reported. Testing it as well keeps a
    // newer record that happens to have the same address from being freed by an old message.
    if (is_live(dm) && dm->release_pending != 0)
        destroy_data_manager(dm);
    return SUCCESS;
}

}  // namespace

// ---- Module ----

int32_t init_data_manager_module()
{
    int32_t ret = dm_data_buffer_init();
    if (ret != SUCCESS)
        return ret;
    ret = init_correct_manager_module();
    if (ret != SUCCESS)
        return ret;
    return init_range_data_buffer_slab();
}

int32_t uninit_data_manager_module()
{
    // The records go first, because releasing them can give back buffers and nodes that belong to
    // the pool and slabs torn down afterwards. destroy_data_manager takes the record out of the
    // vector, which is what makes this loop end.
    while (!g_data_managers.empty())
        destroy_data_manager(g_data_managers.back());
    destroy_range_data_buffer_slab();
    uninit_correct_manager_module();
    return dm_data_buffer_unint();
}

uint32_t dm_get_data_manager_num()
{
    return static_cast<uint32_t>(g_data_managers.size());
}

// ---- Life cycle ----

int32_t dm_init_data_manager(DATA_MANAGER **data_manager, P2SP_TASK *task)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *data_manager = nullptr;
    auto *dm = new (std::nothrow) DATA_MANAGER();
    if (dm == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    try {
        // Registering comes before the rest, while giving up still means only a delete. From here
        // on the module owns the record: if its close never reports, uninit_data_manager_module
        // frees it.
        g_data_managers.push_back(dm);
    } catch (const std::bad_alloc &) {
        delete dm;
        return MW_ERR_OUT_OF_MEMORY;
    }
    // The record itself is handed over as the context which the callbacks registered next receive
    // as their first argument and cast back to DATA_MANAGER.
    init_file_info(fi_of(dm), dm);
    file_info_register_callbacks(fi_of(dm), dm_notify_file_create_result, dm_notify_file_close_result,
                                 dm_notify_file_block_check_result, dm_notify_file_result,
                                 dm_get_buffer_list_from_cache);
    init_correct_manager(&dm->correct_manager);
    init_range_manager(&dm->range_manager);
    range_list_init(&dm->cid_range_list);
    dm->status = DM_STATUS_RUNNING;
    // The marker for no playback position: dm_get_uncomplete_range then offers all missing units
    // instead of a window.
    dm->emergency_pos = DM_NO_EMERGENCY_POS;
    dm->task = task;
    *data_manager = dm;
    return SUCCESS;
}

int32_t dm_is_work_file_closing(const char *path, const char *file_name)
{
    if (path == nullptr || file_name == nullptr)
        return 0;
    const std::string name = file_name;
    const std::string work_name = name + DM_WORK_FILE_SUFFIX;
    // A close reports later, and until then the file still belongs to the stopped record.
    // is_closing is reset by that report, after which this answers 0 for the record even though it
    // may stay registered a little longer.
    for (const DATA_MANAGER *dm : g_data_managers) {
        if (dm->is_closing == 0 || std::strcmp(path, dm->file_info.path) != 0)
            continue;
        if (work_name == dm->file_info.final_name || name == dm->file_info.final_name)
            return 1;
    }
    return 0;
}

int32_t dm_unit_data_manager(DATA_MANAGER *data_manager)
{
    // A second call during a close is refused, so the close is asked for and reported to the task
    // only once.
    if (data_manager == nullptr || data_manager->is_closing != 0)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_MANAGER *dm = data_manager;
    // A pending update would publish on behalf of a task that is going away.
    if (dm->update_msgid != 0) {
        cancel_timer(dm->update_msgid);
        dm->update_msgid = 0;
    }
    unit_correct_manager(&dm->correct_manager);
    unit_range_manager(&dm->range_manager);
    range_list_clear(&dm->cid_range_list);
    dm->only_use_origin = 1;
    dm->hub_answered = 0;
    dm->file_suffix[0] = '\0';
    dm->emergency_pos = 0;
    dm->window_count = 0;

    // The flags are set before the close is asked for, so that a close that
    // reports at once already finds the data manager closing.
    const bool close_now = dm->finish_pending == 0;
    dm->is_closing = 1;
    // The file is complete and was kept open only for playback, so the close report has to perform
    // the final rename. close_now was taken before this, hence the close is still asked for below.
    if (dm->status == DM_STATUS_VOD_FINISHED)
        dm->finish_pending = 1;
    // From now on dm_put_data drops whatever arrives. The close report treats this status as fit
    // for a pending rename and leaves the status as it is.
    dm->status = DM_STATUS_STOPPED;
    dm->is_no_disk = 0;
    dm->is_check_data = 0;
    // When a finishing close is already under way no second one is requested: its report handles
    // the rename and then, because is_closing is set, the release too.
    if (close_now) {
        int32_t ret = file_info_close_tmp_file(fi_of(dm));
        if (ret != SUCCESS) {
            // No close report will come: the task forgets the record, which
            // the module frees when it stops.
            dm->task = nullptr;
            return ret;
        }
    }
    return SUCCESS;
}

int32_t dm_set_file_info(DATA_MANAGER *data_manager, const char *file_name, const char *path, const char *url,
                         const char *ref_url)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int32_t ret = file_info_set_user_name(fi_of(data_manager), file_name, path);
    if (ret != SUCCESS)
        return ret;
    return file_info_set_origin_url(fi_of(data_manager), url, ref_url);
}

int32_t dm_set_origin_url_info(DATA_MANAGER *data_manager, const char *url, const char *ref_url)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return file_info_set_origin_url(fi_of(data_manager), url, ref_url);
}

int32_t dm_set_origin_resource(DATA_MANAGER *data_manager, RESOURCE *resource)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The origin pointer is held twice, here for dm_put_data and the dispatcher and in the correct
    // manager for its verdicts. Both have to change together, as dm_abandon_resource does when it
    // clears them.
    data_manager->origin_res = resource;
    return correct_manager_set_origin_res(&data_manager->correct_manager, resource);
}

int32_t dm_set_user_data(DATA_MANAGER *data_manager, const char *data, uint32_t length)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return file_info_set_user_data(fi_of(data_manager), data, length);
}

namespace {

// Moves path to path + ".old" (".old.1", ".old.2" ... when taken), never
// replacing a file.
void keep_as_old(const std::string &path)
{
    std::string target = path + DM_OLD_FILE_SUFFIX;
    // MW_ERR_INTERNAL is the answer for a name already taken; any other result, success or
    // failure, ends the attempts. The names tried are ".old" and then ".old.1" to ".old.998". When
    // all are taken the file stays where it is.
    for (uint32_t k = 1; k < 1000; ++k) {
        if (mw_rename_file(path.c_str(), target.c_str()) != MW_ERR_INTERNAL)
            return;
        target = path + DM_OLD_FILE_SUFFIX + "." + std::to_string(k);
    }
}

}  // namespace

int32_t dm_open_old_file(DATA_MANAGER *data_manager, const char *cfg_path)
{
    if (data_manager == nullptr || cfg_path == nullptr)
        return DM_ERR_OPEN_OLD_FILE;
    // The length is measured only up to one past the maximum, which is enough to recognize a path
    // that is too long. At most 4 characters would leave nothing once the ".cfg" ending is taken
    // off.
    const size_t len = strnlen(cfg_path, FILE_INFO_CFG_PATH_MAX + 1);
    if (len > FILE_INFO_CFG_PATH_MAX || len <= 4)
        return DM_ERR_OPEN_OLD_FILE;
    // The work file is the progress file's path without its last 4 characters: "/d/a.mp4.gd.cfg"
    // belongs to "/d/a.mp4.gd".
    const std::string work(cfg_path, len - 4);
    const bool has_cfg = mw_file_exist(cfg_path) == 1;
    const bool has_work = mw_file_exist(work.c_str()) == 1;
    // Nothing tells which parts of a work file are valid without its progress file, so the work
    // file is removed and the download has to start anew. In the opposite case below the progress
    // file is left in place.
    if (!has_cfg) {
        mw_delete_file(work.c_str());
        return DM_ERR_OPEN_OLD_FILE;
    }
    if (!has_work)
        return DM_ERR_OPEN_OLD_FILE;
    int32_t error = SUCCESS;
    if (file_info_load_from_cfg_file(fi_of(data_manager), cfg_path, &error) == 1)
        return SUCCESS;
    // A record that cannot be trusted is not resumed; the partial download
    // is kept beside it under ".old" names, nothing is deleted. Any other
    // failure (a read error) leaves both files as they are.
    if (error == FI_ERR_CFG_TRUNCATED || error == FI_ERR_CFG_BAD_VERSION || error == FI_ERR_CFG_INCONSISTENT ||
        error == FI_ERR_BAD_FILE_NAME) {
        keep_as_old(cfg_path);
        keep_as_old(work);
        return error;
    }
    // The caller gets an error in any case, even when the load failed without giving one.
    return error != SUCCESS ? error : DM_ERR_OPEN_OLD_FILE;
}

int32_t dm_delete_tmp_file(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The progress file goes first. Should the second deletion not happen, a work file alone
    // remains, which dm_open_old_file does not resume but removes.
    file_info_delete_cfg_file(fi_of(data_manager));
    return file_info_delete_tmp_file(fi_of(data_manager));
}

int32_t dm_set_vod_mode(DATA_MANAGER *data_manager, uint32_t flag)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    data_manager->is_vod_mode = flag != 0 ? 1 : 0;
    return SUCCESS;
}

int32_t dm_is_vod_mode(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? static_cast<int32_t>(data_manager->is_vod_mode) : 0;
}

int32_t dm_vod_set_no_disk_mode(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The mode is kept in two places: this flag steers the buffer handling and the windows of the
    // data manager, and the file information is told separately.
    data_manager->is_no_disk = 1;
    return file_info_vod_set_no_disk_mode(fi_of(data_manager));
}

int32_t dm_vod_is_no_disk_mode(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? static_cast<int32_t>(data_manager->is_no_disk) : 0;
}

int32_t dm_vod_set_check_data_mode(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // With this set, dm_drop_buffer_not_in_emerge_windows keeps whole blocks around the playback
    // windows instead of the bare windows.
    data_manager->is_check_data = 1;
    return SUCCESS;
}

int32_t dm_vod_is_check_data_mode(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? static_cast<int32_t>(data_manager->is_check_data) : 0;
}

int32_t dm_set_write_mode(DATA_MANAGER *data_manager, uint32_t mode)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return file_info_set_write_mode(fi_of(data_manager), mode);
}

int32_t dm_is_file_complete(DATA_MANAGER *data_manager)
{
    // dm_notify_file_close_result sets this for write mode 1, where the status does not turn to
    // DM_STATUS_FINISHED.
    return data_manager != nullptr ? static_cast<int32_t>(data_manager->file_info.is_complete) : 0;
}

int32_t dm_handle_extra_things(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_MANAGER *dm = data_manager;
    // VOD mode was switched off after the download had finished, so the postponed close happens
    // now. Repeated calls do no harm, as finish_pending lets only the first one ask for the close.
    if (dm->status == DM_STATUS_VOD_FINISHED && dm->is_vod_mode == 0) {
        close_for_finish(dm);
    } else if (dm->status == DM_STATUS_CID_WAIT_MEMORY) {
        // The status returns to running before the retry: the close report grants the final name
        // only to a status it accepts, and a wait is not among them.
        dm->status = DM_STATUS_RUNNING;
        data_manager_notify_success(dm);
    } else if (dm->status == DM_STATUS_CHECK_WAIT_MEMORY) {
        // Reset before the call, because dm_notify_file_result records a new wait for memory only
        // over DM_STATUS_RUNNING. Set afterwards, it would wipe out a wait reported during the
        // call.
        dm->status = DM_STATUS_RUNNING;
        start_check_blocks(fi_of(dm));
    }
    return SUCCESS;
}

P2SP_TASK *dm_get_task(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? data_manager->task : nullptr;
}

// ---- Names ----

namespace {

// Chooses the name by rank. A user name with a known suffix wins as it is; without one it takes
// the suffix of the suggested name if that is known, else the hub's. Without a user name the
// suggested name is used whole, and failing that the name in the URL with the hub's suffix rule.
// The result carries no ".gd". On failure name holds the empty string.
int32_t decide_filename(const DM_NAME_SOURCES *sources, const DATA_MANAGER *self, char *name, uint32_t size)
{
    if (sources == nullptr || name == nullptr || size == 0)
        return MW_ERR_INVALID_ARGUMENT;
    name[0] = '\0';
    const std::string user = text_of(sources->user_name);
    const std::string suggested = text_of(sources->suggested_name);
    const std::string url = text_of(sources->origin_url);
    std::string hub_suffix = text_of(sources->hub_suffix);
    const std::string path = text_of(sources->path);

    std::string decided;
    if (user.empty()) {
        if (!suggested.empty()) {
            decided = suggested;
            fit_name_buffer(&decided);
        } else {
            // The URL is the last source, so a missing or overlong one means that no name can be
            // decided.
            if (url.empty() || url.size() > FILE_INFO_URL_MAX)
                return DM_ERR_DECIDE_FILE_NAME;
            char from_url[DM_NAME_BUFFER_SIZE] = {};
            if (mw_get_file_name_from_url(url.c_str(), static_cast<uint32_t>(url.size()), from_url,
                                          sizeof(from_url)) != 0 ||
                from_url[0] == '\0')
                return DM_ERR_DECIDE_FILE_NAME;
            decided = apply_suffix_rule(from_url, hub_suffix);
        }
    } else if (has_known_suffix(user)) {
        decided = cut_user_text(user);
    } else if (!suggested.empty() && has_known_suffix(suggested)) {
        // Only the user's stem is kept: "holiday.v2" with the suggested name "x.mkv" gives
        // "holiday.mkv", and so does a plain "holiday".
        const size_t dot = user.rfind('.');
        decided = cut_user_text(dot == std::string::npos ? std::string_view(user) : std::string_view(user).substr(0, dot));
        decided += suffix_of(suggested);
        fit_name_buffer(&decided);
    } else {
        decided = apply_suffix_rule(cut_user_text(user), hub_suffix);
    }

    if (!make_plain_component(&decided))
        return DM_ERR_DECIDE_FILE_NAME;
    // The name with ".gd" must fit the progress file, or a resumed download
    // would be refused at load and both of its files deleted.
    cap_name(&decided, DM_DECIDED_NAME_MAX);
    // Comes after the replacing of characters and the capping, because the lookup has to see the
    // text that will really be used, and a later cut could take the added number away or make the
    // name collide again.
    int32_t ret = make_unique_name(self, path, &decided);
    if (ret != SUCCESS)
        return ret;
    if (decided.size() > DM_DECIDED_NAME_MAX || decided.size() >= size)
        return DM_ERR_DECIDE_FILE_NAME;
    data_manager_copy_text(decided, name, size);
    return SUCCESS;
}

}  // namespace

int32_t dm_decide_filename_from(const DM_NAME_SOURCES *sources, char *name, uint32_t size)
{
    // Without a record of its own, every live data manager's name counts as taken. The name is
    // only computed, not reserved: nothing is stored, so another decision can still take it.
    return decide_filename(sources, nullptr, name, size);
}

namespace {

int32_t dm_decide_filename(DATA_MANAGER *dm)
{
    FILE_INFO *fi = fi_of(dm);
    char suggested[DM_NAME_BUFFER_SIZE] = {};
    // Without a task, or when the task has no name to offer, the suggestion stays empty and the
    // other sources decide.
    if (dm->task == nullptr || pt_get_excellent_filename(dm->task, suggested, sizeof(suggested)) != 1)
        suggested[0] = '\0';
    DM_NAME_SOURCES sources{fi->user_file_name, suggested, fi->origin_url, dm->file_suffix, fi->path};
    char name[DM_NAME_BUFFER_SIZE] = {};
    int32_t ret = decide_filename(&sources, dm, name, sizeof(name));
    if (ret != SUCCESS)
        return ret;
    // The name is stored in its work form. The flag set below is what later makes
    // rename_finished_file take the ".gd" off, and the stored name is what name_decided_elsewhere
    // sees, which reserves it before any file exists.
    const std::string work_name = std::string(name) + DM_WORK_FILE_SUFFIX;
    if (file_info_set_final_file_name(fi, work_name.c_str()) != SUCCESS)
        return DM_ERR_DECIDE_FILE_NAME;
    file_info_set_gd_flag(fi);
    return SUCCESS;
}

}  // namespace

int32_t dm_decide_and_get_file_name(DATA_MANAGER *data_manager, char *name, uint32_t size)
{
    if (data_manager == nullptr || name == nullptr || size == 0)
        return 0;
    FILE_INFO *fi = fi_of(data_manager);
    // A name is decided once and then kept, so repeated calls give the same answer. What is handed
    // out is the stored name, still with its ".gd" while the file is unfinished.
    if (fi->final_name[0] == '\0')
        dm_decide_filename(data_manager);
    if (fi->final_name[0] == '\0') {
        name[0] = '\0';
        return 0;
    }
    data_manager_copy_text(fi->final_name, name, size);
    return 1;
}

int32_t dm_get_filnal_file_name(DATA_MANAGER *data_manager, char *name, uint32_t size)
{
    if (name != nullptr && size != 0)
        name[0] = '\0';
    if (data_manager == nullptr || name == nullptr || size == 0 || data_manager->file_info.final_name[0] == '\0')
        return 0;
    data_manager_copy_text(data_manager->file_info.final_name, name, size);
    return 1;
}

int32_t dm_set_file_suffix(DATA_MANAGER *data_manager, const char *suffix)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Expected without a dot, since apply_suffix_rule and dm_get_file_type put one in front. It
    // affects only names decided after this call.
    data_manager_copy_text(text_of(suffix), data_manager->file_suffix, DM_FILE_SUFFIX_SIZE);
    return SUCCESS;
}

const char *dm_get_file_suffix(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? data_manager->file_suffix : nullptr;
}

int32_t dm_get_file_type(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr || data_manager->file_suffix[0] == '\0')
        return 0;
    char text[DM_FILE_SUFFIX_SIZE + 1] = {};
    // The dot is added for the lookup, so a stored "mp4" is asked as ".mp4"; the array is one byte
    // larger than the stored suffix for it. The answer is 0 without a suffix, 1 for a binary type
    // and 2 for others.
    text[0] = '.';
    std::memcpy(text + 1, data_manager->file_suffix, strnlen(data_manager->file_suffix, DM_FILE_SUFFIX_SIZE - 1));
    return mw_is_binary_file(text, nullptr, 0) == 1 ? 1 : 2;
}

int32_t dm_get_origin_url(DATA_MANAGER *data_manager, const char **url)
{
    if (url != nullptr)
        *url = nullptr;
    if (data_manager == nullptr || url == nullptr)
        return 0;
    return file_info_get_origin_url(fi_of(data_manager), url);
}

int32_t dm_get_origin_ref_url(DATA_MANAGER *data_manager, const char **ref_url)
{
    if (ref_url != nullptr)
        *ref_url = nullptr;
    if (data_manager == nullptr || ref_url == nullptr)
        return 0;
    return file_info_get_origin_ref_url(fi_of(data_manager), ref_url);
}

// ---- Sizes ----

int32_t dm_set_file_size(DATA_MANAGER *data_manager, uint64_t file_size)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_MANAGER *dm = data_manager;
    FILE_INFO *fi = fi_of(dm);
    if (file_size == 0)
        return DM_ERR_FILE_SIZE_INVALID;
    // Only a download that is plainly running takes a size. While it waits for memory, closes,
    // finishes or has failed, the size is ignored and the caller still gets SUCCESS.
    if (dm->status != DM_STATUS_RUNNING || dm->is_closing != 0 || dm->finish_pending != 0)
        return SUCCESS;

    const uint64_t known = file_info_get_filesize(fi);
    if (known != 0) {
        if (file_size == known)
            return SUCCESS;
        // Such a collapse from a large size to a tiny one is refused before anything is touched,
        // so the received data survives.
        if (known >= DM_LARGE_FILE_SIZE && file_size < DM_SMALL_FILE_SIZE)
            return DM_ERR_FILE_SIZE_SHRINK;
        // Everything received so far belongs to another size: it is
        // forgotten first (and the check in progress let go), so that the new
        // geometry never sees data of the old one.
        int32_t first_error = SUCCESS;
        // Remembers the first failure but lets the remaining steps run, because stopping halfway
        // would leave old and new geometry mixed.
        auto note = [&first_error](int32_t ret) {
            if (first_error == SUCCESS && ret != SUCCESS)
                first_error = ret;
        };
        abandon_block_checks(fi);
        note(file_info_clear_all_recv_data(fi));
        note(file_info_set_filesize(fi, file_size));
        note(file_info_invalid_bcid(fi));
        note(file_info_invalid_cid(fi));
        note(file_info_invalid_gcid(fi));
        // What the hub said described the old size, so from here on dm_put_data accepts data from
        // the origin resource only, and failures counted for the old blocks are dropped with it.
        dm->only_use_origin = 1;
        clear_error_block_list(&dm->correct_manager);
        if (dm->task != nullptr)
            note(pt_set_origin_download_mode(dm->task, dm->origin_res));
        note(file_info_filesize_change(fi, file_size));
        note(compute_cid_ranges(dm, file_size));
        // The urgent ranges of the old size (its content-id samples) go:
        // those past the new end could never be received.
        correct_manager_clear_prority_range_list(&dm->correct_manager);
        note(correct_manager_add_prority_range_list(&dm->correct_manager, &dm->cid_range_list));
        return first_error;
    }

    // A tiny size is believed only after the hub has answered, with or without a result. Until
    // then the size stays unknown and the caller can offer it again.
    if (file_size < DM_SMALL_FILE_SIZE && dm->hub_answered == 0)
        return DM_ERR_FILE_SIZE_TOO_SMALL;
    compute_cid_ranges(dm, file_size);
    // Without a content id the sample ranges are fetched first, so that dm_get_cid can compute the
    // id long before the whole file is there.
    if (file_info_cid_is_valid(fi) != 1)
        correct_manager_add_prority_range_list(&dm->correct_manager, &dm->cid_range_list);
    return file_info_set_filesize(fi, file_size);
}

uint64_t dm_get_file_size(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? file_info_get_filesize(fi_of(data_manager)) : 0;
}

uint32_t dm_get_block_size(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr || file_info_get_filesize(fi_of(data_manager)) == 0)
        return 0;
    return file_info_get_blocksize(fi_of(data_manager));
}

uint32_t dm_get_file_percent(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? file_info_get_file_percent(fi_of(data_manager)) : 0;
}

uint64_t dm_get_download_data_size(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? file_info_get_download_data_size(fi_of(data_manager)) : 0;
}

uint64_t dm_get_writed_data_size(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? file_info_get_writed_data_size(fi_of(data_manager)) : 0;
}

int32_t dm_get_status_code(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr)
        return DM_ERR_NOT_AVAILABLE;
    const int32_t status = data_manager->status;
    return status == DM_STATUS_CHECK_WAIT_MEMORY || status == DM_STATUS_CID_WAIT_MEMORY ? DM_STATUS_RUNNING : status;
}

// ---- Content ids ----

int32_t dm_set_cid(DATA_MANAGER *data_manager, const uint8_t *cid)
{
    if (data_manager == nullptr || cid == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return file_info_set_cid(fi_of(data_manager), cid);
}

int32_t dm_set_gcid(DATA_MANAGER *data_manager, const uint8_t *gcid)
{
    if (data_manager == nullptr || gcid == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return file_info_set_gcid(fi_of(data_manager), gcid);
}

int32_t dm_set_hub_return_info(DATA_MANAGER *data_manager, uint32_t, const uint8_t *bcids, uint32_t bcid_count,
                               uint32_t block_size, uint64_t file_size)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_MANAGER *dm = data_manager;
    FILE_INFO *fi = fi_of(dm);
    // Set before the answer is examined, so that even an unusable answer lifts the limit on tiny
    // sizes in dm_set_file_size.
    dm->hub_answered = 1;
    if (file_size == 0)
        return DM_ERR_FILE_SIZE_INVALID;
    const uint64_t known = file_info_get_filesize(fi);
    // The hub describes a different file than the one being downloaded. The known size stays, the
    // hub's content ids are dropped and only the origin may supply data from now on.
    if (known != 0 && known != file_size) {
        dm->only_use_origin = 1;
        file_info_invalid_cid(fi);
        file_info_invalid_gcid(fi);
        if (dm->task != nullptr)
            pt_set_origin_download_mode(dm->task, dm->origin_res);
        return DM_ERR_FILE_SIZE_INVALID;
    }
    // The hashes must describe the file in whole units: one per block of
    // block_size bytes. Others are not taken (the blocks keep local hashes).
    const uint64_t u = data_manager_unit_size();
    // The division rounds up, so a shorter last block counts as one. Example with blocks of
    // 1,048,576 bytes and a file of 2,500,000: (2,500,000 + 1,048,575) / 1,048,576 gives 3, so
    // exactly 3 hashes fit.
    const bool hashes_fit = bcids != nullptr && bcid_count != 0 && block_size != 0 && block_size % u == 0 &&
                            (file_size + block_size - 1) / block_size == bcid_count;
    if (known == 0) {
        int32_t ret = file_info_set_filesize(fi, file_size);
        if (ret != SUCCESS)
            return ret;
        compute_cid_ranges(dm, file_size);
    }
    // The sample ranges need no hurry once the hub has answered. In VOD mode the list holds the
    // ranges playback waits for, so it is left alone.
    if (dm->is_vod_mode == 0)
        correct_manager_clear_prority_range_list(&dm->correct_manager);
    // An answer with a size but no hashes is valid. By this point the size has been taken, and
    // that also holds when unfitting hashes are refused below.
    if (bcids == nullptr && bcid_count == 0)
        return SUCCESS;
    if (!hashes_fit)
        return MW_ERR_INVALID_ARGUMENT;
    int32_t ret = file_info_set_hub_return_info(fi, file_size, bcids, bcid_count, block_size);
    // Only lack of memory fails the task. Other errors just go back to the caller and the download
    // goes on without these hashes.
    if (ret == MW_ERR_OUT_OF_MEMORY)
        set_failure_status(dm, DM_STATUS_BCID_NO_MEMORY);
    return ret;
}

int32_t dm_shub_no_result(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_MANAGER *dm = data_manager;
    dm->hub_answered = 1;
    const uint64_t size = file_info_get_filesize(fi_of(dm));
    // With the size still unknown there are no samples to mark; dm_set_file_size marks them when
    // the size arrives.
    if (size == 0)
        return SUCCESS;
    compute_cid_ranges(dm, size);
    if (file_info_cid_is_valid(fi_of(dm)) != 1)
        return correct_manager_add_prority_range_list(&dm->correct_manager, &dm->cid_range_list);
    return SUCCESS;
}

int32_t dm_get_cid(DATA_MANAGER *data_manager, uint8_t *cid)
{
    if (data_manager == nullptr || cid == nullptr)
        return 0;
    FILE_INFO *fi = fi_of(data_manager);
    if (file_info_get_shub_cid(fi, cid) == 1)
        return 1;
    // The id is computed by reading the work file, so all samples must be on disk; having them
    // only in buffers is not enough. An empty sample list would say nothing about the file and is
    // refused too.
    if (file_info_get_filesize(fi) == 0 || range_list_size(&data_manager->cid_range_list) == 0 ||
        file_info_rangelist_is_write(fi, &data_manager->cid_range_list) != 1)
        return 0;
    uint8_t computed[FILE_INFO_CID_SIZE];
    int32_t error = SUCCESS;
    if (get_file_3_part_cid(fi, computed, &error) != 1)
        return 0;
    file_info_set_cid(fi, computed);
    std::memcpy(cid, computed, FILE_INFO_CID_SIZE);
    return 1;
}

int32_t dm_get_shub_gcid(DATA_MANAGER *data_manager, uint8_t *gcid)
{
    if (data_manager == nullptr || gcid == nullptr)
        return 0;
    return file_info_get_shub_gcid(fi_of(data_manager), gcid) == 1 ? 1 : 0;
}

int32_t dm_get_calc_gcid(DATA_MANAGER *data_manager, uint8_t *gcid)
{
    if (data_manager == nullptr || gcid == nullptr)
        return 0;
    return get_file_gcid(fi_of(data_manager), gcid);
}

int32_t dm_bcid_is_valid(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr && file_info_bcid_valid(fi_of(data_manager)) == 1 ? 1 : 0;
}

int32_t dm_get_bcids(DATA_MANAGER *data_manager, uint32_t *count, const uint8_t **hashes)
{
    if (count != nullptr)
        *count = 0;
    if (hashes != nullptr)
        *hashes = nullptr;
    if (data_manager == nullptr || count == nullptr || hashes == nullptr)
        return 0;
    FILE_INFO *fi = fi_of(data_manager);
    // Hashes computed here are handed out only when every block is checked, because until then
    // some entries are not filled. The caller receives the file information's own buffer, not a
    // copy, so it must not free it.
    const bool from_hub = file_info_bcid_valid(fi) == 1;
    if (!from_hub && (file_info_get_filesize(fi) == 0 || file_info_is_all_checked(fi) != 1))
        return 0;
    if (file_info_get_bcid_buffer(fi) == nullptr)
        return 0;
    *count = file_info_get_bcid_num(fi);
    *hashes = file_info_get_bcid_buffer(fi);
    return 1;
}

int32_t dm_only_use_origin(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? static_cast<int32_t>(data_manager->only_use_origin) : 0;
}

// ---- Data path ----

int32_t dm_get_data_buffer(DATA_MANAGER *data_manager, char **buffer, uint32_t *length)
{
    int32_t ret = dm_get_buffer_from_data_buffer(length, buffer);
    // Only a shortage of buffers is worth an attempt to free some. Other results, success
    // included, go straight back, and so does a shortage when no data manager is given.
    if ((ret != MW_ERR_OUT_OF_MEMORY && ret != DM_ERR_BUFFER_POOL_FULL) || data_manager == nullptr)
        return ret;
    // Without a disk the buffered data can only move to the VOD cache. That happens within the
    // call, so a second request makes sense at once, unlike in the disk case below.
    if (data_manager->is_no_disk != 0) {
        dm_flush_data_to_vod_cache(data_manager);
        return dm_get_buffer_from_data_buffer(length, buffer);
    }
    // Writing out what is buffered gives the pool its buffers back; the pipe
    // asks again later.
    file_info_flush_data_to_file(fi_of(data_manager), 1);
    return ret;
}

int32_t dm_free_data_buffer(DATA_MANAGER *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

int32_t dm_put_data(DATA_MANAGER *data_manager, const RANGE *range, char **buffer, uint32_t data_length,
                    uint32_t buffer_length, RESOURCE *resource)
{
    // The buffer changes hands with this call: every path below either stores it or returns it to
    // the pool, also when an error is returned. The caller must not free it afterwards.
    if (buffer == nullptr || *buffer == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (data_manager == nullptr || range == nullptr) {
        dm_free_buffer_to_data_buffer(buffer_length, buffer);
        return MW_ERR_INVALID_ARGUMENT;
    }
    DATA_MANAGER *dm = data_manager;
    FILE_INFO *fi = fi_of(dm);
    uint64_t length = data_length;
    count_bytes(dm, resource, length);
    if (dm->status == DM_STATUS_STOPPED)
        return drop_data(dm, buffer, buffer_length, length);
    // A length beyond the buffer cannot be real data.
    if (length > buffer_length)
        return drop_data(dm, buffer, buffer_length, length);

    RANGE r = *range;
    const uint64_t u = data_manager_unit_size();
    const uint64_t size = file_info_get_filesize(fi);
    if (size != 0) {
        const uint64_t pos = static_cast<uint64_t>(r.index) * u;
        // Example with units of 16,384 bytes and a file of 100,000: 20,000 bytes at unit 2 end at
        // 52,768, inside the file, so one unit of 16,384 bytes is kept and the rest is fetched
        // again. The last unit, 6, starts at 98,304; its 1,696 bytes end exactly at the file size
        // and are kept.
        if (length != static_cast<uint64_t>(r.num) * u && pos + length < size) {
            // Partial units are kept only at the end of the file.
            r.num = static_cast<uint32_t>(length / u);
            length = static_cast<uint64_t>(r.num) * u;
        }
        // Less than one unit in the middle of the file has become length 0 by now. Data reaching
        // past the end of the file is refused whole rather than cut.
        if (length == 0 || r.index == 0xFFFFFFFFu || pos + length > size)
            return drop_data(dm, buffer, buffer_length, length);
    } else {
        // Without a size the data keeps to its range: no unit is claimed
        // that holds none of its bytes, no byte is kept outside the range.
        length = std::min<uint64_t>(length, static_cast<uint64_t>(r.num) * u);
        r.num = static_cast<uint32_t>((length + u - 1) / u);
        if (length == 0 || r.index == 0xFFFFFFFFu)
            return drop_data(dm, buffer, buffer_length, length);
    }

    const bool from_allowed = dm->only_use_origin == 0 || resource == dm->origin_res;
    // Data is a duplicate only when the whole range was received before; a range with at least one
    // new unit goes on to be stored.
    if (!from_allowed || file_info_range_is_recv(fi, &r) == 1)
        return drop_data(dm, buffer, buffer_length, length);

    // The work file is created when the first data is stored, so the name must exist by then. If
    // none can be decided, storing the data is still attempted and its result counts.
    if (fi->tmp_file == nullptr && fi->final_name[0] == '\0')
        dm_decide_filename(dm);
    // Recorded before the data is stored, so that a block check following from the storing finds
    // this resource among the suppliers when the block fails.
    put_range_record(&dm->range_manager, resource, &r);
    int32_t ret = file_info_put_safe_data(fi, &r, buffer, static_cast<uint32_t>(length), buffer_length);
    if (ret == SUCCESS)
        return SUCCESS;
    drop_data(dm, buffer, buffer_length, length);
    return ret;
}

int32_t dm_asyn_read_data_buffer(DATA_MANAGER *data_manager, RANGE_DATA_BUFFER *node, fm_read_completion completion,
                                 void *context)
{
    // In no-disk mode there is no work file to read from. When -1 is returned here nothing was
    // started, so the completion does not come.
    if (data_manager == nullptr || node == nullptr || completion == nullptr || data_manager->is_no_disk != 0)
        return -1;
    return file_info_asyn_read_data_buffer(fi_of(data_manager), node, completion, context);
}

int32_t dm_notify_dispatch_data_finish(DATA_MANAGER *data_manager, DATA_PIPE *pipe)
{
    if (data_manager == nullptr || data_manager->task == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return dt_dispatch_at_pipe(data_manager->task, pipe);
}

RANGE_LIST *dm_get_checked_range_list(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? file_info_get_checked_range_list(fi_of(data_manager)) : nullptr;
}

RANGE_LIST *dm_get_recved_range_list(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? file_info_get_recved_range_list(fi_of(data_manager)) : nullptr;
}

int32_t dm_range_is_recv(DATA_MANAGER *data_manager, const RANGE *range)
{
    return data_manager != nullptr && file_info_range_is_recv(fi_of(data_manager), range) == 1 ? 1 : 0;
}

int32_t dm_range_is_write(DATA_MANAGER *data_manager, const RANGE *range)
{
    return data_manager != nullptr && file_info_range_is_write(fi_of(data_manager), range) == 1 ? 1 : 0;
}

int32_t dm_range_is_check(DATA_MANAGER *data_manager, const RANGE *range)
{
    return data_manager != nullptr && file_info_range_is_check(fi_of(data_manager), range) == 1 ? 1 : 0;
}

int32_t dm_get_range_data_buffer(DATA_MANAGER *data_manager, uint32_t start, uint32_t count, LIST *out)
{
    if (data_manager == nullptr || out == nullptr)
        return -1;
    return file_info_get_range_data_buffer(fi_of(data_manager), start, count, out);
}

int32_t dm_get_dl_bytes(DATA_MANAGER *data_manager, uint64_t *server, uint64_t *peer, uint64_t *cdn,
                        uint64_t *cloud)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (server != nullptr)
        *server = data_manager->server_bytes;
    if (peer != nullptr)
        *peer = data_manager->peer_bytes;
    if (cdn != nullptr)
        *cdn = data_manager->cdn_bytes;
    if (cloud != nullptr)
        *cloud = data_manager->cloud_bytes;
    return SUCCESS;
}

uint64_t *dm_get_report_para(DATA_MANAGER *data_manager)
{
    return data_manager != nullptr ? file_info_get_report_para(fi_of(data_manager)) : nullptr;
}

int32_t dm_abandon_resource(DATA_MANAGER *data_manager, RESOURCE *resource)
{
    if (data_manager == nullptr)
        return 1;
    // Both managers hold bare pointers to the resource, which must be gone before the resource is.
    // Its units stay received, but a later failure of their block can no longer be blamed on it.
    correct_manager_erase_abandon_res(&data_manager->correct_manager, resource);
    range_manager_erase_resource(&data_manager->range_manager, resource);
    // The connect manager frees what it abandons: an origin resource that
    // goes is no longer compared against or asked about.
    if (resource != nullptr && resource == data_manager->origin_res) {
        data_manager->origin_res = nullptr;
        correct_manager_set_origin_res(&data_manager->correct_manager, nullptr);
    }
    return 1;
}

int32_t dm_check_lumo_lan_file_finished(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr)
        return 0;
    FILE_INFO *fi = fi_of(data_manager);
    if (fi->write_mode == 1)
        return 1;
    char text[FILE_INFO_URL_SIZE] = {};
    std::snprintf(text, sizeof(text), "%s/%s", fi->path, fi->final_name);
    std::string cfg(text);
    // A name without ".gd" (kept as it stands, or already finished) has its
    // progress file at name + ".cfg".
    const size_t gd = cfg.find(DM_WORK_FILE_SUFFIX);
    if (gd != std::string::npos) {
        cfg.resize(gd);
        cfg += ".gd.cfg";
    } else {
        cfg += ".cfg";
    }
    // rename_finished_file deletes the progress file only after the rename succeeded, so its
    // presence means that the download is not finished. Write mode 1 skips this test above.
    return mw_file_exist(cfg.c_str()) == 1 ? 0 : 1;
}

// ---- Dispatcher ----

int32_t dm_get_dispatcher_data_info(DATA_MANAGER *data_manager, DISPATCHER_DATA_INFO *info)
{
    if (data_manager == nullptr || info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    info->get_file_size = dm_ds_intereface_get_file_size;
    info->is_only_using_origin_res = dm_ds_intereface_is_only_using_origin_res;
    info->is_origin_resource = dm_ds_intereface_is_origin_resource;
    info->get_priority_range = dm_ds_intereface_get_priority_range;
    info->get_uncomplete_range = dm_ds_intereface_get_uncomplete_range;
    info->get_error_range_block_list = dm_ds_intereface_get_error_range_block_list;
    info->is_vod_mode = dm_ds_is_vod_mod;
    // The dispatcher passes owner back as the first argument of the functions set above, so the
    // table is valid only as long as this data manager.
    info->owner = data_manager;
    return SUCCESS;
}

uint64_t dm_ds_intereface_get_file_size(DATA_MANAGER *data_manager)
{
    return dm_get_file_size(data_manager);
}

int32_t dm_ds_intereface_is_only_using_origin_res(DATA_MANAGER *data_manager)
{
    return dm_only_use_origin(data_manager);
}

int32_t dm_ds_intereface_is_origin_resource(DATA_MANAGER *data_manager, RESOURCE *resource)
{
    // The null test on the origin matters: without it a null resource would count as the origin
    // whenever none is set.
    return data_manager != nullptr && data_manager->origin_res != nullptr && data_manager->origin_res == resource
               ? 1
               : 0;
}

int32_t dm_ds_intereface_get_priority_range(DATA_MANAGER *data_manager, RANGE_LIST *out)
{
    return dm_get_priority_range(data_manager, out);
}

int32_t dm_ds_intereface_get_uncomplete_range(DATA_MANAGER *data_manager, RANGE_LIST *out)
{
    return dm_get_uncomplete_range(data_manager, out);
}

int32_t dm_ds_intereface_get_error_range_block_list(DATA_MANAGER *data_manager, LIST **out)
{
    if (out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *out = nullptr;
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The caller gets the live list, or null when it is empty. It is not a copy, so it changes
    // with every block check and must not be kept or freed.
    if (list_size(&data_manager->correct_manager.error_blocks) != 0)
        *out = &data_manager->correct_manager.error_blocks;
    return SUCCESS;
}

int32_t dm_ds_is_vod_mod(DATA_MANAGER *data_manager)
{
    return dm_is_vod_mode(data_manager);
}

int32_t dm_get_priority_range(DATA_MANAGER *data_manager, RANGE_LIST *out)
{
    if (data_manager == nullptr || out == nullptr)
        return 0;
    RANGE_LIST *priority = &data_manager->correct_manager.priority_ranges;
    // With no priority ranges at all, out is left untouched, so the caller should not read it as
    // fresh in that case.
    if (range_list_size(priority) == 0)
        return 0;
    range_list_clear(out);
    range_list_cp_range_list(priority, out);
    range_list_delete_range_list(out, file_info_get_recved_range_list(fi_of(data_manager)));
    // 0 with units in out means that some urgent ones are still missing. 1 is answered once, at
    // the moment the last of them has arrived: the priority list is emptied and the next call
    // stops at the test above.
    if (range_list_size(out) != 0)
        return 0;
    range_list_clear(priority);
    return 1;
}

int32_t dm_get_uncomplete_range(DATA_MANAGER *data_manager, RANGE_LIST *out)
{
    if (data_manager == nullptr || out == nullptr)
        return 0;
    DATA_MANAGER *dm = data_manager;
    const uint64_t size = file_info_get_filesize(fi_of(dm));
    if (size == 0)
        return 0;
    range_list_clear(out);
    const RANGE_LIST *received = file_info_get_recved_range_list(fi_of(dm));
    const RANGE all = whole_file(size);
    auto all_missing = [&]() {
        range_list_add_range(out, &all, nullptr, nullptr);
        range_list_delete_range_list(out, received);
    };
    // A plain download, or playback whose windows have run out, gets every unit that was not
    // received.
    if (dm->is_vod_mode == 0 || dm->emergency_pos == DM_NO_EMERGENCY_POS) {
        all_missing();
        return 0;
    }

    const uint64_t total = all.num;
    uint64_t pos = dm->emergency_pos;
    bool moved = false;
    while (pos < total) {
        // With a disk each step forward makes the window one unit group larger. If
        // DM_VOD_WINDOW_UNITS is W, playback from 0 looks at W units, then at 2W from W on, then
        // at 3W from 3W on. Without a disk it stays at W, so that no more is buffered than one
        // window. The 64-bit product and the min below keep it within the file.
        uint64_t window = dm->is_no_disk != 0 ? DM_VOD_WINDOW_UNITS
                                              : static_cast<uint64_t>(DM_VOD_WINDOW_UNITS) * (dm->window_count + 1ull);
        window = std::min(window, total - pos);
        RANGE r{static_cast<uint32_t>(pos), static_cast<uint32_t>(window)};
        range_list_add_range(out, &r, nullptr, nullptr);
        range_list_delete_range_list(out, received);
        // The first window with missing units is the answer. 1 tells the caller that earlier
        // windows were complete and the position moved on; 0 that it is the same window as before.
        if (range_list_size(out) != 0)
            return moved ? 1 : 0;
        pos += window;
        moved = true;
        // The position is not stored at the end of the file, so it stays at the last window and
        // later calls without a disk examine that window again.
        if (pos >= total)
            break;
        dm->emergency_pos = static_cast<uint32_t>(pos);
        ++dm->window_count;
    }
    // The end of the file: without a disk nothing more is fetched ahead;
    // otherwise the rest of the file is.
    if (dm->is_no_disk == 0) {
        dm->emergency_pos = DM_NO_EMERGENCY_POS;
        all_missing();
    }
    return moved ? 1 : 0;
}

// ---- VOD ----

int32_t dm_set_emerge_rangelist(DATA_MANAGER *data_manager, const RANGE_LIST *list)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (list == nullptr)
        return SUCCESS;
    DATA_MANAGER *dm = data_manager;
    // New ranges replace the old ones, because after a jump in playback the earlier ranges are no
    // longer urgent. This call also turns VOD mode on by itself.
    correct_manager_clear_prority_range_list(&dm->correct_manager);
    correct_manager_add_prority_range_list(&dm->correct_manager, list);
    dm->is_vod_mode = 1;
    if (list->head != nullptr) {
        // The windows continue where the first urgent range ends: index 100 with 20 units sets the
        // position to 120. Later ranges in the list do not influence it. The sum is 64 bits wide
        // and capped below the marker, so that it is never taken for "no position".
        const uint64_t end = static_cast<uint64_t>(list->head->range.index) + list->head->range.num;
        dm->emergency_pos = static_cast<uint32_t>(std::min<uint64_t>(end, DM_NO_EMERGENCY_POS - 1));
        if (dm->task != nullptr)
            dt_start_dispatcher_immediate(dm->task);
    }
    // The growth of the windows starts over from the smallest one at the new position.
    dm->window_count = 0;
    return SUCCESS;
}

int32_t dm_drop_buffer_not_in_emerge_windows(DATA_MANAGER *data_manager, const RANGE_LIST *windows)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (windows == nullptr || windows->head == nullptr || windows->head->range.num == 0)
        return SUCCESS;
    DATA_MANAGER *dm = data_manager;
    FILE_INFO *fi = fi_of(dm);
    const uint64_t size = file_info_get_filesize(fi);
    if (size == 0)
        return SUCCESS;
    // Starts as the whole file, and the windows are cut out of it; what remains is dropped.
    // Without a window at the head or without a size nothing is dropped at all, as otherwise
    // everything would go.
    RANGE_LIST drop;
    range_list_init(&drop);
    const RANGE all = whole_file(size);
    range_list_add_range(&drop, &all, nullptr, nullptr);
    if (dm->is_check_data != 0) {
        // Whole blocks stay, so that they can still be checked.
        for (const RANGE_NODE *n = windows->head; n != nullptr; n = n->next) {
            RANGE widened{0, 0};
            // The window is widened to block borders. If a block has 64 units, a window of units
            // 70 to 79 keeps units 64 to 127.
            range_to_block_range(&widened, &n->range, file_info_get_blocksize(fi), size);
            range_list_delete_range(&drop, &widened, nullptr, nullptr);
        }
    } else {
        range_list_delete_range_list(&drop, windows);
    }
    if (range_list_size(&drop) != 0) {
        // The units are forgotten completely, with their supplier records, and they also stop
        // being urgent, since otherwise the dispatcher would fetch them again right away.
        dm_notify_free_data_buffer(dm, &drop);
        correct_manager_del_prority_range_list(&dm->correct_manager, &drop);
        // Moves the fetching position forward only; a window that begins before it leaves it where
        // it is.
        if (windows->head->range.index > dm->emergency_pos)
            dm->emergency_pos = windows->head->range.index;
    }
    range_list_clear(&drop);
    return SUCCESS;
}

int32_t dm_flush_data_to_vod_cache(DATA_MANAGER *data_manager)
{
    if (data_manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_MANAGER *dm = data_manager;
    LIST *buffers = file_info_get_cache_range_buffer_list(fi_of(dm));
    std::vector<RANGE_DATA_BUFFER *> nodes;
    try {
        // The node pointers are collected first, so that the calls to the task below do not depend
        // on the links of the buffer list staying as they are.
        for (LIST_NODE *n = buffers->sentinel.next; n != &buffers->sentinel; n = n->next)
            nodes.push_back(static_cast<RANGE_DATA_BUFFER *>(n->data));
    } catch (const std::bad_alloc &) {
        return MW_ERR_OUT_OF_MEMORY;
    }
    RANGE_LIST taken;
    range_list_init(&taken);
    // Only nodes that the task accepted are released below. A refused one stays buffered and is
    // offered again at the next flush, and without a task none is released.
    for (RANGE_DATA_BUFFER *node : nodes)
        if (dm->task != nullptr && pt_dm_notify_buffer_recved(dm->task, node) == SUCCESS)
            range_list_add_range(&taken, &node->range, nullptr, nullptr);
    if (range_list_size(&taken) != 0) {
        // Only the buffers go. The supplier records stay, so a block that fails its check later
        // can still be traced to its sources.
        dm_notify_only_free_data_buffer(dm, &taken);
        correct_manager_del_prority_range_list(&dm->correct_manager, &taken);
    }
    range_list_clear(&taken);
    return SUCCESS;
}

int32_t dm_vod_no_disk_notify_free_data_buffer(DATA_MANAGER *data_manager, LIST *nodes)
{
    if (data_manager == nullptr || nodes == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RANGE_LIST ranges;
    range_list_init(&ranges);
    // Only the ranges are taken from the nodes; the given list itself is neither changed nor freed
    // here.
    get_range_list_from_buffer_list(nodes, &ranges);
    dm_notify_only_free_data_buffer(data_manager, &ranges);
    correct_manager_del_prority_range_list(&data_manager->correct_manager, &ranges);
    range_list_clear(&ranges);
    return SUCCESS;
}

int32_t dm_notify_free_data_buffer(DATA_MANAGER *data_manager, const RANGE_LIST *list)
{
    if (data_manager == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The thorough form: data and supplier records both go, so the units can be fetched again from
    // any source. The origin's record is not spared either, hence the null at the end.
    for (const RANGE_NODE *n = list->head; n != nullptr; n = n->next) {
        const RANGE r = n->range;
        file_info_delete_range(fi_of(data_manager), &r);
        range_manager_erase_range(&data_manager->range_manager, &r, nullptr);
    }
    return SUCCESS;
}

int32_t dm_notify_only_free_data_buffer(DATA_MANAGER *data_manager, const RANGE_LIST *list)
{
    if (data_manager == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The light form for data that is held elsewhere, such as in the VOD cache: the buffers are
    // released while the supplier records remain for a later check.
    for (const RANGE_NODE *n = list->head; n != nullptr; n = n->next) {
        const RANGE r = n->range;
        file_info_delete_buffer_by_range(fi_of(data_manager), &r);
    }
    return SUCCESS;
}

// ---- Callbacks of the file information ----

int32_t dm_notify_file_create_result(void *context, int32_t result)
{
    auto *dm = static_cast<DATA_MANAGER *>(context);
    if (dm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The status is stored before the task is told, so that a task asking for it inside the event
    // already sees the failure.
    if (result != SUCCESS)
        set_failure_status(dm, result);
    if (dm->task != nullptr)
        pt_notify_file_creating_result_event(dm->task, result == SUCCESS ? 1 : 0);
    return SUCCESS;
}

int32_t dm_notify_file_close_result(void *context, int32_t result)
{
    auto *dm = static_cast<DATA_MANAGER *>(context);
    if (dm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    FILE_INFO *fi = fi_of(dm);
    if (dm->finish_pending != 0) {
        dm->finish_pending = 0;
        // Only a download that is still sound gets its final name: a failure
        // reported meanwhile (a write that failed while closing) keeps the
        // work file and its progress file.
        const bool sound = dm->status == DM_STATUS_RUNNING || dm->status == DM_STATUS_VOD_FINISHED ||
                           dm->status == DM_STATUS_STOPPED;
        // Only write mode 0 has a rename to do. A data manager that was stopped while finishing is
        // renamed too, since its content ids were already confirmed.
        const int32_t renamed = sound && fi->write_mode == 0 ? rename_finished_file(dm) : SUCCESS;
        if (renamed != SUCCESS) {
            // The file is complete but not under its name: the task fails
            // with the reason, and its next start finishes the rename.
            if (dm->status != DM_STATUS_STOPPED)
                dm->status = renamed;
        } else if (sound) {
            // Mode 1 ends differently: the progress file is closed instead of deleted, and the
            // finish shows in is_complete while the status remains running.
            if (fi->write_mode == 1)
                file_info_close_cfg_file(fi);
            if (dm->status != DM_STATUS_STOPPED) {
                if (fi->write_mode == 1)
                    fi->is_complete = 1;
                else
                    dm->status = DM_STATUS_FINISHED;
            }
        }
    }
    if (dm->is_closing != 0) {
        // This callback is called by the very file information being released, so only its
        // contents go now. The record around it must outlive the return, which is why a timer
        // frees it.
        unit_file_info(fi);
        dm->is_closing = 0;
        dm->release_pending = 1;
        // The task is taken out of the record before it is told, so that nothing reaches the task
        // through this record if the event ends the task.
        P2SP_TASK *task = dm->task;
        dm->task = nullptr;
        if (task != nullptr)
            pt_notify_file_closing_result_event(task, result);
        int32_t msgid = 0;
        if (start_timer(handle_release_timeout, 1, 0, 0, dm, &msgid) != SUCCESS) {
            // Not on the frame: the record stays registered and the module
            // frees it when it stops.
        }
        return SUCCESS;
    }
    // The task is updated by a message on a later pass rather than from inside the callback. One
    // pending message is enough, whatever number of closes is reported meanwhile.
    if (dm->update_msgid == 0) {
        int32_t msgid = 0;
        if (start_timer(handle_update_timeout, 1, 0, 0, dm, &msgid) == SUCCESS)
            dm->update_msgid = msgid;
    }
    return SUCCESS;
}

int32_t dm_notify_file_block_check_result(void *context, const RANGE *range, int32_t result)
{
    auto *dm = static_cast<DATA_MANAGER *>(context);
    if (dm == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // While the file is closing, results change nothing any more: neither blame nor a new fetch
    // makes sense for it.
    if (dm->file_info.is_closing != 0)
        return SUCCESS;
    if (result != 0) {
        // A passed block loses its failure history, so earlier failures no longer count towards
        // giving it up.
        correct_manager_erase_error_block(&dm->correct_manager, range);
        // The suppliers are no longer needed once the block is proven, except for the origin: if
        // the task later falls back to the origin alone, its records tell which units may stay.
        range_manager_erase_range(&dm->range_manager, range, dm->origin_res);
        return SUCCESS;
    }
    return dm_check_block_failure(dm, range);
}

int32_t dm_check_block_failure(DATA_MANAGER *data_manager, const RANGE *range)
{
    if (data_manager == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_MANAGER *dm = data_manager;
    FILE_INFO *fi = fi_of(dm);
    const RANGE r = *range;

    LIST blamed;
    list_init(&blamed);
    // The list holds plain resource pointers in address order, so clearing it later frees only its
    // elements and never a resource.
    get_res_from_range(&dm->range_manager, &r, &blamed);
    // Without a disk the block's data also lies in the task's VOD cache, so the task has to hear
    // about the failure by itself.
    if (dm->is_no_disk != 0 && dm->task != nullptr)
        pt_dm_notify_check_error_by_range(dm->task, &r);

    if (list_size(&blamed) == 1) {
        auto *single = static_cast<RESOURCE *>(blamed.sentinel.next->data);
        // Counts whole units, so for the last block of a file this can be more than the bytes it
        // really has.
        const uint64_t bytes = static_cast<uint64_t>(r.num) * data_manager_unit_size();
        const uint32_t type = get_resource_type(single);
        if (type == PEER_RESOURCE) {
            uint32_t from = 0;
            if (p2p_get_from(single, &from) != SUCCESS)
                from = 0;
            fi->report_para[from == 2 ? REPORT_BAD_FROM2 : from == 3 ? REPORT_BAD_FROM3 : REPORT_BAD_PEER] += bytes;
        } else if (type == HTTP_RESOURCE || type == FTP_RESOURCE) {
            fi->report_para[REPORT_BAD_SERVER] += bytes;
        }
        // A block of mixed origin blames nobody.
        if (range_is_all_from_res(&dm->range_manager, single, &r) != 1)
            list_clear(&blamed);
    }

    // An emptied or many-sided list cannot point at one culprit, so what the verdict may be
    // depends on the test above. Verdicts other than the two handled below, error codes included,
    // lead to fetching the block again.
    int32_t verdict = correct_manager_add_error_block(&dm->correct_manager, &r, &blamed);
    list_clear(&blamed);

    if (verdict == CORRECT_VERDICT_ORIGIN_ONLY) {
        // The origin disagrees with the hub's hashes: they, and everything
        // not from the origin, are dropped.
        file_info_invalid_bcid(fi);
        file_info_invalid_cid(fi);
        file_info_invalid_gcid(fi);
        // The failed block was checked in memory and is not on disk. Dropping its records, the
        // origin's too, keeps it out of origin_units below, so it is fetched again. A block
        // already written stays if the origin supplied it.
        if (file_info_range_is_write(fi, &r) != 1)
            range_manager_erase_range(&dm->range_manager, &r, nullptr);
        abandon_block_checks(fi);
        // The origin's units are kept only where their data still is (in
        // memory or on disk): units of a deleted buffer that reached into
        // this block are gone. And only what is on disk counts as written.
        RANGE_LIST origin_units, kept, old_written;
        range_list_init(&origin_units);
        range_list_init(&kept);
        range_list_init(&old_written);
        RANGE_LIST *received = file_info_get_recved_range_list(fi);
        get_range_from_res(&dm->range_manager, dm->origin_res, &origin_units);
        // Only units both supplied by the origin and still received survive. Example: origin units
        // 0 to 99 and received units 50 to 149 leave 50 to 99.
        get_range_list_overlap_list(&origin_units, received, &kept);
        // Saved before the lists are rebuilt, because the steps that follow can change the written
        // list, and this copy is the only memory of what is on disk.
        range_list_cp_range_list(&fi->written_list, &old_written);
        range_list_clear(received);
        range_list_add_range_list(received, &kept);
        file_info_asyn_all_recv_data(fi);
        // Written units are those that were on disk before and still count as received, so units
        // from other sources are fetched again although their bytes lie in the file.
        get_range_list_overlap_list(&old_written, received, &fi->written_list);
        range_list_clear(&origin_units);
        range_list_clear(&kept);
        range_list_clear(&old_written);
        // Set after the lists are rebuilt; from here on dm_put_data drops data from other
        // resources. The failure history and the urgent ranges belonged to the hub's blocks and go
        // as well.
        dm->only_use_origin = 1;
        clear_error_block_list(&dm->correct_manager);
        correct_manager_clear_prority_range_list(&dm->correct_manager);
        if (dm->task != nullptr)
            pt_set_origin_download_mode(dm->task, dm->origin_res);
        return SUCCESS;
    }
    // The tolerance is asked for only when the block is given up. If it is granted, the block is
    // on the no-check list and takes the path below: it is fetched once more and then accepted
    // without comparison.
    if (verdict == CORRECT_VERDICT_GIVE_UP && file_info_add_no_need_check_range(fi, &r) != 1) {
        set_failure_status(dm, DM_STATUS_BLOCK_CANNOT_CORRECT);
        return SUCCESS;
    }
    // Fetched again: nobody holds the block any more.
    range_manager_erase_range(&dm->range_manager, &r, nullptr);
    return SUCCESS;
}

int32_t dm_notify_file_result(void *context, int32_t result)
{
    auto *dm = static_cast<DATA_MANAGER *>(context);
    if (dm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (result == SUCCESS) {
        // Completion counts only from the plain running status. That keeps a repeated report from
        // confirming the ids again after the task has finished, failed or stopped.
        if (dm->status == DM_STATUS_RUNNING)
            data_manager_notify_success(dm);
        return SUCCESS;
    }
    // This result is a pause and not a failure, so it replaces only the running status.
    // dm_handle_extra_things then starts the check again.
    if (result == DM_STATUS_CHECK_WAIT_MEMORY) {
        if (dm->status == DM_STATUS_RUNNING)
            dm->status = DM_STATUS_CHECK_WAIT_MEMORY;
        return SUCCESS;
    }
    set_failure_status(dm, result);
    return SUCCESS;
}

int32_t dm_get_buffer_list_from_cache(void *context, const RANGE *range, LIST *out)
{
    auto *dm = static_cast<DATA_MANAGER *>(context);
    if (dm == nullptr || range == nullptr || out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Only in no-disk mode can the task's cache hold data that the file information has already
    // let go. Otherwise SUCCESS with an unchanged list means that there is nothing to add.
    if (dm->file_info.is_closing != 0 || dm->is_no_disk == 0 || dm->task == nullptr)
        return SUCCESS;
    return pt_dm_get_data_buffer_by_range(dm->task, range, out);
}
