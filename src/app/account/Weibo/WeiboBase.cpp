/*
 * Signs, sends and reads OAuth 1.0 requests for clients that supply keys, addresses and token
 * storage through overrides. The calls have a fixed order: login fetches a request token and
 * builds the authorisation address in tokenUrl_, the user authorises there, then oauthAccessToken
 * trades the verifier for the access token. Both stages keep their token and secret in the same
 * two fields, and signRequest signs with whatever pair they hold at that moment.
 */
#include "app/account/Weibo/WeiboBase.h"

#include <sys/random.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "common/common/base64.h"
#include "platform/foundation/digest.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(WeiboBase, platform::Object)

namespace weibo {

std::string stringWithData(const platform::Bytes &data, const std::string &encodingName) {
    return platform::decodeText(data, encodingName);
}

std::string stringTimestamp() { return std::to_string(static_cast<int64_t>(std::time(nullptr))); }

std::string stringRandom(size_t count) {
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint32_t>(std::rand());
        // A uniform fraction in [0, 1), times 25: A to Y.
        const double fraction = static_cast<double>(r) / 4294967296.0;
        // The cast truncates: r = 2147483648 gives 0.5, then 12.5, then 12, which is "M". The
        // largest r stays just under 25, so "Z" never appears.
        out += static_cast<char>('A' + static_cast<int>(25 * fraction));
    }
    return out;
}

std::string base64EncodedString(const platform::Bytes &data) {
    // Four characters for every started group of three bytes, plus one for a terminating zero: a
    // 20-byte HMAC-SHA1 digest needs 28 + 1.
    std::string text((data.size() + 2) / 3 * 4 + 1, '\0');
    if (mw_base64_encode(data.data(), static_cast<int32_t>(data.size()), text.data(),
                         static_cast<uint32_t>(text.size())) != 0 && !data.empty())
        return {};
    // Cuts the buffer at the first zero byte, dropping the terminator from the string's length.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string stringWithHMAC_SHA1(const std::string &text, const std::string &key) {
    return base64EncodedString(platform::hmacSha1(key, text));
}

std::string URLEncodedString(const std::string &text) {
    static const char *hex = "0123456789ABCDEF";
    auto unreserved = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    };
    // Sized for the worst case, three characters per byte, and shrunk to the n characters written
    // at the end.
    std::string out(text.size() * 3, '\0');
    size_t n = 0;
    // Reading bytes as unsigned keeps the table index within 0 to 15 for bytes above 127: 0xE4
    // becomes "%E4" through hex[14] and hex[4].
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    out.resize(n);
    return out;
}

std::map<std::string, std::string> dictionaryWithString(const std::string &text, const std::string &separator) {
    std::map<std::string, std::string> out;
    // An empty separator would be found at every position without moving "at" forward, so the loop
    // would not end.
    if (separator.empty()) return out;
    size_t at = 0;
    while (true) {
        const size_t end = text.find(separator, at);
        const std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t eq = piece.find('=');
        // With "&", the text "a=1&b&c=2=3&d=" yields a -> "1" and d -> "": b has no "=" and c has
        // two. A repeated name keeps its last value, and values are not percent-decoded.
        if (eq != std::string::npos && piece.find('=', eq + 1) == std::string::npos)
            out[piece.substr(0, eq)] = piece.substr(eq + 1);
        if (end == std::string::npos) break;
        at = end + separator.size();
    }
    return out;
}

namespace {
bool isLoopbackHost(const std::string &hostPort) {
    std::string host = hostPort;
    // Strips the port before comparing: "[::1]:8080" becomes "::1" and "localhost:8080" becomes
    // "localhost". An IPv6 host is expected in brackets, because otherwise its last colon is taken
    // for the port's.
    if (!host.empty() && host[0] == '[') host = host.substr(1, host.find(']') - 1);
    else if (const size_t colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}
} // namespace

std::string serviceAddress(platform::ServiceHostKind kind, bool https, const std::string &path) {
    const std::string host = platform::serviceHost(kind);
    return std::string(https && !isLoopbackHost(host) ? "https://" : "http://") + host + path;
}

} // namespace weibo

using platform::Bytes;
using platform::URLResponsePtr;

int WeiboBase::login() { return oauthRequestToken(); }

bool WeiboBase::isLogin() {
    // Reloads through the client's override first, so the answer follows what that client has
    // stored, not just what is in memory.
    loadAccessToken();
    return oauthToken_ && !oauthToken_->empty();
}

