#include "logic/ReportManager.h"

void reportAction(const char * /*action*/, const char * /*userData*/) {}
