// The cloud client's XML: request documents and the answer handlers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "common/common/mw_string.h"
#include "common/common/url.h"
#include "common/interface/os_gzip.h"
#include "common/xml/xml_service.h"
#include "egm/em_common/em_errcode.h"
#include "egm/nimbo/nimbo_internal.h"

namespace {

// Writes the XML request documents and reads the answers into the action, its shot or the task
// cache. The parser calls on_start, on_attribute and on_end; on_start sorts an element by its
// parent and the action's kind and leaves the verdict in the element's first handle, by which the
// other two choose the fields to fill and the record to close. A Parse record carries the state
// between these calls. The first element error is kept in the action and stops the filling, while
// the parser runs on and its own code is returned separately, so callers must look at both.
constexpr uint32_t SECONDS_PER_DAY = 86400;
// Counted with the dot, so the longest tail kept as an extension is a dot and eight characters.
constexpr uint32_t NIMBO_XML_EXTENSION_MAX = 9;
constexpr uint32_t CID_TEXT = 40;

// What an element is, kept as the element's first handle.
enum Element : uintptr_t {
    // Zero is also what a null handle reads as, and no branch accepts it as a parent, so whatever
    // lies below an unknown element is skipped too.
    E_OTHER = 0,
    E_ROOT,
    E_COMMAND,
    E_USERINFO,
    E_TASKLIST,
    E_TASK,
    E_GCIDLIST,
    E_GCID,
    E_PLAY,
    E_FPLIST,
    E_FILE,
};

// Indexed by the answer's filetype number, so the order is fixed: 1 is wmv and 23 is ts. A number
// outside 1 to 23 gives an empty suffix, not an error.
const char *const kSuffixes[] = {"",    "wmv", "rm",  "rmvb", "avi", "rar", "mpg", "asf", "mp4", "mkv", "3gp", "zip",
                                 "mov", "w3g", "ra",  "swf",  "txt", "wav", "wma", "ram", "mpeg", "mpe", "mp3", "ts"};

// The server's download status as a task state.
uint32_t state_of_status(int32_t status)
{
    // The two numberings differ: server 2 becomes 3 (success) and server 5 becomes 2 (paused),
    // while 3, 4 and unknown values become 4 (failed).
    switch (status) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 3;
    case 5:
        return 2;
    default:
        return 4;
    }
}

// The command id an answer must carry to belong to the request; command_attribute refuses a
// different one.
const char *response_id(uint32_t kind)
{
    switch (kind) {
    case NB_KIND_TASK_LIST:
        return "nbtasklist_resp";
    case NB_KIND_FILE_LIST:
        return "getbtlist_resp";
    case NB_KIND_SCREENSHOT:
        return "screenshot_resp";
    default:
        return "getplayurl_resp";
    }
}

const char *play_element(uint32_t video_type)
{
    return video_type == 2 ? "ts_url" : video_type == 4 ? "mp4_url" : "play_url";
}

// Both read 0 from text without digits and accept a minus sign, which wraps around: -1 becomes the
// largest value. The counts that size a list below are therefore also tested with strtoll.
uint64_t to_u64(const char *v) { return std::strtoull(v, nullptr, 10); }
uint32_t to_u32(const char *v) { return static_cast<uint32_t>(std::strtoul(v, nullptr, 10)); }

// Copies a text that must fit its field whole; a longer one is left out.
void nimbo_xml_copy_whole(const std::string &text, char *field, uint32_t size)
{
    if (text.size() < size)
        std::memcpy(field, text.c_str(), text.size() + 1);
    else
        field[0] = '\0';
}

void read_id(const char *v, uint8_t *out)
{
    // Decoded into a local first, so the record's id changes as a whole or stays as it was, which
    // is zeros in a new record.
    uint8_t id[NB_ID_SIZE];
    if (std::strlen(v) == CID_TEXT && mw_string_to_cid(v, id) >= 0)
        std::memcpy(out, id, NB_ID_SIZE);
}

