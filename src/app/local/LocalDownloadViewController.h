// The local downloads page, until the local media screens are built: a page
// titled "本地" saying it is not built yet, with a button that opens the
// folder-based local screen (LocalViewController) on the tab's navigation
// controller. Once opened, that screen stays the tab's page: the page
// refuses the root controller's pop to the tab's first page.
#pragma once

#include "app/shell/AppViewController.h"
#include "app/shell/NotBuiltPage.h"
#include "platform/ui/button.h"

class LocalDownloadViewController : public NotBuiltPageController, public AppViewControllerDelegate {
    PLATFORM_DECLARE_CLASS(LocalDownloadViewController)
public:
    LocalDownloadViewController();
    // Re-reads the local lists once they are shown; the page has none yet,
    // so it only counts the calls (the transfers' prompt asks for it).
    void refresh() { ++refreshCount_; }
    int refreshCount() const { return refreshCount_; }

    void viewDidLoad() override;
    // Pushes a root folder-based local screen.
    void openFolderScreen(const platform::Value &sender);
    std::shared_ptr<platform::Button> folderScreenButton() const { return folderScreenButton_; }
    // NO: leaving or re-selecting the tab keeps the folder screen.
    bool shouldPopToRootViewController(AppViewController &) override { return false; }

private:
    int refreshCount_ = 0;
    std::shared_ptr<platform::Button> folderScreenButton_;
};
