// What the pull-down header and the pull-up footer of a table share: the
// gradient strip with the arrow, the status tip and the last-update line,
// the three states and their switch, and the setters with effects. The
// thresholds and the inset rules of each edge are the subclasses'.
//
// The arrow is a free layer of the view's layer, so that its turn animates
// implicitly inside a transaction with a duration. The loading animation is
// the framework's grey one; it plays from its creation on and is only shown
// and hidden here. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/date.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

// The states of the refresh header and footer. Not the numbering of the
// refresh table's parts.
enum TugRefreshState : int {
    TugRefreshStateArmed = 0,   // pulled past the trigger; letting go refreshes
    TugRefreshStateNormal = 1,  // idle
    TugRefreshStateLoading = 2, // refreshing
};

class TugRefreshTableEdgeView : public platform::View {
    PLATFORM_DECLARE_CLASS(TugRefreshTableEdgeView)
public:
    ~TugRefreshTableEdgeView() override;

    // The state field; a value outside 0 to 2 is stored and does nothing else.
    int state() const { return state_; }
    // Loading: the refreshing tip, the loading view shown, the arrow hidden
    // without animation. Normal: from armed the arrow first turns back in
    // 0.18 s; then the normal tip, the loading view hidden, the arrow shown
    // upright without animation and the last-update line rebuilt (also from
    // normal). Armed: the armed tip, the arrow turned by half a turn in 0.18 s.
    void setState(int state);

    // The delegate's last-update date as "head" + "yyyy-MM-dd a hh:mm" with
    // 上午/下午, stored in the user defaults under
    // "TugRefreshTableView_LastRefresh"; an empty line when the delegate does
    // not answer the question.
    void refreshLastUpdatedDate();

    // ---- properties ----
    // Not retained. The subclass's protocol says what it is asked.
    platform::ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const platform::ObjectPtr &delegate) { delegate_ = delegate; }
    const platform::ImagePtr &imgArrow() const { return imgArrow_; }
    // Also becomes the arrow layer's picture.
    void setImgArrow(platform::ImagePtr image);
    const std::string &strTipBeforeRefresh() const { return strTipBeforeRefresh_; }
    // Shown at once while normal.
    void setStrTipBeforeRefresh(const std::string &tip);
    const std::string &strTipCanRefresh() const { return strTipCanRefresh_; }
    void setStrTipCanRefresh(const std::string &tip) { strTipCanRefresh_ = tip; }
    const std::string &strTipRefreshing() const { return strTipRefreshing_; }
    void setStrTipRefreshing(const std::string &tip) { strTipRefreshing_ = tip; }
    const std::string &strTipUpdateHead() const { return strTipUpdateHead_; }
    void setStrTipUpdateHead(const std::string &head) { strTipUpdateHead_ = head; }
    const platform::Color &textColor() const { return textColor_; }
    // Applied to both labels.
    void setTextColor(const platform::Color &color);
    // Read by the scroll rules; the arrow and the strip keep the places they
    // got from the value at construction.
    platform::CGFloat fTriggerHeight() const { return fTriggerHeight_; }
    void setFTriggerHeight(platform::CGFloat height) { fTriggerHeight_ = height; }
    bool dateEnabled() const { return dateEnabled_; }
    // Moves the status label to its place with or without the date line
    // (from the current frame) and shows or hides the date line.
    void setDateEnabled(bool enabled);

    // ---- parts (owned) ----
    const std::shared_ptr<platform::Label> &lastUpdatedLabel() const { return lastUpdatedLabel_; }
    const std::shared_ptr<platform::Label> &statusLabel() const { return statusLabel_; }
    const std::shared_ptr<platform::Layer> &arrowImage() const { return arrowImage_; }
    // nullptr when the configuration names no loading animation the bundle has.
    const std::shared_ptr<platform::ImageView> &loadingAni() const { return loadingAni_; }
    const std::shared_ptr<platform::ImageView> &backgroundImageView() const { return backgroundImageView_; }

    // The owner's reload is done: the content inset goes to zero in a 0.3 s
    // view animation, then the state to normal.
    void tugRefreshScrollViewDataSourceDidFinishedLoading(platform::ScrollView &scrollView);

    // Grey (192/255 each component) and white, the gradient's two ends.
    static platform::Color stripGrey();
    static platform::Color stripWhite();
    // A picture of size filled with a vertical linear gradient in device RGB
    // from top (location 0, at y 0) to bottom (location 1), not extended.
    static platform::ImagePtr gradientImage(platform::Size size, const platform::Color &top,
                                            const platform::Color &bottom);

    // The texts of a new strip (three full stops each, not an ellipsis).
    static constexpr const char *kTipBeforeRefresh = "下拉可以刷新...";
    static constexpr const char *kTipCanRefresh = "松开即可刷新...";
    static constexpr const char *kTipRefreshing = "正在刷新...";
    static constexpr const char *kTipUpdateHead = "上次刷新: ";
    static constexpr const char *kLastRefreshKey = "TugRefreshTableView_LastRefresh";
    // The trigger height of a new strip, which places its arrow and gradient.
    static constexpr platform::CGFloat kDefaultTriggerHeight = 65;

protected:
    // Where an edge places its parts: a value is measured from the bottom of
    // the strip (y = H - value) when fromBottom, else from its top.
    struct Placement {
        bool fromBottom = true;
        platform::CGFloat lastUpdatedY = 0;
        platform::CGFloat statusYWithDate = 0;
        platform::CGFloat statusYWithoutDate = 0;
        platform::CGFloat loadingY = 0;
        platform::CGFloat arrowY = 0;
        // The edge's gradient picture of a size.
        platform::ImagePtr (*backgroundImage)(platform::Size) = nullptr;
    };
    // A strip of frame with the default arrow named by the configuration
    // entry the subclass reads; its parts come with build().
    TugRefreshTableEdgeView(const platform::Rect &frame, const Placement &placement,
                            const std::optional<std::string> &arrowName);
    // Makes the parts and puts them in place (the view must be held by a
    // shared pointer by then), then normal with the date line on.
    void build();

    // The delegate's answers, through the subclass's protocol. A delegate
    // that cannot answer the loading question is not loading.
    virtual bool delegateIsLoading() = 0;
    virtual void delegateDidTriggerRefresh() = 0;
    // Nothing when the delegate does not answer. Asked only while a delegate
    // is set (never during construction).
    virtual std::optional<platform::Date> delegateLastUpdated() = 0;

    platform::CGFloat placeY(platform::CGFloat value) const;

    platform::WeakObjectPtr delegate_;

private:
    int state_ = TugRefreshStateNormal;
    Placement placement_;
    platform::ImagePtr imgArrow_;
    std::string strTipBeforeRefresh_ = kTipBeforeRefresh;
    std::string strTipCanRefresh_ = kTipCanRefresh;
    std::string strTipRefreshing_ = kTipRefreshing;
    std::string strTipUpdateHead_ = kTipUpdateHead;
    platform::Color textColor_ = platform::Color::darkGrayColor();
    platform::CGFloat fTriggerHeight_ = kDefaultTriggerHeight;
    bool dateEnabled_ = true;
    std::shared_ptr<platform::Label> lastUpdatedLabel_, statusLabel_;
    std::shared_ptr<platform::Layer> arrowImage_;
    std::shared_ptr<platform::ImageView> loadingAni_, backgroundImageView_;
};
