// The tree store: small persistent records of the application, each file one
// tree of named nodes with optional data bytes. Every open tree lives in
// memory as a map of its nodes; every change reaches its file before the
// operation returns. Task-manager thread only.
//
// Tree ids run from 0x80000001 (negative as signed numbers) and last while
// the tree is open; node ids come from the counter in the file, the first
// node getting 2. Any node id above 0x80000000 names the root, so callers
// use the tree id as the parent of top-level nodes.
#pragma once

#include <cstdint>

constexpr uint32_t TRM_NAME_BUFFER = 512;

// Module steps of the scheduler.
int32_t init_tree_manager_module(const char *system_folder);
int32_t uninit_tree_manager_module();
// Saves and closes every open tree.
int32_t trm_clear();
// Per tick: saves every tree, closes idle files, compacts when due.
int32_t trm_scheduler();
// Nothing to load: trees open on demand.
int32_t trm_load_default_tree();

// ---- Operations on the task-manager thread ----------------------------------
// A path without "/" or "\" is taken in the system folder. Each node
// operation ends with the tree's save; a save whose check against the file
// fails sets the critical error 103436 and answers it.
int32_t trm_open_tree_impl(const char *path, int32_t mode, uint32_t *tree_id);
int32_t trm_close_tree_impl(uint32_t tree_id);
int32_t trm_destroy_tree_impl(const char *path);
int32_t trm_tree_exist_impl(const char *path);  // 1 or 0
int32_t trm_create_node_impl(uint32_t tree_id, uint32_t parent_id, const char *name, uint32_t name_len,
                             const void *data, uint32_t data_len, uint32_t *node_id);
int32_t trm_delete_node_impl(uint32_t tree_id, uint32_t node_id);
// name: TRM_NAME_BUFFER bytes, zero-terminated on success.
int32_t trm_get_name_impl(uint32_t tree_id, uint32_t node_id, char *name);
int32_t trm_set_data_impl(uint32_t tree_id, uint32_t node_id, const void *data, uint32_t data_len);
// *len in: the buffer's size; out: the data length (102411 when short).
int32_t trm_get_data_impl(uint32_t tree_id, uint32_t node_id, void *buffer, uint32_t *len);
// *count in: the array's length; out: the child count (102411 when short).
int32_t trm_get_children_impl(uint32_t tree_id, uint32_t node_id, uint32_t *ids, uint32_t *count);
int32_t trm_get_first_child_impl(uint32_t tree_id, uint32_t node_id, uint32_t *child_id);
int32_t trm_get_next_brother_impl(uint32_t tree_id, uint32_t node_id, uint32_t *brother_id);

// ---- Handlers of the egm_ tree operations (an EM_POST_PARA each) -------------
int32_t trm_open_tree(void *para);        // path, mode, out id
int32_t trm_close_tree(void *para);       // tree id
int32_t trm_destroy_tree(void *para);     // path
int32_t trm_tree_exist(void *para);       // path; result 1 or 0
int32_t trm_create_node(void *para);      // tree, parent, name, name length, data, data length, out id
int32_t trm_delete_node(void *para);      // tree, node
int32_t trm_get_name(void *para);         // tree, node, name buffer
int32_t trm_set_data(void *para);         // tree, node, data, length
int32_t trm_get_data(void *para);         // tree, node, buffer, in/out length
int32_t trm_get_children(void *para);     // tree, node, ids, in/out count
int32_t trm_get_first_child(void *para);  // tree, node, out child id
