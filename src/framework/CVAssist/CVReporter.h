// The reporter: framework service 5, a tree of the screen objects that
// registered themselves, each with a title, from which an object's title
// path ("A/B") is built for action reports. Screens register, re-parent,
// retitle and unregister themselves through the cv_*CVReporter* helpers
// below. The action-report hooks do nothing: no report is made from the
// tree. Main thread only; every operation is a scan of the list.
//
// Nodes do not keep their objects alive. An object that went away without
// unregistering counts as unregistered: its node is dropped (its children
// go to its parent, as an unregistration does) before the next operation,
// so a new object at the same address is never taken for it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

class CVReporterNode : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVReporterNode)
public:
    platform::ObjectPtr obj() const { return obj_.lock(); }
    void setObj(const platform::ObjectPtr &o) { obj_ = o; }
    const std::string &title() const { return title_; }
    void setTitle(const std::string &t) { title_ = t; }
    std::shared_ptr<CVReporterNode> parentNode() const { return parentNode_.lock(); }
    void setParentNode(const std::shared_ptr<CVReporterNode> &p) { parentNode_ = p; }

    // Whether the node holds o (by identity) and o is still alive.
    bool holds(const platform::ObjectPtr &o) const;
    bool objectGone() const { return obj_.expired(); }

private:
    platform::WeakObjectPtr obj_;
    std::string title_;
    std::weak_ptr<CVReporterNode> parentNode_; // the list or the reporter owns every node
};

class CVReporter : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVReporter)
public:
    CVReporter();

    // Nothing for a nil or registered object; otherwise a new node under the
    // root (nil parent), under the parent's node (registered parent), or
    // without parent (a parent that is not registered).
    void addObj(const platform::ObjectPtr &obj, const std::string &title, const platform::ObjectPtr &parentObj);
    // The node's children go to the node's own parent; then the node goes.
    void removeObj(const platform::ObjectPtr &obj);
    void releaseNode(CVReporterNode &node);
    // The parent's node, or the root for a nil or unregistered parent.
    void setParentObj(const platform::ObjectPtr &parentObj, const platform::ObjectPtr &obj);
    void setTitle(const std::string &title, const platform::ObjectPtr &obj);
    bool isObjExist(const platform::ObjectPtr &obj);
    std::shared_ptr<CVReporterNode> findNodeOfObj(const platform::ObjectPtr &obj);
    // The titles of the object's ancestors below the root and its own,
    // joined by "/"; the empty text for an unregistered object.
    std::string getObjPath(const platform::ObjectPtr &obj);

    void reportActionAtObj_paramInfo(const platform::ObjectPtr &, int64_t /*action*/, const platform::Value &) {}
    void reportActionAtObj_Ads(const platform::ObjectPtr &, int64_t /*action*/, const platform::Value &) {}

    const std::shared_ptr<CVReporterNode> &rootNode() const { return _rootNode; }
    size_t nodeCount(); // registered nodes, for tests

private:
    void dropGoneObjects();
    void unlinkNode(size_t index);

    std::vector<std::shared_ptr<CVReporterNode>> _arObjNodes; // registration order
    std::shared_ptr<CVReporterNode> _rootNode;
};

// The helpers every object has, with the receiver as first argument. Each
// reaches the framework's reporter service and does nothing without it.
void cv_regCVReporterObj(const platform::ObjectPtr &self, const std::string &title,
                         const platform::ObjectPtr &parentObj);
void cv_unregCVReporterObj(const platform::ObjectPtr &self);
void cv_setCVReporterParentObj(const platform::ObjectPtr &self, const platform::ObjectPtr &parentObj);
void cv_setCVReporterObjTitle(const platform::ObjectPtr &self, const std::string &title);
// The action-report hooks: they report nothing. A watcher, when one is set
// (tests, on the main thread), hears each call with the hook's name
// ("paramInfo", "param", "Ads") and its arguments.
using CVReportHookWatcher = std::function<void(const char *hook, const platform::ObjectPtr &self, int64_t action,
                                               const platform::Value &info)>;
void cv_setReportHookWatcher(CVReportHookWatcher watcher);
void cv_reportCVAction_paramInfo(const platform::ObjectPtr &self, int64_t action, const platform::Value &paramInfo);
void cv_reportCVAction_param(const platform::ObjectPtr &self, int64_t action, const platform::Value &param);
void cv_reportCVAction_Ads(const platform::ObjectPtr &self, int64_t action, const platform::Value &ads);
