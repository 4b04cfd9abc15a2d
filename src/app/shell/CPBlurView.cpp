/*
 * Gives a view its backdrop by borrowing a toolbar's layer where blur is supported, and otherwise
 * leaves it clear for a colour set later. Both awakeFromNib and the colour setter ask
 * isSupportBlur, so they agree on the case.
 */
#include "app/shell/CPBlurView.h"

#include "app/shell/UIDevice+CP.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/toolbar.h"

PLATFORM_DEFINE_CLASS(CPBlurView, platform::View)

bool CPBlurView::isSupportBlur() {
    const int32_t model = UIDeviceCP::enumDeviceModel();
    // The model ranges are tested first: model 12 is refused on any system, while model 20 passes
    // from 7.0.
    if ((model >= 10 && model <= 13) || (model >= 30 && model <= 34) || (model >= 50 && model <= 52)) return false;
    return platform::floatValue(platform::Device::current().systemVersion()) >= 7.0f;
}

void CPBlurView::awakeFromNib() {
    View::awakeFromNib();
    if (isSupportBlur()) {
        // The toolbar's translucent fill is the blur; its layer goes under
        // every other layer of the view.
        auto toolbar = std::make_shared<platform::Toolbar>(bounds());
        toolbar->setClipsToBounds(true);
        setBackgroundColor(platform::Color::clearColor());
        // Only the toolbar's layer joins the view, not the toolbar as a subview, so this member
        // keeps the toolbar itself alive.
        backgroundView_ = toolbar;
        layer().insertSublayer(toolbar->layerPtr(), 0);
    } else {
        setBackgroundColor(platform::Color::clearColor());
    }
}

void CPBlurView::setBackgroundColorInNotSupportBlur(const platform::Color &color) {
    if (!isSupportBlur()) setBackgroundColor(color);
}

void CPBlurView::initBackgroundForIOS6() {
    auto image = std::make_shared<platform::ImageView>(bounds());
    image->setImage(platform::Image::named("blur_placeholder"));
    addSubview(image);
    backgroundView_ = image;
    setBackgroundColor(platform::Color::clearColor());
}
