// The few widget-kit parts the framework's services stand on, in their
// smallest form until the widget kit is built: the framework alert view,
// which announces itself through the protocol centre before it shows, and
// the navigation-bar factories of the modal control, the animated GIF view
// of the loading animations (it keeps its file and speed rate; decoding and
// animating come with the widget kit), and the bar shadow.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/image_view.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/ui_models.h"

class CVAlertView : public platform::AlertView {
    PLATFORM_DECLARE_CLASS(CVAlertView)
public:
    using platform::AlertView::AlertView;
    // Sends cv_willShowAlertView: with the box at once on the calling thread
    // through the protocol centre, then marks the box visible and shows it.
    void show() override;
};

class CVNavigationBar {
public:
    // A navigation controller with vc as its root.
    static std::shared_ptr<platform::NavigationController> createControllerForMe(
        const std::shared_ptr<platform::ViewController> &vc);
    // nullptr for an empty title; otherwise a bar button item whose custom
    // view is a button with that title and the target-action pair.
    static std::shared_ptr<platform::BarButtonItem> createBackButtonForMe(const std::string &title,
                                                                         const platform::ObjectPtr &target,
                                                                         platform::Selector action);
};

class CVGifImageView : public platform::ImageView {
    PLATFORM_DECLARE_CLASS(CVGifImageView)
public:
    // A view for the GIF file at path; no path gives a view made from no file.
    static std::shared_ptr<CVGifImageView> initWithGIFFile(const std::optional<std::string> &path);
    const std::optional<std::string> &gifFile() const { return file_; }
    float fSpeedRate() const { return speedRate_; }
    void setFSpeedRate(float rate) { speedRate_ = rate; }

private:
    std::optional<std::string> file_;
    float speedRate_ = 1.0f;
};

// The bar shadow: a black layer shadow of opacity 0.4, offset down by the
// look configuration's fBarShadowHeight. Nothing happens for no view.
void cv_applyBarShadow(platform::View *view);
