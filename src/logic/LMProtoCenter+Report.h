// Registration of the report requests on a protocol centre's class.
#pragma once

#include "platform/foundation/object.h"

void LMProtoCenter_registerReport(platform::Class &c);
