/*
 * Decides which host, with or without a port, the application contacts for a kind of service.
 * serviceHost() looks in turn at a process-wide override, at the text stored in the user defaults
 * under the kind's key, and at a built-in default. One table ties a kind to its defaults key and a
 * description, and both reading and storing go through keyOf(), so a host stored by
 * setServiceHost() is the one looked up later. The override is kept in memory under a mutex and
 * hides stored hosts while it is set, without changing them.
 */
#include "platform/foundation/service_hosts.h"

#include <mutex>

#include "platform/foundation/environment.h"

namespace platform {

const std::vector<ServiceHostSetting> &serviceHostSettings() {
    // Built on the first call and kept until the process ends, so the returned reference can be
    // held. A kind needs a row here for its host to be stored and found, and changing a key string
    // cuts off hosts already stored under the old one.
    static const std::vector<ServiceHostSetting> settings = {
        {ServiceHostKind::DataServer, "service_host.data_server", "catalogue data server (detail documents, poster pages)"},
        {ServiceHostKind::LongVideoImageServer, "service_host.image_server_long", "poster images of long videos"},
        {ServiceHostKind::ShortVideoImageServer, "service_host.image_server_short", "poster images of short videos and music"},
        {ServiceHostKind::MobileWebSite, "service_host.mobile_web", "mobile web site (a title's web page)"},
        {ServiceHostKind::MobileVipPlaySite, "service_host.mobile_vip_play", "mobile VIP play site (a VIP title's shared address)"},
        {ServiceHostKind::VideoSite, "service_host.video_site", "video site (a long title's shared address)"},
        {ServiceHostKind::AppStore, "service_host.app_store", "application store (the application's review page)"},
        {ServiceHostKind::DomainList, "service_host.domain_list", "domain list (host.xml)"},
        {ServiceHostKind::Catalogue, "service_host.catalogue", "catalogue server (application configuration, main frame)"},
        {ServiceHostKind::Content, "service_host.content", "content server (default launch pictures)"},
        {ServiceHostKind::VersionCheck, "service_host.version_check", "version-check service"},
        {ServiceHostKind::GeoIp, "service_host.geo_ip", "geo-IP service (abroad check script)"},
        {ServiceHostKind::IpStatus, "service_host.ip_status", "IP-status service"},
        {ServiceHostKind::PublicIp, "service_host.public_ip", "public-IP page (fetchPublicIPAddress)"},
        {ServiceHostKind::Statistics, "service_host.statistics", "usage-statistics server"},
        {ServiceHostKind::Advertising, "service_host.advertising", "advertising server (ad-measurement configuration)"},
        {ServiceHostKind::HistoryServer, "service_host.history_server", "history server (cloud play records)"},
        {ServiceHostKind::SubtitleMatch, "service_host.subtitle_match", "online subtitle match service"},
        {ServiceHostKind::Comments, "service_host.comments", "comments service (a title's comments)"},
        {ServiceHostKind::VipAuth, "service_host.vip_auth", "VIP authorisation service (/vod/auth)"},
        {ServiceHostKind::AdDispatch, "service_host.ad_dispatch", "advertising dispatch service (/AdDispatch)"},
        {ServiceHostKind::PadContent, "service_host.pad_content", "pad content server (/mid_location)"},
        {ServiceHostKind::KeywordAssociation, "service_host.keyword_association",
         "keyword-association service (/ac4pad.php)"},
        {ServiceHostKind::RecommendAds, "service_host.recommend_ads", "recommend-advertising service (/ad/ipad4/show/)"},
        {ServiceHostKind::AdList, "service_host.ad_list", "advertising list service (/adlistrequest)"},
        {ServiceHostKind::Feedback, "service_host.feedback", "feedback service (/accordServer, /help/save.php)"},
        {ServiceHostKind::VipService, "service_host.vip_service", "VIP service (/mobile/getUserInfo)"},
        {ServiceHostKind::Account, "service_host.account", "account service (/register)"},
        {ServiceHostKind::Push, "service_host.push", "push server (device-token registration, /push/register)"},
        {ServiceHostKind::VipWebSite, "service_host.vip_website", "public VIP web site (its root page)"},
        {ServiceHostKind::AccountWebSite, "service_host.account_website",
         "account web site (/cv_login.xml, the partner-login callback /cv_login_callback)"},
        {ServiceHostKind::LoginSite, "service_host.login_site", "login site (a partner's token hand-over, /thirdtokenlogin)"},
        {ServiceHostKind::VipVodSite, "service_host.vip_vod_site", "VIP web site of a VIP title's page (/vod/)"},
        {ServiceHostKind::EntertainmentSite, "service_host.entertainment_site",
         "entertainment web site (an entertainment title's page)"},
        {ServiceHostKind::NewsVideoSite, "service_host.news_video_site", "news video web site (/news/vod/)"},
        {ServiceHostKind::MainSite, "service_host.main_site", "the service's main web site (its root page)"},
        {ServiceHostKind::Cloud, "service_host.cloud", "cloud offline-download servers (task lists, play addresses)"},
        {ServiceHostKind::SinaWeiboApi, "service_host.sina_weibo_api",
         "Sina Weibo API host (/oauth2/authorize, /oauth2/access_token, /2/statuses/)"},
        {ServiceHostKind::TencentWeiboOpen, "service_host.tencent_weibo_open",
         "Tencent Weibo open-platform host (/cgi-bin/request_token, /api/t/add)"},
    };
    return settings;
}

namespace {
const char *keyOf(ServiceHostKind kind) {
    // The first row with the kind wins, so a second row for the same kind would have no effect
    // here.
    for (const auto &s : serviceHostSettings())
        if (s.kind == kind) return s.defaultsKey;
    return "";
}
} // namespace

namespace {
std::mutex g_overrideMutex;
// Empty means no override; read and written only with g_overrideMutex held.
std::string g_override;
} // namespace

// Applies to all kinds at once; an empty text removes it and brings back the hosts stored per
// kind.
void setServiceHostOverride(const std::string &host) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_override = host;
}

