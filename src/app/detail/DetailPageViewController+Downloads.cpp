// The title page's download button: the flip to the download chooser for a
// title of several episodes, the definition panel and the download of a
// single title at a level, with the poster copy that flies to the corner.
#include <cmath>
#include <cstdio>

#include "app/detail/DetailPageViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/shell/CVAlertViewManager.h"
#include "app/shell/LMPopPanalController.h"
#include "app/shell/LMPopPanalUtility.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/UIImage+CVUI.h"

using platform::Point;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

constexpr const char *kFlipId = "startFlipAnimation";
constexpr const char *kCurveId = "startCurveAnimation";
// Shared by the definition panel's appearing and disappearing.
constexpr double kPanelDuration = 0.2;
// Shorter than the 0.8 seconds of the flight, so the copy vanishes just before it reaches the end
// point.
constexpr double kHideCopyDelay = 0.7;
// Given in the coordinates of the page's view, to which the flying copy is added.
constexpr Point kFlyEnd{870, 700};

// Expects a count of zero or more: a negative number would turn into a huge unsigned one.
uint64_t sizeBytes(const Value &v) { return static_cast<uint64_t>(v.intValue()); }

// Reads the name that the start methods store under "id". The delegate methods tell the flip from
// the flight by it; an animation without a text there gives an empty name and matches neither.
std::string animationId(platform::Animation &animation) {
    const Value id = animation.valueForKey("id");
    return id.isString() ? id.stringValue() : std::string();
}

} // namespace

// Level 0 and an unknown level both give an empty caption, but only the unknown one is written to
// the error output.
std::string DetailPageViewController::displayLevelName(int level) {
    switch (level) {
    case 0: return "";
    case 1: return "流畅";
    case 2: return "标清";
    case 3: return "高清";
    case 4: return "全高清";
    default:
        std::fputs("Error in display level\n", stderr);
        return "";
    }
}

// ---- the download button ----

void DetailPageViewController::downloadButtonClick(const Value &) {
    // The network and region checks come first, before the page's state or views are touched, and
    // they hold for both kinds of title.
    if (networkNotReachable_) {
        showNoNetworkAlert();
        return;
    }
    if (cv_protoCallGet(Selector("getIsAboardIp:")).boolValue()) {
        CVAlertViewManager::sharedAlertViewManager()->showAlertView("本视频仅限中国大陆范围下载");
        return;
    }
    // A title of several episodes goes to the chooser. All its values are set here, but its view
    // joins the page only when the flip has ended, in animationDidStop through
    // addDownloadController.
    if (chooserShown()) {
        if (!downloadController_) return;
        downloadController_->setDisplayType(displayType_);
        // Takes the row count worked out for the play chooser, so both show the same number of
        // rows; 0 when there is no play chooser.
        downloadController_->setMaxRowCount(playController_ ? playController_->maxRowCount() : 0);
        downloadController_->setMovieTitle(movieTitle_);
        downloadController_->setMovieId(movieId_);
        downloadController_->setUpdateEpisodeCount(episodeCount_);
        downloadController_->setAdvanceEpisodeCount(advanceEpisodeCount_);
        downloadController_->setDownloadViewDelegate(shared_from_this());
        auto &chooserView = downloadController_->view();
        Rect f = chooserView->frame();
        f.origin = {-12, -7};
        chooserView->setFrame(f);
        downloadController_->setPosterImage(posterImageView ? posterImageView->image() : nullptr);
        if (auto p = parent_.lock()) {
            // Brings the page to its top and locks scrolling while the chooser is up;
            // downloadViewDismiss unlocks it.
            p->setScrollOffset({0, 0});
            p->setScrollEnabled(false);
        }
        // The flip turns the view two levels above the page's own when there is one, so that the
        // surroundings turn along with it; otherwise the page's view turns alone.
        auto above = view()->superview() ? view()->superview()->superview() : nullptr;
        startFlipAnimation(shared_from_this(), 0.15f, above ? above : view());
        if (advanceController_) advanceController_->setMovieId(movieId_);
        return;
    }
    auto episode = getEpisodeDataAtIndex(0);
    // The mark sits on the cached record and is set by downloadMovieOnDisplayLevel once a task is
    // added, so a second click stops here.
    if (episode && episode->downloaded()) {
        LMPopPanalController::defautPopPanalWithMessage("下载任务已存在！", parentView());
        return;
    }
    // Keeps only the levels below 3: of 1, 2, 3 and 4 there remain 1 and 2. The member itself is
    // replaced because the panel's segments are matched to it by position.
    if (onlySupportDownloadLevel2()) {
        platform::Array kept;
        for (const Value &level : displayLevelArray_)
            if (level.intValue() < 3) kept.push_back(level);
        displayLevelArray_ = kept;
    }
    // Without an episode record (the episodes have not arrived) there is
    // nothing to download.
    if (displayLevelArray_.empty() || !episode) {
        LMPopPanalController::defautPopPanalWithMessage("下载失败！", parentView());
    } else if (displayLevelArray_.size() == 1) {
        // With a single level there is nothing to choose, so the download starts without the
        // panel.
        downloadMovieOnDisplayLevel(static_cast<int>(displayLevelArray_[0].intValue()));
    } else {
        addDisplayLevelPannel();
    }
}

