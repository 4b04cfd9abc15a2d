#include "widgets/CVListWidgets.h"

#include "widgets/CVGoTopButton.h"
#include "widgets/CVGridView.h"
#include "widgets/CVGridView2.h"
#include "widgets/CVHorizTableView.h"
#include "widgets/CVPageIndicator.h"
#include "widgets/CVPageView.h"
#include "widgets/CVRefreshGridView.h"
#include "widgets/CVRefreshHorizTableView.h"
#include "widgets/CVRefreshTableView.h"

namespace lumo_widgets {

namespace {

// A widget that is its own delegate or data source is made by its init
// form, so that one made by name is linked; a layout file's initWithCoder
// links it again.
template <class T> void registerLinkedListWidget() {
    platform::Class::registerClass(T::staticClass(),
                                   [] { return std::static_pointer_cast<platform::Object>(T::init()); });
}

} // namespace

void registerListWidgetClasses() {
    registerLinkedListWidget<CVHorizTableView>();
    registerLinkedListWidget<CVRefreshHorizTableView>();
    registerLinkedListWidget<CVPageView>();
    registerLinkedListWidget<CVGridView>();
    registerLinkedListWidget<CVGridView2>();
    registerLinkedListWidget<CVRefreshGridView>();
    platform::Class::registerClass<CVPageIndicator>();
    platform::Class::registerClass<CVRefreshTableView>();
    // From a layout file the button keeps the file's picture and alpha.
    platform::Class::registerClass<CVGoTopButton>();
}

} // namespace lumo_widgets