// A download address: decoded (at most 1023 bytes), then rewritten off
// the public-network redirect.
void read_download_url(const char *v, char *out)
{
    char decoded[NB_URL_SIZE];
    if (url_object_decode_ex(v, decoded, sizeof decoded) < 0) {
        out[0] = '\0';
        return;
    }
    std::string url = decoded;
    nb_handle_pubnet_url(url, nb_mgr().pubnet);
    nimbo_xml_copy_whole(url, out, NB_URL_SIZE);
}

// The fields a task and a file of a BitTorrent task have in common.
struct Record {
    // Pointers into the task or file being read, valid only while that record lives. record()
    // fills them by position, so the order here and in its two lists must match.
    uint64_t *id;
    uint32_t *state;
    char *name;
    uint64_t *size;
    uint32_t *progress;
    char *suffix;
    uint8_t *cid;
    uint8_t *gcid;
    uint32_t *playable;
    char *download_url;
    char *cookie;
};

// The state of one document, held on the stack of parse_with. The action and the cache are
// borrowed; kinds 1 and 2 need a cache, while screenshots and play addresses pass null.
struct Parse {
    NB_ACTION *a = nullptr;
    NB_CACHE *cache = nullptr;
    bool command_seen = false;
    bool id_ok = false;
    std::unique_ptr<NB_TASK> task;  // kind 1: the task being read
    t_egm_nimbo_bt_file file{};     // kind 2: the file being read
    NB_TASK *files_of = nullptr;    // kind 2: the cached task whose files are listed
    // Attributes can come in any order, so an empty count is only noted here and judged in
    // end_task, when the task's type is known.
    bool finish_empty = false;
    bool total_empty = false;
    uint32_t segment = 0;           // kind 4: the next "file"

    // The first error wins, and once it is set the parser callbacks store nothing more from the
    // document.
    void fail(int32_t code)
    {
        if (a->element_error == 0)
            a->element_error = code;
    }
    bool required(const char *value)
    {
        if (value[0] != '\0')
            return true;
        fail(EGM_NB_ERR_EMPTY_ATTRIBUTE);
        return false;
    }
    Record record()
    {
        if (a->kind == NB_KIND_TASK_LIST) {
            t_egm_nimbo_task_info &i = task->info;
            return {&i.id, &i.state, i.name, &i.size, &i.progress, i.suffix, i.cid, i.gcid, &i.playable,
                    i.download_url, i.cookie};
        }
        t_egm_nimbo_bt_file &f = file;
        return {&f.id, &f.state, f.name, &f.size, &f.progress, f.suffix, f.cid, f.gcid, &f.playable, f.download_url,
                f.cookie};
    }
};

Element command_child(Parse &p, const char *name)
{
    switch (p.a->kind) {
    case NB_KIND_TASK_LIST:
        if (std::strcmp(name, "userinfo") == 0)
            return E_USERINFO;
        if (std::strcmp(name, "tasklist") == 0)
            return E_TASKLIST;
        return E_OTHER;
    case NB_KIND_FILE_LIST:
        if (std::strcmp(name, "tasklist") != 0)
            return E_OTHER;
        {
            // Files of a task no longer cached are not read.
            auto it = p.cache->find(p.a->file_req.task_id);
            // The pointer stays good for the whole document: a file list adds files to the cached
            // task but neither adds nor removes tasks. Null makes on_start pass over the task
            // elements, so the answer is read without storing files.
            p.files_of = it != p.cache->end() ? it->second.get() : nullptr;
        }
        return E_TASKLIST;
    case NB_KIND_SCREENSHOT:
        return std::strcmp(name, "GcidInfoList") == 0 ? E_GCIDLIST : E_OTHER;
    case NB_KIND_PLAY_URL:
        if (std::strcmp(name, play_element(p.a->video_type)) == 0)
            return E_PLAY;
        return std::strcmp(name, "fpfilelist") == 0 ? E_FPLIST : E_OTHER;
    default:
        return E_OTHER;
    }
}

