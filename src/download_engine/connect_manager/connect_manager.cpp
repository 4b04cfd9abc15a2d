// The connect manager of a download task: resources, pipes, retries,
// discards, speeds and the connect pass.
#include "download_engine/connect_manager/connect_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "download_engine/connect_manager/global_connect_manager.h"
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"

namespace {

// A server pipe that failed with this error: the server answered 502 or 503.
constexpr int32_t ERR_SERVER_BUSY = HTTP_PIPE_ERR_SERVER_BUSY;
// A peer answered its handshake with result code 106: retry without limit.
constexpr int32_t ERR_PEER_HANDSHAKE_BUSY = 11271;
// A peer refused the handshake: no new CDN pipe to it.
constexpr int32_t ERR_PEER_HANDSHAKE_REFUSED = 11269;
// An HTTP CDN resource takes at most this many pipes.
constexpr uint32_t CDN_HTTP_MAX_PIPES = 4;

// Only -1 is accepted. Callers treat any other index differently: the functions that add a server,
// CDN or active peer resource return SUCCESS without adding, a passive peer is refused, and the
// setters and queries give an error or a neutral answer.
bool is_known_index(int32_t file_index)
{
    return file_index == -1;
}

// The setting is read again on each call, with 6 in place beforehand as the default. A zero or
// negative setting gives 0, and because callers test size >= limit, no further CDN server or peer
// is then admitted. Nimbo server resources are added without asking this limit.
uint32_t cdn_res_limit()
{
    int32_t value = 6;
    settings_get_int_item("connect_manager.cdn_res_num", &value);
    return value > 0 ? static_cast<uint32_t>(value) : 0u;
}

// ---- Lists ----

LIST_NODE *find_node(LIST *list, const void *data)
{
    // The list is circular around a sentinel node, so the walk ends on coming back to it and an
    // empty list ends at once. Nodes match by the pointer they hold, not by the content behind it.
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        if (n->data == data)
            return n;
    return nullptr;
}

// Removes the first node that holds this pointer and leaves the object itself alone. The false
// answer matters: handle_failures uses it to avoid putting a resource that is not in the using
// list onto a second list.
bool erase_data(LIST *list, const void *data)
{
    LIST_NODE *n = find_node(list, data);
    if (n == nullptr)
        return false;
    list_erase(list, n);
    return true;
}

// Null counts as "not a peer", so callers may pass a pipe's resource without testing it first.
bool is_peer(const RESOURCE *resource)
{
    return resource != nullptr && resource->type == PEER_RESOURCE;
}

// ---- Resources by kind ----

int32_t destroy_resource_by_kind(RESOURCE *resource)
{
    // The resource must not be null and must already be off its list. An unknown type destroys
    // nothing and reports an invalid argument.
    switch (resource->type) {
    case HTTP_RESOURCE:
        return http_resource_destroy(resource);
    case FTP_RESOURCE:
        return ftp_resource_destroy(resource);
    case PEER_RESOURCE:
        return p2p_resource_destroy(resource);
    default:
        return MW_ERR_INVALID_ARGUMENT;
    }
}

// Creates an HTTP or FTP resource for an address of the given type.
int32_t create_server_resource(const std::string &url, const std::string &ref, int32_t url_type, int32_t is_origin,
                               RESOURCE **out)
{
    *out = nullptr;
    // HTTPS addresses share the HTTP resource kind. The referrer is handed on for HTTP and HTTPS
    // only; for FTP it is dropped. On an unsupported type *out stays null, so callers can test
    // both the code and the pointer.
    const uint32_t len = static_cast<uint32_t>(url.size());
    if (url_type == MW_URL_TYPE_HTTP || url_type == MW_URL_TYPE_HTTPS)
        return http_resource_create(url.c_str(), len, ref.c_str(), static_cast<uint32_t>(ref.size()), is_origin,
                                    out);
    if (url_type == MW_URL_TYPE_FTP)
        return ftp_resource_create(url.c_str(), len, is_origin != 0 ? 1u : 0u, out);
    return CM_ERR_UNSUPPORTED_ORIGIN;
}

// The address with its scheme (the characters before the first colon)
// lower-cased.
std::string lower_scheme(const char *text, uint32_t len)
{
    // strnlen stops at a NUL or at len, whichever comes first, so a length larger than the text
    // adds nothing. A null text gives an empty string.
    std::string s = text != nullptr ? std::string(text, strnlen(text, len)) : std::string();
    const size_t colon = s.find(':');
    if (colon != std::string::npos)
        for (size_t i = 0; i < colon; ++i)
            s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    return s;
}

// The 32-bit key of the two server hash maps. Duplicate tests compare this key alone, never the
// address text, so it must be taken from the lower_scheme form in each place that adds a server.
uint32_t url_hash(const std::string &url)
{
    uint32_t hash = 0;
    mw_get_url_hash_value(url.data(), static_cast<uint32_t>(url.size()), &hash);
    return hash;
}

// ---- Pipes by kind ----

int32_t create_pipe_by_kind(RESOURCE *resource, void *data_manager, DATA_PIPE **pipe)
{
    *pipe = nullptr;
    // The resource's type decides the pipe's kind. From here on the pipe's own type is used to
    // open, measure and close it. *pipe is null beforehand, and callers treat success with a null
    // pipe as an internal error.
    switch (resource->type) {
    case HTTP_RESOURCE:
        return http_pipe_create(data_manager, resource, pipe);
    case FTP_RESOURCE:
        return ftp_pipe_create(data_manager, resource, pipe);
    case PEER_RESOURCE:
        return p2p_pipe_create(data_manager, resource, pipe);
    default:
        return MW_ERR_INVALID_ARGUMENT;
    }
}

// Opening can fail after the pipe has been created. The pipe then still exists and the caller has
// to close it, as create_cdn_pipe and create_single_pipe do.
int32_t open_pipe_by_kind(DATA_PIPE *pipe)
{
    switch (pipe->type) {
    case HTTP_PIPE:
        return http_pipe_open(pipe);
    case FTP_PIPE:
        return ftp_pipe_open(pipe);
    case P2P_PIPE:
        return p2p_pipe_open(pipe);
    default:
        return MW_ERR_INVALID_ARGUMENT;
    }
}

// The last step in a pipe's life: callers do not touch the pipe after this call, so everything
// they need from it, such as its resource and top speed, is read before.
int32_t close_pipe_by_kind(DATA_PIPE *pipe)
{
    switch (pipe->type) {
    case HTTP_PIPE:
        return http_pipe_close(pipe);
    case FTP_PIPE:
        return ftp_pipe_close(pipe);
    case P2P_PIPE:
        return p2p_pipe_close(pipe);
    default:
        return MW_ERR_INVALID_ARGUMENT;
    }
}

// Called for its effect on the pipe: the value returned by the getter is ignored and callers read
// pipe->speed afterwards. An unknown type leaves the speed as it was.
void refresh_pipe_speed(DATA_PIPE *pipe)
{
    switch (pipe->type) {
    case HTTP_PIPE:
        http_pipe_get_speed(pipe);
        break;
    case FTP_PIPE:
        ftp_pipe_get_speed(pipe);
        break;
    case P2P_PIPE:
        p2p_pipe_get_speed(pipe);
        break;
    default:
        break;
    }
}

// ---- Report ----

// The NAT situation counters of a peer: 0 local NAT only, 1 both, 2 same NAT,
// 3 neither, 4 remote NAT only.
uint32_t peer_nat_class(uint8_t capability)
{
    // The same-NAT test comes first and wins over the others, so the local address is not looked
    // at for such a peer. The remaining four classes are the combinations of the two flags below.
    if (is_same_nat(capability))
        return 2;
    const bool local = mw_is_in_nat(mw_get_local_ip()) == 1;
    const bool remote = is_nated(capability) != 0;
    if (local && !remote)
        return 0;
    if (local && remote)
        return 1;
    if (!local && !remote)
        return 3;
    return 4;
}

// Counts a peer in the report: valid 0 when added, 1 when it became valid.
void count_peer(CM_REPORT_PARA &r, RESOURCE *resource, uint32_t from, uint8_t capability, uint32_t valid)
{
    // Each counter is addressed as a pair: index 0 is the named "added" field and index 1 the
    // field directly after it. The order of the fields in CM_REPORT_PARA is therefore part of this
    // code, and moving one changes what gets counted.
    uint32_t *by_source = nullptr;
    switch (from) {
    case 0:
        by_source = &r.peer_from0_added;
        break;
    case 1:
        by_source = &r.peer_from1_added;
        break;
    case 2:
        by_source = &r.peer_from2_added;
        break;
    case 3:
        by_source = &r.peer_from3_added;
        break;
    default:
        break;
    }
    // A source other than 0 to 3 has no counter of its own, yet the peer is still counted by NAT
    // class below.
    if (by_source != nullptr)
        by_source[valid] += 1;
    // The order must match the numbers peer_nat_class returns: 0 local, 1 both, 2 same, 3 none, 4
    // remote.
    uint32_t *by_nat[] = {&r.peer_local_nat_added, &r.peer_both_nat_added, &r.peer_same_nat_added,
                          &r.peer_no_nat_added, &r.peer_remote_nat_added};
    by_nat[peer_nat_class(capability)][valid] += 1;
    (void)resource;
}

// Counts a resource that just became valid.
void count_valid(CONNECT_MANAGER *m, RESOURCE *resource)
{
    // Servers have a single counter. Null would land here too, since is_peer answers false for it.
    if (!is_peer(resource)) {
        ++m->report.server_res_valid;
        return;
    }
    // Starts outside the range 0 to 3, so that a peer whose source is not filled in by
    // p2p_get_from is counted by NAT class only.
    uint32_t from = 0xFFFFFFFFu;
    uint8_t capability = 0;
    p2p_get_from(resource, &from);
    p2p_get_capability(resource, &capability);
    count_peer(m->report, resource, from, capability, 1);
}

// ---- Destroying ----

// Destroys a resource of the ten lists (already removed from its list).
void destroy_listed_resource(CONNECT_MANAGER *m, RESOURCE *resource, uint32_t hash_known)
{
    (void)hash_known;
    // The resource does not carry its hash, so the map is searched by value. The key moves to the
    // discard map, which makes later attempts to add the same peer or address fail as duplicates
    // until clear_hash_map_step empties that map.
    if (is_peer(resource)) {
        for (auto it = m->peer_hash_map.begin(); it != m->peer_hash_map.end(); ++it)
            if (it->second == resource) {
                // The key is copied before the erase, because erasing invalidates the iterator.
                // The break is needed for the same reason.
                m->discard_peer_hash_map[it->first] = 1;
                m->peer_hash_map.erase(it);
                break;
            }
    } else {
        for (auto it = m->server_hash_map.begin(); it != m->server_hash_map.end(); ++it)
            if (it->second == resource) {
                m->discard_server_hash_map[it->first] = 1;
                m->server_hash_map.erase(it);
                break;
            }
    }
    // Others may still hold the wrap, so it is marked as gone and detached before the resource is
    // destroyed.
    if (resource->res_wrap != nullptr) {
        resource->res_wrap->is_gone = 1;
        resource->res_wrap = nullptr;
    }
    // Keeps cm_get_origin_resource and the source info from handing out a destroyed resource.
    if (m->origin_res == resource)
        m->origin_res = nullptr;
    destroy_resource_by_kind(resource);
    // Undoes the two counts made by admit_resource or cm_add_passive_peer. CDN resources are in
    // neither count, so they must not be destroyed through this function.
    if (m->res_num > 0)
        --m->res_num;
    gcm_sub_res_num();
}

// Destroys every pipe of a list. is_connecting lowers the resources'
// connecting counts.
void destroy_pipe_list(CONNECT_MANAGER *m, LIST *pipes, bool is_connecting)
{
    // Pipes are popped before they are destroyed, because cm_destroy_pipe does not take a pipe off
    // its list.
    void *data = nullptr;
    while (list_size(pipes) > 0 && list_pop(pipes, &data) == SUCCESS) {
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(data);
        // cm_destroy_pipe lowers pipe_count but not the connecting count, so pipes from a
        // connecting list need this extra step. It has to come first, while the pipe can still be
        // read.
        if (is_connecting && pipe->resource != nullptr && pipe->resource->connecting_pipe_count > 0)
            --pipe->resource->connecting_pipe_count;
        cm_destroy_pipe(m, pipe);
    }
}

// Closes one CDN pipe (not counted, not registered).
void close_cdn_pipe(DATA_PIPE *pipe)
{
    // CDN pipes are left out of pipe_num and out of the global registration, so cm_destroy_pipe
    // would lower counts that were never raised. The caller has already removed the pipe from
    // cdn_pipes, or never put it there.
    RESOURCE *resource = pipe->resource;
    if (resource != nullptr) {
        // The pipe's top speed is folded into the resource before the pipe goes away.
        resource->max_speed = std::max(resource->max_speed, pipe->max_speed);
        if (resource->pipe_count > 0)
            --resource->pipe_count;
    }
    close_pipe_by_kind(pipe);
}

// Destroys every resource of a list.
void destroy_resource_list(CONNECT_MANAGER *m, LIST *list)
{
    // Each resource is popped first, since destroy_listed_resource expects it to be off its list.
    // The pipes on these resources must already be destroyed.
    void *data = nullptr;
    while (list_size(list) > 0 && list_pop(list, &data) == SUCCESS)
        destroy_listed_resource(m, static_cast<RESOURCE *>(data), 1);
}

// ---- Retry ----

uint32_t retry_score_for(LIST *retry_list, const RESOURCE *resource)
{
    // The retry list is kept in ascending score order, so its last entry has the highest score. A
    // new entry starts one above that, or at the configured initial score when the list is empty.
    int64_t score = cm_retry_res_init_score();
    if (list_size(retry_list) > 0) {
        const RESOURCE *last = static_cast<RESOURCE *>(retry_list->sentinel.prev->data);
        score = static_cast<int64_t>(last->retry_score) + 1;
    }
    // Fast resources move ahead. With a last score of 10, a top speed of 5000 and a ratio of 1000
    // the score is 10 + 1 - 5 = 6. A ratio of 0 switches this off and avoids a division by zero.
    const uint32_t ratio = cm_retry_res_score_ratio();
    if (ratio != 0)
        score -= resource->max_speed / ratio;
    // The sum is kept in 64 signed bits so that a large speed bonus can take it below zero, where
    // it is cut to 0 rather than wrapping to a huge score.
    return score > 0 ? static_cast<uint32_t>(score) : 0u;
}

// Inserts before the first entry with a higher score, so equal scores keep their arrival order: a
// 5 put into 3, 5, 5, 8 goes just before the 8. retry_score must be set beforehand, and
// retry_score_for relies on this order.
void insert_by_retry_score(LIST *retry_list, RESOURCE *resource)
{
    LIST_NODE *before = &retry_list->sentinel;
    for (LIST_NODE *n = retry_list->sentinel.next; n != &retry_list->sentinel; n = n->next)
        if (static_cast<RESOURCE *>(n->data)->retry_score > resource->retry_score) {
            // Without such an entry `before` stays at the sentinel, which places the resource at
            // the end.
            before = n;
            break;
        }
    list_insert(retry_list, resource, before);
}

// Sets how long the resource waits and how many failures it may have, according to its last error.
// Intervals are in seconds, as retry_wait_over multiplies them by 1000.
void update_retry_para(CONNECT_MANAGER *m, RESOURCE *resource)
{
    const uint32_t interval = cm_pipe_retry_interval_time();
    // A busy server waits in proportion to its failures, so with an interval of 5 its third
    // failure in a row gives 15 seconds. It is also granted three times the normal number of
    // retries.
    if (resource->err_code == ERR_SERVER_BUSY) {
        ++resource->retry_times;
        resource->retry_interval = resource->retry_times * interval;
        resource->max_retry_times = 3 * cm_max_res_retry_times();
    } else if (resource->err_code == ERR_PEER_HANDSHAKE_BUSY) {
        // The retry times are left alone and the wait stays constant, so a busy peer is asked
        // again at an even pace without end.
        resource->retry_interval = interval;
        resource->max_retry_times = RES_RETRY_UNLIMITED;
    } else {
        // The wait grows by one interval per failure on top of what it already was; a successful
        // connection sets it back to 0 in move_connecting_working.
        ++resource->retry_times;
        resource->retry_interval += interval;
        resource->max_retry_times = cm_max_res_retry_times();
    }
    // Comes after the branches so that the origin's own limit replaces whichever one they chose,
    // the unlimited one included.
    if (resource == m->origin_res)
        resource->max_retry_times = cm_max_orgin_res_retry_times();
    // retry_wait_over measures the wait from this moment.
    resource->last_failure_time = asyn_frame_now_ms();
}

// A CDN pipe failed or was closed idle (count_retry: one more retry time,
// as always for CDN resources), or could not be opened. The resource gets a
// retry interval and failure time as a server or peer does, so that the CDN
// update waits the interval out before it opens the next pipe on it.
void note_cdn_failure(RESOURCE *resource, bool count_retry)
{
    if (resource == nullptr)
        return;
    // Must precede the interval calculation, which multiplies by retry_times for a busy server.
    if (count_retry)
        ++resource->retry_times;
    // Same waits as update_retry_para but without a retry maximum: CDN resources have no discard
    // list, so a failing one just waits longer between attempts.
    const uint32_t interval = cm_pipe_retry_interval_time();
    if (resource->err_code == ERR_SERVER_BUSY)
        resource->retry_interval = resource->retry_times * interval;
    else if (resource->err_code == ERR_PEER_HANDSHAKE_BUSY)
        resource->retry_interval = interval;
    else
        resource->retry_interval += interval;
    // The interval has no effect without this time, and cm_update_cdn_pipes also compares it with
    // a pipe's state change to see whether the pipe connected after the failure.
    resource->last_failure_time = asyn_frame_now_ms();
}

// Failure handling of one pipe list.
void handle_failures(CONNECT_MANAGER *m, LIST *pipes, LIST *using_res, LIST *retry_res, LIST *discard_res,
                     bool is_connecting)
{
    LIST_NODE *node = pipes->sentinel.next;
    while (node != &pipes->sentinel) {
        // Taken before the node may be erased below.
        LIST_NODE *next = node->next;
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        RESOURCE *resource = pipe->resource;
        // An abandoned resource loses its pipes whatever their state. The flag is read here
        // because the branches after the pipe's destruction need it.
        const bool abandoned = resource != nullptr && resource->state == RES_ABANDONED;
        if (pipe->state != PIPE_FAILURE && !abandoned) {
            node = next;
            continue;
        }
        // Off the list first, then destroyed, since cm_destroy_pipe knows nothing of the lists.
        // The resource outlives the pipe, which is why the code below may go on using it.
        list_erase(pipes, node);
        if (is_connecting && resource != nullptr && resource->connecting_pipe_count > 0)
            --resource->connecting_pipe_count;
        cm_destroy_pipe(m, pipe);
        node = next;
        if (resource == nullptr)
            continue;
        // No retry for an abandoned resource. It goes to the discard list with its last pipe;
        // until then it stays in the using list. destroy_discarded may free it in a later pass.
        if (abandoned) {
            if (resource->pipe_count == 0 && erase_data(using_res, resource))
                list_push(discard_res, resource);
            continue;
        }
        // The retry parameters are recomputed first, so that the failure
        // that brings the retry times to their maximum discards it.
        update_retry_para(m, resource);
        // Another pipe of this resource is still alive, so the resource stays in use. The failure
        // has been recorded all the same.
        if (resource->pipe_count != 0)
            continue;
        // Moves the resource only if it really was in the using list, so it cannot end up on two
        // lists.
        if (!erase_data(using_res, resource))
            continue;
        // With a maximum of 3, failures one and two lead to the retry list; the third makes
        // retry_times 3, which is no longer below the maximum, and the resource is discarded.
        if (resource->max_retry_times == RES_RETRY_UNLIMITED || resource->retry_times < resource->max_retry_times) {
            resource->retry_score = retry_score_for(retry_res, resource);
            insert_by_retry_score(retry_res, resource);
        } else {
            list_push(discard_res, resource);
        }
    }
}

// Connecting pipes that left the connecting state go to the working list,
// working pipes that reconnect go back.
void move_connecting_working(CONNECT_MANAGER *m, LIST *connecting, LIST *working)
{
    // handle_failures has to run on both lists before this, because any state other than
    // connecting counts as connected here, a failed pipe included.
    LIST_NODE *node = connecting->sentinel.next;
    while (node != &connecting->sentinel) {
        LIST_NODE *next = node->next;
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        // The push comes before the erase. If it fails the pipe stays where it was and is tried
        // again in the next pass, so it is never without a list.
        if (pipe->state != PIPE_CONNECTING && list_push(working, pipe) == SUCCESS) {
            list_erase(connecting, node);
            RESOURCE *resource = pipe->resource;
            if (resource != nullptr) {
                // Counted once per resource: the state becomes valid just below. A resource that
                // failed before its first connection has retry_times above 0 and is not counted.
                if (resource->retry_times == 0 && resource->state == RES_NEW)
                    count_valid(m, resource);
                resource->state = RES_VALID;
                // A connection wipes the failure history, so the next failure starts again with
                // one interval and the full number of retries.
                resource->retry_times = 0;
                resource->retry_interval = 0;
                if (resource->connecting_pipe_count > 0)
                    --resource->connecting_pipe_count;
            }
            // The counterpart for the global connect manager; the pipe was registered as such when
            // it was created.
            gcm_register_working_pipe(m, pipe);
        }
        node = next;
    }
    // The reverse direction. Pipes moved by the first loop are not in the connecting state, so
    // they are not carried straight back.
    node = working->sentinel.next;
    while (node != &working->sentinel) {
        LIST_NODE *next = node->next;
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        if (pipe->state == PIPE_CONNECTING && list_push(connecting, pipe) == SUCCESS) {
            list_erase(working, node);
            // Keeps connecting_pipe_count equal to the resource's pipes in the connecting list.
            // cm_create_server_pipes skips a resource while it is above 0.
            if (pipe->resource != nullptr)
                ++pipe->resource->connecting_pipe_count;
        }
        node = next;
    }
}

// Refreshes the working pipes' speeds and scores; returns their sum.
uint32_t refresh_working_scores(LIST *working)
{
    // One time for the whole pass, so that the choke scores of all pipes are measured against the
    // same moment.
    const uint32_t now = asyn_frame_now_ms();
    uint64_t sum = 0;
    for (LIST_NODE *n = working->sentinel.next; n != &working->sentinel; n = n->next) {
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(n->data);
        // A choked pipe delivers nothing but may do so again, so it gets a score that fades with
        // time instead of its speed.
        if (pipe->state == PIPE_CHOKED) {
            pipe->speed = 0;
            pipe->score = cm_get_choke_pipe_score(pipe, now);
        } else if (pipe->state == PIPE_DOWNLOADING) {
            refresh_pipe_speed(pipe);
            pipe->score = pipe->speed;
        }
        // The top speed passes from pipe to resource here, where the retry score, the choke score
        // and the extra-pipe test pick it up. Pipes in other states keep their previous speed and
        // score.
        pipe->max_speed = std::max(pipe->max_speed, pipe->speed);
        if (pipe->resource != nullptr)
            pipe->resource->max_speed = std::max(pipe->resource->max_speed, pipe->max_speed);
        sum += pipe->speed;
    }
    // Summed in 64 bits and capped, so that the total cannot wrap to a small number.
    return static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu));
}