// Turns the view half round its vertical axis. The delegate has to be this page, whose
// animationDidStart and animationDidStop do the real change of content.
void DetailPageViewController::startFlipAnimation(const platform::ObjectPtr &delegate, float duration,
                                                  const platform::ViewPtr &v) {
    auto flip = std::make_shared<platform::BasicAnimation>("transform");
    flip->setToValue(platform::Transform3D::rotation(static_cast<platform::CGFloat>(M_PI), 0, 1, 0));
    flip->setDuration(duration);
    flip->setDelegate(delegate);
    flip->setValue("id", Value(kFlipId));
    v->layer().addAnimation(flip, kFlipId);
}

// Runs at the end of the flip. The episodes are reloaded before a part is shown, so that the part
// is drawn from the values set in downloadButtonClick. For display type 2 the pair -1, -1 names no
// particular month.
void DetailPageViewController::addDownloadController() {
    if (!downloadController_) return;
    auto &chooserView = downloadController_->view();
    view()->addSubview(chooserView);
    downloadController_->reloadCurrentEpisodes();
    if (displayType_ == 2) downloadController_->showEpisodesAtYear_Month(-1, -1);
    else downloadController_->showEpisodesAtIndex(0);
    for (const auto &sub : chooserView->subviews()) sub->setHidden(false);
}

// Undoes the flip's changes: the chooser leaves the page, the hidden views return and scrolling
// works again.
void DetailPageViewController::downloadViewDismiss() {
    // The loaded check avoids building the chooser's view merely to remove it.
    if (downloadController_ && downloadController_->isViewLoaded()) downloadController_->view()->removeFromSuperview();
    // Only views that were visible before the flip are in this list, so one that was already
    // hidden stays hidden. The references are weak, and a view that has gone is skipped.
    for (const auto &weak : flipHidden_)
        if (auto v = weak.lock()) v->setHidden(false);
    flipHidden_.clear();
    if (auto p = parent_.lock()) p->setScrollEnabled(true);
}

// ---- the definition panel ----

void DetailPageViewController::addDisplayLevelPannel() {
    // Builds one segment for each level on offer and lets the panel grow out of the download
    // button.
    auto panel = std::make_shared<CVSegmentedControl>(Rect{0, 0, 200, 32});
    panel->setBackgroundColor(platform::Color::clearColor());
    panel->setTitleColor(platform::Color::rgba(1, 1, 1, 1));
    panel->setSelectedTitleColor(platform::Color::rgba(0.345f, 0.345f, 0.345f, 1));
    panel->setSegmentWidth(65);
    panel->setFontSize(16);
    panel->setArrowGap(15);
    panel->setMaxVisibleSegmnetNumber(4);
    panel->setAnimatedSlided(false);
    panel->setNumberOfSegments(static_cast<int>(displayLevelArray_.size()));
    // Segment i stands for entry i of displayLevelArray_. onDisplayLevelValueChanged depends on
    // this, so the array must not be reordered while the panel is up.
    for (size_t i = 0; i < displayLevelArray_.size(); ++i)
        panel->setImage(nullptr, cv_imageNamed("detail_display_level_selected"),
                        displayLevelName(static_cast<int>(displayLevelArray_[i].intValue())), static_cast<unsigned>(i));
    auto background = std::make_shared<platform::ImageView>(panel->bounds());
    background->setImage(cv_imageNamed("detail_display_level_background"));
    panel->addSubview(background);
    // The background was added after the panel's own content and would cover it if it were not
    // sent back.
    panel->sendSubviewToBack(background.get());
    panel->addTarget(shared_from_this(), Selector("onDisplayLevelValueChanged:"), platform::kControlEventValueChanged);
    panel->requestLayout();
    // Kept so that the choice can be read from the panel and the panel faded out once a download
    // is added.
    tabbar_ = panel;
    if (!downloadButton || !downloadButton->superview()) return;
    downloadButton->superview()->addSubview(panel);
    panel->setAlpha(0);
    panel->setCenter(downloadButton->center());
    // Starts at a tenth of the width on the button's centre; the animation below widens it to full
    // size.
    panel->setTransform(platform::AffineTransform::scale(0.1f, 1));
    // Lines up the right edges of panel and button: with a panel 200 wide and a button 60 wide dx
    // is -70, so the panel ends 100 - 70 = 30 right of the button's centre, where the button ends
    // too.
    const platform::CGFloat dx = (downloadButton->bounds().size.width - panel->bounds().size.width) / 2;
    platform::View::animateWithDuration(
        kPanelDuration, 0, platform::kViewAnimationOptionCurveEaseIn,
        [panel, dx] {
            panel->setAlpha(1);
            panel->setTransform(platform::AffineTransform::translation(dx, 0));
        },
        nullptr);
}

