// One page of the stacked-page scroller: a frame with a close button around
// one child screen (a title's legacy detail page, a login page or a register
// page), shown in the page's own vertical scroll view. The scroller makes
// the page with the initialiser of its kind, sets its kind and itself as
// delegate, and shows it; the page decides how it leaves (the flight back
// into the poster thumbnail, a slide to the left, or at once) and passes on
// its child's requests to be removed. A movie page also flies in out of the
// poster thumbnail (ScrollPageViewController+Flight.cpp).
//
// Layout file "ScrollPageView": outlets insideScrollView, titleLabel,
// closeButton (action "closeButtonClicked:") and imageView1 to imageView5
// (the frame's decorations).
#pragma once

#include <memory>
#include <string>

#include "app/account/setting/ScrollPageViewDelegate.h"
#include "app/detail/LayerInfo.h"
#include "app/detail/MovieScrollViewDelegate.h"
#include "platform/ui/animation.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class DetailPageViewController;
class MovieData;
class UserLoginViewController;
class UserRegisterViewController;

class ScrollPageViewController : public platform::ViewController,
                                 public ScrollPageViewDelegate,
                                 public platform::ScrollViewDelegate,
                                 public platform::AnimationDelegate {
    PLATFORM_DECLARE_CLASS(ScrollPageViewController)
public:
    // Page kinds (nCtrlType).
    enum { kMoviePage = 0, kLoginPage = 1, kRegisterPage = 2, kRegisterPageFirstIn = 3 };
    // How the page was shown (showType), which decides how it leaves.
    enum { kShowNone = 0, kShowSlide = 1, kShowAtOnce = 2 };
    // What a finished animation completes (currentAnimationType).
    enum { kAnimationArrival = 0, kAnimationDeparture = 1, kAnimationNone = 2 };
    // The flying poster picture among the page view's subviews.
    static constexpr int64_t kFlyingImageTag = 2012;

    ScrollPageViewController();
    ~ScrollPageViewController() override;

    // A movie page framing a new legacy detail page of the title.
    static std::shared_ptr<ScrollPageViewController> initWithMovieData(const std::shared_ptr<MovieData> &movie);
    // A login page, respectively a register page, framing a new child.
    static std::shared_ptr<ScrollPageViewController> initWithLoginView();
    static std::shared_ptr<ScrollPageViewController> initWithRegisterView();

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- showing the child ----
    void showDetailPage();                 // showType 1
    void showDetailPageWithoutAnimation(); // showType 2
    void showDetailPageNormal();           // showType unchanged
    void showRegisterPage();               // showType 1
    void showRegisterPageWithoutAnimation();
    void showLoginPageWithoutAnimation();

    // ---- leaving ----
    void closeButtonClicked(const platform::Value &sender);
    void exitAnimation();
    void closeInCollection();
    void closeView();
    void close(const platform::Value &sender);
    // ScrollPageViewDelegate: a child logged the user in or registered.
    void removeLoginViewFromSuperView() override;
    void removeRegisterViewFromSuperView() override;

    // ---- what the legacy detail page uses of its frame ----
    void setContentSizeHeight(float height);
    void setScrollEnabled(bool enabled);
    void setScrollOffset(platform::Point offset);
    void hideBackgroundView(bool hidden);

    // ---- flights (ScrollPageViewController+Flight.cpp) ----
    float calculateXScaleByLayerInfo(const LayerInfo &info) const;
    float calculateYScaleByLayerInfo(const LayerInfo &info) const;
    float calculateXTranslationByLayerInfo(const LayerInfo &info);
    float calculateYTranslationByLayerInfo(const LayerInfo &info);
    platform::Rect calculateDestFrameByLayerInfo(const LayerInfo &info);
    static platform::Transform3D CATransform3DMakePerspective(platform::Point center, float z);
    static platform::Transform3D CATransform3DPerspect(const platform::Transform3D &t, platform::Point center,
                                                       float z);
    void start3DFlipAnimation();
    void animatToSmall(const std::shared_ptr<platform::View> &pageView);
    void start3DOutFlipAnimation(const std::shared_ptr<platform::View> &pageView);
    void addMovieImage(const platform::Value &pageView);
    void startZoomInAnimation();
    void startZoomOutAnimation(const std::shared_ptr<platform::View> &view);
    void animationDidStop(platform::Animation &animation, bool finished) override;

    // ---- state ----
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    int nCtrlType() const { return nCtrlType_; }
    void setNCtrlType(int t) { nCtrlType_ = t; }
    int showType() const { return showType_; }
    int currentAnimationType() const { return currentAnimationType_; }
    float lastZoomInTranslationX() const { return lastZoomInTranslationX_; }
    float lastZoomInTranslationY() const { return lastZoomInTranslationY_; }
    const std::shared_ptr<LayerInfo> &zoomInLayerInfo() const { return zoomInLayerInfo_; }
    const std::shared_ptr<LayerInfo> &zoomOutLayerInfo() const { return zoomOutLayerInfo_; }
    const std::string &movieTitle() const { return movieTitle_; }

    const std::shared_ptr<platform::ScrollView> &insideScrollView() const { return insideScrollView_; }
    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::Button> &closeButton() const { return closeButton_; }
    // Decorations 1 to 5 (nullptr outside that range).
    std::shared_ptr<platform::ImageView> imageView(int number) const;
    const std::shared_ptr<platform::View> &backgroundView() const { return backgroundView_; }
    const std::shared_ptr<DetailPageViewController> &detailPageCtrl() const { return detailPageCtrl_; }
    const std::shared_ptr<UserLoginViewController> &userLoginViewCtrl() const { return userLoginViewCtrl_; }
    const std::shared_ptr<UserRegisterViewController> &userRegisterViewCtrl() const { return userRegisterViewCtrl_; }

private:
    void showChild(const std::shared_ptr<platform::View> &childView);
    void dropChildren();
    // The end of a flight in (the card has landed).
    void finishArrival();

    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<platform::ScrollView> insideScrollView_;
    std::shared_ptr<platform::Label> titleLabel_;
    std::shared_ptr<platform::Button> closeButton_;
    std::shared_ptr<platform::ImageView> imageView1_, imageView2_, imageView3_, imageView4_, imageView5_;
    std::shared_ptr<DetailPageViewController> detailPageCtrl_;
    std::shared_ptr<UserLoginViewController> userLoginViewCtrl_;
    std::shared_ptr<UserRegisterViewController> userRegisterViewCtrl_;
    std::shared_ptr<platform::View> backgroundView_;
    std::string movieTitle_;
    int nCtrlType_ = kMoviePage;
    int showType_ = kShowNone;
    int currentAnimationType_ = kAnimationArrival;
    float lastZoomInTranslationX_ = 0, lastZoomInTranslationY_ = 0;
    std::shared_ptr<LayerInfo> zoomInLayerInfo_, zoomOutLayerInfo_;
};
