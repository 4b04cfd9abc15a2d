#include "egm/tree_manager/tree_manager.h"

#include <strings.h>

#include <algorithm>
#include <set>
#include <string>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/tree_manager/tree_internal.h"

namespace {

constexpr uint32_t TREE_PATH_MAX = 1024;
constexpr uint32_t NODE_ID_LAST = 0x7FFFFFFF;

struct TreeManagerModule {
    std::string folder;
    std::map<uint32_t, std::unique_ptr<TREE>> trees;
    uint32_t last_tree_id = TREE_ROOT_ID_MIN;
};

TreeManagerModule g_trm;

uint32_t tree_manager_now_ms() { return em_get_current_timestamp(); }

int32_t resolve_path(const char *path, std::string *out)
{
    if (path == nullptr || path[0] == '\0')
        return EGM_ERR_INVALID_ARGUMENT;
    std::string resolved = path;
    if (resolved.find('/') == std::string::npos && resolved.find('\\') == std::string::npos) {
        std::string folder = g_trm.folder;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        resolved = folder + resolved;
    }
    if (resolved.size() >= TREE_PATH_MAX)
        return EGM_ERR_INVALID_ARGUMENT;
    *out = resolved;
    return SUCCESS;
}

TREE *find_tree(uint32_t tree_id)
{
    auto it = g_trm.trees.find(tree_id);
    return it == g_trm.trees.end() ? nullptr : it->second.get();
}

TREE *find_tree_by_path(const std::string &path)
{
    for (auto &entry : g_trm.trees)
        if (strcasecmp(entry.second->path.c_str(), path.c_str()) == 0)
            return entry.second.get();
    return nullptr;
}

uint32_t new_tree_id()
{
    for (;;) {
        uint32_t id = g_trm.last_tree_id + 1;
        if (id <= TREE_ROOT_ID_MIN)
            id = TREE_ROOT_ID_MIN + 1;
        g_trm.last_tree_id = id;
        if (g_trm.trees.count(id) == 0)
            return id;
    }
}

TREE_NODE *find_node(TREE *tree, uint32_t node_id)
{
    if (is_root_id(node_id))
        return &tree->root;
    auto it = tree->nodes.find(node_id);
    return it == tree->nodes.end() ? nullptr : it->second.get();
}

// The open tree and its node: 103430 / 103425 when either is unknown.
int32_t lookup(uint32_t tree_id, uint32_t node_id, TREE **tree, TREE_NODE **node)
{
    *tree = find_tree(tree_id);
    if (*tree == nullptr)
        return EGM_ERR_NO_SUCH_TREE;
    *node = find_node(*tree, node_id);
    return *node != nullptr ? SUCCESS : EGM_ERR_NO_SUCH_NODE;
}

void mark_dirty(TREE *tree, TREE_NODE *node, uint32_t flags)
{
    node->change |= flags;
    tree->changed = true;
    if (!node->dirty) {
        node->dirty = true;
        tree->dirty.push_back(node);
    }
}

void forget_dirty(TREE *tree, TREE_NODE *node)
{
    if (!node->dirty)
        return;
    tree->dirty.erase(std::remove(tree->dirty.begin(), tree->dirty.end(), node), tree->dirty.end());
    node->dirty = false;
}

int32_t save_dirty(TREE *tree)
{
    while (!tree->dirty.empty()) {
        TREE_NODE *node = tree->dirty.back();
        const int32_t rc = tf_save_node(tree, node);
        if (rc != SUCCESS)
            return rc;
        tree->dirty.pop_back();
        node->dirty = false;
    }
    return SUCCESS;
}

// Saves every changed node, then checks the file against the tree: a failed
// check is the critical error 103436. Every eleventh passing save makes a
// backup (whose copy is checked whole as well).
int32_t save_tree(TREE *tree)
{
    if (!tree->changed && tree->touched.empty())
        return SUCCESS;
    int32_t rc = save_dirty(tree);
    if (rc == SUCCESS)
        rc = tf_sync(tree);
    if (rc != SUCCESS)
        return rc;
    tree->changed = false;
    rc = tf_check(tree);
    if (rc == SUCCESS)
        rc = tf_backup(tree);
    if (rc != SUCCESS && rc != EGM_ERR_WRITE_FILE) {
        tf_log("tree file does not match its tree:", tree->path);
        em_set_critical_error(EGM_ERR_TREE_INCONSISTENT);
        return EGM_ERR_TREE_INCONSISTENT;
    }
    return rc;
}

void reset_root(TREE *tree)
{
    TREE_NODE &root = tree->root;
    const uint32_t id = root.id;
    root = TREE_NODE{};
    root.id = id;
    root.root = true;
    root.in_memory = true;
    root.tree = tree;
}

void node_from_record(TREE_NODE *node, const TREE_RECORD &rec)
{
    node->child_count = rec.child_count;
    node->data_len = rec.data_len;
    node->name_len = rec.name_len;
    node->extra_len = rec.extra_len;
    node->offset = rec.offset;
    node->data_hash = rec.data_hash;
    node->name_hash = rec.name_hash;
    node->create_time = rec.create_time;
    node->save_time = rec.save_time;
    node->parent_id = rec.parent;
    node->prev_id = rec.prev;
    node->next_id = rec.next;
    node->first_id = rec.first;
    node->last_id = rec.last;
}

// What a load found to set right in the file. A load only reads: the
// repairs are written once the whole file has loaded, so that a file found
// damaged is kept exactly as it was.
struct LoadRepairs {
    bool torn = false;              // a torn record ends the records
    std::vector<uint64_t> drops;    // records to mark deleted
};

// Forgets everything a load put in memory: nodes, the save list, the
// written offsets and the file state read with them.
void forget_loaded(TREE *tree)
{
    tree->nodes.clear();
    tree->dirty.clear();
    tree->touched.clear();
    tree->append = TREE_FIRST_RECORD;
    tree->in_use = 0;
    tree->deleted_seen = 0;
    tree->need_compact = false;
    tree->changed = false;
    reset_root(tree);
}

// Links the nodes along the child chains: a node's children are the chain
// from its first child through the next links, and every other link (the
// parent, the previous sibling, the last child, the child count) is taken
// from those chains and rewritten where the file says otherwise. Each
// operation changes a chain with one record write (the previous sibling's
// next link or the parent's first child), so an operation a kill stopped
// between its writes is whole or absent by that write; the links written
// before it are set right here. A record no chain reaches (a new node not
// linked yet, a deleted node and the nodes under it not yet marked) is
// dropped from the file.
int32_t link_along_chains(TREE *tree, LoadRepairs *repairs)
{
    std::set<uint32_t> reached;
    std::vector<TREE_NODE *> parents{&tree->root};
    while (!parents.empty()) {
        TREE_NODE *parent = parents.back();
        parents.pop_back();
        parent->first_child = parent->last_child = nullptr;
        uint32_t count = 0;
        for (uint32_t id = parent->first_id; id != 0;) {
            auto it = tree->nodes.find(id);
            if (it == tree->nodes.end() || !reached.insert(id).second)
                return EGM_ERR_NO_SUCH_NODE;
            TREE_NODE *child = it->second.get();
            if (parent->root ? !is_root_id(child->parent_id) : child->parent_id != parent->id)
                mark_dirty(tree, child, TN_PARENT);
            child->parent = parent;
            child->prev = parent->last_child;
            child->next = nullptr;
            if (child->prev_id != tf_link_id(child->prev))
                mark_dirty(tree, child, TN_PREV);
            if (child->prev != nullptr)
                child->prev->next = child;
            else
                parent->first_child = child;
            parent->last_child = child;
            ++count;
            parents.push_back(child);
            id = child->next_id;
        }
        if (parent->last_id != tf_link_id(parent->last_child))
            mark_dirty(tree, parent, TN_LAST_CHILD);
        if (parent->child_count != count) {
            parent->child_count = count;
            mark_dirty(tree, parent, TN_CHILD_COUNT);
        }
    }
    for (auto it = tree->nodes.begin(); it != tree->nodes.end();) {
        if (reached.count(it->first) != 0) {
            ++it;
            continue;
        }
        forget_dirty(tree, it->second.get());
        repairs->drops.push_back(it->second->offset);
        --tree->in_use;
        it = tree->nodes.erase(it);
    }
    return SUCCESS;
}

// Reads every record into the map (names and data stay in the file) and
// resolves the links, writing nothing.
int32_t load_once(TREE *tree, LoadRepairs *repairs)
{
    forget_loaded(tree);
    bool root_seen = false;
    for (;;) {
        TREE_RECORD rec;
        bool end = false;
        int32_t rc = tf_next_record(tree, &rec, &end, &repairs->torn);
        if (rc != SUCCESS)
            return rc;
        if (end)
            break;
        if (rec.root != 0) {
            if (root_seen) {
                repairs->drops.push_back(rec.offset);
                continue;
            }
            root_seen = true;
            node_from_record(&tree->root, rec);
            tree->root.in_memory = false;
            ++tree->in_use;
            continue;
        }
        // A second record of one id is what an interrupted move of a record
        // leaves: the first stays, the second is dropped from the file too.
        if (rec.id == 0 || is_root_id(rec.id) || tree->nodes.count(rec.id) != 0) {
            repairs->drops.push_back(rec.offset);
            continue;
        }
        auto node = std::make_unique<TREE_NODE>();
        node->id = rec.id;
        node->tree = tree;
        node_from_record(node.get(), rec);
        tree->nodes.emplace(rec.id, std::move(node));
        ++tree->in_use;
    }
    return link_along_chains(tree, repairs);
}

// Writes what a load found to set right: the torn record cut off (the file
// as it was kept as ".old" first), the dropped records marked deleted and
// the links rewritten.
int32_t apply_repairs(TREE *tree, const LoadRepairs &repairs)
{
    int32_t rc = repairs.torn ? tf_cut_torn(tree) : SUCCESS;
    for (size_t i = 0; rc == SUCCESS && i < repairs.drops.size(); ++i)
        rc = tf_drop_record(tree, repairs.drops[i]);
    return rc == SUCCESS ? save_dirty(tree) : rc;
}

// Loads the nodes; a damaged file is kept as ".old" and replaced by its
// backup, or by a new empty file when there is none. A failed load leaves
// nothing of the damaged file in memory.
int32_t load_nodes(TREE *tree)
{
    bool loaded = false;
    // Each restore takes the backup away, so a second restore is not
    // expected; the bound only keeps a pathological file system from
    // looping.
    for (int attempt = 0; attempt < 4 && !loaded; ++attempt) {
        LoadRepairs repairs;
        if (load_once(tree, &repairs) == SUCCESS) {
            const int32_t rc = apply_repairs(tree, repairs);
            if (rc != SUCCESS) {
                forget_loaded(tree);
                return rc;
            }
            loaded = true;
            break;
        }
        forget_loaded(tree);
        tf_log("damaged tree file:", tree->path);
        const bool restored = tf_recover(tree);
        if (tf_open(tree) != SUCCESS)
            return MW_ERR_INTERNAL;
        loaded = !restored;  // a new empty file
    }
    if (!loaded)
        return EGM_ERR_TREE_DAMAGED;
    tree->converted_from.clear();
    uint32_t counter = 0;
    int32_t rc = tf_read_counter(tree, &counter);
    if (rc != SUCCESS)
        return rc;
    if (counter == 0) {
        counter = 1;
        rc = tf_write_counter(tree, counter);
        if (rc != SUCCESS)
            return rc;
    }
    tree->counter = counter;
    if (tree->root.offset == 0) {
        tree->root.create_time = tree->root.save_time = tree_manager_now_ms();
        rc = tf_append(tree, &tree->root);
        if (rc != SUCCESS)
            return rc;
    }
    tree->touched.clear();
    return tf_sync(tree);
}

void close_tree(TREE *tree, bool compact)
{
    save_tree(tree);
    tf_close(tree);
    if (compact && tree->need_compact)
        tf_compact(tree);
}

// After a node operation: saved, closed when idle.
int32_t finish_op(TREE *tree, int32_t rc)
{
    const int32_t saved = save_tree(tree);
    tf_close_if_idle(tree, tree_manager_now_ms());
    return rc != SUCCESS ? rc : saved;
}

// Takes a node out of its parent's child list; the neighbours are written at
// once, before the node's own record is marked deleted.
int32_t unlink_node(TREE *tree, TREE_NODE *node)
{
    TREE_NODE *parent = node->parent;
    if (node->prev != nullptr) {
        node->prev->next = node->next;
        mark_dirty(tree, node->prev, TN_NEXT);
    } else if (parent != nullptr) {
        parent->first_child = node->next;
        mark_dirty(tree, parent, TN_FIRST_CHILD);
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
        mark_dirty(tree, node->next, TN_PREV);
    } else if (parent != nullptr) {
        parent->last_child = node->prev;
        mark_dirty(tree, parent, TN_LAST_CHILD);
    }
    if (parent != nullptr) {
        if (parent->child_count > 0)
            --parent->child_count;
        mark_dirty(tree, parent, TN_CHILD_COUNT);
    }
    forget_dirty(tree, node);
    return save_dirty(tree);
}

}  // namespace

