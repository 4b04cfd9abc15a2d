// Pipe and resource heads, the pipe interface and the function tables.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_buffer.h"

namespace data_pipe_tests {

namespace {

// Drives one pipe through the dp_ and pi_ calls, first with no interface attached and then with an
// interface whose function table leads to a recording owner. The test handlers share one global
// owner record, which the fixture resets before each test, so an assertion can see both what a
// call returned and whether it reached the owner. The owner counts in half-units, so a missed or
// doubled range conversion shows up as wrong numbers. The last two tests swap in an empty table
// and the common table, to pin what happens when slots are unset, filled or cleared.
constexpr uint32_t U = 8192;

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies index and length pairs in list order, so one comparison checks the values, the order and
// the number of nodes. The list itself is left untouched.
Ranges ranges_of(const RANGE_LIST *list)
{
    Ranges out;
    for (RANGE_NODE *n = list->head; n != nullptr; n = n->next)
        out.emplace_back(n->range.index, n->range.num);
    return out;
}

// An owner that counts in half-units: its pipe ranges are twice the
// dispatcher's. It records what reaches it.
struct Owner {
    // Lets a test prove that the owner was not consulted, which the returned range alone cannot
    // show.
    int get_range_calls = 0;
    int set_range_calls = 0;
    // Each entry pairs a copy of the range with the cancel flag, so it stays valid after the
    // caller's range is gone.
    std::vector<std::pair<RANGE, uint32_t>> changes;
    int finished = 0;
    uint64_t size = 0;
};
// The handlers receive only the pipe, so they reach this record as a global. It would carry values
// from one test to the next if SetUp did not reset it.
Owner g_owner;

int32_t owner_change_range(DATA_PIPE *, const RANGE *range, uint32_t cancel_flag)
{
    g_owner.changes.emplace_back(*range, cancel_flag);
    return SUCCESS;
}
// Halves both fields, the inverse of owner_set_range: pipe range (10, 2) becomes (5, 1). The
// division is integral, so only even pipe values survive a round trip.
int32_t owner_get_range(DATA_PIPE *, const RANGE *pipe_range, RANGE *dispatcher_range)
{
    ++g_owner.get_range_calls;
    *dispatcher_range = RANGE{pipe_range->index / 2, pipe_range->num / 2};
    return SUCCESS;
}
// Doubles both fields on the way into the pipe: dispatcher range (10, 3) is stored as (20, 6).
int32_t owner_set_range(DATA_PIPE *, const RANGE *dispatcher_range, RANGE *pipe_range)
{
    ++g_owner.set_range_calls;
    *pipe_range = RANGE{dispatcher_range->index * 2, dispatcher_range->num * 2};
    return SUCCESS;
}
uint64_t owner_get_file_size(DATA_PIPE *)
{
    return g_owner.size;
}
int32_t owner_set_file_size(DATA_PIPE *, uint64_t size)
{
    g_owner.size = size;
    return SUCCESS;
}
int32_t owner_notify_finish(DATA_PIPE *)
{
    ++g_owner.finished;
    return SUCCESS;
}
// A non-zero answer, so it can be told apart from the 0 a pipe without an interface gives.
int32_t owner_file_type(DATA_PIPE *)
{
    return 2;
}

// Prepares an idle pipe bound to an HTTP resource, plus an interface wired to the owner's
// handlers. The interface is built but not attached; a test that wants the owner involved calls
// dp_set_pipe_interface itself.
class DataPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SUCCESS, settings_initialize());
        ASSERT_EQ(SUCCESS, init_range_module());
        ASSERT_EQ(SUCCESS, dm_data_buffer_init());
        g_owner = Owner{};
        // Starts from empty slots. The data buffer slots are not registered below, so this table
        // covers ranges, file size, file type and the finish notice only.
        table_ = PIPE_FUNCTION_TABLE{};
        pft_register_change_range_handler(&table_, owner_change_range);
        pft_register_get_dispatcher_range_handler(&table_, owner_get_range);
        pft_register_set_dispatcher_range_handler(&table_, owner_set_range);
        pft_register_get_file_size_handler(&table_, owner_get_file_size);
        pft_register_set_file_size_handler(&table_, owner_set_file_size);
        pft_register_notify_dispatch_data_finish_handler(&table_, owner_notify_finish);
        pft_register_get_file_type_handler(&table_, owner_file_type);
        pi_init_pipe_interface(&interface_, 3, 7, 0, &table_);

