// The global connect manager: resource count, manager list, global pause and
// the global pipe budget.
#include "download_engine/connect_manager/global_connect_manager.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "common/interface/os_mem.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"

namespace {

// The single instance, null before gcm_init_struct and after gcm_uninit_struct. The pause flag is
// kept outside it, so is_pause_global_pipes can answer without an instance.
GLOBAL_CONNECT_MANAGER *g_gcm = nullptr;
// Set while every task's pipes are paused; read by the connect passes.
std::atomic<uint32_t> g_paused{0};

template <typename T, typename F> void for_each(LIST *list, F f)
{
    if (list == nullptr)
        return;
    // The next node is read before f runs, so f may erase the node it was given, but must not
    // erase the one after it. A return inside f only skips to the next element. Callers that want
    // to stop early keep a flag or an error code and let the rest of the walk do nothing.
    for (LIST_NODE *node = list->sentinel.next; node != &list->sentinel;) {
        LIST_NODE *next = node->next;
        f(static_cast<T *>(node->data), node);
        node = next;
    }
}

// Uses >= rather than equality, so a manager on a level above the entry level still counts as
// admitted.
bool is_admitted(const CONNECT_MANAGER *manager) { return manager->global_level >= GCM_LEVEL_ADMITTED; }

bool strategy_on() { return g_gcm != nullptr && g_gcm->is_use_global_strategy != 0; }

// 1 when the pipe is an HTTP pipe to a host on the local network.
bool is_lan_http_pipe(const DATA_PIPE *pipe)
{
    // Both the pipe type and the resource type are checked because the cast below is valid only
    // for an HTTP resource.
    if (pipe == nullptr || pipe->type != HTTP_PIPE || pipe->resource == nullptr ||
        pipe->resource->type != HTTP_RESOURCE)
        return false;
    // The word struct is required: HTTP_RESOURCE also names the resource type constant used above,
    // and that name hides the struct.
    const struct HTTP_RESOURCE *resource = reinterpret_cast<const struct HTTP_RESOURCE *>(pipe->resource);
    return mw_check_if_in_nat_host(resource->url.host) == 1;
}

// Destroys the pipes of one list, keeping HTTP pipes to local hosts.
void pause_pipe_list(CONNECT_MANAGER *manager, LIST *pipes, bool connecting, bool keep_lan)
{
    for_each<DATA_PIPE>(pipes, [&](DATA_PIPE *pipe, LIST_NODE *node) {
        if (keep_lan && is_lan_http_pipe(pipe))
            return;
        // A pipe that dies while connecting must give back its place in the resource's connecting
        // count. This reads the resource through the pipe, so it has to come before the destroy.
        // The test against 0 keeps the unsigned count from wrapping.
        if (connecting && pipe->resource != nullptr && pipe->resource->connecting_pipe_count > 0)
            --pipe->resource->connecting_pipe_count;
        cm_destroy_pipe(manager, pipe);
        // The node belongs to the list, not to the pipe, so it can still be erased after the pipe
        // has been destroyed.
        list_erase(pipes, node);
    });
}

// Resources whose pipes are all gone go back to the candidate list; a
// resource that keeps a pipe (an HTTP source on the local network) stays in
// the using list so it is never listed twice.
void return_using_resources(LIST *using_list, LIST *candidate_list)
{
    // Relies on pipe_count, so it must run after the pipes have been destroyed.
    for_each<RESOURCE>(using_list, [&](RESOURCE *resource, LIST_NODE *) {
        if (resource->pipe_count == 0)
            cm_move_resource(using_list, candidate_list, resource);
    });
}

// Creates up to `wanted` pipes from a resource list; successes move to the
// using list, failures to the discard list. Returns the number created.
uint32_t create_from_list(CONNECT_MANAGER *manager, LIST *from, LIST *using_list, LIST *discard_list, bool peer,
                          uint32_t wanted, bool wait_retry)
{
    uint32_t created = 0;
    // One clock reading serves the whole pass, so all resources are judged against the same
    // moment.
    const uint32_t now = asyn_frame_now_ms();
    for_each<RESOURCE>(from, [&](RESOURCE *resource, LIST_NODE *) {
        if (created >= wanted)
            return;
        if (wait_retry) {
            // The unsigned difference stays right when the clock wraps. If the failure time lies
            // ahead, the difference is negative as a signed value and counts as 0: now 1000 and
            // failure 1500 give -500, so no time has passed.
            uint32_t elapsed = now - resource->last_failure_time;
            if (int32_t(elapsed) < 0)
                elapsed = 0;
            // The interval is in seconds and the elapsed time in milliseconds. With an interval of
            // 5 the resource is skipped at 4999 ms and tried at 5000 ms; an interval of 0 never
            // waits. The 64-bit product cannot overflow for a large interval.
            if (uint64_t(resource->retry_interval) * 1000u > elapsed)
                return;
        }
        int32_t rc = peer ? cm_create_single_peer_pipe(manager, resource)
                          : cm_create_single_server_pipe(manager, resource);
        // Only a success uses up part of `wanted`. With wanted 2 and a first resource that fails,
        // the walk goes on and may try three or more resources.
        if (rc == SUCCESS) {
            cm_move_resource(from, using_list, resource);
            ++created;
        } else {
            cm_move_resource(from, discard_list, resource);
        }
    });
    return created;
}

int32_t create_selected(CONNECT_MANAGER *manager, LIST *candidates, LIST *using_list, bool peer)
{
    // Works differently from create_from_list: the first failure ends the creation and is
    // returned, and the failing resource stays in the candidate list instead of being discarded.
    // Selected resources behind it keep their mark for a later call.
    int32_t result = SUCCESS;
    for_each<RESOURCE>(candidates, [&](RESOURCE *resource, LIST_NODE *) {
        if (result != SUCCESS || resource->global_selected == 0)
            return;
        // Cleared before the attempt, so a resource that fails is not tried again on the strength
        // of the old selection.
        resource->global_selected = 0;
        int32_t rc = peer ? cm_create_single_peer_pipe(manager, resource)
                          : cm_create_single_server_pipe(manager, resource);
        if (rc != SUCCESS) {
            result = rc;
            return;
        }
        cm_move_resource(candidates, using_list, resource);
    });
    return result;
}

uint32_t manager_speed(const CONNECT_MANAGER *manager) { return manager->server_speed + manager->peer_speed; }

}  // namespace

