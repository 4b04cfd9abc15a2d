#include "app/transfer/ODVTransController.h"

PLATFORM_DEFINE_CLASS(ODVTransController, NotBuiltPageController)

ODVTransController::ODVTransController() {
    setTitle("ODV");
    setNotice("The desktop-player transfer is not built yet.");
}
