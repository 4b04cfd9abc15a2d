// The channel page's grid (cells, posters, taps, pull-to-refresh and
// load-more), its seen marks, the VIP channel's login gate and its reports.
#include "app/browse/ChannelViewController.h"

#include <cinttypes>

#include "app/detail/VideoDetail.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVDataPump/CVDataPumpProto.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/date.h"
#include "platform/foundation/log.h"
#include "platform/foundation/perform.h"
#include "platform/ui/navigation_controller.h"
#include "service/TugRefresh/UIScrollView+GifPullToRefresh.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIView+x.h"

using platform::Array;
using platform::Selector;
using platform::Value;

namespace {

constexpr int kChannelGridLogModule = 4;
// Cell drawing, taps and poster answers turn a grid position into a list index as row * 5 +
// column, so row 2, column 3 is title 13. The column count given to the grid has to stay this same
// constant, or positions would point at the wrong titles.
constexpr int64_t kChannelGridColumns = 5;
// The cells' parts by tag.
constexpr int64_t kCellPoster = 65536, kCellCorner = 65537, kCellTagBackground = 65538, kCellTagText = 65539,
                  kCellName = 65540, kCellBrief = 65541, kCellScore = 65542, kCellUnused = 65543,
                  kCellSeenPortrait = 65545;

struct ChannelGridImages {
    platform::ImagePtr landscape, portrait, corner1080p, corner720p, cornerTrailer, cornerCharge, cornerVip;
};

// Loaded once, shared by every channel page.
const ChannelGridImages &channelGridImages() {
    // The function-local static is built on the first call. Each later call hands out the same
    // image pointers, which the cell code relies on when it compares a poster with the placeholder
    // by pointer.
    static const ChannelGridImages images = [] {
        ChannelGridImages i;
        i.landscape = platform::Image::named("default_movie_image_144x108.jpg");
        i.portrait = platform::Image::named("default_movie_image_125x175.jpg");
        i.corner1080p = platform::Image::named("movie_poster_corner_1080p");
        i.corner720p = platform::Image::named("movie_poster_corner_720p");
        i.cornerTrailer = platform::Image::named("movie_poster_corner_trailer");
        i.cornerCharge = platform::Image::named("movie_poster_corner_charge");
        i.cornerVip = platform::Image::named("vip_movie_type");
        return i;
    }();
    return images;
}

// A tag that is absent from the cell, or belongs to something other than a label, is skipped
// silently, so the portrait and landscape layouts can share these helpers.
void setChannelCellText(const platform::ViewPtr &cell, int64_t tag, const std::string &text) {
    if (auto label = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(tag))) label->setText(text);
}

void setChannelCellHidden(const platform::ViewPtr &cell, int64_t tag, bool hidden) {
    if (auto v = cell->viewWithTag(tag)) v->setHidden(hidden);
}

bool channelTextEndsWith(const std::string &text, const std::string &end) {
    // The length test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the ending. For "a.xml" and ".xml" the comparison starts at position 1.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string channelText(const LMString &s) { return s.value_or(std::string()); }

} // namespace

// Returns null outside the list, which callers use for the empty places in the last row: with 12
// titles, row 2 has titles at columns 0 and 1, and column 2 gives index 12 and so null.
std::shared_ptr<ChannelMovieData> ChannelViewController::movieAt(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(movieDataArray_.size())) return nullptr;
    return movieDataArray_[static_cast<size_t>(index)];
}

platform::ImagePtr ChannelViewController::placeholderPoster() const {
    return channelType_ == 4 ? channelGridImages().landscape : channelGridImages().portrait;
}

// ---- geometry ----