void DetailPageViewController::onDisplayLevelValueChanged(const Value &) {
    if (!tabbar_) return;
    const int index = tabbar_->selectedSegmentIndex();
    // Rejects a missing selection and an index beyond the levels before the array is read.
    if (index < 0 || static_cast<size_t>(index) >= displayLevelArray_.size()) return;
    downloadMovieOnDisplayLevel(static_cast<int>(displayLevelArray_[static_cast<size_t>(index)].intValue()));
}

// ---- download at a level ----

void DetailPageViewController::downloadMovieOnDisplayLevel(int level) {
    // Reached from the button as well as from the panel, so the record and its downloaded mark are
    // checked here once more: the panel may still be open after a download was added.
    auto episode = getEpisodeDataAtIndex(0);
    if (!episode) {
        LMPopPanalController::defautPopPanalWithMessage("下载失败！", parentView());
        return;
    }
    if (episode->downloaded()) {
        LMPopPanalController::defautPopPanalWithMessage("下载任务已存在！", parentView());
        return;
    }
    const Value sizes = getEpisodeDownloadSize_displayLevel(episode, level);
    const uint64_t total = sizeBytes(sizes.at(0)), tasked = sizeBytes(sizes.at(1));
    const uint64_t freeSpace = sizeBytes(cv_protoCallGet(Selector("getRemainSpaceSize:")));
    // The sizes are unsigned, so the comparison comes before the subtraction: 500 in total with
    // 200 tasked needs 300, and 500 with 700 tasked needs 0 instead of a huge number.
    const uint64_t needed = total > tasked ? total - tasked : 0;
    if (needed > freeSpace) {
        CVCommonKits::MessageBox(platform::format("下载需要%@空间，剩余空间只有%@，不能进行下载。",
                                                  {Value(cv_stringWithFileSize(total)),
                                                   Value(cv_stringWithFileSize(freeSpace))}));
        return;
    }
    // Gives back the episodes that could not be added; an empty result means success.
    const auto failed = downloadMovieEpisodes({episode});
    if (!failed.empty()) {
        CVCommonKits::MessageBox(std::string("下载任务添加失败！"));
    } else {
        const Rect b = downloadButton ? downloadButton->frame() : Rect{};
        // The poster copy starts at a fixed distance from the button's origin, 50 by 70 in size.
        // Without a button it starts from 185, 186.
        auto copy = genImageView(posterImageView ? posterImageView->image() : nullptr,
                                 {b.origin.x + 185, b.origin.y + 186, 50, 70});
        // The tag is how hideImage and animationDidStop find the copy again; no pointer to it is
        // kept.
        copy->setTag(kFlyingPosterTag);
        view()->addSubview(copy);
        startCurveAnimation(kFlyEnd, shared_from_this(), 0.8f, copy);
        platform::ViewPtr holder = view();
        // The flight leaves the page's bounds, so the page's view and up to three views above it
        // stop clipping; otherwise the copy would be cut off at their edges.
        for (int i = 0; i < 4 && holder; ++i, holder = holder->superview()) holder->setClipsToBounds(false);
        // The record is the cached one, so later calls of getEpisodeDataAtIndex(0) see the mark
        // without asking the download module.
        episode->setDownloaded(true);
        platform::performAfterDelay(shared_from_this(), Selector("hideImage"), Value(), kHideCopyDelay);
        if (tabbar_) {
            auto panel = tabbar_;
            const platform::CGFloat dx =
                downloadButton ? (downloadButton->bounds().size.width - panel->bounds().size.width) / 2 : 0;
            // Runs the panel's entrance backwards. The panel is left in place, fully transparent
            // and a tenth as wide.
            platform::View::animateWithDuration(
                kPanelDuration, 0, platform::kViewAnimationOptionCurveEaseInOut,
                [panel, dx] {
                    panel->setAlpha(0);
                    panel->setTransform(platform::AffineTransform::translation(dx, 0).scaled(0.1f, 1));
                },
                nullptr);
        }
    }
    // Reported whether or not the task could be added; the returns above, such as the one for too
    // little space, send no report.
    reportClick(Value(), "single_episode_download_button");
}

