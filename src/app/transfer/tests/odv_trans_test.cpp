// The desktop-player transfer controller the UI layer makes at start-up:
// with no desktop-player module every service call answers 0 and nothing
// shows; the services' order on network changes, the background and the
// foreground (seen through recording methods put into the centre's method
// table); announcements injected as the module would post them, the prompt's
// fade, text and highlighted words, accept, and cancel with either button.
#include <filesystem>

#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/transfer/ODVTransController.h"
#include "app/transfer/tests/share_world.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/CODVTrans.h"
#include "platform/ui/alert_view.h"

using platform::Value;

namespace {

// Shared by the recorders and the tests at file scope, because the recorders stay installed after
// the test that put them in. A test clears it just before the step it checks, so calls recorded by
// earlier steps don't count.
std::vector<std::string> g_serviceCalls;

// The application is launched once for the suite, so the controller, the network state and
// installed recorders carry over from one test to the next. Tests therefore put back what they
// change, such as the network or the prompt's alpha.
class ODVTrans : public app_test::LaunchedSuite {
protected:
    static void SetUpTestSuite() { launchWith({}); }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        ctrl_ = world().ui()->odvTransController();
        ASSERT_TRUE(ctrl_);
        // Every test starts from a hidden prompt with an empty list, whatever
        // the test before it announced.
        if (ctrl_->isShow()) ctrl_->okClicked(Value());
        world().driver().runUntilIdle();
    }
    // Replaces the centre's service methods by recorders.
    static void recordServices() {
        // The recorders go into the class's method table and last as long as the process, so one
        // installation serves every later test. The early return leaves g_serviceCalls as it is;
        // clearing it is the caller's job.
        static bool done = false;
        if (done) return;
        done = true;
        platform::Class &centre = const_cast<platform::Class &>(CVFramework::getObj()->protoCenter()->objClass());
        for (const char *sel : {"startMuticastClient", "stopMuticastClient", "startODVTransServer", "stopODVTransServer",
                                "clearODVFileList:", "cancelODVFileList:"}) {
            const std::string name = sel;
            // The name is captured by value because the recorder outlives the loop. It answers 0,
            // the same value the first test expects without the module, so recording doesn't
            // change what a caller gets back.
            centre.addMethod(platform::Selector(sel), {[name](platform::Object &, const Value &) {
                                                           g_serviceCalls.push_back(name);
                                                           return Value(0);
                                                       },
                                                       true});
        }
    }
    // Runs the driver until idle so that the caller can check the prompt straight away. A failed
    // ASSERT here leaves only this helper, not the test, which is why tests that need the prompt
    // assert isShow() themselves.
    static void announce(const std::string &pc, int32_t files, bool show) {
        ASSERT_EQ(cv_protoCallRspRecord_C("rspStartDownloadFileList:", new ODVPCInfoReq{pc, files, show}), 1);
        app_test::AppWorld::get().driver().runUntilIdle();
    }
    // Writes a picture for a person to look at and compares nothing. When the driver returns no
    // image the file is skipped and the test goes on.
    static void snapshot(const std::string &name) {
        std::filesystem::create_directories(TRANSFER_SNAPSHOT_DIR);
        auto &d = app_test::AppWorld::get().driver();
        if (auto image = d.snapshot()) platform::Driver::writePng(*image, std::string(TRANSFER_SNAPSHOT_DIR) + "/" + name + ".png");
    }
    std::shared_ptr<ODVTransController> ctrl_;
};