// Hash map clearing of one sort: counts low-speed ticks and, after enough,
// forgets the discarded hashes and tries some discarded resources again.
int32_t clear_hash_map_step(CONNECT_MANAGER *m, bool peer)
{
    // The same steps serve both sorts; references select the fields, so the writes below go
    // straight into the manager. The current speed must have been refreshed before the call.
    const uint32_t speed = peer ? m->peer_speed : m->server_speed;
    uint32_t &best = peer ? m->best_peer_speed : m->best_server_speed;
    uint32_t &ticks = peer ? m->peer_clear_ticks : m->server_clear_ticks;
    best = std::max(best, speed);
    // The speed is low when it falls below best / ratio. With a best of 1000 and a ratio of 4, 250
    // resets the ticks and 249 counts as low. While no speed has been seen yet, 0 >= 0 holds and
    // nothing is ever cleared.
    if (static_cast<uint64_t>(speed) * cm_clear_hash_map_speed_ratio() >= best) {
        ticks = 0;
        return SUCCESS;
    }
    ++ticks;
    // The limit itself is still tolerated: with a limit of 5 the sixth low tick in a row triggers
    // the clearing.
    if (ticks <= cm_clear_hash_map_ticks())
        return SUCCESS;
    ticks = 0;
    // Addresses and peers that were destroyed earlier may be added again from now on.
    if (peer)
        m->discard_peer_hash_map.clear();
    else
        m->discard_server_hash_map.clear();
    // With enough resources at hand the old ones are not reopened, but the hashes have been
    // forgotten already.
    if (m->res_num >= cm_discard_res_use_limit())
        return SUCCESS;
    LIST *discard = peer ? &m->discard_peer_res : &m->discard_server_res;
    LIST *using_res = peer ? &m->using_peer_res : &m->using_server_res;
    // The number of tries is fixed in advance. A resource whose pipe cannot be created goes back
    // to the same discard list, so looping until the list is empty might not end.
    uint32_t tries = std::min(cm_discard_res_max_use_num(), list_size(discard));
    for (; tries > 0; --tries) {
        void *data = nullptr;
        list_pop(discard, &data);
        RESOURCE *resource = static_cast<RESOURCE *>(data);
        const int32_t ret =
            peer ? cm_create_single_peer_pipe(m, resource) : cm_create_single_server_pipe(m, resource);
        // Success places the resource in the using list, where handle_failures expects to find the
        // resource of a live pipe.
        list_push(ret == SUCCESS ? using_res : discard, resource);
    }
    return SUCCESS;
}

