/*
 * Draws the strip at a table's top or bottom edge, with a status line, a date line, an arrow and a
 * loading animation, and switches it between normal, armed and loading. The constructor only
 * stores the placement and the arrow picture; build() makes the views, and has to run before
 * setState or the setters that touch the labels and the arrow layer. placeY lets one set of layout
 * values serve both edges. The date comes from delegateLastUpdated, asked only while the delegate
 * is alive.
 */
#include "widgets/TugRefreshTableEdgeView.h"

#include <cmath>

#include "framework/CV/CVFramework.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/context.h"
#include "platform/ui/animation.h"
#include "platform/ui/screen.h"
#include "widgets/UIColor+CVUI.h"
#include "widgets/UIImage+CVUI.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(TugRefreshTableEdgeView, platform::View)

namespace {

// How long the arrow takes to turn either way.
constexpr double kTugEdgeArrowTurnDuration = 0.18;

// A label of the strip: centred on a clear background with a light shadow
// below the text, following the strip's width.
std::shared_ptr<Label> tugEdgeLabel(const Rect &frame, const Font &font, const Color &color) {
    auto label = std::make_shared<Label>(frame);
    label->setAutoresizingMask(kAutoresizingFlexibleWidth);
    label->setFont(font);
    label->setTextColor(color);
    label->setShadowColor(Color::white(0.9f, 1.0f));
    label->setShadowOffset({0, 1});
    label->setBackgroundColor(Color::clearColor());
    label->setTextAlignment(TextAlignment::Center);
    return label;
}

} // namespace

TugRefreshTableEdgeView::TugRefreshTableEdgeView(const Rect &frame, const Placement &placement,
                                                 const std::optional<std::string> &arrowName)
    : View(frame), placement_(placement) {
    if (arrowName) imgArrow_ = cv_imageNamed(*arrowName);
}

// Adds the parts from back to front, the background first, so that the texts, the arrow and the
// animation lie over it.
void TugRefreshTableEdgeView::build() {
    const Rect frame = this->frame();
    const CGFloat w = frame.size.width;
    setAutoresizingMask(kAutoresizingFlexibleWidth);
    setBackgroundColor(cv_colorByR(192, 192, 192, 1.0f));

    const Size stripSize{w, fTriggerHeight_ + 20};
    ImagePtr strip = placement_.backgroundImage ? placement_.backgroundImage(stripSize) : nullptr;
    // The picture's own height wins over the requested one: with a trigger height of 60 it is
    // asked for 80 high, and if it comes back 100 high the view is 100 high.
    const CGFloat stripHeight = strip ? strip->size().height : stripSize.height;
    // At the bottom edge the picture ends at the frame's lower edge: frame height 400 and strip
    // height 80 give y 320.
    backgroundImageView_ = std::make_shared<ImageView>(
        Rect{0, placement_.fromBottom ? frame.size.height - stripHeight : 0, w, stripHeight});
    backgroundImageView_->setImage(strip);
    addSubview(backgroundImageView_);

    lastUpdatedLabel_ = tugEdgeLabel({0, placeY(placement_.lastUpdatedY), w, 20}, Font::systemFont(12), textColor_);
    addSubview(lastUpdatedLabel_);
    statusLabel_ = tugEdgeLabel({0, placeY(placement_.statusYWithDate), w, 20}, Font::boldSystemFont(13), textColor_);
    addSubview(statusLabel_);

    arrowImage_ = std::make_shared<Layer>();
    arrowImage_->setFrame({25, placeY(placement_.arrowY), 25, 45});
    arrowImage_->setContentsGravity(ContentsGravity::ResizeAspect);
    arrowImage_->setContents(imgArrow_);
    if (auto screen = Screen::mainScreen()) arrowImage_->setContentsScale(screen->scale());
    layer().addSublayer(arrowImage_);

    loadingAni_ = CVCommonKits::createGrayLoadingAniImageView();
    // The animation can be null, so setState tests it each time.
    if (loadingAni_) {
        loadingAni_->setFrame({25, placeY(placement_.loadingY), 27, 27});
        addSubview(loadingAni_);
    }

    // No delegate can be set yet: the date line starts empty.
    setState(TugRefreshStateNormal);
    // Brings the flag, the status line's position and the date line's visibility into agreement
    // from the start.
    setDateEnabled(true);
}

TugRefreshTableEdgeView::~TugRefreshTableEdgeView() = default;

// For a bottom strip the value is the distance from the frame's lower edge up to the part's top:
// height 400 and value 30 give y 370. It uses the height at the time of the call.
CGFloat TugRefreshTableEdgeView::placeY(CGFloat value) const {
    return placement_.fromBottom ? frame().size.height - value : value;
}

Color TugRefreshTableEdgeView::stripGrey() { return Color::rgba(192 / 255.0f, 192 / 255.0f, 192 / 255.0f, 1); }
Color TugRefreshTableEdgeView::stripWhite() { return Color::rgba(1, 1, 1, 1); }

