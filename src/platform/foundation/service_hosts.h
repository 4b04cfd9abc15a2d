// Service hosts: the servers of the online service that the application
// talks to, one setting per kind, all in one place. Each is read from the
// user defaults under its own key and holds a host with an optional port
// ("api.example.net", "127.0.0.1:8080"); a kind that is not set (or set to
// an empty text) is the loopback host, so nothing leaves the machine until
// a host is configured. Tests point the kinds at their local servers.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class ServiceHostKind {
    DataServer,            // the catalogue data server: detail documents, poster pages
    LongVideoImageServer,  // posters of long videos
    ShortVideoImageServer, // posters of short videos and music
    MobileWebSite,         // the mobile web site (a title's web page)
    MobileVipPlaySite,     // the mobile VIP play site (a VIP title's shared address)
    VideoSite,             // the video site (a long title's shared address)
    AppStore,              // the application store (the review page of the application)
    DomainList,            // the domain list ("/host.xml")
    Catalogue,             // the catalogue server: application configuration, main frame
    Content,               // the content server of the default launch pictures
    VersionCheck,          // the version-check service
    GeoIp,                 // the geo-IP service of the abroad check
    IpStatus,              // the IP-status service
    PublicIp,              // the page that shows the caller's public address
    Statistics,            // the usage-statistics server
    Advertising,           // the advertising server (the ad-measurement configuration)
    HistoryServer,         // the cloud play-record service (a member's play history); port 8080 by default
    SubtitleMatch,         // the online subtitle match service (port 8000 unless given)
    Comments,              // the comments service of a title's detail page
    VipAuth,               // the VIP authorisation service (VIP play addresses)
    AdDispatch,            // the advertising dispatch service (played advertisement ids)
    PadContent,            // the pad content server (a favourite's play location)
    KeywordAssociation,    // the keyword-association service (search suggestions)
    RecommendAds,          // the recommend-advertising service (advertisements of the recommendation page)
    AdList,                // the advertising list service (before-movie advertisements; asked under a date label)
    Feedback,              // the feedback service (the feedback forms' POSTs)
    VipService,            // the VIP service (a member's movie VIP information)
    Account,               // the account service (registration)
    Push,                  // the push server (device-token registration)
    VipWebSite,            // the public VIP web site (its root page opens in the browser)
    AccountWebSite,        // the account web site (the partner-login list and its callback address)
    LoginSite,             // the login site (a partner's token hand-over)
    VipVodSite,            // the VIP web site of a VIP title's shared address ("/vod/<id>.html")
    EntertainmentSite,     // the entertainment web site (an entertainment title's shared address)
    NewsVideoSite,         // the news video web site (a news video's shared address)
    MainSite,              // the service's main web site (a music video's shared address)
    Cloud,                 // the cloud offline-download servers (the task manager's cloud client, port 80 unless given)
    SinaWeiboApi,          // the Sina Weibo API host (OAuth 2 and posting)
    TencentWeiboOpen,      // the Tencent Weibo open-platform host (OAuth 1.0 and posting)
};

struct ServiceHostSetting {
    ServiceHostKind kind;
    const char *defaultsKey; // the user-defaults key
    const char *meaning;
};

// Every kind with its key, in the order of the enumeration.
const std::vector<ServiceHostSetting> &serviceHostSettings();

inline constexpr const char *kDefaultServiceHost = "127.0.0.1";

// The configured host of a kind, or its default: kDefaultServiceHost, with
// the port ":8080" for the history server.
std::string serviceHost(ServiceHostKind kind);
// The HTTP address of the kind's server without a trailing slash:
// "http://" followed by the host.
std::string serviceBaseAddress(ServiceHostKind kind);
// Whether the kind's host is given for this run: by the override or by a
// non-empty user-defaults setting (not the loopback default).
bool serviceHostIsSet(ServiceHostKind kind);
// Sets the kind's host in the user defaults (not written to disk until the
// defaults are synchronised); an empty host removes the setting.
void setServiceHost(ServiceHostKind kind, const std::string &host);

// For this run only: every kind answers host ("127.0.0.1:8000"), whatever
// the user defaults hold, and nothing is stored; the advertising list, asked
// under a dated name of its host, answers "adlist.localhost:PORT" for a
// loopback host. An empty host ends it.
void setServiceHostOverride(const std::string &host);

} // namespace platform
