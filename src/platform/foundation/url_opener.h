// Opening an address outside the application (the system browser). The
// application host installs the opener when it starts; until then nothing
// can be opened and openURL answers false. Tests install a recorder.
#pragma once

#include <functional>
#include <string>

namespace platform {

using URLOpener = std::function<bool(const std::string &url)>;

// Installs the opener (an empty function removes it).
void setURLOpener(URLOpener opener);
// Hands url to the installed opener: its answer, or false without one.
bool openURL(const std::string &url);

} // namespace platform