std::shared_ptr<platform::ImageView> DetailPageViewController::genImageView(const platform::ImagePtr &image,
                                                                            Rect frame) {
    auto v = std::make_shared<platform::ImageView>(frame);
    v->setImage(image);
    return v;
}

// Moves a view along an arc. The control point lies halfway across at height 0, which pulls the
// path upwards: from x 270 to x 870 it is at 300 + 270 = 570.
void DetailPageViewController::startCurveAnimation(Point end, const platform::ObjectPtr &delegate, float duration,
                                                   const platform::ViewPtr &v) {
    const Point start = v->center();
    platform::Path path;
    path.moveTo(start);
    path.quadCurveTo({std::trunc((end.x - start.x) / 2) + start.x, 0}, end);
    auto curve = std::make_shared<platform::KeyframeAnimation>("position");
    curve->setPath(path);
    curve->setDuration(duration);
    curve->setDelegate(delegate);
    // Together with the forward fill this holds the view at the end point; otherwise it would jump
    // back to its start until animationDidStop removes it.
    curve->setRemovedOnCompletion(false);
    curve->setFillMode(platform::FillMode::Forwards);
    curve->setValue("id", Value(kCurveId));
    v->layer().addAnimation(curve, kCurveId);
}

// Hides the copy but leaves it in the page, as the flight is still running; animationDidStop takes
// it out.
void DetailPageViewController::hideImage() {
    for (const auto &sub : view()->subviews())
        if (sub->tag() == kFlyingPosterTag) sub->setHidden(true);
}

// Empties the page for the flip. Visible subviews are noted before they are hidden, and the old
// list is cleared first so that nothing from an earlier flip is brought back.
void DetailPageViewController::animationDidStart(platform::Animation &animation) {
    if (animationId(animation) != kFlipId) return;
    flipHidden_.clear();
    for (const auto &sub : view()->subviews()) {
        if (!sub->isHidden()) flipHidden_.push_back(sub);
        sub->setHidden(true);
    }
}

// After a flip the chooser is put in whether or not the animation finished. After a flight the
// copy is always removed, but the advice and the new button picture need a finished one.
void DetailPageViewController::animationDidStop(platform::Animation &animation, bool finished) {
    const std::string id = animationId(animation);
    if (id == kFlipId) {
        addDownloadController();
    } else if (id == kCurveId) {
        // Works on a copy of the list, since removing a subview changes the page's own list during
        // the walk.
        const std::vector<platform::ViewPtr> subs = view()->subviews();
        for (const auto &sub : subs)
            if (sub->tag() == kFlyingPosterTag) {
                sub->setHidden(true);
                sub->removeFromSuperview();
            }
        if (finished) {
            if (LMPopPanalUtility::isNeedToShowDownloadSuccessPopPanal())
                LMPopPanalController::showNetAdvicePopPanalWithDelegate(shared_from_this());
            if (downloadButton)
                downloadButton->setImage(cv_imageNamed("detail_download_highlighted"), platform::kControlStateNormal);
        }
    }
}

// Only ever sets the downloaded picture; a title without a download keeps the picture it has.
void DetailPageViewController::setDownloadButtonStatus() {
    auto episode = getEpisodeDataAtIndex(0);
    if (episode && episode->downloaded() && downloadButton)
        downloadButton->setImage(cv_imageNamed("detail_download_highlighted"), platform::kControlStateNormal);
}
