/*
 * Finds, downloads, loads and looks up subtitles for the playing film. A search builds a list of
 * inner streams and nearby files, and the application can add online items to it. Loading has two
 * steps: elm_subtitle_read_file parses a file into a separate record, then elm_subtitle_take swaps
 * it into the module's globals and sets obj->subtitle_kind. That kind decides where
 * elm_subtitle_get_text_at_time looks: queued text packets, the parsed text file, or the picture
 * decoder that decode_subtitles_rgba feeds. The list, the online items and the text attributes
 * have mutexes here, but the shown-subtitle globals have none, so callers must serialise their
 * use.
 */
#include "player/engine/elm_sub/elm_subtitle.h"

#include <ass/ass.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "egm/build_em/egm_interface.h"
#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_io/netdownload.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_sub/charset.h"
#include "player/engine/elm_sub/spudec.h"
#include "player/engine/elm_sub/vobsub.h"
#include "player/engine/elm_sub/sub_stream.h"
#include "player/engine/elm_sub/subreader.h"
#include "platform/foundation/environment.h"

namespace {

// Lies below any real play time, so the first text-file lookup after an open sees t > sub_last_pts
// and searches.
constexpr double kNoSubLastPts = -303.0;
constexpr int kMatchPort = 18889;
// Holds all-upper and all-lower spellings; a mixed one such as "Srt" matches only when the caller
// ignores case.
constexpr const char *kSubtitleExtensions[] = {"SRT", "ASS", "SSA", "SMI", "PSB", "SUB",
                                               "srt", "ass", "ssa", "smi", "psb", "sub"};

// The found list, published whole by each search under g_list_lock. It is
// never handed out itself: readers get a copy taken under the lock.
subtitle_match_context_tag g_match_ctx;
std::mutex g_found_list_lock;
std::atomic<int> g_search_cancelled{0};

// Loaded text subtitle and the entry shown now.
sub_data *subdata = nullptr;
// Borrowed, never freed through this pointer: for inner text it points at g_inner_acc, for a text
// file at the entry found in subdata. It must be cleared whenever subdata is freed.
subtitle *vo_sub = nullptr;
subtitle *vo_sub_last = nullptr;
subtitle g_inner_acc;  // inner text accumulator
double sub_last_pts = kNoSubLastPts;
const float sub_delay = 0.f;
float sub_fps = 0.f;
spudec_handle *vo_spudec = nullptr;
vobsub_t *vo_vobsub = nullptr;
const int sub_visibility = 1;
// The lookup returns a pointer into this string, so that pointer holds only until the next
// hand_out.
std::string g_text_out;  // the text handed to the caller

ASS_Library *g_ass_library = nullptr;

// 1 from just before a download is started until its end event or a cancel;
// elm_subtitle_fetch_online polls it.
std::atomic<int> g_is_requesting_http{0};
// Id of the running download, needed to cancel it; -1 when there is none.
std::atomic<int64_t> g_http_id{-1};
std::atomic<int> g_http_failed{0};
std::string g_http_target;  // the file the running download writes

subtitle_text_attribute g_text_attribute;

// Socket requests of the match service that a close may cancel.
struct sock_request {
    char host[256];
    int port;
    int cancelled;
};
sock_request g_sock_requests[16];
// Also guards g_match_host and g_text_attribute, not just the request table.
std::mutex g_sock_lock;
std::string g_match_host = "127.0.0.1";

bool is_subtitle_extension(const char *ext, bool ignore_case)
{
    for (const char *e : kSubtitleExtensions)
        if (ignore_case ? strcasecmp(ext, e) == 0 : std::strcmp(ext, e) == 0)
            return true;
    return false;
}

// A name's extension as the search sees it: exactly three characters after
// the last ".".
bool search_extension(const char *name, const char **ext)
{
    // Length 4 is the dot and three characters: "film.srt" yields "srt", while "film.webvtt" and a
    // name without a dot are refused.
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr || std::strlen(dot) != 4)
        return false;
    *ext = dot + 1;
    return true;
}

// Returns false both for a full list and for a text that does not fit, so callers set the "found"
// flag only after a true result.
bool append_name(subtitle_match_context_tag *list, const std::string &text)
{
    if (list->name_count >= ELM_SUBTITLE_SEARCH_MAX)
        return false;
    if (text.size() >= sizeof list->names[0])
        return false;  // a cut path would name another file
    std::memcpy(list->names[list->name_count], text.c_str(), text.size() + 1);
    ++list->name_count;
    return true;
}

// Takes the average rate if it is usable, then the stream's r_frame_rate, then 25. Subtitle files
// that count in frames depend on this value for their timing.
float video_frame_rate(elm_obj *obj)
{
    ffmpeg_dec_ctx *duz = obj != nullptr ? dec_get_duz_context(obj) : nullptr;
    if (duz != nullptr && duz->video_stream != nullptr) {
        AVRational r = duz->video_stream->avg_frame_rate;
        if (r.num <= 0 || r.den <= 0)
            r = duz->video_stream->r_frame_rate;
        if (r.num > 0 && r.den > 0)
            return static_cast<float>(av_q2d(r));
    }
    return 25.f;
}

// Joins an entry's lines with line feeds into its first line.
void join_lines(subtitle *sub, bool take_line_ends)
{
    // Nothing to join; this also makes a second call on an already joined entry harmless.
    if (sub->lines < 2)
        return;
    std::string joined;
    // The latest end of all lines is collected: lines ending at 4 and 6 seconds give a joined line
    // that lasts until 6 if take_line_ends is set.
    double end = sub->endpts[0];
    for (int i = 0; i < sub->lines; ++i) {
        if (i > 0)
            joined += '\n';
        if (sub->text[i] != nullptr)
            joined += sub->text[i];
        end = std::max(end, sub->endpts[i]);
    }
    // The old lines can go only now that their text is in joined. They are released with free, so
    // entry texts must come from malloc or strdup.
    for (int i = 0; i < sub->lines; ++i) {
        std::free(sub->text[i]);
        sub->text[i] = nullptr;
    }
    sub->text[0] = strdup(joined.c_str());
    // If strdup fails the entry counts as having no lines, which the lookups treat as nothing to
    // show.
    sub->lines = sub->text[0] != nullptr ? 1 : 0;
    if (take_line_ends)
        sub->endpts[0] = end;
}

