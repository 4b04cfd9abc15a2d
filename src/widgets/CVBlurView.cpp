#include "widgets/CVBlurView.h"

#include <cstdlib>

#include "platform/foundation/environment.h"
#include "platform/ui/image_view.h"
#include "platform/ui/toolbar.h"

PLATFORM_DEFINE_CLASS(CVBlurView, platform::View)

CVBlurView::CVBlurView() : View() {}

CVBlurView::CVBlurView(const platform::Rect &frame) : View(frame) {}

void CVBlurView::awakeFromNib() {
    View::awakeFromNib();
    _init();
}

void CVBlurView::_init() {
    const float version = std::strtof(platform::Device::current().systemVersion().c_str(), nullptr);
    if (version < 7.0f) {
        auto picture = std::make_shared<platform::ImageView>(bounds());
        picture->setImage(platform::Image::named("channel_type_background.png"));
        // Behind the content the layout file gave the view, as a background.
        insertSubview(picture, 0);
        backgroundView_ = picture;
    } else {
        // Only the toolbar's layer joins the view: it draws the frosted fill
        // behind every subview.
        auto toolbar = std::make_shared<platform::Toolbar>(bounds());
        toolbar->layer().setMasksToBounds(true);
        toolbar->layer().setCornerRadius(2.0f);
        backgroundView_ = toolbar;
        layer().insertSublayer(toolbar->layerPtr(), 0);
    }
    setBackgroundColor(platform::Color::clearColor());
}
