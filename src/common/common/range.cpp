// Range lists. Lists are doubly linked; nodes and list records come from two
// slabs preallocated by init_range_module so that adding and deleting ranges
// does not reach the general allocator in steady state. Range ends are
// computed in 64 bits so that no index + num wraps; a range is clipped to end
// at unit 0xFFFFFFFF, the last end a node can hold.
#include "common/common/range.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/interface/os_mem.h"

namespace {

// Starting values for init_range_module, which passes them to the settings reader to be replaced.
// The unit size also applies to conversions made before the module is started.
constexpr int32_t DEFAULT_DATA_UNIT_SIZE = 8192;
constexpr int32_t DEFAULT_MIN_RANGE_NODE_NUM = 4096;
constexpr int32_t DEFAULT_MIN_RANGE_LIST_NUM = 256;
constexpr uint64_t MAX_RANGE_END = std::numeric_limits<uint32_t>::max();

// Module state. The unit size is read by conversions on any thread.
std::atomic<uint32_t> g_data_unit_size{DEFAULT_DATA_UNIT_SIZE};
std::atomic<SLAB *> g_range_node_slab{nullptr};
std::atomic<SLAB *> g_range_list_slab{nullptr};

// The end is exclusive: index 10 with num 5 gives 15, the first unit after the range. The cast
// comes before the addition so that the sum is formed in 64 bits.
uint64_t range_end(const RANGE &r)
{
    return static_cast<uint64_t>(r.index) + r.num;
}

uint64_t node_end(const RANGE_NODE *node)
{
    return range_end(node->range);
}

// Needs start <= end and both at most 0xFFFFFFFF, because the casts would drop higher bits. The
// links are not touched, so the caller must keep the node in its place in the order.
void set_node(RANGE_NODE *node, uint64_t start, uint64_t end)
{
    node->range.index = static_cast<uint32_t>(start);
    node->range.num = static_cast<uint32_t>(end - start);
}

// A block from the slab, or from the general pool when the module has not
// been started (the slab hands foreign blocks back to the pool on free).
int32_t get_block(const std::atomic<SLAB *> &slab_ref, uint32_t size, void **block)
{
    *block = nullptr;
    // Loaded once, so the null test and the call below use the same pointer.
    SLAB *slab = slab_ref.load();
    int32_t ret = slab != nullptr ? mpool_get_slip(slab, block) : mw_malloc(size, block);
    if (ret != SUCCESS) {
        return ret;
    }
    return *block != nullptr ? SUCCESS : MW_ERR_OUT_OF_MEMORY;
}

// The slab pointer at the time of the free decides the route, not the place the block came from.
void put_block(const std::atomic<SLAB *> &slab_ref, void *block)
{
    SLAB *slab = slab_ref.load();
    if (slab != nullptr) {
        mpool_free_slip(slab, block);
    } else {
        mw_free(block);
    }
}

// The node belongs to no list until one of the link functions takes it, and those also do the
// counting. On failure *node is null and there is nothing to give back.
int32_t new_node(uint64_t start, uint64_t end, RANGE_NODE **node)
{
    void *block = nullptr;
    int32_t ret = get_block(g_range_node_slab, sizeof(RANGE_NODE), &block);
    if (ret != SUCCESS) {
        *node = nullptr;
        return ret;
    }
    *node = static_cast<RANGE_NODE *>(block);
    (*node)->next = nullptr;
    (*node)->prev = nullptr;
    set_node(*node, start, end);
    return SUCCESS;
}

// `pos` must be a node of this list. Its old prev is read before it is overwritten, and a null
// prev means that the new node becomes the head.
void link_before(RANGE_LIST *list, RANGE_NODE *pos, RANGE_NODE *node)
{
    node->next = pos;
    node->prev = pos->prev;
    if (pos->prev != nullptr) {
        pos->prev->next = node;
    } else {
        list->head = node;
    }
    pos->prev = node;
    ++list->node_count;
}

// Mirror of link_before: a null next on `pos` means that the new node becomes the tail.
void link_after(RANGE_LIST *list, RANGE_NODE *pos, RANGE_NODE *node)
{
    node->prev = pos;
    node->next = pos->next;
    if (pos->next != nullptr) {
        pos->next->prev = node;
    } else {
        list->tail = node;
    }
    pos->next = node;
    ++list->node_count;
}

// A null tail stands for an empty list, where there is no neighbour to link to, so head, tail and
// count are set directly.
void link_back(RANGE_LIST *list, RANGE_NODE *node)
{
    if (list->tail != nullptr) {
        link_after(list, list->tail, node);
        return;
    }
    node->prev = nullptr;
    node->next = nullptr;
    list->head = node;
    list->tail = node;
    list->node_count = 1;
}

// Reads one module setting, keeping the first error met.
void read_setting(const char *name, int32_t *value, int32_t *first_error)
{
    int32_t ret = settings_get_int_item(name, value);
    if (ret != SUCCESS && *first_error == SUCCESS) {
        *first_error = ret;
    }
}

// Creates a slab of count blocks unless it exists; a negative count is
// refused.
int32_t create_slab(std::atomic<SLAB *> &slab_ref, uint32_t block_size, int32_t count)
{
    // A slab that exists is kept with the count it was created with, so a second init_range_module
    // does not replace blocks in use.
    if (slab_ref.load() != nullptr) {
        return SUCCESS;
    }
    if (count < 0) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    SLAB *slab = nullptr;
    int32_t ret = mpool_create_slab(block_size, static_cast<uint32_t>(count), &slab);
    if (ret == SUCCESS) {
        slab_ref.store(slab);
    }
    return ret;
}

} // namespace

