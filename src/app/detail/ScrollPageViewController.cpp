/*
 * Runs a stacked page from creation to removal, except for the flight animations it calls on. An
 * initialiser builds the page and its one child and links the child back to the page. Loading the
 * view prepares a hidden frame, and a show method puts the child's view inside it and, with one
 * exception, records showType_. That value later steers exitAnimation, which the close button
 * triggers. The ways out implemented here end by asking the delegate, held weakly, to remove the
 * page; the page does not take itself off the screen.
 */
#include "app/detail/ScrollPageViewController.h"

#include <cstdio>

#include "app/account/setting/UserLoginViewController.h"
#include "app/account/setting/UserRegisterViewController.h"
#include "app/detail/DetailPageViewController.h"
#include "platform/foundation/perform.h"
#include "service/Deprecated/MovieData.h"

PLATFORM_DEFINE_CLASS(ScrollPageViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {
// Shared by the slide, its animation group and the delayed closeView, so that the page is removed
// just as the slide ends. With a shorter delay the page would vanish in mid-slide.
constexpr double kScrollPageSlideDuration = 1.0;
} // namespace

ScrollPageViewController::ScrollPageViewController()
    : platform::ViewController(std::optional<std::string>("ScrollPageView")) {
    // The static initialiser runs once, on the first construction, since the table belongs to the
    // class and not to a page. The strings are looked up by name: closeInCollection, for one,
    // schedules "closeView" through a Selector, so renaming an entry here means changing its
    // callers too.
    static const bool methods = [] {
        platform::Class &c = staticClass();
        c.outlet("insideScrollView", &ScrollPageViewController::insideScrollView_);
        c.outlet("titleLabel", &ScrollPageViewController::titleLabel_);
        c.outlet("closeButton", &ScrollPageViewController::closeButton_);
        c.outlet("imageView1", &ScrollPageViewController::imageView1_);
        c.outlet("imageView2", &ScrollPageViewController::imageView2_);
        c.outlet("imageView3", &ScrollPageViewController::imageView3_);
        c.outlet("imageView4", &ScrollPageViewController::imageView4_);
        c.outlet("imageView5", &ScrollPageViewController::imageView5_);
        c.add("closeButtonClicked:", &ScrollPageViewController::closeButtonClicked);
        c.add("close:", &ScrollPageViewController::close);
        c.add("closeView", &ScrollPageViewController::closeView);
        c.add("exitAnimation", &ScrollPageViewController::exitAnimation);
        c.add("closeInCollection", &ScrollPageViewController::closeInCollection);
        c.add("showDetailPage", &ScrollPageViewController::showDetailPage);
        c.add("showDetailPageWithoutAnimation", &ScrollPageViewController::showDetailPageWithoutAnimation);
        c.add("showDetailPageNormal", &ScrollPageViewController::showDetailPageNormal);
        c.add("showRegisterPage", &ScrollPageViewController::showRegisterPage);
        c.add("showRegisterPageWithoutAnimation", &ScrollPageViewController::showRegisterPageWithoutAnimation);
        c.add("showLoginPageWithoutAnimation", &ScrollPageViewController::showLoginPageWithoutAnimation);
        c.add("removeLoginViewFromSuperView", &ScrollPageViewController::removeLoginViewFromSuperView);
        c.add("removeRegisterViewFromSuperView", &ScrollPageViewController::removeRegisterViewFromSuperView);
        c.add("addMovieImage:", &ScrollPageViewController::addMovieImage);
        c.add("start3DFlipAnimation", &ScrollPageViewController::start3DFlipAnimation);
        c.add("startZoomInAnimation", &ScrollPageViewController::startZoomInAnimation);
        c.declare("animationDidStop:finished:");
        return true;
    }();
    (void)methods;
}

// The scroll view and the detail controller are shared and may outlive the page, so their links
// back to it are cut here. After closeView the detail controller is already gone and the test
// skips it.
ScrollPageViewController::~ScrollPageViewController() {
    if (insideScrollView_) insideScrollView_->setDelegate(nullptr);
    if (detailPageCtrl_) detailPageCtrl_->setParent(nullptr);
}

// The back link is set here and not in the constructor because it needs a page already owned by a
// shared_ptr. The two LayerInfo objects are created for movie pages only; on login and register
// pages they stay null.
std::shared_ptr<ScrollPageViewController>
ScrollPageViewController::initWithMovieData(const std::shared_ptr<MovieData> &movie) {
    auto page = std::make_shared<ScrollPageViewController>();
    page->detailPageCtrl_ = DetailPageViewController::initWithMovieData(movie);
    page->detailPageCtrl_->setParent(page);
    page->movieTitle_.clear();
    page->zoomInLayerInfo_ = std::make_shared<LayerInfo>();
    page->zoomOutLayerInfo_ = std::make_shared<LayerInfo>();
    page->currentAnimationType_ = kAnimationNone;
    page->showType_ = kShowNone;
    return page;
}

std::shared_ptr<ScrollPageViewController> ScrollPageViewController::initWithLoginView() {
    auto page = std::make_shared<ScrollPageViewController>();
    page->userLoginViewCtrl_ = UserLoginViewController::init();
    page->userLoginViewCtrl_->setScrollPageViewDelegate(page);
    return page;
}

std::shared_ptr<ScrollPageViewController> ScrollPageViewController::initWithRegisterView() {
    auto page = std::make_shared<ScrollPageViewController>();
    page->userRegisterViewCtrl_ = UserRegisterViewController::init();
    page->userRegisterViewCtrl_->setScrollPageViewDelegate(page);
    return page;
}

bool ScrollPageViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeRight ||
           orientation == platform::InterfaceOrientationLandscapeLeft;
}

