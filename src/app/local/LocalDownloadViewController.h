// The local downloads page, until the local media screens are built: a page
// titled "本地" saying it is not built yet.
#pragma once

#include "app/shell/NotBuiltPage.h"

class LocalDownloadViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(LocalDownloadViewController)
public:
    LocalDownloadViewController();
};
