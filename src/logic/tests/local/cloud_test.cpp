// The cloud module and the cloud and account requests of the protocol
// centre, with the real task manager and engine against the fakes of the
// cloud service and the member servers (src/egm/tests/fake_nimbo.py,
// fake_member.py), the real user and local modules, and nginx serving the
// cloud files: the task list in reverse order, a failed list, the busy path
// on the main loop's virtual clock, file lists, screenshots, play addresses,
// downloads into the off-line list with their numbered names and the
// member's cookie, and the account requests' arrays, notifications and the
// shared user object.
#include <cstring>
#include <fstream>
#include <thread>

#include "egm/build_em/egm_interface.h"
#include "egm/nimbo/nimbo.h"
#include "egm/tests/egm_fake_server.h"
#include "framework/CV/CVFramework.h"
#include "framework/CVCommonKits/CVServices.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/CNimbo.h"
#include "logic/CUser.h"
#include "logic/tests/local/local_module_fixture.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/notification_center.h"
#include "service/UserManagement/LMDataUser.h"

using namespace local_test;
using platform::Array;
using platform::Value;

namespace {

// Records what the protocol centre delivers for the selectors it lists, as pairs of selector and
// value in order of arrival. One object is registered as the handler for all of them, and the
// tests poll of() until enough answers are there. Entries pile up until clear(), so counts run on
// across several requests in one test.
class CloudAnswers : public platform::Object {
    PLATFORM_DECLARE_CLASS(CloudAnswers)
public:
    static const std::vector<std::string> &selectors() {
        static const std::vector<std::string> s = {
            "rspRequestNimboTaskList:", "rspRequestNimboFileList:", "rspGetNimboFilePoster:", "rspReqNimboUrl:",
            "rspReqNimboDownloadFile:", "rspLoginResult:",          "rspNimboSpaceInfo:",    "rspMovieVipResult:",
            "rspRegisterResult:"};
        return s;
    }
    static void registerMethods() {
        // The methods belong to the class and not to an object, while SetUp runs this for every
        // test of the fixture; the once_flag keeps them from being added again for the second and
        // later tests.
        static std::once_flag once;
        std::call_once(once, [] {
            // Each lambda holds its own copy of the selector's name, so one add() serves the whole
            // list and the stored pair still tells which answer came.
            for (const std::string &sel : selectors())
                staticClass().addMethod(platform::Selector(sel), {[sel](platform::Object &o, const Value &v) {
                                                                      static_cast<CloudAnswers &>(o).add(sel, v);
                                                                      return Value();
                                                                  },
                                                                  false});
        });
    }
    void add(const std::string &sel, const Value &v) {
        // The lock covers the whole list in add(), of() and clear(), so an answer may be stored on
        // one thread while another is counting.
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers.emplace_back(sel, v);
    }
    std::vector<Value> of(const std::string &sel) {
        std::lock_guard<std::mutex> lock(m_lock);
        // Copies are returned, so a caller can go on indexing them after the lock is released.
        // With no answer yet the result is empty, which is why the tests assert answered() before
        // they take element 0.
        std::vector<Value> out;
        for (const auto &[s, v] : m_answers)
            if (s == sel) out.push_back(v);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, Value>> m_answers;
};

} // namespace

PLATFORM_DEFINE_CLASS(CloudAnswers, platform::Object)

namespace {

// Forty hex digits, the text form of a 20-byte id. taskXml() puts this text and the one below into
// each task it writes, and cloudTask() puts the bytes that idOf() makes of them into its records.
const std::string kCidA = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kGcidA = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
// A member whose user id needs more than 32 bits; its low 32 bits have the
// sign bit set.
constexpr uint64_t kMemberId = 0x190000001ull;

// Reads two digits for each byte: for kCidA byte 0 comes from "01" and byte 19 from "67". The
// string needs 40 hex digits, since substr or stoul throws on a shorter one, and out must have
// room for 20 bytes.
void idOf(const std::string &hex, uint8_t *out) {
    for (size_t i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

// Makes a JSON string literal so that an XML document can sit inside the fake's script. Only the
// quote and the backslash are escaped, so the text must hold no line breaks or other control
// characters.
std::string jsonText(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Wraps the children in the service's reply envelope. The result attribute defaults to "0"; a test
// passes another value, such as "5", to get a failed list. The children are inserted as they stand
// and must already be well-formed XML.
std::string doc(const char *id, const std::string &children, const char *result = "0") {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><NimboProtocol Version=\"1.0\"><Command id=\"") + id +
           "\" result=\"" + result + "\" message=\"ok\">" + children + "</Command></NimboProtocol>";
}

// The name goes into the attribute unescaped, so it must hold no quote, ampersand or angle
// bracket. All tasks made here share one cid, one gcid and the size 1000, which the expected
// arrays below repeat.
std::string taskXml(uint64_t id, const std::string &name, int restype = 1) {
    return "<task id=\"" + std::to_string(id) + "\" restype=\"" + std::to_string(restype) +
           "\" filesize=\"1000\" filetype=\"9\" download_status=\"2\" progress=\"100\" vod=\"1\" "
           "flag_killed_in_a_second=\"0\" taskname=\"" + name + "\" cid=\"" + kCidA + "\" gcid=\"" + kGcidA + "\"/>";
}

// One entry of a command's answer list in the script. The extra text lands inside the same JSON
// object after the document, so it has to begin with a comma, as the ", \"hold\": ..." of the busy
// test does.
std::string answer(const std::string &document, const std::string &extra = "") {
    return R"({"document": )" + jsonText(document) + extra + "}";
}

// The service states the total and the free space, while getNimboSpaceInfo: answers with the total
// and the used part: a total of 9000000000 with 1000 available is expected back as 9000000000 and
// 8999999000.
std::string taskList(const std::string &tasks, uint64_t total = 8000, uint64_t available = 2000) {
    return doc("nbtasklist_resp", "<userinfo max_store=\"" + std::to_string(total) + "\" available_space=\"" +
                                      std::to_string(available) + "\"/><tasklist list_num=\"3\" total_num=\"3\">" +
                                      tasks + "</tasklist>");
}

// The application log's error lines of one module, in a file, for a scope.
class TraceLogOn {
public:
    // The log is switched on and set up through global calls, not through this object, so two of
    // these must not overlap. Create it before the call whose line is wanted; lines logged earlier
    // are not in the file.
    explicit TraceLogOn(std::string path) : m_path(std::move(path)) {
        CVLM_enbleLog(1);
        CVLM_logInit(m_path.c_str());
        CVLM_logSetFlags(CVLM_LOG_FILE | CVLM_LOG_ERROR | CVLM_LOG_DEBUG);
        CVLM_logSetModule(16);
    }
    ~TraceLogOn() {
        CVLM_logClose();
        CVLM_enbleLog(0);
    }
    // Reads the file from its start at each call, while the log is still open. A file that cannot
    // be opened gives an empty text, so a check that something is absent should stand beside one
    // that finds a line which must be there.
    std::string text() const {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

// Runs the real cloud and user modules in one process with the real task manager, against two
// fakes. The member fake starts with the fixture because the task manager reads its address at
// start; the cloud fake is started by each test that needs one, with its own script. Two clocks
// are in play: the task manager's, moved by until() and settleAll(), and the main loop's, moved
// only by the test.
class CloudTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this test
        // the set-up would carry on with a sandbox that was never completed.
        if (HasFatalFailure()) return;
        // The member servers' settings are read when the task manager starts.
        ASSERT_TRUE(member.start("fake_member.py", R"({"ports": 2, "answers": {"0": {"1": [{"user_id": )" +
                                                       std::to_string(kMemberId) +
                                                       R"(}]}}, "vip": ["isvip=0"], )"
                                                       R"("shop": ["{\"rtn\": \"0\", \"beryltype\": \"2\"}", "{}"]})"))
            << "the member servers' fake did not start: " << member.why();
        // The fake picks its ports when it starts and reports them in its info line together with
        // its key, so it has to be running before the configuration below can be written.
        const auto ports = egm_fake::numbers(egm_fake::field(member.info(), "ports"));
        ASSERT_GE(ports.size(), 2u);
        // The task manager is stopped before egm.cfg is written and started again afterwards,
        // because a running one would keep the member settings it read earlier.
        egm_uninit();
        const std::string p0 = std::to_string(ports[0]), p1 = std::to_string(ports[1]);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before egm_init reads it. The first port stands for the main, VIP main, cache
        // and shop servers, the second for both portals.
        std::ofstream(home + "egm.cfg") << "member.main_server_host=127.0.0.1\nmember.main_server_port=" << p0
                                        << "\nmember.portal_server_host=127.0.0.1\nmember.portal_server_port=" << p1
                                        << "\nmember.vip_main_server_host=127.0.0.1\nmember.vip_main_server_port="
                                        << p0 << "\nmember.vip_portal_server_host=127.0.0.1\n"
                                        << "member.vip_portal_server_port=" << p1
                                        << "\nmember.vip_cache_endpoint=http://127.0.0.1\nmember.vip_cache_port=" << p0
                                        << "\nmember.shop_endpoint=http://127.0.0.1:" << p0
                                        << "\nmember.rsa_modulus=" << egm_fake::field(member.info(), "modulus")
                                        << "\nmember.rsa_exponent=" << egm_fake::field(member.info(), "exponent")
                                        << "\n";
        ASSERT_EQ(egm_init(home.c_str(), static_cast<uint32_t>(home.size())), 0);
        const std::string downloads = home + "GDDownload/";
        ASSERT_EQ(egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
        ASSERT_TRUE(egm_test::connect_network());
        ASSERT_TRUE(egm_test::tasks_loaded());

        // From here the main loop's timers move only when a test advances this clock, so the 5 s
        // refresh can be stepped up to its exact moment. It is installed before the modules load
        // and can set any timer.
        platform::RunLoop::main().setClock(clock);
        CloudAnswers::registerMethods();
        // A new recorder for each test, registered under all its selectors before the first
        // request, so that no answer can come before there is a handler for it.
        answers = std::make_shared<CloudAnswers>();
        for (const std::string &sel : CloudAnswers::selectors())
            cv_protoRegHandlerOf(answers, platform::Selector(sel));
        // The id is cleared before it is given to CNimbo, and likewise 9 before CUser below, so
        // that the test loads the real modules whatever was registered under these ids before.
        CVWX::cv_removeModule(14);
        CVWX::cv_addModule<CNimbo>(14);
        ASSERT_TRUE(CVWX::cv_loadModule(14));
        CVWX::cv_removeModule(9);
        CVWX::cv_addModule<CUser>(9);
        ASSERT_TRUE(CVWX::cv_loadModule(9));
        markConverted();
        ASSERT_NE(load(), nullptr);
        // The cloud lists are static members of CNimbo and the shared user is a single instance,
        // so both would carry over from an earlier test. This comes after the handlers are
        // registered because emptying the lists posts answers, which clearLists() then drops.
        clearLists();
        LMDataUser::sharedInstance()->clearData();
    }
    void TearDown() override {
        // The refresh timer stops itself only at a run that finds the task manager free, so a test
        // that ends earlier would leave it set for the next one.
        cv_kill_timer(CNimbo::kRefreshTimerId);
        // The module can be gone by now, as one test removes it itself. The logout has to come
        // before the removal below, while there is still a module to do it.
        if (CUser *u = CVWX::cv_getModule<CUser>(9)) u->logout();
        clearLists();
        CVWX::cv_removeModule(9);
        CVWX::cv_removeModule(14);
        // What the modules posted is run while the recorder and the fakes still exist. Only then
        // does the loop go back to the system clock, which it must do before the fixture ends,
        // because the manual clock is a member of the fixture.
        platform::RunLoop::main().runUntilIdle();
        platform::RunLoop::main().setClock(platform::Clock::system());
        cloud.stop();
        member.stop();
        ModuleTest::TearDown();
    }

    // Empties the class-wide lists, as failed answers do.
    void clearLists() {
        // A result other than 0 marks a failed answer. Calling the callbacks directly with one
        // empties both lists without any service running.
        t_enb_task_list tasks{};
        tasks.result = -1;
        CNimbo::getNimboTaskListCallback(&tasks);
        t_enb_file_list files{};
        files.result = -1;
        CNimbo::getNimboBTFileListCallback(&files);
        // Both callbacks post an answer to the main loop. They are run here and then cleared, so
        // that the first answer a test counts is one it asked for.
        platform::RunLoop::main().runUntilIdle();
        // The recorder is still null when SetUp gave up before making it, and TearDown calls this
        // function in that case too.
        if (answers) answers->clear();
    }

    // Starts the cloud fake with the script's commands and points the task
    // manager at it, for the cloud user 4242.
    void startCloud(const std::string &commands) {
        // The commands are bare JSON members without outer braces; the comma that joins them to
        // the user entry is added only when there are some. A failed ASSERT here returns from this
        // helper alone, and the test that called it goes on.
        ASSERT_TRUE(cloud.start("fake_nimbo.py",
                                R"({"user": {"id": 4242, "name": "alice", "vip_level": 3, "ip": )" +
                                    std::to_string(mw_get_local_ip()) + "}" +
                                    (commands.empty() ? "" : ", " + commands) + "}"))
            << "the cloud fake did not start: " << cloud.why();
        const int32_t port = std::stoi(egm_fake::field(cloud.info(), "port"));
        // Unlike the member settings, these are set on the running task manager, since the port is
        // known only once the fake is up. They are in place before the user is set and before any
        // cloud request goes out.
        egm_settings_set_str_item("nimbo.play_server_host", "127.0.0.1");
        egm_settings_set_int_item("nimbo.play_server_port", port);
        egm_settings_set_str_item("nimbo.service_server_host", "127.0.0.1");
        egm_settings_set_int_item("nimbo.service_server_port", port);
        ASSERT_EQ(egm_nimbo_set_user_info(4242, nullptr, "alice", 3, "SID-1"), 0);
    }
    std::vector<std::string> cloudRequests(const std::string &cmd) const {
        // The fake's record holds the requests of all commands; this keeps one command's lines in
        // the order received. Its size therefore shows how often the service was really asked, and
        // an empty result that nothing was sent.
        std::vector<std::string> out;
        for (const std::string &line : cloud.requests())
            if (egm_fake::field(line, "cmd") == cmd) out.push_back(line);
        return out;
    }

    // Turns the task manager's clock and the main loop until pred holds.
    template <typename Pred> bool until(Pred pred) {
        // Each try moves the task manager's clock on by 100 and then gives the main loop a short
        // run, because an answer is made by the first and delivered by the second. The fixture's
        // manual clock is not touched, so waiting here does not bring the 5 s refresh nearer.
        return egm_test::eventually([&] {
            egm_test::advance_clock(100);
            return platform::RunLoop::main().runUntil([&] { return pred(); }, std::chrono::milliseconds(5));
        });
    }
    bool answered(const std::string &sel, size_t n = 1) {
        // Counts all answers since the last clear(), not just new ones: after a first answer,
        // waiting for the next needs n = 2, as n = 1 would hold at once.
        return until([&] { return answers->of(sel).size() >= n; });
    }
    // Lets what the task manager and the main loop still hold arrive.
    void settleAll() {
        // Used to show that nothing more comes. The predicate is always false, so no round ends
        // early, and the 20 rounds move the task manager's clock by 2000 in all.
        for (int i = 0; i < 20; ++i) {
            egm_test::advance_clock(100);
            platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(5));
        }
    }

    static Value req(const char *sel, const Value &param = Value()) {
        return cv_protoCallReq(platform::Selector(sel), param);
    }
    static Value get(const char *sel, const Value &param = Value()) {
        return cv_protoCallGet(platform::Selector(sel), param);
    }
    static bool timerRuns() { return CVFramework::getObj()->cTimer()->hasTimer(CNimbo::kRefreshTimerId); }
    static Value ids(std::initializer_list<unsigned long long> list) {
        Array out;
        for (unsigned long long id : list) out.push_back(Value(id));
        return Value(out);
    }

    // Puts one item into the task list, as the task manager's thread
    // delivers a list.
    static void cloudHolds(std::vector<t_egm_nimbo_task_info> tasks) {
        // Hands the list to the callback without any service. The record only points into the
        // vector, which is gone when this function returns, so whatever the module keeps it must
        // copy during the call. The callback also posts a task list answer to the main loop.
        t_enb_task_list list{};
        list.result = 0;
        list.list_num = static_cast<uint32_t>(tasks.size());
        list.tasks = tasks.data();
        CNimbo::getNimboTaskListCallback(&list);
    }
    static t_egm_nimbo_task_info cloudTask(uint64_t id, const std::string &name) {
        t_egm_nimbo_task_info t;
        std::memset(&t, 0, sizeof t);
        t.id = id;
        t.type = 1;
        t.state = 3;
        // Copies no terminator: the zeros from the memset end a shorter name, and the min keeps a
        // longer one from running past the field.
        std::memcpy(t.name, name.data(), std::min(name.size(), sizeof t.name));
        t.size = 1000;
        idOf(kCidA, t.cid);
        idOf(kGcidA, t.gcid);
        // Only the low byte of the id is used, so ids 1 to 255 give distinct cids: id 5 turns the
        // last byte from 67 into 05. The gcid stays the same for all, and with it the poster path
        // built from it.
        t.cid[19] = static_cast<uint8_t>(id); // each file its own content
        return t;
    }

    egm_fake::Server member;
    egm_fake::Server cloud;
    platform::ManualClock clock;
    std::shared_ptr<CloudAnswers> answers;
};

// ---- the cloud module ----

TEST_F(CloudTest, TheTaskListIsKeptInReverseAndAFailedListEmptiesIt) {
    const std::string tasks = taskXml(30, "A.mkv") + taskXml(10, "B.mkv") + taskXml(20, "C.mkv");
    // The fake is given two answers to the same command: the first request gets the list, the
    // second the result 5 without any task.
    startCloud(R"("nbtasklist_req": [)" + answer(taskList(tasks)) + "," + answer(doc("nbtasklist_resp", "", "5")) +
               "]");
    // The task manager hands the tasks over in id order: A=10 ... so the
    // module's list is its reverse.
    EXPECT_TRUE(req("reqNimboTaskList:").isNil());
    ASSERT_TRUE(answered("rspRequestNimboTaskList:"));
    // The document lists 30, 10, 20, which is neither the task manager's order 10, 20, 30 nor the
    // module's 30, 20, 10, so an order simply passed through would fail here.
    EXPECT_EQ(answers->of("rspRequestNimboTaskList:")[0], Value(Array{Value(0), Value(0), ids({30, 20, 10})}));
    // The request as the service received it: attribute 1, list type 2,
    // offset 0, at most 1500 (the fake compares the whole body).
    const auto sent = cloudRequests("nbtasklist_req");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(egm_fake::field(sent[0], "body_ok"), "true") << sent[0];

    // The elements are the name, the type, the size, the cid and the gcid. The two ids come back
    // as upper-case hex text, although the task records hold bytes.
    EXPECT_EQ(get("getNimboTaskInfo:", Value(20)),
              Value(Array{Value("C.mkv"), Value(1), Value(1000), Value(kCidA), Value(kGcidA)}));
    EXPECT_TRUE(get("getNimboTaskInfo:", Value(99)).isNil());

    // A failed list: two elements, and the list is empty.
    ASSERT_TRUE(req("reqNimboTaskList:").isNil());
    ASSERT_TRUE(answered("rspRequestNimboTaskList:", 2));
    const Value failed = answers->of("rspRequestNimboTaskList:")[1];
    // A good list answer has three elements, the last being the ids. A failed one has no id array
    // at all, so a receiver must look at element 0 before it reads element 2.
    ASSERT_EQ(failed.count(), 2u) << failed.description();
    EXPECT_NE(failed.at(0), Value(0));
    EXPECT_TRUE(CNimbo::getNimboTaskList().empty());
    EXPECT_TRUE(get("getNimboTaskInfo:", Value(20)).isNil());
}

TEST_F(CloudTest, ABusyTaskManagerRebuildsTheListFromItsCacheEveryFiveSeconds) {
    // The service holds its answer until a file of this name appears, so the test itself decides
    // how long the task manager stays busy.
    const std::string release = home + "release_list";
    const std::string tasks = taskXml(30, "A.mkv") + taskXml(10, "B.mkv") + taskXml(20, "C.mkv");
    startCloud(R"("nbtasklist_req": [)" + answer(taskList(tasks), R"(, "hold": )" + jsonText(release)) + "]");
    // The first request is held by the service; the second finds the task
    // manager busy, and so does the cache: the timer starts.
    req("reqNimboTaskList:");
    // The second request has to wait until the first is known to be with the service; sent
    // earlier, it might not find the task manager busy, and no timer would start.
    ASSERT_TRUE(until([&] { return cloudRequests("nbtasklist_req").size() == 1; }));
    req("reqNimboTaskList:");
    EXPECT_TRUE(timerRuns());
    // Still busy at the next runs: nothing is posted, the timer stays.
    for (int i = 0; i < 2; ++i) {
        clock.advanceSeconds(5);
        platform::RunLoop::main().runUntilIdle();
    }
    EXPECT_TRUE(timerRuns());
    EXPECT_TRUE(answers->of("rspRequestNimboTaskList:").empty());

    // The service answers: the list arrives; the timer keeps running.
    std::ofstream(release) << "go";
    // This is the first request's own answer. It does not stop the timer; that is left to the
    // timer's next run.
    ASSERT_TRUE(answered("rspRequestNimboTaskList:"));
    EXPECT_TRUE(timerRuns());
    // 4.9 s later nothing has run; at 5 s the first free run rebuilds the
    // list from the cached finished tasks, posts it and stops the timer.
    clock.advanceSeconds(4.9);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers->of("rspRequestNimboTaskList:").size(), 1u);
    // The two runs above were at 5 and 10 s on the manual clock, so 10 + 4.9 + 0.1 reaches the
    // third at 15 s. Splitting the step shows that the refresh comes at the full period and not
    // merely some time before it.
    clock.advanceSeconds(0.1);
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(answers->of("rspRequestNimboTaskList:").size(), 2u);
    EXPECT_EQ(answers->of("rspRequestNimboTaskList:")[1], Value(Array{Value(0), Value(0), ids({30, 20, 10})}));
    EXPECT_FALSE(timerRuns());
    // Two more periods pass without a third answer, so the timer is really stopped and not just
    // waiting for its next run.
    clock.advanceSeconds(10);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers->of("rspRequestNimboTaskList:").size(), 2u);
}

TEST_F(CloudTest, FilesPicturesAndPlayAddresses) {
    const std::string pictureUrl = url("/f/small0.bin");
    // One task of restype 5 with id 50; its files 501 and 502 come from the separate file list
    // request, which must name task 50.
    const std::string list = taskList(taskXml(50, "bt", 5));
    const std::string files = doc("getbtlist_resp", "<tasklist list_num=\"2\" total_num=\"2\">" +
                                                        taskXml(501, "one.avi") + taskXml(502, "two.avi") + "</tasklist>");
    const std::string shot = doc("screenshot_resp", "<GcidInfoList list_num=\"1\"><Gcid ret=\"0\" gcid=\"" + kGcidA +
                                                        "\" smallshot_url=\"" + pictureUrl + "\"/></GcidInfoList>");
    const std::string play = doc("getplayurl_resp", "<play_url normal_url=\"http://p/n\" high_url=\"http://p/h\" "
                                                    "normal_filesize=\"55\" high_filesize=\"5000000000\"/>");
    // What the fake compares the play request's body with. The gcid, the cid and the size 1000 are
    // those taskXml() gave to file 501, so the request has to be filled from the stored list item.
    const std::string playExpect = R"({"gcid": ")" + kGcidA + R"(", "cid": ")" + kCidA +
                                   R"(", "width": 1024, "height": 768, "filesize": 1000, "max": 0, "video_type": 1})";
    // The play command has two answers with the same expected body: the first carries the
    // addresses, the second is a 404, which gives the failure checked further down.
    startCloud(R"("nbtasklist_req": [)" + answer(list) + R"(], "getbtlist_req": [)" +
               R"({"expect": {"task_id": 50, "type": 2, "offset": 0, "num": 1500, "fileattribute": 1}, "document": )" +
               jsonText(files) + R"(}], "screenshot_req": [)" + R"({"expect": {"gcids": [")" + kGcidA +
               R"("]}, "document": )" + jsonText(shot) + R"(}], "getplayurl_req": [{"expect": )" + playExpect +
               R"(, "document": )" + jsonText(play) + R"(}, {"expect": )" + playExpect + R"(, "status": 404}])");
    req("reqNimboTaskList:");
    ASSERT_TRUE(answered("rspRequestNimboTaskList:"));

    req("reqNimboFileList:", Value(50));
    ASSERT_TRUE(answered("rspRequestNimboFileList:"));
    // The files keep the service's order 501, 502; the reversal seen with the task list does not
    // apply here.
    EXPECT_EQ(answers->of("rspRequestNimboFileList:")[0], Value(Array{Value(0), Value(0), ids({501, 502})}));
    // The one file list, whatever task id is asked for.
    EXPECT_EQ(CNimbo::getNimboFileList(7).size(), 2u);
    EXPECT_EQ(CNimbo::getNimboFileList(7)[0].parentId, 50u);
    // The id 502 is in the file list and not in the task list, so the lookup covers both.
    EXPECT_EQ(get("getNimboTaskInfo:", Value(502)).at(0), Value("two.avi"));

    // The screenshot: saved under the temporary folder's "CLOUD_Poster/".
    req("reqNimboFilePicture:", Value(Array{Value(501), Value(7)}));
    ASSERT_TRUE(answered("rspGetNimboFilePoster:"));
    const std::string picture = std::string(cv_get_temporary_path()) + "CLOUD_Poster/" + kGcidA + ".jpg";
    EXPECT_EQ(answers->of("rspGetNimboFilePoster:")[0],
              Value(Array{Value(0), Value(0), Value(7), Value(501), Value(kGcidA), Value(picture)}));
    EXPECT_EQ(fs::file_size(picture), kSmallSize);

    // Play addresses for a 1024 x 768 device (the fake checks the body):
    // ten elements, then a failure with three.
    req("reqNimboUrl:", Value(501));
    ASSERT_TRUE(answered("rspReqNimboUrl:"));
    const Value urls = answers->of("rspReqNimboUrl:")[0];
    ASSERT_EQ(urls.count(), 10u) << urls.description();
    // The two sizes are numbers, and the second is above 32 bits. The cookie carries user id 0
    // because nobody has logged in during this test.
    EXPECT_EQ(urls, Value(Array{Value(0), Value(0), Value(501), Value(kCidA), Value("one.avi"), Value("http://p/n"),
                                Value("http://p/h"), Value(55), Value(5000000000ll),
                                Value("Cookie: userid=0\r\n")}));
    req("reqNimboUrl:", Value(501));
    ASSERT_TRUE(answered("rspReqNimboUrl:", 2));
    const Value failed = answers->of("rspReqNimboUrl:")[1];
    ASSERT_EQ(failed.count(), 3u) << failed.description();
    EXPECT_NE(failed.at(0), Value(0));
    EXPECT_EQ(failed.at(2), Value(501));
    for (const std::string &line : cloud.requests())
        EXPECT_EQ(egm_fake::field(line, "body_ok"), "true") << line;

    // Unknown ids ask nothing; a play callback without a result posts nothing.
    req("reqNimboUrl:", Value(999));
    req("reqNimboFilePicture:", Value(Array{Value(999), Value(1)}));
    EXPECT_EQ(CNimbo::reqNimboUrlCallback(nullptr), -1);
    // Silence can only be shown by giving an answer time to come. The counts below are the same as
    // before these three calls, and the service saw no third play request.
    settleAll();
    EXPECT_EQ(answers->of("rspReqNimboUrl:").size(), 2u);
    EXPECT_EQ(answers->of("rspGetNimboFilePoster:").size(), 1u);
    EXPECT_EQ(cloudRequests("getplayurl_req").size(), 2u);
}

