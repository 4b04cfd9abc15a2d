// The GIF refresh control on a real scroll view dragged by a finger: its
// thresholds on both idioms and with a resting inset, releases that trigger
// or not, the animations read on the way, begin and end from code, pans it
// ignores, the scroll view's reference to it, its pictures and its
// observations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "service/TugRefresh/UIScrollView+GifPullToRefresh.h"

using namespace platform;
namespace fs = std::filesystem;
using namespace GifPullToRefresh;

namespace {

class GifRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        scroll_ = std::make_shared<ScrollView>(Rect{0, 0, 320, 500});
        scroll_->setContentSize({320, 1000});
        scroll_->setAlwaysBounceVertical(true);
        driver_.window()->addSubview(scroll_);
    }
    void TearDown() override {
        if (fingerDown_) driver_.touchCancel(1);
        // The idiom is shared by the whole process, and one test leaves the phone set at the end
        // of its loop.
        Device::current().setUserInterfaceIdiom(UserInterfaceIdiom::Pad);
    }
    std::shared_ptr<ReelGifRefreshControl> attach() {
        // The picture arrays are empty because the control takes its pictures from the bundle. The
        // handler counts how often a refresh really reached the screen's code.
        addPullToRefreshWithDrawingImgs_andLoadingImgs_andActionHandler(scroll_, {}, {}, [this] { ++actions_; });
        return refreshControl(*scroll_);
    }
    // A finger takes the content (the pan begins), then the offset is set
    // exactly while it holds.
    void dragTo(float y) {
        if (!fingerDown_) {
            driver_.touchDown(1, {160, 200});
            // The finger moves 15 points down, the direction of a pull, which is enough for the
            // scroll view to start a drag.
            driver_.touchMove(1, {160, 215});
            fingerDown_ = true;
        }
        ASSERT_TRUE(scroll_->isDragging());
        scroll_->setContentOffset({0, y});
    }
    // The finger rests, then lifts where it is (no speed left).
    void lift() {
        driver_.advance(0.2);
        driver_.touchUp(1, {160, 215});
        fingerDown_ = false;
    }
    Driver driver_;
    std::shared_ptr<ScrollView> scroll_;
    int actions_ = 0;
    bool fingerDown_ = false;
};

TEST_F(GifRefreshTest, AttachedAboveTheContentAtTheIdiomsDistance) {
    struct Case {
        UserInterfaceIdiom idiom;
        float n;
    };
    // The control is 82 points high on the pad and 52 on the phone, right above the content. The
    // 23-point picture is centred: (320 - 23) / 2 = 148.5 across and (82 - 23) / 2 = 29.5 down.
    // The label starts 10 points after it, 148.5 + 23 + 10 = 181.5.
    for (const Case &c : {Case{UserInterfaceIdiom::Pad, 82}, Case{UserInterfaceIdiom::Phone, 52}}) {
        // Set before attach(), since the control takes its height from the idiom when it is made.
        Device::current().setUserInterfaceIdiom(c.idiom);
        auto control = attach();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->frame(), (Rect{0, -c.n, 320, c.n}));
        EXPECT_EQ(control->superview(), scroll_);
        EXPECT_EQ(control->scrollView(), scroll_);
        EXPECT_EQ(control->state(), ReelGifStateInitial);
        EXPECT_EQ(control->loadingView()->frame(), (Rect{148.5f, (c.n - 23) / 2, 23, 23}));
        EXPECT_EQ(control->instructionLabel()->frame(), (Rect{181.5f, (c.n - 23) / 2 + 3, 100, 16}));
        EXPECT_TRUE(control->arrowView()->isHidden());
        EXPECT_TRUE(control->loadingView()->isHidden());
        // The next case needs a new control, made for its own idiom.
        removePullToRefreshView(*scroll_);
    }
}

