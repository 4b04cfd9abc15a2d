// The desktop-player transfer controller, until the transfer screens build
// it: the UI layer creates and keeps one; it does nothing yet.
#pragma once

#include "app/shell/NotBuiltPage.h"

class ODVTransController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(ODVTransController)
public:
    ODVTransController();
};
