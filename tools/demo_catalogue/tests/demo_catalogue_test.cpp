// The demo catalogue service as users and the screens meet it: its routes
// (status, type, what the answer holds), conditional requests and ranges
// asked with curl, every document of its tree parsed by the runtime's XML
// parser, statistics logged, and the media make_media.sh made, checked
// with ffprobe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include <gtest/gtest.h>

#include "platform/net/xml_parser.h"

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command, giving its standard output.
std::string capture(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class Service {
public:
    explicit Service(const std::string &reportLog, const std::string &accounts = "") {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            if (accounts.empty())
                execl("/usr/bin/python3", "/usr/bin/python3", LUMO_SOURCE_DIR "/tools/demo_catalogue/serve.py", "--media",
                      LUMO_DEMO_MEDIA_DIR, "--report-log", reportLog.c_str(), static_cast<char *>(nullptr));
            else
                execl("/usr/bin/python3", "/usr/bin/python3", LUMO_SOURCE_DIR "/tools/demo_catalogue/serve.py", "--media",
                      LUMO_DEMO_MEDIA_DIR, "--report-log", reportLog.c_str(), "--accounts", accounts.c_str(),
                      static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The first line is the port; bounded by the child's life.
        FILE *f = fdopen(out[0], "r");
        char line[64] = {0};
        if (f && fgets(line, sizeof line, f)) port_ = std::atoi(line);
        if (f) fclose(f);
    }
    ~Service() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

struct Answer {
    int status = 0;
    std::string type, body, headers;
};

Answer curl(const std::string &args) {
    const std::string dir = capture("mktemp -d /tmp/lumo-demo-XXXXXX | tr -d '\\n'");
    const std::string cmd = "curl -s --max-time 20 --path-as-is -D " + dir + "/h -o " + dir + "/b -w '%{http_code} %{content_type}' " + args;
    std::istringstream out(capture(cmd));
    Answer a;
    out >> a.status;
    std::getline(out, a.type);
    if (!a.type.empty() && a.type[0] == ' ') a.type.erase(0, 1);
    a.body = readFile(dir + "/b");
    a.headers = readFile(dir + "/h");
    std::filesystem::remove_all(dir);
    return a;
}

class Elements : public platform::Object, public platform::XMLParserDelegate {
public:
    std::vector<std::string> names;
    void parser_didStartElement(platform::XMLParser &, const std::string &name,
                                const std::map<std::string, std::string> &) override {
        names.push_back(name);
    }
    bool respondsTo(platform::Selector) const override { return true; }
};

class DemoCatalogue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reportLog_ = "/tmp/lumo-demo-report-" + std::to_string(getpid()) + ".log";
        service_ = new Service(reportLog_);
    }
    static void TearDownTestSuite() {
        delete service_;
        std::remove(reportLog_.c_str());
    }
    static Service *service_;
    static std::string reportLog_;
};
Service *DemoCatalogue::service_ = nullptr;
std::string DemoCatalogue::reportLog_;

TEST_F(DemoCatalogue, RoutesAnswerWithTheirStatusTypeAndContent) {
    ASSERT_GT(service_->port(), 0) << "the service did not start";
    const std::string self = "http://127.0.0.1:" + std::to_string(service_->port());
    struct Case {
        std::string path;
        int status;
        std::string type, holds;
    } cases[] = {
        {"/host.xml", 200, "text/xml; charset=utf-8", "<"},
        {"/xml3_7/app_config.xml", 200, "text/xml; charset=utf-8", "<"},
        {"/detail/1001.xml", 200, "text/xml; charset=utf-8", self},
        {"/xml4_16/main_frame.xml", 200, "text/xml; charset=utf-8", "movie"},
        {"/channel/movie/", 200, "text/xml; charset=utf-8", "<"},
        {"/list/movie/ver,3/page,2/", 200, "text/xml; charset=utf-8", "<"},
        {"/detail/1002.xml", 200, "text/xml; charset=utf-8", "<"},
        // The made poster in place of the logic tests' 4x4 stand-in.
        {"/pic/1001.jpg", 200, "image/jpeg", "\xff\xd8"},
        {"/pic/tab_movie.png", 200, "image/png", "PNG"},
        {"/media/posters/1001.jpg", 200, "image/jpeg", "\xff\xd8"},
        {"/media/icons/movie_s.png", 200, "image/png", "PNG"},
        {"/media/titles/1001.srt", 200, "text/plain; charset=utf-8", "示例字幕"},
        {"/media/../CMakeCache.txt", 404, "", ""},
        {"/media/titles/9999_1.mp4", 404, "", ""},
        {"/no/such/document.xml", 404, "", ""},
        // What a user of the demo meets beyond the tests' documents.
        {"/channel/dyy/ver,3/", 200, "text/xml; charset=utf-8", self + "/list/dyy</url_query>"},
        {"/list/mtv/order,hot/page,1/ver,3/", 200, "text/xml; charset=utf-8", self + "/media/posters/2013.jpg"},
        {"/detail/2001.xml", 200, "text/xml; charset=utf-8", self + "/episode/2001.xml"},
        // The channel pages' routes: dyy's second page, mtv's empty and missing choices.
        {"/list/dyy/area,all/order,new/page,2/ver,3/", 200, "text/xml; charset=utf-8", self + "/detail/2031.xml"},
        {"/list/dyy/area,all/order,new/page,1/ver,3/", 200, "text/xml; charset=utf-8", "total_count=\"31\""},
        {"/list/mtv/area,mainland/order,hot/page,1/ver,3/", 200, "text/xml; charset=utf-8", "total_count=\"0\""},
        {"/list/mtv/area,west/order,hot/page,1/ver,3/", 404, "", ""},
        {"/detail/2031.xml", 200, "text/xml; charset=utf-8", self + "/episode/2031.xml"},
        {"/media/posters/2031_wide.jpg", 200, "image/jpeg", "\xff\xd8"},
        {"/episode/2002.xml", 200, "text/xml; charset=utf-8", self + "/media/titles/1002_3.mp4"},
        {"/check_version/prouct_id,3/ver,1.0/", 200, "text/xml; charset=utf-8", "<latest_version>"},
        {"/country/ip.js", 200, "application/javascript", "=1;"},
        {"/help/", 200, "text/html; charset=utf-8", self + "/help/playback.html"},
        {"/web/ad.html", 200, "text/html; charset=utf-8",
         "playergale://http//127.0.0.1:" + std::to_string(service_->port()) + "/media/titles/1001_2.mp4///"},
        {"/push/register?appname=iPad&version=1.0&devicetoken=0123abcd", 200, "text/plain; charset=utf-8", "ok"},
        // The made loading animation in place of the tree's stand-in.
        {"/image/loading.gif", 200, "image/gif", "GIF89a"},
        // The launch advertisements' addresses: the advertising page, the help page.
        {"/ad/winter", 200, "text/html; charset=utf-8", "playergale://"},
        {"/ad/spring", 200, "text/html; charset=utf-8", self + "/help/playback.html"},
        {"/query?userid=1&size=20", 200, "application/json", "\"code\": 1"},
        // The older documents' media addresses play the made titles.
        {"/media/1002/1/2.mp4", 200, "video/mp4", "ftyp"},
        {"/media/1004/0/4.mp4", 200, "video/mp4", "ftyp"},
    };
    for (const Case &c : cases) {
        const Answer a = curl("'" + service_->url(c.path) + "'");
        EXPECT_EQ(a.status, c.status) << c.path;
        EXPECT_EQ(a.type, c.type) << c.path;
        EXPECT_NE(a.body.find(c.holds), std::string::npos) << c.path;
        EXPECT_EQ(a.body.find("{{host:"), std::string::npos) << c.path;
    }
}

TEST_F(DemoCatalogue, TheLaunchListAnswersItsDatedHostUnderLocalhostAndAKnobServesThePlayingOne) {
    ASSERT_GT(service_->port(), 0);
    const std::string port = std::to_string(service_->port());
    const std::string today = capture("date +%Y%m%d | tr -d '\\n'");
    const std::string ask = "'" + service_->url("/adlistrequest?positionid=1449&ver=1") + "'";
    // Today's dated name of the application's "adlist.localhost".
    Answer a = curl("-H 'Host: " + today + ".adlist.localhost:" + port + "' " + ask);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("/ad/winter"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("/ad/spring"), std::string::npos) << a.body;
    // Another day's name, or no name, is not the launch list.
    for (const std::string &host : {"19990101.adlist.localhost:" + port, "127.0.0.1:" + port}) {
        a = curl("-H 'Host: " + host + "' " + ask);
        EXPECT_EQ(a.body.find("/ad/winter"), std::string::npos) << host;
    }
    // The knobbed list ends with a playing advertisement of a demo title.
    const Answer set = curl("-X POST -d '{\"match\": \"positionid=1449\", \"file\": \"scenarios/launch_ads_play.xml\"}' '" +
                            service_->url("/_ctl/knob") + "'");
    ASSERT_EQ(set.status, 200);
    a = curl("-H 'Host: " + today + ".adlist.localhost:" + port + "' " + ask);
    EXPECT_NE(a.body.find("action=\"4\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("http://127.0.0.1:" + port + "/media/titles/1001_1.mp4"), std::string::npos) << a.body;
    curl("-X POST -d '{}' '" + service_->url("/_ctl/reset") + "'");
}

// A knob whose numbers are not numbers is refused when it is set (and then
// changes nothing), instead of breaking every request it matches.
TEST_F(DemoCatalogue, AKnobWithABadNumberIsRefused) {
    ASSERT_GT(service_->port(), 0);
    for (const char *field : {"\"delay\": \"soon\"", "\"status\": true", "\"cut\": -1", "\"rate\": [1]"}) {
        const Answer set = curl("-X POST -d '{\"match\": \"/register\", " + std::string(field) + "}' '" +
                                service_->url("/_ctl/knob") + "'");
        EXPECT_EQ(set.status, 400) << field;
        const Answer a = curl("-X POST -d 'account=knob%40lumo.test&psw=x' '" + service_->url("/register") + "'");
        EXPECT_EQ(a.status, 200) << field;
    }
    curl("-X POST -d '{}' '" + service_->url("/_ctl/reset") + "'");
}

TEST_F(DemoCatalogue, MediaAnswerHeadRangesAndConditionalRequests) {
    ASSERT_GT(service_->port(), 0);
    const std::string file = LUMO_DEMO_MEDIA_DIR "/titles/1001_1.mp4";
    const std::string whole = readFile(file);
    ASSERT_GT(whole.size(), 1000u);
    const std::string url = "'" + service_->url("/media/titles/1001_1.mp4") + "'";

    Answer a = curl("-I " + url);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.type, "video/mp4");
    EXPECT_NE(a.headers.find("Content-Length: " + std::to_string(whole.size()) + "\r\n"), std::string::npos) << a.headers;
    EXPECT_NE(a.headers.find("Accept-Ranges: bytes"), std::string::npos);
    EXPECT_EQ(a.body.find("ftyp"), std::string::npos) << "HEAD sends no body";

    a = curl("-r 100-199 " + url);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, whole.substr(100, 100));
    EXPECT_NE(a.headers.find("Content-Range: bytes 100-199/" + std::to_string(whole.size())), std::string::npos);
    a = curl("-r -50 " + url);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, whole.substr(whole.size() - 50));
    a = curl("-r " + std::to_string(whole.size()) + "- " + url);
    EXPECT_EQ(a.status, 416);

    // curl -z: newer than the file -> 304 without a body; older -> the file.
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    a = curl("-z 'Fri, 01 Jan 2100 00:00:00 GMT' " + url);
    EXPECT_EQ(a.status, 304);
    EXPECT_TRUE(a.body.empty());
    a = curl("-z 'Mon, 01 Jan 2001 00:00:00 GMT' " + url);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.size(), whole.size());
}

