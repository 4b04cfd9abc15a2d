// The platform's table lives in table_view.h now; this header stays for the
// code that included the headless models.
#pragma once

#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
