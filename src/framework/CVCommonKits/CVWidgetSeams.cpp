/*
 * Creates the alerts, GIF views, modal navigation controllers and back buttons the framework asks
 * for, each through a replaceable hook. The setters put hooks into one shared record and the
 * creators read them back, both under that record's mutex. A creator calls its hook if one is set;
 * otherwise it makes the built-in alert or a plain image view, or returns null for the two modal
 * parts, so callers of those must check the result.
 */
#include "framework/CVCommonKits/CVWidgetSeams.h"

#include <mutex>

#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"

namespace {

// The framework's own alert: announced before it shows.
class CVFrameworkAlertView : public platform::AlertView {
    PLATFORM_DECLARE_CLASS(CVFrameworkAlertView)
public:
    using platform::AlertView::AlertView;
    // The announcement carries the alert itself, so the alert must already be owned by a
    // shared_ptr, as make_shared in cv_createAlertView ensures; shared_from_this throws otherwise.
    void show() override {
        cv_protoCallRspDirectly(platform::Selector("cv_willShowAlertView:"),
                                platform::Value(std::static_pointer_cast<platform::Object>(shared_from_this())));
        platform::AlertView::show();
    }
};
PLATFORM_DEFINE_CLASS(CVFrameworkAlertView, platform::AlertView)

struct Hooks {
    std::mutex mutex;
    CVAlertViewHook alert;
    CVGifImageViewHook gif;
    CVModalNavigationHook navigation;
    CVModalBackButtonHook backButton;
};
Hooks &hooks() {
    // Allocated once and never deleted, so a creator called while other statics are being
    // destroyed at exit still finds a live record.
    static Hooks *h = new Hooks;
    return *h;
}

template <class F> void install(F Hooks::*member, F hook) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.*member = std::move(hook);
}
// Returns a copy, so the mutex is free again before the hook runs. A hook may therefore create
// other widgets or install hooks without locking the same mutex twice.
template <class F> F installed(F Hooks::*member) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.*member;
}

} // namespace

void cv_setAlertViewHook(CVAlertViewHook hook) { install(&Hooks::alert, std::move(hook)); }

std::shared_ptr<platform::AlertView> cv_createAlertView(const std::string &title, const std::string &message,
                                                        const platform::ObjectPtr &delegate,
                                                        const std::string *cancelTitle,
                                                        const std::vector<std::string> &otherTitles) {
    if (auto hook = installed(&Hooks::alert)) return hook(title, message, delegate, cancelTitle, otherTitles);
    return std::make_shared<CVFrameworkAlertView>(title, message, delegate, cancelTitle, otherTitles);
}

void cv_setGifImageViewHook(CVGifImageViewHook hook) { install(&Hooks::gif, std::move(hook)); }

std::shared_ptr<platform::ImageView> cv_createGifImageView(const std::optional<std::string> &gifFile,
                                                           float speedRate) {
    if (auto hook = installed(&Hooks::gif)) return hook(gifFile, speedRate);
    return std::make_shared<platform::ImageView>();
}

void cv_setModalNavigationHook(CVModalNavigationHook hook) { install(&Hooks::navigation, std::move(hook)); }

std::shared_ptr<platform::NavigationController> cv_createModalNavigationController(
    const std::shared_ptr<platform::ViewController> &root) {
    if (auto hook = installed(&Hooks::navigation)) return hook(root);
    return nullptr;
}

void cv_setModalBackButtonHook(CVModalBackButtonHook hook) { install(&Hooks::backButton, std::move(hook)); }

std::shared_ptr<platform::BarButtonItem> cv_createModalBackButton(const std::string &title,
                                                                  const platform::ObjectPtr &target,
                                                                  platform::Selector action) {
    if (auto hook = installed(&Hooks::backButton)) return hook(title, target, action);
    return nullptr;
}

void cv_applyBarShadow(platform::View *view) {
    // Must come first, as layer() is reached through the pointer.
    if (!view) return;
    platform::Layer &layer = view->layer();
    layer.setShadowColor(platform::Color::blackColor());
    layer.setShadowOpacity(0.4f);
    layer.setShadowOffset({0, CVFramework::getConfig()->CVVC().fBarShadowHeight});
}
