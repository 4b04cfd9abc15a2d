/*
 * Checks lists of unit ranges and the conversions between units and bytes, mostly through tables
 * of small cases whose expected result is written out as half-open spans. The fixture starts
 * settings and then the range module for each test, since the module reads its unit size and slab
 * sizes from settings when it starts. Most list tests follow one path: build a list from spans,
 * run one operation, check the links and ordering, then turn the list back into spans and compare.
 * Two random tests instead mirror each change in a bit set and compare the two after each step,
 * which also exercises the start hints and output nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/range.h"
#include "common/common/settings.h"

namespace {

// A list written as half-open unit spans [start, end).
using Spans = std::vector<std::pair<uint32_t, uint32_t>>;

// Turns a half-open span into the index and count form, so R(5, 8) is index 5 with 3 units. The
// subtraction is unsigned, so end must not be below start; tests that need an odd count write
// RANGE{...} directly.
RANGE R(uint32_t start, uint32_t end)
{
    return RANGE{start, end - start};
}

// A RANGE_LIST owned by the test.
struct List {
    RANGE_LIST l;
    List() { range_list_init(&l); }
    // Builds the list through the add function itself, so spans that overlap or touch would arrive
    // merged. Failures are reported with EXPECT because a fatal gtest assertion cannot be used in
    // a constructor.
    explicit List(const Spans &spans)
    {
        range_list_init(&l);
        for (auto [s, e] : spans) {
            RANGE r = R(s, e);
            EXPECT_EQ(SUCCESS, range_list_add_range(&l, &r, nullptr, nullptr));
        }
    }
    ~List() { range_list_clear(&l); }
    // Copying is disabled because RANGE_LIST holds raw node pointers: two copies would share one
    // chain, and both destructors would clear it.
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    // Lets tests write &list wherever the functions take a RANGE_LIST pointer. The price is that &
    // no longer gives the address of the List object itself.
    RANGE_LIST *operator&() { return &l; }
};

// Reads forward links only, so a broken prev link, tail or count does not show here. That is why
// tests pair it with well_formed.
Spans spans_of(const RANGE_LIST *list)
{
    Spans out;
    for (const RANGE_NODE *n = list->head; n != nullptr; n = n->next) {
        out.emplace_back(n->range.index, n->range.index + n->range.num);
    }
    return out;
}

// Links, count, order, no empty node, at least one free unit between nodes.
::testing::AssertionResult well_formed(const RANGE_LIST *list)
{
    uint32_t count = 0;
    const RANGE_NODE *prev = nullptr;
    // prev trails n by one node, so after the loop it is the last node, or null for an empty list.
    // The tail check below relies on both outcomes.
    for (const RANGE_NODE *n = list->head; n != nullptr; prev = n, n = n->next) {
        ++count;
        if (n->prev != prev) {
            return ::testing::AssertionFailure() << "bad prev link at node " << count;
        }
        if (n->range.num == 0) {
            return ::testing::AssertionFailure() << "empty node " << count;
        }
        // The sum is widened to 64 bits so that a node reaching past the 32-bit range cannot wrap
        // to a small end and hide an overlap. The test is >= because touching nodes must have been
        // merged: [0, 5) followed by [5, 8) fails, while [0, 5) followed by [6, 8) passes.
        if (prev != nullptr && uint64_t(prev->range.index) + prev->range.num >= n->range.index) {
            return ::testing::AssertionFailure() << "node " << count << " overlaps or touches its predecessor";
        }
    }
    if (list->tail != prev) {
        return ::testing::AssertionFailure() << "tail is not the last node";
    }
    if (list->node_count != count) {
        return ::testing::AssertionFailure() << "count " << list->node_count << " for " << count << " nodes";
    }
    return ::testing::AssertionSuccess();
}

// Maps a null node to an empty Spans, so a table can express "no output node" as {} and compare it
// like any other result.
Spans span_of_node(const RANGE_NODE *n)
{
    if (n == nullptr) {
        return {};
    }
    return {{n->range.index, n->range.index + n->range.num}};
}

class RangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings must be up before the module starts, because the module takes its sizes from
        // them. TearDown stops the two in the reverse order.
        ASSERT_EQ(SUCCESS, settings_initialize());
        ASSERT_EQ(SUCCESS, init_range_module());
        // The conversion tables are computed for units of 8192 bytes, so a different size left in
        // effect stops the test here instead of producing puzzling mismatches later.
        ASSERT_EQ(8192u, get_data_unit_size());
    }
    void TearDown() override
    {
        EXPECT_EQ(SUCCESS, uninit_range_module());
        EXPECT_EQ(SUCCESS, settings_uninitialize());
    }
};

// ------------------------------------------------------------ add and delete

TEST_F(RangeTest, AddMergesOverlappingAndTouchingRanges)
{
    struct Case {
        Spans before;
        RANGE add;
        Spans after;
        Spans out;  // the output node, empty for none
    };
    // The first two rows mark the merge boundary. Adding [5, 8) to [0, 5) touches it and gives [0,
    // 8), while adding [9, 10) to [0, 8) leaves unit 8 free and so keeps two nodes. The output is
    // the node that holds the added range after merging, and an empty range changes nothing and
    // yields no node.
    const Case cases[] = {
        {{{0, 5}}, R(5, 8), {{0, 8}}, {{0, 8}}},
        {{{0, 8}}, R(9, 10), {{0, 8}, {9, 10}}, {{9, 10}}},
        {{{0, 10}}, R(2, 5), {{0, 10}}, {{0, 10}}},
        {{{0, 5}}, RANGE{3, 0}, {{0, 5}}, {}},
        {{}, RANGE{7, 0}, {}, {}},
        {{}, R(3, 4), {{3, 4}}, {{3, 4}}},
        {{{10, 20}}, R(0, 5), {{0, 5}, {10, 20}}, {{0, 5}}},
        {{{10, 20}}, R(5, 10), {{5, 20}}, {{5, 20}}},
        {{{10, 20}}, R(5, 25), {{5, 25}}, {{5, 25}}},
        {{{10, 20}}, R(5, 15), {{5, 20}}, {{5, 20}}},
        {{{10, 20}}, R(20, 21), {{10, 21}}, {{10, 21}}},
        {{{0, 2}, {4, 6}, {8, 10}}, R(1, 9), {{0, 10}}, {{0, 10}}},
        {{{0, 2}, {4, 6}, {8, 10}}, R(3, 4), {{0, 2}, {3, 6}, {8, 10}}, {{3, 6}}},
        {{{10, 20}, {30, 40}}, R(15, 29), {{10, 29}, {30, 40}}, {{10, 29}}},
        {{{10, 20}, {30, 40}}, R(15, 30), {{10, 40}}, {{10, 40}}},
        {{{10, 20}, {30, 40}}, R(22, 28), {{10, 20}, {22, 28}, {30, 40}}, {{22, 28}}},
        {{{10, 20}, {30, 40}, {50, 60}}, R(0, 100), {{0, 100}}, {{0, 100}}},
        // A range running past the last storable unit is clipped, not wrapped.
        {{{0, 5}}, RANGE{0xFFFFFFF0u, 0x20u}, {{0, 5}, {0xFFFFFFF0u, 0xFFFFFFFFu}}, {{0xFFFFFFF0u, 0xFFFFFFFFu}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        List list(c.before);
        // Rows that expect no node need a non-null starting value: if out began as null, a call
        // that forgot to write it would still pass.
        RANGE_NODE *out = reinterpret_cast<RANGE_NODE *>(&list);  // must be overwritten
        ASSERT_EQ(SUCCESS, range_list_add_range(&list, &c.add, nullptr, &out));
        EXPECT_TRUE(well_formed(&list));
        EXPECT_EQ(c.after, spans_of(&list));
        EXPECT_EQ(c.out, span_of_node(out));
    }
}

TEST_F(RangeTest, AdjacentPiecesInAnyOrderBecomeOneNode)
{
    std::vector<RANGE> pieces = {R(0, 5), R(5, 8), R(8, 10)};
    // next_permutation reaches all 3! = 6 orders only when it starts from the sorted one, and it
    // must use the same ordering as the sort.
    std::sort(pieces.begin(), pieces.end(), [](RANGE a, RANGE b) { return a.index < b.index; });
    do {
        List list;
        for (const RANGE &r : pieces) {
            ASSERT_EQ(SUCCESS, range_list_add_range(&list, &r, nullptr, nullptr));
            // Checked after each add, since an order such as [0, 5), [8, 10), [5, 8) first leaves
            // two nodes and then has to join both through the middle piece.
            ASSERT_TRUE(well_formed(&list));
        }
        EXPECT_EQ((Spans{{0, 10}}), spans_of(&list));
    } while (std::next_permutation(pieces.begin(), pieces.end(),
                                   [](RANGE a, RANGE b) { return a.index < b.index; }));
}

TEST_F(RangeTest, DeleteShortensSplitsAndErases)
{
    struct Case {
        Spans before;
        RANGE del;
        Spans after;
        Spans out;
    };
    // Deleting [5, 25) from [0, 10) and [20, 30) trims the end of the first node and the start of
    // the second, leaving [0, 5) and [25, 30). The output is a starting point for a later delete
    // further up, so it may be a node before the gap, as with [12, 18), or null. In the last row 2
    // + 0xFFFFFFFF would wrap to 1 in 32 bits, yet all units from 2 on must go.
    const Case cases[] = {
        {{{0, 20}}, R(5, 10), {{0, 5}, {10, 20}}, {{10, 20}}},
        {{{0, 20}}, R(0, 20), {}, {}},
        {{{10, 20}, {30, 40}}, R(0, 100), {}, {}},
        {{{0, 20}}, R(0, 5), {{5, 20}}, {{5, 20}}},
        {{{0, 20}}, R(15, 20), {{0, 15}}, {{0, 15}}},
        {{{0, 20}}, R(15, 30), {{0, 15}}, {}},
        {{{0, 10}, {20, 30}}, R(5, 25), {{0, 5}, {25, 30}}, {{25, 30}}},
        {{{0, 10}, {20, 30}}, R(0, 10), {{20, 30}}, {{20, 30}}},
        {{{0, 10}, {20, 30}}, R(15, 30), {{0, 10}}, {{0, 10}}},
        {{{0, 10}, {20, 30}}, R(12, 18), {{0, 10}, {20, 30}}, {{0, 10}}},
        {{{10, 20}, {30, 40}}, R(0, 5), {{10, 20}, {30, 40}}, {}},
        {{{0, 10}}, R(20, 25), {{0, 10}}, {{0, 10}}},
        {{{0, 10}}, R(10, 12), {{0, 10}}, {{0, 10}}},
        {{{0, 10}}, RANGE{5, 0}, {{0, 10}}, {}},
        {{}, R(0, 5), {}, {}},
        {{{0, 10}}, RANGE{2, 0xFFFFFFFFu}, {{0, 2}}, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        List list(c.before);
        RANGE_NODE *out = reinterpret_cast<RANGE_NODE *>(&list);
        ASSERT_EQ(SUCCESS, range_list_delete_range(&list, &c.del, nullptr, &out));
        EXPECT_TRUE(well_formed(&list));
        EXPECT_EQ(c.after, spans_of(&list));
        EXPECT_EQ(c.out, span_of_node(out));
    }
}

TEST_F(RangeTest, ListLevelHelpers)
{
    List list({{0, 4}, {10, 20}, {30, 33}, {40, 50}});
    EXPECT_EQ(4u, range_list_size(&list));
    EXPECT_EQ(4u + 10 + 3 + 10, range_list_get_total_num(&list));

    RANGE_NODE *node = nullptr;
    EXPECT_EQ(10u, range_list_get_max_node(&list, &node));
    EXPECT_EQ((Spans{{10, 20}}), span_of_node(node));  // the first of two largest

    // The lookup picks the first node whose start is at or after the given index. Index 10 finds
    // [10, 20), index 11 skips it although it lies inside, and 41 is past the last start, 40, so
    // the result is null.
    ASSERT_EQ(SUCCESS, range_list_get_lasted_node(&list, 10, &node));
    EXPECT_EQ((Spans{{10, 20}}), span_of_node(node));
    ASSERT_EQ(SUCCESS, range_list_get_lasted_node(&list, 11, &node));
    EXPECT_EQ((Spans{{30, 33}}), span_of_node(node));
    ASSERT_EQ(SUCCESS, range_list_get_lasted_node(&list, 41, &node));
    EXPECT_EQ(nullptr, node);

    ASSERT_EQ(SUCCESS, range_list_get_head_node(&list, &node));
    // The same variable is both the current node and the output, so the function has to read its
    // input before it writes the result.
    ASSERT_EQ(SUCCESS, range_list_get_next_node(&list, node, &node));
    EXPECT_EQ((Spans{{10, 20}}), span_of_node(node));
    // Removes [10, 20) from the middle, so both neighbours have to be relinked. The checks below
    // then work on [0, 4), [30, 33) and [40, 50).
    ASSERT_EQ(SUCCESS, range_list_erase(&list, node));
    EXPECT_TRUE(well_formed(&list));
    ASSERT_EQ(SUCCESS, range_list_get_tail_node(&list, &node));
    EXPECT_EQ((Spans{{40, 50}}), span_of_node(node));
    ASSERT_EQ(SUCCESS, range_list_get_next_node(&list, nullptr, &node));
    EXPECT_EQ(nullptr, node);

    // A fixed seed makes the 50 random picks repeatable. The returned number must match the node
    // chosen, whichever one that is.
    mw_srand(7);
    for (int i = 0; i < 50; ++i) {
        uint32_t num = range_list_get_rand_node(&list, &node);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(node->range.num, num);
        EXPECT_TRUE(range_list_is_include(&list, &node->range));
    }

    List copy;
    // Lies outside the source list, so it would show up in the comparison if the copy added to the
    // target instead of replacing its content.
    RANGE junk = R(100, 200);
    range_list_add_range(&copy, &junk, nullptr, nullptr);
    ASSERT_EQ(SUCCESS, range_list_cp_range_list(&list, &copy));
    EXPECT_EQ(spans_of(&list), spans_of(&copy));
    // Copying a list onto itself leaves it as it is.
    ASSERT_EQ(SUCCESS, range_list_cp_range_list(&copy, &copy));
    EXPECT_EQ(spans_of(&list), spans_of(&copy));

    List empty;
    // node still points at the last random pick here, so the null check proves that the call
    // writes its output even for an empty list.
    EXPECT_EQ(0u, range_list_get_max_node(&empty, &node));
    EXPECT_EQ(nullptr, node);
    EXPECT_EQ(0u, range_list_get_rand_node(&empty, &node));
    EXPECT_EQ(nullptr, node);
    ASSERT_EQ(SUCCESS, range_list_get_head_node(&empty, &node));
    EXPECT_EQ(nullptr, node);

    // Deleting a list from itself empties it.
    ASSERT_EQ(SUCCESS, range_list_delete_range_list(&copy, &copy));
    EXPECT_TRUE(well_formed(&copy));
    EXPECT_EQ(0u, range_list_size(&copy));

    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, range_list_init(nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, range_list_add_range(nullptr, &junk, nullptr, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, range_list_delete_range(nullptr, &junk, nullptr, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, range_list_erase(&list, nullptr));
    // This function returns a count and has no way to report an error, so a null list reads as
    // size 0.
    EXPECT_EQ(0u, range_list_size(nullptr));
}

TEST_F(RangeTest, ListRecordsComeAndGoWithTheirNodes)
{
    RANGE_LIST *list = nullptr;
    ASSERT_EQ(SUCCESS, alloc_range_list(&list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0u, list->node_count);
    EXPECT_EQ(nullptr, list->head);
    RANGE r = R(3, 9);
    ASSERT_EQ(SUCCESS, range_list_add_range(list, &r, nullptr, nullptr));
    // Its node goes back too (the sanitizer build reports a leak otherwise).
    EXPECT_EQ(SUCCESS, free_range_list(list));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, alloc_range_list(nullptr));
}

TEST_F(RangeTest, ListsWorkWithoutTheModule)
{
    // Owners may use lists before the module starts or after it stops.
    ASSERT_EQ(SUCCESS, uninit_range_module());
    List list({{0, 3}, {5, 9}});
    RANGE r = R(4, 6);
    ASSERT_EQ(SUCCESS, range_list_delete_range(&list, &r, nullptr, nullptr));
    EXPECT_EQ((Spans{{0, 3}, {6, 9}}), spans_of(&list));
    // list is destroyed when the test body ends, after this restart, so nodes obtained while the
    // module was stopped are also released with it running. The restart also gives TearDown a
    // started module to stop.
    ASSERT_EQ(SUCCESS, init_range_module());
}

// ------------------------------------------------------------ queries

TEST_F(RangeTest, QueriesAgainstOneNode)
{
    List list({{10, 20}});
    struct Case {
        RANGE r;
        int32_t head_relevant;
        int32_t relevant;
        int32_t include;
        Spans first_overlap;
    };
    // The head result has three values. It is 2 when the range's first unit is not in the list, 1
    // when it is but its node ends at or before the range's end, and 0 when the node runs on past
    // the range. Against [10, 20), [5, 15) gives 2, [12, 30) gives 1 and [12, 15) gives 0. An
    // empty range also gives 0, so 0 alone does not prove coverage.
    const Case cases[] = {
        {R(12, 15), 0, 1, 1, {{12, 15}}},
        {R(12, 20), 1, 1, 1, {{12, 20}}},
        {R(12, 30), 1, 1, 0, {{12, 20}}},
        {R(5, 15), 2, 1, 0, {{10, 15}}},
        {R(20, 25), 2, 0, 0, {}},
        {R(5, 10), 2, 0, 0, {}},
        {R(10, 20), 1, 1, 1, {{10, 20}}},
        {R(0, 40), 2, 1, 0, {{10, 20}}},
        {RANGE{12, 0}, 0, 0, 0, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        EXPECT_EQ(c.head_relevant, range_list_is_head_relevant(&list, &c.r));
        EXPECT_EQ(c.relevant, range_list_is_relevant(&list, &c.r));
        EXPECT_EQ(c.include, range_list_is_include(&list, &c.r));
        // Starts from a value no row expects, so the {0, 0} that stands for "no overlap" must
        // really have been written.
        RANGE overlap{99, 99};
        ASSERT_EQ(SUCCESS, range_list_get_first_overlap_range(&overlap, &list, &c.r));
        if (c.first_overlap.empty()) {
            EXPECT_EQ(0u, overlap.index);
            EXPECT_EQ(0u, overlap.num);
        } else {
            EXPECT_EQ(c.first_overlap[0].first, overlap.index);
            EXPECT_EQ(c.first_overlap[0].second - c.first_overlap[0].first, overlap.num);
        }
    }
    EXPECT_EQ(0, range_list_is_head_relevant(&list, nullptr));
    EXPECT_EQ(0, range_list_is_relevant(&list, nullptr));

    RANGE out{1, 1};
    // a and b share [5, 10), giving index 5 and 5 units. a ends where c begins, and since ends are
    // exclusive they share nothing.
    RANGE a = R(0, 10), b = R(5, 20), c = R(10, 12);
    relevant_range(&out, &a, &b);
    EXPECT_EQ(5u, out.index);
    EXPECT_EQ(5u, out.num);
    relevant_range(&out, &a, &c);  // touching is not sharing
    EXPECT_EQ(0u, out.index);
    EXPECT_EQ(0u, out.num);
}

TEST_F(RangeTest, ContainmentOfLists)
{
    struct Case {
        Spans list;
        Spans other;
        int32_t contained;
    };
    // The result is 1 when each unit of other is in list, so an empty other is contained even in
    // an empty list. [5, 25) fails against [0, 10) and [20, 30) because units 10 to 19 are
    // missing, although both of its ends are covered.
    const Case cases[] = {
        {{}, {}, 1},
        {{{0, 5}}, {}, 1},
        {{}, {{0, 1}}, 0},
        {{{0, 100}}, {{10, 20}, {30, 40}}, 1},
        {{{0, 100}}, {{10, 20}, {90, 101}}, 0},
        {{{10, 100}}, {{9, 20}}, 0},
        {{{0, 10}, {20, 30}}, {{2, 5}, {6, 9}, {20, 30}}, 1},
        {{{0, 10}, {20, 30}}, {{5, 25}}, 0},
        {{{0, 10}, {20, 30}}, {{12, 15}}, 0},
        {{{0, 10}, {20, 30}}, {{25, 31}}, 0},
        {{{0, 10}, {20, 30}, {40, 50}}, {{0, 10}, {45, 46}}, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        List list(cases[i].list);
        List other(cases[i].other);
        // Both variants are held to the same expected answer, so a change to one that alters its
        // result shows up here.
        EXPECT_EQ(cases[i].contained, range_list_is_contained(&list, &other));
        EXPECT_EQ(cases[i].contained, range_list_is_contained2(&list, &other));
    }
}

// ------------------------------------------------------------ set operations

TEST_F(RangeTest, AdjustAndOverlap)
{
    struct Case {
        Spans list;
        Spans other;
        Spans adjusted;  // in place; an empty other list restricts nothing
        Spans overlap;   // into a third list
    };
    // The two operations differ only when other is empty: the adjustment then leaves the list
    // whole, while the overlap is empty.
    const Case cases[] = {
        {{{0, 100}}, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},
        {{{0, 100}}, {}, {{0, 100}}, {}},
        {{}, {{0, 10}}, {}, {}},
        {{{0, 10}, {20, 30}}, {{5, 25}}, {{5, 10}, {20, 25}}, {{5, 10}, {20, 25}}},
        {{{0, 10}, {20, 30}}, {{40, 50}}, {}, {}},
        {{{0, 10}, {20, 30}}, {{10, 20}}, {}, {}},
        {{{5, 50}}, {{0, 8}, {10, 12}, {14, 16}, {48, 60}}, {{5, 8}, {10, 12}, {14, 16}, {48, 50}},
         {{5, 8}, {10, 12}, {14, 16}, {48, 50}}},
        {{{0, 4}, {6, 10}}, {{0, 10}}, {{0, 4}, {6, 10}}, {{0, 4}, {6, 10}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        List list(c.list);
        List other(c.other);
        // Filled beforehand with units outside the tables, so the overlap must replace the old
        // content of its output list.
        List out({{200, 300}});
        // The overlap has to be taken first, because the adjustment below rewrites list in place.
        ASSERT_EQ(SUCCESS, get_range_list_overlap_list(&list, &other, &out));
        EXPECT_TRUE(well_formed(&out));
        EXPECT_EQ(c.overlap, spans_of(&out));
        ASSERT_EQ(SUCCESS, range_list_adjust(&list, &other));
        EXPECT_TRUE(well_formed(&list));
        EXPECT_EQ(c.adjusted, spans_of(&list));
    }
    List l;
    EXPECT_EQ(-1, get_range_list_overlap_list(nullptr, &l, &l));
    EXPECT_EQ(-1, get_range_list_overlap_list(&l, &l, nullptr));
}

// ------------------------------------------------------------ random walk against a bit set

// The reference: one bool per unit of a small universe.
struct Oracle {
    std::vector<bool> bits;
    explicit Oracle(uint32_t n) : bits(n, false) {}
    // There is no bounds check, so the range must lie inside the universe; random_range guarantees
    // that for the random tests.
    void set(RANGE r, bool v)
    {
        for (uint32_t u = r.index; u < r.index + r.num; ++u) {
            bits[u] = v;
        }
    }
    // Rebuilds the maximal runs of set bits. A set bit after a clear one opens a run and each set
    // bit moves its end, so bits 2, 3 and 4 give {2, 5}. A well-formed list has exactly one node
    // per such run, which makes the two results directly comparable.
    Spans spans() const
    {
        Spans out;
        for (uint32_t u = 0; u < bits.size(); ++u) {
            if (bits[u] && (u == 0 || !bits[u - 1])) {
                out.emplace_back(u, u);
            }
            if (bits[u]) {
                out.back().second = u + 1;
            }
        }
        return out;
    }
    bool any(RANGE r) const
    {
        for (uint32_t u = r.index; u < r.index + r.num; ++u) {
            if (bits[u]) {
                return true;
            }
        }
        return false;
    }
    bool all(RANGE r) const
    {
        for (uint32_t u = r.index; u < r.index + r.num; ++u) {
            if (!bits[u]) {
                return false;
            }
        }
        // An empty range counts as not included, matching what range_list_is_include returns for
        // one.
        return r.num > 0;
    }
    // Gives the first clear unit at or after u, or the universe size if the run reaches the end.
    // If u itself is clear, it returns u.
    uint32_t run_end(uint32_t u) const
    {
        while (u < bits.size() && bits[u]) {
            ++u;
        }
        return u;
    }
};

class RangeRandomTest : public RangeTest {
protected:
    static constexpr uint32_t kUniverse = 120;
    // gtest builds a new fixture for each test, so each one starts from this same seed and a
    // failing step number can be reproduced.
    std::mt19937 rng{20240601};

    uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

    RANGE random_range()
    {
        uint32_t start = pick(0, kUniverse - 1);
        // About one range in four is empty, to keep that edge case in play. Otherwise the length
        // is capped so that the range ends inside the universe: a start of 110 allows at most 10
        // units.
        uint32_t num = pick(0, 3) == 0 ? 0 : pick(1, std::min<uint32_t>(25, kUniverse - start));
        return RANGE{start, num};
    }

    // A random list and the same set in a bit set.
    void random_list(RANGE_LIST *list, Oracle &oracle)
    {
        // Only the list is cleared. The oracle must come in with all bits clear, or the two would
        // describe different sets.
        range_list_clear(list);
        const uint32_t n = pick(0, 6);
        for (uint32_t i = 0; i < n; ++i) {
            RANGE r = random_range();
            range_list_add_range(list, &r, nullptr, nullptr);
            oracle.set(r, true);
        }
    }

    // A random hint allowed for a range starting at start: null, or a node
    // whose predecessors all end at least one unit before start.
    RANGE_NODE *random_hint(RANGE_LIST *list, uint32_t start)
    {
        std::vector<RANGE_NODE *> allowed{nullptr};
        for (RANGE_NODE *n = list->head; n != nullptr; n = n->next) {
            allowed.push_back(n);
            // The first node ending at or after start is the last one allowed, because the range
            // may touch or cut it. With [0, 10) and [20, 30) and a start of 10, adding [10, 12)
            // has to extend the first node; a hint at the second would skip it.
            if (n->range.index + n->range.num >= start) {
                break;
            }
        }
        return allowed[pick(0, static_cast<uint32_t>(allowed.size() - 1))];
    }
};

TEST_F(RangeRandomTest, OperationsMatchABitSet)
{
    List list;
    Oracle oracle(kUniverse);
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        // Operations 0 to 2 add a range, 3 to 5 delete one, 6 adds a list, 7 deletes a list, 8
        // restricts to a list and 9 copies. All of them act on the same list, so its state builds
        // up over the 4000 steps.
        const uint32_t op = pick(0, 9);
        if (op <= 2) {
            RANGE r = random_range();
            RANGE_NODE *out = nullptr;
            ASSERT_EQ(SUCCESS, range_list_add_range(&list, &r, random_hint(&list, r.index), &out));
            oracle.set(r, true);
            if (r.num > 0) {
                ASSERT_NE(nullptr, out);
                // Merging can make the output node larger than the added range, so the test asks
                // only that it covers the range.
                ASSERT_LE(out->range.index, r.index);
                ASSERT_GE(out->range.index + out->range.num, r.index + r.num);
            } else {
                ASSERT_EQ(nullptr, out);
            }
        } else if (op <= 5) {
            RANGE r = random_range();
            RANGE_NODE *out = nullptr;
            ASSERT_EQ(SUCCESS, range_list_delete_range(&list, &r, random_hint(&list, r.index), &out));
            oracle.set(r, false);
            // The output may start a later delete at or after the range's end.
            if (out != nullptr) {
                // Walks up to the output node, which proves it is still linked. Nodes before it
                // must end no later than the deleted range, or a later delete starting from it
                // would pass over units it should remove.
                for (RANGE_NODE *n = list.l.head; n != out; n = n->next) {
                    ASSERT_NE(nullptr, n) << "output node is not in the list";
                    ASSERT_LE(n->range.index + n->range.num, r.index + r.num);
                }
            }
        } else if (op <= 8) {
            List other;
            Oracle other_bits(kUniverse);
            random_list(&other, other_bits);
            // Saved before the operation because the overlap is a function of the old set, while
            // the restriction below changes both the list and the oracle.
            const Spans before = oracle.spans();
            switch (op) {
            case 6:
                ASSERT_EQ(SUCCESS, range_list_add_range_list(&list, &other));
                for (uint32_t u = 0; u < kUniverse; ++u) {
                    oracle.bits[u] = oracle.bits[u] || other_bits.bits[u];
                }
                break;
            case 7:
                ASSERT_EQ(SUCCESS, range_list_delete_range_list(&list, &other));
                for (uint32_t u = 0; u < kUniverse; ++u) {
                    oracle.bits[u] = oracle.bits[u] && !other_bits.bits[u];
                }
                break;
            default: {
                List both;
                ASSERT_EQ(SUCCESS, get_range_list_overlap_list(&list, &other, &both));
                ASSERT_TRUE(well_formed(&both));
                ASSERT_EQ(SUCCESS, range_list_adjust(&list, &other));
                // Mirrors the rule that an empty other list restricts nothing; without this guard
                // the oracle would be cleared while the list stayed whole.
                if (other.l.node_count > 0) {
                    for (uint32_t u = 0; u < kUniverse; ++u) {
                        oracle.bits[u] = oracle.bits[u] && other_bits.bits[u];
                    }
                }
                // The third list is the intersection even when other is empty.
                Oracle inter(kUniverse);
                for (const auto &[s, e] : before) {
                    for (uint32_t u = s; u < e; ++u) {
                        inter.bits[u] = other_bits.bits[u];
                    }
                }
                ASSERT_EQ(inter.spans(), spans_of(&both));
                break;
            }
            }
            // Runs after the change, so it compares other with the updated list. After a list was
            // added the answer must be 1.
            const int32_t contained = range_list_is_contained(&list, &other);
            ASSERT_EQ(contained, range_list_is_contained2(&list, &other));
            bool expect = true;
            for (uint32_t u = 0; u < kUniverse; ++u) {
                expect = expect && (!other_bits.bits[u] || oracle.bits[u]);
            }
            ASSERT_EQ(expect ? 1 : 0, contained);
        } else {
            List copy;
            ASSERT_EQ(SUCCESS, range_list_cp_range_list(&list, &copy));
            ASSERT_TRUE(well_formed(&copy));
            ASSERT_EQ(spans_of(&list), spans_of(&copy));
        }
        ASSERT_TRUE(well_formed(&list));
        // Checked at each step, so a divergence is reported at the operation that caused it and
        // not many steps later.
        ASSERT_EQ(oracle.spans(), spans_of(&list));

        // Queries on a random range.
        RANGE q = random_range();
        ASSERT_EQ(oracle.any(q) ? 1 : 0, range_list_is_relevant(&list, &q));
        ASSERT_EQ(oracle.all(q) ? 1 : 0, range_list_is_include(&list, &q));
        int32_t head = 0;
        if (q.num > 0) {
            // Same three values as in the single-node table: 2 for an uncovered first unit, 0 when
            // the run continues past the range, 1 when it stops at or before the range's end.
            head = !oracle.bits[q.index] ? 2 : (oracle.run_end(q.index) > q.index + q.num ? 0 : 1);
        }
        ASSERT_EQ(head, range_list_is_head_relevant(&list, &q));
        RANGE first{};
        ASSERT_EQ(SUCCESS, range_list_get_first_overlap_range(&first, &list, &q));
        RANGE expect_first{0, 0};
        for (uint32_t u = q.index; u < q.index + q.num; ++u) {
            if (oracle.bits[u]) {
                // The overlap starts at the first covered unit and stops at the end of the run or
                // of the range, whichever is nearer. For a run [10, 20) and the range [5, 15) that
                // is [10, 15).
                expect_first = R(u, std::min(oracle.run_end(u), q.index + q.num));
                break;
            }
        }
        ASSERT_EQ(expect_first.index, first.index);
        ASSERT_EQ(expect_first.num, first.num);
        uint32_t total = 0;
        for (bool b : oracle.bits) {
            total += b ? 1 : 0;
        }
        ASSERT_EQ(total, range_list_get_total_num(&list));
    }
}

TEST_F(RangeRandomTest, AscendingHintedDeletesMatchABitSet)
{
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        List list;
        Oracle oracle(kUniverse);
        for (int i = 0; i < 8; ++i) {
            RANGE r = random_range();
            range_list_add_range(&list, &r, nullptr, nullptr);
            oracle.set(r, true);
        }
        // Ascending, non-overlapping ranges, each delete starting from the
        // node the previous one gave.
        RANGE_NODE *hint = nullptr;
        uint32_t cursor = 0;
        while (cursor < kUniverse) {
            // A step of 0 makes this delete begin exactly where the last one ended, the tightest
            // position at which the previous output must still work as a hint.
            uint32_t start = cursor + pick(0, 6);
            if (start >= kUniverse) {
                break;
            }
            uint32_t end = std::min(kUniverse, start + pick(1, 12));
            RANGE r = R(start, end);
            // hint is passed by value and then overwritten through its address, so each call
            // starts from the previous output. This holds only while nothing else changes the list
            // between deletes and the ranges keep ascending.
            ASSERT_EQ(SUCCESS, range_list_delete_range(&list, &r, hint, &hint));
            oracle.set(r, false);
            ASSERT_TRUE(well_formed(&list));
            ASSERT_EQ(oracle.spans(), spans_of(&list));
            cursor = end;
        }
    }
}

// ------------------------------------------------------------ units and bytes

TEST_F(RangeTest, ConversionsWithTheDefaultUnit)
{
    // Byte counts round up to whole units: 10000 bytes fill one unit of 8192 and part of a second.
    EXPECT_EQ(2u, compute_unit_num(10000));
    EXPECT_EQ(0u, compute_unit_num(0));
    EXPECT_EQ(1u, compute_unit_num(8192));
    EXPECT_EQ(2u, compute_unit_num(8193));
    EXPECT_EQ(uint64_t(3) * 8192, get_data_pos_from_index(3));
    // The product needs more than 32 bits, so the conversion has to widen before it multiplies.
    EXPECT_EQ(uint64_t(0xFFFFFFFFu) * 8192, get_data_pos_from_index(0xFFFFFFFFu));

    RANGE r = R(1, 2);
    // Unit 1 starts at byte 8192 and the file ends at 10000, which leaves 10000 - 8192 = 1808
    // bytes.
    EXPECT_EQ(1808u, range_to_length(&r, 10000));  // short last unit
    r = R(0, 2);
    EXPECT_EQ(10000u, range_to_length(&r, 10000));
    EXPECT_EQ(16384u, range_to_length(&r, 0));  // unknown size clips nothing
    EXPECT_EQ(16384u, range_to_length(&r, 20000));
    // A range wholly past the end of the file holds no bytes.
    r = R(5, 7);
    EXPECT_EQ(0u, range_to_length(&r, 10000));
    r = R(2, 3);
    EXPECT_EQ(0u, range_to_length(&r, 16384));
    r = RANGE{0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(uint64_t(0xFFFFFFFFu) * 8192, range_to_length(&r, 0));

    struct Span {
        uint64_t pos, length, file_size;
        RANGE touched;  // pos_length_to_range
        RANGE inside;   // pos_length_to_range2
    };
    // The touched range rounds the start down and the end up, while the inside range keeps only
    // units wholly covered. Bytes 8191 and 8192 touch units 0 and 1 but fill neither. The file's
    // short last unit counts as whole once its last byte is included: with a size of 10000, length
    // 10000 gives two inside units and 9999 gives one. A position at or past the end gives {0, 0}.
    const Span spans[] = {
        {8191, 2, 100000, R(0, 2), RANGE{1, 0}},
        {8191, 0, 100000, RANGE{0, 1}, RANGE{1, 0}},
        {8192, 0, 100000, RANGE{1, 0}, RANGE{1, 0}},
        {0, 0, 100000, RANGE{0, 0}, RANGE{0, 0}},  // no unit before byte 0
        {0, 10000, 10000, R(0, 2), R(0, 2)},
        {0, 9999, 10000, R(0, 2), R(0, 1)},
        {100, 1000000, 10000, R(0, 2), R(1, 2)},
        {8192, 8192, 100000, R(1, 2), R(1, 2)},
        {10000, 5, 10000, RANGE{0, 0}, RANGE{0, 0}},
        {20000, 5, 10000, RANGE{0, 0}, RANGE{0, 0}},
        {5, 5, 0, RANGE{0, 0}, RANGE{0, 0}},
        // "Everything from pos": the end must not wrap around 2^64.
        {16384, UINT64_MAX, 40000, R(2, 5), R(2, 5)},
    };
    for (size_t i = 0; i < std::size(spans); ++i) {
        SCOPED_TRACE(i);
        const Span &s = spans[i];
        RANGE out{77, 77};
        ASSERT_EQ(SUCCESS, pos_length_to_range(&out, s.pos, s.length, s.file_size));
        EXPECT_EQ(s.touched.index, out.index);
        EXPECT_EQ(s.touched.num, out.num);
        out = RANGE{77, 77};
        ASSERT_EQ(SUCCESS, pos_length_to_range2(&out, s.pos, s.length, s.file_size));
        EXPECT_EQ(s.inside.num, out.num);
        // For an empty inside range only the count is pinned down; callers should not depend on
        // its index.
        if (s.inside.num > 0) {
            EXPECT_EQ(s.inside.index, out.index);
        }
    }
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, pos_length_to_range(nullptr, 0, 1, 2));
}

TEST_F(RangeTest, UnitSizeAndSlabSizesComeFromSettings)
{
    // The first start stored its defaults.
    int32_t v = -1;
    ASSERT_EQ(SUCCESS, settings_get_int_item("range.data_unit_size", &v));
    EXPECT_EQ(8192, v);
    v = -1;
    ASSERT_EQ(SUCCESS, settings_get_int_item("range.min_range_node_num", &v));
    EXPECT_EQ(4096, v);
    v = -1;
    ASSERT_EQ(SUCCESS, settings_get_int_item("range.min_range_list_num", &v));
    EXPECT_EQ(256, v);

    // The sizes are read when the module starts, so new settings take effect only through a stop
    // and a restart.
    ASSERT_EQ(SUCCESS, uninit_range_module());
    ASSERT_EQ(SUCCESS, settings_set_int_item("range.data_unit_size", 4096));
    ASSERT_EQ(SUCCESS, settings_set_int_item("range.min_range_node_num", 8));
    ASSERT_EQ(SUCCESS, init_range_module());
    EXPECT_EQ(4096u, get_data_unit_size());
    // With units of 4096 bytes, 10000 bytes need three, and the last one starts at 8192.
    EXPECT_EQ(3u, compute_unit_num(10000));
    RANGE r = R(2, 3);
    EXPECT_EQ(10000u - 8192u, range_to_length(&r, 10000));
    // More nodes than the slab preallocates.
    List list;
    for (uint32_t i = 0; i < 100; ++i) {
        // Single units at even positions leave one free unit between neighbours, so nothing merges
        // and 100 separate nodes are needed against a configured minimum of 8.
        RANGE one{i * 2, 1};
        // The tail is a valid hint because it ends one unit before the new range starts. On the
        // first pass it is null, which is allowed as well.
        ASSERT_EQ(SUCCESS, range_list_add_range(&list, &one, list.l.tail, nullptr));
    }
    EXPECT_EQ(100u, range_list_size(&list));
    EXPECT_TRUE(well_formed(&list));

    // A unit size below 1 is refused and the current size kept.
    range_list_clear(&list);
    ASSERT_EQ(SUCCESS, uninit_range_module());
    ASSERT_EQ(SUCCESS, settings_set_int_item("range.data_unit_size", 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, init_range_module());
    EXPECT_EQ(4096u, get_data_unit_size());
    // Stopping must succeed even though the start just before was refused. TearDown depends on
    // this too, since the test ends after another refused start.
    ASSERT_EQ(SUCCESS, uninit_range_module());
    ASSERT_EQ(SUCCESS, settings_set_int_item("range.data_unit_size", 8192));
    ASSERT_EQ(SUCCESS, settings_set_int_item("range.min_range_node_num", -1));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, init_range_module());
    // The start fails because of the node count, yet the new unit size is already in effect, so a
    // refused start can still change the unit size.
    EXPECT_EQ(8192u, get_data_unit_size());
}

} // namespace
