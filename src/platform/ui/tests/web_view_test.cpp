// The web view against nginx on 127.0.0.1: should-start for every hop of a
// redirect chain, finishing on any status, failures and the cancelled code,
// refused hops, local files and "about:blank", in-app schemes, tapped links
// and history, cookies; and the HTML scanner.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/net/http_cookie_storage.h"
#include "platform/ui/driver.h"
#include "platform/ui/html_scanner.h"
#include "platform/ui/web_view.h"
#include "test_support/test_nginx.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The tests compare these events in order, so what gets recorded and how it is spelled is part of
// each expectation. `ended` turns true on a finish and on a failure alike, and it stays true until
// a test resets it.
class WebLog : public Object, public WebViewDelegate {
    PLATFORM_DECLARE_CLASS(WebLog)
public:
    std::vector<std::string> events;
    std::string base; // cut from addresses in the log
    // Tests swap this in to refuse chosen addresses; the default accepts them all.
    std::function<bool(const std::string &)> allow = [](const std::string &) { return true; };
    bool ended = false;
    std::string shortUrl(const std::string &u) const {
        // An address on another port, such as the silent server's, does not begin with `base` and
        // so appears in the log in full.
        return !base.empty() && u.rfind(base, 0) == 0 ? u.substr(base.size()) : u;
    }
    bool webView_shouldStartLoadWithRequest_navigationType(WebView &, const URLRequest &r, int type) override {
        events.push_back("should " + shortUrl(r.URL()) + " " + std::to_string(type));
        return allow(r.URL());
    }
    void webViewDidStartLoad(WebView &) override { events.push_back("start"); }
    void webViewDidFinishLoad(WebView &) override {
        events.push_back("finish");
        ended = true;
    }
    void webView_didFailLoadWithError(WebView &, const Error &e) override {
        events.push_back("fail " + std::to_string(e.code()));
        ended = true;
    }
};
PLATFORM_DEFINE_CLASS(WebLog, Object)

void declareWebLog() {
    // The overrides above are C++ virtuals; the class also has to list the matching selectors by
    // name, so a new delegate method needs a line here as well as an override.
    for (const char *s : {"webView:shouldStartLoadWithRequest:navigationType:", "webViewDidStartLoad:",
                          "webViewDidFinishLoad:", "webView:didFailLoadWithError:"})
        WebLog::staticClass().declare(s);
}

// A file that cannot be opened gives an empty string, so the log polling below simply counts no
// lines and tries again.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cookie store is shared by the whole process, so a cookie left by one test would travel with
// the requests of the next. The fixture therefore empties it both before and after a test.
void deleteAllCookies() {
    auto &store = HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto &c : store.cookies()) store.deleteCookie(c);
}

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        declareWebLog();
        deleteAllCookies();
        ASSERT_TRUE(nginx_.prepare("web_view_"));
        nginx_.put("page.html", "<html><head><title>The &amp; Title</title><style>p{}</style></head><body>"
                                "<p>First line<br>second <a href=\"/other.html\">Other page</a></p>"
                                "<script>var x = '<a href=x>';</script></body></html>");
        nginx_.put("other.html", "<title>Other</title>Other body");
        // These lines go into the http block, where nginx requires `log_format` to stand; the
        // `access_log` line below refers to the format by name. nginx writes "-" for
        // `$http_cookie` when a request carries no Cookie header.
        const std::string http = std::string(" types { text/html html; }\n default_type text/plain;\n") +
                                 " log_format cookies '$request_uri $http_cookie';\n";
        ASSERT_TRUE(nginx_.start("  access_log " + nginx_.dir() + "/access.log cookies;\n"
                                 "  location = /r1 { return 302 /r2; }\n"
                                 "  location = /r2 { return 302 /page.html; }\n"
                                 "  location = /set { add_header Set-Cookie \"visit=1; Path=/\"; return 200 \"ok\"; }\n",
                                 {"127.0.0.1"}, http))
            << "nginx did not start";
        web_ = std::make_shared<WebView>(Rect{0, 0, 800, 600});
        // The server's root without a trailing slash, so that a logged address keeps its leading
        // one: the page shows up as "/page.html".
        log_->base = nginx_.url("");
        web_->setDelegate(log_);
        driver_.window()->addSubview(web_);
        driver_.runUntilIdle();
    }
    void TearDown() override { deleteAllCookies(); }
    // Turns the main loop until the load ends (bounded in real time).
    bool waitForEnd() {
        // The steady clock keeps the limit correct even if the system time is changed during the
        // test.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!log_->ended && std::chrono::steady_clock::now() < limit) {
            driver_.runUntilIdle();
            // The short nested pass lets the loop wait for network events instead of spinning; it
            // is skipped once the load has ended.
            if (!log_->ended) RunLoop::main().runNestedPass(std::chrono::milliseconds(20));
        }
        // One more turn after the end lets late callbacks into the log, so that a second finish,
        // for instance, would show up in the comparison.
        driver_.runUntilIdle();
        return log_->ended;
    }
    void load(const std::string &url) {
        // Cleared before the request goes out, so an end reported from inside `loadRequest` still
        // counts.
        log_->ended = false;
        web_->loadRequest(URLRequest(url));
        EXPECT_TRUE(waitForEnd()) << url;
    }
    // Members are destroyed in reverse order, so the references to the log and the web view go
    // first, then the server, and the driver last.
    Driver driver_;
    test_nginx::Server nginx_;
    std::shared_ptr<WebView> web_;
    std::shared_ptr<WebLog> log_ = std::make_shared<WebLog>();
};

} // namespace

