// The share page's requests through the protocol centre, with the real share
// and local modules, the engine's LAN search and the task manager. Each PC is
// the fake PC answering the search (its reply names the port of the PC's
// files) and nginx on the same address serving "filelist.xml", the files and,
// open, the pictures under /pic/; a PC with a password asks for it with
// basic authentication as "ipadlumo" (the password file made by openssl
// passwd) and refuses a wrong one with 403, as the PCs do.
#include <cstdio>
#include <set>

#include "download_engine/http_server/lan_search.h"
#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/download_manager.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/CLocal.h"
#include "logic/CShare.h"
#include "logic/tests/catalogue/share_support.h"
#include "test_support/test_nginx.h"

using namespace catalogue_test;

namespace {

// Every test listens to all of these from SetUp on, so an answer that arrives without a request,
// such as that of a remembered password, is recorded too.
const char *const kAnswers[] = {"rspSearchShareHosts:", "rspSearchShareFinished:", "rspCheckSharePass:",
                                "rspShareHostFileList:", "rspGotShareFilePoster:", "rspDownloadShareHostFile:"};

// Pads the number to 40 upper-case hex digits, with one more byte for the terminator: cidOf(300)
// is 37 zeros and then 12C. Different numbers give different content ids, and the tests keep their
// ranges apart.
std::string cidOf(int n) {
    char text[41];
    std::snprintf(text, sizeof text, "%040X", n);
    return text;
}

// A linear congruential generator that wraps at 32 bits and yields bits 16 to 23 of each state.
// The same seed gives the same bytes on each run, so a failed comparison can be repeated.
std::string randomBytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return s;
}

// A file that cannot be opened reads as an empty string, so a missing download or picture shows up
// as a failed comparison and not as an exception.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One shared file of a PC's list.
struct SharedFile {
    std::string name;
    // Also names the picture on the server, as /pic/<cid>.jpg.
    std::string cid;
    std::string path; // on the PC's file server
    // Its length is the size given in the list. Left empty, the file is listed with size 0 and a
    // request for it finds nothing.
    std::string content;
};

