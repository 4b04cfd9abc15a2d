// Pipe function tables and the pipe interface.
//
// The common table forwards every operation to the pipe's data manager (or,
// for a range change, to the pipe kind); the pi_ functions forward a pipe's
// calls through the interface it was given.
#include "download_engine/connect_manager/pipe_interface.h"

#include "common/common/errcode.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_manager.h"

namespace {

// The engine's common table, filled at engine start.
PIPE_FUNCTION_TABLE g_common_pipe_function_table{};

// The cast is unchecked and null is passed on as it is, so a pipe that uses the common table must
// already hold its DATA_MANAGER in data_manager.
DATA_MANAGER *dm_of(const DATA_PIPE *pipe)
{
    return static_cast<DATA_MANAGER *>(pipe->data_manager);
}

// ---- Operations of the common table ----

int32_t common_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel_flag)
{
    // Range changes go by pipe kind because the pipe itself carries them out, while the size,
    // buffer and data operations below go to the data manager. The cancel flag reaches just the
    // peer pipe; the HTTP and FTP calls drop it.
    switch (pipe->type) {
    case P2P_PIPE:
        return p2p_pipe_change_ranges(pipe, range, cancel_flag);
    case HTTP_PIPE:
        return http_pipe_change_ranges(pipe, range);
    case FTP_PIPE:
        return ftp_pipe_change_ranges(pipe, range);
    // A pipe of another kind ignores the assignment and still reports SUCCESS, so the caller
    // cannot tell that nothing was changed.
    default:
        return SUCCESS;
    }
}

// A task's pipes count in the dispatcher's units: no conversion.
int32_t common_get_dispatcher_range(DATA_PIPE *, const RANGE *pipe_range, RANGE *dispatcher_range)
{
    *dispatcher_range = *pipe_range;
    return SUCCESS;
}

// Must stay the exact inverse of common_get_dispatcher_range: a range converted to dispatcher
// units and back has to come out unchanged. If one of the two gains an offset, the other needs the
// opposite one.
int32_t common_set_dispatcher_range(DATA_PIPE *, const RANGE *dispatcher_range, RANGE *pipe_range)
{
    *pipe_range = *dispatcher_range;
    return SUCCESS;
}

uint64_t common_get_file_size(DATA_PIPE *pipe)
{
    return dm_get_file_size(dm_of(pipe));
}

int32_t common_set_file_size(DATA_PIPE *pipe, uint64_t file_size)
{
    return dm_set_file_size(dm_of(pipe), file_size);
}

int32_t common_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    return dm_get_data_buffer(dm_of(pipe), buffer, length);
}

int32_t common_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t length)
{
    return dm_free_data_buffer(dm_of(pipe), buffer, length);
}

// The two lengths differ in meaning: data_length is how much of the buffer is filled,
// buffer_length is the size it is returned with when it is freed. The buffer travels by address,
// as in the get and free operations.
int32_t common_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                        uint32_t buffer_length, RESOURCE *resource)
{
    return dm_put_data(dm_of(pipe), range, buffer, data_length, buffer_length, resource);
}

int32_t common_read_data(DATA_PIPE *pipe, RANGE_DATA_BUFFER *node, fm_read_completion completion, void *context)
{
    return dm_asyn_read_data_buffer(dm_of(pipe), node, completion, context);
}

// The pipe is passed twice over, once to find its manager and once as an argument, so that the
// manager knows which pipe the notice came from.
int32_t common_notify_dispatch_data_finish(DATA_PIPE *pipe)
{
    return dm_notify_dispatch_data_finish(dm_of(pipe), pipe);
}

int32_t common_get_file_type(DATA_PIPE *pipe)
{
    return dm_get_file_type(dm_of(pipe));
}

RANGE_LIST *common_get_checked_range_list(DATA_PIPE *pipe)
{
    return dm_get_checked_range_list(dm_of(pipe));
}

// Folds three cases into one null result: no pipe, no interface, or an interface without a table.
// The pi_ functions therefore need one test for the table and one for the slot before they call
// through it.
const PIPE_FUNCTION_TABLE *table_of(const DATA_PIPE *pipe)
{
    if (pipe == nullptr || pipe->pipe_interface == nullptr)
        return nullptr;
    return pipe->pipe_interface->func_table;
}

}  // namespace

// ---- Registration ----

#define PFT_REGISTER(function, slot, type)                   \
    int32_t function(PIPE_FUNCTION_TABLE *table, type handler) \
    {                                                        \
        if (table == nullptr)                                \
            return MW_ERR_INVALID_ARGUMENT;                  \
        table->slot = handler;                               \
        return SUCCESS;                                      \
    }

