#include "player/screen/LumoPlayerController.h"

#include <algorithm>

#include "platform/foundation/perform.h"
#include "platform/ui/screen.h"
#include "player/control/PlayerAdapter.h"
#include "service/Player/LMLogicPlayer.h"

PLATFORM_DEFINE_CLASS(LumoPlayerNotBuiltViewController, platform::ViewController)
PLATFORM_DEFINE_CLASS(LumoPlayerController, platform::Object)

using platform::Selector;
using platform::Value;

PlayerReportFunc g_PlayerReportFunc;

void player_set_report_func(const PlayerReportFunc *funcs) {
    if (funcs) g_PlayerReportFunc = *funcs;
}

namespace {

void registerPlayerScreenMethods() {
    static const bool once = [] {
        LumoPlayerNotBuiltViewController::staticClass().add<LumoPlayerNotBuiltViewController>(
            "closeButtonClick:", &LumoPlayerNotBuiltViewController::closeButtonClick);
        LumoPlayerController::staticClass().add<LumoPlayerController>("screenClosed:",
                                                                      &LumoPlayerController::screenClosed);
        return true;
    }();
    (void)once;
}

bool containsSmallPlayerMarker(const Value &params) {
    if (!params.isArray()) return false;
    const auto &a = params.arrayValue();
    return std::any_of(a.begin(), a.end(),
                       [](const Value &v) { return v.isString() && v.stringValue() == "useSamllPlayer"; });
}

} // namespace

// ---- the placeholder page ----

LumoPlayerNotBuiltViewController::LumoPlayerNotBuiltViewController() { registerPlayerScreenMethods(); }

void LumoPlayerNotBuiltViewController::loadView() {
    const platform::Rect b = platform::Screen::mainScreen()->bounds();
    const platform::Rect frame{0, 0, std::max(b.size.width, b.size.height), std::min(b.size.width, b.size.height)};
    auto page = std::make_shared<platform::View>(frame);
    page->setBackgroundColor(platform::Color::blackColor());
    noticeLabel_ = std::make_shared<platform::Label>();
    noticeLabel_->setText(std::string("The player is not built yet."));
    noticeLabel_->setTextColor(platform::Color::whiteColor());
    noticeLabel_->setBackgroundColor(platform::Color::clearColor());
    noticeLabel_->setFont(platform::Font::systemFont(24));
    noticeLabel_->setTextAlignment(platform::TextAlignment::Center);
    noticeLabel_->setFrame({0, frame.height() / 2 - 40, frame.width(), 40});
    page->addSubview(noticeLabel_);
    closeButton_ = platform::Button::buttonWithType(platform::ButtonType::RoundedRect);
    closeButton_->setTitle(std::string("Close"), platform::kControlStateNormal);
    closeButton_->setFrame({frame.width() / 2 - 60, frame.height() / 2 + 20, 120, 44});
    closeButton_->addTarget(shared_from_this(), Selector("closeButtonClick:"), platform::kControlEventTouchUpInside);
    page->addSubview(closeButton_);
    setView(page);
}

void LumoPlayerNotBuiltViewController::closeButtonClick(const Value &) {
    if (auto o = owner.lock()) o->perform(Selector("screenClosed:"));
}

// ---- the entry object ----

LumoPlayerController::LumoPlayerController() { registerPlayerScreenMethods(); }

LumoPlayerController::~LumoPlayerController() = default;

void LumoPlayerController::initWithParams(const Value &params) {
    screen_ = std::make_shared<LumoPlayerNotBuiltViewController>();
    screen_->owner = weak_from_this();
    if (!containsSmallPlayerMarker(params)) {
        screen_->setModalPresentationStyle(0);
        screen_->setModalTransitionStyle(1);
    }
    videoParams_ = params;
}

void LumoPlayerController::setDelegate(const std::weak_ptr<platform::Object> &delegate) { delegate_ = delegate; }
void LumoPlayerController::loadPlugin(const std::shared_ptr<LumoPlayerPlugin> &) {}
void LumoPlayerController::setPlayerLogic(const std::shared_ptr<LMLogicPlayer> &logic) { playerLogic_ = logic; }
void LumoPlayerController::playWithParams(const Value &params) {
    if (screen_) videoParams_ = params;
}
void LumoPlayerController::playVodEpisodeAtIndex(int) {}
void LumoPlayerController::playVodRelativeWihtMovieData(const Value &) {}
bool LumoPlayerController::pause() { return false; }
void LumoPlayerController::play() {}
bool LumoPlayerController::isPlaying() { return false; }

void LumoPlayerController::close() {
    if (screen_) platform::performAfterDelay(shared_from_this(), Selector("screenClosed:"), Value(), 0.1);
}

void LumoPlayerController::reqForceClose() {
    if (screen_) screenClosed(Value());
}

void LumoPlayerController::resumePlayerWhen3GNetwork(bool) {}
void LumoPlayerController::configureSettings(unsigned, bool) {}
void LumoPlayerController::showSmallWindowButton(bool) {}
void LumoPlayerController::startDownloadMovie(const Value &) {}
int LumoPlayerController::getDisplayLevel() { return 0; }
std::shared_ptr<platform::ViewController> LumoPlayerController::viewController() { return screen_; }

void LumoPlayerController::screenClosed(const Value &) {
    if (!screen_) return;
    auto self = shared_from_this(); // the delegate may drop this object
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerVideoEnd:"),
                                       [](LumoPlayerDelegate &d) { d.playerVideoEnd(Value()); });
    screen_.reset();
}