// Joins two servers on one address: nginx for the list, files and pictures, and the fake PC for
// the search. The constructor only prepares the nginx directory; start writes the contents, runs
// nginx and then the search's answer, and must succeed before a test searches.
class SharePc {
public:
    // A slow PC sends its files at 16 KiB/s.
    SharePc(std::string ip, std::string peer, std::string password, bool slow = false)
        : m_ip(std::move(ip)), m_peer(std::move(peer)), m_password(std::move(password)), m_slow(slow) {
        // A constructor cannot return the failure, so it is kept here and reported by start.
        m_prepared = m_files.prepare("lumo_share_pc_");
    }
    // Serves the files (a file without content is listed but missing) and
    // starts the file server and the search's answer; false when either
    // does not run.
    bool start(const std::vector<SharedFile> &files) {
        if (!m_prepared) return false;
        // The fields go into the XML as they are, so names and paths used in the tests must not
        // hold characters such as & or <. The addresses in the list already contain the port,
        // although nginx starts only further down, so the port must be settled by prepare.
        std::string list = "<root><total>" + std::to_string(files.size()) + "</total>";
        for (const SharedFile &f : files) {
            list += "<file><name>" + f.name + "</name><cid>" + f.cid + "</cid><size>" +
                    std::to_string(f.content.size()) + "</size><url>" + url(f.path) + "</url><pic>" +
                    url("/pic/" + f.cid + ".jpg") + "</pic></file>";
            // Drops the leading slash, as put takes a path relative to the served directory:
            // "/movies/a.mkv" is stored as "movies/a.mkv". Each path therefore has to begin with a
            // slash.
            if (!f.content.empty()) m_files.put(f.path.substr(1), f.content);
            m_files.put("pic/" + f.cid + ".jpg", "picture of " + f.name);
        }
        m_files.put("filelist.xml", list + "</root>");
        // nginx picks the longest matching prefix, so /pic/ wins over / and stays free of the
        // password and the rate limit set there. The format named share is defined in the http
        // block below.
        std::string lines = "  access_log " + m_files.dir() + "/access.log share;\n"
                            "  location /pic/ { }\n"
                            "  location @refused { return 403; }\n";
        lines += "  location / {";
        if (m_slow) lines += " limit_rate 16k;";
        if (!m_password.empty()) {
            if (!writePasswordFile()) return false;
            // The = makes the reply take the status of @refused, so a wrong or absent password
            // ends in 403 where nginx would send 401.
            lines += " auth_basic \"share\"; auth_basic_user_file " + m_files.dir() +
                     "/users; error_page 401 = @refused;";
        }
        lines += " }\n";
        // A log_format is only allowed at http level, hence apart from the server's lines.
        // logged() relies on this order of user, address and status.
        const std::string http = std::string(test_nginx::kBinaryTypes) +
                                 " log_format share '$remote_user $request_uri $status';\n";
        if (!m_files.start(lines, {"127.0.0.1", m_ip}, http)) return false;
        // Comes after nginx, since the search may answer as soon as this object exists and its
        // reply sends clients to the nginx port. The password flag in the reply is 1 or 0. The
        // fake PC's own password and list stay empty because nginx serves the files.
        m_search = std::make_unique<FakePc>(m_ip, replyOf("PC " + m_peer, m_peer, m_ip, m_password.empty() ? 0 : 1,
                                                          m_files.port()),
                                            "", "<root/>");
        return m_search->ready();
    }
    std::string url(const std::string &path) const {
        return "http://" + m_ip + ":" + std::to_string(m_files.port()) + path;
    }
    // Whether the file server's log ("user path status" per request) has a
    // line that begins so.
    bool logged(const std::string &begin) const {
        // The same check is handed to log_lines as its condition and then applied to the lines it
        // returns, so the verdict rests on what was finally read.
        const auto has = [&](const std::vector<std::string> &all) {
            for (const std::string &l : all)
                if (l.rfind(begin, 0) == 0) return true;
            return false;
        };
        return has(test_nginx::log_lines(m_files.dir() + "/access.log", has));
    }
    std::string log() const { return readFile(m_files.dir() + "/access.log"); }
    // Takes the path with its leading slash; nginx keeps running and answers 404 for it from then
    // on.
    void remove(const std::string &path) const { std::filesystem::remove(m_files.www() + path); }
    const std::string &ip() const { return m_ip; }

private:
    // Gives openssl the password through a file, so characters such as @ or : never pass through
    // the shell. False when openssl cannot be run or prints anything but an apr1 hash.
    bool writePasswordFile() {
        const std::string plain = m_files.dir() + "/plain";
        // The temporary stream is closed at the end of this statement, so the password is on disk
        // before openssl reads it.
        std::ofstream(plain, std::ios::binary) << m_password;
        FILE *p = popen(("openssl passwd -apr1 -in " + plain).c_str(), "r");
        if (!p) return false;
        char hash[256] = {};
        const bool read = std::fgets(hash, sizeof hash, p) != nullptr;
        pclose(p);
        std::filesystem::remove(plain);
        if (!read || std::string(hash).rfind("$apr1$", 0) != 0) return false;
        // The hash still has the newline that fgets kept, which ends the line of the password
        // file.
        std::ofstream(m_files.dir() + "/users") << "ipadlumo:" << hash;
        return true;
    }

    std::string m_ip, m_peer, m_password;
    bool m_slow = false;
    test_nginx::Server m_files;
    bool m_prepared = false;
    // Declared after m_files and so destroyed before it: the PC stops answering searches while its
    // file server still runs.
    std::unique_ptr<FakePc> m_search;
};

