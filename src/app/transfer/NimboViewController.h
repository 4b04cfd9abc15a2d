// The Nimbo cloud page, until the transfer screens are built: a page titled
// "云播" saying it is not built yet.
#pragma once

#include "app/shell/NotBuiltPage.h"

class NimboViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(NimboViewController)
public:
    NimboViewController();
};
