// URL requests and connections for the screens, on the HTTP client.
//
// A connection sends its request with the shared cookies (unless the
// request says otherwise), stores the answer's cookies, follows redirects,
// and verifies TLS (the CA file of HttpRequest::setDefaultCAFile serves
// tests). Asynchronous connections tell their delegate on the run loop of
// the thread that started them: the response (status, headers, text
// encoding), the data, will-cache-response and the finish for any HTTP
// answer; the failure (NSURLErrorDomain codes) when there is none. The
// synchronous form gives the response and the body, or an error and no
// response (status 0).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {

class HttpRequest;

inline constexpr const char *kURLErrorDomain = "NSURLErrorDomain";
enum URLErrorCode : int64_t {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorServerCertificateUntrusted = -1202,
    kURLErrorFileDoesNotExist = -1100,
};

enum class URLRequestCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
};

class URLRequest {
public:
    URLRequest() = default;
    explicit URLRequest(std::string url, URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeout = 60)
        : url_(std::move(url)), cachePolicy_(policy), timeout_(timeout) {}
    const std::string &URL() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    const std::string &HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string m) { method_ = std::move(m); }
    const std::string &HTTPBody() const { return body_; }
    void setHTTPBody(std::string b) { body_ = std::move(b); }
    // Header fields in the order they were first set; names compare without
    // regard to case, and setting a name again replaces its value.
    const std::vector<std::pair<std::string, std::string>> &allHTTPHeaderFields() const { return headers_; }
    void setValue_forHTTPHeaderField(const std::string &value, const std::string &field);
    std::string valueForHTTPHeaderField(const std::string &field) const;
    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLRequestCachePolicy p) { cachePolicy_ = p; }
    double timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(double s) { timeout_ = s; }
    bool HTTPShouldHandleCookies() const { return handleCookies_; }
    void setHTTPShouldHandleCookies(bool h) { handleCookies_ = h; }

    // The HTTP client's request for this one (cookies added when asked).
    std::shared_ptr<HttpRequest> makeHttpRequest() const;

private:
    std::string url_, method_ = "GET", body_;
    std::vector<std::pair<std::string, std::string>> headers_;
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    double timeout_ = 60;
    bool handleCookies_ = true;
};

class URLResponse : public Object {
    PLATFORM_DECLARE_CLASS(URLResponse)
public:
    const std::string &URL() const { return url_; }
    int statusCode() const { return status_; }
    // The header fields, names as the server sent them (the last of a repeated name).
    const std::map<std::string, std::string> &allHeaderFields() const { return headers_; }
    // The charset of Content-Type, lower case ("utf-8", "gbk"), empty when none.
    const std::string &textEncodingName() const { return encoding_; }
    // The type of Content-Type without parameters.
    const std::string &MIMEType() const { return mime_; }
    // Content-Length, or -1.
    int64_t expectedContentLength() const { return length_; }
    static std::shared_ptr<URLResponse> fromHttpRequest(const HttpRequest &r, const std::string &url);

private:
    std::string url_, encoding_, mime_;
    int status_ = 0;
    std::map<std::string, std::string> headers_;
    int64_t length_ = -1;
};
using URLResponsePtr = std::shared_ptr<URLResponse>;

// An error of the URL domain for a request the HTTP client could not answer.
ErrorPtr urlErrorFor(const HttpRequest &r, const std::string &url);

class URLConnection;

// The delegate's methods, all optional, declared by the implementing class
// ("connection:didReceiveResponse:", "connection:didReceiveData:",
// "connection:willCacheResponse:", "connectionDidFinishLoading:",
// "connection:didFailWithError:").
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual void connection_didReceiveResponse(URLConnection &, const URLResponse &) {}
    virtual void connection_didReceiveData(URLConnection &, const Bytes &) {}
    // The answer as it would be cached; false: not cached.
    virtual bool connection_willCacheResponse(URLConnection &, const URLResponse &) { return true; }
    virtual void connectionDidFinishLoading(URLConnection &) {}
    virtual void connection_didFailWithError(URLConnection &, const Error &) {}
};

class URLConnection : public Object {
    PLATFORM_DECLARE_CLASS(URLConnection)
public:
    // The delegate is held until the connection ends (as the platform does).
    static std::shared_ptr<URLConnection> connectionWithRequest(const URLRequest &request, const ObjectPtr &delegate,
                                                                bool startImmediately = true);
    URLConnection(URLRequest request, ObjectPtr delegate);
    ~URLConnection() override;
    void start();
    // Nothing more reaches the delegate.
    void cancel();
    const URLRequest &originalRequest() const { return request_; }

    // Waits for the answer: the body, the response (nil without one) and
    // the error (nil with a response).
    static Bytes sendSynchronousRequest(const URLRequest &request, URLResponsePtr *response, ErrorPtr *error);

private:
    void finished(HttpRequest &r, bool answered);
    URLRequest request_;
    ObjectPtr delegate_;
    std::shared_ptr<HttpRequest> http_;
    bool started_ = false, cancelled_ = false;
};

// The absolute address of ref against base (ref itself when absolute, any
// scheme); empty when neither makes an address.
std::string resolveURL(const std::string &base, const std::string &ref);
// The local path of a "file:" address, decoded, without its query.
std::string fileURLPath(const std::string &url);

} // namespace platform
