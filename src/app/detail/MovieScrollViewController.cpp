/*
 * Keeps a stack of pages in step with a paging scroll view: page positions, content width and
 * target offset are derived from the size of the page array. The add methods go through push,
 * which places the page, scrolls to it and starts the entry its Finish value names. Removals go
 * through popTopPage while a page remains below, otherwise through dismiss, which empties the
 * stack and takes the overlay off the screen. A push or pop also moves the tap strip and locks
 * closing taps for 0.8 s. While the view is not loaded, push skips the scroll view steps and
 * viewDidLoad makes up for them.
 */
#include "app/detail/MovieScrollViewController.h"

#include <cmath>

#include "app/detail/DetailPageViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "platform/foundation/perform.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "service/Deprecated/MovieData.h"

PLATFORM_DEFINE_CLASS(MovieScrollViewController, platform::ViewController)

using platform::Point;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

constexpr double kMovieScrollShowDelay = 0.1;
// Serves two locks: closing taps after a push or pop, and further taps once a page has begun its
// exit.
constexpr double kMovieScrollTouchLock = 0.8;
constexpr double kMovieScrollChangeImageDelay = 0.23;
constexpr double kMovieScrollShrinkDelay = 0.3;
constexpr double kMovieScrollSlideDuration = 1.0;

} // namespace

MovieScrollViewController::MovieScrollViewController()
    : platform::ViewController(std::optional<std::string>("MovieScrollView")) {
    // A static initialiser runs once per process, so later instances do not register again.
    // Delayed calls on this class go by selector name, so a method run that way has to be listed
    // here.
    static const bool methods = [] {
        platform::Class &c = staticClass();
        c.outlet("movieScrollView", &MovieScrollViewController::movieScrollView_);
        c.add("enableTouch", &MovieScrollViewController::enableTouch);
        c.add("enableDissmissTouch", &MovieScrollViewController::enableDissmissTouch);
        c.add("setContentSizeIn", &MovieScrollViewController::setContentSizeIn);
        c.add("changeImage:", &MovieScrollViewController::changeImage);
        c.add("tapOnMovieAction:", &MovieScrollViewController::tapOnMovieAction);
        c.add("disAbleDissmissTouch", &MovieScrollViewController::disAbleDissmissTouch);
        c.addMethod(Selector("removeFromSuperView:"), {[](platform::Object &o, const Value &page) {
                                                            static_cast<MovieScrollViewController &>(o)
                                                                .removeFromSuperView(page.objectValue());
                                                            return Value();
                                                        },
                                                        false});
        c.add("removeCurrentPage", &MovieScrollViewController::removeCurrentPage);
        c.add("dismiss", &MovieScrollViewController::dismiss);
        c.declare("scrollViewWillBeginDragging:");
        c.declare("scrollViewDidEndDragging:willDecelerate:");
        c.declare("scrollViewDidEndDecelerating:");
        c.declare("scrollViewDidEndScrollingAnimation:");
        return true;
    }();
    (void)methods;
}

MovieScrollViewController::~MovieScrollViewController() {
    // The scroll view may outlive this object through another owner and must not call back into
    // it.
    if (movieScrollView_) movieScrollView_->setDelegate(nullptr);
}

bool MovieScrollViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeRight ||
           orientation == platform::InterfaceOrientationLandscapeLeft;
}

bool MovieScrollViewController::isNewIpad() { return deviceModel() == 11; }

std::shared_ptr<platform::View> MovieScrollViewController::rootView() const {
    // The result is null as soon as one link of this chain is missing, and show() then adds
    // nothing.
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    return root ? root->view() : nullptr;
}

void MovieScrollViewController::show() {
    auto root = rootView();
    if (root) root->addSubview(view());
}

// ---- the view ----

void MovieScrollViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (movieScrollView_) {
        movieScrollView_->setDelegate(shared_from_this());
        movieScrollView_->setAlwaysBounceHorizontal(false);
        movieScrollView_->setBounces(false);
        // Neighbouring pages and a card in flight can reach outside the scroll view's bounds and
        // stay visible.
        movieScrollView_->setClipsToBounds(false);
        movieScrollView_->setPagingEnabled(true);
        movieScrollView_->setShowsHorizontalScrollIndicator(false);
    }
    // A page pushed before the view was loaded met no scroll view in push, so it is placed here
    // and added below.
    if (currentPageCtrl_) {
        auto page = currentPageCtrl_->view();
        page->setFrame({{0, 0}, page->frame().size});
    }
    setContentWidth(pageWidth_);
    if (movieScrollView_) {
        movieScrollView_->setContentOffset({0, 0});
        if (currentPageCtrl_) movieScrollView_->addSubview(currentPageCtrl_->view());
    }
    destOffset_ = {0, 0};
    beginOffset_ = {0, 0};
    isCanAddAnother_ = true;
    // Places the strip and starts the 0.8 s timer that later sets isTouchEnabled_ to true.
    addGestureToMoiveScrollView();
    isTouchEnabled_ = false;
    isExitAnimationFinished_ = true;
}

void MovieScrollViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    dismiss();
}

void MovieScrollViewController::setContentWidth(double width) {
    if (!movieScrollView_) return;
    movieScrollView_->setContentSize({static_cast<platform::CGFloat>(width), movieScrollView_->contentSize().height});
}

// ---- pushing ----

void MovieScrollViewController::clearStack() {
    if (pageCtrlArray_.empty()) return;
    // The discarded pages' views go too, so that they do not linger under
    // the new stack.
    for (auto &page : pageCtrlArray_)
        if (page->isViewLoaded()) page->view()->removeFromSuperview();
    // The overlay leaves the root view as well; both callers go on to a push whose finish calls
    // show() and puts it back.
    if (isViewLoaded()) view()->removeFromSuperview();
    pageCtrlArray_.clear();
}

void MovieScrollViewController::push(const std::shared_ptr<ScrollPageViewController> &page, int kind,
                                     bool canAddAnother, Finish finish, const std::shared_ptr<MovieData> &movie) {
    auto self = std::static_pointer_cast<MovieScrollViewController>(shared_from_this());
    // 1. The page joins the stack.
    page->setNCtrlType(kind);
    page->setDelegate(self);
    pageCtrlArray_.push_back(page);
    currentPageCtrl_ = page;
    const size_t n = pageCtrlArray_.size();
    // 2. Its place.
    auto pageView = page->view();
    // With n = 2 the page stands at x = 877, the content becomes 1754 wide and the stack scrolls
    // to 877. The page was added just before, so n is at least 1 and n - 1 cannot wrap.
    pageView->setFrame({{static_cast<platform::CGFloat>(itemWidth_ * (n - 1)), 0}, pageView->frame().size});
    // 3. The content grows and the stack scrolls to the page.
    setContentWidth(double(itemWidth_) * double(n));
    destOffset_ = {static_cast<platform::CGFloat>(itemWidth_ * (n - 1)), 0};
    // The end of this animated scroll arrives in scrollViewDidEndScrollingAnimation, which opens
    // pushing again.
    if (movieScrollView_) movieScrollView_->setContentOffset(destOffset_, true);
    // The flying poster of a movie page out of its thumbnail.
    std::shared_ptr<platform::ImageView> flying;
    if (finish == Finish::FlipMovie && movie) {
        Rect r = movie->thumbnailRect();
        r.origin.x -= 121;
        r.origin.y -= 43;
        // The card starts 20 points above r, while the record keeps r itself;
        // calculateYTranslationByLayerInfo makes up the difference. A thumbnail at (321, 243) of
        // 120 x 160 gives r at (200, 200), the card at (200, 180) and its centre at (260, 260).
        flying = std::make_shared<platform::ImageView>(Rect{r.origin.x, r.origin.y - 20, r.size.width, r.size.height});
        flying->setImage(movie->thumbnailImage());
        flying->setBackgroundColor(platform::Color::clearColor());
        flying->setTag(ScrollPageViewController::kFlyingImageTag);
        auto info = page->zoomInLayerInfo();
        if (info) {
            info->startX = r.origin.x;
            info->startY = r.origin.y;
            info->startSize = flying->frame().size;
            info->startCenter = flying->center();
            info->destSize = {800, 600};
            info->originalImage = movie->thumbnailImage();
        }
        pageView->setBackgroundColor(platform::Color::clearColor());
        // start3DFlipAnimation and changeImage find the card by its tag among the page's direct
        // subviews, so it has to be added before step 5.
        pageView->addSubview(flying);
        // Hidden for the flight and shown again by finishArrival; the two loops must cover the
        // same range, 1 to 5.
        for (int i = 1; i <= 5; ++i)
            if (auto decoration = page->imageView(i)) decoration->setHidden(true);
    }
    // 4. Adding another, the page's view, the strip.
    isCanAddAnother_ = canAddAnother;
    if (movieScrollView_) movieScrollView_->addSubview(pageView);
    addGestureToMoiveScrollView();
    // 5. The finish of each kind.
    switch (finish) {
    case Finish::ShowLogin:
        show();
        platform::performAfterDelay(page, Selector("showLoginPageWithoutAnimation"), Value(), kMovieScrollShowDelay);
        break;
    case Finish::ShowRegister:
        // Neither this case nor ShowMovie calls show(), so the overlay has to be on screen already
        // for the page to be seen.
        platform::performAfterDelay(page, Selector("showRegisterPageWithoutAnimation"), Value(),
                                    kMovieScrollShowDelay);
        break;
    case Finish::SlideRegister:
        // On a first push show() loads the view, and viewDidLoad sets the page's frame. The slide
        // reads its end value from that frame, so it has to come later.
        show();
        page->showRegisterPage();
        startShowDetalAnimation(pageView);
        break;
    case Finish::ShowMovie:
        platform::performAfterDelay(page, Selector("showDetailPageWithoutAnimation"), Value(), kMovieScrollShowDelay);
        break;
    case Finish::SlideMovie:
        show();
        page->showDetailPage();
        startShowDetalAnimation(pageView);
        break;
    case Finish::FlipMovie:
        show();
        if (movieScrollView_) movieScrollView_->setClipsToBounds(false);
        page->start3DFlipAnimation();
        // The card may cross the page's edges while it flies; finishArrival turns clipping on
        // again.
        pageView->setClipsToBounds(false);
        // The page travels as the argument, so the delayed call still finds the right one if
        // another page has become current.
        platform::performAfterDelay(self, Selector("changeImage:"), Value(page), kMovieScrollChangeImageDelay);
        break;
    }
}