TEST_F(CloudTest, NamesFromTheServiceStayInsideTheirFieldAndNonUtf8ReadsAsABlank) {
    TraceLogOn log(home + "cloud.log");
    t_egm_nimbo_task_info unterminated = cloudTask(1, "");
    // Fills the whole name field so that no terminator is left in it. The name is expected back as
    // 511 characters, which shows that reading stops inside the field instead of running on into
    // the members behind it.
    std::memset(unterminated.name, 'n', sizeof unterminated.name);
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text. The whole name is then read as a
    // single blank, not just the bad bytes, and the error line is logged.
    cloudHolds({unterminated, cloudTask(2, "bad\xff\xfe.mkv")});
    EXPECT_EQ(get("getNimboTaskInfo:", Value(1)).at(0), Value(std::string(511, 'n')));
    EXPECT_EQ(get("getNimboTaskInfo:", Value(2)).at(0), Value(" "));
    EXPECT_NE(log.text().find("error:the fileName obj is nil,File:"), std::string::npos) << log.text();
}

// Readers on the main thread while the task manager's thread rebuilds the
// lists: the copies they get stay whole.
TEST_F(CloudTest, ListsReadWhileTheyAreRebuilt) {
    std::atomic<bool> done{false};
    std::thread rebuilder([&] {
        std::vector<t_egm_nimbo_task_info> tasks;
        for (uint64_t i = 1; i <= 50; ++i) tasks.push_back(cloudTask(i, "task" + std::to_string(i)));
        for (int round = 0; round < 300; ++round) {
            // The sizes make the list grow to 50, become empty and come back with 7, so that a
            // reader can meet each of these changes. All three lists are prefixes of the same
            // vector, which outlives the calls.
            for (size_t n : {size_t(50), size_t(0), size_t(7)}) {
                t_enb_task_list list{};
                list.list_num = static_cast<uint32_t>(n);
                list.tasks = tasks.data();
                CNimbo::getNimboTaskListCallback(&list);
            }
        }
        done = true;
    });
    size_t reads = 0;
    // At least 100 reads are made even when the rebuilding thread finishes first, so the loop
    // cannot pass without having read anything.
    while (!done || reads < 100) {
        for (const _NimboFileListItemType &item : CNimbo::getNimboTaskList())
            ASSERT_EQ(std::string(item.name), "task" + std::to_string(item.id));
        const Value info = get("getNimboTaskInfo:", Value(5));
        // Nil is a valid result, since one list in three is empty. Task 5 is in both of the
        // others, so when there is a result its name must be "task5".
        if (!info.isNil()) {
            ASSERT_EQ(info.at(0), Value("task5"));
        }
        ++reads;
        platform::RunLoop::main().runOnce(); // the posted answers read the list and free their records
    }
    rebuilder.join();
    platform::RunLoop::main().runUntilIdle();
    // Each of the 300 rounds delivers three lists, and an empty one is announced like the others:
    // 300 times 3 makes 900 answers, with none lost or merged.
    EXPECT_EQ(answers->of("rspRequestNimboTaskList:").size(), 900u);
}