// Fills the size from top to bottom between the two colours; the result is null when there is no
// current context to draw in.
ImagePtr TugRefreshTableEdgeView::gradientImage(Size size, const Color &top, const Color &bottom) {
    beginImageContext(size);
    ImagePtr image;
    if (GraphicsContext *ctx = currentContext()) {
        Gradient gradient;
        gradient.colors = {top, bottom};
        gradient.locations = {0, 1};
        ctx->drawLinearGradient(gradient, {0, 0}, {0, size.height}, 0);
        image = imageFromCurrentImageContext();
    }
    // Outside the if, so that the begin above is matched on both paths.
    endImageContext();
    return image;
}

void TugRefreshTableEdgeView::setState(int state) {
    switch (state) {
    case TugRefreshStateLoading:
        statusLabel_->setText(strTipRefreshing_);
        if (loadingAni_) loadingAni_->setHidden(false);
        // The arrow is a layer whose changes can animate by themselves; with actions disabled it
        // vanishes at once as the loading animation appears.
        Transaction::begin();
        Transaction::setDisableActions(true);
        arrowImage_->setHidden(true);
        Transaction::commit();
        break;
    case TugRefreshStateNormal:
        // state_ still holds the previous state here, and only a strip coming back from armed
        // turns its arrow visibly.
        if (state_ == TugRefreshStateArmed) {
            Transaction::begin();
            Transaction::setAnimationDuration(kTugEdgeArrowTurnDuration);
            arrowImage_->setTransform(Transform3D::identity());
            Transaction::commit();
        }
        statusLabel_->setText(strTipBeforeRefresh_);
        if (loadingAni_) loadingAni_->setHidden(true);
        // Loading hides the arrow without turning it back, so after armed and then loading it is
        // still upside down; it is shown again and straightened without animation.
        Transaction::begin();
        Transaction::setDisableActions(true);
        arrowImage_->setHidden(false);
        arrowImage_->setTransform(Transform3D::identity());
        Transaction::commit();
        // Each return to normal asks the delegate again, so the date shown follows the latest
        // load.
        refreshLastUpdatedDate();
        break;
    case TugRefreshStateArmed:
        statusLabel_->setText(strTipCanRefresh_);
        Transaction::begin();
        Transaction::setAnimationDuration(kTugEdgeArrowTurnDuration);
        arrowImage_->setTransform(Transform3D::rotation(static_cast<CGFloat>(M_PI), 0, 0, 1));
        Transaction::commit();
        break;
    default: break;
    }
    // Stored last because the normal case reads the old value; a number that matches no case is
    // stored as well.
    state_ = state;
}

void TugRefreshTableEdgeView::refreshLastUpdatedDate() {
    std::optional<Date> date;
    if (!delegate_.expired()) date = delegateLastUpdated();
    // Without a live delegate or a date the line is emptied and the saved default stays as it was.
    if (!date) {
        lastUpdatedLabel_->setText("");
        return;
    }
    DateFormatter formatter;
    formatter.setAMSymbol("上午");
    formatter.setPMSymbol("下午");
    // "hh" counts twelve hours, so the "a" marker with the symbols above is needed to tell the
    // halves of the day apart: 15:05 becomes "下午 03:05".
    formatter.setDateFormat("yyyy-MM-dd a hh:mm");
    const std::string line = strTipUpdateHead_ + formatter.stringFromDate(*date);
    lastUpdatedLabel_->setText(line);
    // Saves the finished line, head text included, so what is read back is text and not a date.
    UserDefaults::standard().setObject(kLastRefreshKey, Value(line));
    UserDefaults::standard().synchronize();
}

void TugRefreshTableEdgeView::setImgArrow(ImagePtr image) {
    imgArrow_ = std::move(image);
    arrowImage_->setContents(imgArrow_);
}

void TugRefreshTableEdgeView::setStrTipBeforeRefresh(const std::string &tip) {
    strTipBeforeRefresh_ = tip;
    // In another state the new tip waits for the next change to normal.
    if (state_ == TugRefreshStateNormal) statusLabel_->setText(strTipBeforeRefresh_);
}

void TugRefreshTableEdgeView::setTextColor(const Color &color) {
    textColor_ = color;
    lastUpdatedLabel_->setTextColor(color);
    statusLabel_->setTextColor(color);
}

void TugRefreshTableEdgeView::setDateEnabled(bool enabled) {
    dateEnabled_ = enabled;
    const Rect f = frame();
    // Only the status line moves, taking the position meant for a strip without a date; the date
    // label keeps its frame and is just hidden.
    statusLabel_->setFrame(
        {0, placeY(enabled ? placement_.statusYWithDate : placement_.statusYWithoutDate), f.size.width, 20});
    lastUpdatedLabel_->setHidden(!enabled);
}

// Closes the table's inset and returns to normal, which reads the date again, so the delegate
// should have its new date before this call.
void TugRefreshTableEdgeView::tugRefreshScrollViewDataSourceDidFinishedLoading(ScrollView &scrollView) {
    // Holds the strip until the method ends, even if the other owners let go of it meanwhile.
    auto keep = shared_from_this();
    View::animateWithDuration(0.3, [&scrollView] { scrollView.setContentInset({0, 0, 0, 0}); });
    setState(TugRefreshStateNormal);
}
