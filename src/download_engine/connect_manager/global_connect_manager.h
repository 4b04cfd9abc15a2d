// The global connect manager: one per engine, above every task's connect
// manager.
//
// It always counts the resources of all tasks (gcm_is_need_more_res), keeps
// the list of all connect managers, and pauses and resumes the pipes of
// every task at once (pause_global_pipes, resume_global_pipes). When the
// global strategy is on ("connect_manager.is_use_global_strategy") it also
// shares one pipe budget among the tasks: it admits a task after a test
// time, grades admitted tasks by speed, closes their slowest pipes through
// the global filter and decides how many idle, candidate and retry resources
// of each task become pipes. The engine forces the strategy off, so by
// default the global dispatch does nothing.
//
// The filter record (FILTER_MANAGER), the ordering of the wrap lists
// (gcm_order_global_using_pipes, gcm_order_global_candidate_res) and the
// global filter (gcm_do_global_filter_dispatch) live with the connect
// manager settings (connect_manager_setting.h).
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "common/common/list.h"
#include "download_engine/connect_manager/connect_manager_setting.h"

struct CONNECT_MANAGER;
struct DATA_PIPE;
struct RESOURCE;
struct SLAB;

// ---- Records ----

// The global record of a working pipe of an admitted task. When the pipe is
// destroyed while the wrap exists, gone is set and the wrap stays listed
// until the next ordering drops it.
struct PIPE_WRAP {
    DATA_PIPE *pipe;
    uint32_t is_gone;
};

// The global record of a candidate resource of an admitted task.
struct RES_WRAP {
    RESOURCE *resource;
    uint32_t is_gone;
};

// Wraps per slab block.
constexpr uint32_t GCM_WRAP_SLAB_COUNT = 50;

// Task levels (the connect manager's global level).
constexpr uint32_t GCM_LEVEL_NOT_ADMITTED = 0;
constexpr uint32_t GCM_LEVEL_ADMITTED = 1;
constexpr uint32_t GCM_LEVEL_SLOW = 2;
constexpr uint32_t GCM_LEVEL_NORMAL = 3;
constexpr uint32_t GCM_LEVEL_FAST = 4;

struct GLOBAL_CONNECT_MANAGER {
    uint32_t max_pipe_num;             // connect_manager.global_max_pipe_num
    uint32_t test_pipe_num;            // connect_manager.global_test_speed_pipe_num
    uint32_t max_filter_pipe_num;      // connect_manager.global_max_filter_pipe_num
    uint32_t pipe_num;                 // pipes of admitted tasks (strategy on)
    uint32_t available_pipe_num;       // working budget of a global dispatch
    uint32_t max_connecting_pipe_num;  // kept, not read
    LIST connect_managers;             // CONNECT_MANAGER*, in registration order
    LIST pipe_wraps;                   // PIPE_WRAP* of working pipes of admitted tasks
    LIST res_wraps;                    // RES_WRAP* of candidate resources of admitted tasks
    uint32_t is_use_global_strategy;
    FILTER_MANAGER filter;             // total speed of admitted tasks, speed line, time
    uint32_t idle_ticks;               // consecutive updates with total speed 0
    uint32_t admitted_num;             // tasks taking part in global dispatch
    uint32_t select_counter;           // global selections so far
    uint32_t tick_counter;             // calls of the global dispatch
    uint32_t res_num;                  // resources of all managers (CDN excluded)
    SLAB *pipe_wrap_slab;
    SLAB *res_wrap_slab;
};

// ---- Life cycle (init_connect_manager_module / uninit_connect_manager_module) ----

// Allocates the record, takes the settings block's values, clears the
// paused flag and creates the wrap slabs. A second call keeps the record.
int32_t gcm_init_struct();
// Frees every listed wrap, destroys the slabs and frees the record.
int32_t gcm_uninit_struct();
// The record, null outside init/uninit.
GLOBAL_CONNECT_MANAGER *gcm_get_ptr();
uint32_t gcm_is_global_strategy();

// ---- Wrap slabs ----
int32_t init_pipe_wrap_slabs();
int32_t uninit_pipe_wrap_slabs();
int32_t init_res_wrap_slabs();
int32_t uninit_res_wrap_slabs();
int32_t gcm_malloc_pipe_wrap(PIPE_WRAP **wrap);
int32_t gcm_free_pipe_wrap(PIPE_WRAP *wrap);
int32_t gcm_malloc_res_wrap(RES_WRAP **wrap);
int32_t gcm_free_res_wrap(RES_WRAP *wrap);

// ---- Registration (called by the connect manager) ----

// Level 0, appended, levels recomputed.
int32_t gcm_register_connect_manager(CONNECT_MANAGER *manager);
int32_t gcm_unregister_connect_manager(CONNECT_MANAGER *manager);
// Pipe count up or down (never below 0) while the strategy is on and the
// manager is admitted.
int32_t gcm_register_pipe(CONNECT_MANAGER *manager, DATA_PIPE *pipe);
int32_t gcm_unregister_pipe(CONNECT_MANAGER *manager, DATA_PIPE *pipe);
// Wraps a working pipe (strategy on, admitted, pipe not yet wrapped).
int32_t gcm_register_working_pipe(CONNECT_MANAGER *manager, DATA_PIPE *pipe);
// Wraps a candidate resource (strategy on, admitted).
int32_t gcm_register_candidate_res(CONNECT_MANAGER *manager, RESOURCE *resource);

// ---- Resource count ----
// 1 while the resources of all tasks stay below connect_manager.max_res_num.
int32_t gcm_is_need_more_res();
int32_t gcm_add_res_num();
int32_t gcm_sub_res_num();

// Global pipe limit, written back to the store; test pipes become limit / 3
// when the limit is not above them; filter pipes limit / 3.
int32_t gcm_set_max_pipe_num(uint32_t limit);

// ---- Pause and resume of every task's pipes ----
// Destroys every pipe but HTTP pipes to hosts on the local network, and
// every CDN pipe; using resources go back to the candidate lists.
int32_t pause_global_pipes();
// Clears the flag and runs a connect pass on every manager.
int32_t resume_global_pipes();
// 1 while paused.
int32_t is_pause_global_pipes();

// ---- Global dispatch ----
// One tick (the task table's update calls it through
// cm_do_global_connect_dispatch).
int32_t gcm_do_connect_dispatch();
int32_t gcm_update_connect_status();
int32_t gcm_check_cm_level();
int32_t gcm_calc_global_connect_level();
int32_t gcm_is_need_filter();
int32_t gcm_filter_low_speed_pipe();
int32_t gcm_filter_pipes(CONNECT_MANAGER *manager);
int32_t gcm_select_pipe_to_create();
int32_t gcm_set_global_idle_res_num();
int32_t gcm_select_candidate_res_to_create_pipe();
int32_t gcm_set_global_retry_res_num();
int32_t gcm_set_retry_res_assign_num(uint32_t level);
int32_t gcm_create_manager_pipes(CONNECT_MANAGER *manager);
int32_t gcm_create_pipes_from_idle_res(CONNECT_MANAGER *manager);
int32_t gcm_create_pipes_from_candidate_res(CONNECT_MANAGER *manager);
int32_t gcm_create_pipes_from_candidate_server_res_list(CONNECT_MANAGER *manager);
int32_t gcm_create_pipes_from_candidate_peer_res_list(CONNECT_MANAGER *manager);
int32_t gcm_create_pipes_from_retry_res(CONNECT_MANAGER *manager);
