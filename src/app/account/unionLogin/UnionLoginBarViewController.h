// The partner-login bar that login pages place under their form. Partner
// logins come with the user centre; until then the bar (the layout file
// "UnionLoginBarViewController") only says that they are not available yet.
#pragma once

#include "platform/ui/view_controller.h"

class UnionLoginBarViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(UnionLoginBarViewController)
public:
    UnionLoginBarViewController();
    static std::shared_ptr<UnionLoginBarViewController> initWithNibName(const std::string &nibName);
};
