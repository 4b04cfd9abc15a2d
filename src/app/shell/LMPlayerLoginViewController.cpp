#include "app/shell/LMPlayerLoginViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "service/Basic/LMDebug.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

PLATFORM_DEFINE_CLASS(LMPlayerLoginViewController, platform::ViewController)

using platform::Array;
using platform::Value;

namespace {

constexpr const char *kLoginSuccessNotification = "ilmLoginSuccess";
// The member module's answer of the movie VIP information.
constexpr const char *kVipAnswer = "rspMovieVipResult:";

// The VIP-play flag and the play-history flag sit at these places of the
// play-parameter array.
constexpr size_t kVipPlayIndex = 8;
constexpr size_t kPlayHistoryIndex = 9;

// What the overlay says: to a visitor, that a login opens the title; to a
// member whose account has no VIP rights, that this account cannot play it.
constexpr const char *kLoginNotice = "本片为会员专享影片，登录会员帐号后即可继续观看";
constexpr const char *kNoRightsNotice = "本片为会员专享影片，当前帐号不是会员，开通会员后即可观看";

std::shared_ptr<UILayer> loginOverlayUILayer() {
    auto app = AppDelegate::shared();
    return app ? app->objUILayer() : nullptr;
}

} // namespace

LMPlayerLoginViewController::LMPlayerLoginViewController(std::optional<std::string> nibName)
    : platform::ViewController(std::move(nibName)) {
    static const bool once = [] {
        auto &c = staticClass();
        c.outlet("loginButton", &LMPlayerLoginViewController::loginButton);
        c.outlet("noticeLabel", &LMPlayerLoginViewController::noticeLabel);
        c.add("loginAction", &LMPlayerLoginViewController::loginAction);
        c.add(kVipAnswer, &LMPlayerLoginViewController::rspMovieVipResult);
        return true;
    }();
    (void)once;
}

LMPlayerLoginViewController::~LMPlayerLoginViewController() {
    LM_DEBUG_LINE();
    unregisterLoginNotification();
    if (awaitingVipAnswer_) cv_protoUnregHandlerOf(this, platform::Selector(kVipAnswer));
}

void LMPlayerLoginViewController::viewWillAppear(bool animated) {
    LM_DEBUG_LINE();
    platform::ViewController::viewWillAppear(animated);
    showButtonsForLogined();
}

void LMPlayerLoginViewController::showButtonsForLogined() {
    LM_DEBUG_LINE();
    auto ui = loginOverlayUILayer();
    const bool logined = ui && ui->isLogined();
    if (auto button = loginButton.lock()) button->setHidden(logined);
    if (auto notice = noticeLabel.lock()) notice->setText(logined ? kNoRightsNotice : kLoginNotice);
}

void LMPlayerLoginViewController::loginAction() {
    LM_DEBUG_LINE();
    registerLoginNotification();
    auto ui = loginOverlayUILayer();
    auto app = ui ? ui->ctrlApp() : nullptr;
    if (app) app->addLoginPage();
}

void LMPlayerLoginViewController::registerLoginNotification() {
    LM_DEBUG_LINE();
    // Each press listens again; one listener at a time.
    unregisterLoginNotification();
    std::weak_ptr<platform::Object> weak = weak_from_this();
    loginToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        kLoginSuccessNotification, [weak](const std::string &, const Value &) {
            if (auto self = std::static_pointer_cast<LMPlayerLoginViewController>(weak.lock()))
                self->responseLoginSuccessNotification();
        });
}

void LMPlayerLoginViewController::unregisterLoginNotification() {
    LM_DEBUG_LINE();
    if (loginToken_ >= 0) platform::NotificationCenter::defaultCenter().removeObserver(loginToken_);
    loginToken_ = -1;
}

void LMPlayerLoginViewController::responseLoginSuccessNotification() {
    LM_DEBUG_LINE();
    auto self = shared_from_this(); // hiding the overlay may release it
    // 1. One login is heard once.
    unregisterLoginNotification();
    // 2. Without VIP rights the overlay stays, without its button.
    auto ui = loginOverlayUILayer();
    if (!ui || !ui->isVideoVIPForCurrentUser()) {
        showButtonsForLogined();
        // The login's VIP information is asked for when the login is
        // answered and arrives after this notice: until it does, the
        // member's rights are not known, so the overlay decides again then.
        awaitVipAnswer(ui && ui->isLogined());
        return;
    }
    replayWithVipRights();
}

void LMPlayerLoginViewController::rspMovieVipResult(const Value &) {
    LM_DEBUG_LINE();
    if (!awaitingVipAnswer_) return;
    auto self = shared_from_this(); // hiding the overlay may release it
    awaitVipAnswer(false);
    // A player closed meanwhile took the overlay away: nothing to play.
    if (!parentViewController()) return;
    // The module keeps the answer before it is handed on, so the rights
    // read here are the answer's.
    auto ui = loginOverlayUILayer();
    if (!ui || !ui->isVideoVIPForCurrentUser()) {
        showButtonsForLogined();
        return;
    }
    replayWithVipRights();
}

void LMPlayerLoginViewController::awaitVipAnswer(bool wait) {
    if (wait == awaitingVipAnswer_) return;
    awaitingVipAnswer_ = wait;
    if (wait) cv_protoRegHandlerOf(shared_from_this(), platform::Selector(kVipAnswer));
    else cv_protoUnregHandlerOf(this, platform::Selector(kVipAnswer));
}

void LMPlayerLoginViewController::replayWithVipRights() {
    // 3. The title of the player layer.
    auto app = AppDelegate::shared();
    auto layer = app ? app->objPlayerLayer() : nullptr;
    if (!layer) return;
    Array params = layer->callBackVideoParams();
    // An array without the two flags cannot be played again: the overlay
    // stays rather than overwriting what is not there.
    if (params.size() <= kPlayHistoryIndex) {
        LMLog("LMPlayerLoginViewController: the play parameters hold %@ elements, no replay",
              {Value(static_cast<long long>(params.size()))});
        return;
    }
    auto logic = layer->playerLogic();
    auto data = logic ? logic->playerData() : nullptr;
    // 4. The rights were just confirmed: a VIP title may play, with history.
    const bool vipTitle = data && data->playVodInfo() && data->playVodInfo()->isVIP();
    const int vipPlay = vipTitle ? 1 : 0;
    if (vipPlay == 1 && data) data->setPlayHistoryEnabled(true);
    // 5. The two flags.
    params[kVipPlayIndex] = Value(vipPlay);
    params[kPlayHistoryIndex] = Value(data ? data->playHistoryEnabled() : false);
    // 6. Played again with the current player data.
    layer->playWithParams(Value(params), nullptr);
    // 7. The overlay goes.
    layer->hidePlayerLoginView();
}
