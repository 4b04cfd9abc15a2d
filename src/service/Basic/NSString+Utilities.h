// Small text helpers (NSString(Utilities)); each prints the debug line.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/value.h"

// True when the object is a text of at least one character.
bool isStringWithObject(const platform::Value &object);
// The object when isStringWithObject holds, else the default text.
platform::Value returnNotBlankString(const platform::Value &object, const platform::Value &defaultString);
platform::Value returnNotBlankString(const platform::Value &object); // default ""
// The text without leading and trailing white space and line breaks.
std::string trim(std::string_view text);
