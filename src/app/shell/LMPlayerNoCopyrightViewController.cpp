#include "app/shell/LMPlayerNoCopyrightViewController.h"

PLATFORM_DEFINE_CLASS(LMPlayerNoCopyrightViewController, platform::ViewController)
