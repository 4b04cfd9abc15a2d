#include "platform/net/http_cookie_storage.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/foundation/date.h"

namespace platform {

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string urlPart(CURLU *u, CURLUPart part) {
    char *p = nullptr;
    if (curl_url_get(u, part, &p, 0) != CURLUE_OK || !p) return {};
    std::string s(p);
    curl_free(p);
    return s;
}

bool domainMatches(const std::string &host, const std::string &domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const std::string &requestPath, const std::string &cookiePath) {
    if (requestPath.rfind(cookiePath, 0) != 0) return false;
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The default path of a cookie: the request path up to its last "/".
std::string defaultPath(const std::string &path) {
    if (path.empty() || path[0] != '/') return "/";
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::optional<CookieURL> cookieURL(const std::string &url) {
    CURLU *u = curl_url();
    if (!u) return std::nullopt;
    std::optional<CookieURL> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        CookieURL c{lower(urlPart(u, CURLUPART_SCHEME)), lower(urlPart(u, CURLUPART_HOST)), urlPart(u, CURLUPART_PATH)};
        if ((c.scheme == "http" || c.scheme == "https") && !c.host.empty()) {
            if (c.path.empty()) c.path = "/";
            out = c;
        }
    }
    curl_url_cleanup(u);
    return out;
}

HTTPCookieStorage &HTTPCookieStorage::sharedHTTPCookieStorage() {
    static HTTPCookieStorage storage;
    return storage;
}

void HTTPCookieStorage::dropExpired() {
    const double now = Date::now().timeIntervalSince1970();
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                  [&](const HTTPCookie &c) { return c.expires && *c.expires <= now; }),
                   cookies_.end());
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropExpired();
    return cookies_;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const std::string &url) {
    const auto u = cookieURL(url);
    if (!u) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    dropExpired();
    std::vector<HTTPCookie> out;
    for (const HTTPCookie &c : cookies_) {
        const bool host = c.hostOnly ? u->host == c.domain : domainMatches(u->host, c.domain);
        if (host && pathMatches(u->path, c.path) && (!c.secure || u->scheme == "https")) out.push_back(c);
    }
    // Longer paths first, as browsers send them.
    std::stable_sort(out.begin(), out.end(),
                     [](const HTTPCookie &a, const HTTPCookie &b) { return a.path.size() > b.path.size(); });
    return out;
}

std::string HTTPCookieStorage::cookieHeaderForURL(const std::string &url) {
    std::string header;
    for (const HTTPCookie &c : cookiesForURL(url)) {
        if (!header.empty()) header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

void HTTPCookieStorage::setCookiesFromHeaders(const std::vector<std::pair<std::string, std::string>> &headers,
                                              const std::string &url) {
    for (const auto &[name, value] : headers)
        if (lower(name) == "set-cookie") setCookieFromHeader(value, url);
}

bool HTTPCookieStorage::setCookieFromHeader(const std::string &header, const std::string &url) {
    const auto u = cookieURL(url);
    if (!u) return false;
    HTTPCookie c;
    size_t start = 0;
    bool first = true, pathGiven = false;
    std::optional<double> maxAge;
    while (start <= header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        const std::string part = header.substr(start, end - start);
        start = end + 1;
        const size_t eq = part.find('=');
        const std::string key = trim(eq == std::string::npos ? part : part.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : trim(part.substr(eq + 1));
        if (first) {
            if (eq == std::string::npos || key.empty()) return false;
            c.name = key;
            c.value = value;
            first = false;
            continue;
        }
        const std::string k = lower(key);
        if (k == "domain" && !value.empty()) {
            std::string d = lower(value);
            if (d[0] == '.') d.erase(0, 1);
            // Another site's cookie is refused.
            if (!domainMatches(u->host, d)) return false;
            c.domain = d;
            c.hostOnly = false;
        } else if (k == "path" && !value.empty() && value[0] == '/') {
            c.path = value;
            pathGiven = true;
        } else if (k == "secure") {
            c.secure = true;
        } else if (k == "httponly") {
            c.httpOnly = true;
        } else if (k == "max-age") {
            char *endp = nullptr;
            const double s = std::strtod(value.c_str(), &endp);
            if (endp && *endp == '\0' && !value.empty()) maxAge = s;
        } else if (k == "expires") {
            const time_t t = curl_getdate(value.c_str(), nullptr);
            if (t != -1) c.expires = static_cast<double>(t);
        }
    }
    if (c.domain.empty()) c.domain = u->host;
    if (!pathGiven) c.path = defaultPath(u->path);
    if (maxAge) c.expires = Date::now().timeIntervalSince1970() + *maxAge;
    setCookie(c);
    return true;
}

void HTTPCookieStorage::setCookie(const HTTPCookie &cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    cookies_.erase(std::remove(cookies_.begin(), cookies_.end(), cookie), cookies_.end());
    cookies_.push_back(cookie);
    dropExpired();
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie &cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    cookies_.erase(std::remove(cookies_.begin(), cookies_.end(), cookie), cookies_.end());
}

} // namespace platform