std::shared_ptr<platform::ImageView> ScrollPageViewController::imageView(int number) const {
    switch (number) {
    case 1: return imageView1_;
    case 2: return imageView2_;
    case 3: return imageView3_;
    case 4: return imageView4_;
    case 5: return imageView5_;
    default: return nullptr;
    }
}

void ScrollPageViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    movieTitle_ = "片名";
    if (titleLabel_) {
        titleLabel_->setText(movieTitle_);
        titleLabel_->setHidden(true);
    }
    if (insideScrollView_) {
        // shared_from_this needs a shared owner, so a page has to be created through make_shared
        // before its view loads.
        insideScrollView_->setDelegate(shared_from_this());
        insideScrollView_->setShowsVerticalScrollIndicator(false);
        insideScrollView_->setClipsToBounds(true);
        insideScrollView_->setContentSize({794, 594});
    }
    const platform::Size size = view()->frame().size;
    // The origin is zero because subviews are placed in the page's own coordinates, whereas
    // frame() gives the page's place in its parent. A page at x 1024 still gets a backdrop
    // starting at 0.
    backgroundView_ = std::make_shared<platform::View>(platform::Rect{0, 0, size.width, size.height});
    backgroundView_->setAlpha(0.5f);
    backgroundView_->setBackgroundColor(platform::Color::blackColor());
    // Adding the backdrop last puts it above the layout's own subviews; showChild later raises the
    // scroll view and the close button over it.
    view()->addSubview(backgroundView_);
    backgroundView_->setHidden(true);
    if (closeButton_) closeButton_->setHidden(true);
    view()->setClipsToBounds(true);
}

// ---- showing the child ----

void ScrollPageViewController::showChild(const std::shared_ptr<platform::View> &childView) {
    auto &page = view();
    if (insideScrollView_ && childView) insideScrollView_->addSubview(childView);
    if (insideScrollView_) page->bringSubviewToFront(insideScrollView_.get());
    if (closeButton_) {
        page->bringSubviewToFront(closeButton_.get());
        closeButton_->setHidden(false);
    }
}

// Leaves showType_ alone, so a page shown only this way keeps kShowNone and leaves through
// animatToSmall.
void ScrollPageViewController::showDetailPageNormal() {
    showChild(detailPageCtrl_ ? detailPageCtrl_->view() : nullptr);
}

void ScrollPageViewController::showDetailPage() {
    showDetailPageNormal();
    showType_ = kShowSlide;
}

void ScrollPageViewController::showDetailPageWithoutAnimation() {
    showDetailPageNormal();
    showType_ = kShowAtOnce;
}

void ScrollPageViewController::showRegisterPage() {
    if (userRegisterViewCtrl_) userRegisterViewCtrl_->setShowPath(0);
    showChild(userRegisterViewCtrl_ ? userRegisterViewCtrl_->view() : nullptr);
    showType_ = kShowSlide;
}

void ScrollPageViewController::showRegisterPageWithoutAnimation() {
    if (userRegisterViewCtrl_) userRegisterViewCtrl_->setShowPath(0);
    showChild(userRegisterViewCtrl_ ? userRegisterViewCtrl_->view() : nullptr);
    showType_ = kShowAtOnce;
}

void ScrollPageViewController::showLoginPageWithoutAnimation() {
    if (userLoginViewCtrl_) userLoginViewCtrl_->setShowPath(0);
    showChild(userLoginViewCtrl_ ? userLoginViewCtrl_->view() : nullptr);
    showType_ = kShowAtOnce;
}

// ---- leaving ----