TEST_F(DemoCatalogue, ARateKnobPacesAMediumAndChangesNothingElse) {
    ASSERT_GT(service_->port(), 0);
    const std::string whole = readFile(LUMO_DEMO_MEDIA_DIR "/titles/1001_1.mp4");
    ASSERT_GT(whole.size(), 40000u);
    const std::string url = "'" + service_->url("/media/titles/1001_1.mp4") + "'";
    const auto timed = [&](const std::string &args, Answer &a) {
        const auto t0 = std::chrono::steady_clock::now();
        a = curl(args + " " + url);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const Answer set = curl("-X POST -d '{\"match\": \"/media/titles/1001_1.mp4\", \"rate\": 20000}' '" +
                            service_->url("/_ctl/knob") + "'");
    ASSERT_EQ(set.status, 200);
    // 40,000 bytes at 20,000 a second: about two seconds, the same bytes.
    Answer a;
    const double paced = timed("-r 0-39999", a);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, whole.substr(0, 40000));
    EXPECT_GE(paced, 1.8);
    EXPECT_LT(paced, 10);
    // Another medium is not paced.
    const Answer other = curl("'" + service_->url("/media/titles/1001_2.mp4") + "'");
    EXPECT_EQ(other.status, 200);
    // After the reset the whole medium comes unpaced: at the knob's rate it
    // would take whole.size() / 20,000 s (about a minute), a margin no load
    // of the machine closes.
    curl("-X POST -d '{}' '" + service_->url("/_ctl/reset") + "'");
    const double paced_whole = static_cast<double>(whole.size()) / 20000;
    ASSERT_GT(paced_whole, 30);
    EXPECT_LT(timed("", a), paced_whole / 2);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, whole);
}

