// The common pipe head and its range operations.
//
// The head keeps its ranges in the pipe's own units; ranges coming from or
// going to the dispatcher are converted through the pipe's interface.
#include "download_engine/connect_manager/data_pipe.h"

#include "common/common/errcode.h"
#include "download_engine/data_manager/data_manager.h"

// Meant for a fresh head. The assignment overwrites both range lists without clearing them, so a
// head already in use must go through uninit_pipe_info first. Only the common head is written; the
// fields a pipe kind keeps after it are left alone.
int32_t init_pipe_info(DATA_PIPE *pipe, uint32_t type, RESOURCE *resource, void *data_manager)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *pipe = DATA_PIPE{};
    pipe->type = type;
    pipe->state = PIPE_IDLE;
    pipe->is_support_range = 1;
    pipe->is_repositionable = 1;
    pipe->downloading_since_time = PIPE_NO_ACTIVITY_TIME;
    pipe->resource = resource;
    pipe->data_manager = data_manager;
    range_list_init(&pipe->can_download_ranges);
    range_list_init(&pipe->uncomplete_ranges);
    return SUCCESS;
}

// Clears only what the two lists hold. State, download range and the links to resource, interface
// and data manager keep their values, and the pipe's memory stays with the caller.
int32_t uninit_pipe_info(DATA_PIPE *pipe)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    range_list_clear(&pipe->can_download_ranges);
    range_list_clear(&pipe->uncomplete_ranges);
    return SUCCESS;
}

// Only the pointer is kept, so the interface has to stay alive until the pipe is detached with
// null or is gone.
int32_t dp_set_pipe_interface(DATA_PIPE *pipe, PIPE_INTERFACE *pipe_interface)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    pipe->pipe_interface = pipe_interface;
    return SUCCESS;
}

// A null pipe is passed on as a null interface, so both cases give the same answer.
int32_t dp_get_pipe_file_index(const DATA_PIPE *pipe)
{
    return pi_get_file_index(pipe != nullptr ? pipe->pipe_interface : nullptr);
}

int32_t dp_get_download_range(DATA_PIPE *pipe, RANGE *out)
{
    if (pipe == nullptr || out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Tested before the conversion, so a pipe with nothing to fetch succeeds even when it has no
    // interface.
    if (pipe->download_range.num == 0) {
        *out = RANGE{0, 0};
        return SUCCESS;
    }
    return pi_pipe_get_dispatcher_range(pipe, &pipe->download_range, out);
}

int32_t dp_set_download_range(DATA_PIPE *pipe, const RANGE *range)
{
    if (pipe == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The conversion writes straight into the head, and its result is the result of this call.
    return pi_pipe_set_dispatcher_range(pipe, range, &pipe->download_range);
}

int32_t dp_clear_download_range(DATA_PIPE *pipe)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // No conversion is needed, because num 0 means "none" in either unit.
    pipe->download_range = RANGE{0, 0};
    return SUCCESS;
}

int32_t dp_add_can_download_ranges(DATA_PIPE *pipe, const RANGE *range)
{
    if (pipe == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Converted into a local first, so a failed conversion returns before the list is touched.
    RANGE converted{0, 0};
    int32_t ret = pi_pipe_set_dispatcher_range(pipe, range, &converted);
    if (ret != SUCCESS)
        return ret;
    return range_list_add_range(&pipe->can_download_ranges, &converted, nullptr, nullptr);
}

uint32_t dp_get_can_download_ranges_list_size(const DATA_PIPE *pipe)
{
    // A null pipe reads like an empty list, and an empty can-download list means "no limit". A
    // caller that cares about the difference must check the pipe itself.
    return pipe != nullptr ? range_list_size(&pipe->can_download_ranges) : 0;
}

int32_t dp_clear_can_download_ranges_list(DATA_PIPE *pipe)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return range_list_clear(&pipe->can_download_ranges);
}

int32_t dp_add_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range)
{
    if (pipe == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Same order as for the can-download list: convert, then add, so an error leaves the assigned
    // ranges as they were.
    RANGE converted{0, 0};
    int32_t ret = pi_pipe_set_dispatcher_range(pipe, range, &converted);
    if (ret != SUCCESS)
        return ret;
    return range_list_add_range(&pipe->uncomplete_ranges, &converted, nullptr, nullptr);
}

uint32_t dp_get_uncomplete_ranges_list_size(const DATA_PIPE *pipe)
{
    return pipe != nullptr ? range_list_size(&pipe->uncomplete_ranges) : 0;
}

int32_t dp_clear_uncomplete_ranges_list(DATA_PIPE *pipe)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return range_list_clear(&pipe->uncomplete_ranges);
}

int32_t dp_delete_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range)
{
    if (pipe == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RANGE converted{0, 0};
    int32_t ret = pi_pipe_set_dispatcher_range(pipe, range, &converted);
    if (ret != SUCCESS)
        return ret;
    // A range that covers nothing in the pipe's units succeeds here without reaching the list.
    if (converted.num == 0)
        return SUCCESS;
    return range_list_delete_range(&pipe->uncomplete_ranges, &converted, nullptr, nullptr);
}

// Only reads the head node. The range stays in the list until dp_delete_uncomplete_ranges or a
// clear removes it.
int32_t dp_get_uncomplete_ranges_head_range(DATA_PIPE *pipe, RANGE *out)
{
    if (pipe == nullptr || out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RANGE_NODE *head = nullptr;
    range_list_get_head_node(&pipe->uncomplete_ranges, &head);
    if (head == nullptr) {
        *out = RANGE{0, 0};
        return SUCCESS;
    }
    return pi_pipe_get_dispatcher_range(pipe, &head->range, out);
}

int32_t dp_adjust_uncomplete_2_can_download_ranges(DATA_PIPE *pipe)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The argument order matters: the first list is trimmed, the second is only the measure.
    return range_list_adjust(&pipe->uncomplete_ranges, &pipe->can_download_ranges);
}

P2SP_TASK *dp_get_task_ptr(const DATA_PIPE *pipe)
{
    // Pipes of other owners (interface type other than 0) have no task.
    if (pipe == nullptr || pipe->pipe_interface == nullptr ||
        pipe->pipe_interface->interface_type != PIPE_INTERFACE_CONNECT_MANAGER || pipe->data_manager == nullptr)
        return nullptr;
    // The cast holds only because of the interface type test above. For other owners data_manager
    // points to their own context, which must not be read as a DATA_MANAGER.
    return dm_get_task(static_cast<DATA_MANAGER *>(pipe->data_manager));
}

int32_t pipe_set_err_get_buffer(DATA_PIPE *pipe, uint32_t flag)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    pipe->is_err_get_buffer = flag;
    return SUCCESS;
}

uint32_t pipe_is_err_get_buffer(const DATA_PIPE *pipe)
{
    return pipe != nullptr ? pipe->is_err_get_buffer : 0;
}
