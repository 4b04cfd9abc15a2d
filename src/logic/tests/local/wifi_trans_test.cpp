// The Wi-Fi transfer module: address codes and the server address, upload
// events sent from a thread of the test through the server's event function
// (as the server's loop sends them) and handled on the main thread, the
// state texts and answers, the count of files in transfer with the stop
// timer on the manual clock, the record file of unfinished uploads, the
// stop, names that would leave the upload folder, and the older store; and
// the transfer pages' requests and answers through the protocol centre.
#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "common/common/mw_string.h"
#include "common/interface/os_socket.h"
#include "logic/http_service/http_server.h"
#include "logic/tests/local/local_module_fixture.h"
#include "platform/foundation/clock.h"

using namespace local_test;

namespace {

class WifiTransTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        if (HasFatalFailure()) return;
        platform::RunLoop::main().setClock(clock);
        ASSERT_TRUE(CVWX::cv_loadModule(5));
        wifi = CVWX::cv_getModule<CWifiTrans>(5);
        folder = home + "VERezu/";
    }
    void TearDown() override {
        CVWX::cv_removeModule(5);
        platform::RunLoop::main().setClock(platform::Clock::system());
        ModuleTest::TearDown();
    }

    // One event as the server's loop reports it, from another thread; the
    // main loop then runs the handler.
    void send(int32_t event, const std::string &name, uint64_t total, uint64_t received, int32_t kind) {
        std::thread server([&] {
            t_hnf r{};
            r.event = event;
            std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
            r.total = total;
            r.received = received;
            r.source = kind;
            r.receiver = wifi;
            CWifiTrans::wifi_func_callback_for_server(&r);
        });
        server.join();
        platform::RunLoop::main().runUntilIdle();
    }
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto &e : *wifi->getWifiReport()) out.push_back(e.name + " " + e.state + " " + std::to_string(e.failed));
        return out;
    }
    void advance(double seconds) {
        clock.advanceSeconds(seconds);
        platform::RunLoop::main().runUntilIdle();
    }
    bool recorded(const std::string &name) const { return wifi->getIsSuccessFile(name) == 0; }

    platform::ManualClock clock;
    CWifiTrans *wifi = nullptr;
    std::string folder;
};

TEST(WifiAddressCode, AddressAndPortMakeTheCode) {
    struct Case {
        const char *address;
        uint32_t port;
        const char *code;
        int result;
    };
    const Case cases[] = {
        {"192.168.1.100", 15642, "ZDH", 0},   {"192.168.1.100", 15643, "3ZDH", 0},
        {"192.168.0.0", 15642, "Z2", 0},      {"10.0.0.5", 15642, "24WTTEW", 0},
        {"192.168.1.100", 15673, "ZZDH", 0},  {"192.168.1.100", 15674, "", 1},
        {"10.0.0.5", 15641, "", 1},
    };
    for (const Case &c : cases) {
        char out[48] = {};
        EXPECT_EQ(IPToString(inet_addr(c.address), c.port, out), c.result) << c.address << " " << c.port;
        EXPECT_STREQ(out, c.code) << c.address << " " << c.port;
    }
    for (int base : {0, 1, 33}) {
        char out[8] = {};
        EXPECT_EQ(DwordToBaseNStr(out, 12345, base), 0) << base;
        EXPECT_STREQ(out, "") << base;
    }
    char out[40] = {};
    EXPECT_EQ(DwordToBaseNStr(out, 0xFFFFFFFFu, 2), 1);
    EXPECT_EQ(std::string(out), std::string(32, '3'));
}

TEST_F(WifiTransTest, TheServerAddressAsAUrlOrACode) {
    char dotted[32] = {};
    mw_inet_ntoa(mw_get_local_ip(), dotted, sizeof dotted);
    const std::string port = std::to_string(http_get_server_port());
    char url[256] = {};
    EXPECT_EQ(wifi->get_wifi_server_info(0, url, sizeof url), 0);
    EXPECT_EQ(std::string(url), "http://" + std::string(dotted) + ":" + port);
    // Each part only when it fits in the room left.
    char small[9] = {};
    wifi->get_wifi_server_info(0, small, sizeof small);
    EXPECT_EQ(std::string(small), "http://:");
    char code[256] = {}, want[48] = {};
    wifi->get_wifi_server_info(1, code, sizeof code);
    IPToString(mw_get_local_ip(), static_cast<uint32_t>(http_get_server_port()), want);
    EXPECT_EQ(std::string(code), std::string(want));
}