        pipe_ = DATA_PIPE{};
        resource_ = RESOURCE{};
        // The resource is set up before the pipe, which keeps a pointer to it; both are fixture
        // members and so live equally long.
        ASSERT_EQ(SUCCESS, init_resource_info(&resource_, HTTP_RESOURCE));
        ASSERT_EQ(SUCCESS, init_pipe_info(&pipe_, HTTP_PIPE, &resource_, nullptr));
    }
    // Undoes SetUp in reverse: the pipe is released while the range module and the settings are
    // still up.
    void TearDown() override
    {
        EXPECT_EQ(SUCCESS, uninit_pipe_info(&pipe_));
        EXPECT_EQ(SUCCESS, dm_data_buffer_unint());
        EXPECT_EQ(SUCCESS, uninit_range_module());
        EXPECT_EQ(SUCCESS, settings_uninitialize());
    }

    PIPE_FUNCTION_TABLE table_{};
    PIPE_INTERFACE interface_{};
    DATA_PIPE pipe_{};
    RESOURCE resource_{};
};

TEST_F(DataPipeTest, HeadsStartInTheirDefinedState)
{
    EXPECT_EQ(HTTP_PIPE, pipe_.type);
    EXPECT_EQ(PIPE_IDLE, pipe_.state);
    EXPECT_EQ(1u, pipe_.is_support_range);
    EXPECT_EQ(1u, pipe_.is_repositionable);
    EXPECT_EQ(PIPE_NO_ACTIVITY_TIME, pipe_.downloading_since_time);
    EXPECT_EQ(&resource_, pipe_.resource);
    EXPECT_EQ(nullptr, pipe_.pipe_interface);
    EXPECT_EQ(0u, dp_get_can_download_ranges_list_size(&pipe_));
    EXPECT_EQ(0u, pipe_.download_range.num);

    EXPECT_EQ(HTTP_RESOURCE, get_resource_type(&resource_));
    EXPECT_EQ(RES_NEW, get_resource_state(&resource_));
    EXPECT_EQ(3u, resource_.max_retry_times);
    EXPECT_EQ(0u, resource_.retry_times);
    EXPECT_EQ(nullptr, resource_.res_wrap);

    // The level is the kind's: whatever the record held stays.
    RESOURCE peer{};
    peer.level = 42;
    peer.pipe_count = 9;
    ASSERT_EQ(SUCCESS, init_resource_info(&peer, PEER_RESOURCE));
    // The 42 written before the init call survives it, while the pipe count of 9 is reset to 0.
    EXPECT_EQ(42u, get_resource_level(&peer));
    EXPECT_EQ(0u, peer.pipe_count);
}

