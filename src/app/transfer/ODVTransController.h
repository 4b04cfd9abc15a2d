// The application-wide controller of transfers from the desktop player on
// a PC: it keeps the desktop-player transfer module's discovery client and
// transfer server running across network changes and the background, lays
// a prompt over the root screen when a PC announces files ("<PC> 向您传输 3
// 个视频, ..."), and refreshes the local downloads page when the received
// files change. The UI layer makes one at start-up with init() and keeps it.
//
// The logic registers no desktop-player module, so its requests do nothing
// and its answers never come; the controller behaves as written when they do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/detail/DetailTextView.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/view_controller.h"

class ODVTransController : public platform::ViewController, public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(ODVTransController)
public:
    // From the layout file "ODVTransController"; registers nothing: use init().
    ODVTransController();
    ~ODVTransController() override;
    // Asks for module 18, registers the nine answers, observes the
    // application's background and foreground notifications.
    static std::shared_ptr<ODVTransController> init();
    static void registerODVTransClasses();

    // The answers registered, in order.
    static const std::vector<std::string> &answerSelectors();

    const std::shared_ptr<DetailTextView> &ODVInfo() const { return ODVInfo_; }
    const std::string &strPCName() const { return strPCName_; }
    uint32_t fileCount() const { return fileCount_; }
    bool isShow() const { return isShow_; }
    // The prompt's text for the stored name and count.
    std::string infoText() const;

    // ---- answers ----
    void rspStartDownloadFileList(const platform::Value &answer);
    void rspDeleteDownloadTask(const platform::Value &answer);
    void rspRefreshLocal(const platform::Value &answer);
    void onNetworkChanged(const platform::Value &status);
    void ignoredAnswer(const platform::Value &answer);

    // ---- notifications ----
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();

    // ---- the prompt ----
    void show();
    void loadInfo();
    void okClicked(const platform::Value &sender);
    void cancelClicked(const platform::Value &sender);
    void refreshLocal();
    void alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) override;

    void viewDidLoad() override;

private:
    std::shared_ptr<DetailTextView> ODVInfo_;
    std::string strPCName_ = "PC_cv";
    uint32_t fileCount_ = 0;
    bool isShow_ = false;
    std::vector<int> observerTokens_;
};
