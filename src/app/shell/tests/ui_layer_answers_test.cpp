// The UI layer's answers on their own (no logic launched; a protocol centre
// whose task and member answers the test sets, and a recording player
// layer): the cellular prompt's four texts, the buttons of the layer's
// boxes with their requests and notification, a network change closing
// only informational boxes shown before the change, the update answers and
// the forced box on every return, the abroad answer while an online video
// plays, and the member queries.
#include <gtest/gtest.h>

#include <mutex>

#include "app/AppClasses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVFramework.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "shell_recorders.h"
#include "unlaunched_shell.h"

using platform::Array;
using platform::Value;
using shell_test::RecordingPlayerLayer;

namespace {

// The logic's centre with the task and member answers set by the test; it
// records the task requests.
class ScriptedCentre : public LMProtoCenter {
    PLATFORM_DECLARE_CLASS(ScriptedCentre)
public:
    Value pausedCount, vipInfo, logined, appInfo;
    // Selector names in the order the calls arrive, answered and unanswered kinds together. The
    // tests clear it just before the action they judge, so a comparison covers that action alone.
    std::vector<std::string> requests;
    // Adds the methods to the class, not to an object, so one registration serves the centre of
    // every test in the process; each handler finds its own object through its first argument.
    static void registerScripted() {
        platform::Class &c = staticClass();
        // The handlers outlive this function, so they copy the selector pointer, which points at a
        // literal, and the member pointer. The field is read when the call comes: a test can
        // change an answer after registration.
        auto answer = [&c](const char *sel, Value ScriptedCentre::*field) {
            c.addMethod(platform::Selector(sel), {[sel, field](platform::Object &o, const Value &) {
                                                      auto &self = static_cast<ScriptedCentre &>(o);
                                                      // Recorded before the answer is read, so a request
                                                      // counts even when its answer is an empty Value.
                                                      self.requests.push_back(sel);
                                                      return self.*field;
                                                  },
                                                  true});
        };
        answer("pauseAllTasks:", &ScriptedCentre::pausedCount);
        answer("getUserMovieVipInfo", &ScriptedCentre::vipInfo);
        answer("isLogined:", &ScriptedCentre::logined);
        answer("getAppInfo", &ScriptedCentre::appInfo);
        // These two have no answer field: they leave their name in the record and return an empty
        // Value.
        for (const char *sel : {"resumeAllTasks:", "abandonToResumeAllTasks:"})
            c.addMethod(platform::Selector(sel), {[sel](platform::Object &o, const Value &) {
                                                      static_cast<ScriptedCentre &>(o).requests.push_back(sel);
                                                      return Value();
                                                  },
                                                  true});
    }
};
PLATFORM_DEFINE_CLASS(ScriptedCentre, LMProtoCenter)

const std::string kLead = "您当前已切换到3G网络，在线播放或下载会产生流量（流量费由所属运营商收取）";

// Each test gets a fresh centre, player and UI layer. The tests set the inputs in the centre and
// the player, call the layer directly, and read the result from the visible box and the recorders.
class UILayerAnswers : public shell_test::UnlaunchedShell<RecordingPlayerLayer> {
protected:
    void SetUp() override {
        static std::once_flag once;
        // The class outlives the single test, so the methods are added once per process, however
        // many tests run in it.
        std::call_once(once, [] { ScriptedCentre::registerScripted(); });
        centre_ = std::make_shared<ScriptedCentre>();
        // An ASSERT inside startShell returns from startShell alone. The wrapper ends SetUp as
        // well, so the lines below do not go on with a null delegate_.
        ASSERT_NO_FATAL_FAILURE(startShell("lumo_answers_", centre_));
        player_ = std::make_shared<RecordingPlayerLayer>();
        // The delegate and player_ share one object, so a flag set through player_ is what the
        // shell sees through the delegate.
        delegate_->setObjPlayerLayer(player_);
        createUILayer();
        driver_->useWindow(ui_->window());
        ui_->window()->makeKeyAndVisible();
    }
    std::shared_ptr<platform::AlertView> box() const { return driver_->alertVisible(); }
    // Loops because boxes can lie over one another: a cellular notice that leaves an old box
    // standing adds its prompt to it. Calls that closing may cause stay in the recorders until the
    // next row clears them.
    void closeBoxes() {
        while (auto a = box()) a->dismissWithClickedButtonIndex(0, false);
    }

