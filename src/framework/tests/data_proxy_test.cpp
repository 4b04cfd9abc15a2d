// The player library's HTTP data proxy against nginx on loopback (and a
// small server that holds its answer, so a request stays running), and the
// folder monitor on folders of a scratch directory.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "test_support/hold_server.h"
#include "test_support/test_nginx.h"
#include "framework/DataProxy/DataProxy.h"
#include "framework/DataProxy/FolderStatus.h"

using namespace RHttpRequest;
using namespace std::chrono_literals;

namespace {

// These three kinds must stay different: the fixture registers its recorder for kSubtitles, one
// test adds an observer for kOther, and kNobody must have none, because a test counts on its
// answer being dropped.
constexpr _tagDataModuleEnum kSubtitles = static_cast<_tagDataModuleEnum>(19);
constexpr _tagDataModuleEnum kOther = static_cast<_tagDataModuleEnum>(21);
constexpr _tagDataModuleEnum kNobody = static_cast<_tagDataModuleEnum>(22);

// A caller's object whose destruction is counted (it lives on in the test).
struct Probe : Destructable {
    std::atomic<int> destructs{0};
    void Destruct() override { ++destructs; }
};

struct Done {
    uint32_t reqId;
    int tag, type, result, dataLen;
    std::string data;
    bool terminated; // a zero byte right after the data
    Destructable *userObject;
};

// Records every callback, in order, and lets the test wait for them.
class ProxyRecorder : public IDataProxyCallBackTarget {
public:
    // Copies the answer under the lock and then wakes waitFor. The data buffer is expected to be
    // one byte longer than dataLen: for "hello subtitles" dataLen is 15, the buffer holds 16 bytes
    // and the last is zero. Only the 15 go into d.data; an empty buffer leaves the text empty and
    // terminated false.
    void ReqDownloadDoneProc(uint32_t reqId, int tag, ReqActionParamsType *a, int result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Done d{reqId, tag, a->type, result, a->dataLen, {}, false, a->userObject};
        if (!a->data.empty()) {
            d.data.assign(a->data.data(), static_cast<size_t>(a->dataLen));
            d.terminated = a->data.size() == static_cast<size_t>(a->dataLen) + 1 && a->data.back() == '\0';
        }
        EXPECT_EQ(a->target, this);
        done.push_back(d);
        log.push_back("done " + std::to_string(result));
        cv_.notify_all();
    }
    void ReqCancelledProc(uint32_t reqId, int tag, Destructable *userObject) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log.push_back("cancelled " + std::to_string(reqId) + " " + std::to_string(tag) +
                      (userObject ? " object" : " none"));
    }
    // Hands out its own address as the context and 100 plus the depth as the tag, so later calls
    // can show that both came back. A root at depth 0 gets 100, its child at depth 1 gets 101, and
    // the child's start must name 100 as its parent tag.
    int XmlNodeProc(int tag, Destructable *uo, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *nodeTag) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ostringstream s;
        s << "node " << name << " d" << depth << " tag" << tag << (uo ? " obj" : " noobj") << " parent"
          << (parentContext == this ? "=me" : parentContext ? "=?" : "=0") << "/" << parentTag;
        log.push_back(s.str());
        *context = this;
        *nodeTag = 100 + depth;
        return 0;
    }
    int XmlNodeEndProc(int tag, Destructable *, void *context, int nodeTag, int, const char *name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log.push_back(std::string("end ") + name + " tag" + std::to_string(tag) +
                      (context == this ? " ctx" : " noctx") + "/" + std::to_string(nodeTag));
        return 0;
    }
    int XmlAttrProc(int, Destructable *, void *, int nodeTag, int, const char *name, const char *value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log.push_back(std::string("attr ") + name + "=" + value + " /" + std::to_string(nodeTag));
        return 0;
    }
    int XmlValueProc(int, Destructable *, void *, int nodeTag, int, const char *text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log.push_back(std::string("value ") + text + " /" + std::to_string(nodeTag));
        return 0;
    }
    int XmlDoneProc(int tag, Destructable *uo, int result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log.push_back("xmldone tag" + std::to_string(tag) + (uo ? " obj " : " noobj ") + (result == 0 ? "0" : "error"));
        return 0;
    }

    // Waits (at most 20 s) until n answers arrived.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping, so an answer that came before this call is not
        // missed; false means that the 20 seconds ran out.
        return cv_.wait_for(lock, 20s, [&] { return done.size() >= n; });
    }
    std::vector<Done> answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Done> done;
    std::vector<std::string> log;
};

