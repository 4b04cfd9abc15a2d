// The stacked-page scroller of the login and register flows, until the
// detail screens build it: a page saying it is not built yet. The root
// controller creates it and never shows it.
#pragma once

#include "app/shell/NotBuiltPage.h"

class MovieScrollViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(MovieScrollViewController)
public:
    MovieScrollViewController();
};
