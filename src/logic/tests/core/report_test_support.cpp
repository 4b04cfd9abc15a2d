/*
 * Builds the surroundings the reporter tests run in and takes them down again. SetUp starts nginx
 * first, because the service hosts need its port, then installs the device facts, the network
 * source, the protocol centre and the recording ad packages, and starts the task manager last.
 * TearDown stops the task manager before it takes those pieces away. In between, a test waits with
 * waitForLogged, which ticks the task manager and reads nginx's log again, or with runMainUntil,
 * which runs the main loop.
 */
#include "logic/tests/core/report_test_support.h"

#include <fcntl.h>

#include <chrono>
#include <fstream>

#include "common/interface/device_info.h"

namespace report_test {

PLATFORM_DEFINE_CLASS(UserCentre, CVProtoCenter)

void UserCentre::registerMethods()
{
    // SetUp calls this for each test, while the selector table belongs to the class and outlives
    // them, so the selector is added once per process.
    static std::once_flag once;
    std::call_once(once, [] { staticClass().add("userId:", &UserCentre::getUserId); });
}

bool FakeNetSource::snapshot(platform::NetSnapshot &out)
{
    out = {};
    out.interfaces.push_back({"lo", true, true, {"127.0.0.1"}});
    // Offline, eth0 stays in the list but is down, and the default route is left empty.
    out.interfaces.push_back({"eth0", online.load(), false, {"192.168.7.2"}});
    if (online)
        out.defaultRouteInterface = "eth0";
    return true;
}

void ReportFixture::SetUp()
{
    ASSERT_TRUE(nginx_.prepare("report_"));
    nginx_.put("ok", "ok");
    nginx_.put("index.html", "ok"); // the statistics endpoint "/"
    nginx_.put("ad/ipad/xml/sdkconfig.xml", "<config/>");
    // The log format writes the request target alone, so a line of access.log is exactly one entry
    // of logged().
    ASSERT_TRUE(nginx_.start("  access_log " + nginx_.dir() + "/access.log target;\n", {"127.0.0.1"},
                             std::string(test_nginx::kBinaryTypes) + " log_format target '$request_uri';\n"))
        << "nginx did not start";
    const std::string host = "127.0.0.1:" + std::to_string(nginx_.port());
    platform::setServiceHost(platform::ServiceHostKind::Statistics, host);
    platform::setServiceHost(platform::ServiceHostKind::Advertising, host);

    MW_DEVICE_FACTS facts{};
    // The current facts are read first so that only the machine name changes.
    ASSERT_EQ(mw_get_device_facts(&facts), 0);
    std::snprintf(facts.machine, sizeof facts.machine, "iPad2,5");
    ASSERT_EQ(mw_set_device_facts(&facts), 0);

    net_ = std::make_shared<FakeNetSource>();
    platform::setNetSource(net_);
    UserCentre::registerMethods();
    centre_ = std::make_shared<UserCentre>();
    CVFramework::getObj()->setProtoCenter(centre_);
    measurement_ = std::make_shared<RecordingMeasurement>();
    monitoring_ = std::make_shared<RecordingMonitoring>();
    setAdMeasurementPackage(measurement_);
    setAdMonitoringPackage(monitoring_);

    egm_test::TaskManagerTest::SetUp();
    ASSERT_TRUE(egm_test::connect_network());
}

void ReportFixture::TearDown()
{
    egm_test::TaskManagerTest::TearDown();
    CVFramework::getObj()->setProtoCenter(nullptr);
    platform::setNetSource(nullptr);
    setAdMeasurementPackage(nullptr);
    setAdMonitoringPackage(nullptr);
    platform::setServiceHost(platform::ServiceHostKind::Statistics, "");
    platform::setServiceHost(platform::ServiceHostKind::Advertising, "");
    mw_set_device_facts(nullptr);
    nginx_.stop();
}

std::vector<std::string> ReportFixture::logged() const
{
    std::ifstream in(nginx_.dir() + "/access.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool ReportFixture::waitForLogged(size_t n)
{
    for (int i = 0; i < 300; ++i) {
        if (logged().size() >= n)
            return true;
        egm_test::tick();
    }
    // Looks once more, since the last tick may have brought the request.
    return logged().size() >= n;
}

bool ReportFixture::runMainUntil(const std::function<bool()> &pred)
{
    return platform::RunLoop::main().runUntil(pred, std::chrono::seconds(30));
}

} // namespace report_test
