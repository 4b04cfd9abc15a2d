#include "app/shell/LMPlayerLoginViewController.h"

PLATFORM_DEFINE_CLASS(LMPlayerLoginViewController, platform::ViewController)
