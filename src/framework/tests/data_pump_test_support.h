// Test support of the data pump: a scratch application root (the pump's
// store lives in its temporary folder), a callback target that records
// every callback it receives, and direct access to the store's SQLite file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"

namespace pump_test {

namespace fs = std::filesystem;

// The application root of this test process, made once: the pump is one
// per process and keeps the store it opened first.
inline const std::string &appRoot() {
    static const std::string root = [] {
        std::string pattern = (fs::temp_directory_path() / "lumo_pump_XXXXXX").string();
        const char *made = mkdtemp(pattern.data());
        std::string r = made ? made : "";
        platform::AppFolders::setRoot(r);
        cv_init_resource_path();
        return r;
    }();
    return root;
}

// Removes the root at the end of the process.
class ScratchEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(appRoot(), ec);
    }
};

// Registered once for the test program, however many of its sources include
// this header.
inline const ::testing::Environment *const kScratch = ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Polls pred every millisecond for at most 30 s of real time: the bound only
// tells a hung pump, a loaded machine can take seconds.
template <typename Pred> bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until the worker has made `rotations` more rounds of its three
// turns, or rests with nothing queued or in flight: whatever it was going to
// start or deliver by then has happened.
inline bool workerRotates(int rotations) {
    auto *pump = CVWX::CDataProxy::getInstance();
    const uint64_t until = pump->turnCount() + 3u * static_cast<uint64_t>(rotations);
    return eventually([&] { return pump->turnCount() >= until || pump->isResting(); });
}

// A callback target of every kind that writes each callback into a log as
// "<name>:<event>". The XML element callbacks store the depth + 1 as the
// element's tag, so that the log shows the tags handed back.
class Recorder : public CVWX::IRDCBTarget,
                 public CVWX::IXmlCBTarget,
                 public CVWX::IJSONCBTarget,
                 public CVWX::IRCCBTarget {
public:
    explicit Recorder(std::string name = "r") : m_name(std::move(name)) {}

    std::vector<std::string> log() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_log;
    }
    // The entries that start with prefix (after the name).
    std::vector<std::string> entries(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const std::string &e : log())
            if (e.compare(0, m_name.size() + 1 + prefix.size(), m_name + ":" + prefix) == 0) out.push_back(e);
        return out;
    }
    bool has(const std::string &prefix) const { return !entries(prefix).empty(); }
    size_t size() const { return log().size(); }

    // Values the callbacks answer.
    std::atomic<int> nodeAnswer{0}, attrAnswer{0}, doneAnswer{0};
    std::string lastBody;    // the data of the last parse, joined from the text callbacks
    Json::Value lastJson;

    void RDDoneProc(int reqId, void *, int result) override {
        add("rd " + std::to_string(reqId) + " " + std::to_string(result));
    }
    void RCDoneProc(int reqId, void *, int result) override {
        add("rc " + std::to_string(reqId) + " " + std::to_string(result));
    }
    int XmlNodeProc(int kind, void *, void *, int parentTag, int depth, const char *name, void **, int *tag) override {
        add("start " + std::string(name) + " k" + std::to_string(kind) + " p" + std::to_string(parentTag));
        *tag = depth + 1;
        return nodeAnswer;
    }
    int XmlNodeEndProc(int, void *, void *, int tag, int, const char *name) override {
        add("end " + std::string(name) + " t" + std::to_string(tag));
        return 0;
    }
    int XmlAttrProc(int, void *, void *, int tag, int, const char *name, const char *value) override {
        add("attr " + std::string(name) + "=" + value + " t" + std::to_string(tag));
        return attrAnswer;
    }
    int XmlValueProc(int, void *, void *, int tag, int, const char *text) override {
        add("text " + std::string(text) + " t" + std::to_string(tag));
        std::lock_guard<std::mutex> lock(m_lock);
        lastBody += text;
        return 0;
    }
    int XmlDoneProc(int kind, void *, int result) override {
        add("xmldone k" + std::to_string(kind) + " " + std::to_string(result));
        return doneAnswer;
    }
    int JSONParseDone(int reqId, bool ok, const Json::Value &value) override {
        add("json " + std::to_string(reqId) + (ok ? " ok" : " fail") + (value.isNull() ? " null" : ""));
        std::lock_guard<std::mutex> lock(m_lock);
        lastJson = value;
        return 0;
    }

    CVWX::XMLParams xml(int kind = 0) {
        CVWX::XMLParams p;
        p.kind = kind;
        p.target = this;
        return p;
    }

protected:
    void add(const std::string &event) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_log.push_back(m_name + ":" + event);
    }

private:
    std::string m_name;
    mutable std::mutex m_lock;
    std::vector<std::string> m_log;
};

// The pump's store file, reached directly.
class StoreFile {
public:
    StoreFile() {
        const std::string path = std::string(cv_get_temporary_path()) + "lastModifyRecord.db";
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) m_db = nullptr;
        if (m_db) sqlite3_busy_timeout(m_db, 10000);
    }
    ~StoreFile() { sqlite3_close(m_db); }

    bool exec(const std::string &sql, const std::vector<std::string> &texts = {}, int64_t number = 0,
              bool bindNumber = false) {
        sqlite3_stmt *stmt = nullptr;
        if (!m_db || sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
        int i = 1;
        if (bindNumber) sqlite3_bind_int64(stmt, i++, number);
        for (const std::string &t : texts) sqlite3_bind_text(stmt, i++, t.c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }

    // The row of a key: found, its server time and its stamp.
    struct Row {
        bool found = false;
        std::string serverTime;
        int64_t stamp = 0;
    };
    Row row(const std::string &key) {
        Row r;
        sqlite3_stmt *stmt = nullptr;
        if (!m_db || sqlite3_prepare_v2(m_db,
                                        "SELECT serverUpdateTime, localUpdateTimeStamps FROM lastModifyRecordTable "
                                        "WHERE key = ?",
                                        -1, &stmt, nullptr) != SQLITE_OK)
            return r;
        sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            r.found = true;
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            r.serverTime = t ? t : "";
            r.stamp = sqlite3_column_int64(stmt, 1);
        }
        sqlite3_finalize(stmt);
        return r;
    }
    int rowCount() {
        sqlite3_stmt *stmt = nullptr;
        int n = -1;
        if (m_db && sqlite3_prepare_v2(m_db, "SELECT COUNT(*) FROM lastModifyRecordTable", -1, &stmt, nullptr) ==
                        SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    }
    // Makes the key's row say the file was stored secondsAgo seconds ago.
    bool seed(const std::string &key, const std::string &serverTime, int64_t secondsAgo) {
        const int64_t stamp = static_cast<int64_t>(time(nullptr)) - secondsAgo;
        return exec("INSERT OR REPLACE INTO lastModifyRecordTable(localUpdateTimeStamps, key, serverUpdateTime) "
                    "VALUES(?, ?, ?)",
                    {key, serverTime}, stamp, true);
    }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace pump_test
