#include "widgets/UIImage+CVUI.h"

#include "platform/foundation/environment.h"
#include "platform/gfx/context.h"

using platform::CGFloat;
using platform::Image;
using platform::Rect;

std::shared_ptr<Image> cv_imageNamed(const std::string &name) {
    const std::string path = platform::Bundle::main().pathForResource(name, "png");
    if (!path.empty()) return Image::withContentsOfFile(path);
    return Image::named(name);
}

std::shared_ptr<Image> cv_createEmptyImageOfSize(platform::Size size) {
    platform::beginImageContext(size, false, 1);
    auto image = platform::imageFromCurrentImageContext();
    platform::endImageContext();
    return image;
}

std::shared_ptr<Image> cv_stretchToImageWithCapInsets(const std::shared_ptr<Image> &image, platform::EdgeInsets in,
                                                      platform::Size newSize) {
    if (!image) return nullptr;
    const CGFloat t = in.top, l = in.left, b = in.bottom, r = in.right;
    const CGFloat W = image->size().width, H = image->size().height;
    const CGFloat NW = newSize.width, NH = newSize.height;
    platform::beginImageContext(newSize, false, 1);
    auto piece = [&image](const Rect &source, const Rect &destination) {
        if (auto part = image->imageInRect(source)) part->drawInRect(destination);
    };
    if (l > 0 && t > 0) piece({0, 0, l, t}, {0, 0, l, t});
    if (r > 0 && t > 0) piece({W - r, 0, r, t}, {NW - r, 0, r, t});
    if (l > 0 && b > 0) piece({0, H - b, l, b}, {0, NH - b, l, b});
    if (r > 0 && b > 0) piece({W - r, H - b, r, b}, {NW - r, NH - b, r, b});
    if (t > 0) piece({l, 0, W - l - r, t}, {l, 0, NW - l - r, t});
    if (l > 0) piece({0, t, l, H - t - b}, {0, t, l, NH - t - b});
    if (r > 0) piece({W - r, t, r, H - t - b}, {NW - r, t, r, NH - t - b});
    if (b > 0) piece({l, H - b, W - l - r, b}, {l, NH - b, NW - l - r, b});
    piece({l, t, W - l - r, H - t - b}, {l, t, NW - l - r, NH - t - b});
    auto result = platform::imageFromCurrentImageContext();
    platform::endImageContext();
    return result;
}
