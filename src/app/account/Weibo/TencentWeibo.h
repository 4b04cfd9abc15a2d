// The Tencent Weibo client: OAuth 1.0 linking through WeiboBase, the access
// token and its secret in the credential store ("tencent_login_key",
// "tencent_login_secret"), text posts through the signed request and
// picture posts as a signed multipart form. The application's consumer key
// and secret are read from the credential store under "tencent_app_key" and
// "tencent_app_secret". Posting blocks: background threads only.
#pragma once

#include "app/account/Weibo/WeiboBase.h"

class TencentWeibo : public WeiboBase {
    PLATFORM_DECLARE_CLASS(TencentWeibo)
public:
    static constexpr const char *kAppKeyName = "tencent_app_key";
    static constexpr const char *kAppSecretName = "tencent_app_secret";
    static constexpr const char *kTokenKey = "tencent_login_key";
    static constexpr const char *kSecretKey = "tencent_login_secret";

    std::string appKey() const override;
    std::string appSecret() const override;
    std::string requestTokenUrl() const override;
    std::string authorizeTokenUrl() const override;
    std::string accessTokenUrl() const override;
    std::string textPostUrl() const;
    std::string picturePostUrl() const;
    void loadAccessToken() override;
    void setAccessToken(const std::optional<std::string> &token, const std::optional<std::string> &secret) override;
    void disconnect() override;

    int sendWeiboMessage(const std::string &message) override;
    int sendWeiboMessageWithPic(const std::string &message, const std::string &picturePath) override;

    // The picture post's request: signed text fields and the file, as a
    // multipart body without a closing delimiter.
    platform::URLRequest picturePostRequest(const std::string &message, const std::string &picturePath) const;
};
