// The player layer, in its placeholder form until the player-layer work:
// no player is ever open, so it never plays, pauses nothing and has no
// player screen; a play request says "The player is not built yet." and
// opens nothing. The UI layer and the screens already call it where the
// player layer will answer; its operations are virtual, so tests put a
// recording layer in its place.
#pragma once

#include <memory>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/ui/view_controller.h"

class UILayer;

class PlayerLayer : public platform::Object {
    PLATFORM_DECLARE_CLASS(PlayerLayer)
public:
    static std::shared_ptr<PlayerLayer> initWithUILayer(const std::shared_ptr<UILayer> &uiLayer);
    PlayerLayer() = default;

    // NO: no player is open.
    virtual bool isPlaying();
    // NO: there is no small window without a player.
    virtual bool isSmallWindow();
    // nil: no player screen.
    virtual std::shared_ptr<platform::ViewController> ctrlPlayer();
    // NO: there is no playing session to pause.
    virtual bool pausePlayer();
    // Nothing to resume.
    virtual void resumePlayer();
    // Nothing to close.
    virtual void quitPlayerAnimated(bool animated);
    // Says "The player is not built yet." and opens nothing; a presenter
    // is sent its dismissal at once, as when a player closes.
    virtual void playVideo(const platform::Value &params, const platform::ObjectPtr &callBackTarget,
                           const std::shared_ptr<platform::ViewController> &presenter, bool animated,
                           const platform::ObjectPtr &playerData);

    std::shared_ptr<UILayer> uiLayer() const { return uiLayer_.lock(); }

private:
    std::weak_ptr<UILayer> uiLayer_;
};
