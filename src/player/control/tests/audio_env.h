#pragma once

#include <string>

namespace audio_env {
// The wave file the device writes while it is open (rewritten at each open).
std::string wave_path();
}
