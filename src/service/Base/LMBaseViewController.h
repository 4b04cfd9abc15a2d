// The base of the screens' controllers: finds its layout file by its class
// name (the pad's "…HDViewController" file on a pad), and offers hooks for
// page-view logging and for an error view that the base shows nothing of.
#pragma once

#include <memory>
#include <string>

#include "platform/gfx/image.h"
#include "platform/ui/view_controller.h"
#include "service/Base/LMBaseView.h"

class LMBaseViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LMBaseViewController)
public:
    LMBaseViewController() = default;

    // The layout file for a class name: on a pad, "FooViewController" gives
    // "FooHDViewController" (a name that already holds "HDViewController"
    // stays); on a phone the class name itself.
    static std::string nibNameForClassName(const std::string &className);
    // Picks the layout file by the receiver's class name (the debug line first).
    void initFromNibFile();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Page-view logging hooks, after the appearance calls; nothing here.
    virtual void beginLogPageView() {}
    virtual void endLogPageView() {}

    // The error view: the showing hook does nothing here, so a screen that
    // does not override it shows none.
    void showErrorView();
    void showErrorViewWithText(const LMString &text, const platform::ImagePtr &image);
    virtual void showErrorViewWithText_image_reload(const LMString &text, const platform::ImagePtr &image, bool reload);
    void hideErrorView();
    virtual void offsetErrorViewVerticalPos(float /*offset*/) {}
    virtual void onReloadData() {}

    bool automaticallyAdjustsScrollViewInsets_() const { return automaticallyAdjustsScrollViewInsets__; }
    void setAutomaticallyAdjustsScrollViewInsets_(bool v) { automaticallyAdjustsScrollViewInsets__ = v; }
    const LMString &strModule() const { return strModule_; }
    void setStrModule(const LMString &m) { strModule_ = m; }

protected:
    // The error view a subclass shows; hideErrorView removes and drops it.
    std::shared_ptr<LMErrorView> errorView_;

private:
    bool automaticallyAdjustsScrollViewInsets__ = false;
    LMString strModule_;
};