TEST_F(GifRefreshTest, ThresholdsAndATriggeredRelease) {
    struct Case {
        float restingTop, notArmed, armed;
    };
    // The distance counts from the resting inset: 0 + 82 = 82 and 64 + 82 = 146. Exactly there the
    // control is not armed yet; one point further it is.
    for (const Case &c : {Case{0, -82, -83}, Case{64, -146, -147}}) {
        actions_ = 0;
        // The inset has to be in place before attach(), as the control takes it for the resting
        // one that it adds to and later returns to.
        scroll_->setContentInset({c.restingTop, 0, 0, 0});
        scroll_->setContentOffset({0, -c.restingTop});
        auto control = attach();
        dragTo(c.notArmed);
        // Exactly at the distance neither the pull nor the release state applies, so the control
        // is still in the one the pan began with, and its text is empty.
        EXPECT_EQ(control->state(), ReelGifStateTracking) << c.restingTop;
        EXPECT_EQ(control->instructionLabel()->text(), "");
        dragTo(c.armed);
        EXPECT_EQ(control->state(), ReelGifStateRelease) << c.restingTop;
        EXPECT_EQ(control->instructionLabel()->text(), "释放刷新");
        EXPECT_FALSE(control->arrowView()->isHidden());
        EXPECT_EQ(control->arrowView()->transform(), AffineTransform::rotation(static_cast<CGFloat>(M_PI)));
        // Ten points back, at -72 or -136, the control is disarmed and goes to the pull state,
        // with the arrow upright again.
        dragTo(c.notArmed + 10);
        EXPECT_EQ(control->state(), ReelGifStatePull);
        EXPECT_EQ(control->instructionLabel()->text(), "下拉刷新");
        EXPECT_TRUE(control->arrowView()->transform().isIdentity());
        dragTo(c.armed);
        lift();
        // The state changes as soon as the finger lifts, before the animation that makes room for
        // the control has run.
        EXPECT_EQ(control->state(), ReelGifStateRefreshing) << c.restingTop;
        EXPECT_TRUE(isRefreshing(*scroll_));
        EXPECT_EQ(control->instructionLabel()->text(), "正在刷新");
        EXPECT_TRUE(control->arrowView()->isHidden());
        EXPECT_FALSE(control->loadingView()->isHidden());
        EXPECT_TRUE(control->loadingView()->isAnimating());
        EXPECT_EQ(control->loadingView()->image(), nullptr);
        EXPECT_EQ(actions_, 0); // the action waits for the animation's end
        // After 0.1 seconds the animation still runs and the action waits; after 0.25 in all it
        // has been called.
        driver_.advance(0.1);
        EXPECT_EQ(actions_, 0);
        driver_.advance(0.15);
        EXPECT_EQ(actions_, 1);
        // The resting inset plus the control's 82 points, 146 in the second case, with the offset
        // at the same distance so that the control is in full view.
        EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{c.restingTop + 82, 0, 0, 0}));
        EXPECT_EQ(scroll_->contentOffset().y, -82 - c.restingTop);
        // One more second, to show that a single release calls the action once.
        driver_.advance(1);
        EXPECT_EQ(actions_, 1);
        removePullToRefreshView(*scroll_);
    }
}

TEST_F(GifRefreshTest, AReleaseInThePullStateOnlyRestoresTheInset) {
    auto control = attach();
    dragTo(-50);
    EXPECT_EQ(control->state(), ReelGifStatePull);
    // Changed under the finger so that the restoring can be seen: the release has to bring back
    // the zero inset noted earlier.
    scroll_->setContentInset({30, 0, 0, 0});
    lift();
    EXPECT_EQ(control->state(), ReelGifStatePull);
    driver_.advance(0.5);
    EXPECT_EQ(scroll_->contentInset(), EdgeInsets{});
    EXPECT_EQ(actions_, 0);
}

