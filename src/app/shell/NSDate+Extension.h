// The date category's class operations.
#pragma once

#include <string>

// Today's date (the run loop's clock, the device's zone) as "MM-dd".
std::string cv_stringFromCurrentDate();
