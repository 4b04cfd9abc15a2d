/*
 * Implements pull to refresh above a table and pull to load below it. The shared edge view keeps
 * the texts, the arrow and the three states; the header and the footer add their wording, their
 * delegate calls and their own offset arithmetic. An owner makes a view with create, sets the
 * delegate, then forwards scrolling, the end of each drag and the end of the load. Passing the
 * trigger line during a drag arms the view, letting go there starts the load, and the finish call
 * clears the inset and returns to idle, which asks the delegate for a new date.
 */
#include "service/TugRefresh/LMTugRefreshTableView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/environment.h"
#include "platform/gfx/context.h"
#include "platform/ui/animation.h"
#include "service/Basic/LMDebug.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(LMTugRefreshEdgeView, View)
PLATFORM_DEFINE_CLASS(LMTugRefreshTableHeaderView, LMTugRefreshEdgeView)
PLATFORM_DEFINE_CLASS(LMTugRefreshTableFooterView, LMTugRefreshEdgeView)

namespace {

// Headers and footers share this key, so each stored line replaces the one before, whichever view
// wrote it.
const char *const kLastRefreshKey = "LMTugRefreshTableView_LastRefresh";
constexpr double kFlipDuration = 0.18;

const Selector kHeaderTrigger("tugRefreshTableHeaderDidTriggerRefresh:");
const Selector kHeaderLoading("tugRefreshTableHeaderDataSourceIsLoading:");
const Selector kHeaderUpdated("tugRefreshTableHeaderDataSourceLastUpdated:");
const Selector kFooterTrigger("tugRefreshTableFooterDidTriggerRefresh:");
const Selector kFooterLoading("tugRefreshTableFooterDataSourceIsLoading:");
const Selector kFooterUpdated("tugRefreshTableFooterDataSourceLastUpdated:");

std::shared_ptr<Label> makeLabel(const Rect &frame, const Font &font, const Color &color) {
    auto label = std::make_shared<Label>(frame);
    label->setAutoresizingMask(kAutoresizingFlexibleWidth);
    label->setFont(font);
    label->setTextColor(color);
    label->setBackgroundColor(Color::clearColor());
    label->setTextAlignment(TextAlignment::Center);
    return label;
}

// The image has to be taken before the context is ended. Without a current context the drawing
// step is skipped.
ImagePtr verticalGradient(Size size, const Color &top, const Color &bottom) {
    beginImageContext(size);
    if (GraphicsContext *ctx = currentContext())
        ctx->drawLinearGradient(Gradient{{top, bottom}, {}}, {0, 0}, {0, size.height}, 0);
    ImagePtr image = imageFromCurrentImageContext();
    endImageContext();
    return image;
}

const Color kGradientGrey = Color::rgba(192 / 255.0f, 192 / 255.0f, 192 / 255.0f);

} // namespace

LMTugRefreshEdgeView::LMTugRefreshEdgeView(const Rect &frame, bool footer)
    : View(frame), footer_(footer), textColor_(Color::darkGrayColor()) {
    setAutoresizingMask(kAutoresizingFlexibleWidth);
    const CGFloat w = frame.size.width, h = frame.size.height;
    // Header lines are measured up from the lower edge and footer lines down from the upper one,
    // so both lie next to the content. In a header 400 high the date is at 370 and the status at
    // 352.
    lastUpdatedLabel_ = makeLabel({0, footer ? 10 : h - 30, w, 20}, Font::systemFont(12), textColor_);
    statusLabel_ = makeLabel({0, footer ? 28 : h - 48, w, 20}, Font::boldSystemFont(13), textColor_);
    arrowImage_ = std::make_shared<Layer>();
    // The header's arrow starts 9 below the trigger line, so it is in full view before the pull
    // arms.
    arrowImage_->setFrame(footer ? Rect{25, 5, 25, 45} : Rect{25, h - fTriggerHeight_ + 9, 25, 45});
    arrowImage_->setContentsGravity(ContentsGravity::ResizeAspect);
    // This layer is made by hand, so it is given the screen's scale explicitly to keep the arrow
    // sharp on dense screens.
    if (Device::current().hasScreen()) arrowImage_->setContentsScale(Device::current().screen().scale);
}

