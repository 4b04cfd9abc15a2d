// The data pump end to end: the real task manager and engine fetch from
// nginx on 127.0.0.1 (real Last-Modified and 304 answers, Content-Length,
// pre-compressed files, an upper-case content encoding) and from a small
// scripted server (answers held until the test releases them, a body
// shorter than its Content-Length, a body without a length). The
// last-modify store is the pump's real SQLite file; rows are aged through
// SQLite instead of waiting.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVFramework.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVDataPump/CVDataPumpProto.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "framework/tests/data_pump_test_support.h"
#include "test_support/test_nginx.h"

namespace {

using namespace pump_test;
using CVWX::CDataProxy;

constexpr time_t kServedTime = 1578024306;
const char *const kServedTimeText = "Fri, 03 Jan 2020 04:05:06 GMT";
const char *const kDocA = "<?xml version=\"1.0\"?><doc kind=\"a\"><title>A</title></doc>";
const char *const kGzDoc = "<?xml version=\"1.0\"?><doc kind=\"gz\"><title>inflated</title></doc>";

// A document of exactly n bytes whose text is a counting sequence, so that
// a join out of order shows.
std::string countingDocument(size_t n) {
    const std::string head = "<root>", tail = "</root>";
    std::string body;
    for (int i = 0; body.size() < n - head.size() - tail.size(); ++i) body += std::to_string(i % 10);
    body.resize(n - head.size() - tail.size());
    return head + body + tail;
}

// One plain HTTP/1.0 GET on loopback; the body of the answer.
std::string httpGet(uint16_t port, const std::string &path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

class DataPumpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        appRoot();
        nginx_ = new test_nginx::Server;
        if (!nginx_->prepare("pump_nginx_")) return;
        nginx_->put("docs/a.xml", kDocA);
        nginx_->put("docs/b.xml", "<doc kind=\"b\"/>");
        nginx_->put("gz/doc.xml", kGzDoc);
        nginx_->put("slow/big.bin", std::string(3 * 1048576, 's'));
        nginx_->put("json/ok.json", "// a comment\n{\"a\": [1, 2], \"b\": \"c\"}");
        nginx_->put("json/bad.json", "{\"a\": ");
        nginx_->put("json/deep.json", std::string(1100, '['));
        for (size_t n : {40000, 16384, 32768, 13})
            nginx_->put("stream/" + std::to_string(n) + ".xml", countingDocument(n));
        nginx_->put("stream/empty.xml", "");
        nginx_->put("bad/broken.xml", "<doc><open></doc>");
        nginx_->put("deny/doc.xml", "<doc><request_denied>go away</request_denied></doc>");
        const std::string www = nginx_->www();
        if (std::system(("gzip -9 -k -f " + www + "/gz/doc.xml").c_str()) != 0) return;
        const std::string gz = readFile(www + "/gz/doc.xml.gz");
        nginx_->put("upper/doc.xml", gz);
        nginx_->put("damaged/doc.xml", readFile(std::string(LUMO_SOURCE_DIR) + "/fuzz/corpus/gale_gz_fuzz/damaged.gz"));
        for (const char *f : {"docs/a.xml", "docs/b.xml", "gz/doc.xml", "gz/doc.xml.gz", "upper/doc.xml",
                              "damaged/doc.xml", "json/ok.json", "json/bad.json", "json/deep.json",
                              "stream/40000.xml"}) {
            const utimbuf times{kServedTime, kServedTime};
            utime((www + "/" + f).c_str(), &times);
        }
        if (!nginx_->start("  access_log " + nginx_->dir() + "/pump.log pump;\n"
                           "  location /gz/ { gzip_static on; }\n"
                           "  location /upper/ { add_header Content-Encoding GZIP; }\n"
                           "  location /damaged/ { add_header Content-Encoding gzip; }\n"
                           "  location /slow/ { limit_rate 200k; }\n",
                           {"127.0.0.1"},
                           std::string(test_nginx::kBinaryTypes) +
                               " log_format pump '$request_method $uri|$http_if_modified_since|$status';\n"))
            return;

        heldPort_ = test_nginx::free_port();
        const std::string script = std::string(LUMO_SOURCE_DIR) + "/src/framework/tests/held_server.py";
        heldPid_ = fork();
        if (heldPid_ == 0) {
            const std::string port = std::to_string(heldPort_);
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), port.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (!eventually([] { return waitpid(heldPid_, nullptr, WNOHANG) == 0 && test_nginx::can_connect(heldPort_); },
                        std::chrono::seconds(20)))
            return;

        // The real task manager on a scratch folder, its network up.
        const std::string egmDir = appRoot() + "/egm";
        fs::create_directories(egmDir);
        writeFile(egmDir + "/log.conf", "logger.default.level=0\n");
        if (egm_init(egmDir.c_str(), static_cast<uint32_t>(egmDir.size())) != 0) return;
        egm_init_network(0);
        if (!eventually([] { return egm_get_network_status() == 2; })) return;
        ready_ = CDataProxy::getInstance()->storeIsOpen();
    }

