/*
 * Turns usage events into numbered-key query addresses and sends them by one of two paths. A
 * statistics method checks its arguments, joins the endpoint, the shared keys u1 to u6, its own
 * keys and the task manager's version, and lets startReport escape the text and pass it to a
 * background queue. Plain advertising addresses wait in reqQueue, where the first one stays until
 * its request completes and reqConnection marks the one in flight. Both members are touched on the
 * main thread only, which is why they need no lock.
 */
#include "logic/ReportManager.h"

#include <mutex>

#include "egm/build_em/egm_interface.h"
#include "framework/CVAssist/CVReachability.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/AdSdk.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/net/http_request.h"

using platform::Value;
using platform::format;

namespace {

Value textOrNil(const char *s)
{
    return s ? Value(s) : Value();
}

bool isHttpAddress(const std::string &url)
{
    return url.starts_with("http://") || url.starts_with("https://");
}

Value bundleVersion()
{
    return platform::Bundle::main().infoValue("CFBundleVersion");
}

} // namespace

// The instance is created as a shared_ptr because the advertising callbacks rely on
// weak_from_this; on an object not owned that way they would find nothing to lock and do nothing.
std::shared_ptr<ReportManager> ReportManager::sharedInstance()
{
    static std::once_flag once;
    static std::shared_ptr<ReportManager> instance;
    std::call_once(once, [] { instance = std::make_shared<ReportManager>(); });
    return instance;
}

ReportManager::ReportManager()
    : _peerid(textOrNil(egm_get_peerid())), _egmVersion(textOrNil(egm_get_version())),
      _objReachability(CVReachability::reachabilityForInternetConnection())
{
    // Zeroed first, so a setting that is not written leaves an empty version text.
    char buffer[256] = {};
    egm_settings_get_str_item("system.ui_version", buffer);
    buffer[sizeof buffer - 1] = '\0';
    _lumoVersion = buffer;
    // The monitor notifies on the main run loop, whichever thread makes the
    // reporter first (a worker's loop may never run or may end with it); the
    // status itself is read afresh at every report.
    if (_objReachability) {
        // The posted block holds its own reference to the monitor, so it can run whatever becomes
        // of the reporter.
        if (platform::RunLoop::isMainThread())
            _objReachability->startNotifier();
        else
            platform::dispatchMain([monitor = _objReachability] { monitor->startNotifier(); });
    }
}

// ---- the addresses ----

std::string ReportManager::statisticsEndpoint()
{
    return platform::serviceBaseAddress(platform::ServiceHostKind::Statistics) + "/?";
}

std::string ReportManager::adConfigUrl()
{
    return platform::serviceBaseAddress(platform::ServiceHostKind::Advertising) + "/ad/ipad/xml/sdkconfig.xml";
}

// Takes the keys u1 to u6, so the events built on it number their own from u7. The user id is
// asked of the protocol centre at each report, on the reporting thread, and not stored.
std::string ReportManager::getBaseQuery() const
{
    const Value userId = cv_protoCallGet(platform::Selector("userId:"));
    return format("u1=%@", {_peerid}) + "&" + format("u2=%@", {userId}) + "&" + format("u3=%@", {bundleVersion()}) +
           "&" + format("u4=%@", {deviceModelStr()}) + "&" + format("u5=%i", {0}) + "&" +
           format("u6=%@", {platform::Device::current().systemVersion()});
}

// n is the key number the version gets, which differs by event: 10 gives "&u10=" and the version.
std::string ReportManager::getTailQuery(int n) const
{
    return "&" + format("u%i=%@", {n, _egmVersion});
}

// Positions count from 1: the ids 7 and 9 give "id1:7,id2:9", and an empty array gives "".
std::string ReportManager::idList(const Value &ids)
{
    std::string out;
    const platform::Array &list = ids.arrayValue();
    for (size_t i = 0; i < list.size(); ++i)
        out += format(i == 0 ? "id%i:%@" : ",id%i:%@", {static_cast<int>(i + 1), list[i]});
    return out;
}

// ---- statistics ----

