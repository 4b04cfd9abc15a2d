// Pull-to-refresh views for the edges of a list: the header above the first
// row asks for a refresh when the content is pulled down past the trigger
// distance and let go, the footer below the last row asks for more rows when
// it is pulled up that far. Both are passive: their owner forwards the
// scroll view's scrolling and end-of-dragging events and tells them when
// loading has finished; they change their texts and arrow, keep themselves
// visible through the content inset while loading, and ask and tell their
// delegate.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/date.h"
#include "platform/gfx/color.h"
#include "platform/gfx/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"
#include "platform/ui/scroll_view.h"
#include "service/Base/LMProperty.h"

// The refresh state shared by the list-edge views.
enum LMTugState : int {
    LMTugStateRelease = 0, // pulled past the trigger: letting go loads
    LMTugStateIdle = 1,
    LMTugStateLoading = 2,
};

class LMTugRefreshTableHeaderView;
class LMTugRefreshTableFooterView;

// Each method is called only when the delegate's class declares it
// ("tugRefreshTableHeaderDidTriggerRefresh:",
// "tugRefreshTableHeaderDataSourceIsLoading:",
// "tugRefreshTableHeaderDataSourceLastUpdated:").
class LMTugRefreshTableHeaderDelegate {
public:
    virtual ~LMTugRefreshTableHeaderDelegate() = default;
    virtual void tugRefreshTableHeaderDidTriggerRefresh(LMTugRefreshTableHeaderView &) {}
    virtual bool tugRefreshTableHeaderDataSourceIsLoading(LMTugRefreshTableHeaderView &) { return false; }
    virtual std::optional<platform::Date> tugRefreshTableHeaderDataSourceLastUpdated(LMTugRefreshTableHeaderView &) {
        return std::nullopt;
    }
};

// The footer's protocol: the same three methods ("tugRefreshTableFooter…").
class LMTugRefreshTableFooterDelegate {
public:
    virtual ~LMTugRefreshTableFooterDelegate() = default;
    virtual void tugRefreshTableFooterDidTriggerRefresh(LMTugRefreshTableFooterView &) {}
    virtual bool tugRefreshTableFooterDataSourceIsLoading(LMTugRefreshTableFooterView &) { return false; }
    virtual std::optional<platform::Date> tugRefreshTableFooterDataSourceLastUpdated(LMTugRefreshTableFooterView &) {
        return std::nullopt;
    }
};

// What the header and the footer share: their parts, texts, states and the
// last-update line. The rules of each edge are the subclasses'.
class LMTugRefreshEdgeView : public platform::View {
    PLATFORM_DECLARE_CLASS(LMTugRefreshEdgeView)
public:
    LMTugState state() const { return state_; }
    virtual void setState(LMTugState state);

    bool dateEnabled() const { return dateEnabled_; }
    void setDateEnabled(bool enabled);
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    const platform::ImagePtr &imgArrow() const { return imgArrow_; }
    void setImgArrow(platform::ImagePtr image);
    const LMString &strTipBeforeRefresh() const { return strTipBeforeRefresh_; }
    void setStrTipBeforeRefresh(const LMString &text);
    const LMString &strTipCanRefresh() const { return strTipCanRefresh_; }
    void setStrTipCanRefresh(const LMString &text) { strTipCanRefresh_ = text; }
    const LMString &strTipRefreshing() const { return strTipRefreshing_; }
    void setStrTipRefreshing(const LMString &text) { strTipRefreshing_ = text; }
    const LMString &strTipUpdateHead() const { return strTipUpdateHead_; }
    void setStrTipUpdateHead(const LMString &text) { strTipUpdateHead_ = text; }
    const platform::Color &textColor() const { return textColor_; }
    void setTextColor(const platform::Color &c);
    float fTriggerHeight() const { return fTriggerHeight_; }
    void setFTriggerHeight(float h) { fTriggerHeight_ = h; }

    // The last-update line from the delegate's date ("上次刷新: 2013-05-01
    // 下午 03:12"), also stored in the user defaults; emptied and not stored
    // when the delegate gives no date.
    void refreshLastUpdatedDate();

    // The parts, for the owner's styling and for tests.
    const std::shared_ptr<platform::Label> &lastUpdatedLabel() const { return lastUpdatedLabel_; }
    const std::shared_ptr<platform::Label> &statusLabel() const { return statusLabel_; }
    const std::shared_ptr<platform::Layer> &arrowLayer() const { return arrowImage_; }

