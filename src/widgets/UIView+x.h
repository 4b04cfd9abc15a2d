// Frame geometry by edge, subview access by index, and small view helpers
// used by the widgets, the shell and the screens. Each reads or writes the
// view's frame, bounds or subviews at once and keeps nothing. Main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/ui/gesture.h"
#include "platform/ui/view.h"

// ---- frame geometry (all in the frame, the superview's coordinates) ----
platform::CGFloat left(const platform::View &view);   // origin x
platform::CGFloat top(const platform::View &view);    // origin y
platform::CGFloat right(const platform::View &view);  // left + width
platform::CGFloat bottom(const platform::View &view); // top + height
platform::CGFloat width(const platform::View &view);
platform::CGFloat height(const platform::View &view);
platform::Size size(const platform::View &view);

// The origin moves; the size stays.
void setLeft(platform::View &view, platform::CGFloat x);
void setTop(platform::View &view, platform::CGFloat y);
// The right (bottom) edge goes to the value: origin = value - current width (height).
void setRight(platform::View &view, platform::CGFloat r);
void setBottom(platform::View &view, platform::CGFloat b);
void setPosition(platform::View &view, platform::Point origin);
// Moves the frame by (dx, dy).
void offset(platform::View &view, platform::Point delta);
// The size changes; the origin stays.
void setWidth(platform::View &view, platform::CGFloat w);
void setHeight(platform::View &view, platform::CGFloat h);
void setSize(platform::View &view, platform::Size s);

// Half the bounds' size: the centre in the view's own coordinates, whatever
// the bounds' origin.
platform::Point boundsCenter(const platform::View &view);

// ---- subviews ----
// The subview at index; nullptr for a negative index or one not below the count.
std::shared_ptr<platform::View> viewAtIndex(const platform::View &view, int64_t index);
// The subview's position, or platform::kNotFound when it is not a subview.
size_t indexOfView(const platform::View &view, const platform::View *subview);
// Removes every subview, in order, going over a copy of the list (each
// removal changes the live one).
void clearSubviews(platform::View &view);
// Lays the subviews out edge to edge as one row centred in the view's frame
// size: widths summed, x from (width - total) / 2, each centred vertically.
// Their sizes stay.
void layoutSubviewsInCenter(platform::View &view);

// A single-tap recogniser with the target and action, added to the view.
std::shared_ptr<platform::TapGestureRecognizer> addTapGestureRecognizer(platform::View &view,
                                                                         const platform::ObjectPtr &target,
                                                                         platform::Selector action);

// The first top-level object of the main bundle's layout file nib, loaded
// with owner and no options; nullptr when the file does not load or its
// first object is no view.
std::shared_ptr<platform::View> viewWithNib(const std::string &nib, const platform::ObjectPtr &owner);
