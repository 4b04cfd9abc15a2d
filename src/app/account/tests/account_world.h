// What the account screens' launched suites share: the application launched
// against the demo catalogue service, the More page opened by the root
// page's version button, the message box on screen, a page of the user
// centre placed in the root page's view, snapshots as artefacts, and the
// demo's request and report logs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/account/More/FeedbackViewController.h"
#include "app/account/More/MoreViewController.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/label.h"
#include "test_support/app_launch.h"

namespace account_test {

class AccountSuite : public app_test::LaunchedSuite {
protected:
    static void launchDefault() {
        launchWith({});
        if (made_ && !world().runUntilRootShows(60)) made_ = false, why_ = "the root page never showed";
        if (made_) dismissAllBoxes();
    }

    // Closes every message box on screen (the launch's own notices).
    static void dismissAllBoxes() {
        for (int i = 0; i < 10 && driver().alertVisible(); ++i) {
            driver().tapAlertButton(0);
            driver().advance(0.5);
        }
    }

    // The More page the version button presents, its sheet come in.
    static std::shared_ptr<MoreViewController> openMore() {
        auto button = driver().viewWithTagPath({105});
        if (!button) return nullptr;
        driver().tap(*button);
        driver().advance(1);
        return std::dynamic_pointer_cast<MoreViewController>(world().root()->presentedViewController());
    }

    // Closes the More page (its cancel button) and lets the sheet go.
    static void closeMore(const std::shared_ptr<MoreViewController> &more) {
        more->onCancelBtnPressed(platform::Value());
        driver().advance(1);
    }

    // The message box on screen: its title and message ("" when none).
    static std::string boxTitle() {
        auto a = driver().alertVisible();
        return a ? a->title : std::string();
    }
    static std::string boxMessage() {
        auto a = driver().alertVisible();
        return a ? a->message : std::string();
    }
    static int64_t boxTag() {
        auto a = driver().alertVisible();
        return a ? a->tag() : -1;
    }
    // Waits (on the clock kept with real time) for a box; true when one shows.
    static bool waitForBox(double seconds = 20) {
        return world().runUntil([] { return driver().alertVisible() != nullptr; }, seconds);
    }
    static void closeBox() {
        driver().tapAlertButton(0);
        driver().advance(0.5);
    }

    // Writes a snapshot of the window as an artefact.
    static void writeShot(const std::string &name) {
        auto image = driver().snapshot();
        std::error_code ec;
        std::filesystem::create_directories(ACCOUNT_SNAPSHOT_DIR, ec);
        if (image) platform::Driver::writePng(*image, std::string(ACCOUNT_SNAPSHOT_DIR) + "/" + name + ".png");
    }

    // The demo's logged POSTs to path.
    static std::vector<catalogue_test::LoggedRequest> posts(const std::string &path) {
        std::vector<catalogue_test::LoggedRequest> out;
        for (auto &r : world().fake().requests(path))
            if (r.method == "POST") out.push_back(r);
        return out;
    }
};

} // namespace account_test
