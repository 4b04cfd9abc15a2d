/*
 * Keeps one header entry per name, whatever its case, and turns a finished request record into an
 * HttpRequest. The conversion copies the record's fields in order, then uses the same case-blind
 * look-up to add its own fields only where the caller set none.
 */
#include "platform/net/url_request.h"

#include <strings.h>

#include "platform/net/http_request.h"

namespace platform {

void URLRequest::setValueForHTTPHeaderField(const std::string &value, const std::string &field) {
    // A match is replaced where it stands and keeps its first spelling: setting "accept" after
    // "Accept" changes just the value.
    for (auto &entry : allHTTPHeaderFields)
        if (strcasecmp(entry.first.c_str(), field.c_str()) == 0) {
            entry.second = value;
            return;
        }
    allHTTPHeaderFields.emplace_back(field, value);
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string &field) const {
    for (const auto &entry : allHTTPHeaderFields)
        if (strcasecmp(entry.first.c_str(), field.c_str()) == 0) return entry.second;
    return std::nullopt;
}

std::shared_ptr<HttpRequest> makeHttpRequest(const URLRequest &request) {
    auto http = HttpRequest::make(request.url);
    http->setMethod(request.httpMethod);
    http->setTimeout(request.timeoutInterval);
    for (const auto &[name, value] : request.allHTTPHeaderFields) http->addHeader(name, value);
    if (request.cachePolicy == URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData &&
        !request.valueForHTTPHeaderField("Cache-Control"))
        http->addHeader("Cache-Control", "no-cache");
    // The loader would label a POST as a form; the platform sends no type
    // the caller did not set.
    if (request.httpMethod == "POST" && !request.valueForHTTPHeaderField("Content-Type"))
        http->addHeader("Content-Type", "");
    // An absent body appends nothing, while a present but empty one is still passed on.
    if (request.httpBody) http->appendBody(*request.httpBody);
    return http;
}

} // namespace platform