    // The events the owner forwards.
    virtual void tugRefreshScrollViewDidScroll(platform::ScrollView &scrollView) = 0;
    virtual void tugRefreshScrollViewDidEndDragging(platform::ScrollView &scrollView) = 0;
    void tugRefreshScrollViewDataSourceDidFinishedLoading(platform::ScrollView &scrollView);
    void customTriggerLoading(platform::ScrollView &scrollView);

protected:
    // footer: the content lies above the view.
    LMTugRefreshEdgeView(const platform::Rect &frame, bool footer);
    void placeStatusLabel();
    // Puts the parts in the view and enters the idle state with the date
    // shown (after construction: a view adds no subviews while it is made).
    void build();
    // The delegate's three methods, by the subclass's protocol.
    virtual bool isLoading() = 0;
    virtual void tellTrigger() = 0;
    virtual std::optional<platform::Date> lastUpdated(bool &answered) = 0;
    // After a state's own changes (the header's free-space line).
    virtual void stateWillChange(LMTugState) {}
    // How customTriggerLoading keeps the view visible.
    virtual void revealForCustomTrigger(platform::ScrollView &scrollView) = 0;

    std::weak_ptr<platform::Object> delegate_;
    LMString strTipBeforeRefresh_, strTipCanRefresh_, strTipRefreshing_, strTipUpdateHead_;
    float fTriggerHeight_ = 65;
    // The loading-animation slot: hidden while idle, shown while loading,
    // restarted by the footer; nothing fills it.
    std::shared_ptr<platform::ImageView> activityView_;

private:
    bool footer_;
    LMTugState state_ = LMTugStateIdle;
    std::shared_ptr<platform::Label> lastUpdatedLabel_;
    std::shared_ptr<platform::Label> statusLabel_;
    std::shared_ptr<platform::Layer> arrowImage_;
    bool dateEnabled_ = true;
    platform::ImagePtr imgArrow_;
    platform::Color textColor_;
};

class LMTugRefreshTableHeaderView : public LMTugRefreshEdgeView {
    PLATFORM_DECLARE_CLASS(LMTugRefreshTableHeaderView)
public:
    // Use create(), which also puts the parts in place.
    explicit LMTugRefreshTableHeaderView(const platform::Rect &frame);
    static std::shared_ptr<LMTugRefreshTableHeaderView> create(const platform::Rect &frame);

    // A header above the controller's table (frame (0, -B, F, B): B the
    // table's bounds height, F its frame width), the controller its
    // delegate, the last-update line filled. controller must have a
    // tableView (its "tableView" outlet or a TableViewController's view).
    template <class Controller>
    static std::shared_ptr<LMTugRefreshTableHeaderView> createForTableViewCtrl(const std::shared_ptr<Controller> &ctrl) {
        return createForTable(ctrl->tableView(), ctrl);
    }
    static std::shared_ptr<LMTugRefreshTableHeaderView> createForTable(const std::shared_ptr<platform::ScrollView> &table,
                                                                       const std::shared_ptr<platform::Object> &delegate);

    // A top-to-bottom gradient from grey (192, 192, 192) to white.
    static platform::ImagePtr createBackgroundImage(platform::Size size);

    const std::shared_ptr<platform::Label> &spaceSizeLabel() const { return spaceSizeLabel_; }
    void setSpaceSizeLabel(std::shared_ptr<platform::Label> l) { spaceSizeLabel_ = std::move(l); }
    const LMString &strCurrentSpaceSize() const { return strCurrentSpaceSize_; }
    void setStrCurrentSpaceSize(const LMString &text);

    void tugRefreshScrollViewDidScroll(platform::ScrollView &scrollView) override;
    void tugRefreshScrollViewDidEndDragging(platform::ScrollView &scrollView) override;

protected:
    bool isLoading() override;
    void tellTrigger() override;
    std::optional<platform::Date> lastUpdated(bool &answered) override;
    void stateWillChange(LMTugState state) override;
    void revealForCustomTrigger(platform::ScrollView &scrollView) override;

private:
    std::shared_ptr<platform::Label> spaceSizeLabel_;
    LMString strCurrentSpaceSize_;
};

class LMTugRefreshTableFooterView : public LMTugRefreshEdgeView {
    PLATFORM_DECLARE_CLASS(LMTugRefreshTableFooterView)
public:
    // Use create(), which also puts the parts in place.
    explicit LMTugRefreshTableFooterView(const platform::Rect &frame);
    static std::shared_ptr<LMTugRefreshTableFooterView> create(const platform::Rect &frame);

    // A top-to-bottom gradient from white to grey (192, 192, 192).
    static platform::ImagePtr createBackgroundImage(platform::Size size);
    // The content offset at which the trigger distance is reached: content
    // height - bounds height + the trigger distance.
    float pullingOffset(const platform::ScrollView &scrollView) const;
    // Restarts the loading-animation slot.
    void startAnimating();

    void tugRefreshScrollViewDidScroll(platform::ScrollView &scrollView) override;
    void tugRefreshScrollViewDidEndDragging(platform::ScrollView &scrollView) override;

protected:
    bool isLoading() override;
    void tellTrigger() override;
    std::optional<platform::Date> lastUpdated(bool &answered) override;
    void revealForCustomTrigger(platform::ScrollView &scrollView) override;
};
