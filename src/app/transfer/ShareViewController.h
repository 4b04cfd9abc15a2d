// The PC-share page, until the transfer screens are built: a page titled
// "共享" saying it is not built yet.
#pragma once

#include "app/shell/NotBuiltPage.h"

class ShareViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(ShareViewController)
public:
    ShareViewController();
};
