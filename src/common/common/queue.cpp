#include "common/common/queue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/common/errcode.h"
#include "common/common/pass_on.h"
#include "common/interface/os_mem.h"

namespace {

constexpr uint32_t kQueueNodeSlabCount = 256;
// Consecutive checks in one state before the ring is resized.
constexpr uint16_t kResizeChecks = 12;

std::atomic<SLAB *> g_queue_node_slab{nullptr};

// The one lock of all queues. A static mutex, so it is valid before
// queue_alloctor_init and after queue_alloctor_uninit. Adaptive: its holders
// stay inside for a few dozen instructions, so a thread that finds it taken
// spins briefly before it sleeps, rather than paying a sleep and a wake-up
// for every collision of the frame with a reactor thread.
class QueueLock {
public:
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};
QueueLock g_queue_lock;

int32_t queue_take_node(QUEUE_NODE **node)
{
    void *block = nullptr;
    SLAB *slab = g_queue_node_slab.load(std::memory_order_acquire);
    int32_t rc = slab ? mpool_get_slip(slab, &block) : mw_malloc(sizeof(QUEUE_NODE), &block);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    if (!block)
        return MW_ERR_OUT_OF_MEMORY;
    *node = static_cast<QUEUE_NODE *>(block);
    (*node)->data = nullptr;
    (*node)->next = nullptr;
    return SUCCESS;
}

void queue_give_node(QUEUE_NODE *node)
{
    // Blocks that are not the slab's own go back by mw_free's rule.
    SLAB *slab = g_queue_node_slab.load(std::memory_order_acquire);
    if (slab)
        mpool_free_slip(slab, node);
    else
        mw_free(node);
}

// k: elements queued.
int32_t element_count(const QUEUE *q)
{
    return static_cast<int16_t>(static_cast<uint16_t>(q->pushes - q->pops));
}

// N: slots in the ring besides the two dummies.
int32_t slot_count(const QUEUE *q)
{
    return static_cast<int16_t>(static_cast<uint16_t>(q->nodes_added - q->nodes_removed));
}

// T: the target capacity.
int32_t target_capacity(const QUEUE *q)
{
    return static_cast<int16_t>(static_cast<uint16_t>(q->capacity_upper - q->capacity_lower));
}

// A target is at least 2 and, like the counters, fits in 16 signed bits.
int32_t clamp_capacity(int32_t capacity)
{
    return std::clamp<int32_t>(capacity, 2, QUEUE_MAX_ELEMENTS);
}

void grow_target(QUEUE *q, int32_t target)
{
    q->capacity_upper = static_cast<uint16_t>(q->capacity_lower + target);
}

void shrink_target(QUEUE *q, int32_t target)
{
    q->capacity_lower = static_cast<uint16_t>(q->capacity_upper - target);
}

bool queueUsable(const QUEUE *q)
{
    return q && q->head && q->tail;
}

// Writes the element into the slot after the tail, allocating that slot
// first when none is free (and `may_allocate`). Runs under the queue lock.
int32_t push_locked(QUEUE *q, void *data, bool may_allocate)
{
    const int32_t k = element_count(q);
    const int32_t n = slot_count(q);
    if (k >= QUEUE_MAX_ELEMENTS)
        return MW_ERR_QUEUE_FULL;
    if (k >= n) {
        if (!may_allocate)
            return MW_ERR_QUEUE_FULL;
        QUEUE_NODE *node = nullptr;
        int32_t rc = queue_take_node(&node);
        if (rc != SUCCESS)
            return rc;
        node->next = q->tail->next;
        q->tail->next = node;
        ++q->nodes_added;
    }
    QUEUE_NODE *slot = q->tail->next;
    slot->data = data;
    q->tail = slot;
    ++q->pushes;
    return SUCCESS;
}

// Gives the oldest element. The slot of the element popped before either
// becomes a free slot (the head moves on) or, when `may_free` and the ring
// is above its target, is freed. Runs under the queue lock.
int32_t pop_locked(QUEUE *q, void **data, bool may_free)
{
    *data = nullptr;
    const int32_t k = element_count(q);
    if (k <= 0)
        return SUCCESS;
    const int32_t n = slot_count(q);
    const int32_t t = target_capacity(q);

    QUEUE_NODE *last_popped = q->head->next;
    *data = last_popped->next->data;
    if (may_free && (k > t || n > t)) {
        q->head->next = last_popped->next;
        queue_give_node(last_popped);
        ++q->nodes_removed;
    } else {
        q->head = last_popped;
    }
    ++q->pops;
    return SUCCESS;
}

// Halves the target after twelve consecutive checks with less than half the
// slots in use. Returns true when the target was just lowered.
bool note_under_use(QUEUE *q)
{
    const int32_t k = element_count(q);
    const int32_t n = slot_count(q);
    if (2 * k >= n) {
        q->under_use = 0;
        return false;
    }
    if (++q->under_use < kResizeChecks)
        return false;
    shrink_target(q, std::max(n / 2, 2));
    return true;
}

} // namespace

int32_t queue_alloctor_init()
{
    if (g_queue_node_slab.load(std::memory_order_acquire))
        return SUCCESS;
    SLAB *slab = nullptr;
    int32_t rc = mpool_create_slab(sizeof(QUEUE_NODE), kQueueNodeSlabCount, &slab);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    g_queue_node_slab.store(slab, std::memory_order_release);
    return SUCCESS;
}

int32_t queue_alloctor_uninit()
{
    SLAB *slab = g_queue_node_slab.exchange(nullptr, std::memory_order_acq_rel);
    if (!slab)
        return SUCCESS;
    return mw_pass_on(mpool_destory_slab(slab));
}

