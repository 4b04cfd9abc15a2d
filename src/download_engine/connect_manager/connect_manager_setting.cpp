// The connect manager settings block, the peer and address switches, and
// the task and global low-speed filters.
#include "download_engine/connect_manager/connect_manager_setting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "common/interface/os_socket.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/global_connect_manager.h"
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"

namespace {

// Single settings block behind every getter and setter below. It holds value-initialised fields
// until cm_init_connect_manager_setting fills it, and returns to that state on uninit.
CONNECT_MANAGER_SETTING g_connect_manager_setting_setting{};
// "system.p2p_mode": 2 peers off, 1 peers off unless on Wi-Fi.
uint32_t g_p2p_mode = 0;

// The variable goes in holding the default, and the result of the store call is not looked at, so
// whatever it holds afterwards is the answer. The default survives when the store leaves the
// variable alone.
uint32_t read_int(const char *key, int32_t def)
{
    int32_t value = def;
    settings_get_int_item(key, &value);
    return static_cast<uint32_t>(value);
}

// Same scheme as read_int, but a non-zero value is folded to exactly 1, so the switches can be
// compared with 0 or 1.
uint32_t read_bool(const char *key, int32_t def)
{
    int32_t value = def;
    settings_get_bool_item(key, &value);
    return value != 0 ? 1u : 0u;
}

}  // namespace

// Asks for the network type on every call, so the answer can change while the engine runs. It
// compares type numbers, which makes the numeric order of the types matter.
bool cm_is_slow_network()
{
    return mw_get_net_type() < CM_SLOW_NETWORK_TYPE_LIMIT;
}

// Milliseconds from since to now, correct across a wrap of the 32-bit clock: now 5 and since
// 4294967290 give 11. A since that lies ahead of now gives 0 instead of a huge number. The signed
// step limits the range to 2^31 - 1 ms, about 24.8 days; longer gaps also read as 0.
uint32_t cm_elapsed_ms(uint32_t now, uint32_t since)
{
    const int32_t diff = static_cast<int32_t>(now - since);
    return diff > 0 ? static_cast<uint32_t>(diff) : 0u;
}

// ---- Block life cycle ----------------------------------------------------------------

