// The domain list, the version check, the abroad check and the service's
// request denial.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/interface/os_fs.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CApp.h"
#include "logic/LMShellHooks.h"
#include "logic/LMUrlKit.h"
#include "platform/foundation/run_loop.h"

namespace {

// Element tags of host.xml, by which DomainConfigXmlAttrProc tells a domain's name from one of its
// addresses.
enum { TAG_DOMAIN = 1, TAG_IP = 2 };
// Negative, so it cannot collide with the positive tags of the domain list and the version
// document.
constexpr int TAG_DENIED = -1;

// Guards the denial text, which the pre-parse callbacks write while requestDeniedUrl may be
// copying it.
std::mutex g_deniedLock;
std::string g_request_denied_url; // the first denial text, at most 1023 bytes

// The order matters: position plus one is the tag that UpdateVersionXmlValueProc switches on, so
// "value" at position 2 becomes tag 3. A name added or moved here needs the same change in that
// switch and in both limits of 8.
const char *const kVersionElements[] = {"latest_version", "this_version", "value", "data",
                                        "latest_url", "message", "introduction", "description"};

} // namespace

// Cuts a text to at most 1023 bytes on a UTF-8 character boundary; null gives an empty string. If
// a three-byte character fills bytes 1022 to 1024, s[1023] is a continuation byte, the cut steps
// back to the lead byte at 1022, and the whole character is dropped, leaving 1022 bytes.
std::string lm_fit_denial_text(const char *text) {
    std::string s = text ? text : "";
    if (s.size() <= 1023) return s;
    size_t cut = 1023;
    // Step back over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    return s;
}

std::string CApp::requestDeniedUrl() {
    // The copy is made while the lock is held, so the caller can use it without locking.
    std::lock_guard<std::mutex> lock(g_deniedLock);
    return g_request_denied_url;
}

// Reads the decimal number after the first '=' of a line. "x = 1;" yields 1, while a value that
// does not start with a digit, such as a quoted one, yields 0 and still counts as found. A line
// without '=' or with nothing before it returns false and leaves the verdict untouched.
bool lm_abroad_verdict_of_line(const char *line, int32_t *verdict) {
    if (!line) return false;
    const char *eq = std::strchr(line, '=');
    if (!eq || eq == line) return false;
    const char *p = eq + 1;
    while (*p == ' ' || *p == '\t') ++p;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Clamping after each digit keeps the next multiplication by ten well inside 64 bits,
        // however long the number is.
        if (v > INT32_MAX) v = INT32_MAX;
    }
    if (verdict) *verdict = static_cast<int32_t>(v);
    return true;
}

// ---- domain list ----

std::string CApp::getDomainSettingPath() const {
    const char *home = cv_get_home_path();
    // The file name is appended without a separator, so the home path has to end in a slash.
    return std::string(home ? home : "") + "host.xml";
}

// Hands out a snapshot, so callers can walk it while a parse replaces or extends the shared list.
std::vector<DomainType> CApp::copyDomainList() {
    std::lock_guard<CVWX::CLock> lock(m_domainLock);
    return m_domainList ? *m_domainList : std::vector<DomainType>();
}

int32_t CApp::updateDomainSetting() {
    // Raised before the request so that onNetworkChangeUpdateDomain does not start a second
    // update; DomainConfigRDDoneProc lowers it when the download ends.
    m_domainUpdateRunning = true;
    {
        std::lock_guard<CVWX::CLock> lock(m_domainLock);
        delete m_domainList;
        m_domainList = new std::vector<DomainType>();
    }
    const char *home = cv_get_home_path();
    CVWX::RFParams rf;
    rf.url = get_fullfilled_URL(lm_service_url(platform::ServiceHostKind::DomainList, "/host.xml"));
    rf.folder = home ? home : "";
    rf.fileName = "host.xml";
    rf.useLastModified = false;
    rf.reqId = APP_KIND_DOMAIN;
    rf.rdTarget = this;
    rf.xmlParams.kind = APP_KIND_DOMAIN;
    rf.xmlParams.target = this;
    const int r = CVWX::CDataProxy::getInstance()->requestFileData(rf);
    // A request that could not be started lowers the flag here, otherwise later network changes
    // would be ignored.
    if (r != 0) m_domainUpdateRunning = false;
    return r;
}

void CApp::DomainConfigRDDoneProc(int result) {
    // An unchanged file (304) counts as success too; the list is emptied so that entries of an
    // earlier fill do not mix with those parsed next.
    if (result == 0 || result == 304) {
        {
            std::lock_guard<CVWX::CLock> lock(m_domainLock);
            delete m_domainList;
            m_domainList = new std::vector<DomainType>();
        }
        egm_clean_host();
    }
    m_domainUpdateRunning = false;
}

