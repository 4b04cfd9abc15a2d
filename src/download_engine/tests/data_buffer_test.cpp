// The data buffer pool, buffer nodes and lists, and the data receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_receiver.h"

namespace data_buffer_tests {

namespace {

// Bytes in one data unit. The fixture asserts that the range module reports the same size, because
// literal lengths in the tests, such as 40960 for five units, hold only for this value.
constexpr uint32_t U = 8192;

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Lists the (index, num) pairs from head until the null next. Pairs come out in list order, so
// comparing the result with a literal checks order and merging as well as content.
Ranges ranges_of(const RANGE_LIST *list)
{
    Ranges out;
    for (RANGE_NODE *n = list->head; n != nullptr; n = n->next)
        out.emplace_back(n->range.index, n->range.num);
    return out;
}

// The same for a list of buffer nodes. This list is circular, so the walk ends when it is back at
// the sentinel, not at a null. Each node gives its own pair: neighbours that a RANGE_LIST would
// show as one range stay separate here.
Ranges ranges_of(const LIST *list)
{
    Ranges out;
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next) {
        auto *node = static_cast<RANGE_DATA_BUFFER *>(n->data);
        out.emplace_back(node->range.index, node->range.num);
    }
    return out;
}

// Gives the buffer addresses in list order. Tests read the tag in each first byte to tell apart
// nodes whose ranges are equal.
std::vector<char *> buffers_of(const LIST *list)
{
    std::vector<char *> out;
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        out.push_back(static_cast<RANGE_DATA_BUFFER *>(n->data)->data_ptr);
    return out;
}

// Counts the free buffers the pool holds for one size class by walking its free list. The lists
// are indexed from the smallest class, so units must lie within the pool's classes; a value below
// min_block would wrap the unsigned index.
uint32_t kept_buffers(uint32_t units)
{
    uint32_t count = 0;
    for (char *b = g_data_buffer_pool.free_lists[units - g_data_buffer_pool.min_block]; b != nullptr;) {
        ++count;
        char *next = nullptr;
        // A kept buffer stores the link to the next one in its own first bytes. Copying them out
        // avoids reading a char array through a pointer of another type.
        std::memcpy(&next, b, sizeof(next));
        b = next;
    }
    return count;
}

// Settings store, range lists, the node slab and a pool from the given
// settings (defaults when none).
class DataBufferTest : public ::testing::Test {
protected:
    // Settings come first because the later steps read them. The pool is not created here: a test
    // calls dm_data_buffer_init itself, after changing whichever settings it needs, since they
    // shape the pool at that moment.
    void SetUp() override
    {
        ASSERT_EQ(SUCCESS, settings_initialize());
        ASSERT_EQ(SUCCESS, init_range_module());
        ASSERT_EQ(U, get_data_unit_size());
        ASSERT_EQ(SUCCESS, init_range_data_buffer_slab());
    }
    // Undoes SetUp in reverse, pool first. Releasing the pool has to succeed even when the test
    // has already released it or never created it, as both happen below.
    void TearDown() override
    {
        EXPECT_EQ(SUCCESS, dm_data_buffer_unint());
        EXPECT_EQ(SUCCESS, destroy_range_data_buffer_slab());
        EXPECT_EQ(SUCCESS, uninit_range_module());
        EXPECT_EQ(SUCCESS, settings_uninitialize());
    }

    // The length is a by-value copy, so the rounded size the pool writes back is lost. Pass a
    // whole class size, or the caller will not know which length to return the buffer with. A
    // refusal is recorded as a failure and gives null.
    char *take(uint32_t length)
    {
        char *buffer = nullptr;
        EXPECT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &buffer));
        return buffer;
    }

    // A pool buffer of `units` units, its first byte set to `tag`.
    char *take_units(uint32_t units, char tag = 0)
    {
        char *buffer = take(units * U);
        if (buffer != nullptr)
            buffer[0] = tag;
        return buffer;
    }
};

// ---- Pool ----

