// Enters the stacked pages' classes in the class registry.
#include "app/AppClasses.h"
#include "app/detail/DetailPageViewController.h"
#include "app/detail/LayerInfo.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/detail/VideoAdsViewController.h"

namespace lumo_app {

void registerStackedPageClasses() {
    using platform::Class;
    Class::registerClass<ScrollPageViewController>();
    Class::registerClass<LayerInfo>();
    Class::registerClass<DetailPageViewController>();
    Class::registerClass<VideoAdsViewController>();
}

} // namespace lumo_app