// ---- Life cycle ----

int32_t gcm_init_struct()
{
    // A second call keeps the running instance with its lists and counters.
    if (g_gcm != nullptr)
        return SUCCESS;
    GLOBAL_CONNECT_MANAGER *gcm = new (std::nothrow) GLOBAL_CONNECT_MANAGER{};
    if (gcm == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    list_init(&gcm->connect_managers);
    list_init(&gcm->pipe_wraps);
    list_init(&gcm->res_wraps);
    // The limits are copied here, so the settings block has to be filled before this call. Later
    // changes to that block do not reach these copies; gcm_set_max_pipe_num changes the pipe
    // limits in the instance directly.
    gcm->max_pipe_num = cm_global_max_pipe_num();
    gcm->test_pipe_num = cm_global_test_speed_pipe_num();
    gcm->max_filter_pipe_num = cm_global_max_filter_pipe_num();
    gcm->max_connecting_pipe_num = cm_global_max_connecting_pipe_num();
    gcm->is_use_global_strategy = cm_is_use_global_strategy();
    // Set before the slabs are created, because the slab functions and the cleanup on failure all
    // work through g_gcm.
    g_gcm = gcm;
    g_paused = 0;
    int32_t rc = init_pipe_wrap_slabs();
    if (rc == SUCCESS)
        rc = init_res_wrap_slabs();
    if (rc != SUCCESS) {
        // Copes with a half-built instance: the lists are empty and a slab that was never created
        // is passed over.
        gcm_uninit_struct();
        return rc;
    }
    return SUCCESS;
}

int32_t gcm_uninit_struct()
{
    GLOBAL_CONNECT_MANAGER *gcm = g_gcm;
    if (gcm == nullptr)
        return SUCCESS;
    // Pipes may outlive the instance, so each live pipe loses its link before the wrap is freed.
    // is_gone is tested first because the pointer in a gone wrap must not be followed.
    for_each<PIPE_WRAP>(&gcm->pipe_wraps, [&](PIPE_WRAP *wrap, LIST_NODE *) {
        if (wrap->is_gone == 0 && wrap->pipe != nullptr && wrap->pipe->pipe_wrap == wrap)
            wrap->pipe->pipe_wrap = nullptr;
        gcm_free_pipe_wrap(wrap);
    });
    // Same rule for resources: unlink the live ones, then free the wrap.
    for_each<RES_WRAP>(&gcm->res_wraps, [&](RES_WRAP *wrap, LIST_NODE *) {
        if (wrap->is_gone == 0 && wrap->resource != nullptr && wrap->resource->res_wrap == wrap)
            wrap->resource->res_wrap = nullptr;
        gcm_free_res_wrap(wrap);
    });
    // Up to here the list nodes still hold pointers to freed wraps. The connect managers
    // themselves are not deleted, only their nodes.
    list_clear(&gcm->pipe_wraps);
    list_clear(&gcm->res_wraps);
    list_clear(&gcm->connect_managers);
    uninit_pipe_wrap_slabs();
    uninit_res_wrap_slabs();
    // Cleared only now, since freeing wraps and destroying slabs both need the instance.
    g_gcm = nullptr;
    g_paused = 0;
    delete gcm;
    return SUCCESS;
}

GLOBAL_CONNECT_MANAGER *gcm_get_ptr() { return g_gcm; }
uint32_t gcm_is_global_strategy() { return strategy_on() ? 1 : 0; }

// ---- Wrap slabs ----

int32_t init_pipe_wrap_slabs()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // An existing slab is kept, so wraps already taken from it stay valid.
    if (g_gcm->pipe_wrap_slab != nullptr)
        return SUCCESS;
    return mpool_create_slab(sizeof(PIPE_WRAP), GCM_WRAP_SLAB_COUNT, &g_gcm->pipe_wrap_slab);
}

