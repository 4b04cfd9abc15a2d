// How a page shown on a stacked page asks that stacked page to remove it:
// the login page after a successful login, the registration page after a
// successful registration. Callers hold the stacked page weakly and call an
// operation only when the stacked page responds to it.
#pragma once

class ScrollPageViewDelegate {
public:
    virtual ~ScrollPageViewDelegate() = default;
    virtual void removeLoginViewFromSuperView() = 0;
    virtual void removeRegisterViewFromSuperView() = 0;
};