// ---------------------------------------------------------------- module

int32_t init_range_module()
{
    // An error does not stop the start: the remaining settings are still read and both slabs still
    // tried, and the first error is returned at the end. Where a slab could not be made, get_block
    // falls back to the general pool.
    int32_t first_error = SUCCESS;
    int32_t unit_size = DEFAULT_DATA_UNIT_SIZE;
    int32_t node_num = DEFAULT_MIN_RANGE_NODE_NUM;
    int32_t list_num = DEFAULT_MIN_RANGE_LIST_NUM;
    read_setting("range.data_unit_size", &unit_size, &first_error);
    read_setting("range.min_range_node_num", &node_num, &first_error);
    read_setting("range.min_range_list_num", &list_num, &first_error);

    // Every conversion divides by the unit size: a size below 1 is refused and
    // the current size kept.
    if (unit_size > 0) {
        // Unlike the slabs, the unit size is replaced on each successful read, so calling this
        // again changes the result of later conversions.
        g_data_unit_size.store(static_cast<uint32_t>(unit_size));
    } else if (first_error == SUCCESS) {
        first_error = MW_ERR_INVALID_ARGUMENT;
    }

    int32_t ret = create_slab(g_range_node_slab, sizeof(RANGE_NODE), node_num);
    if (ret != SUCCESS && first_error == SUCCESS) {
        first_error = ret;
    }
    ret = create_slab(g_range_list_slab, sizeof(RANGE_LIST), list_num);
    if (ret != SUCCESS && first_error == SUCCESS) {
        first_error = ret;
    }
    return first_error;
}

int32_t uninit_range_module()
{
    // The pointer is swapped for null before the slab is destroyed, so get_block and put_block
    // calls that load it afterwards go to the general pool. A second call finds null and does
    // nothing.
    if (SLAB *slab = g_range_node_slab.exchange(nullptr)) {
        mpool_destory_slab(slab);
    }
    if (SLAB *slab = g_range_list_slab.exchange(nullptr)) {
        mpool_destory_slab(slab);
    }
    return SUCCESS;
}

uint32_t get_data_unit_size()
{
    return g_data_unit_size.load();
}

