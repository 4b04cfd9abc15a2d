// The user centre's about page: three of the application's own HTML pages
// (the version's features, about, the disclaimer) in in-app web pages, one
// shown at a time below three buttons that switch between them. Its views
// come from the layout file "UserAboutController". Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/CVWebViewController.h"
#include "platform/ui/button.h"
#include "platform/ui/view_controller.h"

class UserAboutController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(UserAboutController)
public:
    UserAboutController();
    ~UserAboutController() override;

    // The address of page index: its file in the bundle's
    // "Resource/app_help", with "?app_version=" and the bundle version for
    // the first two; empty outside 0 to 2.
    static std::string pageAddress(int index);
    // The click id reported for page index ("declare_button" beyond 1).
    static std::string clickIdOf(int index);

    const std::vector<std::shared_ptr<CVWebViewController>> &ctrls() const { return ctrls_; }
    const std::shared_ptr<platform::Button> &versionBtn() const { return versionBtn_; }
    const std::shared_ptr<platform::Button> &lumoBtn() const { return lumoBtn_; }
    const std::shared_ptr<platform::Button> &lawBtn() const { return lawBtn_; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    bool disablesAutomaticKeyboardDismissal() const override { return false; }

    void newVersionClicked(const platform::Value &sender);
    void lumoClicked(const platform::Value &sender);
    void lawClicked(const platform::Value &sender);
    // Shows the page and reports the click.
    void onBtnTypeChanged(int index);
    void showMorePageAtIndex(int index);

    static void registerOutlets(platform::Class &c);

private:
    void select(int index);

    std::vector<std::shared_ptr<CVWebViewController>> ctrls_;
    std::shared_ptr<platform::Button> versionBtn_, lumoBtn_, lawBtn_;
};
