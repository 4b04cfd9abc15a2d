// The control socket: its messages, a second instance handing over an
// address, a file and a push payload (a stale socket of a dead instance
// replaced first), and a connection from another user refused.
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>

#include "app_test_support.h"
#include "platform/app/control_socket.h"
#include "platform/foundation/run_loop.h"

using namespace platform;
using apptest::readFile;
using apptest::run;
using apptest::Scratch;
using apptest::writeFile;

namespace {

bool decode(const std::string &bytes, ControlMessage &m, std::string &error) {
    return decodeControlMessage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), m, error);
}

std::string pushMessage(const std::string &body) {
    return "LUMO-CONTROL 1\npush " + std::to_string(body.size()) + "\n" + body;
}

TEST(ControlMessage, RoundTripsAndRefusesWhatIsMalformed) {
    ControlMessage open;
    open.url = "lumo://detail?type=1&movieId=1002";
    ControlMessage push;
    push.kind = ControlMessage::Kind::Push;
    push.payload = {{"aps", Value(Dictionary{{"alert", Value("新剧集")}, {"badge", Value(3)}})},
                    {"ids", Value(Array{Value(1), Value(2.5), Value(true)})}};
    for (const ControlMessage &m : {open, push}) {
        ControlMessage back;
        std::string error;
        ASSERT_TRUE(decode(encodeControlMessage(m), back, error)) << error;
        EXPECT_EQ(back.kind, m.kind);
        EXPECT_EQ(back.url, m.url);
        EXPECT_TRUE(Value(back.payload) == Value(m.payload));
    }
    const std::string head = "LUMO-CONTROL 1\n";
    struct Case {
        std::string bytes, error;
    } bad[] = {
        {"", "not a control message"},
        {"LUMO-CONTROL 2\nopen-url 1\nx", "not a control message"},
        {head + "open-url 5\nabc", "differs from its head"},
        {head + "open-url 2\nabc", "differs from its head"},
        {head + "open-url 0\n", "empty address"},
        {head + "open-url 4\na\nbc", "control character"},
        {head + "open-url -1\n", "bad length"},
        {head + "open-url 999999\n", "payload too large"},
        {head + "open-url\nx", "no length"},
        {head + "quit 0\n", "unknown message kind"},
        {head + "push 2\n[]", "not a JSON object"},
        {head + "push 6\n{\"a\":1", "not JSON"},
        {head + "push 15\n{\"a\":1,\"a\":2}\n", "differs"},
        {head + "push 13\n{\"a\":1,\"a\":2}", "not JSON"},
        // Deeper than the reader goes: refused, never an exception.
        {pushMessage(std::string(1100, '[')), "not JSON"},
        {pushMessage("{\"a\":" + std::string(70, '[') + std::string(70, ']') + "}"), "not JSON"},
        // Text that is not UTF-8 would encode as other text.
        {pushMessage("{\"mov\x84Id\":1}"), "not UTF-8"},
        {pushMessage("{\"a\":\"\xff\"}"), "not UTF-8"},
        {pushMessage("{\"a\":[\"x\xc3\"]}"), "not UTF-8"},
        {pushMessage("{\"a\":\"\\udc00\"}"), "not UTF-8"},
    };
    for (const Case &c : bad) {
        ControlMessage m;
        std::string error;
        EXPECT_FALSE(decode(c.bytes, m, error)) << c.bytes;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.bytes << " -> " << error;
    }
}

// Every message the decoder takes encodes to bytes that decode to the same
// message, whatever the keys and texts hold.
TEST(ControlMessage, EveryPayloadItTakesEncodesBackToTheSameMessage) {
    const char *bodies[] = {
        "{\"新剧集\":\"第2集\"}",                  // UTF-8 as it stands
        "{\"\\u00e9t\\u00e9\":\"\\ud83d\\ude00\"}", // escapes, a pair for one character
        "{\"a\\u0000b\":\"c\\u0000\\u0001\\u001f\"}", // zero bytes and control characters
        "{\"q\\\"\\\\/\":\"\\b\\f\\n\\r\\t\"}",     // the short escapes
        "{\"n\":[-9223372036854775808,18446744073709551615,1e308,-0.5,true,null]}",
        "{\"deep\":[[[[{\"x\":[]}]]]]}",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        ControlMessage m;
        std::string error;
        ASSERT_TRUE(decode(pushMessage(body), m, error)) << error;
        ControlMessage back;
        ASSERT_TRUE(decode(encodeControlMessage(m), back, error)) << error;
        EXPECT_EQ(back.kind, ControlMessage::Kind::Push);
        EXPECT_TRUE(Value(back.payload) == Value(m.payload))
            << Value(back.payload).description() << " != " << Value(m.payload).description();
    }
}

