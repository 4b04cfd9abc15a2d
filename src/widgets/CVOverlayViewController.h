// A mask that dims a window rectangle except one clear rectangle (the clip
// bounds): four pieces (above, left of, right of and below the clear
// rectangle) placed directly in the framework's window. A tap on a piece
// makes the chosen responder give up editing, hides the mask and tells the
// delegate. The pieces and the controller's view come from the resource
// bundle's "CVOverlayViewController" layout file. Landscape only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/gesture.h"
#include "platform/ui/view_controller.h"

class CVOverlayViewController;

class CVOverlayViewControllerDelegate {
public:
    virtual ~CVOverlayViewControllerDelegate() = default;
    virtual void onOverlayViewTapped(CVOverlayViewController &controller) = 0;
};

class CVOverlayViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(CVOverlayViewController)
public:
    // The layout file of nibName in the bundle folder at bundlePath (none:
    // the main bundle); alpha 0.5, tag 0, the holding view made.
    explicit CVOverlayViewController(std::optional<std::string> nibName = std::nullopt,
                                     std::optional<std::string> bundlePath = std::nullopt);
    // A controller of "CVOverlayViewController" from the framework's resource bundle.
    static std::shared_ptr<CVOverlayViewController> createObjForMe();

    // The four pieces (from the layout file) and their tap recognisers.
    std::shared_ptr<platform::View> topView, leftView, rightView, bottomView;
    std::shared_ptr<platform::TapGestureRecognizer> topTap, leftTap, rightTap, bottomTap;
    // Resigned when the mask is tapped; none: the mask stays.
    std::shared_ptr<platform::Responder> responder;
    // The pieces' alpha while shown.
    platform::CGFloat alpha = 0.5f;
    std::weak_ptr<CVOverlayViewControllerDelegate> delegate;
    int tag = 0;
    // Holds the controller's view once it is loaded.
    const std::shared_ptr<platform::View> &retainView() const { return retainView_; }

    // With W the window rectangle, C the clear one (in W's coordinates) and B
    // the view's bounds once its frame is W: top (B.x, B.y, B.w, max(C.y, 0)
    // as C.y or 0), left (B.x, C.y, C.x or 0, C.h), right (C.x + C.w, C.y,
    // B.w - C.x - C.w, C.h), bottom (B.x, C.y + C.h, B.w, B.h), each moved by
    // W's origin; added at alpha 0 to the framework's window (left, top,
    // right, bottom; nowhere without a window), then to alpha at once or in
    // one 0.3 s animation.
    void showInWindowRect(const platform::Rect &windowRect, const platform::Rect &clipBounds, bool animated);
    // Removes the pieces at once, or after a 0.3 s fade, their alpha then
    // set back for the next show.
    void hide(bool animated);
    // Adds p to r's origin.
    static void shiftRectToOrigin(platform::Point p, platform::Rect *r);
    // A tap on a piece.
    void onMaskSubViewTouched(const platform::Value &recognizer);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

private:
    std::optional<std::string> bundlePath_;
    std::shared_ptr<platform::View> retainView_;
};
