// Receiving and writing of the file information: the partial-write rule,
// forced and complete-file writes, the pending list, the write completion
// and the in-memory block check hand-off of a no-disk task.
//
// The work file is not created here (the file manager comes separately), so
// data taken out for writing waits in the pending list, where the tests
// observe it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_receiver.h"
#include "download_engine/data_manager/file_info_data.h"
#include "download_engine/data_manager/file_manager.h"

namespace data_receiving_tests {

namespace {

constexpr uint32_t U = 8192;

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

Ranges ranges_of(const RANGE_LIST *list)
{
    Ranges out;
    for (RANGE_NODE *n = list->head; n != nullptr; n = n->next)
        out.emplace_back(n->range.index, n->range.num);
    return out;
}

Ranges ranges_of(const LIST *list)
{
    Ranges out;
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next) {
        auto *node = static_cast<RANGE_DATA_BUFFER *>(n->data);
        out.emplace_back(node->range.index, node->range.num);
    }
    return out;
}

uint32_t units_of(const LIST *list)
{
    uint32_t total = 0;
    for (auto [index, num] : ranges_of(list))
        total += num;
    return total;
}

bool ascending(const LIST *list)
{
    Ranges r = ranges_of(list);
    for (size_t i = 1; i < r.size(); ++i)
        if (r[i - 1].first > r[i].first)
            return false;
    return true;
}

struct Calls {
    std::vector<int32_t> results;
    std::vector<RANGE> cache_requests;
    std::vector<RANGE_DATA_BUFFER *> lent;
};

int32_t record_result(void *context, int32_t result)
{
    static_cast<Calls *>(context)->results.push_back(result);
    return SUCCESS;
}

// The VOD cache: lends one node per request (its buffer is the cache's).
char g_cache_buffer[U];
int32_t lend_cache_buffer(void *context, const RANGE *range, LIST *out)
{
    auto *calls = static_cast<Calls *>(context);
    calls->cache_requests.push_back(*range);
    RANGE_DATA_BUFFER *node = nullptr;
    if (alloc_range_data_buffer_node(&node) != SUCCESS)
        return MW_ERR_OUT_OF_MEMORY;
    node->range = RANGE{range->index, 1};
    node->data_length = U;
    node->buffer_length = U;
    node->data_ptr = g_cache_buffer;
    calls->lent.push_back(node);
    return list_push(out, node);
}

class DataReceivingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SUCCESS, settings_initialize());
        ASSERT_EQ(SUCCESS, init_range_module());
        ASSERT_EQ(SUCCESS, init_range_data_buffer_slab());
        // Room for the largest scenarios below.
        ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.max_alloc_buffer_size", 8 * 1048576));
        ASSERT_EQ(SUCCESS, dm_data_buffer_init());
        range_list_init(&fi_.checked_list);
        range_list_init(&fi_.written_list);
        range_list_init(&fi_.check_state.no_check_list);
        list_init(&fi_.pending_list);
        ASSERT_EQ(SUCCESS, data_receiver_init(&fi_.data_receiver));
        fi_.on_file_result = record_result;
        fi_.on_cache_buffer = lend_cache_buffer;
        fi_.callback_context = &calls_;
    }
    void TearDown() override
    {
        drop_buffer_list(&fi_.pending_list);
        data_receiver_unit(&fi_.data_receiver);
        range_list_clear(&fi_.checked_list);
        range_list_clear(&fi_.written_list);
        range_list_clear(&fi_.check_state.no_check_list);
        EXPECT_EQ(SUCCESS, dm_data_buffer_unint());
        EXPECT_EQ(SUCCESS, destroy_range_data_buffer_slab());
        EXPECT_EQ(SUCCESS, uninit_range_module());
        EXPECT_EQ(SUCCESS, settings_uninitialize());
    }

    void set_geometry(uint64_t file_size, uint32_t units_per_block)
    {
        fi_.file_size = file_size;
        fi_.units_per_block = units_per_block;
        fi_.block_size = units_per_block * U;
    }

    // Hands one buffer of num units to the file information (the last unit
    // of the file may be short).
    void put(uint32_t index, uint32_t num, uint32_t data_length = 0)
    {
        uint32_t length = num * U;
        char *buffer = nullptr;
        ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &buffer));
        RANGE r{index, num};
        ASSERT_EQ(SUCCESS, file_info_put_safe_data(&fi_, &r, &buffer, data_length ? data_length : num * U, length));
        EXPECT_EQ(nullptr, buffer);
    }

    // Adds a buffer to the receiver without the receiving rules.
    void hold(uint32_t index, uint32_t num)
    {
        uint32_t length = num * U;
        char *buffer = nullptr;
        ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &buffer));
        RANGE r{index, num};
        ASSERT_EQ(SUCCESS, data_receiver_add_buffer(&fi_.data_receiver, &r, buffer, num * U, length));
    }

    // Units [index, index + num) in buffers of at most 4 units.
    void hold_run(uint32_t index, uint32_t num)
    {
        for (uint32_t u = 0; u < num; u += 4)
            hold(index + u, std::min(4u, num - u));
    }
    void put_run(uint32_t index, uint32_t num)
    {
        for (uint32_t u = 0; u < num; u += 4)
            put(index + u, std::min(4u, num - u));
    }

    uint32_t buffered_units() { return range_list_get_total_num(&fi_.data_receiver.buffered_list); }

    FILE_INFO fi_{};
    Calls calls_;
};