TEST_F(GifRefreshTest, BeginAndEndFromCodeOnlyInTheirStates) {
    auto control = attach();
    // Ending a refresh that has not begun changes nothing.
    didFinishPullToRefresh(*scroll_);
    EXPECT_EQ(control->state(), ReelGifStateInitial);
    beginRefreshing(*scroll_);
    EXPECT_EQ(control->state(), ReelGifStateRefreshing);
    // The second call finds the control already refreshing and is ignored, which is why the action
    // has run once after the wait.
    beginRefreshing(*scroll_);
    driver_.advance(0.5);
    EXPECT_EQ(actions_, 1);
    EXPECT_EQ(scroll_->contentInset().top, 82);

    // A pan that begins while refreshing does not leave the state.
    scroll_->setContentOffset({0, -82});
    dragTo(-90);
    EXPECT_EQ(control->state(), ReelGifStateRefreshing);
    driver_.touchCancel(1);
    fingerDown_ = false;

    didFinishPullToRefresh(*scroll_);
    EXPECT_EQ(control->state(), ReelGifStateFinished);
    EXPECT_EQ(control->instructionLabel()->text(), "刷新完成");
    EXPECT_FALSE(control->loadingView()->isAnimating());
    // The animation stops on the last picture of the sequence, which is also the one kept as the
    // logo.
    EXPECT_EQ(control->loadingView()->image(), Image::named("15.png"));
    EXPECT_EQ(control->logoImage(), Image::named("15.png"));
    driver_.advance(0.5);
    EXPECT_EQ(scroll_->contentInset(), EdgeInsets{});
    // The control has already finished, so a second end is ignored as well.
    didFinishPullToRefresh(*scroll_);
    EXPECT_EQ(control->state(), ReelGifStateFinished);

    // The next pan at the top leaves the finished state.
    scroll_->setContentOffset({0, 0});
    dragTo(-10);
    EXPECT_EQ(control->state(), ReelGifStatePull);
}

TEST_F(GifRefreshTest, UpwardScrollingIsIgnored) {
    auto control = attach();
    scroll_->setContentOffset({0, 100});
    // Set after attach(), so the control does not know this inset. If the lift restored the inset
    // noted earlier, the 7 would become 0.
    scroll_->setContentInset({0, 0, 7, 0});
    dragTo(120);
    dragTo(150);
    lift();
    driver_.advance(0.5);
    EXPECT_EQ(control->state(), ReelGifStateInitial);
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{0, 0, 7, 0}));
}

TEST_F(GifRefreshTest, TheScrollViewsReferenceAndItsNotices) {
    auto watcher = std::make_shared<Object>();
    std::vector<bool> notices;
    // Registered before the control is attached, so it hears both changes of the reference: true
    // for a control set, false for one taken away.
    scroll_->addObserver(watcher, kObservedKey, [&](const std::string &, const Value &v) { notices.push_back(!v.isNil()); });
    std::weak_ptr<ReelGifRefreshControl> weak = attach();
    EXPECT_TRUE(hasPullToRefreshView(*scroll_));
    // Passed on to the attached control, which keeps it as the inset to return to.
    setOriginalContentInsets(*scroll_, {12, 0, 0, 0});
    EXPECT_EQ(weak.lock()->originalContentInsets(), (EdgeInsets{12, 0, 0, 0}));
    removePullToRefreshView(*scroll_);
    // One notice for attaching and one for removing, with nothing in between.
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));
    EXPECT_FALSE(hasPullToRefreshView(*scroll_));
    EXPECT_FALSE(isRefreshing(*scroll_));
    // With no control attached these calls do nothing, and the scroll view's inset stays as it
    // was.
    didFinishPullToRefresh(*scroll_);
    setOriginalContentInsets(*scroll_, {40, 0, 0, 0}); // only logged
    EXPECT_EQ(scroll_->contentInset(), EdgeInsets{});
    // The control went with the view tree, and its observations with it.
    EXPECT_TRUE(weak.expired());
    // The one left is the watcher's own; the control's two are gone.
    EXPECT_EQ(scroll_->observerCount(), 1u);

    // A control that leaves the view tree another way reads as none, also
    // while something else still holds it.
    auto held = attach();
    // Taken out of the view tree directly and not through removePullToRefreshView(), so the scroll
    // view's reference is not cleared by that call.
    held->removeFromSuperview();
    EXPECT_EQ(refreshControl(*scroll_), nullptr);
    EXPECT_FALSE(hasPullToRefreshView(*scroll_));
    // Must not reach the control that was taken out, whose state is read through the pointer still
    // held here.
    beginRefreshing(*scroll_);
    EXPECT_EQ(held->state(), ReelGifStateInitial);
    held.reset();
    dragTo(-100); // nothing reaches the destroyed control
    EXPECT_EQ(scroll_->observerCount(), 1u);
}

