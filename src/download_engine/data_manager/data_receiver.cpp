// The data receiver: buffer nodes in memory with the received and buffered
// range lists.
#include "download_engine/data_manager/data_receiver.h"

#include "common/common/errcode.h"
#include "download_engine/data_manager/data_buffer.h"

namespace {

// Tracks downloaded data in memory, so that a list of nodes and two range lists tell the same
// story. Adding a buffer puts in the node first and records its range afterwards, while deleting
// works from the ranges of the nodes that really went. The received list may also cover units
// whose data has left memory, so handing the nodes over empties only the buffered list. After
// units are taken out of the received list on their own, a sync pass has to drop the nodes that
// lost their backing.
RANGE_DATA_BUFFER *data_receiver_node_of(const LIST_NODE *n)
{
    return static_cast<RANGE_DATA_BUFFER *>(n->data);
}

}  // namespace

// Sets up the lists without releasing anything, so a receiver that still holds nodes must go
// through data_receiver_unit first.
int32_t data_receiver_init(DATA_RECEIVER *receiver)
{
    if (receiver == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    range_list_init(&receiver->received_list);
    range_list_init(&receiver->buffered_list);
    list_init(&receiver->buffer_list);
    return SUCCESS;
}

int32_t data_receiver_unit(DATA_RECEIVER *receiver)
{
    if (receiver == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    drop_buffer_list(&receiver->buffer_list);
    range_list_clear(&receiver->received_list);
    range_list_clear(&receiver->buffered_list);
    return SUCCESS;
}

int32_t data_receiver_add_buffer(DATA_RECEIVER *receiver, const RANGE *range, char *data,
                                 uint32_t data_length, uint32_t buffer_length)
{
    if (receiver == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The node goes in before any range is recorded, so a refusal here leaves both range lists as
    // they were.
    int32_t ret = buffer_list_add(&receiver->buffer_list, range, data, data_length, buffer_length);
    if (ret != SUCCESS)
        return ret;
    ret = range_list_add_range(&receiver->received_list, range, nullptr, nullptr);
    if (ret != SUCCESS) {
        // Nothing was recorded: take the node out again so that the buffer
        // stays with the caller, as for a node error.
        for (LIST_NODE *n = receiver->buffer_list.sentinel.prev; n != &receiver->buffer_list.sentinel;
             n = n->prev) {
            RANGE_DATA_BUFFER *node = data_receiver_node_of(n);
            // Both the pointer and the range must match, so another node covering the same units
            // is not taken out by mistake.
            if (node->data_ptr == data && node->range.index == range->index && node->range.num == range->num) {
                list_erase(&receiver->buffer_list, n);
                free_range_data_buffer_node(node);
                break;
            }
        }
        return ret;
    }
    // The data is held and received from here on; a buffered list that
    // misses these units only holds back a partial write.
    range_list_add_range(&receiver->buffered_list, range, nullptr, nullptr);
    return SUCCESS;
}

int32_t data_receiver_del_buffer(DATA_RECEIVER *receiver, const RANGE *range)
{
    if (receiver == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RANGE_LIST removed;
    range_list_init(&removed);
    // Whole nodes are deleted, so more units can go than were asked for: range {5, 1} hitting a
    // node {4, 3} puts units 4 to 6 in removed. Both lists are then cut by removed rather than by
    // range, also when an error is returned.
    int32_t ret = buffer_list_delete(&receiver->buffer_list, range, &removed);
    range_list_delete_range_list(&receiver->received_list, &removed);
    range_list_delete_range_list(&receiver->buffered_list, &removed);
    range_list_clear(&removed);
    return ret;
}

int32_t data_receiver_cp_buffer(DATA_RECEIVER *receiver, LIST *out)
{
    if (receiver == nullptr || out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The nodes now belong to the list out, and the receiver no longer returns their buffers.
    list_cat_and_clear(out, &receiver->buffer_list);
    range_list_clear(&receiver->buffered_list);
    return SUCCESS;
}

int32_t data_receiver_erase_range(DATA_RECEIVER *receiver, const RANGE *range)
{
    if (receiver == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // An empty range counts as done. Nodes in memory are not touched here;
    // data_receiver_syn_data_buffer drops those that are no longer covered.
    if (range->num == 0)
        return SUCCESS;
    return range_list_delete_range(&receiver->received_list, range, nullptr, nullptr);
}

int32_t data_receiver_syn_data_buffer(DATA_RECEIVER *receiver)
{
    if (receiver == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    LIST_NODE *n = receiver->buffer_list.sentinel.next;
    while (n != &receiver->buffer_list.sentinel) {
        // The successor is read first because n may be erased and its node freed below.
        LIST_NODE *next = n->next;
        RANGE_DATA_BUFFER *node = data_receiver_node_of(n);
        if (range_list_is_include(&receiver->received_list, &node->range) != 1) {
            drop_buffer_from_range_buffer(node);
            // The node's range is still needed here, so the node itself is freed last.
            range_list_delete_range(&receiver->buffered_list, &node->range, nullptr, nullptr);
            list_erase(&receiver->buffer_list, n);
            free_range_data_buffer_node(node);
        }
        n = next;
    }
    return SUCCESS;
}

int32_t data_receiver_range_is_recv(const DATA_RECEIVER *receiver, const RANGE *range)
{
    if (receiver == nullptr || range == nullptr)
        return 0;
    // Any answer other than 1 from the range list, partial cover included, becomes 0.
    return range_list_is_include(&receiver->received_list, range) == 1 ? 1 : 0;
}

int32_t data_receiver_get_releate_data_buffer(const DATA_RECEIVER *receiver, const RANGE *range, LIST *out)
{
    if (receiver == nullptr)
        return -1;
    return get_releate_data_buffer_from_range_data_buffer_by_range(&receiver->buffer_list, range, out);
}