int64_t ChannelViewController::numberCellsInGridView(platform::TableView &) {
    return static_cast<int64_t>(movieDataArray_.size());
}
int64_t ChannelViewController::numberColumnsOfRowInGridView(platform::TableView &) { return kChannelGridColumns; }
platform::CGFloat ChannelViewController::gapBetweenRowsInGridView(platform::TableView &) {
    return channelType_ == 4 ? 10 : 12;
}
// Size and column gap belong together: five cells and four gaps take 5 * 174 + 4 * 23 = 962 across
// for type 4, and 5 * 182 + 4 * 12 = 958 for the others. Change one with the other in mind.
platform::Size ChannelViewController::cellSizeInGridView(platform::TableView &) {
    return channelType_ == 4 ? platform::Size{174, 190} : platform::Size{182, 274};
}
platform::CGFloat ChannelViewController::gapBetweenColsInGridView(platform::TableView &) {
    return channelType_ == 4 ? 23 : 12;
}
platform::CGFloat ChannelViewController::alignLeftInGridView(platform::TableView &) { return 0; }

// ---- cells ----

platform::ViewPtr ChannelViewController::gridView_cellForRow_columns_reused(platform::TableView &grid, int64_t row,
                                                                           int64_t column,
                                                                           const platform::ViewPtr &reused) {
    CVLM_logDebug(kChannelGridLogModule, "current tag is : %d", static_cast<int>(grid.tag()));
    const int64_t index = row * kChannelGridColumns + column;
    const bool landscape = channelType_ == 4;
    platform::ViewPtr cell = reused;
    if (!cell) cell = viewWithNib(landscape ? "ChannelMovieType1Cell" : "ChannelMovieType0Cell", nullptr);
    // When the nib gives no cell, the grid still receives an empty view of the right size rather
    // than null.
    if (!cell) return std::make_shared<platform::View>(platform::Rect{{0, 0}, cellSizeInGridView(grid)});
    const platform::ImagePtr placeholder = placeholderPoster();
    auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kCellPoster));
    // This has to be read before the reset below, which puts the placeholder in and would make the
    // answer true for every cell. It decides later whether the poster fades in or simply appears.
    const bool showedPlaceholder = poster && placeholder && poster->image() == placeholder;
    // Reset completely: nothing of an earlier title stays.
    if (poster) {
        poster->setImage(placeholder);
        // A reused cell may still carry the 0.1 alpha that starts a fade, so full opacity is
        // restored here.
        poster->setAlpha(1);
    }
    if (landscape) {
        setChannelCellText(cell, kCellBrief, "");
        // In the landscape cell this tag holds the seen mark, which is shown again further down if
        // the title is seen. The portrait cell keeps it hidden and uses kCellSeenPortrait instead.
        setChannelCellHidden(cell, kCellUnused, true);
    } else {
        for (int64_t tag : {kCellName, kCellBrief, kCellScore}) setChannelCellText(cell, tag, "");
        // The tag label is only hidden, not emptied, because its text is written again each time
        // it is shown.
        for (int64_t tag : {kCellTagBackground, kCellTagText, kCellUnused, kCellSeenPortrait, kCellCorner})
            setChannelCellHidden(cell, tag, true);
        if (auto corner = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kCellCorner)))
            corner->setImage(nullptr);
    }
    auto t = movieAt(index);
    // A position past the end of the list keeps the reset look: placeholder, empty texts and
    // hidden marks.
    if (!t) return cell;

    // The poster.
    if (channelText(t->thumbnailPath()).empty()) {
        // With no local file yet, the placeholder stays and the poster is requested, with the
        // grid's tag passed as the page index. The answer reaches rspChannelPoster, which stores
        // the path and reloads the cell, so the next pass takes the other branch.
        requestThumbnailForMovie_pageIndex(t, static_cast<int32_t>(grid.tag()));
    } else {
        // The image is read from disk once and kept on the title, so redrawing does not load it
        // again. If the file cannot be read, the image stays null, the placeholder remains and the
        // next draw tries again.
        if (!t->thumbnailImage()) t->setThumbnailImage(platform::Image::withContentsOfFile(channelText(t->thumbnailPath())));
        if (t->thumbnailImage() && poster) {
            poster->setImage(t->thumbnailImage());
            // Only a cell that was showing the placeholder fades in. One that already had a poster
            // gets the new one at once, so scrolling and reloads do not flicker.
            if (showedPlaceholder) {
                poster->setAlpha(0.1f);
                platform::View::animateWithDuration(landscape ? 2.0 : 1.0, [poster] { poster->setAlpha(1.0f); });
            }
        }
    }
    if (landscape) {
        setChannelCellText(cell, kCellBrief, channelText(t->name()));
        setChannelCellHidden(cell, kCellUnused, !t->seen());
        return cell;
    }
    setChannelCellText(cell, kCellName, channelText(t->name()));
    setChannelCellText(cell, kCellBrief, channelText(t->breif()));
    // The corner mark: the first rule that applies.
    const std::string version = channelText(t->versionInfo());
    platform::ImagePtr mark;
    const ChannelGridImages &images = channelGridImages();
    // Order matters here: a trailer keeps its own mark even when payType is 1, and a 720p title
    // with payType 1 gets the VIP mark, not the 720p one. With no match, mark stays null and the
    // corner stays hidden.
    if (version == "预告片") mark = images.cornerTrailer;
    else if (t->payType() == 1) mark = images.cornerVip;
    else if (version == "720p" || version == "720P") mark = images.corner720p;
    else if (version == "1080p" || version == "1080P") mark = images.corner1080p;
    else if (version == "付费") mark = images.cornerCharge;
    if (mark) {
        if (auto corner = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kCellCorner))) {
            corner->setImage(mark);
            corner->setHidden(false);
        }
    }
    const std::string tagText = channelText(t->versionTag());
    if (!tagText.empty()) {
        setChannelCellText(cell, kCellTagText, tagText);
        setChannelCellHidden(cell, kCellTagText, false);
        setChannelCellHidden(cell, kCellTagBackground, false);
    }
    char score[32] = "";
    // A score of zero or less leaves the text empty instead of showing "0.0"; 7.86 is shown as
    // "7.9".
    if (t->score() > 0) std::snprintf(score, sizeof score, "%.1f", static_cast<double>(t->score()));
    setChannelCellText(cell, kCellScore, score);
    setChannelCellHidden(cell, kCellSeenPortrait, !t->seen());
    // The part tags start at 65536, so an index below that cannot coincide with one of them.
    // Landscape cells have returned earlier and keep the tag they had.
    cell->setTag(index);
    return cell;
}