void MovieScrollViewController::addPageInitWithLoginView() {
    push(ScrollPageViewController::initWithLoginView(), ScrollPageViewController::kLoginPage, false,
         Finish::ShowLogin, nullptr);
}

void MovieScrollViewController::addPageInitWithRegisterView() {
    push(ScrollPageViewController::initWithRegisterView(), ScrollPageViewController::kRegisterPage, false,
         Finish::ShowRegister, nullptr);
}

void MovieScrollViewController::addPageInitWithRegisterViewFirstIn() {
    push(ScrollPageViewController::initWithRegisterView(), ScrollPageViewController::kRegisterPageFirstIn, false,
         Finish::SlideRegister, nullptr);
}

void MovieScrollViewController::addPageInitWithoutAnimation(const std::shared_ptr<MovieData> &movie) {
    // A further request during the scroll to a new page is dropped, not queued.
    if (!isCanAddAnother_) return;
    push(ScrollPageViewController::initWithMovieData(movie), ScrollPageViewController::kMoviePage, false,
         Finish::ShowMovie, movie);
}

void MovieScrollViewController::addPageInitWithMovieData(const std::shared_ptr<MovieData> &movie) {
    clearStack();
    push(ScrollPageViewController::initWithMovieData(movie), ScrollPageViewController::kMoviePage, true,
         Finish::FlipMovie, movie);
}

void MovieScrollViewController::addPageInitWithMovieDataInCollection(const std::shared_ptr<MovieData> &movie) {
    // An emptied stack puts the new page at x = 0, so the slide ends with a translation of 0,
    // exactly in the page's place.
    clearStack();
    push(ScrollPageViewController::initWithMovieData(movie), ScrollPageViewController::kMoviePage, true,
         Finish::SlideMovie, movie);
}

// ---- animations ----

