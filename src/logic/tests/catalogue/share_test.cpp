// The share module through the engine's real LAN search: the search's
// local-address source is a small loopback subnet of each test's own, and
// fake PCs (tools/demo_catalogue/pc_host.py) listen on addresses of it at port
// 1562, answer the server-information request with their reply line and
// serve their file list, posters and a file behind basic authentication.
// The screen hears the share answers as the centre's share category makes
// them.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <optional>

#include "common/common/url.h"
#include "download_engine/http_data_pipe/http_protocol.h"
#include "download_engine/http_server/lan_search.h"
#include "egm/download_manager/download_manager.h"
#include "egm/em_common/link_utils.h"
#include "logic/CShare.h"
#include "logic/http_service/http_server.h"
#include "logic/http_service/http_service.h"
#include "logic/tests/catalogue/share_support.h"
#include "test_support/test_nginx.h"

using namespace catalogue_test;

namespace {

std::string fileListDoc(const std::string &ip) {
    return "<root><info><total>1</total></info><list><file><name>a.mkv</name>"
           "<cid>0123456789ABCDEF0123456789ABCDEF01234567</cid><size>734003200</size>"
           "<url>http://" + ip + ":1562/a.mkv</url><pic>http://" + ip + ":1562/a.jpg</pic></file>"
           "<other><name>b.mkv</name><size>5</size></other></list></root>";
}

class Shares : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        listenTo({"rspSearchShareHosts:", "rspSearchShareFinished:", "rspCheckSharePass:", "rspShareHostFileList:",
                  "rspGotShareFilePoster:"});
        lan_search_set_local_address_source(&subnetSource);
        ASSERT_TRUE(CVWX::cv_loadModule(4));
    }
    void TearDown() override {
        if (CShare *s = share()) s->stopSearchShareHosts();
        lan_search_set_local_address_source(nullptr);
        CatalogueTest::TearDown();
    }
    static CShare *share() { return CVWX::cv_getModule<CShare>(4); }
    // A subnet of the test's own.
    static uint32_t useSubnet(int n) {
        g_subnet = testSubnet(n);
        return g_subnet;
    }
    bool searchAndWait() {
        const size_t before = screen().count("rspSearchShareFinished:");
        if (share()->reqSearchShareHosts() != 0) return false;
        return waitFor("rspSearchShareFinished:", before + 1);
    }
    Value connect(const std::string &ip, const std::string &password, int kind) {
        const char *sel = kind == 2 ? "rspShareHostFileList:" : "rspCheckSharePass:";
        const size_t before = screen().count(sel);
        if (share()->reqShareHostFileList(ip, password, kind) != 0) return Value("not queued");
        if (!waitFor(sel, before + 1)) return Value("no answer");
        return screen().of(sel)[before];
    }
};

// Two processes whose ids give the same first choice of subnet byte (one run
// in 200) still scan subnets of their own: the byte another process holds is
// passed over.
TEST(ShareSubnets, AByteAnotherProcessHoldsIsPassedOver) {
    const uint32_t held = loopback_subnet::reserve(40 + static_cast<uint32_t>(getpid() + 100) % 200, 0);
    ASSERT_NE(held, 0u);
    const uint32_t next = loopback_subnet::reserve(held, 0);
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, held);
    // Nor is this process's own byte handed out again.
    const uint32_t own = testSubnet(1) >> 16 & 255;
    EXPECT_NE(loopback_subnet::reserve(own, 0), own);
}

