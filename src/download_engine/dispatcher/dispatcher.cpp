// The dispatcher's passes and pipe dispatches. All ranges are in data units.
#include "download_engine/dispatcher/dispatcher.h"
#include "download_engine/dispatcher/dispatcher_seam.h"

#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/interface/os_mem.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/data_manager/data_checker.h"

namespace {

// These starting values are the same as the fallbacks in get_dispatcher_cfg_parameter, so a pass
// that runs before the settings are read behaves like one with no stored settings.
DISPATCHER_SETTINGS g_dispatcher_settings = {2, 1, 128, 10, 3, 15};

// The table is filled by position, so the order of these functions must stay that of the members
// of DS_CONNECT_OPS.
const DS_CONNECT_OPS g_engine_ops = {
    cm_create_pipes,
    cm_get_connect_manager_list,
    cm_get_connecting_server_pipe_list,
    cm_get_working_server_pipe_list,
    cm_get_connecting_peer_pipe_list,
    cm_get_working_peer_pipe_list,
    cm_get_cdn_pipe_list,
};
// It is never null: ds_set_connect_ops puts the engine's own table back when it gets null. The
// passes therefore call through it without a check.
const DS_CONNECT_OPS *g_ops = &g_engine_ops;
ds_step_observer g_step_observer = nullptr;

// Reports a step of a pass to the observer, if there is one. It has no effect on what the pass
// does.
void note_step(uint32_t step)
{
    if (g_step_observer != nullptr)
        g_step_observer(step);
}

// A range list that empties itself.
struct RangeList {
    RANGE_LIST list;
    RangeList() { range_list_init(&list); }
    ~RangeList() { range_list_clear(&list); }
    // A copy would hold the same nodes and both destructors would clear them, so copying is ruled
    // out.
    RangeList(const RangeList &) = delete;
    RangeList &operator=(const RangeList &) = delete;
    // Taking the address of the wrapper yields the inner list, so it can be passed straight to the
    // range list functions. The address of the wrapper itself needs std::addressof.
    RANGE_LIST *operator&() { return &list; }
    bool empty() const { return list.node_count == 0; }
    uint32_t units() const { return range_list_get_total_num(&list); }
};

// A pipe list that releases its nodes (not its pipes).
struct PipeList {
    LIST list;
    PipeList() { list_init(&list); }
    ~PipeList() { list_clear(&list); }
    PipeList(const PipeList &) = delete;
    PipeList &operator=(const PipeList &) = delete;
    // As with RangeList, the address of the wrapper is that of the inner list. sort_all_pipes also
    // uses this type to hold connect managers, so the nodes are not always pipes.
    LIST *operator&() { return &list; }
    uint32_t size() const { return list.count; }
    bool empty() const { return list.count == 0; }
};

// One position of the download map.
struct DISPATCH_ITEM {
    uint32_t is_boundary = 0;     // a busy pipe's range starts here
    uint32_t state = 0;           // 1 boundary, 0 continuation point
    uint32_t boundary_count = 0;  // times recorded as a boundary
    std::vector<DATA_PIPE *> pipes;  // pipes whose busy range ends here
};
// Unit positions compare as unsigned numbers.
struct down_map_comparator {
    bool operator()(uint32_t a, uint32_t b) const { return a < b; }
};
typedef std::map<uint32_t, DISPATCH_ITEM, down_map_comparator> DOWNLOAD_MAP;

// Adds a position or merges into the one already there. On a merge is_boundary can only go from 0
// to 1, and state changes only with update_state 1. So a start and an end meeting at one unit give
// the same result in either order: if pipe A ends at 100 and pipe B starts at 100, the item has
// state 1 and lists A, and the walk does not extend A into B's range.
void download_map_update_item(DOWNLOAD_MAP &map, uint32_t pos, uint32_t is_boundary, uint32_t state,
                              DATA_PIPE *pipe, uint32_t update_state)
{
    auto found = map.find(pos);
    if (found == map.end()) {
        DISPATCH_ITEM item;
        item.is_boundary = is_boundary;
        item.state = state;
        // The count begins at 1 for a position first seen as a boundary, so three pipes starting
        // at one unit give 3, which the walks treat as crowded.
        item.boundary_count = state == 1 ? 1 : 0;
        if (pipe != nullptr)
            item.pipes.push_back(pipe);
        map.emplace(pos, std::move(item));
        return;
    }
    DISPATCH_ITEM &item = found->second;
    if (is_boundary == 1)
        item.is_boundary = 1;
    if (update_state == 1) {
        item.state = state;
        if (state == 1)
            ++item.boundary_count;
    }
    if (pipe != nullptr)
        item.pipes.push_back(pipe);
}

// Takes the pipe off the position but leaves the position in the map, since the walk also uses it
// as the limit for the position before it.
void download_map_erase_pipe(DOWNLOAD_MAP &map, uint32_t pos, DATA_PIPE *pipe)
{
    auto found = map.find(pos);
    if (found == map.end())
        return;
    auto &pipes = found->second.pipes;
    pipes.erase(std::remove(pipes.begin(), pipes.end(), pipe), pipes.end());
}

// Puts a boundary behind each needed range so that the walk stops extending pipes there: a needed
// range {10, 20} gives position 30. is_boundary stays 0 because no pipe starts there, so the walk
// sets no start mark for it.
void ds_build_uncomplete_map(DOWNLOAD_MAP &map, const RANGE_LIST *needed)
{
    for (const RANGE_NODE *node = needed->head; node != nullptr; node = node->next)
        download_map_update_item(map, node->range.index + node->range.num, 0, 1, nullptr, 1);
}

// A dispatcher whose data manager answers every question the passes ask.
bool has_data_info(const DISPATCHER *ds)
{
    const DISPATCHER_DATA_INFO &info = ds->data_info;
    // get_error_range_block_list is not asked for here, because error_blocks_of copes with its
    // absence.
    return info.get_file_size != nullptr && info.is_only_using_origin_res != nullptr &&
           info.is_origin_resource != nullptr && info.get_priority_range != nullptr &&
           info.get_uncomplete_range != nullptr && info.is_vod_mode != nullptr;
}

// The sum is taken in 64 bits, so a range near the top of the 32-bit unit space does not wrap to a
// small end and compare wrongly.
uint64_t dispatcher_range_end(const RANGE &range) { return uint64_t(range.index) + range.num; }

void add_range(RANGE_LIST *list, const RANGE &range) { range_list_add_range(list, &range, nullptr, nullptr); }
// A mark is a one-unit range at the start of a piece of work. The total unit count of a list of
// marks therefore tells how many different starts it holds, which duplicate_normal uses as a
// divisor.
void add_mark(RANGE_LIST *list, uint32_t unit) { add_range(list, RANGE{unit, 1}); }

bool list_has_unit(const RANGE_LIST *list, uint32_t unit)
{
    RANGE one{unit, 1};
    return range_list_is_relevant(list, &one) == 1;
}

// The range is empty or every unit of it lies in the pipe's can-download list
// (an empty list sets no limit here).
bool pipe_may_take(const DATA_PIPE *pipe, const RANGE &range)
{
    // Callers that sort pipes or pick ranges compare the can-download list with the needed list on
    // their own. This test only decides whether a given range may go to the pipe.
    if (pipe->can_download_ranges.node_count == 0)
        return true;
    return range_list_is_include(&pipe->can_download_ranges, &range) == 1;
}

RANGE pipe_download_range(DATA_PIPE *pipe)
{
    // Preset to an empty range; the callers read num 0 as a pipe that holds no range.
    RANGE range{0, 0};
    dp_get_download_range(pipe, &range);
    return range;
}

// Splits units evenly and rounds down, but never goes below the configured minimum: 100 units over
// 8 pipes give 12, and 5 units over 8 pipes give 0, raised to a minimum of 1. The settings keep
// that minimum at 1 or more, so the loops that advance by a share always move on. With no pipes
// the share is the whole amount.
uint32_t share_of(uint32_t units, uint32_t pipes)
{
    uint32_t share = pipes != 0 ? units / pipes : units;
    return std::max(g_dispatcher_settings.min_dispatch_block_num, share);
}

// Used both as the range for pipes without range support and, through its end, as the limit of the
// last map position. The passes that call it run from ds_do_dispatch only when the file size is
// not 0.
RANGE dispatcher_whole_file_range(const DISPATCHER *ds)
{
    RANGE whole{0, 0};
    uint64_t size = ds->data_info.get_file_size(ds->data_info.owner);
    pos_length_to_range(&whole, 0, size, size);
    return whole;
}

// The needed list: the priority ranges when there are any, else the
// uncomplete ranges. *changed receives the data manager's "just changed"
// answer of the call that filled the list.
bool get_needed(DISPATCHER *ds, RANGE_LIST *needed, int32_t *changed)
{
    range_list_clear(needed);
    int32_t flag = ds->data_info.get_priority_range(ds->data_info.owner, needed);
    bool priority = needed->node_count != 0;
    if (!priority) {
        range_list_clear(needed);
        // A change reported by the priority call is kept even when that call gave no ranges: with
        // a priority flag of 1 and an uncomplete answer of 0, the result is still 1.
        flag = ds->data_info.get_uncomplete_range(ds->data_info.owner, needed) == 1 || flag == 1 ? 1 : 0;
    }
    if (changed != nullptr)
        *changed = flag == 1 ? 1 : 0;
    return priority;
}

// Gives null both when the data manager has no such function and when there are no blocks, so
// callers need one test. The list is borrowed and is not released by the dispatcher.
LIST *error_blocks_of(DISPATCHER *ds)
{
    LIST *blocks = nullptr;
    if (ds->data_info.get_error_range_block_list != nullptr)
        ds->data_info.get_error_range_block_list(ds->data_info.owner, &blocks);
    return blocks != nullptr && list_size(blocks) != 0 ? blocks : nullptr;
}

bool is_origin(DISPATCHER *ds, const DATA_PIPE *pipe)
{
    return pipe->resource != nullptr && ds->data_info.is_origin_resource(ds->data_info.owner, pipe->resource) == 1;
}

// Reads the next node before calling f, so f may unlink the node it was called for. The loop
// cannot be stopped early; callers that want to stop set a captured flag and return at once for
// the remaining pipes.
template <typename F> void for_each_pipe(LIST *list, F f)
{
    if (list == nullptr)
        return;
    for (LIST_NODE *node = list->sentinel.next; node != &list->sentinel;) {
        LIST_NODE *next = node->next;
        f(static_cast<DATA_PIPE *>(node->data));
        node = next;
    }
}

// Appends the pipes of the list whose resource is the origin resource.
int32_t ds_dispatch_get_origin_pipe_list(DISPATCHER *ds, LIST *pipe_list, LIST *out)
{
    int32_t rc = SUCCESS;
    for_each_pipe(pipe_list, [&](DATA_PIPE *pipe) {
        if (rc == SUCCESS && pipe != nullptr && is_origin(ds, pipe))
            rc = list_push(out, pipe);
    });
    return rc;
}

// Looks at the first pipe without taking it off the list, unlike ds_get_data_pipe.
DATA_PIPE *front_pipe(LIST *list)
{
    return list != nullptr && list->count != 0 ? static_cast<DATA_PIPE *>(list->sentinel.next->data) : nullptr;
}

bool remove_pipe(LIST *list, DATA_PIPE *pipe)
{
    for (LIST_NODE *node = list->sentinel.next; node != &list->sentinel; node = node->next) {
        if (node->data == pipe) {
            list_erase(list, node);
            // The erased node must not be read again, so the search ends here and does not step to
            // its successor.
            return true;
        }
    }
    return false;
}

// Leaves first_unit alone on purpose of its callers: the normal pass resets it separately, while
// the VOD pass keeps it as long as the first needed unit stays the same.
void clear_lists(DISPATCHER *ds)
{
    range_list_clear(&ds->given_out_ranges);
    range_list_clear(&ds->crowded_starts);
    range_list_clear(&ds->vod_pipe_duplicates);
    range_list_clear(&ds->vod_starts);
}

// Both values go back to DS_NO_UNIT together; the VOD pipe dispatch tests both before it trusts
// the waiting time.
void reset_first_unit(DISPATCHER *ds)
{
    ds->first_unit = DS_NO_UNIT;
    ds->first_unit_time = DS_NO_UNIT;
}

// The state of one pass: the download map, the pipe categories and the
// ranges collected while sorting.
struct Pass {
    DISPATCHER *ds;
    bool vod = false;
    bool origin_only = false;
    // What the pass still has to place. dispatch_corrections takes units out of it, so values such
    // as the first needed unit must be read after that step.
    RangeList needed;
    RangeList given;        // ranges of busy pipes and ranges handed out in this pass
    RangeList corrections;  // correct ranges in progress
    RangeList unmapped;     // held or given ranges whose starts are not in the map
    DOWNLOAD_MAP map;
    // Busy pipes get more work through the map, not from these lists. The lists serve for counting
    // pipes and for finding one that can take over a correction.
    PipeList busy_repos, busy_stream, busy_norange;
    // These lists are used up as the pass goes on: next_idle pops a pipe, and one that refuses a
    // chunk is not put back. Their sizes therefore tell how many pipes can still be asked.
    PipeList idle_repos, idle_stream, idle_norange;
    // Pipes without useful work whose can-download ranges do not cover the whole needed list.
    // Server, peer and CDN pipes are mixed here, and they are not counted when the share is worked
    // out.
    PipeList partial;
    // CDN pipes are sorted into these lists together with the peers.
    PipeList busy_peer, idle_peer;

