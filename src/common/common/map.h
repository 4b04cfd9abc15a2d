// MAP: ordered map of PAIR records (key pointer, value pointer) on a SET.
//
// The map stores its own pooled copy of the caller's PAIR, so the caller's
// record may be a local; keys and values themselves are never copied or
// freed. Iterate as for a SET (successor(&map->set, it) or the overload
// below); the element at an iterator is the stored PAIR.
//
// Every map's SET is ordered by the one map comparator, which applies the key
// comparator held in a process-wide variable. Each comparing operation sets
// that variable to its own map's key comparator under the process-wide map
// lock, so maps on different threads can compare safely. The lock does not
// make one map safe for concurrent changes: its owner serialises those.
#pragma once

#include <cstdint>

#include "common/common/set.h"

struct PAIR {
    void *key;
    void *value;
};

struct MAP {
    SET set;  // ordered by the map comparator over stored PAIRs
    data_comparator key_compare;
};

typedef SET_ITERATOR MAP_ITERATOR;

// PAIR slab and map lock set-up, called by runtime start-up and shut-down.
// Until the slab exists, PAIR copies come straight from mw_malloc.
int32_t map_alloctor_init();
int32_t map_alloctor_uninit();

int32_t map_init(MAP *map, data_comparator key_compare);
uint32_t map_size(const MAP *map);
// Copies the pair in. MW_ERR_ELEMENT_EXISTS when the key is present; the
// stored value is then left as it was.
int32_t map_insert_node(MAP *map, const PAIR *pair);
// The value of `key`, or null when absent.
int32_t map_find_node(MAP *map, void *key, void **value);
// The iterator of `key`, or the end (&map->set.header).
int32_t map_find_iterator(MAP *map, void *key, MAP_ITERATOR *iterator);
// MW_ERR_ELEMENT_NOT_FOUND when the key is absent.
int32_t map_erase_node(MAP *map, void *key);
// MW_ERR_INVALID_POSITION for the end.
int32_t map_erase_iterator(MAP *map, MAP_ITERATOR iterator);
int32_t map_clear(MAP *map);

inline MAP_ITERATOR successor(MAP *map, MAP_ITERATOR iterator)
{
    return successor(map ? &map->set : nullptr, iterator);
}