// Each test takes a subnet number of its own, starts its PCs, searches, and opens a host before
// asking for its files. Module 4 is the share module and module 6 the local one.
class ShareRequests : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
        // looked for here before going on.
        if (HasFatalFailure()) return;
        listenTo(std::vector<std::string>(std::begin(kAnswers), std::end(kAnswers)));
        // subnetSource reads g_subnet when it is called, so setting it here is early enough even
        // though the test picks its subnet later, through useSubnet. That must happen before the
        // first search.
        lan_search_set_local_address_source(&subnetSource);
        ASSERT_TRUE(CVWX::cv_loadModule(4));
        ASSERT_TRUE(CVWX::cv_loadModule(6));
    }
    void TearDown() override {
        // The search is stopped before its address source is taken away. The module can be missing
        // when SetUp gave up early.
        if (CShare *s = CVWX::cv_getModule<CShare>(4)) s->stopSearchShareHosts();
        lan_search_set_local_address_source(nullptr);
        CatalogueTest::TearDown();
    }
    static CShare *share() { return CVWX::cv_getModule<CShare>(4); }
    static CLocal *local() { return CVWX::cv_getModule<CLocal>(6); }
    // Returns the base address of a /29 and makes it the one searched. Host 1 is reported as the
    // device itself, which leaves 2 to 6 for the PCs.
    static uint32_t useSubnet(int n) {
        g_subnet = testSubnet(n);
        return g_subnet;
    }

    // A request, then the next answer of sel.
    Value answerTo(const char *request, const Value &param, const std::string &sel) {
        // Counted before the request, so an answer given during the call itself is not missed.
        // With two earlier answers it waits for the third and returns index 2, never an old one.
        const size_t before = screen().count(sel);
        call(request, param);
        if (!waitFor(sel, before + 1)) return Value("no answer");
        return screen().of(sel)[before];
    }
    bool search(size_t hosts) {
        const size_t before = screen().count("rspSearchShareFinished:");
        call("reqSearchShareHost:", Value());
        // The finish message alone is not enough: the host list may still be filling, so the main
        // loop runs on until it has exactly the expected number.
        return waitFor("rspSearchShareFinished:", before + 1) &&
               mainLoopUntil([&] { return share()->getShareHosts().size() == hosts; });
    }
    // The answer is address, password, error code and text; the tests read the code with at(2),
    // where 0 means opened.
    Value open(const SharePc &pc, const std::string &password) {
        return answerTo("reqConnectToShareHost:", Value(Array{Value(pc.ip()), Value(password)}), "rspCheckSharePass:");
    }
    // The answer comes back directly, as address, content id, result and text, or nil when the
    // host or file is not found.
    static Value download(const SharePc &pc, const SharedFile &f) {
        return get("getDownloadShareHostFile:", Value(Array{Value(pc.ip()), Value(f.cid), Value(f.name)}));
    }
    // The PC-share list's record of a content id.
    static const _LOCAL_DOWNLOAD_TASK_INFO *listed(const std::string &cid,
                                                   std::vector<_LOCAL_DOWNLOAD_TASK_INFO> &list) {
        // The list belongs to the caller because the returned pointer points into it; the record
        // is valid only while that list lives unchanged. The 6 here selects a task list and is not
        // the module number.
        list = local()->GetLocalDownloadTaskList(6);
        for (const auto &r : list)
            if (r.cid == cid) return &r;
        return nullptr;
    }
    static uint32_t stateOf(uint32_t task) {
        t_egm_task_info info{};
        // 99 stands for a query that failed. It differs from the success state, so a wait goes on
        // until its time is up and the message then shows 99.
        return egm_get_task_download_info(task, &info) == 0 ? info.state : 99u;
    }
    static std::string downloads() { return std::string(cv_get_home_path()) + "GDDownload/"; }
};