    explicit Pass(DISPATCHER *d) : ds(d) {}
};

// The needed range holding `unit`, or null.
const RANGE_NODE *needed_node_of(const RANGE_LIST *needed, uint32_t unit)
{
    for (const RANGE_NODE *node = needed->head; node != nullptr; node = node->next) {
        if (unit >= node->range.index && unit < dispatcher_range_end(node->range))
            return node;
        if (node->range.index > unit)
            break;
    }
    return nullptr;
}

// Sorts the downloading pipes of one list into the pass's categories.
int32_t ds_build_pipe_list_map(Pass &pass, LIST *pipes, bool is_server)
{
    const uint32_t now = asyn_frame_now_ms();
    int32_t rc = SUCCESS;
    for_each_pipe(pipes, [&](DATA_PIPE *pipe) {
        // Returning here skips this pipe only. Once a push has failed, the remaining pipes are
        // skipped too, and the error reaches the caller.
        if (rc != SUCCESS || pipe == nullptr || pipe->state != PIPE_DOWNLOADING)
            return;
        RANGE dl = pipe_download_range(pipe);
        // A pipe is busy when it holds a range it may fetch and is either correcting or starts on
        // a needed unit. Only the start is tested: with needed units 50 to 99, a range {40, 20} is
        // not busy although its second half is needed.
        bool busy = dl.num != 0 && pipe_may_take(pipe, dl) &&
                    (pipe->correct_range.num != 0 || list_has_unit(&pass.needed.list, dl.index));
        if (busy && pass.vod) {
            // A busy pipe that has shown no activity for too long no longer
            // holds its range in a VOD pass; it is left out.
            if (pipe->downloading_since_time == PIPE_NO_ACTIVITY_TIME)
                return;
            uint32_t idle_ms = now - pipe->downloading_since_time;
            // The difference is unsigned, and the signed test drops stamps that lie ahead of now.
            // With a limit of 15 s, a pipe silent for 16000 ms is left out, while a stamp 5 ms
            // ahead gives -5 and the pipe stays in. A pipe left out here enters neither the map
            // nor a list, so its units count as free.
            if (int32_t(idle_ms) > 0 && idle_ms > g_dispatcher_settings.max_wait_time * 1000u)
                return;
        }
        const bool range_support = pipe->is_support_range == 1;
        const bool repositionable = pipe->is_repositionable == 1;
        if (!is_server && !(range_support && repositionable))
            return;  // peer and CDN pipes take part only as repositionable pipes

        if (busy) {
            // dispatch_request becomes the cancel argument of the next range change in
            // ds_assigned_range_to_pipe. A busy pipe is merely extended, so it must not cancel
            // what it is fetching.
            pipe->dispatch_request = 0;
        } else if (dl.num != 0) {
            // The pipe still fetches something of no use to this pass, so the next range it is
            // given has to cancel the present one.
            pipe->dispatch_request = 1;
            if (pipe->type == P2P_PIPE) {
                // A peer drops its request at once and sits this pass out.
                RANGE none{0, 0};
                p2p_pipe_change_ranges(pipe, &none, 1);
                // The request has just been cancelled by the call above, so the next range must
                // not cancel again.
                pipe->dispatch_request = 0;
                dp_clear_uncomplete_ranges_list(pipe);
                pipe->correct_range = RANGE{0, 0};
                return;
            }
        }
        if (!busy) {
            // A pipe that counts as idle starts afresh: ranges left from an earlier pass or an old
            // correction must not be carried on beside the new work.
            dp_clear_uncomplete_ranges_list(pipe);
            pipe->correct_range = RANGE{0, 0};
        }
        // The start of such a pipe is no map position, so the walk would not notice it. The list
        // lets free_end stop a neighbour in front of these units.
        if (busy && !range_support)
            add_range(&pass.unmapped.list, dl);
        if (busy && range_support) {
            download_map_update_item(pass.map, dl.index, 1, 1, nullptr, 1);
            const RANGE_NODE *node = needed_node_of(&pass.needed.list, dl.index);
            // A pipe gets a continuation point only if its range ends inside the needed range it
            // started in. With needed {0, 100}, a range {20, 30} gives a boundary at 20 and a
            // continuation at 50, while {60, 40} reaches the end at 100 and gives just the
            // boundary at 60. A correction that starts outside the needed list has no node and is
            // not continued either.
            if (node == nullptr || dispatcher_range_end(dl) >= dispatcher_range_end(node->range))
                dp_clear_uncomplete_ranges_list(pipe);
            else
                download_map_update_item(pass.map, uint32_t(dispatcher_range_end(dl)), 1, 0, pipe, 0);
        }
        if (busy) {
            if (pipe->correct_range.num != 0) {
                RANGE_LIST correct;
                range_list_init(&correct);
                add_range(&correct, pipe->correct_range);
                // The correction holds only while the pipe's range lies wholly inside it;
                // otherwise the pipe has moved on and the record is dropped. A valid one goes to
                // corrections, which keeps the same error block from being handed to a second
                // pipe.
                if (range_list_is_include(&correct, &dl) == 1)
                    add_range(&pass.corrections.list, pipe->correct_range);
                else
                    pipe->correct_range = RANGE{0, 0};
                range_list_clear(&correct);
            }
            // A correcting pipe is not entered in given, because dispatch_corrections takes its
            // correction range out of the needed list itself.
            if (pipe->correct_range.num == 0)
                add_range(&pass.given.list, dl);
        }

        LIST *target = nullptr;
        if (busy) {
            if (!is_server)
                target = &pass.busy_peer;
            else if (!range_support)
                target = &pass.busy_norange;
            else
                target = repositionable ? &pass.busy_repos : &pass.busy_stream;
        } else if (range_list_is_contained2(&pipe->can_download_ranges, &pass.needed.list) == 1) {
            if (!is_server)
                target = &pass.idle_peer;
            else if (!range_support)
                target = &pass.idle_norange;
            else
                target = repositionable ? &pass.idle_repos : &pass.idle_stream;
        } else {
            target = &pass.partial;
        }
        rc = list_push(target, pipe);
    });
    return rc;
}

// Sorts every pipe of the task's manager and its sub managers.
int32_t sort_all_pipes(Pass &pass)
{
    PipeList managers;
    int32_t rc = g_ops->get_connect_manager_list(pass.ds->connect_manager, &managers);
    if (rc != SUCCESS)
        return rc;
    for (LIST_NODE *node = managers.list.sentinel.next; node != &managers.list.sentinel; node = node->next) {
        CONNECT_MANAGER *manager = static_cast<CONNECT_MANAGER *>(node->data);
        // The order matters: the loop below treats the first two lists as server pipes and the
        // other three as peers, which take part under stricter conditions.
        LIST *lists[] = {g_ops->working_server_pipes(manager), g_ops->connecting_server_pipes(manager),
                         g_ops->working_peer_pipes(manager), g_ops->connecting_peer_pipes(manager),
                         g_ops->cdn_pipes(manager)};
        for (int i = 0; i < 5; ++i) {
            rc = ds_build_pipe_list_map(pass, lists[i], i < 2);
            if (rc != SUCCESS)
                return rc;
        }
    }
    return SUCCESS;
}

// Takes the pipe off its list. The lists are asked in the order repositionable servers, peers,
// then other servers, because ds_get_data_pipe looks at its fourth argument second.
DATA_PIPE *next_idle(Pass &pass) { return ds_get_data_pipe(&pass.idle_repos, &pass.idle_stream, nullptr, &pass.idle_peer); }

// Idle pipes without range support are not counted, since they cannot take a chunk.
bool idle_left(Pass &pass) { return !pass.idle_repos.empty() || !pass.idle_stream.empty() || !pass.idle_peer.empty(); }

// Gives a chunk to idle pipes in turn until one takes it. False when no
// idle pipe is left.
bool give_to_idle(Pass &pass, const RANGE &chunk, DATA_PIPE **taker = nullptr)
{
    for (;;) {
        DATA_PIPE *pipe = next_idle(pass);
        if (pipe == nullptr)
            return false;
        RANGE give = chunk;
        if (pass.vod) {
            uint32_t cap = ds_get_vod_speed_cap(pipe);
            // In VOD mode the pipe may get less than the chunk, yet the caller's chunk is not
            // changed. With a chunk of 8 units and a cap of 3 the pipe gets 3, and the caller has
            // to work out the same number from the taker before it moves on. A cap of 0 still
            // gives one unit.
            give.num = std::max<uint32_t>(std::min(give.num, cap), 1);
        }
        if (ds_assigned_range_to_pipe(pipe, &give) == 1) {
            if (taker != nullptr)
                *taker = pipe;
            return true;
        }
    }
}

// ---- Corrections ----

bool resource_blamed(const ERROR_BLOCK *block, const RESOURCE *resource)
{
    for (const LIST_NODE *node = block->resources.sentinel.next; node != &block->resources.sentinel;
         node = node->next) {
        if (node->data == resource)
            return true;
    }
    return false;
}

// Gives the block to the pipe and, if it takes it, removes it from its list so the pass does not
// use it again. The list node is gone afterwards, so a caller walking the list must stop. The map
// is passed for busy pipes only, as idle and partial pipes are not in it.
bool take_correction(ERROR_BLOCK *block, LIST *list, DATA_PIPE *pipe, DOWNLOAD_MAP *map)
{
    // The old range has to be read before the assignment changes it, because its end is the map
    // position under which the pipe is recorded.
    RANGE old = pipe_download_range(pipe);
    if (ds_assigned_range_to_pipe(pipe, &block->range) != 1)
        return false;
    remove_pipe(list, pipe);
    // Without this the walk would extend the pipe from its old end in addition to the correction.
    // For an old range {20, 30} the entry is at position 50.
    if (map != nullptr && old.num != 0)
        download_map_erase_pipe(*map, uint32_t(dispatcher_range_end(old)), pipe);
    pipe->correct_range = block->range;
    return true;
}

// Offers the block to the first pipe that is not already correcting and whose resource is not
// blamed. One refusal ends the try for this list, and the caller goes on to the next list.
int32_t ds_assign_correct_range(ERROR_BLOCK *block, LIST *list, DOWNLOAD_MAP *map)
{
    if (list == nullptr)
        return 0;
    for (LIST_NODE *node = list->sentinel.next; node != &list->sentinel; node = node->next) {
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        if (pipe->correct_range.num != 0 || resource_blamed(block, pipe->resource))
            continue;
        return take_correction(block, list, pipe, map) ? 1 : 0;
    }
    return 0;
}

// Like ds_assign_correct_range, but the pipe must belong to the origin resource and the list of
// blamed resources is not consulted.
int32_t ds_assign_correct_range_using_origin_res(DISPATCHER *ds, ERROR_BLOCK *block, LIST *list, DOWNLOAD_MAP *map)
{
    if (list == nullptr)
        return 0;
    for (LIST_NODE *node = list->sentinel.next; node != &list->sentinel; node = node->next) {
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        if (pipe->correct_range.num != 0 || !is_origin(ds, pipe))
            continue;
        return take_correction(block, list, pipe, map) ? 1 : 0;
    }
    return 0;
}

int32_t ds_handle_correct_range(ERROR_BLOCK *block, LIST *first, LIST *second, LIST *third, LIST *fourth,
                                DOWNLOAD_MAP *map)
{
    // The same order as in ds_get_data_pipe: the fourth list, which holds the peers, comes right
    // after the repositionable servers. A null list is passed over.
    for (LIST *list : {first, fourth, second, third}) {
        if (ds_assign_correct_range(block, list, map) == 1)
            return 1;
    }
    return 0;
}

// Tries the four lists in the same order as ds_handle_correct_range, but asks origin pipes only.
int32_t ds_handle_correct_range_using_origin_res(DISPATCHER *ds, ERROR_BLOCK *block, LIST *first, LIST *second,
                                                 LIST *third, LIST *fourth, DOWNLOAD_MAP *map)
{
    for (LIST *list : {first, fourth, second, third}) {
        if (ds_assign_correct_range_using_origin_res(ds, block, list, map) == 1)
            return 1;
    }
    return 0;
}

// Hands error blocks to pipes for correction and takes what is being
// corrected out of the needed list, before the pass hands out the rest.
void dispatch_corrections(Pass &pass, LIST *blocks)
{
    if (blocks == nullptr)
        return;
    RangeList handled, unhandled;
    for (LIST_NODE *node = blocks->sentinel.next; node != &blocks->sentinel; node = node->next) {
        ERROR_BLOCK *block = static_cast<ERROR_BLOCK *>(node->data);
        if (block == nullptr || block->range.num == 0)
            continue;
        // A block is skipped when it is already being corrected or when none of it is needed any
        // more.
        if (range_list_is_include(&pass.corrections.list, &block->range) == 1 ||
            range_list_is_relevant(&pass.needed.list, &block->range) != 1)
            continue;
        int32_t taken = 0;
        // When the origin itself is suspect, only origin pipes are asked to fetch the block again,
        // and a refusal by all of them leaves it unhandled. In both branches idle pipes are tried
        // before busy ones, which would have to leave their present work.
        if (block->state == ERROR_BLOCK_SUSPECT_ORIGIN) {
            taken = ds_handle_correct_range_using_origin_res(pass.ds, block, &pass.idle_repos, &pass.idle_stream,
                                                             nullptr, &pass.idle_peer, nullptr);
            if (taken == 0)
                taken = ds_handle_correct_range_using_origin_res(pass.ds, block, &pass.busy_repos, &pass.busy_stream,
                                                                 nullptr, &pass.busy_peer, &pass.map);
        } else {
            taken = ds_handle_correct_range(block, &pass.idle_repos, &pass.idle_stream, nullptr, &pass.idle_peer,
                                            nullptr);
            if (taken == 0)
                taken = ds_handle_correct_range(block, &pass.busy_repos, &pass.busy_stream, nullptr,
                                                &pass.busy_peer, &pass.map);
            // Partial pipes are the last choice; ds_assigned_range_to_pipe turns down one whose
            // can-download ranges do not cover the block.
            if (taken == 0)
                taken = ds_assign_correct_range(block, &pass.partial, nullptr);
        }
        add_range(taken == 1 ? &handled.list : &unhandled.list, block->range);
    }
    range_list_delete_range_list(&pass.needed.list, &pass.corrections.list);
    range_list_delete_range_list(&pass.needed.list, &handled.list);
    // While some correction is running, blocks without a pipe are just held back from this pass.
    // When nothing at all is being corrected, they are reported as not correctable instead, and
    // their units stay in the needed list to be handed out like others.
    if (!unhandled.empty()) {
        if (!pass.corrections.empty() || !handled.empty())
            range_list_delete_range_list(&pass.needed.list, &unhandled.list);
        else
            set_cannot_correct_error_block_list(blocks, &unhandled.list);
    }
}

// The largest node's second half (the whole node when it is one unit).
RANGE second_half_of_largest(const RANGE_LIST *list)
{
    RANGE_NODE *node = nullptr;
    if (range_list_get_max_node(list, &node) == 0 || node == nullptr)
        return RANGE{0, 0};
    RANGE r = node->range;
    if (r.num == 1)
        return r;
    return RANGE{r.index + r.num - r.num / 2, r.num / 2};
}

// A random single unit of a random node (offset 0 for a one-unit node).
RANGE random_unit(const RANGE_LIST *list)
{
    RANGE_NODE *node = nullptr;
    // With nothing to choose from the result has num 0, and the caller gives out nothing.
    if (range_list_get_rand_node(list, &node) == 0 || node == nullptr)
        return RANGE{0, 0};
    uint32_t offset = node->range.num > 1 ? uint32_t(mw_rand()) % node->range.num : 0;
    return RANGE{node->range.index + offset, 1};
}

// Records who starts the first needed unit, and when; other starts are ignored. With
// only_when_unset a time that is already recorded is kept and not moved to now.
void set_first_unit_if(DISPATCHER *ds, uint32_t start, uint32_t first_needed, bool only_when_unset)
{
    if (start != first_needed)
        return;
    if (only_when_unset && ds->first_unit != DS_NO_UNIT)
        return;
    ds->first_unit = start;
    ds->first_unit_time = asyn_frame_now_ms();
}

// ---- The normal pass, once the pipes are sorted ----

// The end of the free units from cursor on, at most end: the start of the
// first range of `taken` after the cursor, or the cursor itself when it lies
// in one.
uint32_t free_end(const RANGE_LIST *taken, uint32_t cursor, uint32_t end)
{
    for (const RANGE_NODE *node = taken->head; node != nullptr; node = node->next) {
        if (node->range.index >= end)
            break;
        if (node->range.index <= cursor) {
            if (dispatcher_range_end(node->range) > cursor)
                return cursor;
            continue;
        }
        return node->range.index;
    }
    return end;
}

// Busy pipes are extended from the end of their range up to the next map
// position, but never over units that a busy pipe without range support
// holds or that a partial pipe was given earlier in the same pass: their
// starts are not in the map, and such units would go to two pipes at once.
void walk_map_normal(Pass &pass, uint32_t share, uint32_t file_end, uint32_t first_needed)
{
    DISPATCHER *ds = pass.ds;
    for (auto it = pass.map.begin(); it != pass.map.end(); ++it) {
        const uint32_t pos = it->first;
        DISPATCH_ITEM &item = it->second;
        auto next_it = std::next(it);
        // Behind the last position the file end is the limit. The larger of the two is taken so
        // that next never lies before pos, which would make the differences below wrap.
        const uint32_t next = next_it != pass.map.end() ? next_it->first : std::max(file_end, pos);
        if (item.state == 1) {
            if (item.is_boundary == 1) {
                add_mark(&ds->given_out_ranges, pos);
                set_first_unit_if(ds, pos, first_needed, true);
            }
            // Three or more records make the start crowded, and duplicate work then avoids it.
            if (item.boundary_count > 2)
                add_mark(&ds->crowded_starts, pos);
            // These pipes end exactly where a boundary lies, so there is nothing for them to go on
            // with, and ranges still queued would repeat another pipe's work.
            for (DATA_PIPE *pipe : item.pipes)
                dp_clear_uncomplete_ranges_list(pipe);
            continue;
        }
        uint32_t cursor = pos;
        // Several pipes may end at the same position; they get chunks one behind the other. With
        // share 10, position 50 and next 80, two pipes get {50, 10} and {60, 10}, and units 70 to
        // 79 are left for hand_out_needed.
        for (DATA_PIPE *pipe : item.pipes) {
            RANGE dl = pipe_download_range(pipe);
            // The pipe has fetched only a part of its correction, so the rest of that comes before
            // new work. For a correction {40, 20} and a present range {40, 5} the rest is {45,
            // 15}, and the cursor moves to 60.
            if (pipe->correct_range.num != 0 && dispatcher_range_end(pipe->correct_range) > dispatcher_range_end(dl)) {
                RANGE rest{uint32_t(dispatcher_range_end(dl)), uint32_t(dispatcher_range_end(pipe->correct_range) - dispatcher_range_end(dl))};
                if (ds_assigned_range_to_pipe(pipe, &rest) == 1) {
                    cursor = uint32_t(dispatcher_range_end(pipe->correct_range));
                    continue;
                }
            } else {
                // The present range reaches the end of the correction, so the pipe is free for
                // ordinary work again.
                pipe->correct_range = RANGE{0, 0};
            }
            const uint32_t limit = free_end(&pass.unmapped.list, cursor, next);
            if (uint64_t(cursor) + share <= limit) {
                RANGE chunk{cursor, share};
                // Whatever the pipe's range now is, the chunk is out: the
                // hand-out of the rest must not give it to another pipe.
                if (ds_assigned_range_to_pipe(pipe, &chunk) == 1) {
                    cursor += share;
                    add_range(&pass.given.list, chunk);
                }
            } else if (cursor < next) {
                RANGE chunk{cursor, limit - cursor};
                if (chunk.num != 0 && ds_assigned_range_to_pipe(pipe, &chunk) == 1)
                    add_range(&pass.given.list, chunk);
                // The space is smaller than a share and goes to one pipe at most. Later pipes of
                // this position get nothing, and units not placed are missing from given, so they
                // are handed out in the next step.
                cursor = next;
            }
        }
    }
}

// Hands out the needed ranges nobody holds, the normal pass's last step.
// Returns the remembered size (twice the chunk that found no pipe), 0 when
// all placed.
uint32_t hand_out_needed(Pass &pass, uint32_t share, RANGE_LIST *marks)
{
    RangeList rest;
    range_list_cp_range_list(&pass.needed.list, &rest.list);
    range_list_delete_range_list(&rest.list, &pass.given.list);
    for (const RANGE_NODE *node = rest.list.head; node != nullptr; node = node->next) {
        // The cursor has 64 bits so that it can reach an end at the very top of the 32-bit range
        // without wrapping and looping on.
        uint64_t cursor = node->range.index;
        const uint64_t end = dispatcher_range_end(node->range);
        while (cursor < end) {
            RANGE chunk{uint32_t(cursor), uint32_t(std::min<uint64_t>(share, end - cursor))};
            DATA_PIPE *taker = nullptr;
            // A result of 0 means that everything was placed, so a doubled size that wraps to 0 is
            // returned as 1.
            if (!give_to_idle(pass, chunk, &taker))
                return chunk.num * 2 != 0 ? chunk.num * 2 : 1;
            // Repeats the cap that give_to_idle applied for this pipe. Otherwise the cursor would
            // pass over units that the pipe was never given.
            if (pass.vod)
                chunk.num = std::max<uint32_t>(std::min(chunk.num, ds_get_vod_speed_cap(taker)), 1);
            add_range(&pass.given.list, chunk);
            add_mark(marks, chunk.index);
            cursor += chunk.num;
        }
    }
    return 0;
}

// Such a pipe cannot be given a part, so it gets the file from the start. The range is entered
// neither in given nor in unmapped, so pipes with range support still get the same units. If the
// pipe refuses, it stays on its list and a later call may ask it again.
void give_whole_to_norange(Pass &pass)
{
    DATA_PIPE *pipe = front_pipe(&pass.idle_norange);
    if (pipe == nullptr)
        return;
    if (!pass.vod)
        note_step(DS_STEP_WHOLE_FILE);
    RANGE whole = dispatcher_whole_file_range(pass.ds);
    if (ds_assigned_range_to_pipe(pipe, &whole) == 1)
        remove_pipe(&pass.idle_norange, pipe);
}

// Duplicate work for idle pipes once every needed unit has a pipe.
void duplicate_normal(Pass &pass)
{
    DISPATCHER *ds = pass.ds;
    for (int round = 0; round < 2; ++round) {
        RangeList source;
        range_list_cp_range_list(&pass.given.list, &source.list);
        range_list_delete_range_list(&source.list, &ds->given_out_ranges);
        if (source.empty()) {
            range_list_cp_range_list(&ds->given_out_ranges, &source.list);
            range_list_delete_range_list(&source.list, &ds->crowded_starts);
        }
        const uint32_t idle = pass.idle_repos.size() + pass.idle_stream.size() + pass.idle_peer.size();
        if (source.empty() || idle == 0)
            return;
        // The starts already out count as pipes too. With 90 units, 4 starts and 5 idle pipes the
        // share is 10.
        const uint32_t share = share_of(source.units(), range_list_get_total_num(&ds->given_out_ranges) + idle);
        for (const RANGE_NODE *node = source.list.head; node != nullptr; node = node->next) {
            uint64_t cursor = node->range.index;
            const uint64_t end = dispatcher_range_end(node->range);
            // The pipe that holds the node works from its front, so the first share is left to it:
            // for a node {1, 30} and share 10 the duplicates begin at unit 11. A node no longer
            // than a share is repeated from its first unit.
            if (node->range.num > share)
                cursor += share;
            while (cursor < end) {
                RANGE chunk{uint32_t(cursor), uint32_t(std::min<uint64_t>(share, end - cursor))};
                if (!give_to_idle(pass, chunk))
                    return;
                add_mark(&ds->given_out_ranges, chunk.index);
                cursor += chunk.num;
            }
        }
    }
}

// ---- VOD helpers ----

uint32_t vod_chunk(const DATA_PIPE *pipe, uint32_t count)
{
    return std::max<uint32_t>(std::min(count, ds_get_vod_speed_cap(pipe)), 1);
}

// The last units of the node: min(half the node, cap), at least 1, ending
// at the node's end.
RANGE vod_tail_of(const RANGE &node, const DATA_PIPE *pipe)
{
    uint32_t count = vod_chunk(pipe, node.num / 2);
    count = std::min(count, node.num);
    return RANGE{uint32_t(dispatcher_range_end(node) - count), count};
}

}  // namespace