int32_t cm_init_connect_manager_setting()
{
    // The steps below depend on their order: stored values first, then the low limits derived from
    // them, then the fixed engine limits, then the values for the current network. Each later step
    // overwrites earlier ones, so a new override belongs after the step it must beat.
    CONNECT_MANAGER_SETTING &s = g_connect_manager_setting_setting;
    // Start from a clean block, so that a second init carries nothing over from setters called
    // since the first.
    s = CONNECT_MANAGER_SETTING{};
    s.max_pipe_num = read_int("connect_manager.max_pipe_num", 15);
    s.max_server_pipe_num = read_int("connect_manager.max_server_pipe_num", 15);
    s.max_peer_pipe_num = read_int("connect_manager.max_peer_pipe_num", 15);
    s.max_pipe_num_each_server = read_int("connect_manager.max_pipe_num_each_server", 5);
    s.max_connecting_num = read_int("connect_manager.max_connecting_num", 15);
    s.max_connecting_server_pipe_num = read_int("connect_manager.max_connecting_server_pipe_num", 15);
    s.max_connecting_peer_pipe_num = read_int("connect_manager.max_connecting_peer_pipe_num", 15);
    s.max_res_retry_times = read_int("connect_manager.max_res_retry_times", 3);
    s.retry_res_init_score = read_int("connect_manager.retry_res_init_score", 2000);
    s.retry_res_score_ratio = read_int("connect_manager.retry_res_score_ratio", 2048);
    s.max_orgin_res_retry_times = read_int("connect_manager.max_orgin_res_retry_times", 10);
    s.status_idle_ticks = read_int("connect_manager.status_idle_ticks", 60);
    s.enable_peer_download = read_bool("connect_manager.enable_peer_download", 1);
    s.enable_server_download = read_bool("connect_manager.enable_server_download", 1);
    s.enable_http_download = read_bool("connect_manager.enable_http_download", 1);
    s.enable_ftp_download = read_bool("connect_manager.enable_ftp_download", 1);
    s.enable_p2p_download = read_bool("connect_manager.enable_p2p_download", 1);
    s.enable_bt_download = read_bool("connect_manager.enable_bt_download", 1);
    s.enable_p2p_tcp = read_bool("connect_manager.enable_p2p_tcp", 1);
    s.enable_p2p_same_nat = read_bool("connect_manager.enable_p2p_same_nat", 1);
    s.enable_p2p_tcp_broker = read_bool("connect_manager.enable_p2p_tcp_broker", 1);
    s.enable_p2p_udp_broker = read_bool("connect_manager.enable_p2p_udp_broker", 1);
    s.enable_p2p_udt = read_bool("connect_manager.enable_p2p_udt", 1);
    s.enable_p2p_punch_hole = read_bool("connect_manager.enable_p2p_punch_hole", 1);
    s.is_only_using_origin_server = read_bool("connect_manager.is_only_using_origin_server", 0);
    s.clear_hash_map_speed_ratio = read_int("connect_manager.clear_hash_map_speed_ratio", 4);
    s.clear_hash_map_ticks = read_int("connect_manager.clear_hash_map_ticks", 10);
    s.discard_res_max_use_num = read_int("connect_manager.discard_res_max_use_num", 3);
    s.discard_res_use_limit = read_int("connect_manager.discard_res_use_limit", 10);
    s.filt_max_speed = read_int("connect_manager.filt_max_speed", 10240);
    s.filt_speed = read_int("connect_manager.filt_speed", 40960);
    s.filt_max_speed_time = read_int("connect_manager.filt_max_speed_time", 3);
    s.pipe_speed_test_time = read_int("connect_manager.pipe_speed_test_time", 20000);
    s.pipe_retry_interval = read_int("connect_manager.pipe_retry_interval", 2);
    s.task_speed_filter_ratio = read_int("connect_manager.task_speed_filter_ratio", 90);
    s.pipe_low_speed_filter = read_int("connect_manager.pipe_low_speed_filter", 4096);
    s.pipes_num_low_limit = read_int("connect_manager.pipes_num_low_limit", 5);
    s.need_idle_server_res_num = read_int("connect_manager.need_idle_server_res_num", 25);
    s.need_idle_peer_res_num = read_int("connect_manager.need_idle_peer_res_num", 25);
    s.need_retry_peer_res_num = read_int("connect_manager.need_retry_peer_res_num", 50);
    s.refuse_more_res_speed_limit = read_int("connect_manager.refuse_more_res_speed_limit", 2097152);
    s.global_normal_speed_ratio = read_int("connect_manager.global_normal_speed_ratio", 20);
    s.global_task_test_time = read_int("connect_manager.global_task_test_time", 60000);
    s.global_dispatch_period = read_int("connect_manager.global_dispatch_period", 4);
    s.global_max_pipe_num = read_int("connect_manager.global_max_pipe_num", 64);
    s.global_test_speed_pipe_num = read_int("connect_manager.global_test_speed_pipe_num", 5);
    s.global_max_filter_pipe_num = read_int("connect_manager.global_max_filter_pipe_num", 15);
    s.global_pipes_num_low_limit = read_int("connect_manager.global_pipes_num_low_limit", 2);
    s.global_max_connecting_pipe_num = read_int("connect_manager.global_max_connecting_pipe_num", 10);
    s.is_use_global_strategy = read_bool("connect_manager.is_use_global_strategy", 0);
    s.choke_res_level_standard = read_int("connect_manager.choke_res_level_standard", 8);
    s.choke_res_time_span = read_int("connect_manager.choke_res_time_span", 20000);
    s.choke_res_speed_span = read_int("connect_manager.choke_res_speed_span", 10240);
    s.max_res_num = read_int("connect_manager.max_res_num", 400);
    s.min_res_num = read_int("connect_manager.min_res_num", 20);
    s.excellent_choke_res_speed = read_int("connect_manager.excellent_choke_res_speed", 30720);
    s.magnet_max_pipe_num = read_int("connect_manager.magnet_max_pipe_num", 3);
    // Kept outside the block because it is not a switch of its own: cm_is_enable_p2p_download
    // combines it with enable_p2p_download and the network type.
    g_p2p_mode = read_int("system.p2p_mode", 0);

    // The task filter never cuts below a third of the pipe limits as read.
    s.pipes_num_low_limit =
        std::min({s.pipes_num_low_limit, s.max_pipe_num / 3, s.max_connecting_num / 3});
    s.global_max_filter_pipe_num = std::min(s.global_max_filter_pipe_num, s.global_max_pipe_num / 3);

    // The engine runs every task with six pipes and its own pipe creation,
    // whatever the store says.
    s.max_pipe_num = 6;
    // From here the stored pipe and connecting limits no longer count. They were needed above only
    // for the low limit: with the defaults that is min(5, 15 / 3, 15 / 3) = 5.
    s.max_server_pipe_num = 6;
    s.max_peer_pipe_num = 6;
    s.max_connecting_num = 6;
    s.max_connecting_server_pipe_num = 6;
    s.max_connecting_peer_pipe_num = 6;
    s.is_use_global_strategy = 0;

    // The network is sampled once, here. A later change of network leaves these values as they are
    // until init runs again. Fields that a branch does not name keep what was read from the store.
    if (cm_is_slow_network()) {
        // With these four off, cm_is_enable_peer_res refuses connect types 5, 7, 9 and 11, while
        // types 1 and 3 still follow their stored switches.
        s.enable_p2p_tcp_broker = 0;
        s.enable_p2p_udp_broker = 0;
        s.enable_p2p_udt = 0;
        s.enable_p2p_punch_hole = 0;
        s.global_max_pipe_num = 10;
        s.global_task_test_time = 600000;
        // Milliseconds a pipe must have stayed in its state before either filter judges it: 200
        // seconds here against 8 seconds in the other branch.
        s.pipe_speed_test_time = 200000;
        s.filt_max_speed = 10240;
        // A pipe above this speed is not called slow, so the lower value shields more pipes here.
        // The other branch keeps the stored value, 40960 by default.
        s.filt_speed = 2048;
        s.refuse_more_res_speed_limit = 15360;
        s.excellent_choke_res_speed = 6144;
        s.status_idle_ticks = 9999999;
        // A third of the pipe limit set above, 10 / 3 = 3. The global filter then starts to have a
        // budget from pipe count alone above 10 - 3 = 7 pipes.
        s.global_max_filter_pipe_num = 3;
    } else {
        s.global_max_pipe_num = 64;
        s.pipe_speed_test_time = 8000;
        s.status_idle_ticks = 999999;
        // Again a third of the limit, 64 / 3 = 21, which puts the starting point of the global
        // filter at 64 - 21 = 43 pipes.
        s.global_max_filter_pipe_num = 21;
    }
    s.global_test_speed_pipe_num = 1;
    // Caps the low limit at a third of the six pipes fixed above. The default 5 becomes 2, while a
    // smaller result, such as 1 from a stored pipe limit of 3, is kept.
    s.pipes_num_low_limit = std::min(s.pipes_num_low_limit, 2u);

    // These two are read after the overrides and depend only on the store, not on the network.
    s.is_slow_speed_core = read_bool("connect_manager.is_slow_speed_core", 0);
    s.max_idle_core_ticks = read_int("connect_manager.max_idle_core_ticks", 180);
    return SUCCESS;
}

