/*
 * Registers the overlay's button action by selector name, once per process, and on a press either
 * has the player logic open the browser or shows an alert.
 */
#include "app/shell/LMPlayerNoCopyrightViewController.h"

#include <memory>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/PlayerLayer.h"
#include "platform/ui/alert_view.h"
#include "service/Basic/LMDebug.h"
#include "service/Player/LMLogicPlayer.h"

PLATFORM_DEFINE_CLASS(LMPlayerNoCopyrightViewController, platform::ViewController)

LMPlayerNoCopyrightViewController::LMPlayerNoCopyrightViewController(std::optional<std::string> nibName)
    : platform::ViewController(std::move(nibName)) {
    static const bool once = [] {
        staticClass().add("gotoWebAction", &LMPlayerNoCopyrightViewController::gotoWebAction);
        return true;
    }();
    (void)once;
}

void LMPlayerNoCopyrightViewController::gotoWebAction() {
    LM_DEBUG_LINE();
    auto app = AppDelegate::shared();
    // An absent delegate or assist layer reads as status 0 and so leads to the alert. With a
    // network but no player layer or logic, the press does nothing.
    const int status = app && app->objAssistLayer() ? app->objAssistLayer()->getNetworkStatus() : 0;
    if (status != 0) {
        auto layer = app ? app->objPlayerLayer() : nullptr;
        if (auto logic = layer ? layer->playerLogic() : nullptr) logic->playInBrowser();
        return;
    }
    const std::string ok = "确定";
    auto alert = std::make_shared<platform::AlertView>("提示", "网络未连接！", nullptr, &ok, std::vector<std::string>{});
    alert->show();
}
