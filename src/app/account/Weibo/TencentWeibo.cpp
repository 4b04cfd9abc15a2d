/*
 * Supplies the Tencent addresses and stored credentials for the OAuth 1.0 login that WeiboBase
 * carries out, and sends posts with the resulting token pair. Text goes through the base's signed
 * request, while a picture post is signed here and built by hand as a multipart body. Both are
 * judged by the same status rule and return 0 on success and a negative number otherwise.
 */
#include "app/account/Weibo/TencentWeibo.h"

#include <fstream>
#include <iterator>

#include "app/account/WeiboCredentialStore.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(TencentWeibo, WeiboBase)

using platform::ServiceHostKind;

std::string TencentWeibo::appKey() const { return WeiboCredentialStore::get(kAppKeyName); }
std::string TencentWeibo::appSecret() const { return WeiboCredentialStore::get(kAppSecretName); }
std::string TencentWeibo::requestTokenUrl() const {
    return weibo::serviceAddress(ServiceHostKind::TencentWeiboOpen, true, "/cgi-bin/request_token");
}
std::string TencentWeibo::authorizeTokenUrl() const {
    return weibo::serviceAddress(ServiceHostKind::TencentWeiboOpen, true, "/cgi-bin/authorize");
}
std::string TencentWeibo::accessTokenUrl() const {
    return weibo::serviceAddress(ServiceHostKind::TencentWeiboOpen, true, "/cgi-bin/access_token");
}
std::string TencentWeibo::textPostUrl() const {
    return weibo::serviceAddress(ServiceHostKind::TencentWeiboOpen, false, "/api/t/add");
}
std::string TencentWeibo::picturePostUrl() const {
    return weibo::serviceAddress(ServiceHostKind::TencentWeiboOpen, false, "/api/t/add_pic");
}

// Token and secret are loaded as a pair, because OAuth 1.0 needs both to sign a request.
void TencentWeibo::loadAccessToken() {
    oauthToken_ = WeiboCredentialStore::get(kTokenKey);
    oauthTokenSecret_ = WeiboCredentialStore::get(kSecretKey);
}

void TencentWeibo::setAccessToken(const std::optional<std::string> &token, const std::optional<std::string> &secret) {
    // Absent values are stored as empty strings, so no half of an earlier pair stays behind.
    WeiboCredentialStore::set(kTokenKey, token.value_or(""));
    WeiboCredentialStore::set(kSecretKey, secret.value_or(""));
}

void TencentWeibo::disconnect() {
    WeiboBase::disconnect();
    oauthToken_.reset();
    oauthTokenSecret_.reset();
}

namespace {
// A missing response is tested first, since there is no status to read then. Status 200 gives 0,
// 400 gives -2 so that callers can tell a refused request apart, and the rest, such as 401 or 500,
// give -1.
int outcome(const platform::URLResponsePtr &response) {
    if (!response) return -1;
    if (response->statusCode() == 400) return -2;
    return response->statusCode() == 200 ? 0 : -1;
}
} // namespace

int TencentWeibo::sendWeiboMessage(const std::string &message) {
    Params params{{"content", message}, {"format", "json"}, {"syncflag", "1"}};
    platform::URLResponsePtr response;
    syncWeiboHttpRequestWithOAuth(textPostUrl(), "POST", params, &response);
    return outcome(response);
}

platform::URLRequest TencentWeibo::picturePostRequest(const std::string &message, const std::string &picturePath) const {
    Params params{{"content", message}, {"clientip", "127.0.0.1"}};
    const SignedRequest s = signRequest(picturePostUrl(), "POST", params);
    // Added after signing, because a signature cannot cover itself. The signed address must be the
    // one the request is sent to, and the picture bytes take no part in the signature.
    params["oauth_signature"] = s.signature;
    const std::string boundary = "Boundary-" + platform::makeUuidString();
    std::string body;
    // Each field brings its own leading delimiter, so the one after the loop opens the picture
    // part.
    for (const auto &[name, value] : params)
        body += "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
    body += "\r\n--" + boundary + "\r\n";
    std::ifstream in(picturePath, std::ios::binary);
    // Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty
    // string, and the request is still built.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the last path component is sent, so "/a/b/p.png" becomes "p.png" and the local folder
    // stays out of the request.
    body += "Content-Disposition: form-data; name=\"pic\"; filename=\"" + platform::lastPathComponent(picturePath) +
            "\"\r\nContent-Type: \"application/octet-stream\"\r\n\r\n";
    body += bytes;
    body += "\r\n--" + boundary + "\r\n";
    platform::URLRequest request(picturePostUrl());
    request.setHTTPMethod("POST");
    request.setValue_forHTTPHeaderField("multipart/form-data; boundary=" + boundary, "Content-Type");
    // The length must be taken before the body is moved into the request, as a moved-from string
    // no longer has a dependable size.
    request.setValue_forHTTPHeaderField(std::to_string(body.size()), "Content-Length");
    request.setHTTPBody(std::move(body));
    return request;
}

int TencentWeibo::sendWeiboMessageWithPic(const std::string &message, const std::string &picturePath) {
    platform::URLResponsePtr response;
    platform::ErrorPtr error;
    platform::URLConnection::sendSynchronousRequest(picturePostRequest(message, picturePath), &response, &error);
    return outcome(response);
}