void MovieScrollViewController::startShowDetalAnimation(const std::shared_ptr<platform::View> &pageView) {
    if (!pageView) return;
    auto slide = std::make_shared<platform::BasicAnimation>("transform.translation.x");
    // A translation is relative to the layer's own place: for a first page at x = 0 the slide runs
    // from 1024 points to the right back to 0.
    slide->setFromValue(1024.0);
    slide->setToValue(double(pageView->frame().origin.x));
    slide->setDuration(kMovieScrollSlideDuration);
    auto group = std::make_shared<platform::AnimationGroup>();
    group->setAnimations({slide});
    group->setDuration(kMovieScrollSlideDuration);
    group->setTimingFunction(platform::MediaTimingFunction::defaultFunction());
    group->setFillMode(platform::FillMode::Forwards);
    group->setRemovedOnCompletion(false);
    group->setDelegate(shared_from_this());
    pageView->layer().setBackgroundColor(platform::Color::clearColor());
    pageView->layer().addAnimation(group, "myShowDetail");
}

void MovieScrollViewController::changeImage(const Value &pageValue) {
    auto page = pageValue.objectAs<ScrollPageViewController>();
    // This runs 0.23 s after the push, when the page may have changed, so the argument and its
    // view are tested again.
    if (!page || !page->isViewLoaded()) return;
    const auto subviews = page->view()->subviews();
    for (auto &v : subviews) {
        auto image = std::dynamic_pointer_cast<platform::ImageView>(v);
        if (!image || image->tag() != ScrollPageViewController::kFlyingImageTag) continue;
        image->setBackgroundColor(platform::Color::rgba(245 / 255.0f, 245 / 255.0f, 245 / 255.0f, 1));
        // The card goes on turning as a plain light grey sheet; with the picture left on, its back
        // would show the poster mirrored.
        image->setImage(nullptr);
    }
}

// ---- the strip and the touch locks ----

void MovieScrollViewController::addGestureToMoiveScrollView() {
    // With one page x is 790 and the strip covers 813 to 876; with two it covers 1690 to 1753. It
    // thus ends one point before the place of the next page, 877 or 1754.
    const double x = double(itemWidth_) * double(pageCtrlArray_.size()) - gapBetweenPages_;
    if (movieScrollView_) {
        auto strip = movieScrollView_->viewWithTag(kStripTag);
        // viewWithTag can also return the view it is called on, which must not be taken for the
        // strip. An existing strip is moved rather than made again, so taps are not reported
        // twice.
        if (!strip || strip == movieScrollView_) {
            strip = std::make_shared<platform::View>();
            strip->setBackgroundColor(platform::Color::clearColor());
            strip->setTag(kStripTag);
            strip->addGestureRecognizer(
                std::make_shared<platform::TapGestureRecognizer>(shared_from_this(), Selector("tapOnMovieAction:")));
            movieScrollView_->addSubview(strip);
        }
        strip->setFrame({static_cast<platform::CGFloat>(x + 23), 0, 63, 600});
    }
    disAbleDissmissTouch();
}

void MovieScrollViewController::disAbleDissmissTouch() {
    isTouchEnabled_ = false;
    // Without the cancel an earlier timer would end the lock too soon: calls at 0 and 0.5 s now
    // unlock at 1.3 s, not at 0.8 s.
    platform::cancelPreviousPerformRequests(this, Selector("enableTouch"), Value());
    platform::performAfterDelay(shared_from_this(), Selector("enableTouch"), Value(), kMovieScrollTouchLock);
}

void MovieScrollViewController::enableTouch() { isTouchEnabled_ = true; }

void MovieScrollViewController::enableDissmissTouch() { isExitAnimationFinished_ = true; }

void MovieScrollViewController::closeByTap() {
    if (!isTouchEnabled_ || !isExitAnimationFinished_) return;
    // A lone page plays its own exit; with more pages the whole stack goes at once, without a
    // flight.
    if (pageCtrlArray_.size() == 1) {
        auto self = shared_from_this();
        auto page = pageCtrlArray_.front();
        page->exitAnimation();
        // Keeps a second tap from starting the exit again. The timer below reopens this lock after
        // 0.8 s without asking whether the page has gone.
        isExitAnimationFinished_ = false;
        platform::cancelPreviousPerformRequests(this, Selector("enableDissmissTouch"), Value());
        platform::performAfterDelay(self, Selector("enableDissmissTouch"), Value(), kMovieScrollTouchLock);
    } else {
        dismiss();
    }
}

void MovieScrollViewController::tapOnMovieAction(const Value &) { closeByTap(); }

void MovieScrollViewController::touchesBegan(const platform::TouchSet &touches, platform::Event *event) {
    // A touch that lands on a page or on the strip belongs to another view and goes on to the base
    // class.
    if (!touches.empty() && isViewLoaded() && touches.front()->view() == view()) {
        closeByTap();
        return;
    }
    ViewController::touchesBegan(touches, event);
}

