// The engine interface reaches the LAN share search through this header; the
// search itself is declared in lan_search.h.
#pragma once

#include "download_engine/http_server/lan_search.h"
