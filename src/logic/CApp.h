// CApp, logic module 0: starts the download library, keeps the service's
// domain list, the application configuration, the main frame and the
// version-check answer, decides whether the device is abroad, watches every
// parsed document for the service's request denial, and tells the screens
// when the launch poster may start ("rspStartPosterLoading:") and when the
// main frame is ready ("rspEndPosterLoading:").
//
// Threads: initModule, the timers, the fallbacks and the protocol-centre
// calls run on the main thread; the callbacks of downloaded documents run on
// the data pump's worker, which hands every end of a wait (stopping a timer,
// announcing the domain list, taking the main frame) to the main thread.
// Members written on the worker and read elsewhere are guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLMCommon/CLock.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/LMAppTypes.h"
#include "platform/foundation/clock.h"

// The application's version text; empty until the application module exists.
extern const char *UI_VERSION;

// Timer ids of the launch waits.
enum : uint32_t {
    APP_TIMER_DOMAIN = 5202020,        // local domain list after 5 s
    APP_TIMER_MAINFRAME_MIN = 5201314, // loading_min_timeout
    APP_TIMER_MAINFRAME_MAX = 5209999, // loading_max_timeout
};

// Parse kinds and request numbers of the module's documents.
enum {
    APP_KIND_CONFIG = 0,
    APP_KIND_MAINFRAME = 1,
    APP_KIND_DOMAIN = 2,
    APP_KIND_PREPARSE = 3,
    APP_KIND_VERSION = 4,
    APP_KIND_CHANNEL_PICTURE = 5,
    APP_KIND_ABROAD = 6,
    APP_KIND_VERSION_USER_CENTER = 8,
};

// The verdict line of the abroad-check script: true when the line holds "="
// after its first character; verdict is the decimal number after the first
// "=" (blanks skipped, no digits give 0).
bool lm_abroad_verdict_of_line(const char *line, int32_t *verdict);
// A value attribute of the configuration: leading blanks, an optional sign,
// then digits up to the first other character; no digits give 0.
int32_t lm_config_decimal(const char *text);
// A denial text made to fit 1023 bytes, cut on a UTF-8 character boundary.
std::string lm_fit_denial_text(const char *text);

class CApp : public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget, public CVWX::ICVModule {
public:
    CApp();
    ~CApp() override;

    // ---- interfaces: dispatch by kind / request number ----
    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlNodeEndProc(int kind, void *param, void *context, int tag, int depth, const char *name) override;
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override;
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override;
    int XmlDoneProc(int kind, void *param, int result) override;
    int32_t initModule() override;
    int32_t uninitModule() override;
    void RDDoneProc(int reqId, void *context, int result) override;

    // ---- readers ----
    tagAppConfigSettings getAppSettings() const;
    int32_t bgDownloadEnabled() const;
    uint32_t GetPlayAdsSpan() const;
    UpdateVersionType *getUpdateVersion() { return &m_version; }
    // A copy of the version record taken under its lock.
    UpdateVersionType copyUpdateVersion() const;
    bool isAbroadIp() const { return m_abroad.load(); }
    bool isFirstLaunch() const { return m_firstLaunch.load(); }
    bool IsGotMainFrameXml() const { return m_mainFrameAvailable.load(); }
    bool IsInitChannelsModule() const { return m_channelsInitialised.load(); }
    // Whether the main-frame wait is open: getMainFrame has asked for the
    // main frame and none has been taken yet.
    bool IsMainFrameWaitOpen() const { return m_mainFrameWaitOpen.load(); }
    bool isRequestDenied() const { return m_requestDenied.load(); }
    // The main-frame tabs in file order; read and walk them under tabsLock().
    CVWX::CLock &tabsLock() { return m_tabsLock; }
    const std::vector<_MOVIE_DATA_MAIN_FRAME_TAB *> &tabs() const { return m_tabs; }
    // A copy of the domain list taken under the domain lock.
    std::vector<DomainType> copyDomainList();

    // ---- operations ----
    // The protocol-centre core calls these four (virtual, so that a module
    // registered under id 0 can take them).
    virtual void requestAppSetting();
    virtual void checkAbroadIp();
    virtual void onNetworkChangeUpdateDomain();
    virtual void backUpStartEndTime();
    void onMainThreadStartShowPoster();
    void getMainFrame();
    void useDefaultMainFrame();
    int32_t requestUpdateVersionInfo(int32_t fromUserCenter);
    void reqChannelTitlePoster(int32_t channelIndex, bool flag, const char *address);
    int32_t updateDomainSetting();
    void useDefaultDomainSetting();
    void onGotDomainSetting();
    void onGotAppSetting();
    void onGotMainFrame();
    void setAppConfigDefaultVals();
    void useDefaultAppSetting();
    void getAppSetting();
    void cleanLocalAppConfig();
    std::string getAppConfigPath() const;
    std::string getMainFramePath() const;
    std::string getDomainSettingPath() const;
    std::string getBackupPath() const { return m_backupPath; }