TEST_F(DemoCatalogue, EveryDocumentParsesWithItsAddressesPointingBack) {
    ASSERT_GT(service_->port(), 0);
    const std::string root = LUMO_SOURCE_DIR "/tools/demo_catalogue/documents";
    int parsed = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().extension() != ".xml") continue;
        const std::string rel = e.path().string().substr(root.size());
        const Answer a = curl("'" + service_->url(rel) + "'");
        ASSERT_EQ(a.status, 200) << rel;
        auto parser = std::make_shared<platform::XMLParser>(platform::Bytes(a.body.begin(), a.body.end()));
        auto els = std::make_shared<Elements>();
        parser->setDelegate(els);
        EXPECT_TRUE(parser->parse()) << rel << " line " << parser->lineNumber();
        EXPECT_FALSE(els->names.empty()) << rel;
        if (readFile(e.path()).find("{{host:") != std::string::npos) {
            EXPECT_NE(a.body.find("http://127.0.0.1:" + std::to_string(service_->port())), std::string::npos) << rel;
        }
        ++parsed;
    }
    EXPECT_GT(parsed, 10);
}

std::string lastModified(const std::string &headers) {
    std::smatch m;
    static const std::regex line("Last-Modified: ([^\r\n]+)");
    return std::regex_search(headers, m, line) ? m[1].str() : std::string();
}

// A document naming the service's own address changes with the run's port:
// asked again in the same run it is not modified (304), but a client that
// kept it from an earlier run (another port) gets this run's document, not
// a 304 that would leave it calling the earlier, gone, service. A document
// without addresses stays not modified across runs.
TEST(DemoCatalogueRuns, ADocumentKeptFromAnEarlierRunIsAnsweredAnew) {
    const std::string log = "/tmp/lumo-demo-runs-" + std::to_string(getpid()) + ".log";
    const std::string detail = "/ipad/detail/3/3001.xml";
    const std::string plain = "/search/result_types.xml";
    std::string kept, keptTime, plainTime;
    std::time_t firstStarted = 0;
    {
        firstStarted = std::time(nullptr);
        Service first(log);
        ASSERT_GT(first.port(), 0);
        Answer a = curl("'" + first.url(detail) + "'");
        ASSERT_EQ(a.status, 200);
        kept = a.body;
        keptTime = lastModified(a.headers);
        ASSERT_FALSE(keptTime.empty()) << a.headers;
        a = curl("-H 'If-Modified-Since: " + keptTime + "' '" + first.url(detail) + "'");
        EXPECT_EQ(a.status, 304) << "asked again in the same run";
        a = curl("'" + first.url(plain) + "'");
        ASSERT_EQ(a.status, 200);
        plainTime = lastModified(a.headers);
        ASSERT_FALSE(plainTime.empty()) << a.headers;
    }
    // The next run starts in a later second (HTTP times count seconds).
    while (std::time(nullptr) <= firstStarted + 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Service second(log);
    ASSERT_GT(second.port(), 0);
    const Answer a = curl("-H 'If-Modified-Since: " + keptTime + "' '" + second.url(detail) + "'");
    EXPECT_EQ(a.status, 200) << "the kept document names the earlier run's port";
    EXPECT_NE(a.body.find("127.0.0.1:" + std::to_string(second.port())), std::string::npos);
    EXPECT_NE(a.body, kept);
    const Answer p = curl("-H 'If-Modified-Since: " + plainTime + "' '" + second.url(plain) + "'");
    EXPECT_EQ(p.status, 304) << "a document without addresses did not change";
    std::remove(log.c_str());
}

// The launch asks for its documents and pictures at once, and on a loaded
// machine the service may take a while to accept them. The connections that
// come meanwhile wait in the listening socket's queue: with the whole service
// held, a burst of 64 connects (the kernel completes the handshakes) and each
// is answered once the service goes on. A queue of the standard 5 held 6;
// the kernel dropped the others' requests and the client asked again only 1,
// 3 and 7 s later, so that a launch's document could outlast its time limit.
TEST(DemoCatalogueRuns, ABurstOfConnectionsWaitsForAServiceThatIsNotAccepting) {
    const std::string log = "/tmp/lumo-demo-burst-" + std::to_string(getpid()) + ".log";
    Service service(log);
    ASSERT_GT(service.port(), 0);
    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        bool done = false;
        void now() {
            if (!done) kill(pid, SIGCONT);
            done = true;
        }
        ~Resume() { now(); }
    } resume{service.pid()};
    struct Socket {
        int fd = -1;
        ~Socket() {
            if (fd >= 0) close(fd);
        }
    };
    constexpr int kBurst = 64;
    std::vector<Socket> sockets(kBurst);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(service.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (Socket &s : sockets) {
        s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(s.fd, 0);
        const int rc = connect(s.fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
    }
    // Every handshake ends while the service is held. The bound only ends a
    // failing run: a dropped request is asked again after 1, 3 and 7 s.
    std::set<int> pending;
    for (int i = 0; i < kBurst; ++i) pending.insert(i);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pending.empty() && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> polls;
        std::vector<int> which;
        for (int i : pending) {
            polls.push_back({sockets[static_cast<size_t>(i)].fd, POLLOUT, 0});
            which.push_back(i);
        }
        ASSERT_GE(poll(polls.data(), polls.size(), 100), 0);
        for (size_t k = 0; k < polls.size(); ++k) {
            if (!polls[k].revents) continue;
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(polls[k].fd, SOL_SOCKET, SO_ERROR, &error, &length);
            ASSERT_EQ(error, 0) << "connection " << which[k] << ": " << strerror(error);
            pending.erase(which[k]);
        }
    }
    EXPECT_TRUE(pending.empty()) << pending.size() << " of " << kBurst
                                 << " connections were not taken while the service did not accept";
    resume.now();
    // Each connection that was taken is answered.
    int answered = 0;
    for (int i = 0; i < kBurst; ++i) {
        if (pending.count(i)) continue;
        const int fd = sockets[static_cast<size_t>(i)].fd;
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        timeval limit{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = "GET /host.xml HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // The whole answer (the service closes a 1.0 connection after it).
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        if (answer.rfind("HTTP/1.0 200", 0) == 0 || answer.rfind("HTTP/1.1 200", 0) == 0)
            ++answered;
        else
            ADD_FAILURE() << "connection " << i << " answered \"" << answer.substr(0, 40) << "\"";
    }
    EXPECT_EQ(answered, kBurst - static_cast<int>(pending.size()));
    std::remove(log.c_str());
}

// Every poster, media, detail, episode and related address that a document
// of the tree names answers: the generated pages link nothing that is not
// there.
TEST_F(DemoCatalogue, TheDocumentsAddressesAnswer) {
    ASSERT_GT(service_->port(), 0);
    const std::string root = LUMO_SOURCE_DIR "/tools/demo_catalogue/documents";
    const std::regex address(R"(\{\{host:cat\}\}(/(media|detail|episode|related)/[^<"]+))");
    std::set<std::string> paths;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().extension() != ".xml") continue;
        const std::string text = readFile(e.path());
        for (std::sregex_iterator m(text.begin(), text.end(), address), end; m != end; ++m) paths.insert((*m)[1]);
    }
    ASSERT_GT(paths.size(), 100u);
    std::string args;
    for (const std::string &p : paths) args += " -o /dev/null '" + service_->url(p) + "'";
    std::istringstream out(capture("curl -s -I -w '%{http_code} %{url_effective}\\n'" + args));
    std::string line;
    size_t answered = 0;
    while (std::getline(out, line)) {
        EXPECT_EQ(line.rfind("200 ", 0), 0u) << line;
        ++answered;
    }
    EXPECT_EQ(answered, paths.size());
}

