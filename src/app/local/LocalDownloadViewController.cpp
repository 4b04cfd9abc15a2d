#include "app/local/LocalDownloadViewController.h"

PLATFORM_DEFINE_CLASS(LocalDownloadViewController, NotBuiltPageController)

LocalDownloadViewController::LocalDownloadViewController() {
    setTitle("本地");
    setNotice("The local downloads page is not built yet.");
}