    static void TearDownTestSuite() {
        egm_uninit();
        if (heldPid_ > 0) {
            kill(heldPid_, SIGTERM);
            waitpid(heldPid_, nullptr, 0);
        }
        delete nginx_;
        nginx_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(ready_) << "nginx, the scripted server or the task manager did not start";
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = appRoot() + "/Documents/" + info->name() + "/";
        fs::create_directories(dir_);
    }

    void TearDown() override { pump->setAppPreParseParams(CVWX::XMLParams{}); }

    static std::string url(const std::string &path) { return nginx_->url(path); }
    static std::string heldUrl(const std::string &path) {
        return "http://127.0.0.1:" + std::to_string(heldPort_) + path;
    }
    static void release(const std::string &name) { httpGet(heldPort_, "/_release?" + name); }
    static std::vector<std::string> arrivals() {
        std::vector<std::string> lines;
        std::istringstream in(httpGet(heldPort_, "/_arrivals"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static size_t arrivalsOf(const std::string &part) {
        size_t n = 0;
        for (const std::string &line : arrivals())
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }
    // nginx's log lines of a path: "METHOD uri|If-Modified-Since|status".
    static std::vector<std::string> logged(const std::string &uri) {
        std::vector<std::string> lines;
        std::istringstream in(readFile(nginx_->dir() + "/pump.log"));
        for (std::string line; std::getline(in, line);)
            if (line.find(" " + uri + "|") != std::string::npos) lines.push_back(line);
        return lines;
    }

    CVWX::RFParams file(const std::string &address, const std::string &name, Recorder &target, int reqId = 1) {
        CVWX::RFParams p;
        p.url = address;
        p.folder = dir_;
        p.fileName = name;
        p.rdTarget = &target;
        p.reqId = reqId;
        return p;
    }
    static bool delivered(const Recorder &r, size_t count = 1) {
        return eventually([&] { return r.entries("rd").size() + r.entries("rc").size() >= count; });
    }
    std::string key(const std::string &name) const { return CDataProxy::storeKey(dir_ + name); }

    static test_nginx::Server *nginx_;
    static pid_t heldPid_;
    static uint16_t heldPort_;
    static bool ready_;
    CDataProxy *pump = CDataProxy::getInstance();
    std::string dir_;
};

test_nginx::Server *DataPumpTest::nginx_ = nullptr;
pid_t DataPumpTest::heldPid_ = -1;
uint16_t DataPumpTest::heldPort_ = 0;
bool DataPumpTest::ready_ = false;

// ---- File requests ----

TEST_F(DataPumpTest, TheFirstRequestIsUnconditionalAndLaterOnesSendTheStoredTime) {
    StoreFile store;
    Recorder first("r");
    CVWX::RFParams p = file(url("/docs/a.xml"), "a.xml", first);
    ASSERT_EQ(pump->requestFileData(p), 0);
    EXPECT_EQ(p.extraHeaders, "");
    ASSERT_TRUE(delivered(first));
    EXPECT_EQ(first.entries("rd"), (std::vector<std::string>{"r:rd 1 0"}));
    EXPECT_EQ(readFile(dir_ + "a.xml"), kDocA);
    ASSERT_TRUE(eventually([&] { return !logged("/docs/a.xml").empty(); }));
    EXPECT_EQ(logged("/docs/a.xml").back(), "GET /docs/a.xml|-|200");
    // The row is written by the worker's next write turn. The store is read
    // only once that turn has passed: a read under way makes the worker's
    // write fail as busy, and the row would be lost.
    ASSERT_TRUE(workerRotates(3));
    const StoreFile::Row row = store.row(key("a.xml"));
    EXPECT_EQ(row.serverTime, kServedTimeText);
    EXPECT_LE(std::abs(row.stamp - static_cast<int64_t>(time(nullptr))), 5);

    // The stored file's row decides each later request: a plain file stored
    // less than 600 s ago is answered from disk without a request; an older
    // one, a forced one and a parsed one go out with If-Modified-Since and
    // nginx answers 304, leaving the file on the device as it is.
    struct Case {
        const char *name;
        int64_t storedAgo;
        bool force, parsed;
        bool sent;
        int result;
    };
    const Case cases[] = {
        {"stored just now", 0, false, false, false, 0},
        {"stored 599 s ago", 599, false, false, false, 0},
        {"stored 600 s ago", 600, false, false, true, 304},
        {"forced while fresh", 0, true, false, true, 304},
        {"parsed while fresh", 0, false, true, true, 304},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pump reads the clock when it takes the request: the row's age
        // is the seeded one only when no second began between seeding and
        // taking. A case that straddled a second is taken again.
        std::unique_ptr<Recorder> taken;
        CVWX::RFParams again;
        uint64_t startedBefore = 0;
        size_t loggedBefore = 0;
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 5) << "every attempt straddled a second";
            taken = std::make_unique<Recorder>("r");
            const time_t seeded = time(nullptr);
            ASSERT_TRUE(store.seed(key("a.xml"), kServedTimeText, c.storedAgo));
            writeFile(dir_ + "a.xml", kDocA); // the device's copy
            again = file(url("/docs/a.xml"), "a.xml", *taken, 2);
            again.force = c.force;
            if (c.parsed) again.xmlParams = taken->xml();
            startedBefore = pump->startedCount();
            loggedBefore = logged("/docs/a.xml").size();
            ASSERT_EQ(pump->requestFileData(again), 0);
            if (time(nullptr) == seeded) break;
            ASSERT_TRUE(delivered(*taken));
            ASSERT_TRUE(workerRotates(2));
            const size_t sent = pump->startedCount() - startedBefore;
            ASSERT_TRUE(eventually([&] { return logged("/docs/a.xml").size() == loggedBefore + sent; }));
        }
        Recorder &r = *taken;
        // The caller's record carries the line that the request sends.
        EXPECT_EQ(again.extraHeaders, std::string("If-Modified-Since: ") + kServedTimeText + "\r\n");
        ASSERT_TRUE(delivered(r));
        EXPECT_EQ(r.entries("rd"), (std::vector<std::string>{"r:rd 2 " + std::to_string(c.result)}));
        EXPECT_EQ(pump->startedCount() - startedBefore, c.sent ? 1u : 0u);
        if (c.sent) {
            ASSERT_TRUE(eventually([&] { return logged("/docs/a.xml").size() == loggedBefore + 1; }));
            EXPECT_EQ(logged("/docs/a.xml").back(), std::string("GET /docs/a.xml|") + kServedTimeText + "|304");
        }
        EXPECT_EQ(readFile(dir_ + "a.xml"), kDocA);
        if (c.parsed) {
            // A 304 is parsed from the file on the device.
            ASSERT_TRUE(eventually([&] { return r.has("xmldone"); }));
            EXPECT_TRUE(r.has("start doc"));
            EXPECT_TRUE(r.has("xmldone k0 0"));
        }
    }
}

TEST_F(DataPumpTest, AnswersThatAreNotCompleteAreNeitherRecordedNorKept) {
    StoreFile store;
    const std::string local = "the device's copy"; // 17 bytes
    struct Case {
        const char *name;
        std::string address;
        bool tempFile;
        int result;
        const char *fileAfter; // null: none
        const char *rowAfter;  // null: none; the row before is "earlier"
    };
    const Case cases[] = {
        // No Content-Length: delivered, neither size-checked nor recorded.
        {"no length", heldUrl("/nolength"), false, 0, "<root>no length</root>", "earlier"},
        // The HTTP client ends a body cut short by the server with its own
        // error (2249, peer closed) and leaves the device's copy.
        {"short body", heldUrl("/short"), false, 2249, "the device's copy", "earlier"},
        {"short body, temporary file", heldUrl("/short"), true, 2249, "the device's copy", "earlier"},
        {"not found", url("/docs/none.xml"), false, 404, "the device's copy", "earlier"},
        {"not found, temporary file", url("/docs/none.xml"), true, 404, "the device's copy", "earlier"},
        // A 304 announcing the length of the server's copy: the device's
        // copy of that length is the answer; a shorter one is not, and goes
        // with its row so that the next request is unconditional.
        {"304 of the device's length", heldUrl("/notmod/17"), false, 304, "the device's copy", "earlier"},
        {"304 of a longer copy", heldUrl("/notmod/1000"), false, -1, nullptr, nullptr},
        // A Last-Modified value folded over two lines would go back in a
        // header line of its own: it is not recorded.
        {"folded Last-Modified", heldUrl("/folded"), false, 0, "<root>folded</root>", "earlier"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ + "f.xml", local);
        ASSERT_TRUE(store.seed(key("f.xml"), "earlier", 1000));
        Recorder r("r");
        CVWX::RFParams p = file(c.address, "f.xml", r);
        p.useTempFile = c.tempFile;
        ASSERT_EQ(pump->requestFileData(p), 0);
        ASSERT_TRUE(delivered(r));
        EXPECT_EQ(r.entries("rd"), (std::vector<std::string>{"r:rd 1 " + std::to_string(c.result)}));
        ASSERT_TRUE(workerRotates(3));
        const StoreFile::Row row = store.row(key("f.xml"));
        EXPECT_EQ(row.found, c.rowAfter != nullptr);
        if (c.rowAfter) {
            EXPECT_EQ(row.serverTime, c.rowAfter);
        }
        EXPECT_FALSE(fs::exists(dir_ + "f.xml.cvtmp"));
        if (c.fileAfter) {
            EXPECT_EQ(readFile(dir_ + "f.xml"), c.fileAfter);
        } else {
            EXPECT_FALSE(fs::exists(dir_ + "f.xml"));
        }
    }
}

TEST_F(DataPumpTest, GzipBodiesAreInflatedOnlyForTheExactEncodingName) {
    StoreFile store;
    const std::string gz = readFile(nginx_->www() + "/gz/doc.xml.gz");
    struct Case {
        const char *name;
        const char *path;
        bool acceptGzip, tempFile;
        int result;
        std::string content; // empty: no file
        bool row;
    };
    const Case cases[] = {
        {"gzip", "/gz/doc.xml", true, false, 0, kGzDoc, true},
        {"gzip to a temporary file", "/gz/doc.xml", true, true, 0, kGzDoc, true},
        {"not accepted", "/gz/doc.xml", false, false, 0, kGzDoc, true},
        {"GZIP in capitals", "/upper/doc.xml", true, false, 0, gz, true},
        {"damaged gzip body", "/damaged/doc.xml", true, false, -1, "", false},
        {"damaged gzip body, temporary file", "/damaged/doc.xml", true, true, -1, "the device's copy", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ + "d.xml");
        if (c.tempFile) writeFile(dir_ + "d.xml", "the device's copy");
        store.exec("DELETE FROM lastModifyRecordTable");
        Recorder r("r");
        CVWX::RFParams p = file(url(c.path), "d.xml", r);
        p.gzip = c.acceptGzip;
        p.useTempFile = c.tempFile;
        ASSERT_EQ(pump->requestFileData(p), 0);
        ASSERT_TRUE(delivered(r));
        EXPECT_EQ(r.entries("rd"), (std::vector<std::string>{"r:rd 1 " + std::to_string(c.result)}));
        if (c.content.empty()) {
            EXPECT_FALSE(fs::exists(dir_ + "d.xml"));
        } else {
            EXPECT_TRUE(readFile(dir_ + "d.xml") == c.content);
        }
        for (const char *left : {"d.xml.cvtmp", "d.xml.uncompress", "d.xml.cvtmp.uncompress"})
            EXPECT_FALSE(fs::exists(dir_ + left)) << left;
        ASSERT_TRUE(workerRotates(3));
        EXPECT_EQ(store.row(key("d.xml")).found, c.row);
    }
}

TEST_F(DataPumpTest, ParsedFilesReachTheirTargetsInOrder) {
    StoreFile store;
    Recorder pre("pre");
    std::vector<std::string> order;
    pump->setAppPreParseParams(pre.xml(7));

    // XML: the request's completion first, then the elements, then the
    // pre-parse target's verdict, then the request's XmlDoneProc.
    Recorder r("r");
    CVWX::RFParams p = file(url("/docs/b.xml"), "b.xml", r, 3);
    p.xmlParams = r.xml(5);
    ASSERT_EQ(pump->requestFileData(p), 0);
    ASSERT_TRUE(eventually([&] { return r.has("xmldone"); }));
    EXPECT_EQ(r.log(), (std::vector<std::string>{"r:rd 3 0", "r:start doc k5 p0", "r:attr kind=b t1",
                                                 "r:end doc t1", "r:xmldone k5 0"}));
    EXPECT_EQ(pre.entries("xmldone"), (std::vector<std::string>{"pre:xmldone k7 0"}));

    // Files whose parse fails, or that the pre-parse target rejects, are
    // deleted with their row, so that the next request is unconditional.
    struct Case {
        const char *name;
        const char *path;
        bool json, jsonTargetOnly;
        std::vector<std::string> expected;
        bool kept;
    };
    const Case cases[] = {
        {"malformed XML", "/bad/broken.xml", false, false, {"r:rd 1 0", "r:start doc k0 p0", "r:start open k0 p1",
                                                            "r:xmldone k0 7"}, false},
        {"rejected by the pre-parse target", "/deny/doc.xml", false, false, {}, false},
        {"JSON", "/json/ok.json", true, false, {"r:rd 1 0", "r:json 1 ok"}, true},
        {"malformed JSON", "/json/bad.json", true, false, {"r:rd 1 0", "r:json 1 fail null"}, false},
        {"JSON deeper than the reader goes", "/json/deep.json", true, false, {"r:rd 1 0", "r:json 1 fail null"},
         false},
        // A JSON target without isJson is parsed as XML with no XML target.
        {"JSON target only", "/json/ok.json", false, true, {"r:rd 1 0"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool rejecting = std::string(c.path).rfind("/deny/", 0) == 0;
        pre.doneAnswer = rejecting ? 9 : 0;
        Recorder t("r");
        CVWX::RFParams q = file(url(c.path), "p.doc", t);
        if (c.jsonTargetOnly || c.json) q.jsonParams.target = &t;
        if (!c.jsonTargetOnly && !c.json) q.xmlParams = t.xml();
        q.isJson = c.json;
        store.seed(key("p.doc"), "earlier", 1000); // deleted on failure
        ASSERT_EQ(pump->requestFileData(q), 0);
        ASSERT_TRUE(delivered(t));
        ASSERT_TRUE(workerRotates(3));
        if (rejecting) {
            EXPECT_EQ(t.entries("rd"), (std::vector<std::string>{"r:rd 1 0"}));
            EXPECT_TRUE(t.has("start request_denied"));
            EXPECT_FALSE(t.has("xmldone"));
        } else {
            EXPECT_EQ(t.log(), c.expected);
        }
        EXPECT_EQ(fs::exists(dir_ + "p.doc"), c.kept);
        EXPECT_EQ(store.row(key("p.doc")).found, c.kept);
        if (c.json && c.kept) {
            EXPECT_EQ(t.lastJson["b"].asString(), "c");
        }
    }
}

TEST_F(DataPumpTest, ASecondRequestForTheSameFileEndsTheFirst) {
    Recorder first("first"), second("second");
    CVWX::RFParams slow = file(url("/slow/big.bin"), "same.bin", first);
    ASSERT_EQ(pump->requestFileData(slow), 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ + "same.bin.part"); }));
    CVWX::RFParams fast = file(url("/docs/a.xml"), "same.bin", second);
    ASSERT_EQ(pump->requestFileData(fast), 0);
    ASSERT_TRUE(delivered(first));
    ASSERT_TRUE(delivered(second));
    EXPECT_EQ(first.entries("rd"), (std::vector<std::string>{"first:rd 1 -1"}));
    EXPECT_EQ(second.entries("rd"), (std::vector<std::string>{"second:rd 1 0"}));
    EXPECT_EQ(readFile(dir_ + "same.bin"), kDocA);
}