bool waitUntil(const std::function<bool()> &cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

std::string readWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new test_nginx::Server;
        ASSERT_TRUE(nginx->prepare("data_proxy_"));
        nginx->put("body.txt", "hello subtitles");
        nginx->put("sub.srt", "1\n00:00:01,000 --> 00:00:02,000\nline\n");
        nginx->put("doc.xml", "<root a=\"1\"><item>x</item></root>");
        nginx->put("broken.xml", "<root><item>x</root>");
        // The length is spelled out because the text holds a zero byte, at which a plain C string
        // would end; the 8 bytes are the seven written ones and the literal's closing zero.
        nginx->put("packed.gz", std::string("\x1f\x8b\x08\x00raw", 8));
        accessLog = nginx->www() + "/../access.log";
        // A log format belongs at nginx's http level, so it is passed apart from the server's own
        // lines. It tells the header Accepts-Encoding from the standard Accept-Encoding; nginx
        // prints a dash for one that was not sent.
        const std::string http = std::string(test_nginx::kBinaryTypes) +
                                 " log_format hdr '$request_method $uri aes=$http_accepts_encoding "
                                 "ae=$http_accept_encoding cl=$http_content_length';\n";
        ASSERT_TRUE(nginx->start(" access_log " + accessLog + " hdr;\n"
                                 " location = /not_modified { return 304; }\n"
                                 " location = /post_ok { return 200 '<r><ok>1</ok></r>'; }\n"
                                 " location = /packed.gz { add_header Content-Encoding gzip; }\n",
                                 {"127.0.0.1"}, http))
            << "nginx did not start";
    }
    static void TearDownTestSuite() {
        delete nginx;
        nginx = nullptr;
    }
    // The proxy is a single object for the whole process, so its request ids run on from test to
    // test and the tests compare the ids it gives with one another instead of with fixed numbers.
    // The process id in the path keeps parallel runs apart.
    void SetUp() override {
        proxy = CDataProxy::getInstance();
        proxy->RegisterDataProxyObserver(kSubtitles, &recorder);
        scratch = ::testing::TempDir() + "data_proxy_files_" + std::to_string(getpid());
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
    }
    void TearDown() override {
        // The recorder is a member of the fixture and is gone after the test, while the proxy
        // lives on; without this call the proxy would keep a pointer to a dead object.
        proxy->UnregisterDataProxyObserver(kSubtitles);
        std::filesystem::remove_all(scratch);
    }
    static ReqFileParams params(const std::string &url, Destructable *obj = nullptr, int tag = -1) {
        ReqFileParams p;
        p.url = url;
        p.moduleKind = kSubtitles;
        p.userObject = obj;
        p.tag = tag;
        return p;
    }
    // The log lines of one method, once there are `count` of them.
    static std::vector<std::string> logLinesOf(const std::string &method, size_t count) {
        // The same filter serves twice, as the condition that ends the wait and for the lines
        // returned. Waiting is needed because nginx writes the log line when a request is
        // finished, which can be after the client has its answer.
        auto of = [&](const std::vector<std::string> &lines) {
            std::vector<std::string> matching;
            for (const std::string &line : lines)
                if (line.rfind(method + " ", 0) == 0) matching.push_back(line);
            return matching;
        };
        return of(test_nginx::log_lines(
            accessLog, [&](const std::vector<std::string> &lines) { return of(lines).size() >= count; }));
    }

    static test_nginx::Server *nginx;
    static std::string accessLog;
    CDataProxy *proxy = nullptr;
    ProxyRecorder recorder;
    std::string scratch;
};
test_nginx::Server *DataProxyTest::nginx = nullptr;
std::string DataProxyTest::accessLog;

