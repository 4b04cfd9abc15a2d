/*
 * Reads and changes a view's frame by its edges, and finds, removes, centres and loads views. The
 * setters go through one helper that reads the frame, edits the copy and sets it back, so each
 * call works from the frame as it is at that moment. Successive setters therefore depend on their
 * order wherever an edge is worked out from the size.
 */
#include "widgets/UIView+x.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"

using platform::CGFloat;
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::View;

CGFloat left(const View &view) { return view.frame().origin.x; }
CGFloat top(const View &view) { return view.frame().origin.y; }
CGFloat right(const View &view) { return left(view) + width(view); }
CGFloat bottom(const View &view) { return top(view) + height(view); }
CGFloat width(const View &view) { return view.frame().size.width; }
CGFloat height(const View &view) { return view.frame().size.height; }
Size size(const View &view) { return view.frame().size; }

namespace {
// Reads the frame, lets edit change it and sets it back.
template <class Edit> void editFrame(View &view, Edit &&edit) {
    // The edits are made on a copy, so changing both x and y still sets the frame just once.
    Rect f = view.frame();
    edit(f);
    view.setFrame(f);
}
} // namespace

void setLeft(View &view, CGFloat x) { editFrame(view, [&](Rect &f) { f.origin.x = x; }); }
void setTop(View &view, CGFloat y) { editFrame(view, [&](Rect &f) { f.origin.y = y; }); }
// Uses the current width, so a new width has to be set first. With width 100, a right edge of 300
// gives x = 200.
void setRight(View &view, CGFloat r) { editFrame(view, [&](Rect &f) { f.origin.x = r - f.size.width; }); }
void setBottom(View &view, CGFloat b) { editFrame(view, [&](Rect &f) { f.origin.y = b - f.size.height; }); }
void setPosition(View &view, Point origin) { editFrame(view, [&](Rect &f) { f.origin = origin; }); }
void offset(View &view, Point delta) {
    editFrame(view, [&](Rect &f) {
        f.origin.x += delta.x;
        f.origin.y += delta.y;
    });
}
void setWidth(View &view, CGFloat w) { editFrame(view, [&](Rect &f) { f.size.width = w; }); }
void setHeight(View &view, CGFloat h) { editFrame(view, [&](Rect &f) { f.size.height = h; }); }
void setSize(View &view, Size s) { editFrame(view, [&](Rect &f) { f.size = s; }); }

Point boundsCenter(const View &view) {
    // Bounds are used and not the frame, so the point suits placing subviews.
    const Size s = view.bounds().size;
    return {s.width / 2, s.height / 2};
}

std::shared_ptr<View> viewAtIndex(const View &view, int64_t index) {
    const auto &subs = view.subviews();
    // The negative test has to come before the cast, which would turn -1 into a huge unsigned
    // number.
    if (index < 0 || static_cast<uint64_t>(index) >= subs.size()) return nullptr;
    return subs[static_cast<size_t>(index)];
}

size_t indexOfView(const View &view, const View *subview) {
    const auto &subs = view.subviews();
    for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i].get() == subview) return i;
    // Also the answer for a null subview when the list holds no null entry.
    return platform::kNotFound;
}

void clearSubviews(View &view) {
    // The copied pointers also keep each subview alive until the loop has finished with it.
    const std::vector<std::shared_ptr<View>> snapshot = view.subviews();
    for (const auto &sub : snapshot) sub->removeFromSuperview();
}

void layoutSubviewsInCenter(View &view) {
    const auto &subs = view.subviews();
    if (subs.empty()) return;
    CGFloat total = 0;
    for (const auto &sub : subs) total += width(*sub);
    const Size own = size(view);
    // With a width of 200 and subviews 30 and 50 wide, the total is 80 and x starts at 60, putting
    // the centres at 75 and 115. A row wider than the view starts at a negative x and overhangs
    // both sides equally.
    CGFloat x = (own.width - total) / 2;
    const CGFloat y = own.height / 2;
    const std::vector<std::shared_ptr<View>> row = subs; // a subclass's setCenter may change the list
    for (const auto &sub : row) {
        // Taken before setCenter, so the step to the next subview uses the same width as this
        // one's centre.
        const CGFloat w = width(*sub);
        sub->setCenter({x + w / 2, y});
        x += w;
    }
}

std::shared_ptr<platform::TapGestureRecognizer> addTapGestureRecognizer(View &view, const platform::ObjectPtr &target,
                                                                         platform::Selector action) {
    auto tap = std::make_shared<platform::TapGestureRecognizer>(target, action);
    view.addGestureRecognizer(tap);
    // Handed back so that the caller can adjust the recogniser or remove it later.
    return tap;
}

std::shared_ptr<View> viewWithNib(const std::string &nib, const platform::ObjectPtr &owner) {
    std::string error;
    const auto objects = platform::Bundle::main().loadNibNamed(nib, owner, {}, &error);
    // The text goes in as an argument and not as the format, so a percent sign in it is printed as
    // it is. Logging does not end the call; the loaded objects decide the result.
    if (!error.empty()) platform::appLog("%s\n", error.c_str());
    if (objects.empty()) return nullptr;
    return std::dynamic_pointer_cast<View>(objects.front());
}