TEST_F(WifiTransTest, ProgressTexts) {
    struct Case {
        uint64_t received, total;
        const char *text;
    };
    const Case cases[] = {{1, 3, "33.33%"}, {2, 3, "66.67%"}, {3, 3, "100.00%"}, {0, 0, "100.00%"}, {5, 0, "0.00%"}};
    send(0, "f.mkv", 3, 0, 2);
    answers->clear();
    for (const Case &c : cases) {
        send(2, "f.mkv", c.total, c.received, 2);
        EXPECT_EQ(states().at(0), std::string("f.mkv ") + c.text + " 0") << c.received << "/" << c.total;
    }
    const auto fresh = answers->of("rspFreshState:");
    ASSERT_EQ(fresh.size(), 5u);
    EXPECT_NE(fresh[0].find("33.33%"), std::string::npos) << fresh[0];
    // A progress of a file the list does not hold answers nothing.
    answers->clear();
    send(2, "other.mkv", 3, 1, 2);
    EXPECT_TRUE(answers->of("rspFreshState:").empty());
}

TEST_F(WifiTransTest, TheStopTimerAnswersTenSecondsAfterTheLastUploadEnded) {
    send(0, "a.mkv", 10, 0, 2);
    send(0, "b.mkv", 10, 0, 2);
    EXPECT_EQ(wifi->getTransferingFiles(), 2);
    send(3, "a.mkv", 10, 10, 2);
    EXPECT_EQ(wifi->getTransferingFiles(), 1);
    EXPECT_FALSE(wifi->stopTimerArmed());
    send(3, "b.mkv", 10, 10, 2);
    EXPECT_EQ(wifi->getTransferingFiles(), 0);
    EXPECT_TRUE(wifi->stopTimerArmed());
    EXPECT_TRUE(wifi->getWifiReport()->empty());
    advance(9.9);
    EXPECT_TRUE(answers->of("rspCanStopWifiServer:").empty());
    advance(0.2);
    EXPECT_EQ(answers->of("rspCanStopWifiServer:").size(), 1u);
    EXPECT_FALSE(wifi->stopTimerArmed());

    // A new upload inside the ten seconds keeps the server.
    send(0, "c.mkv", 10, 0, 2);
    send(4, "c.mkv", 10, 3, 2);
    send(0, "d.mkv", 10, 0, 2);
    advance(11);
    EXPECT_EQ(answers->of("rspCanStopWifiServer:").size(), 1u);
    EXPECT_EQ(wifi->getTransferingFiles(), 1);
}

TEST_F(WifiTransTest, ResumedFailedAndRefusedUploads) {
    // A desktop-client upload is recorded until it completes; its resume
    // counts it in again and its completion out.
    send(0, "movie.mkv", 100, 0, 1);
    EXPECT_TRUE(recorded("movie.mkv"));
    EXPECT_FALSE(recorded("other.mkv"));
    send(4, "movie.mkv", 100, 40, 1);
    EXPECT_EQ(states(), (std::vector<std::string>{"movie.mkv 传输失败 1"}));
    EXPECT_TRUE(recorded("movie.mkv")) << "a failed upload can be resumed";
    EXPECT_EQ(wifi->getTransferingFiles(), 0);
    answers->clear();
    send(1, "movie.mkv", 100, 40, 1);
    EXPECT_EQ(wifi->getTransferingFiles(), 1);
    EXPECT_EQ(states(), (std::vector<std::string>{"movie.mkv 等待传输 1"}));
    EXPECT_TRUE(answers->of("rspFreshState:").empty());
    send(3, "movie.mkv", 100, 100, 1);
    EXPECT_EQ(wifi->getTransferingFiles(), 0);
    EXPECT_FALSE(recorded("movie.mkv"));
    EXPECT_TRUE(states().empty());
    const auto fresh = answers->of("rspFreshState:");
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0].find("传输完成"), std::string::npos) << fresh[0];

    // Larger than the disk: nothing at all.
    answers->clear();
    send(0, "huge.iso", 1ull << 62, 0, 1);
    EXPECT_TRUE(states().empty());
    EXPECT_FALSE(recorded("huge.iso"));
    EXPECT_EQ(wifi->getTransferingFiles(), 0);
    EXPECT_TRUE(answers->of("rspFreshState:").empty());

    // Another event number calls nothing.
    send(9, "x.mkv", 1, 0, 1);
    EXPECT_TRUE(states().empty());
}

