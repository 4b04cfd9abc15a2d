/*
 * Holds one callback in an atomic pointer and forwards requests for transport facts to it.
 */
#include "download_engine/res_query/p2p_transfer_layer_seam.h"

#include <atomic>

#include "download_engine/res_query/res_query.h"

namespace {
std::atomic<RES_QUERY_TRANSFER_FACTS_FN> g_transfer_facts_source{nullptr};
}

void res_query_set_transfer_facts_source(RES_QUERY_TRANSFER_FACTS_FN source)
{
    g_transfer_facts_source.store(source);
}

int32_t res_query_get_transfer_facts(RES_QUERY_TRANSFER_FACTS *facts)
{
    if (facts == nullptr)
        return RES_QUERY_ERR_INVALID_ARG;
    // Loaded once, so the null test and the call see the same pointer even when it is replaced
    // meanwhile.
    RES_QUERY_TRANSFER_FACTS_FN source = g_transfer_facts_source.load();
    if (source == nullptr)
        return RES_QUERY_ERR_PEER_FACTS_NOT_AVAILABLE;
    return source(facts);
}