TEST_F(WebViewTest, ARedirectChainAsksForEveryHopAndFinishesOnce) {
    load(nginx_.url("/r1"));
    // The delegate is asked for all three addresses, but start and finish come once for the whole
    // chain. Type 5 marks a load that came from neither a link nor history nor a reload.
    EXPECT_EQ(log_->events,
              (std::vector<std::string>{"should /r1 5", "start", "should /r2 5", "should /page.html 5", "finish"}));
    // After redirects the request is the one for the last hop, not the one that was passed in.
    EXPECT_EQ(web_->request().URL(), nginx_.url("/page.html"));
    EXPECT_EQ(web_->document().title, "The & Title");
    // The `<br>` becomes a newline, while the style rules and the script, including the link
    // inside its string, leave no text.
    EXPECT_EQ(web_->document().plainText(), "First line\nsecond Other page");
    EXPECT_FALSE(web_->isLoading());
    // The page is in the first subview, a scroll view.
    ASSERT_FALSE(web_->subviews().empty());
    EXPECT_EQ(web_->subviews().front(), web_->scrollView());
    EXPECT_GT(web_->scrollView()->contentSize().height, 40);
}

TEST_F(WebViewTest, StatusesFailuresAndTheCancelledCode) {
    load(nginx_.url("/missing.html"));
    EXPECT_EQ(log_->events.back(), "finish"); // a 404 page finishes
    log_->events.clear();
    // Nothing listens on a port just reported free, so the connection is refused, which is
    // reported as -1004.
    load("http://127.0.0.1:" + std::to_string(test_nginx::free_port()) + "/");
    EXPECT_EQ(log_->events.back(), "fail -1004");
    // A server that never answers: stopLoading, and a new load, end it as cancelled.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes the kernel pick a free one; `getsockname` below reads back
    // which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    // The socket listens but `accept` is never called. The kernel still completes the connection
    // from the backlog, so the client gets connected and then waits for a reply that does not
    // come.
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr *>(&addr), &len);
    const std::string hang = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    log_->events.clear();
    web_->loadRequest(URLRequest(hang));
    EXPECT_TRUE(web_->isLoading());
    web_->stopLoading();
    // The main loop does not run between the request and this check, so `stopLoading` must report
    // the cancellation before it returns.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should " + hang + " 5", "start", "fail -999"}));
    log_->events.clear();
    web_->loadRequest(URLRequest(hang));
    web_->loadRequest(URLRequest(nginx_.url("/other.html"))); // ends the first as cancelled
    // Reset after the second request, not before it: cancelling the first load logs a failure,
    // which sets `ended` and would make the wait below return too early.
    log_->ended = false;
    EXPECT_TRUE(waitForEnd());
    close(silent);
    // The order matters here: the new address is asked for first, then the old load fails as
    // cancelled, and after that the new one starts.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should " + hang + " 5", "start", "should /other.html 5",
                                                      "fail -999", "start", "finish"}));
}