int CApp::DomainConfigXmlNodeProc(const char *name, int *tag) {
    if (std::strcmp(name, "domain") == 0) {
        *tag = TAG_DOMAIN;
        std::lock_guard<CVWX::CLock> lock(m_domainLock);
        if (!m_domainList) m_domainList = new std::vector<DomainType>();
        // Taken before the entry is appended, so it is the new entry's own index: with two domains
        // present the third gets 2. The attribute callback finds its entry through it.
        m_domainIndex = static_cast<int32_t>(m_domainList->size());
        m_domainList->emplace_back();
    } else if (std::strcmp(name, "ip") == 0) {
        *tag = TAG_IP;
    }
    return 0;
}

int CApp::DomainConfigXmlAttrProc(int tag, const char *name, const char *value) {
    if (std::strcmp(name, "value") != 0) return 0;
    std::lock_guard<CVWX::CLock> lock(m_domainLock);
    // The index is checked against the current list each time, because the list can be replaced by
    // an empty one between two callbacks.
    if (!m_domainList || m_domainIndex < 0 || m_domainIndex >= static_cast<int32_t>(m_domainList->size()))
        return 0; // an address before any domain belongs to none
    DomainType &d = (*m_domainList)[m_domainIndex];
    if (tag == TAG_DOMAIN) d.name = value;
    else if (tag == TAG_IP) d.addresses.push_back(value);
    return 0;
}

void CApp::setDomainIpList() {
    std::lock_guard<CVWX::CLock> lock(m_domainLock);
    if (!m_domainList) return;
    for (const DomainType &d : *m_domainList)
        for (const std::string &a : d.addresses) (void)cv_is_valid_ip_addr(a.c_str());
}

int CApp::DomainConfigXmlDoneProc(int result) {
    // With no entry open, a late attribute is ignored instead of landing in the last domain.
    m_domainIndex = -1;
    if (result != 0) return result;
    setDomainIpList();
    if (!m_domainAnnounced) {
        // The timer is stopped and the launch continued on the main thread, directly when already
        // there and posted otherwise.
        if (platform::RunLoop::isMainThread()) {
            cv_kill_timer(APP_TIMER_DOMAIN);
            onGotDomainSetting();
        } else {
            onMain([this] {
                cv_kill_timer(APP_TIMER_DOMAIN);
                onGotDomainSetting();
            });
        }
    }
    return result;
}

void CApp::useDefaultDomainSetting() {
    const std::string path = getDomainSettingPath();
    CVWX::XMLParams xml;
    xml.kind = APP_KIND_DOMAIN;
    xml.target = this;
    // The list is refilled from the copy, so the entries start afresh.
    {
        std::lock_guard<CVWX::CLock> lock(m_domainLock);
        delete m_domainList;
        m_domainList = new std::vector<DomainType>();
    }
    // A local copy that cannot be parsed is removed together with its ".modify.dat" companion, so
    // it is not tried again. The launch goes on in either case.
    if (CVWX::CDataProxy::getInstance()->parseXML(path.c_str(), xml) != 0) {
        mw_delete_file(path.c_str());
        mw_delete_file((path + ".modify.dat").c_str());
    }
    onGotDomainSetting();
}

void CApp::onNetworkChangeUpdateDomain() {
    if (m_domainUpdateRunning || m_requestDenied || lm_is_player_playing()) return;
    updateDomainSetting();
}

// ---- version check ----

int32_t CApp::requestUpdateVersionInfo(int32_t fromUserCenter) {
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return -1;
    // The kind travels with both the download and the parse, and so keeps the user centre's answer
    // apart from the ordinary one.
    const int kind = fromUserCenter ? APP_KIND_VERSION_USER_CENTER : APP_KIND_VERSION;
    CVWX::RFParams rf;
    // The service expects this spelling of the product key.
    rf.url = lm_service_url(platform::ServiceHostKind::VersionCheck,
                            std::string("/check_version/prouct_id,3/ver,") + UI_VERSION + "/");
    rf.folder = tmp;
    rf.fileName = "version_control.xml";
    rf.reqId = kind;
    rf.rdTarget = this;
    rf.xmlParams.kind = kind;
    rf.xmlParams.target = this;
    return CVWX::CDataProxy::getInstance()->requestFileData(rf);
}

void CApp::UpdateVersionRDDoneProc(int result) {
    // The exchange tests and uses up the retry in one step, so a retry that fails as well does not
    // start another.
    if (result != 0 && m_versionRetryLeft.exchange(false)) requestUpdateVersionInfo(0);
}