// ---- taps ----

void ChannelViewController::gridView_didSelectCellAtRow_column_cell(platform::TableView &, int64_t row,
                                                                   int64_t column, const platform::ViewPtr &cell) {
    auto t = movieAt(row * kChannelGridColumns + column);
    if (!t) return;
    const std::string address = channelText(t->actionUrl());
    CVLM_logDebug(kChannelGridLogModule, "selected %s, action url %s", channelText(t->name()).c_str(), address.c_str());
    const std::string shortTitle = shortTitle_.value_or(std::string());
    // Action 1 opens a web page and does so without asking online(). Every other action leads to
    // the detail page and needs a connection. Whichever branch runs, the click is reported at the
    // end, even if nothing was opened.
    if (t->action() == 1) {
        if (address.empty()) {
            CVLM_logDebug(kChannelGridLogModule, "the action url is empty !");
        } else {
            auto web = CVWebViewController::initWithURL(address);
            web->setCanGoBack(false);
            web->setHideAppTabbarWhenAppear(true);
            web->setNeedLoading(true);
            if (t->isAds()) {
                web->setTopBarStyle(2);
                web->setTitle(channelText(t->name()));
            }
            if (auto nav = navigationController()) nav->pushViewController(web, true);
        }
    } else if (!online()) {
        CVCommonKits::MessageBox(std::string("网络未连接！"));
    } else {
        const std::string detail = channelText(t->detailUrl());
        if (detail.empty()) {
            // Only detail addresses ending in ".xml" open the detail page. An empty one is logged,
            // and one with another ending does nothing here.
            CVLM_logDebug(kChannelGridLogModule, "the detail url is empty !");
        } else if (channelTextEndsWith(detail, ".xml")) {
            videoDetailInfo_ = VideoDetail::create();
            videoDetailInfo_->setChannelShortTitle(shortTitle);
            // The source is 3 for "dyy", 4 for "video", "yule" and "mtv", and 2 for any other
            // short title.
            unsigned source = shortTitle == "dyy" ? 3 : 2;
            if (shortTitle == "video" || shortTitle == "yule" || shortTitle == "mtv") source = 4;
            videoDetailInfo_->setSource(source);
            // The local pointer keeps the detail object alive until the call returns, even if
            // videoDetailInfo_ is replaced or cleared during it.
            auto keep = videoDetailInfo_;
            keep->showVideoDetailWithMovieData(t, cell ? cell->viewWithTag(kCellPoster) : nullptr);
        }
    }
    // Sixteen bytes hold any 32-bit id: the longest, -2147483648, takes 11 characters and the
    // terminator.
    char id[16];
    std::snprintf(id, sizeof id, "%d", t->movieId());
    ReportManager::sharedInstance()->reportClick(2, Value(), Value(std::string(id)), Value(shortTitle));
}