TEST_F(WebViewTest, ARefusedHopStopsTheLoad) {
    log_->allow = [](const std::string &u) { return u.find("/r2") == std::string::npos; };
    load(nginx_.url("/r1"));
    // The load had already started when the hop was refused, so it closes with the cancelled code.
    // A refusal of the very first request, tested further down, logs no start and no failure.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should /r1 5", "start", "should /r2 5", "fail -999"}));
    EXPECT_TRUE(web_->document().runs.empty());
}

TEST_F(WebViewTest, LocalFilesAboutBlankAndInAppSchemes) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("web_view_file_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the load. The references cover both notations: hex 4E2D is 中 and decimal 25991 is 文.
    std::ofstream(dir / "help.html") << "<title>Help</title><p>Local &#x4E2D;&#25991; text</p>";
    // The query is not part of the file name; the page must still be found with it attached.
    load("file://" + (dir / "help.html").string() + "?from=settings&v=2");
    EXPECT_EQ(log_->events.back(), "finish");
    EXPECT_EQ(web_->document().title, "Help");
    EXPECT_EQ(web_->document().plainText(), "Local 中文 text");
    log_->events.clear();
    load("file://" + (dir / "absent.html").string());
    EXPECT_EQ(log_->events.back(), "fail -1100");
    fs::remove_all(dir);
    log_->events.clear();
    load("about:blank");
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should about:blank 5", "start", "finish"}));
    EXPECT_TRUE(web_->document().runs.empty());
    // An in-app address: asked, then refused as unsupported without a start.
    log_->events.clear();
    load("lumo://detail?type=1&movieId=42");
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should lumo://detail?type=1&movieId=42 5", "fail -1002"}));
    // The delegate that catches it says no: nothing more.
    log_->events.clear();
    log_->allow = [](const std::string &u) { return u.rfind("lumo:", 0) != 0; };
    // Called directly rather than through `load`, which would wait out its limit for an end that
    // is not expected here.
    web_->loadRequest(URLRequest("lumo://detail?type=1"));
    driver_.runUntilIdle();
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should lumo://detail?type=1 5"}));
}

TEST_F(WebViewTest, ATappedLinkNavigatesWithTypeZeroAndHistoryGoesBack) {
    load(nginx_.url("/page.html"));
    const auto frame = web_->pageView()->frameOfLink("Other");
    ASSERT_TRUE(frame.has_value());
    log_->events.clear();
    log_->ended = false;
    // The driver taps in window coordinates, so the centre of the link's frame is converted from
    // the page view; a null target stands for the window.
    const Point p = web_->pageView()->convertPointTo({frame->midX(), frame->midY()}, nullptr);
    driver_.tap(p);
    EXPECT_TRUE(waitForEnd());
    // Type 0 is a tapped link. The checks below expect 2 for a move through history and 3 for a
    // reload.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should /other.html 0", "start", "finish"}));
    EXPECT_EQ(web_->document().title, "Other");
    ASSERT_TRUE(web_->canGoBack());
    log_->events.clear();
    log_->ended = false;
    web_->goBack();
    EXPECT_TRUE(waitForEnd());
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should /page.html 2", "start", "finish"}));
    EXPECT_TRUE(web_->canGoForward());
    log_->events.clear();
    log_->ended = false;
    web_->reload();
    EXPECT_TRUE(waitForEnd());
    EXPECT_EQ(log_->events, (std::vector<std::string>{"should /page.html 3", "start", "finish"}));
}