TEST_F(DataProxyTest, AnswersAreDeliveredWithTheirResultAndTheBytesAsText) {
    Probe probe;
    ReqFileParams memory = params(nginx->url("/body.txt"), &probe, 7);
    memory.isFile = false;
    const uint32_t first = proxy->requestFileData(memory);
    // Each answer is awaited before the next request goes out, so the order in the record is the
    // order of the requests and a[0] to a[4] can be matched by position.
    ASSERT_TRUE(recorder.waitFor(1));
    const uint32_t second = proxy->requestFileData(params(nginx->url("/not_modified")));
    ASSERT_TRUE(recorder.waitFor(2));
    const uint32_t third = proxy->requestFileData(params(nginx->url("/missing.txt")));
    ASSERT_TRUE(recorder.waitFor(3));
    const uint32_t fourth = proxy->requestFileData(params(nginx->url("/packed.gz")));
    ASSERT_TRUE(recorder.waitFor(4));
    const uint32_t fifth = proxy->requestFileData(params("http://127.0.0.1:1/refused"));
    ASSERT_TRUE(recorder.waitFor(5));
    EXPECT_GT(first, 0u); // ids go up by one, never reused
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    EXPECT_EQ(fifth, first + 4);

    const std::vector<Done> a = recorder.answers();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].reqId, first);
    EXPECT_EQ(a[0].tag, 7);
    EXPECT_EQ(a[0].type, 2); // kept in memory
    EXPECT_EQ(a[0].result, 0);
    EXPECT_EQ(a[0].data, "hello subtitles");
    EXPECT_EQ(a[0].dataLen, 15);
    EXPECT_TRUE(a[0].terminated);
    EXPECT_EQ(a[0].userObject, &probe);
    EXPECT_EQ(probe.destructs, 0); // the observer owns it now

    EXPECT_EQ(a[1].reqId, second); // 304 is an answer
    EXPECT_EQ(a[1].type, 1);
    EXPECT_EQ(a[1].result, 0);
    EXPECT_EQ(a[1].dataLen, 0);
    EXPECT_EQ(a[2].result, -1); // 404: no data
    EXPECT_EQ(a[2].dataLen, 0);
    EXPECT_TRUE(a[2].data.empty());
    EXPECT_EQ(a[3].result, 0); // a compressed answer arrives as sent
    EXPECT_EQ(a[3].reqId, fourth);
    EXPECT_EQ(a[3].data, std::string("\x1f\x8b\x08\x00raw", 8));
    EXPECT_EQ(a[4].result, -1); // no server

    // The header goes out exactly as written, and no standard one beside it.
    const std::vector<std::string> gets = logLinesOf("GET", 4);
    // Four of the five requests reached nginx. The log belongs to the whole suite and may hold GET
    // lines of other tests, hence at least four and not exactly four.
    ASSERT_GE(gets.size(), 4u);
    for (const std::string &line : gets) EXPECT_NE(line.find("aes=gzip ae=- "), std::string::npos) << line;
}

TEST_F(DataProxyTest, DownloadGoesToTheFolderAndFileName) {
    ReqFileParams p = params(nginx->url("/sub.srt"));
    p.hasFolder = true;
    p.folder = scratch + "/made/below"; // no final slash; missing parents made
    p.fileName = "sub.srt";
    ASSERT_NE(proxy->requestFileData(p), 0u);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.answers()[0].result, 0);
    EXPECT_EQ(readWholeFile(scratch + "/made/below/sub.srt"), "1\n00:00:01,000 --> 00:00:02,000\nline\n");

    // A 404 leaves the file that was there.
    p.url = nginx->url("/missing.srt");
    // The folder and file name in p are unchanged, so this request is aimed at the very file saved
    // above. If the target were emptied before the status was known, its text would be lost.
    ASSERT_NE(proxy->requestFileData(p), 0u);
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.answers()[1].result, -1);
    EXPECT_EQ(readWholeFile(scratch + "/made/below/sub.srt"), "1\n00:00:01,000 --> 00:00:02,000\nline\n");
}