// Destroys the discarded resources that may go.
void destroy_discarded(CONNECT_MANAGER *m, LIST *discard)
{
    LIST_NODE *node = discard->sentinel.next;
    while (node != &discard->sentinel) {
        LIST_NODE *next = node->next;
        RESOURCE *resource = static_cast<RESOURCE *>(node->data);
        // The origin is kept even when discarded, and a resource with pipes must wait for them to
        // go. The owner's callback is asked last, once the other conditions hold; without a
        // callback the resource may go.
        if (resource != m->origin_res && resource->pipe_count == 0 &&
            (m->abandon == nullptr || m->abandon(m->data_manager, resource) != 0)) {
            list_erase(discard, node);
            destroy_listed_resource(m, resource, 1);
        }
        node = next;
    }
}

// The manager becomes idle after enough quiet passes in a row: no speed, nothing waiting in the
// idle or retry lists, and not merely stalled because its pipes are all waiting for buffers.
void update_idle_status(CONNECT_MANAGER *m)
{
    if (m->server_speed + m->peer_speed == 0 && m->best_cdn_speed == 0 && list_size(&m->idle_server_res) == 0 &&
        list_size(&m->idle_peer_res) == 0 && list_size(&m->retry_server_res) == 0 &&
        list_size(&m->retry_peer_res) == 0 && m->is_all_blocked == 0) {
        ++m->idle_ticks;
        // With a limit of 10 the flag is set on the eleventh quiet pass.
        if (m->idle_ticks > cm_status_idle_ticks())
            m->is_idle = 1;
    } else {
        // A busy pass restarts the count but does not take back is_idle; that is done by
        // cm_set_not_idle_status.
        m->idle_ticks = 0;
    }
}

// Adds a resource to the hash map of its sort, counts it and lists it.
int32_t admit_resource(CONNECT_MANAGER *m, RESOURCE *resource, uint32_t hash, LIST *list, LIST_NODE *before)
{
    // The list insertion is the one step that can fail, so it comes first. On an error the map and
    // the counts are untouched and the caller still owns the resource and has to destroy it.
    auto &map = is_peer(resource) ? m->peer_hash_map : m->server_hash_map;
    const int32_t ret = list_insert(list, resource, before != nullptr ? before : &list->sentinel);
    if (ret != SUCCESS)
        return ret;
    // Map entry and both counts belong together; destroy_listed_resource undoes all three.
    map[hash] = resource;
    ++m->res_num;
    gcm_add_res_num();
    return SUCCESS;
}

// True when a new resource would be one too many for the task.
bool has_enough_resources(CONNECT_MANAGER *m)
{
    // Both conditions are needed: even when the global manager wants nothing more, a task at or
    // below its own minimum may still take resources.
    return gcm_is_need_more_res() == 0 && m->res_num > cm_min_res_num();
}

// Creates one CDN pipe on a resource.
int32_t create_cdn_pipe(CONNECT_MANAGER *m, RESOURCE *resource)
{
    DATA_PIPE *pipe = nullptr;
    int32_t ret = create_pipe_by_kind(resource, m->data_manager, &pipe);
    // Success without a pipe is turned into an internal error, so callers never see SUCCESS when
    // nothing was created.
    if (ret != SUCCESS || pipe == nullptr)
        return ret != SUCCESS ? ret : MW_ERR_INTERNAL;
    // Set before the open, so that the pipe has its owner's interface from its first action on.
    dp_set_pipe_interface(pipe, &m->pipe_interface);
    // Raised before the open because close_cdn_pipe lowers it on both error paths below.
    ++resource->pipe_count;
    ret = open_pipe_by_kind(pipe);
    if (ret != SUCCESS) {
        ++m->report.cdn_pipe_failures;
        // An open that fails at once lengthens the wait for ordinary errors but is not counted as
        // a retry. The wait keeps cm_update_cdn_pipes from repeating it immediately.
        note_cdn_failure(resource, false);
        close_cdn_pipe(pipe);
        return ret;
    }
    ret = list_push(&m->cdn_pipes, pipe);
    if (ret != SUCCESS)
        close_cdn_pipe(pipe);
    return ret;
}

// Keeps the largest number of CDN resources held at one time for the report, so it must be called
// after each addition to cdn_res.
void raise_cdn_max(CONNECT_MANAGER *m)
{
    m->report.cdn_res_max = std::max(m->report.cdn_res_max, list_size(&m->cdn_res));
}

// HTTP resources carry a mark set when they are added, while peers are recognised by their source.
// FTP resources and null are never counted as such.
bool is_nimbo_resource(RESOURCE *resource)
{
    if (resource == nullptr)
        return false;
    if (resource->type == HTTP_RESOURCE)
        return http_resource_is_nimbo(resource) == 1;
    if (resource->type == PEER_RESOURCE) {
        uint32_t from = 0xFFFFFFFFu;
        return p2p_get_from(resource, &from) == SUCCESS && from == CM_PEER_FROM_NIMBO;
    }
    return false;
}

// Moves every resource of the idle, using, candidate and retry lists of a
// sort to its discard list, except `keep`.
void discard_all(LIST *lists[4], LIST *discard, RESOURCE *keep)
{
    // The order of the four lists does not matter. The push precedes the erase, so a resource
    // whose push fails stays on its old list. With a null `keep` nothing is held back.
    for (int i = 0; i < 4; ++i) {
        LIST_NODE *node = lists[i]->sentinel.next;
        while (node != &lists[i]->sentinel) {
            LIST_NODE *next = node->next;
            if (node->data != keep && list_push(discard, node->data) == SUCCESS)
                list_erase(lists[i], node);
            node = next;
        }
    }
}

// Moves every resource of `from` to the end of `to`.
void move_all(LIST *from, LIST *to)
{
    // Mind the order of arguments: the destination comes first in this call, unlike in move_all
    // itself.
    list_cat_and_clear(to, from);
}

}  // namespace

// ---- Module -----------------------------------------------------------------------------

int32_t init_connect_manager_module()
{
    // Three steps in a fixed order. When one fails, those already done are undone in reverse, so a
    // failed start leaves nothing initialised.
    int32_t ret = build_globla_pipe_function_table();
    if (ret != SUCCESS)
        return ret;
    ret = cm_init_connect_manager_setting();
    if (ret != SUCCESS) {
        clear_globla_pipe_function_table();
        return ret;
    }
    ret = gcm_init_struct();
    // Nothing to undo for this step itself; the error code falls through to the return below.
    if (ret != SUCCESS) {
        cm_uninit_connect_manager_setting();
        clear_globla_pipe_function_table();
    }
    return ret;
}

// Exactly the reverse of the start. The connect managers should be gone by then, as they
// unregister with the global manager.
int32_t uninit_connect_manager_module()
{
    gcm_uninit_struct();
    cm_uninit_connect_manager_setting();
    clear_globla_pipe_function_table();
    return SUCCESS;
}

// ---- Life cycle ---------------------------------------------------------------------------

int32_t cm_init_connect_manager(CONNECT_MANAGER **manager, DATA_MANAGER *data_manager,
                                cm_abandon_resource_callback abandon)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *manager = nullptr;
    // Allocation failure comes back as null instead of an exception, so it can be reported as an
    // error code.
    CONNECT_MANAGER *m = new (std::nothrow) CONNECT_MANAGER();
    if (m == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    // Each list needs its sentinel linked before any use, as the walks in this code start from
    // sentinel.next. A list added to the manager has to be added here too.
    LIST *lists[] = {&m->idle_server_res,        &m->idle_peer_res,        &m->using_server_res,
                     &m->using_peer_res,         &m->candidate_server_res, &m->candidate_peer_res,
                     &m->retry_server_res,       &m->retry_peer_res,       &m->discard_server_res,
                     &m->discard_peer_res,       &m->connecting_server_pipes, &m->connecting_peer_pipes,
                     &m->working_server_pipes,   &m->working_peer_pipes,   &m->cdn_res,
                     &m->cdn_pipes};
    for (LIST *l : lists)
        list_init(l);
    // Kind 1 makes create_server_pipes take the simpler path of spcm_create_server_pipes.
    m->kind = 1;
    m->data_manager = data_manager;
    m->abandon = abandon;
    // Both start as wanted, so that resources are asked for before the first connect pass has
    // worked out real values.
    m->need_more_server = 1;
    m->need_more_peer = 1;
    // The setting gives the starting value; cm_set_origin_mode can turn the mode on later, but not
    // off while the setting demands it.
    m->origin_mode = cm_is_only_using_origin_server();
    m->start_time = asyn_frame_now_ms();
    cm_init_filter_manager(&m->filter);
    pi_init_pipe_interface(&m->pipe_interface, PIPE_INTERFACE_CONNECT_MANAGER, -1, 0,
                           pft_get_common_pipe_function_table());
    // Done last, when the manager is complete. After a failure a plain delete is enough, because
    // there are no pipes or resources yet.
    const int32_t ret = gcm_register_connect_manager(m);
    if (ret != SUCCESS) {
        delete m;
        return ret;
    }
    *manager = m;
    return SUCCESS;
}

// Tears down from the users to what they use: sub-managers, then pipes, then resources. Pipes must
// go before resources because closing a pipe writes its top speed and count into its resource.
int32_t cm_uninit_connect_manager(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    // Each sub-manager is deleted by its own call, so the map holds dead pointers until it is
    // cleared right after.
    for (auto &sub : m->sub_managers)
        cm_uninit_connect_manager(sub.second);
    m->sub_managers.clear();
    destroy_pipe_list(m, &m->connecting_server_pipes, true);
    destroy_pipe_list(m, &m->working_server_pipes, false);
    destroy_pipe_list(m, &m->connecting_peer_pipes, true);
    destroy_pipe_list(m, &m->working_peer_pipes, false);
    cm_destroy_all_cdn_pipes(m);
    LIST *lists[] = {&m->idle_server_res,      &m->idle_peer_res,     &m->using_server_res,
                     &m->using_peer_res,       &m->candidate_server_res, &m->candidate_peer_res,
                     &m->retry_server_res,     &m->retry_peer_res,    &m->discard_server_res,
                     &m->discard_peer_res};
    m->origin_res = nullptr;
    for (LIST *l : lists)
        destroy_resource_list(m, l);
    // CDN resources were not counted in res_num or globally, so they are destroyed directly and
    // not through destroy_listed_resource.
    void *data = nullptr;
    while (list_size(&m->cdn_res) > 0 && list_pop(&m->cdn_res, &data) == SUCCESS)
        destroy_resource_by_kind(static_cast<RESOURCE *>(data));
    // Cleared only now: destroying the listed resources moves their hashes into the discard maps.
    m->server_hash_map.clear();
    m->peer_hash_map.clear();
    m->discard_server_hash_map.clear();
    m->discard_peer_hash_map.clear();
    gcm_unregister_connect_manager(m);
    delete m;
    return SUCCESS;
}

// ---- Adding resources ---------------------------------------------------------------------

