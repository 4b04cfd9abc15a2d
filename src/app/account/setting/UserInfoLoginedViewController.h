// The logged-in information page: the member's avatar, names, VIP badge and
// expiry, the cloud offline space, the skip-ads switch and a logout button.
// No screen of the application opens it; a container creates it, sets
// myParentViewController and answers addLoginedView: as the user centre does.
#pragma once

#include <memory>

#include "platform/foundation/perform.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/slider.h"
#include "platform/ui/view_controller.h"

class UserInfoLoginedViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(UserInfoLoginedViewController)
public:
    // Finds its layout file by its class name.
    UserInfoLoginedViewController();
    ~UserInfoLoginedViewController() override;
    // Creates the page and registers it for the space and login answers.
    static std::shared_ptr<UserInfoLoginedViewController> init();
    void registerForAnswers();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // Reads the member information and shows it.
    void loadUserInfo();
    // Shows one member information array (getMemberInfo:'s positions).
    void showMemberInfo(const platform::Value &member);
    void segmentedControlValueChanged(const platform::Value &sender);
    void logoutButton(const platform::Value &sender);
    void rspNimboSpaceInfo(const platform::Value &answer);
    void updateNimboSpaceInfo(const platform::Value &timer = platform::Value());
    void rspLoginResult(const platform::Value &answer);

    // The container told about a logout (not retained).
    std::shared_ptr<platform::ViewController> myParentViewController() const { return parent_.lock(); }
    void setMyParentViewController(const std::shared_ptr<platform::ViewController> &c) { parent_ = c; }
    const std::shared_ptr<platform::Timer> &updateTimer() const { return updateTimer_; }

    // The badge picture of a VIP level.
    static std::string vipBadgeName(int64_t level);

    std::shared_ptr<platform::ImageView> avatarImageView;
    std::shared_ptr<platform::Label> nameLabel, nickLabel, mailLabel, dateLabel;
    std::shared_ptr<platform::ImageView> vipImageView;
    std::shared_ptr<platform::Label> spaceLabel;
    std::shared_ptr<platform::ProgressView> spaceProgressView;
    std::shared_ptr<platform::ImageView> nimboSpaceBlueView;
    std::shared_ptr<platform::View> nimboView;
    std::shared_ptr<platform::ImageView> nimboNVipImage;
    std::shared_ptr<platform::Label> nimboLabel;
    std::shared_ptr<platform::Switch> removeAdSwitch;
    std::shared_ptr<platform::Label> jumpAdsLabel;
    // Connected by the layout file; the page never changes them.
    std::shared_ptr<platform::Label> removeAdPromptLabel;
    std::shared_ptr<platform::View> placeView;
    std::shared_ptr<platform::ImageView> jumpAdsImage, jumpAdsNoVipImage;

private:
    std::weak_ptr<platform::ViewController> parent_;
    std::shared_ptr<platform::Timer> updateTimer_;
};