// Copies the text into g_text_out so that the caller's pointer does not depend on the entry, which
// may be freed or cleared later.
const char *hand_out(subtitle *sub)
{
    g_text_out = sub->lines > 0 && sub->text[0] != nullptr ? sub->text[0] : "";
    return g_text_out.c_str();
}

// online_local_file joins folder, id_copy and ext into a path without adding a separator. Hence
// the rules: 1 to 40 letters or digits as id, a known three-letter extension, an http or https
// address, and a folder that ends in a slash.
bool valid_online_item(const subtitle_online_item &item)
{
    const size_t id_len = strnlen(item.id_copy, sizeof item.id_copy);
    if (id_len == 0 || id_len > 40)
        return false;
    for (size_t i = 0; i < id_len; ++i)
        if (!std::isalnum(static_cast<unsigned char>(item.id_copy[i])))
            return false;
    if (strnlen(item.ext, sizeof item.ext) != 3 || !is_subtitle_extension(item.ext, true))
        return false;
    if (std::strncmp(item.url, "http://", 7) != 0 && std::strncmp(item.url, "https://", 8) != 0)
        return false;
    const size_t folder_len = strnlen(item.folder, sizeof item.folder);
    return folder_len > 0 && folder_len < sizeof item.folder && item.folder[folder_len - 1] == '/';
}

// The local file of the online item that a load names; empty when none.
bool online_local_file(const char *path, subtitle_online_item *out, std::string *local)
{
    std::lock_guard<std::mutex> guard(g_found_list_lock);
    for (int i = 0; i < g_match_ctx.online_count && i < 10; ++i) {
        const subtitle_online_item &item = g_match_ctx.online[i];
        // A load names an online item by its id, not by a path. The first item with that id
        // decides the result.
        if (std::strncmp(item.id_copy, path, sizeof item.id_copy) != 0)
            continue;
        *out = item;
        // By the time the final checks run, the out record and the local path are already filled,
        // so a caller must go by the return value alone.
        const std::string folder(item.folder, strnlen(item.folder, sizeof item.folder));
        const std::string id(item.id_copy, strnlen(item.id_copy, sizeof item.id_copy));
        *local = folder + id + "." + item.ext;
        // Letters and digits only: the name cannot leave the folder.
        return local->size() < 1024 && local->compare(0, folder.size(), folder) == 0 &&
               local->find('/', folder.size()) == std::string::npos;
    }
    return false;
}

// Handles two events: type 0 brings the response header, type 5 the end of the transfer. It can
// run on the task manager's thread, so it talks to the waiting loader through the atomics.
int32_t http_post_callback(t_egm_http_call_back *event)
{
    if (event == nullptr)
        return 0;
    if (event->type == 0 && event->header != nullptr) {
        // A wrong status or an announced size over the limit is only noted here; the file is
        // removed when the end event comes.
        if (event->header->status != 200 || event->header->content_length > ELM_SUBTITLE_DOWNLOAD_MAX)
            g_http_failed = 1;
        return 0;
    }
    if (event->type == 5) {
        if (event->result != 0)
            g_http_failed = 1;
        if (g_http_failed && !g_http_target.empty())
            ::unlink(g_http_target.c_str());  // no half or refused file stays
        // The flag is cleared last, because that releases the loop in elm_subtitle_fetch_online:
        // by then a failed file has been unlinked and the id withdrawn.
        g_http_id = -1;
        g_is_requesting_http = 0;
    }
    return 0;
}

// Whole seconds of a packet time in its stream's time base.
int64_t packet_seconds(ffmpeg_dec_ctx *duz, const AVPacket *pkt, int64_t value)
{
    if (duz == nullptr || duz->fmt == nullptr || pkt->stream_index < 0 ||
        pkt->stream_index >= static_cast<int>(duz->fmt->nb_streams))
        return AV_NOPTS_VALUE;
    // Rounds to the nearest second: 2600 in a time base of 1/1000 becomes 3, and 2400 becomes 2.
    return av_rescale_q(value, duz->fmt->streams[pkt->stream_index]->time_base, AVRational{1, 1});
}

} // namespace

// ---- module life -----------------------------------------------------------------------------

int elm_subtitle_init()
{
    // Created once and kept; elm_subtitle_close clears its fonts but leaves the library for the
    // next open.
    if (g_ass_library == nullptr)
        g_ass_library = ass_init();
    return 0;
}

// Resets the track choice, lookup time and frame rate, and sets g_decoder_subtitle; while that is
// 0 the lookup reports nothing.
int elm_subtitle_open()
{
    vobsub_id = -1;
    sub_last_pts = kNoSubLastPts;
    elm_st(g_decoder_subtitle, 1);
    sub_fps = 0.f;
    return 0;
}

// Each owner pointer is nulled after its release, since lookups test it and a later load releases
// whatever it still holds.
int elm_subtitle_close()
{
    spudec_free(vo_spudec);
    vo_spudec = nullptr;
    vobsub_close(vo_vobsub);
    vo_vobsub = nullptr;
    sub_free(subdata);
    subdata = nullptr;
    vo_sub = nullptr;
    vo_sub_last = nullptr;
    sub_clear_text(&g_inner_acc, SUB_NOPTS);
    if (g_ass_library != nullptr)
        ass_clear_fonts(g_ass_library);
    return 0;
}

// Takes no ownership: the entry must stay alive until another one, or null, is set.
void set_osd_subtitle(subtitle *sub)
{
    vo_sub = sub;
}

subtitle *get_osd_subtitle()
{
    return vo_sub;
}

// ---- search ----------------------------------------------------------------------------------