// ---- Module ----

void ds_set_connect_ops(const DS_CONNECT_OPS *ops) { g_ops = ops != nullptr ? ops : &g_engine_ops; }
void ds_set_step_observer(ds_step_observer observer) { g_step_observer = observer; }

// Fills the shared settings, which the passes read directly, so a new value counts from the next
// use. A periodic timer that is already running keeps the interval it was started with.
int32_t get_dispatcher_cfg_parameter()
{
    struct Key {
        const char *name;
        uint32_t *value;
        int32_t fallback;
    } keys[] = {
        {"dispatcher.dispatcher_time_interval_s", &g_dispatcher_settings.dispatcher_time_interval_s, 2},
        {"dispatcher.min_dispatch_block_num", &g_dispatcher_settings.min_dispatch_block_num, 1},
        {"dispatcher.min_alloc_dispatch_item_num", &g_dispatcher_settings.min_alloc_dispatch_item_num, 128},
        {"dispatcher.vod_once_alloc_time", &g_dispatcher_settings.vod_once_alloc_time, 10},
        {"dispatcher.vod_first_wait_time", &g_dispatcher_settings.vod_first_wait_time, 3},
        {"dispatcher.max_wait_time", &g_dispatcher_settings.max_wait_time, 15},
    };
    for (Key &key : keys) {
        // Preset to the fallback before the lookup; the lookup's return value is not used.
        int32_t value = key.fallback;
        settings_get_int_item(key.name, &value);
        // A stored value below 1 would stop the periodic timer or divide by
        // zero; the default stands in for it.
        *key.value = uint32_t(value >= 1 ? value : key.fallback);
    }
    return SUCCESS;
}

