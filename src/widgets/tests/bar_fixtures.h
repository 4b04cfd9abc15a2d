// What the bar and control tests share: an action recorder, solid pictures,
// and where the widget snapshots go.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/gfx/color.h"
#include "platform/gfx/image.h"
#include "platform/ui/driver.h"

// Records the actions it receives ("a:" and "b:" with their sender), in order.
class BarActionRecorder : public platform::Object {
    PLATFORM_DECLARE_CLASS(BarActionRecorder)
public:
    BarActionRecorder();
    struct Call {
        std::string action;
        platform::ObjectPtr sender;
    };
    std::vector<Call> calls;
    std::vector<std::string> actions() const;
    void a(const platform::Value &sender);
    void b(const platform::Value &sender);
};

// A picture of one colour, width x height pixels.
platform::ImagePtr barSolidImage(int width, int height, const platform::Color &colour);
// A picture whose left, middle and right thirds (by the given column
// widths) are of three colours, top half and bottom half differing in
// alpha (top opaque, bottom half-transparent) so that a flip shows.
platform::ImagePtr barThreePartImage(int left, int middle, int right, int height, const platform::Color &l,
                                     const platform::Color &m, const platform::Color &r);

// Runs made while the main bundle is a temporary folder holding only the
// picture as "name.png" (the named-picture cache emptied before and after),
// then puts the bundle back.
void barWithBundlePicture(const std::string &name, const platform::ImagePtr &picture,
                          const std::function<void()> &made);

// Writes a snapshot of the view as a CI artefact (never compared) to
// $LUMO_WIDGET_SNAPSHOTS, or "widget-snapshots" in the working folder (the
// test's build folder under CTest).
void barWriteSnapshot(platform::Driver &driver, platform::View &view, const std::string &name);
