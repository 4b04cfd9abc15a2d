// The play-record tests' world: the fake cloud play-record service (a
// scripted Python server on 127.0.0.1, its scenario and request log), the
// shared store emptied, the member logged in or out, and helpers that turn
// the main run loop until the awaited answers have come.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "service/Basic/LMJSON.h"
#include "service/Basic/NSNotificationCenter+LM.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMCoreDataHelper.h"
#include "service/MediaRecord/LMDataPlayRecord.h"
#include "service/MediaRecord/LMInterfacePlayRecord.h"
#include "service/UserManagement/LMDataUser.h"
#include "service_fixture.h"

namespace service_test {

// One request as the fake received it.
struct LoggedRequest {
    std::string line;                                        // "POST /report?... HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // in their order
    std::string body;
    std::string method() const { return line.substr(0, line.find(' ')); }
    // Takes what lies between the first and the last space: "POST /report?a=1 HTTP/1.1" gives
    // "/report?a=1". With no space at all, npos + 1 wraps to 0 and the whole line comes back.
    std::string target() const {
        const size_t a = line.find(' ') + 1;
        return line.substr(a, line.rfind(' ') - a);
    }
    // Without a '?' find gives npos, and substr then keeps the whole target.
    std::string path() const { return target().substr(0, target().find('?')); }
    // Tells a header sent with an empty value from one not sent, which header() cannot. Names are
    // compared without regard to case, as HTTP requires.
    bool hasHeader(const std::string &name) const {
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
        return false;
    }
    // The first match wins when a name was sent more than once.
    std::string header(const std::string &name) const {
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        return {};
    }
};

// Runs the server as a child process for as long as the object lives. The child gets the scenario
// and log paths as arguments and reports its port as the first line of its standard output; after
// that the two sides communicate through the files and the port.
class FakeCloud {
public:
    FakeCloud() {
        dir_ = Sandbox::instance().root() + "/cloud-" + std::to_string(++counter());
        std::filesystem::create_directories(dir_);
        // Both files are put in place before the child starts, so it does not find its paths
        // missing.
        setScenario("{}");
        std::ofstream(log()) << "";
        const std::string script = std::string(LUMO_TEST_DATA_DIR) + "/play_record_server.py";
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, and its copy of the read end
        // is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // argv keeps bare pointers, so the temporaries returned by scenario() and log() need names
        // that live until the spawn.
        const std::string scenarioPath = scenario(), logPath = log();
        std::vector<char *> argv = {const_cast<char *>("/usr/bin/python3"), const_cast<char *>(script.c_str()),
                                    const_cast<char *>(scenarioPath.c_str()), const_cast<char *>(logPath.c_str()),
                                    nullptr};
        // posix_spawn reports failure by its return value and may leave the pid undefined, so -1
        // is set by hand.
        if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its own write end before reading. Otherwise a child that died
        // without printing would bring no end of file, and the loop below would wait forever.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        // An empty or non-numeric line gives 0, which running() takes as not started.
        port_ = std::atoi(line.c_str());
    }
    ~FakeCloud() {
        // The check matters because kill with -1 would signal every process the user is allowed to
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting reaps the child and makes sure it is gone before the destructor returns.
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    std::string scenario() const { return dir_ + "/scenario.json"; }
    std::string log() const { return dir_ + "/requests.log"; }

    // The scenario, a JSON object by path (see the server's description).
    void setScenario(const std::string &json) {
        // The text is written to a second file and renamed over the first, so a reader sees the
        // old scenario or the new one, never half of it. The temporary stream closes at the end of
        // this statement, which flushes the text before the rename.
        std::ofstream(scenario() + ".new") << json;
        std::filesystem::rename(scenario() + ".new", scenario());
    }
    // Every request received so far.
    std::vector<LoggedRequest> requests() const {
        std::vector<LoggedRequest> out;
        std::ifstream in(log());
        std::string text;
        // The log holds one JSON object per line, with each header as a name and value pair. The
        // file is read from its start on each call.
        while (std::getline(in, text)) {
            const platform::Value v = LMJSONObjectWithData(text, nullptr);
            LoggedRequest r;
            r.line = v["line"].stringValue();
            for (const platform::Value &h : v["headers"].arrayValue())
                r.headers.emplace_back(h.at(0).stringValue(), h.at(1).stringValue());
            r.body = v["body"].stringValue();
            out.push_back(std::move(r));
        }
        return out;
    }
    std::vector<LoggedRequest> requestsTo(const std::string &path) const {
        std::vector<LoggedRequest> out;
        // The query is left out of the comparison, so "/report" also finds "/report?a=1".
        for (auto &r : requests())
            if (r.path() == path) out.push_back(r);
        return out;
    }

private:
    // A static inside an inline member function is one object for the whole program, so directory
    // numbers do not repeat among files that include this header.
    static int &counter() {
        static int n = 0;
        return n;
    }
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Turns the main run loop until pred holds (at most 20 s).
inline bool turnUntil(const std::function<bool()> &pred) {
    return platform::RunLoop::main().runUntil(pred, std::chrono::milliseconds(20000));
}

// Notifications of one name, with their objects and parameters.
class NotificationRecorder {
public:
    // The observer holds this, so the recorder must stay where it was built until its destructor
    // removes the observer.
    explicit NotificationRecorder(const std::string &name) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const platform::Notification &n) {
                objects.push_back(n.object);
                parameters.push_back(parameter(n));
            });
    }
    ~NotificationRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    size_t count() const { return objects.size(); }
    // Both lists grow by one per notification, so the same index in each belongs to the same post.
    std::vector<platform::ObjectPtr> objects;
    std::vector<platform::Value> parameters;

private:
    int token_ = 0;
};

