// A button bound to one scroll view: hidden while the scroll view shows its
// top (offset y 0 or less, or no scroll view), shown once the content is
// scrolled down, and scrolling the content back to the top when tapped. It
// does not watch the scroll view: its owner forwards the scroll view's
// scrollViewDidScroll to it. The scroll view is held weakly.
#pragma once

#include "platform/ui/button.h"
#include "platform/ui/scroll_view.h"

class CVGoTopButton : public platform::Button {
    PLATFORM_DECLARE_CLASS(CVGoTopButton)
public:
    // Plain construction makes a bare button: use the init forms.
    CVGoTopButton();
    explicit CVGoTopButton(const platform::Rect &frame);
    // The configuration's go-to-top picture, the tap action, alpha 0.5, hidden.
    static std::shared_ptr<CVGoTopButton> init();
    static std::shared_ptr<CVGoTopButton> initWithFrame(const platform::Rect &frame);
    // From a layout file: the tap action and hidden; the file's picture and
    // alpha stay.
    void initWithCoder(const platform::LayoutNode &node) override;

    std::shared_ptr<platform::ScrollView> scroller() const { return scroller_.lock(); }
    // Stores the scroll view and matches the visibility to its offset at once.
    void setScroller(const std::shared_ptr<platform::ScrollView> &scroller);
    // Only the bound scroll view's events count.
    void scrollViewDidScroll(platform::ScrollView *scrollView);
    // The tap: the bound scroll view back to its top, animated.
    void onButtonPressed(const platform::Value &sender);

private:
    void _init();
    void addPressAction();

    std::weak_ptr<platform::ScrollView> scroller_;
};
