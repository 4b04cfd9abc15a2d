/*
 * Builds an ordered map from a SET whose elements are pooled PAIR records. A SET comparator
 * receives just two elements, so map_compare finds the key comparator in a process-wide variable
 * that ComparatorLock sets while holding the map lock. Operations that search go through that
 * lock; erasing by iterator, clearing and counting do not take it. The PAIR copy belongs to the
 * map from a successful insert until an erase or clear gives it back.
 */
#include "common/common/map.h"

#include <atomic>
#include <mutex>

#include "common/common/errcode.h"
#include "common/common/pass_on.h"
#include "common/interface/os_mem.h"

namespace {

constexpr uint32_t kPairSlabCount = 2048;

std::atomic<SLAB *> g_pair_slab{nullptr};

// The map lock and the key comparator it guards. The lock is a static mutex,
// usable before map_alloctor_init and after map_alloctor_uninit, so a map
// used outside the runtime's lifetime cannot touch an uninitialised lock.
std::mutex g_map_lock;
// Relaxed loads and stores are enough, because map operations write and read it while holding
// g_map_lock, and the mutex provides the ordering.
std::atomic<data_comparator> g_map_key_compare{nullptr};

int32_t take_pair(PAIR **pair)
{
    void *block = nullptr;
    SLAB *slab = g_pair_slab.load(std::memory_order_acquire);
    int32_t rc = slab ? mpool_get_slip(slab, &block) : mw_malloc(sizeof(PAIR), &block);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    if (!block)
        return MW_ERR_OUT_OF_MEMORY;
    *pair = static_cast<PAIR *>(block);
    return SUCCESS;
}

void give_pair(PAIR *pair)
{
    // Blocks that are not the slab's own go back by mw_free's rule.
    SLAB *slab = g_pair_slab.load(std::memory_order_acquire);
    if (slab)
        mpool_free_slip(slab, pair);
    else
        mw_free(pair);
}

// The SET comparator of every map: the current key comparator on the keys.
int32_t map_compare(void *a, void *b)
{
    data_comparator key_compare = g_map_key_compare.load(std::memory_order_relaxed);
    return key_compare(static_cast<PAIR *>(a)->key, static_cast<PAIR *>(b)->key);
}

// Holds the map lock with the process-wide key comparator set to `map`'s.
class ComparatorLock {
public:
    // guard_ is initialised before the constructor body runs, so the comparator is stored with the
    // lock already held. It stays valid until the object goes out of scope.
    explicit ComparatorLock(const MAP *map) : guard_(g_map_lock)
    {
        g_map_key_compare.store(map->key_compare, std::memory_order_relaxed);
    }

private:
    std::lock_guard<std::mutex> guard_;
};

// Requiring map_compare as the SET's comparator turns away a map that did not go through map_init,
// or whose SET was set up with another comparator and so may not hold PAIR elements.
bool mapUsable(const MAP *map)
{
    return map && map->key_compare && map->set.compare == map_compare;
}

} // namespace

int32_t map_alloctor_init()
{
    if (!g_pair_slab.load(std::memory_order_acquire)) {
        SLAB *slab = nullptr;
        int32_t rc = mpool_create_slab(sizeof(PAIR), kPairSlabCount, &slab);
        if (rc != SUCCESS)
            return mw_pass_on(rc);
        g_pair_slab.store(slab, std::memory_order_release);
    }
    return SUCCESS;
}

int32_t map_alloctor_uninit()
{
    SLAB *slab = g_pair_slab.exchange(nullptr, std::memory_order_acq_rel);
    if (!slab)
        return SUCCESS;
    return mw_pass_on(mpool_destory_slab(slab));
}

int32_t map_init(MAP *map, data_comparator key_compare)
{
    if (!map || !key_compare)
        return MW_ERR_INVALID_ARGUMENT;
    int32_t rc = set_init(&map->set, map_compare);
    if (rc != SUCCESS)
        return rc;
    map->key_compare = key_compare;
    return SUCCESS;
}

uint32_t map_size(const MAP *map)
{
    return map ? set_size(&map->set) : 0;
}

int32_t map_insert_node(MAP *map, const PAIR *pair)
{
    if (!mapUsable(map) || !pair)
        return MW_ERR_INVALID_ARGUMENT;
    PAIR *copy = nullptr;
    // The copy is taken before the lock, which keeps allocation out of the process-wide critical
    // section.
    int32_t rc = take_pair(&copy);
    if (rc != SUCCESS)
        return rc;
    copy->key = pair->key;
    copy->value = pair->value;
    {
        ComparatorLock lock(map);
        rc = set_insert_node(&map->set, copy);
    }
    // The SET did not take the copy, for example because the key is already present, so it has to
    // be returned here or it would leak.
    if (rc != SUCCESS)
        give_pair(copy);
    return rc;
}

int32_t map_find_node(MAP *map, void *key, void **value)
{
    if (!mapUsable(map) || !value)
        return MW_ERR_INVALID_ARGUMENT;
    *value = nullptr;
    // A PAIR on the stack is enough for a search, since map_compare looks at the key alone and the
    // probe is not stored.
    PAIR probe{key, nullptr};
    void *found = nullptr;
    int32_t rc;
    {
        ComparatorLock lock(map);
        rc = set_find_node(&map->set, &probe, &found);
    }
    // A missing key leaves the result null, which looks the same as a stored null value. Use
    // map_find_iterator where the two must be told apart.
    if (rc == SUCCESS && found)
        *value = static_cast<PAIR *>(found)->value;
    return rc;
}

int32_t map_find_iterator(MAP *map, void *key, MAP_ITERATOR *iterator)
{
    if (!mapUsable(map) || !iterator)
        return MW_ERR_INVALID_ARGUMENT;
    PAIR probe{key, nullptr};
    ComparatorLock lock(map);
    return set_find_iterator(&map->set, &probe, iterator);
}

int32_t map_erase_node(MAP *map, void *key)
{
    if (!mapUsable(map))
        return MW_ERR_INVALID_ARGUMENT;
    PAIR probe{key, nullptr};
    MAP_ITERATOR it = nullptr;
    int32_t rc;
    {
        // Only the search compares; the removal runs without the lock.
        ComparatorLock lock(map);
        rc = set_find_iterator(&map->set, &probe, &it);
    }
    if (rc != SUCCESS)
        return rc;
    // The header is the SET's end position, so reaching it means the key was not found.
    if (it == &map->set.header)
        return MW_ERR_ELEMENT_NOT_FOUND;
    return map_erase_iterator(map, it);
}

int32_t map_erase_iterator(MAP *map, MAP_ITERATOR iterator)
{
    if (!map || !iterator)
        return MW_ERR_INVALID_ARGUMENT;
    if (iterator == &map->set.header)
        return MW_ERR_INVALID_POSITION;
    // The record pointer is read before the erase, because the node that holds it is gone
    // afterwards. It is given back only if the erase succeeded; otherwise the SET still refers to
    // it.
    PAIR *pair = static_cast<PAIR *>(iterator->data);
    int32_t rc = set_erase_iterator(&map->set, iterator);
    if (rc == SUCCESS)
        give_pair(pair);
    return rc;
}

int32_t map_clear(MAP *map)
{
    if (!map)
        return MW_ERR_INVALID_ARGUMENT;
    SET *set = &map->set;
    // The PAIR records go back while the nodes can still be walked in order from the leftmost one;
    // after set_clear there would be no way to reach them.
    for (SET_ITERATOR it = set->header.left; it != &set->header; it = successor(set, it))
        give_pair(static_cast<PAIR *>(it->data));
    return set_clear(set);
}