TEST_F(WebViewTest, CookiesGoBackToTheServerUntilDeleted) {
    load(nginx_.url("/set"));
    load(nginx_.url("/page.html"));
    deleteAllCookies();
    load(nginx_.url("/other.html"));
    // The server writes a request's line once it has answered, which can
    // come after the page has loaded: the log is read once it holds all three.
    std::string log;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        log = readFile(nginx_.dir() + "/access.log");
        // Counting newlines rather than looking for the last address makes sure the third line has
        // been written to its end.
        if (std::count(log.begin(), log.end(), '\n') >= 3) break;
    }
    // The response to /set brings the cookie, so that request itself still goes out without one.
    EXPECT_NE(log.find("/set -\n"), std::string::npos) << log;
    EXPECT_NE(log.find("/page.html visit=1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("/other.html -\n"), std::string::npos) << log;
}

TEST(HtmlScanner, TolerantTextTitleBreaksLinksAndReferences) {
    // The cases cover tags in either case, collapsed white space, and a comment, tag or title left
    // open. References that cannot be resolved, such as `&bogus;` and `&#;`, stay as they were
    // written.
    struct Case {
        const char *html, *title, *text;
    } cases[] = {
        {"<TITLE>T</TITLE><P>a  b\n c</P><p>d</p>", "T", "a b c\nd"},
        {"x<br/>y<BR>z", "", "x\ny\nz"},
        {"&lt;&gt;&amp;&quot;&#65;&#x42;&bogus;&#;", "", "<>&\"AB&bogus;&#;"},
        {"<!-- <p>hidden</p> -->shown<script>document.write('<p>no')</script>", "", "shown"},
        {"unclosed <b", "", "unclosed"},
        {"<a href='/x?a=1&amp;b=2'>link</a> after", "", "link after"},
        {"<title>never closed", "never closed", ""},
    };
    for (const Case &c : cases) {
        const HtmlDocument d = scanHtml(c.html);
        EXPECT_EQ(d.title, c.title) << c.html;
        EXPECT_EQ(d.plainText(), c.text) << c.html;
    }
    const HtmlDocument d = scanHtml("<a href='/x?a=1&amp;b=2'>link</a> after");
    // The link and the text after it form separate runs, and the reference inside the address is
    // decoded as well.
    ASSERT_EQ(d.runs.size(), 2u);
    EXPECT_EQ(d.runs[0].href, "/x?a=1&b=2");
    EXPECT_EQ(d.runs[1].href, "");
}

// CJK line breaking on the page: at every width, no line starts with closing
// punctuation (a full stop, a comma, a closing quote or bracket) and none
// ends with an opening one; nothing of the text is lost or reordered.
TEST(WebPageLayout, NoLineStartsWithClosingPunctuation) {
    const std::vector<std::string> texts = {
        "感谢您使用CorvaneLumo。如有问题或建议，请在“问题反馈”中告诉我们。",
        "登录会员账号后，播放记录与收藏会在各设备之间同步；在同一局域网内，还可以与电脑互传文件。",
        "浏览：点击频道（电影、电视剧、动漫）切换，在列表中点击海报打开影片详情！……好的。",
    };
    for (const std::string &text : texts) {
        HtmlDocument doc = scanHtml("<p>" + text + "</p>");
        // Steps of one point move the break through the text, so the marks come up at the edge of
        // a line at some of the widths.
        for (CGFloat width = 60; width <= 420; width += 1) {
            WebPageView page(Rect{0, 0, width, 0});
            page.setDocument(doc, width);
            std::vector<std::string> lines;
            CGFloat lineY = -1;
            for (const auto &w : page.words()) {
                // Words with the same y share a line. The start value of -1 differs from the first
                // word's y, so `lines.back()` has an element to append to.
                if (w.frame.origin.y != lineY) lines.emplace_back();
                lineY = w.frame.origin.y;
                lines.back() += w.text;
            }
            std::string joined;
            for (const std::string &l : lines) joined += l;
            // An assert, because the checks on line edges mean little once text has been lost or
            // moved.
            ASSERT_EQ(joined, text) << "width " << width;
            for (size_t i = 0; i < lines.size(); ++i) {
                const std::string &l = lines[i];
                // `rfind` with position 0 tests only the start of the line, so a result of 0 means
                // the line begins with the mark.
                for (const char *mark : {"。", "，", "；", "：", "”", "）", "、", "！", "…"})
                    EXPECT_NE(l.rfind(mark, 0), 0u) << "width " << width << ", line " << i << ": " << l;
                // The last line is exempt, since no break follows it.
                for (const char *mark : {"“", "（"})
                    EXPECT_FALSE(l.size() >= std::strlen(mark) && l.compare(l.size() - std::strlen(mark), std::string::npos, mark) == 0 &&
                                 i + 1 < lines.size())
                        << "width " << width << ", line " << i << ": " << l;
            }
        }
    }
}