TEST_F(DataPipeTest, DataErrorTimesCountFromOne)
{
    // The call returns the count after incrementing, so 0 is left to mean that there was no
    // resource.
    EXPECT_EQ(1u, inc_resource_error_times(&resource_));
    EXPECT_EQ(2u, inc_resource_error_times(&resource_));
    EXPECT_EQ(0u, inc_resource_error_times(nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_resource_state(nullptr, RES_VALID));
}

TEST_F(DataPipeTest, APipeWithoutInterfaceUsesThePoolDirectly)
{
    EXPECT_EQ(0u, pi_get_file_size(&pipe_));
    EXPECT_EQ(PIPE_INTERFACE_NONE, pi_get_pipe_interface_type(&pipe_));
    EXPECT_EQ(-1, dp_get_pipe_file_index(&pipe_));
    EXPECT_EQ(nullptr, dp_get_task_ptr(&pipe_));
    RANGE r{0, 1};
    // With no interface there is nobody to tell, and that counts as success rather than an error.
    EXPECT_EQ(SUCCESS, pi_pipe_change_range(&pipe_, &r, 1));
    EXPECT_EQ(SUCCESS, pi_notify_dispatch_data_finish(&pipe_));

    uint32_t length = 3 * U - 10;
    char *buffer = nullptr;
    // The length goes in as the wanted size and comes back as the size granted, rounded up to
    // whole units: 24566 bytes become 24576, which is 3 * 8192.
    ASSERT_EQ(SUCCESS, pi_get_data_buffer(&pipe_, &buffer, &length));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(3 * U, length);
    EXPECT_EQ(3 * U, g_data_buffer_pool.allocated_bytes);
    char *taken = buffer;
    EXPECT_EQ(SUCCESS, pi_free_data_buffer(&pipe_, &buffer, length));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(3 * U, g_data_buffer_pool.allocated_bytes);  // kept by the pool
    // The free lists are indexed by units minus one, so a 3-unit buffer lands in slot 2, and the
    // list head is the buffer's own address.
    EXPECT_EQ(taken, g_data_buffer_pool.free_lists[2]);    // in the 3-unit class

    // Data nobody takes goes back to the pool instead of being lost.
    ASSERT_EQ(SUCCESS, pi_get_data_buffer(&pipe_, &buffer, &length));
    // The pointer is cleared on return, so the caller no longer holds the buffer even though no
    // owner received it.
    EXPECT_EQ(SUCCESS, pi_put_data(&pipe_, &r, &buffer, length, length, &resource_));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_NE(nullptr, g_data_buffer_pool.free_lists[2]);

    // A wrong length is refused and the caller keeps the buffer.
    length = U;
    ASSERT_EQ(SUCCESS, pi_get_data_buffer(&pipe_, &buffer, &length));
    char *held = buffer;
    EXPECT_EQ(DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, pi_free_data_buffer(&pipe_, &buffer, 9 * U));
    EXPECT_EQ(held, buffer);
    // Succeeds only because the refused call left the pointer in place; the correct length of one
    // unit then returns the buffer.
    EXPECT_EQ(SUCCESS, pi_free_data_buffer(&pipe_, &buffer, U));
}

TEST_F(DataPipeTest, RangesConvertThroughTheInterface)
{
    dp_set_pipe_interface(&pipe_, &interface_);
    EXPECT_EQ(7, dp_get_pipe_file_index(&pipe_));
    EXPECT_EQ(3u, pi_get_pipe_interface_type(&pipe_));

    // No download range: (0, 0) without asking the owner.
    RANGE out{9, 9};
    // The output starts as (9, 9), so the zeros checked next must have been written by the call.
    EXPECT_EQ(SUCCESS, dp_get_download_range(&pipe_, &out));
    EXPECT_EQ(0u, out.index);
    EXPECT_EQ(0u, out.num);
    EXPECT_EQ(0, g_owner.get_range_calls);

    RANGE r{10, 3};
    EXPECT_EQ(SUCCESS, dp_set_download_range(&pipe_, &r));
    // The pipe stores its own units, twice the dispatcher's; reading back through
    // dp_get_download_range halves them again.
    EXPECT_EQ(20u, pipe_.download_range.index);
    EXPECT_EQ(6u, pipe_.download_range.num);
    EXPECT_EQ(SUCCESS, dp_get_download_range(&pipe_, &out));
    EXPECT_EQ(10u, out.index);
    EXPECT_EQ(3u, out.num);
    EXPECT_EQ(SUCCESS, dp_clear_download_range(&pipe_));
    EXPECT_EQ(0u, pipe_.download_range.num);

    // Empty uncomplete list: (0, 0).
    EXPECT_EQ(SUCCESS, dp_get_uncomplete_ranges_head_range(&pipe_, &out));
    EXPECT_EQ(0u, out.num);
    EXPECT_EQ(0u, out.index);

    RANGE a{5, 5};
    RANGE b{20, 2};
    dp_add_uncomplete_ranges(&pipe_, &a);
    dp_add_uncomplete_ranges(&pipe_, &b);
    EXPECT_EQ((Ranges{{10, 10}, {40, 4}}), ranges_of(&pipe_.uncomplete_ranges));
    EXPECT_EQ(2u, dp_get_uncomplete_ranges_list_size(&pipe_));
    RANGE gone{6, 1};
    dp_delete_uncomplete_ranges(&pipe_, &gone);
    // Deleting dispatcher range (6, 1) removes pipe units 12 and 13, which splits (10, 10) into
    // (10, 2) and (14, 6).
    EXPECT_EQ((Ranges{{10, 2}, {14, 6}, {40, 4}}), ranges_of(&pipe_.uncomplete_ranges));
    EXPECT_EQ(SUCCESS, dp_get_uncomplete_ranges_head_range(&pipe_, &out));
    // The head node is (10, 2) in pipe units and is handed out as (5, 1) in the dispatcher's.
    EXPECT_EQ(5u, out.index);
    EXPECT_EQ(1u, out.num);

    // Trimmed to what the pipe may fetch.
    RANGE can{7, 14};  // pipe units 14 .. 41
    dp_add_can_download_ranges(&pipe_, &can);
    EXPECT_EQ(1u, dp_get_can_download_ranges_list_size(&pipe_));
    EXPECT_EQ(SUCCESS, dp_adjust_uncomplete_2_can_download_ranges(&pipe_));
    // Only the overlap with units 14 to 41 remains: (10, 2) lies wholly before it and disappears,
    // (14, 6) fits, and (40, 4) is cut to (40, 2).
    EXPECT_EQ((Ranges{{14, 6}, {40, 2}}), ranges_of(&pipe_.uncomplete_ranges));

    dp_clear_uncomplete_ranges_list(&pipe_);
    dp_clear_can_download_ranges_list(&pipe_);
    EXPECT_EQ(0u, dp_get_uncomplete_ranges_list_size(&pipe_));
    EXPECT_EQ(0u, dp_get_can_download_ranges_list_size(&pipe_));
}

TEST_F(DataPipeTest, ForwardingReachesTheOwnersTable)
{
    dp_set_pipe_interface(&pipe_, &interface_);
    RANGE r{4, 2};
    EXPECT_EQ(SUCCESS, pi_pipe_change_range(&pipe_, &r, 1));
    ASSERT_EQ(1u, g_owner.changes.size());
    // The range arrives as 4, not 8: a change request is passed on in the units the caller used.
    EXPECT_EQ(4u, g_owner.changes[0].first.index);
    EXPECT_EQ(1u, g_owner.changes[0].second);
    EXPECT_EQ(SUCCESS, pi_set_file_size(&pipe_, 123456));
    EXPECT_EQ(123456u, pi_get_file_size(&pipe_));
    EXPECT_EQ(SUCCESS, pi_notify_dispatch_data_finish(&pipe_));
    EXPECT_EQ(1, g_owner.finished);
    EXPECT_EQ(2, pi_get_file_type(&pipe_));

    // Type 3 is not a connect manager's interface: no task.
    EXPECT_EQ(nullptr, dp_get_task_ptr(&pipe_));

    // Detaching makes the pipe interface-less again.
    dp_set_pipe_interface(&pipe_, nullptr);
    // The owner's record still holds 123456, so the 0 shows that it is no longer asked.
    EXPECT_EQ(0u, pi_get_file_size(&pipe_));
    EXPECT_EQ(0, pi_get_file_type(&pipe_));
}

TEST_F(DataPipeTest, EmptySlotsAnswerZeroButNeverAFalseBuffer)
{
    PIPE_FUNCTION_TABLE empty{};
    PIPE_INTERFACE bare{};
    pi_init_pipe_interface(&bare, PIPE_INTERFACE_CONNECT_MANAGER, -1, 0, &empty);
    dp_set_pipe_interface(&pipe_, &bare);

    RANGE r{3, 4};
    EXPECT_EQ(SUCCESS, pi_pipe_change_range(&pipe_, &r, 0));
    EXPECT_EQ(SUCCESS, pi_set_file_size(&pipe_, 10));
    // The size of 10 set above was accepted but stored nowhere, since neither size slot has a
    // handler.
    EXPECT_EQ(0u, pi_get_file_size(&pipe_));
    EXPECT_EQ(SUCCESS, pi_notify_dispatch_data_finish(&pipe_));

    // Without converters ranges pass unchanged.
    EXPECT_EQ(SUCCESS, dp_set_download_range(&pipe_, &r));
    RANGE out{};
    EXPECT_EQ(SUCCESS, dp_get_download_range(&pipe_, &out));
    EXPECT_EQ(3u, out.index);
    EXPECT_EQ(4u, out.num);

    // Points at something non-null beforehand, so the null check below proves that the failing
    // call cleared it.
    char *buffer = reinterpret_cast<char *>(&out);
    uint32_t length = U;
    // Other empty slots can answer with success or zero, but a caller told it had a buffer would
    // write into it, so this one must report an error.
    EXPECT_EQ(PIPE_ERR_NO_OWNER_HANDLER, pi_get_data_buffer(&pipe_, &buffer, &length));
    EXPECT_EQ(nullptr, buffer);
}

TEST_F(DataPipeTest, CommonTableAndItsClearing)
{
    ASSERT_EQ(SUCCESS, build_globla_pipe_function_table());
    PIPE_FUNCTION_TABLE *common = pft_get_common_pipe_function_table();
    ASSERT_NE(nullptr, common);
    EXPECT_NE(nullptr, common->change_range);
    EXPECT_NE(nullptr, common->get_dispatcher_range);
    EXPECT_NE(nullptr, common->set_dispatcher_range);
    EXPECT_NE(nullptr, common->get_file_size);
    EXPECT_NE(nullptr, common->set_file_size);
    EXPECT_NE(nullptr, common->get_data_buffer);
    EXPECT_NE(nullptr, common->free_data_buffer);
    EXPECT_NE(nullptr, common->put_data);
    EXPECT_NE(nullptr, common->read_data);
    EXPECT_NE(nullptr, common->notify_dispatch_data_finish);
    EXPECT_NE(nullptr, common->get_file_type);
    EXPECT_NE(nullptr, common->get_checked_range_list);

    // The common table keeps the dispatcher's units, and gives nothing to a
    // pipe kind it does not know.
    PIPE_INTERFACE task{};
    pi_init_pipe_interface(&task, PIPE_INTERFACE_CONNECT_MANAGER, -1, 0, common);
    DATA_PIPE other{};
    // 299 stands for a kind the common handlers do not recognise; the change request below still
    // succeeds for it.
    init_pipe_info(&other, 299, &resource_, nullptr);
    dp_set_pipe_interface(&other, &task);
    RANGE r{8, 2};
    EXPECT_EQ(SUCCESS, dp_set_download_range(&other, &r));
    EXPECT_EQ(8u, other.download_range.index);
    EXPECT_EQ(2u, other.download_range.num);
    EXPECT_EQ(SUCCESS, pi_pipe_change_range(&other, &r, 0));
    // This pipe is local to the test, so TearDown does not release it.
    uninit_pipe_info(&other);

    ASSERT_EQ(SUCCESS, clear_globla_pipe_function_table());
    // The pointer fetched earlier is still used here: clearing empties the three range slots in
    // place, while the two slots sampled last keep their handlers.
    EXPECT_EQ(nullptr, common->change_range);
    EXPECT_EQ(nullptr, common->get_dispatcher_range);
    EXPECT_EQ(nullptr, common->set_dispatcher_range);
    EXPECT_NE(nullptr, common->get_file_size);
    EXPECT_NE(nullptr, common->get_checked_range_list);
}

}  // namespace

}  // namespace data_pipe_tests