// ---- pull-to-refresh and load-more ----

void ChannelViewController::onRefreshing() {
    if (!gridView_) return;
    // Refresh and load-more exclude each other. A pull made while more titles are loading is ended
    // at once and sends no request; onLoadingMore does the same the other way round.
    if (gridView_->isLoadingMore()) {
        GifPullToRefresh::didFinishPullToRefresh(*gridView_);
        platform::appLog("正在加载更多\n");
        return;
    }
    if (online()) {
        // The page index and the refresh flag are set before the request goes out, so they already
        // describe it when its answer is handled.
        currentPageIndex_ = 0;
        isRefreshing_ = true;
        if (requestNoDataView_) requestNoDataView_->setHidden(true);
        reqMovieDataAtPageIndex(0);
        return;
    }
    hideLoadingView();
    gridView_->loadMoreCompleted();
    GifPullToRefresh::didFinishPullToRefresh(*gridView_);
    CVCommonKits::MessageBox(std::string("网络未连接！"));
}

void ChannelViewController::onLoadingMore() {
    if (!gridView_) return;
    if (GifPullToRefresh::isRefreshing(*gridView_)) {
        gridView_->loadMoreCompleted();
        platform::appLog("正在刷新\n");
        return;
    }
    if (online()) {
        isRefreshing_ = false;
        // The page after the last one answered (titles held / 30 with full
        // pages, without asking a short page again).
        currentPageIndex_ = answeredPageIndex_ + 1;
        reqMovieDataAtPageIndex(currentPageIndex_);
        return;
    }
    hideLoadingView();
    GifPullToRefresh::didFinishPullToRefresh(*gridView_);
    // Offline, the load-more indicator is ended a second later by delayEndLoadingMore. The
    // selector is a string, so renaming that method means changing it here too.
    platform::performAfterDelay(shared_from_this(), Selector("delayEndLoadingMore"), Value(), 1.0);
}

void ChannelViewController::delayEndLoadingMore() {
    // The grid is tested again because a second has passed since the call was scheduled.
    if (gridView_) gridView_->loadMoreCompleted();
    CVCommonKits::MessageBox(std::string("网络未连接！"));
}

// ---- posters ----

void ChannelViewController::requestThumbnailForMovie_pageIndex(const std::shared_ptr<ChannelMovieData> &movie,
                                                              int32_t pageIndex) {
    reqChannelPoster_pageIndex(movie, pageIndex);
}

void ChannelViewController::reqChannelPoster_pageIndex(const std::shared_ptr<ChannelMovieData> &movie,
                                                      int32_t pageIndex) {
    if (!movie) return;
    const std::string address = channelText(movie->thumbnailURL());
    if (address.empty()) return;
    // The owner text is held in a local so that the pointer from c_str() stays valid during the
    // call.
    const std::string owner = requestOwner();
    // The channel index and the title's id travel with the request; rspChannelPoster uses them to
    // drop answers for other channels and to find the title.
    cv_protoCallReq(Selector("reqChannelPoster:"),
                    Value(Array{Value(int64_t(channelIndex_)), Value(int64_t(movie->movieId())), Value(address),
                                Value(int64_t(pageIndex))}),
                    owner.c_str());
}