int32_t cm_add_server_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *url, uint32_t url_len,
                               const char *ref_url, uint32_t ref_len, uint32_t kind)
{
    // Passed on before the null check, which the CDN function makes itself.
    if (kind == CM_CDN_SERVER_RESOURCE_KIND)
        return cm_add_cdn_server_resource(manager, file_index, url, url_len, ref_url, ref_len);
    if (manager == nullptr)
        return CM_ERR_NO_CONNECT_MANAGER;
    // An unknown file index is not an error for the caller; the address is just not used.
    if (!is_known_index(file_index))
        return SUCCESS;
    if (url == nullptr || url_len == 0)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    const std::string address = lower_scheme(url, url_len);
    const std::string ref = lower_scheme(ref_url, ref_len);
    const uint32_t hash = url_hash(address);
    // Refuses addresses in use as well as those destroyed earlier. The test comes before the
    // resource limit, so a duplicate is reported even when no more resources are wanted.
    if (m->server_hash_map.count(hash) != 0 || m->discard_server_hash_map.count(hash) != 0)
        return CM_ERR_RESOURCE_EXISTS;
    if (has_enough_resources(m))
        return SUCCESS;
    const int32_t url_type = mw_get_url_type(address.data(), static_cast<uint32_t>(address.size()));
    // Disabled and unsupported types are skipped quietly. Only the origin reports an unsupported
    // type as an error.
    if (cm_is_enable_server_res(m, url_type) == 0 ||
        (url_type != MW_URL_TYPE_HTTP && url_type != MW_URL_TYPE_HTTPS && url_type != MW_URL_TYPE_FTP))
        return SUCCESS;
    // Counts the attempt, so addresses whose resource cannot be created are included.
    ++m->report.server_res_added;
    RESOURCE *resource = nullptr;
    if (create_server_resource(address, ref, url_type, 0, &resource) != SUCCESS || resource == nullptr)
        return SUCCESS;
    // The resource only waits in the idle list here; a pipe is created for it by a later connect
    // pass.
    const int32_t ret = admit_resource(m, resource, hash, &m->idle_server_res, nullptr);
    if (ret != SUCCESS)
        destroy_resource_by_kind(resource);
    return ret;
}

int32_t cm_add_origin_server_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *url,
                                      uint32_t url_len, const char *ref_url, uint32_t ref_len,
                                      RESOURCE **resource)
{
    // Cleared before any check, so the caller has a null on every early return.
    if (resource != nullptr)
        *resource = nullptr;
    if (manager == nullptr)
        return CM_ERR_NO_CONNECT_MANAGER;
    if (!is_known_index(file_index))
        return SUCCESS;
    if (url == nullptr || url_len == 0)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    const std::string address = lower_scheme(url, url_len);
    const std::string ref = lower_scheme(ref_url, ref_len);
    const uint32_t hash = url_hash(address);
    if (m->server_hash_map.count(hash) != 0 || m->discard_server_hash_map.count(hash) != 0)
        return CM_ERR_RESOURCE_EXISTS;
    // There is no test for enough resources here: the origin is taken however many the task
    // already has.
    const int32_t url_type = mw_get_url_type(address.data(), static_cast<uint32_t>(address.size()));
    if (url_type != MW_URL_TYPE_HTTP && url_type != MW_URL_TYPE_HTTPS && url_type != MW_URL_TYPE_FTP)
        return CM_ERR_UNSUPPORTED_ORIGIN;
    // Returns SUCCESS without a resource when the type is disabled, so callers must look at the
    // pointer as well as at the code.
    if (cm_is_enable_server_res(m, url_type) == 0)
        return SUCCESS;
    ++m->report.server_res_added;
    RESOURCE *created = nullptr;
    int32_t ret = create_server_resource(address, ref, url_type, 1, &created);
    // Unlike other servers, a failure to create the origin is reported to the caller.
    if (ret != SUCCESS || created == nullptr)
        return ret != SUCCESS ? ret : MW_ERR_INTERNAL;
    created->level = CM_TOP_RESOURCE_LEVEL;
    ret = admit_resource(m, created, hash, &m->idle_server_res, nullptr);
    if (ret != SUCCESS) {
        destroy_resource_by_kind(created);
        return ret;
    }
    // Set only after the resource has been admitted, so origin_res never points to one that was
    // destroyed on the error path.
    m->origin_res = created;
    if (resource != nullptr)
        *resource = created;
    return SUCCESS;
}

int32_t cm_add_cdn_server_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *url,
                                   uint32_t url_len, const char *ref_url, uint32_t ref_len)
{
    if (manager == nullptr)
        return CM_ERR_NO_CONNECT_MANAGER;
    if (!is_known_index(file_index))
        return SUCCESS;
    if (url == nullptr || url_len == 0)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    // A full list is not an error; the address is dropped with SUCCESS.
    if (list_size(&m->cdn_res) >= cdn_res_limit())
        return SUCCESS;
    const std::string address = lower_scheme(url, url_len);
    const std::string ref = lower_scheme(ref_url, ref_len);
    const int32_t url_type = mw_get_url_type(address.data(), static_cast<uint32_t>(address.size()));
    RESOURCE *resource = nullptr;
    if (create_server_resource(address, ref, url_type, 0, &resource) != SUCCESS || resource == nullptr)
        return SUCCESS;
    // Replaces whatever level creation gave it, so that CDN servers rank at the top.
    resource->level = CM_TOP_RESOURCE_LEVEL;
    const int32_t ret = list_push(&m->cdn_res, resource);
    if (ret != SUCCESS) {
        destroy_resource_by_kind(resource);
        return ret;
    }
    // The address enters the server map so that the same one is refused as an ordinary server
    // later. res_num stays as it is, since CDN resources are counted apart.
    m->server_hash_map[url_hash(address)] = resource;
    raise_cdn_max(m);
    // The first pipe is opened at once, except on Wi-Fi while CDN mode is off. If it cannot be
    // opened the resource stays listed, and cm_update_cdn_pipes tries again while CDN mode is on.
    if (!(m->cdn_mode == 0 && mw_get_net_type() == MW_NET_TYPE_WIFI))
        create_cdn_pipe(m, resource);
    return SUCCESS;
}

int32_t cm_add_nimbo_server_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *url,
                                     uint32_t url_len, const char *ref_url, uint32_t ref_len, const char *cookie,
                                     uint32_t cookie_len)
{
    if (manager == nullptr)
        return CM_ERR_NO_CONNECT_MANAGER;
    if (!is_known_index(file_index))
        return SUCCESS;
    if (url == nullptr || url_len == 0)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    const std::string address = lower_scheme(url, url_len);
    const std::string ref = lower_scheme(ref_url, ref_len);
    const int32_t url_type = mw_get_url_type(address.data(), static_cast<uint32_t>(address.size()));
    RESOURCE *resource = nullptr;
    if (create_server_resource(address, ref, url_type, 0, &resource) != SUCCESS || resource == nullptr)
        return SUCCESS;
    // Cookies and the mark must be in place before create_cdn_pipe below opens the first pipe.
    // They exist for HTTP resources only.
    if (resource->type == HTTP_RESOURCE) {
        if (cookie != nullptr && cookie_len > 0)
            http_resource_set_cookies(resource, cookie, cookie_len);
        http_resource_set_nimbo(resource, 1);
    }
    const int32_t ret = list_push(&m->cdn_res, resource);
    if (ret != SUCCESS) {
        destroy_resource_by_kind(resource);
        return ret;
    }
    m->server_hash_map[url_hash(address)] = resource;
    raise_cdn_max(m);
    // Opened whatever the CDN mode or network type, and a failure here does not make the call
    // fail.
    create_cdn_pipe(m, resource);
    return SUCCESS;
}

int32_t cm_add_active_peer_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *peer_id,
                                    const uint8_t *gcid, uint64_t file_size, uint8_t capability, uint32_t ip,
                                    uint16_t tcp_port, uint16_t udp_port, uint8_t level, uint32_t source)
{
    // Tested before the CDN redirection, so a peer from this source is dropped here even when its
    // capability says CDN.
    if (source == CM_PEER_FROM_IGNORED)
        return SUCCESS;
    if (source == CM_PEER_FROM_CDN || is_cdn(capability))
        return cm_add_cdn_peer_resource(manager, file_index, peer_id, gcid, file_size, capability, ip, tcp_port,
                                        udp_port, level, source);
    if (manager == nullptr)
        return CM_ERR_NO_CONNECT_MANAGER;
    if (!is_known_index(file_index))
        return SUCCESS;
    if (peer_id == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    uint32_t hash = 0;
    // A peer is identified by its id, address and TCP port together, so the same id at another
    // address is a different resource.
    int32_t ret = get_peer_hash_value(peer_id, ip, tcp_port, &hash);
    if (ret != SUCCESS)
        return ret;
    if (m->peer_hash_map.count(hash) != 0 || m->discard_peer_hash_map.count(hash) != 0)
        return CM_ERR_PEER_RESOURCE_EXISTS;
    if (cm_is_enable_peer_res(m, capability) == 0 || has_enough_resources(m))
        return SUCCESS;
    // Counted as added before creation, with the capability the caller gave.
    count_peer(m->report, nullptr, source, capability, 0);
    RESOURCE *resource = nullptr;
    if (p2p_resource_create(&resource, peer_id, gcid, file_size, capability, ip, tcp_port, udp_port, level,
                            source) != SUCCESS ||
        resource == nullptr)
        return SUCCESS;
    // Ordered by level, highest first; a peer goes after those of its level.
    LIST_NODE *before = &m->idle_peer_res.sentinel;
    // Looks for the first peer of a lower level: a new level 7 put into 9, 7, 7, 4 goes before the
    // 4. Pipes are created from the front of this list, so higher levels are tried first.
    for (LIST_NODE *n = m->idle_peer_res.sentinel.next; n != &m->idle_peer_res.sentinel; n = n->next)
        if (static_cast<RESOURCE *>(n->data)->level < resource->level) {
            before = n;
            break;
        }
    // Not found means `before` is still the sentinel and the peer goes to the end.
    ret = admit_resource(m, resource, hash, &m->idle_peer_res, before);
    if (ret != SUCCESS)
        p2p_resource_destroy(resource);
    return ret;
}

int32_t cm_add_cdn_peer_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *peer_id,
                                 const uint8_t *gcid, uint64_t file_size, uint8_t capability, uint32_t ip,
                                 uint16_t tcp_port, uint16_t udp_port, uint8_t level, uint32_t source)
{
    if (manager == nullptr)
        return CM_ERR_NO_CONNECT_MANAGER;
    if (!is_known_index(file_index))
        return SUCCESS;
    CONNECT_MANAGER *m = manager;
    // Switched-off peer download or a full CDN list is no error; the peer is dropped with SUCCESS.
    if (cm_is_enable_peer_download() == 0 || cm_is_enable_p2p_download() == 0 ||
        list_size(&m->cdn_res) >= cdn_res_limit())
        return SUCCESS;
    // CDN peers are not in the peer hash map, so duplicates are found by address and TCP port
    // among the CDN peers themselves. Ordinary peers with the same address are not considered.
    for (LIST_NODE *n = m->cdn_res.sentinel.next; n != &m->cdn_res.sentinel; n = n->next) {
        RESOURCE *r = static_cast<RESOURCE *>(n->data);
        uint32_t r_ip = 0;
        uint16_t r_port = 0;
        if (is_peer(r) && p2p_get_ip_port(r, &r_ip, &r_port) == SUCCESS && r_ip == ip && r_port == tcp_port)
            return CM_ERR_PEER_RESOURCE_EXISTS;
    }
    // One byte more than the 16 copied at most, all zero at first, so the id is terminated even
    // when the given one is longer or missing.
    char id[17] = {};
    if (peer_id != nullptr)
        mw_memcpy(id, peer_id, static_cast<uint32_t>(strnlen(peer_id, 16)));
    // Peers from these two sources get an id of sixteen '0' characters and a fixed capability in
    // place of those passed in. This comes before count_peer, which therefore counts the replaced
    // capability.
    if (source == CM_PEER_FROM_CDN_QUERY || source == CM_PEER_FROM_NIMBO) {
        mw_memset(id, '0', 16);
        set_peer_capability(&capability, 0, 1, 0, 1, 1, 0, 0);
    }
    count_peer(m->report, nullptr, source, capability, 0);
    RESOURCE *resource = nullptr;
    if (p2p_resource_create(&resource, id, gcid, file_size, capability, ip, tcp_port, udp_port, level, source) !=
            SUCCESS ||
        resource == nullptr)
        return SUCCESS;
    resource->level = CM_TOP_RESOURCE_LEVEL;
    const int32_t ret = list_push(&m->cdn_res, resource);
    if (ret != SUCCESS) {
        p2p_resource_destroy(resource);
        return ret;
    }
    raise_cdn_max(m);
    // Decides who gets a pipe at once: queried peers only in CDN mode, CDN and nimbo peers always,
    // and the ignored source when immediate CDN is on. Others wait for cm_update_cdn_pipes.
    if ((source == CM_PEER_FROM_CDN_QUERY && m->cdn_mode != 0) || source == CM_PEER_FROM_CDN ||
        source == CM_PEER_FROM_NIMBO || (source == CM_PEER_FROM_IGNORED && m->is_immediate_cdn != 0))
        create_cdn_pipe(m, resource);
    return SUCCESS;
}