// The shared store emptied, the member logged out, the flags cleared, the
// history server pointed at the fake, the client's seams reset.
class PlayRecordWorld : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp, and the test framework then skips the test body.
        ASSERT_TRUE(cloud.running()) << "the fake play-record service did not start";
        platform::setServiceHost(platform::ServiceHostKind::HistoryServer, "127.0.0.1:" + std::to_string(cloud.port()));
        helper = LMCoreDataHelper::sharedInstance();
        master = helper->masterManagedObjectContext();
        ASSERT_TRUE(master);
        master->performAndWait([&] {
            // Unsaved changes left by an earlier test are dropped first, so that the save below
            // writes only the deletions.
            master->rollback();
            helper->deleteObjectsInEntity("LMCDataBase", nullptr, master);
            helper->deleteObjectsInEntity("MediaRecord", nullptr, master);
        });
        helper->saveMasterContext();
        // This leaves type and didorType at -1, not at the 0 of a new object.
        LMDataUser::sharedInstance()->clearData();
        state = LMDataPlayRecord::sharedInstance();
        state->setUploadFailed(false);
        state->setPlayRecordTotalNum(0);
        state->setPlayRecordFailed(false);
        state->setPlayRecordRefreshing(false);
        client = LMInterfacePlayRecord::sharedInstance();
        client->setRequestObserver(nullptr);
        client->setRequestTimeout(LMInterfacePlayRecord::kRequestTimeout);
        // Fixed device and version facts keep the results independent of the host machine.
        platform::Device::current().setModel("iPad");
        platform::Device::current().setSystemVersion("12 0");
        platform::Device::current().setUserInterfaceIdiom(platform::UserInterfaceIdiom::Pad);
        platform::Bundle::main().setInfoValue("CFBundleVersion", platform::Value("3.1.0"));
    }
    void TearDown() override {
        // Work still queued on the main loop runs while the fixture's members, the server among
        // them, are alive.
        platform::RunLoop::main().runUntilIdle();
        LMDataUser::sharedInstance()->clearData();
    }
    // An id of 0 would leave the member logged out, whatever the session.
    static void login(uint64_t userID = 7, const std::string &session = "S") {
        auto user = LMDataUser::sharedInstance();
        user->setUserID(userID);
        user->setUserSessionID(session);
    }
    size_t count(const std::string &entity) const {
        size_t n = 0;
        // performAndWait returns after the block has run, so n can be captured by reference and
        // read on the next line.
        master->performAndWait([&] { n = master->executeFetch(platform::FetchRequest(entity)).size(); });
        return n;
    }
    std::vector<std::shared_ptr<LMCDataRecordOnline>> onlineRecords() const {
        std::vector<std::shared_ptr<LMCDataRecordOnline>> out;
        master->performAndWait([&] {
            platform::FetchRequest request("LMCDataRecordOnline");
            // A fixed order lets tests compare records by index.
            request.sortDescriptors = {{"movieID", true}};
            // A fetched object of another class would appear in the result as a null pointer,
            // since the cast is checked.
            for (auto &o : master->executeFetch(request))
                out.push_back(std::dynamic_pointer_cast<LMCDataRecordOnline>(o));
        });
        return out;
    }

    // The test framework builds a new fixture for each test, so each gets its own server, scenario
    // and log.
    FakeCloud cloud;
    std::shared_ptr<LMCoreDataHelper> helper;
    platform::ManagedObjectContextPtr master;
    std::shared_ptr<LMDataPlayRecord> state;
    std::shared_ptr<LMInterfacePlayRecord> client;
};

} // namespace service_test

namespace service_test {
// The text as a JSON string literal.
inline std::string jsonString(const std::string &text) {
    std::string out = "\"";
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall under the 0x20
    // test; as unsigned they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
} // namespace service_test