// Search results by substring of the demo titles' names, the keyword sent
// percent-escaped or as raw UTF-8; a keyword no demo title holds gets the
// route table's answer.
TEST_F(DemoCatalogue, SearchFindsTheDemoTitlesBySubstring) {
    ASSERT_GT(service_->port(), 0);
    struct Case {
        std::string query;
        std::vector<std::string> titles;
        std::string count;
    } cases[] = {
        {"kw=%E9%9B%A8", {"雨夜来信"}, "1"},                     // 雨
        {"kw=%E6%97%A5&ver=3", {"冬日暖阳", "夏日回声", "海上日出"}, "3"}, // 日, with the client query
        {"kw=夏日", {"夏日回声"}, "1"},
    };
    for (const Case &c : cases) {
        const Answer a = curl("--path-as-is '" + service_->url("/search/result?" + c.query) + "'");
        EXPECT_EQ(a.status, 200) << c.query;
        EXPECT_EQ(a.type, "text/xml; charset=utf-8");
        EXPECT_NE(a.body.find("total_count=\"" + c.count + "\""), std::string::npos) << a.body;
        for (const std::string &t : c.titles) EXPECT_NE(a.body.find("<title>" + t + "</title>"), std::string::npos) << c.query;
        EXPECT_NE(a.body.find(service_->url("/media/posters/")), std::string::npos);
        auto parser = std::make_shared<platform::XMLParser>(platform::Bytes(a.body.begin(), a.body.end()));
        auto els = std::make_shared<Elements>();
        parser->setDelegate(els);
        EXPECT_TRUE(parser->parse()) << c.query;
    }
    const Answer other = curl("'" + service_->url("/search/result?kw=%E5%B1%B1%E9%97%B4") + "'"); // 山间
    EXPECT_NE(other.body.find("山间小路"), std::string::npos);
    EXPECT_EQ(other.body, curl("'" + service_->url("/search/result?kw=zzz") + "'").body);
}

// Suggestions hold the typed text: the demo's own search keywords first,
// then the titles (VIP titles flagged); a text that none holds is answered
// with no suggestion, never with words of another text.
TEST_F(DemoCatalogue, SuggestionsHoldTheTypedText) {
    ASSERT_GT(service_->port(), 0);
    const struct Case {
        const char *path;
        std::vector<std::string> titles;
        std::vector<std::string> vip;
    } cases[] = {
        {"/search/associate?k=%E6%BC%94%E7%A4%BA&ver=1.0", {"演示", "演示电影", "演示推荐"}, {"0", "0", "0"}}, // 演示
        {"/search/associate?k=%E6%BC%94", {"演示", "演示电影", "演示推荐"}, {"0", "0", "0"}},              // 演
        {"/ac4pad.php?k=%E5%B0%8F", {"小城故事集", "月光小镇"}, {"0", "1"}},                                // 小
        {"/search/associate?k=chen", {}, {}},
        {"/search/associate?k=", {}, {}},
    };
    for (const Case &c : cases) {
        const Answer a = curl("'" + service_->url(c.path) + "'");
        EXPECT_EQ(a.status, 200) << c.path;
        std::vector<std::string> titles, vip;
        const std::regex item("<item key=\"[^\"]*\"><title>([^<]*)</title><vip>([01])</vip></item>");
        for (std::sregex_iterator m(a.body.begin(), a.body.end(), item), end; m != end; ++m) {
            titles.push_back((*m)[1]);
            vip.push_back((*m)[2]);
        }
        EXPECT_EQ(titles, c.titles) << c.path << ": " << a.body;
        EXPECT_EQ(vip, c.vip) << c.path;
        EXPECT_NE(a.body.find("<res code=\"0\"/>"), std::string::npos) << c.path;
    }
}

// The text of the first <name>…</name> in some text of a document ("" without one).
std::string element(const std::string &xml, const std::string &name) {
    const size_t open = xml.find("<" + name);
    if (open == std::string::npos) return "";
    const size_t start = xml.find('>', open);
    const size_t end = xml.find("</" + name + ">", start);
    if (start == std::string::npos || end == std::string::npos || xml[start - 1] == '/') return "";
    return xml.substr(start + 1, end - start - 1);
}