// Always returns 0, so the parser goes on even after an error. The handle is written on every
// path, because on_attribute and on_end read it for this element and its children are sorted by
// it.
int32_t on_start(void *user, void *parent_first, void *, int32_t depth, const char *name, void **first, void **)
{
    auto &p = *static_cast<Parse *>(user);
    const auto parent = static_cast<Element>(reinterpret_cast<uintptr_t>(parent_first));
    Element e = E_OTHER;
    if (p.a->element_error != 0) {
        // The rest of the document is ignored.
    } else if (depth == 0) {
        if (std::strcmp(name, "NimboProtocol") == 0)
            e = E_ROOT;
        else
            p.fail(EGM_NB_ERR_BAD_ANSWER);
    } else if (parent == E_ROOT) {
        if (std::strcmp(name, "Command") == 0 && !p.command_seen) {
            // Only the first Command is read; a later one stays unknown with everything below it.
            p.command_seen = true;
            e = E_COMMAND;
        }
    } else if (parent == E_COMMAND) {
        // The command's attributes have been read when its first child starts, so an id that did
        // not come is noticed here, before any record is made.
        if (!p.id_ok)
            p.fail(EGM_NB_ERR_BAD_ANSWER);
        else
            e = command_child(p, name);
    } else if (parent == E_TASKLIST && std::strcmp(name, "task") == 0) {
        if (p.a->kind == NB_KIND_TASK_LIST) {
            p.task = std::make_unique<NB_TASK>();
            p.finish_empty = p.total_empty = false;
            e = E_TASK;
        } else if (p.files_of != nullptr) {
            p.file = t_egm_nimbo_bt_file{};
            e = E_TASK;
        }
    } else if (parent == E_GCIDLIST && std::strcmp(name, "Gcid") == 0) {
        const NB_SHOT *shot = p.a->shot.get();
        // The list must have been sized by an accepted list_num first; entries beyond that count
        // are passed over.
        if (shot != nullptr && shot->list_seen && shot->next < shot->pictures.size())
            e = E_GCID;
    } else if (parent == E_FPLIST && std::strcmp(name, "file") == 0) {
        if (p.a->list_num > 0 && p.segment < p.a->segments.size())
            e = E_FILE;
    }
    *first = reinterpret_cast<void *>(static_cast<uintptr_t>(e));
    return 0;
}

// ---- Attributes ----------------------------------------------------------------------------

void command_attribute(Parse &p, const char *name, const char *value)
{
    if (std::strcmp(name, "id") == 0) {
        p.id_ok = std::strcmp(value, response_id(p.a->kind)) == 0;
        if (!p.id_ok)
            p.fail(EGM_NB_ERR_BAD_ANSWER);
    } else if (std::strcmp(name, "result") == 0) {
        // The answer's result replaces the HTTP status; a failure is also
        // the element error (so such an answer reports it twice over).
        const int32_t r = std::atoi(value);
        // A result of 0 matters too: it clears an HTTP status such as 200, which
        // nb_complete_screenshot would otherwise report as an error.
        p.a->status = r;
        if (r != 0)
            p.fail(r);
    }
}