// ---- Module ------------------------------------------------------------------------

int32_t init_tree_manager_module(const char *system_folder)
{
    g_trm.trees.clear();
    g_trm.folder = system_folder != nullptr ? system_folder : "";
    return SUCCESS;
}

int32_t uninit_tree_manager_module()
{
    trm_clear();
    g_trm.folder.clear();
    return SUCCESS;
}

int32_t trm_clear()
{
    for (auto &entry : g_trm.trees)
        close_tree(entry.second.get(), true);
    g_trm.trees.clear();
    return SUCCESS;
}

int32_t trm_scheduler()
{
    const uint32_t now = tree_manager_now_ms();
    for (auto &entry : g_trm.trees) {
        TREE *tree = entry.second.get();
        save_tree(tree);
        tf_close_if_idle(tree, now);
        if (tree->fd < 0 && tree->need_compact && now - tree->last_access > TREE_COMPACT_IDLE_MS) {
            close_tree(tree, false);
            if (tf_compact(tree) == SUCCESS) {
                load_nodes(tree);
                tf_close(tree);
            }
        }
    }
    return SUCCESS;
}

int32_t trm_load_default_tree() { return SUCCESS; }

// ---- Operations ----------------------------------------------------------------------

int32_t trm_open_tree_impl(const char *path, int32_t mode, uint32_t *tree_id)
{
    std::string resolved;
    int32_t rc = resolve_path(path, &resolved);
    if (rc != SUCCESS || tree_id == nullptr)
        return rc != SUCCESS ? rc : EGM_ERR_INVALID_ARGUMENT;
    if (TREE *open = find_tree_by_path(resolved)) {
        ++open->refs;
        *tree_id = open->root.id;
        return SUCCESS;
    }
    auto tree = std::make_unique<TREE>();
    tree->path = resolved;
    tree->mode = mode;
    tree->root.id = new_tree_id();
    reset_root(tree.get());
    rc = tf_open(tree.get());
    if (rc == SUCCESS)
        rc = load_nodes(tree.get());
    if (rc != SUCCESS) {
        tf_close(tree.get());
        return rc;
    }
    *tree_id = tree->root.id;
    g_trm.trees.emplace(tree->root.id, std::move(tree));
    return SUCCESS;
}