TEST_F(DataBufferTest, PoolSizeClasses)
{
    ASSERT_EQ(SUCCESS, dm_data_buffer_init());
    struct Case {
        uint32_t length;
        int32_t ret;
        uint32_t size;
    };
    // Lengths round up to whole units: 8193 bytes need two units and get 16384, 40960 is exactly
    // the largest class of five, and 40961 would need a sixth. The last case guards the rounding
    // itself: adding 8191 to 0xFFFFFFFF in 32 bits wraps to 8190, which would look like a tiny
    // request.
    const Case cases[] = {
        {0, DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, 0},
        {1, SUCCESS, U},
        {U, SUCCESS, U},
        {U + 1, SUCCESS, 2 * U},
        {40960, SUCCESS, 5 * U},
        {40961, DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, 0},
        {0xFFFFFFFFu, DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        uint32_t length = c.length;
        char *buffer = nullptr;
        EXPECT_EQ(c.ret, dm_get_buffer_from_data_buffer(&length, &buffer));
        if (c.ret != SUCCESS) {
            // A refused request must leave both the pointer and the length as the caller passed
            // them.
            EXPECT_EQ(nullptr, buffer);
            EXPECT_EQ(c.length, length);
            continue;
        }
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(c.size, length);
        buffer[length - 1] = 1;  // the whole class size is usable
        // The buffer goes back with the class size written into length, not with the size first
        // asked for; the call also clears the caller's pointer.
        EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(length, &buffer));
        EXPECT_EQ(nullptr, buffer);
    }
}

TEST_F(DataBufferTest, FreedBuffersAreKeptBelowTheKeepLimitAndReused)
{
    ASSERT_EQ(SUCCESS, dm_data_buffer_init());
    char *a = take_units(2);
    char *b = take_units(2);
    EXPECT_EQ(4 * U, g_data_buffer_pool.allocated_bytes);

    // Returning a buffer clears the pointer passed in, so a copy is handed over and a keeps the
    // address for the reuse check below.
    char *held = a;
    EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(2 * U, &held));
    EXPECT_EQ(nullptr, held);
    EXPECT_EQ(4 * U, g_data_buffer_pool.allocated_bytes);  // kept, still counted
    EXPECT_EQ(1u, kept_buffers(2));

    // The same class gets the kept buffer back; another class allocates.
    EXPECT_EQ(a, take_units(2));
    EXPECT_EQ(0u, kept_buffers(2));
    char *c = take_units(3);
    // Four units were already counted and the reused buffer added nothing, so only the new
    // three-unit buffer raises the total to seven.
    EXPECT_EQ(7 * U, g_data_buffer_pool.allocated_bytes);

    for (auto [buffer, units] : {std::pair{a, 2u}, std::pair{b, 2u}, std::pair{c, 3u}})
        EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(units * U, &buffer));
    EXPECT_EQ(2u, kept_buffers(2));
    EXPECT_EQ(1u, kept_buffers(3));

    // Releasing the pool gives every kept buffer back.
    EXPECT_EQ(SUCCESS, dm_data_buffer_unint());
    EXPECT_EQ(0u, g_data_buffer_pool.allocated_bytes);
}