bool ReportManager::reportPV(int type, const Value &ids, const Value &param)
{
    if (type <= 0 || type > 17)
        return false;
    // Only these two types carry a param; for the others a given one is ignored.
    const bool withParam = type == 7 || type == 8;
    if (withParam && param.isNil())
        return false;
    std::string url = statisticsEndpoint() + format("u=%@", {"ipad_pv"}) + "&" + getBaseQuery() +
                      format("&u7=%i", {type});
    // A left-out value leaves a gap in the numbering: without ids the address goes from u7 to u9
    // or u10, so the later keys keep their meaning.
    if (!ids.isNil())
        url += format("&u8=%@", {idList(ids)});
    if (withParam)
        url += format("&u9=%@", {param});
    url += getTailQuery(10);
    startReport(url);
    return true;
}

bool ReportManager::reportClick(int type, const Value &ids, const Value &movieid, const Value &clickid)
{
    if (type <= 0 || type > 17 || clickid.isNil())
        return false;
    // Clicks use no u8; the movie is u9, the ids u10 and the click id u11.
    std::string url = statisticsEndpoint() + format("u=%@", {"ipad_click"}) + "&" + getBaseQuery() +
                      format("&u7=%i", {type});
    if (!movieid.isNil())
        url += format("&u9=%@", {movieid});
    if (!ids.isNil())
        url += format("&u10=%@", {idList(ids)});
    url += format("&u11=%@", {clickid});
    url += getTailQuery(12);
    startReport(url);
    return true;
}

bool ReportManager::reportAction(const Value &action, const Value &userData)
{
    if (action.isNil())
        return false;
    std::string url = statisticsEndpoint() + format("u=%@", {"ipad_action"}) + "&" + getBaseQuery() +
                      format("&u7=%@", {action});
    if (!userData.isNil())
        url += format("&u8=%@", {userData});
    url += getTailQuery(9);
    startReport(url);
    return true;
}

bool ReportManager::reportLaunch()
{
    // With no keys of its own, the launch puts the version straight at u7.
    const std::string url = statisticsEndpoint() + format("u=%@", {"ipad_launch"}) + "&" + getBaseQuery() +
                            getTailQuery(7);
    startReport(url);
    // The configuration is loaded even when startReport has dropped the launch report for want of
    // a network.
    adMeasurementPackage()->loadConfig(adConfigUrl());
    return true;
}

bool ReportManager::reportMoviePlay(int type, const Value &movieid, const Value &subid, int displayLevel,
                                    const Value &playTime, double firstCache, int interruptionNumber, int seekTimes,
                                    double totalBufferTime, int authType)
{
    if (movieid.isNil() || subid.isNil() || playTime.isNil())
        return false;
    // The version is not last here: it takes u16 and authType follows as u17.
    const std::string url =
        statisticsEndpoint() + format("u=%@", {"ipad_vod"}) + "&" + getBaseQuery() + format("&u7=%i", {type}) +
        format("&u8=%@", {movieid}) + format("&u9=%@", {subid}) + format("&u10=%i", {displayLevel}) +
        format("&u11=%@", {playTime}) + format("&u12=%lf", {firstCache}) +
        format("&u13=%i", {interruptionNumber}) + format("&u14=%i", {seekTimes}) +
        format("&u15=%lf", {totalBufferTime}) + getTailQuery(16) + format("&u17=%i", {authType});
    startReport(url);
    return true;
}

bool ReportManager::reportRemoteNotification(const Value &values)
{
    // Fewer than two values would leave the address without its keys.
    if (!values.isArray() || values.count() < 2)
        return false;
    // This event does not use the base query and has its own numbering: u1 peer id, u2 and u3 the
    // first two values, u4 the UI version. Further values are ignored.
    std::string url = statisticsEndpoint() + format("u=%@", {"ipad_message"}) + format("&u1=%@", {_peerid});
    for (int i = 2; i <= 3; ++i)
        url += format("&u%d=%@", {i, values.at(static_cast<size_t>(i - 2))});
    url += format("&u4=%@", {_lumoVersion});
    startReport(url);
    return true;
}

