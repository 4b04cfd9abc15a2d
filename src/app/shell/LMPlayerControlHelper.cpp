/*
 * Turns player data into a positional parameter array and passes it to the player layer, after a
 * network check that local playback passes offline. Opening a player, replaying in the running one
 * and switching episode each run that check before they touch the player or its data, so a refused
 * request changes nothing. The array always starts with the play type, which decides what the
 * later elements mean, so the order of the pushes is a contract with the code that reads them.
 * Building the array also writes to the data: it may turn on the small window or turn off the play
 * history.
 */
#include "app/shell/LMPlayerControlHelper.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "platform/ui/alert_view.h"
#include "service/Basic/LMDebug.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

using platform::Array;
using platform::Value;

namespace {

std::shared_ptr<PlayerLayer> controlHelperPlayerLayer() {
    auto d = AppDelegate::shared();
    return d ? d->objPlayerLayer() : nullptr;
}

Value controlHelperText(const LMString &s) { return Value(s.value_or(std::string())); }

} // namespace

// Status 0 counts as no network, and it is also the result when the delegate or the assist layer
// is absent. Null data is not a local play, so it needs a network.
bool LMPlayerControlHelper::networkAllows(const std::shared_ptr<LMDataPlayer> &data) {
    auto d = AppDelegate::shared();
    const int status = d && d->objAssistLayer() ? d->objAssistLayer()->getNetworkStatus() : 0;
    if (status != 0 || (data && data->isPlayingForLocal())) return true;
    const std::string ok = "确定";
    auto alert = std::make_shared<platform::AlertView>("提示", "网络未连接！", nullptr, &ok, std::vector<std::string>{});
    alert->show();
    return false;
}

void LMPlayerControlHelper::playWithData(const std::shared_ptr<LMDataPlayer> &data,
                                         const std::shared_ptr<platform::ViewController> &presenter) {
    LM_DEBUG_LINE();
    if (!networkAllows(data)) return;
    const Array params = changeToVideoParamsFromPlayerData(data);
    if (auto layer = controlHelperPlayerLayer()) layer->playVideo(Value(params), presenter, presenter, false, data);
}

void LMPlayerControlHelper::playWithData(const std::shared_ptr<LMDataPlayer> &data) {
    LM_DEBUG_LINE();
    if (!networkAllows(data)) return;
    auto layer = controlHelperPlayerLayer();
    if (!layer) return;
    layer->playerViewDidDisappear();
    if (data && !data->playVodInfo()->hasCopyrightInWireless()) {
        layer->showPlayerNoCopyrightViewWithData(data);
        return;
    }
    layer->playWithParams(Value(changeToVideoParamsFromPlayerData(data)), data);
}

void LMPlayerControlHelper::playWithEpisodeIndex(uint32_t index, uint32_t episodeID) {
    LM_DEBUG_LINE();
    auto layer = controlHelperPlayerLayer();
    if (!layer) return;
    auto logic = layer->playerLogic();
    auto data = logic ? logic->playerData() : nullptr;
    if (!networkAllows(data)) return;
    if (data) {
        data->playVodInfo()->setEpisodeIndex(index);
        data->playVodInfo()->setEpisodeID(episodeID);
    }
    if (logic && !logic->hasPlayVodCopyrightInWireless()) {
        logic->playInBrowser();
        return;
    }
    // The title plays again: a login overlay left by its end goes with it
    // (the next end brings it back), as it does for a new title.
    layer->hidePlayerLoginView();
    layer->playVodEpisodeByDetailWithIndex(static_cast<int>(index));
}

void LMPlayerControlHelper::quitPlayer() {
    LM_DEBUG_LINE();
    if (auto layer = controlHelperPlayerLayer()) layer->removePlayer();
}

