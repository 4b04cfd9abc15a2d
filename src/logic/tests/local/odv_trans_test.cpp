// The desktop-player transfer end to end: the module (registered here under
// id 18, as the module centre registers none) with the engine's real proxy
// server, the real task manager and the local module; the desktop player is
// a raw-socket upload channel (test_support/proxy_player.h) and plain HTTP
// GETs of its commands. The requests and answers go through the protocol
// centre.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/interface/os_socket.h"
#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/download_manager.h"
#include "logic/CODVTrans.h"
#include "logic/tests/local/local_module_fixture.h"
#include "test_support/netns_loopback.h"
#include "test_support/proxy_player.h"

namespace {

using Value = platform::Value;

const std::string kCid1 = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kCid2 = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kCid3 = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

const char *const kSelectors[] = {"rspStartDownloadFileList:", "rspRefreshLocal:", "rspRestartServer:"};

// A free TCP port of 127.0.0.1 (bound and let go).
uint16_t freePort() {
    uint16_t port = 0;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string readFile(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Value req(const char *sel, const Value &param = Value()) { return cv_protoCallReq(platform::Selector(sel), param); }

class ODVTransTest : public local_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        if (HasFatalFailure()) return;
        static std::once_flag once;
        std::call_once(once, [] {
            for (const char *sel : kSelectors) {
                const std::string name = sel;
                local_test::AnswerLog::staticClass().addMethod(
                    platform::Selector(sel), {[name](platform::Object &o, const Value &v) {
                                                  static_cast<local_test::AnswerLog &>(o).add(name + " " +
                                                                                              v.description());
                                                  return Value();
                                              },
                                              false});
            }
        });
        for (const char *sel : kSelectors) cv_protoRegHandlerOf(answers, platform::Selector(sel));
        markConverted();
        local = load();
        ASSERT_NE(local, nullptr);
        CODVTrans::resetForTesting();
        port = freePort();
        CODVTrans::setProxyPortForTesting(port);
        CVWX::cv_removeModule(CODVTrans::kModuleId);
        CVWX::cv_addModule<CODVTrans>(CODVTrans::kModuleId);
        ASSERT_TRUE(CVWX::cv_loadModule(CODVTrans::kModuleId));
        odv = CVWX::cv_getModule<CODVTrans>(CODVTrans::kModuleId);
        ASSERT_EQ(req("startODVTransServer").intValue(), 0);
        odv->getServerURL();
    }
    void TearDown() override {
        if (odv) {
            req("stopODVTransServer");
            // The server closes its listening socket once its sessions are gone.
            for (int i = 0; i < 3; ++i) egm_test::advance_clock(5000), egm_test::tick();
        }
        CVWX::cv_removeModule(CODVTrans::kModuleId);
        CODVTrans::setProxyPortForTesting(0);
        CODVTrans::resetForTesting();
        ModuleTest::TearDown();
    }

    // Pumps the main loop and the task manager's clock until pred holds (at
    // most 30 s).
    template <class Pred> bool until(Pred pred) {
        return egm_test::eventually(
            [&] {
                platform::RunLoop::main().runUntilIdle();
                if (pred()) return true;
                egm_test::tick();
                return false;
            },
            std::chrono::seconds(30));
    }

    // One command GET of the desktop player: the whole reply, read until the
    // module closes the session (the main loop runs meanwhile).
    std::string ask(const std::string &query, bool *closed = nullptr) {
        const int fd = proxy_player::connect_to(port);
        EXPECT_GE(fd, 0);
        if (fd < 0) return std::string();
        proxy_player::send_all(fd, "GET /odv.cmd.js?request=" + query + " HTTP/1.1\r\nHost: ipad\r\n\r\n");
        std::string reply;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            platform::RunLoop::main().runUntilIdle();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) ended = true;
            else reply.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        if (closed) *closed = ended;
        EXPECT_TRUE(ended) << query;
        platform::RunLoop::main().runUntilIdle();
        return reply;
    }

    static std::string item(const std::string &id, const std::string &name, const std::string &cid, size_t size) {
        return "{id:" + id + ",name:\"" + name + "\",filesize:" + std::to_string(size) + ",cid:\"" + cid + "\"}";
    }