// ---- Queue, priorities and owners ----

class DataPumpQueueTest : public DataPumpTest {
protected:
    // Fills the 20 slots with held plain file requests <tag>0 ... <tag>19.
    void fill(const std::string &tag, Recorder &r) {
        for (int i = 0; i < CDataProxy::kMaxOutstanding; ++i) {
            CVWX::RFParams p = file(heldUrl("/hold/" + tag + std::to_string(i)), tag + std::to_string(i), r, i);
            ASSERT_EQ(pump->requestFileData(p), 0);
        }
        ASSERT_TRUE(eventually([&] { return arrivalsOf("/hold/" + tag) == CDataProxy::kMaxOutstanding; }));
    }
    void releaseAll(const std::string &tag) {
        for (int i = 0; i < CDataProxy::kMaxOutstanding; ++i) release(tag + std::to_string(i));
    }
};

TEST_F(DataPumpQueueTest, TheTwentyFirstWaitsAndTheLowestPriorityStartsNext) {
    Recorder held("h"), later("later");
    fill("prioslot", held);
    const uint64_t started = pump->startedCount();
    const size_t arrived = arrivals().size();

    // Accepted in the reverse order of their priorities, commits twice.
    CVWX::RFParams plain = file(heldUrl("/hold/plain"), "plain.xml", later, 4);
    ASSERT_EQ(pump->requestFileData(plain), 0);
    CVWX::RSParams stream;
    stream.url = heldUrl("/hold/stream");
    stream.rdTarget = &later;
    stream.reqId = 3;
    ASSERT_EQ(pump->requestStreamData(stream), 0);
    CVWX::RFParams parsed = file(heldUrl("/hold/parsed"), "parsed.xml", later, 2);
    parsed.xmlParams = later.xml();
    ASSERT_EQ(pump->requestFileData(parsed), 0);
    for (const char *name : {"commit1", "commit2"}) {
        CVWX::RCParams commit;
        commit.url = heldUrl(std::string("/hold/") + name);
        commit.body = "a=1&b=2";
        commit.rcTarget = &later;
        commit.reqId = name[6] - '0';
        ASSERT_EQ(pump->requestCommitData(commit), 0);
    }
    // Nothing more starts while 20 are outstanding.
    ASSERT_TRUE(workerRotates(10));
    EXPECT_EQ(pump->startedCount(), started);
    EXPECT_EQ(arrivals().size(), arrived);

    // Each delivered request frees one slot for the next in priority order.
    const char *next[] = {"POST /hold/commit1", "POST /hold/commit2", "GET /hold/parsed", "GET /hold/stream",
                          "GET /hold/plain"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(next[i]);
        release("prioslot" + std::to_string(i));
        ASSERT_TRUE(eventually([&] { return arrivals().size() == arrived + 1 + static_cast<size_t>(i); }));
        EXPECT_EQ(arrivals().back().rfind(next[i], 0), 0u) << arrivals().back();
    }
    for (const char *name : {"commit1", "commit2", "parsed", "stream", "plain"}) release(name);
    releaseAll("prioslot");
    ASSERT_TRUE(delivered(held, CDataProxy::kMaxOutstanding));
    ASSERT_TRUE(delivered(later, 5));
    // Released together, the two commits may finish in either order.
    std::vector<std::string> commits = later.entries("rc");
    std::sort(commits.begin(), commits.end());
    EXPECT_EQ(commits, (std::vector<std::string>{"later:rc 1 0", "later:rc 2 0"}));
}