    // The same object the framework holds as its LMProtoCenter, kept here under its own type so
    // that the tests can reach its fields.
    std::shared_ptr<ScriptedCentre> centre_;
};

// The text depends on two inputs: whether an online video plays and the count that pauseAllTasks:
// returns. Offline with 3 gives the question about 3 download tasks; online with 12 names both the
// playing and the 12 tasks; online without a usable count asks about the playing alone.
TEST_F(UILayerAnswers, TheCellularPromptHasFourTexts) {
    struct Row {
        bool online;
        Value count;
        std::string title, message;
        // Tag 0 goes with no delegate and the single button, a mere notice. Tag 123 goes with a
        // delegate, since the answer to the question has to be acted on.
        int64_t tag;
        bool delegate;
        std::vector<std::string> buttons;
    };
    // Ends in a comma because each online row completes the sentence with its own question.
    const std::string play = kLead + "。CorvaneLumo检测到您正在使用在线播放服务，";
    // 4294967295 is treated like an empty answer, online and offline: it must not appear in the
    // text as a number of tasks.
    const Row rows[] = {
        {false, Value(), "温馨提示", kLead, 0, false, {"知道了"}},
        {false, Value(0u), "温馨提示", kLead, 0, false, {"知道了"}},
        {false, Value(4294967295u), "温馨提示", kLead, 0, false, {"知道了"}},
        {false, Value(3u), "特别提示", kLead + "。CorvaneLumo检测到您在本地已创建了3个下载任务，是否继续下载？", 123, true,
         {"不继续", "继续"}},
        {true, Value(), "特别提示", play + "是否继续播放？", 123, true, {"不继续", "继续"}},
        {true, Value(4294967295u), "特别提示", play + "是否继续播放？", 123, true, {"不继续", "继续"}},
        {true, Value(12u), "特别提示", play + "并且本地已有12个下载任务，是否继续数据传输？", 123, true, {"不继续", "继续"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "online " << row.online << " count " << row.count.description());
        player_->online = row.online;
        // Set before the call below, which asks for the count while it builds the text.
        centre_->pausedCount = row.count;
        centre_->requests.clear();
        ui_->onGot3GNetworkProc();
        // One pause request in all rows, even where there turns out to be no task: the count comes
        // as the answer to the pause itself.
        EXPECT_EQ(centre_->requests, (std::vector<std::string>{"pauseAllTasks:"}));
        auto b = box();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->title, row.title);
        EXPECT_EQ(b->message, row.message);
        EXPECT_EQ(b->tag(), row.tag);
        EXPECT_EQ(bool(b->delegate()), row.delegate);
        std::vector<std::string> buttons;
        // Read in index order, so the comparison also fixes that \"不继续\" is button 0 and \"继续\"
        // button 1, the numbers the next test taps.
        for (int64_t i = 0; i < b->numberOfButtons(); ++i) buttons.push_back(b->buttonTitleAtIndex(i));
        EXPECT_EQ(buttons, row.buttons);
        EXPECT_EQ(ui_->bIsPlayingOnlineVideo(), row.online);
        // A box left standing could pass for the next row's box.
        closeBoxes();
    }
}

TEST_F(UILayerAnswers, TheButtonsOfTheBoxesActByTag) {
    // Listens from before the first row and is cleared per row, so a notification is counted for
    // the row that caused it.
    shell_test::NotificationLog log({"GOT3GNOTIFICATION"});
    auto app = platform::Application::sharedApplication();
    ui_->rspGotUpdateVersion(Value(Array{Value("9.9"), Value(1), Value("m"), Value("http://127.0.0.1:1/help/"),
                                         Value(""), Value("")}));
    struct Row {
        // Run after the recorders are cleared, so what showing the box does is part of the
        // expected lists. In the abroad row \"pause\" comes from showing the box and \"quit\" from
        // the tap.
        std::function<void()> show;
        int64_t button;
        std::vector<std::string> player, requests;
        size_t urlsOpened;
        bool notification;
    };
    // The rows run in order and share the player and the centre. The count 2 set by the second row
    // still stands in the third, where it changes the text but not what the buttons do.
    const Row rows[] = {
        // 123 with an online video: "不继续" stops the player and keeps the downloads paused.
        {[&] { player_->online = true; ui_->onGot3GNetworkProc(); }, 0, {"resume3G NO", "quit animated"},
         {"pauseAllTasks:", "abandonToResumeAllTasks:"}, 0, false},
        // Downloads only: "不继续" leaves any player alone.
        {[&] { player_->online = false; centre_->pausedCount = Value(2u); ui_->onGot3GNetworkProc(); }, 0, {},
         {"pauseAllTasks:", "abandonToResumeAllTasks:"}, 0, false},
        // "继续": player and downloads resume, the local pages hear it.
        {[&] { player_->online = true; ui_->onGot3GNetworkProc(); }, 1, {"resume3G YES"},
         {"pauseAllTasks:", "resumeAllTasks:"}, 0, true},
        {[&] { player_->online = true; player_->playing = true; ui_->rspGotUpdateIP(Value(Array{Value(true)})); }, 0,
         {"pause", "quit"}, {}, 0, false},
        {[&] { ui_->rspGotUpdateVersion(Value(Array{Value("9.9"), Value(2), Value("m"), Value("http://127.0.0.1:1/help/")})); },
         0, {}, {}, 0, false},
        {[&] { ui_->rspGotUpdateVersion(Value(Array{Value("9.9"), Value(1), Value("m"), Value("http://127.0.0.1:1/help/")})); },
         1, {}, {}, 1, false},
        {[&] { ui_->rspGotUpdateVersion(Value(Array{Value("9.9"), Value(3), Value("m"), Value("http://127.0.0.1:1/help/")})); },
         0, {}, {}, 1, false},
    };
    // Puts away the box that the update answer above may have raised, so that the first row starts
    // without one.
    closeBoxes();
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(n++);
        player_->calls.clear();
        centre_->requests.clear();
        log.clear();
        // The list belongs to the shared application and grows through the test, so the rows
        // compare the increase. The last two rows expect 1 each, although the list has then grown
        // by two.
        const size_t opened = app->openedURLs().size();
        row.show();
        ASSERT_TRUE(box());
        ASSERT_TRUE(driver_->tapAlertButton(row.button));
        EXPECT_EQ(player_->calls, row.player);
        EXPECT_EQ(centre_->requests, row.requests);
        EXPECT_EQ(app->openedURLs().size() - opened, row.urlsOpened);
        if (row.urlsOpened) EXPECT_EQ(app->openedURLs().back(), "http://127.0.0.1:1/help/");
        const auto heard = log.of("GOT3GNOTIFICATION");
        // Fatal on a mismatch because heard[0] is read next.
        ASSERT_EQ(heard.size(), row.notification ? 1u : 0u);
        if (row.notification)
            EXPECT_EQ(heard[0].userInfo, Value(platform::Dictionary{{"RESUMETASKKEY", Value(true)}}));
        closeBoxes();
    }
}

