// The content of one folder of the local downloads page in the same grid:
// the episodes of a downloaded series, the subtitle files, or what a USB
// sub-folder holds (files and further sub-folders). The activation of a
// folder cell makes the page, sets curFolderItem and pushes it; its back
// button pops it. Visible rows are polled every 1.5 s while something
// downloads; items are deleted one by one or all at once.
//
// A USB sub-folder's page makes the local logic leave that folder once,
// whenever it leaves the navigation stack: by its back button, by the
// left-edge pan, or by a pop to the tab's first page.
#pragma once

#include <memory>

#include "app/local/LocalDownload/LocalDownloadGridPage.h"

class LocalFolderHDViewController : public LocalDownloadGridPage {
    PLATFORM_DECLARE_CLASS(LocalFolderHDViewController)
public:
    LocalFolderHDViewController();
    static std::shared_ptr<LocalFolderHDViewController> init();

    std::shared_ptr<LocalDownloadFolderData> curFolderItem;
    std::shared_ptr<platform::Button> dirBackButton;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void setParentViewController(const std::shared_ptr<platform::ViewController> &p) override;

    void dirBackButtonAction(const platform::Value &sender);
    void getLocalTaskList() override;
    void p_updateDownloadProgressRepeatly() override;
    void deleteButtonDidPressed(int32_t index) override;
    void deleteAllCellAction() override;

    // Whether the page has made the logic leave its USB sub-folder.
    bool leftTransferFolder() const { return left_; }

protected:
    bool removesTransferFolder(const LocalDownloadFolderData &folder) const override { return folder.folderId != -1; }
    bool showsNameBubble() const override { return !isEditing; }
    void pageReturnedTo() override;

private:
    bool isUsbSubFolder() const { return curFolderItem && curFolderItem->type == 0 && curFolderItem->folderId != -1; }
    void leaveTransferFolder();
    bool left_ = false;
};
