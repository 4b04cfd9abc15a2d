// The user-centre page base, between the self-refreshing page base and the
// online page base. Set up with initWithNibName: it observes the login-state
// notice "MYCENTERLOGINEDNOTIFICATION" (handing the value of its
// "MYCENTERLOGINEDSTATE" key to setUserInfo), registers for the login answer
// rspLoginResult:, and keeps one switch-preferences object (made at its first
// use) while it lives.
// Its layout files may place the user-centre buttons (myCenterButton, wired
// to onMemCenterBtnClick:, and centerButton).
//
// The user centre itself is not built yet: setUserInfo redraws nothing and
// onMemCenterBtnClick shows a notice that the user centre is not available.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/CVNetViewController.h"
#include "app/shell/LumoUserPreference.h"
#include "platform/foundation/value.h"
#include "platform/ui/button.h"

// The login-state notice and the key of its state value.
inline constexpr const char *kMyCenterLoginedNotification = "MYCENTERLOGINEDNOTIFICATION";
inline constexpr const char *kMyCenterLoginedState = "MYCENTERLOGINEDSTATE";

class MyCenterCommonViewController : public CVNetViewController {
    PLATFORM_DECLARE_CLASS(MyCenterCommonViewController)
public:
    MyCenterCommonViewController();
    explicit MyCenterCommonViewController(std::optional<std::string> nibName);
    ~MyCenterCommonViewController() override;

    // The initialiser's work, once the page is held by a shared pointer:
    // names the layout file (nullopt: the class's name), observes the
    // login-state notice and registers for rspLoginResult:. A second call
    // only renames the layout file.
    void initWithNibName(std::optional<std::string> nibName);
    bool initialised() const { return observerToken_ != 0; }

    void viewDidLoad() override;
    // Drops the user-centre buttons.
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // Redraws the user-centre button from the login state, whatever the
    // object; nothing to redraw yet.
    virtual void setUserInfo(const platform::Value &info);
    // The login answer [code, ...]; the base takes no action.
    virtual void rspLoginResult(const platform::Value &answer);
    // Opens the user centre: a notice that it is not available yet.
    virtual void onMemCenterBtnClick(const platform::Value &sender);

    // The page's preferences object, made at the first use.
    const std::shared_ptr<LumoUserPreference> &userPreference();
    const std::shared_ptr<platform::Button> &myCenterButton() const { return myCenterButton_; }
    const std::shared_ptr<platform::Button> &centerButton() const { return centerButton_; }

protected:
    std::shared_ptr<platform::Button> myCenterButton_;
    std::shared_ptr<platform::Button> centerButton_;

private:
    static void registerMethods();
    int observerToken_ = 0;
    std::shared_ptr<LumoUserPreference> userPreference_;
};