TEST_F(DataProxyTest, RefusalsGiveIdZero) {
    EXPECT_EQ(proxy->requestFileData(params("")), 0u);
    // A regular file takes the name that the path below needs for a folder, so the folder cannot
    // be made and the request is refused before an id is given out.
    std::ofstream(scratch + "/file") << "x";
    ReqFileParams p = params(nginx->url("/body.txt"));
    p.hasFolder = true;
    p.folder = scratch + "/file/sub/"; // a file stands in the way
    p.fileName = "a";
    EXPECT_EQ(proxy->requestFileData(p), 0u);

    // Without hasFolder the folder is not used at all.
    p.hasFolder = false;
    const uint32_t id = proxy->requestFileData(p);
    EXPECT_NE(id, 0u);
    // The answer must be in before the next request, which asks for the same address: an address
    // still running is refused with id 0, and the comparison with id + 1 would fail.
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.answers()[0].result, 0);
    EXPECT_EQ(proxy->requestFileData(params(nginx->url("/body.txt"))), id + 1); // refusals took no id
    ASSERT_TRUE(recorder.waitFor(2));
}

TEST_F(DataProxyTest, RunningAddressIsRefusedAndACancelledRequestReachesNobody) {
    test_hold::HoldServer hold;
    ASSERT_TRUE(hold.start()) << "the holding server did not start";
    Probe probe;
    const std::string url = hold.url("/hold");
    const uint32_t id = proxy->requestFileData(params(url, &probe, 3));
    ASSERT_NE(id, 0u);
    // Waiting until the server has the connection makes sure the request is really running, so the
    // refusal and the cancelling below meet a live request and not one that has yet to start.
    ASSERT_TRUE(hold.waitFor("accepted"));
    EXPECT_EQ(proxy->requestFileData(params(url)), 0u); // still running
    EXPECT_EQ(g_reqContext->requestExist(url), id);

    // Cancelling does its work within the call: when it returns, the object has been destroyed
    // once and the address is free, which is why the next two checks do not wait.
    proxy->CannelRequest(id);
    EXPECT_EQ(probe.destructs, 1); // freed with its action at once
    EXPECT_EQ(g_reqContext->requestExist(url), 0u);
    ASSERT_TRUE(hold.waitFor("closed")); // the connection went

    // The address can be asked again; a later answer arrives, the cancelled one never.
    const uint32_t again = proxy->requestFileData(params(url, nullptr, 4));
    EXPECT_EQ(again, id + 1);
    ASSERT_TRUE(hold.waitFor("accepted", 2));
    proxy->CannelRequest(again);
    proxy->CannelRequest(again); // twice, and an unknown id: nothing
    proxy->CannelRequest(987654);
    ASSERT_TRUE(hold.waitFor("closed", 2));
    // A plain request after the cancelled ones gives the test an answer to wait for. Once it is
    // in, it must be the only one. The event list must hold no cancelled line either:
    // CannelRequest makes no ReqCancelledProc call.
    ASSERT_NE(proxy->requestFileData(params(nginx->url("/body.txt"))), 0u);
    ASSERT_TRUE(recorder.waitFor(1));
    const std::vector<Done> a = recorder.answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].data, "hello subtitles");
    EXPECT_EQ(probe.destructs, 1);
    EXPECT_TRUE(recorder.events() == std::vector<std::string>{"done 0"});
}

TEST_F(DataProxyTest, SilentServerEndsInATimeOutDeliveredAsFailure) {
    test_hold::HoldServer hold;
    ASSERT_TRUE(hold.start()) << "the holding server did not start";
    auto action = std::make_unique<ReqActionParamsType>();
    action->type = 4;
    action->url = hold.url("/hold-silent");
    action->moduleKind = kSubtitles;
    action->reqId = 600001;
    action->timeout = 1; // the proxy's own requests use 10 s
    // Taken before the request is added, so the measured time includes the whole wait. The limit
    // of 900 ms stays a little under the timeout of 1 s to allow for rounding between clocks.
    const auto started = std::chrono::steady_clock::now();
    g_reqContext->addHttpCommitRequest(std::move(action));
    ASSERT_TRUE(hold.waitFor("accepted"));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_EQ(recorder.answers()[0].result, -1);
    EXPECT_EQ(recorder.answers()[0].reqId, 600001u);
    EXPECT_TRUE(hold.waitFor("closed"));
}