TEST_F(Shares, HostReplies) {
    const uint32_t ip = inet_addr("192.168.1.20");
    const std::string good = "x&Study PC;file_num=12;peer_id=PC0001;ip=192.168.1.20;tcp_port=1562;udp_port=1563;"
                             "peer_capability=3;password=";
    const struct {
        const char *name;
        std::string text;
        bool taken;
        int state;
    } cases[] = {
        {"needs a password", good + "1", true, 1},
        {"needs none", good + "0", true, 0},
        // Other spellings of the answering address: the host keeps it in
        // dotted decimal, as the rest of the module names hosts.
        {"a leading zero in the address", "x&Study PC;file_num=12;peer_id=PC0001;ip=192.168.01.20;tcp_port=1562;"
                                          "udp_port=1563;peer_capability=3;password=0",
         true, 0},
        {"the address as one number", "x&Study PC;file_num=12;peer_id=PC0001;ip=3232235796;tcp_port=1562;"
                                      "udp_port=1563;peer_capability=3;password=0",
         true, 0},
        {"keys reordered", "x&Study PC;peer_id=PC0001;file_num=12;ip=192.168.1.20;tcp_port=1562;udp_port=1563;"
                           "peer_capability=3;password=1",
         false, 0},
        {"no capability", "x&Study PC;file_num=12;peer_id=PC0001;ip=192.168.1.20;tcp_port=1562;udp_port=1563;"
                          "password=1",
         false, 0},
        {"another address than the one answering", "x&PC;file_num=1;peer_id=P;ip=192.168.1.21;tcp_port=1;"
                                                   "udp_port=2;peer_capability=3;password=0",
         false, 0},
        {"a name past 255 characters", "x&" + std::string(256, 'n') + ";file_num=1;peer_id=P;ip=192.168.1.20;"
                                       "tcp_port=1;udp_port=2;peer_capability=3;password=0",
         false, 0},
        {"a peer id past 23 characters", "x&PC;file_num=1;peer_id=" + std::string(24, 'p') +
                                             ";ip=192.168.1.20;tcp_port=1;udp_port=2;peer_capability=3;password=0",
         false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _ShareHostType h;
        ASSERT_EQ(CShare::parseHostReply(c.text.c_str(), ip, &h), c.taken);
        if (!c.taken) continue;
        EXPECT_EQ(h.name, "Study PC");
        EXPECT_EQ(h.file_num, 12);
        EXPECT_EQ(h.peer_id, "PC0001");
        EXPECT_EQ(h.ip, "192.168.1.20");
        EXPECT_EQ(h.tcp_port, 1562);
        EXPECT_EQ(h.udp_port, 1563);
        EXPECT_EQ(h.capability, "3");
        EXPECT_EQ(h.password_state, c.state);
    }
}

TEST_F(Shares, ANetworkSearchWithoutHosts) {
    useSubnet(1);
    ASSERT_TRUE(searchAndWait());
    settle();
    EXPECT_EQ(screen().order(), std::vector<std::string>{"rspSearchShareFinished:"});
    EXPECT_TRUE(share()->getShareHosts().empty());
}

TEST_F(Shares, SearchingAddingAndANewSearchSilencingAnOlderConnect) {
    const uint32_t subnet = useSubnet(2);
    const std::string ip = at(subnet, 2);
    FakePc pc(ip, replyOf("Study PC", "PC0002", ip, 1), "pw", fileListDoc(ip));
    ASSERT_TRUE(pc.ready());
    ASSERT_TRUE(searchAndWait());
    settle();
    const auto hosts = screen().of("rspSearchShareHosts:");
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0], Value(Array{Value(ip)}));
    const _ShareHostType found = share()->getShareHosts().at(0);
    EXPECT_EQ(found.name, "Study PC");
    EXPECT_EQ(found.file_num, 2);
    EXPECT_EQ(found.peer_id, "PC0002");
    EXPECT_EQ(found.tcp_port, 1562);
    EXPECT_EQ(found.udp_port, 1563);
    EXPECT_EQ(found.capability, "3");
    EXPECT_EQ(found.password_state, 1);

    // Adding a host that answers: its answer, no "finished".
    screen().clear();
    share()->reqAddShareHost(ip);
    ASSERT_TRUE(waitFor("rspSearchShareHosts:"));
    settle();
    EXPECT_EQ(screen().count("rspSearchShareFinished:"), 0u);
    EXPECT_EQ(share()->getShareHosts().size(), 2u); // appended again
    // One that does not answer, and a text that is no address: only "finished".
    for (const std::string &address : {at(subnet, 5), std::string("not-an-address")}) {
        SCOPED_TRACE(address);
        screen().clear();
        share()->reqAddShareHost(address);
        ASSERT_TRUE(waitFor("rspSearchShareFinished:"));
        settle();
        EXPECT_EQ(screen().order(), std::vector<std::string>{"rspSearchShareFinished:"});
    }

    // A connect still running when a new search starts is never answered.
    ASSERT_TRUE(pc.control("delay", "1"));
    screen().clear();
    ASSERT_EQ(share()->reqShareHostFileList(ip, "pw", 1), 0);
    ASSERT_TRUE(mainLoopUntil([&] { return pc.hits("/filelist.xml") == 1; }));
    ASSERT_TRUE(searchAndWait());
    ASSERT_TRUE(mainLoopUntil([&] { return share()->getShareHosts().size() == 1; }));
    platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(1500));
    settle();
    EXPECT_EQ(screen().count("rspCheckSharePass:"), 0u);
    EXPECT_EQ(share()->getShareHosts().size(), 1u);
}