int32_t cm_uninit_connect_manager_setting()
{
    // Getters stay callable after this, but they return the value-initialised fields and not the
    // defaults that init passes to the store.
    g_connect_manager_setting_setting = CONNECT_MANAGER_SETTING{};
    g_p2p_mode = 0;
    return SUCCESS;
}

const CONNECT_MANAGER_SETTING *cm_get_connect_manager_setting()
{
    // Points at the live block, not at a snapshot: a setter or a new init shows through a pointer
    // obtained earlier. The block is static, so the caller must not free it.
    return &g_connect_manager_setting_setting;
}

// ---- Accessors ------------------------------------------------------------------------

uint32_t cm_max_pipe_num() { return g_connect_manager_setting_setting.max_pipe_num; }
// The getters read the block afresh on each call, so code that needs one steady value over a whole
// pass should fetch it once, as the filters do with the test time.
uint32_t cm_magnet_max_pipe_num() { return g_connect_manager_setting_setting.magnet_max_pipe_num; }
uint32_t cm_max_server_pipe_num() { return g_connect_manager_setting_setting.max_server_pipe_num; }
uint32_t cm_max_peer_pipe_num() { return g_connect_manager_setting_setting.max_peer_pipe_num; }
uint32_t cm_max_pipe_num_each_server() { return g_connect_manager_setting_setting.max_pipe_num_each_server; }
uint32_t cm_max_connecting_pipe_num() { return g_connect_manager_setting_setting.max_connecting_num; }
uint32_t cm_max_connecting_server_pipe_num() { return g_connect_manager_setting_setting.max_connecting_server_pipe_num; }
uint32_t cm_max_connecting_peer_pipe_num() { return g_connect_manager_setting_setting.max_connecting_peer_pipe_num; }
uint32_t cm_max_res_retry_times() { return g_connect_manager_setting_setting.max_res_retry_times; }
uint32_t cm_retry_res_init_score() { return g_connect_manager_setting_setting.retry_res_init_score; }
uint32_t cm_retry_res_score_ratio() { return g_connect_manager_setting_setting.retry_res_score_ratio; }
uint32_t cm_max_orgin_res_retry_times() { return g_connect_manager_setting_setting.max_orgin_res_retry_times; }
uint32_t cm_status_idle_ticks() { return g_connect_manager_setting_setting.status_idle_ticks; }
uint32_t cm_is_enable_peer_download() { return g_connect_manager_setting_setting.enable_peer_download; }
uint32_t cm_is_enable_server_download() { return g_connect_manager_setting_setting.enable_server_download; }
uint32_t cm_is_enable_http_download() { return g_connect_manager_setting_setting.enable_http_download; }
uint32_t cm_is_enable_ftp_download() { return g_connect_manager_setting_setting.enable_ftp_download; }

uint32_t cm_is_enable_p2p_download()
{
    // The stored switch and mode 2 turn peers off whatever the network is, so they are settled
    // before the network type is asked for.
    if (g_connect_manager_setting_setting.enable_p2p_download == 0 || g_p2p_mode == 2)
        return 0;
    // The type is tested as a bit mask and read at call time, so in mode 1 joining or leaving
    // Wi-Fi takes effect without a new init.
    if (g_p2p_mode == 1 && (mw_get_net_type() & MW_NET_TYPE_WIFI) == 0)
        return 0;
    return 1;
}