// Takes over a peer that arrived with a pipe of its own, so neither is created here. After an
// error the manager keeps neither of them and the caller still has both.
int32_t cm_add_passive_peer(CONNECT_MANAGER *manager, int32_t file_index, RESOURCE *resource, DATA_PIPE *pipe)
{
    if (manager == nullptr)
        return CM_ERR_NO_CONNECT_MANAGER;
    if (resource == nullptr || pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    if (cm_is_enable_peer_download() == 0 || cm_is_enable_p2p_download() == 0 || !is_known_index(file_index) ||
        has_enough_resources(m))
        return CM_ERR_PASSIVE_PEER_REFUSED;
    // An equal peer may already have a pipe. A choked, downloading or failed one makes the new
    // arrival busy; an equal pipe that is still connecting does not stand in its way.
    LIST *pipe_lists[] = {&m->connecting_peer_pipes, &m->working_peer_pipes};
    for (LIST *l : pipe_lists)
        for (LIST_NODE *n = l->sentinel.next; n != &l->sentinel; n = n->next) {
            DATA_PIPE *p = static_cast<DATA_PIPE *>(n->data);
            if (p->resource == nullptr || is_peer_res_equal(p->resource, resource) != 1)
                continue;
            // The choked resource gets a random wait of 0 to 8 seconds, the remainder of a
            // division by 9, for when it next comes to a retry.
            if (p->state == PIPE_CHOKED)
                p->resource->retry_interval = static_cast<uint32_t>(mw_rand()) % 9;
            if (p->state == PIPE_CHOKED || p->state == PIPE_DOWNLOADING || p->state == PIPE_FAILURE)
                return CM_ERR_PASSIVE_PEER_BUSY;
        }
    // The new resource replaces an equal one that has no pipe.
    LIST *res_lists[] = {&m->idle_peer_res, &m->candidate_peer_res, &m->retry_peer_res, &m->discard_peer_res};
    // The using list is left out because the resources there have pipes, which were dealt with
    // above.
    for (LIST *l : res_lists) {
        LIST_NODE *n = l->sentinel.next;
        while (n != &l->sentinel) {
            LIST_NODE *next = n->next;
            RESOURCE *old = static_cast<RESOURCE *>(n->data);
            if (old != resource && is_peer_res_equal(old, resource) == 1) {
                // The retry limit of the old resource is carried over when its information was
                // taken into the new one. This must happen before the old one is destroyed.
                if (p2p_resource_copy_lack_info(resource, old) == 1)
                    resource->max_retry_times = old->max_retry_times;
                list_erase(l, n);
                destroy_listed_resource(m, old, 1);
            }
            n = next;
        }
    }
    // Straight to the using list, because the resource has a live pipe from the start.
    int32_t ret = list_push(&m->using_peer_res, resource);
    if (ret != SUCCESS)
        return ret;
    ret = list_push(&m->working_peer_pipes, pipe);
    if (ret != SUCCESS) {
        // Undoes the first push so that no list points to a resource the caller will dispose of.
        erase_data(&m->using_peer_res, resource);
        return ret;
    }
    uint32_t hash = 0;
    if (get_peer_res_hash_value(resource, &hash) == SUCCESS)
        m->peer_hash_map[hash] = resource;
    // The pipe was made elsewhere, so its interface, data manager and resource are set here,
    // before it is registered.
    dp_set_pipe_interface(pipe, &m->pipe_interface);
    pipe->data_manager = m->data_manager;
    pipe->resource = resource;
    // These are the counts that cm_destroy_pipe and destroy_listed_resource lower again later.
    ++m->res_num;
    gcm_add_res_num();
    ++m->pipe_num;
    ++resource->pipe_count;
    gcm_register_pipe(m, pipe);
    // Registered as working too, since it skipped the connecting list. If it is in fact still
    // connecting, move_connecting_working moves it back in the next pass and adjusts the
    // connecting count.
    gcm_register_working_pipe(m, pipe);
    return SUCCESS;
}

RESOURCE *cm_get_origin_resource(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? manager->origin_res : nullptr;
}

// Cookies exist for HTTP resources only; null and other kinds are refused.
int32_t cm_set_resource_cookie(RESOURCE *resource, const char *cookie, uint32_t cookie_len)
{
    if (resource == nullptr || resource->type != HTTP_RESOURCE)
        return MW_ERR_INVALID_ARGUMENT;
    return http_resource_set_cookies(resource, cookie, cookie_len);
}

// ---- Pipes ----------------------------------------------------------------------------------

int32_t cm_destroy_pipe(CONNECT_MANAGER *manager, DATA_PIPE *pipe)
{
    // The caller must already have taken the pipe off its list and, for a connecting pipe, lowered
    // connecting_pipe_count. CDN pipes go through close_cdn_pipe instead.
    if (manager == nullptr || pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RESOURCE *resource = pipe->resource;
    if (resource != nullptr) {
        resource->max_speed = std::max(resource->max_speed, pipe->max_speed);
        if (resource->pipe_count > 0)
            --resource->pipe_count;
    }
    // Holders of the wrap see from the mark that the pipe no longer exists.
    if (pipe->pipe_wrap != nullptr) {
        pipe->pipe_wrap->is_gone = 1;
        pipe->pipe_wrap = nullptr;
    }
    if (manager->pipe_num > 0)
        --manager->pipe_num;
    // While the pipe still exists; the close below ends it.
    gcm_unregister_pipe(manager, pipe);
    return close_pipe_by_kind(pipe);
}

namespace {

// Creates, registers and opens one pipe; on success it is in `connecting`.
int32_t create_single_pipe(CONNECT_MANAGER *m, RESOURCE *resource, LIST *connecting, bool set_interface)
{
    if (m == nullptr || resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_PIPE *pipe = nullptr;
    int32_t ret = create_pipe_by_kind(resource, m->data_manager, &pipe);
    if (ret != SUCCESS || pipe == nullptr)
        return ret != SUCCESS ? ret : MW_ERR_INTERNAL;
    // Magnet peer pipes are created without this step and keep the interface they have.
    if (set_interface)
        dp_set_pipe_interface(pipe, &m->pipe_interface);
    // Both counts and the registration come before the open, so that cm_destroy_pipe can undo
    // exactly these on every error path.
    ++m->pipe_num;
    ++resource->pipe_count;
    gcm_register_pipe(m, pipe);
    ret = open_pipe_by_kind(pipe);
    if (ret == SUCCESS) {
        ret = list_push(connecting, pipe);
        if (ret == SUCCESS) {
            // Raised only once the pipe is in the list, so the error path has no connecting count
            // to lower.
            ++resource->connecting_pipe_count;
            if (m->pipe_interface.interface_type == 1) {
                // An owner of type 1 lets a server pipe fetch the whole file.
                const uint64_t size = pi_get_file_size(pipe);
                // The range runs from unit 0 over as many units as the file size needs. A size
                // that gives no units adds nothing.
                const RANGE whole{0, compute_unit_num(size)};
                if (whole.num != 0)
                    dp_add_can_download_ranges(pipe, &whole);
            }
            return SUCCESS;
        }
    }
    // Reached when the open or the push failed. The resource stays with the caller, who decides
    // which list it goes to.
    cm_destroy_pipe(m, pipe);
    return ret;
}

// Walks a list of peers creating pipes; see cm_create_peer_pipes_from_list.
bool retry_wait_over(const RESOURCE *resource, uint32_t now)
{
    // The interval is in seconds and the elapsed time in milliseconds: an interval of 5 is over
    // after 5000 ms. An interval of 0 is always over. The product is formed in 64 bits so that it
    // cannot overflow.
    return static_cast<uint64_t>(resource->retry_interval) * 1000 <= cm_elapsed_ms(now, resource->last_failure_time);
}

}  // namespace

// With a null manager the list is null as well, and create_single_pipe refuses before using
// either.
int32_t cm_create_single_server_pipe(CONNECT_MANAGER *manager, RESOURCE *resource)
{
    return create_single_pipe(manager, resource, manager != nullptr ? &manager->connecting_server_pipes : nullptr,
                              true);
}

int32_t cm_create_single_peer_pipe(CONNECT_MANAGER *manager, RESOURCE *resource)
{
    // Checked here because the list and the interface type are read from the manager before
    // create_single_pipe could test it.
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return create_single_pipe(manager, resource, &manager->connecting_peer_pipes,
                              manager->pipe_interface.interface_type != PIPE_INTERFACE_MAGNET);
}

// Walks a list until `wanted` pipes exist. Each resource tried leaves for the using list on
// success or the discard list on failure. Failures do not use up `wanted`, so one call may go
// through the whole list.
int32_t cm_create_server_pipes_from_list(CONNECT_MANAGER *manager, LIST *list, uint32_t wanted,
                                         uint32_t wait_retry, uint32_t *created)
{
    if (created != nullptr)
        *created = 0;
    if (manager == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    const uint32_t now = asyn_frame_now_ms();
    uint32_t made = 0;
    LIST_NODE *node = list->sentinel.next;
    while (node != &list->sentinel && made < wanted) {
        // Saved because the node may be erased below.
        LIST_NODE *next = node->next;
        RESOURCE *resource = static_cast<RESOURCE *>(node->data);
        // Skipped resources stay in the list: in origin mode all but the origin, and with
        // wait_retry those whose wait is not over.
        if ((m->origin_mode != 0 && resource != m->origin_res) ||
            (wait_retry != 0 && !retry_wait_over(resource, now))) {
            node = next;
            continue;
        }
        const int32_t ret = cm_create_single_server_pipe(m, resource);
        LIST *target = ret == SUCCESS ? &m->using_server_res : &m->discard_server_res;
        // When the caller passes the target list itself, the resource is already in the right
        // place and pushing it would list it twice.
        if (target != list) {
            const int32_t moved = list_push(target, resource);
            // The count of pipes already made is not reported on this path; *created keeps the 0
            // from above.
            if (moved != SUCCESS)
                return moved;
            list_erase(list, node);
        }
        if (ret == SUCCESS)
            ++made;
        node = next;
    }
    if (created != nullptr)
        *created = made;
    return SUCCESS;
}

int32_t cm_create_peer_pipes_from_list(CONNECT_MANAGER *manager, LIST *list, uint32_t wanted, uint32_t wait_retry,
                                       uint32_t *created)
{
    if (created != nullptr)
        *created = 0;
    if (manager == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    // Origin mode uses no peers at all, so the list is left as it is and *created is 0.
    if (m->origin_mode != 0)
        return SUCCESS;
    const uint32_t now = asyn_frame_now_ms();
    uint32_t made = 0;
    LIST_NODE *node = list->sentinel.next;
    while (node != &list->sentinel && made < wanted) {
        LIST_NODE *next = node->next;
        RESOURCE *resource = static_cast<RESOURCE *>(node->data);
        if (wait_retry != 0 && !retry_wait_over(resource, now)) {
            node = next;
            continue;
        }
        const int32_t ret = cm_create_single_peer_pipe(m, resource);
        // The same movement as for servers, but between the peer lists.
        LIST *target = ret == SUCCESS ? &m->using_peer_res : &m->discard_peer_res;
        if (target != list) {
            const int32_t moved = list_push(target, resource);
            if (moved != SUCCESS)
                return moved;
            list_erase(list, node);
        }
        if (ret == SUCCESS)
            ++made;
        node = next;
    }
    if (created != nullptr)
        *created = made;
    return SUCCESS;
}

// The number of server pipes that may be created now: the smallest room left under the limits for
// all pipes, connecting servers, all connecting pipes and open servers.
uint32_t cm_get_server_pipe_budget(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    CONNECT_MANAGER *m = manager;
    const uint32_t max_pipes = cm_max_pipe_num();
    const uint32_t max_conn = cm_max_connecting_server_pipe_num();
    const uint32_t max_all_conn = cm_max_connecting_pipe_num();
    const uint32_t conn = list_size(&m->connecting_server_pipes);
    const uint32_t all_conn = conn + list_size(&m->connecting_peer_pipes);
    // The numbers are unsigned, so this test has to come before the subtractions below, which
    // would otherwise wrap to huge budgets. Equal connecting counts pass and simply give 0.
    if (m->pipe_num >= max_pipes || conn > max_conn || all_conn > max_all_conn)
        return 0;
    // With 60 of 64 pipes, 3 of 10 connecting servers and 15 of 20 connecting in all, this is
    // min(4, 7, 5) = 4. If 9 of at most 12 server pipes are open, the next step lowers it to 3.
    uint32_t n = std::min({max_pipes - m->pipe_num, max_conn - conn, max_all_conn - all_conn});
    const uint32_t open = list_size(&m->working_server_pipes) + conn;
    if (open <= cm_max_server_pipe_num())
        n = std::min(n, cm_max_server_pipe_num() - open);
    return n;
}

uint32_t cm_get_peer_pipe_budget(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    CONNECT_MANAGER *m = manager;
    // Magnet managers have a limit of their own for all pipes; the other limits are the same as
    // for other managers.
    const uint32_t max_pipes =
        m->pipe_interface.interface_type == PIPE_INTERFACE_MAGNET ? cm_magnet_max_pipe_num() : cm_max_pipe_num();
    const uint32_t max_conn = cm_max_connecting_peer_pipe_num();
    const uint32_t max_all_conn = cm_max_connecting_pipe_num();
    const uint32_t conn = list_size(&m->connecting_peer_pipes);
    const uint32_t all_conn = conn + list_size(&m->connecting_server_pipes);
    // As in the server budget, this guards the unsigned subtractions that follow.
    if (m->pipe_num >= max_pipes || conn > max_conn || all_conn > max_all_conn)
        return 0;
    uint32_t n = std::min({max_pipes - m->pipe_num, max_conn - conn, max_all_conn - all_conn});
    const uint32_t open = list_size(&m->working_peer_pipes) + conn;
    if (open <= cm_max_peer_pipe_num())
        n = std::min(n, cm_max_peer_pipe_num() - open);
    return n;
}

namespace {

// Kind 1 (the engine's): idle, then candidate, then retry servers. A
// failed server waits out its retry interval like a peer, so that a server
// that refuses or breaks every connection is not asked again at every pass.
int32_t spcm_create_server_pipes(CONNECT_MANAGER *m)
{
    // The budget is taken once and lowered by the pipes made from each list, so earlier lists have
    // priority. Only the retry list is asked to respect the waiting time.
    uint32_t wanted = cm_get_server_pipe_budget(m);
    LIST *lists[] = {&m->idle_server_res, &m->candidate_server_res, &m->retry_server_res};
    for (LIST *l : lists) {
        if (wanted == 0)
            break;
        uint32_t made = 0;
        const int32_t ret =
            cm_create_server_pipes_from_list(m, l, wanted, l == &m->retry_server_res ? 1u : 0u, &made);
        if (ret != SUCCESS)
            return ret;
        wanted -= made;
    }
    return SUCCESS;
}

// Kind 0: like kind 1, but after the idle list it may stop early and gives
// working ranged servers extra pipes before the candidate list.
int32_t cm_create_server_pipes(CONNECT_MANAGER *m)
{
    uint32_t wanted = cm_get_server_pipe_budget(m);
    uint32_t made = 0;
    int32_t ret = cm_create_server_pipes_from_list(m, &m->idle_server_res, wanted, 0, &made);
    if (ret != SUCCESS)
        return ret;
    wanted -= made;
    // Stops when the budget is used up or smaller than the number of idle resources still waiting,
    // so that extra pipes do not take the room those need.
    if (wanted == 0 || wanted < list_size(&m->idle_server_res) + list_size(&m->idle_peer_res))
        return SUCCESS;
    for (LIST_NODE *n = m->working_server_pipes.sentinel.next;
         n != &m->working_server_pipes.sentinel && wanted > 0; n = n->next) {
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(n->data);
        RESOURCE *r = pipe->resource;
        // A successful creation raises connecting_pipe_count, so a server with several working
        // pipes gets at most one extra pipe per pass. Servers at their pipe maximum are left out.
        if (r == nullptr || r->pipe_count >= cm_max_pipe_num_each_server() || r->connecting_pipe_count != 0)
            continue;
        // A server that is silent now and never reached 1024 is not worth another pipe.
        if (pipe->speed == 0 && r->max_speed < 1024)
            continue;
        // A second pipe is useful only if the server can deliver another part of the file, which
        // takes range support.
        const bool ranged = r->type == HTTP_RESOURCE ? http_resource_is_support_range(r) == 1
                                                     : (r->type == FTP_RESOURCE && ftp_resource_is_support_range(r) == 1);
        if (!ranged)
            continue;
        // A failure is not passed on; the budget stays and the next server is tried.
        if (cm_create_single_server_pipe(m, r) == SUCCESS)
            --wanted;
    }
    LIST *lists[] = {&m->candidate_server_res, &m->retry_server_res};
    for (LIST *l : lists) {
        if (wanted == 0)
            break;
        ret = cm_create_server_pipes_from_list(m, l, wanted, l == &m->retry_server_res ? 1u : 0u, &made);
        if (ret != SUCCESS)
            return ret;
        wanted -= made;
    }
    return SUCCESS;
}

int32_t create_peer_pipes(CONNECT_MANAGER *m)
{
    // Also tested when the pipes are created from a list; here it saves working out the budget.
    if (m->origin_mode != 0)
        return SUCCESS;
    uint32_t wanted = cm_get_peer_pipe_budget(m);
    uint32_t made = 0;
    int32_t ret = cm_create_peer_pipes_from_list(m, &m->idle_peer_res, wanted, 0, &made);
    if (ret != SUCCESS)
        return ret;
    wanted -= made;
    // The same early stop as for servers: candidates and retries have to wait while idle resources
    // outnumber the remaining budget.
    if (wanted == 0 || wanted < list_size(&m->idle_server_res) + list_size(&m->idle_peer_res))
        return SUCCESS;
    ret = cm_create_peer_pipes_from_list(m, &m->candidate_peer_res, wanted, 0, &made);
    if (ret != SUCCESS)
        return ret;
    wanted -= made;
    if (wanted == 0)
        return SUCCESS;
    // Retry peers come last and only once their waiting time is over.
    return cm_create_peer_pipes_from_list(m, &m->retry_peer_res, wanted, 1, &made);
}

int32_t create_server_pipes(CONNECT_MANAGER *m)
{
    return m->kind == 1 ? spcm_create_server_pipes(m) : cm_create_server_pipes(m);
}

}  // namespace

// Scores a choked pipe by what it may still be worth: a starting value that drops by one speed
// span for each time span spent choked, down to 0.
uint32_t cm_get_choke_pipe_score(DATA_PIPE *pipe, uint32_t now)
{
    if (pipe == nullptr)
        return 0;
    const uint32_t span = cm_choke_res_speed_span();
    const uint32_t step = cm_choke_res_time_span();
    uint32_t level = 0;
    // Servers and peers that have unchoked before are judged by their own top speed. A peer that
    // never unchoked has no such speed and starts from a configured one.
    bool proven = true;
    uint32_t start = 0;
    if (pipe->type == P2P_PIPE) {
        level = p2p_get_res_level(pipe->resource);
        if (p2p_is_ever_unchoke(pipe) != 1) {
            proven = false;
            start = cm_excellent_choke_res_speed();
        }
    }
    if (proven)
        start = span != 0 ? pipe->max_speed / span * span : pipe->max_speed;
    const uint32_t elapsed = cm_elapsed_ms(now, pipe->state_change_time);
    if (proven || level >= cm_choke_res_level_standard()) {
        // A step of 0 means no decay and avoids dividing by zero. The cut is formed in 64 bits, so
        // a long choke cannot overflow it.
        const uint64_t steps = step != 0 ? elapsed / step : 0;
        const uint64_t cut = steps * span;
        return cut < start ? static_cast<uint32_t>(start - cut) : 0u;
    }
    // A peer without a record and below the level standard gets one span during the first step and
    // nothing after it.
    return elapsed < step ? span : 0u;
}

// ---- Running ----------------------------------------------------------------------------------

int32_t cm_update_connect_status(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    // A paused manager keeps its state as it is; its pipes were destroyed when it was paused.
    if (m->is_paused != 0)
        return SUCCESS;
    // Runs before the failures are handled, so a resource discarded in this pass exists at least
    // until the next one and may be picked up again by clear_hash_map_step.
    destroy_discarded(m, &m->discard_server_res);
    destroy_discarded(m, &m->discard_peer_res);

    // Failed pipes have to be gone from both lists before the move below, which would take them
    // for connected ones and reset their retry times.
    handle_failures(m, &m->working_server_pipes, &m->using_server_res, &m->retry_server_res,
                    &m->discard_server_res, false);
    handle_failures(m, &m->connecting_server_pipes, &m->using_server_res, &m->retry_server_res,
                    &m->discard_server_res, true);
    move_connecting_working(m, &m->connecting_server_pipes, &m->working_server_pipes);
    // Stored before clear_hash_map_step, which compares this speed with the best one.
    m->server_speed = refresh_working_scores(&m->working_server_pipes);
    int32_t ret = clear_hash_map_step(m, false);
    if (ret != SUCCESS)
        return ret;
    // Worked out after the steps above, which may change the lists. The peer half below follows
    // the same order.
    m->need_more_server = list_size(&m->idle_server_res) <= cm_need_idle_server_res_num() ? 1 : 0;

    handle_failures(m, &m->working_peer_pipes, &m->using_peer_res, &m->retry_peer_res, &m->discard_peer_res,
                    false);
    handle_failures(m, &m->connecting_peer_pipes, &m->using_peer_res, &m->retry_peer_res, &m->discard_peer_res,
                    true);
    move_connecting_working(m, &m->connecting_peer_pipes, &m->working_peer_pipes);
    m->peer_speed = refresh_working_scores(&m->working_peer_pipes);
    ret = clear_hash_map_step(m, true);
    if (ret != SUCCESS)
        return ret;
    // Peers are wanted only while both the idle and the retry list are short, since waiting
    // retries are a supply of their own.
    m->need_more_peer = list_size(&m->idle_peer_res) <= cm_need_idle_peer_res_num() &&
                                list_size(&m->retry_peer_res) <= cm_need_retry_peer_res_num()
                            ? 1
                            : 0;
    // Added in 64 bits so that two high speeds cannot wrap below the limit. The flag overrides
    // both need_more answers.
    m->refuse_more =
        static_cast<uint64_t>(m->server_speed) + m->peer_speed > cm_refuse_more_res_speed_limit() ? 1 : 0;
    // Last, because it reads the speeds and lists that this pass has just brought up to date.
    update_idle_status(m);
    return SUCCESS;
}

// First looks after the existing CDN pipes, measuring speeds and closing failed or silent ones,
// then opens new ones if CDN mode is on. The clean-up runs in both modes.
int32_t cm_update_cdn_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    const uint32_t now = asyn_frame_now_ms();
    LIST_NODE *node = m->cdn_pipes.sentinel.next;
    while (node != &m->cdn_pipes.sentinel) {
        LIST_NODE *next = node->next;
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        RESOURCE *resource = pipe->resource;
        if (pipe->state == PIPE_DOWNLOADING) {
            refresh_pipe_speed(pipe);
            // On a slow network one downloading CDN pipe is enough to claim the connection;
            // cm_create_pipes then closes the ordinary pipes.
            if (cm_is_slow_network())
                m->is_cdn_only = 1;
        } else {
            pipe->speed = 0;
        }
        // The first connection of a resource counts it as valid. Setting the state right after
        // makes sure that this happens once.
        if (pipe->state != PIPE_CONNECTING && pipe->state != PIPE_FAILURE && resource != nullptr &&
            resource->retry_times == 0 && resource->state == RES_NEW) {
            if (is_peer(resource))
                count_valid(m, resource);
            else
                ++m->report.server_res_valid;
            resource->state = RES_VALID;
        }
        // A pipe that claims to download but has shown no speed for longer than the test time is
        // treated like a failed one. Without a recorded start time the test does not apply.
        const bool idle = pipe->state == PIPE_DOWNLOADING && pipe->speed == 0 &&
                          pipe->downloading_since_time != PIPE_NO_ACTIVITY_TIME &&
                          cm_elapsed_ms(now, pipe->downloading_since_time) > cm_pipe_speed_test_time();
        if (pipe->state == PIPE_FAILURE || idle) {
            ++m->report.cdn_pipe_failures;
            // Counted as a retry, so a busy server waits longer after each failure. The resource
            // itself stays in cdn_res.
            note_cdn_failure(resource, true);
            list_erase(&m->cdn_pipes, node);
            close_cdn_pipe(pipe);
        } else if (pipe->state == PIPE_DOWNLOADING && resource != nullptr &&
                   static_cast<int32_t>(pipe->state_change_time - resource->last_failure_time) > 0) {
            // A pipe connected since the last failure: the resource works
            // again and its next pipe need not wait.
            resource->retry_interval = 0;
        }
        node = next;
    }
    // With the last CDN pipe gone the ordinary pipes may come back in the same cm_create_pipes
    // call.
    if (list_size(&m->cdn_pipes) == 0)
        m->is_cdn_only = 0;
    // With CDN mode off the existing pipes are kept up but none are opened.
    if (m->cdn_mode == 0)
        return SUCCESS;
    for (LIST_NODE *n = m->cdn_res.sentinel.next; n != &m->cdn_res.sentinel; n = n->next) {
        RESOURCE *resource = static_cast<RESOURCE *>(n->data);
        if (!retry_wait_over(resource, now))
            continue;  // failed lately: not before its retry interval has passed
        if (resource->type == HTTP_RESOURCE) {
            // HTTP resources gain one pipe per pass until they have four; a pass does not open
            // several on the same resource.
            if (resource->pipe_count < CDN_HTTP_MAX_PIPES)
                create_cdn_pipe(m, resource);
        } else if (resource->pipe_count == 0 &&
                   !(is_peer(resource) && resource->err_code == ERR_PEER_HANDSHAKE_REFUSED)) {
            // FTP and peer resources have a single pipe, so the next one comes only after the last
            // is closed. A peer that refused the handshake gets no further one.
            create_cdn_pipe(m, resource);
        }
    }
    return SUCCESS;
}

int32_t cm_create_cdn_pipes(CONNECT_MANAGER *manager)
{
    // This is the full update, so it may also close failed or silent pipes before it creates any.
    return cm_update_cdn_pipes(manager);
}

// Closes only the pipes of peers that came from a CDN query. Server pipes and peers from other
// sources keep running, and the resources stay in cdn_res for a later use.
int32_t cm_close_all_cdn_manager_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    LIST_NODE *node = manager->cdn_pipes.sentinel.next;
    while (node != &manager->cdn_pipes.sentinel) {
        LIST_NODE *next = node->next;
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        uint32_t from = 0xFFFFFFFFu;
        if (is_peer(pipe->resource) && p2p_get_from(pipe->resource, &from) == SUCCESS &&
            from == CM_PEER_FROM_CDN_QUERY) {
            list_erase(&manager->cdn_pipes, node);
            close_cdn_pipe(pipe);
        }
        node = next;
    }
    return SUCCESS;
}

// Closes the CDN pipes of each source. Their resources stay listed and no failure is noted, so new
// pipes need not wait on account of this.
int32_t cm_destroy_all_cdn_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    void *data = nullptr;
    while (list_size(&manager->cdn_pipes) > 0 && list_pop(&manager->cdn_pipes, &data) == SUCCESS)
        close_cdn_pipe(static_cast<DATA_PIPE *>(data));
    return SUCCESS;
}

// Closes the ordinary pipes but not the CDN ones, which cm_destroy_all_cdn_pipes handles.
int32_t cm_destroy_all_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    CONNECT_MANAGER *m = manager;
    destroy_pipe_list(m, &m->connecting_server_pipes, true);
    destroy_pipe_list(m, &m->working_server_pipes, false);
    destroy_pipe_list(m, &m->connecting_peer_pipes, true);
    destroy_pipe_list(m, &m->working_peer_pipes, false);
    m->server_speed = 0;
    m->peer_speed = 0;
    // The resources did not fail, so they become candidates without a retry wait. They may not
    // stay in the using lists, which are meant for resources with pipes.
    move_all(&m->using_server_res, &m->candidate_server_res);
    move_all(&m->using_peer_res, &m->candidate_peer_res);
    return SUCCESS;
}

int32_t cm_move_resource(LIST *from, LIST *to, RESOURCE *resource)
{
    if (from == nullptr || to == nullptr || resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Push first, so that a failure leaves the resource in its old list. A resource that was not
    // in `from` is added to `to` all the same.
    const int32_t ret = list_push(to, resource);
    if (ret != SUCCESS)
        return ret;
    erase_data(from, resource);
    return SUCCESS;
}

// One connect pass: CDN pipes first, then one of three ways for the ordinary pipes, then the
// sub-managers. A pause, global or local, is not an error and skips the sub-managers too.
int32_t cm_create_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr || is_pause_global_pipes() == 1 || manager->is_paused != 0)
        return SUCCESS;
    CONNECT_MANAGER *m = manager;
    // Must come first, because it decides is_cdn_only for the branch below. Its result is not
    // used, so CDN trouble does not stop the pass.
    cm_update_cdn_pipes(m);
    if (m->is_cdn_only != 0) {
        // CDN pipes have the connection to themselves: the ordinary ones are closed and their
        // resources wait as candidates until is_cdn_only is cleared.
        destroy_pipe_list(m, &m->connecting_server_pipes, true);
        destroy_pipe_list(m, &m->working_server_pipes, false);
        destroy_pipe_list(m, &m->connecting_peer_pipes, true);
        destroy_pipe_list(m, &m->working_peer_pipes, false);
        move_all(&m->using_server_res, &m->candidate_server_res);
        move_all(&m->using_peer_res, &m->candidate_peer_res);
    } else if (cm_is_use_global_strategy() != 0 && m->global_level != 0) {
        // Under the global strategy this pass only orders the pipes in use; it creates no ordinary
        // ones itself.
        cm_order_using_pipes(m);
    } else {
        // Status, filter, creation, in this order: the status pass frees failed pipes and the
        // counts they held, so that the budgets for new ones are right.
        int32_t ret = cm_update_connect_status(m);
        if (ret != SUCCESS)
            return ret;
        // With more idle servers than peers the switch goes back to 0, which lets the servers go
        // first in this pass.
        if (list_size(&m->idle_server_res) > list_size(&m->idle_peer_res))
            m->res_type_switch = 0;
        ret = cm_filter_pipes(m);
        if (ret != SUCCESS)
            return ret;
        // Both sorts draw on the same pipe_num limits, so whoever goes first gets the better
        // share. An even switch favours servers, an odd one peers, and the increment below makes
        // them take turns.
        if ((m->res_type_switch & 1u) != 0) {
            ret = create_peer_pipes(m);
            if (ret == SUCCESS)
                ret = create_server_pipes(m);
        } else {
            ret = create_server_pipes(m);
            if (ret == SUCCESS)
                ret = create_peer_pipes(m);
        }
        if (ret != SUCCESS)
            return ret;
        ++m->res_type_switch;
    }
    // Reached from all three branches. Each sub-manager makes its own decisions, and the first one
    // that fails ends the pass.
    for (auto &sub : m->sub_managers) {
        const int32_t ret = cm_create_pipes(sub.second);
        if (ret != SUCCESS)
            return ret;
    }
    return SUCCESS;
}