TEST_F(Shares, ConnectRefreshPostersAndPlayAddresses) {
    const uint32_t subnet = useSubnet(3);
    const std::string ip = at(subnet, 2), open = at(subnet, 3);
    // A password that would change the host if it were not encoded.
    const std::string password = "p@ss:/#%";
    FakePc pc(ip, replyOf("Study PC", "PC0003", ip, 1), password, fileListDoc(ip));
    FakePc openPc(open, replyOf("Open PC", "PC0004", open, 0), "", fileListDoc(open));
    ASSERT_TRUE(pc.ready() && openPc.ready());
    ASSERT_TRUE(searchAndWait());
    ASSERT_TRUE(mainLoopUntil([&] { return share()->getShareHosts().size() == 2; }));

    // Refused: 403, error 8, the stored password removed.
    ASSERT_EQ(CShare::passwordRecords().addUniqueRecordLast(_CheckPassRecord("PC0003", "old")), 0);
    EXPECT_EQ(share()->getRecordPassword(ip), 0);
    EXPECT_EQ(connect(ip, "wrong", 1), Value(Array{Value(ip), Value("wrong"), Value(403), Value("密码错误")}));
    EXPECT_EQ(share()->getRecordPassword(ip), -1);

    // Accepted: the record stored, the host connected, the document parsed.
    EXPECT_EQ(connect(ip, password, 1), Value(Array{Value(ip), Value(password), Value(0), Value("")}));
    _CheckPassRecord stored("PC0003");
    ASSERT_GT(CShare::passwordRecords().getUniqueRecord(stored), 0);
    EXPECT_STREQ(stored.password, password.c_str());
    _ShareHostType host;
    ASSERT_TRUE(share()->getShareHostInfo(ip, &host));
    EXPECT_EQ(host.password_state, 2);
    EXPECT_EQ(host.file_info.total, "1");
    ASSERT_EQ(host.file_info.files.size(), 2u);
    EXPECT_EQ(host.file_info.files[0].name, "a.mkv");
    EXPECT_EQ(host.file_info.files[0].size, 734003200u);
    EXPECT_EQ(host.file_info.files[0].pic, "http://" + ip + ":1562/a.jpg");
    EXPECT_EQ(host.file_info.files[1].name, "b.mkv");
    EXPECT_EQ(host.file_info.files[1].size, 5u);
    EXPECT_NE(pc.log().find("Basic aXBhZGx1bW86cEBzczovIyU="), std::string::npos); // ipadlumo:p@ss:/#%

    // The poster: fetched once, then answered at once from the device.
    const std::string cid = "0123456789ABCDEF0123456789ABCDEF01234567";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        screen().clear();
        ASSERT_EQ(share()->reqDownloadShareHostFilePicture(ip, cid), 0);
        ASSERT_TRUE(waitFor("rspGotShareFilePoster:"));
        EXPECT_EQ(screen().of("rspGotShareFilePoster:")[0],
                  Value(Array{Value(ip), Value(cid), Value(CShare::getPosterSavePath() + "a.jpg"), Value(0), Value("")}));
        EXPECT_EQ(pc.hits("/a.jpg"), 1);
    }
    EXPECT_EQ(share()->reqDownloadShareHostFilePicture(ip, "nope"), -1);

    // Play addresses: with the password as user information, and with an
    // empty one; unknown hosts and files give the bare prefix.
    EXPECT_EQ(share()->getSharePlayUrl(ip, cid), "http://ipadlumo:p%40ss%3A%2F%23%25@" + ip + ":1562/a.mkv");
    EXPECT_EQ(connect(open, "", 1).at(2), Value(0));
    EXPECT_EQ(share()->getSharePlayUrl(open, cid), "http://ipadlumo:@" + open + ":1562/a.mkv");
    EXPECT_EQ(share()->getSharePlayUrl(ip, "nope"), "http://ipadlumo:");
    EXPECT_EQ(share()->getSharePlayUrl("10.0.0.1", cid), "http://ipadlumo:");

    // A refresh failing with 404: error 9, the host back to needing a
    // password, the stored password kept.
    ASSERT_TRUE(pc.control("status", "404"));
    EXPECT_EQ(connect(ip, password, 2), Value(Array{Value(ip), Value(Array{}), Value(404), Value("刷新主机共享文件列表失败")}));
    ASSERT_TRUE(share()->getShareHostInfo(ip, &host));
    EXPECT_EQ(host.password_state, 1);
    EXPECT_EQ(host.password, "");
    EXPECT_EQ(share()->getRecordPassword(ip), 0);
    // A refresh that works again answers 0 and keeps the host's state.
    ASSERT_TRUE(pc.control("status", "0"));
    EXPECT_EQ(connect(ip, password, 2).at(2), Value(0));
    EXPECT_EQ(share()->reqShareHostFileList("10.0.0.1", "", 2), -1);
}

