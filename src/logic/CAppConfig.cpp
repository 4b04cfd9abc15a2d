// The application configuration: defaults, the parse of "app_config.xml",
// the local copy read at launch and the download of a fresh copy.
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>

#include "common/interface/os_fs.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CApp.h"
#include "logic/LMUrlKit.h"

namespace {

// Fills the shared settings record from defaults, from the copy on the device or from a download,
// with one table driving both parses. An element name becomes a tag, the tag selects a table row,
// and the row says which attribute goes into which field and how it is converted. Attributes are
// written straight into m_config while the document is being read, so a failed local parse is
// followed by a full reset to defaults. getAppSetting reads the local copy, and requestAppSetting
// sends a fresh one through the same handlers.
enum FieldKind { INT_FIELD, UINT_FIELD, TEXT_FIELD };

// Ties one attribute to one field by its byte offset. Nothing checks kind against the field's real
// type, so a wrong pairing would overwrite neighbouring fields.
struct ConfigAttr {
    const char *attr;
    FieldKind kind;
    size_t offset;
};

struct ConfigElement {
    const char *element;
    // Unused slots are zero-filled, and their null attr makes the lookup skip them. "loading_gif"
    // uses all four, so an element with a fifth attribute needs a larger array.
    ConfigAttr attrs[4];
};

#define INT_ATTR(name, field) {name, INT_FIELD, offsetof(tagAppConfigSettings, field)}
#define URL_ATTR(field) {"url", TEXT_FIELD, offsetof(tagAppConfigSettings, field)}
#define VALUE(field) INT_ATTR("value", field)

// Element names in the document and the fields their attributes set; the
// tag of an element is its position here plus 1.
const ConfigElement kConfigElements[] = {
    {"enable_p2p_level", {VALUE(enable_p2p_level)}},
    {"enable_disk_flag", {VALUE(enable_disk_flag)}},
    {"high_quality_flag", {VALUE(high_quality_flag)}},
    {"default_volume", {VALUE(default_volume)}},
    {"download_enable_cdn", {VALUE(download_enable_cdn)}},
    {"download_speed", {VALUE(download_speed)}},
    {"download_enable_cdn_threshold", {VALUE(download_enable_cdn_threshold)}},
    {"download_disable_cdn_threshold", {VALUE(download_disable_cdn_threshold)}},
    {"loading_min_timeout", {VALUE(loading_min_timeout)}},
    {"loading_max_timeout", {VALUE(loading_max_timeout)}},
    {"loading_bg", {URL_ATTR(loading_bg)}},
    {"loading_bg_640", {URL_ATTR(loading_bg_640)}},
    {"loading_bg_retina", {URL_ATTR(loading_bg_640)}},
    {"loading_gif",
     {URL_ATTR(loading_gif), INT_ATTR("visible", loading_gif_visible), INT_ATTR("left", loading_gif_left),
      INT_ATTR("top", loading_gif_top)}},
    {"update_poster_time_span", {VALUE(update_poster_time_span)}},
    {"play_video_ads_span", {{"value", UINT_FIELD, offsetof(tagAppConfigSettings, play_video_ads_span)}}},
    {"ip_check_0", {URL_ATTR(ip_check_0)}},
    {"ip_check_1_1", {URL_ATTR(ip_check_1_1)}},
    {"ads_show_count", {VALUE(ads_show_count)}},
    {"ads_fetch_timeout", {VALUE(ads_fetch_timeout)}},
    {"bgdownload", {VALUE(bgdownload)}},
};

#undef VALUE
#undef URL_ATTR
#undef INT_ATTR

// Derived from the table, so a new row needs no change here. With 21 rows the valid tags run from
// 1 to 21.
constexpr int kConfigElementCount = static_cast<int>(sizeof kConfigElements / sizeof kConfigElements[0]);

// The field must be 256 bytes long and the caller must hold m_configLock. Clearing it first and
// copying at most 255 bytes keeps the final zero: a 300-byte text is cut to 255.
void setText(char *field, const std::string &text) {
    std::memset(field, 0, 256);
    std::memcpy(field, text.data(), text.size() < 255 ? text.size() : 255);
}

// Once per process: the first configuration taken sets the CDN mode.
std::atomic<bool> bRunOnce{false};

} // namespace

