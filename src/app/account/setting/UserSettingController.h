// The user centre's play-settings page. Not built yet: its view is one plain
// page saying that the page is not available yet, and it changes no
// setting.
#pragma once

#include <memory>

#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class UserSettingController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(UserSettingController)
public:
    UserSettingController();
    static std::shared_ptr<UserSettingController> create();

    void loadView() override;
    const std::shared_ptr<platform::Label> &noticeLabel() const { return notice_; }

    static constexpr const char *kNotice = "播放设置页面尚不可用。";

private:
    std::shared_ptr<platform::Label> notice_;
};