int32_t uninit_pipe_wrap_slabs()
{
    if (g_gcm == nullptr || g_gcm->pipe_wrap_slab == nullptr)
        return SUCCESS;
    int32_t rc = mpool_destory_slab(g_gcm->pipe_wrap_slab);
    // With the pointer null, a second call does nothing, and the wrap allocation and free
    // functions return an error instead of using a destroyed slab.
    g_gcm->pipe_wrap_slab = nullptr;
    return rc;
}

int32_t init_res_wrap_slabs()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (g_gcm->res_wrap_slab != nullptr)
        return SUCCESS;
    // A slab of its own, because its blocks have the size of RES_WRAP.
    return mpool_create_slab(sizeof(RES_WRAP), GCM_WRAP_SLAB_COUNT, &g_gcm->res_wrap_slab);
}

int32_t uninit_res_wrap_slabs()
{
    // Having no instance or no slab counts as success, which lets cleanup after a failed start
    // call this freely.
    if (g_gcm == nullptr || g_gcm->res_wrap_slab == nullptr)
        return SUCCESS;
    int32_t rc = mpool_destory_slab(g_gcm->res_wrap_slab);
    g_gcm->res_wrap_slab = nullptr;
    return rc;
}

int32_t gcm_malloc_pipe_wrap(PIPE_WRAP **wrap)
{
    if (wrap == nullptr || g_gcm == nullptr || g_gcm->pipe_wrap_slab == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The caller's pointer is written only after the slab has delivered a block, so it is
    // unchanged on error. The wrap is then set to empty, with no pipe and not gone.
    void *block = nullptr;
    int32_t rc = mpool_get_slip(g_gcm->pipe_wrap_slab, &block);
    if (rc != SUCCESS)
        return rc;
    *wrap = static_cast<PIPE_WRAP *>(block);
    **wrap = PIPE_WRAP{nullptr, 0};
    return SUCCESS;
}

// Gives back the block only. Taking the wrap out of the global list and clearing the pipe's link
// to it is up to the caller.
int32_t gcm_free_pipe_wrap(PIPE_WRAP *wrap)
{
    if (wrap == nullptr || g_gcm == nullptr || g_gcm->pipe_wrap_slab == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return mpool_free_slip(g_gcm->pipe_wrap_slab, wrap);
}

// The resource counterpart of gcm_malloc_pipe_wrap: `wrap` is written only on success, and the new
// wrap is empty and in no list yet.
int32_t gcm_malloc_res_wrap(RES_WRAP **wrap)
{
    if (wrap == nullptr || g_gcm == nullptr || g_gcm->res_wrap_slab == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    void *block = nullptr;
    int32_t rc = mpool_get_slip(g_gcm->res_wrap_slab, &block);
    if (rc != SUCCESS)
        return rc;
    *wrap = static_cast<RES_WRAP *>(block);
    **wrap = RES_WRAP{nullptr, 0};
    return SUCCESS;
}

// As with pipe wraps, the list node and the resource's link have to be handled by the caller.
int32_t gcm_free_res_wrap(RES_WRAP *wrap)
{
    if (wrap == nullptr || g_gcm == nullptr || g_gcm->res_wrap_slab == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return mpool_free_slip(g_gcm->res_wrap_slab, wrap);
}

// ---- Registration ----

int32_t gcm_register_connect_manager(CONNECT_MANAGER *manager)
{
    if (g_gcm == nullptr || manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Each manager starts outside the global budget. gcm_check_cm_level admits it once its test
    // time has passed.
    manager->global_level = GCM_LEVEL_NOT_ADMITTED;
    int32_t rc = list_push(&g_gcm->connect_managers, manager);
    if (rc != SUCCESS)
        return rc;
    // Recalculated at once because one more manager makes each share smaller: with 100 pipes,
    // going from 4 to 5 managers lowers the share from 25 to 20.
    return gcm_calc_global_connect_level();
}

int32_t gcm_unregister_connect_manager(CONNECT_MANAGER *manager)
{
    if (g_gcm == nullptr || manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // A manager that is not listed is no error. The shares are not recalculated here; the next
    // dispatch does that. The pipe count is not touched either, since it is lowered pipe by pipe
    // in gcm_unregister_pipe.
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *listed, LIST_NODE *node) {
        if (listed == manager)
            list_erase(&g_gcm->connect_managers, node);
    });
    return SUCCESS;
}

int32_t gcm_register_pipe(CONNECT_MANAGER *manager, DATA_PIPE *)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Pipes of a manager still in its test time are not counted here. gcm_check_cm_level counts
    // them all in one go when it admits the manager.
    if (strategy_on() && is_admitted(manager))
        ++g_gcm->pipe_num;
    return SUCCESS;
}

int32_t gcm_unregister_pipe(CONNECT_MANAGER *manager, DATA_PIPE *)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Uses the same condition as gcm_register_pipe so that the count balances; the extra test
    // keeps it from wrapping below 0.
    if (strategy_on() && is_admitted(manager) && g_gcm->pipe_num > 0)
        --g_gcm->pipe_num;
    return SUCCESS;
}

int32_t gcm_register_working_pipe(CONNECT_MANAGER *manager, DATA_PIPE *pipe)
{
    if (manager == nullptr || pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // These cases succeed without a wrap, so callers need not know whether the global strategy is
    // on. A pipe that already has a wrap keeps it, which makes repeated calls harmless.
    if (!strategy_on() || !is_admitted(manager) || pipe->pipe_wrap != nullptr)
        return SUCCESS;
    PIPE_WRAP *wrap = nullptr;
    int32_t rc = gcm_malloc_pipe_wrap(&wrap);
    if (rc != SUCCESS)
        return rc;
    wrap->pipe = pipe;
    rc = list_push(&g_gcm->pipe_wraps, wrap);
    if (rc != SUCCESS) {
        gcm_free_pipe_wrap(wrap);
        return rc;
    }
    // Linked only after the push has succeeded, so the error path above can free the wrap without
    // leaving the pipe pointing at it.
    pipe->pipe_wrap = wrap;
    return SUCCESS;
}

int32_t gcm_register_candidate_res(CONNECT_MANAGER *manager, RESOURCE *resource)
{
    if (manager == nullptr || resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // A resource already wrapped keeps its one wrap: a second would be lost
    // to the resource and never marked gone when the resource is destroyed.
    if (!strategy_on() || !is_admitted(manager) || resource->res_wrap != nullptr)
        return SUCCESS;
    RES_WRAP *wrap = nullptr;
    int32_t rc = gcm_malloc_res_wrap(&wrap);
    if (rc != SUCCESS)
        return rc;
    wrap->resource = resource;
    rc = list_push(&g_gcm->res_wraps, wrap);
    if (rc != SUCCESS) {
        gcm_free_res_wrap(wrap);
        return rc;
    }
    // As with pipes, the link is made last; until then a failure leaves the resource unwrapped.
    resource->res_wrap = wrap;
    return SUCCESS;
}

// ---- Resource count ----

int32_t gcm_is_need_more_res()
{
    // Strictly below the maximum: with a maximum of 100, the answer is 1 at 99 and 0 at 100.
    // Without an instance no more resources are wanted.
    return g_gcm != nullptr && g_gcm->res_num < cm_max_res_num() ? 1 : 0;
}

int32_t gcm_add_res_num()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    ++g_gcm->res_num;
    return SUCCESS;
}

int32_t gcm_sub_res_num()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Extra calls stop at 0; a wrapped count would make gcm_is_need_more_res refuse everything.
    if (g_gcm->res_num > 0)
        --g_gcm->res_num;
    return SUCCESS;
}

int32_t gcm_set_max_pipe_num(uint32_t limit)
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    g_gcm->max_pipe_num = limit;
    settings_set_int_item("connect_manager.global_max_pipe_num", int32_t(limit));
    // The test number has to stay below the limit. With a limit of 30 and a test number of 40 it
    // becomes 10; with a limit of 60 and a test number of 40 it stays. Raising the limit later
    // does not bring back a lowered test number.
    if (limit <= g_gcm->test_pipe_num)
        g_gcm->test_pipe_num = limit / 3;
    // Always follows the limit, unlike the test number. Limits below 3 give 0.
    g_gcm->max_filter_pipe_num = limit / 3;
    return SUCCESS;
}

// ---- Pause and resume ----

int32_t pause_global_pipes()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (g_paused != 0)
        return SUCCESS;
    // Server pipes to local hosts survive, peer pipes never do. The connecting lists pass true so
    // that their resources' connecting counts are lowered as well.
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        pause_pipe_list(manager, &manager->working_server_pipes, false, true);
        pause_pipe_list(manager, &manager->connecting_server_pipes, true, true);
        pause_pipe_list(manager, &manager->working_peer_pipes, false, false);
        pause_pipe_list(manager, &manager->connecting_peer_pipes, true, false);
        cm_destroy_all_cdn_pipes(manager);
        // Has to follow the destruction above, because only resources without any pipe left are
        // moved.
        return_using_resources(&manager->using_server_res, &manager->candidate_server_res);
        return_using_resources(&manager->using_peer_res, &manager->candidate_peer_res);
    });
    g_paused = 1;
    return SUCCESS;
}