int32_t init_dispatcher_module() { return get_dispatcher_cfg_parameter(); }
int32_t uninit_dispatcher_module() { return SUCCESS; }
// Points to the live settings, so a holder sees later changes as well.
const DISPATCHER_SETTINGS *ds_get_settings() { return &g_dispatcher_settings; }

// ---- Life cycle ----

int32_t ds_init_dispatcher(DISPATCHER *dispatcher, const DISPATCHER_DATA_INFO *data_info,
                           CONNECT_MANAGER *connect_manager)
{
    if (dispatcher == nullptr || data_info == nullptr)
        return DS_ERR_INVALID_ARG;
    dispatcher->data_info = *data_info;
    dispatcher->connect_manager = connect_manager;
    dispatcher->reserved = 0;
    range_list_init(&dispatcher->given_out_ranges);
    range_list_init(&dispatcher->crowded_starts);
    range_list_init(&dispatcher->vod_pipe_duplicates);
    range_list_init(&dispatcher->vod_starts);
    dispatcher->pipe_count = 0;
    reset_first_unit(dispatcher);
    dispatcher->timer_id = 0;
    dispatcher->immediate_timer_id = 0;
    return SUCCESS;
}

// Empties the record without freeing it. The timer ids are set to 0 without cancelling, so
// ds_stop_dispatcher has to come first, as in ds_uninit_dispatcher; afterwards the ids needed for
// cancelling are lost.
int32_t ds_unit_dispatcher(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr)
        return DS_ERR_INVALID_ARG;
    clear_lists(dispatcher);
    dispatcher->data_info = DISPATCHER_DATA_INFO{};
    dispatcher->connect_manager = nullptr;
    dispatcher->pipe_count = 0;
    reset_first_unit(dispatcher);
    dispatcher->timer_id = 0;
    dispatcher->immediate_timer_id = 0;
    return SUCCESS;
}

// Allocates a record and prepares it with the functions of the data manager. The output is null
// until everything has succeeded, so after an error the caller has nothing to release. A record
// made here is freed by ds_uninit_dispatcher.
int32_t ds_init_dispatcher(DISPATCHER **dispatcher, DATA_MANAGER *data_manager, CONNECT_MANAGER *connect_manager)
{
    if (dispatcher == nullptr)
        return DS_ERR_INVALID_ARG;
    *dispatcher = nullptr;
    if (data_manager == nullptr)
        return DS_ERR_INVALID_ARG;
    DISPATCHER_DATA_INFO info{};
    int32_t rc = dm_get_dispatcher_data_info(data_manager, &info);
    if (rc != SUCCESS)
        return rc;
    DISPATCHER *record = new (std::nothrow) DISPATCHER{};
    if (record == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    rc = ds_init_dispatcher(record, &info, connect_manager);
    if (rc != SUCCESS) {
        delete record;
        return rc;
    }
    *dispatcher = record;
    return SUCCESS;
}

// Frees a record made by the allocating ds_init_dispatcher; one in the caller's own storage must
// not be passed, as it ends in delete. Null counts as success here.
int32_t ds_uninit_dispatcher(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr)
        return SUCCESS;
    // The timers carry the dispatcher as their user data, so they are cancelled before the record
    // is emptied and freed.
    ds_stop_dispatcher(dispatcher);
    ds_unit_dispatcher(dispatcher);
    delete dispatcher;
    return SUCCESS;
}