    // The list-9 task of a name: its task id, 0 when none.
    uint32_t taskNamed(const std::string &name) {
        for (const auto &r : local->GetLocalDownloadTaskList(9))
            if (r.name == name) return r.taskId;
        return 0;
    }

    _TransFileListItemType itemOf(const std::string &cid) {
        for (const auto &i : CODVTrans::fileListSnapshot())
            if (i.cid == cid) return i;
        return _TransFileListItemType();
    }

    CLocal *local = nullptr;
    CODVTrans *odv = nullptr;
    uint16_t port = 0;
};

TEST(ODVTransParams, TheProxyListensOn20011) {
    CODVTrans::setProxyPortForTesting(0);
    const PROXY_HTTP_SERVER_PARA para = CODVTrans::serverParams();
    EXPECT_EQ(para.port, 20011);
    EXPECT_STREQ(para.service_type, "urn:schemas-upnp-org:service:ipadlumo:1");
    ASSERT_NE(para.notify, nullptr);
    EXPECT_EQ(para.notify->reserved, nullptr);
    EXPECT_EQ(para.notify->command, &CODVTrans::proxy_http_server_session_recv_data);
    EXPECT_EQ(para.notify->channel_ended, &CODVTrans::proxy_http_server_notify_stop_task);
}

TEST_F(ODVTransTest, FileArrivesFromThePlayerByteIdentical) {
    const std::string data = local_test::randomBytes(300000, 7);
    const std::string list = "[" + item("1", "a.mp4", kCid1, data.size()) + "," + item("2", "a.mp4", kCid2, 10) + "," +
                             item("3", "my%20clip", kCid3, 5) + ",]";
    EXPECT_EQ(ask("readydownload&filelist=" + list + "&hostname=My%20PC&x=1"),
              CODVTrans::httpFrame("var ready_download = [{id:1,name:\"a.mp4\"},{id:2,name:\"a.mp4\"},"
                                   "{id:3,name:\"my clip\"}]"));
    EXPECT_EQ(answers->of("rspStartDownloadFileList:"), std::vector<std::string>{"(3, \"My PC\", YES)"});

    // "upload" answers the channel's address and adds a paused task.
    const std::string base = CODVTrans::serverURL();
    EXPECT_EQ(ask("upload&file1=" + item("1", "a.mp4", kCid1, data.size())),
              CODVTrans::httpFrame(CODVTrans::uploadUrlBody(
                  "1", kCid1,
                  base + "/odv.cmd.js?request=start&sessionid=" + kCid1 + "&cid=" + kCid1 + "&format=.mp4")));
    ASSERT_TRUE(until([&] { return taskNamed("a.mp4") != 0; }));
    const uint32_t task = taskNamed("a.mp4");
    EXPECT_EQ(answers->of("rspRefreshLocal:").size(), 1u);
    ASSERT_TRUE(until([&] { return state(task) == EGM_STATE_PAUSED; }));
    EXPECT_EQ(itemOf(kCid1).downloadUrl,
              "http://127.0.0.1:" + std::to_string(port) + "/ipadsessionid/" + kCid1 + ".mp4");

    // The second file of the same name is stored as a(1).mp4.
    ask("upload&file1=" + item("2", "a.mp4", kCid2, 10));
    ASSERT_TRUE(until([&] { return taskNamed("a(1).mp4") != 0; }));
    EXPECT_EQ(itemOf(kCid2).fileName, "a(1).mp4");

    // The player opens the channel: the task resumes and reads the file
    // through the proxy.
    proxy_player::Player player;
    ASSERT_TRUE(player.open(port, kCid1, "&format=.mp4"));
    std::atomic<bool> stop{false};
    std::thread serving([&] { player.serve(data, stop); });
    const bool done = until([&] { return state(task) == EGM_STATE_SUCCESS; });
    stop = true;
    serving.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(readFile(home + "GDDownload/a.mp4") == data);

    const std::string stat = ask("uploadstat&sessionid=" + kCid1 + "&nowtime=1700000000");
    EXPECT_NE(stat.find("transferstatus:3,downloadSize:" + std::to_string(data.size()) + "}"), std::string::npos)
        << stat;
    EXPECT_EQ(CODVTrans::lastStatus().transferStatus, 3);
    EXPECT_EQ(CODVTrans::nowTime(), "1700000000");
    EXPECT_EQ(itemOf(kCid1).downloadState, 3);

    // The channel ends: the count leaves out the file found downloaded.
    answers->clear();
    close(player.fd);
    player.fd = -1;
    ASSERT_TRUE(until([&] { return !answers->of("rspStartDownloadFileList:").empty(); }));
    EXPECT_EQ(answers->of("rspStartDownloadFileList:"), std::vector<std::string>{"(2, \"My PC\", NO)"});
    EXPECT_EQ(state(task), EGM_STATE_SUCCESS);

    // A status of a session nobody announced: state 4, the rest 0.
    EXPECT_EQ(ask("uploadstat&sessionid=" + std::string(40, '9') + "&nowtime=1"),
              CODVTrans::httpFrame("function GetSubData() { var speedInfo = {currentspeed:0,limitspeed:0,"
                                   "transferstatus:4,downloadSize:0}; return speedInfo; }"));

    // "cancel" of the received file keeps it; of the unfinished one removes its task.
    EXPECT_EQ(ask("cancel&sessionid=" + kCid1), CODVTrans::httpFrame(""));
    EXPECT_EQ(ask("cancel&sessionid=" + kCid2), CODVTrans::httpFrame(""));
    EXPECT_EQ(itemOf(kCid1).listStatus, 2);
    EXPECT_EQ(itemOf(kCid2).listStatus, 2);
    EXPECT_TRUE(until([&] { return taskNamed("a(1).mp4") == 0; }));
    EXPECT_EQ(taskNamed("a.mp4"), task);
    EXPECT_TRUE(readFile(home + "GDDownload/a.mp4") == data);

    // Announced again, a file keeps the name it is stored under and starts afresh.
    ask("readydownload&filelist=[" + item("2", "z.mp4", kCid2, 10) + "]&hostname=PC2&x=1");
    EXPECT_EQ(itemOf(kCid2).fileName, "a(1).mp4");
    EXPECT_EQ(itemOf(kCid2).listStatus, 0);
    EXPECT_EQ(CODVTrans::hostName(), "PC2");

    EXPECT_EQ(ask("stop&sessionid=" + kCid1), CODVTrans::httpFrame(""));
}

