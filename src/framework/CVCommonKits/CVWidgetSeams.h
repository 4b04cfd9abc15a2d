// The widgets the framework's services make, reached through creation hooks
// typed on the platform's classes: the widget kit sits above the framework
// and installs its own classes here when it registers, so that each widget
// class exists once. Until a hook is installed (or after it is reset with
// nullptr) the framework makes its own plain form:
// - the alert of message and progress boxes: a platform alert that announces
//   itself with cv_willShowAlertView: through the protocol centre before it
//   shows;
// - the animated image view of the loading animations, given the GIF file
//   (none when the resource is missing) and a speed rate: a plain image view
//   that shows nothing;
// - the navigation controller of a modal page and its back button: none (a
//   modal page is not available without the kit's navigation controller).
// Hooks are installed at start-up on the main thread; the framework calls
// them on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/alert_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"

// ---- alert ----
using CVAlertViewHook = std::function<std::shared_ptr<platform::AlertView>(
    const std::string &title, const std::string &message, const platform::ObjectPtr &delegate,
    const std::string *cancelTitle, const std::vector<std::string> &otherTitles)>;
void cv_setAlertViewHook(CVAlertViewHook hook);
// The alert of the installed hook, else the framework's form.
std::shared_ptr<platform::AlertView> cv_createAlertView(const std::string &title, const std::string &message,
                                                        const platform::ObjectPtr &delegate,
                                                        const std::string *cancelTitle,
                                                        const std::vector<std::string> &otherTitles);

// ---- animated image view ----
using CVGifImageViewHook =
    std::function<std::shared_ptr<platform::ImageView>(const std::optional<std::string> &gifFile, float speedRate)>;
void cv_setGifImageViewHook(CVGifImageViewHook hook);
std::shared_ptr<platform::ImageView> cv_createGifImageView(const std::optional<std::string> &gifFile,
                                                           float speedRate);

// ---- navigation controller of a modal page, and its back button ----
using CVModalNavigationHook = std::function<std::shared_ptr<platform::NavigationController>(
    const std::shared_ptr<platform::ViewController> &root)>;
void cv_setModalNavigationHook(CVModalNavigationHook hook);
std::shared_ptr<platform::NavigationController> cv_createModalNavigationController(
    const std::shared_ptr<platform::ViewController> &root);

using CVModalBackButtonHook = std::function<std::shared_ptr<platform::BarButtonItem>(
    const std::string &title, const platform::ObjectPtr &target, platform::Selector action)>;
void cv_setModalBackButtonHook(CVModalBackButtonHook hook);
std::shared_ptr<platform::BarButtonItem> cv_createModalBackButton(const std::string &title,
                                                                  const platform::ObjectPtr &target,
                                                                  platform::Selector action);

// The bar shadow: a black layer shadow of opacity 0.4, offset down by the
// look configuration's fBarShadowHeight. Nothing happens for no view.
void cv_applyBarShadow(platform::View *view);
