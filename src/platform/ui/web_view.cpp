/*
 * Loads web content over HTTP, from files or from strings, and shows it as positioned words in a
 * page view inside a scroll view. A load passes from navigate to fetch and answered, or to a block
 * posted on the main run loop, then through show to finish or fail. Each load takes a new value of
 * generation_, and callbacks carrying an older value are dropped. The current request_ is what
 * links resolve against and what the back and forward lists record. Delegate calls can start
 * another load or release the view, so methods hold a reference to themselves and check the
 * generation again afterwards.
 */
#include "platform/ui/web_view.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"
#include "platform/gfx/text.h"
#include "platform/net/http_cookie_storage.h"
#include "platform/net/http_request.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(WebView, "UIWebView", View)
PLATFORM_DEFINE_CLASS_NAMED(WebPageView, "UIWebBrowserView", View)

namespace {

const Selector kShouldStart("webView:shouldStartLoadWithRequest:navigationType:");
const Selector kDidStart("webViewDidStartLoad:");
const Selector kDidFinish("webViewDidFinishLoad:");
const Selector kDidFail("webView:didFailLoadWithError:");
constexpr int kMaximumRedirects = 20;
constexpr int64_t kURLErrorHTTPTooManyRedirects = -1007;
constexpr CGFloat kPageMargin = 8;

// The cast to unsigned char matters: tolower is undefined for negative values, which the bytes of
// UTF-8 text are where char is signed.
std::string lowerCase(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string schemeOf(const std::string &url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return {};
    for (size_t i = 0; i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(url[i])) && url[i] != '+' && url[i] != '-' && url[i] != '.') return {};
    return lowerCase(url.substr(0, colon));
}

// Byte length of the UTF-8 character at s[i].
size_t charLength(const std::string &s, size_t i) {
    // Continuation bytes have the form 10xxxxxx, so "。" (E3 80 82) gives 3. The byte at i is
    // counted unseen, so the result is at least 1 and a caller's scan moves on even through
    // malformed text.
    size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// Start of the UTF-8 character before s[i] (i > 0).
size_t previousChar(const std::string &s, size_t i) {
    // Steps back at least once, then over continuation bytes. With i at 0 the index would wrap
    // around, hence the condition above.
    do --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80);
    return i;
}

// Line breaking of CJK text: a line never starts with closing punctuation
// (or a full stop, comma, mark of a sentence's end) and never ends with
// opening punctuation.
bool closesText(const std::string &ch) {
    // ch must be one whole character, since it is compared with complete entries. ASCII marks are
    // listed too, so Latin text follows the same rule.
    static const std::vector<std::string> marks = {"。", "，", "、", "．", "：", "；", "？", "！", "）", "」", "』", "》",
                                                   "〉", "】", "〕", "］", "｝", "”", "’", "…", "‥", "〜", "～",
                                                   ".", ",", ":", ";", "?", "!", ")", "]", "}", "%"};
    return std::find(marks.begin(), marks.end(), ch) != marks.end();
}

bool opensText(const std::string &ch) {
    static const std::vector<std::string> marks = {"（", "「", "『", "《", "〈", "【", "〔", "［", "｛", "“", "‘",
                                                   "(", "[", "{"};
    return std::find(marks.begin(), marks.end(), ch) != marks.end();
}

// False at the end of s, which is what stops the loops that skip over a row of closing marks.
bool startsClosing(const std::string &s, size_t i) {
    return i < s.size() && closesText(s.substr(i, charLength(s, i)));
}

// Moves a break between characters (the end of the line, in bytes) so that
// the next line does not start with closing punctuation and this one does
// not end with opening punctuation; when no such point is left on the line,
// the closing punctuation stays on it.
size_t keepPunctuation(const std::string &s, size_t cut) {
    // In "ab。c" a cut at 2 would start the next line with "。", so it moves back to 1 and the lines
    // become "a" and "b。c". In "a(b" a cut at 2 moves to 1, taking "(" along to the next line.
    size_t at = cut;
    while (at > 0 && at < s.size()) {
        const size_t before = previousChar(s, at);
        if (startsClosing(s, at) || opensText(s.substr(before, at - before))) at = before;
        else break;
    }
    if (at > 0) return at;
    // Moving back used up the whole line, and a cut of 0 would make no progress, so the search
    // goes forward from the original cut. "a。b" cut at 1 becomes 4, leaving "a。" on the line even
    // if it passes the edge. The result can be s.size().
    at = cut;
    while (startsClosing(s, at)) at += charLength(s, at);
    return at;
}

// Decides in order: the content type, then the URL's extension, then whether the first non-blank
// character is '<'. type must already be in lower case. It may be empty, as it is for files.
bool looksLikeHtml(const std::string &type, const std::string &body, const std::string &url) {
    if (type.find("html") != std::string::npos) return true;
    // Matches as a prefix, so "text/plain; charset=utf-8" counts. Declared plain text is shown as
    // such even when it begins with '<'.
    if (!type.empty() && type.rfind("text/plain", 0) == 0) return false;
    // Query and fragment are cut off first, so "page.HTM?x=1" is judged by "htm".
    const std::string ext = lowerCase(pathExtension(url.substr(0, url.find_first_of("?#"))));
    if (ext == "html" || ext == "htm") return true;
    const size_t first = body.find_first_not_of(" \t\r\n");
    return first != std::string::npos && body[first] == '<';
}

} // namespace

