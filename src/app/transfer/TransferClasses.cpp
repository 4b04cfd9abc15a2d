/*
 * Registers the classes of the transfer screens in a single call, so that they can be found by
 * name. The larger pages bring their own registration functions, which are called here; the others
 * are registered directly.
 */
#include "app/transfer/TransferClasses.h"

#include "app/account/HelpViewController.h"
#include "app/detail/DetailTextView.h"
#include "app/transfer/ODVTransController.h"
#include "app/transfer/ShareAddComputerViewController.h"
#include "app/transfer/ShareFileData.h"
#include "app/transfer/ShareFileListViewController.h"
#include "app/transfer/ShareHostData.h"
#include "app/transfer/SharePasswordInputViewController.h"
#include "app/transfer/ShareViewController.h"
#include "app/transfer/ShareWifiTransferViewController.h"

namespace lumo_app {

void registerTransferClasses() {
    using platform::Class;
    ShareViewController::registerShareViewClasses();
    ShareFileListViewController::registerShareFileListClasses();
    ODVTransController::registerODVTransClasses();
    // Classes registered one by one: a new small page or model without a registration function of
    // its own needs its line here.
    Class::registerClass<ShareAddComputerViewController>();
    Class::registerClass<SharePasswordInputViewController>();
    Class::registerClass<ShareHostData>();
    Class::registerClass<ShareFileData>();
    Class::registerClass<HelpViewController>();
    Class::registerClass<DetailTextView>();
    // The Wi-Fi transfer page, its two ways, its prompt and its record.
    ShareWifiTransferViewController::registerWifiTransferClasses();
}

} // namespace lumo_app
