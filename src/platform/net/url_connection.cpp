/*
 * Builds HTTP requests from the caller's settings and turns the outcome into a response or an
 * error. The delegate path and the synchronous one both go through URLRequest::makeHttpRequest(),
 * then store the answer's cookies if the request allows it and call
 * URLResponse::fromHttpRequest(), or call urlErrorFor() when there is no answer. An asynchronous
 * connection runs once: start() gives it a request whose callbacks hold the connection, and
 * finished() or cancel() breaks that cycle. The last two functions resolve addresses and extract
 * paths with curl's URL parser.
 */
#include "platform/net/url_connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "platform/foundation/run_loop.h"
#include "platform/net/http_cookie_storage.h"
#include "platform/net/http_request.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(URLResponse, "NSHTTPURLResponse", Object)
PLATFORM_DEFINE_CLASS_NAMED(URLConnection, "NSURLConnection", Object)

namespace {

std::string lowerCase(std::string s) {
    // tolower() and the isspace() below are undefined for most negative values, which a plain char
    // outside ASCII can have, hence the cast.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimSpaces(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

const Selector kDidReceiveResponse("connection:didReceiveResponse:");
const Selector kDidReceiveData("connection:didReceiveData:");
const Selector kWillCache("connection:willCacheResponse:");
const Selector kDidFinish("connectionDidFinishLoading:");
const Selector kDidFail("connection:didFailWithError:");

} // namespace

void URLRequest::setValue_forHTTPHeaderField(const std::string &value, const std::string &field) {
    for (auto &[k, v] : headers_)
        if (lowerCase(k) == lowerCase(field)) {
            // The first spelling and position stay: setting Accept and then ACCEPT leaves one
            // field, Accept, with the second value.
            v = value;
            return;
        }
    headers_.emplace_back(field, value);
}

std::string URLRequest::valueForHTTPHeaderField(const std::string &field) const {
    for (const auto &[k, v] : headers_)
        if (lowerCase(k) == lowerCase(field)) return v;
    return {};
}

std::shared_ptr<HttpRequest> URLRequest::makeHttpRequest() const {
    auto r = HttpRequest::make(url_);
    r->setMethod(method_);
    r->setTimeout(timeout_ > 0 ? timeout_ : 60);
    if (!body_.empty()) r->appendBody(body_);
    bool cookieGiven = false;
    for (const auto &[k, v] : headers_) {
        r->addHeader(k, v);
        cookieGiven = cookieGiven || lowerCase(k) == "cookie";
    }
    // A Cookie field set by the caller replaces the stored cookies instead of being joined with
    // them.
    if (handleCookies_ && !cookieGiven) {
        const std::string cookies = HTTPCookieStorage::sharedHTTPCookieStorage().cookieHeaderForURL(url_);
        if (!cookies.empty()) r->addHeader("Cookie", cookies);
    }
    // Caching is the server's and the caller's: a reload asks past caches.
    const bool reload = cachePolicy_ == URLRequestCachePolicy::ReloadIgnoringLocalCacheData ||
                        cachePolicy_ == URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
    // The caller's own Cache-Control value wins over the reload policy.
    if (reload && valueForHTTPHeaderField("Cache-Control").empty())
        r->addHeader("Cache-Control", "no-cache");
    return r;
}

std::shared_ptr<URLResponse> URLResponse::fromHttpRequest(const HttpRequest &r, const std::string &url) {
    auto resp = std::make_shared<URLResponse>();
    resp->url_ = url;
    resp->status_ = r.statusCode();
    for (const auto &[k, v] : r.responseHeaders()) resp->headers_[k] = v;
    const std::string type = r.responseHeader("Content-Type");
    const size_t semi = type.find(';');
    resp->mime_ = lowerCase(trimSpaces(type.substr(0, semi)));
    if (semi != std::string::npos) {
        // For text/html; charset="GBK"; x=1 the lower-cased parameters are cut after charset= and
        // then at the next semicolon, and removing the quotes leaves gbk.
        const std::string params = lowerCase(type.substr(semi + 1));
        const size_t cs = params.find("charset=");
        if (cs != std::string::npos) {
            std::string enc = trimSpaces(params.substr(cs + 8));
            enc = enc.substr(0, enc.find(';'));
            enc.erase(std::remove(enc.begin(), enc.end(), '"'), enc.end());
            resp->encoding_ = trimSpaces(enc);
        }
    }
    const std::string len = r.responseHeader("Content-Length");
    if (!len.empty() && std::all_of(len.begin(), len.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        resp->length_ = std::stoll(len);
    return resp;
}

ErrorPtr urlErrorFor(const HttpRequest &r, const std::string &url) {
    int64_t code = kURLErrorUnknown;
    switch (r.failureKind()) {
    case HttpRequest::Failure::TimedOut: code = kURLErrorTimedOut; break;
    case HttpRequest::Failure::CannotConnect: code = kURLErrorCannotConnectToHost; break;
    case HttpRequest::Failure::HostNotFound: code = kURLErrorCannotFindHost; break;
    case HttpRequest::Failure::ConnectionLost: code = kURLErrorNetworkConnectionLost; break;
    case HttpRequest::Failure::Certificate: code = kURLErrorServerCertificateUntrusted; break;
    case HttpRequest::Failure::UnsupportedURL: code = kURLErrorUnsupportedURL; break;
    default: break;
    }
    Dictionary info;
    info[kLocalizedDescriptionKey] = Value(r.errorText());
    info["NSErrorFailingURLStringKey"] = Value(url);
    return Error::make(kURLErrorDomain, code, std::move(info));
}

std::shared_ptr<URLConnection> URLConnection::connectionWithRequest(const URLRequest &request, const ObjectPtr &delegate,
                                                                    bool startImmediately) {
    // start() calls shared_from_this(), so a connection has to be owned by a shared_ptr before it
    // starts.
    auto c = std::make_shared<URLConnection>(request, delegate);
    if (startImmediately) c->start();
    return c;
}

URLConnection::URLConnection(URLRequest request, ObjectPtr delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)) {}

URLConnection::~URLConnection() {
    if (http_) http_->cancel();
}

void URLConnection::start() {
    // A connection is not reusable: it starts once, and not at all after cancel().
    if (started_ || cancelled_) return;
    started_ = true;
    http_ = request_.makeHttpRequest();
    // Delivery is tied to the loop of the thread that calls start(), so this is set before the
    // request runs.
    http_->setDeliveryLoop(RunLoop::currentHandle());
    // The connection keeps itself until it ends.
    auto self = std::static_pointer_cast<URLConnection>(shared_from_this());
    http_->onCompletion([self](HttpRequest &r) { self->finished(r, true); });
    http_->onFailure([self](HttpRequest &r) { self->finished(r, false); });
    http_->start();
}

void URLConnection::cancel() {
    if (cancelled_) return;
    // The flag is set first so that a callback arriving during or after the HTTP cancel returns at
    // the top of finished().
    cancelled_ = true;
    if (http_) http_->cancel();
    http_.reset();
    delegate_.reset();
}

void URLConnection::finished(HttpRequest &r, bool answered) {
    if (cancelled_) return;
    // A delegate may call cancel() from inside the calls below, which drops http_ and with it the
    // callbacks' hold on this object. This reference keeps the object alive until the function
    // returns.
    auto keep = shared_from_this();
    // Being weak, this reference does not prolong the delegate's life once cancel() has let go of
    // it.
    std::weak_ptr<Object> del = delegate_;
    if (!answered) {
        const ErrorPtr err = urlErrorFor(r, request_.URL());
        tell<URLConnectionDelegate>(del, kDidFail, [&](URLConnectionDelegate &d) { d.connection_didFailWithError(*this, *err); });
    } else {
        // Cookies are stored before the delegate hears of the answer, so a request it makes from a
        // callback can already carry them.
        if (request_.HTTPShouldHandleCookies())
            HTTPCookieStorage::sharedHTTPCookieStorage().setCookiesFromHeaders(r.responseHeaders(), request_.URL());
        const auto resp = URLResponse::fromHttpRequest(r, request_.URL());
        tell<URLConnectionDelegate>(del, kDidReceiveResponse,
                                    [&](URLConnectionDelegate &d) { d.connection_didReceiveResponse(*this, *resp); });
        // Each delegate call can cancel the connection, so the flag is tested again before the
        // next one. An empty body gives no data call.
        if (!cancelled_ && !r.responseData().empty())
            tell<URLConnectionDelegate>(del, kDidReceiveData,
                                        [&](URLConnectionDelegate &d) { d.connection_didReceiveData(*this, r.responseData()); });
        if (!cancelled_)
            ask<URLConnectionDelegate>(del, kWillCache, true,
                                       [&](URLConnectionDelegate &d) { return d.connection_willCacheResponse(*this, *resp); });
        if (!cancelled_)
            tell<URLConnectionDelegate>(del, kDidFinish, [&](URLConnectionDelegate &d) { d.connectionDidFinishLoading(*this); });
    }
    // Ends the ownership cycle in which the connection holds http_ and its callbacks hold the
    // connection.
    delegate_.reset();
    http_.reset();
}

Bytes URLConnection::sendSynchronousRequest(const URLRequest &request, URLResponsePtr *response, ErrorPtr *error) {
    auto r = request.makeHttpRequest();
    // Both outputs are cleared first so that no value from an earlier call remains. Empty returned
    // bytes can mean a failure or an empty body; the error tells them apart.
    if (response) response->reset();
    if (error) error->reset();
    if (!r->sendSynchronously()) {
        setError(error, urlErrorFor(*r, request.URL()));
        return {};
    }
    if (request.HTTPShouldHandleCookies())
        HTTPCookieStorage::sharedHTTPCookieStorage().setCookiesFromHeaders(r->responseHeaders(), request.URL());
    if (response) *response = URLResponse::fromHttpRequest(*r, request.URL());
    return r->responseData();
}

std::string resolveURL(const std::string &base, const std::string &ref) {
    CURLU *u = curl_url();
    if (!u) return {};
    std::string out;
    bool ok = true;
    if (!base.empty()) ok = curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    // Setting a URL on a handle that already has one resolves it against that one: base path
    // /a/b.html with ref c.html gives /a/c.html. Without a base, ref has to be absolute to pass.
    if (ok && curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char *p = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &p, 0) == CURLUE_OK && p) out = p;
        curl_free(p);
    }
    curl_url_cleanup(u);
    // An address curl's parser does not take (an in-app "scheme:rest") stands as written.
    if (out.empty()) {
        const size_t colon = ref.find(':');
        // The part before the first colon must look like a scheme: at this point app:open is
        // returned unchanged, while a/b:c fails at the slash and gives an empty result.
        bool scheme = colon != std::string::npos && colon > 0;
        for (size_t i = 0; scheme && i < colon; ++i)
            scheme = std::isalnum(static_cast<unsigned char>(ref[i])) || ref[i] == '+' || ref[i] == '-' || ref[i] == '.';
        if (scheme) out = ref;
    }
    return out;
}

std::string fileURLPath(const std::string &url) {
    CURLU *u = curl_url();
    std::string path;
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char *p = nullptr;
        // The path part comes without query or fragment, and decoding turns a path written /a%20b
        // into one with a space. An address that does not parse gives an empty path.
        if (curl_url_get(u, CURLUPART_PATH, &p, CURLU_URLDECODE) == CURLUE_OK && p) path = p;
        curl_free(p);
    }
    if (u) curl_url_cleanup(u);
    return path;
}

} // namespace platform