int32_t lm_config_decimal(const char *text) {
    if (!text) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    // One sign is stepped over at most, so "-12px" gives -12, while "+-5" stops at the second sign
    // and gives 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Holding the value just past UINT32_MAX keeps any number of digits from overflowing 64
        // bits and still leaves it out of range for the clamp below.
        if (v > static_cast<int64_t>(UINT32_MAX)) v = static_cast<int64_t>(UINT32_MAX) + 1; // stays out of range
    }
    if (negative) v = -v;
    // Numbers out of range stick to the nearest limit: "5000000000" becomes 2147483647 and
    // "-5000000000" becomes -2147483648.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

void CApp::setAppConfigDefaultVals() {
    const std::string content = lm_service_url(platform::ServiceHostKind::Content, "");
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        tagAppConfigSettings &c = m_config;
        c.enable_p2p_level = 0;
        c.enable_disk_flag = 0;
        c.high_quality_flag = 0;
        c.default_volume = 100;
        c.download_enable_cdn = 1;
        c.download_speed = 500;
        c.download_enable_cdn_threshold = 10;
        c.download_disable_cdn_threshold = 18;
        c.loading_min_timeout = 2;
        // This default must not be 0, since getAppSetting takes a zero here as the sign of an
        // unusable configuration.
        c.loading_max_timeout = 5;
        setText(c.loading_bg, content + "/image/loading.png");
        setText(c.loading_bg_640, content + "/image/loading.png");
        setText(c.loading_gif, content + "/image/loading.gif");
        c.loading_gif_visible = 0;
        c.loading_gif_left = 93;
        c.loading_gif_top = 429;
        c.update_poster_time_span = 86400;
        c.play_video_ads_span = 1;
        setText(c.ip_check_0, lm_service_url(platform::ServiceHostKind::GeoIp, "/country/ip.js"));
        setText(c.ip_check_1_1, lm_service_url(platform::ServiceHostKind::IpStatus, "/tbl/get_status_xml.php"));
        c.ads_show_count = 3;
        c.ads_fetch_timeout = 15;
        c.bgdownload = 0;
    }
    // Going back to defaults also withdraws the mark that onGotMainFrame sets once the modules are
    // loaded.
    m_channelsInitialised = false;
}

void CApp::useDefaultAppSetting() {
    setAppConfigDefaultVals();
    onGotAppSetting();
}

std::string CApp::getAppConfigPath() const {
    const char *home = cv_get_home_path();
    // No separator is added, so the home path has to end with one. Without a home path the result
    // is empty, which cleanLocalAppConfig checks for.
    return home ? std::string(home) + "app_config.xml" : std::string();
}

void CApp::cleanLocalAppConfig() {
    const std::string path = getAppConfigPath();
    if (path.empty()) return;
    mw_delete_file(path.c_str());
    // The companion file is removed along with the document, so neither stays behind without the
    // other.
    mw_delete_file((path + ".modify.dat").c_str());
}

void CApp::getAppSetting() {
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        // Emptied as a marker: if it is still empty when the document ends, AppConfigXmlDoneProc
        // knows that no value was given and copies loading_bg.
        m_config.loading_bg_640[0] = '\0';
    }
    CVWX::XMLParams xml;
    xml.kind = APP_KIND_CONFIG;
    xml.target = this;
    xml.param = &m_config;
    const std::string path = getAppConfigPath();
    const int r = CVWX::CDataProxy::getInstance()->parseXML(path.c_str(), xml);
    // A failed parse may have changed some fields already, so everything is set back to defaults.
    // The local copy is deleted so that the next launch does not read it again.
    if (r != 0 || getAppSettings().loading_max_timeout == 0) {
        useDefaultAppSetting();
        cleanLocalAppConfig();
    }
}