// Must run after construction: setting the idle state calls methods that the header and footer
// define and shows a text their constructors assign. From the base constructor neither would be
// ready.
void LMTugRefreshEdgeView::build() {
    addSubview(lastUpdatedLabel_);
    addSubview(statusLabel_);
    layer().addSublayer(arrowImage_);
    setState(LMTugStateIdle);
    setDateEnabled(true);
}

void LMTugRefreshEdgeView::placeStatusLabel() {
    const CGFloat h = bounds().size.height;
    Rect f = statusLabel_->frame();
    // Without the date line the status text moves 5 towards the content: from 352 to 357 in a
    // header 400 high, from 28 to 23 in a footer.
    f.origin.y = footer_ ? (dateEnabled_ ? 28 : 23) : (dateEnabled_ ? h - 48 : h - 43);
    statusLabel_->setFrame(f);
}

void LMTugRefreshEdgeView::setDateEnabled(bool enabled) {
    // Set first, because placeStatusLabel reads it.
    dateEnabled_ = enabled;
    placeStatusLabel();
    lastUpdatedLabel_->setHidden(!enabled);
}

void LMTugRefreshEdgeView::setImgArrow(ImagePtr image) {
    imgArrow_ = std::move(image);
    arrowImage_->setContents(imgArrow_);
}

void LMTugRefreshEdgeView::setStrTipBeforeRefresh(const LMString &text) {
    strTipBeforeRefresh_ = text;
    // In the other states the label shows a different tip, so the new text waits for the next
    // return to idle. An absent text shows as empty.
    if (state_ == LMTugStateIdle) statusLabel_->setText(text.value_or(""));
}

void LMTugRefreshEdgeView::setTextColor(const Color &c) {
    textColor_ = c;
    lastUpdatedLabel_->setTextColor(c);
    statusLabel_->setTextColor(c);
}

// state_ keeps the old value until the end, since the idle case needs to know which state it came
// from.
void LMTugRefreshEdgeView::setState(LMTugState state) {
    switch (state) {
    case LMTugStateRelease:
        statusLabel_->setText(strTipCanRefresh_.value_or(""));
        Transaction::begin();
        Transaction::setAnimationDuration(kFlipDuration);
        // Half a turn about the z axis makes the arrow point the other way.
        arrowImage_->setTransform(Transform3D::rotation(static_cast<CGFloat>(M_PI), 0, 0, 1));
        Transaction::commit();
        break;
    case LMTugStateIdle:
        // Only a pull that was armed and then taken back turns the arrow with an animation.
        if (state_ == LMTugStateRelease) {
            Transaction::begin();
            Transaction::setAnimationDuration(kFlipDuration);
            arrowImage_->setTransform(Transform3D::identity());
            Transaction::commit();
        }
        statusLabel_->setText(strTipBeforeRefresh_.value_or(""));
        // The activity view is optional; without one, a load is shown by its text alone.
        if (activityView_) activityView_->setHidden(true);
        Transaction::begin();
        // After a load the arrow may still be turned from the release state. With actions off it
        // reappears upright at once instead of visibly turning back.
        Transaction::setDisableActions(true);
        arrowImage_->setHidden(false);
        arrowImage_->setTransform(Transform3D::identity());
        Transaction::commit();
        refreshLastUpdatedDate();
        break;
    case LMTugStateLoading:
        statusLabel_->setText(strTipRefreshing_.value_or(""));
        if (activityView_) activityView_->setHidden(false);
        Transaction::begin();
        Transaction::setDisableActions(true);
        arrowImage_->setHidden(true);
        Transaction::commit();
        break;
    }
    // Runs before state_ changes, so an override gets the new state as its argument and the old
    // one from state().
    stateWillChange(state);
    state_ = state;
}

