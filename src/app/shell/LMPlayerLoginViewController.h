// The player's login overlay: covers the small-window player when it has
// finished a VIP title the member's rights do not let play. Its button opens
// the application's login page and listens for the next login; after a
// login with VIP rights it plays the title again through the player layer
// and goes. A fresh login's VIP rights come after the login itself (the
// member's VIP information is asked for when the login is answered): while
// they are not known yet the overlay waits for that answer and decides
// then. The player layer makes it from the main bundle's layout
// "LMPlayerLoginViewController", shows and hides it. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class LMPlayerLoginViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LMPlayerLoginViewController)
public:
    LMPlayerLoginViewController() : LMPlayerLoginViewController(std::nullopt) {}
    explicit LMPlayerLoginViewController(std::optional<std::string> nibName);
    ~LMPlayerLoginViewController() override;

    void viewWillAppear(bool animated) override;
    // The login button only for a user who is not logged in; a logged-in
    // member without VIP rights is told so instead of being asked to log in.
    void showButtonsForLogined();
    // The button: listen for the next login, then open the login page.
    void loginAction();
    void registerLoginNotification();
    void unregisterLoginNotification();
    // After a login: with VIP rights the title plays again and the overlay
    // goes; without, only the button goes.
    void responseLoginSuccessNotification();
    // The member's VIP information, answered after a login: while the
    // overlay waits for it, VIP rights play the title again.
    void rspMovieVipResult(const platform::Value &answer);
    bool observingLogin() const { return loginToken_ >= 0; }
    bool awaitingVipAnswer() const { return awaitingVipAnswer_; }

    std::weak_ptr<platform::Button> loginButton;
    std::weak_ptr<platform::Label> noticeLabel;

private:
    void awaitVipAnswer(bool wait);
    // Plays the player layer's title again with VIP rights and takes the
    // overlay away.
    void replayWithVipRights();

    int loginToken_ = -1;
    bool awaitingVipAnswer_ = false;
};
