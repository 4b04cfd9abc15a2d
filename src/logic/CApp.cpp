// The application module: construction, start-up, the dispatch of the
// document callbacks by kind, the launch timers, the hand-over to the other
// modules, the launch and background times, the channel title pictures and
// the readers.
#include "logic/CApp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "common/interface/os_fs.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/run_loop.h"

namespace {
// Routes the data pump's callbacks by kind number to the handler for each document, and runs the
// module from initModule to uninitModule. Start-up prepares the download library, installs the
// pre-parse target, reads the local configuration and then asks for the domain list and version
// information. Waits end either through an answer or through a timer, and atomic flags record
// which waits are over. Callbacks can arrive on the pump's worker, so shared records sit behind
// their own locks and onMain moves work to the main thread. Shutdown stops timers and pump
// requests before it frees what they could still reach.
const char kEmptyVersion[] = "";
const int kPageApp = 32768;
} // namespace

const char *UI_VERSION = kEmptyVersion;

CApp::CApp() : m_alive(std::make_shared<std::atomic<CApp *>>(this)) {
    m_appVersion = "未知版本";
    cv_get_app_version(m_appVersion);
    // UI_VERSION borrows the buffer of m_appVersion, so changing that string later could leave the
    // global pointing at released storage.
    UI_VERSION = m_appVersion.c_str();
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        std::memset(&m_config, 0, sizeof m_config);
    }
    // Called after the block above has released m_configLock, because the method takes the same
    // non-recursive mutex itself and would otherwise deadlock.
    setAppConfigDefaultVals();
    m_versionRetryLeft = true;
}

CApp::~CApp() {
    // Cleared first, so that a task posted through onMain finds null and does not run against an
    // object that is being torn down.
    m_alive->store(nullptr);
    // Pump requests carry raw pointers to this object and to the picture requests, so they are
    // discarded before the loop below deletes those.
    if (auto *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    for (auto *req : m_pictureRequests) delete req; // dropped before their answer
    {
        std::lock_guard<CVWX::CLock> lock(m_domainLock);
        delete m_domainList;
        m_domainList = nullptr;
    }
    {
        std::lock_guard<CVWX::CLock> lock(m_tabsLock);
        for (auto *tab : m_tabs) lm_free_tab(tab);
        m_tabs.clear();
    }
    if (UI_VERSION[0] != '\0') UI_VERSION = kEmptyVersion;
}

// ---- dispatch ----

int CApp::XmlNodeProc(int kind, void *param, void *, int, int, const char *name, void **, int *tag) {
    // The two version kinds share element and text handling and part only in XmlDoneProc, where
    // the user centre has its own ending.
    switch (kind) {
    case APP_KIND_CONFIG: return AppConfigXmlNodeProc(name, tag);
    case APP_KIND_MAINFRAME: return MainFrameXmlNodeProc(static_cast<MainFrameParse *>(param), name, tag);
    case APP_KIND_DOMAIN: return DomainConfigXmlNodeProc(name, tag);
    case APP_KIND_PREPARSE: return PreParseXmlNodeProc(name, tag);
    case APP_KIND_VERSION:
    case APP_KIND_VERSION_USER_CENTER: return UpdateVersionXmlNodeProc(name, tag);
    default: return 0;
    }
}

int CApp::XmlNodeEndProc(int kind, void *param, void *, int tag, int, const char *) {
    // The main frame alone needs closing tags, because its parse state holds a tab under
    // construction next to the finished ones.
    if (kind == APP_KIND_MAINFRAME) return MainFrameXmlNodeEndProc(static_cast<MainFrameParse *>(param), tag);
    return 0;
}

int CApp::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    // Pre-parse and version documents carry their data in element text, so their attributes are
    // ignored here; the configuration and the domain list are the reverse and have no case in
    // XmlValueProc.
    switch (kind) {
    case APP_KIND_CONFIG: return AppConfigXmlAttrProc(tag, name, value);
    case APP_KIND_MAINFRAME: return MainFrameXmlAttrProc(static_cast<MainFrameParse *>(param), tag, name, value);
    case APP_KIND_DOMAIN: return DomainConfigXmlAttrProc(tag, name, value);
    default: return 0;
    }
}

int CApp::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    switch (kind) {
    case APP_KIND_MAINFRAME: return MainFrameXmlValueProc(static_cast<MainFrameParse *>(param), tag, text);
    case APP_KIND_PREPARSE: return PreParseXmlValueProc(tag, text);
    case APP_KIND_VERSION:
    case APP_KIND_VERSION_USER_CENTER: return UpdateVersionXmlValueProc(tag, text);
    default: return 0;
    }
}