WeiboBase::SignedRequest WeiboBase::signRequest(const std::string &url, const std::string &method,
                                                Params &params) const {
    params["oauth_signature_method"] = "HMAC-SHA1";
    params["oauth_version"] = "1.0";
    params["oauth_consumer_key"] = weibo::URLEncodedString(appKey());
    params["oauth_timestamp"] = timestampSource ? timestampSource() : weibo::stringTimestamp();
    params["oauth_nonce"] = nonceSource ? nonceSource() : weibo::stringRandom(32);
    // Params may be reused between calls, so a token left from an earlier signing is removed when
    // none is held now.
    if (oauthToken_ && !oauthToken_->empty()) params["oauth_token"] = *oauthToken_;
    else params.erase("oauth_token");

    SignedRequest out;
    // OAuth signs parameters sorted by name. The map already iterates in that order, so replacing
    // it with an unordered container would break the signature.
    for (const auto &[name, value] : params) {
        if (!out.parameterText.empty()) out.parameterText += '&';
        out.parameterText += name + "=" + weibo::URLEncodedString(value);
    }
    // The parameter text is encoded a second time here, as the base string requires: a value "a b"
    // is "a%20b" in parameterText and "a%2520b" in baseString.
    out.baseString = method + "&" + weibo::URLEncodedString(url) + "&" + weibo::URLEncodedString(out.parameterText);
    // The "&" stays even without a token secret, as when the first request token is fetched: an
    // application secret "s" then gives the key "s&".
    out.signingKey = weibo::URLEncodedString(appSecret()) + "&" +
                     (oauthTokenSecret_ && !oauthTokenSecret_->empty() ? *oauthTokenSecret_ : std::string());
    out.signature = weibo::stringWithHMAC_SHA1(out.baseString, out.signingKey);
    // Appended after signing, since the signature cannot cover itself, and encoded because Base64
    // may contain "+", "/" and "=".
    const std::string text = out.parameterText + "&oauth_signature=" + weibo::URLEncodedString(out.signature);

    std::string upper = method;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // HTTP methods are case-sensitive on the wire: the request goes out
    // upper-cased, while the base string keeps the method as passed.
    if (upper == "POST") {
        out.request = platform::URLRequest(url);
        out.request.setHTTPBody(text);
    } else {
        // The "?" is added unconditionally, so url must come without a query of its own; extra
        // values belong in params, where they are signed too.
        out.request = platform::URLRequest(url + "?" + text);
    }
    out.request.setHTTPMethod(upper);
    return out;
}

std::optional<Bytes> WeiboBase::syncWeiboHttpRequestWithOAuth(const std::string &url, const std::string &method,
                                                              Params &params, URLResponsePtr *response) {
    const SignedRequest s = signRequest(url, method, params);
    URLResponsePtr answer;
    platform::ErrorPtr error;
    Bytes body = platform::URLConnection::sendSynchronousRequest(s.request, &answer, &error);
    if (response) *response = answer;
    // Only a missing response counts as no answer. An HTTP error still returns its body, so
    // callers check the status code themselves.
    if (!answer) return std::nullopt;
    return body;
}

namespace {
// Keeps a name that was not sent (nothing) apart from one sent with an empty value.
std::optional<std::string> valueOf(const std::map<std::string, std::string> &d, const char *key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    return it->second;
}
} // namespace

int WeiboBase::oauthRequestToken() {
    Params params{{"oauth_callback", "null"}};
    URLResponsePtr response;
    const auto body = syncWeiboHttpRequestWithOAuth(requestTokenUrl(), "GET", params, &response);
    // On this path the held token, secret and tokenUrl_ keep their earlier values.
    if (!response || response->statusCode() != 200 || !body) return -1;
    const auto pairs = weibo::dictionaryWithString(weibo::stringWithData(*body, response->textEncodingName()), "&");
    oauthToken_ = valueOf(pairs, "oauth_token");
    oauthTokenSecret_ = valueOf(pairs, "oauth_token_secret");
    // Has to follow the assignment of oauthToken_, from which the address is built.
    oauthAuthorizeToken();
    return 0;
}

void WeiboBase::oauthAuthorizeToken() { tokenUrl_ = authorizeTokenUrl() + "?oauth_token=" + oauthToken_.value_or(""); }

bool WeiboBase::oauthAccessToken(const std::optional<std::string> &verifier) {
    Params params;
    if (verifier) params["oauth_verifier"] = *verifier;
    URLResponsePtr response;
    // Signed with the request token and secret still in the fields, so they must not be cleared or
    // replaced before this call.
    const auto body = syncWeiboHttpRequestWithOAuth(accessTokenUrl(), "GET", params, &response);
    if (!response || response->statusCode() != 200 || !body) return false;
    const auto pairs = weibo::dictionaryWithString(weibo::stringWithData(*body, response->textEncodingName()), "&");
    oauthToken_ = valueOf(pairs, "oauth_token");
    oauthTokenSecret_ = valueOf(pairs, "oauth_token_secret");
    setAccessToken(oauthToken_, oauthTokenSecret_);
    return oauthToken_ && !oauthToken_->empty() && oauthTokenSecret_ && !oauthTokenSecret_->empty();
}

// Unlinking is storing an absent pair; what that erases is up to the client's setAccessToken.
void WeiboBase::disconnect() { setAccessToken(std::nullopt, std::nullopt); }
