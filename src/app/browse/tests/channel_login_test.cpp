// The VIP channel's login gate against a real login: the application
// launched with the task manager pointed at the member servers' fake (the
// logic tests' fake_member.py), a user logging in through the user module.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/account/ChannelLoginViewController.h"
#include "channel_world.h"
#include "egm/tests/egm_fake_server.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"

using namespace channel_test;
using platform::Array;
using platform::Value;

namespace {

constexpr size_t kVipChannel = 2;

egm_fake::Server &channelMemberFake() {
    static auto *server = new egm_fake::Server;
    return *server;
}

class ChannelLogin : public ChannelSuite {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        s.before = [] {
            // The member fake on two ports, named in the task manager's
            // configuration before the application starts it.
            auto &member = channelMemberFake();
            if (!member.start("fake_member.py", R"({"ports": 2, "answers": {}, "vip": ["isvip=1"], "shop": ["{}"]})")) {
                std::fprintf(stderr, "the member servers' fake did not start: %s\n", member.why().c_str());
                return;
            }
            const auto ports = egm_fake::numbers(egm_fake::field(member.info(), "ports"));
            if (ports.size() < 2) return;
            const std::string p0 = std::to_string(ports[0]), p1 = std::to_string(ports[1]);
            const std::string home = platform::AppFolders::documents() + "/.config/";
            std::filesystem::create_directories(home);
            std::ofstream(home + "egm.cfg")
                << "member.main_server_host=127.0.0.1\nmember.main_server_port=" << p0
                << "\nmember.portal_server_host=127.0.0.1\nmember.portal_server_port=" << p1
                << "\nmember.vip_main_server_host=127.0.0.1\nmember.vip_main_server_port=" << p0
                << "\nmember.vip_portal_server_host=127.0.0.1\nmember.vip_portal_server_port=" << p1
                << "\nmember.vip_cache_endpoint=http://127.0.0.1\nmember.vip_cache_port=" << p0
                << "\nmember.shop_endpoint=http://127.0.0.1:" << p0
                << "\nmember.rsa_modulus=" << egm_fake::field(member.info(), "modulus")
                << "\nmember.rsa_exponent=" << egm_fake::field(member.info(), "exponent") << "\n";
            memberReady() = true;
        };
        launchForChannels(s);
    }
    static void TearDownTestSuite() {
        ChannelSuite::TearDownTestSuite();
        channelMemberFake().stop();
    }
    static bool &memberReady() {
        static bool ready = false;
        return ready;
    }
};

// Logged out, the VIP channel shows its gate and asks nothing; a password
// login through the user module takes the gate away, asks for the channel
// again and reports the success with the member's VIP flag, didor type and
// name.
TEST_F(ChannelLogin, ARealLoginOpensTheVipChannel) {
    ASSERT_TRUE(memberReady());
    auto page = openChannel(kVipChannel, 1);
    ASSERT_TRUE(page);
    settle();
    ASSERT_TRUE(page->loginViewCtrl());
    EXPECT_EQ(page->loginViewCtrl()->view()->superview(), page->view());
    EXPECT_TRUE(waitForReport({"u8=id1:channel_loginView"}));
    EXPECT_TRUE(requestPaths("/channel/vip").empty());

    cv_protoCallReq(platform::Selector("reqLogin:"), Value(Array{Value("alice"), Value("secret")}));
    ASSERT_TRUE(waitFor([&] { return !page->loginViewCtrl(); }, 30)) << "the login was not answered";
    EXPECT_TRUE(waitFor([] { return !requestPaths("/channel/vip").empty(); }));
    const Value member = cv_protoCallGet(platform::Selector("getMemberInfo:"));
    ASSERT_FALSE(member.isNil());
    EXPECT_EQ(member.at(1).stringValue(), "alice");
    EXPECT_TRUE(waitForReport({"u7=user_login_succ", "u8=channel_vip_logined_isvip_" +
                                                         std::to_string(member.at(7).intValue()) + "_beryltype_" +
                                                         std::to_string(member.at(12).intValue()) +
                                                         "_username_alice&"}));
    // The channel's titles come for the logged-in user.
    EXPECT_TRUE(waitLoaded(page));
    EXPECT_FALSE(page->gridView()->isHidden());
}

} // namespace