std::string serviceHost(ServiceHostKind kind) {
    {
        // Held just for the override: the returned text is copied under it, and it is released
        // before the user defaults are asked.
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (!g_override.empty()) {
            // The advertising list is asked under a dated name of its host
            // ("<date>.<host>"), which no resolver answers for an address:
            // a loopback service takes it as "adlist.localhost", a name of
            // the machine itself (RFC 6761) that the application resolves.
            if (kind == ServiceHostKind::AdList) {
                // With "localhost:8080" the colon is at 9, host becomes "localhost", port ":8080",
                // and the result is "adlist.localhost:8080". Without a colon rfind gives npos, and
                // substr(0, npos) takes the whole text as the host.
                const auto colon = g_override.rfind(':');
                const std::string host = g_override.substr(0, colon);
                const std::string port = colon == std::string::npos ? "" : g_override.substr(colon);
                if (host == "127.0.0.1" || host == "localhost") return "adlist.localhost" + port;
            }
            return g_override;
        }
    }
    Value v = UserDefaults::standard().objectForKey(keyOf(kind));
    // A value of another type or an empty text counts as not set.
    if (v.isString() && !v.stringValue().empty()) return v.stringValue();
    // The port belongs to the built-in default alone: a stored host or an override has to carry
    // its own.
    if (kind == ServiceHostKind::HistoryServer) return std::string(kDefaultServiceHost) + ":8080";
    return kDefaultServiceHost;
}

// Tells whether serviceHost() would answer from a setting rather than from the built-in default;
// its tests have to stay the same as the ones there.
bool serviceHostIsSet(ServiceHostKind kind) {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (!g_override.empty()) return true;
    }
    Value v = UserDefaults::standard().objectForKey(keyOf(kind));
    return v.isString() && !v.stringValue().empty();
}

// Expects a host without a scheme and adds neither a path nor a closing slash, so a caller's path
// has to bring its leading slash.
std::string serviceBaseAddress(ServiceHostKind kind) { return "http://" + serviceHost(kind); }

void setServiceHost(ServiceHostKind kind, const std::string &host) {
    // An empty host removes the entry instead of storing an empty text, and serviceHost() then
    // falls back to the default.
    if (host.empty()) UserDefaults::standard().removeObject(keyOf(kind));
    else UserDefaults::standard().setObject(keyOf(kind), Value(host));
}

} // namespace platform