int CApp::UpdateVersionXmlNodeProc(const char *name, int *tag) {
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(name, kVersionElements[i]) == 0) *tag = i + 1;
    return 0;
}

int CApp::UpdateVersionXmlValueProc(int tag, const char *text) {
    if (tag < 1 || tag > 8) return 0;
    // The fields arrive one by one, and each is stored under the lock that protects the whole
    // record.
    std::lock_guard<std::mutex> lock(m_versionLock);
    UpdateVersionType &v = m_version;
    switch (tag) {
    case 1: v.latest_version = text; break;
    case 2: v.this_version = text; break;
    case 3: v.value = lm_config_decimal(text); break;
    case 4: v.data = text; break;
    case 5: v.latest_url = text; break;
    case 6: v.message = text; break;
    case 7: v.introduction = text; break;
    case 8: v.description = text; break;
    }
    return 0;
}

int CApp::UpdateVersionXmlDoneProc(int) {
    // Sent whatever the parse result was, so the receiver also hears of a failed check.
    cv_protoCallRsp_C("rspGotUpdateVersion:", nullptr, 0);
    return 0;
}

int CApp::UpdateVersionXmlDoneProcInUserCenter(int) {
    cv_protoCallRsp_C("rspGotUpdateVersionInUserCenter:", nullptr, 0);
    return 0;
}

// ---- abroad check ----

void CApp::checkAbroadIp() {
    const char *home = cv_get_home_path();
    if (!home) return;
    CVWX::RFParams rf;
    rf.url = get_fullfilled_URL(getAppSettings().ip_check_0);
    rf.folder = home;
    rf.fileName = "ip.js";
    rf.useLastModified = false;
    rf.reqId = APP_KIND_ABROAD;
    rf.rdTarget = this;
    // The verdict reads the script from this path; no context needs to
    // outlive a request that is dropped.
    CVWX::CDataProxy::getInstance()->requestFileData(rf);
}

void CApp::abroadVerdict(void *, int result) {
    const char *home = cv_get_home_path();
    if ((result == 0 || result == 304) && home) {
        const std::string path = std::string(home) + "ip.js";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            char line[1024] = {0};
            if (std::fgets(line, sizeof line, f)) {
                int32_t verdict = 0;
                if (lm_abroad_verdict_of_line(line, &verdict)) {
                    // Only 1 means not abroad; any other number, including the 0 read from a value
                    // without digits, means abroad. A line that cannot be read leaves the earlier
                    // state as it was.
                    if (verdict == 1) {
                        m_abroad = false;
                    } else {
                        m_abroad = true;
                        // An abroad verdict at an even count asks once more: the first, at count
                        // 0, repeats the check, and the second, at count 1, does not.
                        if (m_abroadVerdicts.load() % 2 == 0) checkAbroadIp();
                        ++m_abroadVerdicts;
                    }
                }
            }
            std::fclose(f);
        }
    }
    cv_protoCallRsp_C("rspGotUpdateIP:", nullptr, 0);
}

// ---- request denial ----

int CApp::PreParseXmlNodeProc(const char *name, int *tag) {
    if (std::strcmp(name, "request_denied") == 0) *tag = TAG_DENIED;
    return 0;
}

int CApp::PreParseXmlValueProc(int tag, const char *text) {
    if (tag != TAG_DENIED) return 0;
    std::lock_guard<std::mutex> lock(g_deniedLock);
    // The first text that is not empty wins; later ones are ignored.
    if (g_request_denied_url.empty()) g_request_denied_url = lm_fit_denial_text(text);
    return -1;
}

int CApp::PreParseXmlDoneProc(int) {
    if (m_requestDenied) return -1;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_deniedLock);
        text = g_request_denied_url;
    }
    if (text.empty()) return 0;
    // Two documents can both pass the test above; the exchange lets one through, so the denial is
    // announced once.
    if (m_requestDenied.exchange(true)) return -1;
    onMain([this] {
        cv_kill_timer(APP_TIMER_MAINFRAME_MIN);
        cv_kill_timer(APP_TIMER_MAINFRAME_MAX);
        // With the wait closed, endMainFrameWait returns without taking the main frame.
        m_mainFrameWaitOpen = false;
    });
    // The length includes the terminating zero.
    cv_protoCallRsp_C("rspGotAbroadURL:", text.c_str(), static_cast<int32_t>(text.size() + 1));
    CVWX::XMLParams none;
    none.kind = APP_KIND_PREPARSE;
    CVWX::CDataProxy::getInstance()->setAppPreParseParams(none);
    cleanLocalAppConfig();
    mw_delete_file(getDomainSettingPath().c_str());
    return -1;
}
