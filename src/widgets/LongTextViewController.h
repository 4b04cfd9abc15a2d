// The long-text bubble: the full text of a title that a grid cell cuts
// short, in a bubble of three stacked pictures (top cap, stretchable middle,
// bottom cap) placed above or below the cut label inside the page's
// scrolling grid, faded in, kept for two seconds and faded out. Its views
// come from the main bundle's "LongTextViewController" layout file; the
// bubble takes no touches, so they pass to the grid. Pages make one per
// showing: init, setTitle with the full text, showView_targetView with the
// grid and the label. Main thread; landscape only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

// "longTextViewDisappear" is optional: an object delegate's class declares it.
class LongTextViewControllerDelegate {
public:
    virtual ~LongTextViewControllerDelegate() = default;
    // The bubble has faded out and left its grid.
    virtual void longTextViewDisappear() {}
};

class LongTextViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LongTextViewController)
public:
    LongTextViewController();

    // From the layout file: the text (its font decides the text's size) and
    // the bubble's top cap, middle and bottom cap.
    std::shared_ptr<platform::Label> titleLabel;
    std::shared_ptr<platform::ImageView> topImageView, middleImageView, bottomImageView;
    // Told titleImageRestore (when it has that method) as the bubble starts
    // to fade out; none unless the page sets it.
    std::shared_ptr<platform::View> parentView;
    std::weak_ptr<LongTextViewControllerDelegate> m_delegate;

    // Whether the bubble is on screen.
    bool hasShowed() const { return hasShowed_; }

    // Shows the title in the bubble inside the grid, next to the label (see
    // the source), fades it in over 0.5 s and fades it out 2.0 s later. A
    // new showing cancels the pending fade-out of the last one.
    void showView_targetView(const std::shared_ptr<platform::ScrollView> &grid,
                             const std::shared_ptr<platform::View> &label);
    // Tells parentView, fades out over 0.5 s, then removes the bubble and
    // tells the delegate.
    void disappear();
    // Removes the bubble at once: no fade, no delegate, no pending fade-out.
    void dismissLongTextViewController();
    // The popover form: the title measured in character wrap within 271 x
    // 9999 in the label's font becomes the popover's content size, and the
    // popover is shown animated from the label's frame, any arrow.
    void showView_view(const std::shared_ptr<platform::PopoverController> &popover,
                       const std::shared_ptr<platform::Label> &label);

    void viewDidLoad() override;
    void viewDidUnload() override;

private:
    bool hasShowed_ = false;
    // Counts showings and dismissals: a fade's completion that sees a later
    // one does nothing.
    uint64_t showings_ = 0;
};