int32_t trm_close_tree_impl(uint32_t tree_id)
{
    TREE *tree = find_tree(tree_id);
    if (tree == nullptr)
        return EGM_ERR_NO_SUCH_TREE;
    if (tree->refs > 0) {
        --tree->refs;
        return SUCCESS;
    }
    close_tree(tree, true);
    g_trm.trees.erase(tree_id);
    return SUCCESS;
}

int32_t trm_destroy_tree_impl(const char *path)
{
    std::string resolved;
    int32_t rc = resolve_path(path, &resolved);
    if (rc != SUCCESS)
        return rc;
    if (TREE *open = find_tree_by_path(resolved)) {
        tf_close(open);
        g_trm.trees.erase(open->root.id);
    }
    mw_delete_file((resolved + ".bak").c_str());
    return mw_delete_file(resolved.c_str());
}

int32_t trm_tree_exist_impl(const char *path)
{
    std::string resolved;
    if (resolve_path(path, &resolved) != SUCCESS)
        return 0;
    return mw_file_exist(resolved.c_str()) != 0 ? 1 : 0;
}

int32_t trm_create_node_impl(uint32_t tree_id, uint32_t parent_id, const char *name, uint32_t name_len,
                             const void *data, uint32_t data_len, uint32_t *node_id)
{
    TREE *tree = find_tree(tree_id);
    if (tree == nullptr)
        return EGM_ERR_NO_SUCH_TREE;
    if (node_id == nullptr || name_len >= TREE_NAME_MAX || (name == nullptr && name_len != 0) ||
        (data == nullptr && data_len != 0))
        return EGM_ERR_INVALID_ARGUMENT;
    TREE_NODE *parent = find_node(tree, parent_id);
    if (parent == nullptr)
        return EGM_ERR_NO_SUCH_PARENT;
    const uint32_t old_counter = tree->counter;
    uint32_t id = old_counter >= NODE_ID_LAST ? 2 : old_counter + 1;
    while (tree->nodes.count(id) != 0)
        id = id >= NODE_ID_LAST ? 2 : id + 1;
    int32_t rc = tf_write_counter(tree, id);
    if (rc != SUCCESS)
        return finish_op(tree, rc);
    tree->counter = id;

    auto owned = std::make_unique<TREE_NODE>();
    TREE_NODE *node = owned.get();
    node->id = id;
    node->tree = tree;
    node->in_memory = true;
    node->data_len = data_len;
    node->data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + data_len);
    node->data_hash = mw_generate_hash_from_size_crc_hashvalue(node->data.data(), data_len);
    node->name_len = name_len;
    node->name.assign(name, name + name_len);
    node->name_hash = mw_generate_hash_from_size_crc_hashvalue(node->name.data(), name_len);
    node->create_time = node->save_time = tree_manager_now_ms();
    // The new node's record goes first; then its parent and previous
    // sibling are rewritten to reach it.
    node->parent = parent;
    node->prev = parent->last_child;
    rc = tf_append(tree, node);
    if (rc != SUCCESS) {
        tree->counter = old_counter;
        tf_write_counter(tree, old_counter);
        return finish_op(tree, rc);
    }
    if (node->prev != nullptr) {
        node->prev->next = node;
        mark_dirty(tree, node->prev, TN_NEXT);
    } else {
        parent->first_child = node;
        mark_dirty(tree, parent, TN_FIRST_CHILD);
    }
    parent->last_child = node;
    ++parent->child_count;
    mark_dirty(tree, parent, TN_LAST_CHILD | TN_CHILD_COUNT);
    tree->nodes.emplace(id, std::move(owned));
    *node_id = id;
    return finish_op(tree, SUCCESS);
}