uint32_t cm_is_enable_p2p_tcp() { return g_connect_manager_setting_setting.enable_p2p_tcp; }
uint32_t cm_is_enable_p2p_same_nat() { return g_connect_manager_setting_setting.enable_p2p_same_nat; }
uint32_t cm_is_enable_p2p_tcp_broker() { return g_connect_manager_setting_setting.enable_p2p_tcp_broker; }
uint32_t cm_is_enable_p2p_udp_broker() { return g_connect_manager_setting_setting.enable_p2p_udp_broker; }
uint32_t cm_is_enable_p2p_udt() { return g_connect_manager_setting_setting.enable_p2p_udt; }
uint32_t cm_is_enable_punch_hole() { return g_connect_manager_setting_setting.enable_p2p_punch_hole; }
uint32_t cm_is_only_using_origin_server() { return g_connect_manager_setting_setting.is_only_using_origin_server; }
uint32_t cm_clear_hash_map_speed_ratio() { return g_connect_manager_setting_setting.clear_hash_map_speed_ratio; }
uint32_t cm_clear_hash_map_ticks() { return g_connect_manager_setting_setting.clear_hash_map_ticks; }
uint32_t cm_discard_res_max_use_num() { return g_connect_manager_setting_setting.discard_res_max_use_num; }
uint32_t cm_discard_res_use_limit() { return g_connect_manager_setting_setting.discard_res_use_limit; }
// This getter and the next two steer cm_is_lower_speed_pipe: the peak that earns a grace, the
// current speed that rules out slowness, and the number of passes the grace lasts.
uint32_t cm_filt_max_speed() { return g_connect_manager_setting_setting.filt_max_speed; }
uint32_t cm_filt_speed() { return g_connect_manager_setting_setting.filt_speed; }
uint32_t cm_filt_max_speed_time() { return g_connect_manager_setting_setting.filt_max_speed_time; }
uint32_t cm_pipe_speed_test_time() { return g_connect_manager_setting_setting.pipe_speed_test_time; }
uint32_t cm_pipe_retry_interval_time() { return g_connect_manager_setting_setting.pipe_retry_interval; }
// A percentage: cm_init_filter_para multiplies the total speed by it and divides by 100.
uint32_t cm_task_speed_filter_ratio() { return g_connect_manager_setting_setting.task_speed_filter_ratio; }
// The task filter stops cutting once the manager has no more pipes than this.
uint32_t cm_pipes_num_low_limit() { return g_connect_manager_setting_setting.pipes_num_low_limit; }
uint32_t cm_global_pipes_num_low_limit() { return g_connect_manager_setting_setting.global_pipes_num_low_limit; }
uint32_t cm_need_idle_server_res_num() { return g_connect_manager_setting_setting.need_idle_server_res_num; }
uint32_t cm_need_idle_peer_res_num() { return g_connect_manager_setting_setting.need_idle_peer_res_num; }
uint32_t cm_need_retry_peer_res_num() { return g_connect_manager_setting_setting.need_retry_peer_res_num; }
uint32_t cm_refuse_more_res_speed_limit() { return g_connect_manager_setting_setting.refuse_more_res_speed_limit; }
uint32_t cm_global_normal_speed_ratio() { return g_connect_manager_setting_setting.global_normal_speed_ratio; }
uint32_t cm_global_task_test_time() { return g_connect_manager_setting_setting.global_task_test_time; }
uint32_t cm_global_dispatch_period() { return g_connect_manager_setting_setting.global_dispatch_period; }
uint32_t cm_global_max_pipe_num() { return g_connect_manager_setting_setting.global_max_pipe_num; }
uint32_t cm_global_test_speed_pipe_num() { return g_connect_manager_setting_setting.global_test_speed_pipe_num; }
uint32_t cm_global_max_filter_pipe_num() { return g_connect_manager_setting_setting.global_max_filter_pipe_num; }
uint32_t cm_global_max_connecting_pipe_num() { return g_connect_manager_setting_setting.global_max_connecting_pipe_num; }
uint32_t cm_is_use_global_strategy() { return g_connect_manager_setting_setting.is_use_global_strategy; }
uint32_t cm_choke_res_level_standard() { return g_connect_manager_setting_setting.choke_res_level_standard; }
uint32_t cm_choke_res_time_span() { return g_connect_manager_setting_setting.choke_res_time_span; }
uint32_t cm_max_res_num() { return g_connect_manager_setting_setting.max_res_num; }
uint32_t cm_min_res_num() { return g_connect_manager_setting_setting.min_res_num; }
uint32_t cm_choke_res_speed_span() { return g_connect_manager_setting_setting.choke_res_speed_span; }
uint32_t cm_excellent_choke_res_speed() { return g_connect_manager_setting_setting.excellent_choke_res_speed; }
uint32_t cm_is_slow_speed_core() { return g_connect_manager_setting_setting.is_slow_speed_core; }
uint32_t cm_max_idle_core_ticks() { return g_connect_manager_setting_setting.max_idle_core_ticks; }

// ---- Setters ----------------------------------------------------------------------------