namespace {

// The search calls this before it lists any folder, so inner streams come ahead of files in the
// names.
void add_inner_names(elm_obj *obj, subtitle_match_context_tag *list)
{
    ffmpeg_dec_ctx *duz = obj != nullptr ? dec_get_duz_context(obj) : nullptr;
    if (duz == nullptr || duz->fmt == nullptr)
        return;
    int number = 0;
    for (unsigned i = 0; i < duz->fmt->nb_streams; ++i) {
        const AVStream *st = duz->fmt->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        const AVDictionaryEntry *title = av_dict_get(st->metadata, "title", nullptr, 0);
        char name[1024];
        // The number counts all subtitle streams, titled or not: an untitled, a titled and another
        // untitled stream get 0, their title and 2.
        if (title != nullptr && title->value != nullptr && title->value[0] != '\0')
            std::snprintf(name, sizeof name, "内嵌字幕 - %s", title->value);
        else
            std::snprintf(name, sizeof name, "内嵌字幕 - %d", number);
        append_name(list, name);  // stops at 100 names
        ++number;
    }
    list->inner_count = number;
    // Bit 1 means that the list holds at least one name; bit 2 is set by the folder search for
    // subtitle files that do not match the film.
    if (list->name_count >= 1)
        list->flags |= 1;
}

// Replaces the whole record, online items included. Since a search starts from a zeroed list,
// online items have to be set again after it.
void publish(const subtitle_match_context_tag &list)
{
    std::lock_guard<std::mutex> guard(g_found_list_lock);
    std::memcpy(&g_match_ctx, &list, sizeof list);
}

} // namespace

// Lists inner streams, then files whose name contains the film's stem, then other subtitle files.
// Without a request, or for an http address that lacks the share prefix, it publishes an empty
// list and returns null.
subtitle_match_context_tag *elm_subtitle_find_match_file(subtitle_search_request *request)
{
    g_search_cancelled = 0;
    auto list = std::make_unique<subtitle_match_context_tag>();
    std::memset(list.get(), 0, sizeof *list);
    if (request == nullptr) {
        publish(*list);
        return nullptr;
    }
    const std::string path(request->media_path, strnlen(request->media_path, sizeof request->media_path));
    if (path.find("http://") != std::string::npos && path.find(ND_SHARE_PREFIX) == std::string::npos) {
        publish(*list);
        return nullptr;
    }
    const size_t slash = path.rfind('/');
    // A path that does not start with a slash is taken whole as the file name, which leaves its
    // folder empty; empty folders are skipped below.
    const std::string file = path[0] == '/' ? path.substr(slash + 1) : path;
    std::snprintf(list->media_path, sizeof list->media_path, "%s", path.c_str());
    add_inner_names(request->obj, list.get());
    const std::string dir = path.substr(0, path.size() - file.size());
    std::string stem = file;
    // Cut at the first dot, not the last: "Movie.2010.mkv" gives "Movie", which also finds
    // "Movie.en.srt". A name that begins with a dot is kept whole.
    if (!stem.empty() && stem[0] != '.') {
        const size_t dot = stem.find('.');
        if (dot != std::string::npos)
            stem.resize(dot);
    }
    std::snprintf(list->media_dir, sizeof list->media_dir, "%s", dir.c_str());
    std::snprintf(list->media_stem, sizeof list->media_stem, "%s", stem.c_str());

    const std::string home = platform::AppFolders::root() + "/";
    const std::string config = elm_get_home_path();
    const std::vector<std::string> app_dirs = {home + "Documents/", config + "VERezu/", config + "GDDownload/",
                                               config + "GDODVTrans/"};
    // The film's own folder comes first, so its files lead the list; an application folder equal
    // to it is left out so that nothing is listed twice.
    std::vector<std::string> dirs = {dir};
    for (const std::string &d : app_dirs)
        if (d != dir)
            dirs.push_back(d);

    const bool only_matching = request->word != 0;
    // Non-matching names wait here, one list per folder, so that matches from all folders are
    // placed before any of them.
    std::vector<std::vector<std::string>> queued(dirs.size());
    bool full = false;
    for (size_t di = 0; di < dirs.size() && !full; ++di) {
        if (dirs[di].empty() || dirs[di].find("://") != std::string::npos)
            continue;  // a proxy address's folder is not listed
        DIR *d = ::opendir(dirs[di].c_str());
        if (d == nullptr)
            continue;
        while (const dirent *e = ::readdir(d)) {
            if (list->name_count >= ELM_SUBTITLE_SEARCH_MAX) {
                full = true;
                break;
            }
            const char *name = e->d_name;
            const char *ext = nullptr;
            // The extension test is case-sensitive here, unlike the one for online items.
            if (name[0] == '.' || !search_extension(name, &ext) || !is_subtitle_extension(ext, false))
                continue;
            // The stem may stand anywhere in the name, not just at its start.
            if (std::strstr(name, stem.c_str()) != nullptr) {
                if (append_name(list.get(), dirs[di] + name))
                    list->flags |= 1;
            } else {
                // Recorded even when only matching files are wanted, so the caller can tell that
                // others exist.
                list->flags |= 2;
                if (!only_matching && queued[di].size() < ELM_SUBTITLE_SEARCH_MAX)
                    queued[di].push_back(name);
            }
        }
        ::closedir(d);
    }
    // The places left over go to the waiting names, in folder order, until the list is full.
    for (size_t di = 0; di < dirs.size() && list->name_count < ELM_SUBTITLE_SEARCH_MAX; ++di)
        for (const std::string &name : queued[di]) {
            if (list->name_count >= ELM_SUBTITLE_SEARCH_MAX)
                break;
            if (append_name(list.get(), dirs[di] + name))
                list->flags |= 1;
        }
    publish(*list);
    // Returns the calling thread's copy of the published list, not the local one, which ends with
    // this function.
    return elm_subtitle_get_subtitles();
}

void elm_cancel_sock_deal(const char *host, int port)
{
    if (host == nullptr)
        return;
    std::lock_guard<std::mutex> guard(g_sock_lock);
    for (sock_request &r : g_sock_requests)
        if (r.port == port && std::strcmp(r.host, host) == 0)
            r.cancelled = 1;
}

void elm_subtitle_set_match_host(const char *host)
{
    std::lock_guard<std::mutex> guard(g_sock_lock);
    g_match_host = host != nullptr ? host : "";
}

void elm_subtitle_cancel_search()
{
    g_search_cancelled = 1;
    std::string host;
    {
        // The host is copied in its own scope because elm_cancel_sock_deal locks the same
        // non-recursive mutex; calling it with the lock held would deadlock.
        std::lock_guard<std::mutex> guard(g_sock_lock);
        host = g_match_host;
    }
    elm_cancel_sock_deal(host.c_str(), kMatchPort);
}

