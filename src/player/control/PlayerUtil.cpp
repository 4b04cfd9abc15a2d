/*
 * Carries player requests to the adapter and to the task manager, and answers small questions
 * about the device. An adapter is registered under an integer id, and calls look it up by that id
 * twice: once before the call is accepted and once when it runs, so a queued call never keeps an
 * adapter alive. Timers are ordinary main-thread calls with a small struct or an id as payload.
 * Preload and ad operations go through the function table g_player_egm, usually after a search for
 * an existing task of the same address. The movie-info functions append one part to the caller's
 * play list.
 */
#include "player/control/PlayerUtil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/interface/os_fs.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "player/engine/elm_player/elm_obj.h"

// ---- Owners ---------------------------------------------------------------------------------

namespace {

struct OwnerTable {
    std::mutex lock;
    // Weak references, so registration does not extend an adapter's life. An entry whose adapter
    // has died stays here until Remove and simply resolves to null.
    std::unordered_map<int, std::weak_ptr<platform::Object>> owners;
    // Starts at 1 because Find and prepare_call read 0 as no owner.
    int next = 1;
};

OwnerTable &owner_table()
{
    static OwnerTable *table = new OwnerTable;  // outlives every static adapter
    return *table;
}

} // namespace

int PlayerOwners::Add(const std::weak_ptr<platform::Object> &adapter)
{
    OwnerTable &t = owner_table();
    std::lock_guard<std::mutex> g(t.lock);
    int id = t.next++;
    if (t.next <= 0)
        t.next = 1;
    t.owners[id] = adapter;
    return id;
}

void PlayerOwners::Remove(int owner)
{
    OwnerTable &t = owner_table();
    std::lock_guard<std::mutex> g(t.lock);
    t.owners.erase(owner);
}

std::shared_ptr<platform::Object> PlayerOwners::Find(int owner)
{
    if (owner == 0)
        return nullptr;
    OwnerTable &t = owner_table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.owners.find(owner);
    // lock() turns the weak entry into a strong reference, so the adapter cannot be destroyed
    // while the caller holds the result. The caller drops that reference after the table lock is
    // released, so an adapter that dies then may call Remove without a deadlock.
    return it == t.owners.end() ? nullptr : it->second.lock();
}

// ---- Calls to the adapter ---------------------------------------------------------------------

namespace {

// Steps shared by the posted and the direct call: the owner must be there
// and answer the selector; the payload becomes one data object (nil when empty).
bool prepare_call(int owner, const char *selector, const void *data, int length, platform::Selector &sel,
                  platform::Value &arg)
{
    if (selector == nullptr || owner == 0)
        return false;
    sel = platform::Selector(selector);
    std::shared_ptr<platform::Object> target = PlayerOwners::Find(owner);
    // Checked here so that the caller gets -1 at once. deliver looks only for the adapter again,
    // not for the selector.
    if (!sel || !target || !target->respondsTo(sel))
        return false;
    // Null data or a length of 0 or less is not a failure: the call goes out with the default
    // Value.
    if (data != nullptr && length > 0)
        arg = platform::Value::bytes(data, static_cast<size_t>(length));
    return true;
}

// Runs the call when the adapter is still there (it may have gone while the
// call waited in the queue).
void deliver(int owner, platform::Selector sel, const platform::Value &arg)
{
    // The local strong reference keeps the adapter alive until perform returns.
    if (std::shared_ptr<platform::Object> target = PlayerOwners::Find(owner))
        target->perform(sel, arg);
}

} // namespace

// Returns 0 once the call is accepted. Without wait that does not mean it ran, because the adapter
// may go before the main loop reaches it.
int CPlayerUtil::CallMainThreadFunc(int owner, const char *selector, const void *data, int length, bool wait)
{
    platform::Selector sel;
    platform::Value arg;
    if (!prepare_call(owner, selector, data, length, sel, arg))
        return -1;
    // The closures capture by value, since with dispatchMain this stack frame is gone by the time
    // they run. They hold the owner id and not the adapter, which leaves the adapter free to go in
    // the meantime.
    if (wait)
        platform::dispatchMainSync([owner, sel, arg] { deliver(owner, sel, arg); });
    else
        platform::dispatchMain([owner, sel, arg] { deliver(owner, sel, arg); });
    return 0;
}

