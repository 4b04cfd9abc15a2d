// Registration of the settings requests on a protocol centre's class.
#pragma once

#include "platform/foundation/object.h"

void LMProtoCenter_registerSetting(platform::Class &c);