    static void timerProc(uint32_t timerId, void *userData);
    void timerProcInternal(uint32_t timerId);

    // ---- download library and migration ----
    static int32_t _app_pre_init();
    int32_t _init_download_lib();
    static int32_t _uninit_download_lib();
    static int32_t _app_mv_config_on_update();
    static int32_t _move_dir(const std::string &from, const std::string &to);

    // The denial text kept from the first denial ("" when none).
    static std::string requestDeniedUrl();

    // State of one main-frame parse.
    struct MainFrameParse;

private:
    // Per-document operations.
    int AppConfigXmlNodeProc(const char *name, int *tag);
    int AppConfigXmlAttrProc(int tag, const char *name, const char *value);
    int AppConfigXmlDoneProc(int result);
    void AppConfigRDDoneProc(int result);
    int MainFrameXmlNodeProc(MainFrameParse *parse, const char *name, int *tag);
    int MainFrameXmlNodeEndProc(MainFrameParse *parse, int tag);
    int MainFrameXmlAttrProc(MainFrameParse *parse, int tag, const char *name, const char *value);
    int MainFrameXmlValueProc(MainFrameParse *parse, int tag, const char *text);
    int MainFrameXmlDoneProc(MainFrameParse *parse, int result);
    int DomainConfigXmlNodeProc(const char *name, int *tag);
    int DomainConfigXmlAttrProc(int tag, const char *name, const char *value);
    int DomainConfigXmlDoneProc(int result);
    void DomainConfigRDDoneProc(int result);
    void setDomainIpList();
    int UpdateVersionXmlNodeProc(const char *name, int *tag);
    int UpdateVersionXmlValueProc(int tag, const char *text);
    int UpdateVersionXmlDoneProc(int result);
    int UpdateVersionXmlDoneProcInUserCenter(int result);
    void UpdateVersionRDDoneProc(int result);
    int PreParseXmlNodeProc(const char *name, int *tag);
    int PreParseXmlValueProc(int tag, const char *text);
    int PreParseXmlDoneProc(int result);
    void rspChannelTitlePoster(void *context, int result);
    void abroadVerdict(void *context, int result);
    void recoverStartEndtime();

    // Runs fn on the main thread while this module lives.
    void onMain(std::function<void()> fn);
    // Parses the main frame at path on this thread; 0 when it parsed and was taken.
    int parseMainFrameFile(const std::string &path);
    // Replaces the tab list with a parse's tabs unless the wait has ended.
    void takeParsedTabs(MainFrameParse *parse);
    void endMainFrameWait(bool takeMainFrame);
    uint32_t nowSeconds() const; // on the run loop's clock

    std::string m_backupPath;
    mutable std::mutex m_configLock;
    tagAppConfigSettings m_config{};
    CVWX::CLock m_tabsLock;
    std::vector<_MOVIE_DATA_MAIN_FRAME_TAB *> m_tabs;
    std::atomic<bool> m_mainFrameAvailable{false};
    std::atomic<bool> m_channelsInitialised{false};
    platform::TimePoint m_mainFrameRequestTime{};
    std::atomic<bool> m_mainFrameWaitOpen{false}; // between getMainFrame and the main frame taken
    std::atomic<bool> m_mainFrameTaken{false};
    std::atomic<bool> m_domainAnnounced{false};
    std::atomic<bool> m_domainUpdateRunning{false};
    std::vector<DomainType> *m_domainList = nullptr;
    CVWX::CLock m_domainLock;
    int32_t m_domainIndex = -1;
    std::atomic<bool> m_versionRetryLeft{true};
    std::atomic<bool> m_firstLaunch{false};
    std::atomic<bool> m_requestDenied{false};
    std::atomic<bool> m_abroad{false};
    std::atomic<int32_t> m_abroadVerdicts{0};
    mutable std::mutex m_versionLock;
    UpdateVersionType m_version;
    std::string m_appVersion;

    std::mutex m_parsesLock;
    std::vector<std::unique_ptr<MainFrameParse>> m_parses; // downloads under way
    std::set<ChannelTitlePosterReq *> m_pictureRequests;  // channel pictures under way
    std::shared_ptr<std::atomic<CApp *>> m_alive;          // cleared by the destructor
};

// The state of one main-frame parse: its own tab list, the tab under
// construction and whether the document broke the format.
struct CApp::MainFrameParse {
    ~MainFrameParse() {
        lm_free_tab(open);
        for (auto *t : tabs) lm_free_tab(t);
    }
    std::vector<_MOVIE_DATA_MAIN_FRAME_TAB *> tabs;
    _MOVIE_DATA_MAIN_FRAME_TAB *open = nullptr;
    bool structureError = false;
    bool downloaded = false; // a download's parse (else a copy on the device)
    int verdict = -1;        // 0 once the done operation took the document
    std::string path;
};