TEST_F(DataBufferTest, AllocationLimitRefusesThenFreedBufferMakesRoom)
{
    ASSERT_EQ(SUCCESS, dm_data_buffer_init());
    // 2 MiB in 5-unit buffers: 51 buffers reach 2,088,960 bytes, one more
    // passes the limit (the limit is checked before an allocation).
    std::vector<char *> held;
    int32_t ret = SUCCESS;
    while (ret == SUCCESS) {
        uint32_t length = 5 * U;
        char *buffer = nullptr;
        ret = dm_get_buffer_from_data_buffer(&length, &buffer);
        if (ret == SUCCESS)
            held.push_back(buffer);
    }
    EXPECT_EQ(DM_ERR_BUFFER_POOL_FULL, ret);
    // After 51 buffers the total is still below 2,097,152, so the 52nd is granted and brings it to
    // 2,129,920; the 53rd request is the one refused. The total may thus pass the limit by part of
    // one buffer.
    EXPECT_EQ(52u, held.size());
    EXPECT_GE(g_data_buffer_pool.allocated_bytes, 2097152u);

    // Above the keep limit a returned buffer is released, not kept.
    char *one = held.back();
    held.pop_back();
    uint32_t before = g_data_buffer_pool.allocated_bytes;
    EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(5 * U, &one));
    // The total drops from 2,129,920 to 2,088,960, which is under the allocation limit but still
    // far above the default keep limit of 1,048,576.
    EXPECT_EQ(before - 5 * U, g_data_buffer_pool.allocated_bytes);
    EXPECT_EQ(0u, kept_buffers(5));

    // Below the allocation limit again: the next request allocates.
    char *again = take_units(1);
    EXPECT_NE(nullptr, again);
    held.push_back(again);

    for (char *buffer : held) {
        // The length tells the pool which class a buffer belongs to, so the single one-unit buffer
        // has to be recognised by its address. This must happen before the return, which clears
        // the loop's copy.
        uint32_t units = buffer == again ? 1 : 5;
        EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(units * U, &buffer));
    }
}

TEST_F(DataBufferTest, ReturningWithAnOutOfClassLengthLeavesTheBufferWithTheCaller)
{
    ASSERT_EQ(SUCCESS, dm_data_buffer_init());
    char *buffer = take_units(1);
    char *held = buffer;
    // Six units is above the largest default class and zero is below the smallest. In both cases
    // held must still equal buffer, so the caller keeps ownership and can return it properly
    // afterwards.
    EXPECT_EQ(DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, dm_free_buffer_to_data_buffer(6 * U, &held));
    EXPECT_EQ(buffer, held);
    EXPECT_EQ(DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, dm_free_buffer_to_data_buffer(0, &held));
    EXPECT_EQ(buffer, held);
    EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(U, &held));

    // Returning a null buffer is a successful no-op, while a null address of the pointer is an
    // argument error.
    char *none = nullptr;
    EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(U, &none));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, dm_free_buffer_to_data_buffer(U, nullptr));
}

TEST_F(DataBufferTest, SettingsShapeThePoolAndAreStored)
{
    ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.min_block", 2));
    ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.max_block", 3));
    ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.max_alloc_buffer_size", 3 * U));
    ASSERT_EQ(SUCCESS, dm_data_buffer_init());

    uint32_t length = U;
    char *buffer = nullptr;
    // One unit is below the smallest class of two, and the request is refused rather than rounded
    // up to that class.
    EXPECT_EQ(DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, dm_get_buffer_from_data_buffer(&length, &buffer));
    char *a = take_units(3);
    length = 2 * U;
    // The three-unit buffer brings the total to exactly the limit of 3 * U, and reaching the limit
    // is enough to refuse the next request.
    EXPECT_EQ(DM_ERR_BUFFER_POOL_FULL, dm_get_buffer_from_data_buffer(&length, &buffer));
    EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(3 * U, &a));

    // The keys not set were stored with their defaults when read.
    int32_t keep = 0;
    ASSERT_EQ(SUCCESS, settings_get_int_item("data_buffer.max_cache_buffer_size", &keep));
    EXPECT_EQ(1048576, keep);
}