int CApp::XmlDoneProc(int kind, void *param, int result) {
    switch (kind) {
    case APP_KIND_CONFIG: return AppConfigXmlDoneProc(result);
    case APP_KIND_MAINFRAME: return MainFrameXmlDoneProc(static_cast<MainFrameParse *>(param), result);
    case APP_KIND_DOMAIN: return DomainConfigXmlDoneProc(result);
    case APP_KIND_PREPARSE: return PreParseXmlDoneProc(result);
    case APP_KIND_VERSION: return UpdateVersionXmlDoneProc(result);
    case APP_KIND_VERSION_USER_CENTER: return UpdateVersionXmlDoneProcInUserCenter(result);
    default: return 0;
    }
}

void CApp::RDDoneProc(int reqId, void *context, int result) {
    // Request numbers share the APP_KIND values. Only the picture and abroad requests use the
    // context; the others keep their state in members.
    switch (reqId) {
    case APP_KIND_CONFIG: AppConfigRDDoneProc(result); break;
    case APP_KIND_DOMAIN: DomainConfigRDDoneProc(result); break;
    case APP_KIND_VERSION:
    case APP_KIND_VERSION_USER_CENTER: UpdateVersionRDDoneProc(result); break;
    case APP_KIND_CHANNEL_PICTURE: rspChannelTitlePoster(context, result); break;
    case APP_KIND_ABROAD: abroadVerdict(context, result); break;
    default: break; // the main frame sets no done target
    }
}

// ---- start-up and shut-down ----

int32_t CApp::initModule() {
    if (_app_pre_init() != 0) return 1;

    CVLM_logUIDebug(kPageApp, "_app_init %s", "CAPP");
    if (int32_t r = _app_mv_config_on_update(); r != 0) return r;
    if (int32_t r = _init_download_lib(); r != 0) {
        // A failed start may have got part of the way, so it is undone before the error goes back
        // to the caller.
        _uninit_download_lib();
        return r;
    }
    CVWX::XMLParams pre;
    pre.kind = APP_KIND_PREPARSE;
    pre.target = this;
    // Installed before getAppSetting, so that the first document parsed below already finds the
    // pre-parse target in place.
    CVWX::CDataProxy::getInstance()->setAppPreParseParams(pre);

    getAppSetting();

    m_domainAnnounced = false;
    // An accepted request gets a timer that switches to the local domain list if no answer comes.
    // A refused one falls back at once, unless updateDomainSetting has already announced a list
    // during the call.
    if (updateDomainSetting() == 0) cv_set_timer(APP_TIMER_DOMAIN, 5, false, &CApp::timerProc, this);
    else if (!m_domainAnnounced) useDefaultDomainSetting();

    m_backupPath.clear();
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return 0;
    m_backupPath = std::string(tmp) + "backup.dat";
    // The path is held to 255 bytes: a 250-byte folder plus the 10 bytes of "backup.dat" makes
    // 260, so the last 5 are dropped.
    if (m_backupPath.size() > 255) m_backupPath.resize(255);
    recoverStartEndtime();
    {
        std::lock_guard<std::mutex> lock(m_versionLock);
        // Must follow recoverStartEndtime, which also fills launch_time: the present launch
        // replaces the recovered value, while the recovered background_time stays.
        m_version.launch_time = static_cast<uint32_t>(std::time(nullptr));
        m_version.value = 0;
    }
    requestUpdateVersionInfo(0);
    return 0;
}

int32_t CApp::uninitModule() {
    // The timers hold this object as a raw pointer, so they stop before anything they use is taken
    // down.
    for (uint32_t id : {APP_TIMER_DOMAIN, APP_TIMER_MAINFRAME_MIN, APP_TIMER_MAINFRAME_MAX}) cv_kill_timer(id);
    if (auto *pump = CVWX::CDataProxy::existingInstance()) {
        pump->discardRequestsByCBTarget(this);
        CVWX::XMLParams none;
        none.kind = APP_KIND_PREPARSE;
        // A fresh parameter set replaces the one from initModule, whose target is this module.
        pump->setAppPreParseParams(none);
    }
    cv_uninit_resource_path();
    // The tabs' texts (and those of parses whose requests were just dropped)
    // live in the runtime's memory pool, which stopping the download library
    // gives back: they go first.
    {
        std::lock_guard<CVWX::CLock> lock(m_tabsLock);
        for (auto *tab : m_tabs) lm_free_tab(tab);
        m_tabs.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_parsesLock);
        m_parses.clear();
    }
    return _uninit_download_lib();
}