// Replaces the online part of the published list and leaves the names alone. A null list changes
// nothing, while one with no valid items empties the online part.
int elm_subtitle_set_online_subtitle(subtitle_match_context_tag *list)
{
    if (list == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(g_found_list_lock);
    int count = 0;
    // The count comes from the caller, so it is brought into 0 to 10 before it is used as a loop
    // bound.
    const int given = std::clamp(list->online_count, 0, 10);
    for (int i = 0; i < given; ++i) {
        // Works on a copy, so ending the texts does not alter the caller's record.
        subtitle_online_item item = list->online[i];
        // Every text ends inside its field before it is judged.
        item.id[sizeof item.id - 1] = '\0';
        item.url[sizeof item.url - 1] = '\0';
        item.ext[sizeof item.ext - 1] = '\0';
        item.name[sizeof item.name - 1] = '\0';
        item.folder[sizeof item.folder - 1] = '\0';
        item.id_copy[sizeof item.id_copy - 1] = '\0';
        if (!valid_online_item(item))
            continue;
        // Accepted items are packed: if item 0 is refused and item 1 accepted, item 1 is stored at
        // index 0.
        g_match_ctx.online[count++] = item;
    }
    g_match_ctx.online_count = count;
    return 0;
}

int elm_subtitle_copy_subtitles(subtitle_match_context_tag *out)
{
    if (out == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(g_found_list_lock);
    std::memcpy(out, &g_match_ctx, sizeof *out);
    return 0;
}

subtitle_match_context_tag *elm_subtitle_get_subtitles()
{
    // Each thread reads its own copy, so a search publishing a new list
    // on another thread cannot change a list while it is being read.
    thread_local std::unique_ptr<subtitle_match_context_tag> snapshot;
    // Allocated once per thread and overwritten by each later call, so a returned list changes
    // when the same thread asks again or runs a new search.
    if (!snapshot)
        snapshot = std::make_unique<subtitle_match_context_tag>();
    elm_subtitle_copy_subtitles(snapshot.get());
    return snapshot.get();
}

// ---- loading ---------------------------------------------------------------------------------

int elm_subtitle_download_file(const char *url, const char *folder, const char *name)
{
    // Only starts the download: 0 means it was accepted, and the outcome arrives through
    // http_post_callback. The folder must end in a slash, because the target path is the plain
    // join of both.
    if (url == nullptr || folder == nullptr || name == nullptr)
        return -1;
    t_egm_http_get_file request{};
    request.url = url;
    request.url_len = static_cast<uint32_t>(std::strlen(url));
    std::snprintf(request.folder, sizeof request.folder, "%s", folder);
    request.folder_len = static_cast<uint32_t>(std::strlen(request.folder));
    std::snprintf(request.file_name, sizeof request.file_name, "%s", name);
    request.file_name_len = static_cast<uint32_t>(std::strlen(request.file_name));
    request.callback = http_post_callback;
    request.user_data = nullptr;
    request.timeout = 1000;
    // These are set before the request goes out, since the callback may run on another thread
    // before egm_http_get_file has returned.
    g_http_failed = 0;
    g_http_target = std::string(folder) + name;
    g_is_requesting_http = 1;
    uint32_t id = 0;
    if (egm_http_get_file(&request, &id) != 0) {
        g_is_requesting_http = 0;
        return -1;
    }
    // The end may already have been reported on the task manager's thread.
    if (g_is_requesting_http)
        g_http_id = id;
    return 0;
}

int add_vob_subtitle(const char *stem, const char *ifo, int forced, spudec_handle **spu)
{
    if (stem == nullptr)
        return 0;
    // The new pair is opened before the current one is closed, so a failed open leaves the current
    // one in place.
    vobsub_t *vob = vobsub_open(stem, ifo, forced, spu);
    if (vob == nullptr)
        return 0;
    vobsub_close(vo_vobsub);
    vo_vobsub = vob;
    return 1;
}

void elm_subtitle_cancel_load_by_path()
{
    // The exchange gives the id to one caller only, so two cancels at the same time do not both
    // cancel the request.
    const int64_t id = g_http_id.exchange(-1);
    if (g_is_requesting_http && id != -1)
        egm_http_cancel(static_cast<uint32_t>(id));
    // Lets the waiting loop in elm_subtitle_fetch_online end even if no end event comes.
    g_is_requesting_http = 0;
}

// Blocks until the download ends or is cancelled. 1 says that a download was started and waited
// for, not that the file is there; 0 covers an unknown id, a file that already exists and a failed
// start.
int elm_subtitle_fetch_online(const char *path)
{
    if (path == nullptr)
        return 0;
    subtitle_online_item item{};
    std::string local;
    if (!online_local_file(path, &item, &local))
        return 0;
    // The item was fetched earlier, so the local copy is used again.
    if (FILE *f = std::fopen(local.c_str(), "rb")) {
        std::fclose(f);
        return 0;
    }
    ::mkdir(item.folder, 0755);
    const std::string name = local.substr(std::strlen(item.folder));
    if (elm_subtitle_download_file(item.url, item.folder, name.c_str()) != 0)
        return 0;
    // The task manager writes the body to "<file>.part" as it comes: a
    // download that grows past the largest subtitle file is cut off there,
    // whatever its header said (or did not say).
    const std::string part = local + ".part";
    while (g_is_requesting_http) {
        struct stat st{};
        if (::stat(part.c_str(), &st) == 0 && st.st_size > ELM_SUBTITLE_DOWNLOAD_MAX) {
            g_http_failed = 1;
            // The cancel also clears the request flag; the failure mark set before it makes a
            // later end event remove the target file.
            elm_subtitle_cancel_load_by_path();
            break;
        }
        elm_sleep(5000);
    }
    return 1;
}

// Carries a parsed file from the read to the take, so that slow reading need not touch what is
// shown. It owns its members until exactly one of elm_subtitle_take or elm_subtitle_drop receives
// it.
struct elm_subtitle_file {
    sub_data *text = nullptr;  // a text subtitle, or
    vobsub_t *vob = nullptr;   // a VobSub pair, with its decoder and track
    spudec_handle *spu = nullptr;
    int vob_track = -1;
    float fps = 0.f;
};

namespace {

std::atomic<void (*)(void *)> g_read_hook{nullptr};
std::atomic<void *> g_read_hook_word{nullptr};

int read_subtitle_file(elm_obj *obj, int kind, const char *path, elm_subtitle_file **out)
{
    std::string p(path, strnlen(path, 1024));
    // Kind 1 means that path may be an online id. If no item has that id, the text is used as an
    // ordinary path.
    if (kind == 1) {
        subtitle_online_item item{};
        std::string local;
        if (online_local_file(p.c_str(), &item, &local))
            p = local;  // downloaded before the read
    }
    std::memset(&g_report_subtitle_info, 0, sizeof g_report_subtitle_info);
    const size_t dot = p.rfind('.');
    const size_t slash = p.rfind('/');
    // Needs a folder part and a three-character extension: in "/a/b.srt" the dot is at index 4 of
    // 8 characters, which leaves 4.
    if (dot == std::string::npos || slash == std::string::npos || p.size() - dot != 4)
        return -1;
    const std::string ext = p.substr(dot + 1);
    std::snprintf(g_report_subtitle_info.source, sizeof g_report_subtitle_info.source, "%s", ext.c_str());
    std::snprintf(g_report_subtitle_info.label, sizeof g_report_subtitle_info.label, "%s", ext.c_str());
    auto file = std::make_unique<elm_subtitle_file>();
    // ".sub": a VobSub pair first, else a text file. Its track is picked as
    // after the module's open (no track chosen yet); the track of what is
    // shown now, which the subtitle thread and a seek use under the lock,
    // stays until the pair is taken.
    if (strcasecmp(ext.c_str(), "sub") == 0) {
        file->vob = vobsub_open_apart(p.substr(0, dot).c_str(), "spudec_ifo", 0, &file->spu);
        if (file->vob != nullptr) {
            file->vob_track = file->vob->preferred_id;
            *out = file.release();
            return 0;
        }
    }

    const std::string tmp = platform::AppFolders::root() + "/tmp/";
    ::mkdir(tmp.c_str(), 0755);
    // The converted text goes under the same file name into the tmp folder, so the user's file is
    // not overwritten.
    char copy[1024];
    if (std::snprintf(copy, sizeof copy, "%s%s", tmp.c_str(), p.c_str() + slash + 1) >= static_cast<int>(sizeof copy))
        return -1;
    // On success copy names either the new UTF-8 file or the original path, so the reader below
    // opens whichever applies.
    if (file_any_format_to_utf8(p.c_str(), copy) != 1)
        return -1;
    file->fps = video_frame_rate(obj);
    file->text = sub_read_file(copy, file->fps);
    if (file->text == nullptr)
        return -1;
    *out = file.release();
    return 0;
}

} // namespace

// On failure *out stays null and the shown subtitle is untouched. The hook runs after successful
// and failed reads alike, but not when an argument is refused.
int elm_subtitle_read_file(elm_obj *obj, int kind, const char *path, elm_subtitle_file **out)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    if (obj == nullptr || path == nullptr)
        return -1;
    const int rc = read_subtitle_file(obj, kind, path, out);
    // The hook is loaded once, so a change between the test and the call cannot turn it into null.
    if (void (*hook)(void *) = g_read_hook.load())
        hook(g_read_hook_word.load());
    return rc;
}

// Consumes the file in every case, so the caller must not use it afterwards. The members move into
// the globals, and the final delete frees just the carrier.
void elm_subtitle_take(elm_obj *obj, elm_subtitle_file *file)
{
    if (obj == nullptr || file == nullptr) {
        elm_subtitle_drop(file);
        return;
    }
    if (file->vob != nullptr) {
        // Decoder, pair and track are replaced together, since the track number has a meaning only
        // for its own pair.
        spudec_free(vo_spudec);
        vo_spudec = file->spu;
        vobsub_close(vo_vobsub);
        vo_vobsub = file->vob;
        vobsub_id = file->vob_track;
        elm_st(obj->subtitle_kind, ELM_SUBTITLE_FILE_PICTURE);
    } else {
        sub_free(subdata);
        subdata = file->text;
        // Both pointers may refer to entries of the text that was just freed.
        vo_sub = nullptr;
        vo_sub_last = nullptr;
        sub_fps = file->fps;
        elm_st(obj->subtitle_kind, ELM_SUBTITLE_FILE_TEXT);
    }
    delete file;
}

void elm_subtitle_drop(elm_subtitle_file *file)
{
    if (file == nullptr)
        return;
    sub_free(file->text);
    vobsub_close(file->vob);
    spudec_free(file->spu);
    delete file;
}

void elm_subtitle_set_read_hook(void (*hook)(void *), void *word)
{
    // The word is stored before the hook, so a reader that sees a new hook also finds its word.
    g_read_hook_word = word;
    g_read_hook = hook;
}

// Reads and takes in one call on the caller's thread. It does not download: an online item has to
// be fetched with elm_subtitle_fetch_online first.
int elm_subtitle_load_by_path(elm_obj *obj, int kind, const char *path, int)
{
    elm_subtitle_file *file = nullptr;
    if (elm_subtitle_read_file(obj, kind, path, &file) != 0)
        return -1;
    elm_subtitle_take(obj, file);
    return 0;
}

// ---- lookup ----------------------------------------------------------------------------------

void decode_subtitles_inner_txt(elm_obj *obj, double t)
{
    const double ts = t - sub_delay;
    // Starts with nothing shown; it is set again below when text is added or the clearing call
    // reports a result.
    vo_sub = nullptr;
    ffmpeg_dec_ctx *duz = dec_get_duz_context(obj);
    // Without an inner stream the kind falls back to 'v', a picture kind, and the function returns
    // at the next test.
    const char kind = duz != nullptr && duz->inner_subtitle != nullptr ? duz->inner_subtitle->kind : 'v';
    // strchr also finds the terminating zero of its string, so a zero kind needs the separate
    // test.
    if (std::strchr("amtcdbpx", kind) == nullptr || kind == '\0')
        return;
    // A full queue is not worked off here; only the flush mark is set.
    if (queue_is_full_new(obj->subtitle_packets)) {
        elm_st(obj->subtitle_module_flush, 1);
    } else {
        // The packet is looked at first and popped only once it is due, so one that lies ahead
        // stays queued for a later call.
        while (auto *pkt = static_cast<AVPacket *>(queue_pre_pop_new(obj->subtitle_packets))) {
            int64_t start = pkt->pts != AV_NOPTS_VALUE ? packet_seconds(duz, pkt, pkt->pts) : AV_NOPTS_VALUE;
            int64_t end = AV_NOPTS_VALUE;
            // A key packet with a duration carries its own times: pts 2600 and duration 1500 in
            // milliseconds give start 3 and end 5, as both are rounded.
            if ((pkt->flags & AV_PKT_FLAG_KEY) && pkt->duration > 0 && start != AV_NOPTS_VALUE) {
                end = start + packet_seconds(duz, pkt, pkt->duration);
            } else if (pkt->data != nullptr && pkt->size > 0) {
                // The copy gives sscanf a terminating zero within the packet's own length.
                std::string text(reinterpret_cast<const char *>(pkt->data), static_cast<size_t>(pkt->size));
                int v[9];
                int n = std::sscanf(text.c_str(), "Dialogue: %d,%d:%d:%d.%d,%d:%d:%d.%d,", &v[0], &v[1], &v[2], &v[3],
                                    &v[4], &v[5], &v[6], &v[7], &v[8]);
                // Skips the leading number, so h[0] to h[3] are the start and h[4] to h[7] the
                // end. The second pattern fills the same places, and its 8 hits are mapped to 9 to
                // share the code below.
                int *h = v + 1;
                if (n != 9) {
                    n = std::sscanf(text.c_str(), "Dialogue: ,%d:%d:%d.%d,%d:%d:%d.%d,", &v[1], &v[2], &v[3], &v[4],
                                    &v[5], &v[6], &v[7], &v[8]);
                    n = n == 8 ? 9 : 0;
                }
                if (n == 9) {
                    // Works in whole seconds, as the integer division drops the two-digit
                    // fraction: 0:01:02.50 gives 62.
                    start = h[0] * 3600 + h[1] * 60 + h[2] + h[3] / 100;
                    end = h[4] * 3600 + h[5] * 60 + h[6] + h[7] / 100;
                }
            }
            // The first packet that lies ahead ends the loop. One without a start time does not:
            // it is popped and freed without being shown.
            if (start != AV_NOPTS_VALUE && static_cast<double>(start) > ts)
                break;
            queue_pop_new(obj->subtitle_packets);
            if (kind == 'm' || kind == 'a' || kind == 't') {
                const char *data = reinterpret_cast<const char *>(pkt->data);
                int len = pkt->size;
                bool usable = start != AV_NOPTS_VALUE && data != nullptr;
                if (kind == 'm') {
                    if (len <= 1) {
                        usable = false;
                    } else {
                        // The text is preceded by its length as two bytes, high byte first. In a
                        // packet of 7 bytes starting 00 05, five bytes of text follow; min keeps a
                        // larger stated length inside the packet.
                        const int tl = (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1]);
                        len = std::min(tl, len - 2);
                        data += 2;
                    }
                }
                if (usable) {
                    // With no known end, the new text replaces what has accumulated and stays for
                    // four seconds.
                    if (end == AV_NOPTS_VALUE) {
                        sub_clear_text(&g_inner_acc, SUB_NOPTS);
                        end = start + 4;
                    }
                    if (kind == 'a') {
                        // The text of each "Dialogue: " line starts after its
                        // ninth comma (eighth without the prefix).
                        std::string all(data, static_cast<size_t>(std::max(len, 0)));
                        size_t pos = 0;
                        for (;;) {
                            const bool dialogue = all.size() - pos > 10 && all.compare(pos, 10, "Dialogue: ") == 0;
                            // In "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Hi, you" the
                            // ninth comma stands just before "Hi"; later commas belong to the
                            // text.
                            int commas = dialogue ? 9 : 8;
                            size_t p = pos;
                            while (commas > 0 && p < all.size()) {
                                if (all[p] == ',')
                                    --commas;
                                ++p;
                            }
                            // Too few commas, or nothing after the last one: there is no text to
                            // add, so parsing of this packet ends.
                            if (commas > 0 || p >= all.size())
                                break;
                            // One packet may hold several dialogue lines; each text runs up to the
                            // next prefix or the end of the data.
                            const size_t next = all.find("Dialogue: ", p);
                            const size_t stop = next == std::string::npos ? all.size() : next;
                            sub_add_text(&g_inner_acc, all.c_str() + p, static_cast<int>(stop - p),
                                         static_cast<double>(end), 1);
                            vo_sub = &g_inner_acc;
                            if (next == std::string::npos)
                                break;
                            pos = next;
                        }
                    } else {
                        sub_add_text(&g_inner_acc, data, len, static_cast<double>(end), 1);
                        vo_sub = &g_inner_acc;
                    }
                }
            }
            // "c" goes to the closed-caption decoder, which is switched off;
            // picture codecs and teletext are dropped.
            dec_free_packet(pkt);
        }
    }
    // The accumulator may have no lines left after this, so a reader must test lines as well as
    // the pointer.
    if (sub_clear_text(&g_inner_acc, ts))
        vo_sub = &g_inner_acc;
}