TEST_F(DataBufferTest, SettingsThatCannotDescribeAPoolAreRefused)
{
    struct Case {
        int32_t min_block;
        int32_t max_block;
    };
    // min above max, no class, negative, classes beyond 32-bit lengths.
    for (const Case &c : {Case{4, 3}, Case{0, 0}, Case{-1, 5}, Case{1, 600000}}) {
        SCOPED_TRACE(std::to_string(c.min_block) + "," + std::to_string(c.max_block));
        ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.min_block", c.min_block));
        ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.max_block", c.max_block));
        EXPECT_EQ(DM_ERR_BUFFER_SETTING_INVALID, dm_data_buffer_init());
        uint32_t length = U;
        char *buffer = nullptr;
        // After a refused setup the pool has no classes, so even a plain one-unit request is out
        // of range.
        EXPECT_EQ(DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, dm_get_buffer_from_data_buffer(&length, &buffer));
    }
    // A smallest class of 0 units still never hands out an empty buffer.
    ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.min_block", 0));
    ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.max_block", 2));
    ASSERT_EQ(SUCCESS, dm_data_buffer_init());
    uint32_t length = 0;
    char *buffer = nullptr;
    EXPECT_EQ(DM_ERR_BUFFER_SIZE_OUT_OF_RANGE, dm_get_buffer_from_data_buffer(&length, &buffer));
}

// ---- Buffer lists ----

class BufferListTest : public DataBufferTest {
protected:
    // The base fixture goes first, because the lists hold nodes from its slab and buffers from the
    // pool. The pool is created here with default settings, so tests of this class must not create
    // it again.
    void SetUp() override
    {
        DataBufferTest::SetUp();
        ASSERT_EQ(SUCCESS, dm_data_buffer_init());
        list_init(&list_);
        range_list_init(&removed_);
    }
    // The list returns its buffers to the pool and its nodes to the slab, so it must be dropped
    // before the base fixture releases both. A test that moves nodes into a list of its own has to
    // drop that list itself.
    void TearDown() override
    {
        drop_buffer_list(&list_);
        range_list_clear(&removed_);
        DataBufferTest::TearDown();
    }

    // Takes a buffer from the pool and hands it to the list, which from then on is responsible for
    // returning it. The failed assertion of a void helper leaves only the helper, not the calling
    // test.
    void add(LIST *list, uint32_t index, uint32_t num, char tag = 0)
    {
        char *buffer = take_units(num, tag);
        RANGE r{index, num};
        ASSERT_EQ(SUCCESS, buffer_list_add(list, &r, buffer, num * U, num * U));
    }

    LIST list_;
    RANGE_LIST removed_;
};

TEST_F(BufferListTest, AddKeepsAscendingIndexAndInsertionOrderForEqualIndexes)
{
    add(&list_, 10, 1, 'a');
    add(&list_, 2, 2, 'b');
    add(&list_, 10, 2, 'c');
    add(&list_, 5, 1, 'd');
    add(&list_, 20, 1, 'e');
    // This range equals that of 'a', so the pairs alone could not show which node comes first; the
    // tags do.
    add(&list_, 10, 1, 'f');
    EXPECT_EQ((Ranges{{2, 2}, {5, 1}, {10, 1}, {10, 2}, {10, 1}, {20, 1}}), ranges_of(&list_));
    std::string tags;
    for (char *b : buffers_of(&list_))
        tags += b[0];
    EXPECT_EQ("bdacfe", tags);
}

TEST_F(BufferListTest, SpliceMergesByIndexWithTheOtherListFirstOnTies)
{
    add(&list_, 0, 1, 'a');
    add(&list_, 4, 1, 'b');
    add(&list_, 8, 1, 'c');
    LIST other;
    list_init(&other);
    add(&other, 4, 1, 'x');
    add(&other, 4, 2, 'y');
    add(&other, 9, 1, 'z');
    add(&other, 0, 1, 'w');  // sorted: w(0) x(4) y(4) z(9)

    // Nodes are moved, not copied. At index 0 w goes before a, and at index 4 x and y go before b
    // while keeping their own order, which gives "waxybcz".
    EXPECT_EQ(SUCCESS, buffer_list_splice(&list_, &other));
    EXPECT_EQ(0u, list_size(&other));
    list_clear(&other);
    std::string tags;
    for (char *b : buffers_of(&list_))
        tags += b[0];
    EXPECT_EQ("waxybcz", tags);
    EXPECT_EQ(7u, list_size(&list_));
}

