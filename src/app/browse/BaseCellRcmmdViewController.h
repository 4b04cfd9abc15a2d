// One title of a recommendation row: its poster (from memory, from the disk
// copy or requested from the recommendation module), its version badge, an
// advertisement placed at its position, and what a tap opens. The six
// kinds of cells (movie, variety, cartoon; normal and large) fill their own
// labels and then call this class's updateCellView.
//
// Posters are decoded on the default global queue. The block takes the
// record's values on the main thread when it is made; every write to the
// record happens in its synchronous hops back to the main thread, and a
// decoded picture is kept and shown only while the record still has the
// path and address the decoding started from (an advertisement may have
// replaced the title meanwhile).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"

class VideoDetail;

class BaseCellRcmmdViewController : public platform::ViewController, public platform::GestureRecognizerDelegate {
    PLATFORM_DECLARE_CLASS(BaseCellRcmmdViewController)
public:
    // nibName nullopt: the layout file named after the class.
    explicit BaseCellRcmmdViewController(std::optional<std::string> nibName = std::nullopt);
    ~BaseCellRcmmdViewController() override;

    // Registers the cell for "rspRcmmdBigPoster:", "rspRcmmdGotAds:" and
    // "onNetworkChanged:"; hideTitleBackground NO, scrolling end YES. Call
    // once, right after making the cell.
    void initWithNibName();

    // ---- what the row sets ----
    const std::shared_ptr<MovieData> &movieData() const { return movieData_; }
    void setMovieData(const std::shared_ptr<MovieData> &m) { movieData_ = m; }
    std::shared_ptr<platform::ViewController> myParentViewController() const { return myParent_.lock(); }
    void setMyParentViewController(const std::shared_ptr<platform::ViewController> &p) { myParent_ = p; }
    int64_t rcmmdIndex() const { return rcmmdIndex_; }
    void setRcmmdIndex(int64_t i) { rcmmdIndex_ = i; }
    int64_t cellIndex() const { return cellIndex_; }
    void setCellIndex(int64_t i) { cellIndex_ = i; }
    bool bHiddenTitleBackgroundView() const { return bHiddenTitleBackgroundView_; }
    void setBHiddenTitleBackgroundView(bool h) { bHiddenTitleBackgroundView_ = h; }
    bool bLoadData() const { return bLoadData_; }
    void setBLoadData(bool b) { bLoadData_ = b; }
    bool bScrollingEnd() const { return bScrollingEnd_; }
    void setBScrollingEnd(bool b) { bScrollingEnd_ = b; }

    // ---- outlets of the layout files ----
    const std::shared_ptr<platform::ImageView> &posterImageView() const { return posterImageView_; }
    const std::shared_ptr<platform::View> &titleBackgroundView() const { return titleBackgroundView_; }
    const std::shared_ptr<platform::View> &updateInfoBackgroundView() const { return updateInfoBackgroundView_; }
    const std::shared_ptr<platform::Label> &updateInfoLabel() const { return updateInfoLabel_; }
    const std::shared_ptr<platform::ImageView> &selectedImageView() const { return selectedImageView_; }
    const std::shared_ptr<platform::ImageView> &cornerInfoImageView() const { return cornerInfoImageView_; }
    const std::shared_ptr<VideoDetail> &videoDetailInfo() const { return videoDetailInfo_; }
    const std::shared_ptr<platform::TapGestureRecognizer> &tapRecognizer() const { return tap_; }

    // ---- the cell's work ----
    void viewDidLoad() override;
    void reloadData() { updateCellView(); }
    // Shows the record: poster and badge through the global queue; an
    // advertisement's impression is reported at once.
    virtual void updateCellView();
    // Asks the recommendation module for the record's poster. Off the main
    // thread only (it waits for the main thread).
    void requestPoster(const std::shared_ptr<MovieData> &movie);
    void updateVersionBadge();

    // Answers and broadcasts (main thread).
    void rspRcmmdPoster(const platform::Value &answer);
    void rspRcmmdBigPoster(const platform::Value &answer);
    void rspRcmmdGotAds(const platform::Value &flags);
    void onNetworkChanged(const platform::Value &status);

    // The tap.
    void doCellClicked(const platform::Value &sender);
    void clickedCellView(const platform::Value &sender);

    // The pressed highlight.
    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesCancelled(const platform::TouchSet &touches, platform::Event *event) override;
    bool gestureRecognizerShouldBegin(platform::GestureRecognizer &recognizer) override;

    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // Whether the unseen paging notice named this row last (recorded only).
    bool pageIsCurrent() const { return pageIsCurrent_; }

protected:
    std::shared_ptr<BaseCellRcmmdViewController> self();

private:
    void showPoster(const platform::ImagePtr &image);

    std::shared_ptr<MovieData> movieData_;
    std::weak_ptr<platform::ViewController> myParent_;
    int64_t rcmmdIndex_ = 0, cellIndex_ = 0;
    bool bHiddenTitleBackgroundView_ = false;
    bool bLoadData_ = false, bScrollingEnd_ = true;
    bool pageIsCurrent_ = false, pageScrollEnd_ = false;
    int pageObserver_ = 0;

    std::shared_ptr<platform::ImageView> posterImageView_;
    std::shared_ptr<platform::View> titleBackgroundView_;
    std::shared_ptr<platform::View> updateInfoBackgroundView_;
    std::shared_ptr<platform::Label> updateInfoLabel_;
    std::shared_ptr<platform::ImageView> selectedImageView_;
    std::shared_ptr<platform::ImageView> cornerInfoImageView_;
    std::shared_ptr<platform::ImageView> defaultImageView_, updateInfoImageView_;
    std::shared_ptr<platform::View> activityIndicatorView_;
    std::shared_ptr<VideoDetail> videoDetailInfo_;
    std::shared_ptr<platform::TapGestureRecognizer> tap_;
};
