// The user module against the member servers' fake (logins through the real
// task manager) and the catalogue fake (the VIP document, registration):
// the first start's settings, the automatic login, a password login and
// what it remembers, member events and their texts, the VIP document, the
// registration and the cloud space's stale path.
//
// The answers reach the screen through the account category's answer
// methods.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "egm/build_em/egm_interface.h"
#include "egm/member/member_encode.h"
#include "egm/nimbo/nimbo.h"
#include "logic/CUser.h"
#include "logic/tests/catalogue/launch_support.h"

using namespace catalogue_test;

namespace {

std::string text(const char *s, size_t n) { return std::string(s, strnlen(s, n)); }

// The VIP answer's fields that the cases below look at: rtn, user id, movie
// VIP level, extra type, UI token and expiry date.
Value vipFields(const Value &answer) {
    if (answer.count() != 14) return answer;
    return Value(Array{answer.at(0), answer.at(1), answer.at(3), answer.at(10), answer.at(11), answer.at(8)});
}

// The settings file as key -> value.
std::map<std::string, std::string> settingsFile() {
    std::map<std::string, std::string> out;
    std::ifstream in(std::string(cv_get_home_path()) + "egm.cfg");
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Users : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        ASSERT_TRUE(world().memberReady);
        listenTo({"rspLoginResult:", "rspMovieVipResult:", "rspRegisterResult:", "rspNimboSpaceInfo:"});
    }
    void TearDown() override {
        if (CUser *u = user()) u->logout();
        CatalogueTest::TearDown();
    }
    static CUser *user() { return CVWX::cv_getModule<CUser>(9); }
    // Loads the module (a fresh one when it was loaded).
    static CUser *reload() {
        CVWX::cv_unloadModule(9);
        return CVWX::cv_loadModule(9) ? user() : nullptr;
    }
    Value nextAnswer(const std::string &sel) {
        const size_t before = screen().count(sel);
        if (!waitFor(sel, before + 1)) return Value("no answer");
        return screen().of(sel)[before];
    }
    // Parses a VIP document as the pump would after its download.
    void parseVip(const std::string &doc) {
        const std::string path = tmp() + "vip_fixture.xml";
        std::ofstream(path) << doc;
        ASSERT_EQ(CVWX::CDataProxy::getInstance()->parseXML(path.c_str(), {USER_KIND_VIP_INFO, user(), nullptr}), 0);
    }
};

// A suite of its own, so that it runs alone in its process (as each suite
// does): the settings store holds no user key yet, whatever the order of the
// other tests.
class UsersFirstStart : public Users {};

TEST_F(UsersFirstStart, AFirstStartStoresTheDefaultsAndDoesNotLogIn) {
    const auto before = settingsFile();
    ASSERT_EQ(before.count("cloud_20111219_save"), 0u) << "another test ran first in this process";
    ASSERT_NE(reload(), nullptr);
    const auto after = settingsFile();
    const std::pair<const char *, const char *> expected[] = {
        {"cloud_20111219_save", "1"},   {"ui.user.is_remember", "1"}, {"cloud_20111219_account", ""},
        {"cloud_20111219_md5", ""},     {"ui.member.userid", "0"},    {"ui.member.viprank", "0"},
    };
    for (const auto &[key, value] : expected) {
        ASSERT_EQ(after.count(key), 1u) << key;
        EXPECT_EQ(after.at(key), value) << key;
    }
    settle();
    int32_t state = -1;
    user()->isLogined(&state, nullptr);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(screen().count("rspLoginResult:"), 0u);
}