TEST_F(ODVTrans, WithoutTheModuleEveryServiceAnswersZeroAndNothingShows) {
    // A newly made controller is asked, since the shared one takes its name from announcements.
    EXPECT_EQ(ODVTransController().strPCName(), "PC_cv") << "the name before any announcement";
    EXPECT_EQ(ctrl_->fileCount(), 0u);
    EXPECT_FALSE(ctrl_->isShow());
    for (const char *sel : {"startMuticastClient", "stopMuticastClient", "startODVTransServer", "stopODVTransServer"})
        EXPECT_EQ(cv_protoCallGet(platform::Selector(sel)), Value(0)) << sel;
    // The controller's nine answers are registered.
    auto centre = CVFramework::getObj()->protoCenter();
    // At least one receiver is required, not exactly one, so another object may answer the same
    // selector.
    for (const std::string &sel : ODVTransController::answerSelectors()) EXPECT_GE(centre->receiverCount(sel), 1u) << sel;
    world().media().setNetwork("");
    world().driver().runUntilIdle();
    EXPECT_FALSE(ctrl_->isShow());
    // isViewLoaded() comes first, so view() isn't asked for when no view has been loaded.
    EXPECT_FALSE(ctrl_->isViewLoaded() && ctrl_->view()->superview());
    world().media().setNetwork("eth0");
    world().driver().runUntilIdle();
}

TEST_F(ODVTrans, TheServicesRestartInTheirOrder) {
    recordServices();
    g_serviceCalls.clear();
    world().media().setNetwork("");
    world().driver().runUntilIdle();
    // Comparing whole vectors checks the order and also that no further service was called: each
    // stop comes before its start, the multicast client before the transfer server.
    EXPECT_EQ(g_serviceCalls, (std::vector<std::string>{"stopMuticastClient", "startMuticastClient", "stopODVTransServer",
                                                        "startODVTransServer"}))
        << "status 0 restarts them too";
    world().media().setNetwork("eth0");
    world().driver().runUntilIdle();
    // Drops whatever the network's return recorded, so the next list holds only the background's
    // calls.
    g_serviceCalls.clear();
    world().driver().enterBackground();
    EXPECT_EQ(g_serviceCalls, (std::vector<std::string>{"stopMuticastClient"}));
    g_serviceCalls.clear();
    world().driver().enterForeground();
    // Going to the background stopped only the multicast client, so here it is just started, after
    // the transfer server has been stopped and started.
    EXPECT_EQ(g_serviceCalls, (std::vector<std::string>{"stopODVTransServer", "startODVTransServer", "startMuticastClient"}));
    world().driver().becomeActive();
}

TEST_F(ODVTrans, AnAnnouncementFadesThePromptInWithTheNameAndCountHighlighted) {
    announce("OFFICE-PC", 3, true);
    ASSERT_TRUE(ctrl_->isShow());
    auto prompt = ctrl_->view();
    EXPECT_EQ(prompt->superview(), world().root()->view());
    // The alpha reads 1 as soon as the fade begins, so the fade itself can only be seen in the
    // pictures, taken after 0.25 s and 0.75 s on the driver's clock.
    EXPECT_EQ(prompt->alpha(), 1.0f) << "animating to 1 from 0";
    world().driver().advance(0.25);
    snapshot("odv_prompt_fading");
    world().driver().advance(0.5);
    snapshot("odv_prompt");
    auto info = ctrl_->ODVInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->text(), "OFFICE-PC 向您传输 3 个视频, 请在本地影视中查看传输视频。");
    EXPECT_EQ(info->textFont().pointSize(), 22.0f);
    EXPECT_EQ(info->textColor(), platform::Color::rgba(0.8f, 0.8f, 0.8f, 1));
    // The name comes first and the count second, each as its own entry with its own font and
    // colour.
    ASSERT_EQ(info->keyWords().size(), 2u);
    const platform::Color blue = platform::Color::rgba(43 / 255.0f, 185 / 255.0f, 249 / 255.0f, 1);
    EXPECT_EQ(info->keyWords()[0].words, std::vector<std::string>{"OFFICE-PC"});
    EXPECT_EQ(info->keyWords()[1].words, std::vector<std::string>{"3"});
    for (const auto &k : info->keyWords()) {
        EXPECT_EQ(k.font.fontName(), "HelveticaNeue");
        EXPECT_EQ(k.font.pointSize(), 22.0f);
        EXPECT_EQ(k.color, blue);
    }
    // A second announcement while shown replaces the text without a fade.
    prompt->setAlpha(0.9f);
    // The 0.9 set above is a marker: a new fade would put the alpha back to 1. The false flag
    // doesn't hide a prompt already on screen.
    announce("HOME-PC", 5, false);
    EXPECT_EQ(info->text(), "HOME-PC 向您传输 5 个视频, 请在本地影视中查看传输视频。");
    EXPECT_EQ(prompt->alpha(), 0.9f);
    prompt->setAlpha(1);
}

