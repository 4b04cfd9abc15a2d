#include "platform/net/http_request.h"

#include "platform/foundation/run_loop.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <thread>

namespace platform {

// The one loading thread and its libcurl multi handle.
class HttpLoader {
public:
    static HttpLoader &shared() {
        static HttpLoader loader;
        return loader;
    }
    void add(std::shared_ptr<HttpRequest> req);
    void remove(std::weak_ptr<HttpRequest> req);

    ~HttpLoader();

private:
    HttpLoader();
    void run();
    static size_t onData(char *p, size_t size, size_t n, void *user);
    static size_t onHeader(char *p, size_t size, size_t n, void *user);
    void finish(CURL *easy, CURLcode code);

    struct Running {
        std::shared_ptr<HttpRequest> req;
        curl_slist *headers = nullptr;
        FILE *file = nullptr;
        std::string partPath;
        char errorBuffer[CURL_ERROR_SIZE] = {};
    };

    CURLM *multi_ = nullptr;
    std::mutex mutex_;
    std::vector<std::shared_ptr<HttpRequest>> pending_;
    std::vector<std::weak_ptr<HttpRequest>> cancelled_;
    std::map<CURL *, std::unique_ptr<Running>> running_; // loading thread only
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

HttpLoader::HttpLoader() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
}

HttpLoader::~HttpLoader() {
    stop_ = true;
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto &[easy, r] : running_) {
        curl_multi_remove_handle(multi_, easy);
        curl_easy_cleanup(easy);
        curl_slist_free_all(r->headers);
        if (r->file) {
            std::fclose(r->file);
            std::remove(r->partPath.c_str());
        }
    }
    curl_multi_cleanup(multi_);
}

void HttpLoader::add(std::shared_ptr<HttpRequest> req) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(req));
    }
    curl_multi_wakeup(multi_);
}

void HttpLoader::remove(std::weak_ptr<HttpRequest> req) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_.push_back(std::move(req));
    }
    curl_multi_wakeup(multi_);
}

size_t HttpLoader::onData(char *p, size_t size, size_t n, void *user) {
    auto *r = static_cast<Running *>(user);
    const size_t len = size * n;
    if (r->req->destination_.empty()) {
        r->req->data_.insert(r->req->data_.end(), p, p + len);
        return len;
    }
    if (!r->file) {
        r->partPath = r->req->destination_ + ".download";
        r->file = std::fopen(r->partPath.c_str(), "wb");
        if (!r->file) return 0; // ends the transfer as a failure
    }
    return std::fwrite(p, 1, len, r->file);
}

// Header lines of each answer; a new status line starts a new answer (a
// redirect followed, or an interim 100).
size_t HttpLoader::onHeader(char *p, size_t size, size_t n, void *user) {
    auto *r = static_cast<Running *>(user);
    const size_t len = size * n;
    std::string line(p, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto &headers = r->req->responseHeaders_;
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
        return len;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return len;
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    headers.emplace_back(line.substr(0, colon), line.substr(v));
    return len;
}

namespace {

HttpRequest::Failure failureOf(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpRequest::Failure::TimedOut;
    case CURLE_COULDNT_CONNECT: return HttpRequest::Failure::CannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpRequest::Failure::HostNotFound;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpRequest::Failure::UnsupportedURL;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return HttpRequest::Failure::Certificate;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return HttpRequest::Failure::ConnectionLost;
    default: return HttpRequest::Failure::Other;
    }
}

std::mutex g_caMutex;
std::string g_defaultCAFile;

} // namespace

void HttpRequest::setDefaultCAFile(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_caMutex);
    g_defaultCAFile = path;
}

std::string HttpRequest::responseHeader(const std::string &name) const {
    for (const auto &[k, v] : responseHeaders_) {
        if (k.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < k.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(k[i])) ==
                                                             std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return v;
    }
    return {};
}

void HttpLoader::finish(CURL *easy, CURLcode code) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    std::unique_ptr<Running> r = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char *redirect = nullptr;
    if (!r->req->followRedirects_ && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        r->req->redirect_ = redirect;
    curl_easy_cleanup(easy);
    curl_slist_free_all(r->headers);

    HttpRequest &req = *r->req;
    req.status_ = static_cast<int>(status);
    bool ok = code == CURLE_OK;
    if (!ok) {
        req.error_ = r->errorBuffer[0] ? r->errorBuffer : curl_easy_strerror(code);
        req.failureKind_ = failureOf(code);
    }
    if (r->file) {
        const bool closed = std::fclose(r->file) == 0;
        const bool keep = ok && closed && status >= 200 && status < 300;
        if (keep && std::rename(r->partPath.c_str(), req.destination_.c_str()) != 0) {
            ok = false;
            req.error_ = "cannot move the download into place";
        }
        if (!keep || !ok) std::remove(r->partPath.c_str());
    } else if (ok && !req.destination_.empty() && status >= 200 && status < 300) {
        // An empty body still makes the file.
        if (FILE *f = std::fopen(req.destination_.c_str(), "wb")) std::fclose(f);
    }

    HttpRequest::Handler handler;
    {
        std::lock_guard<std::mutex> lock(req.stateMutex_);
        if (req.state_ != HttpRequest::State::Started) return; // cancelled
        req.state_ = req.posting_ ? HttpRequest::State::Posted : HttpRequest::State::Delivering;
        handler = std::move(ok ? req.completion_ : req.failure_);
        req.completion_ = nullptr;
        req.failure_ = nullptr;
    }
    req.deliver(std::move(handler));
}