// A download task of the engine (a LAN task by content id, or a plain
// address); its id, 0 when it could not be made.
uint32_t makeTask(uint32_t type, const std::string &url, const std::string &cid, const std::string &name) {
    const std::string folder = world().root + "/downloads";
    std::filesystem::create_directories(folder);
    t_egm_create_task t{};
    t.type = type;
    t.path = folder.c_str();
    t.path_len = static_cast<uint32_t>(folder.size());
    t.file_name = name.c_str();
    t.file_name_len = static_cast<uint32_t>(name.size());
    t.url = url.c_str();
    t.url_len = static_cast<uint32_t>(url.size());
    if (!cid.empty()) t.tcid = cid.c_str();
    uint32_t id = 0;
    return egm_create_task(&t, &id) == 0 ? id : 0;
}

uint32_t stateOf(uint32_t task) {
    t_egm_task_info info{};
    return egm_get_task_info(task, &info) == 0 ? info.state : 99;
}

TEST_F(Shares, TasksOfTheSharedFilesAfterARefresh) {
    const uint32_t subnet = useSubnet(4);
    const std::string ip = at(subnet, 2);
    const std::string paused = "1111111111111111111111111111111111111111";
    const std::string running = "2222222222222222222222222222222222222222";
    const std::string doc = "<list><total>3</total>"
                            "<name>a.mkv</name><cid>" + paused + "</cid><url>http://" + ip + ":1562/a.mkv</url>"
                            "<name>m.mkv</name><cid>" + running + "</cid><url>http://" + ip + ":1562/missing.mkv</url>"
                            "<name>e.mkv</name><cid>3333333333333333333333333333333333333333</cid>"
                            "<url>http://" + ip + ":1562/e.mkv</url></list>";
    FakePc pc(ip, replyOf("Study PC", "PC0005", ip, 1), "pw", doc);
    ASSERT_TRUE(pc.ready());
    ASSERT_TRUE(searchAndWait());
    ASSERT_EQ(share()->getShareHosts().size(), 1u);

    // Two tasks made with an older password: one paused, one running (the
    // engine keeps retrying the host's refusal).
    const uint32_t a = makeTask(EGM_TASK_LAN, "http://ipadlumo:old@" + ip + ":1562/a.mkv", paused, "a.mkv");
    ASSERT_NE(a, 0u);
    ASSERT_EQ(egm_pause_task(a), 0);
    const uint32_t m = makeTask(EGM_TASK_LAN, "http://ipadlumo:old@" + ip + ":1562/missing.mkv", running, "m.mkv");
    ASSERT_NE(m, 0u);
    ASSERT_TRUE(mainLoopUntil([&] { return pc.hits("/missing.mkv") >= 1; }));

    EXPECT_EQ(connect(ip, "pw", 1).at(2), Value(0));
    EXPECT_EQ(connect(ip, "pw", 2).at(2), Value(0));
    std::vector<_FileListItemType> files;
    ASSERT_TRUE(share()->getShareHostFileList(ip, &files));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].status, 1);
    EXPECT_EQ(files[1].status, 1);
    EXPECT_EQ(files[2].status, 0);
    // Both took the new password; the paused one stays paused, the other
    // runs on and asks the host with it.
    EXPECT_EQ(std::string(egm_get_task_url(a)), "http://ipadlumo:pw@" + ip + ":1562/a.mkv");
    EXPECT_EQ(stateOf(a), EGM_STATE_PAUSED);
    EXPECT_EQ(std::string(egm_get_task_url(m)), "http://ipadlumo:pw@" + ip + ":1562/missing.mkv");
    EXPECT_NE(stateOf(m), EGM_STATE_PAUSED);
    EXPECT_TRUE(mainLoopUntil([&] { return pc.log().find("GET /missing.mkv Basic aXBhZGx1bW86cHc=") != std::string::npos; }));

    // A finished download of the play address is played from the device.
    const std::string play = share()->getSharePlayUrl(ip, "3333333333333333333333333333333333333333");
    EXPECT_EQ(play, "http://ipadlumo:pw@" + ip + ":1562/e.mkv");
    egm_destroy_task(m, 1); // it would keep the engine's only slot busy
    const uint32_t e = makeTask(EGM_TASK_URL, play, "", "e.mkv");
    ASSERT_NE(e, 0u);
    ASSERT_TRUE(mainLoopUntil([&] { return stateOf(e) == EGM_STATE_SUCCESS; })) << stateOf(e) << "\n" << pc.log();
    EXPECT_EQ(share()->getSharePlayUrl(ip, "3333333333333333333333333333333333333333"),
              world().root + "/downloads/e.mkv");
    for (uint32_t t : {a, e}) egm_destroy_task(t, 1);
}