void CApp::requestAppSetting() {
    const char *home = cv_get_home_path();
    if (!home) return;
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        // The same marker as in getAppSetting, needed again because the download is parsed into
        // the same record.
        m_config.loading_bg_640[0] = '\0';
    }
    CVWX::RFParams rf;
    rf.url = get_fullfilled_URL(lm_service_url(platform::ServiceHostKind::Catalogue, "/xml3_7/app_config.xml"));
    rf.folder = home;
    rf.fileName = "app_config.xml";
    rf.useLastModified = false;
    rf.reqId = APP_KIND_CONFIG;
    rf.rdTarget = this;
    // The parse parameters match those of the local copy, so both sources run through the same
    // element and attribute handlers; the end of the transfer goes to AppConfigRDDoneProc.
    rf.xmlParams.kind = APP_KIND_CONFIG;
    rf.xmlParams.target = this;
    rf.xmlParams.param = &m_config;
    CVWX::CDataProxy::getInstance()->requestFileData(rf);
}

int CApp::AppConfigXmlNodeProc(const char *name, int *tag) {
    // Position plus 1 keeps 0 free for elements outside the table: "enable_p2p_level" gets 1 and
    // "bgdownload" gets 21. An unknown name leaves the tag as the caller set it.
    for (int i = 0; i < kConfigElementCount; ++i)
        if (std::strcmp(name, kConfigElements[i].element) == 0) {
            *tag = i + 1;
            return 0;
        }
    return 0;
}

int CApp::AppConfigXmlAttrProc(int tag, const char *name, const char *value) {
    // Tags outside the table are turned away here, because the tag is used as an array index just
    // below.
    if (tag < 1 || tag > kConfigElementCount || !name || !value) return 0;
    for (const ConfigAttr &a : kConfigElements[tag - 1].attrs) {
        if (!a.attr || std::strcmp(a.attr, name) != 0) continue;
        std::lock_guard<std::mutex> lock(m_configLock);
        char *field = reinterpret_cast<char *>(&m_config) + a.offset;
        switch (a.kind) {
        case INT_FIELD: {
            const int32_t v = lm_config_decimal(value);
            std::memcpy(field, &v, sizeof v);
            break;
        }
        case UINT_FIELD: {
            uint32_t v = static_cast<uint32_t>(lm_config_decimal(value));
            // Values above 30 become 0, and so do negative ones: "-1" turns into 4294967295 in the
            // unsigned cast. "30" is kept and "31" gives 0.
            if (v > 30) v = 0;
            std::memcpy(field, &v, sizeof v);
            break;
        }
        case TEXT_FIELD:
            // A text that does not fit its field is not taken: the field
            // keeps its value rather than holding a cut address.
            if (std::strlen(value) <= 255) setText(field, value);
            break;
        }
    }
    return 0;
}

int CApp::AppConfigXmlDoneProc(int result) {
    // The image fallback and the announcement are for a document that parsed; a failure is left to
    // the code that started the read.
    if (result != 0) return 0;
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        // Both "loading_bg_640" and "loading_bg_retina" fill this field, so the ordinary picture
        // steps in only when neither supplied a text.
        if (m_config.loading_bg_640[0] == '\0') std::memcpy(m_config.loading_bg_640, m_config.loading_bg, 256);
    }
    // Later configurations still update m_config but do not repeat the module load and CDN
    // setting. useDefaultAppSetting calls onGotAppSetting directly and is not held back by this
    // flag.
    if (!bRunOnce.exchange(true)) onGotAppSetting();
    checkAbroadIp();
    return 0;
}

void CApp::AppConfigRDDoneProc(int result) {
    // Removing the files keeps getAppSetting from reading, at the next launch, a copy saved while
    // requests were denied.
    if (m_requestDenied) cleanLocalAppConfig();
    // After a successful parse AppConfigXmlDoneProc has already started the check, so this covers
    // downloads that failed.
    if (result != 0) checkAbroadIp();
}