TEST_F(DataProxyTest, ObserversOnePerKindAndUnobservedAnswersDestroyTheirObject) {
    ProxyRecorder second;
    EXPECT_EQ(proxy->RegisterDataProxyObserver(kSubtitles, &second), 0); // ignored: the kind has one
    Probe dropped;
    ReqFileParams p = params(nginx->url("/body.txt"), &dropped);
    p.moduleKind = kNobody;
    ASSERT_NE(proxy->requestFileData(p), 0u);
    // Nobody is told about this answer, so the count is polled. It also shows that the request is
    // over, and only then can the same address be asked again.
    EXPECT_TRUE(waitUntil([&] { return dropped.destructs == 1; }));
    ASSERT_NE(proxy->requestFileData(params(nginx->url("/body.txt"))), 0u);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_TRUE(second.answers().empty());
    EXPECT_EQ(dropped.destructs, 1);

    proxy->RegisterDataProxyObserver(kOther, &second);
    p.moduleKind = kOther;
    Probe kept;
    p.userObject = &kept;
    ASSERT_NE(proxy->requestFileData(p), 0u);
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(kept.destructs, 0);
    // The second recorder is a local of this test and TearDown removes only the observer of
    // kSubtitles, so this kind has to be taken out here.
    proxy->UnregisterDataProxyObserver(kOther);
    EXPECT_EQ(recorder.answers().size(), 1u);
}

TEST_F(DataProxyTest, FailedRequestMarkedCancelledAlsoGetsTheCancelledCall) {
    Probe probe;
    for (int result : {-1, 0}) {
        auto *action = new ReqActionParamsType;
        action->moduleKind = kSubtitles;
        action->reqId = 77;
        action->tag = 5;
        action->userObject = &probe;
        action->cancelled = true;
        proxy->ReqDownloadDoneProc(action, result);
    }
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"done -1", "cancelled 77 5 object", "done 0"}));
    EXPECT_EQ(probe.destructs, 0);
}

TEST_F(DataProxyTest, ParsedAnswersGoThroughTheObserversXmlCallbacksFirst) {
    Probe probe;
    ReqFileParams p = params(nginx->url("/doc.xml"), &probe, 9);
    p.isParse = true; // type 3, in memory
    ASSERT_NE(proxy->requestFileData(p), 0u);
    ASSERT_TRUE(recorder.waitFor(1));
    const std::vector<std::string> expected = {
        "node root d0 tag9 obj parent=0/0", "attr a=1 /100", "node item d1 tag9 obj parent=me/100",
        "value x /101", "end item tag9 ctx/101", "end root tag9 ctx/100", "xmldone tag9 obj 0", "done 0"};
    EXPECT_EQ(recorder.events(), expected);
    EXPECT_EQ(recorder.answers()[0].type, 3);

    // Saved to a file, the file is parsed; a broken document ends with an error.
    p.hasFolder = true;
    p.folder = scratch;
    p.fileName = "doc.xml";
    ASSERT_NE(proxy->requestFileData(p), 0u);
    ASSERT_TRUE(recorder.waitFor(2));
    p.url = nginx->url("/broken.xml");
    p.hasFolder = false;
    ASSERT_NE(proxy->requestFileData(p), 0u);
    ASSERT_TRUE(recorder.waitFor(3));
    std::vector<std::string> events = recorder.events();
    // The two good parses give 8 lines each and the broken one 4, which makes 20. The last two of
    // those 4 are the xmldone error and the done line, so two parser calls got through before the
    // error.
    ASSERT_EQ(events.size(), expected.size() * 2 + 4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), events.begin() + 8));
    EXPECT_EQ(events[events.size() - 2], "xmldone tag9 obj error");
    // The done result speaks of the transfer and not of the document: it stays 0 although the
    // parse just failed.
    EXPECT_EQ(events.back(), "done 0");

    EXPECT_EQ(CDataProxy::parseXML(nullptr, nullptr), -1);
}