// Runs the selector on the calling thread, without the main queue, so the adapter's method must
// tolerate that thread.
int CPlayerUtil::DirectCallFunc(int owner, const char *selector, const void *data, int length)
{
    platform::Selector sel;
    platform::Value arg;
    if (!prepare_call(owner, selector, data, length, sel, arg))
        return -1;
    deliver(owner, sel, arg);
    return 0;
}

void CPlayerUtil::SetTimer(int owner, uint32_t timerId, int intervalMs, int repeat, PlayerTimerFunc func,
                           void *userData)
{
    if (owner == 0)
        return;
    PlayerTimerRequest req;
    req.TimerId = timerId;
    // The division is in floating point to keep fractions of a second: 250 ms becomes 0.25, where
    // integer division would give 0.
    req.Interval = intervalMs / 1000.0;
    // Only the low byte travels: 1 stays 1, and 256 arrives as 0.
    req.Repeat = static_cast<uint8_t>(repeat & 0xFF);
    req.Func = func;
    req.UserData = userData;
    // The struct is passed as raw bytes, so the receiver must read exactly the PlayerTimerRequest
    // layout. A refused call goes unreported.
    CallMainThreadFunc(owner, "setTimer:", &req, sizeof req, true);
}

void CPlayerUtil::KillTimer(int owner, uint32_t timerId)
{
    if (owner == 0)
        return;
    CallMainThreadFunc(owner, "killTimer:", &timerId, sizeof timerId, true);
}

// ---- Device and folders ---------------------------------------------------------------------------

int CPlayerUtil::GetTemporaryPath(char *buffer, int size)
{
    const std::string library = platform::AppFolders::library();
    if (library.empty())
        return 0;
    const std::string path = library + "/Caches/tmp/";
    // Comes before the buffer check, so a call that ends in -1 for its buffer has still asked for
    // the folder to be created.
    if (mw_dir_exist(path.c_str()) != 1)
        mw_ensure_path_exist(path.c_str());
    // Needs one byte more than the text for the terminator: a path of 40 characters takes a size
    // of at least 41.
    if (buffer == nullptr || size <= 0 || static_cast<size_t>(size) <= path.size())
        return -1;
    std::memcpy(buffer, path.data(), path.size());
    buffer[path.size()] = 0;
    return 0;
}

bool CPlayerUtil::GetSystemDisplayLevelCapacity(int level)
{
    if (level != 4)
        return true;
    // Only level 4 depends on the system. atof stops at the second dot, so "7.1.2" reads as 7.1
    // and passes, while "8.0" does not.
    return std::atof(platform::Device::current().systemVersion().c_str()) < 8.0;
}

bool CPlayerUtil::DeviceCapacityOfModel(const std::string &model)
{
    std::string m = model;
    // The cast to unsigned char is required, as tolower is undefined for negative char values.
    for (char &c : m)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The model must begin with the family name, and its leading characters must sort after the
    // floor. "iPad2,1" gives "ipad2", which is above "ipad1", while "iPad1,1" gives an equal text
    // and fails. The comparison is by character, not by number.
    auto prefix_above = [&](const char *family, const char *floor) {
        const size_t n = std::strlen(floor);
        return m.rfind(family, 0) == 0 && m.compare(0, n, floor) > 0;
    };
    return m == "i386" || prefix_above("ipad", "ipad1") || prefix_above("iphone", "iphone3") ||
           prefix_above("ipod", "ipod3");
}

bool CPlayerUtil::GetDeviceCapacity()
{
    return DeviceCapacityOfModel(platform::Device::current().model());
}

