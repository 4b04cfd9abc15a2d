// The two conversations of the stacked pages.
//
// MovieScrollViewDelegate: what a stacked page asks of the scroller that
// holds it: to be taken off the stack ("removeFromSuperView:", the page as
// argument) and to ignore taps beside the pages for a while
// ("disAbleDissmissTouch", optional).
//
// ScrollPageViewDelegate: what the login and register pages framed by a
// stacked page ask of it once the user logged in or registered
// ("removeLoginViewFromSuperView", "removeRegisterViewFromSuperView").
// A page asks through platform::tell, which checks that its stacked page is
// still there and answers the selector.
#pragma once

#include "platform/foundation/object.h"

class MovieScrollViewDelegate {
public:
    virtual ~MovieScrollViewDelegate() = default;
    virtual void removeFromSuperView(const platform::ObjectPtr & /*page*/) {}
    virtual void disAbleDissmissTouch() {}
};

class ScrollPageViewDelegate {
public:
    virtual ~ScrollPageViewDelegate() = default;
    virtual void removeLoginViewFromSuperView() {}
    virtual void removeRegisterViewFromSuperView() {}
};
