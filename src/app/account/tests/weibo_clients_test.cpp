// The microblog clients without screens: the signing helpers and the OAuth
// 1.0 signature against published answers, then the Tencent and Sina
// clients against the demo service, which verifies every signature and
// client secret with the keys configured on both sides.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/account/Weibo/SinaWeibo.h"
#include "app/account/Weibo/TencentWeibo.h"
#include "app/account/WeiboCredentialStore.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/net/http_request.h"
#include "test_support/catalogue_fake.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A client with the keys of RFC 5849's example.
class ExampleClient : public WeiboBase {
public:
    std::string appKey() const override { return "dpf43f3p2l4k3l03"; }
    std::string appSecret() const override { return "kd94hf93k423kf44"; }
    void setToken(std::optional<std::string> t, std::optional<std::string> s) {
        oauthToken_ = std::move(t);
        oauthTokenSecret_ = std::move(s);
    }
};

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

} // namespace

TEST(WeiboHelpers, EncodingDigestsAndSplitting) {
    EXPECT_EQ(weibo::stringWithHMAC_SHA1("Hi There", std::string(20, '\x0b')), "thcxhlUFcmTii8C2+zeMjvFGvgA=");
    const std::pair<std::string, std::string> encoded[] = {
        {"a b", "a%20b"}, {"&", "%26"}, {"/", "%2F"}, {"中", "%E4%B8%AD"}, {"-._~", "-._~"}, {"aZ09", "aZ09"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
    };
    for (const auto &[text, want] : encoded) EXPECT_EQ(weibo::URLEncodedString(text), want) << text;
    // RFC 4648's vectors.
    const std::pair<std::string, std::string> b64[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
    for (const auto &[text, want] : b64) EXPECT_EQ(weibo::base64EncodedString(bytesOf(text)), want) << text;
    // Two pairs kept; a piece without "=" and one with two are skipped.
    const auto d = weibo::dictionaryWithString("oauth_token=abc&oauth_token_secret=def&junk&a=b=c", "&");
    EXPECT_EQ(d, (std::map<std::string, std::string>{{"oauth_token", "abc"}, {"oauth_token_secret", "def"}}));
    // A GB18030 answer under another encoding name; UTF-8 under its own.
    EXPECT_EQ(weibo::stringWithData(Bytes{0xD6, 0xD0, 0xCE, 0xC4}, "gbk"), "中文");
    EXPECT_EQ(weibo::stringWithData(bytesOf("中文"), "UTF-8"), "中文");
    const std::string nonce = weibo::stringRandom(32);
    ASSERT_EQ(nonce.size(), 32u);
    for (char c : nonce) EXPECT_TRUE(c >= 'A' && c <= 'Y') << c;
    EXPECT_NE(nonce, weibo::stringRandom(32));
    const std::string stamp = weibo::stringTimestamp();
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_GT(std::stoll(stamp), 2000000000LL - 400000000LL);
}

TEST(WeiboSigning, PublishedExampleAndTheEncodingRules) {
    ExampleClient c;
    c.timestampSource = [] { return std::string("1191242096"); };
    c.nonceSource = [] { return std::string("kllo9940pd9333jh"); };
    c.setToken("nnch734d00sl2jdk", "pfkkdhi9sl3r4s00");
    // Insertion order does not matter: the map orders the names.
    WeiboBase::Params params{{"size", "original"}, {"file", "vacation.jpg"}};
    auto s = c.signRequest("http://photos.example.net/photos", "GET", params);
    EXPECT_EQ(s.signature, "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    EXPECT_EQ(s.request.HTTPMethod(), "GET");
    EXPECT_TRUE(s.request.HTTPBody().empty());
    EXPECT_NE(s.request.URL().find("&oauth_signature=tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D"), std::string::npos);

    // No token: no "oauth_token", and the key ends in "&".
    c.setToken(std::nullopt, std::nullopt);
    WeiboBase::Params p2{{"text", "a b&c"}};
    s = c.signRequest("http://h/x", "post", p2);
    EXPECT_EQ(p2.count("oauth_token"), 0u);
    EXPECT_EQ(s.signingKey, "kd94hf93k423kf44&");
    EXPECT_NE(s.parameterText.find("text=a%20b%26c"), std::string::npos);
    EXPECT_NE(s.baseString.find("text%3Da%2520b%2526c"), std::string::npos);
    // "post" goes out as a POST with a body; the base string keeps "post".
    EXPECT_EQ(s.baseString.rfind("post&http%3A%2F%2Fh%2Fx&", 0), 0u);
    EXPECT_EQ(s.request.HTTPMethod(), "POST");
    EXPECT_EQ(s.request.URL(), "http://h/x");
    EXPECT_EQ(s.request.HTTPBody().rfind(s.parameterText + "&oauth_signature=", 0), 0u);
}

// The two clients against the demo, keys configured on both sides.
class WeiboClients : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "lumo_weibo_XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root_ = new std::string(pattern);
        AppFolders::setRoot(*root_ + "/home");
        AppFolders::create();
        UserDefaults::standard().setPath("");
        const std::string accounts = *root_ + "/accounts.json";
        std::ofstream(accounts) << R"({"accounts": [], "weibo": {"sina": {"key": "1234567890", "secret": )"
                                   R"("0123456789abcdef0123456789abcdef"}, "tencent": {"key": "801234567", )"
                                   R"("secret": "fedcba9876543210fedcba9876543210"}}})";
        fake_ = new catalogue_test::CatalogueFake;
        ASSERT_TRUE(fake_->start("", {"--accounts", accounts}));
        const std::string host = "127.0.0.1:" + std::to_string(fake_->port());
        setServiceHost(ServiceHostKind::SinaWeiboApi, host);
        setServiceHost(ServiceHostKind::TencentWeiboOpen, host);
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
        std::error_code ec;
        fs::remove_all(*root_, ec);
        delete root_;
    }
    void SetUp() override {
        ASSERT_TRUE(fake_->reset());
        for (const char *k : {"sina_login_key", "tencent_login_key", "tencent_login_secret"}) WeiboCredentialStore::set(k, "");
        WeiboCredentialStore::set("sina_app_key", "1234567890");
        WeiboCredentialStore::set("sina_app_secret", "0123456789abcdef0123456789abcdef");
        WeiboCredentialStore::set("tencent_app_key", "801234567");
        WeiboCredentialStore::set("tencent_app_secret", "fedcba9876543210fedcba9876543210");
    }

    static std::string base() { return "http://127.0.0.1:" + std::to_string(fake_->port()); }
    // Where the service's grant (a redirect) sends the browser.
    static std::string finalAddress(const std::string &url) {
        auto request = HttpRequest::make(url);
        request->setTimeout(10);
        request->setFollowRedirects(false);
        if (!request->sendSynchronously()) return {};
        return request->responseHeader("Location");
    }
    // Links the Tencent client as a user would: request token, the
    // service's grant, access token.
    static void linkTencent(TencentWeibo &t) {
        ASSERT_EQ(t.login(), 0);
        const std::string done = finalAddress(base() + "/cgi-bin/grant?oauth_token=" + t.oauthToken().value_or(""));
        const size_t v = done.find("&v=");
        ASSERT_NE(v, std::string::npos) << done;
        ASSERT_TRUE(t.oauthAccessToken(done.substr(v + 3)));
    }
    static bool pump(const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            RunLoop::main().runOnce(std::chrono::milliseconds(10));
        }
        return true;
    }

    static std::string *root_;
    static catalogue_test::CatalogueFake *fake_;
};
std::string *WeiboClients::root_ = nullptr;
catalogue_test::CatalogueFake *WeiboClients::fake_ = nullptr;