// Each use defines one registration function that fails on a null table and otherwise overwrites
// the slot. A null handler is accepted and leaves the slot unset, which sends the matching pi_
// function to its fallback.
PFT_REGISTER(pft_register_change_range_handler, change_range, pipe_change_range_handler)
PFT_REGISTER(pft_register_get_dispatcher_range_handler, get_dispatcher_range, pipe_get_dispatcher_range_handler)
PFT_REGISTER(pft_register_set_dispatcher_range_handler, set_dispatcher_range, pipe_set_dispatcher_range_handler)
PFT_REGISTER(pft_register_get_file_size_handler, get_file_size, pipe_get_file_size_handler)
PFT_REGISTER(pft_register_set_file_size_handler, set_file_size, pipe_set_file_size_handler)
PFT_REGISTER(pft_register_get_data_buffer_handler, get_data_buffer, pipe_get_data_buffer_handler)
PFT_REGISTER(pft_register_free_data_buffer_handler, free_data_buffer, pipe_free_data_buffer_handler)
PFT_REGISTER(pft_register_put_data_handler, put_data, pipe_put_data_handler)
PFT_REGISTER(pft_register_read_data_handler, read_data, pipe_read_data_handler)
PFT_REGISTER(pft_register_notify_dispatch_data_finish_handler, notify_dispatch_data_finish,
             pipe_notify_dispatch_data_finish_handler)
PFT_REGISTER(pft_register_get_file_type_handler, get_file_type, pipe_get_file_type_handler)
PFT_REGISTER(pft_register_get_checked_range_list_handler, get_checked_range_list,
             pipe_get_checked_range_list_handler)

#undef PFT_REGISTER

