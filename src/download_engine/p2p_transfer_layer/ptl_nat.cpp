/*
 * Starts hole punching before the brokers, and undoes the hole punching start when either of the
 * two steps fails.
 */
#include "download_engine/p2p_transfer_layer/ptl_nat.h"

int32_t init_ptl_nat_modular()
{
    int32_t rc = init_ptl_punch_hole_modular();
    if (rc == 0)
        rc = init_ptl_broker_modular();
    if (rc != 0)
        uninit_ptl_punch_hole_modular();
    return rc;
}

int32_t uninit_ptl_nat_modular()
{
    uninit_ptl_punch_hole_modular();
    uninit_ptl_broker_modular();
    ptl_stop_intranet_manager();
    return 0;
}