TEST_F(WeiboClients, TencentLinksStoresOwnerOnlyUnlinksAndPostsText) {
    TencentWeibo t;
    EXPECT_FALSE(t.isLogin());
    // The demo checks the signature: a wrong secret gets no request token.
    WeiboCredentialStore::set("tencent_app_secret", "00000000000000000000000000000000");
    EXPECT_EQ(t.login(), -1);
    EXPECT_EQ(t.oauthToken().value_or(""), "");
    WeiboCredentialStore::set("tencent_app_secret", "fedcba9876543210fedcba9876543210");
    ASSERT_EQ(t.login(), 0);
    ASSERT_TRUE(t.oauthToken());
    EXPECT_EQ(t.tokenUrl(), base() + "/cgi-bin/authorize?oauth_token=" + *t.oauthToken());
    const std::string done = finalAddress(base() + "/cgi-bin/grant?oauth_token=" + *t.oauthToken());
    ASSERT_NE(done.find("&v="), std::string::npos);
    // A wrong verifier stores nothing.
    EXPECT_FALSE(t.oauthAccessToken(std::string("000000")));
    EXPECT_FALSE(TencentWeibo().isLogin());
    ASSERT_TRUE(t.oauthAccessToken(done.substr(done.find("&v=") + 3)));
    // A new client reads the link back; the store is the owner's alone.
    TencentWeibo other;
    EXPECT_TRUE(other.isLogin());
    struct stat st {};
    ASSERT_EQ(::stat(WeiboCredentialStore::path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Row {
        int status;
        int result;
    } rows[] = {{200, 0}, {400, -2}, {403, -1}, {500, -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status);
        if (r.status != 200) {
            Json::Value k;
            k["status"] = r.status;
            ASSERT_TRUE(fake_->knob("/api/t/add", k)); // the latest knob wins
        }
        EXPECT_EQ(other.sendWeiboMessage("看电影 & more"), r.result);
    }
    // The accepted post: exactly content, format, syncflag and the OAuth fields.
    const Json::Value posts = fake_->weiboPosts();
    ASSERT_EQ(posts.size(), 1u);
    std::set<std::string> names;
    for (const auto &n : posts[0]["fields"].getMemberNames()) names.insert(n);
    EXPECT_EQ(names, (std::set<std::string>{"content", "format", "syncflag", "oauth_consumer_key", "oauth_nonce",
                                            "oauth_signature", "oauth_signature_method", "oauth_timestamp",
                                            "oauth_token", "oauth_version"}));
    EXPECT_EQ(posts[0]["fields"]["content"].asString(), "看电影 & more");

    other.disconnect();
    EXPECT_EQ(WeiboCredentialStore::get("tencent_login_key"), "");
    EXPECT_EQ(WeiboCredentialStore::get("tencent_login_secret"), "");
    EXPECT_FALSE(t.isLogin());
    // Without a token the service refuses the post.
    fake_->reset();
    EXPECT_EQ(other.sendWeiboMessage("x"), -1);
}

TEST_F(WeiboClients, TencentPicturePostIsASignedMultipartForm) {
    TencentWeibo t;
    linkTencent(t);
    const std::string poster = std::string(LUMO_BUNDLE_DIR) + "/default_movie_image_125x175.jpg";
    auto request = t.picturePostRequest("有图 a&b", poster);
    const std::string type = request.valueForHTTPHeaderField("Content-Type");
    EXPECT_EQ(type.rfind("multipart/form-data; boundary=Boundary-", 0), 0u);
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(request.HTTPBody().size()));
    EXPECT_NE(request.HTTPBody().find("\r\n\r\n有图 a&b\r\n"), std::string::npos); // unencoded
    EXPECT_NE(request.HTTPBody().find("Content-Type: \"application/octet-stream\"\r\n\r\n"), std::string::npos);

    EXPECT_EQ(t.sendWeiboMessageWithPic("有图 a&b", poster), 0);
    const Json::Value posts = fake_->weiboPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["path"].asString(), "/api/t/add_pic");
    EXPECT_EQ(posts[0]["fields"]["content"].asString(), "有图 a&b");
    EXPECT_EQ(posts[0]["fields"]["clientip"].asString(), "127.0.0.1");
    EXPECT_EQ(posts[0]["file"]["filename"].asString(), "default_movie_image_125x175.jpg");
    EXPECT_GT(posts[0]["file"]["size"].asInt(), 1000);
    EXPECT_FALSE(posts[0]["closing_delimiter"].asBool());
}

