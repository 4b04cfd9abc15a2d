// The More page the root page's version button opens as a form sheet: a
// strip of five tabs over a content area; four tabs show the application's
// own HTML pages (about, the version's features, help, disclaimer) in in-app
// web pages, one the feedback form. Made with plain construction, its views
// come from the layout file "MoreViewController" (the strip and the cancel
// button in the top 60 points). Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view_controller.h"
#include "widgets/CVSegmentedControl.h"

class FeedbackViewController;

class MoreViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(MoreViewController)
public:
    static constexpr int kFeedbackTab = 3;
    static constexpr platform::CGFloat kContentTop = 60;

    MoreViewController();
    ~MoreViewController() override;

    // The tabs' titles, in order.
    static const std::vector<std::string> &tabTitles();
    // The address of web tab index (empty for the feedback tab): the page's
    // file in the bundle's "Resource/app_help", with "?app_version=" and the
    // bundle version for the first two.
    static std::string tabAddress(int index);

    const std::shared_ptr<CVSegmentedControl> &tabbar() const { return tabbar_; }
    // The five pages in tab order (made when the view loads).
    const std::vector<std::shared_ptr<platform::ViewController>> &ctrls() const { return ctrls_; }
    std::shared_ptr<FeedbackViewController> feedback() const;

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    bool disablesAutomaticKeyboardDismissal() const override { return false; }

    // ---- actions ----
    void onCancelBtnPressed(const platform::Value &sender);
    void onTabbarSegmentChanged(const platform::Value &sender);
    // Shows page index in the content area with a fade; the page shown
    // before leaves it.
    void showMorePageAtIndex(int index);

    // The layout file's outlets, entered once.
    static void registerOutlets(platform::Class &c);

private:
    // Below the strip: x 0, y 60, the page's width, its height less 60.
    platform::Rect contentArea();

    std::shared_ptr<CVSegmentedControl> tabbar_;
    std::vector<std::shared_ptr<platform::ViewController>> ctrls_;
    int shownIndex_ = -1;
};
