/*
 * Picks a peer's connection type from its capability and whether the local address is behind NAT.
 */
#include "download_engine/connect_manager/p2p_resource_seam.h"

#include "common/interface/os_socket.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"

int32_t ptl_get_connect_type(uint8_t capability)
{
    return ptl_choose_connect_type(capability, mw_is_in_nat(mw_get_local_ip()));
}
