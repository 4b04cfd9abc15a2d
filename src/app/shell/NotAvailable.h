// The shell's answer for the parts that later work builds: a clear "not
// available" line on the application log, once per part and process, so a
// user (and a test) sees what was asked of a part that is not there yet.
#pragma once

#include <string>

// Logs "<what> is not available yet" the first time what is named; true
// when this call logged it.
bool shellNotAvailable(const std::string &what);
