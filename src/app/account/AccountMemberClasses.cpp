// The classes of the member page, the favourites and the play-history
// panel, entered by name (their layout files name the row classes).
#include "app/account/AccountClasses.h"
#include "app/account/HistoryData.h"
#include "app/account/HistoryViewController.h"
#include "app/account/setting/UserCollectionController.h"
#include "app/account/setting/UserLoginNormal.h"

namespace lumo_app {

void registerAccountMemberClasses() {
    using platform::Class;
    Class::registerClass<HistoryViewController>();
    Class::registerClass<CollectionData>();
    Class::registerClass<UserCollectionCell>();
    Class::registerClass<VipMovieInfo>();
    Class::registerClass(UserLoginNormal::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(UserLoginNormal::create());
    });
    Class::registerClass(UserCollectionController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(UserCollectionController::create());
    });
}

} // namespace lumo_app
