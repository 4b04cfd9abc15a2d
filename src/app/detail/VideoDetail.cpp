/*
 * Opens and closes a title's detail page with a zoom between the tapped poster and the full
 * screen. Opening works out the VIP state and start rectangle, stacks two image views over the
 * root view, then adds the page at once or when the zoom ends, while the playback request goes out
 * without waiting. Closing runs the zoom backwards with a fresh picture of the page, using the
 * rectangle, duration and image views stored by the opening. A file-level list owns each open
 * presenter until that shrink has finished.
 */
#include "app/detail/VideoDetail.h"

#include <algorithm>
#include <map>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/UILayer.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"
#include "platform/ui/layer.h"
#include "service/Player/LMDataPlayer.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(VideoDetail, platform::ViewController)

using platform::Rect;

namespace {

constexpr Rect kVideoDetailScreen{0, 0, 1024, 768};

// The presenters whose pages are open: each is held here from its opening
// until its closing animation ends, whoever else lets it go.
std::vector<std::shared_ptr<VideoDetail>> &videoDetailOpenPresenters() {
    static std::vector<std::shared_ptr<VideoDetail>> open;
    return open;
}

// The page's stand-in picture, the size of the screen: decoded at the first
// opening and kept, so later openings do not decode it again.
const std::shared_ptr<platform::Image> &videoDetailFakePicture() {
    static const std::shared_ptr<platform::Image> picture = cv_imageNamed("fake_detail");
    return picture;
}

// Looked up afresh at each call, and null when a link of the chain is missing, so callers must
// check it.
std::shared_ptr<platform::View> videoDetailRootView() {
    auto d = AppDelegate::shared();
    auto ui = d ? d->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    return root ? root->view() : nullptr;
}

} // namespace

VideoDetail::VideoDetail() {
    static const bool once = [] {
        staticClass().add("onClose", &VideoDetail::onClose);
        return true;
    }();
    (void)once;
}

std::shared_ptr<VideoDetail> VideoDetail::create() {
    // Falls through to a plain presenter when the name is not registered or the object made is of
    // another type.
    if (const platform::Class *cls = platform::Class::named("VideoDetail"))
        if (auto presenter = std::dynamic_pointer_cast<VideoDetail>(cls->create())) return presenter;
    return std::make_shared<VideoDetail>();
}

bool VideoDetail::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

unsigned VideoDetail::getMovieTypeFromeChannelTitle() const {
    static const std::map<std::string, unsigned> types = {
        {"movie", 1}, {"ph", 1},          {"dyy", 1},    {"teleplay", 2}, {"tv", 3},    {"anime", 4},
        {"documentary", 5}, {"lesson", 6}, {"vmovie", 7}, {"yule", 101},   {"video", 102}, {"mtv", 103}};
    // The match is exact and case-sensitive: "movie" gives 1, "Movie" gives 0.
    auto it = types.find(channelShortTitle_);
    return it != types.end() ? it->second : 0;
}

