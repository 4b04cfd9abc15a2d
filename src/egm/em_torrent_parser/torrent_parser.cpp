#include "egm/em_torrent_parser/torrent_parser.h"

#include "egm/em_common/em_errcode.h"

int32_t init_torrent_parser_module() { return 0; }
int32_t uninit_torrent_parser_module() { return 0; }
int32_t em_tp_set_default_switch_mode(int32_t) { return EGM_ERR_NOT_AVAILABLE; }