int32_t cm_set_settings_max_pipe(uint32_t limit)
{
    // Changes the live limits and the store, but leaves the connecting limits alone. At the next
    // init the stored values count only through the low limit derived from them, because init then
    // sets the live limits to six.
    CONNECT_MANAGER_SETTING &s = g_connect_manager_setting_setting;
    s.max_pipe_num = limit;
    s.max_server_pipe_num = limit;
    s.max_peer_pipe_num = limit;
    settings_set_int_item("connect_manager.max_pipe_num", static_cast<int32_t>(limit));
    settings_set_int_item("connect_manager.max_server_pipe_num", static_cast<int32_t>(limit));
    settings_set_int_item("connect_manager.max_peer_pipe_num", static_cast<int32_t>(limit));
    // The low limit must stay within a third of both limits: a limit of 4 with 6 connecting gives
    // min(1, 2) = 1. It is only ever lowered here, so a later call with a larger limit does not
    // bring the old value back.
    const uint32_t low = std::min(s.max_pipe_num / 3, s.max_connecting_num / 3);
    if (s.pipes_num_low_limit > low)
        s.pipes_num_low_limit = low;
    return SUCCESS;
}

int32_t cm_set_normal_dispatch_pipe(uint32_t limit)
{
    // Unlike cm_set_settings_max_pipe, this also sets the connecting limits and writes nothing to
    // the store, so the change lasts until the next init.
    CONNECT_MANAGER_SETTING &s = g_connect_manager_setting_setting;
    s.max_pipe_num = limit;
    s.max_server_pipe_num = limit;
    s.max_peer_pipe_num = limit;
    s.max_connecting_num = limit;
    s.max_connecting_server_pipe_num = limit;
    s.max_connecting_peer_pipe_num = limit;
    // Integer division: a limit of 7 allows a low limit of 2, and a limit below 3 brings it to 0.
    if (s.pipes_num_low_limit > limit / 3)
        s.pipes_num_low_limit = limit / 3;
    return SUCCESS;
}

// ---- Switches by address and peer -------------------------------------------------------

int32_t cm_is_enable_server_res(CONNECT_MANAGER *, int32_t url_type)
{
    // The general server switch overrules the switches per protocol, so it is tested first. HTTPS
    // has no switch of its own and follows the HTTP one.
    if (cm_is_enable_server_download() == 0)
        return 0;
    if (url_type == MW_URL_TYPE_HTTP || url_type == MW_URL_TYPE_HTTPS)
        return cm_is_enable_http_download() != 0 ? 1 : 0;
    if (url_type == MW_URL_TYPE_FTP)
        return cm_is_enable_ftp_download() != 0 ? 1 : 0;
    // Other address types have no separate switch, so the general one, already passed, decides for
    // them.
    return 1;
}

int32_t cm_is_enable_peer_res(CONNECT_MANAGER *, uint8_t capability)
{
    // Both general switches must be on before the connect type matters. The second one also covers
    // the peer mode and, in mode 1, the current network.
    if (cm_is_enable_peer_download() == 0 || cm_is_enable_p2p_download() == 0)
        return 0;
    // The connect type is worked out from the peer's capability byte, and each type listed here
    // answers to one setting. Type 0 is refused whatever the settings say.
    switch (ptl_get_connect_type(capability)) {
    case 0:
        return 0;
    case 1:
        return cm_is_enable_p2p_same_nat() != 0 ? 1 : 0;
    case 3:
        return cm_is_enable_p2p_tcp() != 0 ? 1 : 0;
    case 5:
        return cm_is_enable_p2p_udt() != 0 ? 1 : 0;
    case 7:
        return cm_is_enable_punch_hole() != 0 ? 1 : 0;
    case 9:
        return cm_is_enable_p2p_udp_broker() != 0 ? 1 : 0;
    case 11:
        return cm_is_enable_p2p_tcp_broker() != 0 ? 1 : 0;
    default:
        // A type without its own case is allowed once the two general switches are on. A new type
        // that needs a switch must get a case above.
        return 1;
    }
}

// ---- Task filter --------------------------------------------------------------------------

