// What the login and register pages framed by a stacked page ask of it once
// the user logged in or registered ("removeLoginViewFromSuperView",
// "removeRegisterViewFromSuperView"). A page asks through platform::tell,
// which checks that its stacked page is still there and answers the
// selector. The pages speak it and the stacked pages (detail/) answer it,
// so it stands here, beside the pages.
#pragma once

#include "platform/foundation/object.h"

class ScrollPageViewDelegate {
public:
    virtual ~ScrollPageViewDelegate() = default;
    virtual void removeLoginViewFromSuperView() {}
    virtual void removeRegisterViewFromSuperView() {}
};