// ---- the page ------------------------------------------------------------------------------------

void WebPageView::setDocument(const HtmlDocument &doc, CGFloat width) {
    // Lays the document out from scratch: word frames are fixed here for the given width, and
    // drawing and hit testing only read them.
    words_.clear();
    links_.clear();
    const Font body = Font::systemFont(16), bold = Font::boldSystemFont(20);
    // At least one point of line width remains for a very narrow view: width 320 gives 312, width
    // 0 gives 9.
    const CGFloat right = std::max(width - kPageMargin, kPageMargin + 1);
    CGFloat x = kPageMargin, y = kPageMargin;
    CGFloat lineHeight = measureText("Ag", body).height;
    // Moves down by the height of the line just ended, then takes the next line's height from f.
    // The order matters after the title, whose line is taller than the body's.
    auto newLine = [&](const Font &f) {
        x = kPageMargin;
        y += lineHeight;
        lineHeight = measureText("Ag", f).height;
    };
    // Places one word at x, y and moves x past it, wrapping or splitting it as needed. link is an
    // index into links_, or -1 for plain text.
    auto place = [&](const std::string &word, const Font &f, bool isBold, int link) {
        if (word.empty()) return;
        std::string rest = word;
        CGFloat w = measureText(rest, f).width;
        // A word can begin with closing punctuation where a run ends, for instance after a link.
        // For "。Next" at the edge, "。" is placed on this line, past the edge if need be, and only
        // "Next" may wrap.
        if (x + w > right && x > kPageMargin && startsClosing(rest, 0)) {
            // Closing punctuation after the line's text stays with it.
            size_t lead = 0;
            while (startsClosing(rest, lead)) lead += charLength(rest, lead);
            const std::string mark = rest.substr(0, lead);
            const CGFloat mw = measureText(mark, f).width;
            words_.push_back({mark, {x, y, mw, lineHeight}, link, isBold});
            x += mw;
            rest = rest.substr(lead);
            if (rest.empty()) return;
            w = measureText(rest, f).width;
        }
        // At the left margin the line is still empty, so wrapping would only leave a blank line.
        // Such a word goes straight to the splitting below.
        if (x + w > right && x > kPageMargin) newLine(f);
        // A word wider than the page breaks between characters.
        while (x + w > right && rest.size() > 1) {
            size_t cut = 0, best = 0;
            // Grows the piece by whole characters until the next would pass the edge. The first is
            // accepted even if too wide, so every split takes something off rest.
            while (cut < rest.size()) {
                size_t next = cut + 1;
                while (next < rest.size() && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80) ++next;
                if (x + measureText(rest.substr(0, next), f).width > right && best > 0) break;
                best = cut = next;
            }
            // No split is left to make: everything fits, or rest is a single wide character of
            // several bytes. Leaving the loop here keeps it from repeating forever, and the rest
            // is placed below.
            if (best == 0 || best >= rest.size()) break;
            best = keepPunctuation(rest, best);
            // Keeping punctuation together can claim all that remains, which then goes on this
            // line in one piece.
            if (best >= rest.size()) break;
            const std::string piece = rest.substr(0, best);
            words_.push_back({piece, {x, y, measureText(piece, f).width, lineHeight}, link, isBold});
            newLine(f);
            rest = rest.substr(best);
            w = measureText(rest, f).width;
        }
        words_.push_back({rest, {x, y, w, lineHeight}, link, isBold});
        x += w;
    };
    if (!doc.title.empty()) {
        lineHeight = measureText("Ag", bold).height;
        std::istringstream in(doc.title);
        std::string word;
        // The difference between the two widths is what a space adds between letters.
        const CGFloat space = measureText("a a", bold).width - measureText("aa", bold).width;
        while (in >> word) {
            place(word, bold, true, -1);
            x += space;
        }
        newLine(body);
        y += 4;
    }
    const CGFloat space = measureText("a a", body).width - measureText("aa", body).width;
    for (const HtmlRun &run : doc.runs) {
        // A run that is exactly "\n" is a line break. Other runs are split at spaces only.
        if (run.text == "\n") {
            newLine(body);
            continue;
        }
        int link = -1;
        if (!run.href.empty()) {
            // Each linked run gets its own entry, even for a repeated address, and all words
            // placed from that run share its index.
            links_.push_back(run.href);
            link = static_cast<int>(links_.size()) - 1;
        }
        size_t i = 0;
        while (i < run.text.size()) {
            if (run.text[i] == ' ') {
                // A space only moves x and makes no word. When the next word wraps, x returns to
                // the margin and the space disappears.
                x += space;
                ++i;
                continue;
            }
            const size_t end = run.text.find(' ', i);
            place(run.text.substr(i, end == std::string::npos ? std::string::npos : end - i), body, false, link);
            i = end == std::string::npos ? run.text.size() : end;
        }
    }
    // y is the top of the last line, so its height and the bottom margin are added.
    height_ = y + lineHeight + kPageMargin;
    setFrame({0, 0, width, height_});
    setNeedsDisplay();
}