TEST_F(BufferListTest, DeleteRemovesOverlappingNodesAndReturnsTheirBuffers)
{
    add(&list_, 0, 2);
    add(&list_, 2, 3);
    add(&list_, 5, 1);
    add(&list_, 9, 1);
    add(&list_, 10, 2);
    uint32_t allocated = g_data_buffer_pool.allocated_bytes;

    RANGE r{3, 7};  // units 3..9: overlaps (2,3), (5,1), (9,1); ends before 10
    EXPECT_EQ(SUCCESS, buffer_list_delete(&list_, &r, &removed_));
    EXPECT_EQ((Ranges{{0, 2}, {10, 2}}), ranges_of(&list_));
    // Nodes are deleted whole: (2,3) goes although unit 2 lies outside the range. The removed list
    // reports that unit too, and (2,3) with (5,1) merges into (2,4).
    EXPECT_EQ((Ranges{{2, 4}, {9, 1}}), ranges_of(&removed_));
    // Returned to the pool and kept there (below the keep limit).
    EXPECT_EQ(allocated, g_data_buffer_pool.allocated_bytes);
    EXPECT_EQ(1u, kept_buffers(3));
    EXPECT_EQ(2u, kept_buffers(1));

    // An empty range matches no node, not even the one that starts at its index 0.
    RANGE empty{0, 0};
    EXPECT_EQ(SUCCESS, buffer_list_delete(&list_, &empty, &removed_));
    EXPECT_EQ(2u, list_size(&list_));
}

TEST_F(BufferListTest, RelatedNodesAreSharedAndRangeListsFollowTheNodes)
{
    add(&list_, 0, 2);
    add(&list_, 2, 3);
    add(&list_, 7, 1);
    LIST out;
    list_init(&out);
    RANGE r{1, 2};
    EXPECT_EQ(SUCCESS, get_releate_data_buffer_from_range_data_buffer_by_range(&list_, &r, &out));
    EXPECT_EQ((Ranges{{0, 2}, {2, 3}}), ranges_of(&out));
    EXPECT_EQ(list_.sentinel.next->data, out.sentinel.next->data);  // the same node
    // Only the links of out are cleared. Its nodes still belong to list_, so dropping them with
    // their buffers here would release them twice.
    list_clear(&out);
    EXPECT_EQ(-1, get_releate_data_buffer_from_range_data_buffer_by_range(nullptr, &r, &out));
    EXPECT_EQ(-1, get_releate_data_buffer_from_range_data_buffer_by_range(&list_, nullptr, &out));

    RANGE_LIST units;
    range_list_init(&units);
    EXPECT_EQ(SUCCESS, get_range_list_from_buffer_list(&list_, &units));
    EXPECT_EQ((Ranges{{0, 5}, {7, 1}}), ranges_of(&units));
    // No node covers unit 20, so it must be all that remains once the units of the nodes are
    // erased.
    RANGE extra{20, 1};
    range_list_add_range(&units, &extra, nullptr, nullptr);
    EXPECT_EQ(SUCCESS, range_list_erase_buffer_range_list(&units, &list_));
    EXPECT_EQ((Ranges{{20, 1}}), ranges_of(&units));
    range_list_clear(&units);
}

TEST_F(BufferListTest, DroppingWithoutBuffersLeavesTheBuffersToTheirOwner)
{
    // This buffer lives on the stack and must never reach the pool, so its node has to be dropped
    // without its buffer before TearDown runs.
    char own[U];
    RANGE r{3, 1};
    ASSERT_EQ(SUCCESS, buffer_list_add(&list_, &r, own, U, U));
    EXPECT_EQ(SUCCESS, drop_buffer_list_without_buffer(&list_));
    EXPECT_EQ(0u, list_size(&list_));

    add(&list_, 0, 1);
    auto *node = static_cast<RANGE_DATA_BUFFER *>(list_.sentinel.next->data);
    // The buffer goes back to the pool but the node stays in the list with a null pointer, and
    // TearDown later drops it in that state.
    EXPECT_EQ(SUCCESS, drop_buffer_from_range_buffer(node));
    EXPECT_EQ(nullptr, node->data_ptr);
    EXPECT_EQ(1u, kept_buffers(1));
}