// A protocol centre whose request method makes a pump request, as a
// logic module's method called through it does.
class PumpCentre : public CVProtoCenter {
    PLATFORM_DECLARE_CLASS(PumpCentre)
public:
    std::function<void(const std::string &)> request;
    void reqHeldFile(const platform::Value &name) { request(name.stringValue()); }
    static void registerMethods() {
        static std::once_flag once;
        std::call_once(once, [] { staticClass().add("reqHeldFile:", &PumpCentre::reqHeldFile); });
    }
};
PLATFORM_DEFINE_CLASS(PumpCentre, CVProtoCenter)

TEST_F(DataPumpQueueTest, DiscardedRequestsAreNeverHeardOfAndFreeTheirSlots) {
    Recorder mine("mine"), other("other");
    // A screen's owner given with its call tags the one request the call
    // makes, not the next one.
    PumpCentre::registerMethods();
    auto centre = std::make_shared<PumpCentre>();
    centre->request = [&](const std::string &name) {
        CVWX::RFParams p = file(heldUrl("/hold/" + name), name, name == "tagged" ? mine : other);
        ASSERT_EQ(pump->requestFileData(p), 0);
    };
    CVFramework::getObj()->setProtoCenter(centre);
    cv_protoCallReq(platform::Selector("reqHeldFile:"), platform::Value("tagged"), "screenA");
    cv_protoCallReq(platform::Selector("reqHeldFile:"), platform::Value("untagged"));
    CVFramework::getObj()->resetForTesting();
    // A lasting owner tags both of its requests.
    pump->setReqOwner("screenB", false);
    for (const char *name : {"b1", "b2"}) {
        CVWX::RFParams p = file(heldUrl(std::string("/hold/") + name), name, mine);
        ASSERT_EQ(pump->requestFileData(p), 0);
    }
    pump->setReqOwner(nullptr, false);
    ASSERT_TRUE(eventually([&] {
        return arrivalsOf("/hold/tagged ") + arrivalsOf("/hold/untagged ") + arrivalsOf("/hold/b1 ") +
                   arrivalsOf("/hold/b2 ") ==
               4;
    }));

    // Started requests dropped by owner: nil and empty owners change nothing.
    cv_protoDiscardReqByOwner(nullptr);
    pump->discardRequestsByOwner("");
    cv_protoDiscardReqByOwner("screenA");
    pump->discardRequestsByOwner("screenB");
    for (const char *name : {"tagged", "untagged", "b1", "b2"}) release(name);
    ASSERT_TRUE(delivered(other));
    EXPECT_EQ(other.entries("rd"), (std::vector<std::string>{"other:rd 1 0"}));

    // A waiting request dropped by owner is never sent.
    Recorder held("h");
    fill("waitslot", held);
    pump->setReqOwner("screenC", true);
    CVWX::RSParams stream;
    stream.url = heldUrl("/hold/never");
    stream.rdTarget = &mine;
    ASSERT_EQ(pump->requestStreamData(stream), 0);
    pump->discardRequestsByOwner("screenC");
    releaseAll("waitslot");
    ASSERT_TRUE(delivered(held, CDataProxy::kMaxOutstanding));

    // The three dropped requests gave their slots back: 20 more all start.
    Recorder again("again");
    fill("freedslot", again);
    releaseAll("freedslot");
    ASSERT_TRUE(delivered(again, CDataProxy::kMaxOutstanding));
    ASSERT_TRUE(workerRotates(3));
    EXPECT_EQ(arrivalsOf("/hold/never"), 0u);
    EXPECT_TRUE(mine.log().empty());
}