TEST_F(ODVTransTest, FreeSpaceAndUnknownCommands) {
    const std::string reply = ask("freespace");
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    unsigned long long free = 0, total = 0;
    ASSERT_EQ(std::sscanf(body.c_str(), "var ipadSpaceInfo = {free:%llu,total:%llu}", &free, &total), 2) << body;
    EXPECT_EQ(reply, CODVTrans::httpFrame(CODVTrans::spaceBody(free, total)));
    EXPECT_EQ(total, cv_getTotalDiskSpace());
    EXPECT_LE(free, cv_getFreeDiskSpace());

    // A command the module does not know gets no reply: its session stays
    // open until the player gives up.
    const int fd = proxy_player::connect_to(port);
    ASSERT_GE(fd, 0);
    proxy_player::send_all(fd, "GET /odv.cmd.js?request=getDownloadList HTTP/1.1\r\n\r\n");
    // A known command sent after it is answered, so the first was handled.
    EXPECT_EQ(ask("stop"), CODVTrans::httpFrame(""));
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    close(fd);
}

TEST_F(ODVTransTest, NameClashesAndExistingTasks) {
    // a.mp4 and a(1).mp4 to a(99).mp4 are all taken by tasks.
    for (int n = 0; n <= 99; ++n) {
        const std::string name = n ? "a(" + std::to_string(n) + ").mp4" : "a.mp4";
        const std::string address = url("/f/none" + std::to_string(n) + ".bin");
        t_egm_create_task t{};
        t.type = EGM_TASK_URL;
        t.url = address.c_str();
        t.url_len = static_cast<uint32_t>(address.size());
        t.file_name = name.c_str();
        t.file_name_len = static_cast<uint32_t>(name.size());
        t.create_paused = 1;
        uint32_t id = 0;
        ASSERT_EQ(egm_create_task(&t, &id), 0) << name;
    }
    CODVTrans::addFileToList("a.mp4", "10", kCid1, "1");
    _TransFileListItemType item = itemOf(kCid1);
    item.downloadUrl = "http://127.0.0.1:" + std::to_string(port) + "/ipadsessionid/" + kCid1 + ".mp4";
    EXPECT_EQ(odv->addDownloadFileToLocal(&item), 102416);
    EXPECT_EQ(item.fileName, "a.mp4");
    // No task took the name: the pause that follows pauses nothing.
    EXPECT_EQ(odv->startDownloadFileBySessionID(kCid1, "http://127.0.0.1:1/ipadsessionid/" + kCid1 + ".mp4"), "");
    EXPECT_EQ(itemOf(kCid1).fileName, "a.mp4");
    EXPECT_EQ(taskNamed("a.mp4"), 0u);

    // A name the task manager refuses adds no task and pauses nothing.
    const std::string longCid = std::string(40, '5');
    CODVTrans::addFileToList(std::string(300, 'n') + ".mp4", "10", longCid, "9");
    EXPECT_EQ(odv->startDownloadFileBySessionID(
                  longCid, "http://127.0.0.1:" + std::to_string(port) + "/ipadsessionid/" + longCid + ".mp4"),
              "");

    // A name without an extension is numbered at its end; the size is read
    // as an unsigned 64-bit number (5 GB here).
    CODVTrans::addFileToList("movie", "5000000000", kCid2, "2");
    const std::string local2 = "http://127.0.0.1:" + std::to_string(port) + "/ipadsessionid/" + kCid2;
    EXPECT_EQ(odv->startDownloadFileBySessionID(kCid2, local2), "movie");
    CODVTrans::addFileToList("movie", "10", kCid3, "3");
    EXPECT_EQ(odv->startDownloadFileBySessionID(
                  kCid3, "http://127.0.0.1:" + std::to_string(port) + "/ipadsessionid/" + kCid3),
              "movie(1)");

    // The same content id again: the paused task is reused (its name comes
    // back); once running or done it is not.
    odv->stopDownloadFile("movie");
    const uint32_t movie = taskNamed("movie");
    ASSERT_NE(movie, 0u);
    t_egm_task_info info{};
    ASSERT_EQ(egm_get_task_download_info(movie, &info), 0);
    EXPECT_EQ(info.file_size, 5000000000ull);
    ASSERT_TRUE(until([&] { return state(movie) == EGM_STATE_PAUSED; }));
    EXPECT_EQ(odv->getTaskDownloadStateByCid(kCid2), EGM_STATE_PAUSED);
    EXPECT_EQ(odv->startDownloadFileBySessionID(kCid2, local2), "movie");
    EXPECT_EQ(odv->getTaskDownloadStateByCid(std::string(40, '7')), -1);
}