int32_t queue_init(QUEUE *queue, int32_t min_capacity)
{
    if (!queue)
        return MW_ERR_INVALID_ARGUMENT;
    *queue = QUEUE{};
    grow_target(queue, clamp_capacity(min_capacity));

    QUEUE_NODE *first = nullptr;
    QUEUE_NODE *second = nullptr;
    int32_t rc = queue_take_node(&first);
    if (rc != SUCCESS)
        return rc;
    rc = queue_take_node(&second);
    if (rc != SUCCESS) {
        queue_give_node(first);
        return rc;
    }
    first->next = second;
    second->next = first;
    queue->head = first;
    queue->tail = second;
    return SUCCESS;
}

int32_t queue_uninit(QUEUE *queue)
{
    if (!queue)
        return MW_ERR_INVALID_ARGUMENT;
    if (!queue->head)
        return SUCCESS;
    QUEUE_NODE *node = queue->head->next;
    while (node != queue->head) {
        QUEUE_NODE *next = node->next;
        queue_give_node(node);
        node = next;
    }
    queue_give_node(queue->head);
    *queue = QUEUE{};
    return SUCCESS;
}

int32_t queue_push(QUEUE *queue, void *data)
{
    if (!queue)
        return MW_ERR_INVALID_ARGUMENT;
    std::lock_guard<QueueLock> lock(g_queue_lock);
    if (!queueUsable(queue))
        return MW_ERR_INVALID_ARGUMENT;
    return push_locked(queue, data, true);
}

int32_t queue_push_without_alloc(QUEUE *queue, void *data)
{
    if (!queue)
        return MW_ERR_INVALID_ARGUMENT;
    std::lock_guard<QueueLock> lock(g_queue_lock);
    if (!queueUsable(queue))
        return MW_ERR_INVALID_ARGUMENT;
    return push_locked(queue, data, false);
}

int32_t queue_pop(QUEUE *queue, void **data)
{
    if (!queue)
        return MW_ERR_INVALID_ARGUMENT;
    std::lock_guard<QueueLock> lock(g_queue_lock);
    if (!queueUsable(queue) || !data)
        return MW_ERR_INVALID_ARGUMENT;
    return pop_locked(queue, data, true);
}

int32_t queue_pop_without_dealloc(QUEUE *queue, void **data)
{
    if (!queue)
        return MW_ERR_INVALID_ARGUMENT;
    std::lock_guard<QueueLock> lock(g_queue_lock);
    if (!queueUsable(queue) || !data)
        return MW_ERR_INVALID_ARGUMENT;
    return pop_locked(queue, data, false);
}

int32_t queue_get_tail_ptr(QUEUE *queue, QUEUE_NODE **node)
{
    if (!queueUsable(queue) || !node)
        return MW_ERR_INVALID_ARGUMENT;
    *node = queue->tail;
    return SUCCESS;
}

int32_t queue_reserved(QUEUE *queue, int32_t capacity)
{
    if (!queueUsable(queue))
        return MW_ERR_INVALID_ARGUMENT;
    const int32_t wanted = clamp_capacity(capacity);
    while (slot_count(queue) < wanted) {
        // The new node becomes the head; the old head turns into a free slot
        // at the end of the ring, after the tail.
        QUEUE_NODE *node = nullptr;
        int32_t rc = queue_take_node(&node);
        if (rc != SUCCESS)
            return rc;
        node->next = queue->head->next;
        queue->head->next = node;
        queue->head = node;
        ++queue->nodes_added;
    }
    grow_target(queue, wanted);
    return SUCCESS;
}

int32_t queue_recycle(QUEUE *queue)
{
    if (!queueUsable(queue))
        return MW_ERR_INVALID_ARGUMENT;
    const int32_t keep = std::max(target_capacity(queue), element_count(queue));
    for (int32_t spare = slot_count(queue) - keep; spare > 0; --spare) {
        QUEUE_NODE *node = queue->tail->next;
        queue->tail->next = node->next;
        queue_give_node(node);
        ++queue->nodes_removed;
    }
    return SUCCESS;
}

int32_t queue_check_full(QUEUE *queue)
{
    if (!queue)
        return MW_ERR_INVALID_ARGUMENT;
    std::lock_guard<QueueLock> lock(g_queue_lock);
    if (!queueUsable(queue))
        return MW_ERR_INVALID_ARGUMENT;
    const int32_t k = element_count(queue);
    const int32_t n = slot_count(queue);
    if (n == 0 || k >= n - 1) {
        queue->under_use = 0;
        if (queue->over_use++ >= kResizeChecks - 1) {
            const int32_t grown = 3 * n / 2;
            int32_t rc = queue_reserved(queue, grown > n ? grown : n + 1);
            if (rc != SUCCESS)
                return rc;
            queue->over_use = 0;
        }
        return SUCCESS;
    }
    queue->over_use = 0;
    // A lowered target takes effect through later pops, which free slots
    // while the ring is above it.
    if (note_under_use(queue))
        queue->under_use = 0;
    return SUCCESS;
}

int32_t queue_check_empty(QUEUE *queue)
{
    if (!queue)
        return MW_ERR_INVALID_ARGUMENT;
    std::lock_guard<QueueLock> lock(g_queue_lock);
    if (!queueUsable(queue))
        return MW_ERR_INVALID_ARGUMENT;
    if (note_under_use(queue)) {
        int32_t rc = queue_recycle(queue);
        if (rc != SUCCESS)
            return rc;
        queue->under_use = 0;
    }
    return SUCCESS;
}