void LMTugRefreshEdgeView::refreshLastUpdatedDate() {
    bool answered = false;
    std::optional<Date> date = lastUpdated(answered);
    // Two cases are kept apart: a delegate that does not take the call empties the line, while one
    // that answers without a date leaves the head text alone.
    if (!answered) {
        lastUpdatedLabel_->setText("");
        return;
    }
    std::string line = strTipUpdateHead_.value_or("");
    if (date) {
        DateFormatter formatter;
        formatter.setAMSymbol("上午");
        formatter.setPMSymbol("下午");
        // The hour runs on the 12-hour clock, so the line needs the day-half marker: 15:05 is
        // written as 下午 03:05.
        formatter.setDateFormat("yyyy-MM-dd a hh:mm");
        line += formatter.stringFromDate(*date);
    }
    lastUpdatedLabel_->setText(line);
    // What is stored is the finished line with its head text, not the date.
    UserDefaults::standard().setObject(kLastRefreshKey, Value(line));
    UserDefaults::standard().synchronize();
}

void LMTugRefreshEdgeView::tugRefreshScrollViewDataSourceDidFinishedLoading(ScrollView &scrollView) {
    auto scroll = std::static_pointer_cast<ScrollView>(scrollView.shared_from_this());
    // These views work with a resting inset of zero on all sides, and this brings it back. The
    // block holds the scroll view until it has run.
    View::animateWithDuration(0.3, [scroll] { scroll->setContentInset({}); });
    setState(LMTugStateIdle);
}

// Starts a load from code, with no drag or distance test. The delegate is told before the loading
// state is set, the reverse of the order after a drag.
void LMTugRefreshEdgeView::customTriggerLoading(ScrollView &scrollView) {
    if (isLoading()) return;
    tellTrigger();
    setState(LMTugStateLoading);
    revealForCustomTrigger(scrollView);
}

// ---- the header ------------------------------------------------------------------------------------------

LMTugRefreshTableHeaderView::LMTugRefreshTableHeaderView(const Rect &frame) : LMTugRefreshEdgeView(frame, false) {
    const CGFloat w = frame.size.width, h = frame.size.height;
    spaceSizeLabel_ = makeLabel({0, h - 95, w, 20}, Font::systemFont(20), Color::rgba(6 / 255.0f, 124 / 255.0f, 203 / 255.0f));
    spaceSizeLabel_->setHidden(true);
    // Assigned directly, without the setters, because build fills the label from these values
    // afterwards.
    strTipBeforeRefresh_ = std::string("下拉可以刷新...");
    strTipCanRefresh_ = std::string("松开即可刷新...");
    strTipRefreshing_ = std::string("正在刷新...");
    strTipUpdateHead_ = std::string("上次刷新: ");
    strCurrentSpaceSize_ = std::string("没有取到空间大小");
}

std::shared_ptr<LMTugRefreshTableHeaderView> LMTugRefreshTableHeaderView::create(const Rect &frame) {
    auto header = std::make_shared<LMTugRefreshTableHeaderView>(frame);
    header->build();
    // Added here because build attaches only the parts that both kinds of view have.
    header->addSubview(header->spaceSizeLabel_);
    return header;
}

std::shared_ptr<LMTugRefreshTableHeaderView>
LMTugRefreshTableHeaderView::createForTable(const std::shared_ptr<ScrollView> &table, const std::shared_ptr<Object> &delegate) {
    const CGFloat b = table->bounds().size.height, f = table->frame().size.width;
    // One table height tall and ending where the content starts: a table of 320 by 480 gets a
    // header from -480 to 0.
    auto header = create(Rect{0, -b, f, b});
    header->setDelegate(delegate);
    table->addSubview(header);
    // The idle state set during create asked for the date before there was a delegate, so it is
    // asked for again.
    header->refreshLastUpdatedDate();
    return header;
}

ImagePtr LMTugRefreshTableHeaderView::createBackgroundImage(Size size) {
    return verticalGradient(size, kGradientGrey, Color::whiteColor());
}

void LMTugRefreshTableHeaderView::setStrCurrentSpaceSize(const LMString &text) {
    strCurrentSpaceSize_ = text;
    if (state() == LMTugStateIdle) statusLabel()->setText(text.value_or(""));
}

void LMTugRefreshTableHeaderView::stateWillChange(LMTugState state) {
    // The space text is filled in as the pull arms, and only if the label, hidden at first, has
    // been made visible.
    if (state == LMTugStateRelease && spaceSizeLabel_ && !spaceSizeLabel_->isHidden())
        spaceSizeLabel_->setText(strCurrentSpaceSize_.value_or(""));
}