void ScrollPageViewController::closeButtonClicked(const Value &) {
    auto self = shared_from_this();
    // Disabled before the exit begins, so a second tap during a one-second slide can't start
    // another exit.
    if (closeButton_) closeButton_->setEnabled(false);
    platform::tell<MovieScrollViewDelegate>(delegate_, Selector("disAbleDissmissTouch"),
                                            [](MovieScrollViewDelegate &d) { d.disAbleDissmissTouch(); });
    exitAnimation();
}

void ScrollPageViewController::exitAnimation() {
    switch (showType_) {
    case kShowNone:
        animatToSmall(closeButton_ ? closeButton_->superview() : view());
        break;
    case kShowAtOnce:
        closeView();
        break;
    // Reached with kShowSlide: showDetailPage sets 1, so the close button leads to
    // closeInCollection and, a second later, to closeView.
    default:
        closeInCollection();
        break;
    }
}

void ScrollPageViewController::closeInCollection() {
    auto &page = view();
    auto slide = std::make_shared<platform::BasicAnimation>("transform.translation.x");
    slide->setFromValue(double(page->frame().origin.x));
    slide->setToValue(-1024.0);
    slide->setDuration(kScrollPageSlideDuration);
    auto group = std::make_shared<platform::AnimationGroup>();
    group->setAnimations({slide});
    group->setDuration(kScrollPageSlideDuration);
    group->setTimingFunction(platform::MediaTimingFunction::defaultFunction());
    // Forwards fill together with no removal on completion holds the page at its end position,
    // 1024 points to the left. Otherwise it could jump back into sight before closeView runs.
    group->setFillMode(platform::FillMode::Forwards);
    group->setRemovedOnCompletion(false);
    group->setDelegate(shared_from_this());
    page->layer().setBackgroundColor(platform::Color::clearColor());
    page->layer().addAnimation(group, "myZoomOutAnimationGroup");
    platform::performAfterDelay(shared_from_this(), Selector("closeView"), Value(), kScrollPageSlideDuration);
}

void ScrollPageViewController::closeView() {
    // Keeps the page alive through the whole method: the delegate may release its last other
    // reference, and dropChildren still touches members afterwards.
    auto self = shared_from_this();
    // The test avoids loading a view merely to clear its animations.
    if (isViewLoaded()) view()->layer().removeAllAnimations();
    auto page = std::static_pointer_cast<platform::Object>(self);
    platform::tell<MovieScrollViewDelegate>(delegate_, Selector("removeFromSuperView:"),
                                            [&](MovieScrollViewDelegate &d) { d.removeFromSuperView(page); });
    dropChildren();
}

void ScrollPageViewController::dropChildren() {
    // The parent link is cut before the reference is released, in case someone else still holds
    // the detail controller.
    if (detailPageCtrl_) detailPageCtrl_->setParent(nullptr);
    detailPageCtrl_.reset();
    userLoginViewCtrl_.reset();
    userRegisterViewCtrl_.reset();
}

// Only asks the delegate for removal; unlike closeView it keeps the children and any running
// animations. The login and register children come through here, so they are not released by
// dropChildren during their own call.
void ScrollPageViewController::close(const Value &) {
    auto self = std::static_pointer_cast<platform::Object>(shared_from_this());
    platform::tell<MovieScrollViewDelegate>(delegate_, Selector("removeFromSuperView:"),
                                            [&](MovieScrollViewDelegate &d) { d.removeFromSuperView(self); });
}

void ScrollPageViewController::removeLoginViewFromSuperView() {
    std::fputs("removeLoginViewFromSuperView \n", stdout);
    std::fflush(stdout);
    close(Value());
}

void ScrollPageViewController::removeRegisterViewFromSuperView() {
    std::fputs("removeRegisterViewFromSuperView \n", stdout);
    std::fflush(stdout);
    close(Value());
}

// ---- what the legacy detail page uses ----

void ScrollPageViewController::setContentSizeHeight(float height) {
    // Called for its side effect: it gets the view loaded, so the outlet below is connected even
    // if the page hasn't been shown yet. The next three setters rely on the same step.
    view();
    // Only the height changes. With the width of 794 from viewDidLoad, a height of 1200 gives 794
    // by 1200.
    if (insideScrollView_) insideScrollView_->setContentSize({insideScrollView_->contentSize().width, height});
}

void ScrollPageViewController::setScrollEnabled(bool enabled) {
    view();
    if (insideScrollView_) insideScrollView_->setScrollEnabled(enabled);
}

void ScrollPageViewController::setScrollOffset(platform::Point offset) {
    view();
    if (insideScrollView_) insideScrollView_->setContentOffset(offset);
}

void ScrollPageViewController::hideBackgroundView(bool hidden) {
    view();
    if (backgroundView_) backgroundView_->setHidden(hidden);
}