// The network as the assist layer reads it, set by the test.
class NetworkAsRead : public AssistLayer {
public:
    int status = 1;
    // Uses the same codes as the first element of the notices below: 0 not reachable, 1 Wi-Fi, 2
    // cellular.
    int getNetworkStatus() const override { return status; }
};

// An informational box closes when the network read as it appeared differs from the one the notice
// announces. Shown under 0 and told 1, it closes; shown under 1 and told 1, it stays. A cellular
// notice raises its own prompt in both cases.
TEST_F(UILayerAnswers, ANetworkChangeClosesOnlyAnInformationalBoxShownBeforeIt) {
    auto assist = std::make_shared<NetworkAsRead>();
    delegate_->setObjAssistLayer(assist);
    // No delegate and no buttons named: this is the kind of box a network change may take away.
    auto info = [] { CVCommonKits::MessageBox(std::string("网络不可用")); };
    struct Row {
        int shownUnder; // the network read as the box showed
        std::function<void()> show;
        Value status;
        bool closed;
        // Whether a second box, not the first one, is up afterwards with the title of the plain
        // cellular prompt.
        bool promptAfter;
    };
    const Value none(Array{Value(0), Value("NotReachable")}), wifi(Array{Value(1), Value("ReachableViaWiFi")}),
        cellular(Array{Value(2), Value("ReachableViaWWAN")});
    const Row rows[] = {
        {1, info, none, true, false},
        {1, info, cellular, true, true},
        {0, info, wifi, true, false},
        {2, info, wifi, true, false},
        // Put up while the network already was what the notice announces (a
        // tap that read the network gone before the queued notice of its
        // going came): the notice leaves it, the next change takes it away.
        {0, info, none, false, false},
        {1, info, wifi, false, false},
        {2, info, cellular, false, true},
        // The cellular prompt has a delegate: it stays.
        {1, [&] { player_->online = true; ui_->onGot3GNetworkProc(); }, wifi, false, false},
        // Two buttons without a delegate: it stays.
        {1, [] { CVCommonKits::MessageBox(std::string("x"), std::string("t"), 0, nullptr,
                                          CVButtons(std::vector<std::string>{"a", "b"})); },
         none, false, false},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(n++);
        // With no online video and no paused count, a cellular notice gives the one-button prompt
        // that promptAfter looks for. The row that needs an online video sets it in its own show.
        player_->online = false;
        // Must come before show(), because the reading that counts is the one at the moment the
        // box appears.
        assist->status = row.shownUnder;
        row.show();
        auto first = box();
        ASSERT_TRUE(first);
        ui_->onNetworkChanged(row.status);
        driver_->advance(0.5);
        // The test still holds the first box, so its visibility can be read after it has closed.
        EXPECT_EQ(first->bIsVisible, !row.closed);
        auto now = box();
        EXPECT_EQ(now && now != first && now->title == "温馨提示", row.promptAfter);
        closeBoxes();
    }
    // The delegate gives up the scripted network before the test's own pointer to it goes.
    delegate_->setObjAssistLayer(nullptr);
}