void record_attribute(Parse &p, const char *name, const char *value)
{
    const bool list = p.a->kind == NB_KIND_TASK_LIST;
    Record r = p.record();
    const std::string_view n(name);
    if (n == "id") {
        if (p.required(value))
            *r.id = to_u64(value);
    } else if (n == "filesize") {
        if (p.required(value))
            *r.size = to_u64(value);
    } else if (n == "filetype") {
        if (p.required(value)) {
            const int32_t t = std::atoi(value);
            const char *s = t >= 1 && t < static_cast<int32_t>(std::size(kSuffixes)) ? kSuffixes[t] : "";
            std::snprintf(r.suffix, 16, "%s", s);
        }
    } else if (n == "download_status") {
        if (p.required(value))
            *r.state = state_of_status(std::atoi(value));
    } else if (n == "progress") {
        if (p.required(value))
            *r.progress = to_u32(value);
    } else if (n == "vod") {
        if (p.required(value))
            *r.playable = value[0] == '1' ? 1 : 0;
    } else if (n == "cid") {
        read_id(value, r.cid);
    } else if (n == "gcid") {
        read_id(value, r.gcid);
    } else if (n == "taskname") {
        nb_decode_task_name(value, r.name);
    } else if (n == "nimbo_url") {
        read_download_url(value, r.download_url);
    } else if (n == "cookie") {
        // A cookie too long for the line is left out, not cut.
        const std::string line = std::string("Cookie: ") + value;
        // The prefix takes 8 of the 1023 bytes, so a cookie of up to 1015 bytes is kept.
        nimbo_xml_copy_whole(line, r.cookie, NB_URL_SIZE);
    } else if (list && n == "restype") {
        if (p.required(value))
            p.task->info.type = to_u32(value);
    } else if (list && n == "flag_killed_in_a_second") {
        p.required(value);
    } else if (list && n == "url") {
        // An empty, overlong or undecodable address leaves url empty and url_hash at 0; the hash
        // is taken over the decoded text.
        if (value[0] != '\0' && std::strlen(value) < NB_URL_SIZE) {
            char decoded[NB_URL_SIZE];
            if (url_object_decode_ex(value, decoded, sizeof decoded) >= 0) {
                p.task->url = decoded;
                mw_get_url_hash_value(p.task->url.data(), static_cast<uint32_t>(p.task->url.size()),
                                      &p.task->url_hash);
            }
        }
    } else if (list && n == "left_live_time") {
        const uint64_t s = to_u64(value);
        // Whole days rounded down, except that a remainder under one day counts as 1: 3600 seconds
        // give 1, 90000 give 1 and 172800 give 2.
        p.task->info.days_left = s == 0 ? 0 : s <= SECONDS_PER_DAY ? 1 : static_cast<uint32_t>(s / SECONDS_PER_DAY);
    } else if (list && n == "finish_num") {
        p.finish_empty = value[0] == '\0';
        p.task->info.finished_files = to_u32(value);
    } else if (list && n == "total_num") {
        p.total_empty = value[0] == '\0';
        p.task->info.total_files = to_u32(value);
    }
}

void gcid_attribute(Parse &p, const char *name, const char *value)
{
    NB_SHOT &shot = *p.a->shot;
    // The entry being filled is shot.next, which on_end moves on when the element closes, so the
    // attributes of one element reach the same entry.
    NB_PICTURE &pic = shot.pictures[shot.next];
    const std::string_view n(name);
    if (n == "ret") {
        if (p.required(value))
            pic.ret = std::atoi(value);
    } else if (n == "gcid") {
        if (!p.required(value))
            return;
        // The picture is for a gcid that was asked for and is still to
        // fetch; its file is named from that gcid, never from this text.
        uint8_t id[NB_ID_SIZE];
        if (std::strlen(value) != CID_TEXT || mw_string_to_cid(value, id) < 0)
            return;
        // A slot at 0 was on disk already and was not asked for, so it cannot match. Without a
        // match the picture keeps slot -1 and is not downloaded.
        for (uint32_t i = 0; i < shot.req.gcid_count; ++i) {
            if (shot.results[i] != 0 && std::memcmp(&shot.gcids[i * NB_ID_SIZE], id, NB_ID_SIZE) == 0) {
                pic.slot = static_cast<int32_t>(i);
                break;
            }
        }
    } else if (n == "section_type") {
        pic.section_type = std::atoi(value);
    } else if (n == "smallshot_url") {
        if (shot.req.picture_kind == 0)
            pic.url = value;
    } else if (n == "bigshot_url") {
        if (shot.req.picture_kind != 0 && (shot.req.picture_kind != 1 || value[0] != '\0'))
            pic.url = value;
    }
}

void play_attribute(Parse &p, const char *name, const char *value)
{
    // Empty attributes leave the field alone and are no error. The addresses are stored as they
    // come, without the decoding that task addresses get.
    if (value[0] == '\0')
        return;
    t_enb_get_vod_result &v = p.a->vod;
    const std::string_view n(name);
    if (n == "high_bit_rate")
        v.high_bit_rate = to_u32(value);
    else if (n == "high_filesize")
        v.high_file_size = to_u64(value);
    else if (n == "high_url")
        nimbo_xml_copy_whole(value, v.high_url, sizeof v.high_url);
    else if (n == "normal_bit_rate")
        v.normal_bit_rate = to_u32(value);
    else if (n == "normal_filesize")
        v.normal_file_size = to_u64(value);
    else if (n == "normal_url")
        nimbo_xml_copy_whole(value, v.normal_url, sizeof v.normal_url);
    else if (n == "video_time")
        v.video_time = to_u32(value);
}