// A logic module as the pump sees it: one object with the module base first.
class PumpModule : public CVWX::ICVModule, public Recorder {
public:
    PumpModule() : Recorder("module") {}
    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }
};

TEST_F(DataPumpQueueTest, NoCallbackReachesATargetAfterItIsDiscarded) {
    // A commit target destroyed while two of its commits run (their answers
    // parsed into the same object).
    auto *target = new Recorder("gone");
    for (const char *name : {"gone-1", "gone-2"}) {
        CVWX::RCParams commit;
        commit.url = heldUrl(std::string("/hold/") + name);
        commit.rcTarget = target;
        commit.xmlParams = target->xml();
        ASSERT_EQ(pump->requestCommitData(commit), 0);
    }
    ASSERT_TRUE(eventually([&] { return arrivalsOf("/hold/gone-") == 2; }));
    delete target; // its destructor drops its commits
    release("gone-1");
    release("gone-2");

    // A loaded module dropped by its id: a file request with its completion
    // interface and a stream with only its XML interface.
    CVWX::cv_addModule<PumpModule>(77);
    ASSERT_TRUE(CVWX::cv_loadModule(77));
    auto *module = CVWX::cv_getModule<PumpModule>(77);
    CVWX::RFParams p = file(heldUrl("/hold/module-file"), "module.xml", *module);
    ASSERT_EQ(pump->requestFileData(p), 0);
    CVWX::RSParams stream;
    stream.url = heldUrl("/hold/module-stream");
    stream.xmlParams = module->xml();
    ASSERT_EQ(pump->requestStreamData(stream), 0);
    ASSERT_TRUE(eventually([&] { return arrivalsOf("/hold/module-") == 2; }));
    cv_discardLogicModuleCurrentReqs(77);
    release("module-file");
    release("module-stream");

    // The slots came back (20 more start) and the module heard nothing.
    Recorder held("h");
    fill("targetslot", held);
    releaseAll("targetslot");
    ASSERT_TRUE(delivered(held, CDataProxy::kMaxOutstanding));
    EXPECT_TRUE(module->log().empty());
    CVWX::cv_removeModule(77);
}