std::string WebPageView::linkAt(Point p) const {
    // Only word frames count, so a point in the space between two words of a link finds nothing.
    for (const Word &w : words_)
        if (w.link >= 0 && w.frame.contains(p)) return links_[w.link];
    return {};
}

std::optional<Rect> WebPageView::frameOfLink(const std::string &text) const {
    // Compares with single placed words. A link of several words is therefore found by one of
    // them, not by its full text, and the first match wins.
    for (const Word &w : words_)
        if (w.link >= 0 && w.text == text) return w.frame;
    return std::nullopt;
}

void WebPageView::drawRect(const Rect &) {
    GraphicsContext *ctx = currentContext();
    if (!ctx) return;
    // These must be the fonts setDocument measured with, or the text would not fit its frames.
    const Font body = Font::systemFont(16), bold = Font::boldSystemFont(20);
    const Color linkColor = Color::rgba(0, 0, 0.93f);
    for (const Word &w : words_) {
        ctx->setFillColor(w.link >= 0 ? linkColor : Color::blackColor());
        drawText(*ctx, w.text, w.frame.origin, w.bold ? bold : body);
        // The underline is a one-point bar along the bottom of the word's frame.
        if (w.link >= 0) ctx->fillRect({w.frame.origin.x, w.frame.maxY() - 1, w.frame.size.width, 1});
    }
}