int32_t resume_global_pipes()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (g_paused == 0)
        return SUCCESS;
    // Cleared before the walk, because the connect passes read the flag and pipes are to be
    // created again right away.
    g_paused = 0;
    // The result for each manager is ignored, so one that cannot create pipes does not hold up the
    // others.
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers,
                              [&](CONNECT_MANAGER *manager, LIST_NODE *) { cm_create_pipes(manager); });
    return SUCCESS;
}

int32_t is_pause_global_pipes() { return g_paused != 0 ? 1 : 0; }

// ---- Global dispatch ----

int32_t gcm_do_connect_dispatch()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (g_paused != 0 || g_gcm->is_use_global_strategy == 0)
        return SUCCESS;
    ++g_gcm->tick_counter;
    // At least 1, since the period is used as a divisor below.
    const uint32_t period = std::max<uint32_t>(cm_global_dispatch_period(), 1);
    // Runs once per period, in its middle: with a period of 10 at ticks 5, 15, 25, and with a
    // period of 1 at every tick.
    if (g_gcm->tick_counter % period != period / 2)
        return SUCCESS;
    // The order of the steps matters. The status gives the speeds that the levels are judged by,
    // the levels reset the pipe budget, the filter frees pipes, and the selection shares out what
    // is then available. An error ends the round before any pipes are created.
    int32_t rc = gcm_update_connect_status();
    if (rc == SUCCESS)
        rc = gcm_calc_global_connect_level();
    if (rc == SUCCESS)
        rc = gcm_filter_low_speed_pipe();
    if (rc == SUCCESS)
        rc = gcm_select_pipe_to_create();
    if (rc != SUCCESS)
        return rc;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        // After the first error the remaining managers are skipped and that error is returned.
        if (rc == SUCCESS && is_admitted(manager))
            rc = gcm_create_manager_pipes(manager);
    });
    return rc;
}