int32_t cm_init_filter_manager(FILTER_MANAGER *filter)
{
    if (filter == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *filter = FILTER_MANAGER{};
    return SUCCESS;
}

// Prepares one filter pass: the total, the line the remaining speed must stay above, and one time
// stamp against which all pipes of the pass are aged. It must run before cm_is_lower_speed_pipe is
// used on this filter.
int32_t cm_init_filter_para(FILTER_MANAGER *filter, uint32_t total_speed)
{
    if (filter == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    filter->total_speed = total_speed;
    // With a total of 100000 and a ratio of 90 the line is 90000. The product is formed in 64 bits
    // because a total of 50000000 times 90 already exceeds 32 bits.
    filter->speed_line =
        static_cast<uint32_t>(static_cast<uint64_t>(total_speed) * cm_task_speed_filter_ratio() / 100);
    filter->filter_time = asyn_frame_now_ms();
    return SUCCESS;
}

// Returns 1 when the pipe may be cut. With a total of 100000 and a line of 90000, a pipe at 5000
// is slow because 95000 remains, and one at 15000 is not because only 85000 would. The call also
// updates the pipe's grace count, so it should be made once per pipe and pass.
int32_t cm_is_lower_speed_pipe(const FILTER_MANAGER *filter, DATA_PIPE *pipe)
{
    if (filter == nullptr || pipe == nullptr)
        return 0;
    // Slow: brings nothing, or the rest of the task is above the protected
    // share without it.
    bool slow = pipe->speed == 0 ||
                (filter->total_speed > pipe->speed && filter->total_speed - pipe->speed > filter->speed_line);
    // Overrides the share test: in a very fast task even a good pipe is a small part of the total,
    // and it should not be cut for that.
    if (pipe->speed > cm_filt_speed())
        slow = false;
    if (!slow) {
        // One pass that is not slow restores the full grace, so only slow passes in a row use it
        // up.
        pipe->filter_grace_count = 0;
        return 0;
    }
    // A pipe that was once fast gets a few passes to recover.
    if (pipe->max_speed > cm_filt_max_speed() && pipe->filter_grace_count < cm_filt_max_speed_time()) {
        // With a grace of 3, a once fast pipe is let off on three slow passes and reported on the
        // fourth. This holds for a pipe at speed 0 too.
        ++pipe->filter_grace_count;
        return 0;
    }
    return 1;
}

namespace {

// Orders a list in place through cm_get_order_list.
int32_t order_in_place(LIST *list, cm_order_score_fn score, cm_order_valid_fn valid, cm_order_drop_fn drop)
{
    // The sorted elements are gathered in a temporary list. On success the source has been emptied
    // by then, so joining the two leaves each kept element in it once. On failure the source is
    // untouched and the temporary list is empty again.
    LIST ordered;
    list_init(&ordered);
    const int32_t ret = cm_get_order_list(list, &ordered, score, valid, drop);
    if (ret != SUCCESS)
        return ret;
    return list_cat_and_clear(list, &ordered);
}

}  // namespace

int32_t cm_order_using_server_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The valid function accepts every element, so nothing is dropped and no drop function is
    // needed.
    return order_in_place(&manager->working_server_pipes, cm_get_normal_dispatch_pipe_score,
                          cm_is_normal_iter_valid, nullptr);
}

int32_t cm_order_using_peer_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return order_in_place(&manager->working_peer_pipes, cm_get_normal_dispatch_pipe_score,
                          cm_is_normal_iter_valid, nullptr);
}

int32_t cm_order_using_pipes(CONNECT_MANAGER *manager)
{
    // If the server list cannot be sorted, the peer list is not touched. If only the peer list
    // fails, the server list stays sorted.
    int32_t ret = cm_order_using_server_pipes(manager);
    if (ret != SUCCESS)
        return ret;
    return cm_order_using_peer_pipes(manager);
}

// Cuts slow pipes of one kind. It relies on the list being sorted by falling score and on the
// filter being filled for this pass; cm_filter_pipes sees to both. An empty list or one with a
// single pipe is left as it is.
int32_t cm_filter_speed_list(CONNECT_MANAGER *manager, uint32_t is_peer)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    LIST *pipes = is_peer ? &manager->working_peer_pipes : &manager->working_server_pipes;
    LIST *using_res = is_peer ? &manager->using_peer_res : &manager->using_server_res;
    LIST *candidate_res = is_peer ? &manager->candidate_peer_res : &manager->candidate_server_res;
    uint32_t *speed = is_peer ? &manager->peer_speed : &manager->server_speed;
    const uint32_t test_time = cm_pipe_speed_test_time();

    // Taken once before the loop. The loop stops at this node and never erases it, so the pointer
    // stays good while others are removed.
    LIST_NODE *first = pipes->sentinel.next;
    LIST_NODE *node = pipes->sentinel.prev;
    // From the lowest score upwards; the best pipe is never filtered.
    while (node != &pipes->sentinel && node != first) {
        // Tested again before every pipe, so cutting stops as soon as the low limit is reached,
        // even with slow pipes left.
        if (manager->pipe_num <= cm_pipes_num_low_limit())
            break;
        // Fetched before the node is erased, since the node must not be read after that.
        LIST_NODE *prev = node->prev;
        DATA_PIPE *pipe = static_cast<DATA_PIPE *>(node->data);
        // A pipe in another state, or too new in this one, has no meaningful speed yet. It is
        // passed over without ending the walk, so older pipes further up are still judged.
        if (pipe->state != PIPE_DOWNLOADING ||
            cm_elapsed_ms(manager->filter.filter_time, pipe->state_change_time) < test_time) {
            node = prev;
            continue;
        }
        // The first pipe not reported as slow ends the walk. A pipe let off on its grace count
        // ends it as well, because the answer is 0 in that case too.
        if (cm_is_lower_speed_pipe(&manager->filter, pipe) == 0)
            break;  // every pipe before this one scores higher
        *speed = *speed > pipe->speed ? *speed - pipe->speed : 0;
        // The resource is remembered first because the pipe must not be used after
        // cm_destroy_pipe. The node leaves the list before that call, so the list never refers to
        // a destroyed pipe.
        RESOURCE *resource = pipe->resource;
        list_erase(pipes, node);
        cm_destroy_pipe(manager, pipe);
        // The count is looked at after the pipe is gone. A resource that still has other pipes
        // stays in the using list; one with none left becomes a candidate again.
        if (resource != nullptr && resource->pipe_count == 0)
            cm_move_resource(using_res, candidate_res, resource);
        node = prev;
    }
    return SUCCESS;
}