// The steps build on each other: the remembered password opens the host, a wrong one forgets it,
// the right one restores it for the list and picture, and the removed list closes the host again.
TEST_F(ShareRequests, FindingOpeningAndRefreshingHosts) {
    const uint32_t subnet = useSubnet(10);
    const std::vector<SharedFile> files = {{"a.mkv", cidOf(1), "/movies/a.mkv", "matroska a"},
                                           {"b.mkv", cidOf(2), "/movies/b.mkv", "matroska b"}};
    SharePc openPc(at(subnet, 2), "PCOPEN", "");
    SharePc locked(at(subnet, 3), "PCLOCK", "secret");
    ASSERT_TRUE(openPc.start(files) && locked.start(files)) << "a PC's servers did not start";
    // The locked PC's password is remembered from an earlier visit.
    ASSERT_EQ(CShare::passwordRecords().addUniqueRecordLast(_CheckPassRecord("PCLOCK", "secret")), 0);

    // The open PC is shown at once; the locked one is opened with the
    // remembered password and reaches the page through rspCheckSharePass:.
    ASSERT_TRUE(search(2));
    ASSERT_TRUE(waitFor("rspCheckSharePass:"));
    settle();
    // The two hosts may answer in either order, so the answers are compared as an unordered set of
    // descriptions. The open PC's carries its address; the locked PC's is nil.
    const auto found = screen().of("rspSearchShareHosts:");
    EXPECT_EQ(std::multiset<std::string>({found.at(0).description(), found.at(1).description()}),
              std::multiset<std::string>({Value(Array{Value(openPc.ip())}).description(), Value().description()}));
    // An opening by the remembered password answers with the address alone, unlike the four values
    // that answer the page's own request below.
    EXPECT_EQ(screen().of("rspCheckSharePass:"), std::vector<Value>{Value(Array{Value(locked.ip())})});
    // The third value follows the password: 0 for a PC without one, 2 for a locked PC that was
    // opened, and 1, further down, for one that needs its password again.
    EXPECT_EQ(get("getShareHostInfo:", Value(locked.ip())), Value(Array{Value("PC PCLOCK"), Value("secret"), Value(2), Value(2)}));
    EXPECT_EQ(get("getShareHostInfo:", Value(openPc.ip())), Value(Array{Value("PC PCOPEN"), Value(""), Value(0), Value(2)}));
    EXPECT_EQ(get("getShareHostInfo:", Value("10.1.2.3")), Value(Array{}));

    // A wrong password: 403, "密码错误", and the remembered one forgotten.
    EXPECT_EQ(open(locked, "wrong"), Value(Array{Value(locked.ip()), Value("wrong"), Value(403), Value("密码错误")}));
    EXPECT_EQ(share()->getRecordPassword(locked.ip()), -1);
    EXPECT_EQ(open(locked, "secret"), Value(Array{Value(locked.ip()), Value("secret"), Value(0), Value("")}));

    // The refresh lists the files; the getters read them.
    EXPECT_EQ(answerTo("reqShareHostFileList:", Value(Array{Value(locked.ip()), Value("secret")}), "rspShareHostFileList:"),
              Value(Array{Value(locked.ip()), Value(Array{Value(cidOf(1)), Value("a.mkv"), Value(cidOf(2)), Value("b.mkv")}),
                          Value(0), Value("")}));
    EXPECT_EQ(get("getShareHostFileListCID:", Value(locked.ip())), Value(Array{Value(cidOf(1)), Value(cidOf(2))}));
    EXPECT_EQ(get("getShareHostFileListNameAndCID:", Value(locked.ip())),
              Value(Array{Value(Array{Value(cidOf(1)), Value("a.mkv")}), Value(Array{Value(cidOf(2)), Value("b.mkv")})}));
    EXPECT_EQ(get("getShareHostFileListCID:", Value("10.1.2.3")), Value(Array{}));
    // The first value is the picture's path, empty until the picture has been fetched. The size 10
    // is the length of "matroska b".
    EXPECT_EQ(get("getShareHostFileInfo:", Value(Array{Value(locked.ip()), Value(cidOf(2))})),
              Value(Array{Value(""), Value("b.mkv"), Value(10), Value(0)}));
    // An unknown file gives nil, whereas an unknown host above gives an empty array.
    EXPECT_TRUE(get("getShareHostFileInfo:", Value(Array{Value(locked.ip()), Value(cidOf(9))})).isNil());
    EXPECT_EQ(get("getFileStatusByFileCID:", Value(cidOf(1))), Value(0));

    // The picture, fetched open, then the path in the file's information.
    const Value poster = answerTo("reqDownloadShareHostFilePicture:", Value(Array{Value(locked.ip()), Value(cidOf(1))}),
                                  "rspGotShareFilePoster:");
    ASSERT_TRUE(poster.isArray() && poster.count() == 5) << poster.description();
    EXPECT_EQ(poster.at(0), Value(locked.ip()));
    EXPECT_EQ(poster.at(1), Value(cidOf(1)));
    EXPECT_EQ(readFile(poster.at(2).stringValue()), "picture of a.mkv");
    EXPECT_EQ(poster.at(3), Value(0));
    EXPECT_EQ(poster.at(4), Value(""));
    EXPECT_EQ(get("getShareHostFileInfo:", Value(Array{Value(locked.ip()), Value(cidOf(1))})).at(0), poster.at(2));
    EXPECT_EQ(get("playShareHostFile:", Value(Array{Value(locked.ip()), Value(cidOf(1))})),
              Value("http://ipadlumo:secret@" + locked.url("/movies/a.mkv").substr(7)));

    // A refresh that fails: its text, and the host asks for its password again.
    locked.remove("/filelist.xml");
    EXPECT_EQ(answerTo("reqShareHostFileList:", Value(Array{Value(locked.ip()), Value("secret")}), "rspShareHostFileList:"),
              Value(Array{Value(locked.ip()), Value(Array{}), Value(404), Value("刷新主机共享文件列表失败")}));
    EXPECT_EQ(get("getShareHostInfo:", Value(locked.ip())), Value(Array{Value("PC PCLOCK"), Value(""), Value(1), Value(2)}));

    // Stopping the search says so on the standard output.
    testing::internal::CaptureStdout();
    call("stopSearchShareHost:", Value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stopSearchShareHost \n");
    call("clearShareHost:", Value());
    EXPECT_TRUE(share()->getShareHosts().empty());
}

// Characters that would end or split the user part of an address must be percent-encoded, the
// percent sign included: "100%" becomes "100%25". The address is read back from the created task,
// so the text the engine got is what is compared.
TEST_F(ShareRequests, TheDownloadAddressCarriesThePasswordEncoded) {
    const uint32_t subnet = useSubnet(11);
    const struct {
        const char *password;
        const char *encoded;
    } cases[] = {
        {"plain", "plain"},   {"a@b", "a%40b"}, {"a:b", "a%3Ab"},          {"a/b", "a%2Fb"},
        {"a#b", "a%23b"},     {"a?b", "a%3Fb"}, {"100%", "100%25"},        {"@:/#?%", "%40%3A%2F%23%3F%25"},
    };
    std::vector<SharedFile> files;
    for (size_t i = 0; i < std::size(cases); ++i)
        files.push_back({"f" + std::to_string(i) + ".mkv", cidOf(100 + static_cast<int>(i)),
                         "/d/f" + std::to_string(i) + ".mkv", ""});
    // A PC without a password takes any: each case opens it with its own.
    SharePc pc(at(subnet, 2), "PCADDR", "");
    ASSERT_TRUE(pc.start(files));
    ASSERT_TRUE(search(1));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].password);
        ASSERT_EQ(open(pc, cases[i].password).at(2), Value(0));
        EXPECT_EQ(download(pc, files[i]), Value(Array{Value(pc.ip()), Value(files[i].cid), Value(0), Value("")}));
        std::vector<_LOCAL_DOWNLOAD_TASK_INFO> list;
        const auto *record = listed(files[i].cid, list);
        ASSERT_NE(record, nullptr);
        const char *address = egm_get_task_url(record->taskId);
        ASSERT_NE(address, nullptr);
        const std::string host = pc.url("").substr(7);
        EXPECT_EQ(std::string(address), "http://ipadlumo:" + std::string(cases[i].encoded) + "@" + host + files[i].path);
        local()->RemoveLocalTask(6, record->nodeId, 0);
    }
    // A host or file that is not there, or a file named otherwise: nil.
    EXPECT_TRUE(get("getDownloadShareHostFile:", Value(Array{Value("10.1.2.3"), Value(files[0].cid), Value("f0.mkv")})).isNil());
    // f1.mkv is in the list but under another content id, so id and name must belong to the same
    // file.
    EXPECT_TRUE(get("getDownloadShareHostFile:", Value(Array{Value(pc.ip()), Value(files[0].cid), Value("f1.mkv")})).isNil());
}