int32_t gcm_check_cm_level()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const uint32_t now = asyn_frame_now_ms();
    const uint32_t test_time = cm_global_task_test_time();
    int32_t rc = SUCCESS;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        if (rc != SUCCESS || manager->global_level != GCM_LEVEL_NOT_ADMITTED)
            return;
        // Read as a signed value, a start time ahead of the clock gives a negative age, and the
        // manager simply stays in its test time.
        const uint32_t age = now - manager->start_time;
        if (int32_t(age) < 0 || age < test_time)
            return;
        // Must be raised before the registrations below, which ignore managers that are not
        // admitted.
        manager->global_level = GCM_LEVEL_ADMITTED;
        // Connecting pipes only count towards the budget. They get no wrap, so the global filter
        // does not judge them.
        for (LIST *pipes : {&manager->connecting_server_pipes, &manager->connecting_peer_pipes})
            for_each<DATA_PIPE>(pipes, [&](DATA_PIPE *pipe, LIST_NODE *) { gcm_register_pipe(manager, pipe); });
        for (LIST *pipes : {&manager->working_server_pipes, &manager->working_peer_pipes}) {
            for_each<DATA_PIPE>(pipes, [&](DATA_PIPE *pipe, LIST_NODE *) {
                // Counted even after a wrap has failed, so the pipe count covers all the manager's
                // pipes in these lists.
                gcm_register_pipe(manager, pipe);
                if (rc == SUCCESS)
                    rc = gcm_register_working_pipe(manager, pipe);
            });
        }
        // Candidates get wraps so that they can be ranked across tasks. Idle and retry resources
        // are not wrapped; they are shared out by number.
        for (LIST *resources : {&manager->candidate_server_res, &manager->candidate_peer_res}) {
            for_each<RESOURCE>(resources, [&](RESOURCE *resource, LIST_NODE *) {
                if (rc == SUCCESS)
                    rc = gcm_register_candidate_res(manager, resource);
            });
        }
    });
    return rc;
}

int32_t gcm_update_connect_status()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Managers admitted here already take part in the totals below.
    int32_t rc = gcm_check_cm_level();
    if (rc != SUCCESS)
        return rc;
    uint32_t total = 0;
    uint32_t admitted = 0;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        // Reset for every manager, admitted or not, so that no allowance from an earlier round is
        // spent again.
        manager->global_idle_assign = 0;
        manager->global_retry_assign = 0;
        if (rc != SUCCESS || !is_admitted(manager))
            return;
        // Called before manager_speed so that the sum uses refreshed speeds.
        rc = cm_update_connect_status(manager);
        total += manager_speed(manager);
        ++admitted;
    });
    // On an error the totals of the last complete round stay in force.
    if (rc != SUCCESS)
        return rc;
    g_gcm->filter.total_speed = total;
    g_gcm->admitted_num = admitted;
    // Counts rounds in a row without any speed; a single round with traffic sets it back to 0.
    if (total == 0)
        ++g_gcm->idle_ticks;
    else
        g_gcm->idle_ticks = 0;
    return SUCCESS;
}

