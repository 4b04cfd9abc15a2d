#include "app/browse/LMRcmmdViewController.h"

PLATFORM_DEFINE_CLASS(LMRcmmdViewController, NotBuiltPageController)

LMRcmmdViewController::LMRcmmdViewController() { setNotice("The recommendation page is not built yet."); }

void LMRcmmdViewController::initWithTitle(const std::string &title) { setTitle(title); }