TEST_F(ShareRequests, AFileOfAHostWithAPasswordDownloadsWhole) {
    const uint32_t subnet = useSubnet(12);
    // 300 KiB of fixed pseudo-random bytes, so a lost, repeated or misplaced part would show. The
    // password has @ and :, which must survive the encoding in the address and the decoding on the
    // way to nginx.
    const SharedFile file{"clip.mkv", cidOf(200), "/movies/clip.mkv", randomBytes(300 * 1024, 7)};
    SharePc pc(at(subnet, 2), "PCDOWN", "p@ss:wd");
    ASSERT_TRUE(pc.start({file}));
    ASSERT_TRUE(search(1));
    ASSERT_EQ(open(pc, "p@ss:wd").at(2), Value(0));
    EXPECT_EQ(download(pc, file), Value(Array{Value(pc.ip()), Value(file.cid), Value(0), Value("")}));
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> list;
    const auto *record = listed(file.cid, list);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "clip.mkv");
    const uint32_t task = record->taskId;
    ASSERT_TRUE(mainLoopUntil([&] { return stateOf(task) == EGM_STATE_SUCCESS; }, std::chrono::seconds(60)))
        << stateOf(task);
    // Compared inside EXPECT_TRUE so that a failure does not print hundreds of kilobytes of binary
    // data.
    EXPECT_TRUE(readFile(downloads() + "clip.mkv") == file.content);
    EXPECT_TRUE(pc.logged("ipadlumo /movies/clip.mkv 200"));
    // The same query gives 0 for a file never downloaded, as in the first test.
    EXPECT_EQ(get("getFileStatusByFileCID:", Value(file.cid)), Value(1));
    local()->RemoveLocalTask(6, record->nodeId, 0);
}

