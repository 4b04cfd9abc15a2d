// Test support for the reporters: the real task manager on a scratch folder,
// nginx on 127.0.0.1 logging each request's target, and a protocol centre
// that answers the user id. (The advertising server that holds its answers
// is test_support/hold_server.h.)
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "egm/tests/egm_test_support.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/AdSdk.h"
#include "platform/foundation/run_loop.h"
#include "platform/net/reachability.h"
#include "platform/foundation/service_hosts.h"
#include "test_support/test_nginx.h"

namespace report_test {

// Answers "userId:" with a text, or nil when it is empty.
class UserCentre : public CVProtoCenter {
    PLATFORM_DECLARE_CLASS(UserCentre)
public:
    std::string userId = "20071";
    platform::Value getUserId(const platform::Value &) { return userId.empty() ? platform::Value() : platform::Value(userId); }
    static void registerMethods();
};

struct RecordingMeasurement : AdMeasurementPackage {
    std::mutex m;
    std::vector<std::string> configs, impressions;
    void loadConfig(const std::string &url) override
    {
        std::lock_guard<std::mutex> l(m);
        configs.push_back(url);
    }
    void recordImpression(const std::string &url) override
    {
        std::lock_guard<std::mutex> l(m);
        impressions.push_back(url);
    }
};

struct RecordingMonitoring : AdMonitoringPackage {
    std::mutex m;
    std::vector<std::string> actions;
    void reportAction(const std::string &url) override
    {
        std::lock_guard<std::mutex> l(m);
        actions.push_back(url);
    }
};

// The reachability stand-in's source with facts the test sets: a default
// route through an up interface, or none.
class FakeNetSource : public platform::NetSource {
public:
    std::atomic<bool> online{true};
    bool snapshot(platform::NetSnapshot &out) override;
    int openChangeDescriptor() override { return -1; }
    void drainChanges(int) override {}
    void closeChangeDescriptor(int) override {}
};

// The task manager started on a scratch folder with its network up, and
// nginx logging every request target to a file; the statistics and
// advertising hosts point at nginx.
class ReportFixture : public egm_test::TaskManagerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> logged() const;
    // Ticks the task manager until nginx has logged n requests.
    bool waitForLogged(size_t n);
    // Runs the main loop until pred holds (bounded).
    static bool runMainUntil(const std::function<bool()> &pred);

    test_nginx::Server nginx_;
    std::shared_ptr<FakeNetSource> net_;
    std::shared_ptr<UserCentre> centre_;
    std::shared_ptr<RecordingMeasurement> measurement_;
    std::shared_ptr<RecordingMonitoring> monitoring_;
};

} // namespace report_test