int32_t gcm_calc_global_connect_level()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const uint32_t managers = list_size(&g_gcm->connect_managers);
    // Also keeps the share below from being divided by zero managers.
    if (managers == 0 || g_gcm->is_use_global_strategy == 0)
        return SUCCESS;
    // The budget starts from the full limit each time. Shares of managers in their test time are
    // taken off here, and later steps take off the rest.
    g_gcm->available_pipe_num = g_gcm->max_pipe_num;
    const uint64_t average = g_gcm->admitted_num != 0 ? g_gcm->filter.total_speed / g_gcm->admitted_num : 0;
    const uint32_t fair = g_gcm->max_pipe_num / managers;
    // The band around the average that still counts as normal. With an average of 200 and a ratio
    // of 20 the margin is 40: above 240 is fast, below 160 is slow, and exactly 160 or 240 is
    // normal.
    const uint64_t margin = average * cm_global_normal_speed_ratio() / 100;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        if (manager->global_level == GCM_LEVEL_NOT_ADMITTED) {
            // Sets the limits in the shared settings block, not in this manager. With 100 pipes
            // and 4 managers, one of them in its test time, the limit becomes 25 and 75 pipes
            // remain for global dispatch.
            cm_set_normal_dispatch_pipe(fair);
            g_gcm->available_pipe_num -= std::min(fair, g_gcm->available_pipe_num);
            return;
        }
        const uint64_t speed = manager_speed(manager);
        if (speed > average + margin)
            manager->global_level = GCM_LEVEL_FAST;
        else if (speed + margin < average)
            manager->global_level = GCM_LEVEL_SLOW;
        else
            manager->global_level = GCM_LEVEL_NORMAL;
    });
    return SUCCESS;
}

// Closing slow pipes pays only when some other resource could take their place, be it a wrapped
// candidate or an idle or retry resource of any manager.
int32_t gcm_is_need_filter()
{
    if (g_gcm == nullptr)
        return 0;
    if (list_size(&g_gcm->res_wraps) != 0)
        return 1;
    int32_t need = 0;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        if (list_size(&manager->idle_server_res) + list_size(&manager->idle_peer_res) +
                list_size(&manager->retry_server_res) + list_size(&manager->retry_peer_res) !=
            0)
            need = 1;
    });
    return need;
}

int32_t gcm_filter_low_speed_pipe()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (gcm_is_need_filter() == 0)
        return SUCCESS;
    // The total is passed back in unchanged; the call is needed for the speed line and the time
    // that belong to it.
    int32_t rc = cm_init_filter_para(&g_gcm->filter, g_gcm->filter.total_speed);
    if (rc == SUCCESS)
        rc = gcm_order_global_using_pipes(&g_gcm->pipe_wraps);
    // Only marks pipes, working on the order made just before. Closing them is left to
    // gcm_filter_pipes, which knows the lists each pipe and resource is in.
    if (rc == SUCCESS)
        rc = gcm_do_global_filter_dispatch(&g_gcm->filter, &g_gcm->pipe_wraps, &g_gcm->connect_managers,
                                           g_gcm->pipe_num);
    if (rc != SUCCESS)
        return rc;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        if (rc == SUCCESS && is_admitted(manager))
            rc = gcm_filter_pipes(manager);
    });
    return rc;
}

int32_t gcm_filter_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // One count for both lists, so the lower limit protects the manager's working pipes as a
    // whole. Servers are walked first, and peers can lose only what is then still above the limit.
    uint32_t n = list_size(&manager->working_server_pipes) + list_size(&manager->working_peer_pipes);
    const uint32_t low_limit = cm_global_pipes_num_low_limit();
    int32_t rc = SUCCESS;
    auto walk = [&](LIST *pipes, LIST *using_list, LIST *candidate_list) {
        bool stopped = false;
        for_each<DATA_PIPE>(pipes, [&](DATA_PIPE *pipe, LIST_NODE *node) {
            // With 12 pipes, a limit of 10 and 3 marked ones, two are closed and the third stays
            // open.
            if (stopped || n <= low_limit) {
                stopped = true;
                return;
            }
            if (pipe->low_speed_mark == 0)
                return;
            // Fetched before the pipe is destroyed, as it is needed afterwards.
            RESOURCE *resource = pipe->resource;
            cm_destroy_pipe(manager, pipe);
            list_erase(pipes, node);
            --n;
            // A resource with another pipe stays in the using list. One without goes back to the
            // candidates and gets a wrap, so the selection later in the same round can already
            // consider it.
            if (resource != nullptr && resource->pipe_count == 0) {
                cm_move_resource(using_list, candidate_list, resource);
                int32_t registered = gcm_register_candidate_res(manager, resource);
                // Keeps the first error but goes on closing, so a failed wrap does not leave
                // marked pipes open.
                if (rc == SUCCESS)
                    rc = registered;
            }
        });
    };
    walk(&manager->working_server_pipes, &manager->using_server_res, &manager->candidate_server_res);
    walk(&manager->working_peer_pipes, &manager->using_peer_res, &manager->candidate_peer_res);
    return rc;
}