// The record comes back as an empty list and is returned with free_range_list. When no block can
// be had, *list is set to null.
int32_t alloc_range_list(RANGE_LIST **list)
{
    if (list == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    void *block = nullptr;
    int32_t ret = get_block(g_range_list_slab, sizeof(RANGE_LIST), &block);
    if (ret != SUCCESS) {
        *list = nullptr;
        return ret;
    }
    *list = static_cast<RANGE_LIST *>(block);
    return range_list_init(*list);
}

int32_t free_range_list(RANGE_LIST *list)
{
    if (list == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    // The record goes back with its nodes, which nobody can reach any more.
    range_list_clear(list);
    put_block(g_range_list_slab, list);
    return SUCCESS;
}

// ---------------------------------------------------------------- lists

int32_t range_list_init(RANGE_LIST *list)
{
    if (list == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    list->node_count = 0;
    list->head = nullptr;
    list->tail = nullptr;
    return SUCCESS;
}

// The list must have been initialised before, since its head is followed. Afterwards it is empty
// and can be used again at once; pointers to its old nodes are no longer valid.
int32_t range_list_clear(RANGE_LIST *list)
{
    if (list == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    RANGE_NODE *node = list->head;
    while (node != nullptr) {
        // Read before put_block, because the node's memory is gone afterwards.
        RANGE_NODE *next = node->next;
        put_block(g_range_node_slab, node);
        node = next;
    }
    return range_list_init(list);
}

uint32_t range_list_size(const RANGE_LIST *list)
{
    return list != nullptr ? list->node_count : 0;
}

// `node` must belong to `list`. It is unlinked and its block given back, so a caller that walks
// on, or keeps a hint, must fetch the neighbour first.
int32_t range_list_erase(RANGE_LIST *list, RANGE_NODE *node)
{
    if (list == nullptr || node == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    // Keeps the count from going below zero.
    if (list->node_count > 0) {
        --list->node_count;
    }
    put_block(g_range_node_slab, node);
    return SUCCESS;
}

// An empty list yields a null node together with SUCCESS, so callers test the node and not only
// the code.
int32_t range_list_get_head_node(const RANGE_LIST *list, RANGE_NODE **node)
{
    if (list == nullptr || node == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    *node = list->head;
    return SUCCESS;
}

int32_t range_list_get_tail_node(const RANGE_LIST *list, RANGE_NODE **node)
{
    if (list == nullptr || node == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    *node = list->tail;
    return SUCCESS;
}

// A null node yields a null next, so a walk may step once more after its end.
int32_t range_list_get_next_node(const RANGE_LIST *, const RANGE_NODE *node, RANGE_NODE **next)
{
    if (next == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    *next = node != nullptr ? node->next : nullptr;
    return SUCCESS;
}

// The 32-bit sum does not overflow for a list built by range_list_add_range: its nodes do not
// overlap and none ends beyond 0xFFFFFFFF.
uint32_t range_list_get_total_num(const RANGE_LIST *list)
{
    uint32_t total = 0;
    if (list == nullptr) {
        return 0;
    }
    for (const RANGE_NODE *node = list->head; node != nullptr; node = node->next) {
        total += node->range.num;
    }
    return total;
}

int32_t range_list_cp_range_list(const RANGE_LIST *source, RANGE_LIST *destination)
{
    if (source == nullptr || destination == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (source == destination) {
        return SUCCESS;  // clearing first would lose the source
    }
    // The copy is built by adding the nodes one after another. If a node cannot be allocated, the
    // destination keeps the part copied so far and the error is returned.
    range_list_clear(destination);
    return range_list_add_range_list(destination, source);
}

int32_t out_put_range_list(const RANGE_LIST *)
{
    return SUCCESS;
}

int32_t force_out_put_range_list(const RANGE_LIST *)
{
    return SUCCESS;
}

// ---------------------------------------------------------------- add / delete

int32_t range_list_add_range(RANGE_LIST *list, const RANGE *range, RANGE_NODE *hint, RANGE_NODE **out)
{
    // `hint` is passed by value, so clearing *out does not lose it when the caller passes the same
    // variable for both, as range_list_add_range_list does. A null *out on SUCCESS means that
    // nothing was added.
    if (out != nullptr) {
        *out = nullptr;
    }
    if (list == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (range == nullptr || range->num == 0) {
        return SUCCESS;
    }
    // The list is kept in ascending order with at least one free unit between neighbours. The
    // cases below preserve this, and the queries rely on it.
    const uint64_t b = range->index;
    // Index 0xFFFFFFF0 with num 0x20 would end at 0x100000010; it is cut to 0xFFFFFFFF, so 15
    // units are stored.
    const uint64_t d = std::min(range_end(*range), MAX_RANGE_END);
    if (d <= b) {
        return SUCCESS;  // only the unit past the last storable end
    }

    RANGE_NODE *added = nullptr;
    // The comparison is strict because a range that starts right at the tail's end has to be
    // merged. With a tail of 10..15 (end exclusive), a range from 15 goes to the loop and extends
    // the tail, while one from 16 is appended. Ascending adds therefore need no walk.
    if (list->head == nullptr || node_end(list->tail) < b) {
        // Empty list, or the range lies at least one unit past the last node.
        int32_t ret = new_node(b, d, &added);
        if (ret != SUCCESS) {
            return ret;
        }
        link_back(list, added);
        if (out != nullptr) {
            *out = added;
        }
        return SUCCESS;
    }

    // Nodes before the hint are not looked at, so the hint must not lie behind the first node that
    // the range overlaps or touches. A hint that is too late would put the range in the wrong
    // place.
    for (RANGE_NODE *node = hint != nullptr ? hint : list->head; node != nullptr; node = node->next) {
        const uint64_t c = node->range.index;
        const uint64_t e = node_end(node);
        // Also strict: c == d means that the node starts where the range ends, and the two are
        // merged. The nodes already passed end before b, so inserting here keeps the order.
        if (c > d) {
            // Wholly before this node, with a gap: a node of its own.
            int32_t ret = new_node(b, d, &added);
            if (ret != SUCCESS) {
                return ret;
            }
            link_before(list, node, added);
            if (out != nullptr) {
                *out = added;
            }
            return SUCCESS;
        }
        if (e < b) {
            continue;
        }
        // The node overlaps or touches the range: it takes the range and every
        // following node that the range reaches or touches.
        uint64_t stop = e;
        // Example with exclusive ends: nodes 0..5, 8..10 and 20..25, adding 5..20. The first node
        // touches at 5, then takes 8..10 and 20..25, which raises stop to 25, and becomes 0..25.
        // Only following nodes are erased, so `node` stays valid, but a pointer held to a
        // swallowed node does not.
        while (stop < d && node->next != nullptr && node->next->range.index <= d) {
            stop = node_end(node->next);
            range_list_erase(list, node->next);
        }
        set_node(node, std::min(c, b), std::max(stop, d));
        if (out != nullptr) {
            *out = node;
        }
        return SUCCESS;
    }
    return SUCCESS;
}

int32_t range_list_add_range_list(RANGE_LIST *destination, const RANGE_LIST *source)
{
    if (destination == nullptr || source == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    // The source ascends, so the node that took the previous range is a valid starting point for
    // the next one. Both lists are thus passed about once instead of restarting at the head for
    // each range.
    RANGE_NODE *hint = nullptr;
    for (const RANGE_NODE *node = source->head; node != nullptr; node = node->next) {
        int32_t ret = range_list_add_range(destination, &node->range, hint, &hint);
        if (ret != SUCCESS) {
            return ret;
        }
    }
    return SUCCESS;
}

// Walks from the hint, or the head, and cuts the range out of each node it meets. *out receives a
// node from which a delete of a later range may start; null means starting at the head. As with
// adding, the hint must not lie behind the first node affected.
int32_t range_list_delete_range(RANGE_LIST *list, const RANGE *range, RANGE_NODE *hint, RANGE_NODE **out)
{
    if (out != nullptr) {
        *out = nullptr;
    }
    if (list == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (range == nullptr || range->num == 0 || list->head == nullptr) {
        return SUCCESS;
    }
    const uint64_t a = range->index;
    // Not clipped, so it may pass 0xFFFFFFFF. It is written into a node only when that node ends
    // beyond it, and then it fits in 32 bits.
    const uint64_t E = range_end(*range);
    RANGE_NODE *result = nullptr;

    // The range begins at or after the end of the last node, so there is nothing to cut and no
    // need to walk.
    if (node_end(list->tail) <= a) {
        if (out != nullptr) {
            *out = list->tail;
        }
        return SUCCESS;
    }

    RANGE_NODE *node = hint != nullptr ? hint : list->head;
    while (node != nullptr) {
        const uint64_t c = node->range.index;
        const uint64_t e = node_end(node);
        // Saved now because the node may be erased below.
        RANGE_NODE *next = node->next;
        // The first node at or past the range's end finishes the walk, since the nodes after it
        // start even later.
        if (c >= E) {
            result = node->prev;
            break;
        }
        if (e <= a) {
            node = next;
            continue;
        }
        if (c > a) {
            // The node starts inside the range. If it also ends before E it goes entirely and the
            // walk continues; otherwise this is the last node affected, and it is trimmed on the
            // left or erased.
            if (e < E) {
                range_list_erase(list, node);
                node = next;
                continue;
            }
            if (e > E) {
                set_node(node, E, e);
                result = node;
            } else {
                // prev has to be taken before the erase, which gives the node's block back.
                result = node->prev;
                range_list_erase(list, node);
            }
            break;
        }
        // c <= a: the node holds the range's first unit.
        if (e >= E) {
            // The range ends within this node, so one of four cases completes the delete. For a
            // node 0..10 (end exclusive), deleting 0..10 removes it, 0..4 leaves 4..10, 6..10
            // leaves 0..6, and 3..6 splits it into 0..3 and 6..10.
            if (c == a && e == E) {
                range_list_erase(list, node);
                result = next;
            } else if (c == a) {
                set_node(node, E, e);
                result = node;
            } else if (e == E) {
                set_node(node, c, a);
                result = node;
            } else {
                // Split: the node keeps the right part, a new node the left.
                set_node(node, E, e);
                result = node;
                RANGE_NODE *left = nullptr;
                int32_t ret = new_node(c, a, &left);
                if (ret != SUCCESS) {
                    if (out != nullptr) {
                        *out = result;
                    }
                    return ret;
                }
                // The left part goes in front of the node that keeps the right part, so the order
                // holds and `result` points at the part that later ranges can still reach.
                link_before(list, node, left);
            }
            break;
        }
        // The range runs on past this node: what lies before a is kept, or the node is dropped if
        // there is nothing before a, and the walk goes on.
        if (c == a) {
            range_list_erase(list, node);
        } else {
            set_node(node, c, a);
        }
        node = next;
    }
    if (out != nullptr) {
        *out = result;
    }
    return SUCCESS;
}

int32_t range_list_delete_range_list(RANGE_LIST *list, const RANGE_LIST *other)
{
    if (list == nullptr || other == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (list == other) {
        // Walking the list while erasing its own nodes would read freed nodes.
        return range_list_clear(list);
    }
    // The other list ascends, so each delete may start from the node the previous one returned.
    RANGE_NODE *hint = nullptr;
    for (const RANGE_NODE *node = other->head; node != nullptr; node = node->next) {
        int32_t ret = range_list_delete_range(list, &node->range, hint, &hint);
        if (ret != SUCCESS) {
            return ret;
        }
    }
    return SUCCESS;
}

// ---------------------------------------------------------------- queries

int32_t range_list_is_relevant(const RANGE_LIST *list, const RANGE *range)
{
    // Gives 1 when at least one unit is shared. Touching is not enough: a node 5..8 and a range
    // 8..10, ends exclusive, share nothing. The walk stops at the first node that starts at or
    // past the range's end.
    if (list == nullptr || range == nullptr || range->num == 0) {
        return 0;
    }
    const uint64_t end = range_end(*range);
    for (const RANGE_NODE *node = list->head; node != nullptr; node = node->next) {
        if (node->range.index >= end) {
            break;
        }
        if (node_end(node) > range->index) {
            return 1;
        }
    }
    return 0;
}

// Testing one node at a time is sufficient because touching nodes are merged on adding: a range
// that is covered completely lies within a single node. A node that starts after the range's first
// unit ends the search, as later ones cannot hold that unit either.
int32_t range_list_is_include(const RANGE_LIST *list, const RANGE *range)
{
    if (list == nullptr || range == nullptr || range->num == 0) {
        return 0;
    }
    const uint64_t end = range_end(*range);
    for (const RANGE_NODE *node = list->head; node != nullptr; node = node->next) {
        if (node->range.index > range->index) {
            break;
        }
        if (node_end(node) >= end) {
            return 1;
        }
    }
    return 0;
}

int32_t range_list_is_head_relevant(const RANGE_LIST *list, const RANGE *range)
{
    if (list == nullptr || range == nullptr || range->num == 0) {
        return 0;
    }
    const uint64_t end = range_end(*range);
    const RANGE_NODE *node = list->head;
    while (node != nullptr && node_end(node) <= range->index) {
        node = node->next;
    }
    if (node == nullptr || node->range.index >= end || node->range.index > range->index) {
        return 2;
    }
    return node_end(node) <= end ? 1 : 0;
}

int32_t range_list_get_first_overlap_range(RANGE *out, const RANGE_LIST *list, const RANGE *range)
{
    if (out == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    *out = RANGE{0, 0};
    if (list == nullptr || range == nullptr || range->num == 0) {
        return SUCCESS;
    }
    const uint64_t end = range_end(*range);
    for (const RANGE_NODE *node = list->head; node != nullptr; node = node->next) {
        if (node->range.index >= end) {
            break;
        }
        if (node_end(node) > range->index) {
            // The overlapping node is cut to the part inside the range. Without an overlap *out
            // stays {0, 0}, so num == 0 is the sign to test for.
            return relevant_range(out, &node->range, range);
        }
    }
    return SUCCESS;
}

int32_t range_list_is_contained(const RANGE_LIST *list, const RANGE_LIST *other)
{
    if (list == nullptr || other == nullptr) {
        return 0;
    }
    // An empty other list counts as contained. Each of its nodes is searched from the head of
    // `list`; range_list_is_contained2 answers the same question in one joint pass.
    for (const RANGE_NODE *node = other->head; node != nullptr; node = node->next) {
        if (!range_list_is_include(list, &node->range)) {
            return 0;
        }
    }
    return 1;
}

int32_t range_list_is_contained2(const RANGE_LIST *list, const RANGE_LIST *other)
{
    if (list == nullptr || other == nullptr) {
        return 0;
    }
    if (other->head == nullptr) {
        return 1;
    }
    if (list->head == nullptr) {
        return 0;
    }
    if (list->node_count == 1) {
        // One node covers the other list exactly when it covers its span.
        const RANGE_NODE *only = list->head;
        return only->range.index <= other->head->range.index && node_end(only) >= node_end(other->tail) ? 1 : 0;
    }
    // `node` only moves forward, because the wanted ranges ascend too. It is not advanced after a
    // match, since one node may cover several: with 0..10 and 20..30, the wanted ranges 2..4 and
    // 6..8 both fall in the first node and 25..30 in the second.
    const RANGE_NODE *node = list->head;
    for (const RANGE_NODE *want = other->head; want != nullptr; want = want->next) {
        while (node != nullptr && node_end(node) <= want->range.index) {
            node = node->next;
        }
        if (node == nullptr || node->range.index > want->range.index || node_end(node) < node_end(want)) {
            return 0;
        }
    }
    return 1;
}

uint32_t range_list_get_max_node(const RANGE_LIST *list, RANGE_NODE **node)
{
    RANGE_NODE *best = nullptr;
    if (list != nullptr) {
        for (RANGE_NODE *cur = list->head; cur != nullptr; cur = cur->next) {
            // Strictly greater, so the first of several equally long nodes is chosen. An empty or
            // null list gives a null node and 0.
            if (best == nullptr || cur->range.num > best->range.num) {
                best = cur;
            }
        }
    }
    if (node != nullptr) {
        *node = best;
    }
    return best != nullptr ? best->range.num : 0;
}

uint32_t range_list_get_rand_node(const RANGE_LIST *list, RANGE_NODE **node)
{
    RANGE_NODE *chosen = nullptr;
    if (list != nullptr && list->node_count > 0) {
        // The remainder lies in 0..node_count - 1, and the empty list was excluded above, so there
        // is no division by zero. The draw is over nodes and not over units: a short node is as
        // likely as a long one.
        uint32_t position = static_cast<uint32_t>(mw_rand()) % list->node_count;
        chosen = list->head;
        while (position > 0 && chosen != nullptr && chosen->next != nullptr) {
            chosen = chosen->next;
            --position;
        }
    }
    if (node != nullptr) {
        *node = chosen;
    }
    return chosen != nullptr ? chosen->range.num : 0;
}

// Finds the first node that starts at or after `index`. A node that contains the index but starts
// before it is passed over: with 0..10 and 20..30, index 5 gives the second node. Null when no
// node starts that late.
int32_t range_list_get_lasted_node(const RANGE_LIST *list, uint32_t index, RANGE_NODE **node)
{
    if (list == nullptr || node == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    RANGE_NODE *cur = list->head;
    while (cur != nullptr && cur->range.index < index) {
        cur = cur->next;
    }
    *node = cur;
    return SUCCESS;
}

// The shared part runs from the later start to the earlier end: 0..10 and 6..20 give index 6, num
// 4. Ranges that merely touch give {0, 0}. `out` must not be the same object as `a` or `b`, as it
// is cleared before they are read.
int32_t relevant_range(RANGE *out, const RANGE *a, const RANGE *b)
{
    if (out == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    *out = RANGE{0, 0};
    if (a == nullptr || b == nullptr) {
        return SUCCESS;
    }
    const uint64_t start = std::max(a->index, b->index);
    const uint64_t end = std::min(range_end(*a), range_end(*b));
    if (start < end) {
        out->index = static_cast<uint32_t>(start);
        out->num = static_cast<uint32_t>(end - start);
    }
    return SUCCESS;
}

// ---------------------------------------------------------------- set operations

int32_t range_list_adjust(RANGE_LIST *list, const RANGE_LIST *other)
{
    if (list == nullptr || other == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    // An empty other list leaves the list as it is; the removal below applies only when a
    // non-empty one runs out during the walk.
    if (list->head == nullptr || other->head == nullptr) {
        return SUCCESS;
    }
    // Reduces the list in place to the units it shares with the other list, walking both in step.
    // Example with exclusive ends: the node 0..30 against 5..10 and 20..25 is first trimmed to
    // 5..30, then cut to 5..10 with a new node 20..30, which the next round cuts to 20..25.
    RANGE_NODE *node = list->head;
    const RANGE_NODE *cursor = other->head;
    while (node != nullptr) {
        if (cursor == nullptr) {
            // Nothing of the other list is left: the rest of the list goes.
            while (node != nullptr) {
                RANGE_NODE *next = node->next;
                range_list_erase(list, node);
                node = next;
            }
            break;
        }
        uint64_t c = node->range.index;
        // Kept in a local because the node may be shortened below while its remainder still needs
        // the old end.
        const uint64_t e = node_end(node);
        const uint64_t p = cursor->range.index;
        const uint64_t q = node_end(cursor);
        if (c >= q) {
            cursor = cursor->next;
            continue;
        }
        // The node ends before the other node starts, and earlier ones were already passed, so it
        // shares nothing. The cursor stays, because it may still meet the next node.
        if (e <= p) {
            RANGE_NODE *next = node->next;
            range_list_erase(list, node);
            node = next;
            continue;
        }
        if (c < p) {
            c = p;
            set_node(node, c, e);
        }
        // The node now lies entirely within the other node and is finished. The cursor stays here
        // too, as it may cover further nodes.
        if (e <= q) {
            node = node->next;
            continue;
        }
        // The node reaches beyond the other node: keep the shared part, and
        // when the other list's next node starts inside the node, carry the
        // node's remainder on as a new node for the walk to trim.
        const RANGE_NODE *following = cursor->next;
        set_node(node, c, q);
        if (following != nullptr && following->range.index < e) {
            RANGE_NODE *rest = nullptr;
            int32_t ret = new_node(following->range.index, e, &rest);
            if (ret != SUCCESS) {
                return ret;
            }
            link_after(list, node, rest);
            node = rest;
        } else {
            node = node->next;
        }
        // The cursor can move on in both cases: whatever comes next in the list starts after its
        // end.
        cursor = following;
    }
    return SUCCESS;
}

int32_t get_range_list_overlap_list(const RANGE_LIST *a, const RANGE_LIST *b, RANGE_LIST *out)
{
    if (a == nullptr || b == nullptr || out == nullptr) {
        return -1;
    }
    // `out` must be a different list from `a` and `b`, since it is emptied before they are walked.
    range_list_clear(out);
    const RANGE_NODE *x = a->head;
    const RANGE_NODE *y = b->head;
    RANGE_NODE *hint = nullptr;
    while (x != nullptr && y != nullptr) {
        const uint64_t x_end = node_end(x);
        const uint64_t y_end = node_end(y);
        if (x_end <= y->range.index) {
            x = x->next;
            continue;
        }
        if (y_end <= x->range.index) {
            y = y->next;
            continue;
        }
        RANGE piece;
        relevant_range(&piece, &x->range, &y->range);
        // The pieces are found in ascending order, so the node that took the last piece serves as
        // the hint for the next.
        int32_t ret = range_list_add_range(out, &piece, hint, &hint);
        if (ret != SUCCESS) {
            return ret;
        }
        // Whichever node ends first is used up; the other may still overlap what follows. For a =
        // 0..10, 12..20 and b = 5..15, the pieces are 5..10 and then 12..15.
        if (x_end <= y_end) {
            x = x->next;
        } else {
            y = y->next;
        }
    }
    return SUCCESS;
}

// ---------------------------------------------------------------- conversions

uint32_t compute_unit_num(uint64_t length)
{
    // Rounds up by testing the remainder, which avoids the overflow that adding unit - 1 to a very
    // large length could cause. With 8192-byte units, 0 gives 0, 8192 gives 1 and 8193 gives 2.
    const uint64_t unit = get_data_unit_size();
    return static_cast<uint32_t>(length / unit + (length % unit != 0 ? 1 : 0));
}

uint64_t get_data_pos_from_index(uint32_t index)
{
    // Widened before the multiplication, since the product soon passes 32 bits: index 1000000 with
    // 8192-byte units is byte 8192000000.
    return static_cast<uint64_t>(index) * get_data_unit_size();
}

uint64_t range_to_length(const RANGE *range, uint64_t file_size)
{
    if (range == nullptr) {
        return 0;
    }
    // Read once, so both ends are computed with the same unit size even if the setting changes
    // meanwhile.
    const uint64_t unit = get_data_unit_size();
    const uint64_t start = static_cast<uint64_t>(range->index) * unit;
    const uint64_t end = range_end(*range) * unit;
    // A file_size of 0 switches the clipping off. With 8192-byte units, index 2 and num 3 span
    // bytes 16384 to 40960; a file of 40000 bytes leaves 23616.
    if (file_size != 0 && file_size < end) {
        // The file ends inside the range (its last unit is short), or before
        // the range starts, which leaves nothing.
        return file_size > start ? file_size - start : 0;
    }
    return end - start;
}

// Rounds outward: the range includes units that the span covers only in part. With 8192-byte
// units, pos 100 and length 8192 end at byte 8292 and give index 0, num 2. A position at or past
// the end of the file gives {0, 0}.
int32_t pos_length_to_range(RANGE *out, uint64_t pos, uint64_t length, uint64_t file_size)
{
    if (out == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    *out = RANGE{0, 0};
    if (pos >= file_size) {
        return SUCCESS;
    }
    const uint64_t unit = get_data_unit_size();
    // pos + length may pass 2^64 when the caller asks for "everything".
    const uint64_t end = length < file_size - pos ? pos + length : file_size;
    const uint64_t index = pos / unit;
    out->index = static_cast<uint32_t>(index);
    // An empty span at byte 0 touches no unit.
    out->num = end == 0 ? 0 : static_cast<uint32_t>((end - 1) / unit + 1 - index);
    return SUCCESS;
}

// Rounds inward, in contrast to pos_length_to_range: only units that lie wholly in the span count,
// except that a short last unit counts when the span reaches the end of the file. With 8192-byte
// units, pos 100 and length 20000 in a large file give index 1, num 1; if the file ends at byte
// 20100, num is 2.
int32_t pos_length_to_range2(RANGE *out, uint64_t pos, uint64_t length, uint64_t file_size)
{
    if (out == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    *out = RANGE{0, 0};
    if (pos >= file_size) {
        return SUCCESS;
    }
    const uint64_t unit = get_data_unit_size();
    const uint64_t end = length < file_size - pos ? pos + length : file_size;
    const uint64_t index = pos / unit + (pos % unit != 0 ? 1 : 0);
    const uint64_t last = end == file_size ? file_size / unit + (file_size % unit != 0 ? 1 : 0) : end / unit;
    out->index = static_cast<uint32_t>(index);
    // A span inside one unit rounds to an end before its start: pos 100 and length 200 in a large
    // file give index 1 and last 0. The test turns this into num 0, where the subtraction would
    // wrap.
    out->num = last < index ? 0 : static_cast<uint32_t>(last - index);
    return SUCCESS;
}