// ---- Timers ----

int32_t ds_start_dispatcher(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr)
        return DS_ERR_INVALID_ARG;
    if (dispatcher->timer_id == 0) {
        int32_t msgid = 0;
        int32_t rc = start_timer(ds_dispatcher_timer_handler, MSG_NOTICE_FOREVER,
                                 g_dispatcher_settings.dispatcher_time_interval_s * 1000u, DS_PERIODIC_TIMER_ID, dispatcher,
                                 &msgid);
        if (rc != SUCCESS)
            return rc;
        dispatcher->timer_id = msgid;
    }
    return ds_do_dispatch(dispatcher);
}

// Cancels both timers and sets their ids to 0. A message with an old id that still arrives then
// fails the comparison in the timer handler. It may be called when nothing is running.
int32_t ds_stop_dispatcher(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr)
        return DS_ERR_INVALID_ARG;
    if (dispatcher->timer_id != 0) {
        cancel_timer(dispatcher->timer_id);
        dispatcher->timer_id = 0;
    }
    if (dispatcher->immediate_timer_id != 0) {
        cancel_timer(dispatcher->immediate_timer_id);
        dispatcher->immediate_timer_id = 0;
    }
    return SUCCESS;
}

// Asks for a pass soon by a one-shot timer without delay, so the pass runs from the timer handler
// and not inside the caller's own dispatch. While one is pending further calls do nothing, so many
// requests lead to one pass.
int32_t ds_start_dispatcher_immediate(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr)
        return DS_ERR_INVALID_ARG;
    if (dispatcher->immediate_timer_id != 0)
        return SUCCESS;
    int32_t msgid = 0;
    int32_t rc = start_timer(ds_dispatcher_timer_handler, 1, 0, DS_IMMEDIATE_TIMER_ID, dispatcher, &msgid);
    if (rc != SUCCESS)
        return rc;
    dispatcher->immediate_timer_id = msgid;
    return SUCCESS;
}

int32_t ds_dispatcher_timer_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    // A cancelled timer reports once more after its dispatcher may be gone:
    // its user data is not touched then.
    if (info == nullptr || result == MSG_RESULT_CANCELLED || info->user_data == nullptr)
        return SUCCESS;
    DISPATCHER *dispatcher = static_cast<DISPATCHER *>(info->user_data);
    if (info->device_id == DS_IMMEDIATE_TIMER_ID) {
        // A message counts only if its id is the one on record; one from a timer that was stopped
        // or replaced is ignored.
        if (dispatcher->immediate_timer_id != msgid)
            return SUCCESS;
        // Cleared before the pass runs, so that a new immediate pass can be requested from then
        // on.
        dispatcher->immediate_timer_id = 0;
    } else if (info->device_id != DS_PERIODIC_TIMER_ID || dispatcher->timer_id != msgid) {
        return SUCCESS;
    }
    return ds_do_dispatch(dispatcher);
}

// ---- Passes ----

int32_t ds_do_dispatch(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    if (dispatcher->connect_manager != nullptr)
        g_ops->create_pipes(dispatcher->connect_manager);
    if (dispatcher->data_info.get_file_size(dispatcher->data_info.owner) == 0)
        return ds_dispatch_at_no_filesize(dispatcher);
    if (dispatcher->data_info.is_only_using_origin_res(dispatcher->data_info.owner) == 1)
        return ds_dispatch_at_origin_res(dispatcher);
    return ds_dispatch_at_muti_res(dispatcher);
}

int32_t ds_dispatch_at_muti_res(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    if (dispatcher->data_info.is_vod_mode(dispatcher->data_info.owner) != 0)
        return ds_dispatch_at_muti_res_vod(dispatcher);
    return ds_dispatch_at_muti_res_nomal(dispatcher);
}

// With no size known there are no ranges to share out, so one server pipe gets an open range from
// unit 0 and the others wait.
int32_t ds_dispatch_at_no_filesize(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    range_list_clear(&dispatcher->given_out_ranges);
    range_list_clear(&dispatcher->crowded_starts);
    reset_first_unit(dispatcher);
    if (dispatcher->connect_manager == nullptr)
        return SUCCESS;
    // Working pipes are preferred; connecting ones are looked at only when none is working.
    LIST *pipes = g_ops->working_server_pipes(dispatcher->connect_manager);
    if (list_size(pipes) == 0)
        pipes = g_ops->connecting_server_pipes(dispatcher->connect_manager);
    if (list_size(pipes) == 0)
        return SUCCESS;
    bool held = false;
    for_each_pipe(pipes, [&](DATA_PIPE *pipe) {
        if (dp_get_uncomplete_ranges_list_size(pipe) != 0)
            held = true;
    });
    // Some pipe already has work, and a second open range would fetch the same units again.
    if (held)
        return SUCCESS;
    bool given = false;
    for_each_pipe(pipes, [&](DATA_PIPE *pipe) {
        if (given || pipe->state == PIPE_FAILURE || dp_get_uncomplete_ranges_list_size(pipe) != 0)
            return;
        RANGE open{0, DS_OPEN_RANGE_NUM};
        ds_assigned_range_to_pipe(pipe, &open);
        // Set whether or not the pipe took the range, so one pipe is asked in each pass and a
        // refusal waits for the next pass.
        given = true;
    });
    return SUCCESS;
}

// Uses only server pipes of the origin resource. Pipes behind busy ranges go on first, idle ones
// then fill the gaps up to the next position, and any still left repeat ranges in progress.
int32_t ds_dispatch_at_origin_res(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    range_list_clear(&dispatcher->given_out_ranges);
    range_list_clear(&dispatcher->crowded_starts);
    reset_first_unit(dispatcher);
    const RANGE whole = dispatcher_whole_file_range(dispatcher);
    Pass pass(dispatcher);
    pass.origin_only = true;
    get_needed(dispatcher, &pass.needed.list, nullptr);
    if (pass.needed.empty() || dispatcher->connect_manager == nullptr)
        return SUCCESS;

    PipeList origin_pipes;
    for (LIST *list : {g_ops->working_server_pipes(dispatcher->connect_manager),
                       g_ops->connecting_server_pipes(dispatcher->connect_manager)}) {
        const int32_t rc = ds_dispatch_get_origin_pipe_list(dispatcher, list, &origin_pipes);
        if (rc != SUCCESS)
            return rc;
    }
    ds_build_uncomplete_map(pass.map, &pass.needed.list);
    // The collected pipes all come from server lists, so the peer lists of the pass stay empty and
    // are left out of the count below.
    int32_t rc = ds_build_pipe_list_map(pass, &origin_pipes, true);
    if (rc != SUCCESS)
        return rc;
    // A needed range that no busy pipe starts is a continuation point at its
    // start, so that idle origin pipes are given it: with only the points
    // behind busy pipes, origin pipes that all went idle were never given
    // anything again.
    for (const RANGE_NODE *node = pass.needed.list.head; node != nullptr; node = node->next) {
        if (pass.map.find(node->range.index) == pass.map.end())
            download_map_update_item(pass.map, node->range.index, 0, 0, nullptr, 0);
    }

    const uint32_t counted =
        pass.busy_repos.size() + pass.busy_stream.size() + pass.idle_repos.size() + pass.idle_stream.size();
    if (counted == 0 && pass.idle_norange.empty())
        return SUCCESS;
    // A pipe without range support gets the whole file, and the pass ends if it takes it. If one
    // is already busy, or it refuses, the pass goes on with the other pipes.
    if (!pass.idle_norange.empty() && pass.busy_norange.empty()) {
        DATA_PIPE *pipe = front_pipe(&pass.idle_norange);
        RANGE full = whole;
        if (ds_assigned_range_to_pipe(pipe, &full) == 1)
            return SUCCESS;
    }
    const uint32_t share = share_of(pass.needed.units(), counted);
    const uint32_t file_end = uint32_t(dispatcher_range_end(whole));

    auto idle_origin = [&]() { return ds_get_data_pipe(&pass.idle_repos, &pass.idle_stream, nullptr, nullptr); };
    for (auto it = pass.map.begin(); it != pass.map.end(); ++it) {
        if (it->second.state == 1)
            continue;
        const uint32_t pos = it->first;
        auto next_it = std::next(it);
        const uint32_t next = next_it != pass.map.end() ? next_it->first : std::max(file_end, pos);
        uint32_t cursor = pos;
        // The pipes that end here are asked before idle ones, since they can simply go on. A share
        // that fits moves the cursor; a smaller space goes to the first pipe that takes it.
        for (DATA_PIPE *pipe : it->second.pipes) {
            if (uint64_t(cursor) + share <= next) {
                RANGE chunk{cursor, share};
                if (ds_assigned_range_to_pipe(pipe, &chunk) == 1)
                    cursor += share;
            } else if (cursor < next) {
                RANGE chunk{cursor, next - cursor};
                if (ds_assigned_range_to_pipe(pipe, &chunk) == 1) {
                    cursor = next;
                    break;
                }
            }
        }
        bool pipes_left = true;
        while (cursor < next && pipes_left) {
            RANGE chunk{cursor, std::min(share, next - cursor)};
            // Becomes true again only when a pipe takes the chunk, so the loop ends once the idle
            // pipes run out. From position 0 to next 25 with share 10 the chunks are 10, 10 and 5.
            pipes_left = false;
            while (DATA_PIPE *pipe = idle_origin()) {
                if (ds_assigned_range_to_pipe(pipe, &chunk) == 1) {
                    pipes_left = true;
                    break;
                }
            }
            if (pipes_left)
                cursor += chunk.num;
        }
    }
    // Idle origin pipes left over help with the ranges busy pipes hold.
    for (const RANGE_NODE *node = pass.given.list.head; node != nullptr; node = node->next) {
        bool placed = false;
        while (DATA_PIPE *pipe = idle_origin()) {
            // The helper gets the busy pipe's whole range, one helper for each range. The first
            // range that finds no taker ends the step, as no idle pipe is left then.
            RANGE chunk = node->range;
            if (ds_assigned_range_to_pipe(pipe, &chunk) == 1) {
                placed = true;
                break;
            }
        }
        if (!placed)
            break;
    }
    return SUCCESS;
}