int32_t trm_delete_node_impl(uint32_t tree_id, uint32_t node_id)
{
    TREE *tree = find_tree(tree_id);
    if (tree == nullptr)
        return EGM_ERR_NO_SUCH_TREE;
    if (is_root_id(node_id))
        return EGM_ERR_INVALID_ARGUMENT;
    TREE_NODE *target = find_node(tree, node_id);
    if (target == nullptr)
        return EGM_ERR_NO_SUCH_NODE;
    // The node leaves its parent's child chain first (its neighbours are
    // written at once): from then on no chain reaches it or the nodes under
    // it, and a load drops whatever of them a kill leaves. Then their records
    // are marked deleted.
    std::vector<TREE_NODE *> doomed{target};
    for (size_t i = 0; i < doomed.size(); ++i)
        for (TREE_NODE *child = doomed[i]->first_child; child != nullptr; child = child->next)
            doomed.push_back(child);
    int32_t rc = unlink_node(tree, target);
    for (auto it = doomed.rbegin(); rc == SUCCESS && it != doomed.rend(); ++it) {
        forget_dirty(tree, *it);
        rc = tf_mark_deleted(tree, *it);
    }
    // A record that could not be marked leaves every node in memory: the
    // check after the save then finds the count of records in use wrong.
    if (rc == SUCCESS)
        for (TREE_NODE *node : doomed) {
            const uint32_t id = node->id;
            tree->nodes.erase(id);
        }
    return finish_op(tree, rc);
}

