#include "logic/tests/core/report_test_support.h"

#include <fcntl.h>

#include <chrono>
#include <fstream>

#include "common/interface/device_info.h"

namespace report_test {

PLATFORM_DEFINE_CLASS(UserCentre, CVProtoCenter)

void UserCentre::registerMethods()
{
    static std::once_flag once;
    std::call_once(once, [] { staticClass().add("userId:", &UserCentre::getUserId); });
}

bool FakeNetSource::snapshot(platform::NetSnapshot &out)
{
    out = {};
    out.interfaces.push_back({"lo", true, true, {"127.0.0.1"}});
    out.interfaces.push_back({"eth0", online.load(), false, {"192.168.7.2"}});
    if (online)
        out.defaultRouteInterface = "eth0";
    return true;
}

bool ScriptedAdServer::start()
{
    port_ = test_nginx::free_port();
    int toChild[2], fromChild[2];
    if (port_ == 0 || pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        const std::string script = std::string(LUMO_SOURCE_DIR) + "/src/logic/tests/data/ad_server.py";
        const std::string port = std::to_string(port_);
        execl("/usr/bin/python3", "python3", script.c_str(), port.c_str(), "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (pid_ < 0)
        return false;
    reader_ = std::thread([this] {
        std::string pending;
        char buf[512];
        for (;;) {
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> l(m_);
                lines_.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
    });
    return waitFor("listening");
}

void ScriptedAdServer::release()
{
    const char cmd[] = "release\n";
    ASSERT_EQ(write(in_, cmd, sizeof cmd - 1), static_cast<ssize_t>(sizeof cmd - 1));
}

std::vector<std::string> ScriptedAdServer::lines()
{
    std::lock_guard<std::mutex> l(m_);
    return lines_;
}

bool ScriptedAdServer::waitFor(const std::string &line, size_t times)
{
    return egm_test::eventually([&] {
        size_t seen = 0;
        for (const std::string &l : lines())
            seen += l == line ? 1 : 0;
        return seen >= times;
    });
}

void ScriptedAdServer::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (in_ >= 0)
        close(in_);
    in_ = -1;
    if (reader_.joinable())
        reader_.join();
    if (out_ >= 0)
        close(out_);
    out_ = -1;
}

void ReportFixture::SetUp()
{
    ASSERT_TRUE(nginx_.prepare("report_"));
    nginx_.put("ok", "ok");
    nginx_.put("index.html", "ok"); // the statistics endpoint "/"
    nginx_.put("ad/ipad/xml/sdkconfig.xml", "<config/>");
    ASSERT_TRUE(nginx_.start("  access_log " + nginx_.dir() + "/access.log target;\n", {"127.0.0.1"},
                             std::string(test_nginx::kBinaryTypes) + " log_format target '$request_uri';\n"))
        << "nginx did not start";
    const std::string host = "127.0.0.1:" + std::to_string(nginx_.port());
    platform::setServiceHost(platform::ServiceHostKind::Statistics, host);
    platform::setServiceHost(platform::ServiceHostKind::Advertising, host);

    MW_DEVICE_FACTS facts{};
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
    return logged().size() >= n;
}

bool ReportFixture::runMainUntil(const std::function<bool()> &pred)
{
    return platform::RunLoop::main().runUntil(pred, std::chrono::seconds(30));
}

} // namespace report_test