int32_t cm_pause_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Under the global strategy a single manager cannot be paused; nothing has been changed at
    // this point.
    if (cm_is_use_global_strategy() != 0)
        return MW_ERR_INTERNAL;
    for (auto &sub : manager->sub_managers)
        cm_pause_pipes(sub.second);
    // Both kinds of pipes are closed before the flag is set. From then on cm_create_pipes and
    // cm_update_connect_status do nothing for this manager.
    cm_destroy_all_pipes(manager);
    cm_destroy_all_cdn_pipes(manager);
    manager->is_paused = 1;
    return SUCCESS;
}

int32_t cm_resume_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    manager->is_paused = 0;
    // Connects right away; the flag has to be cleared first or the pass would return without doing
    // anything.
    return cm_create_pipes(manager);
}

int32_t cm_is_pause_pipes(CONNECT_MANAGER *manager)
{
    return manager != nullptr && manager->is_paused != 0 ? 1 : 0;
}

int32_t cm_set_origin_mode(CONNECT_MANAGER *manager, uint32_t mode)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Turning the mode off has no effect while the settings demand the origin alone, and the
    // caller still gets SUCCESS.
    if (mode != 0)
        manager->origin_mode = 1;
    else if (cm_is_only_using_origin_server() == 0)
        manager->origin_mode = 0;
    return SUCCESS;
}

