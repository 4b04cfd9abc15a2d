// URL connections against nginx on 127.0.0.1 (plain and over TLS with a test
// authority made by openssl), the shared cookie store, and the XML parser.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/net/http_cookie_storage.h"
#include "platform/net/http_request.h"
#include "platform/net/url_connection.h"
#include "platform/net/xml_parser.h"
#include "test_support/test_nginx.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Turns each delegate call into a short text, so a test can compare the whole course of a
// connection, order included, with a list of strings. Finishing and failing both set done, which
// is what the fixture's run() waits for.
class ConnectionLog : public Object, public URLConnectionDelegate {
    PLATFORM_DECLARE_CLASS(ConnectionLog)
public:
    std::vector<std::string> events;
    // Collects the bytes over all data calls, so the content can be checked however many pieces it
    // came in.
    std::string body;
    bool done = false;
    void connection_didReceiveResponse(URLConnection &, const URLResponse &r) override {
        events.push_back("response " + std::to_string(r.statusCode()) + " " + r.MIMEType() + " " + r.textEncodingName());
    }
    void connection_didReceiveData(URLConnection &, const Bytes &d) override {
        body.append(d.begin(), d.end());
        events.push_back("data");
    }
    bool connection_willCacheResponse(URLConnection &, const URLResponse &) override {
        events.push_back("willCache");
        return true;
    }
    void connectionDidFinishLoading(URLConnection &) override {
        events.push_back("finish");
        done = true;
    }
    void connection_didFailWithError(URLConnection &, const Error &e) override {
        // Keeps just the number, so a refused connection reads "fail -1004".
        events.push_back("fail " + std::to_string(e.code()));
        done = true;
    }
};
PLATFORM_DEFINE_CLASS(ConnectionLog, Object)

void declareLog() {
    // Registers the five callbacks ConnectionLog overrides under their selector names. A callback
    // added to the log needs its name here too. SetUp calls this before each test, so the same
    // names are declared repeatedly.
    for (const char *s : {"connection:didReceiveResponse:", "connection:didReceiveData:", "connection:willCacheResponse:",
                          "connectionDidFinishLoading:", "connection:didFailWithError:"})
        ConnectionLog::staticClass().declare(s);
}

// The store is shared by the whole process, so cookies left by one test would show up in the
// requests and counts of the next.
void deleteAllCookies() {
    auto &store = HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto &c : store.cookies()) store.deleteCookie(c);
}

// A file that cannot be opened gives an empty string, which makes the searches in it fail with an
// empty log printed.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own nginx and an empty cookie store. gtest builds a new fixture object per
// test, so nothing on the server side carries over.
class URLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        declareLog();
        deleteAllCookies();
        // A failed ASSERT in SetUp keeps the test body from running, so no test talks to a server
        // that is not there.
        ASSERT_TRUE(nginx_.prepare("url_connection_"));
        nginx_.put("page.txt", "hello page");
        nginx_.put("doc.xml", "<a/>");
        // These directives go to the http level, the only place nginx allows log_format. Only .txt
        // is mapped to text/plain; other files get the default type. The log line is the request
        // path with its query, then the Cookie header.
        const std::string http = std::string(" types { text/plain txt; }\n default_type application/octet-stream;\n") +
                                 " log_format cookies '$request_uri $http_cookie';\n";
        // "charset utf-8" is what makes the response name an encoding. /set hands out a session
        // cookie and /moved redirects to the text page.
        ASSERT_TRUE(nginx_.start("  access_log " + nginx_.dir() + "/access.log cookies;\n"
                                 "  charset utf-8;\n"
                                 "  location = /set { add_header Set-Cookie \"session=abc; Path=/\"; return 200 \"set\"; }\n"
                                 "  location = /moved { return 302 /page.txt; }\n",
                                 {"127.0.0.1"}, http))
            << "nginx did not start";
    }
    void TearDown() override { deleteAllCookies(); }
    // Starts an asynchronous connection and turns the main run loop until the log is done. The 30
    // second limit turns a lost callback into a failed check instead of a hang; the log is
    // returned in that case as well. Both the log and the connection stay held here while the loop
    // runs.
    std::shared_ptr<ConnectionLog> run(const URLRequest &req) {
        auto log = std::make_shared<ConnectionLog>();
        auto c = URLConnection::connectionWithRequest(req, log);
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return log->done; }, 30s));
        return log;
    }
    test_nginx::Server nginx_;
};

} // namespace

