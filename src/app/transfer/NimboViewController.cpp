#include "app/transfer/NimboViewController.h"

PLATFORM_DEFINE_CLASS(NimboViewController, NotBuiltPageController)

NimboViewController::NimboViewController() {
    setTitle("云播");
    setNotice("The Nimbo cloud page is not built yet.");
}
