// The common base of the two microblog clients: the token fields, the
// login-state and unlink operations the screens call on either client, and
// an OAuth 1.0 client (request token, authorisation address, access token)
// whose requests are signed with HMAC-SHA1 and sent synchronously on the
// calling thread. The helpers below sign and read the services' answers.
//
// The application's keys and secrets are configuration: they are read from
// the credential store (owner-only file) under the keys each client names,
// empty unless configured, and never logged; neither are tokens.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/value.h"
#include "platform/net/url_connection.h"

namespace weibo {

// The bytes as text: UTF-8 when the encoding name is empty or "utf-8" (any
// case), GB18030 for any other name.
std::string stringWithData(const platform::Bytes &data, const std::string &encodingName);
// Whole seconds since 1970-01-01 UTC, in decimal (64-bit: no end in 2038).
std::string stringTimestamp();
// count capital letters from A to Y, from the system's random source.
std::string stringRandom(size_t count);
// Base64 of the HMAC-SHA1 of text's UTF-8 bytes under key's.
std::string stringWithHMAC_SHA1(const std::string &text, const std::string &key);
// Percent-encoding (upper-case hex) of every byte but the unreserved
// characters of RFC 3986: letters, digits, "-", ".", "_", "~".
std::string URLEncodedString(const std::string &text);
// Standard Base64 with "=" padding, no line breaks.
std::string base64EncodedString(const platform::Bytes &data);
// Splits text at every separator and each piece at "="; pieces of exactly
// two parts become name -> value, others are skipped.
std::map<std::string, std::string> dictionaryWithString(const std::string &text, const std::string &separator);

// The address of path on a microblog host: HTTPS when asked, except that a
// loopback host (the demo, the tests) is spoken to in plain HTTP.
std::string serviceAddress(platform::ServiceHostKind kind, bool https, const std::string &path);

} // namespace weibo

class WeiboBase : public platform::Object {
    PLATFORM_DECLARE_CLASS(WeiboBase)
public:
    using Params = std::map<std::string, std::string>; // names in byte order

    // What each client supplies.
    virtual std::string appKey() const { return {}; }
    virtual std::string appSecret() const { return {}; }
    virtual std::string requestTokenUrl() const { return {}; }
    virtual std::string authorizeTokenUrl() const { return {}; }
    virtual std::string accessTokenUrl() const { return {}; }
    virtual void loadAccessToken() {}
    virtual void setAccessToken(const std::optional<std::string> &, const std::optional<std::string> &) {}

    // Posting, as each client does it: 0 success, -2 rejected as a bad
    // request (HTTP 400, Tencent), -1 any other outcome.
    virtual int sendWeiboMessage(const std::string &) { return -1; }
    virtual int sendWeiboMessageWithPic(const std::string &, const std::string &) { return -1; }

    int login();
    virtual bool isLogin();
    int oauthRequestToken();
    void oauthAuthorizeToken();
    const std::string &tokenUrl() const { return tokenUrl_; }
    // true when the access token was obtained and stored.
    bool oauthAccessToken(const std::optional<std::string> &verifier);
    virtual void disconnect();

    // A signed request as it goes out: the base string and key it was signed
    // with, and the request itself.
    struct SignedRequest {
        std::string parameterText, baseString, signingKey, signature;
        platform::URLRequest request;
    };
    // Adds the OAuth parameters to params (replacing earlier values), signs
    // and builds the request.
    SignedRequest signRequest(const std::string &url, const std::string &method, Params &params) const;
    // signRequest, then sends it and waits: the body (nothing without an
    // answer), the response through *response (nil without one).
    std::optional<platform::Bytes> syncWeiboHttpRequestWithOAuth(const std::string &url, const std::string &method,
                                                                 Params &params, platform::URLResponsePtr *response);

    const std::optional<std::string> &oauthToken() const { return oauthToken_; }
    const std::optional<std::string> &oauthTokenSecret() const { return oauthTokenSecret_; }
    const std::optional<std::string> &accessToken() const { return accessToken_; }

    // Tests: fixed timestamp and nonce sources (nil: the clock and the
    // random source).
    std::function<std::string()> timestampSource, nonceSource;

protected:
    std::optional<std::string> oauthToken_, oauthTokenSecret_, accessToken_;
    std::string tokenUrl_;
};
