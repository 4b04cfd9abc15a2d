// The application host as a process: the test host (a delegate registered
// as "AppDelegate" that logs what it hears) run headless with scripts.
#include <cstdint>

#include "app_test_support.h"

using apptest::readFile;
using apptest::run;
using apptest::Scratch;
using apptest::writeFile;

namespace {

class HostTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> env() const {
        return {{"LUMO_HOME", s.path("home")}, {"XDG_RUNTIME_DIR", s.path("run")}, {"APP_TEST_LOG", s.path("log")},
                {"SDL_VIDEODRIVER", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    }
    void SetUp() override {
        ASSERT_FALSE(s.dir().empty());
        mkdir(s.path("run").c_str(), 0700);
    }
    std::string script(const std::string &text) const {
        writeFile(s.path("script"), text);
        return s.path("script");
    }
    std::string log() const { return readFile(s.path("log")); }
    Scratch s;
};

// The width and height of a PNG file (0 x 0 when it is none).
std::pair<uint32_t, uint32_t> pngSize(const std::string &path) {
    const std::string b = readFile(path);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto be = [&](size_t at) {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    };
    return {be(16), be(20)};
}

TEST_F(HostTest, LaunchOptionsCarryTheURLOrTheFileHandedOver) {
    // An address: in the launch options, then opened after the launch.
    auto r = run({APP_TEST_HOST, "--headless", "--script", script("quit\n"), "lumo://detail?type=1&movieId=42"}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string l = log();
    EXPECT_NE(l.find("launch state=0 options={UIApplicationLaunchOptionsSourceApplicationKey=lumo,"
                     "UIApplicationLaunchOptionsURLKey=lumo://detail?type=1&movieId=42}"),
              std::string::npos)
        << l;
    const auto launch = l.find("launch"), open = l.find("openURL lumo://detail?type=1&movieId=42 source=lumo");
    const auto active = l.find("active 0"), end = l.find("terminate");
    ASSERT_NE(open, std::string::npos) << l;
    EXPECT_TRUE(launch < open && open < active && active < end) << l;

    // A file, given by a relative path with a space: an escaped file URL.
    writeFile(s.path("my film.mp4"), "x");
    // (run from the scratch folder, so the path is relative there)
    const std::string cmd = "cd '" + s.dir() + "' && LUMO_HOME='" + s.path("home") + "' XDG_RUNTIME_DIR='" +
                            s.path("run") + "' APP_TEST_LOG='" + s.path("log2") + "' '" + APP_TEST_HOST +
                            "' --headless --script script 'my film.mp4' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    l = readFile(s.path("log2"));
    EXPECT_NE(l.find("UIApplicationLaunchOptionsURLKey=file://" + s.dir() + "/my%20film.mp4"), std::string::npos) << l;
}

TEST_F(HostTest, BadArgumentsAndScriptsFailNamingTheFault) {
    struct Case {
        std::vector<std::string> args;
        std::string scriptText;
        int status;
        std::string err;
    } cases[] = {
        {{"--headless", "/no/such/file.mp4"}, "", 2, "neither a URL nor a file that exists"},
        {{"--headless", "--scale", "3"}, "", 2, "--scale takes 1 or 2"},
        {{"--headless", "--service", "ftp://127.0.0.1:21"}, "", 2, "--service takes http://HOST:PORT"},
        {{"--script", "S"}, "quit\n", 2, "--script needs --headless"},
        {{"--headless", "--bogus"}, "", 2, "unknown option '--bogus'"},
        {{"--headless", "--script", "S"}, "# a comment\n\nwait 0.1\njump 3,4\nquit\n", 1, "S:4: unknown command 'jump'"},
        {{"--headless", "--script", "S"}, "tap 10\n", 1, "S:1: tap: a target is X,Y"},
        {{"--headless", "--script", "S"}, "sleep soon\n", 1, "S:1: sleep: expected seconds"},
        // A failed wait says what the screen shows instead; first the label
        // that comes 0.5 s of real time after the launch, or a loaded machine
        // decides whether the screen holds it.
        {{"--headless", "--script", "S"}, "wait-for text:Ready 60\nwait-for text:Never 0.3\n", 1,
         "S:2: wait-for: text:Never did not show within 0.3 s; on screen: Press | handovers 0 | Ready\n"},
        {{"--headless", "--script", "S"}, "wait-gone text:Never 0.3\nwait-gone text:Press 0.3\n", 1,
         "S:2: wait-gone: text:Press still shows after 0.3 s"},
        {{"--headless", "--script", "S"}, "wait-gone text:Press\n", 1, "S:1: wait-gone: expected a target and seconds"},
        {{"--headless", "--script", "S"}, "tap class:UISlider\n", 1, "S:1: tap: no view matches class:UISlider"},
        // The label shows, but a tap at its centre reaches the pad under it.
        {{"--headless", "--script", "S"}, "wait-tappable text:Press 0.3\n", 1,
         "S:1: wait-tappable: text:Press took no tap within 0.3 s"},
        {{"--headless", "--script", "S"}, "wait-tappable tag:7\n", 1, "S:1: wait-tappable: expected a target and seconds"},
        // On the web page, under its link: no word there.
        {{"--headless", "--script", "S"}, "wait-link 620,600 0.5\n", 1,
         "S:1: wait-link: no link of a loaded page at 620,600 within 0.5 s"},
        {{"--headless", "--script", "S"}, "wait-link 620,465\n", 1, "S:1: wait-link: expected a target and seconds"},
        // "handovers 0" shows: a pattern matches a whole text, never a part.
        {{"--headless", "--script", "S"}, "wait-for match:handovers [1-9] 0.3\n", 1,
         "S:1: wait-for: match:handovers [1-9] did not show within 0.3 s"},
        {{"--headless", "--script", "S"}, "tap match:handovers\n", 1, "S:1: tap: no view matches match:handovers"},
        {{"--headless", "--script", "S"}, "tap match:(\n", 1, "S:1: tap: a bad pattern after 'match:'"},
        {{"--headless", "--script", "S"}, "snapshot a\n", 1, "S:1: snapshot: no --snapshot-dir was given"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {APP_TEST_HOST};
        for (const std::string &a : c.args) argv.push_back(a == "S" ? script(c.scriptText) : a);
        std::remove(s.path("log").c_str());
        const auto r = run(argv, env());
        std::string want = c.err;
        if (want.rfind("S:", 0) == 0) want = s.path("script") + want.substr(1);
        EXPECT_EQ(r.status, c.status) << c.err << "\n" << r.err;
        EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
        // A script that does not parse runs nothing, not even the launch.
        if (c.err.find("unknown command") != std::string::npos) {
            EXPECT_EQ(log(), "");
        }
    }
}

TEST_F(HostTest, ARefusedLaunchRunsOnWithoutAWindowUntilQuit) {
    auto e = env();
    e["APP_TEST_LAUNCH"] = "NO";
    const auto r = run({APP_TEST_HOST, "--headless", "--snapshot-dir", s.path("shots"), "--script",
                        script("wait 2\nopen-url lumo://later\nsnapshot after\nquit\nopen-url lumo://never\n")},
                       e);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string l = log();
    EXPECT_NE(l.find("launch"), std::string::npos);
    // The process ran on: the address came 2 s later, then the quit.
    EXPECT_NE(l.find("openURL lumo://later"), std::string::npos) << l;
    EXPECT_EQ(l.find("lumo://never"), std::string::npos) << l;
    EXPECT_LT(l.find("openURL lumo://later"), l.find("terminate")) << l;
    // Without a window the picture is black.
    EXPECT_EQ(pngSize(s.path("shots/after.png")), (std::pair<uint32_t, uint32_t>{1024, 768}));
}

TEST_F(HostTest, AScriptDrivesTheApplicationAndWritesItsSnapshots) {
    const auto r = run({APP_TEST_HOST, "--headless", "--scale", "2", "--snapshot-dir", s.path("shots"), "--script",
                        script("snapshot first\n"
                               "tap text:Press\n"
                               "tap 120,110\n"
                               "tap match:P.ess\n"
                               "wait-for match:handovers [0-9]+ 10\n"
                               "wait-for text:Ready 10\n"
                               "sleep 0.2\n"
                               "resign-active\nenter-background\nmemory-warning\nenter-foreground\nbecome-active\n"
                               "snapshot second\n")},
                       env());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string l = log();
    // The label lies on the pad: its centre is the pad's; then the point;
    // then the label again, found by a pattern.
    EXPECT_NE(l.find("tap 200,150\ntap 120,110\ntap 200,150\n"), std::string::npos) << l;
    EXPECT_NE(l.find("resign 1\nbackground 2\nmemory 2\nforeground 1\nactive 0\nterminate"), std::string::npos) << l;
    // At scale 2 the pictures are 2048 x 1536.
    EXPECT_EQ(pngSize(s.path("shots/first.png")), (std::pair<uint32_t, uint32_t>{2048, 1536}));
    EXPECT_EQ(pngSize(s.path("shots/second.png")), (std::pair<uint32_t, uint32_t>{2048, 1536}));
}

TEST_F(HostTest, WaitingForATapTargetHoldsTheClockUntilTheAnswerCame) {
    // The late pad takes touches once a worker's answer came (real time) and
    // goes with a timer of the clock that fires before it: a wait that moved
    // the clock would lose it.
    const auto r = run({APP_TEST_HOST, "--headless", "--script", script("wait-tappable tag:7 20\ntap tag:7\n")}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(log().find("tap 650,150\n"), std::string::npos) << log();
}

TEST_F(HostTest, WaitingForAWebLinkHoldsTheTapUntilThePageCame) {
    // The page comes in real time, after the launch, and then fades in: a
    // tap at once would reach an empty web view, and a tap as soon as the
    // page has loaded would reach a view that takes no touches yet; neither
    // follows the link.
    const auto r = run({APP_TEST_HOST, "--headless", "--script", script("wait-link 620,465 20\ntap 620,465\n")}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(log().find("link lumo-test://linked\n"), std::string::npos) << log();
}

TEST_F(HostTest, AnUnknownDelegateClassIsAPlainHostError) {
    // Headless and windowed alike: status 1, naming the class, nothing launched.
    for (bool headless : {true, false}) {
        auto e = env();
        e["APP_TEST_DELEGATE"] = "NoSuchDelegate";
        std::vector<std::string> argv = {APP_TEST_HOST};
        if (headless) argv.push_back("--headless");
        const auto r = run(argv, e);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("no application delegate class \"NoSuchDelegate\" is registered"), std::string::npos)
            << r.err;
        EXPECT_EQ(log(), "");
    }
}

TEST_F(HostTest, TracesGoToTheHomesLogFileUnlessVerbose) {
    const std::string trace = "app_test_host: a trace at launch\n", line = "app_test_host: a library's line\n";
    struct Case {
        std::string option, verboseEnv;
        bool onTerminal;
    } cases[] = {{"", "", false}, {"", "0", false}, {"--verbose", "", true}, {"", "1", true}};
    // (A sanitizer build's count of the suppressed reports is no message of
    // the application's.)
    auto quietEnv = [this] {
        auto e = env();
        e["LSAN_OPTIONS"] = "print_suppressions=0";
        return e;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("option '" + c.option + "', LUMO_VERBOSE '" + c.verboseEnv + "'");
        std::remove(s.path("home/lumo.log").c_str());
        auto e = quietEnv();
        e["LUMO_VERBOSE"] = c.verboseEnv;
        std::vector<std::string> argv = {APP_TEST_HOST, "--headless", "--script", script("quit\n")};
        if (!c.option.empty()) argv.push_back(c.option);
        const auto r = run(argv, e);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string file = readFile(s.path("home/lumo.log"));
        if (c.onTerminal) {
            EXPECT_NE(r.err.find(trace), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
            EXPECT_EQ(file, "");
        } else {
            // Quiet: nothing needed the user.
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(file.rfind("---- lumo started ", 0), 0u) << file;
            EXPECT_NE(file.find(trace), std::string::npos) << file;
            EXPECT_NE(file.find(line), std::string::npos) << file;
        }
    }
    // What needs the user still reaches the terminal, and the log too.
    const auto r = run({APP_TEST_HOST, "--headless", "--script", script("wait-for text:Never 0.3\n")}, quietEnv());
    EXPECT_EQ(r.status, 1);
    const std::string failed = "lumo: " + s.path("script") +
                               ":1: wait-for: text:Never did not show within 0.3 s; on screen: Press | handovers 0\n";
    EXPECT_EQ(r.err, failed);
    EXPECT_NE(readFile(s.path("home/lumo.log")).find(failed), std::string::npos);
}

// SIGTERM and SIGINT while a script runs end the application as a quit does
// (the delegate hears its end; exit status 0), wherever the script is: in a
// real-time wait, a wait for a view, a wait for a view to take taps.
TEST_F(HostTest, ASignalEndsAScriptRunAsAQuit) {
    struct Case {
        int signal;
        std::string step;
    } cases[] = {{SIGTERM, "sleep 600"}, {SIGINT, "wait-for text:Never 600"}, {SIGTERM, "wait-tappable text:Never 600"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        std::remove(s.path("log").c_str());
        apptest::Child child({APP_TEST_HOST, "--headless", "--script", script("wait 1\n" + c.step + "\nquit\n")},
                             env());
        // Launched and active: the script is at its wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (log().find("active") == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(log().find("active"), std::string::npos) << log();
        kill(child.pid(), c.signal);
        const auto r = child.wait(30);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(log().find("terminate"), std::string::npos) << log();
    }
}

TEST_F(HostTest, WithoutADisplayTheWindowedHostNamesHeadless) {
    auto e = env();
    e["SDL_VIDEODRIVER"] = "x11";
    const auto r = run({APP_TEST_HOST}, e);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot open a window"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_EQ(log(), "");
}

} // namespace