// The answer's elements are version, kind, message and address. Kind 3 shows a single button, and
// tapping it does not settle the matter: each onAppStateChanged with 2 shows the box again.
TEST_F(UILayerAnswers, AForcedUpdateComesBackOnEveryReturnWhileTheVersionDiffers) {
    // The precondition of the test: an answer that names the installed version shows no box on
    // return.
    ASSERT_NE(CVCommonKits::getAppVersion(), "9.9");
    ui_->rspGotUpdateVersion(Value(Array{Value("9.9"), Value(3), Value("请升级"), Value("http://127.0.0.1:1/help/")}));
    // The first round checks the box of the answer itself, the later two the box of a return. The
    // last return leaves one standing, which is closed after the loop.
    for (int i = 0; i < 3; ++i) {
        auto b = box();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->title, "版本更新");
        EXPECT_EQ(b->message, "请升级");
        EXPECT_EQ(b->tag(), 111);
        ASSERT_EQ(b->numberOfButtons(), 1);
        EXPECT_EQ(b->buttonTitleAtIndex(0), "升级");
        ASSERT_TRUE(driver_->tapAlertButton(0));
        EXPECT_FALSE(box());
        ui_->onAppStateChanged(Value(2));
    }
    closeBoxes();
    // The installed version: no box.
    ui_->rspGotUpdateVersion(Value(Array{Value(CVCommonKits::getAppVersion()), Value(3), Value("m"), Value("http://h/")}));
    closeBoxes();
    // Any box of the answer itself was closed just before, so what is judged here is the return
    // alone.
    ui_->onAppStateChanged(Value(2));
    EXPECT_FALSE(box());
    // An answer without update drops the address: no box either.
    ui_->rspGotUpdateVersion(Value(Array{Value("9.9"), Value(3), Value("m"), Value("http://h/")}));
    // The kind 3 answer before this one stored an address, so the empty address checked below is
    // the work of the kind 0 answer.
    closeBoxes();
    ui_->rspGotUpdateVersion(Value(Array{Value("9.9"), Value(0), Value("m"), Value("http://h/")}));
    EXPECT_EQ(ui_->strAppUpdateURL(), "");
    ui_->onAppStateChanged(Value(2));
    EXPECT_FALSE(box());
    // A malformed answer (no array, too short) shows nothing.
    ui_->rspGotUpdateVersion(Value("junk"));
    // One element holds the version but no kind, message or address, so the length has to be
    // checked before those are read.
    ui_->rspGotUpdateVersion(Value(Array{Value("9.9")}));
    EXPECT_FALSE(box());
}