TEST_F(Shares, TheOldPasswordStoreIsConvertedAtStart) {
    const std::string store = std::string(cv_get_home_path()) + "host_password";
    uint32_t tree = 0;
    ASSERT_EQ(egm_open_tree(store.c_str(), 1, &tree), 0);
    const struct {
        const char *name;
        std::string data;
    } nodes[] = {
        {"OLD0001", "first"},
        {nullptr, "no name"},
        {"OLD0003", std::string(200, 'x')}, // more than a password holds: unreadable
        {"OLD0004", "fourth"},
    };
    for (const auto &n : nodes) {
        uint32_t node = 0;
        ASSERT_EQ(egm_create_node(tree, tree, n.name, n.name ? static_cast<uint32_t>(strlen(n.name)) : 0,
                                  n.data.data(), static_cast<uint32_t>(n.data.size()), &node),
                  0);
    }
    ASSERT_EQ(egm_close_tree(tree), 0);
    std::filesystem::create_directories(CShare::getPosterSavePath());
    std::ofstream(CShare::getPosterSavePath() + "old.jpg") << "x";

    CVWX::cv_unloadModule(4);
    ASSERT_TRUE(CVWX::cv_loadModule(4));
    // Every readable host after the unreadable one too; the store is gone.
    for (const auto &[peer, password] : {std::pair<const char *, const char *>{"OLD0001", "first"},
                                         {"OLD0004", "fourth"}}) {
        _CheckPassRecord rec(peer);
        ASSERT_GT(CShare::passwordRecords().getUniqueRecord(rec), 0) << peer;
        EXPECT_STREQ(rec.password, password);
    }
    _CheckPassRecord unreadable("OLD0003");
    EXPECT_EQ(CShare::passwordRecords().getUniqueRecord(unreadable), 0);
    EXPECT_EQ(egm_tree_exist(store.c_str()), 0);
    // The poster folder is emptied at every start.
    EXPECT_FALSE(std::filesystem::exists(CShare::getPosterSavePath()));
}

// ---- numbers from outside ----