TEST_F(DataReceivingTest, PutTakesTheBufferAndRecordsTheUnits)
{
    set_geometry(1000 * U, 32);
    put(5, 2);
    put(0, 1);
    EXPECT_EQ((Ranges{{0, 1}, {5, 2}}), ranges_of(&fi_.data_receiver.buffer_list));
    EXPECT_EQ((Ranges{{0, 1}, {5, 2}}), ranges_of(&fi_.data_receiver.received_list));
    EXPECT_EQ(0u, list_size(&fi_.pending_list));

    char *buffer = nullptr;
    RANGE r{9, 1};
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, file_info_put_safe_data(&fi_, &r, &buffer, U, U));
    RANGE empty{9, 0};
    char local[U];
    buffer = local;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, file_info_put_safe_data(&fi_, &empty, &buffer, U, U));
    EXPECT_EQ(local, buffer);  // still the caller's
}

TEST_F(DataReceivingTest, FewBufferedUnitsAreHeldBackEvenWithCompleteBlocks)
{
    set_geometry(1000 * U, 32);
    for (uint32_t i = 0; i < 127; ++i)  // blocks 0 to 2 complete, block 3 not
        put(i, 1);
    EXPECT_EQ(127u, buffered_units());
    EXPECT_EQ(0u, list_size(&fi_.pending_list));

    // The 128th unit completes block 3: all four complete blocks go.
    put(127, 1);
    EXPECT_EQ(128u, units_of(&fi_.pending_list));
    EXPECT_TRUE(ascending(&fi_.pending_list));
    EXPECT_EQ(0u, buffered_units());
    EXPECT_EQ((Ranges{{0, 128}}), ranges_of(&fi_.data_receiver.received_list));
}

TEST_F(DataReceivingTest, AFullyReceivedFileIsWrittenWhole)
{
    // 40 units: blocks of 32 and of 8 units, the last unit 100 bytes.
    set_geometry(39 * U + 100, 32);
    put(0, 5);
    put_run(10, 29);
    EXPECT_EQ(0u, list_size(&fi_.pending_list));
    put(39, 1, 100);
    EXPECT_EQ(0u, list_size(&fi_.pending_list));  // units 5..9 are missing
    put(5, 5);
    EXPECT_EQ(40u, units_of(&fi_.pending_list));
    EXPECT_TRUE(ascending(&fi_.pending_list));
    EXPECT_EQ(11u, list_size(&fi_.pending_list));
    EXPECT_EQ(0u, buffered_units());
}

// The partial rule on a receiver of 200 buffered units.
struct PartialCase {
    const char *name;
    uint32_t units_per_block;
    uint32_t complete_blocks;    // blocks 0 .. n-1 wholly buffered
    uint32_t partial_blocks;     // the next blocks, each partly buffered
    uint32_t units_per_partial;  // buffered units of each partial block
    uint32_t expected_out;
};

class PartialRuleTest : public DataReceivingTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialRuleTest, SelectsCompleteBlocksUnlessTooMuchStaysBehind)
{
    const PartialCase &c = GetParam();
    set_geometry(100000ull * U, c.units_per_block);
    uint32_t block = 0;
    for (; block < c.complete_blocks; ++block)
        hold_run(block * c.units_per_block, c.units_per_block);
    for (uint32_t i = 0; i < c.partial_blocks; ++i, ++block)
        hold_run(block * c.units_per_block, c.units_per_partial);
    uint32_t total = buffered_units();