TEST_F(DataProxyTest, CommitsPostTheAsciiBodyAndAcceptOnly200) {
    // Builds the action by hand and moves it into the request context. requestFileData is not
    // involved, so the type and the id are set here.
    auto commit = [&](const std::string &path, const std::string &body, uint32_t id) {
        auto action = std::make_unique<ReqActionParamsType>();
        action->type = 4;
        action->url = nginx->url(path);
        action->postBody = body;
        action->moduleKind = kSubtitles;
        action->reqId = id;
        action->tag = 1;
        g_reqContext->addHttpCommitRequest(std::move(action));
    };
    // The body goes out with one question mark for each character outside ASCII. In UTF-8 this
    // text has 14 bytes, the two accented letters taking two each; sent as "name=?t?&x=1" it has
    // 12, the length logged below.
    commit("/post_ok", "name=\xc3\xa9t\xc3\xa9&x=1", 500001); // "été": two characters outside ASCII
    ASSERT_TRUE(recorder.waitFor(1));
    commit("/not_modified", "a=1", 500002);
    ASSERT_TRUE(recorder.waitFor(2));
    const std::vector<Done> a = recorder.answers();
    EXPECT_EQ(a[0].result, 0);
    EXPECT_EQ(a[0].data, "<r><ok>1</ok></r>");
    EXPECT_EQ(a[1].result, -1); // 304 is not an answer to a POST
    const std::vector<std::string> events = recorder.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "xmldone tag1 noobj 0"), 1);

    const std::vector<std::string> posts = logLinesOf("POST", 2);
    // Exactly two can be asked for because no other test of this suite sends a POST to this nginx.
    // The dashes in the lines show that a commit sends neither of the two encoding headers.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0], "POST /post_ok aes=- ae=- cl=12"); // "name=?t?&x=1"
    EXPECT_EQ(posts[1], "POST /not_modified aes=- ae=- cl=3");
}

// ---- folder monitor ----

class FolderMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = ::testing::TempDir() + "folder_monitor_" + std::to_string(getpid()) + "/";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "a");
        std::filesystem::create_directories(root + "b");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // The temporary stream is closed at the end of the statement, so the new size is there before
    // the next pass. An existing file is emptied first, so bytes is the total size and not an
    // addition.
    void write(const std::string &path, size_t bytes) { std::ofstream(root + path) << std::string(bytes, 'x'); }
    bool changed(CVWX::CFolderStatus &m, const std::string &folder) {
        bool c = false;
        EXPECT_EQ(m.getbChanged(folder, c), 0) << folder;
        return c;
    }
    // Resets until the flag is clear (registration starts flagged).
    void clear(CVWX::CFolderStatus &m, const std::string &folder) {
        // One reset may not be enough, because it can merely count down; ten are more than the
        // states in these tests need. A failed assertion here ends only this helper, and the
        // calling test goes on.
        for (int i = 0; i < 10 && changed(m, folder); ++i) m.reset(folder);
        ASSERT_FALSE(changed(m, folder));
    }
    std::string root;
    platform::ManualClock clock;
};

TEST_F(FolderMonitorTest, RegistrationAndResetCountsDecideWhenTheFlagClears) {
    // Each row: registrations, then resets, then whether the flag is still set and the reset count.
    struct Case {
        int registrations, resets;
        bool flagged;
        int resetCount;
    } cases[] = {
        {1, 0, true, 0}, {1, 1, true, -1}, {1, 2, false, 1}, {1, 3, false, 0},
        {2, 2, true, -1}, {2, 3, false, 1}, {3, 4, false, 1}, {3, 3, true, -1},
    };
    // The rows follow one rule. The count starts at the number of registrations less one, each
    // reset takes one off, and a reset that finds -1 clears the flag and sets the count to 1. With
    // two registrations it goes from 1 to 0 and -1, and the third reset clears the flag.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.registrations) + " registrations, " + std::to_string(c.resets) + " resets");
        CVWX::CFolderStatus m(clock);
        for (int i = 0; i < c.registrations; ++i) m.inputNeedMonitorFilename(root + "a/", 1);
        for (int i = 0; i < c.resets; ++i) m.reset(root + "a/");
        EXPECT_EQ(changed(m, root + "a/"), c.flagged);
        int32_t resetCount = 0, fileNum = 0;
        ASSERT_TRUE(m.countsOf(root + "a/", resetCount, fileNum));
        EXPECT_EQ(resetCount, c.resetCount);
        EXPECT_EQ(fileNum, -1);
    }
}