// Fills info->state: 0 nothing to show, 1 nothing now so take down what was shown, 2 new content
// in data, 3 the same content as before. The caller should pass the same record each time, because
// the picture branch uses the previous data and picture buffer.
int elm_subtitle_get_text_at_time(elm_obj *obj, int64_t ts_us, subtitle_info_tag *info)
{
    if (info == nullptr)
        return 0;
    // Kept before data is cleared, as it tells the picture branch whether the last call showed
    // something.
    void *before = info->data;
    info->state = 0;
    info->data = nullptr;
    if (obj == nullptr)
        return 0;
    const int msg = elm_ld(obj->subtitle_msg);
    if (msg != ELM_STATE_PLAYING && msg != ELM_STATE_PAUSED && msg != ELM_STATE_BUFFERING) {
        info->state = 1;
        return 0;
    }
    const int kind = elm_ld(obj->subtitle_kind);
    if (kind == ELM_SUBTITLE_NONE || elm_ld(g_decoder_subtitle) == 0 || elm_ld(obj->subtitle_reload_mark) != 0) {
        info->state = 1;
        // The reload mark works once: this call reports state 1, and the next one looks up
        // normally.
        elm_st(obj->subtitle_reload_mark, 0);
        return 0;
    }
    const double t = static_cast<double>(ts_us) / 1000000.0;
    const double ts = t - sub_delay;
    if (kind == ELM_SUBTITLE_INNER_TEXT) {
        info->kind = 0;
        // The present text has not run out, so no packets are touched. Looking at endpts[0] is
        // enough because join_lines gave it the latest end of all lines.
        if (vo_sub != nullptr && vo_sub->lines > 0 && ts < vo_sub->endpts[0]) {
            info->data = const_cast<char *>(hand_out(vo_sub));
            info->state = 3;
            return 0;
        }
        // Must be read before decoding, which resets vo_sub.
        const bool shown_before = vo_sub != nullptr && vo_sub->lines > 0;
        decode_subtitles_inner_txt(obj, t);
        if (vo_sub != nullptr && vo_sub->lines > 0) {
            join_lines(vo_sub, true);
            info->data = const_cast<char *>(hand_out(vo_sub));
            info->state = 2;
        } else {
            info->state = shown_before ? 1 : 0;
        }
        return 0;
    }
    if (kind == ELM_SUBTITLE_FILE_TEXT) {
        info->kind = 0;
        subtitle *shown_before = vo_sub;
        // Searches when time has moved on, or back by more than a second. After a lookup at 10.0,
        // 10.04 and 8.9 search, while 9.5 keeps the entry and so absorbs small backward jitter.
        if (subdata != nullptr && (t > sub_last_pts || t < sub_last_pts - 1.0)) {
            // Files count either in hundredths of a second or in frames: 12.5 seconds is key 1250,
            // or frame 312 at 25 frames per second. Negative times search from 0.
            const double key = subdata->sub_uses_time ? ts * 100.0 : ts * sub_fps;
            // The outcome is read from vo_sub afterwards, not from a return value.
            find_sub(subdata, key > 0 ? static_cast<unsigned long>(key) : 0);
            if (vo_sub != nullptr)
                vo_sub_last = vo_sub;
            sub_last_pts = t;
        }
        if (vo_sub == nullptr) {
            info->state = shown_before != nullptr ? 1 : 0;
        } else if (vo_sub == shown_before) {
            // The same entry as last time; its lines were already joined when it was first shown.
            info->data = const_cast<char *>(hand_out(vo_sub));
            info->state = 3;
        } else {
            join_lines(vo_sub, false);
            info->data = const_cast<char *>(hand_out(vo_sub));
            info->state = 2;
        }
        return 0;
    }
    // Pictures: drawn into the record's picture buffer at the video's size.
    info->kind = 1;
    int vw = 0, vh = 0;
    if (ffmpeg_dec_ctx *duz = dec_get_duz_context(obj)) {
        vw = duz->width;
        vh = duz->height;
    }
    if (vw <= 0 || vh <= 0) {
        info->state = before != nullptr ? 1 : 0;
        return 0;
    }
    // One byte per video pixel, kept in the record for later calls. As a subtitle pixel takes four
    // bytes, a drawn picture may cover at most a quarter of the video's area.
    if (info->picture == nullptr)
        info->picture = elm_malloc(static_cast<size_t>(vw) * static_cast<size_t>(vh));
    info->video_width = vw;
    info->video_height = vh;
    if (info->picture != nullptr && vo_spudec != nullptr && sub_visibility && spudec_visible(vo_spudec))
        spudec_draw_scaled(info, vo_spudec, static_cast<unsigned>(vw), static_cast<unsigned>(vh), draw_alpha);
    // draw_alpha sets data when it has drawn, so data still being null means that no picture came
    // out.
    if (info->data != nullptr)
        info->state = 2;
    else
        info->state = before != nullptr ? 1 : 0;
    return 0;
}