void file_attribute(Parse &p, const char *name, const char *value)
{
    // Segments are filled in document order by p.segment, which on_end advances. An empty url
    // fails the answer; the other fields may be empty.
    t_enb_vod_segment &s = p.a->segments[p.segment];
    const std::string_view n(name);
    if (n == "gcid")
        read_id(value, s.gcid);
    else if (n == "cid")
        read_id(value, s.cid);
    else if (n == "filesize")
        s.size = to_u64(value);
    else if (n == "bit_rate")
        s.bit_rate = to_u32(value);
    else if (n == "video_time")
        s.video_time = to_u32(value);
    else if (n == "url" && p.required(value))
        nimbo_xml_copy_whole(value, s.url, sizeof s.url);
}

int32_t on_attribute(void *user, void *first, void *, int32_t, const char *name, const char *value)
{
    auto &p = *static_cast<Parse *>(user);
    if (p.a->element_error != 0)
        return 0;
    switch (static_cast<Element>(reinterpret_cast<uintptr_t>(first))) {
    case E_COMMAND:
        command_attribute(p, name, value);
        break;
    case E_USERINFO:
        if (std::strcmp(name, "max_store") == 0 && p.required(value))
            p.a->max_store = to_u64(value);
        else if (std::strcmp(name, "available_space") == 0 && p.required(value))
            p.a->available_space = to_u64(value);
        break;
    case E_TASKLIST:
        if (std::strcmp(name, "list_num") == 0 && p.required(value)) {
            p.a->list_num = to_u32(value);
            p.a->list_seen = true;
        } else if (std::strcmp(name, "total_num") == 0 && p.required(value)) {
            p.a->total_num = to_u32(value);
        }
        break;
    case E_TASK:
        record_attribute(p, name, value);
        break;
    case E_GCIDLIST:
        if (std::strcmp(name, "list_num") == 0 && p.required(value)) {
            // With 5 gcids asked for and 2 already saved the count must be 3. The signed test is
            // needed because -4294967293 also reads as 3 in 32 bits.
            NB_SHOT &shot = *p.a->shot;
            // One picture per entry; the count must be the one asked for.
            if (to_u32(value) != shot.to_fetch || std::strtoll(value, nullptr, 10) < 0) {
                p.fail(EGM_NB_ERR_LIST_NUM);
            } else if (!shot.list_seen) {
                // A repeated list_num does not size the list again, which would wipe the entries
                // already filled.
                shot.list_seen = true;
                shot.pictures.assign(shot.to_fetch, NB_PICTURE{});
            }
        }
        break;
    case E_GCID:
        gcid_attribute(p, name, value);
        break;
    case E_PLAY:
        play_attribute(p, name, value);
        break;
    case E_FPLIST:
        if (std::strcmp(name, "list_num") == 0 && p.a->segments.empty()) {
            // The server does not size what is allocated here: more
            // segments than the request allows fail it.
            const uint64_t n = to_u64(value);
            // Compared in 64 bits, before the cut to 32. The second test catches a negative text
            // that wraps to a small number: -18446744073709551615 reads as 1 unsigned but as the
            // lowest value signed.
            if (n > p.a->vod_req.max_fpfile_num || std::strtoll(value, nullptr, 10) < 0) {
                p.fail(EGM_NB_ERR_BAD_ANSWER);
            } else {
                p.a->list_num = static_cast<uint32_t>(n);
                p.a->segments.assign(n, t_enb_vod_segment{});
            }
        }
        break;
    case E_FILE:
        file_attribute(p, name, value);
        break;
    default:
        break;
    }
    return 0;
}

// ---- Ends ---------------------------------------------------------------------------------