int32_t pft_clear_func_table(PIPE_FUNCTION_TABLE *table)
{
    if (table == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // With these three slots null, pi_pipe_change_range returns SUCCESS without reaching the pipe,
    // and both range conversions copy their input unchanged.
    table->change_range = nullptr;
    table->get_dispatcher_range = nullptr;
    table->set_dispatcher_range = nullptr;
    return SUCCESS;
}

int32_t build_common_pipe_function_table(PIPE_FUNCTION_TABLE *table)
{
    if (table == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The results of the registrations are not checked because their one failure is a null table,
    // which has been ruled out above. A new operation in the common table needs its own line here,
    // or its slot keeps the value it had before.
    pft_register_change_range_handler(table, common_change_range);
    pft_register_get_dispatcher_range_handler(table, common_get_dispatcher_range);
    pft_register_set_dispatcher_range_handler(table, common_set_dispatcher_range);
    pft_register_get_file_size_handler(table, common_get_file_size);
    pft_register_set_file_size_handler(table, common_set_file_size);
    pft_register_get_data_buffer_handler(table, common_get_data_buffer);
    pft_register_free_data_buffer_handler(table, common_free_data_buffer);
    pft_register_put_data_handler(table, common_put_data);
    pft_register_read_data_handler(table, common_read_data);
    pft_register_notify_dispatch_data_finish_handler(table, common_notify_dispatch_data_finish);
    pft_register_get_file_type_handler(table, common_get_file_type);
    pft_register_get_checked_range_list_handler(table, common_get_checked_range_list);
    return SUCCESS;
}

// Has to run before pipes work through the shared table. Until then its slots are null from static
// initialization, and calls through it take the pi_ fallbacks instead of reaching a data manager.
int32_t build_globla_pipe_function_table()
{
    return build_common_pipe_function_table(&g_common_pipe_function_table);
}

int32_t clear_globla_pipe_function_table()
{
    return pft_clear_func_table(&g_common_pipe_function_table);
}

// Gives out the address of the static table itself, so the result is not null, must not be freed,
// and shows later building or clearing to each interface that holds it.
PIPE_FUNCTION_TABLE *pft_get_common_pipe_function_table()
{
    return &g_common_pipe_function_table;
}

// ---- Pipe interface ----

int32_t pi_init_pipe_interface(PIPE_INTERFACE *pipe_interface, uint32_t interface_type, int32_t file_index,
                               uintptr_t owner_word, PIPE_FUNCTION_TABLE *table)
{
    if (pipe_interface == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    pipe_interface->interface_type = interface_type;
    pipe_interface->file_index = file_index;
    pipe_interface->owner_word = owner_word;
    // The pointer is stored, not the table's contents, so the table must outlive the interface. A
    // null table is accepted and makes table_of return null for pipes with this interface.
    pipe_interface->func_table = table;
    return SUCCESS;
}

int32_t pi_get_file_index(const PIPE_INTERFACE *pipe_interface)
{
    // Without an interface the answer is -1, which keeps it apart from file index 0.
    return pipe_interface != nullptr ? pipe_interface->file_index : -1;
}

int32_t pi_pipe_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel_flag)
{
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    // The handler is tested before the range, so a null range is an error just when there is a
    // handler to receive it; without one the call succeeds and does nothing.
    if (table == nullptr || table->change_range == nullptr)
        return SUCCESS;
    if (range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return table->change_range(pipe, range, cancel_flag);
}

int32_t pi_pipe_get_dispatcher_range(DATA_PIPE *pipe, const RANGE *pipe_range, RANGE *dispatcher_range)
{
    // Both ranges are checked before the table, unlike in pi_pipe_change_range, because the
    // fallback below dereferences them too.
    if (pipe_range == nullptr || dispatcher_range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    if (table == nullptr || table->get_dispatcher_range == nullptr) {
        // No converter: the units are the same.
        *dispatcher_range = *pipe_range;
        return SUCCESS;
    }
    return table->get_dispatcher_range(pipe, pipe_range, dispatcher_range);
}

int32_t pi_pipe_set_dispatcher_range(DATA_PIPE *pipe, const RANGE *dispatcher_range, RANGE *pipe_range)
{
    if (pipe_range == nullptr || dispatcher_range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    // Same fallback as in the opposite direction, so a pipe without converters still gets matching
    // results from the pair.
    if (table == nullptr || table->set_dispatcher_range == nullptr) {
        *pipe_range = *dispatcher_range;
        return SUCCESS;
    }
    return table->set_dispatcher_range(pipe, dispatcher_range, pipe_range);
}

uint64_t pi_get_file_size(DATA_PIPE *pipe)
{
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    // A result of 0 can mean that there is no handler as well as a size of 0 reported by the
    // handler, so callers cannot read it as proof of an empty file.
    if (table == nullptr || table->get_file_size == nullptr)
        return 0;
    return table->get_file_size(pipe);
}

int32_t pi_set_file_size(DATA_PIPE *pipe, uint64_t file_size)
{
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    // SUCCESS here does not prove that a size was stored; without a handler the value is dropped.
    if (table == nullptr || table->set_file_size == nullptr)
        return SUCCESS;
    return table->set_file_size(pipe, file_size);
}

int32_t pi_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // A pipe without an interface draws straight from the shared data buffer, whose function takes
    // the length before the buffer, the reverse of the handler's order. This test comes before
    // table_of because that would also return null for an interface without a table, which has to
    // end in the error below.
    if (pipe == nullptr || pipe->pipe_interface == nullptr)
        return dm_get_buffer_from_data_buffer(length, buffer);
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    if (table == nullptr || table->get_data_buffer == nullptr) {
        // Answering 0 here would hand the pipe no buffer as if it had one.
        *buffer = nullptr;
        return PIPE_ERR_NO_OWNER_HANDLER;
    }
    return table->get_data_buffer(pipe, buffer, length);
}

int32_t pi_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t length)
{
    if (buffer == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Mirrors the test in pi_get_data_buffer, so a buffer goes back the way it came. Giving a pipe
    // its interface between the two calls would break that pairing: the buffer would come from the
    // shared data buffer but be released through the handler.
    if (pipe == nullptr || pipe->pipe_interface == nullptr)
        return dm_free_buffer_to_data_buffer(length, buffer);
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    if (table == nullptr || table->free_data_buffer == nullptr)
        return SUCCESS;
    return table->free_data_buffer(pipe, buffer, length);
}

int32_t pi_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                    uint32_t buffer_length, RESOURCE *resource)
{
    if (range == nullptr || buffer == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    // The fallback releases with buffer_length, not data_length: a 16384-byte buffer holding 1000
    // bytes of data goes back as 16384. SUCCESS is returned although the data was not stored.
    if (table == nullptr || table->put_data == nullptr) {
        // Nobody takes the data: the buffer goes back rather than being
        // lost with the pipe's pointer to it.
        pi_free_data_buffer(pipe, buffer, buffer_length);
        return SUCCESS;
    }
    return table->put_data(pipe, range, buffer, data_length, buffer_length, resource);
}

int32_t pi_notify_dispatch_data_finish(DATA_PIPE *pipe)
{
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    // With no owner listening the notice is dropped and counts as delivered.
    if (table == nullptr || table->notify_dispatch_data_finish == nullptr)
        return SUCCESS;
    return table->notify_dispatch_data_finish(pipe);
}

int32_t pi_get_file_type(DATA_PIPE *pipe)
{
    const PIPE_FUNCTION_TABLE *table = table_of(pipe);
    // As with the file size, 0 is also the answer when no handler is set.
    if (table == nullptr || table->get_file_type == nullptr)
        return 0;
    return table->get_file_type(pipe);
}

uint32_t pi_get_pipe_interface_type(const DATA_PIPE *pipe)
{
    // Reads the interface directly instead of using table_of, because the type is valid even when
    // the interface has no function table.
    if (pipe == nullptr || pipe->pipe_interface == nullptr)
        return PIPE_INTERFACE_NONE;
    return pipe->pipe_interface->interface_type;
}