// ---- Data receiver ----

class DataReceiverTest : public BufferListTest {
protected:
    void SetUp() override
    {
        BufferListTest::SetUp();
        ASSERT_EQ(SUCCESS, data_receiver_init(&receiver_));
    }
    // The receiver still holds pool buffers and slab nodes, so it is released before the base
    // fixtures take those away.
    void TearDown() override
    {
        EXPECT_EQ(SUCCESS, data_receiver_unit(&receiver_));
        EXPECT_EQ(0u, range_list_size(&receiver_.received_list));
        BufferListTest::TearDown();
    }

    // Feeds the receiver one pool buffer as arriving data; the receiver is then the one to return
    // it.
    void receive(uint32_t index, uint32_t num)
    {
        char *buffer = take_units(num);
        RANGE r{index, num};
        ASSERT_EQ(SUCCESS, data_receiver_add_buffer(&receiver_, &r, buffer, num * U, num * U));
    }

    DATA_RECEIVER receiver_{};
};

TEST_F(DataReceiverTest, AddRecordsReceivedAndBufferedUnits)
{
    receive(4, 2);
    receive(0, 2);
    receive(6, 1);
    EXPECT_EQ((Ranges{{0, 2}, {4, 2}, {6, 1}}), ranges_of(&receiver_.buffer_list));
    // The buffer list keeps one node per call, while both range lists merge (4,2) and (6,1) into
    // (4,3).
    EXPECT_EQ((Ranges{{0, 2}, {4, 3}}), ranges_of(&receiver_.received_list));
    EXPECT_EQ((Ranges{{0, 2}, {4, 3}}), ranges_of(&receiver_.buffered_list));

    RANGE inside{4, 3};
    RANGE gap{1, 4};
    RANGE empty{0, 0};
    EXPECT_EQ(1, data_receiver_range_is_recv(&receiver_, &inside));
    // Units 1 and 4 have arrived but 2 and 3 have not, and a range counts as received only when
    // all its units are. An empty range does not count as received.
    EXPECT_EQ(0, data_receiver_range_is_recv(&receiver_, &gap));
    EXPECT_EQ(0, data_receiver_range_is_recv(&receiver_, &empty));
}

TEST_F(DataReceiverTest, DeleteForgetsTheWholeRangesOfTheDeletedNodes)
{
    receive(0, 2);
    receive(2, 3);
    receive(8, 2);
    // Unit 3 lies inside the node (2,3), so units 2 to 4 leave all three lists together and would
    // have to be received again.
    RANGE r{3, 1};
    EXPECT_EQ(SUCCESS, data_receiver_del_buffer(&receiver_, &r));
    EXPECT_EQ((Ranges{{0, 2}, {8, 2}}), ranges_of(&receiver_.buffer_list));
    EXPECT_EQ((Ranges{{0, 2}, {8, 2}}), ranges_of(&receiver_.received_list));
    EXPECT_EQ((Ranges{{0, 2}, {8, 2}}), ranges_of(&receiver_.buffered_list));
}

TEST_F(DataReceiverTest, CopyOutMovesEveryNodeButKeepsTheUnitsReceived)
{
    receive(0, 2);
    receive(5, 1);
    LIST out;
    list_init(&out);
    add(&out, 100, 1);
    EXPECT_EQ(SUCCESS, data_receiver_cp_buffer(&receiver_, &out));
    // The nodes go behind (100,1) despite their lower indexes: this is a plain append, unlike the
    // sorted merge of buffer_list_splice.
    EXPECT_EQ((Ranges{{100, 1}, {0, 2}, {5, 1}}), ranges_of(&out));  // appended at the end
    EXPECT_EQ(0u, list_size(&receiver_.buffer_list));
    EXPECT_EQ(0u, range_list_size(&receiver_.buffered_list));
    EXPECT_EQ((Ranges{{0, 2}, {5, 1}}), ranges_of(&receiver_.received_list));
    // The moved nodes now belong to out, so their buffers must go back from here while the pool
    // still exists.
    drop_buffer_list(&out);
}

