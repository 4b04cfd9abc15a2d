// The player's bridge to the platform: answers posted to the player adapter
// on the main thread, timers run by the adapter, the device's capacities,
// the temporary folder, the peer id, the single-address play lists and the
// task-manager calls behind preloading and pre-roll ads.
//
// The controller and the media player know their adapter only as an owner
// id, handed out by PlayerOwners: 0 means none, and a call to an owner that
// has gone is refused (-1) and never runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "egm/build_em/egm_interface.h"
#include "platform/foundation/object.h"
#include "player/control/PlayerRecords.h"

// The registry of adapters. Each holds its adapter weakly.
class PlayerOwners {
public:
    static int Add(const std::weak_ptr<platform::Object> &adapter);
    static void Remove(int owner);
    // The adapter, or null when the id is 0, unknown or the adapter has gone.
    static std::shared_ptr<platform::Object> Find(int owner);
};

typedef void (*PlayerTimerFunc)(uint32_t timerId, void *userData);

// The payload of "setTimer:". It only travels inside the process, so it
// keeps full-width fields.
struct PlayerTimerRequest {
    uint32_t TimerId = 0;
    double Interval = 0;  // seconds
    uint8_t Repeat = 0;
    PlayerTimerFunc Func = nullptr;
    void *UserData = nullptr;
};

// The task-manager calls of the preload and ad operations, through one
// table (the real egm_ functions unless a test puts a thin layer in front).
struct PlayerEgmOps {
    int32_t (*get_task_id_by_eigenvalue)(const t_egm_eigenvalue *key, uint32_t *task_id);
    int32_t (*create_vod_task)(const t_egm_create_vod_task *task, uint32_t *task_id);
    int32_t (*vod_resume_task)(uint32_t task_id);
    int32_t (*clear_vod_cache)();
    int32_t (*force_run_task)(uint32_t task_id);
    int32_t (*pause_task)(uint32_t task_id);
    int32_t (*resume_task)(uint32_t task_id);
    int32_t (*create_task)(const t_egm_create_task *task, uint32_t *task_id);
};
extern PlayerEgmOps g_player_egm;
PlayerEgmOps PlayerEgmRealOps();

constexpr int32_t kPlayerDiskFull = 3173;

class CPlayerUtil {
public:
    static int CallMainThreadFunc(int owner, const char *selector, const void *data, int length, bool wait);
    static int DirectCallFunc(int owner, const char *selector, const void *data, int length);
    static void SetTimer(int owner, uint32_t timerId, int intervalMs, int repeat, PlayerTimerFunc func,
                         void *userData);
    static void KillTimer(int owner, uint32_t timerId);

    static int GetTemporaryPath(char *buffer, int size);
    static bool GetSystemDisplayLevelCapacity(int level);
    static bool GetDeviceCapacity();
    // The capacity rule for one model text (GetDeviceCapacity asks the device's).
    static bool DeviceCapacityOfModel(const std::string &model);
    static std::string GetPeerId();

    static int PreLoad(std::string url, uint32_t *taskId);
    static void StopPreLoad(uint32_t taskId);
    // Waits at most the given time for the playing engine object to close:
    // true once none runs.
    static bool WaitForEngineClosed(int milliseconds);
    static int ResumeLocalTask(std::string &url, uint32_t *taskId);
    static int CreateAdTask(std::string url, uint32_t *taskId);

    static int GetFileLocalMovieInfo(GetFileLocalMovieInfoParams *params);
    static int GetNimboMovieInfo(GetNimboMovieInfoParams *params);
    static int GetLibRemoteMovieInfo(GetLibRemoteMovieInfoParams *params);
    static int GetCarouselChartMovieInfo(GetCarouselChartMovieInfoParams *params);
    static int GetNimboHelpMovieInfo(GetNimboHelpMovieInfoParams *params);
    static int GetWebMoveMovieInfo(GetWebMovieInfoParams *params);
};

// Screen facts and the system version.
void pu_get_screen_size(int *width, int *height);
void pu_get_screen_scale(int *x, int *y);
const char *pu_get_os_version();
bool pu_check_value(const char *text);
