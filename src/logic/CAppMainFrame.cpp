// The main frame: the tab record, the parse of "main_frame.xml", the wait
// between the configured times and the fallback to the copies on the
// device.
//
// Each parse keeps its own state (open tab, structure error, tabs) and
// fills a fresh list; the module's list is replaced by it, under the tabs
// lock, only when the document parsed without a structure error and the
// main frame has not been taken yet. A document with a structure error
// counts as not parsed, whatever the XML service answered.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/interface/os_fs.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CApp.h"
#include "logic/LMUrlKit.h"
#include "logic/ReportManager.h"
#include "platform/foundation/run_loop.h"

_MOVIE_DATA_MAIN_FRAME_TAB *lm_new_tab() {
    return static_cast<_MOVIE_DATA_MAIN_FRAME_TAB *>(std::calloc(1, sizeof(_MOVIE_DATA_MAIN_FRAME_TAB)));
}

void lm_free_tab(_MOVIE_DATA_MAIN_FRAME_TAB *tab) {
    if (!tab) return;
    vstring_clear(&tab->title);
    vstring_clear(&tab->page_url);
    vstring_clear(&tab->value);
    vstring_clear(&tab->icon_url);
    vstring_clear(&tab->icon_url_selected);
    std::free(tab);
}

const char *lm_tab_text(const vstring &s) {
    const char *t = vstring_cstr(&s);
    return t ? t : "";
}


namespace {
enum { TAG_OTHER = 0, TAG_TABS = 1, TAG_TAB_INFO = 2, TAG_TITLE = 3, TAG_PAGE_URL = 4, TAG_ICON = 5, TAG_ICON_SEL = 6 };

int mainFrameTag(const char *name) {
    static const char *const names[] = {"tabs", "tab_info", "title", "page_url", "icon_url", "icon_url_selected"};
    for (int i = 0; i < 6; ++i)
        if (std::strcmp(name, names[i]) == 0) return i + 1;
    return TAG_OTHER;
}

void setVstring(vstring &s, const char *text) {
    vstring_clear(&s);
    vstring_construct_from_cstr(&s, text, static_cast<uint32_t>(std::strlen(text)));
}
} // namespace

std::string CApp::getMainFramePath() const {
    const char *tmp = cv_get_temporary_path();
    return tmp ? std::string(tmp) + "main_frame.xml" : std::string();
}

int CApp::MainFrameXmlNodeProc(MainFrameParse *parse, const char *name, int *tag) {
    if (m_requestDenied || !parse || parse->structureError) return -1;
    *tag = mainFrameTag(name);
    if (*tag != TAG_TAB_INFO) return 0;
    if (parse->open) {
        parse->structureError = true;
        return -1;
    }
    parse->open = lm_new_tab();
    if (parse->open) parse->open->index = static_cast<int32_t>(parse->tabs.size());
    return 0;
}

int CApp::MainFrameXmlAttrProc(MainFrameParse *parse, int tag, const char *name, const char *value) {
    if (m_requestDenied || !parse || parse->structureError) return -1;
    if (tag != TAG_TAB_INFO) return 0;
    if (!parse->open) {
        parse->structureError = true;
        return -1;
    }
    if (std::strcmp(name, "tab_type") == 0) parse->open->tab_type = lm_config_decimal(value);
    else if (std::strcmp(name, "selected") == 0) parse->open->selected = value[0] != '\0' ? 1 : 0;
    else if (std::strcmp(name, "value") == 0) setVstring(parse->open->value, value);
    return 0;
}

int CApp::MainFrameXmlValueProc(MainFrameParse *parse, int tag, const char *text) {
    if (m_requestDenied || !parse || parse->structureError) return -1;
    if (tag < TAG_TITLE || tag > TAG_ICON_SEL) return 0;
    if (!parse->open) {
        parse->structureError = true;
        return -1;
    }
    _MOVIE_DATA_MAIN_FRAME_TAB *t = parse->open;
    vstring &field = tag == TAG_TITLE ? t->title : tag == TAG_PAGE_URL ? t->page_url : tag == TAG_ICON ? t->icon_url
                                                                                                     : t->icon_url_selected;
    // The copies on the device (the shipped one, and the working copy made
    // from it) name the default catalogue host; a run against another host
    // must not send its pages to the default one (the home page then fails).
    if (tag != TAG_TITLE && !parse->downloaded) {
        setVstring(field, lm_on_service_host(platform::ServiceHostKind::Catalogue, text ? text : "").c_str());
        return 0;
    }
    setVstring(field, text);
    return 0;
}

int CApp::MainFrameXmlNodeEndProc(MainFrameParse *parse, int tag) {
    if (m_requestDenied || !parse || parse->structureError) return -1;
    if (tag != TAG_TAB_INFO) return 0;
    if (!parse->open) {
        parse->structureError = true;
        return -1;
    }
    parse->tabs.push_back(parse->open);
    parse->open = nullptr;
    return 0;
}

