// The reporter's functions as the engine interface, the engine start-up and
// the P2SP task call them; they live in reporter.h.
#pragma once

#include "download_engine/reporter/reporter.h"