std::string CPlayerUtil::GetPeerId()
{
    // The task manager answers in a buffer of the calling thread, so the
    // text itself is kept, not the pointer. Its "no id" answer (before it
    // runs, or while it has none) is passed on but not kept, so that the
    // real id is taken once there is one.
    static const std::string no_id = "000000000000000V";
    static std::mutex lock;
    static std::string peer_id;
    // Held across the query too, so threads asking at the same time cannot write peer_id together.
    std::lock_guard<std::mutex> g(lock);
    if (!peer_id.empty())
        return peer_id;
    const char *id = egm_get_peerid();
    if (id == nullptr)
        return std::string();
    if (no_id != id)
        peer_id = id;
    return id;
}

// ---- Task-manager calls ------------------------------------------------------------------------------

namespace {

// Looks for an existing download or streaming task of the address.
bool find_task(const std::string &url, uint32_t &id)
{
    t_egm_eigenvalue key{};
    key.type = EGM_TASK_URL;
    // The key borrows the characters of url, which must stay unchanged during the call.
    key.url = url.c_str();
    key.url_len = static_cast<uint32_t>(url.size());
    id = 0;
    // An id of 0 counts as not found even when the call reports success.
    return g_player_egm.get_task_id_by_eigenvalue(&key, &id) == 0 && id != 0;
}

} // namespace

PlayerEgmOps PlayerEgmRealOps()
{
    PlayerEgmOps ops{};
    ops.get_task_id_by_eigenvalue = egm_get_task_id_by_eigenvalue;
    ops.create_vod_task = egm_create_vod_task;
    ops.vod_resume_task = egm_vod_resume_task;
    ops.clear_vod_cache = egm_clear_vod_cache;
    ops.force_run_task = egm_force_run_task;
    ops.pause_task = egm_pause_task;
    ops.resume_task = egm_resume_task;
    ops.create_task = egm_create_task;
    return ops;
}

// Filled during static initialisation, so initialisers in other source files cannot rely on it. It
// is read without a lock; replace entries only while no operation runs.
PlayerEgmOps g_player_egm = PlayerEgmRealOps();

int CPlayerUtil::PreLoad(std::string url, uint32_t *taskId)
{
    uint32_t id = 0;
    const bool found = find_task(url, id);
    t_egm_create_vod_task task{};
    task.source_type = 0;
    task.url = url.data();
    task.url_len = static_cast<uint32_t>(url.size());
    // found is settled before the first attempt, so the retry repeats the same operation: resume
    // for a known task, create for a new one.
    auto attempt = [&] { return found ? g_player_egm.vod_resume_task(id) : g_player_egm.create_vod_task(&task, &id); };
    int32_t ret = attempt();
    // A full disk gets one retry after the cache is cleared. If the disk is still full, that code
    // is returned and the task is not forced to run.
    if (ret == kPlayerDiskFull) {
        g_player_egm.clear_vod_cache();
        ret = attempt();
    }
    if (ret != kPlayerDiskFull)
        g_player_egm.force_run_task(id);
    // Written whatever the result, unlike CreateAdTask, which writes the id only on success.
    if (taskId != nullptr)
        *taskId = id;
    return ret;
}

void CPlayerUtil::StopPreLoad(uint32_t taskId)
{
    g_player_egm.pause_task(taskId);
}

bool CPlayerUtil::WaitForEngineClosed(int milliseconds)
{
    return elm_wait_closed(milliseconds) == 0;
}

// Returns 1 whether or not a task was found. Without one, taskId is left untouched, so the caller
// should preset it to tell the cases apart.
int CPlayerUtil::ResumeLocalTask(std::string &url, uint32_t *taskId)
{
    uint32_t id = 0;
    if (find_task(url, id)) {
        const int32_t ret = g_player_egm.resume_task(id);
        if (taskId != nullptr)
            *taskId = id;
        if (ret != kPlayerDiskFull)
            g_player_egm.force_run_task(id);
    }
    return 1;
}