// The marks of the last pass are dropped and rebuilt. The order is sorting, corrections, partial
// pipes, the walk over the map, the rest for idle pipes and last duplicates; each step reads what
// the earlier ones recorded in the pass.
int32_t ds_dispatch_at_muti_res_nomal(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    DISPATCHER *ds = dispatcher;
    clear_lists(ds);
    ds->pipe_count = 0;
    reset_first_unit(ds);

    Pass pass(ds);
    get_needed(ds, &pass.needed.list, nullptr);
    LIST *blocks = error_blocks_of(ds);
    if (ds->connect_manager != nullptr) {
        // The sort runs before the test for an empty needed list, because it also empties the
        // queues of pipes whose work is no longer needed and marks their requests for cancelling.
        int32_t rc = sort_all_pipes(pass);
        if (rc != SUCCESS)
            return rc;
    }
    if (pass.needed.empty())
        return SUCCESS;
    note_step(DS_STEP_CORRECTIONS);
    dispatch_corrections(pass, blocks);
    if (pass.needed.empty())
        return SUCCESS;
    const uint32_t first_needed = pass.needed.list.head->range.index;
    const uint32_t now = asyn_frame_now_ms();

    // Partial pipes: the second half of the largest part they can fetch.
    for_each_pipe(&pass.partial, [&](DATA_PIPE *pipe) {
        RangeList overlap;
        get_range_list_overlap_list(&pipe->can_download_ranges, &pass.needed.list, &overlap.list);
        RangeList fresh;
        range_list_cp_range_list(&overlap.list, &fresh.list);
        range_list_delete_range_list(&fresh.list, &pass.given.list);
        // With nothing fresh left the pipe helps with work already out.
        note_step(fresh.empty() ? DS_STEP_DUPLICATE : DS_STEP_PARTIAL);
        RANGE chunk = second_half_of_largest(fresh.empty() ? &overlap.list : &fresh.list);
        if (chunk.num == 0 || ds_assigned_range_to_pipe(pipe, &chunk) != 1)
            return;
        add_range(&pass.given.list, chunk);
        // A fresh chunk is held back from the walk, which does not know its start. A repeated
        // chunk needs no such entry, as its units were already in given.
        if (!fresh.empty())
            add_range(&pass.unmapped.list, chunk);
        add_mark(&ds->given_out_ranges, chunk.index);
        if (chunk.index == first_needed) {
            ds->first_unit = chunk.index;
            ds->first_unit_time = now;
        }
    });

    // Pipes that took a correction are off the lists and not counted. Partial pipes and those
    // without range support are not counted either.
    const uint32_t counted = pass.busy_repos.size() + pass.busy_stream.size() + pass.idle_repos.size() +
                             pass.idle_stream.size() + pass.busy_peer.size() + pass.idle_peer.size();
    if (counted == 0 && pass.idle_norange.empty())
        return SUCCESS;
    // The whole file goes to a pipe without range support only while at most three other pipes are
    // counted.
    if (!pass.idle_norange.empty() && pass.busy_norange.empty() && counted <= 3)
        give_whole_to_norange(pass);

    // Pipes with no speed go to the back, so next_idle offers chunks to moving pipes of each list
    // first.
    ds_adjust_pipe_list(&pass.idle_repos);
    ds_adjust_pipe_list(&pass.idle_stream);
    ds_adjust_pipe_list(&pass.idle_peer);
    ds_build_uncomplete_map(pass.map, &pass.needed.list);
    const uint32_t needed_units = pass.needed.units();
    const uint32_t share = share_of(needed_units, counted);
    const uint32_t file_end = uint32_t(dispatcher_range_end(dispatcher_whole_file_range(ds)));

    note_step(DS_STEP_WALK);
    walk_map_normal(pass, share, file_end, first_needed);

    note_step(DS_STEP_REST);
    uint32_t remembered = hand_out_needed(pass, share, &ds->given_out_ranges);
    if (!idle_left(pass)) {
        // So little is needed that even twice the last unplaced chunk exceeds it: with share 10
        // the remembered size is 20, and 15 needed units meet the condition. Another pipe without
        // range support is then given the whole file, if one is idle.
        if (remembered != 0 && needed_units < remembered)
            give_whole_to_norange(pass);
        return SUCCESS;
    }
    note_step(DS_STEP_DUPLICATE);
    duplicate_normal(pass);
    return SUCCESS;
}

// Differs from the normal pass in three ways: chunks are limited by pipe speed, starts are kept in
// vod_starts while given_out_ranges takes complete ranges, and first_unit with its time outlives
// the pass, because the VOD pipe dispatch measures its waiting time from it.
int32_t ds_dispatch_at_muti_res_vod(DISPATCHER *dispatcher)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    DISPATCHER *ds = dispatcher;
    clear_lists(ds);
    ds->pipe_count = 0;

    Pass pass(ds);
    pass.vod = true;
    const bool priority = get_needed(ds, &pass.needed.list, nullptr);
    LIST *blocks = error_blocks_of(ds);

    // Managers whose single CDN pipe is steered straight to the first
    // priority unit sit the rest of the pass out with their CDN pipes.
    std::vector<CONNECT_MANAGER *> steered;
    PipeList managers;
    if (ds->connect_manager != nullptr) {
        int32_t rc = g_ops->get_connect_manager_list(ds->connect_manager, &managers);
        if (rc != SUCCESS)
            return rc;
    }
    if (priority) {
        const uint32_t u = pass.needed.list.head->range.index;
        for (LIST_NODE *node = managers.list.sentinel.next; node != &managers.list.sentinel; node = node->next) {
            CONNECT_MANAGER *manager = static_cast<CONNECT_MANAGER *>(node->data);
            LIST *cdn = g_ops->cdn_pipes(manager);
            // Only a manager with exactly one CDN pipe is steered; the pipes of the others are
            // sorted like the rest.
            if (list_size(cdn) != 1)
                continue;
            DATA_PIPE *pipe = front_pipe(cdn);
            RANGE dl = pipe_download_range(pipe);
            bool at_u = dl.num != 0 && dl.index == u;
            // A fast pipe that starts one unit earlier will soon reach the wanted unit, so it is
            // not interrupted: for unit 40 a range starting at 39 is left alone if the speed is
            // above the slow limit.
            bool just_before = dl.num != 0 && u != 0 && dl.index == u - 1 && pipe->speed > DS_VOD_SLOW_SPEED;
            if (!at_u && !just_before) {
                RANGE one{u, 1};
                pi_pipe_change_range(pipe, &one, 1);
            }
            // Recorded even when the pipe was already in place, because sorting it could give it
            // other work in this same pass.
            steered.push_back(manager);
        }
    }
    for (LIST_NODE *node = managers.list.sentinel.next; node != &managers.list.sentinel; node = node->next) {
        CONNECT_MANAGER *manager = static_cast<CONNECT_MANAGER *>(node->data);
        const bool skip_cdn = std::find(steered.begin(), steered.end(), manager) != steered.end();
        LIST *lists[] = {g_ops->working_server_pipes(manager), g_ops->connecting_server_pipes(manager),
                         g_ops->working_peer_pipes(manager), g_ops->connecting_peer_pipes(manager),
                         skip_cdn ? nullptr : g_ops->cdn_pipes(manager)};
        for (int i = 0; i < 5; ++i) {
            int32_t rc = ds_build_pipe_list_map(pass, lists[i], i < 2);
            if (rc != SUCCESS)
                return rc;
        }
    }
    if (pass.needed.empty())
        return SUCCESS;
    dispatch_corrections(pass, blocks);
    if (pass.needed.empty())
        return SUCCESS;
    const uint32_t first_needed = pass.needed.list.head->range.index;
    // While the first needed unit stays the same, its recorded time goes on counting; a new first
    // unit starts without one.
    if (first_needed != ds->first_unit)
        reset_first_unit(ds);

    const uint32_t counted = pass.busy_repos.size() + pass.busy_stream.size() + pass.idle_repos.size() +
                             pass.idle_stream.size() + pass.busy_peer.size() + pass.idle_peer.size();
    // The count is stored before the early return below, so it is up to date even when the pass
    // finds no pipe to use.
    ds->pipe_count = counted;
    if (counted == 0 && pass.idle_norange.empty())
        return SUCCESS;
    if (!pass.idle_norange.empty() && pass.busy_norange.empty() && counted <= 3)
        give_whole_to_norange(pass);

    ds_adjust_pipe_list(&pass.idle_repos);
    ds_adjust_pipe_list(&pass.idle_stream);
    ds_adjust_pipe_list(&pass.idle_peer);
    ds_build_uncomplete_map(pass.map, &pass.needed.list);
    const uint32_t share = share_of(pass.needed.units(), counted);
    const uint32_t file_end = uint32_t(dispatcher_range_end(dispatcher_whole_file_range(ds)));
    const uint32_t now = asyn_frame_now_ms();

    // The walk: boundaries mark VOD starts; busy pipes ending inside a needed
    // range get a speed-capped continuation.
    for (auto it = pass.map.begin(); it != pass.map.end(); ++it) {
        const uint32_t pos = it->first;
        DISPATCH_ITEM &item = it->second;
        auto next_it = std::next(it);
        const uint32_t next = next_it != pass.map.end() ? next_it->first : std::max(file_end, pos);
        if (item.state == 1) {
            if (item.is_boundary == 1) {
                add_mark(&ds->vod_starts, pos);
                set_first_unit_if(ds, pos, first_needed, true);
            }
            if (item.boundary_count > 2)
                add_mark(&ds->crowded_starts, pos);
            for (DATA_PIPE *pipe : item.pipes)
                dp_clear_uncomplete_ranges_list(pipe);
            continue;
        }
        uint32_t cursor = pos;
        for (DATA_PIPE *pipe : item.pipes) {
            RANGE dl = pipe_download_range(pipe);
            if (ds->first_unit != DS_NO_UNIT && dl.num != 0 && dl.index == first_needed)
                ds->first_unit_time = pipe->downloading_since_time;
            if (pipe->correct_range.num != 0 && dispatcher_range_end(pipe->correct_range) > dispatcher_range_end(dl)) {
                RANGE rest{uint32_t(dispatcher_range_end(dl)), uint32_t(dispatcher_range_end(pipe->correct_range) - dispatcher_range_end(dl))};
                if (ds_assigned_range_to_pipe(pipe, &rest) == 1) {
                    cursor = uint32_t(dispatcher_range_end(pipe->correct_range));
                    continue;
                }
            } else {
                pipe->correct_range = RANGE{0, 0};
            }
            const uint32_t cap = ds_get_vod_speed_cap(pipe);
            if (uint64_t(cursor) + share <= next) {
                // What the pipe still holds counts against its limit, so it is only topped up.
                // With share 20, cap 8 and 5 units in hand it gets 3 more; with 8 in hand it gets
                // nothing. The difference is signed because the pipe may hold more than its limit.
                int64_t count = int64_t(std::min(share, cap)) - int64_t(dl.num);
                if (count > 0) {
                    RANGE chunk{cursor, uint32_t(count)};
                    if (ds_assigned_range_to_pipe(pipe, &chunk) == 1) {
                        add_range(&pass.given.list, chunk);
                        cursor += chunk.num;
                    }
                }
            } else if (cursor < next) {
                int64_t count = int64_t(std::min(next - cursor, cap)) - int64_t(dl.num);
                if (count > 0) {
                    RANGE chunk{cursor, uint32_t(count)};
                    if (ds_assigned_range_to_pipe(pipe, &chunk) == 1)
                        add_range(&pass.given.list, chunk);
                    // The cursor moves on even after a refusal, but the units are then not in
                    // given and reach the idle pipes later in the pass.
                    cursor += chunk.num;
                }
            }
        }
    }

    // Partial pipes come after the walk.
    for_each_pipe(&pass.partial, [&](DATA_PIPE *pipe) {
        RangeList overlap;
        get_range_list_overlap_list(&pipe->can_download_ranges, &pass.needed.list, &overlap.list);
        RangeList fresh;
        range_list_cp_range_list(&overlap.list, &fresh.list);
        range_list_delete_range_list(&fresh.list, &pass.given.list);
        RANGE chunk{0, 0};
        // The choice has three levels: the front of what nobody holds, then the back half of what
        // has no start mark, and last a single unit at the beginning of the overlap.
        if (!fresh.empty()) {
            const RANGE node = fresh.list.head->range;
            chunk = RANGE{node.index, vod_chunk(pipe, node.num)};
            chunk.num = std::min(chunk.num, node.num);
        } else {
            RangeList unstarted;
            range_list_cp_range_list(&overlap.list, &unstarted.list);
            range_list_delete_range_list(&unstarted.list, &ds->vod_starts);
            if (!unstarted.empty()) {
                const RANGE node = unstarted.list.head->range;
                uint32_t count = std::min(vod_chunk(pipe, node.num / 2), node.num);
                chunk = RANGE{node.index + node.num - node.num / 2, count};
                // For a node {50, 9} the back half begins at 55. For one unit the half is 0 and
                // the formula would point behind the node, so the index is set back to it.
                if (node.num / 2 == 0)
                    chunk.index = node.index;
            } else if (!overlap.empty() && (pipe->speed == 0 || pipe->speed >= DS_VOD_SLOW_SPEED)) {
                chunk = RANGE{overlap.list.head->range.index, 1};
            }
        }
        if (chunk.num == 0 || ds_assigned_range_to_pipe(pipe, &chunk) != 1)
            return;
        add_range(&pass.given.list, chunk);
        add_mark(&ds->vod_starts, chunk.index);
        if (ds->first_unit == DS_NO_UNIT && chunk.index == first_needed) {
            ds->first_unit = chunk.index;
            ds->first_unit_time = now;
        }
    });

    // The remaining needed ranges, each chunk capped by its pipe's speed.
    RangeList remaining;
    range_list_cp_range_list(&pass.needed.list, &remaining.list);
    range_list_delete_range_list(&remaining.list, &pass.given.list);
    const uint32_t idle = pass.idle_repos.size() + pass.idle_stream.size() + pass.idle_peer.size();
    // The rest is shared among the idle pipes alone, because the busy ones have already had their
    // part in the walk.
    const uint32_t rest_share =
        idle != 0 ? share_of(remaining.units(), idle) : g_dispatcher_settings.min_dispatch_block_num;
    const uint32_t remaining_units = remaining.units();
    uint32_t remembered = hand_out_needed(pass, rest_share, &ds->vod_starts);
    // Done after the hand-out, so that the list holds everything placed so far. The dispatch for
    // single pipes subtracts it to find units nobody has.
    range_list_add_range_list(&ds->given_out_ranges, &pass.given.list);

    if (!idle_left(pass)) {
        if (remembered != 0 && remembered > remaining_units)
            give_whole_to_norange(pass);
        return SUCCESS;
    }
    for (int round = 0; round < 2; ++round) {
        RangeList source;
        range_list_cp_range_list(&pass.given.list, &source.list);
        // Units that are not a start are repeated first. Only when none are left do the starts
        // themselves serve, apart from crowded ones.
        range_list_delete_range_list(&source.list, &ds->crowded_starts);
        range_list_delete_range_list(&source.list, &ds->vod_starts);
        bool from_starts = false;
        if (source.empty()) {
            range_list_cp_range_list(&ds->vod_starts, &source.list);
            range_list_delete_range_list(&source.list, &ds->crowded_starts);
            from_starts = true;
        }
        const uint32_t idle_now = pass.idle_repos.size() + pass.idle_stream.size() + pass.idle_peer.size();
        if (source.empty() || idle_now == 0)
            return SUCCESS;
        const uint32_t dup_share =
            share_of(source.units(), range_list_get_total_num(&ds->given_out_ranges) + idle_now);
        for (const RANGE_NODE *node = source.list.head; node != nullptr; node = node->next) {
            uint64_t cursor = node->range.index;
            const uint64_t end = dispatcher_range_end(node->range);
            if (node->range.num > dup_share)
                cursor += dup_share;
            while (cursor < end) {
                RANGE chunk{uint32_t(cursor), uint32_t(std::min<uint64_t>(dup_share, end - cursor))};
                DATA_PIPE *taker = nullptr;
                bool placed = false;
                while (DATA_PIPE *pipe = next_idle(pass)) {
                    if (from_starts && pipe->speed < DS_VOD_SLOW_SPEED)
                        continue;  // slow pipes are passed over for VOD starts
                    RANGE give{chunk.index, vod_chunk(pipe, chunk.num)};
                    if (ds_assigned_range_to_pipe(pipe, &give) == 1) {
                        taker = pipe;
                        // The pipe may have taken less than was offered, and the cursor must
                        // advance by that amount or units would be passed over.
                        chunk = give;
                        placed = true;
                        break;
                    }
                }
                if (!placed)
                    return SUCCESS;
                (void)taker;
                add_range(&ds->given_out_ranges, chunk);
                cursor += chunk.num;
            }
        }
    }
    return SUCCESS;
}