int32_t cm_do_filter_dispatch(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The low bit picks which kind goes first, for example 3 gives peers and then servers. The
    // order matters because cuts in the first list can bring the manager down to the low limit and
    // spare the second.
    const uint32_t peers_first = manager->res_type_switch & 1u;
    int32_t ret = cm_filter_speed_list(manager, peers_first);
    if (ret != SUCCESS)
        return ret;
    return cm_filter_speed_list(manager, peers_first ^ 1u);
}

int32_t cm_filter_pipes(CONNECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Both kinds share one total, so a server pipe is weighed against peer speed as well. Sorting
    // has to come before the dispatch, which walks from the lowest score and stops early.
    cm_init_filter_para(&manager->filter, manager->server_speed + manager->peer_speed);
    int32_t ret = cm_order_using_pipes(manager);
    if (ret != SUCCESS)
        return ret;
    return cm_do_filter_dispatch(manager);
}

// ---- Ordering ------------------------------------------------------------------------------

int32_t cm_get_order_list(LIST *src, LIST *dst, cm_order_score_fn score, cm_order_valid_fn valid,
                          cm_order_drop_fn drop)
{
    // Valid and drop may be null, but a score function is required. The two lists must differ
    // because the source is cleared at the end, which would lose the result.
    if (src == nullptr || dst == nullptr || score == nullptr || src == dst)
        return MW_ERR_INVALID_ARGUMENT;
    // Each score is computed once and stored beside its element, so the sort compares fixed keys
    // even if a score would change between calls.
    std::vector<std::pair<uint32_t, void *>> kept;
    std::vector<void *> dropped;
    kept.reserve(list_size(src));
    for (LIST_NODE *n = src->sentinel.next; n != &src->sentinel; n = n->next) {
        // Elements that fail the test are only noted here. Dropping them now would be too early,
        // since a later failure must leave the source complete.
        if (valid != nullptr && valid(n->data) == 0)
            dropped.push_back(n->data);
        else
            kept.emplace_back(score(n->data), n->data);
    }
    // Highest score first. The stable sort keeps equal scores in their former order, so scores 5,
    // 9, 5 become 9, then the two fives as they stood.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    // Link the ordered elements first; on failure nothing moves.
    uint32_t pushed = 0;
    for (const auto &item : kept) {
        const int32_t ret = list_push(dst, item.second);
        if (ret != SUCCESS) {
            // Takes back exactly the nodes added by this call, from the tail, so anything the
            // destination held before stays in place.
            for (; pushed > 0; --pushed)
                list_erase(dst, dst->sentinel.prev);
            return ret;
        }
        ++pushed;
    }
    // Past this point nothing can fail. The source is cleared before the drop calls because these
    // may free elements that its nodes still point to. Without a drop function, rejected elements
    // just leave the list.
    list_clear(src);
    for (void *element : dropped)
        if (drop != nullptr)
            drop(element);
    return SUCCESS;
}

uint32_t cm_get_normal_dispatch_pipe_score(void *pipe)
{
    return pipe != nullptr ? static_cast<DATA_PIPE *>(pipe)->score : 0;
}

// Accepts every element; cm_get_order_list behaves the same when given no valid function at all.
int32_t cm_is_normal_iter_valid(void *)
{
    return 1;
}

uint32_t cm_get_global_dispatch_pipe_score(void *pipe_wrap)
{
    const PIPE_WRAP *wrap = static_cast<PIPE_WRAP *>(pipe_wrap);
    // A wrap may outlive its pipe, so the gone flag and the pointer are both checked before the
    // score is read.
    if (wrap == nullptr || wrap->is_gone != 0 || wrap->pipe == nullptr)
        return 0;
    return wrap->pipe->score;
}

// Decides which wraps survive a global sort. Those that fail are handed to
// cm_free_pipe_wrap_iterator.
int32_t cm_is_pipe_wrap_iter_valid(void *pipe_wrap)
{
    const PIPE_WRAP *wrap = static_cast<PIPE_WRAP *>(pipe_wrap);
    return wrap != nullptr && wrap->is_gone == 0 && wrap->pipe != nullptr ? 1 : 0;
}

