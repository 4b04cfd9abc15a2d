// Builders of URL requests for GET and POST: the address percent-escaped,
// cached data ignored, a 30 s time-out, the form-encoded content type unless
// the caller's header fields name another.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/net/url_connection.h"

class LMNetworkingKit {
public:
    // Parameters follow a "?" added when the address has none ("k=v" joined
    // by "&"); after an existing "?" they follow its text directly, each
    // ending in "&". Keys and values are not escaped.
    static platform::URLRequest requestForHTTPGetMethodWithURL(const std::string &address,
                                                               const platform::Dictionary &parameters,
                                                               const platform::Dictionary &headerFields);
    static platform::URLRequest requestForHTTPPostMethodWithURL(const std::string &address,
                                                                const std::optional<std::string> &body,
                                                                const platform::Dictionary &headerFields);
    static std::string contentType();
    static void addHeaderFields(const platform::Dictionary &headerFields, platform::URLRequest &request);
};