int CPlayerUtil::CreateAdTask(std::string url, uint32_t *taskId)
{
    // A download task of the address, created paused: the engine streams
    // the ad from the address itself.
    t_egm_create_task task{};
    task.type = EGM_TASK_URL;
    task.url = url.c_str();
    task.url_len = static_cast<uint32_t>(url.size());
    task.create_paused = 1;
    uint32_t id = 0;
    const int32_t ret = g_player_egm.create_task(&task, &id);
    if (ret == 0 && taskId != nullptr)
        *taskId = id;
    return ret;
}

// ---- Single-part play lists ---------------------------------------------------------------------------

namespace {

// Appends one part whose only address is under key 2. The list is not cleared first, so a second
// call adds a second part.
int one_part(::PlayUrls &urls, const std::string &level2)
{
    urls.push_back({{2, level2}});
    return 0;
}

} // namespace

int CPlayerUtil::GetFileLocalMovieInfo(GetFileLocalMovieInfoParams *p)
{
    return one_part(p->PlayUrls, p->FilePath);
}

int CPlayerUtil::GetNimboMovieInfo(GetNimboMovieInfoParams *p)
{
    std::map<int, std::string> part;
    // An empty address leaves its key out of the map. With both empty, a part without addresses is
    // still appended.
    if (!p->SourceUrl.empty())
        part[2] = p->SourceUrl;
    if (!p->SourceUrlHigh.empty())
        part[3] = p->SourceUrlHigh;
    p->PlayUrls.push_back(std::move(part));
    return 0;
}

int CPlayerUtil::GetLibRemoteMovieInfo(GetLibRemoteMovieInfoParams *p)
{
    return one_part(p->PlayUrls, p->SourceUrl);
}

int CPlayerUtil::GetCarouselChartMovieInfo(GetCarouselChartMovieInfoParams *p)
{
    return one_part(p->PlayUrls, p->SourceUrl);
}

int CPlayerUtil::GetNimboHelpMovieInfo(GetNimboHelpMovieInfoParams *p)
{
    return one_part(p->PlayUrls, p->SourceUrl);
}

int CPlayerUtil::GetWebMoveMovieInfo(GetWebMovieInfoParams *p)
{
    return one_part(p->PlayUrls, p->SourceUrl);
}

// ---- Screen facts and system version -----------------------------------------------------------------------

void pu_get_screen_size(int *width, int *height)
{
    const platform::ScreenFacts s = platform::Device::current().screen();
    double w = s.width, h = s.height;
    // The larger side is reported as the width whatever the orientation: 375 by 667 gives 667 and
    // 375.
    if (h > w)
        std::swap(w, h);
    if (width != nullptr)
        *width = static_cast<int>(w);
    if (height != nullptr)
        *height = static_cast<int>(h);
}

void pu_get_screen_scale(int *x, int *y)
{
    // Stays 1 without a screen or with a scale that is not positive. Fractions are cut off, so 2.6
    // gives 2.
    int scale = 1;
    if (platform::Device::current().hasScreen()) {
        const double s = platform::Device::current().screen().scale;
        if (s > 0)
            scale = static_cast<int>(s);
    }
    if (x != nullptr)
        *x = scale;
    if (y != nullptr)
        *y = scale;
}

namespace {
char g_os_version[100];
}

const char *pu_get_os_version()
{
    const std::string v = platform::Device::current().systemVersion();
    // Clearing the whole array also supplies the terminator for the copy below, which is at most
    // 99 characters. Earlier results point to this same array, so they change with each call, even
    // one that returns null.
    std::memset(g_os_version, 0, sizeof g_os_version);
    if (v.empty() || v.size() >= sizeof g_os_version)
        return nullptr;
    std::memcpy(g_os_version, v.data(), v.size());
    return g_os_version;
}

// Tests characters, not form: "7.1" passes and so does "..", while "-1" and an empty text fail.
bool pu_check_value(const char *text)
{
    if (text == nullptr || *text == 0)
        return false;
    for (const char *p = text; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.')
            return false;
    return true;
}
