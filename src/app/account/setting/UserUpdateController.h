// The user centre's update page: when its view loads it asks the
// application logic to consult the version service, then shows the newer
// version with its introduction and an update button, or a picture saying
// there is no newer version. Its views come from the layout file
// "UserUpdateController". Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"

class UserUpdateController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(UserUpdateController)
public:
    UserUpdateController();
    ~UserUpdateController() override;
    // A page registered for the version answer.
    static std::shared_ptr<UserUpdateController> create();

    const std::string &version() const { return version_; }
    int32_t level() const { return level_; }
    const std::string &message() const { return message_; }
    const std::string &url() const { return url_; }
    const std::string &intro() const { return intro_; }
    const std::string &describe() const { return describe_; }

    const std::shared_ptr<platform::View> &contentView() const { return contentView_; }
    const std::shared_ptr<platform::Label> &versionLabel() const { return versionLabel_; }
    const std::shared_ptr<platform::TextView> &introTextView() const { return introTextView_; }
    const std::shared_ptr<platform::Label> &introLabel() const { return introLabel_; }
    const std::shared_ptr<platform::ImageView> &noNewVersionView() const { return noNewVersionView_; }

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // The version answer: the record is read again and shown.
    void rspGotUpdateVersionInUserCenter(const platform::Value &answer);
    // Opens the download address when there is one.
    void updateBtnClicked(const platform::Value &sender);

    static void registerOutlets(platform::Class &c);

private:
    std::string version_, message_, url_, intro_, describe_;
    int32_t level_ = 0;
    std::shared_ptr<platform::View> contentView_;
    std::shared_ptr<platform::Label> versionLabel_, introLabel_;
    std::shared_ptr<platform::TextView> introTextView_;
    std::shared_ptr<platform::ImageView> noNewVersionView_;
};