TEST_F(DataPumpQueueTest, RefusedStartsAreAnsweredAtOnceAndThePumpGoesOn) {
    Recorder r("r");
    const std::string longFolder = dir_ + std::string(520, 'f');
    for (int i = 0; i < 25; ++i) {
        switch (i % 4) {
        case 0: { // an address of 8 characters
            CVWX::RFParams p = file("http://x", "short.xml", r, i);
            ASSERT_EQ(pump->requestFileData(p), 0);
            break;
        }
        case 1: { // a folder the HTTP client's record cannot hold
            CVWX::RFParams p = file(url("/docs/a.xml"), "long.xml", r, i);
            p.folder = longFolder;
            ASSERT_EQ(pump->requestFileData(p), 0);
            break;
        }
        case 2: {
            CVWX::RSParams s;
            s.url = "http://x";
            s.rdTarget = &r;
            s.reqId = i;
            ASSERT_EQ(pump->requestStreamData(s), 0);
            break;
        }
        default: {
            CVWX::RCParams c;
            c.url = "http://x";
            c.rcTarget = &r;
            c.reqId = i;
            ASSERT_EQ(pump->requestCommitData(c), 0);
            break;
        }
        }
    }
    ASSERT_TRUE(delivered(r, 25));
    for (const std::string &e : r.log()) EXPECT_EQ(e.substr(e.size() - 3), " -1") << e;
    // An empty address is refused at once, nothing queued.
    CVWX::RFParams empty = file("", "e.xml", r);
    EXPECT_EQ(pump->requestFileData(empty), -1);

    Recorder good("good");
    CVWX::RFParams p = file(url("/docs/a.xml"), "good.xml", good);
    ASSERT_EQ(pump->requestFileData(p), 0);
    ASSERT_TRUE(delivered(good));
    EXPECT_EQ(good.entries("rd"), (std::vector<std::string>{"good:rd 1 0"}));
    EXPECT_EQ(readFile(dir_ + "good.xml"), kDocA);
    EXPECT_EQ(r.size(), 25u);
}