// Null data gives an empty array; a play type without a case gives an array holding just the type.
Array LMPlayerControlHelper::changeToVideoParamsFromPlayerData(const std::shared_ptr<LMDataPlayer> &data) {
    LM_DEBUG_LINE();
    Array params;
    if (!data) return params;
    // Data that has not started in full screen is switched to the small window here, which later
    // adds the marker element for an online title.
    if (!data->fullScreenInitialized()) data->setSmallWindowEnabled(true);
    params.push_back(Value(static_cast<int>(data->playType())));
    switch (data->playType()) {
    case 0: initPlayVodData(params, data); break;
    case 1: initPlayVodLocalData(params, data); break;
    case 2: initPlayFileLocalData(params, data); break;
    case 4:
    case 10: initPlayNimboLocalData(params, data); break;
    default: break;
    }
    return params;
}

// With the play type at 0, the elements run from the movie id at 1 to the movie type at 11. The
// small-window marker is pushed only when enabled: with it the full-screen and lazy flags sit at
// 13 and 14, without it at 12 and 13.
void LMPlayerControlHelper::initPlayVodData(Array &params, const std::shared_ptr<LMDataPlayer> &data) {
    LM_DEBUG_LINE();
    const auto &v = data->playVodInfo();
    auto d = AppDelegate::shared();
    const bool vipUser = d && d->objUILayer() && d->objUILayer()->isVideoVIPForCurrentUser();
    // A VIP title without the rights to it is not written to the history.
    if (v->isVIP() && !vipUser) data->setPlayHistoryEnabled(false);
    params.push_back(Value(static_cast<int>(v->movieID())));
    params.push_back(Value(static_cast<int>(v->episodeIndex())));
    params.push_back(controlHelperText(v->detailURL()));
    params.push_back(controlHelperText(v->title()));
    params.push_back(controlHelperText(v->breif()));
    params.push_back(controlHelperText(v->postURL()));
    params.push_back(Value(static_cast<int>(data->sessionID())));
    // Elements 8 and 9 are the two that the login overlay overwrites by index before a replay, so
    // nothing may be inserted ahead of them. For a VIP title and a user without the rights,
    // elements 8 to 10 are 0, 0 and true.
    params.push_back(Value(v->isVIP() && vipUser ? 1 : 0));
    params.push_back(Value(data->playHistoryEnabled() ? 1 : 0));
    params.push_back(Value(v->isVIP()));
    params.push_back(Value(static_cast<int>(v->movieType())));
    if (data->smallWindowEnabled()) params.push_back(Value("useSamllPlayer"));
    params.push_back(Value(data->fullScreenInitialized()));
    params.push_back(Value(data->lazyLoaded()));
}

void LMPlayerControlHelper::initPlayVodLocalData(Array &params, const std::shared_ptr<LMDataPlayer> &data) {
    LM_DEBUG_LINE();
    const auto &l = data->playLocalInfo();
    params.push_back(Value(static_cast<unsigned>(l->taskID())));
    params.push_back(controlHelperText(l->title()));
}

void LMPlayerControlHelper::initPlayFileLocalData(Array &params, const std::shared_ptr<LMDataPlayer> &data) {
    LM_DEBUG_LINE();
    const auto &l = data->playLocalInfo();
    // Path and title are joined with nothing between them, so the path must bring its own trailing
    // separator: "/a/" and "b.mp4" give "/a/b.mp4".
    params.push_back(Value(l->localPath().value_or(std::string()) + l->title().value_or(std::string())));
    params.push_back(controlHelperText(l->title()));
    params.push_back(controlHelperText(l->cid()));
}

// Serves play types 4 and 10; the first element keeps them apart. Unlike type 1, the cid follows
// the title.
void LMPlayerControlHelper::initPlayNimboLocalData(Array &params, const std::shared_ptr<LMDataPlayer> &data) {
    LM_DEBUG_LINE();
    const auto &l = data->playLocalInfo();
    params.push_back(Value(static_cast<unsigned>(l->taskID())));
    params.push_back(controlHelperText(l->title()));
    params.push_back(controlHelperText(l->cid()));
}
