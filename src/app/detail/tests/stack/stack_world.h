// What the stacked pages' launched suites share: the application launched
// against the demo catalogue service with its message boxes closed, the one
// stacked-page scroller of the root controller, a way back to an empty
// stack with the touch locks lapsed, and snapshots as artefacts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/detail/MovieScrollViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "framework/CV/CVCategories.h"
#include "platform/ui/alert_view.h"
#include "service/Deprecated/MovieData.h"
#include "test_support/app_launch.h"

namespace stack_test {

class StackSuite : public app_test::LaunchedSuite {
protected:
    static void launchDefault() {
        launchWith({});
        if (made_ && !world().runUntilRootShows(60)) made_ = false, why_ = "the root page never showed";
        if (made_) dismissAllBoxes();
    }

    static void dismissAllBoxes() {
        for (int i = 0; i < 10 && driver().alertVisible(); ++i) {
            driver().tapAlertButton(0);
            driver().advance(0.5);
        }
    }

    static std::shared_ptr<MovieScrollViewController> scroller() { return world().root()->movieScrollViewCtrl(); }

    // An empty stack, the scroller off the screen and every delayed step
    // of the last test run out; the scroller's view has loaded once (by a
    // login page's push, as the first push of the process loads it); the
    // scroll view at rest at the first place, as start-up leaves it. A
    // dismiss keeps the offset where the last stack had it (or where a
    // scroll still under way takes it), and the next push scrolls from
    // there.
    static void resetStack() {
        if (!scroller()->isViewLoaded()) scroller()->addPageInitWithLoginView();
        scroller()->dismiss();
        driver().advance(2);
        scroller()->movieScrollView()->setContentOffset({0, 0});
    }

    static size_t pages() { return scroller()->pageCtrlArray().size(); }
    static double contentWidth() { return scroller()->movieScrollView()->contentSize().width; }
    static double offsetX() { return scroller()->movieScrollView()->contentOffset().x; }
    static bool scrollerShown() {
        return scroller()->isViewLoaded() && scroller()->view()->superview() == world().root()->view();
    }
    static std::shared_ptr<platform::View> strip() {
        auto sv = scroller()->movieScrollView();
        auto v = sv ? sv->viewWithTag(MovieScrollViewController::kStripTag) : nullptr;
        return v == sv ? nullptr : v;
    }

    static std::shared_ptr<MovieData> movie(int id, platform::Rect thumbnail = {200, 150, 100, 140}) {
        auto m = std::make_shared<MovieData>();
        m->setMovieId(id);
        m->setName("Demo " + std::to_string(id));
        m->setThumbnailRect(thumbnail);
        m->setThumbnailImage(redPoster());
        // The title page a movie page frames loads a demo title's detail.
        m->setDetailUrl(cv_constructDetailUrl(3002, 1));
        return m;
    }

    // A 100 x 140 poster in plain red.
    static platform::ImagePtr redPoster() {
        std::vector<uint8_t> px(100 * 140 * 4);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = 230, px[i + 1] = 40, px[i + 2] = 40, px[i + 3] = 255;
        return platform::Image::withPremultipliedRGBA(px.data(), 100, 140, 400);
    }

    static void writeShot(const std::string &name, platform::SnapshotState state = platform::SnapshotState::Presentation) {
        auto image = driver().snapshot(state);
        std::error_code ec;
        std::filesystem::create_directories(STACK_SNAPSHOT_DIR, ec);
        if (image) platform::Driver::writePng(*image, std::string(STACK_SNAPSHOT_DIR) + "/" + name + ".png");
    }
};

} // namespace stack_test