void end_task(Parse &p)
{
    if (p.a->kind == NB_KIND_TASK_LIST) {
        std::unique_ptr<NB_TASK> task = std::move(p.task);
        // Both counts are required of a BitTorrent task alone; other tasks may leave them empty.
        if (task->info.type == NB_TYPE_BT && (p.finish_empty || p.total_empty)) {
            p.fail(EGM_NB_ERR_EMPTY_ATTRIBUTE);
            return;
        }
        // A listed task is cached as finished; an id cached already keeps
        // its record unless that one is not finished yet.
        task->info.state = NB_STATE_SUCCESS;
        // States 0 to 2 are the unfinished ones, so a cached record at 3 or 4 stays as it is. An
        // update replaces just info; the cached url, hash and files stay.
        auto it = p.cache->find(task->info.id);
        if (it == p.cache->end())
            p.cache->emplace(task->info.id, std::move(task));
        else if (it->second->info.state <= 2)
            it->second->info = task->info;
        return;
    }
    // files_of is not null here, as on_start marks a file's element only then. A file seen before
    // gets a new state and progress but keeps its name, ids and addresses, and files missing from
    // this answer stay cached.
    auto it = p.files_of->files.find(p.file.id);
    if (it == p.files_of->files.end()) {
        p.files_of->files.emplace(p.file.id, p.file);
    } else {
        it->second.state = p.file.state;
        it->second.progress = p.file.progress;
    }
}

int32_t on_end(void *user, void *first, void *, int32_t, const char *)
{
    auto &p = *static_cast<Parse *>(user);
    const auto e = static_cast<Element>(reinterpret_cast<uintptr_t>(first));
    // Catches a command with neither an id nor children, which on_start gets no chance to test.
    // fail keeps an earlier error, so the call changes nothing when one is set.
    if (e == E_COMMAND && !p.id_ok)
        p.fail(EGM_NB_ERR_BAD_ANSWER);
    if (p.a->element_error != 0)
        return 0;
    if (e == E_TASK) {
        end_task(p);
    } else if (e == E_GCID) {
        NB_SHOT &shot = *p.a->shot;
        if (shot.next < shot.pictures.size())
            ++shot.next;
    } else if (e == E_FILE) {
        if (p.segment < p.a->segments.size())
            ++p.segment;
    }
    return 0;
}

int32_t parse_with(NB_ACTION *action, NB_CACHE *cache, const char *path, const char *data, uint32_t len)
{
    Parse p;
    p.a = action;
    p.cache = cache;
    XML_SERVICE *service = create_xml_service();
    if (service == nullptr)
        return XML_SERVICE_ERR_NO_PARSER;
    const int32_t rc = path != nullptr
                           ? read_xml_file(service, path, 0, &p, on_start, on_end, on_attribute, nullptr)
                           : read_xml_buffer(service, data, len, &p, on_start, on_end, on_attribute, nullptr);
    destroy_xml_service(service);
    // A well-formed document without a Command is no answer; after a reading error rc already
    // reports the failure.
    if (rc == 0 && !p.command_seen)
        p.fail(EGM_NB_ERR_BAD_ANSWER);
    return rc;
}

}  // namespace

// ---- Requests ---------------------------------------------------------------------------------

std::string nb_xml_escape(const char *text)
{
    std::string out;
    // Goes by single input characters, so the ampersands it inserts are not escaped a second time.
    // One byte grows to at most six.
    for (const char *c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += *c;
        }
    }
    return out;
}

std::string nb_hex_id(const uint8_t *id)
{
    char text[2 * NB_ID_SIZE + 1] = {};
    str2hex(id, NB_ID_SIZE, text, sizeof text);
    return text;
}

int32_t nb_build_xml_body(NB_ACTION *action, const char *command_id, const std::string &command_lines)
{
    const NB_MGR &m = nb_mgr();
    // The two names have up to 63 bytes, each at most 6 once escaped, so they take up to 756 bytes
    // and the whole line stays under 1024.
    char user[1024];
    std::snprintf(user, sizeof user,
                  "\t\t<user id=\"%llu\" name=\"%s\" newno=\"%s\" vip_level=\"%d\" net=\"%d\" ip=\"%u\" key=\"\" "
                  "from=\"%d\"/>\r\n",
                  static_cast<unsigned long long>(m.user_id), nb_xml_escape(m.name).c_str(),
                  nb_xml_escape(m.newno).c_str(), static_cast<int32_t>(m.vip_level), static_cast<int32_t>(m.net),
                  m.ip, static_cast<int32_t>(m.from));
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<NimboProtocol Version=\"1.0\">\r\n\t\t<Command id=\"";
    doc += command_id;
    doc += "\">\r\n";
    doc += user;
    doc += command_lines;
    doc += "\t\t</Command>\r\n\t\t</NimboProtocol>\r\n";
    if (doc.size() > NB_BUFFER_SIZE)
        return -1;
    // The body gets its full size even for a short document, because nb_compress_body takes that
    // size as the room for its output.
    action->body.assign(NB_BUFFER_SIZE, 0);
    std::memcpy(action->body.data(), doc.data(), doc.size());
    action->body_len = static_cast<uint32_t>(doc.size());
    return 0;
}

