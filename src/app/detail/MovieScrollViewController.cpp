#include "app/detail/MovieScrollViewController.h"

PLATFORM_DEFINE_CLASS(MovieScrollViewController, NotBuiltPageController)

MovieScrollViewController::MovieScrollViewController() { setNotice("The stacked pages are not built yet."); }