void ChannelViewController::rspChannelPoster(const Value &answer) {
    if (answer.at(0).isNil() || answer.at(0).intValue() != channelIndex_ || !gridView_) return;
    const int64_t result = answer.at(1).intValue();
    const int64_t id = answer.at(2).intValue();
    // Only titles in visible rows take the path. One that has scrolled away keeps an empty path
    // and is requested again when its cell is next drawn. The search does not stop at the first
    // match, so a title listed twice on screen is updated in both places.
    for (const platform::IndexPath &path : gridView_->indexPathsForVisibleRows()) {
        const int64_t row = path.row;
        for (int64_t column = 0; column < kChannelGridColumns; ++column) {
            auto t = movieAt(row * kChannelGridColumns + column);
            if (!t || t->movieId() != id) continue;
            // The path is taken only when a result is present and equals 0.
            if (result != 0 || answer.at(1).isNil()) {
                t->setReqThumbnail(false);
            } else {
                t->setThumbnailPath(answer.at(3).stringValue());
                gridView_->reloadCellForRow_columns(row, column);
            }
        }
    }
}

// ---- seen marks ----

void ChannelViewController::onHistroyRecordDelete(const platform::Notification &n) {
    if (movieDataArray_.empty()) return;
    // The "hrdn" notification carries one title's id and clears that title's mark. Any other name
    // reaching this handler clears the marks of the whole list. The titles are changed even when
    // the view is not loaded; only the redraw depends on it.
    if (n.name == "hrdn") {
        const int64_t id = Value(n.object).intValue();
        for (const auto &t : movieDataArray_) {
            if (t->movieId() != id) continue;
            t->setSeen(false);
            if (isViewLoaded() && gridView_) gridView_->reloadData();
            break;
        }
        return;
    }
    for (const auto &t : movieDataArray_) t->setSeen(false);
    if (isViewLoaded() && gridView_) gridView_->reloadData();
}

void ChannelViewController::onMovieSeenFromPlayer(const platform::Notification &n) {
    // The mark comes with the next page answer.
    const int64_t id = Value(n.object).intValue();
    CVLM_logDebug(kChannelGridLogModule, "movie seen from the player: %" PRId64, id);
}

// ---- the VIP channel's login gate ----

void ChannelViewController::addLoginView() {
    // Removing the earlier controller first means repeated calls leave one login view on the page,
    // not a stack of them.
    removeLoginView();
    loginViewCtrl_ = std::make_shared<ChannelLoginViewController>();
    loginViewCtrl_->loadUserInfo();
    setTop(*loginViewCtrl_->view(), 54);
    view()->addSubview(loginViewCtrl_->view());
}

void ChannelViewController::removeLoginView() {
    if (!loginViewCtrl_) return;
    // The loaded test comes first so that view() is not called on a controller whose view was
    // never loaded.
    if (loginViewCtrl_->isViewLoaded()) loginViewCtrl_->view()->removeFromSuperview();
    loginViewCtrl_.reset();
}

void ChannelViewController::setUserInfo(const Value &info) {
    VideoOnlineController::setUserInfo(info);
    // The base class receives the info on every channel. Only the VIP channel with value 1 goes on
    // to hide its bars and grid and put the login view in their place.
    if (!isVipChannel() || info.intValue() != 1) return;
    for (const platform::ViewPtr &v : std::vector<platform::ViewPtr>{requestNoDataView_, quickSegmentedBar_,
                                                                    orderSegmentedBar_, gridView_})
        if (v) v->setHidden(true);
    addLoginView();
}

