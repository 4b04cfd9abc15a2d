/*
 * Keeps a doubly linked ring in which the sentinel inside LIST is both the end marker and the link
 * to first and last, so insertion and removal need no special case at either end. Nodes come from
 * a shared slab once list_alloctor_init has run and from mw_malloc before that. list_push and
 * list_pop are built on list_insert and list_erase, while swap and concatenation relink whole
 * chains without touching the nodes in between. There is no lock around a list, so its owner has
 * to serialise changes to it.
 */
#include "common/common/list.h"

#include <atomic>

#include "common/common/errcode.h"
#include "common/common/pass_on.h"
#include "common/interface/os_mem.h"

namespace {

constexpr uint32_t kListNodeSlabCount = 4096;

// Null while no slab exists. The release store in list_alloctor_init pairs with the acquire loads,
// so a thread that sees the pointer also sees the slab it points to fully set up.
std::atomic<SLAB *> g_list_node_slab{nullptr};

int32_t list_take_node(LIST_NODE **node)
{
    void *block = nullptr;
    SLAB *slab = g_list_node_slab.load(std::memory_order_acquire);
    int32_t rc = slab ? mpool_get_slip(slab, &block) : mw_malloc(sizeof(LIST_NODE), &block);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    // A success code with a null block is treated as out of memory too, so callers can use the
    // node without a second check.
    if (!block)
        return MW_ERR_OUT_OF_MEMORY;
    *node = static_cast<LIST_NODE *>(block);
    return SUCCESS;
}

void list_give_node(LIST_NODE *node)
{
    // A block that is not the slab's own goes back by mw_free's rule, so
    // nodes taken before the slab existed are returned correctly as well.
    SLAB *slab = g_list_node_slab.load(std::memory_order_acquire);
    if (slab)
        mpool_free_slip(slab, node);
    else
        mw_free(node);
}

void list_make_empty(LIST *list)
{
    list->sentinel.data = nullptr;
    list->sentinel.prev = &list->sentinel;
    list->sentinel.next = &list->sentinel;
    list->count = 0;
}

} // namespace

int32_t list_alloctor_init()
{
    if (g_list_node_slab.load(std::memory_order_acquire))
        return SUCCESS;
    SLAB *slab = nullptr;
    int32_t rc = mpool_create_slab(sizeof(LIST_NODE), kListNodeSlabCount, &slab);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    g_list_node_slab.store(slab, std::memory_order_release);
    return SUCCESS;
}

int32_t list_alloctor_uninit()
{
    SLAB *slab = g_list_node_slab.exchange(nullptr, std::memory_order_acq_rel);
    if (!slab)
        return SUCCESS;
    return mw_pass_on(mpool_destory_slab(slab));
}

int32_t list_init(LIST *list)
{
    if (!list)
        return MW_ERR_INVALID_ARGUMENT;
    list_make_empty(list);
    return SUCCESS;
}

uint32_t list_size(const LIST *list)
{
    return list ? list->count : 0;
}

int32_t list_insert(LIST *list, void *data, LIST_NODE *before)
{
    if (!list || !before)
        return MW_ERR_INVALID_ARGUMENT;
    LIST_NODE *node = nullptr;
    int32_t rc = list_take_node(&node);
    if (rc != SUCCESS)
        return rc;
    node->data = data;
    node->prev = before->prev;
    node->next = before;
    // The old predecessor has to be linked to the new node before before->prev is overwritten on
    // the next line, because that field is the way to reach it.
    before->prev->next = node;
    before->prev = node;
    ++list->count;
    return SUCCESS;
}

int32_t list_push(LIST *list, void *data)
{
    if (!list)
        return MW_ERR_INVALID_ARGUMENT;
    // The node before the sentinel is the last one, so inserting there appends. Together with
    // list_pop, which takes from the front, this gives first-in, first-out order.
    return list_insert(list, data, &list->sentinel);
}

int32_t list_pop(LIST *list, void **data)
{
    if (!list || !data)
        return MW_ERR_INVALID_ARGUMENT;
    *data = nullptr;
    if (list->count == 0)
        return SUCCESS;
    LIST_NODE *first = list->sentinel.next;
    *data = first->data;
    return list_erase(list, first);
}

int32_t list_erase(LIST *list, LIST_NODE *node)
{
    if (!list || !node)
        return MW_ERR_INVALID_ARGUMENT;
    if (node == &list->sentinel)
        return MW_ERR_INVALID_POSITION;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    list_give_node(node);
    --list->count;
    return SUCCESS;
}

int32_t list_clear(LIST *list)
{
    if (!list)
        return MW_ERR_INVALID_ARGUMENT;
    LIST_NODE *node = list->sentinel.next;
    while (node != &list->sentinel) {
        // The next link is read first because the node may no longer be readable once it has been
        // given back.
        LIST_NODE *next = node->next;
        list_give_node(node);
        node = next;
    }
    list_make_empty(list);
    return SUCCESS;
}

int32_t list_swap(LIST *a, LIST *b)
{
    if (!a || !b)
        return MW_ERR_INVALID_ARGUMENT;
    if (a == b)
        return SUCCESS;

    // Both chains' ends are saved before any relinking, since the first half of the exchange
    // overwrites a's sentinel links, which the second half still needs.
    LIST_NODE *a_first = a->sentinel.next, *a_last = a->sentinel.prev;
    LIST_NODE *b_first = b->sentinel.next, *b_last = b->sentinel.prev;
    const bool a_empty = a_first == &a->sentinel;
    const bool b_empty = b_first == &b->sentinel;
    const uint32_t a_count = a->count;

    // The end nodes of each ring point at their sentinel, so they have to be
    // relinked to the sentinel they now belong to.
    if (b_empty) {
        a->sentinel.next = a->sentinel.prev = &a->sentinel;
    } else {
        a->sentinel.next = b_first;
        a->sentinel.prev = b_last;
        b_first->prev = &a->sentinel;
        b_last->next = &a->sentinel;
    }
    if (a_empty) {
        b->sentinel.next = b->sentinel.prev = &b->sentinel;
    } else {
        b->sentinel.next = a_first;
        b->sentinel.prev = a_last;
        a_first->prev = &b->sentinel;
        a_last->next = &b->sentinel;
    }
    a->count = b->count;
    b->count = a_count;
    return SUCCESS;
}

int32_t list_cat_and_clear(LIST *dst, LIST *src)
{
    if (!dst || !src)
        return MW_ERR_INVALID_ARGUMENT;
    if (dst == src || src->sentinel.next == &src->sentinel)
        return SUCCESS;

    LIST_NODE *first = src->sentinel.next;
    LIST_NODE *last = src->sentinel.prev;
    LIST_NODE *dst_last = dst->sentinel.prev;

    // Splices the chain in by four links. With dst holding 1, 2 and src holding 3, 4, node 2 is
    // joined to 3 and node 4 to dst's sentinel, and the count becomes 2 + 2 = 4.
    dst_last->next = first;
    first->prev = dst_last;
    last->next = &dst->sentinel;
    dst->sentinel.prev = last;
    dst->count += src->count;

    // The nodes now belong to dst; leaving src's links in place would let a later list_clear on
    // src give them back a second time.
    list_make_empty(src);
    return SUCCESS;
}
