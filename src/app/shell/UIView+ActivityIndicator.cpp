/*
 * Puts a busy box over a view, blocks the view's touches while it is up, and undoes both later.
 * Nothing is stored outside the view tree: showing tags the subviews it adds, and hiding looks
 * them up by those tags. The overload with an action first runs the plain one, then reopens
 * touches for its overlay alone to receive.
 */
#include "app/shell/UIView+ActivityIndicator.h"

#include <algorithm>

#include "platform/gfx/text.h"
#include "platform/ui/gesture.h"
#include "platform/ui/screen.h"
#include "platform/ui/scroll_view.h"
#include "widgets/CVActivityIndicatorView.h"

platform::Size activityIndicatorSizeForText(const std::string &text) {
    const platform::Size square{100, 100};
    if (text.empty()) return square;
    const platform::CGFloat width = platform::measureText(text, platform::Font::systemFont(13)).width;
    const platform::Rect screen = platform::Screen::mainScreen()->bounds();
    const platform::CGFloat limit = std::min(screen.size.width, screen.size.height) - 40;
    // With a shorter side of 320 the limit is 280: a text 150 wide gives 170, and one 260 or wider
    // gives 280. The widths meet at both thresholds, 100 at 80 and 280 at 260.
    if (width < 80) return square;
    if (width < limit - 20) return platform::Size{width + 20, 100};
    return platform::Size{limit, 100};
}

void showActivityIndicatorWithText(platform::View &view, const std::string &text) {
    // A repeated call leaves frame and touch state as they are, so an overlay already waiting for
    // a tap keeps working.
    if (auto shown = std::dynamic_pointer_cast<CVActivityIndicatorView>(view.viewWithTag(kViewActivityIndicatorTag))) {
        shown->setText(text);
        return;
    }
    auto indicator = std::make_shared<CVActivityIndicatorView>();
    indicator->setTag(kViewActivityIndicatorTag);
    indicator->setBackgroundAlpha(0.5f);
    indicator->setText(text);
    indicator->setAutoresizingMask(platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
                                   platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin);
    const platform::Size size = activityIndicatorSizeForText(text);
    const platform::Size host = view.bounds().size;
    platform::Point centre{host.width / 2, host.height / 2};
    // Subviews of a scroll view lie in content coordinates: 480 high and scrolled down by 600, the
    // centre is y = 840.
    if (auto *scroll = dynamic_cast<platform::ScrollView *>(&view)) {
        centre.x += scroll->contentOffset().x;
        centre.y += scroll->contentOffset().y;
    }
    indicator->setFrame(platform::Rect{centre.x - size.width / 2, centre.y - size.height / 2, size.width, size.height});
    view.addSubview(indicator);
    indicator->start();
    view.setUserInteractionEnabled(false);
}

void showActivityIndicatorWithText(platform::View &view, const std::string &text, platform::Selector action,
                                   const platform::ObjectPtr &target) {
    showActivityIndicatorWithText(view, text);
    // Without a usable action the view stays blocked until hideActivityIndicator.
    if (!target || !action || !target->respondsTo(action)) return;
    auto overlay = std::make_shared<platform::View>(platform::Rect{platform::Point{0, 0}, view.bounds().size});
    overlay->setTag(kViewActivityOverlayTag);
    overlay->setBackgroundColor(platform::Color::clearColor());
    overlay->setUserInteractionEnabled(true);
    overlay->addGestureRecognizer(std::make_shared<platform::TapGestureRecognizer>(target, action));
    view.addSubview(overlay);
    // A view with interaction off passes no touches to its subviews, the overlay included.
    view.setUserInteractionEnabled(true);
}

void hideActivityIndicator(platform::View &view) {
    // Runs even when no indicator is found, so an unmatched call still enables the view.
    view.setUserInteractionEnabled(true);
    if (auto overlay = view.viewWithTag(kViewActivityOverlayTag)) overlay->removeFromSuperview();
    if (auto indicator = std::dynamic_pointer_cast<CVActivityIndicatorView>(view.viewWithTag(kViewActivityIndicatorTag))) {
        indicator->stop();
        indicator->removeFromSuperview();
    }
}
