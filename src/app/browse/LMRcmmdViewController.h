// The recommendation home page, until the browse screens are built: a page
// titled with the recommendation title, saying it is not built yet.
#pragma once

#include <string>

#include "app/shell/NotBuiltPage.h"

class LMRcmmdViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(LMRcmmdViewController)
public:
    LMRcmmdViewController();
    // The page with its title (the recommendation title of the logic).
    virtual void initWithTitle(const std::string &title);
};