void ChannelViewController::rspLoginResult(const Value &answer) {
    CVLM_logInfo(kChannelGridLogModule, "rspLoginResult param %s", answer.description().c_str());
    if (answer.count() < 3 || !answer.isArray()) return;
    const int64_t code = answer.at(1).intValue();
    // Code 1 returns here, so the setUserInfo call at the end never receives 1 and a failed login
    // does not rebuild the login view.
    if (code == 1) {
        if (visible()) ReportManager::sharedInstance()->reportAction(Value("user_login_failed"), Value("channel_vip"));
        return;
    }
    if (code == 0) {
        removeLoginView();
        // After a login the channel's content is requested anew, but only by a VIP page whose view
        // is loaded.
        if (isVipChannel() && isViewLoaded()) reqChannelInfo();
        if (visible()) {
            const Value member = cv_protoCallGet(Selector("getMemberInfo:"));
            if (member.isNil()) return;
            char text[512];
            // snprintf cuts the text at 511 characters, so a long user name shortens the report
            // instead of overrunning the buffer.
            std::snprintf(text, sizeof text, "channel_vip_logined_isvip_%d_beryltype_%d_username_%s",
                          static_cast<int>(member.at(7).intValue()), static_cast<int>(member.at(12).intValue()),
                          member.at(1).stringValue().c_str());
            ReportManager::sharedInstance()->reportAction(Value("user_login_succ"), Value(std::string(text)));
        }
    } else if (code == 2) {
        platform::NotificationCenter::defaultCenter().post(
            kMyCenterLoginedNotification, nullptr,
            Value(platform::Dictionary{{kMyCenterLoginedState, Value(int64_t(2))}}));
    }
    setUserInfo(Value(code));
}

// ---- reports ----

void ChannelViewController::reportPageView(int32_t pageIndex) {
    auto reporter = ReportManager::sharedInstance();
    // While nobody is logged in, the VIP channel reports the login view in place of the filters
    // and page.
    if (isVipChannel() && !cv_protoCallGet(Selector("isLogined:")).at(0).boolValue()) {
        reporter->reportPV(2, Value(Array{Value("channel_loginView")}), Value());
        return;
    }
    Array ids{Value(shortTitle_.value_or(std::string()))};
    for (const auto &group : channelFilters_) {
        ids.push_back(Value(group->titleEn));
        const int32_t s = group->selectedOptionIndex;
        // A group whose selection is out of range, such as -1, contributes its title without an
        // option after it.
        if (s >= 0 && static_cast<size_t>(s) < group->options.size())
            ids.push_back(group->options[static_cast<size_t>(s)].at(1));
    }
    ids.push_back(Value("order"));
    const int32_t o = orderSegmented_->selectedOptionIndex;
    // Unlike the filter groups, the order always gets a value, an empty one if nothing valid is
    // selected, so "order" is never followed directly by "page".
    Value orderValue("");
    if (o >= 0 && static_cast<size_t>(o) < orderSegmented_->options.size() &&
        orderSegmented_->options[static_cast<size_t>(o)].count() >= 2)
        orderValue = orderSegmented_->options[static_cast<size_t>(o)].at(1);
    ids.push_back(orderValue);
    ids.push_back(Value("page"));
    // Pages are counted from 0 in the code and from 1 in the report, so index 0 is sent as 1.
    ids.push_back(Value(int64_t(pageIndex) + 1));
    reporter->reportPV(2, Value(std::move(ids)), Value());
}

void ChannelViewController::onLumoLogoButtonClick(const Value &) {
    auto delegate = AppDelegate::shared();
    // Each link of the chain may be null, in which case the page is not opened, but the click is
    // still reported.
    if (delegate && delegate->objUILayer() && delegate->objUILayer()->ctrlApp())
        delegate->objUILayer()->ctrlApp()->onRcmmdButtonClick();
    ReportManager::sharedInstance()->reportClick(2, Value(Array{Value(shortTitle_.value_or(std::string()))}), Value(),
                                                 Value("channel_logo_button"));
}

std::string ChannelViewController::getResfreshTime() const {
    // The age is in whole seconds and the tests run from the largest unit down, with each division
    // dropping the remainder: 7199 seconds gives 1 hour and 150 seconds gives 2 minutes. Under 60,
    // including a negative age after the clock was set back, the text says it was just refreshed.
    const int64_t d = static_cast<int64_t>(platform::Date::now().timeIntervalSince1970() - LastRefreshTime_);
    char text[64];
    if (d >= 2592000) return "一个月前";
    if (d >= 86400) std::snprintf(text, sizeof text, "%d天前", static_cast<int>(d / 86400));
    else if (d >= 3600) std::snprintf(text, sizeof text, "%d小时前", static_cast<int>(d / 3600));
    else if (d < 60) return "刚刚刷新";
    else std::snprintf(text, sizeof text, "%d分钟前", static_cast<int>(d / 60));
    return text;
}