TEST_F(FolderMonitorTest, KindOneSeesEntriesComeAndGoAndKindFiveAlsoSizes) {
    CVWX::CFolderStatus m(clock);
    const std::string a = root + "a/", b = root + "b/";
    write("a/one", 10);
    write("b/one", 10);
    m.inputNeedMonitorFilename(a, 1);
    m.inputNeedMonitorFilename(b, 5);
    m.doOnePass(); // flagged folders are not examined
    int32_t resets = 0, count = 0;
    m.countsOf(a, resets, count);
    EXPECT_EQ(count, -1);

    m.reset(a), m.reset(a), m.reset(b), m.reset(b);
    ASSERT_FALSE(changed(m, a));
    m.doOnePass(); // first examination: against -1 entries
    EXPECT_TRUE(changed(m, a));
    EXPECT_TRUE(changed(m, b));
    m.countsOf(a, resets, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(resets, 1); // three more resets before it is examined again
    for (int i = 0; i < 3; ++i) m.reset(a);
    m.reset(b), m.reset(b), m.reset(b);
    ASSERT_FALSE(changed(m, a));
    ASSERT_FALSE(changed(m, b));
    m.doOnePass(); // kind 5 stored its size now (its count was already right)
    EXPECT_FALSE(changed(m, a));
    EXPECT_TRUE(changed(m, b));
    clear(m, b);
    m.doOnePass();
    EXPECT_FALSE(changed(m, a));
    EXPECT_FALSE(changed(m, b));

    // A file grows, the entries stay: only kind 5 sees it.
    write("a/one", 500);
    write("b/one", 500);
    m.doOnePass();
    EXPECT_FALSE(changed(m, a));
    EXPECT_TRUE(changed(m, b));
    clear(m, b);
    m.doOnePass();
    EXPECT_FALSE(changed(m, b));

    // An entry comes (a subfolder counts as one) and goes.
    std::filesystem::create_directories(a + "sub");
    write("a/sub/deep", 5); // inside a subfolder: never looked at
    m.doOnePass();
    EXPECT_TRUE(changed(m, a));
    clear(m, a);
    m.doOnePass();
    EXPECT_FALSE(changed(m, a));
    write("a/sub/deep", 50);
    m.doOnePass();
    EXPECT_FALSE(changed(m, a));
    std::filesystem::remove(a + "one");
    m.doOnePass();
    EXPECT_TRUE(changed(m, a));
}

TEST_F(FolderMonitorTest, SizeKindsCountOnlyFilesDirectlyInside) {
    write("a/one", 10);
    write("a/two", 32);
    std::filesystem::create_directories(root + "a/sub");
    write("a/sub/big", 1000);
    // Entries are counted whatever they are: two files and one subfolder give 3. The size adds
    // only the files, 10 + 32 = 42, and leaves out the 1000 bytes inside the subfolder.
    EXPECT_EQ(CVWX::filenumOfTheSpecifiedFolder(root + "a/"), 3);
    EXPECT_EQ(CVWX::filesSizeWithoutSubFolderOfTheSpecifiedFolder(root + "a/", 0), 42u);
    EXPECT_EQ(CVWX::filesSizeWithoutSubFolderOfTheSpecifiedFolder(root + "a/", 3), 42u);
    // The second argument is a room for entries, not for files: 2 is too few for one, two and sub,
    // although just two of them are files. The result is then 0 and not a partial sum.
    EXPECT_EQ(CVWX::filesSizeWithoutSubFolderOfTheSpecifiedFolder(root + "a/", 2), 0u); // no room
    EXPECT_EQ(CVWX::filenumOfTheSpecifiedFolder(root + "missing/"), 0);
    EXPECT_EQ(CVWX::filesSizeWithoutSubFolderOfTheSpecifiedFolder(root + "missing/", 0), 0u);

    // Kind 7 (size only): a new empty file changes nothing, a size change does.
    CVWX::CFolderStatus m(clock);
    m.inputNeedMonitorFilename(root + "a/", 7);
    m.reset(root + "a/"), m.reset(root + "a/");
    m.doOnePass();
    EXPECT_TRUE(changed(m, root + "a/")); // against the initial all-ones size
    clear(m, root + "a/");
    write("a/empty", 0);
    // The sum of the sizes stays at 42 although the folder now has four entries instead of three;
    // one more byte in a/two makes it 43 and raises the flag.
    m.doOnePass();
    EXPECT_FALSE(changed(m, root + "a/"));
    write("a/two", 33);
    m.doOnePass();
    EXPECT_TRUE(changed(m, root + "a/"));
}

TEST_F(FolderMonitorTest, ResetAllEraseAndUnknownFolders) {
    CVWX::CFolderStatus m(clock);
    m.inputNeedMonitorFilename(root + "a/", 1);
    m.inputNeedMonitorFilename(root + "b/", 3);
    // An empty name resets all folders, and one call clears the flag even right after
    // registration, where a reset by name would need two.
    m.reset("");
    EXPECT_FALSE(changed(m, root + "a/"));
    EXPECT_FALSE(changed(m, root + "b/"));
    bool flag = true;
    EXPECT_EQ(m.getbChanged(root + "c/", flag), -1);
    m.reset(root + "c/"); // unknown: nothing
    ::testing::internal::CaptureStdout();
    m.doOnePass(); // both counts change from -1: both paths printed, in path order
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), root + "a/\n" + root + "b/\n");
    m.reset("");
    ::testing::internal::CaptureStdout();
    m.doOnePass(); // no count changed: nothing printed
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(changed(m, root + "a/"));
    EXPECT_TRUE(changed(m, root + "b/")); // kind 3 took its first size
    m.reset("");
    write("b/grown", 3); // a count change is printed; kind 3 stops at it
    ::testing::internal::CaptureStdout();
    m.doOnePass();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), root + "b/\n");
    m.reset("");
    EXPECT_EQ(m.eraseTheSpecifiedFolder(root + "a/"), 0);
    EXPECT_EQ(m.getbChanged(root + "a/", flag), -1);
    EXPECT_EQ(m.eraseTheSpecifiedFolder(root + "a/"), 0);
    // Folder b is flagged for its size here: the earlier pass stopped at the new count and left
    // the stored size at 0, so the 3 bytes are noticed only now.
    m.doOnePass();
    EXPECT_TRUE(changed(m, root + "b/"));
}