TEST_F(ODVTransTest, ServerErrorRestartsTheServer) {
    // The engine never calls this slot; called directly it restarts the
    // server, which keeps answering.
    CODVTrans::proxy_http_server_notify_io_error(nullptr, 5);
    EXPECT_EQ(answers->of("rspRestartServer:"), std::vector<std::string>{"(null)"});
    // A request that reaches the old server while it lets its port go is
    // dropped; the new one answers once it has started.
    std::string reply;
    for (int i = 0; i < 100 && reply.empty(); ++i) {
        // Between the two servers the port refuses connections.
        const int probe = proxy_player::connect_to(port);
        if (probe >= 0) {
            close(probe);
            reply = ask("stop");
        }
        if (reply.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            platform::RunLoop::main().runUntilIdle();
        }
    }
    EXPECT_EQ(reply, CODVTrans::httpFrame(""));
}

TEST_F(ODVTransTest, RequestsOfThePage) {
    CODVTrans::addFileToList("a.mp4", "10", kCid1, "1");
    CODVTrans::addFileToList("b.mp4", "10", kCid2, "2");
    CODVTrans::addFileToList("c.mp4", "10", kCid3, "3");
    // Upload a task for b.mp4 so that cancelling the list has one to remove.
    EXPECT_EQ(odv->startDownloadFileBySessionID(
                  kCid2, "http://127.0.0.1:" + std::to_string(port) + "/ipadsessionid/" + kCid2 + ".mp4"),
              "b.mp4");
    ASSERT_NE(taskNamed("b.mp4"), 0u);
    EXPECT_EQ(req("getODVFileCount").intValue(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(req("getODVFileByIndex:", Value(i)).isArray()) << i;
    EXPECT_EQ(req("getODVFileByIndex:", Value(0)).count(), 0u);
    EXPECT_TRUE(req("getODVFileByIndex:", Value(3)).isNil());
    req("cancelODVFileList:");
    EXPECT_EQ(taskNamed("b.mp4"), 0u);
    for (const auto &i : CODVTrans::fileListSnapshot()) EXPECT_EQ(i.listStatus, 3) << i.fileName;
    EXPECT_EQ(req("getODVFileCount").intValue(), 3); // cleared files still count

    // The local category's removal of a received file forgets its item.
    req("removeODVMovie:", Value(platform::Array{Value("a.mp4")}));
    EXPECT_EQ(req("getODVFileCount").intValue(), 2);
}

TEST_F(ODVTransTest, WithoutTheModuleNothingHappens) {
    CODVTrans::addFileToList("a.mp4", "10", kCid1, "1");
    req("stopODVTransServer");
    CVWX::cv_removeModule(CODVTrans::kModuleId);
    odv = nullptr;
    for (const char *sel : {"startODVTransServer", "startMuticastClient", "stopMuticastClient", "stopODVTransServer"}) {
        const Value v = req(sel);
        EXPECT_TRUE(v.isNumber()) << sel;
        EXPECT_EQ(v.intValue(), 0) << sel;
    }
    EXPECT_EQ(req("getODVFileCount").intValue(), 0);
    EXPECT_TRUE(req("getODVFileByIndex:", Value(0)).isNil());
    req("clearODVFileList:");
    req("cancelODVFileList:");
    EXPECT_EQ(CODVTrans::fileListSnapshot().at(0).listStatus, 0);

    // An answer without the module still frees its record and answers.
    cv_protoCallRspRecord_C("rspStartDownloadFileList:", new ODVPCInfoReq{"", 4, true});
    cv_protoCallRspRecord_C("rspResponseToODV:", new ODVResponesParam{1, "x"});
    EXPECT_EQ(answers->of("rspStartDownloadFileList:"), std::vector<std::string>{"(4, \"\", YES)"});
}

// ---- The announcement on the real group, inside a private network namespace ----

class ODVNamespaceTest : public ODVTransTest {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("LUMO_ODV_NETNS"), nullptr);
        ASSERT_TRUE(netns_loopback::setup());
        // The device's address on the network, as the proxy names it.
        mw_set_local_ip(inet_addr("10.77.0.1"));
        ODVTransTest::SetUp();
    }
};

