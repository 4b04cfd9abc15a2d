// What the logic asks of the application shell. The shell installs its
// answers at start-up; until then the logic gets the "not there" answer.
#pragma once

// 1 while the application's player is playing, else 0 (0 while the shell
// has installed no hook).
int lm_is_player_playing();
// Installs the shell's test (null removes it).
void lm_set_player_playing_hook(int (*hook)());