void HttpLoader::run() {
    while (!stop_) {
        std::vector<std::shared_ptr<HttpRequest>> pending;
        std::vector<std::weak_ptr<HttpRequest>> cancelled;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending.swap(pending_);
            cancelled.swap(cancelled_);
        }
        for (auto &req : pending) {
            CURL *easy = curl_easy_init();
            if (!easy) continue;
            auto r = std::make_unique<Running>();
            r->req = req;
            const long timeout = req->timeout_ > 0 ? static_cast<long>(req->timeout_ + 0.999) : 60;
            curl_easy_setopt(easy, CURLOPT_URL, req->url_.c_str());
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, req->followRedirects_ ? 1L : 0L);
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpLoader::onHeader);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, r.get());
            {
                std::lock_guard<std::mutex> lock(g_caMutex);
                const std::string &ca = req->caFile_.empty() ? g_defaultCAFile : req->caFile_;
                if (!ca.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
            }
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeout);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpLoader::onData);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, r.get());
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, r->errorBuffer);
            if (req->method_ == "POST") {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req->body_.size()));
                curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, req->body_.c_str());
                r->headers = curl_slist_append(r->headers, "Expect:");
            } else if (req->method_ != "GET") {
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req->method_.c_str());
            }
            for (const auto &[name, value] : req->headers_)
                r->headers = curl_slist_append(r->headers, (name + ": " + value).c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r->headers);
            running_.emplace(easy, std::move(r));
            curl_multi_add_handle(multi_, easy);
        }
        for (const auto &weak : cancelled) {
            const std::shared_ptr<HttpRequest> req = weak.lock();
            if (!req) continue;
            for (auto it = running_.begin(); it != running_.end(); ++it) {
                if (it->second->req != req) continue;
                curl_multi_remove_handle(multi_, it->first);
                curl_easy_cleanup(it->first);
                curl_slist_free_all(it->second->headers);
                if (it->second->file) {
                    std::fclose(it->second->file);
                    std::remove(it->second->partPath.c_str());
                }
                running_.erase(it);
                break;
            }
        }
        int still = 0;
        curl_multi_perform(multi_, &still);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi_, &left))
            if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

std::shared_ptr<HttpRequest> HttpRequest::make(const std::string &url) { return std::make_shared<HttpRequest>(url); }

// On the loading thread, the state already Delivering or Posted.
void HttpRequest::deliver(Handler handler) {
    if (!posting_) {
        if (handler) handler(*this);
        std::lock_guard<std::mutex> lock(stateMutex_);
        state_ = State::Finished;
        return;
    }
    const std::shared_ptr<RunLoop> loop = deliveryLoop_.lock();
    if (!loop) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        state_ = State::Finished;
        return;
    }
    // The request is held until its handler has run or been dropped; a
    // cancel in between turns the state to Cancelled and the handler is not run.
    loop->post([self = shared_from_this(), handler = std::move(handler)]() mutable {
        {
            std::lock_guard<std::mutex> lock(self->stateMutex_);
            if (self->state_ != State::Posted) return;
            self->state_ = State::Delivering;
        }
        if (handler) handler(*self);
        handler = nullptr;
        std::lock_guard<std::mutex> lock(self->stateMutex_);
        self->state_ = State::Finished;
    });
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::start() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (state_ != State::Idle) return;
        state_ = State::Started;
        posting_ = !deliveryLoop_.expired();
    }
    HttpLoader::shared().add(shared_from_this());
}

void HttpRequest::cancel() {
    Handler completion, failure; // released outside the lock
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (state_ == State::Posted) {
            state_ = State::Cancelled; // the posted handler sees it and does not run
            return;
        }
        if (state_ != State::Started) {
            if (state_ == State::Idle) state_ = State::Cancelled;
            return;
        }
        state_ = State::Cancelled;
        completion = std::move(completion_);
        failure = std::move(failure_);
    }
    HttpLoader::shared().remove(weak_from_this());
}

bool HttpRequest::sendSynchronously() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (state_ != State::Idle) return false; // a request starts once
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
    };
    auto wait = std::make_shared<Wait>();
    auto finish = [wait](bool ok) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->done = true;
        wait->ok = ok;
        wait->cv.notify_all();
    };
    Handler completion = std::move(completion_), failure = std::move(failure_);
    completion_ = [completion, finish](HttpRequest &r) {
        if (completion) completion(r);
        finish(true);
    };
    failure_ = [failure, finish](HttpRequest &r) {
        if (failure) failure(r);
        finish(false);
    };
    start();
    std::unique_lock<std::mutex> lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done; });
    return wait->ok;
}

} // namespace platform