int32_t cm_get_source_info(CONNECT_MANAGER *manager, CM_SOURCE_INFO *info)
{
    if (manager == nullptr || info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const RESOURCE *origin = manager->origin_res;
    *info = CM_SOURCE_INFO{};
    info->origin = origin;
    // CDN resources are not part of res_num, so their list is added.
    uint32_t sources = manager->res_num + list_size(&manager->cdn_res);
    if (origin != nullptr) {
        info->origin_pipe_num = origin->pipe_count;
        // The origin is never destroyed by the normal passes but may sit in the discard list,
        // which is reported separately.
        for (const LIST_NODE *n = manager->discard_server_res.sentinel.next; n != &manager->discard_server_res.sentinel;
             n = n->next)
            if (n->data == origin)
                info->origin_discarded = 1;
        // The origin is taken out of the number of others: 5 listed resources with the origin
        // among them plus 2 CDN ones give 6.
        if (sources > 0)
            --sources;
    }
    info->other_source_num = sources;
    return SUCCESS;
}

uint32_t cm_get_origin_mode(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? manager->origin_mode : 0;
}

// Switches a running task to one server: all other server pipes and all peer pipes are closed and
// their resources discarded. A null resource changes nothing. CDN pipes are not touched.
int32_t cm_set_origin_download_mode(CONNECT_MANAGER *manager, RESOURCE *resource)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (resource == nullptr)
        return SUCCESS;
    CONNECT_MANAGER *m = manager;
    m->origin_mode = 1;
    LIST *server_pipes[] = {&m->connecting_server_pipes, &m->working_server_pipes};
    for (LIST *l : server_pipes) {
        const bool connecting = l == &m->connecting_server_pipes;
        LIST_NODE *node = l->sentinel.next;
        while (node != &l->sentinel) {
            LIST_NODE *next = node->next;
            DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
            if (pipe->resource != resource) {
                list_erase(l, node);
                // Only pipes from the connecting list were counted as connecting.
                if (connecting && pipe->resource != nullptr && pipe->resource->connecting_pipe_count > 0)
                    --pipe->resource->connecting_pipe_count;
                cm_destroy_pipe(m, pipe);
            }
            node = next;
        }
    }
    LIST *server_res[] = {&m->idle_server_res, &m->using_server_res, &m->candidate_server_res,
                          &m->retry_server_res};
    // Comes after the pipes are closed, so that the discarded resources have no pipes left and
    // destroy_discarded may remove them.
    discard_all(server_res, &m->discard_server_res, resource);
    destroy_pipe_list(m, &m->connecting_peer_pipes, true);
    destroy_pipe_list(m, &m->working_peer_pipes, false);
    // The peer lists are empty now, so the old value must not be reported any longer.
    m->peer_speed = 0;
    LIST *peer_res[] = {&m->idle_peer_res, &m->using_peer_res, &m->candidate_peer_res, &m->retry_peer_res};
    discard_all(peer_res, &m->discard_peer_res, nullptr);
    return SUCCESS;
}

int32_t cm_set_cdn_mode(CONNECT_MANAGER *manager, int32_t file_index, uint32_t mode)
{
    if (manager == nullptr || !is_known_index(file_index))
        return CM_ERR_NO_CONNECT_MANAGER;
    // Any non-zero mode counts as 1, so that the comparison below recognises an unchanged mode and
    // does nothing.
    const uint32_t on = mode != 0 ? 1u : 0u;
    if (manager->cdn_mode == on)
        return SUCCESS;
    manager->cdn_mode = on;
    // Turning it on starts pipes at once. Turning it off closes only those of queried CDN peers;
    // other CDN pipes continue.
    return on != 0 ? cm_create_cdn_pipes(manager) : cm_close_all_cdn_manager_pipes(manager);
}

int32_t cm_set_task_max_pipe(uint32_t limit)
{
    // The cap is 10 on a slow network and 64 otherwise, so a request for 100 becomes 10 or 64. The
    // result goes to the global manager or to the settings, whichever is in charge.
    limit = std::min(limit, cm_is_slow_network() ? 10u : 64u);
    if (gcm_is_global_strategy() != 0)
        return gcm_set_max_pipe_num(limit);
    return cm_set_settings_max_pipe(limit);
}

int32_t cm_pause_global_pipes()
{
    // While a VOD task exists the pause is skipped unless the network is slow, and the caller is
    // told SUCCESS either way.
    if (!cm_is_slow_network() && vdm_get_vod_task_num() > 0)
        return SUCCESS;
    return pause_global_pipes();
}

