/*
 * Puts the framework into a known look before a widget case and saves the picture the case drew,
 * the saving being compiled in only when WIDGETS_SNAPSHOT_DIR is defined.
 */
#include "widget_snapshots.h"

#include <filesystem>

#include "framework/CV/CVFramework.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "widgets/CVWidgets.h"

namespace widget_tests {

void configureLook() {
    lumo_widgets::registerClasses();
    platform::Bundle::main().setBundlePath(""); // the bundle this build assembles
    // The reset comes before the names below are set, so it cannot undo them.
    CVFramework::getObj()->resetForTesting();
    CVFrameworkConfig *config = CVFramework::getConfig();
    config->setImgLoadingAnimateGray(std::string("loading_ani_gray"));
    config->setImgTugHeaderDefaultArrow(std::string("tugGrayArrow"));
    config->setImgTugFooterDefaultArrow(std::string("tugGrayArrow"));
    config->setImgCheckButtonChecked(std::string("check_down"));
    config->setImgCheckButtonUnchecked(std::string("check_normal"));
}

void writeSnapshot(const std::string &name, const platform::ImagePtr &image) {
#ifdef WIDGETS_SNAPSHOT_DIR
    if (!image) return;
    // With an error code, a folder that cannot be made does not throw into the test.
    std::error_code ec;
    std::filesystem::create_directories(WIDGETS_SNAPSHOT_DIR, ec);
    // Only the base folder is created above, so a name holding a slash would need its subfolder
    // already there.
    platform::Driver::writePng(*image, std::string(WIDGETS_SNAPSHOT_DIR) + "/" + name + ".png");
#else
    (void)name;
    (void)image;
#endif
}

} // namespace widget_tests
