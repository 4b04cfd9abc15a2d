/*
 * Keeps a module's observers as weak wrappers and delivers selector calls to those still alive.
 * Adding and removing first purge expired entries, then compare by the address saved in each
 * wrapper. Notifying takes a snapshot of strong pointers and performs the selector on each.
 * Nothing here locks, so calls on one module must not overlap between threads.
 */
#include "framework/CVLogic/CVModuleBase.h"

PLATFORM_DEFINE_CLASS(CVModuleObserver, platform::Object)
PLATFORM_DEFINE_CLASS(CVModuleBase, platform::Object)

void CVModuleObserver::setObj(const platform::ObjectPtr &o)
{
    obj_ = o;
    // Saved beside the weak pointer, which can no longer tell which object it named once that
    // object is gone.
    address_ = o.get();
}

bool CVModuleObserver::isEqual(const platform::Object &other) const
{
    if (!other.isMemberOf(CVModuleObserver::staticClass()))
        return false;
    return static_cast<const CVModuleObserver &>(other).address_ == address_;
}

CVModuleBase::CVModuleBase()
{
    obervers.reserve(3);
}

void CVModuleBase::addObserver(const platform::ObjectPtr &observer)
{
    // An entry whose observer went away names a free address that a new
    // object may take: drop it before comparing.
    std::erase_if(obervers, [](const auto &w) { return w->obj().expired(); });
    auto wrapper = std::make_shared<CVModuleObserver>();
    wrapper->setObj(observer);
    for (const auto &w : obervers)
        if (w->isEqual(*wrapper))
            return;
    obervers.push_back(std::move(wrapper));
}

void CVModuleBase::removeObserver(const platform::Object *observer)
{
    std::erase_if(obervers, [](const auto &w) { return w->obj().expired(); });
    for (auto it = obervers.begin(); it != obervers.end(); ++it) {
        if ((*it)->address() != observer)
            continue;
        // This copy keeps the matched wrapper alive while the erase shifts and drops entries, the
        // matched one included.
        std::shared_ptr<CVModuleObserver> found = *it;
        std::erase_if(obervers, [&](const auto &w) { return w->isEqual(*found); });
        return;
    }
}

void CVModuleBase::notifyObservers(platform::Selector sel)
{
    notifyObservers(sel, platform::Value(weak_from_this().lock()));
}

void CVModuleBase::notifyObservers(platform::Selector sel, const platform::Value &arg)
{
    // The list holds strong pointers, so an observer released during the loop lives until the loop
    // ends.
    for (const platform::ObjectPtr &o : observers())
        if (o->respondsTo(sel))
            o->perform(sel, arg);
}

std::vector<platform::ObjectPtr> CVModuleBase::observers() const
{
    std::vector<platform::ObjectPtr> list;
    list.reserve(obervers.size());
    for (const auto &w : obervers)
        if (platform::ObjectPtr o = w->obj().lock())
            list.push_back(std::move(o));
    return list;
}
