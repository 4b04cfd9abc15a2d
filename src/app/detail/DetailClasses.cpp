#include "app/AppClasses.h"
#include "app/detail/CommentData.h"
#include "app/detail/DetailPlayerViewController.h"

namespace lumo_app {

void registerDetailClasses() {
    using platform::Class;
    Class::registerClass<DetailPlayerViewController>();
    Class::registerClass<CommentData>();
}

} // namespace lumo_app
