// The page of the local tab: every local item in one grid (the subtitle
// folder, series folders, single titles, PC-share and cloud downloads, Wi-Fi
// and USB files and USB sub-folders), their download progress polled every
// 1.5 s while something downloads, deletion one by one or all at once, the
// device's storage, the network picture, help for the USB and Wi-Fi ways of
// filling the local folders, and the name bubble. The page also owns the
// silent keep-alive player and the pause and resume of downloads around
// background and foreground.
//
// The root controller makes one at start-up (by class name, through
// init()), for the life of the application. Views from the layout file
// "LocalDownloadViewController". Main thread, but the removal requests and
// the will-enter-foreground broadcast.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/local/LocalDownload/LocalDownloadGridPage.h"
#include "app/shell/AppViewController.h"
#include "platform/media/audio_player.h"
#include "platform/ui/image_view.h"
#include "widgets/CVProgressView.h"

class LocalDownloadViewController : public LocalDownloadGridPage {
    PLATFORM_DECLARE_CLASS(LocalDownloadViewController)
public:
    LocalDownloadViewController();
    ~LocalDownloadViewController() override;
    // Registers the two answers and prepares the audio session and the
    // keep-alive player.
    static std::shared_ptr<LocalDownloadViewController> init();
    static void registerPageClass();

    int32_t loadingDataState = 0;
    std::shared_ptr<platform::AudioPlayer> musicPlayer;
    std::shared_ptr<platform::Timer> playerTimer;

    // ---- outlets ----
    std::shared_ptr<platform::View> navigationView;
    std::shared_ptr<platform::Button> localLogoButton, dirBackButton;
    std::shared_ptr<platform::ImageView> noNetImageView;
    std::shared_ptr<CVTwoProgressView> twoProgressView;
    std::shared_ptr<platform::Label> totalSpaceLabel, otherAppSpaceLabel, lumoAppSpaceLabel, leftSpaceLabel;
    std::shared_ptr<platform::View> noFileView;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // What the page does when it comes into view: a rebuild, edit mode
    // left, the storage figures.
    void pageWillAppear();
    bool isOwnNavigation(const platform::ObjectPtr &object) const;

    // Asks for a rebuild of the list (also the transfers' prompt does).
    void refresh();
    int refreshCount() const { return refreshCount_; }
    void p_data_refresh();
    void getLocalTaskList() override;
    void getLocalListData(int32_t type);
    void p_updateDownloadProgressRepeatly() override;
    void p_updateNoFileViewDisplay();
    void p_initLocalViewDeviceSpaceStatus();
    void p_updateDeviceSpaceStatus();

    void deleteButtonDidPressed(int32_t index) override;
    void deleteFolderCellAction(int32_t index);
    void deleteMovieCellAction(int32_t index);
    void deleteAllCellAction() override;

    // ---- answers ----
    void onNetworkChanged(const platform::Value &info);
    void onAppStateChanged(const platform::Value &state);

    // ---- keep-alive ----
    void setAudioSession();
    void initPlayer();
    void validatePlayerTimer();
    void invalidatePlayerTimer();
    void startListenPlayer();

    // The document interaction controller's preview host: the page.
    std::shared_ptr<platform::ViewController> documentInteractionControllerViewControllerForPreview() {
        return std::static_pointer_cast<platform::ViewController>(shared_from_this());
    }

protected:
    bool removesTransferFolder(const LocalDownloadFolderData &) const override { return true; }
    bool showsNameBubble() const override;
    void pageReturnedTo() override { pageWillAppear(); }

private:
    int refreshCount_ = 0;
    std::vector<int> observers_;
};