int32_t trm_get_name_impl(uint32_t tree_id, uint32_t node_id, char *name)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    if (const int32_t rc = lookup(tree_id, node_id, &tree, &node); rc != SUCCESS)
        return rc;
    if (node->root) {
        mw_strncpy(name, TRM_NAME_BUFFER, tree->path.c_str(), TRM_NAME_BUFFER - 1);
        name[TRM_NAME_BUFFER - 1] = '\0';
        return SUCCESS;
    }
    if (node->name_len == 0)
        return EGM_ERR_NODE_NO_NAME;
    if (node->in_memory) {
        std::memcpy(name, node->name.data(), node->name_len);
    } else if (tf_read_name(tree, node, name) != SUCCESS) {
        return finish_op(tree, EGM_ERR_NODE_NO_NAME);
    }
    name[node->name_len] = '\0';
    return finish_op(tree, SUCCESS);
}

int32_t trm_set_data_impl(uint32_t tree_id, uint32_t node_id, const void *data, uint32_t data_len)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    if (const int32_t rc = lookup(tree_id, node_id, &tree, &node); rc != SUCCESS)
        return rc;
    if (data == nullptr || data_len == 0) {
        if (node->data_len == 0)
            return finish_op(tree, SUCCESS);
        node->data.clear();
        node->data_len = 0;
        mark_dirty(tree, node, TN_DATA | TN_LENGTH_CHANGED);
    } else if (data_len == node->data_len && node->in_memory) {
        std::memcpy(node->data.data(), data, data_len);
        mark_dirty(tree, node, TN_DATA);
    } else {
        node->data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + data_len);
        node->data_len = data_len;
        mark_dirty(tree, node, TN_DATA | TN_LENGTH_CHANGED);
    }
    node->data_hash = mw_generate_hash_from_size_crc_hashvalue(node->data.data(), node->data_len);
    return finish_op(tree, SUCCESS);
}

