// The local downloads page, until the local media screens are built: a page
// titled "本地" saying it is not built yet, with a button that opens the
// folder-based local screen (LocalViewController) on the tab's navigation
// controller.
#pragma once

#include "app/shell/NotBuiltPage.h"
#include "platform/ui/button.h"

class LocalDownloadViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(LocalDownloadViewController)
public:
    LocalDownloadViewController();

    void viewDidLoad() override;
    // Pushes a root folder-based local screen.
    void openFolderScreen(const platform::Value &sender);
    std::shared_ptr<platform::Button> folderScreenButton() const { return folderScreenButton_; }

private:
    std::shared_ptr<platform::Button> folderScreenButton_;
};