int32_t nb_compress_body(NB_ACTION *action)
{
    // out goes in as the buffer's room and comes back as the compressed length. Source and target
    // are the same buffer, so the plain document is gone afterwards.
    uint32_t out = static_cast<uint32_t>(action->body.size());
    if (mw_zip_data(action->body.data(), action->body_len, action->body.data(), &out) != 0)
        return -1;
    action->body_len = out;
    return 0;
}

// ---- Answers ----------------------------------------------------------------------------------

int32_t nb_parse_xml_file(NB_ACTION *action, NB_CACHE *cache)
{
    // The answer to a compressed request is taken to be compressed too, and it is unpacked under
    // the same path before parsing.
    if (action->compress && mw_unzip_file(action->path.c_str()) != 0)
        return -1;
    return parse_with(action, cache, action->path.c_str(), nullptr, 0);
}

int32_t nb_parse_xml_buffer(NB_ACTION *action, NB_CACHE *cache, const char *data, uint32_t len)
{
    // The data must be plain XML here, since the compress flag is not looked at.
    return parse_with(action, cache, nullptr, data, len);
}

void nb_handle_pubnet_url(std::string &url, const std::string &pubnet)
{
    // An address that does not start with the public-network prefix, or lacks fid, h or f, is left
    // as it is.
    if (pubnet.empty() || url.compare(0, pubnet.size(), pubnet) != 0)
        return;
    size_t fid = url.find("&fid=");
    if (fid == std::string::npos)
        fid = url.find("?fid=");
    if (fid == std::string::npos)
        return;
    // Both are searched from fid on and may come in either order. A tail of
    // fid=7&x=1&h=HOST&f=NAME becomes HOST/NAME?fid=7&x=1: what lies between fid and the first of
    // the two is kept, the rest dropped.
    const size_t h = url.find("&h=", fid + 1);
    const size_t f = url.find("&f=", fid + 1);
    if (h == std::string::npos || f == std::string::npos)
        return;
    auto value = [&](size_t at) {
        const size_t start = at + 3;
        const size_t end = url.find('&', start);
        return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    const size_t first = h < f ? h : f;
    std::string rewritten = "http://" + value(h) + "/" + value(f) + "?" + url.substr(fid + 1, first - fid - 1);
    if (rewritten.size() < NB_URL_SIZE)
        url = std::move(rewritten);
}

void nb_decode_task_name(const char *text, char *out)
{
    out[0] = '\0';
    if (url_object_decode_ex(text, out, NB_NAME_SIZE) < 0) {
        // Too long to decode: cut to 511 bytes at a character boundary,
        // keeping a short extension, and decode again.
        const std::string whole = text;
        const size_t dot = whole.rfind('.');
        const std::string ext =
            dot != std::string::npos && whole.size() - dot <= NIMBO_XML_EXTENSION_MAX ? whole.substr(dot) : std::string();
        // For 600 bytes ending in .mkv this keeps at most 507 and adds the 4 of the extension, 511
        // in all. A character that would straddle the limit is left out whole.
        const uint32_t keep =
            mw_get_sub_utf8_str_len(whole.c_str(), NB_NAME_SIZE - 1 - static_cast<uint32_t>(ext.size()));
        const std::string cut = whole.substr(0, keep) + ext;
        if (url_object_decode_ex(cut.c_str(), out, NB_NAME_SIZE) < 0)
            out[0] = '\0';
    }
    // An empty name skips this step and stays empty.
    if (out[0] != '\0')
        mw_get_valid_name(out, NB_NAME_SIZE, nullptr);
}