// ---- timers and hand-overs ----

void CApp::onMain(std::function<void()> fn) {
    std::weak_ptr<std::atomic<CApp *>> alive = m_alive;
    platform::RunLoop::main().post([alive, fn = std::move(fn)] {
        // The weak pointer fails once the object is gone, and the null value covers the time while
        // its destructor runs. Holding only a weak pointer also keeps a queued task from
        // prolonging the token's life.
        auto token = alive.lock();
        if (token && token->load()) fn();
    });
}

void CApp::timerProc(uint32_t timerId, void *userData) { static_cast<CApp *>(userData)->timerProcInternal(timerId); }

void CApp::timerProcInternal(uint32_t timerId) {
    switch (timerId) {
    case APP_TIMER_DOMAIN: useDefaultDomainSetting(); break;
    case APP_TIMER_MAINFRAME_MIN:
        // If the main frame is not there yet, this timer does nothing and the wait stays open; the
        // maximum timer remains as the limit.
        if (m_mainFrameAvailable && m_mainFrameWaitOpen) {
            cv_kill_timer(APP_TIMER_MAINFRAME_MAX);
            endMainFrameWait(true);
        }
        break;
    case APP_TIMER_MAINFRAME_MAX:
        // A closed wait means the main frame was already settled, so a late timer must not replace
        // it with the default one.
        if (!m_mainFrameWaitOpen) break;
        if (m_mainFrameAvailable) endMainFrameWait(true);
        else useDefaultMainFrame();
        break;
    default: break;
    }
}

void CApp::onGotDomainSetting() {
    // Test and set are one atomic step, so the timer's fallback and a downloaded answer cannot
    // both announce the list.
    if (m_domainAnnounced.exchange(true)) return;
    cv_protoCallRsp_C("rspStartPosterLoading:", nullptr, 0);
}

void CApp::onGotAppSetting() {
    // The configuration's answer arrives inside the data pump's delivery,
    // which holds the pump while it runs; a module load waits for the module
    // registry, which an unload holds while the unloaded module discards its
    // pump requests (this module's own at shutdown). Loading from the
    // delivery could wait for ever on a shutdown that waits for the delivery:
    // the load and what follows it run on the main thread.
    onMain([this] {
        CVWX::cv_loadModule(1);
        // The settings are copied when the task runs, not when it is posted, so a change made in
        // between is included.
        tagAppConfigSettings c = getAppSettings();
        egm_set_cdn_mode(c.download_enable_cdn, c.download_enable_cdn_threshold, c.download_disable_cdn_threshold);
    });
}

void CApp::onGotMainFrame() {
    {
        std::lock_guard<CVWX::CLock> lock(m_tabsLock);
        // Set under the tabs lock, so code that tests the flag while holding that lock cannot see
        // it change halfway through replacing the list.
        m_mainFrameTaken = true;
    }
    m_mainFrameAvailable = true;
    // The modules load in this order before the screens are told that the wait is over.
    for (int32_t id : {2, 13, 3, 12}) CVWX::cv_loadModule(id);
    cv_protoCallRsp_C("rspEndPosterLoading:", nullptr, 0);
    m_channelsInitialised = true;
}

void CApp::onMainThreadStartShowPoster() {
    requestAppSetting();
    getMainFrame();
}

// ---- launch and background times ----

