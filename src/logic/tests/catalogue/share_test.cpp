// The share module through the engine's real LAN search: the search's
// local-address source is a small loopback subnet of each test's own, and
// fake PCs (tests/data/fake_pc_host.py) listen on addresses of it at port
// 1562, answer the server-information request with their reply line and
// serve their file list, posters and a file behind basic authentication.
//
// The share answers have no centre method yet; the tests add recording
// ones that read and free their records.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "download_engine/http_server/lan_search.h"
#include "logic/CShare.h"
#include "logic/tests/catalogue/launch_support.h"
#include "platform/net/http_request.h"

using namespace catalogue_test;

namespace {

// ---- the subnet the search scans ----

uint32_t g_subnet = 0; // host order, a /29

void subnetSource(uint32_t *address, uint32_t *netmask) {
    *address = htonl(g_subnet + 1);
    *netmask = htonl(0xfffffff8u);
}

std::string at(uint32_t subnet, int host) {
    const uint32_t a = subnet + static_cast<uint32_t>(host);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

std::string replyOf(const std::string &name, const std::string &peer, const std::string &ip, int password) {
    return "x&" + name + ";file_num=2;peer_id=" + peer + ";ip=" + ip +
           ";tcp_port=1562;udp_port=1563;peer_capability=3;password=" + std::to_string(password);
}

// ---- a fake PC ----

class FakePc {
public:
    FakePc(const std::string &address, const std::string &reply, const std::string &password,
           const std::string &fileList)
        : m_address(address) {
        const std::string dir = world().root + "/pc_" + address;
        std::filesystem::create_directories(dir);
        const std::string list = dir + "/filelist.xml";
        std::ofstream(list) << fileList;
        m_log = dir + "/log";
        const std::string script = std::string(LUMO_SOURCE_DIR) + "/src/logic/tests/data/fake_pc_host.py";
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            execl("/usr/bin/python3", "python3", script.c_str(), address.c_str(), reply.c_str(), password.c_str(),
                  list.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until && log().find("ready") == std::string::npos)
            usleep(20000);
        m_ready = log().find("ready") != std::string::npos;
    }
    ~FakePc() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }
    std::string log() const {
        std::ifstream in(m_log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int hits(const std::string &path) const {
        const std::string all = log();
        int n = 0;
        for (size_t p = all.find("GET " + path + " "); p != std::string::npos; p = all.find("GET " + path + " ", p + 1))
            ++n;
        return n;
    }
    bool control(const std::string &what, const std::string &body) const {
        auto request = platform::HttpRequest::make("http://" + m_address + ":1562/_ctl/" + what);
        request->setTimeout(10);
        request->setMethod("POST");
        request->appendBody(body);
        return request->sendSynchronously() && request->statusCode() == 200;
    }

private:
    std::string m_address, m_log;
    pid_t m_pid = -1;
    bool m_ready = false;
};

std::string fileListDoc(const std::string &ip) {
    return "<root><info><total>1</total></info><list><file><name>a.mkv</name>"
           "<cid>0123456789ABCDEF0123456789ABCDEF01234567</cid><size>734003200</size>"
           "<url>http://" + ip + ":1562/a.mkv</url><pic>http://" + ip + ":1562/a.jpg</pic></file>"
           "<other><name>b.mkv</name><size>5</size></other></list></root>";
}

// ---- recording answers ----

Value requestArray(const Value &v) {
    std::unique_ptr<_RequestFileList> r(static_cast<_RequestFileList *>(const_cast<void *>(cv_recordAddressOf(v))));
    if (!r) return Value();
    return Value(Array{Value(r->result), Value(r->kind), Value(r->error), Value(std::string(r->ip)),
                       Value(std::string(r->password))});
}

void addRecordingAnswers() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Class &c = LMProtoCenter::staticClass();
        c.addMethod(platform::Selector("rspSearchShareHosts:"), {[](platform::Object &, const Value &v) {
                        std::unique_ptr<_ShareHostType> h(
                            static_cast<_ShareHostType *>(const_cast<void *>(cv_recordAddressOf(v))));
                        if (!h) return Value();
                        return Value(Array{Value(h->name), Value(h->file_num), Value(h->peer_id), Value(h->ip),
                                           Value(h->tcp_port), Value(h->udp_port), Value(h->capability),
                                           Value(h->password_state)});
                    },
                                                                             true});
        c.addMethod(platform::Selector("rspSearchShareFinished:"),
                    {[](platform::Object &, const Value &) { return Value("finished"); }, true});
        c.addMethod(platform::Selector("rspCheckSharePass:"),
                    {[](platform::Object &, const Value &v) { return requestArray(v); }, true});
        c.addMethod(platform::Selector("rspShareHostFileList:"),
                    {[](platform::Object &, const Value &v) { return requestArray(v); }, true});
        c.addMethod(platform::Selector("rspGotShareFilePoster:"), {[](platform::Object &, const Value &v) {
                        std::unique_ptr<_RequestPosterType> r(
                            static_cast<_RequestPosterType *>(const_cast<void *>(cv_recordAddressOf(v))));
                        if (!r) return Value();
                        return Value(Array{Value(std::string(r->path)), Value(std::string(r->ip)),
                                           Value(std::string(r->cid))});
                    },
                                                                               true});
    });
}