int32_t gcm_select_pipe_to_create()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    GLOBAL_CONNECT_MANAGER *gcm = g_gcm;
    // Already over the budget: nothing is assigned and the round counter does not advance. This
    // also keeps the subtraction below from wrapping.
    if (gcm->pipe_num > gcm->available_pipe_num)
        return SUCCESS;
    gcm->available_pipe_num -= gcm->pipe_num;
    // In most rounds the budget is raised to the test number before idle resources are served, so
    // they may use it all. In every sixth round it is raised afterwards, which leaves room for the
    // others. With 2 available, a test number of 10 and plenty of idle resources, a normal round
    // gives idle 10 and the rest nothing; a sixth round gives idle 2 and then 10 to candidates and
    // retries.
    const bool sixth = gcm->select_counter % 6 == 0;
    if (gcm->available_pipe_num < gcm->test_pipe_num && !sixth)
        gcm->available_pipe_num = gcm->test_pipe_num;
    int32_t rc = gcm_set_global_idle_res_num();
    if (rc != SUCCESS)
        return rc;
    if (gcm->available_pipe_num < gcm->test_pipe_num && sixth)
        gcm->available_pipe_num = gcm->test_pipe_num;
    // Held back for retry resources. Of 7 pipes, 3 are kept aside and the candidates may use 4.
    const uint32_t half = gcm->available_pipe_num / 2;
    gcm->available_pipe_num -= half;
    rc = gcm_select_candidate_res_to_create_pipe();
    if (rc != SUCCESS)
        return rc;
    // What the candidates did not use is still in the budget, so it joins the half held back.
    gcm->available_pipe_num += half;
    rc = gcm_set_global_retry_res_num();
    if (rc == SUCCESS)
        rc = gcm_select_candidate_res_to_create_pipe();
    ++gcm->select_counter;
    return rc;
}

int32_t gcm_set_global_idle_res_num()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Counts the admitted managers still to be served, and so is the divisor for the next share.
    uint32_t remaining = 0;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        if (is_admitted(manager))
            ++remaining;
    });
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        if (!is_admitted(manager) || remaining == 0 || g_gcm->available_pipe_num == 0)
            return;
        const uint32_t idle = list_size(&manager->idle_server_res) + list_size(&manager->idle_peer_res);
        // The share is worked out anew for each manager, so what one cannot use passes to those
        // after it. With 10 pipes and three managers having 1, 20 and 20 idle resources, the
        // assignments are 1, then 9 / 2 = 4, then 5.
        const uint32_t assign = std::min(g_gcm->available_pipe_num / remaining, idle);
        manager->global_idle_assign = assign;
        g_gcm->available_pipe_num -= assign;
        --remaining;
    });
    return SUCCESS;
}

int32_t gcm_select_candidate_res_to_create_pipe()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Sorted by highest speed first, so a small budget goes to the resources that have been
    // fastest.
    int32_t rc = gcm_order_global_candidate_res(&g_gcm->res_wraps);
    if (rc != SUCCESS)
        return rc;
    for_each<RES_WRAP>(&g_gcm->res_wraps, [&](RES_WRAP *wrap, LIST_NODE *node) {
        if (g_gcm->available_pipe_num == 0)
            return;
        // A wrap without a living resource is dropped at no cost to the budget.
        if (wrap->is_gone != 0 || wrap->resource == nullptr) {
            list_erase(&g_gcm->res_wraps, node);
            gcm_free_res_wrap(wrap);
            return;
        }
        // Only marks the resource; create_selected opens the pipe when its manager's turn comes.
        // The link is cleared because the wrap is freed below, and the resource can then be
        // wrapped again. Wraps not reached stay in the list for a later selection.
        wrap->resource->global_selected = 1;
        wrap->resource->res_wrap = nullptr;
        --g_gcm->available_pipe_num;
        list_erase(&g_gcm->res_wraps, node);
        gcm_free_res_wrap(wrap);
    });
    return SUCCESS;
}

