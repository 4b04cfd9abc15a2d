// Device facts (UIDevice(Utilities)); each prints the debug line.
#pragma once

#include <string>

// True exactly when the main screen's scale is 2.0.
bool isRetina();
// The hardware model identifier: the machine name of the running system
// ("x86_64" here).
std::string deviceModelDescription();