TEST_F(WifiTransTest, TheStopDeletesBrowserPartialsAndKeepsResumableOnes) {
    std::ofstream(folder + "form.mkv") << "part";
    std::ofstream(folder + "client.mkv") << "part";
    send(0, "form.mkv", 10, 0, 2);
    send(0, "client.mkv", 10, 0, 1);
    EXPECT_EQ(wifi->stop_wifi_server(), 0);
    EXPECT_FALSE(fs::exists(folder + "form.mkv"));
    EXPECT_TRUE(fs::exists(folder + "client.mkv"));
    EXPECT_TRUE(recorded("client.mkv"));
    EXPECT_TRUE(states().empty());
    EXPECT_EQ(wifi->getTransferingFiles(), 0);
    // A failure the server reports for an upload the stop cut short counts
    // nothing out again.
    send(4, "client.mkv", 10, 5, 1);
    EXPECT_EQ(wifi->getTransferingFiles(), 0);

    // Deleting a received file forgets it.
    EXPECT_EQ(wifi->delete_wifi_file("client.mkv"), 0);
    EXPECT_FALSE(fs::exists(folder + "client.mkv"));
    EXPECT_FALSE(recorded("client.mkv"));
}

TEST_F(WifiTransTest, NamesThatLeaveTheUploadFolderAreNeitherDeletedNorRecorded) {
    std::ofstream(home + "outside.mkv") << "keep";
    fs::create_directories(folder + "sub");
    std::ofstream(folder + "sub/inside.mkv") << "part";
    const std::string longName(600, 'n');
    for (const std::string &name : {std::string("../outside.mkv"), home + "outside.mkv", std::string("sub/../../outside.mkv"),
                                    longName}) {
        send(0, name, 10, 0, 1);
        EXPECT_EQ(wifi->getWifiReport()->back().name, name);
        send(0, name, 10, 0, 2);
        wifi->delete_wifi_file(name);
    }
    CVWX::CRecord<_WifiRecordType> records(CWifiTrans::recordFilePath());
    EXPECT_EQ(records.getRecordsCount(), 0);
    send(0, "../outside.mkv", 10, 0, 2);
    send(0, "sub/inside.mkv", 10, 0, 2);
    wifi->stop_wifi_server();
    EXPECT_TRUE(fs::exists(home + "outside.mkv"));
    EXPECT_FALSE(fs::exists(folder + "sub/inside.mkv"));
}

TEST_F(WifiTransTest, TheOlderStoreIsConvertedAndUnfinishedUploadsAreListedAtEveryCodeRequest) {
    const std::string old = home + "wifi_unfinished_file_info.dat";
    auto child = [](const std::string &fileName, uint32_t declared) {
        std::vector<uint8_t> d(20, 0);
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(declared >> (8 * i)));
        d.insert(d.end(), fileName.begin(), fileName.end());
        return d;
    };
    uint32_t tree = 0, node = 0;
    ASSERT_EQ(egm_open_tree(old.c_str(), 1, &tree), 0);
    const std::string task = "wifi_unfinished_task";
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> children = {
        {task, child("kept.mkv", 8)},
        {task, child("short.mkv", 20)},        // shorter than its header says
        {"other_task", child("other.mkv", 9)}, // another name
        {task, child(std::string("cut\0tail.mkv", 12), 12)}, // a zero byte would make it "cut"
    };
    for (const auto &[name, data] : children)
        ASSERT_EQ(egm_create_node(tree, tree, name.c_str(), static_cast<uint32_t>(name.size()), data.data(),
                                  static_cast<uint32_t>(data.size()), &node),
                  0);
    egm_close_tree(tree);

    char code[256] = {};
    wifi->get_wifi_server_info(0, code, sizeof code);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(recorded("kept.mkv"));
    EXPECT_FALSE(recorded("short.mkv"));
    EXPECT_FALSE(recorded("other.mkv"));
    EXPECT_FALSE(recorded("cut"));
    EXPECT_TRUE(states().empty()) << "only the code request lists them";
    wifi->get_wifi_server_info(1, code, sizeof code);
    wifi->get_wifi_server_info(1, code, sizeof code);
    EXPECT_EQ(states(), (std::vector<std::string>{"kept.mkv 传输未完成 0", "kept.mkv 传输未完成 0"}));
    EXPECT_EQ(wifi->getWifiReport()->front().kind, 1);
    // The module-independent test reads the same file.
    EXPECT_EQ(CWifiTrans::getIsSuccessFileFromOuter("kept.mkv"), 0);
    EXPECT_EQ(CWifiTrans::getIsSuccessFileFromOuter("other.mkv"), 1);
}

