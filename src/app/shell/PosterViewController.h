// The launch poster: the window's first screen. It shows the loading
// picture (with its animated GIF) or, without one, "Default-Landscape" with
// the white loading animation; over it the launch advertisement the logic
// hands over, whose tap opens it as a web page, an external address or a
// video. When the poster ends it initialises the root controller and asks
// the UI layer to switch to it, once per process. A second instance serves
// as the re-activation poster of the badge-ticker work.
//
// Advertisement pictures carry a deletion time (milliseconds since 1970,
// 64-bit) in the user default "LUMO_ADS_INDEX_KEY"; a picture whose time
// has passed, or that has none, is deleted when it loads and shown no more.
// Showings are counted per day ("MM-dd") in "LUMO_ADS_SHOW_COUNTS_INDEX_KEY".
// Main thread, except requestLaunchAds' request, made on a global queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"

class CVWebViewController;

// A launch advertisement: a movie record read from the logic's 15 positions.
class LaunchAdInfo : public MovieData {
    PLATFORM_DECLARE_CLASS(LaunchAdInfo)
public:
    // nullptr unless the array has the 15 positions.
    static std::shared_ptr<LaunchAdInfo> fromArray(const platform::Value &array);
};

inline constexpr const char *kLaunchAdsIndexKey = "LUMO_ADS_INDEX_KEY";
inline constexpr const char *kLaunchAdsShowCountsKey = "LUMO_ADS_SHOW_COUNTS_INDEX_KEY";
inline constexpr const char *kLaunchAdsRequestOwner = "REQUEST_LAUNCH_ADS_TAG";

class PosterViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(PosterViewController)
public:
    // The controller of the layout file "PosterViewController", registered
    // for the logic's two answers.
    static std::shared_ptr<PosterViewController> create();
    PosterViewController();
    ~PosterViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;

    // ---- answers ----
    void rspStartPosterLoading(const platform::Value &arg);
    void rspGotLaunchPosterAds(const platform::Value &array);

    // ---- the end ----
    void delayEndShowingPoster(const platform::Value &animated);
    void endShowingPoster(const platform::Value &animated);
    // Whether a poster handed over to the root controller in this process.
    static bool ended();

    // ---- the advertisement ----
    platform::ImagePtr loadLaunchAds(const platform::Value &array);
    void tapOnLaunchAdPoster(const platform::Value &recognizer);
    void reportLaunchAds(int32_t kind); // 1 show, 0 click
    void reportLaunchAdsWhenShowEnd(const platform::Value &ignored);
    void presentModalViewController(const std::shared_ptr<platform::ViewController> &vc, bool animated) override;
    void dismissModalViewControllerAnimated(bool animated) override;

    // ---- re-activation ----
    void requestLaunchAds();
    bool canShowBigPoster(bool ignored);
    bool isBeyondLastLaunchAdsTime() const;

    // ---- state ----
    const std::shared_ptr<LaunchAdInfo> &launchAdInfo() const { return launchAdInfo_; }
    const std::shared_ptr<CVWebViewController> &launchAdCtrl() const { return launchAdCtrl_; }
    bool hasGotRealAds() const { return hasGotRealAds_; }
    void setHasGotRealAds(bool b) { hasGotRealAds_ = b; }
    int32_t holdSeconds() const { return holdSeconds_; }
    void setHoldSeconds(int32_t s) { holdSeconds_ = s; }
    bool launchAdShowing() const { return launchAdShowing_; }
    void setLaunchAdShowing(bool b) { launchAdShowing_ = b; }
    bool isEndShowingPoster() const { return endShowingPoster_; }
    void setEndShowingPoster(bool b) { endShowingPoster_ = b; }
    bool showLoadingPosterWhenActivieApp() const { return showLoadingPosterWhenActivieApp_; }
    void setShowLoadingPosterWhenActivieApp(bool b) { showLoadingPosterWhenActivieApp_ = b; }
    bool fetchedAdsWhenForground() const { return fetchedAdsWhenForground_; }
    void setFetchedAdsWhenForground(bool b) { fetchedAdsWhenForground_ = b; }
    const platform::Dictionary &adsDictionary() const { return adsDictionary_; }
    const platform::Dictionary &adsShowCountsDictionary() const { return adsShowCountsDictionary_; }
    int32_t adsCurrentShowCounts() const { return adsCurrentShowCounts_; }

    const std::shared_ptr<platform::ImageView> &ivPoster() const { return ivPoster_; }
    const std::shared_ptr<platform::ImageView> &ivLoadingAni() const { return ivLoadingAni_; }
    // The animation placed instead of ivLoadingAni, or the loading GIF.
    const std::shared_ptr<platform::View> &loadingAnimation() const { return loadingAnimation_; }

    // The time since the reference date (1 January 2001) now.
    static double timeIntervalSinceReferenceDate();

private:
    void addTapRecognizer();
    std::shared_ptr<platform::ImageView> ivPoster_, ivLoadingAni_;
    std::shared_ptr<platform::View> loadingAnimation_;
    std::shared_ptr<platform::TapGestureRecognizer> tap_;
    std::shared_ptr<LaunchAdInfo> launchAdInfo_;
    std::shared_ptr<CVWebViewController> launchAdCtrl_;
    bool hasGotRealAds_ = false;
    bool launchAdShowing_ = false;
    bool endShowingPoster_ = false;
    int32_t holdSeconds_ = 0;
    bool showLoadingPosterWhenActivieApp_ = false;
    bool fetchedAdsWhenForground_ = false;
    platform::Dictionary adsDictionary_;
    platform::Dictionary adsShowCountsDictionary_;
    int32_t adsCurrentShowCounts_ = 0;
};
