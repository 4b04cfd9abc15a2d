// The logic modules' road to the usage reports: reportAction sends a named
// user action with an optional user-data text. Usage reporting is not
// available yet: the call sends nothing.
#pragma once

void reportAction(const char *action, const char *userData);