int32_t cm_resume_global_pipes()
{
    return resume_global_pipes();
}

int32_t cm_do_global_connect_dispatch()
{
    return gcm_do_connect_dispatch();
}

// ---- Queries ------------------------------------------------------------------------------------

LIST *cm_get_connecting_server_pipe_list(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? &manager->connecting_server_pipes : nullptr;
}

LIST *cm_get_working_server_pipe_list(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? &manager->working_server_pipes : nullptr;
}

LIST *cm_get_connecting_peer_pipe_list(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? &manager->connecting_peer_pipes : nullptr;
}

LIST *cm_get_working_peer_pipe_list(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? &manager->working_peer_pipes : nullptr;
}

LIST *cm_get_cdn_pipe_list(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? &manager->cdn_pipes : nullptr;
}

namespace {

// Adds up one list, chosen by member pointer, over a manager and all managers below it. The count
// functions that follow differ only in the list they name.
uint32_t sum_list(CONNECT_MANAGER *manager, LIST CONNECT_MANAGER::*member)
{
    if (manager == nullptr)
        return 0;
    uint32_t n = list_size(&(manager->*member));
    for (auto &sub : manager->sub_managers)
        n += sum_list(sub.second, member);
    return n;
}

}  // namespace

uint32_t cm_get_connecting_server_pipe_num(CONNECT_MANAGER *manager)
{
    return sum_list(manager, &CONNECT_MANAGER::connecting_server_pipes);
}

uint32_t cm_get_working_server_pipe_num(CONNECT_MANAGER *manager)
{
    return sum_list(manager, &CONNECT_MANAGER::working_server_pipes);
}

uint32_t cm_get_connecting_peer_pipe_num(CONNECT_MANAGER *manager)
{
    return sum_list(manager, &CONNECT_MANAGER::connecting_peer_pipes);
}

uint32_t cm_get_working_peer_pipe_num(CONNECT_MANAGER *manager)
{
    return sum_list(manager, &CONNECT_MANAGER::working_peer_pipes);
}

uint32_t cm_get_working_cdn_pipe_num(CONNECT_MANAGER *manager)
{
    return sum_list(manager, &CONNECT_MANAGER::cdn_pipes);
}

// Measures afresh and stores server_speed, peer_speed and is_all_blocked on the way, so it is more
// than a query: the per-sort getters and the idle test use these values.
uint32_t cm_get_current_task_speed(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    CONNECT_MANAGER *m = manager;
    uint32_t blocked = 0;
    uint32_t total_pipes = 0;
    uint64_t speeds[2] = {0, 0};
    LIST *lists[2] = {&m->working_server_pipes, &m->working_peer_pipes};
    for (int i = 0; i < 2; ++i)
        for (LIST_NODE *n = lists[i]->sentinel.next; n != &lists[i]->sentinel; n = n->next) {
            DATA_PIPE *pipe = static_cast<DATA_PIPE *>(n->data);
            ++total_pipes;
            if (pipe->state == PIPE_DOWNLOADING) {
                refresh_pipe_speed(pipe);
                // Such a pipe is held up by a lack of buffers, not by its source.
                if (pipe_is_err_get_buffer(pipe) != 0)
                    ++blocked;
            } else {
                pipe->speed = 0;
            }
            pipe->max_speed = std::max(pipe->max_speed, pipe->speed);
            speeds[i] += pipe->speed;
        }
    m->server_speed = static_cast<uint32_t>(std::min<uint64_t>(speeds[0], 0xFFFFFFFFu));
    m->peer_speed = static_cast<uint32_t>(std::min<uint64_t>(speeds[1], 0xFFFFFFFFu));
    // Pipes that are not downloading count in the total but never as blocked, so one of them is
    // enough to make this 0. Without pipes it is 0 as well. While it is 1 the manager does not
    // count as idle.
    m->is_all_blocked = total_pipes > 0 && blocked == total_pipes ? 1 : 0;
    uint64_t total = static_cast<uint64_t>(m->server_speed) + m->peer_speed;
    for (auto &sub : m->sub_managers)
        total += cm_get_current_task_speed(sub.second);
    // Only this manager's CDN pipes are added, because each sub-manager has already included its
    // own in the recursion above.
    total += cm_get_current_connect_manager_cdn_speed(m);
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

// Adds up the stored values without measuring, so they are as recent as the last connect pass or
// cm_get_current_task_speed call.
uint32_t cm_get_current_task_server_speed(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    uint32_t speed = manager->server_speed;
    for (auto &sub : manager->sub_managers)
        speed += cm_get_current_task_server_speed(sub.second);
    return speed;
}

uint32_t cm_get_current_task_peer_speed(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    uint32_t speed = manager->peer_speed;
    for (auto &sub : manager->sub_managers)
        speed += cm_get_current_task_peer_speed(sub.second);
    return speed;
}

uint32_t cm_get_upload_speed(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? manager->upload_speed : 0;
}

namespace {

// Sum of the downloading CDN pipes' speeds (only cloud sources when
// nimbo_only); others are set to 0.
uint32_t cdn_speed(CONNECT_MANAGER *m, bool nimbo_only)
{
    uint64_t sum = 0;
    for (LIST_NODE *n = m->cdn_pipes.sentinel.next; n != &m->cdn_pipes.sentinel; n = n->next) {
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(n->data);
        if (pipe->state != PIPE_DOWNLOADING) {
            // Clears a stale speed, so that a pipe that stopped downloading does not go on showing
            // its last value.
            pipe->speed = 0;
            continue;
        }
        // Left out of the sum without a refresh; its stored speed stays as it was.
        if (nimbo_only && !is_nimbo_resource(pipe->resource))
            continue;
        refresh_pipe_speed(pipe);
        sum += pipe->speed;
    }
    const uint32_t speed = static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu));
    // A highest-so-far value that this function never lowers; update_idle_status requires it to be
    // 0.
    m->best_cdn_speed = std::max(m->best_cdn_speed, speed);
    return speed;
}

}  // namespace

uint32_t cm_get_current_connect_manager_cdn_speed(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? cdn_speed(manager, false) : 0;
}

uint32_t cm_get_cdn_speed(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    uint32_t speed = cm_get_current_connect_manager_cdn_speed(manager);
    for (auto &sub : manager->sub_managers)
        speed += cm_get_cdn_speed(sub.second);
    // The best speed of this manager is raised to the total including its sub-managers, not just
    // to its own share.
    manager->best_cdn_speed = std::max(manager->best_cdn_speed, speed);
    return speed;
}

uint32_t cm_get_current_connect_manager_nimbo_speed(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? cdn_speed(manager, true) : 0;
}

// Counts resources, whether or not they have a pipe at the moment. Sub-managers are not included.
uint32_t cm_get_current_connect_manager_nimbo_res_num(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    uint32_t n = 0;
    for (LIST_NODE *node = manager->cdn_res.sentinel.next; node != &manager->cdn_res.sentinel; node = node->next)
        if (is_nimbo_resource(static_cast<RESOURCE *>(node->data)))
            ++n;
    return n;
}

int32_t cm_get_nimbo_info(CONNECT_MANAGER *manager, int32_t file_index, uint32_t *info)
{
    if (manager == nullptr || !is_known_index(file_index))
        return CM_ERR_NO_CONNECT_MANAGER;
    if (info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The array needs at least five elements. Elements 2 and 3 are not written, so the caller has
    // to preset them if it reads them.
    info[0] = 1;
    info[1] = cm_get_current_connect_manager_nimbo_res_num(manager);
    info[4] = cm_get_current_connect_manager_nimbo_speed(manager);
    return SUCCESS;
}

int32_t cm_is_need_more_server_res(CONNECT_MANAGER *manager, int32_t file_index)
{
    if (manager == nullptr || !is_known_index(file_index))
        return 0;
    // Both flags come from the last cm_update_connect_status; refuse_more, set when the task is
    // fast enough, overrides the need.
    return manager->refuse_more == 0 && manager->need_more_server != 0 ? 1 : 0;
}

int32_t cm_is_need_more_peer_res(CONNECT_MANAGER *manager, int32_t file_index)
{
    if (manager == nullptr || !is_known_index(file_index))
        return 0;
    return manager->refuse_more == 0 && manager->need_more_peer != 0 ? 1 : 0;
}

int32_t cm_is_global_need_more_res()
{
    return gcm_is_need_more_res();
}

// An unknown manager or index gives an error code here and not 0, so callers should compare with 1
// instead of testing for non-zero.
int32_t cm_is_need_more_cdn_res(CONNECT_MANAGER *manager, int32_t file_index)
{
    if (manager == nullptr || !is_known_index(file_index))
        return CM_ERR_NO_CONNECT_MANAGER;
    return list_size(&manager->cdn_res) < cdn_res_limit() ? 1 : 0;
}

// Without a manager there is nothing going on, so the answer is idle.
int32_t cm_is_idle_status(CONNECT_MANAGER *manager, int32_t file_index)
{
    if (manager == nullptr || !is_known_index(file_index))
        return 1;
    return manager->is_idle != 0 ? 1 : 0;
}

int32_t cm_set_not_idle_status(CONNECT_MANAGER *manager, int32_t file_index)
{
    if (manager == nullptr || !is_known_index(file_index))
        return CM_ERR_NO_CONNECT_MANAGER;
    manager->is_idle = 0;
    // Cleared along with the flag; otherwise the very next quiet pass would exceed the limit and
    // make the manager idle again.
    manager->idle_ticks = 0;
    return SUCCESS;
}

// Asks the servers in use first, in list order, and takes the first name found. The return is 1
// with a name in the buffer and 0 without one; it is not an error code.
int32_t cm_get_excellent_filename(CONNECT_MANAGER *manager, char *buffer, uint32_t size)
{
    if (manager == nullptr || buffer == nullptr || size == 0)
        return 0;
    for (LIST_NODE *n = manager->using_server_res.sentinel.next; n != &manager->using_server_res.sentinel;
         n = n->next) {
        RESOURCE *r = static_cast<RESOURCE *>(n->data);
        const int32_t got = r->type == HTTP_RESOURCE  ? http_resource_get_file_name(r, buffer, size, 0)
                            : r->type == FTP_RESOURCE ? ftp_resource_get_file_name(r, buffer, size, 0)
                                                      : 0;
        if (got == 1)
            return 1;
    }
    // The origin is the fallback, even when it has no pipe. It is asked with a last argument of 1
    // instead of 0.
    RESOURCE *origin = manager->origin_res;
    if (origin == nullptr)
        return 0;
    if (origin->type == HTTP_RESOURCE)
        return http_resource_get_file_name(origin, buffer, size, 1) == 1 ? 1 : 0;
    if (origin->type == FTP_RESOURCE)
        return ftp_resource_get_file_name(origin, buffer, size, 1) == 1 ? 1 : 0;
    return 0;
}

CM_REPORT_PARA *cm_get_report_para(CONNECT_MANAGER *manager, int32_t file_index)
{
    if (manager == nullptr || !is_known_index(file_index))
        return nullptr;
    // Points into the manager, so it is valid only as long as the manager exists, and writes
    // through it change the live counters.
    return &manager->report;
}

// Lists a manager before those below it. On an error the managers pushed so far stay in the
// caller's list.
int32_t cm_get_connect_manager_list(CONNECT_MANAGER *manager, LIST *list)
{
    if (manager == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int32_t ret = list_push(list, manager);
    if (ret != SUCCESS)
        return ret;
    for (auto &sub : manager->sub_managers) {
        ret = cm_get_connect_manager_list(sub.second, list);
        if (ret != SUCCESS)
            return ret;
    }
    return SUCCESS;
}

// Discarded servers are included, CDN resources and sub-managers are not. A resource sits in one
// of these five lists at a time, so none is counted twice.
uint32_t cm_get_server_resource_num(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    CONNECT_MANAGER *m = manager;
    return list_size(&m->idle_server_res) + list_size(&m->using_server_res) +
           list_size(&m->candidate_server_res) + list_size(&m->retry_server_res) +
           list_size(&m->discard_server_res);
}

uint32_t cm_get_cdn_resource_num(CONNECT_MANAGER *manager)
{
    return manager != nullptr ? list_size(&manager->cdn_res) : 0;
}

uint32_t cm_get_peer_resource_num(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return 0;
    CONNECT_MANAGER *m = manager;
    return list_size(&m->idle_peer_res) + list_size(&m->using_peer_res) + list_size(&m->candidate_peer_res) +
           list_size(&m->retry_peer_res) + list_size(&m->discard_peer_res);
}
