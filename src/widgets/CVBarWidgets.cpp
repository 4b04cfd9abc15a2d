/*
 * Connects the bar classes to the class registry and to the framework's modal-page hooks, and
 * holds two helpers for drawing a bar's background and loading a layout file. registerBarWidgets
 * stores the hooks as callbacks, so controllers and back buttons are made when the framework asks
 * for them. It has to run before layout files name these classes.
 */
#include "widgets/CVBarWidgets.h"

#include "framework/CV/CVCategories.h"
#include "framework/CVCommonKits/CVWidgetSeams.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/context.h"
#include "platform/foundation/object.h"
#include "widgets/CVLabelBar.h"
#include "widgets/CVNavigationBar.h"
#include "widgets/CVNavigationController.h"
#include "widgets/CVProgressView.h"
#include "widgets/CVSearchBar.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/CVTabBar.h"
#include "widgets/CVTabBarController.h"
#include "widgets/CVToast.h"

namespace lumo_widgets {

void registerBarWidgets() {
    platform::Class::registerClass<SegmentedButton>();
    platform::Class::registerClass<CVSegmentedControl>();
    platform::Class::registerClass<CVToast>();
    platform::Class::registerClass<CVProgressView>();
    platform::Class::registerClass<CVLabelBar>();
    platform::Class::registerClass<CVLabelGroup>();
    platform::Class::registerClass<CVSearchBar>();
    platform::Class::registerClass<CVNavigationBar>();
    platform::Class::registerClass<CVNavigationController>();
    platform::Class::registerClass<CVTabBar>();
    platform::Class::registerClass<CVTabBarController>();
    CVTabBar::installItemSetterHooks();

    // A modal page of the framework comes in the kit's navigation controller
    // (the resource bundle's file, or the same made in code when the file is
    // missing) with the kit's back button.
    cv_setModalNavigationHook([](const std::shared_ptr<platform::ViewController> &root) {
        std::shared_ptr<platform::NavigationController> nav = CVNavigationBar::createControllerForMe();
        if (!nav) {
            auto made = std::make_shared<CVNavigationController>();
            // Set before the root is pushed, so the first page already appears under the kit's
            // bar.
            made->setNavigationBarClass(&CVNavigationBar::staticClass());
            nav = made;
        }
        // A null root gives back an empty controller.
        if (root) nav->pushViewController(root, false);
        return nav;
    });
    cv_setModalBackButtonHook([](const std::string &title, const platform::ObjectPtr &target,
                                 platform::Selector action) {
        return CVNavigationBar::createBackButtonForMe(title, target, action);
    });
    // Layout files make the plain form of the two-layer bar.
    platform::Class::registerClass(CVTwoProgressView::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(std::make_shared<CVTwoProgressView>(platform::Rect{}));
    });
}

void drawBarBackgroundFlipped(const platform::Rect &rect, const platform::ImagePtr &image, float height) {
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx || !image) return;
    // The move must come before the flip: with a height of 44, a point at y 10 lands at 44 - 10 =
    // 34, while the other order would give -54. The transform is not undone here, so later drawing
    // in the same context is flipped too unless the caller saves and restores the state.
    ctx->translateCTM(0, height);
    ctx->scaleCTM(1, -1);
    ctx->drawImage(rect, *image);
}

platform::ObjectPtr firstObjectOfResourceFile(const std::string &name) {
    const auto folder = cv_getResBundle();
    if (!folder) return nullptr;
    const auto objects = platform::Bundle(*folder).loadNibNamed(name, nullptr);
    // Further top-level objects in the file are not handed on; the caller gets the first one
    // alone.
    return objects.empty() ? nullptr : objects.front();
}

} // namespace lumo_widgets
