// The holder of one playback request for the player layer: may its online
// title be played on a wireless device, and its page on the mobile web site.
#pragma once

#include <memory>

#include "platform/foundation/object.h"
#include "service/Player/LMDataPlayer.h"

class LMLogicPlayer : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMLogicPlayer)
public:
    ~LMLogicPlayer() override { playerData_.reset(); }

    const std::shared_ptr<LMDataPlayer> &playerData() const { return playerData_; }
    void setPlayerData(std::shared_ptr<LMDataPlayer> data) { playerData_ = std::move(data); }

    bool isNotNullForPlayerData() const { return playerData_ != nullptr; }
    // True whenever there is a request (its online part is made on demand).
    bool isNotNullForPlayerVodInfo() const { return playerData_ && playerData_->playVodInfo(); }
    std::shared_ptr<LMDataPlayVodInfo> playVodInfo() const;
    bool hasPlayVodCopyrightInWireless() const;
    // Opens http://<mobile web site>/a/<id / 1000>/<id>/<episode id>.shtml?d=ipad
    // in the system browser; nothing without a request.
    void playInBrowser() const;

private:
    std::shared_ptr<LMDataPlayer> playerData_;
};
