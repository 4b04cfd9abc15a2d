// Asynchronous HTTP requests over libcurl. A request is made for an address,
// given its options, and started; one loading thread runs every started
// request, and the request's completion or failure handler runs on that
// thread when the transfer ends, or is posted to a run loop the request
// names. A cancelled request runs neither handler, also when its handler was
// already posted and has not run yet.
//
// Completion means an answer arrived, whatever its status; failure means
// no answer (the connection failed or broke, the time-out passed, a
// download file could not be written). The time-out is one of inactivity:
// connecting, or receiving nothing, for that long ends the request.
// Redirects are followed (at most 5, http and https only) unless turned off. Nothing is
// decoded: a request that asks for a compressed answer by its own header
// receives the bytes as sent. TLS is verified (libcurl's default).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

class RunLoop;

class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
public:
    using Handler = std::function<void(HttpRequest &)>;

    static std::shared_ptr<HttpRequest> make(const std::string &url);
    explicit HttpRequest(std::string url) : url_(std::move(url)) {}
    ~HttpRequest();

    const std::string &url() const { return url_; }

    // Options, set before start().
    // The answer's body goes to this file instead of responseData(). It is
    // received into "<path>.download" beside it and moved into place when an
    // answer with a 2xx status is complete; any other answer leaves the path
    // as it was.
    void setDestinationPath(const std::string &path) { destination_ = path; }
    void setTimeout(double seconds) { timeout_ = seconds; }
    // Sent exactly as given; a header of the same name as one the client
    // would send replaces it.
    void addHeader(const std::string &name, const std::string &value) { headers_.emplace_back(name, value); }
    void setMethod(const std::string &method) { method_ = method; }
    void appendBody(const std::string &bytes) { body_ += bytes; }
    void setUserInfo(Dictionary info) { userInfo_ = std::move(info); }
    const Dictionary &userInfo() const { return userInfo_; }
    void onCompletion(Handler h) { completion_ = std::move(h); }
    void onFailure(Handler h) { failure_ = std::move(h); }
    // The handlers run on this loop's thread instead of the loading thread;
    // when the loop has gone by then, they do not run.
    void setDeliveryLoop(std::weak_ptr<RunLoop> loop) { deliveryLoop_ = std::move(loop); }
    // Off: a redirect is the answer (its status, headers and
    // redirectLocation()), for callers that decide on each hop themselves.
    void setFollowRedirects(bool follow) { followRedirects_ = follow; }
    // The certificate authorities TLS trusts for this request instead of the
    // system's (a PEM file); setDefaultCAFile sets it for every request
    // that names none (empty: the system's).
    void setCAFile(const std::string &path) { caFile_ = path; }
    static void setDefaultCAFile(const std::string &path);

    // Hands the request to the loading thread; a request starts once.
    void start();
    // Ends the request; neither handler runs unless one is already running.
    void cancel();
    // Starts the request and waits until its handler has run (never on the
    // loading thread). true when an answer arrived, false on failure.
    bool sendSynchronously();

    // The answer, read in the handlers.
    int statusCode() const { return status_; }
    const Bytes &responseData() const { return data_; }
    const std::string &errorText() const { return error_; }
    // Why there was no answer.
    enum class Failure { None, TimedOut, CannotConnect, HostNotFound, ConnectionLost, Certificate, UnsupportedURL, Other };
    Failure failureKind() const { return failureKind_; }
    // The last answer's header lines, as received (names as sent).
    const std::vector<std::pair<std::string, std::string>> &responseHeaders() const { return responseHeaders_; }
    // The value of the last answer's first header of that name (any case), or empty.
    std::string responseHeader(const std::string &name) const;
    // The absolute address a redirect not followed points at, else empty.
    const std::string &redirectLocation() const { return redirect_; }

    // Internal to the loading thread.
    struct Transfer;

private:
    friend class HttpLoader;
    enum class State { Idle, Started, Posted, Delivering, Finished, Cancelled };
    void deliver(Handler handler);

    std::string url_, destination_, method_ = "GET", body_;
    double timeout_ = 60;
    std::vector<std::pair<std::string, std::string>> headers_;
    Dictionary userInfo_;
    Handler completion_, failure_;
    std::weak_ptr<RunLoop> deliveryLoop_;
    bool posting_ = false;

    std::mutex stateMutex_;
    State state_ = State::Idle;

    bool followRedirects_ = true;
    std::string caFile_;
    int status_ = 0;
    Bytes data_;
    std::string error_;
    Failure failureKind_ = Failure::None;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    std::string redirect_;
};

} // namespace platform