// Runs only inside the namespace, started by the test below: a member of the
// group on port 2020 hears the announcement of the proxy's base URL, and the
// farewell when the page stops it.
TEST_F(ODVNamespaceTest, DISABLED_AnnouncementCarriesTheServerUrl) {
    const int member = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(member, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    timeval tv{5, 0};
    setsockopt(member, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(CODVTrans::kMulticastPort);
    ASSERT_EQ(bind(member, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    mreq.imr_interface.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq), 0);
    const auto receive = [&] {
        char buf[4096];
        const ssize_t n = recv(member, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };

    ASSERT_EQ(req("startMuticastClient").intValue(), 0);
    const std::string url = "http://10.77.0.1:" + std::to_string(port);
    EXPECT_EQ(CODVTrans::serverURL(), url);
    const std::string alive = receive();
    EXPECT_NE(alive.find("HOST: 239.255.255.250:2020\r\n"), std::string::npos) << alive;
    EXPECT_NE(alive.find("LOCATION: " + url + "\r\n"), std::string::npos) << alive;
    EXPECT_NE(alive.find("ST: urn:schemas-upnp-org:service:ipadlumo:1\r\n"), std::string::npos) << alive;
    EXPECT_NE(alive.find("NTS: alive\r\n"), std::string::npos) << alive;

    ASSERT_EQ(req("stopMuticastClient").intValue(), 0);
    std::string bye;
    for (int i = 0; i < 3 && bye.find("NTS: byebye") == std::string::npos; ++i) bye = receive();
    EXPECT_NE(bye.find("NTS: byebye\r\n"), std::string::npos) << bye;
    close(member);
}

TEST(ODVNamespace, AnnouncementOnTheRealGroup) {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "creating a network namespace is not permitted here";
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string command = std::string("LUMO_ODV_NETNS=1 unshare -n '") + self +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=ODVNamespaceTest.DISABLED_AnnouncementCarriesTheServerUrl"
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run it by hand to see the failure: " << command;
}

} // namespace
