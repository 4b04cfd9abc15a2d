// Play requests from player data (no logic launched; a protocol centre
// whose member answer the test sets, an assist layer with the network the
// test sets, the real player layer and a recording player controller): the
// arrays per play type, the network check, the no-copyright overlay and the
// browser for a title without wireless rights, and the VIP rows.
#include <gtest/gtest.h>

#include <mutex>

#include "app/AppClasses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/LMPlayerNoCopyrightViewController.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVFramework.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/url_opener.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"
#include "test_support/recording_player_controller.h"
#include "unlaunched_shell.h"

using platform::Array;
using platform::Value;
using player_test::RecordingPlayerController;

namespace {

// Stands in for the logic's protocol centre. The registered methods belong to the class but read
// the fields of the instance they are called on, so a test changes an answer by setting a field.
class MemberCentre : public LMProtoCenter {
    PLATFORM_DECLARE_CLASS(MemberCentre)
public:
    // Nil until a test sets them, which stands for a member about whom nothing is known.
    Value vipInfo, isVip, skipAds;
    static void registerAnswers() {
        // Added to this class's own method table. The casts rely on the methods being called only
        // on a MemberCentre.
        staticClass().addMethod(platform::Selector("getUserMovieVipInfo"),
                                {[](platform::Object &o, const Value &) { return static_cast<MemberCentre &>(o).vipInfo; },
                                 true});
        staticClass().addMethod(platform::Selector("isVip:"),
                                {[](platform::Object &o, const Value &) { return static_cast<MemberCentre &>(o).isVip; },
                                 true});
        staticClass().addMethod(platform::Selector("getPlayerAD:"),
                                {[](platform::Object &o, const Value &) { return static_cast<MemberCentre &>(o).skipAds; },
                                 true});
    }
};
PLATFORM_DEFINE_CLASS(MemberCentre, LMProtoCenter)

class FixedNetworkAssist : public AssistLayer {
public:
    // The tests treat 0 as no network, and 1 and 2 as connected. The default lets tests that are
    // not about the network play online titles.
    int status = 1;
    int getNetworkStatus() const override { return status; }
};

// Builds only the layers a play request passes through. The order in SetUp counts: centre and
// shell first, then the UI layer, then the player layer, which is made from the UI layer.
class PlayRequests : public shell_test::UnlaunchedShell<PlayerLayer> {
protected:
    void SetUp() override {
        static std::once_flag once;
        // The methods go into a class that outlives the single test, so one registration serves
        // them all, while the centre itself is new for each test.
        std::call_once(once, [] { MemberCentre::registerAnswers(); });
        centre_ = std::make_shared<MemberCentre>();
        // Without this wrapper a fatal failure inside startShell would end only that function, and
        // SetUp would carry on with a shell half built.
        ASSERT_NO_FATAL_FAILURE(startShell("lumo_requests_", centre_));
        // Comes before any play request, so that the players created later are recording ones.
        RecordingPlayerController::install();
        createUILayer();
        assist_ = std::make_shared<FixedNetworkAssist>();
        delegate_->setObjAssistLayer(assist_);
        player_ = PlayerLayer::initWithUILayer(ui_);
        delegate_->setObjPlayerLayer(player_);
        // There is no launched application to supply a window, so the driver is told which one to
        // work on.
        driver_->useWindow(ui_->window());
        ui_->window()->makeKeyAndVisible();
        presenter_ = std::make_shared<platform::ViewController>();
        ui_->window()->addSubview(presenter_->view());
    }
    void TearDown() override {
        // The driver is missing if SetUp stopped early. Otherwise pending work is finished while
        // the recorded players still exist.
        if (driver_) driver_->runUntilIdle();
        // The list is static and would carry its players into the next test.
        RecordingPlayerController::made().clear();
        UnlaunchedShell::TearDown();
    }
    // An online title with a different value in nearly every field, so that an element in the
    // wrong place of the array is noticed.
    static std::shared_ptr<LMDataPlayer> online() {
        auto d = std::make_shared<LMDataPlayer>();
        d->setPlayType(0);
        auto v = d->playVodInfo();
        v->setMovieID(1002);
        v->setEpisodeIndex(3);
        v->setDetailURL(std::string("http://cat/detail/1002.xml"));
        v->setTitle(std::string("四季人家"));
        v->setBreif(std::string("简介"));
        v->setPostURL(std::string("http://cat/pic/1002.jpg"));
        v->setMovieType(2);
        d->setSessionID(9);
        d->setPlayHistoryEnabled(true);
        return d;
    }
    // The same fields are filled for every local type, so differences between the arrays come from
    // the conversion and not from the data. The path ends in a slash and the title has its
    // extension, ready to be joined for type 2.
    static std::shared_ptr<LMDataPlayer> local(uint32_t type) {
        auto d = std::make_shared<LMDataPlayer>();
        d->setPlayType(type);
        auto l = d->playLocalInfo();
        l->setTaskID(42);
        l->setTitle(std::string("片名.mp4"));
        l->setLocalPath(std::string("/media/films/"));
        l->setCid(std::string("0123456789abcdef0123456789abcdef01234567"));
        return d;
    }