TEST_F(URLConnectionTest, AsynchronousCallsOnTheMainLoopInOrder) {
    auto ok = run(URLRequest(nginx_.url("/page.txt")));
    // The whole sequence must match: type and encoding come from the nginx configuration, and the
    // cache question is asked after the data and before the finish.
    EXPECT_EQ(ok->events, (std::vector<std::string>{"response 200 text/plain utf-8", "data", "willCache", "finish"}));
    EXPECT_EQ(ok->body, "hello page");
    // Any HTTP answer finishes; redirects are followed.
    auto missing = run(URLRequest(nginx_.url("/nothing")));
    // Compares just the 12 characters of "response 404", leaving out the type and encoding of the
    // server's error page.
    EXPECT_EQ(missing->events.front().substr(0, 12), "response 404");
    EXPECT_EQ(missing->events.back(), "finish");
    auto moved = run(URLRequest(nginx_.url("/moved")));
    EXPECT_EQ(moved->body, "hello page");
    // No answer fails: a refused connection, and a server that never answers.
    auto refused = run(URLRequest("http://127.0.0.1:" + std::to_string(test_nginx::free_port()) + "/"));
    // The failure is the sole event: no response is announced first.
    EXPECT_EQ(refused->events, (std::vector<std::string>{"fail -1004"}));
    // This socket listens but nobody calls accept. The kernel still completes the handshake from
    // the backlog, so the client connects, sends its request and waits for an answer that never
    // comes.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    // The address was bound with port 0, so the kernel chose one; this reads it back, in network
    // byte order, for the URL below.
    getsockname(silent, reinterpret_cast<sockaddr *>(&addr), &len);
    URLRequest slow("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
    // Well below the 30 seconds run() allows, so the connection's own limit is the one that ends
    // the wait.
    slow.setTimeoutInterval(1);
    auto timedOut = run(slow);
    // Must come after the run: closing earlier would break the connection, and the error would no
    // longer be a timeout.
    close(silent);
    EXPECT_EQ(timedOut->events, (std::vector<std::string>{"fail -1001"}));
    // Cancelled: nothing more reaches the delegate.
    auto log = std::make_shared<ConnectionLog>();
    auto c = URLConnection::connectionWithRequest(URLRequest(nginx_.url("/page.txt")), log);
    // The loop has not turned since the connection was made, so no callback can have been
    // delivered yet. run() is of no use here, since done never becomes true.
    c->cancel();
    // The condition never holds, so the loop turns for the full 300 ms and a stray callback has
    // time to show up.
    RunLoop::main().runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(log->events.empty());
}

TEST_F(URLConnectionTest, SynchronousGivesTheBodyOrAnErrorWithoutResponse) {
    URLResponsePtr response;
    ErrorPtr error;
    URLRequest post(nginx_.url("/page.txt"));
    // Blocks and returns the body, with response and error as out parameters. On success error is
    // null; on failure response is null and the body empty.
    Bytes body = URLConnection::sendSynchronousRequest(post, &response, &error);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(response->statusCode(), 200);
    // "hello page" is 5 + 1 + 4 = 10 bytes.
    EXPECT_EQ(response->expectedContentLength(), 10);
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello page");
    body = URLConnection::sendSynchronousRequest(URLRequest("http://127.0.0.1:" + std::to_string(test_nginx::free_port()) + "/"),
                                                 &response, &error);
    // The same two pointers are passed again, so this also shows that the response left from the
    // first call is cleared.
    EXPECT_EQ(response, nullptr); // status 0: no response
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), kURLErrorDomain);
    EXPECT_EQ(error->code(), kURLErrorCannotConnectToHost);
    EXPECT_TRUE(body.empty());
}

TEST_F(URLConnectionTest, CookiesSetByTheServerGoBackUntilDeleted) {
    // The cookie arrives over the asynchronous path and is sent back below over the synchronous
    // one, which shows that both use the shared store.
    run(URLRequest(nginx_.url("/set")));
    const auto cookies = HTTPCookieStorage::sharedHTTPCookieStorage().cookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "session");
    // The server named no domain, so the cookie belongs to the host that set it.
    EXPECT_EQ(cookies[0].domain, "127.0.0.1");
    URLResponsePtr response;
    // The ?1 and ?2 queries change nothing in the answer; they mark the two requests in the access
    // log. The error argument may be null.
    URLConnection::sendSynchronousRequest(URLRequest(nginx_.url("/page.txt?1")), &response, nullptr);
    deleteAllCookies();
    run(URLRequest(nginx_.url("/page.txt?2")));
    const std::string log = readFile(nginx_.dir() + "/access.log");
    // The newline in the searched text ties the match to the end of the line, so an extra cookie
    // would make it fail.
    EXPECT_NE(log.find("/page.txt?1 session=abc\n"), std::string::npos) << log;
    // nginx logs "-" for a header that was not sent.
    EXPECT_NE(log.find("/page.txt?2 -\n"), std::string::npos) << log;
    EXPECT_NE(log.find("/set -\n"), std::string::npos) << log;
}