namespace {
void appPutU32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); } // the device's byte order
uint32_t getU32(const unsigned char *p) {
    // The bytes are copied because p need not be aligned for a 32-bit read.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

void CApp::recoverStartEndtime() {
    FILE *f = std::fopen(m_backupPath.c_str(), "rb");
    if (!f) return;
    unsigned char b[8];
    // The layout is launch time in bytes 0 to 3 and background time in bytes 4 to 7, as
    // backUpStartEndTime writes it. A shorter file leaves the record unchanged.
    if (std::fread(b, 1, 8, f) == 8) {
        std::lock_guard<std::mutex> lock(m_versionLock);
        m_version.launch_time = getU32(b);
        m_version.background_time = getU32(b + 4);
    }
    std::fclose(f);
}

void CApp::backUpStartEndTime() {
    unsigned char b[8];
    {
        std::lock_guard<std::mutex> lock(m_versionLock);
        m_version.background_time = static_cast<uint32_t>(std::time(nullptr));
        appPutU32(b, m_version.launch_time);
        appPutU32(b + 4, m_version.background_time);
    }
    // The lock is already released, so file access does not hold up readers. Without a path the
    // new background time is kept in memory only.
    if (m_backupPath.empty()) return;
    FILE *f = std::fopen(m_backupPath.c_str(), "wb");
    if (!f) return;
    std::fwrite(b, 1, 8, f);
    std::fclose(f);
}

// ---- channel title pictures ----

namespace {
// The file name an address names: its text after the last "/". A name that
// would be the folder itself or its parent is replaced by the address's hash.
std::string pictureFileName(const std::string &address) {
    const size_t slash = address.rfind('/');
    // An address ending in "/a/b.png" gives "b.png", one without a slash is used whole, and one
    // ending in "/" gives an empty name and so the hash.
    std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return getHashByUrl(address);
    return name;
}
} // namespace

void CApp::reqChannelTitlePoster(int32_t channelIndex, bool flag, const char *address) {
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return;
    const std::string url = address ? address : "";
    auto *req = new ChannelTitlePosterReq;
    req->channel_index = channelIndex;
    req->flag = flag;
    const std::string folder = std::string(tmp) + "channel/";
    std::string fileName;
    // The search starts at index 1, so "", "pic.png" and "/pic.png" all get a random name such as
    // "123d.png", while "/a/pic.png" keeps "pic.png".
    if (url.find('/', 1) == std::string::npos || url.empty()) {
        static std::mt19937 random{std::random_device{}()};
        static std::mutex randomLock;
        // The generator is shared by all calls and is not thread-safe, so each draw is made under
        // its lock.
        std::lock_guard<std::mutex> lock(randomLock);
        fileName = std::to_string(static_cast<uint32_t>(random())) + "d.png";
    } else {
        fileName = pictureFileName(url);
    }
    req->saved_path = folder + fileName;
    {
        std::lock_guard<std::mutex> lock(m_parsesLock);
        // Registered before the request goes out: the answer can arrive on the worker and delete
        // req, and inserting it afterwards would leave a dangling pointer in the set.
        m_pictureRequests.insert(req);
    }
    CVWX::RFParams rf;
    rf.url = url;
    rf.folder = folder;
    rf.fileName = fileName;
    rf.useTempFile = true;
    rf.reqId = APP_KIND_CHANNEL_PICTURE;
    rf.context = req;
    rf.rdTarget = this;
    // A refusal takes the same path as an answer, so the receiver hears of it and req is released
    // in one place.
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) rspChannelTitlePoster(req, -1); // refused
}

void CApp::rspChannelTitlePoster(void *context, int result) {
    auto *req = static_cast<ChannelTitlePosterReq *>(context);
    if (!req) return;
    {
        std::lock_guard<std::mutex> lock(m_parsesLock);
        // From here the destructor no longer owns the request, so it cannot delete it a second
        // time.
        m_pictureRequests.erase(req);
    }
    // 304 is HTTP's "Not Modified": the saved picture is still current, which counts as success.
    // Any other non-zero result is passed on as it is.
    req->result = (result == 0 || result == 304) ? 0 : result;
    // A true return hands req over to the receiver, so it must not be touched afterwards;
    // otherwise it is deleted here.
    if (!cv_protoCallRspRecord_C("rspChannelTitlePoster:", req)) delete req;
}

// ---- readers ----

tagAppConfigSettings CApp::getAppSettings() const {
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_config;
}

int32_t CApp::bgDownloadEnabled() const {
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_config.bgdownload;
}

// The result lies between 0 and 30: the default is 1, and the attribute parser turns larger
// numbers into 0.
uint32_t CApp::GetPlayAdsSpan() const {
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_config.play_video_ads_span;
}

UpdateVersionType CApp::copyUpdateVersion() const {
    std::lock_guard<std::mutex> lock(m_versionLock);
    return m_version;
}

uint32_t CApp::nowSeconds() const {
    using namespace std::chrono;
    // Counts on the run loop's clock, whereas launch_time comes from std::time, so the two should
    // not be subtracted without checking that their epochs agree.
    return static_cast<uint32_t>(
        duration_cast<seconds>(platform::RunLoop::main().clock().now().time_since_epoch()).count());
}
