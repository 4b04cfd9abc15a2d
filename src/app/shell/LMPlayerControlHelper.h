// The road from a screen's player data to the player layer: checks that the
// network allows the playback, turns the data into the play-parameter array
// the player reads by position, and asks the player layer to open a player,
// replay in the running one, switch the episode or remove the player. Class
// methods only; each first writes the standard debug line to stderr.
//
// An absent text of the data travels as "" so that no later element moves.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/value.h"
#include "platform/ui/view_controller.h"

class LMDataPlayer;

class LMPlayerControlHelper {
public:
    static void playWithData(const std::shared_ptr<LMDataPlayer> &data,
                             const std::shared_ptr<platform::ViewController> &presentingViewController);
    static void playWithData(const std::shared_ptr<LMDataPlayer> &data);
    static void playWithEpisodeIndex(uint32_t index, uint32_t episodeID);
    static void quitPlayer();

    static platform::Array changeToVideoParamsFromPlayerData(const std::shared_ptr<LMDataPlayer> &data);
    static void initPlayVodData(platform::Array &params, const std::shared_ptr<LMDataPlayer> &data);
    static void initPlayVodLocalData(platform::Array &params, const std::shared_ptr<LMDataPlayer> &data);
    static void initPlayFileLocalData(platform::Array &params, const std::shared_ptr<LMDataPlayer> &data);
    static void initPlayNimboLocalData(platform::Array &params, const std::shared_ptr<LMDataPlayer> &data);

    // The network check: no network and not a local play shows the alert
    // "网络未连接！"; true when the play may go on.
    static bool networkAllows(const std::shared_ptr<LMDataPlayer> &data);
};
