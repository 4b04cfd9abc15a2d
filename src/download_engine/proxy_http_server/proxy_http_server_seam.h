// The engine interface reaches the proxy HTTP server through this header.
#pragma once

#include "download_engine/proxy_http_server/proxy_http_server.h"
