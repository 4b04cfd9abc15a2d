// The Sina Weibo client: OAuth 2 authorisation-code linking (the
// authorisation page, then the code exchange for an access token kept in
// the credential store under "sina_login_key") and posts through the
// version-2 interface, as a form or, with a picture, as a multipart body
// carrying the picture as PNG. The client id and secret are read from the
// credential store under "sina_app_key" and "sina_app_secret".
//
// Every authorisation address carries a fresh random state; the web view
// takes a code only from the redirect that carries that state.
#pragma once

#include <functional>

#include "app/account/Weibo/WeiboBase.h"
#include "platform/gfx/image.h"

class SinaWeibo : public WeiboBase, public platform::URLConnectionDelegate {
    PLATFORM_DECLARE_CLASS(SinaWeibo)
public:
    static constexpr const char *kAppKeyName = "sina_app_key";
    static constexpr const char *kAppSecretName = "sina_app_secret";
    static constexpr const char *kTokenKey = "sina_login_key";
    static constexpr const char *kRedirectUri = "http://";
    static constexpr const char *kBoundary = "817alvjfcflxoftwazvo43uokraz452u93wwfzhhrcty5oz";

    SinaWeibo();
    std::string appKey() const override;
    std::string appSecret() const override;
    std::string authorizeUrl() const;
    std::string tokenEndpoint() const;
    std::string interfaceBase() const;

    // The authorisation page's address, with a new state.
    std::string prepare();
    // The state of the latest prepare (empty before one).
    const std::string &state() const { return state_; }

    // Starts the code exchange (asynchronous on the calling thread's run
    // loop); done, when given, learns whether a token was stored.
    void requestAccessTokenWithAuthorizeCode(const std::string &code, std::function<void(bool)> done = nullptr);
    bool exchangeRunning() const { return connection_ != nullptr; }

    void loadAccessToken() override;
    void setAccessToken(const std::optional<std::string> &token, const std::optional<std::string> &secret) override;
    bool isLogin() override;
    void disconnect() override;

    int sendWeiboMessage(const std::string &message) override;
    int sendWeiboMessageWithPic(const std::string &message, const std::string &picturePath) override;
    int sendWeiBoWithText(const std::string &text, const std::shared_ptr<platform::Image> &image);

    int loadRequestWithMethodNameForMsg(const std::string &method, const std::string &httpMethod, const Params &params);
    int loadRequestWithMethodNameForPic(const std::string &method, const std::string &httpMethod, const Params &params,
                                        const std::shared_ptr<platform::Image> &image);

    // The URL-encoded form of params ("name=value" joined by "&").
    static std::string formBody(const Params &params);

    void connection_didReceiveResponse(platform::URLConnection &, const platform::URLResponse &) override;
    void connection_didReceiveData(platform::URLConnection &, const platform::Bytes &data) override;
    bool connection_willCacheResponse(platform::URLConnection &, const platform::URLResponse &) override {
        return false;
    }
    void connectionDidFinishLoading(platform::URLConnection &) override;
    void connection_didFailWithError(platform::URLConnection &, const platform::Error &) override;

private:
    void exchangeEnded(bool stored);
    std::string state_;
    std::shared_ptr<platform::URLConnection> connection_;
    platform::Bytes answer_;
    int answerStatus_ = 0;
    std::function<void(bool)> done_;
};
