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
// The cloud tab.
#include "app/transfer/NimboBTFileListViewController.h"
#include "app/transfer/NimboCellData.h"
#include "app/transfer/NimboViewController.h"

namespace lumo_app {

void registerTransferClasses() {
    using platform::Class;
    ShareViewController::registerShareViewClasses();
    ShareFileListViewController::registerShareFileListClasses();
    ODVTransController::registerODVTransClasses();
    Class::registerClass<ShareAddComputerViewController>();
    Class::registerClass<SharePasswordInputViewController>();
    Class::registerClass<ShareHostData>();
    Class::registerClass<ShareFileData>();
    Class::registerClass<HelpViewController>();
    Class::registerClass<DetailTextView>();
    // The Wi-Fi transfer page, its two ways, its prompt and its record.
    ShareWifiTransferViewController::registerWifiTransferClasses();
    // The cloud tab's pages and models.
    NimboViewController::registerNimboClasses();
    Class::registerClass<NimboLoginViewController>();
    Class::registerClass<NimboNoFileViewController>();
    Class::registerClass(NimboBTFileListViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(
            NimboBTFileListViewController::create(std::string("NimboBTFileListViewController")));
    });
    Class::registerClass<NimboCellData>();
    Class::registerClass<NimboMoiveData>();
}

} // namespace lumo_app