// ---- dragging back and programmatic scrolls ----

void MovieScrollViewController::scrollViewWillBeginDragging(platform::ScrollView &scrollView) {
    beginOffset_ = scrollView.contentOffset();
}

void MovieScrollViewController::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &scrollView,
                                                                        bool decelerate) {
    // While the scroll view still glides its position is not final; scrollViewDidEndDecelerating
    // repeats the test when it rests.
    if (decelerate) return;
    // The integer half of 877 is 438, so after a drag begun at 877 the top page goes if the stack
    // rests left of 439.
    if (scrollView.contentOffset().x < beginOffset_.x - itemWidth_ / 2) removeCurrentPage();
}

void MovieScrollViewController::scrollViewDidEndDecelerating(platform::ScrollView &scrollView) {
    if (scrollView.contentOffset().x < beginOffset_.x - itemWidth_ / 2) removeCurrentPage();
}

void MovieScrollViewController::scrollViewDidEndScrollingAnimation(platform::ScrollView &scrollView) {
    // Corrects a scroll that stopped short of its target, without animation, so that the
    // correction does not lead back here.
    if (scrollView.contentOffset().x != destOffset_.x) scrollView.setContentOffset({destOffset_.x, 0});
    isCanAddAnother_ = true;
}

// ---- removing ----

void MovieScrollViewController::removeFromSuperView(const platform::ObjectPtr &) { removeCurrentPage(); }

// Needs at least two pages: n - 1 below is unsigned and would wrap if the pop left none. Both
// callers test the size first.
void MovieScrollViewController::popTopPage(bool makeCurrent) {
    auto self = shared_from_this();
    // Keeps the page alive to the end of this call, which may have been started from inside the
    // page itself.
    auto top = pageCtrlArray_.back();
    if (top->isViewLoaded()) top->view()->removeFromSuperview();
    pageCtrlArray_.pop_back();
    if (makeCurrent) currentPageCtrl_ = pageCtrlArray_.empty() ? nullptr : pageCtrlArray_.back();
    const size_t n = pageCtrlArray_.size();
    destOffset_ = {static_cast<platform::CGFloat>(double(itemWidth_) * double(n - 1)), 0};
    if (movieScrollView_) movieScrollView_->setContentOffset(destOffset_, true);
    // The content keeps its old width for 0.3 s so that the scroll back has room to run.
    // setContentSizeIn counts the pages when it fires, so further pops or a push in between still
    // lead to the right width.
    platform::performAfterDelay(self, Selector("setContentSizeIn"), Value(), kMovieScrollShrinkDelay);
    addGestureToMoiveScrollView();
}

void MovieScrollViewController::removeCurrentPage() {
    if (pageCtrlArray_.size() < 2) {
        dismiss();
        return;
    }
    popTopPage(true);
}

void MovieScrollViewController::setContentSizeIn() { setContentWidth(double(itemWidth_) * double(pageCtrlArray_.size())); }

void MovieScrollViewController::removeAllExceptFirstDetailViewController() {
    // Stops at the topmost movie page: movie, login, register becomes movie. Without a movie page
    // the last one goes through dismiss, which empties the array and so ends the loop.
    while (!pageCtrlArray_.empty() && pageCtrlArray_.back()->nCtrlType() != ScrollPageViewController::kMoviePage) {
        if (pageCtrlArray_.size() < 2) dismiss();
        else popTopPage(false);
    }
}

void MovieScrollViewController::dismiss() {
    // Keeps the scroller alive while its pages and views let go of it.
    auto self = shared_from_this();
    if (movieScrollView_) {
        // A copy, because removing a view changes the scroll view's own list. The strip goes too,
        // and the next push makes a new one.
        const auto subviews = movieScrollView_->subviews();
        for (auto &v : subviews) v->removeFromSuperview();
    }
    // Held until the end of the call: a page may be inside its own call.
    const auto pages = pageCtrlArray_;
    for (auto &page : pages)
        if (page->isViewLoaded()) page->view()->removeFromSuperview();
    currentPageCtrl_.reset();
    pageCtrlArray_.clear();
    if (isViewLoaded()) view()->removeFromSuperview();
}