bool LMTugRefreshTableHeaderView::isLoading() {
    // The false is the answer used when the delegate gives none, so such a delegate never blocks a
    // load.
    return ask<LMTugRefreshTableHeaderDelegate>(delegate_, kHeaderLoading, false, [&](LMTugRefreshTableHeaderDelegate &d) {
        return d.tugRefreshTableHeaderDataSourceIsLoading(*this);
    });
}

void LMTugRefreshTableHeaderView::tellTrigger() {
    // Keeps the header alive if the delegate releases it during the call.
    auto keep = shared_from_this();
    tell<LMTugRefreshTableHeaderDelegate>(delegate_, kHeaderTrigger, [&](LMTugRefreshTableHeaderDelegate &d) {
        d.tugRefreshTableHeaderDidTriggerRefresh(*this);
    });
}

std::optional<Date> LMTugRefreshTableHeaderView::lastUpdated(bool &answered) {
    std::optional<Date> date;
    // The result of tell says whether the delegate took the call; the date itself comes back
    // through the captured variable.
    answered = tell<LMTugRefreshTableHeaderDelegate>(delegate_, kHeaderUpdated, [&](LMTugRefreshTableHeaderDelegate &d) {
        date = d.tugRefreshTableHeaderDataSourceLastUpdated(*this);
    });
    return date;
}

void LMTugRefreshTableHeaderView::tugRefreshScrollViewDidScroll(ScrollView &scrollView) {
    const float y = scrollView.contentOffset().y;
    if (state() == LMTugStateLoading) {
        // While loading, the inset follows the pull from 0 up to 5 less than the trigger height,
        // so the header scrolls away with the content.
        const float offset = std::min(std::max(-y, 0.0f), fTriggerHeight_ - 5);
        scrollView.setContentInset({offset, 0, 0, 0});
        return;
    }
    if (!scrollView.isDragging()) return;
    const bool loading = isLoading();
    // Both comparisons are strict, so an offset exactly on the trigger line changes nothing.
    if (state() == LMTugStateRelease && -fTriggerHeight_ < y && y < 0 && !loading)
        setState(LMTugStateIdle);
    else if (state() == LMTugStateIdle && y < -fTriggerHeight_ && !loading)
        setState(LMTugStateRelease);
    // Clears an inset left by an earlier load as soon as the user drags again; the test avoids
    // setting it on every call.
    if (scrollView.contentInset().top != 0) scrollView.setContentInset({});
}

void LMTugRefreshTableHeaderView::tugRefreshScrollViewDidEndDragging(ScrollView &scrollView) {
    const bool loading = isLoading();
    if (scrollView.contentOffset().y <= -fTriggerHeight_ && !loading) {
        // Set before the delegate is told, so a delegate that finishes the load within its call
        // leaves the header idle and not stuck in loading.
        setState(LMTugStateLoading);
        auto scroll = std::static_pointer_cast<ScrollView>(scrollView.shared_from_this());
        const float top = fTriggerHeight_ - 5;
        View::animateWithDuration(0.2, [scroll, top] { scroll->setContentInset({top, 0, 0, 0}); });
        tellTrigger();
    }
}

void LMTugRefreshTableHeaderView::revealForCustomTrigger(ScrollView &scrollView) {
    auto scroll = std::static_pointer_cast<ScrollView>(scrollView.shared_from_this());
    const float top = fTriggerHeight_;
    // Uses the full trigger height, 5 more than after a drag; the next scroll call during the load
    // sets the inset from the offset again.
    View::animateWithDuration(0.3, [scroll, top] { scroll->setContentInset({top, 0, 0, 0}); });
}

// ---- the footer ------------------------------------------------------------------------------------------

LMTugRefreshTableFooterView::LMTugRefreshTableFooterView(const Rect &frame) : LMTugRefreshEdgeView(frame, true) {
    strTipBeforeRefresh_ = std::string("上拉可以加载...");
    strTipCanRefresh_ = std::string("松开即可加载...");
    strTipRefreshing_ = std::string("正在加载...");
    strTipUpdateHead_ = std::string("上次加载: ");
}