TEST_F(GifRefreshTest, ObservationsFollowTheScrollView) {
    auto other = std::make_shared<ScrollView>(Rect{0, 0, 100, 100});
    // Made without attaching it, so the observations depend on setScrollView() alone: two for the
    // scroll view it is given.
    auto control = ReelGifRefreshControl::create({0, -82, 320, 82});
    control->setScrollView(scroll_);
    EXPECT_EQ(scroll_->observerCount(), 2u);
    // Both observations move: the old scroll view is left with none before the new one is
    // followed.
    control->setScrollView(other);
    EXPECT_EQ(scroll_->observerCount(), 0u);
    EXPECT_EQ(other->observerCount(), 2u);
    control.reset();
    EXPECT_EQ(other->observerCount(), 0u);

    // The scroll view going first leaves the control without one.
    control = ReelGifRefreshControl::create({0, -82, 320, 82});
    control->setScrollView(other);
    // The last reference to the scroll view. The control does not keep it alive and reads null
    // from then on.
    other.reset();
    EXPECT_EQ(control->scrollView(), nullptr);
    // Without a scroll view the control still changes its state, so its code has to bear a null
    // one.
    control->beginRefreshing();
    EXPECT_EQ(control->state(), ReelGifStateRefreshing);
}

TEST_F(GifRefreshTest, PicturesFromTheBundleNotFromTheArrays) {
    // One picture is given where the bundle has fifteen, so the count below tells which of the two
    // the control plays.
    std::vector<ImagePtr> given{Image::named("01.png")};
    addPullToRefreshWithDrawingImgs_andLoadingImgs_andActionHandler(scroll_, given, given, nullptr);
    auto control = refreshControl(*scroll_);
    ASSERT_EQ(control->loadingView()->animationImages().size(), 15u);
    EXPECT_EQ(control->loadingView()->animationImages()[0], Image::named("01.png"));
    EXPECT_EQ(control->loadingView()->animationImages()[14], Image::named("15.png"));
    EXPECT_DOUBLE_EQ(control->loadingView()->animationDuration(), 0.7);
    EXPECT_EQ(control->loadingView()->animationRepeatCount(), 0);
    EXPECT_EQ(control->arrowView()->image(), Image::named("tugGrayArrow.png"));
    EXPECT_EQ(control->drawingImgs(), given);
    EXPECT_EQ(control->loadingImgs(), given);
    beginRefreshing(*scroll_); // no action: nothing runs
    driver_.advance(0.5);

    // A bundle lacking pictures: the sequence plays those there are.
    const fs::path dir = fs::temp_directory_path() / ("gif_pictures_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string bundle = Bundle::main().bundlePath();
    // Two pictures of the fifteen and no arrow, so the control has to skip the gaps and live
    // without an arrow picture.
    for (const char *name : {"02.png", "07.png"}) fs::copy_file(bundle + "/" + name, dir / name);
    // Named pictures are cached, so without this the ones loaded earlier would still be found
    // although the new folder lacks them.
    Image::clearNamedCache();
    Bundle::main().setBundlePath(dir.string());
    // The pictures are read when the control is made, so the bundle can be put back right after
    // this line.
    auto sparse = ReelGifRefreshControl::create({0, -82, 320, 82});
    Bundle::main().setBundlePath(bundle);
    // Cleared once more, so that later tests read from the real bundle and not what was cached
    // from the sparse one.
    Image::clearNamedCache();
    fs::remove_all(dir);
    EXPECT_EQ(sparse->loadingView()->animationImages().size(), 2u);
    // Checked for null first, as the comparison below would mean little between two missing
    // pictures.
    EXPECT_NE(sparse->logoImage(), nullptr);
    // The logo is the last picture that was found, here 07.png, since 15.png is missing.
    EXPECT_EQ(sparse->logoImage(), sparse->loadingView()->animationImages().back());
    EXPECT_EQ(sparse->arrowView()->image(), nullptr);
}

} // namespace