// Drawing callback that turns grey and alpha planes into four-byte pixels and computes the screen
// rectangle. The given position is ignored, because the picture is always placed at the bottom of
// the video.
void draw_alpha(void *ctx, int x, int y, int w, int h, const unsigned char *src, const unsigned char *srca, int stride)
{
    (void)x;
    (void)y;
    auto *info = static_cast<subtitle_info_tag *>(ctx);
    if (info == nullptr || info->picture == nullptr || w <= 0 || h <= 0)
        return;
    // For a 1920 x 1080 video this is 2,073,600 bytes, so a 720 x 480 picture fits with its
    // 1,382,400.
    const int64_t capacity = static_cast<int64_t>(info->video_width) * info->video_height;
    if (static_cast<int64_t>(w) * h * 4 > capacity)
        return;  // larger than the picture buffer: not shown
    // Rounds the width down to a multiple of four, 722 to 720 for instance. Source rows still
    // advance by stride, output rows by the new width.
    w &= ~3;
    auto *out = static_cast<unsigned char *>(info->picture);
    // All-zero pixels are transparent, so the loop can simply skip dark ones.
    std::memset(out, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    info->data = info->picture;
    info->picture_width = w;
    info->picture_height = h;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const unsigned char grey = src[row * stride + col];
            unsigned char *px = out + (static_cast<size_t>(row) * w + col) * 4;
            if (grey <= 15)
                continue;  // transparent
            px[0] = px[1] = px[2] = grey;
            px[3] = srca[row * stride + col];
        }
    // The picture sits at the bottom of the shown video, 16 pixels above its
    // lower edge, scaled by the video's own scale.
    const float a = static_cast<float>(info->video_width) / static_cast<float>(info->video_height);
    const float sw = static_cast<float>(info->screen_width), sh = static_cast<float>(info->screen_height);
    // Without a screen height the video's own ratio is used, which avoids a division by zero.
    const float s = sh > 0 ? sw / sh : a;
    float shown_h;
    // The video is wider than the screen, with bars above and below. 1920 x 1080 on 1024 x 768 is
    // shown 576 high, so bottom is 576 + 96 - 16 = 656.
    if (a > s) {
        info->left = 0;
        info->right = info->screen_width;
        shown_h = sw / a;
        info->bottom = static_cast<int>(shown_h + std::fabs(sh - shown_h) / 2 - 16);
    } else {
        // Bars at the sides, or none: 640 x 480 on 1280 x 720 is shown 960 wide, giving left 160,
        // right 1120 and bottom 704.
        const float shown_w = a * sh;
        info->left = static_cast<int>(std::fabs(sw - shown_w) / 2);
        info->right = static_cast<int>(shown_w) + info->left;
        info->bottom = info->screen_height - 16;
        shown_h = sh;
    }
    // The height shrinks with the video: in the 1024 x 768 case above, a picture 60 high takes 32
    // screen pixels, so top is 624.
    info->top = info->bottom - static_cast<int>(shown_h * static_cast<float>(h) / static_cast<float>(info->video_height));
}

