// The Wi-Fi transfer page in the launched application: opened from the
// local tab, with the real Wi-Fi module and its web server on a loopback
// port, uploads sent by curl on 127.0.0.1 the way browsers (the upload
// form) and the PC downloader (POST /NAME with its cookie) send them, and
// the device's address set to 192.168.1.5 for the labels. Then the screen
// kept awake, the application's states, the prompt and leaving the page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/local/LocalDownload/LocalDownloadGridCellView.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/AppViewController.h"
#include "app/transfer/ShareWifiTransferViewController.h"
#include "framework/DataProxy/FolderStatus.h"
#include "common/interface/os_socket.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CWifiTrans.h"
#include "logic/http_service/http_server.h"
#include "logic/http_service/http_service.h"
#include "platform/foundation/environment.h"
#include "platform/ui/application.h"
#include "test_support/app_launch.h"

// Opens the Wi-Fi transfer page in the running application and checks it from outside and inside:
// labels, tables, stored files, usage reports, the idle timer and the server's port. Real uploads
// run in curl child processes; the server writes the file to the upload folder, and progress
// answers reach the records of the web way or the PC downloader's way, from which the table cells
// are made. Other tests skip the server and hand rspFreshState an answer directly. The application
// is shared by the suite, so SetUp resets ports, network, system version and the stored prompt
// flag, and TearDown closes the page. runUntil waits for real work, while advance moves the
// application's clock.
extern char **environ;

using platform::Array;
using platform::Value;