std::string attribute(const std::string &tag, const std::string &name) {
    std::smatch m;
    const std::regex value("\\s" + name + "=\"([^\"]*)\"");
    return std::regex_search(tag, m, value) ? m[1].str() : std::string();
}

// An episode count a text gives: "全12集" (all of 12) or "更新至12集"
// (12 so far); kind 0 without one.
struct Count {
    int kind = 0; // 1 all, 2 so far
    int n = 0;
};
Count countIn(const std::string &text) {
    std::smatch m;
    static const std::regex all("全(\\d+)集"), sofar("更新至(\\d+)集");
    if (std::regex_search(text, m, all)) return {1, std::stoi(m[1])};
    if (std::regex_search(text, m, sofar)) return {2, std::stoi(m[1])};
    return {};
}

// The demo's documents agree with each other: every card of the home
// page, the channel lists, the related titles and the search pages shows
// the poster made for its own title (the posters under /media/posters/
// carry the title's name; those under /pic/ carry none), opens a detail
// page of the title it shows, and the episode count it gives is the
// detail page's, which agrees with itself.
TEST_F(DemoCatalogue, CardsShowAndOpenTheirOwnTitle) {
    ASSERT_GT(service_->port(), 0);
    const std::string root = LUMO_SOURCE_DIR "/tools/demo_catalogue/documents";
    std::map<std::string, std::string> posterNames;
    for (const char *list : {"/search/titles.txt", "/list/later_titles.txt"}) {
        std::istringstream in(readFile(root + list));
        std::string id, name;
        while (std::getline(in, id, '\t') && std::getline(in, name)) posterNames[id] = name;
    }
    ASSERT_GT(posterNames.size(), 30u);
    const std::string self = service_->url("");
    std::map<std::string, std::string> details; // address -> document
    int cards = 0, opened = 0, counted = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = e.path().string().substr(root.size());
        if (e.path().extension() != ".xml" || rel.rfind("/detail/", 0) == 0) continue;
        const std::string doc = readFile(e.path());
        for (const std::string card : {"recommend_movie_info", "movie_info"}) {
            for (size_t at = doc.find("<" + card + " "); at != std::string::npos; at = doc.find("<" + card + " ", at + 1)) {
                const size_t end = doc.find("</" + card + ">", at);
                ASSERT_NE(end, std::string::npos) << rel;
                const std::string item = doc.substr(at, end - at);
                const std::string head = item.substr(0, item.find('>') + 1);
                const std::string title = element(item, "title");
                const std::string where = rel + ": " + title;
                ++cards;
                std::smatch m;
                static const std::regex madePoster("/media/posters/(\\d+)(_wide)?\\.jpg");
                for (const char *poster : {"url_movie_poster", "url_poster", "url_poster_retina"}) {
                    const std::string address = element(item, poster);
                    if (std::regex_search(address, m, madePoster))
                        EXPECT_EQ(posterNames[m[1]], title) << where << " shows the poster " << address;
                }
                // The address a card opens: a detail document unless its action says otherwise.
                const size_t detailTag = item.find("<url_movie_detail");
                std::string address = element(item, "url_movie_detail");
                const std::string action =
                    detailTag == std::string::npos ? "" : attribute(item.substr(detailTag, item.find('>', detailTag) - detailTag), "action");
                if ((!action.empty() && action != "0") || (!attribute(head, "action").empty() && attribute(head, "action") != "0"))
                    continue;
                if (address.size() < 4 || address.compare(address.size() - 4, 4, ".xml") != 0) continue;
                if (address.rfind("{{host:cat}}", 0) == 0) address.replace(0, std::string("{{host:cat}}").size(), self);
                if (!details.count(address)) {
                    const Answer a = curl("'" + address + "'");
                    ASSERT_EQ(a.status, 200) << where << " opens " << address;
                    details[address] = a.body;
                }
                const std::string &detail = details[address];
                EXPECT_EQ(element(detail, "title"), title) << where << " opens " << address;
                ++opened;
                const int shown = std::atoi(element(detail, "episode_count").c_str());
                const int total = std::atoi(element(detail, "total_episode_count").c_str());
                for (const std::string &text : {element(item, "version"), element(item, "update_info"), element(item, "short_intro")}) {
                    const Count c = countIn(text);
                    if (c.kind == 0) continue;
                    ++counted;
                    EXPECT_EQ(shown, c.n) << where << " says " << text;
                    if (c.kind == 1) EXPECT_EQ(total, c.n) << where << " says " << text;
                }
                if (!attribute(head, "total_episode_num").empty()) {
                    ++counted;
                    EXPECT_EQ(std::to_string(total), attribute(head, "total_episode_num")) << where;
                }
            }
        }
    }
    for (const auto &[address, detail] : details) {
        const Count own = countIn(element(detail, "update_info"));
        if (own.kind == 0) continue;
        EXPECT_EQ(std::atoi(element(detail, "episode_count").c_str()), own.n) << address;
        if (own.kind == 1) EXPECT_EQ(std::atoi(element(detail, "total_episode_count").c_str()), own.n) << address;
    }
    EXPECT_GT(cards, 100);
    EXPECT_GT(opened, 50);
    EXPECT_GT(counted, 3);
}

// The account service's registration: a name with "@" that no account has
// is kept (the same name again is taken); a name without "@" and a simple
// password (compared by its double hash) are refused. The VIP web site's
// root page answers a GET of "/" without a query.
TEST_F(DemoCatalogue, RegistrationKeepsNewAccountsAndRefusesBadOnes) {
    ASSERT_GT(service_->port(), 0);
    const std::string good = "7a88bf886210e1a3bc7c69cc885b5747";   // a password's double hash
    const std::string simple = "14e1b600b1fd579f47433b88e8d85291"; // "123456"
    const struct {
        std::string account, psw;
        int result;
    } cases[] = {
        {"new@lumo.test", good, 0},
        {"new@lumo.test", good, 6002},
        {"newlumo.test", good, 6001},
        {"other@lumo.test", simple, 6003},
        {"other@lumo.test", good, 0},
    };
    for (const auto &c : cases) {
        const Answer a = curl("-d 'm=new2&type=1&account=" + c.account + "&psw=" + c.psw + "&psw2=10' '" +
                              service_->url("/register") + "'");
        EXPECT_EQ(a.status, 200) << c.account;
        Json::Value j;
        std::istringstream in(a.body);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &j, nullptr)) << a.body;
        EXPECT_EQ(j["result"].asInt(), c.result) << c.account << " " << c.psw;
    }
    const Answer root = curl("'" + service_->url("/") + "'");
    EXPECT_EQ(root.status, 200);
    EXPECT_NE(root.body.find("影视VIP"), std::string::npos) << root.body;
    // The VIP list of an account registered here (no movie VIP; user ids
    // from 900001 in order) is empty; another user id gets the titles.
    const Answer empty = curl("'" + service_->url("/list/vip/uid,900001/page,1") + "'");
    EXPECT_NE(empty.body.find("total_count=\"0\""), std::string::npos) << empty.body;
    const Answer listed = curl("'" + service_->url("/list/vip/uid,7/page,1") + "'");
    EXPECT_EQ(listed.body.find("total_count=\"0\""), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find("movie_id=\"1003\""), std::string::npos) << listed.body;
}