// ---- downloads into the off-line list ----

TEST_F(CloudTest, ADownloadGetsAFreeNameTheMemberCookieAndThePosterPath) {
    // The member logs in: the cookie carries the low 32 bits of the id.
    ASSERT_EQ(req("reqLogin:", Value(Array{Value("alice"), Value("secret")})), Value(true));
    ASSERT_TRUE(answered("rspLoginResult:"));
    ASSERT_EQ(answers->of("rspLoginResult:")[0].at(1), Value(0));

    // Names already written by other tasks.
    auto taken = [&](const std::string &name, int n) {
        t_egm_create_task t{};
        // The query gives every task an address of its own, so that the tasks can clash by file
        // name alone.
        const std::string address = url("/f/small1.bin?taken=" + std::to_string(n));
        t.type = EGM_TASK_URL;
        t.url = address.c_str();
        t.url_len = static_cast<uint32_t>(address.size());
        t.file_name = name.c_str();
        // The length of the name counts the terminating zero, while the length of the address
        // above does not.
        t.file_name_len = static_cast<uint32_t>(name.size() + 1);
        // The tasks are created paused: they are here to occupy their names, not to download.
        t.create_paused = 1;
        uint32_t id = 0;
        ASSERT_EQ(egm_create_task(&t, &id), 0) << name;
    };
    int n = 0;
    taken("movie.mkv", ++n);
    taken("movie(1).mkv", ++n);
    taken("clip", ++n);
    taken(".x", ++n);
    taken("full.bin", ++n);
    // Together with "full.bin" this takes the plain name and all the numbers from 1 to 99, so that
    // the fourth case below finds no free name and ends with 102416.
    for (int i = 1; i <= 99; ++i) taken("full(" + std::to_string(i) + ").bin", ++n);

    // The cloud's files, from a server that logs each request's cookie.
    test_nginx::Server files;
    ASSERT_TRUE(files.prepare("lumo_cloud_files_"));
    files.put("cloud.bin", randomBytes(kSmallSize, 77));
    const std::string cookieLog = files.dir() + "/cookies.log";
    // The cookie is the last thing in the log format, so the end of a logged line is the end of
    // the Cookie header; the checks below depend on that.
    ASSERT_TRUE(files.start("  access_log " + cookieLog + " cookies;\n", {"127.0.0.1"},
                            std::string(test_nginx::kBinaryTypes) + " log_format cookies '$uri $http_cookie';\n"))
        << "nginx did not start";

    cloudHolds({cloudTask(1, "movie.mkv"), cloudTask(2, "clip"), cloudTask(3, ".x"), cloudTask(4, "full.bin"),
                cloudTask(5, "dir/sub/ok.mkv"), cloudTask(6, ".."), cloudTask(7, "a/"), cloudTask(8, "tab\there")});
    // The number goes before the extension, or at the end when there is none, and a leading dot
    // does not start an extension: ".x" becomes ".x(1)". Folders in front of a name are dropped,
    // so "dir/sub/ok.mkv" gives "ok.mkv". A name of "..", one that ends in a slash and one with a
    // tab are refused with 1624.
    const struct {
        uint64_t id;
        int32_t result;
        const char *name; // the task made, or none
    } cases[] = {
        {1, 0, "movie(2).mkv"}, {2, 0, "clip(1)"},     {3, 0, ".x(1)"},    {4, 102416, nullptr},
        {5, 0, "ok.mkv"},       {6, 1624, nullptr},    {7, 1624, nullptr}, {8, 1624, nullptr},
    };
    CLocal *local = CVWX::cv_getModule<CLocal>(6);
    ASSERT_NE(local, nullptr);
    size_t answersSoFar = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // The list's length is taken before each request, so that a refused name can be shown to
        // add no task and a good one exactly one.
        const size_t before = local->GetLocalDownloadTaskList(7).size();
        const std::string address = files.url("/cloud.bin?cloud=" + std::to_string(c.id));
        req("reqNimboDownloadFile:", Value(Array{Value(c.id), Value(address), Value(kSmallSize)}));
        // The answers are not cleared between the cases, so the number waited for goes up by one
        // each time, and back() is then this case's answer.
        ASSERT_TRUE(answered("rspReqNimboDownloadFile:", ++answersSoFar));
        EXPECT_EQ(answers->of("rspReqNimboDownloadFile:").back(), Value(Array{Value(c.result)}))
            << answers->of("rspReqNimboDownloadFile:").back().description();
        const auto list = local->GetLocalDownloadTaskList(7);
        ASSERT_EQ(list.size(), before + (c.name ? 1 : 0));
        if (!c.name) continue;
        EXPECT_EQ(list.back().name, c.name);
        // All tasks show the same picture path, because cloudTask() gives them the same gcid and
        // the path is built from it.
        EXPECT_EQ(list.back().posterPath, std::string(cv_get_temporary_path()) + "CLOUD_Poster/" + kGcidA + ".jpg");
    }
    // The first download runs and nginx sees the member's cookie.
    const uint32_t first = local->GetLocalDownloadTaskList(7).front().taskId;
    ASSERT_TRUE(reach(first, 3));
    // The download folder holds the file under the new name (a finished
    // download may keep its work file name).
    EXPECT_TRUE(egm_test::eventually([&] {
        for (const auto &e : fs::directory_iterator(home + "GDDownload/"))
            if (e.path().filename().string().rfind("movie(2).mkv", 0) == 0) return true;
        return false;
    }));
    // The low 32 bits of 0x190000001 are 0x90000001, which is 2415919105; read as a signed number
    // that is 2415919105 - 4294967296 = -1879048191, the value looked for in the cookie.
    EXPECT_EQ(static_cast<int32_t>(kMemberId & 0xffffffffu), -1879048191);
    const auto lines = test_nginx::log_lines(cookieLog, 1);
    ASSERT_FALSE(lines.empty());
    // The engine's own cookie comes first; the member's ends the line.
    const std::string member = "userid=-1879048191";
    // The subtraction in the next line is unsigned and would wrap round for a line shorter than
    // the cookie, so the length is asserted first.
    ASSERT_GT(lines[0].size(), member.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - member.size()), member) << lines[0];
    // The first place where "userid=" occurs is also the one at the end, so the header carries it
    // just once.
    EXPECT_EQ(lines[0].find("userid="), lines[0].size() - member.size()) << lines[0];

    // An unknown id answers nothing; a short array only logs.
    TraceLogOn log(home + "cloud.log");
    req("reqNimboDownloadFile:", Value(Array{Value(99), Value(files.url("/cloud.bin?u")), Value(1)}));
    // The array needs three elements: the id, the address and the size. This one lacks the size
    // and is turned down with the log line checked below, not with an answer.
    req("reqNimboDownloadFile:", Value(Array{Value(1), Value(files.url("/cloud.bin?s"))}));
    settleAll();
    EXPECT_EQ(answers->of("rspReqNimboDownloadFile:").size(), answersSoFar);
    EXPECT_NE(log.text().find("error:the nsParams is wrong,File:"), std::string::npos) << log.text();
}

