/*
 * Reads the screen scale and machine name afresh on each call; a failed uname gives an empty text.
 */
#include "service/Basic/UIDevice+Utilities.h"

#include <sys/utsname.h>

#include "platform/foundation/environment.h"
#include "service/Basic/LMDebug.h"

bool isRetina() {
    LM_DEBUG_LINE();
    return platform::Device::current().screen().scale == 2.0;
}

std::string deviceModelDescription() {
    LM_DEBUG_LINE();
    struct utsname u;
    if (uname(&u) != 0) return {};
    return u.machine;
}
