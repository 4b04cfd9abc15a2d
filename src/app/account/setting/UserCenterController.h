// The user-centre panel the member-centre button of every browse page opens:
// a column of six menu entries (view tags 1000 to 1005) and a content area
// that shows one module page at a time: the account page (the member page
// while a member is logged in, else the guest page with the login form),
// favourites, play settings, update, report and about. It swaps the account
// page when the login state changes and tells every page through the
// login-state notice. It lives from the panel's opening to its closing.
#pragma once

#include <memory>

#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"

class UserCenterController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(UserCenterController)
public:
    UserCenterController();
    // From the layout file "UserCenterController".
    static std::shared_ptr<UserCenterController> init();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- menu entries ----
    void userInfoClicked(const platform::Value &sender);
    void collectionClicked(const platform::Value &sender);
    void settingClicked(const platform::Value &sender);
    void updateClicked(const platform::Value &sender);
    void reportClicked(const platform::Value &sender);
    void aboutClicked(const platform::Value &sender);
    // The panel's background: asks the parent to close the panel.
    void backgroundClicked(const platform::Value &sender);
    // The login state changed: 0 after a login, 1 after a logout.
    void addLoginedView(const platform::Value &state);

    // ---- steps ----
    void updateViewTypeIndex(int tag);
    void setButtonBackground(int tag);
    void clearContentView();
    void initLoginModule();
    void initSettingModule();
    void initUpdateModule();
    void initReportModule();
    void initAboutModule();

    int typeIndex() const { return typeIndex_; }
    platform::ObjectPtr myParentViewController() const { return parent_.lock(); }
    void setMyParentViewController(const platform::ObjectPtr &parent) { parent_ = parent; }
    const std::shared_ptr<platform::View> &contentView() const { return contentView_; }
    const std::shared_ptr<platform::ImageView> &btnBackImage() const { return btnBackImage_; }
    const std::shared_ptr<platform::ImageView> &contentBgImage() const { return contentBgImage_; }
    const std::shared_ptr<platform::View> &backgroundView() const { return backgroundView_; }
    // The module page of an entry's tag (nil until made).
    std::shared_ptr<platform::ViewController> moduleOf(int tag) const;

    static constexpr int kAccountTag = 1000;

private:
    // Shows the entry of tag with its module (made when missing), a fade
    // and the entry's reports; nothing when it is shown already.
    void showEntry(int tag);
    // Adds a module's view to the content area, the module told that it
    // appears.
    void showModule(const std::shared_ptr<platform::ViewController> &module);

    int typeIndex_ = -1;
    std::shared_ptr<platform::ViewController> userLoginCtrl_, userCollectionCtrl_, userSettingCtrl_, userReportCtrl_,
        userAboutCtrl_, userUpdateCtrl_;
    std::weak_ptr<platform::Object> parent_;
    std::shared_ptr<platform::View> contentView_;
    std::shared_ptr<platform::ImageView> btnBackImage_;
    std::shared_ptr<platform::ImageView> contentBgImage_;
    std::shared_ptr<platform::View> backgroundView_;
};