TEST_F(Users, APasswordLoginRemembersTheAccountAndKeepsTheDigestPrivate) {
    ASSERT_NE(reload(), nullptr);
    char digest[64] = {};
    encode_password_by_md5("secret", 6, digest);
    EXPECT_STREQ(digest, "5ebe2294ecd0e0f08eab7690d2a6ee69");

    user()->login("alice", "secret", false, false, false);
    const Value answer = nextAnswer("rspLoginResult:");
    ASSERT_EQ(answer.count(), 3u) << answer.description();
    EXPECT_EQ(answer.at(1), Value(0));
    EXPECT_EQ(answer.at(2), Value(""));
    int32_t state = 0;
    std::string account;
    user()->isLogined(&state, &account);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(account, "alice");

    // Remember false still remembers; the digest is in a file of its own.
    const auto settings = settingsFile();
    EXPECT_EQ(settings.at("ui.user.is_remember"), "1");
    EXPECT_EQ(settings.at("cloud_20111219_account"), "alice");
    EXPECT_EQ(settings.at("cloud_20111219_md5"), "");
    EXPECT_EQ(settings.at("cloud_20111219_save"), "0");
    EXPECT_EQ(fileText(CUser::digestFilePath()), "5ebe2294ecd0e0f08eab7690d2a6ee69");
    struct stat st {};
    ASSERT_EQ(stat(CUser::digestFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fileText(std::string(cv_get_home_path()) + "egm.cfg").find("5ebe2294"), std::string::npos);

    // The VIP document follows the login, its header carrying the session.
    const Value vip = nextAnswer("rspMovieVipResult:");
    EXPECT_EQ(vipFields(vip), Value(Array{Value(0), Value(10086), Value(3), Value(0), Value("tok-1"), Value("2027-01-01")}));
    const auto requests = fake().requests("/mobile/getUserInfo");
    ASSERT_EQ(requests.size(), 1u);
    tagEGM_MEMBER_INFO info{};
    ASSERT_EQ(egm_member_get_info(&info), 0);
    EXPECT_EQ(requests[0].path, "/mobile/getUserInfo?respType=xml");
    // The client puts its own cookie first; the module's text ends the line.
    const std::string cookie = ";clientoperationid=9;sessionid=" + text(info.session_id, sizeof info.session_id) +
                               ";userid=" + std::to_string(info.user_id) + ";uiToken=;";
    ASSERT_GE(requests[0].cookie.size(), cookie.size());
    EXPECT_EQ(requests[0].cookie.substr(requests[0].cookie.size() - cookie.size()), cookie) << requests[0].cookie;
    // The next request sends the token back, with the session again: the
    // answer is the member's own, asked for whole each time (a stored date
    // would make it conditional and put its line in the cookie's place).
    EXPECT_NE(user()->vipRequestHeader().find(";uiToken=tok-1;"), std::string::npos);
    settle(); // the pump's worker has stored what it keeps of the first answer
    user()->requestMovieVipInfo();
    EXPECT_EQ(vipFields(nextAnswer("rspMovieVipResult:")).at(1), Value(10086));
    const auto again = fake().requests("/mobile/getUserInfo");
    ASSERT_EQ(again.size(), 2u);
    const std::string withToken = ";clientoperationid=9;sessionid=" + text(info.session_id, sizeof info.session_id) +
                                  ";userid=" + std::to_string(info.user_id) + ";uiToken=tok-1;";
    ASSERT_GE(again[1].cookie.size(), withToken.size()) << again[1].cookie;
    EXPECT_EQ(again[1].cookie.substr(again[1].cookie.size() - withToken.size()), withToken);
    EXPECT_EQ(again[1].ifModifiedSince, "");

    // Logout; a second logout writes nothing.
    user()->logout();
    EXPECT_EQ(settingsFile().at("ui.user.is_remember"), "0");
    struct stat before {}, after {};
    const std::string cfg = std::string(cv_get_home_path()) + "egm.cfg";
    ASSERT_EQ(stat(cfg.c_str(), &before), 0);
    user()->logout();
    ASSERT_EQ(stat(cfg.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST_F(Users, AnAutomaticLoginAtStartAndItsRefusalByTheVipService) {
    egm_settings_set_bool_item("cloud_20111219_save", 1);
    egm_settings_set_bool_item("ui.user.is_remember", 1);
    egm_settings_set_str_item("cloud_20111219_account", "bob");
    std::ofstream(CUser::digestFilePath()) << "5ebe2294ecd0e0f08eab7690d2a6ee69";
    ASSERT_NE(reload(), nullptr);
    // Nobody asked: the start logs in by itself and a receiver hears it.
    const Value answer = nextAnswer("rspLoginResult:");
    ASSERT_EQ(answer.count(), 3u) << answer.description();
    EXPECT_EQ(answer.at(1), Value(0));
    ASSERT_TRUE(waitFor("rspMovieVipResult:"));

    // A VIP document with "extraType" 2 turns the automatic login away.
    const size_t vipAnswers = screen().count("rspMovieVipResult:");
    parseVip("<root><rtn>0</rtn><extraType>2</extraType></root>");
    settle();
    EXPECT_EQ(screen().count("rspMovieVipResult:"), vipAnswers);
    int32_t state = 1;
    user()->isLogined(&state, nullptr);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(settingsFile().at("cloud_20111219_save"), "0");
}

TEST_F(Users, MemberEventsAndTheirTexts) {
    ASSERT_NE(reload(), nullptr);
    const struct {
        const char *name;
        int32_t event, code;
        int answers;
        int32_t result;
        const char *text;
    } cases[] = {
        {"logged in elsewhere", 1, -107, 1, 1, "您的账号已在别处登陆"},
        {"an unknown code", 1, 12345, 1, 1, "遇到一个未知错误。\n错误码为:12345"},
        // Nobody is logged in (the picture came as a logout ran): no answer,
        // not a failed login the form or the reports would show.
        {"avatar without a member", 2, 0, 0, 0, nullptr},
        {"session timed out", 4, -108, 0, 0, nullptr},
        {"unknown event", 9, 0, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen().clear();
        // Through the hand-over, as the task manager's thread posts it.
        CUser::member_login_callback(c.event, c.code);
        settle();
        const auto answers = screen().of("rspLoginResult:");
        ASSERT_EQ(answers.size(), static_cast<size_t>(c.answers));
        if (c.answers) {
            EXPECT_EQ(answers[0].at(1), Value(c.result));
            EXPECT_EQ(answers[0].at(2), Value(c.text));
        }
    }
    // A session login that does not start is answered at once.
    screen().clear();
    EXPECT_EQ(user()->session_login(nullptr, 7), 1624);
    const Value refused = nextAnswer("rspLoginResult:");
    EXPECT_EQ(refused.at(1), Value(1));
    EXPECT_EQ(refused.at(2), Value("遇到一个未知错误。\n错误码为:1624"));
}

TEST_F(Users, TheVipDocument) {
    ASSERT_NE(reload(), nullptr);
    const std::string token512(600, 't');
    const struct {
        const char *name;
        std::string doc;
        Array answer; // rtn, userId, vipLevel, extraType, uiToken, expireDate
        const char *keptToken;
    } cases[] = {
        {"elements at any depth", "<a><b><rtn>0</rtn><c><userId>42</userId><vipLevel>2</vipLevel></c>"
                                  "<uiToken>t1</uiToken><expireDate>d1</expireDate></b></a>",
         {Value(0), Value(42), Value(2), Value(0), Value("t1"), Value("d1")}, "t1"},
        // Attributes fill only their six fields; the rest stays as it was.
        {"attributes only", "<r rtn=\"0\" userId=\"7\" vipLevel=\"5\" uiToken=\"x\" expireDate=\"y\"/>",
         {Value(0), Value(7), Value(5), Value(0), Value("t1"), Value("d1")}, "t1"},
        {"a user id past 32 bits", "<r><rtn>0</rtn><userId>4294967296</userId></r>",
         {Value(0), Value(0), Value(5), Value(0), Value("t1"), Value("d1")}, "t1"},
        // A refusal is answered whole, and the module keeps the old fields.
        {"rtn not 0", "<r><rtn>3</rtn><userId>99</userId><uiToken>t2</uiToken></r>",
         {Value(3), Value(99), Value(5), Value(0), Value("t2"), Value("d1")}, "t1"},
        // The line break never reaches the token (the reader hands over a
        // blank), so the next request's header stays one line.
        {"a token that would add a header line", "<r><rtn>0</rtn><uiToken>a&#13;&#10;X-Evil: 1</uiToken></r>",
         {Value(0), Value(99), Value(5), Value(0), Value("a X-Evil: 1"), Value("d1")}, "a X-Evil: 1"},
        {"a long token is cut", "<r><rtn>0</rtn><uiToken>" + token512 + "</uiToken></r>",
         {Value(0), Value(99), Value(5), Value(0), Value(token512.substr(0, 511)), Value("d1")}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen().clear();
        parseVip(c.doc);
        const Value answer = nextAnswer("rspMovieVipResult:");
        EXPECT_EQ(vipFields(answer), Value(c.answer));
        _user_movie_vip_info info{};
        ASSERT_EQ(user()->getUserMovieVipInfo(&info), 0);
        EXPECT_EQ(text(info.uiToken, sizeof info.uiToken), c.keptToken ? c.keptToken : token512.substr(0, 511));
        EXPECT_EQ(user()->vipRequestHeader().find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(user()->getUserMovieVipInfo(nullptr), -1);
}

TEST_F(Users, Registration) {
    ASSERT_NE(reload(), nullptr);
    const struct {
        const char *name;
        std::string account;
        const char *reply; // null: a 500
        int answers;
        Array answer;
        bool logsIn;
        const char *sentAccount;
    } cases[] = {
        {"accepted", "carol", "{\"result\": 0}", 1, {Value(0), Value("")}, true, "carol"},
        {"taken", "dave", "{\"result\": 300}", 1, {Value(300), Value("")}, false, "dave"},
        {"transport failure", "erin", nullptr, 1, {Value(500), Value("遇到一个未知错误。\n错误码为:500")}, false, "erin"},
        {"not JSON", "frank", "<html/>", 0, {}, false, "frank"},
        {"form keys in the name", "a&psw2=0", "{\"result\": 300}", 1, {Value(300), Value("")}, false, "a%26psw2%3D0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        screen().clear();
        user()->logout();
        Json::Value knob;
        if (c.reply) {
            knob["reply"] = c.reply;
        } else {
            knob["status"] = 500;
        }
        ASSERT_TRUE(fake().knob("/register", knob));
        EXPECT_EQ(user()->registerAccount(c.account.c_str(), "secret"), 0);
        ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/register") == 1; }));
        if (c.logsIn) {
            ASSERT_TRUE(waitFor("rspLoginResult:"));
        }
        settle();
        const auto answers = screen().of("rspRegisterResult:");
        ASSERT_EQ(answers.size(), static_cast<size_t>(c.answers));
        if (c.answers) {
            EXPECT_EQ(answers[0], Value(c.answer));
        }
        EXPECT_EQ(fake().requests("/register")[0].body,
                  std::string("m=new2&type=1&account=") + c.sentAccount +
                      "&psw=7022cd14c42ff272619d6beacdc9ffde&psw2=10&nickname=corvane&verifycode=&verifytype="
                      "&f=1056&ip=*");
        int32_t state = 0;
        user()->isLogined(&state, nullptr);
        EXPECT_EQ(state, c.logsIn ? 1 : 0);
    }
    // The new account logged in without remembering or logging in by itself.
    EXPECT_EQ(settingsFile().at("cloud_20111219_save"), "0");

    // A name too long for its field is refused before anything is sent.
    fake().reset();
    screen().clear();
    user()->registerAccount(std::string(64, 'n').c_str(), "secret");
    EXPECT_EQ(nextAnswer("rspRegisterResult:"), Value(Array{Value(20010), Value("账号长度不正确")}));
    user()->login(std::string(70, 'n').c_str(), "secret", true, false, false);
    const Value login = nextAnswer("rspLoginResult:");
    EXPECT_EQ(login.at(1), Value(1));
    EXPECT_EQ(login.at(2), Value("账号长度不正确"));
    settle();
    EXPECT_EQ(fake().hits("/register"), 0);
}

TEST_F(Users, AStaleCloudSpaceAsksTheCloudService) {
    ASSERT_NE(reload(), nullptr);
    // No cloud user: the request's code, the outputs untouched.
    uint64_t total = 11, used = 22;
    EXPECT_EQ(user()->getNimboCapacity(&total, &used), -1);
    EXPECT_EQ(total, 11u);
    EXPECT_EQ(used, 22u);

    // The task list's completion, as the task manager's thread delivers it:
    // a failure posts status -1 (the screen hears nil) and keeps the cache
    // stale; a success fills the cache with used = total - available and
    // the screen hears [total, used].
    const struct {
        const char *name;
        int32_t result;
        Value answer;
        int32_t code;
    } cases[] = {
        {"failed", 5, Value(), -1},
        {"reported", 0, Value(Array{Value(5000), Value(3800)}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen().clear();
        t_enb_task_list done{};
        done.user_data = user();
        done.result = c.result;
        done.total_space = 5000;
        done.available_space = 1200;
        CUser::ipad_cloud_callback_EGM_THEAD_get_task_list(&done);
        EXPECT_EQ(nextAnswer("rspNimboSpaceInfo:"), c.answer);
        total = 11;
        used = 22;
        EXPECT_EQ(user()->getNimboCapacity(&total, &used), c.code);
        EXPECT_EQ(total, c.code == 0 ? 5000u : 11u);
        EXPECT_EQ(used, c.code == 0 ? 3800u : 22u);
    }
    // A login makes it stale again: the outputs are no longer answered at once.
    user()->login("zed", "secret", false, false, false);
    ASSERT_TRUE(waitFor("rspLoginResult:"));
    total = 11;
    used = 22;
    user()->getNimboCapacity(&total, &used);
    EXPECT_EQ(total, 11u);
    EXPECT_EQ(used, 22u);
}

} // namespace
