// The feedback module and its category against the catalogue fake: the POST
// body as the fake records it (decoded back to the form text and its 100
// zero bytes), the replies and their answers, a failed POST, a long form,
// and a module that is not loaded.
#include <cstring>

#include "common/common/mw_string.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "logic/CFeedback.h"
#include "logic/tests/catalogue/launch_support.h"

using namespace catalogue_test;

namespace {

// Standard Base64 (with padding) to bytes; stops at the first character
// outside the alphabet.
std::string decodeBase64(const std::string &text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) break;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

class Feedback : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        listenTo({"rspEndRequestResult:"});
        platform::setServiceHost(platform::ServiceHostKind::Feedback, fake().hostPort("feedback"));
        ASSERT_TRUE(CVWX::cv_loadModule(11));
    }
    // Submits and waits for the answer; the answers heard in all.
    std::vector<Value> submit(const Array &form) {
        call("reqSubmitFeedback:", Value(form));
        mainLoopUntil([&] { return screen().count("rspEndRequestResult:") >= 1; });
        settle();
        return screen().of("rspEndRequestResult:");
    }
    void reply(const std::string &text) {
        Json::Value knob;
        knob["reply"] = text;
        ASSERT_TRUE(fake().knob("/accordServer", knob));
    }
    // The form text the device's facts give, with the mail left out.
    static std::string expectedForm(const std::string &desc) {
        char peer[64] = {};
        get_peerid(peer, sizeof peer);
        char ip[32] = {};
        mw_inet_ntoa(mw_get_local_ip(), ip, sizeof ip);
        const std::string os = cv_get_os_version();
        std::string form = "request=userreport&qq=12345&&";
        if (!desc.empty()) form += "desc=" + desc;
        form += std::string("&lumoversion=") + UI_VERSION + "&";
        if (!os.empty()) form += "osversion=" + os;
        return form + "&peerid=" + peer + "&ip=" + ip + "&type=2";
    }
};

TEST_F(Feedback, TheBodyAsTheServiceReceivesIt) {
    const struct {
        const char *name;
        std::string desc;
        std::string sent; // the description as the form holds it
    } cases[] = {
        {"short", "abc", "abc"},
        // "~" runs give "+" in the Base64 text; the body passes 1,024 characters.
        {"long", std::string(700, '~'), std::string(700, '~')},
        // Too long for the form's room: the section is left out, its "&" kept.
        {"too long", std::string(1100, 'x'), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        screen().clear();
        reply("<reply><Result x=\"1\"/></reply>");
        EXPECT_EQ(submit(Array{Value(2), Value(c.desc), Value("12345"), Value("")}), std::vector<Value>{Value(0)});
        const auto posts = fake().requests("/accordServer");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].method, "POST");
        const std::string &body = posts[0].body;
        ASSERT_EQ(body.rfind("c=", 0), 0u);
        EXPECT_EQ(body.find('+'), std::string::npos);
        EXPECT_EQ(body.find('&'), std::string::npos);
        if (c.desc.size() == 700) {
            EXPECT_GT(body.size(), 1024u);
            EXPECT_NE(body.find("%2B"), std::string::npos);
        }
        const std::string decoded = decodeBase64(replaceAll(body.substr(2), "%2B", "+"));
        const std::string form = expectedForm(c.sent);
        EXPECT_EQ(decoded, form + std::string(100, '\0'));
    }
}

TEST_F(Feedback, RepliesAndFailures) {
    const struct {
        const char *name;
        const char *reply; // null: the POST fails with a 500
        int answer;
    } cases[] = {
        {"Result 1", "<reply><Result x=\"1\"/></reply>", 0},
        {"lower-case result 0", "<reply><result v=\"0\"/></reply>", -1},
        {"the last attribute wins", "<reply><RESULT a=\"0\" b=\"7\"/><Respno n=\"42\"/></reply>", 0},
        {"no Result", "<reply><Respno n=\"42\"/></reply>", -1},
        {"not a document", "accepted", -1},
        {"HTTP failure", nullptr, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        screen().clear();
        if (c.reply) {
            reply(c.reply);
        } else {
            Json::Value knob;
            knob["status"] = 500;
            knob["reply"] = "<reply><Result x=\"1\"/></reply>";
            ASSERT_TRUE(fake().knob("/accordServer", knob));
        }
        // Answered exactly once.
        EXPECT_EQ(submit(Array{Value(1), Value("d"), Value(""), Value("a@b.c")}), std::vector<Value>{Value(c.answer)});
    }
}

TEST_F(Feedback, NothingWithoutTheModuleOrWithABadForm) {
    reply("<reply><Result x=\"1\"/></reply>");
    call("reqSubmitFeedback:", Value(Array{Value(2), Value("abc")}));
    call("reqSubmitFeedback:", Value(Array{Value("2"), Value("abc"), Value(""), Value("")}));
    ASSERT_TRUE(CVWX::cv_unloadModule(11));
    call("reqSubmitFeedback:", Value(Array{Value(2), Value("abc"), Value(""), Value("")}));
    settle();
    EXPECT_EQ(fake().hits("/accordServer"), 0);
    EXPECT_EQ(screen().count("rspEndRequestResult:"), 0u);
    EXPECT_TRUE(CVWX::cv_loadModule(11));
}

TEST(FeedbackForm, SectionsAndTheirRoom) {
    char buf[32] = {};
    char *pos = buf;
    int32_t room = 10;
    EXPECT_EQ(CFeedback::ui_insert_section_to_request(pos, room, "qq", 2, "", 0), 0);
    EXPECT_EQ(pos, buf);
    EXPECT_EQ(CFeedback::ui_insert_section_to_request(pos, room, "qq", 2, "123456", 6), 0); // exactly 9
    EXPECT_EQ(room, 1);
    EXPECT_EQ(CFeedback::ui_insert_section_to_request(pos, room, "a", 1, "b", 1), 1424);
    EXPECT_EQ(CFeedback::ui_insert_and_char_to_request(pos, room), 0);
    EXPECT_EQ(CFeedback::ui_insert_and_char_to_request(pos, room), 1424);
    EXPECT_STREQ(buf, "qq=123456&");
}

} // namespace