void VideoDetail::showVideoDetailWithMovieData(const std::shared_ptr<MovieData> &movie,
                                               const std::shared_ptr<platform::View> &sender) {
    if (!movie) return;
    movie_ = movie;
    // The presenter must already be owned by a shared_ptr, as one from create() is.
    auto self = std::static_pointer_cast<VideoDetail>(shared_from_this());
    // The flag keeps a presenter that shows a second title before closing from being listed twice.
    if (!held_) {
        videoDetailOpenPresenters().push_back(self);
        held_ = true;
    }
    animationDuration_ = 0.3;
    // Sources 3, 8 and 9 count as VIP whatever the pay type, 1 and 6 only with pay type 1.
    // Otherwise the flag keeps its earlier value, including one set by the caller.
    if (source_ == 3 || source_ == 8 || source_ == 9 || ((source_ == 1 || source_ == 6) && movie->payType() == 1))
        isVIPMovie_ = true;
    detailVC_ = DetailPlayerViewController::initWithMovieData(movie, isVIPMovie_ ? 1 : 0);
    detailVC_->setVideoDetailWillDismissDelegate(self);
    auto rootView = videoDetailRootView();
    sourceView_ = sender;
    // The sender's frame (not its bounds) taken from the sender's own space
    // into the root view's: the sources' corrections below are measured so.
    startRect_ = sender && rootView ? sender->convertRectTo(sender->frame(), rootView.get()) : Rect{};
    movieType_ = static_cast<unsigned>(movie->movieType());
    if (source_ == 6 && movieType_ == 3) {
        detailVC_->setIsFromHistory(true);
        detailVC_->setSubIDForHistory(subIDForHistory_);
    }
    static const std::map<unsigned, platform::Point> corrections = {
        {1, {8, 6}}, {2, {14, 7}}, {3, {14, 7}}, {4, {7, 7}}, {5, {19, 5}}, {8, {20, 13}}, {9, {148, 13}}};
    // A sender at (100, 200) directly in the root view converts to (200, 400), since its origin is
    // counted twice; source 1 then takes off (8, 6), giving (192, 394). Sources not in the table
    // are left as converted.
    if (auto it = corrections.find(source_); it != corrections.end()) {
        startRect_.origin.x -= it->second.x;
        startRect_.origin.y -= it->second.y;
    }
    sourceImageView_ = std::make_shared<platform::ImageView>(startRect_);
    // A sender that is not an image view leaves this picture empty, and the zoom still runs.
    if (auto poster = std::dynamic_pointer_cast<platform::ImageView>(sender)) sourceImageView_->setImage(poster->image());
    fakeBackgroundImageView_ = std::make_shared<platform::ImageView>(startRect_);
    backgroundView_ = std::make_shared<platform::View>(kVideoDetailScreen);
    backgroundView_->setBackgroundColor(platform::Color::clearColor());
    backgroundView_->addSubview(fakeBackgroundImageView_);
    backgroundView_->addSubview(sourceImageView_);
    if (rootView) rootView->addSubview(backgroundView_);
    fakeBackgroundImageView_->setImage(videoDetailFakePicture());
    // Type 101 from source 5, for example, opens at once, while type 1 from the same source zooms.
    const bool atOnce = source_ == 4 || source_ == 6 || source_ == 7 || movie->movieType() > 100;
    if (atOnce) {
        addPageView();
    } else {
        const bool newSystem = platform::floatValue(platform::Device::current().systemVersion()) >= 7.0f;
        auto sourceImage = sourceImageView_, fake = fakeBackgroundImageView_;
        platform::View::animateWithDuration(
            animationDuration_,
            [sourceImage, fake, newSystem] {
                sourceImage->setAlpha(0);
                sourceImage->setFrame(kVideoDetailScreen);
                fake->setFrame(newSystem ? kVideoDetailScreen : Rect{0, -20, 1024, 768});
            },
            [self](bool) {
                // Only made transparent, not removed: closing shows the same view again for the
                // shrink.
                if (self->backgroundView_) self->backgroundView_->setAlpha(0);
                self->addPageView();
            });
    }
    auto data = std::make_shared<LMDataPlayer>();
    // True only when the page was added without a zoom.
    data->setFullScreenInitialized(atOnce);
    data->setPlayType(0);
    data->setSmallWindowEnabled(true);
    const auto &info = data->playVodInfo();
    info->setMovieID(static_cast<uint32_t>(movie->movieId()));
    info->setMovieType(static_cast<uint32_t>(movie->movieType()));
    info->setEpisodeIndex(0);
    info->setDetailURL(movie->detailUrl());
    info->setTitle(movie->name());
    info->setBreif(movie->breif());
    info->setPostURL(movie->thumbnailPath());
    data->setPlayHistoryEnabled(true);
    data->setLazyLoaded(true);
    detailVC_->setPlayerData(data);
    LMPlayerControlHelper::playWithData(data, detailVC_);
}

void VideoDetail::addPageView() {
    auto rootView = videoDetailRootView();
    if (!detailVC_ || !rootView) return;
    rootView->addSubview(detailVC_->view());
}

void VideoDetail::removeVideoDetailPage() {
    if (!detailVC_) return;
    auto self = std::static_pointer_cast<VideoDetail>(shared_from_this());
    const auto &pageView = detailVC_->view();
    const Rect frame = pageView->frame();
    // The picture is drawn while the page's view is still in place, and must be fetched before the
    // context ends.
    platform::beginImageContext(frame.size);
    if (auto *ctx = platform::currentContext()) pageView->layer().renderInContext(*ctx);
    if (fakeBackgroundImageView_) fakeBackgroundImageView_->setImage(platform::imageFromCurrentImageContext());
    platform::endImageContext();
    // The background takes over before the page's view is removed, so the picture stands where the
    // page was.
    if (backgroundView_) backgroundView_->setAlpha(1);
    pageView->removeFromSuperview();
    auto fake = fakeBackgroundImageView_, sourceImage = sourceImageView_;
    const Rect to = startRect_;
    platform::View::animateWithDuration(
        animationDuration_,
        [fake, sourceImage, to] {
            if (fake) fake->setFrame(to);
            if (sourceImage) {
                sourceImage->setFrame(to);
                sourceImage->setAlpha(1);
            }
        },
        [self](bool) {
            // The page is kept until the shrink ends, so page() still returns it during the
            // animation.
            self->detailVC_.reset();
            if (self->backgroundView_) self->backgroundView_->removeFromSuperview();
            auto &open = videoDetailOpenPresenters();
            // The block's own self still owns the presenter after the list lets it go, so the
            // write to held_ below is valid.
            open.erase(std::remove(open.begin(), open.end(), self), open.end());
            self->held_ = false;
        });
}

void VideoDetail::onClose() {
    // Goes through the page's own back action rather than calling removeVideoDetailPage directly;
    // does nothing when no page is open.
    if (detailVC_) detailVC_->backButtonClick(platform::Value());
}