namespace {

namespace fs = std::filesystem;
using Way = ShareWifiTransferWayViewController;

// Held in host byte order, so it goes through htonl wherever the network order is wanted.
constexpr uint32_t kDeviceAddress = 0xC0A80105; // 192.168.1.5

// A curl run in the background; killed when it is dropped.
class Curl {
public:
    explicit Curl(std::vector<std::string> args) {
        // The empty Expect header keeps curl from waiting for a "100 Continue" before it sends a
        // large body, and the 60 s limit ends a transfer that hangs.
        args.insert(args.begin(), {"curl", "-sS", "-o", "/dev/null", "-H", "Expect:", "--max-time", "60"});
        std::vector<char *> argv;
        // The pointers lead into the strings of args, which must not change from here until the
        // spawn has returned; the child has its own copy after that.
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawnp returns an error number instead of setting errno. With pid_ at -1, the
        // later kill does nothing.
        if (posix_spawnp(&pid_, "curl", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    // Ends the upload when a test leaves early through a failed assertion. It also means the
    // object must be kept in a variable for as long as the upload should run.
    ~Curl() { kill(); }
    // Says that the process was spawned, not that curl has reached the server.
    bool started() const { return pid_ > 0; }
    // Still running (and not reaped).
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void kill() {
        // Only a positive number may be signalled, because 0 and -1 address whole groups of
        // processes.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Reaps the child so that no zombie is left. Clearing pid_ afterwards lets the
            // destructor run after an explicit kill without signalling a number that may belong to
            // another process by then.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Whether something accepts connections on 127.0.0.1:port.
bool answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection for a listening socket, so true shows that the port is
    // open, not that a request would be handled. A refused connection gives false at once.
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Gives the code expected on the PC downloader's label. The buffer starts zeroed, and the address
// is turned to network order for IPToString.
std::string codeFor(uint32_t address, int port) {
    char out[48] = {};
    IPToString(htonl(address), static_cast<uint32_t>(port), out);
    return out;
}

std::string labelText(const platform::ViewPtr &v) {
    auto l = std::dynamic_pointer_cast<platform::Label>(v);
    // The marker keeps a missing label apart from a label whose text is empty.
    return l ? l->text() : std::string("<no label>");
}

// The first view under root showing text (a label's text or a button's title).
platform::ViewPtr findText(const platform::ViewPtr &root, const std::string &text) {
    if (!root) return nullptr;
    if (auto l = std::dynamic_pointer_cast<platform::Label>(root); l && l->text() == text) return root;
    // A button is tested before its subviews, so the search returns the button itself, which can
    // be tapped, and not a label inside it.
    if (auto b = std::dynamic_pointer_cast<platform::Button>(root); b && b->titleForState(0) == text) return root;
    for (const auto &v : root->subviews())
        if (auto found = findText(v, text)) return found;
    return nullptr;
}

bool sameColor(const platform::Color &a, const platform::Color &b) {
    // One step of an 8-bit colour channel is 1/255, about 0.0039, so 0.002 forgives rounding but
    // not a neighbouring shade. Alpha is not compared.
    return std::abs(a.red() - b.red()) < 0.002f && std::abs(a.green() - b.green()) < 0.002f && std::abs(a.blue() - b.blue()) < 0.002f;
}

// Every progress answer the centre hands out, as "name status".
class FreshStateRecorder : public platform::Object {
    PLATFORM_DECLARE_CLASS(FreshStateRecorder)
public:
    FreshStateRecorder() {
        // The selector belongs to the class, not to one object, so the static makes the first
        // constructor add it and later ones skip it. The name must match the selector that the
        // test registers with the centre.
        static const bool once = [] {
            staticClass().add("rspFreshState:", &FreshStateRecorder::answer);
            return true;
        }();
        (void)once;
    }
    void answer(const Value &v) {
        // Position 0 is the file name and position 3 the status text. Anything that is not an
        // array of at least 4 values is left out of the record.
        if (v.isArray() && v.count() >= 4) seen.push_back(v.arrayValue()[0].stringValue() + " " + v.arrayValue()[3].stringValue());
    }
    std::vector<std::string> seen;
};
PLATFORM_DEFINE_CLASS(FreshStateRecorder, platform::Object)

class WifiPages : public app_test::LaunchedSuite {
protected:
    static void SetUpTestSuite() { launchWith(app_test::LaunchScenario{}); }
    static void TearDownTestSuite() {
        LaunchedSuite::TearDownTestSuite();
        // The port range is a setting of the whole process, so it is put back once the application
        // is down.
        http_service::set_port_range(http_service::DEFAULT_FIRST_PORT, http_service::DEFAULT_PORT_COUNT);
    }
    // Ports of this process's own for the server: in the shared range a port
    // the page's server let go is soon taken by the server of another copy of
    // these tests (or of the application), which the checks that the server
    // stopped would take for this one.
    static void ownPorts() {
        // Eight ports per process: with pid 4321, 4321 % 1500 is 1321, giving 20000 + 10568 =
        // 30568 up to 30575. The highest block ends at 31999, below the range from which Linux by
        // default picks ports for outgoing connections.
        http_service::set_port_range(20000 + static_cast<int>(getpid() % 1500) * 8, 8);
    }

    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        // Set before a page is opened, since the address labels are checked against this address.
        mw_set_local_ip(htonl(kDeviceAddress));
        // Repeated for each test because the first one switches to the application's own range.
        ownPorts();
        // A value left by an earlier test could keep the prompt from showing.
        platform::UserDefaults::standard().removeObject("isShowWifiPanal");
        // Tests below switch to system 5.1 and to other networks, so both are put back here.
        world().media().setSystemVersion("7.1");
        world().media().setNetwork("eth0");
        world().driver().runUntilIdle();
        // The folder is the one that the browser form names in its foldname field; the stored
        // files are looked up here directly.
        uploads_ = std::string(cv_get_home_path()) + "VERezu/";
        scratch_ = world().scratch() + "/src/";
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        // Dismissed directly, because the back button would show the prompt while a record is
        // still running.
        if (auto p = page()) p->dismissViewController(Value());
        world().driver().advance(1);
        world().driver().runUntilIdle();
        platform::UserDefaults::standard().removeObject("isShowWifiPanal");
        LaunchedSuite::TearDown();
    }

    // Null when nothing is presented or when another page is, which the tests read as "the page is
    // closed".
    static std::shared_ptr<ShareWifiTransferViewController> page() {
        auto root = world().root();
        return root ? std::dynamic_pointer_cast<ShareWifiTransferViewController>(root->presentedViewController()) : nullptr;
    }
    // The local tab's Wi-Fi button, as a user opens the page.
    std::shared_ptr<ShareWifiTransferViewController> open() {
        auto root = world().root();
        world().driver().tap(*root->localBtn());
        world().driver().advance(1);
        auto local = root->localCtrl();
        EXPECT_TRUE(local);
        // A plain return follows the failed EXPECT, since ASSERT cannot be used in a function that
        // returns a value; the caller's ASSERT_TRUE then ends the test.
        if (!local) return nullptr;
        auto button = findText(local->view(), "WiFi传输");
        EXPECT_TRUE(button);
        if (!button) return nullptr;
        world().driver().tap(*button);
        world().driver().advance(1);
        world().driver().runUntilIdle();
        return page();
    }
    // Writes size bytes in pieces of 64 KiB: 200 KiB becomes three full pieces and one of 8 KiB.
    // The stream closes as the function returns, so the file is complete before curl opens it.
    std::string source(const std::string &name, size_t size) {
        const std::string path = scratch_ + name;
        std::ofstream out(path, std::ios::binary);
        std::string chunk(64 * 1024, 'v');
        for (size_t left = size; left > 0;) {
            const size_t n = std::min(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return path;
    }
    // An upload through the browser form.
    std::unique_ptr<Curl> browserUpload(const std::string &name, size_t size, const std::string &rate = "") {
        // A rate such as "300K" slows curl down so that percentages can be seen; an empty one
        // means full speed.
        std::vector<std::string> args;
        if (!rate.empty()) args.insert(args.end(), {"--limit-rate", rate});
        // The port is read at the moment of the call, so the page must be open with its server
        // running. The filename part sets the name sent with the form in place of the local path.
        args.insert(args.end(), {"-F", "file=@" + source(name, size) + ";filename=" + name, "-F", "foldname=VERezu",
                                 "http://127.0.0.1:" + std::to_string(http_get_server_port()) + "/upload"});
        return std::make_unique<Curl>(args);
    }
    // An upload as the PC downloader sends it.
    std::unique_ptr<Curl> galeUpload(const std::string &name, size_t size, const std::string &rate = "") {
        std::vector<std::string> args;
        if (!rate.empty()) args.insert(args.end(), {"--limit-rate", rate});
        // The body is the bare file, which --data-binary sends unaltered, and the name travels in
        // the URL. Names must therefore need no escaping.
        args.insert(args.end(), {"-X", "POST", "--data-binary", "@" + source(name, size), "-H", "Cookie: KEY=lumo42",
                                 "http://127.0.0.1:" + std::to_string(http_get_server_port()) + "/" + name});
        return std::make_unique<Curl>(args);
    }
    // Returns the first record of that name, or null, which the tests also use to show that a way
    // did not list the other way's upload.
    static std::shared_ptr<WifiTransData> recordOf(Way &way, const std::string &name) {
        for (const auto &d : way.datasArray())
            if (d->fileName == name) return d;
        return nullptr;
    }
    static std::string statusOf(Way &way, const std::string &name) {
        auto d = recordOf(way, name);
        return d ? d->fileStatus : std::string("<none>");
    }
    // The cell of a record row, made by the table.
    static std::shared_ptr<platform::TableViewCell> cellOf(Way &way, int64_t row) {
        // Rows are laid out before one is asked for. Records are in section 1, while section 0
        // holds the waiting row of an empty table.
        way.tableView()->layoutIfNeeded();
        return way.tableView()->cellForRowAtIndexPath(platform::IndexPath{1, row});
    }
    // Counts the text wherever it occurs in the log, inside longer lines too. The log may hold
    // reports from before, so a test that needs a new one reads the count first.
    static size_t reportsOf(const std::string &text) {
        const std::string log = world().reportLog();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // Reports may reach the log some time after the tap, so the count is awaited instead of being
    // read once.
    static bool waitReports(const std::string &text, size_t atLeast) {
        return world().runUntil([&] { return reportsOf(text) >= atLeast; }, 20);
    }

    std::string uploads_, scratch_;
};

TEST_F(WifiPages, TheLocalTabOpensThePageOnTheWebWayWithBothAddressesAndAnEmptyTable) {
    // The application's own range, its first port taken by someone else:
    // the server takes the next one.
    http_service::set_port_range(http_service::DEFAULT_FIRST_PORT, http_service::DEFAULT_PORT_COUNT);
    // Stays open while the page starts its server, which forces the server past this port. The
    // result is -1 when the port could not be taken, and the check that depends on it is then left
    // out.
    const int held = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(15642);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }();
    // Read before the page opens, so the later comparison shows whether selecting the web way at
    // load sent a click.
    const size_t webClicks = reportsOf("webTransfer_button");
    auto p = open();
    ASSERT_TRUE(p);
    const int port = http_get_server_port();
    // (Another process may hold the first port, or free it meanwhile.)
    if (held >= 0) {
        close(held);
        EXPECT_NE(port, 15642);
    }
    EXPECT_GE(port, 15642);
    EXPECT_LE(port, 15676);
    EXPECT_TRUE(answers(port));

    // The web way is placed and selected, the PC downloader's made but not shown.
    ASSERT_TRUE(p->webWay() && p->galeWay());
    EXPECT_TRUE(p->webButton()->isSelected());
    EXPECT_FALSE(p->galeButton()->isSelected());
    EXPECT_EQ(p->webWay()->view()->superview(), p->placeView());
    EXPECT_EQ(p->galeWay()->view()->superview(), nullptr);
    EXPECT_TRUE(p->noNetImageView()->isHidden());
    EXPECT_EQ(p->webWay()->myParentViewController(), p);

    // The labels: the browser's address and the PC downloader's code.
    EXPECT_EQ(p->webWay()->ipAddressLabel()->text(), "http://192.168.1.5:" + std::to_string(port));
    EXPECT_EQ(p->galeWay()->ipAddressLabel()->text(), codeFor(kDeviceAddress, port));
    // The check above uses the same converter that the tests call, so this written-out code is
    // what pins the format for one known port.
    if (port == 15643) EXPECT_EQ(p->galeWay()->ipAddressLabel()->text(), "3ZAF");
    // Both ways are handled as their common base, so one loop covers their shared labels and
    // tables.
    for (const std::shared_ptr<Way> &way : {std::static_pointer_cast<Way>(p->webWay()), std::static_pointer_cast<Way>(p->galeWay())}) {
        EXPECT_FLOAT_EQ(way->ipAddressLabel()->frame().height(), 42.0f);
        EXPECT_FLOAT_EQ(way->ipAddressLabel()->layer().cornerRadius(), 4.0f);
        EXPECT_FLOAT_EQ(way->tableView()->layer().cornerRadius(), 4.0f);
        // One row, "等待传输...", in the first section.
        EXPECT_EQ(way->tableView()->numberOfRowsInSection(0), 1);
        EXPECT_EQ(way->tableView()->numberOfRowsInSection(1), 0);
        way->tableView()->layoutIfNeeded();
        auto waiting = way->tableView()->cellForRowAtIndexPath(platform::IndexPath{0, 0});
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->textLabel()->text(), "等待传输...");
        EXPECT_EQ(waiting->reuseIdentifier(), "DefaultTableViewCellIdentify");
    }
    EXPECT_TRUE(waitReports("wifiTransfer", 1));
    EXPECT_EQ(reportsOf("webTransfer_button"), webClicks) << "the page's own way switch sends no click";

    // The way buttons switch and report.
    world().driver().tap(*p->galeButton());
    EXPECT_TRUE(p->galeButton()->isSelected());
    EXPECT_EQ(p->galeWay()->view()->superview(), p->placeView());
    EXPECT_EQ(p->webWay()->view()->superview(), nullptr);
    EXPECT_TRUE(waitReports("galeTransfer_button", 1));
    world().driver().tap(*p->webButton());
    EXPECT_EQ(p->webWay()->view()->superview(), p->placeView());
    EXPECT_TRUE(waitReports("webTransfer_button", webClicks + 1));
}

TEST_F(WifiPages, ABrowserUploadGoesWaitingThenPercentagesThenDoneInItsOwnTable) {
    auto p = open();
    ASSERT_TRUE(p);
    auto web = p->webWay();
    // Registered before the upload starts, or the first answer, "waiting", could be missed.
    auto recorder = std::make_shared<FreshStateRecorder>();
    cv_protoRegHandlerOf(recorder, platform::Selector("rspFreshState:"));
    // 1200 KiB at 300K a second takes about 4 s, long enough for several percentages to be seen.
    auto upload = browserUpload("browser.mkv", 1200 * 1024, "300K");
    ASSERT_TRUE(upload->started());
    bool greenSeen = false;
    ASSERT_TRUE(world().runUntil(
        [&] {
            const std::string s = statusOf(*web, "browser.mkv");
            if (!s.empty() && s.back() == '%') {
                auto cell = cellOf(*web, 0);
                auto status = cell ? std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(103)) : nullptr;
                // The colour is judged only when the cell shows the same percentage as the record,
                // so a cell not yet redrawn does not count. A later percentage overwrites the
                // verdict of an earlier one.
                if (status && status->text() == s)
                    greenSeen = sameColor(status->textColor(), platform::Color::rgba(0.462f, 0.600f, 0.145f, 1));
            }
            return s == "传输完成";
        },
        40));
    // Taken off the centre before its answers are read and while the object is still alive.
    cv_protoUnregHandlerOf(recorder.get(), platform::Selector("rspFreshState:"));
    const auto &seen = recorder->seen;
    ASSERT_GE(seen.size(), 3u) << "waiting, percentages, done";
    EXPECT_EQ(seen.front(), "browser.mkv 等待传输");
    // The order is fixed at both ends: waiting first, a percentage straight after it, and done
    // last.
    EXPECT_EQ(seen[1].back(), '%');
    EXPECT_EQ(seen.back(), "browser.mkv 传输完成");
    EXPECT_TRUE(greenSeen);
    // The row on top, its texts and the grey of "传输完成", no delete button.
    EXPECT_EQ(web->tableView()->numberOfRowsInSection(0), 0);
    auto cell = cellOf(*web, 0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(labelText(cell->viewWithTag(101)), "browser.mkv");
    auto status = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(103));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "传输完成");
    EXPECT_TRUE(sameColor(status->textColor(), platform::Color::rgba(0.147f, 0.147f, 0.147f, 1)));
    EXPECT_TRUE(cell->viewWithTag(104)->isHidden());
    // The row's figures are the file's own, not the form's around it.
    const auto record = recordOf(*web, "browser.mkv");
    // Both sizes can be missing from a record, so they are checked before they are read.
    ASSERT_TRUE(record->fileSize && record->fileReceivedSize);
    // 1200 * 1024 is 1228800 bytes. The request itself is longer, as the form adds its boundaries
    // and fields.
    EXPECT_EQ(*record->fileSize, 1200u * 1024u);
    EXPECT_EQ(*record->fileReceivedSize, 1200u * 1024u);
    EXPECT_EQ(labelText(cell->viewWithTag(102)),
              cv_stringWithFileSize(1200u * 1024u) + "/" + cv_stringWithFileSize(1200u * 1024u));
    EXPECT_EQ(fs::file_size(uploads_ + "browser.mkv"), 1200u * 1024u);
    // An upload shows in the table of the way it came by and not in the other.
    EXPECT_EQ(recordOf(*p->galeWay(), "browser.mkv"), nullptr);
    EXPECT_TRUE(waitReports("web_success", 1));
    EXPECT_TRUE(platform::Application::sharedApplication()->isIdleTimerDisabled());
}

TEST_F(WifiPages, TheLocalTabListsAFileUploadedWhileThePageWasOpenOnceThePageCloses) {
    auto p = open();
    ASSERT_TRUE(p);
    auto local = world().root()->localCtrl();
    ASSERT_TRUE(local);
    auto wifiFiles = [&] {
        int n = 0;
        // Counts the films whose type is 1; entries of other kinds fail the cast and are passed
        // over.
        for (const auto &item : local->movieListData)
            if (auto movie = std::dynamic_pointer_cast<LocalDownloadMovieData>(item); movie && movie->type == 1) ++n;
        return n;
    };
    // The folder may hold uploads of earlier tests, so the check below is for one more than this
    // number.
    const int before = wifiFiles();
    auto upload = browserUpload("while_open.mkv", 200 * 1024);
    ASSERT_TRUE(upload->started());
    ASSERT_TRUE(world().runUntil([&] { return statusOf(*p->webWay(), "while_open.mkv") == "传输完成"; }, 30));
    world().driver().runUntilIdle();
    EXPECT_EQ(wifiFiles(), before) << "the tab under the page is not rebuilt while the page shows";
    // One figure for the file on both pages: its size.
    const std::string size = cv_stringWithFileSize(200 * 1024);
    // 200 * 1024 bytes divided by 1024, with two decimals. The same text is expected on the
    // transfer page and on the tab.
    ASSERT_EQ(size, "200.00KB");
    auto row = cellOf(*p->webWay(), 0);
    ASSERT_TRUE(row);
    EXPECT_EQ(labelText(row->viewWithTag(101)), "while_open.mkv");
    EXPECT_EQ(labelText(row->viewWithTag(102)), size + "/" + size);
    // The folder watch looks at the folder every half second of the clock,
    // which stood still while the upload ran: half a second passes with the
    // page open, as it would for a user, and the watch's look is awaited
    // (it runs on a thread of its own, else it races the rebuild below).
    auto *watch = CVWX::CFolderStatus::getInstance();
    // Read before the clock moves, so that a look made during the advance is counted.
    const uint64_t looks = watch->passCount();
    world().driver().advance(0.5);
    ASSERT_TRUE(world().runUntil([&] { return watch->passCount() > looks; }, 20));
    // Back to the tab: the page's going rebuilds the list under it.
    world().driver().tap(*findText(p->view(), "返回"));
    world().driver().advance(1);
    ASSERT_FALSE(page());
    // Awaited, since the list need not be rebuilt by the time the page has gone.
    EXPECT_TRUE(world().runUntil([&] { return wifiFiles() == before + 1; }, 20));
    world().driver().runUntilIdle();
    std::shared_ptr<LocalDownloadGridCellView> cell;
    for (size_t i = 0; i < local->movieListData.size() && !cell; ++i)
        if (auto m = std::dynamic_pointer_cast<LocalDownloadMovieData>(local->movieListData[i])) {
            // Each entry is loaded before its name is compared. The loop ends with the first cell
            // found.
            m->load();
            if (m->name == "while_open.mkv") cell = local->cellAtIndex(static_cast<int64_t>(i));
        }
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->labFileSize->text(), size);
}

TEST_F(WifiPages, APcDownloaderUploadListsInItsTableAndACutOneFailsAndIsDeletedWithItsFile) {
    auto p = open();
    ASSERT_TRUE(p);
    auto gale = p->galeWay();
    {
        auto upload = galeUpload("pc.mkv", 300 * 1024);
        ASSERT_TRUE(world().runUntil([&] { return statusOf(*gale, "pc.mkv") == "传输完成"; }, 30));
    }
    EXPECT_EQ(recordOf(*p->webWay(), "pc.mkv"), nullptr);
    EXPECT_TRUE(waitReports("Gale_success", 1));

    // A cut upload: "传输失败" in red with the delete button, which deletes
    // the partial file and the row.
    auto cut = galeUpload("cut.mkv", 4 * 1024 * 1024, "200K");
    ASSERT_TRUE(world().runUntil([&] {
        const std::string s = statusOf(*gale, "cut.mkv");
        return !s.empty() && s.back() == '%';
    }, 30));
    // SIGKILL breaks the connection in the middle of the body, which the server must report as a
    // failed upload.
    cut->kill();
    ASSERT_TRUE(world().runUntil([&] { return statusOf(*gale, "cut.mkv") == "传输失败"; }, 30));
    EXPECT_TRUE(waitReports("Gale_failed", 1));
    ASSERT_EQ(gale->datasArray().front()->fileName, "cut.mkv");
    auto cell = cellOf(*gale, 0);
    ASSERT_TRUE(cell);
    auto status = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(103));
    EXPECT_TRUE(sameColor(status->textColor(), platform::Color::rgba(0.867f, 0.247f, 0.235f, 1)));
    auto del = cell->viewWithTag(104);
    ASSERT_FALSE(del->isHidden());
    // The partial file has to exist here, or its absence after the tap would prove nothing.
    ASSERT_TRUE(fs::exists(uploads_ + "cut.mkv"));
    const size_t rows = gale->datasArray().size();
    // The page opens on the web way, so the PC downloader's table has to be put on screen before
    // its button is tapped.
    p->galeButtonClicked(Value());
    world().driver().tap(*del);
    EXPECT_EQ(gale->datasArray().size(), rows - 1);
    EXPECT_EQ(recordOf(*gale, "cut.mkv"), nullptr);
    EXPECT_FALSE(fs::exists(uploads_ + "cut.mkv"));
}

TEST_F(WifiPages, AnUploadLeftUnfinishedInAnEarlierRunIsListedAtLoadWithItsDeleteButtonOnThePcWayOnly) {
    {
        auto p = open();
        ASSERT_TRUE(p);
        auto cut = galeUpload("left.mkv", 4 * 1024 * 1024, "200K");
        ASSERT_TRUE(world().runUntil([&] {
            const std::string s = statusOf(*p->galeWay(), "left.mkv");
            return !s.empty() && s.back() == '%';
        }, 30));
        cut->kill();
        // While the page that received it is open, a cut upload is "failed"; after reopening, the
        // same file is expected as "left unfinished".
        ASSERT_TRUE(world().runUntil([&] { return statusOf(*p->galeWay(), "left.mkv") == "传输失败"; }, 30));
        // Closing and reopening stands in for a new run: the second page has to find the file by
        // what the first one left behind.
        p->dismissViewController(Value());
        world().driver().advance(1);
        ASSERT_FALSE(page());
    }
    auto p = open();
    ASSERT_TRUE(p);
    auto gale = p->galeWay();
    ASSERT_TRUE(world().runUntil([&] { return statusOf(*gale, "left.mkv") == "传输未完成"; }, 10));
    world().driver().tap(*p->galeButton());
    // Starts with the last row so that the cell is never null for want of a match; the loop then
    // picks the row that bears the name.
    auto cell = cellOf(*gale, static_cast<int64_t>(gale->datasArray().size()) - 1);
    ASSERT_TRUE(cell);
    for (size_t i = 0; i < gale->datasArray().size(); ++i)
        if (gale->datasArray()[i]->fileName == "left.mkv") cell = cellOf(*gale, static_cast<int64_t>(i));
    // The record has no sizes, and this way shows dashes for them.
    EXPECT_EQ(labelText(cell->viewWithTag(102)), "--/--");
    EXPECT_FALSE(cell->viewWithTag(104)->isHidden());
    // The same record on the web way shows no delete button and counts nil sizes as 0.
    auto webRecord = std::make_shared<WifiTransData>();
    // Made by hand and without sizes, so that the web way can be compared on the same kind of
    // record.
    webRecord->fileName = "left.mkv";
    webRecord->fileStatus = "传输未完成";
    p->webWay()->datasArray().push_back(webRecord);
    p->webWay()->tableView()->reloadData();
    auto webCell = cellOf(*p->webWay(), 0);
    ASSERT_TRUE(webCell);
    EXPECT_TRUE(webCell->viewWithTag(104)->isHidden());
    EXPECT_EQ(labelText(webCell->viewWithTag(102)), "0/0");
    // The made-up record is removed again so that it does not stay among the web way's data.
    p->webWay()->datasArray().clear();
    // Delete it: the partial file goes.
    world().driver().tap(*cell->viewWithTag(104));
    EXPECT_EQ(recordOf(*gale, "left.mkv"), nullptr);
    EXPECT_FALSE(fs::exists(uploads_ + "left.mkv"));
}

TEST_F(WifiPages, ANetworkChangeRestartsTheServerAndEndsARunningUploadFailedWhileNoNetworkLeavesItAlone) {
    auto p = open();
    ASSERT_TRUE(p);
    auto web = p->webWay();
    // 3 MiB at 200K a second takes about 15 s, which leaves the upload running through the loss of
    // the network and the return.
    auto upload = browserUpload("moving.mkv", 3 * 1024 * 1024, "200K");
    ASSERT_TRUE(world().runUntil([&] {
        const std::string s = statusOf(*web, "moving.mkv");
        return !s.empty() && s.back() == '%';
    }, 30));
    // No network: the picture, the server and the upload untouched.
    world().media().setNetwork("");
    ASSERT_TRUE(world().runUntil([&] { return !p->noNetImageView()->isHidden(); }, 10));
    const std::string before = statusOf(*web, "moving.mkv");
    // A changed status shows that more data came in after the network was reported lost, not
    // merely that the row was left standing.
    ASSERT_TRUE(world().runUntil([&] { return statusOf(*web, "moving.mkv") != before; }, 20))
        << "the upload goes on";
    EXPECT_NE(statusOf(*web, "moving.mkv"), "传输失败");
    // Back on a network: the server restarts and the cut upload fails.
    mw_set_local_ip(htonl(kDeviceAddress));
    world().media().setNetwork("wwan0");
    ASSERT_TRUE(world().runUntil([&] { return p->noNetImageView()->isHidden(); }, 10));
    ASSERT_TRUE(world().runUntil([&] { return statusOf(*web, "moving.mkv") == "传输失败"; }, 30));
    // The port is asked for anew, because a restarted server may take another one of the range.
    EXPECT_TRUE(answers(http_get_server_port()));
    EXPECT_EQ(web->ipAddressLabel()->text(), "http://192.168.1.5:" + std::to_string(http_get_server_port()));
}

TEST_F(WifiPages, TransferAnswersKeepTheScreenAwakeUntil240SecondsAfterTheLastAndAResignEndsIt) {
    auto p = open();
    ASSERT_TRUE(p);
    auto app = platform::Application::sharedApplication();
    // Starts from "may sleep", so the first check shows the effect of the answer and not of
    // something earlier.
    app->setIdleTimerDisabled(false);
    auto answer = [&](const std::string &status) {
        // The values are name, size, bytes received, status and upload method. Method 2 is the web
        // way's; the PC downloader's tests use 1.
        p->webWay()->rspFreshState(Value(Array{Value("awake.mkv"), Value(100), Value(10), Value(status), Value(2)}));
    };
    answer("10.00%");
    EXPECT_TRUE(app->isIdleTimerDisabled());
    world().driver().advance(100);
    answer("20.00%");
    // The first answer came at 0 s and the second at 100 s. This leads to 339 s, past 240 from the
    // first but 239 from the second; two more seconds make it 241.
    world().driver().advance(239);
    EXPECT_TRUE(app->isIdleTimerDisabled()) << "240 s after the second answer, not the first";
    world().driver().advance(2);
    EXPECT_FALSE(app->isIdleTimerDisabled());

    // An answer of the other way is not this table's and keeps nothing awake.
    p->galeWay()->rspFreshState(Value(Array{Value("awake.mkv"), Value(100), Value(10), Value("30.00%"), Value(2)}));
    EXPECT_EQ(recordOf(*p->galeWay(), "awake.mkv"), nullptr);
    EXPECT_FALSE(app->isIdleTimerDisabled());

    // Resigning drops the pending end of the awake time and ends it now;
    // answers while inactive keep nothing awake.
    answer("30.00%");
    ASSERT_TRUE(app->isIdleTimerDisabled());
    world().driver().resignActive();
    EXPECT_TRUE(p->bAppDidBackground());
    EXPECT_FALSE(app->isIdleTimerDisabled());
    answer("40.00%");
    EXPECT_FALSE(app->isIdleTimerDisabled());
    // The table still follows the transfer while the application is inactive; just the screen is
    // left alone.
    EXPECT_EQ(statusOf(*p->webWay(), "awake.mkv"), "40.00%");
    world().driver().becomeActive();
    EXPECT_FALSE(p->bAppDidBackground());
    // Longer than the 240 s, to show that becoming active and waiting do not bring the awake state
    // back.
    world().driver().advance(300);
    EXPECT_FALSE(app->isIdleTimerDisabled());
}

TEST_F(WifiPages, TheBackgroundClosesThePortOnlyOnSystem5AndTheReturnRestartsAndFailsRunningWebRows) {
    struct Case {
        const char *version;
        bool closed;
    };
    // Both versions go through the same steps in one application, so each round closes its page at
    // the end.
    for (const Case c : {Case{"5.1", true}, Case{"7.1", false}}) {
        SCOPED_TRACE(c.version);
        world().media().setSystemVersion(c.version);
        auto p = open();
        ASSERT_TRUE(p);
        const int port = http_get_server_port();
        ASSERT_TRUE(answers(port));
        // Both rows come from made-up answers and no upload is running, so the change to "failed"
        // on return is the page's doing and not that of a broken connection.
        p->webWay()->rspFreshState(Value(Array{Value("run.mkv"), Value(100), Value(10), Value("10.00%"), Value(2)}));
        p->webWay()->rspFreshState(Value(Array{Value("done.mkv"), Value(100), Value(100), Value("传输完成"), Value(2)}));
        world().driver().resignActive();
        world().driver().enterBackground();
        // On 5.1 the port must refuse connections while in the background, and on 7.1 it must
        // still accept them.
        EXPECT_EQ(answers(port), !c.closed);
        world().driver().enterForeground();
        world().driver().becomeActive();
        // Gives the restart a moment of the application's clock before the port is tried.
        world().driver().advance(0.1);
        EXPECT_TRUE(answers(http_get_server_port()));
        EXPECT_EQ(statusOf(*p->webWay(), "run.mkv"), "传输失败");
        // A finished row keeps its status; the failure applies to rows still under way.
        EXPECT_EQ(statusOf(*p->webWay(), "done.mkv"), "传输完成");
        p->dismissViewController(Value());
        world().driver().advance(1);
        ASSERT_FALSE(page());
    }
}

TEST_F(WifiPages, LeavingClosesOrShowsThePromptAndThePromptStoresItsBox) {
    // [stored flag, a record still running] → the page closes at once.
    struct Case {
        const char *name;
        // Three states: no stored value, a stored false and a stored true. Only the last lets the
        // page close over a running record without the prompt.
        std::optional<bool> switchedOff;
        const char *status;
        bool closes;
    };
    const Case cases[] = {
        {"no records", std::nullopt, nullptr, true},
        {"finished", std::nullopt, "传输完成", true},
        {"failed", std::nullopt, "传输失败", true},
        {"left unfinished", std::nullopt, "传输未完成", true},
        {"waiting", std::nullopt, "等待传输", false},
        {"running", false, "12.50%", false},
        {"running, prompt off", true, "12.50%", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.switchedOff)
            platform::UserDefaults::standard().setObject("isShowWifiPanal", Value(*c.switchedOff));
        else
            platform::UserDefaults::standard().removeObject("isShowWifiPanal");
        auto p = open();
        ASSERT_TRUE(p);
        if (c.status)
            p->galeWay()->rspFreshState(Value(Array{Value("f.mkv"), Value(100), Value(10), Value(c.status), Value(1)}));
        // Read while the server runs, so that the same port can be tried after the page has gone.
        const int port = http_get_server_port();
        world().driver().tap(*findText(p->view(), "返回"));
        world().driver().advance(1);
        EXPECT_EQ(page() == nullptr, c.closes);
        if (c.closes) {
            EXPECT_FALSE(answers(port)) << "the server stops with the page";
            // The rest of the round is about the prompt, which the closing cases do not show.
            continue;
        }
        auto prompt = p->wifiPromptViewController();
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->view()->superview(), p->view());
        EXPECT_TRUE(prompt->noPromptCheckButton()->checked());
        EXPECT_EQ(prompt->noPromptCheckButton()->titleLabel()->text(), "不再提醒");
        // Cancel: nothing stored, the page and its server stay.
        const Value stored = platform::UserDefaults::standard().objectForKey("isShowWifiPanal");
        world().driver().tap(*findText(prompt->view(), "继续传输"));
        EXPECT_EQ(prompt->view()->superview(), nullptr);
        EXPECT_EQ(platform::UserDefaults::standard().objectForKey("isShowWifiPanal"), stored);
        EXPECT_TRUE(page());
        EXPECT_TRUE(answers(port));
        p->dismissViewController(Value());
        world().driver().advance(1);
    }

