// Data checking and correction: the correct manager (error blocks, verdicts
// and blame, priority ranges), the range manager (which resource supplied
// which units), and the block checks and content ids of the file
// information.
#include "download_engine/data_manager/data_checker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "common/common/cid.h"
#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/interface/os_mem.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_receiver.h"
#include "download_engine/data_manager/file_info.h"
#include "download_engine/data_manager/file_manager.h"

namespace {

// Engine-wide values, read at module start; engine thread only.
uint32_t g_server_max_correct_num = CORRECT_MANAGER_DEFAULT_SERVER_MAX_CORRECT_NUM;
// Applies to resources whose type is PEER_RESOURCE; every other type is measured against the
// server limit above.
uint32_t g_peer_max_correct_num = CORRECT_MANAGER_DEFAULT_PEER_MAX_CORRECT_NUM;
uint32_t g_max_correct_times = CORRECT_MANAGER_DEFAULT_MAX_CORRECT_TIMES;
// Passed to mpool_create_slab when the slab is made. A value read after the slab exists takes
// effect with the next slab.
uint32_t g_min_alloc_error_block_num = CORRECT_MANAGER_DEFAULT_MIN_ALLOC_ERROR_BLOCK_NUM;
// Size in bytes of the buffer behind the read node, and so the largest piece one read-back asks
// for.
uint32_t g_block_check_read_length = BLOCK_CHECK_DEFAULT_READ_LENGTH;
// Made by init_correct_manager_module, or by the first alloc_error_block if that comes earlier.
// All correct managers share it.
SLAB *g_error_block_slab = nullptr;

// A setting read as a count; a negative or zero value keeps the default.
uint32_t read_count(const char *name, int32_t fallback)
{
    int32_t value = fallback;
    if (settings_get_int_item(name, &value) != SUCCESS || value <= 0)
        value = fallback;
    return static_cast<uint32_t>(value);
}

// Hands out a block that no list holds yet: the caller must insert it or give it to
// free_error_block. The slab is created on demand, so this also works before the module's init has
// run.
int32_t alloc_error_block(ERROR_BLOCK **out)
{
    *out = nullptr;
    if (g_error_block_slab == nullptr) {
        int32_t ret = mpool_create_slab(sizeof(ERROR_BLOCK), g_min_alloc_error_block_num, &g_error_block_slab);
        if (ret != SUCCESS)
            return ret;
    }
    void *block = nullptr;
    int32_t ret = mpool_get_slip(g_error_block_slab, &block);
    if (ret != SUCCESS)
        return ret;
    if (block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    // The slip is raw memory, so the block is constructed in place to zero its fields. The
    // resource list then needs list_init, because an empty list is one whose sentinel links are
    // set up.
    auto *eb = new (block) ERROR_BLOCK{};
    list_init(&eb->resources);
    *out = eb;
    return SUCCESS;
}

// Drops the links to the resources, not the resources, which the block merely refers to. The block
// must already be unlinked from the manager's list. Without a slab there is nothing to hand the
// slip back to, so that step is skipped.
void free_error_block(ERROR_BLOCK *eb)
{
    if (eb == nullptr)
        return;
    list_clear(&eb->resources);
    if (g_error_block_slab != nullptr)
        mpool_free_slip(g_error_block_slab, eb);
}

ERROR_BLOCK *block_of(const LIST_NODE *n)
{
    return static_cast<ERROR_BLOCK *>(n->data);
}

// Compares stored pointers, not what they point to, in a linear walk.
bool list_holds(const LIST *list, const void *item)
{
    for (const LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        if (n->data == item)
            return true;
    return false;
}

// The first error block starting at or after index (the sentinel when none).
LIST_NODE *first_block_from(LIST *blocks, uint32_t index)
{
    // Relies on the blocks being in ascending order of first unit. The node found is therefore
    // also the place before which a block starting at index has to be inserted to keep that order.
    LIST_NODE *n = blocks->sentinel.next;
    while (n != &blocks->sentinel && block_of(n)->range.index < index)
        n = n->next;
    return n;
}

// Widened before adding, because index + num can pass 32 bits: index 4294967295 with num 1 ends at
// 4294967296, not at 0.
uint64_t data_checker_range_end(const RANGE &r)
{
    return static_cast<uint64_t>(r.index) + r.num;
}

// Keeps each resource at most once in a block's list. A null or already listed resource counts as
// success, so callers need no test of their own.
int32_t add_resource(ERROR_BLOCK *eb, RESOURCE *resource)
{
    if (resource == nullptr || list_holds(&eb->resources, resource))
        return SUCCESS;
    return list_push(&eb->resources, resource);
}

}  // namespace

// ---- Module ----

int32_t init_correct_manager_module()
{
    // Running this again rereads the limits but keeps an existing slab, so error blocks already
    // handed out stay valid.
    g_server_max_correct_num =
        read_count("correct_manager.server_max_correct_num", CORRECT_MANAGER_DEFAULT_SERVER_MAX_CORRECT_NUM);
    g_peer_max_correct_num =
        read_count("correct_manager.peer_max_correct_num", CORRECT_MANAGER_DEFAULT_PEER_MAX_CORRECT_NUM);
    g_max_correct_times = read_count("correct_manager.max_correct_times", CORRECT_MANAGER_DEFAULT_MAX_CORRECT_TIMES);
    g_min_alloc_error_block_num =
        read_count("correct_manager.min_alloc_error_block_num", CORRECT_MANAGER_DEFAULT_MIN_ALLOC_ERROR_BLOCK_NUM);
    // The buffer must hold at least one data unit. With a smaller one, a piece in the middle of a
    // block would round down to 0 whole units in read_back_completion and end as a short read.
    g_block_check_read_length = std::max(BLOCK_CHECK_DEFAULT_READ_LENGTH, get_data_unit_size());
    if (g_error_block_slab != nullptr)
        return SUCCESS;
    return mpool_create_slab(sizeof(ERROR_BLOCK), g_min_alloc_error_block_num, &g_error_block_slab);
}

// Error blocks should be cleared before this call: afterwards free_error_block finds no slab and
// releases just their resource links. The pointer is reset even when the destroy call fails, so a
// later allocation starts a new slab.
int32_t uninit_correct_manager_module()
{
    if (g_error_block_slab == nullptr)
        return SUCCESS;
    int32_t ret = mpool_destory_slab(g_error_block_slab);
    g_error_block_slab = nullptr;
    return ret;
}

uint32_t correct_manager_get_max_correct_times()
{
    return g_max_correct_times;
}

uint32_t get_block_check_read_length()
{
    return g_block_check_read_length;
}

// ---- Check state ----

int32_t init_block_check_state(BLOCK_CHECK_STATE *state)
{
    // A checking_block of -1 means that no check is running; it is a signed 64-bit field so that
    // every 32-bit block number stays usable. The media state remains unknown until the first
    // range is offered for tolerance.
    if (state == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    list_init(&state->check_queue);
    sha1_initialize(&state->sha1);
    state->read_node = nullptr;
    state->read_in_flight = 0;
    state->bytes_to_read = 0;
    state->checking_block = -1;
    range_list_init(&state->no_check_list);
    state->media_state = MEDIA_STATE_UNKNOWN;
    return SUCCESS;
}

int32_t unit_block_check_state(BLOCK_CHECK_STATE *state)
{
    if (state == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    list_clear(&state->check_queue);
    // Must come before read_in_flight is reset. The helper leaves a node alone while its read is
    // running; with the flag already 0 it would free a buffer the file manager may still be
    // filling.
    free_check_read_node(state);
    // A node still with the file manager is freed by its completion.
    state->read_node = nullptr;
    state->read_in_flight = 0;
    state->bytes_to_read = 0;
    state->checking_block = -1;
    range_list_clear(&state->no_check_list);
    state->media_state = MEDIA_STATE_UNKNOWN;
    return SUCCESS;
}

// Queue entries are block numbers stored in the data pointer, so clearing the links releases
// everything. A block already being read back is not affected.
int32_t clear_check_queue(BLOCK_CHECK_STATE *state)
{
    if (state == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return list_clear(&state->check_queue);
}

// Does nothing while a read is running, because the file manager then still uses the node and its
// buffer.
int32_t free_check_read_node(BLOCK_CHECK_STATE *state)
{
    if (state == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (state->read_node == nullptr || state->read_in_flight != 0)
        return SUCCESS;
    // The buffer came from mw_malloc in start_check_blocks, not from the data buffer pool, so it
    // must go back through mw_free.
    mw_free(state->read_node->data_ptr);
    free_range_data_buffer_node(state->read_node);
    state->read_node = nullptr;
    return SUCCESS;
}

// Both ends are inclusive: with 3 and 5, a running check of block 4 is forgotten. Its read is not
// cancelled; read_back_completion later sees checking_block below 0, ignores the data and starts
// the next block. An idle -1 cannot match, since both bounds are widened as non-negative numbers.
int32_t block_check_forget_blocks(BLOCK_CHECK_STATE *state, uint32_t first_block, uint32_t last_block)
{
    if (state == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (state->checking_block >= static_cast<int64_t>(first_block) &&
        state->checking_block <= static_cast<int64_t>(last_block))
        state->checking_block = -1;
    // The whole queue goes, not just the given blocks. Those that still need a check are found
    // again, because start_check_blocks rescans the file when its queue is empty.
    return list_clear(&state->check_queue);
}

// ---- Correct manager ----

int32_t init_correct_manager(CORRECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    list_init(&manager->error_blocks);
    range_list_init(&manager->priority_ranges);
    manager->origin_res = nullptr;
    return SUCCESS;
}

// Gives back the error blocks and the priority ranges. The origin resource is merely referred to
// and is not released.
int32_t unit_correct_manager(CORRECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    clear_error_block_list(manager);
    range_list_clear(&manager->priority_ranges);
    manager->origin_res = nullptr;
    return SUCCESS;
}

// Stores the pointer without taking ownership; null means that there is no origin. add_error_block
// compares against it to decide whom to blame, so it must not outlive the resource.
int32_t correct_manager_set_origin_res(CORRECT_MANAGER *manager, RESOURCE *resource)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    manager->origin_res = resource;
    return SUCCESS;
}

int32_t correct_manager_add_prority_range_list(CORRECT_MANAGER *manager, const RANGE_LIST *list)
{
    if (manager == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return range_list_add_range_list(&manager->priority_ranges, list);
}

int32_t correct_manager_del_prority_range_list(CORRECT_MANAGER *manager, const RANGE_LIST *list)
{
    if (manager == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (range_list_size(&manager->priority_ranges) == 0)
        return SUCCESS;
    return range_list_delete_range_list(&manager->priority_ranges, list);
}

int32_t correct_manager_clear_prority_range_list(CORRECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return range_list_clear(&manager->priority_ranges);
}

// Returns 1 just for the call that moves the resource to RES_ABANDONED, and 0 for null, below the
// limit or when it was abandoned before. The limit itself counts: with a limit of 5, a count of 5
// abandons.
int32_t correct_manager_inc_res_error_times(RESOURCE *resource)
{
    if (resource == nullptr)
        return 0;
    uint32_t count = inc_resource_error_times(resource);
    uint32_t limit = get_resource_type(resource) == PEER_RESOURCE ? g_peer_max_correct_num : g_server_max_correct_num;
    if (count >= limit && get_resource_state(resource) != RES_ABANDONED) {
        set_resource_state(resource, RES_ABANDONED);
        return 1;
    }
    return 0;
}

// Records one failed check of a range and decides how to go on. The result is either a
// CORRECT_VERDICT value or an error code. The resources list is only read and stays with the
// caller. The error block remembers failures of the same range, so the verdict depends on its
// count and state as well as on who supplied the data this time.
int32_t correct_manager_add_error_block(CORRECT_MANAGER *manager, const RANGE *range, LIST *resources)
{
    if (manager == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Blame needs exactly one supplier. With none or several, single stays null and nobody's error
    // count is raised, since the bad bytes cannot be pinned on one of them.
    const uint32_t collected = list_size(resources);
    RESOURCE *single = collected == 1 ? static_cast<RESOURCE *>(resources->sentinel.next->data) : nullptr;
    RESOURCE *origin = manager->origin_res;
    const bool single_is_origin = single != nullptr && origin != nullptr && single == origin;

    // A repeat failure must match in both first unit and unit count. Anything else becomes a new
    // block, inserted before the node found here.
    LIST_NODE *found = first_block_from(&manager->error_blocks, range->index);
    if (found != &manager->error_blocks.sentinel && block_of(found)->range.index == range->index &&
        block_of(found)->range.num == range->num) {
        ERROR_BLOCK *eb = block_of(found);
        ++eb->error_count;
        // The count is 1 after the first failure. With a limit of 5, failures 2 to 5 go on to the
        // cases below and the sixth gives up. The block is then forgotten, so a later failure of
        // the range would start again at 1. A block marked by set_cannot_correct_error_block_list
        // is already past the limit and gives up at its next failure.
        if (eb->error_count > g_max_correct_times) {
            list_erase(&manager->error_blocks, found);
            free_error_block(eb);
            return CORRECT_VERDICT_GIVE_UP;
        }
        // Comes before the state is looked at, so even a block that suspected the origin falls
        // back to ERROR_BLOCK_SUSPECT_OTHER when there is no single supplier.
        if (single == nullptr) {
            eb->state = ERROR_BLOCK_SUSPECT_OTHER;
            return CORRECT_VERDICT_REFETCH;
        }
        // The origin is not charged here, so failures of its data do not bring it closer to being
        // abandoned.
        if (!single_is_origin)
            correct_manager_inc_res_error_times(single);
        int32_t verdict = CORRECT_VERDICT_REFETCH;
        // The verdict follows the state as it was before this failure; the branches below that
        // change the state still answer with a refetch.
        if (eb->state == ERROR_BLOCK_SUSPECT_ORIGIN) {
            verdict = CORRECT_VERDICT_ORIGIN_ONLY;
        } else if (eb->state == ERROR_BLOCK_SUSPECT_OTHER) {
            // Past about half of the allowed failures the suspicion moves to the origin, provided
            // it is still usable. With a limit of 5 the threshold is 5 / 2 + 1 = 3: failure 4
            // changes the state and is still refetched, failure 5 from a single supplier yields
            // ORIGIN_ONLY, and failure 6 gives up.
            if (eb->error_count > g_max_correct_times / 2 + 1 && origin != nullptr &&
                get_resource_state(origin) != RES_ABANDONED)
                eb->state = ERROR_BLOCK_SUSPECT_ORIGIN;
        } else {
            // Reached from ERROR_BLOCK_SHARED: the refetch has now narrowed the data down to one
            // supplier, so the block continues as an ordinary suspect.
            eb->state = ERROR_BLOCK_SUSPECT_OTHER;
        }
        // An error here replaces the verdict, although the count and the state have already been
        // updated.
        int32_t ret = add_resource(eb, single);
        return ret == SUCCESS ? verdict : ret;
    }

    // A new error block, kept in ascending order of first unit.
    ERROR_BLOCK *eb = nullptr;
    int32_t ret = alloc_error_block(&eb);
    if (ret != SUCCESS)
        return ret;
    eb->range = *range;
    eb->error_count = 1;
    int32_t verdict;
    // Several suppliers took part. None is charged and none is recorded in the block; a later
    // failure with a single supplier can assign the blame.
    if (collected >= 2) {
        eb->state = ERROR_BLOCK_SHARED;
        verdict = CORRECT_VERDICT_SHARED;
    } else if (single != nullptr) {
        // Data that came from the origin alone gets ORIGIN_ONLY at once, without passing through
        // the refetch stage.
        if (single_is_origin) {
            eb->state = ERROR_BLOCK_SUSPECT_ORIGIN;
            verdict = CORRECT_VERDICT_ORIGIN_ONLY;
        } else {
            correct_manager_inc_res_error_times(single);
            eb->state = ERROR_BLOCK_SUSPECT_OTHER;
            verdict = CORRECT_VERDICT_REFETCH;
        }
        ret = add_resource(eb, single);
    } else {
        eb->state = ERROR_BLOCK_SUSPECT_OTHER;
        verdict = CORRECT_VERDICT_REFETCH;
    }
    // Inserting before the first block that starts at or after this one keeps the list ascending,
    // which first_block_from depends on.
    if (ret == SUCCESS)
        ret = list_insert(&manager->error_blocks, eb, found);
    // The block is in no list at this point, so it has to be freed here or it would be lost.
    if (ret != SUCCESS) {
        free_error_block(eb);
        return ret;
    }
    return verdict;
}

// The range must match exactly. A range without an error block gives MW_ERR_ELEMENT_NOT_FOUND,
// which a caller may see simply because the range had no failure on record.
int32_t correct_manager_erase_error_block(CORRECT_MANAGER *manager, const RANGE *range)
{
    if (manager == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    LIST_NODE *found = first_block_from(&manager->error_blocks, range->index);
    if (found == &manager->error_blocks.sentinel || block_of(found)->range.index != range->index ||
        block_of(found)->range.num != range->num)
        return MW_ERR_ELEMENT_NOT_FOUND;
    ERROR_BLOCK *eb = block_of(found);
    list_erase(&manager->error_blocks, found);
    free_error_block(eb);
    return SUCCESS;
}

// Forms the union by pointer: entries already in list are skipped and other is left unchanged. If
// a push fails, the entries added before it remain.
int32_t correct_manager_add_res_list(LIST *list, const LIST *other)
{
    if (list == nullptr || other == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (const LIST_NODE *n = other->sentinel.next; n != &other->sentinel; n = n->next) {
        if (list_holds(list, n->data))
            continue;
        int32_t ret = list_push(list, n->data);
        if (ret != SUCCESS)
            return ret;
    }
    return SUCCESS;
}

int32_t correct_manager_clear_res_list(LIST *list)
{
    if (list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return list_clear(list);
}

int32_t clear_error_block_list(CORRECT_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    void *data = nullptr;
    // Blocks are popped one at a time because each owns a resource list and a slip; list_clear
    // alone would release just the links to the blocks.
    while (list_size(&manager->error_blocks) != 0) {
        list_pop(&manager->error_blocks, &data);
        free_error_block(static_cast<ERROR_BLOCK *>(data));
    }
    return SUCCESS;
}

// Adds to whatever out already holds. On an error the ranges added so far stay in it.
int32_t get_error_block_range_list(const LIST *error_blocks, RANGE_LIST *out)
{
    if (error_blocks == nullptr || out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (const LIST_NODE *n = error_blocks->sentinel.next; n != &error_blocks->sentinel; n = n->next) {
        int32_t ret = range_list_add_range(out, &block_of(n)->range, nullptr, nullptr);
        if (ret != SUCCESS)
            return ret;
    }
    return SUCCESS;
}

// Marks the error blocks lying entirely inside one of the given ranges so that their next failure
// gives up. The blocks stay in the list; just their count changes.
int32_t set_cannot_correct_error_block_list(LIST *error_blocks, const RANGE_LIST *list)
{
    if (error_blocks == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (const RANGE_NODE *r = list->head; r != nullptr; r = r->next) {
        const uint64_t end = data_checker_range_end(r->range);
        // For a range of 20 units from unit 10 the end is 30: blocks 10..19 and 20..29 are marked,
        // and one starting at 25 with 10 units ends at 35 and stops the walk. A block that starts
        // before unit 10 is passed over even if it reaches into the range.
        for (LIST_NODE *n = first_block_from(error_blocks, r->range.index); n != &error_blocks->sentinel;
             n = n->next) {
            ERROR_BLOCK *eb = block_of(n);
            if (data_checker_range_end(eb->range) > end)
                break;
            eb->error_count = g_max_correct_times + 1;
        }
    }
    return SUCCESS;
}

// Removes the resource from the resource lists of all error blocks. The blocks keep their count
// and state even when their list becomes empty, and origin_res is not changed.
int32_t correct_manager_erase_abandon_res(CORRECT_MANAGER *manager, RESOURCE *resource)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (LIST_NODE *n = manager->error_blocks.sentinel.next; n != &manager->error_blocks.sentinel; n = n->next) {
        LIST &res = block_of(n)->resources;
        for (LIST_NODE *r = res.sentinel.next; r != &res.sentinel;) {
            // Fetched first, because list_erase releases the node that r points to.
            LIST_NODE *next = r->next;
            if (r->data == resource)
                list_erase(&res, r);
            r = next;
        }
    }
    return SUCCESS;
}

// ---- Range manager ----

int32_t init_range_manager(RANGE_MANAGER *manager)
{
    // Empties the map without running range_list_clear on the lists. A manager that already holds
    // records goes through unit_range_manager instead.
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    manager->ranges.clear();
    return SUCCESS;
}

int32_t unit_range_manager(RANGE_MANAGER *manager)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (auto &[resource, list] : manager->ranges)
        range_list_clear(&list);
    manager->ranges.clear();
    return SUCCESS;
}

// Adds the range to the resource's own list, creating the record on first use. An empty range
// leaves no record, so it cannot create a resource entry without units.
int32_t put_range_record(RANGE_MANAGER *manager, RESOURCE *resource, const RANGE *range)
{
    if (manager == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (range->num == 0)
        return SUCCESS;
    auto it = manager->ranges.find(resource);
    if (it == manager->ranges.end()) {
        // The map may throw when memory runs out. The exception is turned into an error code here,
        // as callers of this interface check return values.
        try {
            it = manager->ranges.emplace(resource, RANGE_LIST{}).first;
        } catch (const std::bad_alloc &) {
            return MW_ERR_OUT_OF_MEMORY;
        }
        range_list_init(&it->second);
    }
    return range_list_add_range(&it->second, range, nullptr, nullptr);
}

// Appends to out without clearing it. Map keys are unique, so one call adds a resource at most
// once. The test is relevance to the range, not inclusion, so several resources can be reported
// for one range.
int32_t get_res_from_range(RANGE_MANAGER *manager, const RANGE *range, LIST *out)
{
    if (manager == nullptr || range == nullptr || out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (auto &[resource, list] : manager->ranges) {
        if (range_list_is_relevant(&list, range) != 1)
            continue;
        int32_t ret = list_push(out, resource);
        if (ret != SUCCESS)
            return ret;
    }
    return SUCCESS;
}

// A yes or no answer, not an error code: null arguments, an empty range and an unknown resource
// all give 0. A 1 requires the resource's record to include the whole range.
int32_t range_is_all_from_res(RANGE_MANAGER *manager, RESOURCE *resource, const RANGE *range)
{
    if (manager == nullptr || resource == nullptr || range == nullptr || range->num == 0)
        return 0;
    auto it = manager->ranges.find(resource);
    if (it == manager->ranges.end())
        return 0;
    return range_list_is_include(&it->second, range) == 1 ? 1 : 0;
}

// A resource without a record is not an error: the call succeeds and out stays as it was.
int32_t get_range_from_res(RANGE_MANAGER *manager, RESOURCE *resource, RANGE_LIST *out)
{
    if (manager == nullptr || out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    auto it = manager->ranges.find(resource);
    if (it == manager->ranges.end())
        return SUCCESS;
    return range_list_add_range_list(out, &it->second);
}

int32_t range_manager_erase_resource(RANGE_MANAGER *manager, RESOURCE *resource)
{
    if (manager == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    auto it = manager->ranges.find(resource);
    if (it == manager->ranges.end())
        return SUCCESS;
    // The range list is cleared explicitly before its map entry goes, as in unit_range_manager.
    range_list_clear(&it->second);
    manager->ranges.erase(it);
    return SUCCESS;
}

// Takes the range out of every record except that of kept; with a null kept, no record is exempt.
// Records left empty are removed from the map.
int32_t range_manager_erase_range(RANGE_MANAGER *manager, const RANGE *range, RESOURCE *kept)
{
    if (manager == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (auto it = manager->ranges.begin(); it != manager->ranges.end();) {
        if (kept != nullptr && it->first == kept) {
            ++it;
            continue;
        }
        range_list_delete_range(&it->second, range, nullptr, nullptr);
        if (range_list_size(&it->second) == 0) {
            range_list_clear(&it->second);
            // erase returns the following entry, so the iterator must not be advanced again on
            // this path.
            it = manager->ranges.erase(it);
        } else {
            ++it;
        }
    }
    return SUCCESS;
}

// ---- Block checks and content ids of the file information ----

namespace {

constexpr uint32_t HASH_SIZE = SHA1_DIGEST_SIZE;

// Extensions of the files whose given-up blocks may be tolerated.
constexpr const char *kMediaExtensions[] = {".qv",  ".avi", ".asf", ".mpeg", ".mpga", ".mpg",  ".mp4",
                                            ".m3u", ".mov", ".wmv", ".rmvb", ".rm",   ".3gp",  ".dat",
                                            ".flv", ".mkv", ".cvmv", ".swf"};

// Folds ASCII letters only, independent of the locale. The cast to unsigned char keeps bytes above
// 127 from turning negative.
bool data_checker_equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

// The blocks' byte length: min(B, S - n * B); 0 beyond the end or while the
// geometry is unknown.
uint64_t block_length(const FILE_INFO *fi, uint32_t block)
{
    if (fi->block_size == 0 || fi->file_size == 0)
        return 0;
    // The product needs 64 bits, as block positions pass 4 GiB in large files. Example: with
    // blocks of 1048576 bytes and a file of 2500000, block 2 starts at 2097152 and has 402848
    // bytes, while block 3 starts beyond the end and yields 0.
    uint64_t pos = static_cast<uint64_t>(block) * fi->block_size;
    if (pos >= fi->file_size)
        return 0;
    return std::min<uint64_t>(fi->block_size, fi->file_size - pos);
}

// Starts from an empty range and ignores the result of to_range. Callers take num == 0 to mean
// that the block does not exist.
RANGE block_range_of(const FILE_INFO *fi, uint32_t block)
{
    RANGE r{0, 0};
    to_range(&r, block, fi->block_size, fi->file_size);
    return r;
}

// Bits are counted from the lowest in each byte: block 10 is byte 1, mask 4. A block out of range,
// or a missing bitmap, reads as not passed.
bool bit_is_set(const BCID_INFO *info, uint32_t block)
{
    if (info->checked_bitmap == nullptr || block >= info->block_count)
        return false;
    return (info->checked_bitmap[block / 8] & (1u << (block % 8))) != 0;
}

void set_bit(BCID_INFO *info, uint32_t block)
{
    if (info->checked_bitmap != nullptr && block < info->block_count)
        info->checked_bitmap[block / 8] = static_cast<uint8_t>(info->checked_bitmap[block / 8] | (1u << (block % 8)));
}

// A block that passed but is no longer entirely received loses its pass.
void uncheck_if_not_received(FILE_INFO *fi, int64_t block)
{
    // The signed 64-bit parameter lets the caller pass block - 1 for block 0: the -1 is turned
    // away here.
    if (block < 0 || block >= fi->bcid_info.block_count || !bit_is_set(&fi->bcid_info, static_cast<uint32_t>(block)))
        return;
    RANGE r = block_range_of(fi, static_cast<uint32_t>(block));
    if (r.num == 0 || range_list_is_include(&fi->data_receiver.received_list, &r) == 1)
        return;
    // The bitmap and checked_list both record the pass, so both have to be taken back together.
    fi->bcid_info.checked_bitmap[block / 8] = static_cast<uint8_t>(fi->bcid_info.checked_bitmap[block / 8] & ~(1u << (block % 8)));
    range_list_delete_range(&fi->checked_list, &r, nullptr, nullptr);
}

// Looks at written_list rather than received_list, because the check reads the block back from the
// work file. Received data still waiting to be written is not there yet.
bool block_is_written(FILE_INFO *fi, uint32_t block)
{
    RANGE r = block_range_of(fi, block);
    return r.num != 0 && range_list_is_include(&fi->written_list, &r) == 1;
}

RANGE_DATA_BUFFER *buffer_node_of(const LIST_NODE *n)
{
    return static_cast<RANGE_DATA_BUFFER *>(n->data);
}

// The queue keeps the number in the pointer itself. Block 0 is therefore stored as a null pointer,
// so null data must not be taken for an empty entry.
uint32_t queued_block(const LIST_NODE *n)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n->data));
}

// The callback may act on the file, for instance close the work file. Whatever was tested before
// this call has to be tested again afterwards.
void report_file_result(FILE_INFO *fi, int32_t result)
{
    if (fi->on_file_result != nullptr)
        fi->on_file_result(fi->callback_context, result);
}

bool has_created_work_file(FILE_INFO *fi)
{
    return fi->tmp_file != nullptr && fm_file_is_created(fi->tmp_file) == 1;
}

// Declared ahead because post_read_back passes it on, while its body further down calls
// post_read_back for the next piece.
int32_t read_back_completion(TMP_FILE *file, void *user, RANGE_DATA_BUFFER *node, int32_t result,
                             uint32_t data_length);

// Points the read node at the next piece of the block being checked: from
// unit `unit`, min(read length, bytes still to read) bytes.
void aim_read_node(BLOCK_CHECK_STATE *state, uint32_t unit)
{
    const uint32_t u = get_data_unit_size();
    // The minimum is taken in 64 bits, since a block's remaining length may exceed 32; the result
    // fits because buffer_length is 32 bits wide.
    uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(state->read_node->buffer_length, state->bytes_to_read));
    state->read_node->range.index = unit;
    // Units are rounded up while data_length keeps the exact bytes: with units of 16384, a last
    // piece of 40000 bytes covers 3 units.
    state->read_node->range.num = (length + u - 1) / u;
    state->read_node->data_length = length;
}

// Posts the read of the read node; on a refusal the check ends.
int32_t post_read_back(FILE_INFO *fi)
{
    BLOCK_CHECK_STATE &state = fi->check_state;
    // Set before posting, so that a completion running before the call returns already finds the
    // read marked. A refusal takes it back. The block was popped from the queue by then, but a
    // later scan finds it again as written and unchecked.
    state.read_in_flight = 1;
    int32_t ret = fm_file_asyn_read_buffer(fi->tmp_file, state.read_node, read_back_completion, fi);
    if (ret != SUCCESS) {
        state.read_in_flight = 0;
        state.checking_block = -1;
    }
    return ret;
}

// The end of a read-back check of block n with the finished hash.
void finish_read_back(FILE_INFO *fi, uint32_t block, const uint8_t hash[HASH_SIZE])
{
    RANGE range = block_range_of(fi, block);
    bool passed;
    // Without known block hashes there is nothing to compare with: the computed hash is stored as
    // the block's cid and the block passes. With known hashes, a block inside no_check_list passes
    // whatever its hash, and the rest must match.
    if (fi->bcid_valid == 0) {
        passed = set_block_cid(&fi->bcid_info, block, hash) == SUCCESS;
    } else if (range.num != 0 && range_list_is_include(&fi->check_state.no_check_list, &range) == 1) {
        passed = true;
    } else {
        passed = verify_block_cid(&fi->bcid_info, block, hash) == SUCCESS;
    }
    // The check is closed and the bit set before the notification, so the callback sees no check
    // running and the block already marked as passed.
    fi->check_state.checking_block = -1;
    if (passed)
        set_bit(&fi->bcid_info, block);
    file_info_notify_check(fi, block, passed ? 1 : 0);
}

// Carries a check from piece to piece: each completion hashes what arrived and either posts the
// next read or finishes the block. Read errors go out through report_file_result while the
// function itself returns SUCCESS; just null arguments give an error code.
int32_t read_back_completion(TMP_FILE *, void *user, RANGE_DATA_BUFFER *node, int32_t result, uint32_t data_length)
{
    auto *fi = static_cast<FILE_INFO *>(user);
    if (fi == nullptr || node == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    BLOCK_CHECK_STATE &state = fi->check_state;
    // Decided before anything is freed, since the cancel path below still needs the answer once
    // the node is gone. The flag is cleared early because later steps may post a new read or start
    // another block.
    const bool own_node = node == state.read_node;
    if (own_node)
        state.read_in_flight = 0;

    if (result == FM_ERR_READ_CANCELLED) {
        // Cancelled by a close: the read node goes.
        mw_free(node->data_ptr);
        free_range_data_buffer_node(node);
        if (own_node) {
            state.read_node = nullptr;
            state.checking_block = -1;
        }
        return SUCCESS;
    }
    if (result != SUCCESS) {
        // The check ends without a verdict: the block is neither passed nor failed. The state's
        // read node stays allocated and serves the next check.
        state.checking_block = -1;
        report_file_result(fi, result);
        return SUCCESS;
    }
    if (!own_node) {
        report_file_result(fi, DM_ERR_UNKNOWN_READ_NODE);
        return SUCCESS;
    }
    if (state.checking_block < 0) {
        // The block was forgotten while its data was read.
        start_check_blocks(fi);
        return SUCCESS;
    }

    const uint32_t block = static_cast<uint32_t>(state.checking_block);
    const uint32_t u = get_data_unit_size();
    const auto *data = reinterpret_cast<const uint8_t *>(node->data_ptr);
    // Fewer bytes than the block still needs: more reads must follow, and the hash state carries
    // over between them.
    if (data_length < state.bytes_to_read) {
        // Whole units only; the rest is read again with the next piece.
        const uint32_t taken = std::min(data_length, node->data_length) / u * u;
        if (taken == 0) {
            // Nothing usable came back: the work file is shorter than the
            // data it should hold. Reading the same place again would loop.
            state.checking_block = -1;
            report_file_result(fi, FM_ERR_SHORT_READ_WRITE);
            return SUCCESS;
        }
        sha1_update(&state.sha1, data, taken);
        state.bytes_to_read -= taken;
        const uint32_t next_unit = node->range.index + taken / u;
        if (node->data_length > taken) {
            // The rest of this piece: the same buffer, moved forward.
            node->range.index = next_unit;
            node->data_length -= taken;
            node->range.num = (node->data_length + u - 1) / u;
            // The buffer is read into from its start again.
        } else {
            aim_read_node(&state, next_unit);
        }
        int32_t ret = post_read_back(fi);
        if (ret != SUCCESS)
            report_file_result(fi, ret);
        return SUCCESS;
    }

    // Here at least bytes_to_read bytes have arrived, so this completes the block. The minimum
    // keeps anything read past the block's end out of the hash.
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(data_length, state.bytes_to_read));
    sha1_update(&state.sha1, data, last);
    state.bytes_to_read = 0;
    uint8_t hash[HASH_SIZE];
    sha1_finish(&state.sha1, hash);
    finish_read_back(fi, block, hash);
    // finish_read_back has reset checking_block, without which this call would return at once. The
    // file information is used again here after the callback, so the callback must leave it alive.
    start_check_blocks(fi);
    return SUCCESS;
}

}  // namespace

// Hashes lie back to back, 20 bytes each: block 3 starts at byte 60. A block without a stored hash
// gives an out-of-range error, distinct from a mismatch.
int32_t verify_block_cid(const BCID_INFO *info, uint32_t block, const uint8_t *hash)
{
    if (info == nullptr || hash == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (block >= info->block_count || info->bcid_buffer == nullptr)
        return DM_ERR_BLOCK_OUT_OF_RANGE;
    return std::memcmp(info->bcid_buffer + static_cast<size_t>(block) * HASH_SIZE, hash, HASH_SIZE) == 0
               ? SUCCESS
               : DM_ERR_BLOCK_MISMATCH;
}

// Stores the hash without marking the block as passed; check_block and finish_read_back set the
// bit afterwards.
int32_t set_block_cid(BCID_INFO *info, uint32_t block, const uint8_t *hash)
{
    if (info == nullptr || hash == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (block >= info->block_count || info->bcid_buffer == nullptr)
        return DM_ERR_BLOCK_OUT_OF_RANGE;
    std::memcpy(info->bcid_buffer + static_cast<size_t>(block) * HASH_SIZE, hash, HASH_SIZE);
    return SUCCESS;
}

// Whole bytes are compared with 0xFF, the last partial byte under a mask. For 11 blocks that is
// one full byte and mask 0x07, so the unused high bits do not matter. A file without blocks counts
// as not checked.
int32_t blockno_is_all_checked(const BCID_INFO *info)
{
    if (info == nullptr || info->block_count == 0 || info->checked_bitmap == nullptr)
        return 0;
    const uint32_t full = info->block_count / 8;
    for (uint32_t i = 0; i < full; ++i)
        if (info->checked_bitmap[i] != 0xFF)
            return 0;
    const uint32_t rest = info->block_count % 8;
    if (rest != 0) {
        const uint8_t mask = static_cast<uint8_t>((1u << rest) - 1);
        if ((info->checked_bitmap[full] & mask) != mask)
            return 0;
    }
    return 1;
}

int32_t file_info_is_all_checked(FILE_INFO *file_info)
{
    return file_info != nullptr ? blockno_is_all_checked(&file_info->bcid_info) : 0;
}

// Hashes a block straight from buffers in memory. The list must be ascending by unit: unit is the
// next one needed, and a node that does not contain it is skipped. After a gap no later node
// contains it, so bytes stay missing and the result is DM_ERR_BLOCK_INCOMPLETE. The hash is
// written on success only.
int32_t calc_block_cid(FILE_INFO *file_info, uint32_t block, const LIST *buffers, uint8_t hash[20])
{
    if (file_info == nullptr || buffers == nullptr || hash == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (block >= file_info->bcid_info.block_count)
        return DM_ERR_BLOCK_OUT_OF_RANGE;
    uint64_t missing = block_length(file_info, block);
    if (missing == 0)
        return DM_ERR_BLOCK_OUT_OF_RANGE;
    const uint64_t u = get_data_unit_size();
    uint64_t unit = static_cast<uint64_t>(block) * file_info->units_per_block;

    SHA1_STATE sha;
    sha1_initialize(&sha);
    for (const LIST_NODE *n = buffers->sentinel.next; n != &buffers->sentinel && missing != 0; n = n->next) {
        const RANGE_DATA_BUFFER *node = buffer_node_of(n);
        if (node->data_ptr == nullptr || unit < node->range.index ||
            unit >= static_cast<uint64_t>(node->range.index) + node->range.num)
            continue;
        // A node may begin before the unit needed. With units of 16384, a full node of units 8..11
        // and unit 10 wanted, the offset is 32768; the remaining 32768 bytes are used and unit
        // becomes 12.
        const uint64_t offset = (unit - node->range.index) * u;
        // A full node contributes up to its end, a short last node up to
        // its data length.
        const uint64_t end = std::min<uint64_t>(node->data_length, static_cast<uint64_t>(node->range.num) * u);
        if (end <= offset)
            continue;
        // Limited to what the block still lacks, so that a node reaching into the next block adds
        // none of that block's bytes.
        const uint64_t take = std::min(end - offset, missing);
        sha1_update(&sha, reinterpret_cast<const uint8_t *>(node->data_ptr) + offset, static_cast<uint32_t>(take));
        missing -= take;
        // Rounding up matters for a short node at the end of the file, whose last unit is only
        // partly filled.
        unit += (take + u - 1) / u;
    }
    if (missing != 0)
        return DM_ERR_BLOCK_INCOMPLETE;
    sha1_finish(&sha, hash);
    return SUCCESS;
}

// The in-memory counterpart of the read-back check. It sets the bit but neither updates
// checked_list nor runs the callback; file_info_notify_check does both. A null file_info is
// refused inside calc_block_cid, before it is used here.
int32_t check_block(FILE_INFO *file_info, uint32_t block, LIST *buffers)
{
    uint8_t hash[HASH_SIZE];
    int32_t ret = calc_block_cid(file_info, block, buffers, hash);
    if (ret != SUCCESS)
        return ret;
    if (file_info->bcid_valid != 0)
        ret = verify_block_cid(&file_info->bcid_info, block, hash);
    else
        ret = set_block_cid(&file_info->bcid_info, block, hash);
    if (ret != SUCCESS)
        return ret;
    set_bit(&file_info->bcid_info, block);
    return SUCCESS;
}

// Keeps the queue ascending and free of duplicates, so the lowest block is checked first. The
// number is not tested against the block count here; start_check_blocks does that after popping
// it. Without a disk file there is nothing to read back, so nothing is queued.
int32_t add_check_block(FILE_INFO *file_info, uint32_t block)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file_info->is_no_disk != 0)
        return SUCCESS;
    LIST &queue = file_info->check_state.check_queue;
    LIST_NODE *n = queue.sentinel.next;
    while (n != &queue.sentinel && queued_block(n) < block)
        n = n->next;
    if (n != &queue.sentinel && queued_block(n) == block)
        return SUCCESS;
    return list_insert(&queue, reinterpret_cast<void *>(static_cast<uintptr_t>(block)), n);
}

// Queues blocks that the given buffers have completed on disk. Each node is judged by the block of
// its first unit: with 16 units per block, index 35 belongs to block 2. Any further block the node
// reaches into is left to the scan in file_info_has_block_need_check.
int32_t file_info_cal_need_check_block(FILE_INFO *file_info, LIST *buffers)
{
    if (file_info == nullptr || buffers == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Also guards the division below against unknown geometry.
    if (file_info->units_per_block == 0 || file_info->file_size == 0)
        return SUCCESS;
    for (const LIST_NODE *n = buffers->sentinel.next; n != &buffers->sentinel; n = n->next) {
        const uint32_t block = buffer_node_of(n)->range.index / file_info->units_per_block;
        if (block < file_info->bcid_info.block_count && !bit_is_set(&file_info->bcid_info, block) &&
            block_is_written(file_info, block)) {
            int32_t ret = add_check_block(file_info, block);
            if (ret != SUCCESS)
                return ret;
        }
    }
    return SUCCESS;
}

// More than a query: it queues every written block that has not passed, and when there is none and
// everything is received, it reports SUCCESS for the file. The callback can thus run inside this
// call.
int32_t file_info_has_block_need_check(FILE_INFO *file_info)
{
    if (file_info == nullptr || file_info->is_no_disk != 0)
        return 0;
    bool queued = false;
    for (uint32_t block = 0; block < file_info->bcid_info.block_count; ++block) {
        if (bit_is_set(&file_info->bcid_info, block) || !block_is_written(file_info, block))
            continue;
        if (add_check_block(file_info, block) == SUCCESS)
            queued = true;
    }
    if (queued)
        return 1;
    if (file_info_ia_all_received(file_info) == 1)
        report_file_result(file_info, SUCCESS);
    return 0;
}

// Starts at most one read-back check and can be called at any time: while a check or read is
// running, or with nothing to do, it returns SUCCESS without starting anything. Each finished
// check calls it again, which works the queue off one block at a time.
int32_t start_check_blocks(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    BLOCK_CHECK_STATE &state = file_info->check_state;
    if (file_info->is_no_disk != 0 || !has_created_work_file(file_info))
        return SUCCESS;
    // One block at a time; a read still with the file manager (even of a
    // forgotten block) owns the read node until its completion, which
    // starts the next block.
    if (state.checking_block >= 0 || state.read_in_flight != 0)
        return SUCCESS;
    // The scan over all blocks runs only when the queue is empty; a queued block is taken without
    // it.
    if (list_size(&state.check_queue) == 0 && file_info_has_block_need_check(file_info) != 1)
        return SUCCESS;
    // The completion report above may have closed the work file.
    if (list_size(&state.check_queue) == 0 || !has_created_work_file(file_info))
        return SUCCESS;

    void *data = nullptr;
    list_pop(&state.check_queue, &data);
    const auto block = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    const uint64_t length = block_length(file_info, block);
    if (block >= file_info->bcid_info.block_count || length == 0)
        return DM_ERR_BLOCK_OUT_OF_RANGE;

    // The node and its buffer are allocated once and then reused for later pieces and blocks,
    // until free_check_read_node or a cancelled read releases them.
    if (state.read_node == nullptr) {
        RANGE_DATA_BUFFER *node = nullptr;
        void *buffer = nullptr;
        int32_t ret = alloc_range_data_buffer_node(&node);
        if (ret == SUCCESS) {
            ret = mw_malloc(get_block_check_read_length(), &buffer);
            if (ret == SUCCESS && buffer == nullptr)
                ret = MW_ERR_OUT_OF_MEMORY;
        }
        if (ret != SUCCESS) {
            free_range_data_buffer_node(node);
            // The block was already popped, so it goes back to the front. It held the lowest
            // number, which keeps the queue ascending and makes it the next one tried.
            list_insert(&state.check_queue, data, state.check_queue.sentinel.next);
            report_file_result(file_info, FI_RESULT_CHECK_WAIT_MEMORY);
            return MW_ERR_OUT_OF_MEMORY;
        }
        node->data_ptr = static_cast<char *>(buffer);
        node->buffer_length = get_block_check_read_length();
        state.read_node = node;
    }

    sha1_initialize(&state.sha1);
    state.checking_block = block;
    // Has to be set before aim_read_node, which sizes the first piece by it.
    state.bytes_to_read = length;
    aim_read_node(&state, block * file_info->units_per_block);
    return post_read_back(file_info);
}

// Applies a verdict to the file's lists and then tells the owner. A pass adds the block to
// checked_list; a failure removes it from the received and written data, so that its units count
// as missing again. A block without a range is refused and causes no callback.
int32_t file_info_notify_check(FILE_INFO *file_info, uint32_t block, int32_t passed)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RANGE range = block_range_of(file_info, block);
    if (range.num == 0)
        return DM_ERR_BLOCK_OUT_OF_RANGE;
    if (passed != 0) {
        range_list_add_range(&file_info->checked_list, &range, nullptr, nullptr);
    } else {
        // Must precede the neighbour test below, which looks at received_list to see whether a
        // neighbour has lost units.
        data_receiver_erase_range(&file_info->data_receiver, &range);
        range_list_delete_range(&file_info->written_list, &range, nullptr, nullptr);
        // A deleted buffer may have reached into a neighbouring block that
        // had passed: its lost units will be fetched again, so the block
        // must be checked again too.
        for (int64_t n : {static_cast<int64_t>(block) - 1, static_cast<int64_t>(block) + 1})
            uncheck_if_not_received(file_info, n);
    }
    if (file_info->on_block_check != nullptr)
        file_info->on_block_check(file_info->callback_context, &range, passed != 0 ? 1 : 0);
    return SUCCESS;
}

int32_t file_is_media_file(const char *final_name)
{
    if (final_name == nullptr)
        return 0;
    std::string_view name(final_name);
    // A trailing ".gd" is stripped first, so "film.mkv.gd" is judged by ".mkv". This one suffix is
    // matched in lower case only.
    if (name.size() >= 3 && name.substr(name.size() - 3) == ".gd")
        name.remove_suffix(3);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return 0;
    const std::string_view ext = name.substr(dot);
    for (const char *media : kMediaExtensions)
        if (data_checker_equals_ignoring_case(ext, media))
            return 1;
    return 0;
}

// Answers 1 if the failed range may be tolerated, else 0; null arguments also give 0. The media
// test runs once per check state, so a later change of the file name is not noticed until the
// state is initialized again.
int32_t file_info_add_no_need_check_range(FILE_INFO *file_info, const RANGE *range)
{
    if (file_info == nullptr || range == nullptr)
        return 0;
    BLOCK_CHECK_STATE &state = file_info->check_state;
    if (state.media_state == MEDIA_STATE_UNKNOWN)
        state.media_state = file_is_media_file(file_info->final_name) == 1 ? MEDIA_STATE_MEDIA : MEDIA_STATE_NOT_MEDIA;
    if (state.media_state != MEDIA_STATE_MEDIA)
        return 0;
    range_list_add_range(&state.no_check_list, range, nullptr, nullptr);
    // The new range is counted in the total. With 16 units per block, up to 48 tolerated units
    // still give 1.
    const uint64_t tolerated = range_list_get_total_num(&state.no_check_list);
    return tolerated <= 3ull * file_info->units_per_block ? 1 : 0;
}

// Returns 1 with cid filled, or 0. Bad arguments, a missing work file and an empty file also
// return 0 but leave the error at SUCCESS, so callers must go by the return value.
int32_t get_file_3_part_cid(FILE_INFO *file_info, uint8_t cid[20], int32_t *error)
{
    int32_t dummy = 0;
    int32_t &err = error != nullptr ? *error : dummy;
    err = SUCCESS;
    if (file_info == nullptr || cid == nullptr || !has_created_work_file(file_info) || file_info->file_size == 0)
        return 0;
    const uint64_t size = file_info->file_size;
    const uint64_t u = get_data_unit_size();

    struct Sample {
        uint64_t pos;
        uint64_t length;
    };
    Sample samples[3];
    uint32_t sample_count = 0;
    // A large file is sampled at its start, at one third and at its end; a smaller one is hashed
    // whole. The subtraction for the last sample relies on the threshold being no smaller than the
    // sample size.
    if (size > CID_SAMPLE_THRESHOLD) {
        samples[sample_count++] = {0, CID_SAMPLE_SIZE};
        samples[sample_count++] = {size / 3, CID_SAMPLE_SIZE};
        samples[sample_count++] = {size - CID_SAMPLE_SIZE, CID_SAMPLE_SIZE};
    } else {
        samples[sample_count++] = {0, size};
    }

    // One buffer of whole units, enlarged when a later sample needs more.
    struct Buffer {
        void *data = nullptr;
        uint64_t size = 0;
        // Frees the buffer on every way out of the function, the early error returns included.
        ~Buffer() { mw_free(data); }
    } buffer;
    SHA1_STATE sha;
    sha1_initialize(&sha);
    for (uint32_t i = 0; i < sample_count; ++i) {
        RANGE r{0, 0};
        pos_length_to_range(&r, samples[i].pos, samples[i].length, size);
        const uint64_t need = r.num * u;
        // Allocation and node lengths are 32 bits wide, so a larger need is refused instead of
        // being cut off.
        if (need == 0 || need > UINT32_MAX) {
            err = DM_ERR_CID_READ_FAILED;
            return 0;
        }
        if (need > buffer.size) {
            mw_free(buffer.data);
            // Cleared right after the free: if the allocation below fails, the destructor must not
            // free the old buffer a second time.
            buffer.data = nullptr;
            buffer.size = 0;
            if (mw_malloc(static_cast<uint32_t>(need), &buffer.data) != SUCCESS || buffer.data == nullptr) {
                err = DM_ERR_CID_NO_MEMORY;
                return 0;
            }
            buffer.size = need;
        }
        // A node on the stack is enough because the read is synchronous and finishes before the
        // node goes out of scope.
        RANGE_DATA_BUFFER node{};
        node.range = r;
        node.data_length = static_cast<uint32_t>(range_to_length(&r, size));
        node.buffer_length = static_cast<uint32_t>(buffer.size);
        node.data_ptr = static_cast<char *>(buffer.data);
        if (fm_file_syn_read_buffer(file_info->tmp_file, &node) != SUCCESS) {
            err = DM_ERR_CID_READ_FAILED;
            return 0;
        }
        // The read starts at a unit boundary, the sample need not. With units of 16384, a sample
        // at position 333333 is read from unit 20, byte 327680, so hashing begins 5653 bytes into
        // the buffer.
        const uint64_t offset = samples[i].pos - r.index * u;
        sha1_update(&sha, static_cast<const uint8_t *>(buffer.data) + offset, static_cast<uint32_t>(samples[i].length));
    }
    sha1_finish(&sha, cid);
    return 1;
}

// The gcid is the SHA-1 over all block hashes in order, 220 bytes for 11 blocks. Every block must
// have passed first, because when the hashes are computed locally an unchecked block's entry has
// not been filled in yet.
int32_t get_file_gcid(FILE_INFO *file_info, uint8_t gcid[20])
{
    if (file_info == nullptr || gcid == nullptr || file_info->file_size == 0)
        return 0;
    const BCID_INFO &info = file_info->bcid_info;
    if (info.block_count == 0 || info.bcid_buffer == nullptr || blockno_is_all_checked(&info) != 1)
        return 0;
    SHA1_STATE sha;
    sha1_initialize(&sha);
    sha1_update(&sha, info.bcid_buffer, info.block_count * HASH_SIZE);
    sha1_finish(&sha, gcid);
    return 1;
}

// A 0 means either that the cids differ or that no comparison took place. The error output tells a
// failed read or allocation apart, but stays at SUCCESS when no cid is known.
int32_t file_info_check_cid(FILE_INFO *file_info, int32_t *error)
{
    if (error != nullptr)
        *error = SUCCESS;
    if (file_info == nullptr || file_info->cid_valid == 0)
        return 0;
    uint8_t cid[HASH_SIZE];
    if (get_file_3_part_cid(file_info, cid, error) != 1)
        return 0;
    return mw_is_cid_equal(cid, file_info->cid);
}

// As with the cid, a 0 covers both a mismatch and the case that nothing could be compared, such as
// a block still unchecked.
int32_t file_info_check_gcid(FILE_INFO *file_info)
{
    if (file_info == nullptr || file_info->gcid_valid == 0)
        return 0;
    uint8_t gcid[HASH_SIZE];
    if (get_file_gcid(file_info, gcid) != 1)
        return 0;
    return mw_is_cid_equal(gcid, file_info->gcid);
}
