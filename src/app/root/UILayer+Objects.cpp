// The objects the UI layer makes at launch: the window, the poster, the root
// controller and the desktop-player transfer controller. Making them names
// a screen, so this part of the layer stands on the top floor, above the
// screens; the rest of it is in the shell (shell/UILayer.cpp).
#include "app/shell/UILayer.h"

#include "app/shell/AppViewController.h"
#include "app/shell/PosterViewController.h"
#include "app/transfer/ODVTransController.h"
#include "framework/CV/CVFramework.h"
#include "platform/foundation/environment.h"
#include "platform/ui/window.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"

void UILayer::createObjects() {
    window_ = std::make_shared<platform::Window>(landscapeScreenFrame());
    window_->setBackgroundColor(platform::Color::scrollViewTexturedBackgroundColor());
    CVFramework::getObj()->setWindow(window_);
    ctrlPoster_ = PosterViewController::create();
    ctrlApp_ = AppViewController::create();
    odvTransCtrl_ = ODVTransController::init();
    if (platform::UserDefaults::standard().boolForKey("firstLaunch"))
        LMLogicPlayRecord::sharedInstance()->processSqliteDataIntoCoreData();
}