int32_t trm_get_data_impl(uint32_t tree_id, uint32_t node_id, void *buffer, uint32_t *len)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    if (const int32_t rc = lookup(tree_id, node_id, &tree, &node); rc != SUCCESS)
        return rc;
    if (len == nullptr)
        return EGM_ERR_INVALID_ARGUMENT;
    if (node->data_len == 0) {
        *len = 0;
        return SUCCESS;
    }
    if (buffer == nullptr || *len < node->data_len) {
        *len = node->data_len;
        return EGM_ERR_BUFFER_TOO_SMALL;
    }
    int32_t rc = SUCCESS;
    if (node->in_memory)
        std::memcpy(buffer, node->data.data(), node->data_len);
    else
        rc = tf_read_data(tree, node, static_cast<uint8_t *>(buffer));
    if (rc == SUCCESS)
        *len = node->data_len;
    return finish_op(tree, rc);
}

int32_t trm_get_children_impl(uint32_t tree_id, uint32_t node_id, uint32_t *ids, uint32_t *count)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    if (const int32_t rc = lookup(tree_id, node_id, &tree, &node); rc != SUCCESS)
        return rc;
    if (count == nullptr)
        return EGM_ERR_INVALID_ARGUMENT;
    if (node->child_count == 0) {
        *count = 0;
        return SUCCESS;
    }
    if (ids == nullptr || *count < node->child_count) {
        *count = node->child_count;
        return EGM_ERR_BUFFER_TOO_SMALL;
    }
    uint32_t n = 0;
    for (TREE_NODE *child = node->first_child; child != nullptr && n < *count; child = child->next)
        ids[n++] = child->id;
    *count = n;
    return SUCCESS;
}