TEST_F(DataPumpQueueTest, TheWorkerRestsOnlyWithNothingQueuedOrInFlightAndARequestWakesIt) {
    ASSERT_TRUE(eventually([&] { return pump->isResting(); })) << "an idle worker kept turning";
    Recorder r("r");
    CVWX::RFParams p = file(heldUrl("/hold/rest"), "rest.xml", r);
    ASSERT_EQ(pump->requestFileData(p), 0);
    ASSERT_TRUE(eventually([&] { return arrivalsOf("/hold/rest") == 1; })) << "the request did not wake the worker";
    EXPECT_FALSE(pump->isResting()) << "resting with a request in flight";
    release("rest");
    ASSERT_TRUE(delivered(r));
    EXPECT_EQ(r.entries("rd"), (std::vector<std::string>{"r:rd 1 0"}));
    EXPECT_TRUE(eventually([&] { return pump->isResting(); }));
}

TEST_F(DataPumpQueueTest, AFileAnsweredFromDiskTakesTheOneShotOwner) {
    StoreFile store;
    writeFile(dir_ + "fresh.xml", kDocA);
    ASSERT_TRUE(store.seed(key("fresh.xml"), kServedTimeText, 0));
    Recorder fresh("fresh"), held("held");
    pump->setReqOwner("screen", true);
    CVWX::RFParams p = file(url("/docs/a.xml"), "fresh.xml", fresh);
    ASSERT_EQ(pump->requestFileData(p), 0);
    CVWX::RFParams q = file(heldUrl("/hold/after-fresh"), "after.xml", held);
    ASSERT_EQ(pump->requestFileData(q), 0);
    ASSERT_TRUE(eventually([&] { return arrivalsOf("/hold/after-fresh") == 1; }));
    // The owner went with the file answered from disk, not with this one.
    pump->discardRequestsByOwner("screen");
    release("after-fresh");
    ASSERT_TRUE(delivered(held));
    EXPECT_EQ(held.entries("rd"), (std::vector<std::string>{"held:rd 1 0"}));
}

