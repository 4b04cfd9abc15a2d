#include "app/transfer/ShareViewController.h"

PLATFORM_DEFINE_CLASS(ShareViewController, NotBuiltPageController)

ShareViewController::ShareViewController() {
    setTitle("共享");
    setNotice("The PC share page is not built yet.");
}