// Discards subtitles belonging to the old position. The VobSub seek reads cur_video_ts, so that
// must already hold the new position.
void flush_subtitles_buffer(elm_obj *obj)
{
    sub_clear_text(&g_inner_acc, SUB_NOPTS);
    vo_sub = nullptr;
    spudec_reset(vo_spudec);
    // The VobSub track goes to the play position.
    if (vo_vobsub != nullptr && obj != nullptr)
        vobsub_seek(vo_vobsub, static_cast<float>(static_cast<double>(elm_ld(obj->cur_video_ts)) / 1000000.0));
}

int decode_subtitles_rgba(elm_obj *obj, double t)
{
    if (obj == nullptr)
        return -1;
    const double ts = t - sub_delay;
    ffmpeg_dec_ctx *duz = dec_get_duz_context(obj);
    const bool has_stream = duz != nullptr && duz->subtitle_count > 0;
    const char kind = duz != nullptr && duz->inner_subtitle != nullptr ? duz->inner_subtitle->kind : 'v';
    // Inner text streams are left to decode_subtitles_inner_txt, which takes its packets from the
    // same queue; a loaded VobSub pair is served whatever the inner kind is.
    if (!(kind == 'v' || vo_vobsub != nullptr || !has_stream))
        return 0;
    for (;;) {
        const unsigned char *data = nullptr;
        int len = 0;
        int timestamp = 0;
        AVPacket *pkt = nullptr;
        if (vo_vobsub != nullptr) {
            if (ts < 0)
                break;
            // A negative length ends the loop; otherwise packets are taken one after another for
            // the same time.
            len = vobsub_get_packet(vo_vobsub, static_cast<float>(ts), &data, &timestamp);
            if (len < 0)
                break;
        } else {
            if (obj->subtitle_packets == nullptr || queue_is_empty_new(obj->subtitle_packets))
                break;
            if (queue_is_full_new(obj->subtitle_packets)) {
                elm_st(obj->subtitle_module_flush, 1);
                break;
            }
            pkt = static_cast<AVPacket *>(queue_pop_new(obj->subtitle_packets));
            if (pkt == nullptr)
                break;
            const int64_t sec = pkt->pts != AV_NOPTS_VALUE ? packet_seconds(duz, pkt, pkt->pts) : AV_NOPTS_VALUE;
            // A packet time more than 20 seconds from the play time is not used. At t = 100 a
            // packet marked 110 keeps its time, while one marked 500 is given the play time.
            const double when = sec != AV_NOPTS_VALUE && std::fabs(static_cast<double>(sec) - t) <= 20.0
                                    ? static_cast<double>(sec)
                                    : ts;
            // The picture decoder works in units of 1/90000 second, so 2 seconds become 180000.
            timestamp = static_cast<int>(when * 90000.0);
            data = pkt->data;
            len = pkt->size;
        }
        // An empty packet ends this round; what is still queued waits for the next call.
        if (data == nullptr || len <= 0) {
            if (pkt != nullptr)
                dec_free_packet(pkt);
            break;
        }
        // Created with the first packet if no VobSub load has brought a decoder along.
        if (vo_spudec == nullptr)
            vo_spudec = spudec_new(nullptr);
        // A negative time is refused for queue packets, but VobSub ones are passed on with
        // whatever time they carry.
        if (vo_vobsub != nullptr || timestamp >= 0)
            spudec_assemble(vo_spudec, data, static_cast<unsigned>(len), timestamp);
        if (pkt != nullptr)
            dec_free_packet(pkt);
    }
    // Runs even when no packet arrived, so the decoder's clock follows the play time. The time is
    // held at 0 or more because converting a negative double to unsigned is undefined.
    if (vo_spudec != nullptr)
        spudec_heartbeat(vo_spudec, static_cast<unsigned>(std::max(0.0, ts) * 90000.0));
    return 0;
}

int elm_subtitle_set_text_attribute(elm_obj *obj, const void *attributes)
{
    if (obj == nullptr || attributes == nullptr)
        return -1;
    // Only kept: the application draws the text, so no surface is built
    // (one of width x height x 4 bytes from the screen sides the player
    // passes would be far too large).
    const auto *a = static_cast<const subtitle_text_attribute *>(attributes);
    std::lock_guard<std::mutex> guard(g_sock_lock);
    g_text_attribute.bitmap_width = a->bitmap_width;
    g_text_attribute.bitmap_height = a->bitmap_height;
    g_text_attribute.color = a->color;
    g_text_attribute.font_size = a->font_size;
    // An empty font name keeps the one set before, while the other values are replaced on each
    // call.
    if (a->font_name[0] != '\0') {
        const size_t n = strnlen(a->font_name, 256);
        std::memcpy(g_text_attribute.font_name, a->font_name, n);
        g_text_attribute.font_name[n] = '\0';
    }
    return 0;
}

// Returns a copy made under the lock, so the caller never sees a half-written record.
subtitle_text_attribute elm_subtitle_get_text_attribute()
{
    std::lock_guard<std::mutex> guard(g_sock_lock);
    return g_text_attribute;
}