// ---- Pipe dispatch ----

namespace {

// The start both pipe dispatches share: the pipe must be able to take work,
// the needed list is taken (less the error blocks and what is given out),
// and a pipe that is already downloading is only extended. Returns true when
// the caller goes on with *needed filled; false when the dispatch ends here.
bool pipe_dispatch_prepare(DISPATCHER *ds, DATA_PIPE *pipe, RANGE_LIST *needed, bool vod, bool *priority)
{
    // Only a pipe with range support that has not failed can be given a part of a file whose size
    // is known.
    if (pipe == nullptr || ds->data_info.get_file_size(ds->data_info.owner) == 0 || pipe->state == PIPE_FAILURE ||
        pipe->is_support_range != 1)
        return false;
    int32_t changed = 0;
    *priority = get_needed(ds, needed, &changed);
    if (changed == 1) {
        // The needed ranges have just changed, so the marks of the last pass no longer fit. A full
        // pass is requested, and the first unit is forgotten until someone starts the new one.
        ds_start_dispatcher_immediate(ds);
        reset_first_unit(ds);
    }
    if (needed->node_count == 0)
        return false;
    // Error blocks are left to the passes, which choose a pipe by its resource. If nothing else is
    // needed, such a pass is requested at once.
    if (LIST *blocks = error_blocks_of(ds)) {
        RangeList errors;
        get_error_block_range_list(blocks, &errors.list);
        range_list_delete_range_list(needed, &errors.list);
        if (needed->node_count == 0) {
            ds_start_dispatcher_immediate(ds);
            return false;
        }
    }
    range_list_adjust(&ds->given_out_ranges, needed);
    range_list_adjust(&ds->crowded_starts, needed);
    if (vod)
        range_list_adjust(&ds->vod_starts, needed);
    // Crowded starts count as given out here, so the pipe does not choose them as fresh work.
    range_list_add_range_list(&ds->given_out_ranges, &ds->crowded_starts);

    RANGE dl = pipe_download_range(pipe);
    if (pipe->is_repositionable != 1 && dl.num != 0) {
        RANGE_NODE *node = nullptr;
        const uint64_t dl_end = dispatcher_range_end(dl);
        range_list_get_lasted_node(needed, uint32_t(dl_end), &node);
        // A pipe that cannot be repositioned goes on only if a needed range begins at its end or
        // one unit behind. With a present range {10, 5} and a needed range {16, 4} it gets {15,
        // 5}, fetching unit 15 as well because it cannot skip it.
        if (node != nullptr && (node->range.index == dl_end || node->range.index == dl_end + 1)) {
            RANGE extend{uint32_t(dl_end), uint32_t(dispatcher_range_end(node->range) - dl_end)};
            if (ds_assigned_range_to_pipe(pipe, &extend) == 1)
                return false;
        }
    } else if (pipe->is_repositionable == 1 && dl.num != 0) {
        // This pipe has work and can be moved by the next pass, so nothing is changed now.
        return false;
    }
    // An empty can-download list gives no overlap to choose from, so the pipe gets nothing here,
    // although pipe_may_take sets no limit in that case.
    if (pipe->can_download_ranges.node_count == 0)
        return false;
    return true;
}

}  // namespace

int32_t ds_dispatch_at_pipe(DISPATCHER *dispatcher, DATA_PIPE *pipe)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    if (dispatcher->data_info.is_vod_mode(dispatcher->data_info.owner) != 0)
        return ds_dispatch_at_pipe_vod(dispatcher, pipe);
    return ds_dispatch_at_pipe_normal(dispatcher, pipe);
}