// ---- the account requests ----

// The account notifications posted, by name.
class Notifications {
public:
    Notifications() {
        m_token = platform::NotificationCenter::defaultCenter().addObserver("", [this](const std::string &name,
                                                                                        const Value &) {
            // Names outside the account notifications are skipped, so size() and count() are not
            // disturbed by what other parts of the program post.
            if (name.rfind("LMUserManagement", 0) == 0) m_names.push_back(name);
        });
    }
    // The observer's function holds a pointer to this object, so it has to be removed before the
    // object goes, or the next notification would write into a dead vector.
    ~Notifications() { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }
    size_t count(const std::string &name) const { return std::count(m_names.begin(), m_names.end(), name); }
    size_t size() const { return m_names.size(); }

private:
    int m_token = 0;
    std::vector<std::string> m_names;
};

std::string setting(const char *key) {
    // The buffer starts as zeros, so the result is an empty string when nothing is written into
    // it. Settings written as booleans are read here as text, which is why the tests compare with
    // "0" and "1".
    char buffer[256] = {};
    egm_settings_get_str_item(key, buffer);
    return buffer;
}

TEST_F(CloudTest, ALoginFillsTheSharedUserAndALogoutClearsIt) {
    Notifications posted;
    startCloud(R"("nbtasklist_req": [)" + answer(taskList(taskXml(1, "a.mkv"), 9000000000ull, 1000)) +
               R"(], "userinfo": [{"total": 9000000000, "available": 1000}])");
    // Before any login.
    EXPECT_TRUE(get("getNimboSpaceInfo:").isNil());
    const Value before = get("getMemberInfo:");
    // The member array has its full 13 elements even before a login, so a reader can index it at
    // any time as long as the module is there; the values are then simply those of nobody.
    ASSERT_EQ(before.count(), 13u);
    EXPECT_EQ(before.at(5), Value(0));
    EXPECT_EQ(before.at(6), Value(0));
    EXPECT_EQ(get("userId:"), Value("0"));
    EXPECT_EQ(get("isLogined:"), Value(Array{Value(0), Value("")}));

    // A password login through the task manager and the member servers.
    ASSERT_EQ(req("reqLogin:", Value(Array{Value("alice"), Value("secret"), Value(true), Value(true)})), Value(true));
    ASSERT_TRUE(answered("rspLoginResult:"));
    // The answer holds the user id, the result code and a text. The id is the whole 64-bit value,
    // unlike the cookie, which carries its low 32 bits.
    EXPECT_EQ(answers->of("rspLoginResult:")[0],
              Value(Array{Value(static_cast<unsigned long long>(kMemberId)), Value(0), Value("")}));
    EXPECT_EQ(posted.count("LMUserManagementDidLoginSuccessNotification"), 1u);
    EXPECT_EQ(setting("cloud_20111219_save"), "1");
    const Value member = get("getMemberInfo:");
    ASSERT_EQ(member.count(), 13u);
    const auto user = LMDataUser::sharedInstance();
    EXPECT_EQ(user->userID(), kMemberId);
    EXPECT_EQ(member.at(11), Value(static_cast<long long>(kMemberId)));
    EXPECT_EQ(user->userName(), LMString(member.at(1).stringValue()));
    EXPECT_EQ(user->userNickName(), LMString("Alice"));
    EXPECT_EQ(member.at(10), Value("S3SS10N"));
    EXPECT_EQ(user->userSessionID(), LMString("S3SS10N"));
    EXPECT_EQ(user->didorType(), 2);
    EXPECT_EQ(get("isLogined:"), Value(Array{Value(1), Value("alice")}));
    EXPECT_EQ(get("userId:"), Value(std::to_string(kMemberId)));
    EXPECT_EQ(get("getPresetAccountInfo:"),
              Value(Array{Value("alice"), Value("5ebe2294ecd0e0f08eab7690d2a6ee69"), Value(true), Value(true)}));
    // The paid-movie (didor) type is the member's only VIP sign.
    EXPECT_EQ(member.at(7), Value(0));
    EXPECT_EQ(member.at(12), Value(2));
    EXPECT_EQ(get("isVip:"), Value(true));

    // The cloud space, above 4 GiB, once the cloud task list told it; the
    // debug line of the member array hides the session id.
    req("reqNimboTaskList:");
    ASSERT_TRUE(answered("rspRequestNimboTaskList:"));
    // The list's answer does not prove that the space is known, so that is waited for as well. The
    // value 9000000000 is above 4294967296 and would not survive a 32-bit field.
    ASSERT_TRUE(until([] {
        uint64_t total = 0, available = 0;
        return egm_nimbo_get_space(&total, &available) == 0 && total == 9000000000ull;
    }));
    {
        // The log is open for this one call only. The checks for "info = " and "***" show that the
        // line was written, without which the missing session id would prove nothing.
        TraceLogOn log(home + "account.log");
        const Value space = get("getNimboSpaceInfo:");
        EXPECT_EQ(space, Value(Array{Value(9000000000ull), Value(static_cast<unsigned long long>(9000000000ull - 1000))}))
            << space.description();
        const std::string text = log.text();
        EXPECT_NE(text.find("info = "), std::string::npos) << text;
        EXPECT_NE(text.find("***"), std::string::npos) << text;
        EXPECT_EQ(text.find("S3SS10N"), std::string::npos) << text;
    }
    // A login result of code 0, as the user module posts it: the shared
    // user gets the whole 64-bit space.
    answers->clear();
    // The record is passed by address and freed on the receiving side, so it must come from new
    // and must not be touched or deleted here afterwards.
    ASSERT_EQ(cv_protoCallRspRecord_C("rspLoginResult:", new tagLOGIN_RESULT_RECORD{kMemberId, 0, {}}), 1);
    ASSERT_TRUE(answered("rspLoginResult:"));
    EXPECT_EQ(user->userNimboTotalSpace(), 9000000000ull);
    EXPECT_EQ(user->userNimboUsedSpace(), 9000000000ull - 1000);
    EXPECT_EQ(posted.count("LMUserManagementDidLoginSuccessNotification"), 2u);

    // Code 2 (the face picture) and code 1 (a refusal) post the failed
    // notification and leave the shared user as it is.
    user->setUserName(LMString("kept"));
    // Each row gives the event and code passed to the callback and the result code expected in the
    // answer: event 2 with code 0 becomes 2, and event 1 with code -107 becomes 1.
    const struct {
        int32_t event, code, result;
    } others[] = {{2, 0, 2}, {1, -107, 1}};
    for (const auto &o : others) {
        SCOPED_TRACE(o.result);
        answers->clear();
        // The failed notifications are compared with the number before the call, since the
        // recorder lives for the whole test and both rows add to the same count.
        const size_t failedBefore = posted.count("LMUserManagementDidLoginFailedNotification");
        CUser::member_login_callback(o.event, o.code);
        ASSERT_TRUE(answered("rspLoginResult:"));
        EXPECT_EQ(answers->of("rspLoginResult:")[0].at(1), Value(o.result));
        EXPECT_EQ(posted.count("LMUserManagementDidLoginFailedNotification"), failedBefore + 1);
        EXPECT_EQ(user->userName(), LMString("kept"));
        EXPECT_EQ(user->userID(), kMemberId);
    }
    EXPECT_EQ(posted.count("LMUserManagementDidLoginSuccessNotification"), 2u);

    // Logout clears the shared user and posts its notification.
    EXPECT_TRUE(req("logout:").isNil());
    EXPECT_EQ(user->userID(), 0u);
    EXPECT_FALSE(user->userName().has_value());
    EXPECT_EQ(posted.count("LMUserManagementDidLogoutSuccessNotification"), 1u);
    EXPECT_EQ(get("isLogined:"), Value(Array{Value(0), Value("")}));
}

