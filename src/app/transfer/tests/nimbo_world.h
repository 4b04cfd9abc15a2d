// What the cloud tab's tests share: the application launched against the
// demo service with accounts of the suite's own, the task manager's member
// and cloud servers naming the demo, members logged in through the cloud
// page's own login form, and small helpers for the cloud pages.
#pragma once

#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/shell/AppViewController.h"
#include "app/shell/AssistLayer.h"
#include "app/transfer/NimboBTFileListViewController.h"
#include "app/transfer/NimboViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "app/shell/PlayerLayer.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "app/shell/UILayer.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/text_input.h"
#include "test_support/app_launch.h"

namespace nimbo_test {

inline std::string runTool(const std::string &name, const std::string &args) {
    return "/usr/bin/python3 " LUMO_SOURCE_DIR "/tools/demo_catalogue/" + name + " " + args;
}

class CloudSuite : public app_test::LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/lumo_cloud_accounts_XXXXXX";
        if (!mkdtemp(pattern)) {
            why_ = "no scratch folder";
            return;
        }
        dir() = pattern;
        const std::string file = dir() + "/accounts.json";
        if (std::system(runTool("make_accounts.py", file).c_str()) != 0) return;
        std::ifstream in(file);
        std::string errors;
        Json::parseFromStream(Json::CharReaderBuilder(), in, &accounts(), &errors);
        app_test::LaunchScenario s;
        s.serviceArgs = {"--accounts", file, "--media", LUMO_DEMO_MEDIA_DIR};
        s.before = [] {
            const std::string port = std::to_string(world().fake().port());
            std::system(runTool("member_config.py", platform::AppFolders::root() + " " + port).c_str());
            // The task manager resolves no test names: the cloud servers by address.
            platform::setServiceHost(platform::ServiceHostKind::Cloud, "127.0.0.1:" + port);
        };
        launchWith(s);
        if (made_ && !world().runUntilRootShows(60)) made_ = false, why_ = "the root page never showed";
        dismissAllBoxes();
    }
    static void TearDownTestSuite() {
        LaunchedSuite::TearDownTestSuite();
        std::error_code ec;
        std::filesystem::remove_all(dir(), ec);
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(accounts()["accounts"].isArray()) << "the accounts file was not made";
    }
    void TearDown() override {
        // The screenshots asked for arrive (a request still out when the
        // process ends keeps its record).
        world().runUntil(
            [] {
                for (const auto &c : page()->cellsArray())
                    if (c->reqThumbnail && !c->thumbnailPath) return false;
                return true;
            },
            10);
        dismissAllBoxes();
        // A download's panel, a help page.
        for (int i = 0; i < 3 && world().root()->presentedViewController(); ++i) {
            world().ui()->dismissModalFormSheetAnimated(false);
            world().runUntil([] { return false; }, 0.5);
        }
        if (auto nav = page()->navigationController()) nav->popToRootViewControllerAnimated(false);
        closePlayer();
        if (logined()) {
            // A logout cancels the cloud requests still out without an
            // answer, and the cloud module then keeps their records: the
            // screenshots of the last list settle first.
            world().runUntil([] { return false; }, 1.0);
            cv_protoCallGet(platform::Selector("logout:"));
            platform::NotificationCenter::defaultCenter().post(
                kMyCenterLoginedNotification, nullptr,
                platform::Value(platform::Dictionary{{kMyCenterLoginedState, platform::Value(int64_t{1})}}));
            driver().runUntilIdle();
        }
        removeCloudDownloads();
        world().fake().reset();
        world().runUntil([] { return false; }, 0.3);
        dismissAllBoxes();
        // Another tab, so that the next test's tap makes the cloud page appear.
        driver().tap(*world().root()->rcmmdBtn());
        world().runUntil([] { return false; }, 0.3);
    }

    // The local module's cloud downloads.
    static platform::Value cloudDownloadList() {
        return cv_protoCallGet(platform::Selector("getLocalMovieList:"),
                               platform::Value(platform::Array{platform::Value(kCloudDownloads), platform::Value(0)}));
    }
    // Removes the cloud downloads a test made. The player plays a file that
    // has a download from that download's task, so a later test playing the
    // same file would ask the cloud address nothing.
    static void removeCloudDownloads() {
        const platform::Value list = cloudDownloadList();
        for (size_t i = 0; i < list.count(); ++i)
            cv_protoCallReq(platform::Selector("removeLocalMovie:"),
                            platform::Value(platform::Array{platform::Value(kCloudDownloads), list.at(i).at(0),
                                                            platform::Value(0)}));
        EXPECT_EQ(cloudDownloadList().count(), 0u) << "a cloud download outlived its test";
    }
    static constexpr int kCloudDownloads = 7;

    // Closes a playing player and waits for the root page to show again.
    static void closePlayer() {
        auto player = world().delegate()->objPlayerLayer();
        auto screen = [player] { return player->lumoPlayer() ? player->lumoPlayer()->screen() : nullptr; };
        if (!player || !screen()) return;
        player->quitPlayerAnimated(false);
        world().runUntil([&] { return !player->bIsPlaying() && !screen(); }, 20);
        driver().runUntilIdle();
    }
    static std::string &dir() {
        static std::string d;
        return d;
    }
    static Json::Value &accounts() {
        static Json::Value v;
        return v;
    }
    static std::string password(const std::string &name) {
        for (const auto &a : accounts()["accounts"])
            if (a["name"].asString() == name) return a["password"].asString();
        return "";
    }
    static bool logined() { return cv_protoCallGet(platform::Selector("isLogined:")).at(0).intValue() == 1; }
    static void dismissAllBoxes() {
        for (int i = 0; i < 10 && driver().alertVisible(); ++i) {
            driver().tapAlertButton(0);
            driver().advance(0.5);
        }
        CVCommonKits::killCurrentMessageBox();
    }
    // What a tap at a view's centre meets, for a failure's message: the view
    // the window hands the touch to (and whether it lies in the target), the
    // cloud grid's touches, the network as read and as last broadcast, and
    // the box on screen.
    static std::string tapReport(const platform::View &target) {
        std::string r = "hit ";
        auto hit = driver().window()->hitTest(driver().centerOf(target), nullptr);
        if (!hit) r += "nothing";
        else {
            r += hit->objClass().name() + " tag " + std::to_string(hit->tag());
            bool inside = false;
            for (auto v = hit; v && !inside; v = v->superview()) inside = v.get() == &target;
            r += inside ? " (in the target)" : " (outside the target)";
        }
        r += "; grid touches " + std::to_string(page()->gridView()->isUserInteractionEnabled());
        r += "; network " + std::to_string(nimbo_page::networkStatus()) + ", broadcast " +
             std::to_string(AssistLayer::lastBroadcastStatus());
        r += "; box \"" + messageBoxText() + "\"";
        return r;
    }
    static std::string messageBoxText() {
        auto box = CVCommonKits::getCurrentMessageBox();
        return box ? box->message : std::string();
    }
    static bool waitForBox(const std::string &text, double seconds = 20) {
        return world().runUntil([&] { return messageBoxText() == text; }, seconds);
    }

    static std::shared_ptr<NimboViewController> page() { return world().root()->nimboCtrl(); }
    static void openTab() {
        driver().tap(*world().root()->nimboBtn());
        world().runUntil([] { return false; }, 0.3);
    }
    // Logs in through the cloud page's form (the tab open, nobody logged in).
    static bool loginThroughForm(const std::string &name) {
        auto form = page()->nimboLoginViewCtrl();
        if (!form || !form->nameTextField || !form->passwordTextField || !form->loginBtn) return false;
        form->nameTextField->setText(name);
        form->passwordTextField->setText(password(name));
        driver().tap(*form->loginBtn);
        const bool ok = world().runUntil([] { return logined(); }, 30);
        if (!ok) {
            std::string seen;
            for (const auto &r : world().fake().log()) seen += r.method + " " + r.path + " | " + r.body.substr(0, 40) + "\n";
            ADD_FAILURE() << "no login; error label: " << form->errorLabel->text() << " hidden " << form->errorLabel->isHidden()
                          << "\n" << seen;
        }
        return ok;
    }
    // The tab open, the VIP member logged in and the cloud list shown.
    static bool vipWithList() {
        openTab();
        if (!logined() && !loginThroughForm("demo@lumo.test")) return false;
        return world().runUntil([] { return page()->cellsArray().size() == 4; }, 30);
    }
    static int64_t indexNamed(const std::string &name) {
        const auto &cells = page()->cellsArray();
        for (size_t i = 0; i < cells.size(); ++i)
            if (cells[i]->cellName == name) return static_cast<int64_t>(i);
        return -1;
    }
    static platform::ViewPtr cellAt(CVRefreshGridView &grid, int64_t index) {
        return grid.cellForRow_columns(index / 5, index % 5);
    }
    // Requests of the demo service whose body holds text.
    static int requestsWith(const std::string &text) {
        int n = 0;
        for (const auto &r : world().fake().log())
            if (r.body.find(text) != std::string::npos) ++n;
        return n;
    }
    static bool mediaSeen(const std::string &path, const std::string &cookiePart) {
        for (const auto &r : world().fake().log())
            if (r.path == path && r.cookie.find(cookiePart) != std::string::npos) return true;
        return false;
    }
    static std::shared_ptr<NimboBTFileListViewController> btPage() {
        auto nav = page()->navigationController();
        return nav ? std::dynamic_pointer_cast<NimboBTFileListViewController>(nav->topViewController()) : nullptr;
    }
    // Waits for a navigation slide to end: the page it moved away has left
    // the window and the page on top takes taps again (a sliding page takes
    // none). The slide runs on the clock, which falls behind real time on a
    // busy machine: a wait of real time may end with the page still moving.
    static bool slideEnded(const std::shared_ptr<platform::ViewController> &away,
                           const std::shared_ptr<platform::ViewController> &onTop) {
        return world().runUntil(
            [&] {
                return !away->view()->window() && onTop->view()->window() &&
                       !onTop->view()->layer().blocksInteraction();
            },
            30);
    }
};

} // namespace nimbo_test