TEST_F(WifiTransTest, PromptSettingAndServerStart) {
    int value = 7;
    EXPECT_EQ(wifi->getIsPrompt(value), 0);
    EXPECT_EQ(value, 7); // the default is stored and given back
    EXPECT_EQ(wifi->setIsPrompt(1), 0);
    value = 0;
    wifi->getIsPrompt(value);
    EXPECT_EQ(value, 1);

    answers->clear();
    EXPECT_EQ(wifi->start_wifi_server(), 0);
    EXPECT_EQ(answers->of("rspWifiDataChanged:").size(), 1u);
    EXPECT_EQ(wifi->stop_wifi_server(), 0);
}

TEST_F(WifiTransTest, AnUploadWithCurlThroughTheRealServer) {
    ASSERT_EQ(wifi->start_wifi_server(), 0);
    const int port = http_get_server_port();
    const std::string source = home + "source.mp4";
    const std::string content = randomBytes(300 * 1024, 5);
    std::ofstream(source, std::ios::binary) << content;
    const std::string command = "curl -sS -m 30 -o /dev/null -X POST --data-binary @" + source +
                                " -H 'Expect:' -H 'Cookie: KEY=lumo' http://127.0.0.1:" + std::to_string(port) +
                                "/sent.mp4";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const bool done = platform::RunLoop::main().runUntil(
        [&] {
            for (const std::string &a : answers->of("rspFreshState:"))
                if (a.find("传输完成") != std::string::npos) return true;
            return false;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(done);
    EXPECT_EQ(wifi->getTransferingFiles(), 0);
    EXPECT_TRUE(wifi->stopTimerArmed());
    EXPECT_FALSE(recorded("sent.mp4"));
    std::ifstream in(folder + "sent.mp4", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == content);
    EXPECT_EQ(wifi->stop_wifi_server(), 0);
}

} // namespace

// ---- the transfer pages' requests and answers through the centre ----

using platform::Array;
using platform::Value;

Value centreGet(const char *sel, const Value &param = Value()) {
    return cv_protoCallGet(platform::Selector(sel), param);
}
void call(const char *sel, const Value &param = Value()) { cv_protoCallReq(platform::Selector(sel), param); }

TEST_F(WifiTransTest, ThePagesFollowAnUploadThroughTheCentre) {
    EXPECT_EQ(centreGet("getIsTransfering:"), Value(1));
    answers->clear();
    EXPECT_TRUE(centreGet("startWifiServer:").isNil());
    EXPECT_EQ(answers->of("rspWifiDataChanged:"), std::vector<std::string>{Value(Array{}).description()});
    const int port = http_get_server_port();
    ASSERT_GE(port, static_cast<int>(CWifiTrans::kFirstPort));

    // A desktop-client upload sent slowly enough to be seen running.
    const std::string source = home + "source.mp4";
    const std::string content = randomBytes(400 * 1024, 9);
    std::ofstream(source, std::ios::binary) << content;
    const std::string command = "curl -sS -m 60 -o /dev/null --limit-rate 120k -X POST --data-binary @" + source +
                                " -H 'Expect:' -H 'Cookie: KEY=lumo' http://127.0.0.1:" + std::to_string(port) +
                                "/page.mp4";
    int curlResult = -1;
    std::thread client([&] { curlResult = std::system(command.c_str()); });
    const auto heard = [&](const char *text) {
        for (const std::string &a : answers->of("rspFreshState:"))
            if (a.find(text) != std::string::npos) return true;
        return false;
    };
    const bool running = platform::RunLoop::main().runUntil([&] { return heard("%"); }, std::chrono::seconds(30));
    EXPECT_TRUE(running);
    if (running) {
        EXPECT_EQ(centreGet("getIsTransfering:"), Value(0));
        const Value report = centreGet("getWifiReport:");
        ASSERT_EQ(report.count(), 1u) << report.description();
        EXPECT_EQ(report.at(0).at(0), Value("page.mp4"));
        EXPECT_EQ(report.at(0).at(1), Value(400 * 1024));
        EXPECT_NE(report.at(0).at(2).stringValue().find('%'), std::string::npos);
        EXPECT_EQ(report.at(0).at(3), Value(0));
    }
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return heard("传输完成"); }, std::chrono::seconds(60)));
    client.join();
    EXPECT_EQ(curlResult, 0);

    // The states in order: waiting, percentages, complete; each answer is
    // [name, total, received, state, source].
    const auto fresh = answers->of("rspFreshState:");
    ASSERT_GE(fresh.size(), 3u);
    EXPECT_EQ(fresh.front(), Value(Array{Value("page.mp4"), Value(400 * 1024), Value(0), Value("等待传输"), Value(1)})
                                 .description());
    for (size_t i = 1; i + 1 < fresh.size(); ++i) EXPECT_NE(fresh[i].find("%"), std::string::npos) << fresh[i];
    EXPECT_EQ(fresh.back(), Value(Array{Value("page.mp4"), Value(400 * 1024), Value(400 * 1024), Value("传输完成"),
                                        Value(1)})
                                .description());
    EXPECT_EQ(centreGet("getIsTransfering:"), Value(1));
    EXPECT_EQ(centreGet("getWifiReport:"), Value(Array{}));
    std::ifstream in(folder + "page.mp4", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == content);

    // Ten seconds after the last upload ended, on the main loop's clock.
    advance(9.9);
    EXPECT_TRUE(answers->of("rspCanStopWifiServer:").empty());
    advance(0.2);
    EXPECT_EQ(answers->of("rspCanStopWifiServer:"), std::vector<std::string>{Value().description()});
    call("stopWifiServer:");
}