// Sends a request to 127.0.0.1:port and reads the answer until the server
// closes (bounded).
std::string exchange(int port, const std::string &request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

// Every reader of a number from the network or a file takes a 64-bit value
// up to 2^64 - 1 and refuses anything past it as it refuses other malformed
// values, rather than wrapping it (2^64 + 10 read as 10) or clipping it.
TEST_F(Shares, NumbersPast64BitsAreRefusedByEveryReader) {
    const std::vector<std::string> texts = {"18446744073709551615", "18446744073709551616", "18446744073709551626",
                                            "123456789012345678901234567890"};
    // What a reader made of a text: nullopt when it refused it.
    using Read = std::function<std::optional<uint64_t>(const std::string &)>;

    // The PC share's file list, one file per text.
    const uint32_t subnet = useSubnet(5);
    const std::string ip = at(subnet, 2);
    std::string list = "<list><total>4</total>";
    for (size_t i = 0; i < texts.size(); ++i)
        list += "<name>f" + std::to_string(i) + ".mkv</name><size>" + texts[i] + "</size>";
    FakePc pc(ip, replyOf("Study PC", "PC0006", ip, 0), "", list + "</list>");
    ASSERT_TRUE(pc.ready());
    ASSERT_TRUE(searchAndWait());
    ASSERT_EQ(connect(ip, "", 2).at(2), Value(0));
    std::vector<_FileListItemType> files;
    ASSERT_TRUE(share()->getShareHostFileList(ip, &files));
    ASSERT_EQ(files.size(), texts.size());

    // The Wi-Fi transfer web server in this process; an upload it takes
    // goes on to the free-space rule, which no disk here passes for 2^64 - 1
    // bytes ("25603").
    const std::string wifi = world().root + "/wifi/";
    std::filesystem::create_directories(wifi + "res/www");
    std::filesystem::create_directories(wifi + "home/VERezu");
    http_service::set_port_range(test_nginx::free_port(), 1);
    ASSERT_EQ(http_start_server(wifi.c_str(), (wifi + "res/").c_str(), (wifi + "home/").c_str()), 0);
    struct StopServer {
        ~StopServer() { http_stop_server(); }
    } stop_server;

    // The engine's HTTP head reader: the Content-Length, or the total of
    // Content-Range, of a head.
    auto headLength = [](std::string head, bool total) -> std::optional<uint64_t> {
        HTTP_RESPN_HEADER h;
        h.buffer = head.data();
        h.buffer_size = h.held = static_cast<uint32_t>(head.size());
        if (http_parse_header(&h) != 0) return std::nullopt;
        if (total) return h.has_entity_length ? std::optional<uint64_t>(h.entity_length) : std::nullopt;
        return h.has_content_length ? std::optional<uint64_t>(h.content_length) : std::nullopt;
    };
    const std::string cid = "0123456789ABCDEF0123456789ABCDEF01234567";
    const struct {
        const char *what;
        Read read;
    } readers[] = {
        {"HTTP head: Content-Length",
         [&](const std::string &t) {
             return headLength("HTTP/1.1 200 OK\r\nContent-Length: " + t + "\r\n\r\n", false);
         }},
        {"HTTP head: total of Content-Range",
         [&](const std::string &t) {
             return headLength("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + t + "\r\n\r\n", true);
         }},
        {"LAN share address",
         [&](const std::string &t) -> std::optional<uint64_t> {
             uint8_t id[20];
             uint64_t size = 0;
             const std::string url = "http://ipadlumo:@" + ip + ":1562/" + cid + "_" + t + ".mkv";
             if (mw_get_cid_filesize_from_lan_url(url.c_str(), id, &size) != 0) return std::nullopt;
             return size;
         }},
        {"magnet link's exact length",
         [&](const std::string &t) -> std::optional<uint64_t> {
             uint8_t hash[20];
             char name[EM_NAME_BUFFER];
             uint64_t size = 0;
             const std::string link = "magnet:?xt=urn:btih:" + cid + "&dn=f.mkv&xl=" + t;
             if (em_parse_magnet_url(link.c_str(), hash, name, &size) != 0 || size == 0) return std::nullopt;
             return size;
         }},
        {"PC share file list",
         [&](const std::string &t) -> std::optional<uint64_t> {
             const size_t i = static_cast<size_t>(std::find(texts.begin(), texts.end(), t) - texts.begin());
             if (files[i].size == 0) return std::nullopt; // left unknown
             return files[i].size;
         }},
        {"Wi-Fi upload Content-Length",
         [&](const std::string &t) -> std::optional<uint64_t> {
             const std::string reply =
                 exchange(http_get_server_port(), "POST /f.mkv HTTP/1.1\r\nCookie: KEY=k\r\nContent-Length: " + t +
                                                      "\r\n\r\n0123456789");
             EXPECT_TRUE(std::filesystem::is_empty(wifi + "home/VERezu")) << t;
             if (reply.find("\r\n\r\n25603\n") != std::string::npos) return UINT64_MAX; // taken, then too large
             EXPECT_NE(reply.find("<TITLE>400 Bad Request</TITLE>"), std::string::npos) << reply;
             return std::nullopt;
         }},
    };
    for (const auto &r : readers) {
        for (const std::string &t : texts) {
            SCOPED_TRACE(std::string(r.what) + ": " + t);
            const std::optional<uint64_t> read = r.read(t);
            if (t == texts[0]) {
                EXPECT_EQ(read, std::optional<uint64_t>(UINT64_MAX));
            } else {
                EXPECT_EQ(read, std::nullopt);
            }
        }
    }
}

} // namespace