// Works on the store alone, without a server. It uses no fixture, so it empties the shared store
// itself before and after.
TEST(CookieStorage, MatchingRulesAndRefusals) {
    deleteAllCookies();
    auto &store = HTTPCookieStorage::sharedHTTPCookieStorage();
    const std::string base = "http://www.example.test/a/b/page";
    // With no Path given, the path is that of the page up to its last slash.
    EXPECT_TRUE(store.setCookieFromHeader("plain=1", base));                          // path /a/b
    EXPECT_TRUE(store.setCookieFromHeader("wide=2; Domain=.example.test; Path=/", base));
    // Secure keeps this cookie out of plain http requests, though a plain http page may set it
    // here.
    EXPECT_TRUE(store.setCookieFromHeader("safe=3; Path=/; Secure; HttpOnly", base));
    EXPECT_FALSE(store.setCookieFromHeader("evil=4; Domain=other.test", base));       // another site
    EXPECT_FALSE(store.setCookieFromHeader("=novalue", base));
    // Accepted, so the call returns true, although no cookie remains afterwards.
    EXPECT_TRUE(store.setCookieFromHeader("gone=5; Max-Age=0", base));                // deleted at once
    // The cookie with the longer path comes first. "safe" is missing because the address is plain
    // http.
    EXPECT_EQ(store.cookieHeaderForURL("http://www.example.test/a/b/other"), "plain=1; wide=2");
    EXPECT_EQ(store.cookieHeaderForURL("http://img.example.test/"), "wide=2");
    // Over https "safe" joins in, while "plain" drops out because /x is not below /a/b.
    EXPECT_EQ(store.cookieHeaderForURL("https://www.example.test/x"), "wide=2; safe=3");
    // Paths match by whole segments: /a/bc begins with the letters of /a/b but is not inside it.
    EXPECT_EQ(store.cookieHeaderForURL("http://www.example.test/a/bc"), "wide=2");
    // The three are plain, wide and safe; the refused ones and the expired one are not counted.
    EXPECT_EQ(store.cookies().size(), 3u);
    // The same name, domain and path replaces.
    store.setCookieFromHeader("wide=9; Domain=example.test; Path=/", base);
    // The first "wide" was set with a leading dot in its domain and the second without. They count
    // as the same domain, so the value is replaced instead of a second cookie being added.
    EXPECT_EQ(store.cookieHeaderForURL("http://img.example.test/"), "wide=9");
    deleteAllCookies();
}

