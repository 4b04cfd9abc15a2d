/*
 * Asks the bundle for a path first, then loads from it; an empty path means the picture was not
 * found.
 */
#include "player/panels/LumoBundleImage.h"

#include "player/screen/NSBundle+Extension.h"

std::shared_ptr<platform::Image> lumoBundleImage(const std::string &name) {
    auto bundle = myResourcesBundle();
    if (!bundle) return nullptr;
    const std::string path = bundle->pathForResource(name, "png");
    return path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
}