TEST_F(ShareRequests, ANameTakenOnTheDeviceIsNumbered) {
    const uint32_t subnet = useSubnet(13);
    // Names that tasks already write into the download folder.
    std::vector<uint32_t> writers;
    // Occupies a name with a paused task, so nothing is fetched from the address. The count of
    // writers makes each address different, and the strings behind the pointers live until the
    // task is created. The assertion leaves only this lambda, not the test.
    const auto take = [&](const std::string &name) {
        t_egm_create_task t{};
        const std::string address = "http://127.0.0.1:9/" + std::to_string(writers.size()) + ".bin";
        t.type = EGM_TASK_URL;
        t.url = address.c_str();
        t.url_len = static_cast<uint32_t>(address.size());
        t.file_name = name.c_str();
        t.file_name_len = static_cast<uint32_t>(name.size());
        t.create_paused = 1;
        uint32_t id = 0;
        ASSERT_EQ(egm_create_task(&t, &id), 0) << name;
        writers.push_back(id);
    };
    // The number goes before the last extension: with a.b.mkv and (1) to (4) taken, the next is
    // a.b(5).mkv. A name without an extension gets it at the end, and so does .x, whose leading
    // dot does not start an extension. A null added means that no task may appear.
    const struct {
        const char *name;
        std::vector<std::string> taken;
        int result;
        const char *added;
    } cases[] = {
        {"a.b.mkv", {"a.b.mkv", "a.b(1).mkv", "a.b(2).mkv", "a.b(3).mkv", "a.b(4).mkv"}, 0, "a.b(5).mkv"},
        {"movie", {"movie"}, 0, "movie(1)"},
        {".x", {".x"}, 0, ".x(1)"},
        {"free.mkv", {}, 0, "free.mkv"},
        {"full.mkv", {"full.mkv"}, 102416, nullptr},
    };
    std::vector<SharedFile> files;
    for (size_t i = 0; i < std::size(cases); ++i)
        files.push_back({cases[i].name, cidOf(300 + static_cast<int>(i)), "/n/" + std::to_string(i), ""});
    for (const auto &c : cases)
        for (const std::string &n : c.taken) take(n);
    // With full.mkv itself this takes the plain name and all numbers up to 99, which is where the
    // search for a free name gives up with 102416.
    for (int n = 1; n <= 99; ++n) take("full(" + std::to_string(n) + ").mkv");
    SharePc pc(at(subnet, 2), "PCNAME", "");
    ASSERT_TRUE(pc.start(files));
    ASSERT_TRUE(search(1));
    ASSERT_EQ(open(pc, "").at(2), Value(0));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(download(pc, files[i]),
                  Value(Array{Value(pc.ip()), Value(files[i].cid), Value(cases[i].result), Value("")}));
        std::vector<_LOCAL_DOWNLOAD_TASK_INFO> list;
        const auto *record = listed(files[i].cid, list);
        if (!cases[i].added) {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->name, cases[i].added);
        local()->RemoveLocalTask(6, record->nodeId, 0);
    }
    // These tasks were made directly in the engine, so they are destroyed there and not through
    // the local module.
    for (uint32_t id : writers) egm_destroy_task(id, 1);
}