// The box needs both a first element of true and an online video. An empty Value and an empty
// array count as not abroad.
TEST_F(UILayerAnswers, TheAbroadAnswerStopsOnlyAnOnlineVideo) {
    struct Row {
        Value answer;
        bool online;
        bool box;
    };
    const Row rows[] = {
        {Value(Array{Value(true)}), true, true},
        {Value(Array{Value(true)}), false, false},
        {Value(Array{Value(false)}), true, false},
        {Value(), true, false},
        {Value(Array{}), true, false},
    };
    for (const Row &row : rows) {
        player_->online = row.online;
        player_->calls.clear();
        ui_->rspGotUpdateIP(row.answer);
        auto b = box();
        EXPECT_EQ(bool(b), row.box);
        if (b) {
            EXPECT_EQ(b->message, "您当前是国外IP不可以播放,退出播放器！");
            EXPECT_EQ(b->tag(), 125);
            // Showing the box pauses the player and no more; the quit comes with the tap on its
            // button, as the test of the buttons shows.
            EXPECT_EQ(player_->calls, (std::vector<std::string>{"pause"}));
        } else {
            EXPECT_TRUE(player_->calls.empty());
        }
        closeBoxes();
    }
}

TEST_F(UILayerAnswers, MemberQueries) {
    struct Row {
        Value vip;
        bool video, corvane, any;
    };
    // Builds a full answer of eleven elements with the three that matter at indexes 1, 4 and 9;
    // the others are filler that must not affect the result.
    auto info = [](int e1, int e4, int e9) {
        return Value(Array{Value(77), Value(e1), Value(0), Value(0), Value(e4), Value(0), Value(0), Value(0), Value(0),
                           Value(e9), Value("name")});
    };
    // Element 1 or 4 equal to 1 makes a video member, element 9 equal to 1 the other kind. The
    // value must be exactly 1: info(2, 0, 0) gives no membership. A short array is read as far as
    // it goes.
    const Row rows[] = {
        {Value(), false, false, false},
        {Value(Array{Value(1)}), false, false, false}, // one element: nothing
        {info(0, 0, 0), false, false, false},
        {info(1, 0, 0), true, false, true},
        {info(0, 1, 0), true, false, true},
        {info(0, 0, 1), false, true, true},
        {info(2, 0, 0), false, false, false},
        {Value(Array{Value(7), Value(1)}), true, false, true}, // short, element 1 set
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.vip.description());
        // The answer changes while the UI layer stays the same, so the queries have to follow the
        // centre's present answer and not one kept from an earlier row.
        centre_->vipInfo = row.vip;
        EXPECT_EQ(ui_->isVideoVIPForCurrentUser(), row.video);
        EXPECT_EQ(ui_->isCorvaneVIPForCurrentUser(), row.corvane);
        EXPECT_EQ(ui_->isVIPForCurrentUser(), row.any);
    }
    // The login state is in the first element of the answer: an empty Value and a first element of
    // 0 both mean not logged in, and 1 means logged in.
    centre_->logined = Value();
    EXPECT_FALSE(ui_->isLogined());
    centre_->logined = Value(Array{Value(0), Value("")});
    EXPECT_FALSE(ui_->isLogined());
    centre_->logined = Value(Array{Value(1), Value("someone")});
    EXPECT_TRUE(ui_->isLogined());
}

} // namespace