    // Stop with the box unchecked stores NO and closes; checked stores YES.
    for (bool checked : {false, true}) {
        SCOPED_TRACE(checked);
        platform::UserDefaults::standard().removeObject("isShowWifiPanal");
        auto p = open();
        ASSERT_TRUE(p);
        p->webWay()->rspFreshState(Value(Array{Value("g.mkv"), Value(100), Value(10), Value("10.00%"), Value(2)}));
        const int port = http_get_server_port();
        p->backButtonClicked(Value());
        auto prompt = p->wifiPromptViewController();
        ASSERT_TRUE(prompt);
        // The box starts checked, as the cases above show, so one tap clears it and the checked
        // round needs none.
        if (!checked) world().driver().tap(*prompt->noPromptCheckButton());
        EXPECT_EQ(prompt->noPromptCheckButton()->checked(), checked);
        world().driver().tap(*findText(prompt->view(), "停止传输"));
        world().driver().advance(1);
        EXPECT_FALSE(page());
        EXPECT_FALSE(answers(port));
        const Value stored = platform::UserDefaults::standard().objectForKey("isShowWifiPanal");
        ASSERT_TRUE(stored.isBool() || stored.isInt());
        // The stored value is the state of the box: true means no prompt next time, as in the
        // "prompt off" case above.
        EXPECT_EQ(stored.boolValue(), checked);
    }
}

TEST_F(WifiPages, HelpOpensTheWifiHelpPageOverThePage) {
    auto p = open();
    ASSERT_TRUE(p);
    world().driver().tap(*findText(p->view(), "帮助"));
    world().driver().advance(1);
    auto help = std::dynamic_pointer_cast<HelpViewController>(p->presentedViewController());
    ASSERT_TRUE(help);
    EXPECT_EQ(help, p->helpViewController());
    EXPECT_EQ(help->fileName(), "help_wifi.html");
    EXPECT_TRUE(waitReports("help_button", 1));
    help->backButtonClicked(Value());
    world().driver().advance(1);
    // Going back from the help closes that page alone and leaves the transfer page presented.
    EXPECT_FALSE(p->presentedViewController());
    EXPECT_EQ(page(), p);
}

TEST_F(WifiPages, MalformedOrEmptyAnswersChangeNoTable) {
    auto p = open();
    ASSERT_TRUE(p);
    auto web = p->webWay();
    auto gale = p->galeWay();
    // Each table starts with one record, so both an added row and a lost one would show in the
    // counts.
    web->rspFreshState(Value(Array{Value("kept.mkv"), Value(10), Value(1), Value("10.00%"), Value(2)}));
    gale->rspWifiDataChanged(Value(Array{Value(Array{Value("pc.mkv"), Value(10), Value("等待传输"), Value(0), Value(0)})}));
    ASSERT_EQ(web->datasArray().size(), 1u);
    ASSERT_EQ(gale->datasArray().size(), 1u);
    const Value progress[] = {
        Value(),
        Value(Array{}),
        Value("kept.mkv"),
        Value(Array{Value("new.mkv"), Value(10), Value(1), Value("10.00%")}),        // no upload method
        Value(Array{Value("new.mkv"), Value(10), Value(1), Value("10.00%"), Value()}), // nil method
    };
    for (const Value &answer : progress) {
        SCOPED_TRACE(answer.description());
        // Both ways get the same answer, since without a method it belongs to neither.
        web->rspFreshState(answer);
        gale->rspFreshState(answer);
        EXPECT_EQ(web->datasArray().size(), 1u);
        EXPECT_EQ(gale->datasArray().size(), 1u);
        EXPECT_EQ(statusOf(*web, "kept.mkv"), "10.00%");
    }
    // An empty list, a row that is not an array and a row without values must all leave the table
    // as it is, not clear it.
    const Value lists[] = {Value(), Value(Array{}), Value(Array{Value("pc.mkv")}), Value(Array{Value(Array{})})};
    for (const Value &answer : lists) {
        SCOPED_TRACE(answer.description());
        gale->rspWifiDataChanged(answer);
        ASSERT_EQ(gale->datasArray().size(), 1u);
        EXPECT_EQ(gale->datasArray()[0]->fileName, "pc.mkv");
    }
    // A network answer without a status touches nothing.
    p->onNetworkChanged(Value(Array{}));
    p->onNetworkChanged(Value());
    // The picture for "no network" stays hidden: an answer without a status is not taken as a lost
    // network.
    EXPECT_TRUE(p->noNetImageView()->isHidden());
}

} // namespace