void CApp::takeParsedTabs(MainFrameParse *parse) {
    std::lock_guard<CVWX::CLock> lock(m_tabsLock);
    if (m_mainFrameTaken) return; // the wait has ended: the file stays for the next launch
    for (auto *t : m_tabs) lm_free_tab(t);
    m_tabs.swap(parse->tabs);
    parse->tabs.clear();
}

int CApp::MainFrameXmlDoneProc(MainFrameParse *parse, int result) {
    const bool parsed = result == 0 && parse && !parse->structureError && !parse->open && !m_requestDenied;
    if (parsed) {
        takeParsedTabs(parse);
        m_mainFrameAvailable = true;
        parse->verdict = 0;
    } else {
        reportAction("app_xml_failed", "mainframe");
        // A document the service sent with a structure error is not kept:
        // the next request downloads it afresh.
        if (parse && parse->downloaded && result == 0 && parse->structureError && !parse->path.empty())
            CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord(parse->path.c_str());
    }
    if (parse && parse->downloaded) {
        // A download: its parse state goes, and a parse that ends inside
        // the window ends the wait on the main thread.
        bool inWindow = false;
        if (parsed) {
            using namespace std::chrono;
            const auto elapsed = duration_cast<seconds>(platform::RunLoop::main().clock().now() - m_mainFrameRequestTime);
            const uint32_t since = static_cast<uint32_t>(elapsed.count());
            const tagAppConfigSettings c = getAppSettings();
            inWindow = since > static_cast<uint32_t>(c.loading_min_timeout) &&
                       since <= static_cast<uint32_t>(c.loading_max_timeout);
        }
        {
            std::lock_guard<std::mutex> lock(m_parsesLock);
            for (auto it = m_parses.begin(); it != m_parses.end(); ++it)
                if (it->get() == parse) {
                    m_parses.erase(it);
                    break;
                }
        }
        if (inWindow)
            onMain([this] {
                if (!m_mainFrameWaitOpen) return;
                cv_kill_timer(APP_TIMER_MAINFRAME_MIN);
                cv_kill_timer(APP_TIMER_MAINFRAME_MAX);
                endMainFrameWait(true);
            });
    }
    return parsed ? 0 : -1;
}

void CApp::endMainFrameWait(bool takeMainFrame) {
    if (!m_mainFrameWaitOpen.exchange(false)) return;
    if (takeMainFrame) onGotMainFrame();
}

void CApp::getMainFrame() {
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return;
    {
        std::lock_guard<CVWX::CLock> lock(m_tabsLock);
        for (auto *t : m_tabs) lm_free_tab(t);
        m_tabs.clear();
        m_mainFrameTaken = false;
    }
    auto parse = std::make_unique<MainFrameParse>();
    parse->downloaded = true;
    parse->path = getMainFramePath();
    CVWX::RFParams rf;
    rf.url = get_fullfilled_URL(lm_service_url(platform::ServiceHostKind::Catalogue, "/xml4_16/main_frame.xml"));
    rf.folder = tmp;
    rf.fileName = "main_frame.xml";
    rf.xmlParams.kind = APP_KIND_MAINFRAME;
    rf.xmlParams.target = this;
    rf.xmlParams.param = parse.get();
    {
        std::lock_guard<std::mutex> lock(m_parsesLock);
        m_parses.push_back(std::move(parse));
    }
    m_mainFrameRequestTime = platform::RunLoop::main().clock().now();
    m_mainFrameWaitOpen = true;
    CVWX::CDataProxy::getInstance()->requestFileData(rf);
    const tagAppConfigSettings c = getAppSettings();
    cv_set_timer(APP_TIMER_MAINFRAME_MIN, c.loading_min_timeout, false, &CApp::timerProc, this);
    cv_set_timer(APP_TIMER_MAINFRAME_MAX, c.loading_max_timeout, false, &CApp::timerProc, this);
}

int CApp::parseMainFrameFile(const std::string &path) {
    MainFrameParse parse;
    parse.path = path;
    CVWX::XMLParams xml;
    xml.kind = APP_KIND_MAINFRAME;
    xml.target = this;
    xml.param = &parse;
    CVWX::CDataProxy::getInstance()->parseXML(path.c_str(), xml);
    // parseXML answers the XML service's outcome; the module's own verdict
    // (structure errors included) is what its done operation decided.
    return parse.verdict;
}

void CApp::useDefaultMainFrame() {
    {
        std::lock_guard<CVWX::CLock> lock(m_tabsLock);
        m_mainFrameTaken = false;
    }
    const std::string working = getMainFramePath();
    bool parsed = !working.empty() && mw_file_exist(working.c_str()) && parseMainFrameFile(working) == 0;
    if (!parsed) {
        std::string bundle = cv_get_app_bundle_path();
        if (bundle.empty() || bundle.back() != '/') bundle += '/';
        parsed = parseMainFrameFile(bundle + "Resource/main_frame.xml") == 0;
    }
    if (!parsed) CVLM_logError(0x8000, "no main frame could be parsed; the launch goes on without tabs");
    m_mainFrameWaitOpen = false;
    onGotMainFrame();
}
