// The application's usage reporter. Statistics events (page views, clicks,
// named actions, the launch, movie plays, remote notifications) become GET
// addresses of the statistics server and go to the task manager's report
// sender, which keeps failed reports and sends them again; they leave only
// while the internet monitor says the network is reachable. Advertising
// addresses go to one of the two measurement packages by kind, or into a
// queue of plain HTTP requests sent one at a time.
//
// The peer id, the versions and the internet monitor are fixed when the
// reporter is created. Statistics may be reported from any thread. The
// advertising queue and its request belong to the main thread: calls from
// other threads are posted there.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

class CVReachability;
namespace platform {
class HttpRequest;
}

class ReportManager : public std::enable_shared_from_this<ReportManager> {
public:
    // The process's reporter, created once on first use.
    static std::shared_ptr<ReportManager> sharedInstance();

    // Reads the peer id and the versions, and creates and starts the
    // internet monitor (its notifier on the main run loop).
    ReportManager();

    // ---- statistics events: true when an address was built and handed on ----
    // type 1 to 17; ids nil or an array; param needed for types 7 and 8.
    bool reportPV(int type, const platform::Value &ids, const platform::Value &param);
    bool reportClick(int type, const platform::Value &ids, const platform::Value &movieid,
                     const platform::Value &clickid);
    bool reportAction(const platform::Value &action, const platform::Value &userData);
    bool reportLaunch();
    bool reportMoviePlay(int type, const platform::Value &movieid, const platform::Value &subid, int displayLevel,
                         const platform::Value &playTime, double firstCache, int interruptionNumber, int seekTimes,
                         double totalBufferTime, int authType);
    // An array of at least two values.
    bool reportRemoteNotification(const platform::Value &values);

    // ---- advertising ----
    // Only http and https addresses. Kind 2 the measurement package records
    // an impression, kind 1 the monitoring package reports an action, kind 0
    // the plain queue takes it unchanged; other kinds nothing.
    void reportAdUrl(const std::string &url, int kind);
    // Queues an http or https address (type 0 with the client information
    // appended, others unchanged) and sends the first queued address when no
    // request is in flight. An empty address only sends.
    void reportAdManually(const std::string &url, int urlType);
    // The address followed by "&u1=" peer id, "&u2=" bundle version, "&u3=0"
    // and "&u4=" system version.
    std::string appendAppIOSInfo(const std::string &url) const;
    bool isAdMeasurementAvailable() const { return true; }

    // ---- the addresses, as they are built ----
    // The statistics server's address up to and with "?".
    static std::string statisticsEndpoint();
    // The advertising configuration the launch loads.
    static std::string adConfigUrl();
    std::string getBaseQuery() const;
    std::string getTailQuery(int n) const;
    static std::string idList(const platform::Value &ids);

    // Main thread: the queued advertising addresses and whether a request is
    // in flight (tests).
    std::deque<std::string> queuedAds() const { return reqQueue; }
    bool requestInFlight() const { return reqConnection != nullptr; }

private:
    // Hands a statistics address to the task manager's report sender on a
    // global queue, or drops it when the network is not reachable.
    void startReport(const std::string &url);
    void queueAd(const std::string &url, int urlType); // main thread
    void sendFirst();                                  // main thread

    platform::Value _peerid;     // text, or nil when the task manager has none
    platform::Value _egmVersion; // text, or nil
    std::string _lumoVersion;
    std::shared_ptr<CVReachability> _objReachability;

    std::deque<std::string> reqQueue;
    std::shared_ptr<platform::HttpRequest> reqConnection;
};

// Function access for the logic modules, on the caller's thread.
// Nothing for an empty action; an empty user-data text counts as none.
void reportAction(const char *action, const char *userData);
void reportUrlWithSdk(const char *url, int kind);