TEST_F(DemoCatalogue, StatisticsAreLoggedAndAnswered) {
    ASSERT_GT(service_->port(), 0);
    const Answer a = curl("-d 'event=play&movieId=1002' '" + service_->url("/stat/play?v=1") + "'");
    EXPECT_EQ(a.status, 200);
    const std::string log = readFile(reportLog_);
    EXPECT_NE(log.find("\"path\": \"/stat/play?v=1\""), std::string::npos) << log;
    EXPECT_NE(log.find("event=play&movieId=1002"), std::string::npos) << log;
    // The usage statistics (a GET at the root with a query) and an
    // advertisement's monitor address are logged the same way.
    EXPECT_EQ(curl("'" + service_->url("/?u=ipad_pv&u1=peer&u7=3") + "'").status, 200);
    EXPECT_EQ(curl("'" + service_->url("/tj/501/click") + "'").status, 200);
    const std::string later = readFile(reportLog_);
    EXPECT_NE(later.find("\"path\": \"/?u=ipad_pv&u1=peer&u7=3\""), std::string::npos) << later;
    EXPECT_NE(later.find("\"path\": \"/tj/501/click\""), std::string::npos) << later;
    // Other posts are unknown; the bare root, without a query, is the VIP
    // web site's page, not a statistics request.
    EXPECT_EQ(curl("-d x '" + service_->url("/upload") + "'").status, 404);
    const Answer root = curl("'" + service_->url("/") + "'");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(readFile(reportLog_).find("\"path\": \"/\""), std::string::npos);
}

TEST(DemoMedia, MakeMediaMadeTheTitlesPicturesAndSubtitle) {
    struct Case {
        std::string file;
        std::string video;   // codec, or "" for none
        std::string audio;
        int width, height;
        double duration;     // 0: a picture
    } cases[] = {
        {"titles/1001_1.mp4", "h264", "aac", 320, 180, 20},  {"titles/1001_2.mp4", "h264", "aac", 640, 360, 20},
        {"titles/1001_3.mp4", "h264", "aac", 1280, 720, 20}, {"titles/1002_2.mp4", "h264", "aac", 640, 360, 20},
        {"titles/1005_3.mp4", "h264", "aac", 1280, 720, 20}, {"titles/1001.flv", "h264", "aac", 640, 360, 20},
        {"posters/1001.jpg", "mjpeg", "", 250, 350, 0},       {"posters/1002_wide.jpg", "mjpeg", "", 288, 216, 0},
        {"icons/vip.png", "png", "", 96, 64, 0},              {"icons/vip_s.png", "png", "", 96, 64, 0},
        {"icons/lesson_s.png", "png", "", 96, 64, 0},         {"posters/2030.jpg", "mjpeg", "", 250, 350, 0},
        {"posters/2001_wide.jpg", "mjpeg", "", 288, 216, 0},
        {"launch.jpg", "mjpeg", "", 1024, 768, 0},
    };
    for (const Case &c : cases) {
        const std::string path = LUMO_DEMO_MEDIA_DIR "/" + c.file;
        const std::string out = capture("ffprobe -v error -show_entries format=duration:stream=codec_type,codec_name,width,height -of json '" + path + "'");
        Json::Value j;
        std::istringstream in(out);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &j, nullptr)) << c.file << ": " << out;
        std::string video, audio;
        int w = 0, h = 0;
        for (const auto &s : j["streams"]) {
            if (s["codec_type"].asString() == "video") {
                video = s["codec_name"].asString();
                w = s["width"].asInt();
                h = s["height"].asInt();
            } else if (s["codec_type"].asString() == "audio") {
                audio = s["codec_name"].asString();
            }
        }
        EXPECT_EQ(video, c.video) << c.file;
        EXPECT_EQ(audio, c.audio) << c.file;
        EXPECT_EQ(w, c.width) << c.file;
        EXPECT_EQ(h, c.height) << c.file;
        if (c.duration > 0) {
            EXPECT_NEAR(std::atof(j["format"]["duration"].asString().c_str()), c.duration, 0.2) << c.file;
        }
    }
    const std::string srt = readFile(LUMO_DEMO_MEDIA_DIR "/titles/1001.srt");
    EXPECT_EQ(srt.rfind("1\n00:00:01,000 --> 00:00:05,000\n", 0), 0u) << srt;
}

} // namespace

