/*
 * Builds GET and POST requests in the same order: escape the address, set the method, add the
 * header fields, log the result. GET carries its parameters in the address, POST an optional body.
 */
#include "service/Base/LMNetworkingKit.h"

#include "platform/foundation/strings.h"
#include "service/Basic/LMDebug.h"

using namespace platform;

namespace {
constexpr double kTimeout = 30;

// Strings are used as they are; other values, such as numbers, go in as their description.
std::string textOf(const Value &v) { return v.isString() ? v.stringValue() : v.description(); }

void logRequest(const URLRequest &request) {
    Dictionary headers;
    for (const auto &[name, value] : request.allHTTPHeaderFields()) headers[name] = Value(value);
    LMLog("method=%@,headerFields=%@", {Value(request.HTTPMethod()), Value(headers)});
}
} // namespace

std::string LMNetworkingKit::contentType() { return "application/x-www-form-urlencoded; charset=utf-8"; }

void LMNetworkingKit::addHeaderFields(const Dictionary &headerFields, URLRequest &request) {
    // The default content type goes in first so that a caller's own "Content-Type" can replace it.
    request.setValue_forHTTPHeaderField(contentType(), "Content-Type");
    for (const auto &[name, value] : headerFields) request.setValue_forHTTPHeaderField(textOf(value), name);
}

URLRequest LMNetworkingKit::requestForHTTPGetMethodWithURL(const std::string &address, const Dictionary &parameters,
                                                           const Dictionary &headerFields) {
    // Escaping happens before the parameters are appended, so the caller must pass keys and values
    // already fit for a URL.
    std::string url = addingPercentEscapes(address);
    if (!parameters.empty()) {
        // For a=1 and b=2, "/list" becomes "/list?a=1&b=2", the last "&" being removed.
        // "/list?x=0&" becomes "/list?x=0&a=1&b=2&", so an address with a query should already end
        // in "&". The flag is taken before the "?" is added, since a later search would find it.
        const bool addedQuestionMark = url.find('?') == std::string::npos;
        if (addedQuestionMark) url += "?";
        for (const auto &[key, value] : parameters) url += key + "=" + textOf(value) + "&";
        if (addedQuestionMark) url.pop_back();
    }
    URLRequest request(url, URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, kTimeout);
    request.setHTTPMethod("GET");
    addHeaderFields(headerFields, request);
    logRequest(request);
    return request;
}

URLRequest LMNetworkingKit::requestForHTTPPostMethodWithURL(const std::string &address,
                                                            const std::optional<std::string> &body,
                                                            const Dictionary &headerFields) {
    URLRequest request(addingPercentEscapes(address), URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData,
                       kTimeout);
    // An absent body sets nothing, whereas an empty text is still set as the body.
    if (body) request.setHTTPBody(*body);
    request.setHTTPMethod("POST");
    addHeaderFields(headerFields, request);
    logRequest(request);
    return request;
}