TEST(URLConnectionTLS, VerifiedWithTheTestAuthorityAndRefusedWithoutIt) {
    test_nginx::Server nginx;
    ASSERT_TRUE(nginx.prepare("url_tls_"));
    const std::string d = nginx.dir();
    // Makes an authority, then a server key with a signing request, then signs that request with
    // the authority. The address goes into subjectAltName because the URL names the host by IP.
    // The order matters, as the last step reads files from the first two. The cd affects just the
    // shell that system() starts.
    const std::string script =
        "cd '" + d + "' && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=LumoTestCA 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null && chmod 644 srv.key";
    // The steps are joined with &&, so one failure gives a nonzero status. Their error output is
    // thrown away, hence the message here.
    ASSERT_EQ(std::system(script.c_str()), 0) << "openssl could not make the test certificates";
    nginx.put("secure.txt", "over tls");
    const uint16_t tlsPort = test_nginx::free_port();
    ASSERT_NE(tlsPort, 0);
    // Adds a second server block on a port of its own, since the TLS side needs its own
    // certificate and root.
    const std::string http = std::string(test_nginx::kBinaryTypes) + " server {\n  listen 127.0.0.1:" +
                             std::to_string(tlsPort) + " ssl;\n  ssl_certificate " + d + "/srv.pem;\n  ssl_certificate_key " +
                             d + "/srv.key;\n  root " + d + "/www;\n }\n";
    ASSERT_TRUE(nginx.start("", {"127.0.0.1"}, http)) << "nginx did not start";
    // Confirms that something listens on the TLS port, so the failure expected next comes from the
    // certificate and not from a dead port.
    ASSERT_TRUE(test_nginx::can_connect(tlsPort));
    const std::string url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/secure.txt";
    URLResponsePtr response;
    ErrorPtr error;
    // The system's authorities do not know the test one.
    URLConnection::sendSynchronousRequest(URLRequest(url), &response, &error);
    // The handshake fails before any HTTP is exchanged, so there is no status to report.
    EXPECT_EQ(response, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kURLErrorServerCertificateUntrusted);
    HttpRequest::setDefaultCAFile(d + "/ca.pem");
    const Bytes body = URLConnection::sendSynchronousRequest(URLRequest(url), &response, &error);
    // The setting made above holds for the whole process, so it is replaced before the assertions:
    // a failing ASSERT leaves the function at once, and later tests would run with the test
    // authority.
    HttpRequest::setDefaultCAFile("");
    // The error is null on success, so it is checked before its description is printed.
    ASSERT_NE(response, nullptr) << (error ? error->description() : "");
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_EQ(std::string(body.begin(), body.end()), "over tls");
}

namespace {

// Writes parser events back as tag-like text, with one entry per callback. Text that the parser
// delivers in several pieces becomes several entries.
class XmlLog : public Object, public XMLParserDelegate {
    PLATFORM_DECLARE_CLASS(XmlLog)
public:
    std::vector<std::string> events;
    void parser_didStartElement(XMLParser &, const std::string &name,
                                const std::map<std::string, std::string> &attrs) override {
        std::string e = "<" + name;
        // The attributes come in a std::map, so they are listed by name and not in document order.
        // Values are written without quotes: n="2" gives "<list n=2>".
        for (const auto &[k, v] : attrs) e += " " + k + "=" + v;
        events.push_back(e + ">");
    }
    void parser_foundCharacters(XMLParser &, const std::string &s) override { events.push_back(s); }
    void parser_didEndElement(XMLParser &, const std::string &name) override { events.push_back("</" + name + ">"); }
    void parser_parseErrorOccurred(XMLParser &, const Error &) override { events.push_back("error"); }
};
PLATFORM_DEFINE_CLASS(XmlLog, Object)

} // namespace

TEST(XMLParser, EventsInOrderAndAStopAtTheFirstError) {
    // Registers the four callbacks XmlLog overrides, under their selector names, before a parser
    // uses the log.
    for (const char *s : {"parser:didStartElement:namespaceURI:qualifiedName:attributes:", "parser:foundCharacters:",
                          "parser:didEndElement:namespaceURI:qualifiedName:", "parser:parseErrorOccurred:"})
        XmlLog::staticClass().declare(s);
    // Holds an entity in the text and an element that closes itself, two places where the events
    // differ from the source.
    const std::string good = "<list n=\"2\"><item id=\"a\">x &amp; y</item><item id=\"b\"/></list>";
    auto p = std::make_shared<XMLParser>(Bytes(good.begin(), good.end()));
    auto log = std::make_shared<XmlLog>();
    p->setDelegate(log);
    EXPECT_TRUE(p->parse());
    // The pieces are joined before comparing, because text around an entity may be reported in
    // more than one call.
    std::string joined;
    for (const auto &e : log->events) joined += e;
    // &amp; arrives decoded, and the self-closing item reports a start and an end like any other
    // element.
    EXPECT_EQ(joined, "<list n=2><item id=a>x & y</item><item id=b></item></list>");
    // Malformed: what came before the fault was told, nothing after it.
    const std::string bad = "<list><item>one</item><item>two</list><item>three</item>";
    auto q = std::make_shared<XMLParser>(Bytes(bad.begin(), bad.end()));
    auto log2 = std::make_shared<XmlLog>();
    q->setDelegate(log2);
    EXPECT_FALSE(q->parse());
    ASSERT_NE(q->parserError(), nullptr);
    EXPECT_EQ(q->parserError()->domain(), kXMLParserErrorDomain);
    // No end is reported for the open item, "three" never appears, and the error is the last
    // event.
    EXPECT_EQ(log2->events, (std::vector<std::string>{"<list>", "<item>", "one", "</item>", "<item>", "two", "error"}));
}
