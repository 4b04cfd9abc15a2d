/*
 * Links a Sina Weibo account through the OAuth 2 code exchange and posts text or pictures with the
 * token it yields. prepare builds the authorisation address, requestAccessTokenWithAuthorizeCode
 * trades the returned code for a token, and the connection callbacks gather the answer in answer_
 * until exchangeEnded reports the outcome. The exchange is asynchronous, while the posting calls
 * block until the request ends, so they should stay off the main thread. Each post rereads the
 * token from the credential store first, so the store, not the member, decides whether an account
 * is linked.
 */
#include "app/account/Weibo/SinaWeibo.h"

#include <json/json.h>

#include "app/account/WeiboCredentialStore.h"
#include "platform/foundation/json_reader.h"

PLATFORM_DEFINE_CLASS(SinaWeibo, WeiboBase)

using platform::ServiceHostKind;

SinaWeibo::SinaWeibo() {
    // The function-local static runs the lambda for the first instance only, so the selectors are
    // declared once per class however many clients are made.
    static const bool once = [] {
        platform::Class &c = staticClass();
        for (const char *sel : {"connection:didReceiveResponse:", "connection:didReceiveData:",
                                "connection:willCacheResponse:", "connectionDidFinishLoading:",
                                "connection:didFailWithError:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

std::string SinaWeibo::appKey() const { return WeiboCredentialStore::get(kAppKeyName); }
std::string SinaWeibo::appSecret() const { return WeiboCredentialStore::get(kAppSecretName); }
std::string SinaWeibo::authorizeUrl() const {
    return weibo::serviceAddress(ServiceHostKind::SinaWeiboApi, true, "/oauth2/authorize");
}
std::string SinaWeibo::tokenEndpoint() const {
    return weibo::serviceAddress(ServiceHostKind::SinaWeiboApi, true, "/oauth2/access_token");
}
std::string SinaWeibo::interfaceBase() const { return weibo::serviceAddress(ServiceHostKind::SinaWeiboApi, true, "/2/"); }

// Only values are percent-encoded; names go in as they are, so they must already be plain URL-safe
// words. The first pair always leaves at least "=" in out, so the emptiness test puts "&" between
// pairs and never in front.
std::string SinaWeibo::formBody(const Params &params) {
    std::string out;
    for (const auto &[name, value] : params) {
        if (!out.empty()) out += '&';
        out += name + "=" + weibo::URLEncodedString(value);
    }
    return out;
}

std::string SinaWeibo::prepare() {
    // Kept so that the redirect can be compared with it. A second call replaces it, and a page
    // opened from an earlier address then no longer matches.
    state_ = weibo::stringRandom(24);
    return authorizeUrl() + "?" +
           formBody({{"client_id", appKey()}, {"response_type", "code"}, {"redirect_uri", kRedirectUri},
                     {"display", "mobile"}, {"state", state_}});
}

void SinaWeibo::requestAccessTokenWithAuthorizeCode(const std::string &code, std::function<void(bool)> done) {
    // Both exchanges would append to the same answer_, so an earlier one is cancelled before the
    // buffer is cleared for the new one.
    if (connection_) connection_->cancel();
    platform::URLRequest request(tokenEndpoint(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 60);
    request.setHTTPMethod("POST");
    request.setHTTPBody(formBody({{"client_id", appKey()},
                                  {"client_secret", appSecret()},
                                  {"grant_type", "authorization_code"},
                                  {"redirect_uri", kRedirectUri},
                                  {"code", code}}));
    answer_.clear();
    answerStatus_ = 0;
    done_ = std::move(done);
    connection_ = platform::URLConnection::connectionWithRequest(request, shared_from_this());
}

void SinaWeibo::connection_didReceiveResponse(platform::URLConnection &, const platform::URLResponse &response) {
    answerStatus_ = response.statusCode();
}

void SinaWeibo::connection_didReceiveData(platform::URLConnection &, const platform::Bytes &data) {
    // The body may come in several pieces, so each is appended; parsing waits for
    // connectionDidFinishLoading.
    answer_.insert(answer_.end(), data.begin(), data.end());
}

void SinaWeibo::connectionDidFinishLoading(platform::URLConnection &) {
    Json::Value root;
    const std::string text(answer_.begin(), answer_.end());
    bool stored = false;
    // The object test must come before the lookup, because jsoncpp's operator[] by name fails on
    // an array or a number. A missing member reads as null: {"error":"x"} parses, but isString is
    // false, so nothing is stored and the callback gets false.
    if (platform::readJSON(text, Json::CharReaderBuilder(), &root) && root.isObject() &&
        root["access_token"].isString() && !root["access_token"].asString().empty()) {
        accessToken_ = root["access_token"].asString();
        // setAccessToken writes only the store, so the member is set separately just above. OAuth
        // 2 has no token secret, hence nullopt.
        setAccessToken(accessToken_, std::nullopt);
        stored = true;
    }
    exchangeEnded(stored);
}

void SinaWeibo::connection_didFailWithError(platform::URLConnection &, const platform::Error &) { exchangeEnded(false); }

// Success and failure both end here, so the callback is told the outcome exactly once per exchange
// that finishes or fails.
void SinaWeibo::exchangeEnded(bool stored) {
    connection_.reset();
    answer_.clear();
    // The callback is moved out and the member cleared before the call. The callback can therefore
    // start another exchange, whose new done_ and connection_ are not wiped afterwards.
    if (auto done = std::move(done_)) {
        done_ = nullptr;
        done(stored);
    }
}

void SinaWeibo::loadAccessToken() { accessToken_ = WeiboCredentialStore::get(kTokenKey); }

void SinaWeibo::setAccessToken(const std::optional<std::string> &token, const std::optional<std::string> &) {
    // An absent token is written as an empty string, which isLogin counts as not linked.
    WeiboCredentialStore::set(kTokenKey, token.value_or(""));
}

bool SinaWeibo::isLogin() {
    loadAccessToken();
    return accessToken_ && !accessToken_->empty();
}

void SinaWeibo::disconnect() {
    WeiboBase::disconnect();
    oauthToken_.reset();
    oauthTokenSecret_.reset();
}

int SinaWeibo::sendWeiboMessage(const std::string &message) { return sendWeiBoWithText(message, nullptr); }

int SinaWeibo::sendWeiboMessageWithPic(const std::string &message, const std::string &picturePath) {
    auto image = picturePath.empty() ? nullptr : platform::Image::withContentsOfFile(picturePath);
    return sendWeiBoWithText(message, image);
}

int SinaWeibo::sendWeiBoWithText(const std::string &text, const std::shared_ptr<platform::Image> &image) {
    Params params{{"status", text}};
    // A null image, as an empty path gives, or one with a zero side falls back to the text post,
    // so the message still goes out without its picture.
    if (image && image->size().width > 0 && image->size().height > 0)
        return loadRequestWithMethodNameForPic("statuses/upload.json", "POST", params, image);
    return loadRequestWithMethodNameForMsg("statuses/update.json", "POST", params);
}

namespace {
// Gives 0 for status 200 alone; any other status, or no response at all, gives -1.
int sendAndJudge(const platform::URLRequest &request) {
    platform::URLResponsePtr response;
    platform::ErrorPtr error;
    platform::URLConnection::sendSynchronousRequest(request, &response, &error);
    return response && response->statusCode() == 200 ? 0 : -1;
}
} // namespace

int SinaWeibo::loadRequestWithMethodNameForMsg(const std::string &method, const std::string &httpMethod,
                                               const Params &params) {
    // Nothing goes out without a token: the service would refuse it anyway.
    loadAccessToken();
    if (!accessToken_ || accessToken_->empty()) return -1;
    Params all = params;
    // all is a copy, so the caller's params never carry the token; a parameter already called
    // access_token would be overwritten.
    all["access_token"] = *accessToken_;
    platform::URLRequest request(interfaceBase() + method, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 60);
    request.setHTTPMethod(httpMethod);
    request.setHTTPBody(formBody(all));
    return sendAndJudge(request);
}

int SinaWeibo::loadRequestWithMethodNameForPic(const std::string &method, const std::string &httpMethod,
                                               const Params &params, const std::shared_ptr<platform::Image> &image) {
    loadAccessToken();
    if (!accessToken_ || accessToken_->empty()) return -1;
    Params all = params;
    all["access_token"] = *accessToken_;
    platform::URLRequest request(interfaceBase() + method, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 60);
    request.setHTTPMethod(httpMethod);
    request.setValue_forHTTPHeaderField(std::string("multipart/form-data; boundary=") + kBoundary, "Content-Type");
    const std::string b = kBoundary;
    // The body opens with one delimiter and every field ends with the next, so each part starts
    // right after a delimiter line. Values go in raw, since multipart data is not URL-encoded.
    std::string body = "--" + b + "\r\n";
    for (const auto &[name, value] : all)
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" + b + "\r\n";
    // The picture is encoded again as PNG whatever its source format, to agree with the file name
    // and content type declared below.
    const platform::Bytes png = image->pngRepresentation();
    body += "Content-Disposition: form-data; name=\"pic\"; filename=\"file.png\"\r\n"
            "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    body.append(png.begin(), png.end());
    // The picture must stay the last part: the trailing "--" marks the end of the whole form.
    body += "\r\n--" + b + "--\r\n";
    request.setHTTPBody(std::move(body));
    return sendAndJudge(request);
}