TEST_F(CloudTest, RequestArrays) {
    // The number of elements decides how a request is taken. One is too few and gives nil. Five
    // for a login, or three for a session login, return true and yet start nothing, so the
    // returned value alone does not tell that a login is under way.
    const struct {
        const char *what;
        const char *sel;
        Array param;
        Value result;
        bool logsIn;
        const char *save; // the automatic-login setting after a login
    } cases[] = {
        {"one element", "reqLogin:", {Value("alice")}, Value(), false, nullptr},
        {"five elements", "reqLogin:", {Value("alice"), Value("secret"), Value(true), Value(true), Value(1)},
         Value(true), false, nullptr},
        {"session login with three", "reqSessionLogin:", {Value("S"), Value(7), Value(1)}, Value(true), false, nullptr},
        {"session login with one", "reqSessionLogin:", {Value("S")}, Value(), false, nullptr},
        {"register with one", "reqRegister:", {Value("bob")}, Value(), false, nullptr},
        {"two elements", "reqLogin:", {Value("alice"), Value("secret")}, Value(true), true, "0"},
        {"three elements", "reqLogin:", {Value("alice"), Value("secret"), Value(true)}, Value(true), true, "0"},
        {"four elements", "reqLogin:", {Value("alice"), Value("secret"), Value(false), Value(true)}, Value(true), true,
         "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (CUser *u = CVWX::cv_getModule<CUser>(9)) u->logout();
        // The setting is put to 1 before each case, so that the "0" expected after two or three
        // elements can only have been written by the login itself. Only a fourth element of true
        // leaves "1"; the third has no say in it.
        egm_settings_set_bool_item("cloud_20111219_save", 1);
        answers->clear();
        EXPECT_EQ(req(c.sel, Value(c.param)), c.result);
        if (c.logsIn) {
            ASSERT_TRUE(answered("rspLoginResult:"));
            EXPECT_EQ(answers->of("rspLoginResult:")[0].at(1), Value(0));
            EXPECT_EQ(setting("cloud_20111219_save"), c.save);
        } else {
            // The rows that must not log in get time for a late answer before the lists are found
            // empty; checked at once, they would pass for any request.
            settleAll();
            EXPECT_TRUE(answers->of("rspLoginResult:").empty());
            EXPECT_TRUE(answers->of("rspRegisterResult:").empty());
        }
    }
}

TEST_F(CloudTest, TheVipRecordsArraysAndTheAnswersWithoutTheUserModule) {
    CUser *user = CVWX::cv_getModule<CUser>(9);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(get("isVip:"), Value(false));
    // A VIP document as the pump parses it after its download.
    const std::string path = home + "vip_fixture.xml";
    // The growth figures 5 to 8 all differ, so that two fields read in each other's place would
    // show in the arrays below.
    std::ofstream(path) << "<r><rtn>0</rtn><userId>42</userId><type>1</type><vipLevel>3</vipLevel>"
                           "<isVipYear>1</isVipYear><isVipMobile>1</isVipMobile><growth>5</growth>"
                           "<vipLevelGrowth>6</vipLevelGrowth><vipLevelUpgrade>7</vipLevelUpgrade>"
                           "<vipDailyGrowth>8</vipDailyGrowth><isCvVip>1</isCvVip><cvVipLevel>4</cvVipLevel>"
                           "<isCvVipYear>1</isCvVipYear><extraType>1</extraType><startDate>s</startDate>"
                           "<expireDate>二〇二七</expireDate><currentTime>now</currentTime>"
                           "<growthLevel>g</growthLevel><uiToken>tok</uiToken><extraMsg>欢迎</extraMsg></r>";
    // Parses the file directly, with the user module as the receiver, so no download and no server
    // is needed.
    ASSERT_EQ(CVWX::CDataProxy::getInstance()->parseXML(path.c_str(), {USER_KIND_VIP_INFO, user, nullptr}), 0);
    ASSERT_TRUE(answered("rspMovieVipResult:"));
    // The answer's order, the expiry date and current time only as ASCII.
    EXPECT_EQ(answers->of("rspMovieVipResult:")[0],
              Value(Array{Value(0), Value(42), Value(1), Value(3), Value(1), Value(5), Value(7), Value(6), Value(""),
                          Value("now"), Value(1), Value("tok"), Value("欢迎"), Value(1)}));
    // The getter's order.
    EXPECT_EQ(get("getUserMovieVipInfo"),
              Value(Array{Value(42), Value(1), Value(3), Value(1), Value(1), Value(5), Value(6), Value(7), Value(8),
                          Value(1), Value(4), Value(1), Value("s"), Value("二〇二七"), Value("now"), Value("g")}));
    // A VIP type of 1 alone makes a VIP.
    EXPECT_EQ(get("isVip:"), Value(true));

    // Without the user module: nil everywhere, and the records handed over
    // by address are still freed (the sanitizer build finds a leak).
    CVWX::cv_removeModule(9);
    // One of these selectors has no colon at its end; it is registered that way and has to be
    // asked for in the same form.
    for (const char *sel : {"getPresetAccountInfo:", "getUserMovieVipInfo", "getMemberInfo:", "isLogined:", "isVip:",
                            "userId:"})
        EXPECT_TRUE(get(sel).isNil()) << sel;
    for (const char *sel : {"reqLogin:", "reqSessionLogin:", "reqRegister:", "requestMovieVipInfo:"})
        EXPECT_TRUE(req(sel, Value(Array{Value("a"), Value("b")})).isNil()) << sel;
    answers->clear();
    auto *login = new tagLOGIN_RESULT_RECORD{};
    ASSERT_EQ(cv_protoCallRspRecord_C("rspLoginResult:", login), 1);
    ASSERT_EQ(cv_protoCallRspRecord_C("rspNimboSpaceInfo:", new tagNIMBO_SPACE_RECORD{0, 0, 12}), 1);
    // The recorder does not listen for this selector, so only the accepted call is checked here,
    // and the record's release is left to the sanitizer build.
    ASSERT_EQ(cv_protoCallRspRecord_C("rspMemberLoginEvent:", new tagMEMBER_EVENT_RECORD{0, 0}), 1);
    platform::RunLoop::main().runUntilIdle();
    // Exactly one nil answer is expected for each record: without the module the handlers are
    // still called, so a receiver has to be ready for nil in place of the array.
    EXPECT_EQ(answers->of("rspLoginResult:"), std::vector<Value>{Value()});
    EXPECT_EQ(answers->of("rspNimboSpaceInfo:"), std::vector<Value>{Value()});
}

} // namespace