TEST_F(ShareRequests, AFileWhoseTaskExistsGetsTheHostAsAFurtherSource) {
    const uint32_t subnet = useSubnet(14);
    // At 16 KiB/s the slow PC needs about ten seconds for 160 KiB: long enough for the second
    // request to meet a running task, and well within the 60 seconds allowed below.
    const std::string content = randomBytes(160 * 1024, 11);
    // Both PCs have the file; the first sends it slowly, so that its task
    // still runs when the second PC's address is added to it.
    SharePc slow(at(subnet, 2), "PCSLOW", "", true);
    SharePc has(at(subnet, 3), "PCHAS", "pw");
    // Content id, name and bytes are the same on both PCs, so parts from either source fit into
    // one file.
    ASSERT_TRUE(slow.start({{"same.mkv", cidOf(400), "/v/same.mkv", content}}));
    ASSERT_TRUE(has.start({{"same.mkv", cidOf(400), "/v/same.mkv", content}}));
    ASSERT_TRUE(search(2));
    ASSERT_EQ(open(slow, "").at(2), Value(0));
    ASSERT_EQ(open(has, "pw").at(2), Value(0));
    const SharedFile file{"same.mkv", cidOf(400), "/v/same.mkv", content};
    EXPECT_EQ(download(slow, file).at(2), Value(0));
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> list;
    const auto *record = listed(file.cid, list);
    ASSERT_NE(record, nullptr);
    const uint32_t task = record->taskId;
    const uint32_t node = record->nodeId;

    testing::internal::CaptureStdout();
    const Value again = download(has, file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "任务已经存在\n");
    // 102409 reports that the task exists already. The list still has one entry afterwards, so the
    // second host made no record of its own.
    EXPECT_EQ(again, Value(Array{Value(has.ip()), Value(file.cid), Value(102409), Value("")}));
    EXPECT_EQ(local()->GetLocalDownloadTaskList(6).size(), 1u);
    // The running task took the further source and goes on to the end.
    ASSERT_TRUE(mainLoopUntil([&] { return stateOf(task) == EGM_STATE_SUCCESS; }, std::chrono::seconds(60)))
        << stateOf(task) << "\n" << slow.log();
    EXPECT_TRUE(readFile(downloads() + "same.mkv") == content);
    local()->RemoveLocalTask(6, node, 0);
}