TEST_F(FolderMonitorTest, ThreadPassesEveryHalfSecondOfThePlatformClock) {
    CVWX::CFolderStatus m(clock);
    m.inputNeedMonitorFilename(root + "a/", 1);
    m.reset(""); // the first examination reports the folder changed
    ASSERT_TRUE(m.initInstance());
    ASSERT_TRUE(waitUntil([&] { return m.passCount() == 1; }));
    EXPECT_TRUE(changed(m, root + "a/"));
    m.reset("");
    clock.advanceSeconds(0.4);
    // Real time passes here while the manual clock stays at 0.4 s. It gives the thread a chance to
    // make a wrong early pass, which the next line would show.
    std::this_thread::sleep_for(50ms); // a pass now would be early
    EXPECT_EQ(m.passCount(), 1u);
    EXPECT_FALSE(changed(m, root + "a/"));
    // Written before the clock reaches the half second, so the second pass is sure to find the new
    // entry; 0.4 and 0.1 s together make the 0.5 s it waits for.
    write("a/new", 1);
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(waitUntil([&] { return m.passCount() == 2; }));
    EXPECT_TRUE(changed(m, root + "a/"));
    clock.advanceSeconds(0.5);
    ASSERT_TRUE(waitUntil([&] { return m.passCount() == 3; }));
}

TEST(FolderMonitorInstance, TheSingleMonitorRunsItsThread) {
    CVWX::CFolderStatus *m = CVWX::CFolderStatus::getInstance();
    EXPECT_EQ(m, CVWX::CFolderStatus::getInstance());
    EXPECT_TRUE(waitUntil([&] { return m->passCount() >= 1; }));
}

} // namespace