TEST(ControlSocket, ASecondInstanceHandsOverAnAddressAFileAndAPayload) {
    Scratch s;
    const std::string run = s.path("run");
    mkdir(run.c_str(), 0700);
    std::map<std::string, std::string> env = {{"LUMO_HOME", s.path("home")}, {"XDG_RUNTIME_DIR", run},
                                              {"APP_TEST_LOG", s.path("log")}, {"SDL_VIDEODRIVER", ""},
                                              {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    // A dead instance left its socket behind (and its folder open to others).
    mkdir((run + "/lumo").c_str(), 0755);
    const std::string sock = run + "/lumo/control.sock";
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        close(fd);
    }
    // The first instance waits for the three hand-overs while this test starts
    // four second instances, each allowed the run limit: its wait is bounded by
    // their sum (and its own start), never by a guess at how busy the machine is.
    constexpr int kRunLimit = 60, kSecondRuns = 4;
    constexpr int kFirstLimit = (kSecondRuns + 1) * kRunLimit;
    writeFile(s.path("script"), "wait-for text:handovers 3 " + std::to_string(kFirstLimit) + "\nquit\n");
    apptest::Child first({APP_TEST_HOST, "--headless", "--script", s.path("script")}, env);
    // Listening once a connection is taken (the stale socket refuses them).
    bool listening = false;
    const auto startLimit = std::chrono::steady_clock::now() + std::chrono::seconds(kRunLimit);
    while (!listening && std::chrono::steady_clock::now() < startLimit) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        listening = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(listening);
    struct stat st;
    ASSERT_EQ(stat((run + "/lumo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the socket's folder is closed to other users";

    writeFile(s.path("clip one.flv"), "x");
    writeFile(s.path("push.json"), "{\"aps\": {\"alert\": \"新剧集\"}, \"movieId\": 1002}");
    writeFile(s.path("bad.json"), "[1, 2]");
    auto second = apptest::run({APP_TEST_HOST, "lumo://detail?type=1&movieId=5"}, env, kRunLimit);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("handed over to the running instance"), std::string::npos) << second.err;
    second = apptest::run({APP_TEST_HOST, s.path("clip one.flv")}, env, kRunLimit);
    EXPECT_EQ(second.status, 0) << second.err;
    // A payload that is no object never leaves this side.
    second = apptest::run({APP_TEST_HOST, "--push", s.path("bad.json")}, env, kRunLimit);
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("not a JSON object"), std::string::npos) << second.err;
    second = apptest::run({APP_TEST_HOST, "--push", s.path("push.json")}, env, kRunLimit);
    EXPECT_EQ(second.status, 0) << second.err;

    // A hand-over that failed leaves nothing to wait for.
    const auto r = first.wait(HasFailure() ? 0 : kFirstLimit + 30);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = readFile(s.path("log"));
    const auto a = log.find("openURL lumo://detail?type=1&movieId=5 source=lumo\n");
    const auto b = log.find("openURL file://" + s.dir() + "/clip%20one.flv source=lumo\n");
    const auto c = log.find("push {aps={alert=新剧集},movieId=1002}\n");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_TRUE(a < b && b < c) << log;
    EXPECT_EQ(log.find("launch"), log.rfind("launch")) << "one application was launched: " << log;
}

TEST(ControlSocket, AConnectionFromAnotherUserIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user (nobody)";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Scratch s;
    const std::string sock = s.path("lumo/control.sock");
    std::atomic<int> handled{0};
    ControlServer server(sock, [&](const ControlMessage &) {
        ++handled;
        return std::string();
    });
    std::string error;
    ASSERT_EQ(server.start(error), ControlServer::Start::Listening) << error;
    // Let the other user reach the socket, so that the uid check is what refuses.
    chmod(s.dir().c_str(), 0755);
    chmod(s.path("lumo").c_str(), 0755);
    chmod(sock.c_str(), 0777);

    ControlMessage m;
    m.url = "lumo://detail?type=1&movieId=7";
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
        std::string e;
        const ForwardResult r = forwardControlMessage(sock, m, e, 5000);
        _exit(r == ForwardResult::Delivered ? 0 : r == ForwardResult::NoInstance ? 11 : 12);
    }
    int status = 0;
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                         std::chrono::milliseconds(20000)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 12) << "the other user's message was not taken";
    EXPECT_EQ(server.refusedConnections(), 1);
    EXPECT_EQ(handled.load(), 0);

    // The same user is heard.
    std::atomic<int> result{-1};
    std::thread client([&] {
        std::string e;
        result = static_cast<int>(forwardControlMessage(sock, m, e, 5000));
    });
    RunLoop::main().runUntil([&] { return result.load() >= 0; }, std::chrono::milliseconds(10000));
    client.join();
    EXPECT_EQ(result.load(), static_cast<int>(ForwardResult::Delivered));
    EXPECT_EQ(handled.load(), 1);
}

} // namespace