    LIST out;
    list_init(&out);
    ASSERT_EQ(SUCCESS, file_info_get_flush_data(&fi_, &out, 0));
    EXPECT_EQ(c.expected_out, units_of(&out));
    EXPECT_TRUE(ascending(&out));
    EXPECT_EQ(total - c.expected_out, buffered_units());
    EXPECT_EQ(total - c.expected_out, units_of(&fi_.data_receiver.buffer_list));
    // Moved or not, every unit stays received.
    EXPECT_EQ(total, range_list_get_total_num(&fi_.data_receiver.received_list));
    drop_buffer_list(&out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialRuleTest,
    ::testing::Values(
        // 120 of 200 in complete blocks: they go, 80 stay (2 * 80 is not above 200).
        PartialCase{"complete120", 40, 3, 4, 20, 120},
        // 90 of 200 in complete blocks: 110 would stay, more than half: all go.
        PartialCase{"complete90", 30, 3, 5, 22, 200},
        // 100 of 200: exactly half stays, so it stays.
        PartialCase{"half", 50, 2, 4, 25, 100},
        // Below 128 buffered units nothing moves, complete blocks or not.
        PartialCase{"below_threshold", 32, 2, 3, 20, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DataReceivingTest, PartialRuleCountsUnitsReceivedEarlierTowardsCompleteBlocks)
{
    set_geometry(100000ull * U, 64);
    // Block 0: units 0..31 were written before (received, no longer in
    // memory); 32..63 are buffered now. Block 1 is half buffered.
    RANGE earlier{0, 32};
    range_list_add_range(&fi_.data_receiver.received_list, &earlier, nullptr, nullptr);
    hold_run(32, 32);
    hold_run(64, 32);
    hold_run(128 + 64, 64);  // block 3 complete in memory

    LIST out;
    list_init(&out);
    ASSERT_EQ(SUCCESS, file_info_get_flush_data(&fi_, &out, 0));
    EXPECT_EQ(96u, units_of(&out));
    EXPECT_EQ((Ranges{{0, 96}, {192, 64}}), ranges_of(&fi_.data_receiver.received_list));
    RANGE_LIST moved;
    range_list_init(&moved);
    range_list_add_buffer_range_list(&moved, &out);
    EXPECT_EQ((Ranges{{32, 32}, {192, 64}}), ranges_of(&moved));
    range_list_clear(&moved);
    EXPECT_EQ((Ranges{{64, 32}}), ranges_of(&fi_.data_receiver.buffered_list));
    drop_buffer_list(&out);
}

TEST_F(DataReceivingTest, UnknownSizeOrAllFlagMovesEverything)
{
    hold(3, 1);
    hold(0, 2);
    LIST out;
    list_init(&out);
    ASSERT_EQ(SUCCESS, file_info_get_flush_data(&fi_, &out, 0));  // size unknown
    EXPECT_EQ((Ranges{{0, 2}, {3, 1}}), ranges_of(&out));

    set_geometry(1000 * U, 32);
    hold(10, 1);
    ASSERT_EQ(SUCCESS, file_info_get_flush_data(&fi_, &out, 1));
    EXPECT_EQ((Ranges{{0, 2}, {3, 1}, {10, 1}}), ranges_of(&out));
    EXPECT_EQ(0u, buffered_units());
    drop_buffer_list(&out);
}

TEST_F(DataReceivingTest, ForcedWriteMergesWithWhatIsAlreadyPending)
{
    set_geometry(1000 * U, 32);
    put(4, 1);
    put(1, 1);
    ASSERT_EQ(SUCCESS, file_info_flush_data_to_file(&fi_, 1));
    EXPECT_EQ((Ranges{{1, 1}, {4, 1}}), ranges_of(&fi_.pending_list));

    put(0, 1);
    put(4, 2);  // same start as a pending node: the pending one stays first
    put(9, 1);
    ASSERT_EQ(SUCCESS, file_info_flush_data_to_file(&fi_, 1));
    EXPECT_EQ((Ranges{{0, 1}, {1, 1}, {4, 1}, {4, 2}, {9, 1}}), ranges_of(&fi_.pending_list));
    EXPECT_EQ(0u, buffered_units());

    // Without a work file, writing the pending list keeps it pending.
    EXPECT_EQ(FI_ERR_NO_WORK_FILE, file_info_flush_data(&fi_, &fi_.pending_list));
    EXPECT_EQ(5u, list_size(&fi_.pending_list));
}

TEST_F(DataReceivingTest, NoDiskModeKeepsEverythingInMemory)
{
    set_geometry(40 * U, 32);
    fi_.is_no_disk = 1;
    for (uint32_t i = 0; i < 40; i += 5)
        put(i, 5);
    EXPECT_EQ(0u, list_size(&fi_.pending_list));
    EXPECT_EQ(40u, buffered_units());
    EXPECT_EQ(SUCCESS, file_info_flush_data_to_file(&fi_, 1));
    EXPECT_EQ(40u, buffered_units());
    EXPECT_EQ(0u, list_size(&fi_.pending_list));
}

TEST_F(DataReceivingTest, NoDiskBlockReceivedButPartlyGoneAsksTheCacheOnce)
{
    set_geometry(1000 * U, 4);
    fi_.is_no_disk = 1;
    // Units 0..1 were handed to the VOD cache earlier: received, not buffered.
    RANGE earlier{0, 2};
    range_list_add_range(&fi_.data_receiver.received_list, &earlier, nullptr, nullptr);
    put(2, 1);
    EXPECT_TRUE(calls_.cache_requests.empty());  // block 0 not complete yet
    put(3, 1);
    ASSERT_EQ(1u, calls_.cache_requests.size());
    EXPECT_EQ(0u, calls_.cache_requests[0].index);
    EXPECT_EQ(4u, calls_.cache_requests[0].num);
    // The lent node was freed again (the sanitizer checks it); the buffers of
    // the receiver are untouched.
    EXPECT_EQ((Ranges{{2, 1}, {3, 1}}), ranges_of(&fi_.data_receiver.buffer_list));

    // A block wholly in memory does not need the cache.
    put(4, 4);
    EXPECT_EQ(1u, calls_.cache_requests.size());
}

TEST_F(DataReceivingTest, WriteCompletion)
{
    set_geometry(1000 * U, 32);
    struct Case {
        int32_t result;
        Ranges written;
        std::vector<int32_t> reported;
    };
    const Case cases[] = {
        {SUCCESS, {{0, 3}}, {}},
        {FM_ERR_WRITE_CANCELLED, {}, {}},
        {28, {}, {FI_RESULT_WRITE_FAILED}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        range_list_clear(&fi_.written_list);
        calls_.results.clear();
        // The file manager hands back the list record with the nodes, their
        // buffers already returned.
        LIST record;
        list_init(&record);
        for (uint32_t i = 0; i < 3; ++i) {
            RANGE r{i, 1};
            ASSERT_EQ(SUCCESS, buffer_list_add(&record, &r, nullptr, U, U));
        }
        EXPECT_EQ(SUCCESS, file_info_notify_write_buffer_list(nullptr, &fi_, &record, c.result));
        EXPECT_EQ(0u, list_size(&record));
        EXPECT_EQ(c.written, ranges_of(&fi_.written_list));
        EXPECT_EQ(c.reported, calls_.results);
    }
}

TEST_F(DataReceivingTest, RangeDataBufferLookupAndOverlapCounter)
{
    set_geometry(1000 * U, 32);
    put(0, 2);
    put(5, 1);
    LIST out;
    list_init(&out);
    EXPECT_EQ(SUCCESS, file_info_get_range_data_buffer(&fi_, 1, 5, &out));
    EXPECT_EQ((Ranges{{0, 2}, {5, 1}}), ranges_of(&out));
    list_clear(&out);
    EXPECT_EQ(-1, file_info_get_range_data_buffer(&fi_, 2, 3, &out));
    EXPECT_EQ(-1, file_info_get_range_data_buffer(&fi_, 0, 0, &out));
    EXPECT_EQ(-1, file_info_get_range_data_buffer(nullptr, 0, 1, &out));
    EXPECT_EQ(0u, list_size(&out));
    EXPECT_EQ(&fi_.data_receiver.buffer_list, file_info_get_cache_range_buffer_list(&fi_));

    file_info_add_overloap_date(&fi_, 10);
    file_info_add_overloap_date(&fi_, 5);
    EXPECT_EQ(15u, fi_.report_para[FILE_INFO_REPORT_OVERLAP]);
}

}  // namespace

}  // namespace data_receiving_tests