int32_t cm_free_pipe_wrap_iterator(void *pipe_wrap)
{
    // A null element fails the valid test and so reaches this function; the error it returns is
    // ignored by cm_get_order_list.
    if (pipe_wrap == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return gcm_free_pipe_wrap(static_cast<PIPE_WRAP *>(pipe_wrap));
}

// Candidates have no score here; they are ranked by the highest speed recorded on the resource.
uint32_t cm_get_global_dispatch_res_max_speed(void *res_wrap)
{
    const RES_WRAP *wrap = static_cast<RES_WRAP *>(res_wrap);
    if (wrap == nullptr || wrap->is_gone != 0 || wrap->resource == nullptr)
        return 0;
    return wrap->resource->max_speed;
}

// Same rule as for pipe wraps: a gone wrap, or one without a resource, is removed and freed by the
// next sort.
int32_t cm_is_res_wrap_iter_valid(void *res_wrap)
{
    const RES_WRAP *wrap = static_cast<RES_WRAP *>(res_wrap);
    return wrap != nullptr && wrap->is_gone == 0 && wrap->resource != nullptr ? 1 : 0;
}

int32_t cm_free_res_wrap_iterator(void *res_wrap)
{
    if (res_wrap == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return gcm_free_res_wrap(static_cast<RES_WRAP *>(res_wrap));
}

// Sorting also clears out and frees the wraps that are gone, so a pointer to such a wrap must not
// be kept across this call. The falling order is what gcm_do_global_filter_dispatch relies on.
int32_t gcm_order_global_using_pipes(LIST *pipe_wraps)
{
    if (pipe_wraps == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return order_in_place(pipe_wraps, cm_get_global_dispatch_pipe_score, cm_is_pipe_wrap_iter_valid,
                          cm_free_pipe_wrap_iterator);
}

// Puts the fastest known candidate at the front and frees wraps whose resource is gone.
int32_t gcm_order_global_candidate_res(LIST *res_wraps)
{
    if (res_wraps == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return order_in_place(res_wraps, cm_get_global_dispatch_res_max_speed, cm_is_res_wrap_iter_valid,
                          cm_free_res_wrap_iterator);
}

// ---- Global filter ----------------------------------------------------------------------------

int32_t gcm_do_global_filter_dispatch(FILTER_MANAGER *filter, LIST *pipe_wraps, LIST *managers,
                                      uint32_t global_pipe_num)
{
    if (filter == nullptr || pipe_wraps == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Idle resources can replace cut pipes, so they widen the budget below. Managers at global
    // level 0 are not counted, and a null manager list simply adds nothing.
    uint32_t idle_res = 0;
    if (managers != nullptr) {
        for (LIST_NODE *n = managers->sentinel.next; n != &managers->sentinel; n = n->next) {
            const CONNECT_MANAGER *m = static_cast<CONNECT_MANAGER *>(n->data);
            if (m != nullptr && m->global_level != 0)
                idle_res += list_size(&m->idle_server_res) + list_size(&m->idle_peer_res);
        }
    }
    const uint32_t max_pipes = cm_global_max_pipe_num();
    const uint32_t max_filter = cm_global_max_filter_pipe_num();
    // Clamped at 0, since the unsigned difference would wrap if the filter number exceeded the
    // pipe limit.
    const uint32_t threshold = max_pipes > max_filter ? max_pipes - max_filter : 0;
    // How many pipes this pass may mark. With a limit of 64, a filter number of 21 and 50 pipes in
    // use, 50 - 43 gives 7; ten idle resources add 5, for a budget of 12.
    uint32_t budget = (global_pipe_num > threshold ? global_pipe_num - threshold : 0) + idle_res / 2;
    const uint32_t test_time = cm_pipe_speed_test_time();

    // The walk goes from the lowest score upwards and leaves out the best pipe. Nodes are not
    // removed, only pipes are marked, so the list can be followed directly.
    LIST_NODE *first = pipe_wraps->sentinel.next;
    for (LIST_NODE *node = pipe_wraps->sentinel.prev; node != &pipe_wraps->sentinel && node != first;
         node = node->prev) {
        PIPE_WRAP *wrap = static_cast<PIPE_WRAP *>(node->data);
        if (wrap == nullptr || wrap->is_gone != 0 || wrap->pipe == nullptr)
            continue;
        DATA_PIPE *pipe = wrap->pipe;
        // Cleared before the tests, so a mark from an earlier pass does not remain on a pipe that
        // is skipped or found good now.
        pipe->low_speed_mark = 0;
        // Choked pipes are judged here as well, whereas the task filter looks only at downloading
        // ones. The same minimum time in the state applies.
        if ((pipe->state != PIPE_CHOKED && pipe->state != PIPE_DOWNLOADING) ||
            cm_elapsed_ms(filter->filter_time, pipe->state_change_time) < test_time)
            continue;
        // Once the budget is spent, only pipes with score 0 are still examined. They sit together
        // at the tail, so the first pipe with a score ends the walk.
        if (budget == 0 && pipe->score != 0)
            break;
        if (cm_is_lower_speed_pipe(filter, pipe) == 1 && (pipe->score == 0 || budget > 0)) {
            pipe->low_speed_mark = 1;
            // The total shrinks with each mark while the line stays fixed. With a total of 100000,
            // a line of 90000 and pipes at 5000, the first is marked because 95000 remains; the
            // second is not, as 90000 is not above the line. The filter must therefore be filled
            // again before the next pass.
            filter->total_speed = filter->total_speed > pipe->speed ? filter->total_speed - pipe->speed : 0;
            // Pipes with score 0 use up budget while there is some, but may still be marked at 0,
            // so the count must not be lowered below that.
            if (budget > 0)
                --budget;
        }
    }
    return SUCCESS;
}