// Finds work for one pipe between two passes. It tries the first needed range if nobody has
// started it, then half of the largest part not given out, then one random unit of what is already
// out.
int32_t ds_dispatch_at_pipe_normal(DISPATCHER *dispatcher, DATA_PIPE *pipe)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    DISPATCHER *ds = dispatcher;
    RangeList needed;
    bool priority = false;
    if (!pipe_dispatch_prepare(ds, pipe, &needed.list, false, &priority))
        return SUCCESS;

    if (ds->first_unit == DS_NO_UNIT) {
        const RANGE first = needed.list.head->range;
        RANGE chunk{0, 0};
        if (range_list_is_include(&pipe->can_download_ranges, &first) == 1) {
            chunk = first;
        } else {
            range_list_get_first_overlap_range(&chunk, &pipe->can_download_ranges, &first);
            // The overlap is used only if it begins at the first needed unit. For a first range
            // {10, 20}, a pipe that can fetch {10, 5} takes that, while one that can fetch {15, 5}
            // goes on to the general choice below.
            if (chunk.index != first.index)
                chunk.num = 0;
        }
        if (chunk.num != 0) {
            if (ds_assigned_range_to_pipe(pipe, &chunk) == 1) {
                ds->first_unit = chunk.index;
                ds->first_unit_time = asyn_frame_now_ms();
            }
            return SUCCESS;
        }
    }

    RangeList source;
    // Work is chosen from the whole needed list if the pipe can fetch it all, otherwise from the
    // part it can fetch.
    if (range_list_is_contained2(&pipe->can_download_ranges, &needed.list) == 1)
        range_list_cp_range_list(&needed.list, &source.list);
    else
        get_range_list_overlap_list(&pipe->can_download_ranges, &needed.list, &source.list);
    RangeList fresh;
    range_list_cp_range_list(&source.list, &fresh.list);
    range_list_delete_range_list(&fresh.list, &ds->given_out_ranges);
    if (!fresh.empty()) {
        RANGE chunk = second_half_of_largest(&fresh.list);
        // Only the start is marked, not the whole chunk, so a later pipe may still be given other
        // units of it.
        if (chunk.num != 0 && ds_assigned_range_to_pipe(pipe, &chunk) == 1)
            add_mark(&ds->given_out_ranges, chunk.index);
        return SUCCESS;
    }
    // Everything is given out: a random single unit of a range that is not
    // crowded, unmarked.
    RangeList spare;
    if (range_list_is_contained2(&pipe->can_download_ranges, &needed.list) == 1)
        range_list_cp_range_list(&ds->given_out_ranges, &spare.list);
    else
        range_list_cp_range_list(&source.list, &spare.list);
    range_list_delete_range_list(&spare.list, &ds->crowded_starts);
    RANGE chunk = random_unit(&spare.list);
    if (chunk.num != 0)
        ds_assigned_range_to_pipe(pipe, &chunk);
    return SUCCESS;
}

// Chooses work for one pipe by its speed: fast pipes go for the units needed first, slow ones work
// from the end of the needed ranges.
int32_t ds_dispatch_at_pipe_vod(DISPATCHER *dispatcher, DATA_PIPE *pipe)
{
    if (dispatcher == nullptr || !has_data_info(dispatcher))
        return DS_ERR_INVALID_ARG;
    DISPATCHER *ds = dispatcher;
    if (pipe == nullptr)
        return SUCCESS;
    bool fast = false;
    if (pipe->resource != nullptr && pipe->resource->level == DS_ORIGIN_CDN_LEVEL) {
        // The raised speed is written to the pipe, so it also enlarges the speed cap used for its
        // chunks below. The fast mark for this resource level does not depend on the measured
        // speed.
        if (pipe->speed <= DS_VOD_SLOW_SPEED)
            pipe->speed = DS_VOD_RAISED_SPEED;
        fast = true;
    } else {
        fast = pipe->speed > DS_VOD_SLOW_SPEED;
    }
    const bool slow = !fast;

    RangeList needed;
    bool priority = false;
    if (!pipe_dispatch_prepare(ds, pipe, &needed.list, true, &priority))
        return SUCCESS;
    const RANGE first = needed.list.head->range;
    const uint32_t now = asyn_frame_now_ms();

    // Records a range only after the pipe has taken it. Repeated starts go to vod_pipe_duplicates,
    // which from_duplicates subtracts; other chunks enter given_out_ranges in full and get a start
    // mark.
    auto take = [&](RANGE chunk, bool from_starts) {
        if (chunk.num == 0 || ds_assigned_range_to_pipe(pipe, &chunk) != 1)
            return;
        if (from_starts) {
            add_range(&ds->vod_pipe_duplicates, chunk);
        } else {
            add_range(&ds->given_out_ranges, chunk);
            add_mark(&ds->vod_starts, chunk.index);
        }
    };

    if (priority && fast) {
        // Half of the first priority range is taken, or one unit if it has three or fewer: 10
        // units give 5, and 3 give 1. A pipe already starting there is left as it is.
        RANGE chunk{first.index, first.num > 3 ? first.num / 2 : 1};
        RANGE dl = pipe_download_range(pipe);
        if (!(dl.num != 0 && dl.index == first.index))
            take(chunk, false);
        return SUCCESS;
    }
    if (!slow) {
        const uint32_t wait_ms = g_dispatcher_settings.dispatcher_time_interval_s * g_dispatcher_settings.vod_first_wait_time * 1000u;
        // The first unit counts as being fetched for interval times wait setting, 2 * 3 * 1000 =
        // 6000 ms with the defaults. After that, or when no start is recorded, a fast pipe takes
        // it again. The unsigned difference stays right when the clock wraps.
        const bool waiting = ds->first_unit != DS_NO_UNIT && ds->first_unit_time != DS_NO_UNIT &&
                             now - ds->first_unit_time <= wait_ms;
        if (!waiting) {
            RANGE chunk{0, 0};
            if (range_list_is_include(&pipe->can_download_ranges, &first) == 1) {
                chunk = RANGE{first.index, std::min(vod_chunk(pipe, first.num), first.num)};
            } else {
                RANGE overlap{0, 0};
                range_list_get_first_overlap_range(&overlap, &pipe->can_download_ranges, &first);
                // The pipe can fetch only a leading part of the first range, so the chunk is
                // limited by that part as well as by its speed.
                if (overlap.num != 0 && overlap.index == first.index)
                    chunk = RANGE{first.index, std::min(vod_chunk(pipe, first.num), overlap.num)};
            }
            if (chunk.num != 0) {
                if (ds_assigned_range_to_pipe(pipe, &chunk) == 1) {
                    ds->first_unit = chunk.index;
                    ds->first_unit_time = now;
                    add_range(&ds->given_out_ranges, first);
                    add_mark(&ds->vod_starts, chunk.index);
                }
                return SUCCESS;
            }
        }
    }

    // The first (slow pipe: last) node of what is not yet given out.
    auto head_chunk = [&](const RANGE_LIST *list) {
        const RANGE node = slow ? list->tail->range : list->head->range;
        uint32_t count = std::min(vod_chunk(pipe, node.num), node.num);
        return slow ? RANGE{uint32_t(dispatcher_range_end(node) - count), count} : RANGE{node.index, count};
    };
    // Repeats work once nothing fresh is left. Crowded units, starts and earlier repeats are taken
    // out, and the tail of the remaining node is used. If that leaves nothing, a pipe that is not
    // below the slow limit repeats a single start unit.
    auto from_duplicates = [&](const RANGE_LIST *base) {
        RangeList dup;
        range_list_cp_range_list(base, &dup.list);
        range_list_delete_range_list(&dup.list, &ds->crowded_starts);
        range_list_delete_range_list(&dup.list, &ds->vod_starts);
        range_list_delete_range_list(&dup.list, &ds->vod_pipe_duplicates);
        if (!dup.empty()) {
            const RANGE node = slow ? dup.list.tail->range : dup.list.head->range;
            take(vod_tail_of(node, pipe), false);
            return;
        }
        if (ds->vod_starts.node_count != 0 && pipe->speed >= DS_VOD_SLOW_SPEED) {
            const RANGE node = slow ? ds->vod_starts.tail->range : ds->vod_starts.head->range;
            take(RANGE{node.index, 1}, true);
        }
    };

    if (range_list_is_contained2(&pipe->can_download_ranges, &needed.list) == 1) {
        RangeList fresh;
        range_list_cp_range_list(&needed.list, &fresh.list);
        range_list_delete_range_list(&fresh.list, &ds->given_out_ranges);
        if (!fresh.empty())
            take(head_chunk(&fresh.list), false);
        else
            from_duplicates(&ds->given_out_ranges);
        return SUCCESS;
    }
    RangeList overlap;
    get_range_list_overlap_list(&pipe->can_download_ranges, &needed.list, &overlap.list);
    RangeList fresh;
    range_list_cp_range_list(&overlap.list, &fresh.list);
    range_list_delete_range_list(&fresh.list, &ds->given_out_ranges);
    if (!fresh.empty())
        take(head_chunk(&fresh.list), false);
    else
        from_duplicates(&overlap.list);
    return SUCCESS;
}

// ---- Shared steps ----

int32_t ds_assigned_range_to_pipe(DATA_PIPE *pipe, const RANGE *range)
{
    if (pipe == nullptr || range == nullptr || range->num == 0)
        return 1;
    if (!pipe_may_take(pipe, *range))
        return 0;
    // The mark is read and cleared before the change, so a pending cancel is used for one range
    // change only.
    const uint32_t cancel = pipe->dispatch_request;
    pipe->dispatch_request = 0;
    return pi_pipe_change_range(pipe, range, cancel) == SUCCESS ? 1 : 0;
}

// Pops the first pipe of the first list that has one, looking at the lists in the order first,
// fourth, second, third. The pipe is off its list from then on, whether or not it accepts work.
DATA_PIPE *ds_get_data_pipe(LIST *first, LIST *second, LIST *third, LIST *fourth)
{
    for (LIST *list : {first, fourth, second, third}) {
        if (list == nullptr || list->count == 0)
            continue;
        void *data = nullptr;
        list_pop(list, &data);
        return static_cast<DATA_PIPE *>(data);
    }
    return nullptr;
}

// Moves pipes with speed 0 behind the others: speeds 0, 5, 0, 7 become 5, 7, 0, 0. The list itself
// is changed, but its count stays the same.
int32_t ds_adjust_pipe_list(LIST *list)
{
    if (list == nullptr)
        return DS_ERR_INVALID_ARG;
    if (list->count < 2)
        return SUCCESS;
    // The original last node is remembered as the stop. Nodes moved behind it are not visited
    // again, without which the loop would go on forever over a list of idle pipes.
    LIST_NODE *last = list->sentinel.prev;
    for (LIST_NODE *node = list->sentinel.next; node != last;) {
        LIST_NODE *next = node->next;
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        if (pipe != nullptr && pipe->speed == 0) {
            // Relink the node at the end: no allocation, order otherwise kept.
            node->prev->next = node->next;
            node->next->prev = node->prev;
            node->prev = list->sentinel.prev;
            node->next = &list->sentinel;
            list->sentinel.prev->next = node;
            list->sentinel.prev = node;
        }
        node = next;
    }
    return SUCCESS;
}

// The number of units the pipe fetches in one allotment at its present speed. With 10 s, a speed
// of 65536 and a unit size of 16384 it is 40. A speed of 0 gives 0, which most callers raise to
// one unit, while the VOD walk then extends the pipe by nothing.
uint32_t ds_get_vod_speed_cap(const DATA_PIPE *pipe)
{
    if (pipe == nullptr)
        return 0;
    const uint32_t unit = get_data_unit_size();
    if (unit == 0)
        return 0;
    // Multiplied in 64 bits before dividing, so a high speed does not overflow; the result is then
    // limited to 32 bits.
    const uint64_t cap = uint64_t(g_dispatcher_settings.vod_once_alloc_time) * pipe->speed / unit;
    return uint32_t(std::min<uint64_t>(cap, 0xFFFFFFFFu));
}