TEST_F(WifiTransTest, RequestsAnswersAndTheRecordFile) {
    // The address: repeated when the module writes none (a code request
    // with a port outside the range the code can name).
    const Value url = centreGet("getWifiServerInfo:", Value(0));
    ASSERT_EQ(url.count(), 1u);
    EXPECT_EQ(url.at(0).stringValue().rfind("http://", 0), 0u) << url.description();
    http_service::set_port_range(40000, 1);
    EXPECT_EQ(centreGet("getWifiServerInfo:", Value(1)), url);
    http_service::set_port_range(http_service::DEFAULT_FIRST_PORT, http_service::DEFAULT_PORT_COUNT);
    const Value code = centreGet("getWifiServerInfo:", Value(1));
    ASSERT_EQ(code.count(), 1u);
    EXPECT_NE(code, url);
    EXPECT_EQ(code.at(0).stringValue().find("http"), std::string::npos) << code.description();

    // An upload larger than the free space of the disk is not listed.
    send(0, "huge.mkv", 1ull << 62, 0, 1);
    EXPECT_EQ(centreGet("getWifiReport:"), Value(Array{}));

    // The list with its numbers (above four gigabytes where the disk has
    // the room: a larger upload is not listed), the prompt switch, a deletion.
    const uint64_t total = std::min<uint64_t>(5000000000ull, cv_getFreeDiskSpace() / 2);
    send(0, "a.mkv", total, 0, 1);
    send(4, "a.mkv", total, 10, 1);
    EXPECT_EQ(centreGet("getWifiReport:"),
              Value(Array{Value(Array{Value("a.mkv"), Value(static_cast<unsigned long long>(total)), Value("传输失败"), Value(1)})}));
    call("setWifiIsPrompt:", Value(1));
    EXPECT_EQ(centreGet("getWifiIsPrompt:"), Value(1));
    std::ofstream(folder + "a.mkv") << "part";
    EXPECT_EQ(centreGet("deleteWifiFile:", Value("a.mkv")), Value(0));
    EXPECT_FALSE(fs::exists(folder + "a.mkv"));
    EXPECT_FALSE(recorded("a.mkv"));
    EXPECT_EQ(centreGet("getWifiReport:"), Value(Array{}));

    // An event number the module has no handler for: the copy is freed
    // (the sanitizer build finds a leak) and nothing changes.
    answers->clear();
    send(6, "b.mkv", 10, 0, 1);
    EXPECT_EQ(centreGet("getWifiReport:"), Value(Array{}));
    EXPECT_TRUE(answers->of("rspFreshState:").empty());
    // A state answer without its record.
    cv_protoCallRsp_C("rspFreshState:", nullptr, 0);
    EXPECT_EQ(answers->of("rspFreshState:"), std::vector<std::string>{Value(Array{}).description()});

    // The record file keeps one record per name.
    CVWX::CRecord<_WifiRecordType> records(CWifiTrans::recordFilePath());
    _WifiRecordType r;
    std::strcpy(r.name, "c.mkv");
    EXPECT_EQ(records.addUniqueRecord(r), 0);
    EXPECT_EQ(records.addUniqueRecord(r), -1);
    _WifiRecordType other;
    std::strcpy(other.name, "d.mkv");
    EXPECT_EQ(records.removeUniqueRecord(other), 0);
    EXPECT_EQ(records.getRecordsCount(), 1);

    // Without the module: nil, and nothing is called.
    CVWX::cv_removeModule(5);
    for (const char *sel : {"getWifiServerInfo:", "getWifiReport:", "getIsTransfering:", "getWifiIsPrompt:",
                            "deleteWifiFile:", "startWifiServer:"})
        EXPECT_TRUE(centreGet(sel, Value("x")).isNil()) << sel;
}