int32_t gcm_set_retry_res_assign_num(uint32_t level)
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    uint32_t count = 0;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        if (manager->global_level == level)
            ++count;
    });
    if (count == 0)
        return SUCCESS;
    // Fixed for the whole level, unlike the idle shares. With 7 pipes and 3 managers each gets at
    // most 2, and the rest stays in the budget for the next level.
    const uint32_t share = g_gcm->available_pipe_num / count;
    for_each<CONNECT_MANAGER>(&g_gcm->connect_managers, [&](CONNECT_MANAGER *manager, LIST_NODE *) {
        if (manager->global_level != level || g_gcm->available_pipe_num == 0)
            return;
        const uint32_t retry = list_size(&manager->retry_server_res) + list_size(&manager->retry_peer_res);
        const uint32_t assign = std::min({share, retry, g_gcm->available_pipe_num});
        manager->global_retry_assign = assign;
        g_gcm->available_pipe_num -= assign;
    });
    return SUCCESS;
}

int32_t gcm_set_global_retry_res_num()
{
    if (g_gcm == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Faster managers are served first, so slow ones get retries only from what is left over.
    for (uint32_t level : {GCM_LEVEL_FAST, GCM_LEVEL_NORMAL, GCM_LEVEL_SLOW}) {
        if (g_gcm->available_pipe_num == 0)
            break;
        int32_t rc = gcm_set_retry_res_assign_num(level);
        if (rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

int32_t gcm_create_manager_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (manager->is_paused != 0)
        return SUCCESS;
    // With more idle servers than peers, servers go first in this pass. Otherwise the order
    // alternates from pass to pass through the counter raised at the end.
    if (list_size(&manager->idle_server_res) > list_size(&manager->idle_peer_res))
        manager->res_type_switch = 0;
    // Each step spends its own allowance: the idle number, the marks on candidates, then the retry
    // number.
    int32_t rc = gcm_create_pipes_from_idle_res(manager);
    if (rc == SUCCESS)
        rc = gcm_create_pipes_from_candidate_res(manager);
    if (rc == SUCCESS)
        rc = gcm_create_pipes_from_retry_res(manager);
    // Raised even after an error, so the other kind gets its turn next time.
    ++manager->res_type_switch;
    return rc;
}

int32_t gcm_create_pipes_from_idle_res(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // One allowance for both kinds: whichever goes first can use it up. create_from_list never
    // creates more than it is asked for, so the subtraction cannot go below 0.
    uint32_t wanted = manager->global_idle_assign;
    auto servers = [&]() {
        wanted -= create_from_list(manager, &manager->idle_server_res, &manager->using_server_res,
                                   &manager->discard_server_res, false, wanted, false);
    };
    auto peers = [&]() {
        wanted -= create_from_list(manager, &manager->idle_peer_res, &manager->using_peer_res,
                                   &manager->discard_peer_res, true, wanted, false);
    };
    if (manager->res_type_switch % 2 == 0) {
        servers();
        peers();
    } else {
        peers();
        servers();
    }
    // Failed resources have gone to the discard lists, so they are not reported as an error.
    return SUCCESS;
}

int32_t gcm_create_pipes_from_candidate_server_res_list(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return create_selected(manager, &manager->candidate_server_res, &manager->using_server_res, false);
}

int32_t gcm_create_pipes_from_candidate_peer_res_list(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return create_selected(manager, &manager->candidate_peer_res, &manager->using_peer_res, true);
}

int32_t gcm_create_pipes_from_candidate_res(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int32_t rc = SUCCESS;
    // The same parity as for idle resources decides who goes first. If the first list ends in an
    // error, the second is not tried in this pass and its marks remain.
    if (manager->res_type_switch % 2 == 0) {
        rc = gcm_create_pipes_from_candidate_server_res_list(manager);
        if (rc == SUCCESS)
            rc = gcm_create_pipes_from_candidate_peer_res_list(manager);
    } else {
        rc = gcm_create_pipes_from_candidate_peer_res_list(manager);
        if (rc == SUCCESS)
            rc = gcm_create_pipes_from_candidate_server_res_list(manager);
    }
    return rc;
}

int32_t gcm_create_pipes_from_retry_res(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    uint32_t wanted = manager->global_retry_assign;
    auto servers = [&]() {
        // The last argument makes each resource wait out its retry interval. One that is not yet
        // due stays in the retry list and uses none of the allowance.
        wanted -= create_from_list(manager, &manager->retry_server_res, &manager->using_server_res,
                                   &manager->discard_server_res, false, wanted, true);
    };
    auto peers = [&]() {
        wanted -= create_from_list(manager, &manager->retry_peer_res, &manager->using_peer_res,
                                   &manager->discard_peer_res, true, wanted, true);
    };
    if (manager->res_type_switch % 2 == 0) {
        servers();
        peers();
    } else {
        peers();
        servers();
    }
    return SUCCESS;
}
