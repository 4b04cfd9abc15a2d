// The base page of every top-level browse page that carries the member-centre
// button in its header (the online pages, the cloud page). It configures the
// member-centre button and the login-state button its subclass's layout file
// places, shows the login state on them, opens and closes the user-centre
// panel (sliding in from the right over the whole application), and follows
// the login: it receives every login answer and observes the login-state
// notice "MYCENTERLOGINEDNOTIFICATION", which it defines for the system
// (user info {"MYCENTERLOGINEDSTATE": 0 logged in, 1 logged out, 2 the
// member's picture arrived}).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/account/setting/CVLeftImageRightTextButton.h"
#include "app/shell/CVNetViewController.h"
#include "app/shell/LumoUserPreference.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/ui/button.h"

class UserCenterController;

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
    // login-state notice, registers for rspLoginResult: and makes the
    // page's preferences object. A second call only renames the layout file.
    void initWithNibName(std::optional<std::string> nibName);
    bool initialised() const { return observerToken_ != 0; }

    void viewDidLoad() override;
    // Drops the member-centre button.
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // Configures the member-centre button and shows the login state.
    void initMyCenterButton();
    // Shows the current login state on the two buttons; the value is for
    // subclasses (0 logged in, 1 logged out, 2 picture arrived).
    virtual void setUserInfo(const platform::Value &info);
    void myCenterLoginedNotification(const platform::Notification &notification);
    // The login answer [user id, code, text].
    virtual void rspLoginResult(const platform::Value &answer);
    // Opens the user-centre panel when it is closed, closes it when open.
    virtual void onMemCenterBtnClick(const platform::Value &sender);

    bool bShowedView() const { return bShowedView_; }
    void setBShowedView(bool shown) { bShowedView_ = shown; }
    const std::shared_ptr<CVLeftImageRightTextButton> &myCenterButton() const { return myCenterButton_; }
    void setMyCenterButton(std::shared_ptr<CVLeftImageRightTextButton> b) { myCenterButton_ = std::move(b); }
    const std::shared_ptr<UserCenterController> &myCenterViewController() const { return myCenterViewController_; }
    const std::shared_ptr<LumoUserPreference> &lumoUserPreference() const { return userPreference_; }
    const std::shared_ptr<platform::Button> &centerButton() const { return centerButton_; }
    void setCenterButton(std::shared_ptr<platform::Button> b) { centerButton_ = std::move(b); }

protected:
    std::shared_ptr<CVLeftImageRightTextButton> myCenterButton_;
    std::shared_ptr<platform::Button> centerButton_;

private:
    static void registerMethods();
    void reportCentreOpened();
    int observerToken_ = 0;
    bool bShowedView_ = false;
    std::shared_ptr<UserCenterController> myCenterViewController_;
    std::shared_ptr<LumoUserPreference> userPreference_;
};
