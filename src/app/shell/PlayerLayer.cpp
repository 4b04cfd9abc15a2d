#include "app/shell/PlayerLayer.h"

#include "app/shell/NotAvailable.h"
#include "framework/CVCommonKits/CVCommonKits.h"

PLATFORM_DEFINE_CLASS(PlayerLayer, platform::Object)

std::shared_ptr<PlayerLayer> PlayerLayer::initWithUILayer(const std::shared_ptr<UILayer> &uiLayer) {
    auto layer = std::make_shared<PlayerLayer>();
    layer->uiLayer_ = uiLayer;
    return layer;
}

bool PlayerLayer::isPlaying() { return false; }
bool PlayerLayer::isSmallWindow() { return false; }
std::shared_ptr<platform::ViewController> PlayerLayer::ctrlPlayer() { return nullptr; }
bool PlayerLayer::pausePlayer() { return false; }
void PlayerLayer::resumePlayer() {}
void PlayerLayer::quitPlayerAnimated(bool) {}

void PlayerLayer::playVideo(const platform::Value &, const platform::ObjectPtr &,
                            const std::shared_ptr<platform::ViewController> &presenter, bool,
                            const platform::ObjectPtr &) {
    shellNotAvailable("PlayerLayer playVideo (the player)");
    CVCommonKits::MessageBox(std::string("The player is not built yet."));
    // No player opened: the presenter hears the end a closed player sends
    // (its dismissal), so that nothing waits for a video that never plays.
    if (presenter) presenter->dismissModalViewControllerAnimated(false);
}
