/*
 * Keeps one process-wide function pointer in an atomic, so threads may install and ask
 * concurrently.
 */
#include "logic/LMShellHooks.h"

#include <atomic>

namespace {
std::atomic<int (*)()> g_playerPlayingHook{nullptr};
}

int lm_is_player_playing() {
    int (*hook)() = g_playerPlayingHook.load();
    return hook ? hook() : 0;
}

void lm_set_player_playing_hook(int (*hook)()) { g_playerPlayingHook.store(hook); }