int32_t trm_get_first_child_impl(uint32_t tree_id, uint32_t node_id, uint32_t *child_id)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    if (const int32_t rc = lookup(tree_id, node_id, &tree, &node); rc != SUCCESS)
        return rc;
    *child_id = node->first_child != nullptr ? node->first_child->id : 0;
    return SUCCESS;
}

int32_t trm_get_next_brother_impl(uint32_t tree_id, uint32_t node_id, uint32_t *brother_id)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    if (const int32_t rc = lookup(tree_id, node_id, &tree, &node); rc != SUCCESS)
        return rc;
    *brother_id = node->next != nullptr ? node->next->id : 0;
    return SUCCESS;
}

// ---- Handlers ----------------------------------------------------------------------------

namespace {

using Word = EM_PARA_WORD;

uint32_t tree_manager_u32(const Word &w) { return static_cast<uint32_t>(w.u64); }

int32_t tree_manager_answer(void *arg, int32_t result)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    para->result = result;
    em_post_para_signal(para);
    return SUCCESS;
}

EM_PARA_WORD *tree_manager_args(void *arg) { return static_cast<EM_POST_PARA *>(arg)->arg; }

}  // namespace

int32_t trm_open_tree(void *para)
{
    Word *a = tree_manager_args(para);
    return tree_manager_answer(para, trm_open_tree_impl(static_cast<const char *>(a[0].cptr), static_cast<int32_t>(a[1].i64),
                                           static_cast<uint32_t *>(a[2].ptr)));
}

int32_t trm_close_tree(void *para) { return tree_manager_answer(para, trm_close_tree_impl(tree_manager_u32(tree_manager_args(para)[0]))); }

int32_t trm_destroy_tree(void *para)
{
    return tree_manager_answer(para, trm_destroy_tree_impl(static_cast<const char *>(tree_manager_args(para)[0].cptr)));
}

int32_t trm_tree_exist(void *para)
{
    return tree_manager_answer(para, trm_tree_exist_impl(static_cast<const char *>(tree_manager_args(para)[0].cptr)));
}

int32_t trm_create_node(void *para)
{
    Word *a = tree_manager_args(para);
    return tree_manager_answer(para, trm_create_node_impl(tree_manager_u32(a[0]), tree_manager_u32(a[1]), static_cast<const char *>(a[2].cptr), tree_manager_u32(a[3]),
                                             a[4].cptr, tree_manager_u32(a[5]), static_cast<uint32_t *>(a[6].ptr)));
}

int32_t trm_delete_node(void *para)
{
    Word *a = tree_manager_args(para);
    return tree_manager_answer(para, trm_delete_node_impl(tree_manager_u32(a[0]), tree_manager_u32(a[1])));
}

int32_t trm_get_name(void *para)
{
    Word *a = tree_manager_args(para);
    return tree_manager_answer(para, trm_get_name_impl(tree_manager_u32(a[0]), tree_manager_u32(a[1]), static_cast<char *>(a[2].ptr)));
}

int32_t trm_set_data(void *para)
{
    Word *a = tree_manager_args(para);
    return tree_manager_answer(para, trm_set_data_impl(tree_manager_u32(a[0]), tree_manager_u32(a[1]), a[2].cptr, tree_manager_u32(a[3])));
}

int32_t trm_get_data(void *para)
{
    Word *a = tree_manager_args(para);
    return tree_manager_answer(para, trm_get_data_impl(tree_manager_u32(a[0]), tree_manager_u32(a[1]), a[2].ptr, static_cast<uint32_t *>(a[3].ptr)));
}

int32_t trm_get_children(void *para)
{
    Word *a = tree_manager_args(para);
    return tree_manager_answer(para, trm_get_children_impl(tree_manager_u32(a[0]), tree_manager_u32(a[1]), static_cast<uint32_t *>(a[2].ptr),
                                              static_cast<uint32_t *>(a[3].ptr)));
}

int32_t trm_get_first_child(void *para)
{
    Word *a = tree_manager_args(para);
    return tree_manager_answer(para, trm_get_first_child_impl(tree_manager_u32(a[0]), tree_manager_u32(a[1]), static_cast<uint32_t *>(a[2].ptr)));
}