class Shares : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        addRecordingAnswers();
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
    // A subnet of the test's own (127.35.<n>.0/29).
    static uint32_t useSubnet(int n) {
        g_subnet = (127u << 24) | (35u << 16) | (static_cast<uint32_t>(n) << 8);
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
    EXPECT_EQ(hosts[0], Value(Array{Value("Study PC"), Value(2), Value("PC0002"), Value(ip), Value(1562), Value(1563),
                                    Value("3"), Value(1)}));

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
    EXPECT_EQ(connect(ip, "wrong", 1), Value(Array{Value(403), Value(1), Value(8), Value(ip), Value("wrong")}));
    EXPECT_EQ(share()->getRecordPassword(ip), -1);

    // Accepted: the record stored, the host connected, the document parsed.
    EXPECT_EQ(connect(ip, password, 1), Value(Array{Value(0), Value(1), Value(0), Value(ip), Value(password)}));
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
                  Value(Array{Value(CShare::getPosterSavePath() + "a.jpg"), Value(ip), Value(cid)}));
        EXPECT_EQ(pc.hits("/a.jpg"), 1);
    }
    EXPECT_EQ(share()->reqDownloadShareHostFilePicture(ip, "nope"), -1);

    // Play addresses: with the password as user information, and with an
    // empty one; unknown hosts and files give the bare prefix.
    EXPECT_EQ(share()->getSharePlayUrl(ip, cid), "http://ipadlumo:p%40ss%3A%2F%23%25@" + ip + ":1562/a.mkv");
    EXPECT_EQ(connect(open, "", 1).at(0), Value(0));
    EXPECT_EQ(share()->getSharePlayUrl(open, cid), "http://ipadlumo:@" + open + ":1562/a.mkv");
    EXPECT_EQ(share()->getSharePlayUrl(ip, "nope"), "http://ipadlumo:");
    EXPECT_EQ(share()->getSharePlayUrl("10.0.0.1", cid), "http://ipadlumo:");

    // A refresh failing with 404: error 9, the host back to needing a
    // password, the stored password kept.
    ASSERT_TRUE(pc.control("status", "404"));
    EXPECT_EQ(connect(ip, password, 2), Value(Array{Value(404), Value(2), Value(9), Value(ip), Value(password)}));
    ASSERT_TRUE(share()->getShareHostInfo(ip, &host));
    EXPECT_EQ(host.password_state, 1);
    EXPECT_EQ(host.password, "");
    EXPECT_EQ(share()->getRecordPassword(ip), 0);
    // A refresh that works again answers 0 and keeps the host's state.
    ASSERT_TRUE(pc.control("status", "0"));
    EXPECT_EQ(connect(ip, password, 2).at(0), Value(0));
    EXPECT_EQ(share()->reqShareHostFileList("10.0.0.1", "", 2), -1);
}

} // namespace
