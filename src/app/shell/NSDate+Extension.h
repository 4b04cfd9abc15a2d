// The date category's class operations.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/date.h"

// Today's date (the run loop's clock, the device's zone) as "MM-dd".
std::string cv_stringFromCurrentDate();
// The text without its double quotes, read as "yyyy-MM-dd HH:mm:ss"; nothing
// when it does not parse.
std::optional<platform::Date> cv_dateFromString(const std::string &text);