std::shared_ptr<LMTugRefreshTableFooterView> LMTugRefreshTableFooterView::create(const Rect &frame) {
    auto footer = std::make_shared<LMTugRefreshTableFooterView>(frame);
    footer->build();
    return footer;
}

ImagePtr LMTugRefreshTableFooterView::createBackgroundImage(Size size) {
    // The header's colours reversed, so the grey end is again the one away from the content.
    return verticalGradient(size, Color::whiteColor(), kGradientGrey);
}

// The offset at which the content's end has been pulled one trigger height above the lower edge.
// Content 1000, bounds 400 and a trigger height of 65 would give 665.
float LMTugRefreshTableFooterView::pullingOffset(const ScrollView &scrollView) const {
    return scrollView.contentSize().height - scrollView.bounds().size.height + fTriggerHeight_;
}

void LMTugRefreshTableFooterView::startAnimating() {
    LM_DEBUG_LINE();
    auto slot = activityView_;
    LMLog("loading continue animating : %d", {Value(static_cast<int64_t>(slot && slot->isAnimating()))});
    if (slot) {
        // Stopped first, so an indicator that already counts as running starts afresh.
        slot->stopAnimating();
        slot->startAnimating();
    }
}

bool LMTugRefreshTableFooterView::isLoading() {
    return ask<LMTugRefreshTableFooterDelegate>(delegate_, kFooterLoading, false, [&](LMTugRefreshTableFooterDelegate &d) {
        return d.tugRefreshTableFooterDataSourceIsLoading(*this);
    });
}

void LMTugRefreshTableFooterView::tellTrigger() {
    // Keeps the footer alive if the delegate releases it during the call.
    auto keep = shared_from_this();
    tell<LMTugRefreshTableFooterDelegate>(delegate_, kFooterTrigger, [&](LMTugRefreshTableFooterDelegate &d) {
        d.tugRefreshTableFooterDidTriggerRefresh(*this);
    });
}

std::optional<Date> LMTugRefreshTableFooterView::lastUpdated(bool &answered) {
    std::optional<Date> date;
    answered = tell<LMTugRefreshTableFooterDelegate>(delegate_, kFooterUpdated, [&](LMTugRefreshTableFooterDelegate &d) {
        date = d.tugRefreshTableFooterDataSourceLastUpdated(*this);
    });
    return date;
}

void LMTugRefreshTableFooterView::tugRefreshScrollViewDidScroll(ScrollView &scrollView) {
    if (state() == LMTugStateLoading) {
        // A fixed inset, unlike the header's, which follows the offset.
        scrollView.setContentInset({0, 0, fTriggerHeight_ - 5, 0});
        return;
    }
    if (!scrollView.isDragging()) return;
    const float y = scrollView.contentOffset().y;
    const float p = pullingOffset(scrollView);
    const bool loading = isLoading();
    if (state() == LMTugStateRelease && 0 < y && y < p && !loading)
        setState(LMTugStateIdle);
    else if (state() == LMTugStateIdle && y > p && !loading)
        setState(LMTugStateRelease);
    // The empty value resets all four sides, not just the bottom one tested here.
    if (scrollView.contentInset().bottom != 0) scrollView.setContentInset({});
}

void LMTugRefreshTableFooterView::tugRefreshScrollViewDidEndDragging(ScrollView &scrollView) {
    const bool loading = isLoading();
    if (scrollView.contentOffset().y >= pullingOffset(scrollView) && !loading) {
        // As in the header, the loading state comes before the delegate call, so a load finished
        // within that call ends in idle.
        setState(LMTugStateLoading);
        auto scroll = std::static_pointer_cast<ScrollView>(scrollView.shared_from_this());
        const float bottom = fTriggerHeight_ - 5;
        View::animateWithDuration(0.2, [scroll, bottom] { scroll->setContentInset({0, 0, bottom, 0}); });
        tellTrigger();
    }
}

void LMTugRefreshTableFooterView::revealForCustomTrigger(ScrollView &scrollView) {
    scrollView.setContentOffset({0, 5 - fTriggerHeight_}, true);
}