// The account web site's partner logins with the demo's accounts: the list
// (three shown partners, one not), a partner page with its cookie and one
// link per account, the chosen account's redirect to the callback with an
// issued session (the microblog partner first through the login site's
// token hand-over), and refusals of unknown accounts and tokens.
TEST(DemoAccounts, PartnerLoginsRedirectToTheCallbackWithAnIssuedSession) {
    const std::string dir = capture("mktemp -d /tmp/lumo-demo-acc-XXXXXX | tr -d '\\n'");
    const std::string accounts = dir + "/accounts.json";
    ASSERT_EQ(std::system(("/usr/bin/python3 " LUMO_SOURCE_DIR "/tools/demo_catalogue/make_accounts.py " + accounts).c_str()),
              0);
    struct stat st {};
    ASSERT_EQ(stat(accounts.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Service service(dir + "/reports.log", accounts);
    ASSERT_GT(service.port(), 0) << "the service did not start";
    const std::string self = "127.0.0.1:" + std::to_string(service.port());

    const Answer list = curl(service.url("/cv_login.xml"));
    EXPECT_EQ(list.status, 200);
    for (const char *holds : {"新浪微博", "人人网", "演示伙伴", "<mobile_support>0</mobile_support>"})
        EXPECT_NE(list.body.find(holds), std::string::npos) << holds;
    EXPECT_NE(list.body.find("http://" + self + "/union/login?partner=5"), std::string::npos);

    const Answer page = curl(service.url("/union/login?partner=2"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Set-Cookie: partner_visit=1"), std::string::npos);
    EXPECT_NE(page.body.find("/union/choose?partner=2&amp;userid=10001"), std::string::npos);
    EXPECT_NE(page.body.find("/union/choose?partner=2&amp;userid=10002"), std::string::npos);

    const std::regex callback("Location: http://" + self +
                              "/cv_login_callback\\?action=session_login&session_id=[0-9A-F]{32}&userid=10002\r?\n");
    const Answer chosen = curl("'" + service.url("/union/choose?partner=2&userid=10002") + "'");
    EXPECT_EQ(chosen.status, 302);
    EXPECT_TRUE(std::regex_search(chosen.headers, callback)) << chosen.headers;

    const Answer sina = curl("'" + service.url("/union/choose?partner=1&userid=10002") + "'");
    EXPECT_EQ(sina.status, 302);
    std::smatch token;
    const std::regex tokenHop("Location: http://" + self + "/thirdtokenlogin\\?third_type=1&third_token=([0-9a-f]+)");
    ASSERT_TRUE(std::regex_search(sina.headers, token, tokenHop)) << sina.headers;
    const Answer handOver = curl("'" + service.url("/thirdtokenlogin?third_type=1&third_token=" + token[1].str()) + "'");
    EXPECT_EQ(handOver.status, 302);
    EXPECT_TRUE(std::regex_search(handOver.headers, callback)) << handOver.headers;

    EXPECT_EQ(curl("'" + service.url("/union/choose?partner=2&userid=4242") + "'").status, 404);
    EXPECT_EQ(curl("'" + service.url("/thirdtokenlogin?third_type=1&third_token=nope") + "'").status, 404);
    // A session the demo did not issue gets no VIP answer.
    EXPECT_EQ(curl("'" + service.url("/cache?userid=10001&sessionid=NOPE") + "'").body, "ret=1");
    std::filesystem::remove_all(dir);
}

// Without an accounts file the demo starts all the same; a file that is not
// an accounts list stops it with a message.
// The VIP channel's list by the account in its "uid," segment: empty for
// the accounts file's member without a movie VIP, the titles for the VIP
// member and for a user id the service does not know.
TEST(DemoAccounts, TheVipListIsEmptyForAnAccountWithoutAMovieVip) {
    const std::string dir = capture("mktemp -d /tmp/lumo-demo-acc-XXXXXX | tr -d '\\n'");
    const std::string accounts = dir + "/accounts.json";
    ASSERT_EQ(std::system(("/usr/bin/python3 " LUMO_SOURCE_DIR "/tools/demo_catalogue/make_accounts.py " + accounts).c_str()),
              0);
    Service service(dir + "/reports.log", accounts);
    ASSERT_GT(service.port(), 0) << "the service did not start";
    const struct {
        const char *uid;
        bool empty;
    } cases[] = {{"10002", true}, {"10001", false}, {"7", false}};
    for (const auto &c : cases) {
        const Answer a = curl("'" + service.url(std::string("/list/vip/uid,") + c.uid + "/page,1") + "'");
        EXPECT_EQ(a.status, 200) << c.uid;
        EXPECT_EQ(a.body.find("total_count=\"0\"") != std::string::npos, c.empty) << c.uid << ": " << a.body;
        if (!c.empty) EXPECT_NE(a.body.find("movie_id=\"1003\""), std::string::npos) << c.uid;
    }
    std::filesystem::remove_all(dir);
}

// The movie VIP information answers for the account the request's cookie
// names: the accounts file's member without a movie VIP (and an account
// registered in the run) has none; the VIP member, and a user id the
// service does not know, get the demo VIP's document.
TEST(DemoAccounts, TheMovieVipInformationIsTheCookiesAccounts) {
    const std::string dir = capture("mktemp -d /tmp/lumo-demo-acc-XXXXXX | tr -d '\\n'");
    const std::string accounts = dir + "/accounts.json";
    ASSERT_EQ(std::system(("/usr/bin/python3 " LUMO_SOURCE_DIR "/tools/demo_catalogue/make_accounts.py " + accounts).c_str()),
              0);
    Service service(dir + "/reports.log", accounts);
    ASSERT_GT(service.port(), 0) << "the service did not start";
    ASSERT_EQ(curl("-d 'm=new2&type=1&account=vipless%40lumo.test&psw=7a88bf886210e1a3bc7c69cc885b5747&psw2=10' '" +
                   service.url("/register") + "'")
                  .status,
              200);
    const struct {
        const char *cookie;
        const char *type;
    } cases[] = {
        {";clientoperationid=9;sessionid=S;userid=10002;uiToken=;", "0"},
        {";clientoperationid=9;sessionid=S;userid=900001;uiToken=;", "0"},
        {";clientoperationid=9;sessionid=S;userid=10001;uiToken=;", "1"},
        {";clientoperationid=9;sessionid=S;userid=7;uiToken=;", "1"},
        {"", "1"},
    };
    for (const auto &c : cases) {
        const Answer a =
            curl("-H 'Cookie: " + std::string(c.cookie) + "' '" + service.url("/mobile/getUserInfo?respType=xml") + "'");
        EXPECT_EQ(a.status, 200) << c.cookie;
        EXPECT_NE(a.body.find("<rtn>0</rtn>"), std::string::npos) << c.cookie;
        EXPECT_NE(a.body.find(std::string("<type>") + c.type + "</type>"), std::string::npos) << c.cookie << ": " << a.body;
        EXPECT_EQ(a.body.find("<expireDate>") != std::string::npos, std::string(c.type) == "1") << c.cookie;
    }
    std::filesystem::remove_all(dir);
}

TEST(DemoAccounts, ABadAccountsFileStopsTheService) {
    const std::string dir = capture("mktemp -d /tmp/lumo-demo-acc-XXXXXX | tr -d '\\n'");
    std::ofstream(dir + "/bad.json") << "[1, 2]";
    const std::string out = capture("/usr/bin/python3 " LUMO_SOURCE_DIR "/tools/demo_catalogue/serve.py --accounts " +
                                    dir + "/bad.json 2>&1; echo status=$?");
    EXPECT_NE(out.find("cannot read the accounts file"), std::string::npos) << out;
    EXPECT_NE(out.find("status=2"), std::string::npos) << out;
    std::filesystem::remove_all(dir);
}

// The cloud: gzip-compressed cloud documents posted to "/" are answered for
// the member whose session the demo issued, and the cloud media want the
// member's cookie.
TEST(DemoCloud, CommandsAreAnsweredForTheSessionsMemberAndMediaWantTheCookie) {
    const std::string dir = capture("mktemp -d /tmp/lumo-demo-cloud-XXXXXX | tr -d '\\n'");
    const std::string accounts = dir + "/accounts.json";
    ASSERT_EQ(std::system(("/usr/bin/python3 " LUMO_SOURCE_DIR "/tools/demo_catalogue/make_accounts.py " + accounts).c_str()),
              0);
    Service service(dir + "/reports.log", accounts);
    ASSERT_GT(service.port(), 0) << "the service did not start";
    ASSERT_EQ(curl("-X POST -d '{\"userid\": \"10001\", \"sessionid\": \"S1\"}' " + service.url("/_ctl/session")).status,
              200);
    const auto gcid = [](int id) {
        std::string h = capture("printf 'gcid:" + std::to_string(id) + "' | sha1sum | cut -c1-40 | tr a-f A-F");
        return h.substr(0, 40);
    };
    // One command: the gunzipped answer ("" when it was no gzip).
    const auto command = [&](const std::string &id, const std::string &children, const std::string &cookie,
                             int *status = nullptr) {
        std::ofstream(dir + "/req.xml") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<NimboProtocol Version=\"1.0\">"
                                           "<Command id=\"" << id << "\"><user id=\"10001\" name=\"demo@lumo.test\"/>"
                                        << children << "</Command></NimboProtocol>\r\n";
        std::system(("gzip -c " + dir + "/req.xml > " + dir + "/req.gz").c_str());
        const Answer a = curl("-X POST --data-binary @" + dir + "/req.gz -H 'Cookie: " + cookie + "' " + service.url("/"));
        if (status) *status = a.status;
        std::ofstream(dir + "/ans.gz", std::ios::binary) << a.body;
        return capture("gzip -dc " + dir + "/ans.gz 2>/dev/null");
    };
    const std::string list = command("nbtasklist_req", "<info offset=\"0\" num=\"1500\"/>", "sessionid=S1");
    EXPECT_NE(list.find("<Command id=\"nbtasklist_resp\" result=\"0\""), std::string::npos) << list;
    for (const char *holds : {"id=\"7001\"", "id=\"7002\"", "id=\"7003\"", "id=\"7004\" restype=\"5\"",
                              "taskname=\"%E6%BC%94%E7%A4%BA%E4%BA%91%E8%A7%86%E9%A2%91%E4%B8%80.mp4\"",
                              "finish_num=\"3\" total_num=\"3\""})
        EXPECT_NE(list.find(holds), std::string::npos) << holds;
    const std::string files = command("getbtlist_req", "<bttask><maintask id=\"7004\" filter=\"0\"/></bttask>", "sessionid=S1");
    EXPECT_NE(files.find("list_num=\"3\""), std::string::npos) << files;
    EXPECT_NE(files.find("id=\"7103\""), std::string::npos);
    const std::string shot = command("screenshot_req", "<Gcidlist><Gcid  g=\"" + gcid(7002) + "\" /></Gcidlist>", "sessionid=S1");
    EXPECT_NE(shot.find("smallshot_url=\"http://127.0.0.1:" + std::to_string(service.port()) + "/media/posters/2002.jpg\""),
              std::string::npos)
        << shot;
    const std::string play = command("getplayurl_req", "<content gcid=\"" + gcid(7001) + "\" video_type=\"1\" />", "sessionid=S1");
    EXPECT_NE(play.find("<play_url normal_url=\""), std::string::npos) << play;
    EXPECT_NE(play.find("/media/cloud/7001/high.mp4"), std::string::npos);
    EXPECT_EQ(command("getplayurl_req", "<content gcid=\"" + gcid(7002) + "\" />", "sessionid=S1").find("high_url"),
              std::string::npos);
    EXPECT_NE(command("getplayurl_req", "<content gcid=\"" + gcid(7003) + "\" />", "sessionid=S1").find("result=\"107\""),
              std::string::npos);
    // Another member's session, or none: refused.
    for (const char *cookie : {"sessionid=NOPE", "userid=10001"})
        EXPECT_NE(command("nbtasklist_req", "", cookie).find("result=\"4\""), std::string::npos) << cookie;
    // A knob sees the command as its path.
    ASSERT_EQ(curl("-X POST -d '{\"match\": \"/nimbo/nbtasklist_req\", \"status\": 500}' " + service.url("/_ctl/knob")).status,
              200);
    int status = 0;
    command("nbtasklist_req", "", "sessionid=S1", &status);
    EXPECT_EQ(status, 500);
    // The media: the member's cookie, in the engine's form too.
    const struct {
        const char *cookie;
        int status;
    } media[] = {{"", 403}, {"userid=4242", 403}, {"userid=100011", 403}, {"userid=10001", 200},
                 {"TE=Linux&peerid=X&userid=10002", 200}};
    for (const auto &m : media)
        EXPECT_EQ(curl("-H 'Cookie: " + std::string(m.cookie) + "' " + service.url("/media/cloud/7002/normal.mp4")).status,
                  m.status)
            << m.cookie;
    EXPECT_EQ(curl("-H 'Cookie: userid=10001' " + service.url("/media/cloud/7002/high.mp4")).status, 404);
    // One answer per request: asked twice on one kept-alive connection (as
    // the download engine's pipes do), a medium or a refusal comes twice,
    // with nothing else between them for the second request to read.
    for (const auto &m : {std::pair<const char *, const char *>{"userid=10001", "200 1\n200 0\n"},
                          {"userid=4242", "403 1\n403 0\n"}}) {
        const std::string url = service.url("/media/cloud/7002/normal.mp4");
        EXPECT_EQ(capture("curl -s --max-time 20 -H 'Cookie: " + std::string(m.first) +
                          "' -o /dev/null -o /dev/null -w '%{http_code} %{num_connects}\\n' " + url + " " + url),
                  m.second)
            << m.first;
    }
    std::filesystem::remove_all(dir);
}
