// The registration page shown in a stacked page, until the account screens build
// it: a page saying registration is not available. It never reports success: it
// never asks its stacked page to remove it.
#pragma once

#include <memory>

#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class UserRegisterViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(UserRegisterViewController)
public:
    UserRegisterViewController();

    // The stacked page that frames this page (not retained).
    std::shared_ptr<platform::Object> scrollPageViewDelegate() const { return delegate_.lock(); }
    void setScrollPageViewDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    // 0 inside the stacked-page scroller, 1 embedded in the user centre.
    int showPath() const { return showPath_; }
    void setShowPath(int path) { showPath_ = path; }

    // The notice, 794 x 594 (the stacked page's inner size).
    void loadView() override;
    const std::shared_ptr<platform::Label> &noticeLabel() const { return notice_; }

private:
    std::weak_ptr<platform::Object> delegate_;
    int showPath_ = 0;
    std::shared_ptr<platform::Label> notice_;
};