void WebPageView::touchesEnded(const TouchSet &touches, Event *event) {
    // Following the link calls the delegate, which may release the web view and this page with it.
    auto keep = shared_from_this();
    View::touchesEnded(touches, event);
    if (touches.empty()) return;
    // linkAt returns a copy, so the address stays valid if the page's links are replaced during
    // the call.
    const std::string href = linkAt(touches.front()->locationInView(this));
    if (href.empty()) return;
    if (auto wv = webView.lock()) wv->followLink(href);
}

// ---- the web view -----------------------------------------------------------------------------------

WebView::WebView() : WebView(Rect{}) {}

WebView::WebView(const Rect &frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

WebView::~WebView() {
    // The request's callbacks hold only a weak pointer, so a fetch does not keep the view alive
    // and is cancelled here.
    if (fetch_) fetch_->cancel();
}

// Builds the scroll view and page at first need. The constructor cannot do it, because
// shared_from_this works only once a shared_ptr owns the object.
void WebView::ensureViews() {
    if (scroll_) return;
    scroll_ = std::make_shared<ScrollView>(bounds());
    scroll_->setBackgroundColor(std::nullopt);
    scroll_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    page_ = std::make_shared<WebPageView>(Rect{0, 0, bounds().size.width, 0});
    page_->setBackgroundColor(std::nullopt);
    page_->webView = std::static_pointer_cast<WebView>(shared_from_this());
    scroll_->addSubview(page_);
    // Index 0 puts the scroll view behind subviews that were added earlier.
    insertSubview(scroll_, 0);
}

std::shared_ptr<ScrollView> WebView::scrollView() {
    ensureViews();
    return scroll_;
}

std::shared_ptr<WebPageView> WebView::pageView() {
    ensureViews();
    return page_;
}

void WebView::layoutSubviews() {
    ensureViews();
    scroll_->setFrame(bounds());
    View::layoutSubviews();
}

void WebView::didMoveToWindow() {
    ensureViews();
    View::didMoveToWindow();
}

bool WebView::shouldStart(const URLRequest &request, int type) {
    return ask<WebViewDelegate>(delegate_, kShouldStart, true, [&](WebViewDelegate &d) {
        return d.webView_shouldStartLoadWithRequest_navigationType(*this, request, type);
    });
}

void WebView::loadRequest(const URLRequest &request) { navigate(request, kWebViewNavigationTypeOther, true); }

void WebView::loadHTMLString(const std::string &html, const std::string &baseURL) {
    auto keep = shared_from_this();
    stopLoading();
    // The base address becomes the current request, so links in the string resolve against it.
    request_ = URLRequest(baseURL.empty() ? "about:blank" : baseURL);
    const uint64_t gen = ++generation_;
    loading_ = true;
    tell<WebViewDelegate>(delegate_, kDidStart, [&](WebViewDelegate &d) { d.webViewDidStartLoad(*this); });
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    // Showing waits for the run loop, so this call returns before the finish is reported. A newer
    // load started meanwhile makes gen stale, and the block then does nothing.
    RunLoop::main().post([weak, gen, html] {
        auto self = weak.lock();
        if (!self || gen != self->generation_) return;
        self->show(scanHtml(html));
        self->finish(gen);
    });
}

// Ends the load as a failure with the cancelled code. Without a load under way it does nothing, so
// the delegate hears no stray error.
void WebView::stopLoading() {
    if (!loading_) return;
    auto keep = shared_from_this();
    const uint64_t gen = generation_;
    if (fetch_) fetch_->cancel();
    fetch_.reset();
    fail(kURLErrorCancelled, "the load was stopped", request_.URL(), gen);
}

void WebView::reload() {
    if (request_.URL().empty()) return;
    navigate(request_, kWebViewNavigationTypeReload, false);
}

void WebView::goBack() {
    if (back_.empty()) return;
    // Copied, because pop_back destroys the entry. The lists change only after the delegate
    // agrees, so a refusal leaves the history as it was.
    const URLRequest to = back_.back();
    if (!shouldStart(to, kWebViewNavigationTypeBackForward)) return;
    back_.pop_back();
    forward_.push_back(request_);
    // -1 keeps navigate from asking the delegate twice, and false keeps it from recording, since
    // the lists are already updated.
    navigate(to, -1, false);
}

void WebView::goForward() {
    if (forward_.empty()) return;
    const URLRequest to = forward_.back();
    if (!shouldStart(to, kWebViewNavigationTypeBackForward)) return;
    forward_.pop_back();
    back_.push_back(request_);
    navigate(to, -1, false);
}

void WebView::followLink(const std::string &href) {
    // After redirects request_ holds the last hop, so relative links resolve against the address
    // the page really came from.
    const std::string url = resolveURL(request_.URL(), href);
    if (url.empty()) return;
    navigate(URLRequest(url), kWebViewNavigationTypeLinkClicked, true);
}

// type -1: already asked (back and forward).
void WebView::navigate(const URLRequest &request, int type, bool record) {
    auto keep = shared_from_this();
    if (type >= 0 && !shouldStart(request, type)) return;
    const std::string scheme = schemeOf(request.URL());
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    // An address without a scheme ends up here too. The return comes before stopLoading, so a load
    // under way and the history stay untouched.
    if (scheme != "http" && scheme != "https" && scheme != "file" && scheme != "about") {
        // Asked, then refused: nothing starts.
        const std::string url = request.URL();
        RunLoop::main().post([weak, url] {
            auto self = weak.lock();
            if (!self) return;
            // Tells the delegate directly instead of through fail, which would end whatever load
            // is under way.
            tell<WebViewDelegate>(self->delegate_, kDidFail, [&](WebViewDelegate &d) {
                const auto err = Error::make(kURLErrorDomain, kURLErrorUnsupportedURL,
                                             Dictionary{{kLocalizedDescriptionKey, Value("unsupported URL")},
                                                        {"NSErrorFailingURLStringKey", Value(url)}});
                d.webView_didFailLoadWithError(*self, *err);
            });
        });
        return;
    }
    // A load under way ends as cancelled.
    stopLoading();
    // A new page drops the forward list. After loading A and B and going back to A, following a
    // link to C leaves A in the back list and nothing to go forward to.
    if (record && !request_.URL().empty()) {
        back_.push_back(request_);
        forward_.clear();
    }
    request_ = request;
    const uint64_t gen = ++generation_;
    loading_ = true;
    tell<WebViewDelegate>(delegate_, kDidStart, [&](WebViewDelegate &d) { d.webViewDidStartLoad(*this); });
    // The delegate may have started another load from its start call; that newer one goes on and
    // this one ends here.
    if (gen != generation_) return;
    if (scheme == "http" || scheme == "https") return fetch(request, gen);
    const std::string url = request.URL();
    RunLoop::main().post([weak, gen, url, scheme] {
        auto self = weak.lock();
        if (!self || gen != self->generation_) return;
        if (scheme == "about") {
            self->show(HtmlDocument{});
            return self->finish(gen);
        }
        const std::string path = fileURLPath(url);
        std::ifstream in(path, std::ios::binary);
        if (path.empty() || !in) return self->fail(kURLErrorFileDoesNotExist, "no such file", url, gen);
        std::stringstream s;
        // Inserting an empty file sets the fail bit of s but leaves body as an empty string, so it
        // still goes on to be shown.
        s << in.rdbuf();
        const std::string body = s.str();
        self->show(looksLikeHtml("", body, path) ? scanHtml(body) : plainTextDocument(body));
        self->finish(gen);
    });
}

void WebView::fetch(const URLRequest &request, uint64_t gen) {
    auto r = request.makeHttpRequest();
    // Redirects come back to answered, which lets the delegate judge each one.
    r->setFollowRedirects(false);
    r->setDeliveryLoop(RunLoop::currentHandle());
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    r->onCompletion([weak, request, gen](HttpRequest &h) {
        if (auto self = weak.lock()) self->answered(h, request, gen);
    });
    r->onFailure([weak, request, gen](HttpRequest &h) {
        auto self = weak.lock();
        if (!self) return;
        const ErrorPtr e = urlErrorFor(h, request.URL());
        self->fail(e->code(), h.errorText(), request.URL(), gen);
    });
    fetch_ = r;
    r->start();
}

void WebView::answered(HttpRequest &r, const URLRequest &request, uint64_t gen) {
    if (gen != generation_) return;
    auto keep = shared_from_this();
    // Runs before the status is examined, so cookies set by a redirect are stored as well.
    if (request.HTTPShouldHandleCookies())
        HTTPCookieStorage::sharedHTTPCookieStorage().setCookiesFromHeaders(r.responseHeaders(), request.URL());
    const int status = r.statusCode();
    if (status >= 300 && status < 400 && !r.redirectLocation().empty()) {
        // Each hop is a navigation of its own for the delegate.
        URLRequest hop(r.redirectLocation(), request.cachePolicy(), request.timeoutInterval());
        // The Cookie header is left out because it was made for the earlier address; the other
        // headers go along.
        for (const auto &[k, v] : request.allHTTPHeaderFields())
            if (lowerCase(k) != "cookie") hop.setValue_forHTTPHeaderField(v, k);
        // Twenty hops are followed and the 21st fails. finish and fail set the count back to zero.
        if (++redirects_ > kMaximumRedirects) return fail(kURLErrorHTTPTooManyRedirects, "too many redirects", hop.URL(), gen);
        if (!shouldStart(hop, kWebViewNavigationTypeOther)) {
            // The delegate may have started another load while refusing; then the new load must
            // not be failed in place of this one.
            if (gen == generation_) fail(kURLErrorCancelled, "the redirect was refused", hop.URL(), gen);
            return;
        }
        if (gen != generation_) return;
        // The hop replaces the request without entering the history or taking a new generation: it
        // is still the same load, with no second start call.
        request_ = hop;
        return fetch(hop, gen);
    }
    const std::string body(r.responseData().begin(), r.responseData().end());
    // Any other status is shown as a page, so the body of a 404 answer appears and the load counts
    // as finished.
    show(looksLikeHtml(lowerCase(r.responseHeader("Content-Type")), body, request.URL()) ? scanHtml(body)
                                                                                       : plainTextDocument(body));
    finish(gen);
}

void WebView::show(HtmlDocument doc) {
    // A load can end before the view was ever laid out, so the page may not exist yet.
    ensureViews();
    document_ = std::move(doc);
    page_->setDocument(document_, bounds().size.width);
    scroll_->setContentSize({bounds().size.width, page_->contentHeight()});
    scroll_->setContentOffset({0, -scroll_->contentInset().top}); // the page's top, below any inset
}

void WebView::finish(uint64_t gen) {
    // Clearing loading_ below means a load is reported as ended once: a later finish or fail with
    // the same gen returns here.
    if (gen != generation_ || !loading_) return;
    auto keep = shared_from_this();
    // The state is reset before the delegate is told, so a load it starts from that call is not
    // wiped out afterwards.
    loading_ = false;
    redirects_ = 0;
    fetch_.reset();
    tell<WebViewDelegate>(delegate_, kDidFinish, [&](WebViewDelegate &d) { d.webViewDidFinishLoad(*this); });
}

void WebView::fail(int64_t code, const std::string &why, const std::string &url, uint64_t gen) {
    // Same guard as in finish: a stale generation or a load that already ended reports nothing.
    if (gen != generation_ || !loading_) return;
    auto keep = shared_from_this();
    loading_ = false;
    redirects_ = 0;
    fetch_.reset();
    const auto err = Error::make(kURLErrorDomain, code,
                                 Dictionary{{kLocalizedDescriptionKey, Value(why)}, {"NSErrorFailingURLStringKey", Value(url)}});
    tell<WebViewDelegate>(delegate_, kDidFail, [&](WebViewDelegate &d) { d.webView_didFailLoadWithError(*this, *err); });
}

} // namespace platform