TEST_F(ODVTrans, AcceptClearsTheListAndTheViewLeavesAtOnceThenAHiddenFlagOnlyStores) {
    recordServices();
    announce("OFFICE-PC", 3, true);
    world().driver().advance(1);
    ASSERT_TRUE(ctrl_->isShow());
    g_serviceCalls.clear();
    ctrl_->okClicked(Value());
    EXPECT_EQ(g_serviceCalls, (std::vector<std::string>{"clearODVFileList:"}));
    EXPECT_FALSE(ctrl_->isShow());
    EXPECT_EQ(ctrl_->fileCount(), 0u);
    EXPECT_FALSE(ctrl_->view()->superview()) << "removed inside the animation, at once";
    // With the flag false the name and the count of 2 are stored, but the prompt stays out of the
    // view tree.
    announce("LAPTOP", 2, false);
    EXPECT_EQ(ctrl_->strPCName(), "LAPTOP");
    EXPECT_EQ(ctrl_->fileCount(), 2u);
    EXPECT_FALSE(ctrl_->isShow());
    EXPECT_FALSE(ctrl_->view()->superview());
}

TEST_F(ODVTrans, CancelAsksFirstKeepOnCancelRemoveAndRefreshTheLocalPageOnConfirm) {
    recordServices();
    announce("OFFICE-PC", 3, true);
    world().driver().advance(1);
    ASSERT_TRUE(ctrl_->isShow());
    auto local = world().root()->localCtrl();
    ctrl_->cancelClicked(Value());
    world().driver().runUntilIdle();
    auto alert = world().driver().alertVisible();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "提示");
    EXPECT_EQ(alert->message, "取消所有正在传输的任务！");
    EXPECT_EQ(alert->tag(), 100);
    // The list is emptied by the click itself, before either button is chosen, and the first
    // button keeps only the prompt.
    EXPECT_EQ(ctrl_->fileCount(), 0u);
    ASSERT_TRUE(world().driver().tapAlertButton(0)); // "取消"
    EXPECT_TRUE(ctrl_->isShow());
    EXPECT_TRUE(ctrl_->view()->superview());

    g_serviceCalls.clear();
    // The count is taken as a baseline because the local page is shared by the suite and may have
    // refreshed before.
    const int refreshed = local->refreshCount();
    ctrl_->cancelClicked(Value());
    world().driver().runUntilIdle();
    ASSERT_TRUE(world().driver().tapAlertButton(1)); // "确定"
    EXPECT_EQ(g_serviceCalls, (std::vector<std::string>{"cancelODVFileList:"}));
    EXPECT_FALSE(ctrl_->isShow());
    EXPECT_FALSE(ctrl_->view()->superview());
    EXPECT_EQ(local->refreshCount(), refreshed) << "0.2 s later";
    // Advancing 0.25 s passes the 0.2 s delay, so exactly one refresh is added.
    world().driver().advance(0.25);
    EXPECT_EQ(local->refreshCount(), refreshed + 1);
    // The module's list changes refresh it too.
    ctrl_->rspRefreshLocal(Value());
    ctrl_->rspDeleteDownloadTask(Value());
    // One delayed refresh plus one from each of the two direct calls makes three; those two need
    // no clock advance.
    EXPECT_EQ(local->refreshCount(), refreshed + 3);
}

} // namespace
