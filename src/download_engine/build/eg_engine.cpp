/*
 * Starts and stops the engine's modules on behalf of the frame. tm_init brings up message posting,
 * the basic modules, the sub-modules, the three single modules and last the task manager; the
 * first failure that counts undoes what already runs. Each start passes through start_module,
 * which records success in g_eg_engine_started, and each stop through stop_module, which acts only
 * on a recorded start. tm_uninit releases the task manager first and then goes through the same
 * stop path, so a module outlives those started after it.
 */
#include "download_engine/build/eg_engine.h"

#include <array>
#include <atomic>
#include <cstddef>

#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/build/tm_post.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/data_manager/file_manager.h"
#include "download_engine/dispatcher/dispatcher_seam.h"
#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/http_data_pipe/mini_http.h"
#include "download_engine/http_server/lan_search.h"
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/proxy_http_server/proxy_http_server.h"
#include "download_engine/reporter/reporter.h"
#include "download_engine/res_query/res_query.h"
#include "download_engine/socket_proxy/cmd_proxy.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/task_manager/task_manager.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"

namespace {

// name is the text the module hook receives; init and uninit take no arguments, and init answers
// SUCCESS or an error code.
struct Module {
    const char *name;
    int32_t (*init)();
    int32_t (*uninit)();
};

// Basic modules, in start order.
constexpr std::array<Module, 7> kBasicModules{{
    {"settings store", settings_initialize, settings_uninitialize},
    {"range lists", init_range_module, uninit_range_module},
    {"dispatcher", init_dispatcher_module, uninit_dispatcher_module},
    {"connect manager", init_connect_manager_module, uninit_connect_manager_module},
    {"data manager", init_data_manager_module, uninit_data_manager_module},
    {"file manager", init_file_manager_module, uninit_file_manager_module},
    {"socket proxy", init_socket_proxy_module, uninit_socket_proxy_module},
}};

// Sub-modules, in start order.
constexpr std::array<Module, 8> kSubModules{{
    {"peer module", init_p2p_module, uninit_p2p_module},
    {"resource queries", init_res_query_module, uninit_res_query_module},
    {"transfer layer", init_ptl_modular, uninit_ptl_modular},
    {"HTTP pipes", init_http_pipe_module, uninit_http_pipe_module},
    {"FTP pipes", init_ftp_pipe_module, uninit_ftp_pipe_module},
    {"reporter", init_reporter_module, uninit_reporter_module},
    {"P2SP task module", init_p2sp_task_module, uninit_p2sp_task_module},
    {"mini HTTP client", init_mini_http, uninit_mini_http},
}};

// These three stand outside the arrays because their failures are treated differently: a failing
// proxy server is tolerated, while the other two end the start-up.
constexpr Module kVodModule{"VOD data manager", init_vod_data_manager_module, uninit_vod_data_manager_module};
constexpr Module kProxyServerModule{"proxy HTTP server", init_proxy_http_server_module,
                                    uninit_proxy_http_server_module};
constexpr Module kCmdProxyModule{"command proxy", init_cmd_proxy_module, uninit_cmd_proxy_module};

// Atomic because the hook may be set from another thread than the one that starts and stops the
// modules.
std::atomic<TM_MODULE_HOOK> g_module_hook{nullptr};

// Which modules run, so that each is stopped once and only when it started.
// Engine thread only.
struct EgEngineStarted {
    std::array<bool, kBasicModules.size()> basic{};
    std::array<bool, kSubModules.size()> sub{};
    bool vod = false;
    bool proxy_server = false;
    bool cmd_proxy = false;
    // Message posting is no Module entry, so the hook never hears of it; this flag alone tells
    // stop_all to undo it.
    bool post = false;
};
EgEngineStarted g_eg_engine_started;
// Set when the engine thread's start-up succeeded, cleared by its stop.
bool g_engine_up = false;

// A refusal by the hook returns before init and leaves *started as it was, which is false after
// the reset in tm_init. When init itself fails, *started becomes false too, so uninit will not run
// for a module whose init failed.
int32_t start_module(const Module &module, bool *started)
{
    // Loaded once into a local, so a hook removed between the test and the call cannot turn into a
    // call through null.
    if (TM_MODULE_HOOK hook = g_module_hook.load(); hook != nullptr) {
        const int32_t refused = hook(module.name, 1);
        if (refused != SUCCESS)
            return refused;
    }
    const int32_t rc = module.init();
    *started = rc == SUCCESS;
    return rc;
}

void stop_module(const Module &module, bool *started)
{
    if (!*started)
        return;
    // The hook's answer counts only for a start; a stop goes ahead whatever it returns.
    if (TM_MODULE_HOOK hook = g_module_hook.load(); hook != nullptr)
        hook(module.name, 0);
    module.uninit();
    *started = false;
}

// Stops at the first failure without undoing the modules before it. Their flags stay set, and
// tm_init's call of stop_all takes them down.
template <size_t N>
int32_t start_group(const std::array<Module, N> &modules, std::array<bool, N> *started)
{
    for (size_t i = 0; i < N; ++i) {
        const int32_t rc = start_module(modules[i], &(*started)[i]);
        if (rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

template <size_t N>
void stop_group(const std::array<Module, N> &modules, std::array<bool, N> *started)
{
    // Counts down with the decrement inside the test, so an unsigned index ends cleanly: for N = 7
    // it visits 6 to 0.
    for (size_t i = N; i-- > 0;)
        stop_module(modules[i], &(*started)[i]);
}

int32_t tm_basic_init() { return start_group(kBasicModules, &g_eg_engine_started.basic); }
void tm_basic_uninit() { stop_group(kBasicModules, &g_eg_engine_started.basic); }
int32_t tm_sub_module_init() { return start_group(kSubModules, &g_eg_engine_started.sub); }
void tm_sub_module_uninit() { stop_group(kSubModules, &g_eg_engine_started.sub); }

void tm_other_module_uninit()
{
    stop_module(kCmdProxyModule, &g_eg_engine_started.cmd_proxy);
    stop_module(kProxyServerModule, &g_eg_engine_started.proxy_server);
    stop_module(kVodModule, &g_eg_engine_started.vod);
}

// A failing command proxy already stops its two predecessors here; the later stop_all finds their
// flags cleared and does nothing more for them.
int32_t tm_other_module_init()
{
    int32_t rc = start_module(kVodModule, &g_eg_engine_started.vod);
    if (rc != SUCCESS)
        return rc;
    // The engine runs on without the proxy HTTP server when it cannot start.
    if (start_module(kProxyServerModule, &g_eg_engine_started.proxy_server) != SUCCESS)
        stop_module(kProxyServerModule, &g_eg_engine_started.proxy_server);
    rc = start_module(kCmdProxyModule, &g_eg_engine_started.cmd_proxy);
    if (rc != SUCCESS)
        tm_other_module_uninit();
    return rc;
}

// Works after a partial start as well as a full one, because each step looks at its own flag.
// Posting goes last, as it was the first to come up.
void stop_all()
{
    tm_other_module_uninit();
    tm_sub_module_uninit();
    tm_basic_uninit();
    if (g_eg_engine_started.post) {
        tm_uninit_post_msg();
        g_eg_engine_started.post = false;
    }
}

}  // namespace

void tm_set_module_hook(TM_MODULE_HOOK hook) { g_module_hook.store(hook); }

int32_t tm_init(void *arg)
{
    tm_post_set_engine_thread();
    tm_reset_mini_http_pause_count();
    // Forgets the flags of an earlier run before the first module starts; a stale true would stop
    // a module that this run never started.
    g_eg_engine_started = EgEngineStarted{};
    int32_t rc = tm_init_post_msg();
    g_eg_engine_started.post = rc == SUCCESS;
    if (rc == SUCCESS)
        rc = tm_basic_init();
    if (rc == SUCCESS)
        rc = tm_sub_module_init();
    if (rc == SUCCESS)
        rc = tm_other_module_init();
    if (rc == SUCCESS)
        rc = init_task_manager(static_cast<const EG_PROXY_INFO *>(arg));
    // The task manager comes last in the chain, so when it fails only the modules below it need
    // stopping.
    if (rc != SUCCESS)
        stop_all();
    g_engine_up = rc == SUCCESS;
    return rc;
}

int32_t tm_uninit(void *)
{
    // Tasks that are still in the table are stopped and released here, so
    // that their files are closed and their progress saved before the
    // modules they use go away.
    uninit_task_manager();
    stop_all();
    g_engine_up = false;
    return SUCCESS;
}

void tm_finish_ended_engine()
{
    // The tm_uninit call clears g_engine_up, so after a normal stop, or on a second call, nothing
    // happens here.
    if (g_engine_up)
        tm_uninit(nullptr);
}

int32_t tm_force_close_resource()
{
    force_close_res_query_module_res();
    force_close_report_module_res();
    force_close_ptl_modular_res();
    force_close_http_server_module_res();
    return SUCCESS;
}