void ReportManager::startReport(const std::string &url)
{
    // Without a monitor the network counts as unreachable. The drop is silent: the report methods
    // still return true.
    if (!_objReachability || _objReachability->currentReachabilityStatus() == CVNotReachable)
        return;
    // The values go into the address as they are, and some hold blanks (the
    // task manager's version) or other characters an address cannot carry;
    // the sender would put them into its request line unchanged and the
    // server refuse the request. They are escaped here; "%" and the
    // address's own delimiters stay.
    const std::string escaped = platform::addingPercentEscapes(url);
    // The block owns a copy of the text, since the caller's string may be gone when it runs.
    platform::dispatchAsync(platform::DispatchPriority::Default, [escaped] {
        egm_http_report_by_url(escaped.c_str(), static_cast<uint32_t>(escaped.size()));
    });
}

// ---- advertising ----

void ReportManager::reportAdUrl(const std::string &url, int kind)
{
    if (url.empty() || !isHttpAddress(url))
        return;
    switch (kind) {
    case 2:
        if (isAdMeasurementAvailable())
            adMeasurementPackage()->recordImpression(url);
        break;
    case 1:
        adMonitoringPackage()->reportAction(url);
        break;
    case 0:
        // Type 1 queues the address as it is; type 0 would append the client information.
        reportAdManually(url, 1);
        break;
    default:
        break;
    }
}

// These keys are numbered apart from the base query's: u2 is the bundle version here, not the user
// id. Only "&" is put in between, so the address should already hold its "?".
std::string ReportManager::appendAppIOSInfo(const std::string &url) const
{
    return url + "&" + format("u1=%@", {_peerid}) + "&" + format("u2=%@", {bundleVersion()}) + "&" +
           format("u3=%i", {0}) + "&" + format("u4=%@", {platform::Device::current().systemVersion()});
}

void ReportManager::reportAdManually(const std::string &url, int urlType)
{
    if (platform::RunLoop::isMainThread()) {
        queueAd(url, urlType);
        return;
    }
    // A weak reference keeps the posted block from prolonging the reporter's life.
    std::weak_ptr<ReportManager> weak = weak_from_this();
    platform::dispatchMain([weak, url, urlType] {
        if (auto self = weak.lock())
            self->queueAd(url, urlType);
    });
}

// An empty address adds nothing but still starts the first waiting one, which is how the
// completion handler moves the queue on.
void ReportManager::queueAd(const std::string &url, int urlType)
{
    if (!url.empty() && isHttpAddress(url))
        reqQueue.push_back(urlType == 0 ? appendAppIOSInfo(url) : url);
    if (!reqQueue.empty() && !reqConnection)
        sendFirst();
}

// Needs a non-empty queue and no request in flight; queueAd checks both.
void ReportManager::sendFirst()
{
    auto request = platform::HttpRequest::make(reqQueue.front());
    request->setTimeout(60);
    // The callbacks come back on this loop, the main thread's, where they may change the queue.
    request->setDeliveryLoop(platform::RunLoop::currentHandle());
    // The reporter holds the request and the request its handlers, so a strong reference here
    // would form a cycle.
    std::weak_ptr<ReportManager> weak = weak_from_this();
    request->onCompletion([weak](platform::HttpRequest &) {
        auto self = weak.lock();
        if (!self)
            return;
        // Cleared before queueAd runs, which would otherwise see a request in flight and send
        // nothing. With A and B queued, A's completion removes A and then starts B.
        self->reqConnection = nullptr;
        if (!self->reqQueue.empty())
            self->reqQueue.pop_front();
        self->queueAd(std::string(), 0);
    });
    // A failed address stays first and goes again with the next queued one.
    request->onFailure([weak](platform::HttpRequest &) {
        // Nothing is sent from here, so an unreachable server does not cause an endless run of
        // retries. If A failed and C is queued later, A goes first and C after it completes.
        if (auto self = weak.lock())
            self->reqConnection = nullptr;
    });
    // Stored before the start, so a callback that clears it cannot be overwritten afterwards.
    reqConnection = request;
    request->start();
}

// ---- function access ----

void reportAction(const char *action, const char *userData)
{
    if (!action || !*action)
        return;
    ReportManager::sharedInstance()->reportAction(Value(format("%s", {action})),
                                                  userData && *userData ? Value(format("%s", {userData})) : Value());
}

void reportUrlWithSdk(const char *url, int kind)
{
    // A null address becomes an empty one, which reportAdUrl drops.
    ReportManager::sharedInstance()->reportAdUrl(url ? std::string(url) : std::string(), kind);
}
