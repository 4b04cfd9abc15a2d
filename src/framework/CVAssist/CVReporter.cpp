/*
 * Keeps a flat list of nodes whose weak parent links form the title tree, and lets the free helper
 * functions reach it through the framework's reporter. Lookups go through findNodeOfObj, which
 * first sweeps out nodes whose object is gone, so adding, retitling and path building work on live
 * entries. Explicit removal and the sweep share unlinkNode, the one place where children are
 * handed on to a grandparent. The root node is owned separately and is not in the list, so it is
 * neither found nor counted.
 */
#include "framework/CVAssist/CVReporter.h"

#include "framework/CV/CVFramework.h"

using platform::ObjectPtr;

PLATFORM_DEFINE_CLASS(CVReporterNode, platform::Object)
PLATFORM_DEFINE_CLASS(CVReporter, platform::Object)

bool CVReporterNode::holds(const ObjectPtr &o) const {
    // The expiry test keeps a released node, or one whose object has died, from matching anything.
    return o && !obj_.expired() && platform::sameObject(obj_, o);
}

CVReporter::CVReporter() : _rootNode(std::make_shared<CVReporterNode>()) {}

void CVReporter::unlinkNode(size_t index) {
    // This copy keeps the node alive through the erase. The parent must be read before releaseNode
    // clears the link, or the children would lose their place in the tree.
    std::shared_ptr<CVReporterNode> node = _arObjNodes[index];
    const std::shared_ptr<CVReporterNode> parent = node->parentNode();
    for (const auto &other : _arObjNodes)
        if (other->parentNode() == node) other->setParentNode(parent);
    releaseNode(*node);
    _arObjNodes.erase(_arObjNodes.begin() + static_cast<std::ptrdiff_t>(index));
}

void CVReporter::dropGoneObjects() {
    for (size_t i = 0; i < _arObjNodes.size();) {
        // After an unlink the next node slides into position i, so the index moves on only when
        // nothing was removed.
        if (_arObjNodes[i]->objectGone()) unlinkNode(i);
        else ++i;
    }
}

std::shared_ptr<CVReporterNode> CVReporter::findNodeOfObj(const ObjectPtr &obj) {
    dropGoneObjects();
    if (!obj) return nullptr;
    for (const auto &node : _arObjNodes)
        if (node->holds(obj)) return node;
    return nullptr;
}

bool CVReporter::isObjExist(const ObjectPtr &obj) { return findNodeOfObj(obj) != nullptr; }

void CVReporter::addObj(const ObjectPtr &obj, const std::string &title, const ObjectPtr &parentObj) {
    if (!obj || isObjExist(obj)) return;
    auto node = std::make_shared<CVReporterNode>();
    node->setObj(obj);
    node->setTitle(title);
    if (!parentObj) node->setParentNode(_rootNode);
    else node->setParentNode(findNodeOfObj(parentObj)); // none when the parent is not registered
    _arObjNodes.push_back(node);
}

void CVReporter::removeObj(const ObjectPtr &obj) {
    dropGoneObjects();
    if (!obj) return;
    for (size_t i = 0; i < _arObjNodes.size(); ++i)
        if (_arObjNodes[i]->holds(obj)) {
            unlinkNode(i);
            return;
        }
}

void CVReporter::releaseNode(CVReporterNode &node) {
    node.setObj(nullptr);
    node.setTitle(std::string());
    node.setParentNode(nullptr);
}

void CVReporter::setParentObj(const ObjectPtr &parentObj, const ObjectPtr &obj) {
    std::shared_ptr<CVReporterNode> node = findNodeOfObj(obj);
    if (!node) return;
    std::shared_ptr<CVReporterNode> parent = parentObj ? findNodeOfObj(parentObj) : nullptr;
    node->setParentNode(parent ? parent : _rootNode);
}

void CVReporter::setTitle(const std::string &title, const ObjectPtr &obj) {
    if (auto node = findNodeOfObj(obj)) node->setTitle(title);
}

std::string CVReporter::getObjPath(const ObjectPtr &obj) {
    std::shared_ptr<CVReporterNode> node = findNodeOfObj(obj);
    if (!node) return std::string();
    std::string path = node->title();
    // A node re-parented under its own descendant would make a loop: the
    // walk stops after as many steps as there are nodes.
    size_t steps = _arObjNodes.size();
    // For root > A > B > C the path of C starts as "C", becomes "B/C", then "A/B/C"; the walk ends
    // at the root, which has no parent, so its title is left out.
    for (auto p = node->parentNode(); p && p->parentNode() && steps > 0; p = p->parentNode(), --steps)
        path = p->title() + "/" + path;
    return path;
}

size_t CVReporter::nodeCount() {
    dropGoneObjects();
    return _arObjNodes.size();
}

namespace {
std::shared_ptr<CVReporter> reporter() { return CVFramework::getObj()->reporter(); }
} // namespace

void cv_regCVReporterObj(const ObjectPtr &self, const std::string &title, const ObjectPtr &parentObj) {
    if (auto r = reporter()) r->addObj(self, title, parentObj);
}
void cv_unregCVReporterObj(const ObjectPtr &self) {
    if (auto r = reporter()) r->removeObj(self);
}
void cv_setCVReporterParentObj(const ObjectPtr &self, const ObjectPtr &parentObj) {
    if (auto r = reporter()) r->setParentObj(parentObj, self);
}
void cv_setCVReporterObjTitle(const ObjectPtr &self, const std::string &title) {
    if (auto r = reporter()) r->setTitle(title, self);
}
namespace {
CVReportHookWatcher &reportHookWatcher() {
    // Built on first use, so the watcher can be set before other statics are ready.
    static CVReportHookWatcher watcher;
    return watcher;
}
void tellReportHookWatcher(const char *hook, const ObjectPtr &self, int64_t action, const platform::Value &info) {
    // An empty std::function tests as false, so setting an empty watcher turns the reporting off
    // again.
    if (const CVReportHookWatcher &w = reportHookWatcher()) w(hook, self, action, info);
}
} // namespace

void cv_setReportHookWatcher(CVReportHookWatcher watcher) { reportHookWatcher() = std::move(watcher); }
void cv_reportCVAction_paramInfo(const ObjectPtr &self, int64_t action, const platform::Value &info) {
    tellReportHookWatcher("paramInfo", self, action, info);
}
void cv_reportCVAction_param(const ObjectPtr &self, int64_t action, const platform::Value &param) {
    tellReportHookWatcher("param", self, action, param);
}
void cv_reportCVAction_Ads(const ObjectPtr &self, int64_t action, const platform::Value &ads) {
    tellReportHookWatcher("Ads", self, action, ads);
}
