// The torrent parser, as far as the rest of the task manager reaches it. Not
// part of this build: nothing parses, and the encoding setter answers
// EGM_ERR_NOT_AVAILABLE.
#pragma once

#include <cstdint>

int32_t init_torrent_parser_module();
int32_t uninit_torrent_parser_module();
int32_t em_tp_set_default_switch_mode(int32_t mode);
