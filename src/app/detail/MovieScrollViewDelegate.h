// What a stacked page asks of the scroller that holds it: to be taken off
// the stack ("removeFromSuperView:", the page as argument) and to ignore
// taps beside the pages for a while ("disAbleDissmissTouch", optional). A
// page asks through platform::tell, which checks that its scroller is still
// there and answers the selector.
#pragma once

#include "platform/foundation/object.h"

class MovieScrollViewDelegate {
public:
    virtual ~MovieScrollViewDelegate() = default;
    virtual void removeFromSuperView(const platform::ObjectPtr & /*page*/) {}
    virtual void disAbleDissmissTouch() {}
};
