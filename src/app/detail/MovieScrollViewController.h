// The stacked-page scroller: one overlay for the whole process, made by the
// root controller, that lays stacked pages (ScrollPageViewController) side
// by side in a horizontally paged scroll view over the root controller's
// view. Login and register pages are pushed onto it by the account screens
// and the player's login overlay; a movie page (a title's legacy detail
// page) may be pushed too. The user leaves a page by its close button, by
// dragging the stack back, by tapping the strip beside the last page, or by
// touching the scroller's background.
//
// Geometry (points): page i stands at x = 877 i; the content width is 877
// per page (790 right after the view first loads); every offset set here is
// horizontal. Layout file "MovieScrollView": outlet movieScrollView.
#pragma once

#include <memory>
#include <vector>

#include "app/detail/ScrollPageViewController.h"
#include "app/detail/MovieScrollViewDelegate.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class MovieData;

class MovieScrollViewController : public platform::ViewController,
                                  public MovieScrollViewDelegate,
                                  public platform::ScrollViewDelegate,
                                  public platform::AnimationDelegate {
    PLATFORM_DECLARE_CLASS(MovieScrollViewController)
public:
    // The strip beside the last page.
    static constexpr int64_t kStripTag = 2000;

    MovieScrollViewController();
    ~MovieScrollViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- pushing pages ----
    // A login page, shown 0.1 s later.
    void addPageInitWithLoginView();
    // A register page above a login page, shown 0.1 s later.
    void addPageInitWithRegisterView();
    // A register page opened from outside the scroller, sliding in.
    void addPageInitWithRegisterViewFirstIn();
    // A movie page shown 0.1 s later; ignored while isCanAddAnother is false.
    void addPageInitWithoutAnimation(const std::shared_ptr<MovieData> &movie);
    // Replaces the stack by a movie page flipping out of the poster thumbnail.
    void addPageInitWithMovieData(const std::shared_ptr<MovieData> &movie);
    // Replaces the stack by a movie page sliding in.
    void addPageInitWithMovieDataInCollection(const std::shared_ptr<MovieData> &movie);

    // ---- removing pages ----
    // MovieScrollViewDelegate: a page asks to go (the argument is not read).
    void removeFromSuperView(const platform::ObjectPtr &page) override;
    void removeCurrentPage();
    void removeAllExceptFirstDetailViewController();
    void dismiss();
    void show();

    // ---- touch locks ----
    void disAbleDissmissTouch() override;
    void enableTouch();
    void enableDissmissTouch();

    // ---- animations and the strip ----
    void startShowDetalAnimation(const std::shared_ptr<platform::View> &pageView);
    void changeImage(const platform::Value &page);
    void setContentSizeIn();
    void addGestureToMoiveScrollView();
    void tapOnMovieAction(const platform::Value &recognizer);
    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;

    // ---- scroll view ----
    void scrollViewWillBeginDragging(platform::ScrollView &scrollView) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::ScrollView &scrollView) override;
    void scrollViewDidEndScrollingAnimation(platform::ScrollView &scrollView) override;

    // Whether the device is of model 11 (no screen asks).
    static bool isNewIpad();

    // ---- state ----
    const std::shared_ptr<platform::ScrollView> &movieScrollView() const { return movieScrollView_; }
    const std::shared_ptr<ScrollPageViewController> &currentPageCtrl() const { return currentPageCtrl_; }
    const std::vector<std::shared_ptr<ScrollPageViewController>> &pageCtrlArray() const { return pageCtrlArray_; }
    int pageWidth() const { return pageWidth_; }
    int gapBetweenPages() const { return gapBetweenPages_; }
    int itemWidth() const { return itemWidth_; }
    platform::Point beginOffset() const { return beginOffset_; }
    platform::Point destOffset() const { return destOffset_; }
    bool isTouchEnabled() const { return isTouchEnabled_; }
    bool isExitAnimationFinished() const { return isExitAnimationFinished_; }
    bool isCanAddAnother() const { return isCanAddAnother_; }

private:
    enum class Finish { ShowLogin, ShowRegister, SlideRegister, ShowMovie, SlideMovie, FlipMovie };
    void push(const std::shared_ptr<ScrollPageViewController> &page, int kind, bool canAddAnother, Finish finish,
              const std::shared_ptr<MovieData> &movie);
    void clearStack();
    // Steps 2 to 5 of a removal: the top page leaves, the stack scrolls back.
    void popTopPage(bool makeCurrent);
    void closeByTap();
    void setContentWidth(double width);
    std::shared_ptr<platform::View> rootView() const;

    std::shared_ptr<platform::ScrollView> movieScrollView_;
    std::shared_ptr<ScrollPageViewController> currentPageCtrl_;
    std::vector<std::shared_ptr<ScrollPageViewController>> pageCtrlArray_;
    int pageWidth_ = 790;
    int gapBetweenPages_ = 87;
    int itemWidth_ = 877;
    platform::Point beginOffset_, destOffset_;
    bool isTouchEnabled_ = false;
    bool isExitAnimationFinished_ = true;
    bool isCanAddAnother_ = false;
};
