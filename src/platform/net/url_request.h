// The URL request record: what to ask for (address, method, header fields,
// body), how long to wait, and whether cached data may answer. Builders
// fill it; makeHttpRequest turns it into an asynchronous HttpRequest.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class HttpRequest;

enum class URLRequestCachePolicy {
    UseProtocolCachePolicy,
    ReloadIgnoringLocalAndRemoteCacheData,
};

struct URLRequest {
    URLRequest() = default;
    explicit URLRequest(std::string address, double timeout = 60,
                        URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy)
        : url(std::move(address)), cachePolicy(policy), timeoutInterval(timeout) {}

    std::string url;
    std::string httpMethod = "GET";
    URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutInterval = 60; // seconds
    std::optional<std::string> httpBody;
    // Header fields in the order they were first set; names compare without
    // regard to case, and setting a name again replaces its value.
    std::vector<std::pair<std::string, std::string>> allHTTPHeaderFields;

    void setValueForHTTPHeaderField(const std::string &value, const std::string &field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string &field) const;
};

// An HttpRequest for the record (not started). A request that ignores cached
// data also tells caches on the way not to answer it ("Cache-Control:
// no-cache"), unless the record sets that field itself. A POST carries no
// "Content-Type" unless the record sets one.
std::shared_ptr<HttpRequest> makeHttpRequest(const URLRequest &request);

} // namespace platform