// ---- Stream and commit requests ----

TEST_F(DataPumpTest, StreamAnswersAreJoinedOnceAndParsed) {
    // Answers arrive in 16384-byte nodes and are parsed as one block in
    // arrival order: 40000 bytes in 16384 + 16384 + 7232, answers that fill
    // their last node exactly, one that fits in the first, and one without
    // a length that ends when the server closes.
    struct Case {
        const char *path;
        std::string expected;
    };
    const Case cases[] = {
        {"/stream/40000.xml", countingDocument(40000)},
        {"/stream/16384.xml", countingDocument(16384)},
        {"/stream/32768.xml", countingDocument(32768)},
        {"/stream/13.xml", countingDocument(13)},
        {"held:/nolength", "<root>no length</root>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Recorder big("big");
        CVWX::RSParams s;
        const std::string path = c.path;
        s.url = path.rfind("held:", 0) == 0 ? heldUrl(path.substr(5)) : url(path);
        s.rdTarget = &big;
        s.xmlParams = big.xml();
        ASSERT_EQ(pump->requestStreamData(s), 0);
        ASSERT_TRUE(eventually([&] { return big.has("xmldone"); }));
        EXPECT_EQ(big.log().front(), "big:rd -1 0");
        EXPECT_EQ(big.lastBody, c.expected.substr(6, c.expected.size() - 13));
        EXPECT_TRUE(big.has("xmldone k0 0"));
    }

    // Two identical requests are both fetched and delivered.
    Recorder twice("twice"), empty("empty");
    CVWX::RSParams t;
    t.url = url("/docs/b.xml");
    t.rdTarget = &twice;
    t.xmlParams = twice.xml();
    const size_t loggedBefore = logged("/docs/b.xml").size();
    ASSERT_EQ(pump->requestStreamData(t), 0);
    ASSERT_EQ(pump->requestStreamData(t), 0);
    CVWX::RSParams e;
    e.url = url("/stream/empty.xml");
    e.rdTarget = &empty;
    e.xmlParams = empty.xml();
    ASSERT_EQ(pump->requestStreamData(e), 0);
    ASSERT_TRUE(eventually([&] { return twice.entries("xmldone").size() == 2; }));
    EXPECT_EQ(twice.entries("start doc").size(), 2u);
    // The HTTP client refuses an empty body (9247): only the completion hears.
    ASSERT_TRUE(delivered(empty));
    ASSERT_TRUE(workerRotates(2));
    EXPECT_EQ(empty.log(), (std::vector<std::string>{"empty:rd -1 9247"}));
    ASSERT_TRUE(eventually([&] { return logged("/docs/b.xml").size() == loggedBefore + 2; }));
}

TEST_F(DataPumpTest, CommitAnswersGoToTheirTargetThenTheirParser) {
    struct Case {
        const char *name;
        const char *path;
        bool json;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"JSON", "/hold/json-c", true, {"c:rc 8 0", "c:json 8 ok"}},
        {"not JSON", "/hold/text-c", true, {"c:rc 8 0", "c:json 8 fail null"}},
        {"XML", "/hold/xml-c", false, {"c:rc 8 0", "c:start root k0 p0", "c:attr name=xml-c t1", "c:attr got=7 t1",
                                      "c:end root t1", "c:xmldone k0 0"}},
        {"not found", "/nothold", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r("c");
        CVWX::RCParams commit;
        commit.url = heldUrl(c.path);
        commit.body = "a=1&b=2";
        commit.extraHeaders = "X-Pump-Test: commit\r\n";
        commit.rcTarget = &r;
        commit.reqId = 8;
        commit.isJson = c.json;
        if (c.json)
            commit.jsonParams.target = &r;
        else
            commit.xmlParams = r.xml();
        release(std::string(c.path).substr(6));
        ASSERT_EQ(pump->requestCommitData(commit), 0);
        ASSERT_TRUE(delivered(r));
        ASSERT_TRUE(workerRotates(2));
        if (c.expected.empty()) {
            EXPECT_EQ(r.log(), (std::vector<std::string>{"c:rc 8 404"}));
        } else {
            EXPECT_EQ(r.log(), c.expected);
        }
        EXPECT_EQ(arrivalsOf(std::string("POST ") + c.path + " 7 commit"), 1u);
        if (c.json && c.expected.back() == "c:json 8 ok") {
            EXPECT_EQ(r.lastJson["got"].asInt(), 7);
        }
    }
}

} // namespace