// A text of a record that is not UTF-8 reaches the page as one blank, and
// the application log names the field; a missing argument is logged too.
TEST_F(ShareRequests, TextsThatAreNotUtf8AndMissingArguments) {
    const std::string logPath = std::string(cv_get_home_path()) + "share_errors.log";
    CVLM_enbleLog(1);
    CVLM_logInit(logPath.c_str());
    CVLM_logSetFlags(CVLM_LOG_FILE | CVLM_LOG_ERROR);
    CVLM_logSetModule(8);
    // Neither byte can occur in UTF-8, so any conversion of this text has to fail.
    const std::string bad = "\xff\xfe";

    auto *host = new _ShareHostType;
    host->ip = bad;
    ASSERT_EQ(cv_protoCallRspRecord_C("rspSearchShareHosts:", host), 1);
    auto *pass = new _RequestFileList;
    pass->kind = 1;
    // Copies the eight characters without a terminator, so the text ends correctly only if the
    // rest of the field is zero. The same holds for the other fixed-size fields filled below.
    std::memcpy(pass->ip, "10.0.0.9", 8);
    std::memcpy(pass->password, bad.data(), bad.size());
    ASSERT_EQ(cv_protoCallRspRecord_C("rspCheckSharePass:", pass), 1);
    auto *poster = new _RequestPosterType;
    std::memcpy(poster->ip, "10.0.0.9", 8);
    std::memcpy(poster->cid, bad.data(), bad.size());
    ASSERT_EQ(cv_protoCallRspRecord_C("rspGotShareFilePoster:", poster), 1);
    auto *answer = new _ShareDownloadAnswer;
    answer->result = 10;
    answer->error = 10;
    std::memcpy(answer->ip, "10.0.0.9", 8);
    std::memcpy(answer->fileId, bad.data(), bad.size());
    ASSERT_EQ(cv_protoCallRspRecord_C("rspDownloadShareHostFile:", answer), 1);
    // Lets the answers reach the page before they are compared; each keeps its shape, with the bad
    // text alone replaced by a blank.
    settle();
    EXPECT_EQ(screen().of("rspSearchShareHosts:"), std::vector<Value>{Value(Array{Value(" ")})});
    EXPECT_EQ(screen().of("rspCheckSharePass:"),
              std::vector<Value>{Value(Array{Value("10.0.0.9"), Value(" "), Value(0), Value("")})});
    EXPECT_EQ(screen().of("rspGotShareFilePoster:"),
              std::vector<Value>{Value(Array{Value("10.0.0.9"), Value(" "), Value(""), Value(0), Value("")})});
    EXPECT_EQ(screen().of("rspDownloadShareHostFile:"),
              std::vector<Value>{Value(Array{Value("10.0.0.9"), Value(" "), Value(10), Value("创建共享任务失败")})});

    EXPECT_TRUE(get("getShareHostInfo:", Value()).isNil());
    // Two arguments where three are needed: the call returns nil and logs the same message as for
    // no argument at all.
    EXPECT_TRUE(get("getDownloadShareHostFile:", Value(Array{Value("10.0.0.9"), Value("cid")})).isNil());
    call("reqConnectToShareHost:", Value());
    // The log is closed before it is read back, and logging is switched off again for the tests
    // that follow.
    CVLM_logClose();
    CVLM_enbleLog(0);

    const std::string log = readFile(logPath);
    // Each expected text stops at "line:", so the check does not depend on the line number that
    // comes after it.
    for (const char *line :
         {"error:the hostIp is nil,File:LMProtoCenter+Share.cpp,fuction:rspSearchShareHosts,line:",
          "error:the hostPass is nil,File:LMProtoCenter+Share.cpp,fuction:rspCheckSharePass,line:",
          "error:the fileCID is nil,File:LMProtoCenter+Share.cpp,fuction:rspGotShareFilePoster,line:",
          "error:the fileId is nil,File:LMProtoCenter+Share.cpp,fuction:rspDownloadShareHostFile,line:",
          "error:the nsParams is nil,File:LMProtoCenter+Share.cpp,fuction:getShareHostInfo,line:",
          "error:the nsParams is nil,File:LMProtoCenter+Share.cpp,fuction:getDownloadShareHostFile,line:",
          "error:the nsParams is nil,File:LMProtoCenter+Share.cpp,fuction:reqConnectToShareHost,line:"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

} // namespace
