// Cookies: the one store that the web view and URL connections share.
//
// Answers' "Set-Cookie" headers enter cookies (Domain, Path, Expires,
// Max-Age, Secure, HttpOnly understood; a cookie for another site than the
// answer's host is refused); requests carry the cookies whose domain, path
// and secure flag match their address, in one "Cookie" header. Expiry reads
// Date::now(). Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HTTPCookie {
    std::string name, value, domain, path = "/";
    bool hostOnly = true; // no Domain attribute: only the exact host
    bool secure = false, httpOnly = false;
    std::optional<double> expires; // seconds since 1970; none: a session cookie
    bool operator==(const HTTPCookie &o) const {
        return name == o.name && domain == o.domain && path == o.path;
    }
};

// The parts of an address the cookies look at; nullopt for one that does
// not parse or is not http(s).
struct CookieURL {
    std::string scheme, host, path;
};
std::optional<CookieURL> cookieURL(const std::string &url);

class HTTPCookieStorage {
public:
    static HTTPCookieStorage &sharedHTTPCookieStorage();

    // Every stored cookie that has not expired.
    std::vector<HTTPCookie> cookies();
    std::vector<HTTPCookie> cookiesForURL(const std::string &url);
    // "name=value; name2=value2" for a request to url (empty: none).
    std::string cookieHeaderForURL(const std::string &url);
    // The cookies of an answer to url, one header value each.
    void setCookiesFromHeaders(const std::vector<std::pair<std::string, std::string>> &headers, const std::string &url);
    // One "Set-Cookie" value; false when it is refused.
    bool setCookieFromHeader(const std::string &header, const std::string &url);
    void setCookie(const HTTPCookie &cookie);
    void deleteCookie(const HTTPCookie &cookie);

private:
    void dropExpired();
    std::mutex mutex_;
    std::vector<HTTPCookie> cookies_;
};

} // namespace platform