TEST_F(WeiboClients, SinaPreparesExchangesAndPostsFormAndPicture) {
    auto client = std::make_shared<SinaWeibo>(); // the exchange is its connection's delegate
    SinaWeibo &s = *client;
    // No token: nothing goes out.
    const int before = fake_->hits("/2/statuses/");
    EXPECT_EQ(s.sendWeiboMessage("x"), -1);
    EXPECT_EQ(fake_->hits("/2/statuses/"), before);

    const std::string page = s.prepare();
    ASSERT_EQ(page.rfind(base() + "/oauth2/authorize?", 0), 0u);
    std::map<std::string, std::string> query;
    for (const auto &[k, v] : weibo::dictionaryWithString(page.substr(page.find('?') + 1), "&")) query[k] = v;
    EXPECT_EQ(query, (std::map<std::string, std::string>{{"client_id", "1234567890"},
                                                          {"display", "mobile"},
                                                          {"redirect_uri", "http%3A%2F%2F"},
                                                          {"response_type", "code"},
                                                          {"state", s.state()}}));
    EXPECT_EQ(s.state().size(), 24u);
    const std::string firstState = s.state();
    s.prepare();
    EXPECT_NE(s.state(), firstState);

    // The grant's redirect to the client's redirect address.
    const std::string done = finalAddress(base() + "/oauth2/grant?state=" + s.state() + "&redirect_uri=http%3A%2F%2F");
    EXPECT_EQ(done.rfind("http://?code=", 0), 0u) << done;
    const size_t at = done.find("code=");
    ASSERT_NE(at, std::string::npos) << done;
    const std::string code = done.substr(at + 5, done.find('&', at) - at - 5);
    // A wrong code: no token.
    std::optional<bool> result;
    s.requestAccessTokenWithAuthorizeCode("nonsense", [&](bool ok) { result = ok; });
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_FALSE(s.isLogin());
    result.reset();
    s.requestAccessTokenWithAuthorizeCode(code, [&](bool ok) { result = ok; });
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(SinaWeibo().isLogin());

    EXPECT_EQ(s.sendWeiboMessage("文字 a&b"), 0);
    const std::string poster = std::string(LUMO_BUNDLE_DIR) + "/default_movie_image_125x175.jpg";
    EXPECT_EQ(s.sendWeiboMessageWithPic("有图 a&b", poster), 0);
    // A file that is no picture: the text goes alone.
    EXPECT_EQ(s.sendWeiboMessageWithPic("无图", std::string(LUMO_BUNDLE_DIR) + "/artwork.list.missing"), 0);
    const Json::Value posts = fake_->weiboPosts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0]["path"].asString(), "/2/statuses/update.json");
    EXPECT_EQ(posts[0]["content_type"].asString().find("multipart"), std::string::npos);
    EXPECT_EQ(posts[0]["fields"]["status"].asString(), "文字 a&b");
    EXPECT_EQ(posts[1]["path"].asString(), "/2/statuses/upload.json");
    EXPECT_EQ(posts[1]["content_type"].asString(), std::string("multipart/form-data; boundary=") + SinaWeibo::kBoundary);
    EXPECT_EQ(posts[1]["fields"]["status"].asString(), "有图 a&b");
    EXPECT_EQ(posts[1]["file"]["filename"].asString(), "file.png");
    EXPECT_EQ(posts[1]["file"]["type"].asString(), "image/png");
    EXPECT_TRUE(posts[1]["file"]["png"].asBool());
    EXPECT_EQ(posts[2]["path"].asString(), "/2/statuses/update.json");
    // The picture part goes out with the text unencoded and the closing line.
    const auto logged = fake_->requests("/2/statuses/upload.json");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].body.find("name=\"status\"\r\n\r\n有图 a&b\r\n"), std::string::npos);
    EXPECT_EQ(logged[0].body.size() - logged[0].body.rfind(std::string("\r\n--") + SinaWeibo::kBoundary + "--\r\n"),
              std::strlen(SinaWeibo::kBoundary) + 8);

    s.disconnect();
    EXPECT_FALSE(s.isLogin());
    EXPECT_EQ(WeiboCredentialStore::get("sina_login_key"), "");
}