    std::shared_ptr<MemberCentre> centre_;
    std::shared_ptr<FixedNetworkAssist> assist_;
    std::shared_ptr<platform::ViewController> presenter_;
};

TEST_F(PlayRequests, ArraysPerPlayType) {
    // Places 0 to 11 of an online request: play type, movie ID, episode, detail URL, title,
    // summary, picture URL, session, the member's right to a VIP title, history on, VIP title,
    // movie type. What follows depends on the window mode.
    const Value head[] = {Value(0), Value(1002), Value(3), Value("http://cat/detail/1002.xml"), Value("四季人家"),
                          Value("简介"), Value("http://cat/pic/1002.jpg"), Value(9), Value(0), Value(1), Value(false),
                          Value(2)};
    Array online12(std::begin(head), std::end(head));
    struct Row {
        std::shared_ptr<LMDataPlayer> data;
        Array expected;
    };
    auto small = online();
    small->setSmallWindowEnabled(true);
    auto notFull = online();
    // Only full screen is switched off here; the small window is not asked for. The request still
    // comes out as a small-window one.
    notFull->setFullScreenInitialized(false);
    notFull->setLazyLoaded(true);
    auto bare = std::make_shared<LMDataPlayer>(); // every text absent: "" in its place
    auto withTail = [&](std::initializer_list<Value> tail) {
        Array a = online12;
        a.insert(a.end(), tail);
        return a;
    };
    // Full-screen data ends with the full-screen flag at 12 and the lazy flag at 13. A small
    // window puts the marker text at 12, which moves the two flags to 13 and 14, so a reader must
    // look at 12 first. Of the local types, 1 sends task and title, 2 sends the joined path, 4 and
    // 10 add the cid, and 5 sends its type alone.
    const Row rows[] = {
        {online(), withTail({Value(true), Value(false)})}, // full screen at 12
        {small, withTail({Value("useSamllPlayer"), Value(true), Value(false)})},
        {notFull, withTail({Value("useSamllPlayer"), Value(false), Value(true)})},
        {bare, {Value(0), Value(0), Value(0), Value(""), Value(""), Value(""), Value(""), Value(0), Value(0), Value(0),
                Value(false), Value(0), Value(true), Value(false)}},
        {local(1), {Value(1), Value(42u), Value("片名.mp4")}},
        {local(2), {Value(2), Value("/media/films/片名.mp4"), Value("片名.mp4"),
                    Value("0123456789abcdef0123456789abcdef01234567")}},
        {local(4), {Value(4), Value(42u), Value("片名.mp4"), Value("0123456789abcdef0123456789abcdef01234567")}},
        {local(10), {Value(10), Value(42u), Value("片名.mp4"), Value("0123456789abcdef0123456789abcdef01234567")}},
        {local(5), {Value(5)}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.data->playType());
        EXPECT_EQ(LMPlayerControlHelper::changeToVideoParamsFromPlayerData(row.data), row.expected);
    }
    EXPECT_TRUE(notFull->smallWindowEnabled()); // set before the elements
}

TEST_F(PlayRequests, VipRowsForTheMember) {
    // Ten elements, of which only the one at index 1 varies: 1 gives the member rights to VIP
    // titles, 0 does not.
    auto vipInfo = [](int e1) {
        return Value(Array{Value(77), Value(e1), Value(0), Value(0), Value(0), Value(0), Value(0), Value(0), Value(0),
                           Value(0)});
    };
    struct Row {
        bool vipTitle;
        Value member;
        Value e8, e9;
        bool historyAfter;
    };
    // Element 8 is 1 only for a VIP title with a member who has rights; element 9 is the history
    // flag. So a VIP title with member value 0 gives 0 and 0, while an ordinary title with the
    // same member gives 0 and 1. A nil answer counts as no rights.
    const Row rows[] = {
        {true, vipInfo(1), Value(1), Value(1), true},
        {true, vipInfo(0), Value(0), Value(0), false}, // no rights: no history, and it stays NO
        {true, Value(), Value(0), Value(0), false},
        {false, vipInfo(0), Value(0), Value(1), true},
        {false, vipInfo(1), Value(0), Value(1), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.vipTitle << " " << row.member.description());
        centre_->vipInfo = row.member;
        // New data for each row, because the conversion may switch the history off in the object
        // itself, and that would spoil the rows after it.
        auto d = online();
        d->playVodInfo()->setVIP(row.vipTitle);
        const Array a = LMPlayerControlHelper::changeToVideoParamsFromPlayerData(d);
        EXPECT_EQ(a.at(8), row.e8);
        EXPECT_EQ(a.at(9), row.e9);
        EXPECT_EQ(a.at(10), Value(row.vipTitle));
        EXPECT_EQ(d->playHistoryEnabled(), row.historyAfter);
    }
}

TEST_F(PlayRequests, SkippingAdvertisementsIsSentAlwaysAndYesOnlyForAVipWhoAsked) {
    struct Row {
        Value isVip, skipAds;
        bool sent;
    };
    // Both answers are needed: isVip must be exactly 1 and the skip setting true. A 2 is not
    // enough, and nil on either side counts as no.
    const Row rows[] = {
        {Value(1), Value(true), true},   {Value(1), Value(false), false}, {Value(0), Value(true), false},
        {Value(), Value(true), false},   {Value(2), Value(true), false},  {Value(1), Value(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.isVip.description() << " " << row.skipAds.description());
        centre_->isVip = row.isVip;
        centre_->skipAds = row.skipAds;
        LMPlayerControlHelper::playWithData(local(1), presenter_);
        auto c = RecordingPlayerController::last();
        // The count is fixed first, so that back() is known to be the sixth setting. It is sent
        // with false too, not left out.
        ASSERT_EQ(c->settings.size(), 6u);
        EXPECT_EQ(c->settings.back(), (std::pair<unsigned, bool>{4, row.sent}));
        // Ends the play so that the next row starts from an idle player layer.
        player_->playerVideoEnd(Value());
    }
}

TEST_F(PlayRequests, WithoutNetworkOnlyLocalPlaysGoOn) {
    struct Row {
        int network;
        std::shared_ptr<LMDataPlayer> data;
        bool opens;
    };
    // With status 0 the online title is stopped, while local types 1, 2, 4 and 10 still open. The
    // last two rows show that either kind of connection lets an online title through.
    const Row rows[] = {
        {0, online(), false}, {0, local(1), true}, {0, local(2), true}, {0, local(4), true},
        {0, local(10), true}, {1, online(), true}, {2, online(), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.network << " type " << row.data->playType());
        assist_->status = row.network;
        // The list keeps growing over the rows, so the difference is what tells whether this row
        // made a player.
        const size_t made = RecordingPlayerController::made().size();
        LMPlayerControlHelper::playWithData(row.data, presenter_);
        EXPECT_EQ(RecordingPlayerController::made().size() - made, row.opens ? 1u : 0u);
        auto box = driver_->alertVisible();
        // Exactly one of the two happens: a player is made or the alert appears.
        EXPECT_EQ(bool(box), !row.opens);
        if (box) {
            EXPECT_EQ(box->title, "提示");
            EXPECT_EQ(box->message, "网络未连接！");
            EXPECT_EQ(box->buttonTitleAtIndex(0), "确定");
            EXPECT_FALSE(box->delegate());
            EXPECT_FALSE(player_->bIsPlaying()); // nothing else happened
            // Closed at once, without animation, or the next row would find this alert still
            // showing.
            box->dismissWithClickedButtonIndex(0, false);
        } else {
            auto c = RecordingPlayerController::last();
            EXPECT_EQ(c->initParams.back().at(0), Value(static_cast<int>(row.data->playType())));
            EXPECT_EQ(player_->callBackTarget(), presenter_); // the presenter is also the callback target
            player_->playerVideoEnd(Value());
        }
    }
}

TEST_F(PlayRequests, ATitleWithoutWirelessRightsNeverReachesThePlayer) {
    // A normal play first, so that the calls below reach a player that is already open. They pass
    // no presenter.
    LMPlayerControlHelper::playWithData(online(), presenter_);
    auto c = RecordingPlayerController::last();
    ASSERT_TRUE(c);
    // Replay without rights: the overlay over the player, no new parameters.
    auto noRights = online();
    noRights->playVodInfo()->setCopyrightInWireless(false);
    LMPlayerControlHelper::playWithData(noRights);
    // The recording player got no new parameters, although the logic below already holds the new
    // data.
    EXPECT_TRUE(c->playParams.empty());
    ASSERT_TRUE(player_->playerNoCopyrightViewController());
    EXPECT_EQ(player_->playerNoCopyrightViewController()->parentViewController(), c->screen);
    EXPECT_EQ(player_->playerLogic()->playerData(), noRights);
    // With rights: the overlays go first, then the new parameters.
    LMPlayerControlHelper::playWithData(online());
    // The layer keeps the overlay's controller after taking it off the player, which is why it can
    // still be asked for its parent.
    EXPECT_FALSE(player_->playerNoCopyrightViewController()->parentViewController());
    ASSERT_EQ(c->playParams.size(), 1u);
    EXPECT_EQ(c->playParams[0].at(1), Value(1002));

    // An episode switch without rights opens the title's web page instead.
    std::vector<std::string> opened;
    // The opener is global and the lambda refers to a local list, so it must be reset before the
    // test ends. Returning true reports the address as opened.
    platform::setURLOpener([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    // Takes the rights from the title that is playing, since an episode switch works on the
    // current data and brings none of its own.
    player_->playerLogic()->playerData()->playVodInfo()->setCopyrightInWireless(false);
    LMPlayerControlHelper::playWithEpisodeIndex(4, 10025);
    platform::setURLOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    // The address is built from the movie ID 1002 and the new episode ID 10025; the episode index
    // 4 is not in this part of it.
    EXPECT_NE(opened[0].find("/a/1/1002/10025.shtml?d=ipad"), std::string::npos) << opened[0];
    EXPECT_EQ(c->count("episode 4"), 0);
    // Index and ID move to the new episode even though the player was never told to switch.
    EXPECT_EQ(player_->playerLogic()->playerData()->playVodInfo()->episodeIndex(), 4u);
    EXPECT_EQ(player_->playerLogic()->playerData()->playVodInfo()->episodeID(), 10025u);
    player_->playerLogic()->playerData()->playVodInfo()->setCopyrightInWireless(true);
    // The same call with the rights given back does reach the player, so it was the missing right
    // that held back episode 4.
    LMPlayerControlHelper::playWithEpisodeIndex(5, 10026);
    EXPECT_EQ(c->count("episode 5"), 1);

    // Quitting asks the player to close by force and also drops the player logic, so the data read
    // through it above is no longer reachable from the layer.
    LMPlayerControlHelper::quitPlayer();
    EXPECT_EQ(c->count("reqForceClose"), 1);
    EXPECT_FALSE(player_->playerLogic());
}

} // namespace
