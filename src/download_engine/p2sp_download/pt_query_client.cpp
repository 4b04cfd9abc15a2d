/*
 * Fills one constant table with the resource query module's request functions and hands out a
 * reference to it.
 */
#include "download_engine/p2sp_download/pt_query_client.h"

namespace {

// Initialised by position, so the order must follow the members of PT_RES_QUERY_CLIENT.
const PT_RES_QUERY_CLIENT kClient{
    res_query_shub_by_url,      res_query_shub_by_cid,          res_query_phub,
    res_query_tracker,          res_query_cdn_manager,          res_query_lumo_cdn_manager,
    res_query_lumo_p2s_cdn_manager, res_query_cancel,
};

}  // namespace

const PT_RES_QUERY_CLIENT &pt_hub_query_client() { return kClient; }
