/*
 * Registers four detail-page classes with the platform's class registry in a single call. Nothing
 * is created here; registration only makes the classes known.
 */
#include "app/detail/DetailClasses.h"
#include "app/detail/CommentData.h"
#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/EpisodeViewController.h"
#include "app/detail/MonthSlider.h"

namespace lumo_app {

void registerDetailClasses() {
    using platform::Class;
    Class::registerClass<DetailPlayerViewController>();
    Class::registerClass<CommentData>();
    Class::registerClass<EpisodeViewController>();
    Class::registerClass<MonthSlider>();
}

} // namespace lumo_app
