// The local downloads page, until the local media screens are built: a page
// titled "本地" saying it is not built yet.
#pragma once

#include "app/shell/NotBuiltPage.h"

class LocalDownloadViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(LocalDownloadViewController)
public:
    LocalDownloadViewController();
    // Re-reads the local lists once they are shown; the page has none yet,
    // so it only counts the calls (the transfers' prompt asks for it).
    void refresh() { ++refreshCount_; }
    int refreshCount() const { return refreshCount_; }

private:
    int refreshCount_ = 0;
};