TEST_F(DataReceiverTest, SynchronisingDropsNodesNoLongerReceived)
{
    receive(0, 2);
    receive(2, 2);
    receive(6, 1);
    RANGE forgotten{3, 1};
    // Erasing changes the received list only. The node (2,2) stays buffered until the lists are
    // synchronised, and is then dropped whole although its unit 2 is still marked received.
    EXPECT_EQ(SUCCESS, data_receiver_erase_range(&receiver_, &forgotten));
    RANGE empty{0, 0};
    EXPECT_EQ(SUCCESS, data_receiver_erase_range(&receiver_, &empty));
    EXPECT_EQ((Ranges{{0, 3}, {6, 1}}), ranges_of(&receiver_.received_list));

    uint32_t kept_before = kept_buffers(2);
    EXPECT_EQ(SUCCESS, data_receiver_syn_data_buffer(&receiver_));
    EXPECT_EQ((Ranges{{0, 2}, {6, 1}}), ranges_of(&receiver_.buffer_list));
    EXPECT_EQ((Ranges{{0, 2}, {6, 1}}), ranges_of(&receiver_.buffered_list));
    EXPECT_EQ(kept_before + 1, kept_buffers(2));  // its buffer went back
}

TEST_F(DataReceiverTest, RelatedBuffersOfTheReceiver)
{
    receive(0, 2);
    receive(4, 1);
    LIST out;
    list_init(&out);
    // Units 1 to 4 touch the first node at its last unit and the second at its only one; the
    // missing units between them do not matter.
    RANGE r{1, 4};
    EXPECT_EQ(SUCCESS, data_receiver_get_releate_data_buffer(&receiver_, &r, &out));
    EXPECT_EQ((Ranges{{0, 2}, {4, 1}}), ranges_of(&out));
    list_clear(&out);
    EXPECT_EQ(-1, data_receiver_get_releate_data_buffer(nullptr, &r, &out));
}

TEST_F(DataBufferTest, NodeSlabAndFlushSettingAreReadOnce)
{
    // The fixture created the slab: the flush threshold has its default and
    // a second creation changes nothing.
    EXPECT_EQ(128u, get_max_flush_unit_num());
    ASSERT_EQ(SUCCESS, settings_set_int_item("data_receiver.max_flush_unit_num", 64));
    EXPECT_EQ(SUCCESS, init_range_data_buffer_slab());
    EXPECT_EQ(128u, get_max_flush_unit_num());
    // The threshold is read when the slab is created, so the new value of 64 shows only after the
    // slab is destroyed and created again.
    EXPECT_EQ(SUCCESS, destroy_range_data_buffer_slab());
    EXPECT_EQ(SUCCESS, init_range_data_buffer_slab());
    EXPECT_EQ(64u, get_max_flush_unit_num());
    // Puts the threshold back to 128 and leaves a slab in place, which the node check below and
    // TearDown both need.
    ASSERT_EQ(SUCCESS, settings_set_int_item("data_receiver.max_flush_unit_num", 128));
    EXPECT_EQ(SUCCESS, destroy_range_data_buffer_slab());
    EXPECT_EQ(SUCCESS, init_range_data_buffer_slab());

    RANGE_DATA_BUFFER *node = nullptr;
    ASSERT_EQ(SUCCESS, alloc_range_data_buffer_node(&node));
    // A fresh node has an empty range and no buffer, so it can be freed alone; this test never
    // creates a pool.
    EXPECT_EQ(0u, node->range.num);
    EXPECT_EQ(nullptr, node->data_ptr);
    EXPECT_EQ(SUCCESS, free_range_data_buffer_node(node));
}

}  // namespace

}  // namespace data_buffer_tests
