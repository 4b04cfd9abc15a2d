/*
 * Checks a circular doubly linked list whose sentinel is embedded in each LIST, both with small
 * fixed cases and with a long random run against std::list. Integers travel through the list's
 * void pointers by way of tag and untag. A test usually fills its lists with make, changes them
 * through the list_ functions and hands them to contents, which walks the ring and reports broken
 * links as well as returning the elements. The node allocator is shared by the whole process, so
 * the fixture creates it before each test and removes it afterwards. Tests that take nodes
 * therefore clear their lists before they end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <list>
#include <random>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/tests/test_helpers.h"

namespace {

using common_test::tag;
using common_test::untag;

class ListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, list_alloctor_init()); }
    void TearDown() override { EXPECT_EQ(0, list_alloctor_uninit()); }
};

// Walks the ring both ways, checking every back link, that both ends link to
// this list's sentinel, and that the count matches; returns the elements.
std::vector<intptr_t> contents(const LIST &list)
{
    std::vector<intptr_t> out;
    const LIST_NODE *s = &list.sentinel;
    const LIST_NODE *prev = s;
    // An empty list skips the loop with prev still at the sentinel, so the check of s->prev below
    // then demands that the sentinel links to itself.
    for (const LIST_NODE *n = s->next; n != s; n = n->next) {
        EXPECT_EQ(prev, n->prev) << "broken back link at position " << out.size();
        out.push_back(untag(n->data));
        prev = n;
        // With count 3 the walk stops at the fifth element, so a ring that is too long still fails
        // the comparison of size and count below.
        if (out.size() > list.count + 1)
            break;  // a corrupted ring must not loop forever
    }
    EXPECT_EQ(prev, s->prev) << "sentinel's prev is not the last node";
    EXPECT_EQ(nullptr, s->data);
    EXPECT_EQ(out.size(), list.count);
    return out;
}

// Initialises without clearing, so pass only a list that holds no nodes. Returns the values so
// that callers can keep them as the expected contents.
std::vector<intptr_t> make(LIST &list, const std::vector<intptr_t> &values)
{
    list_init(&list);
    for (intptr_t v : values)
        EXPECT_EQ(0, list_push(&list, tag(v)));
    return values;
}

TEST_F(ListTest, EmptyListEdgeCases)
{
    LIST list;
    ASSERT_EQ(0, list_init(&list));
    EXPECT_EQ(&list.sentinel, list.sentinel.next);
    EXPECT_EQ(&list.sentinel, list.sentinel.prev);
    EXPECT_EQ(0u, list_size(&list));
    EXPECT_EQ(0u, list_size(nullptr));

    // Starts out non-null so that the check proves list_pop wrote nullptr; the return code is 0
    // for an empty list too and cannot tell the two cases apart.
    void *out = tag(99);
    EXPECT_EQ(0, list_pop(&list, &out));
    EXPECT_EQ(nullptr, out);

    // With one element present, the refused erase of the sentinel can be shown to leave the ring
    // intact.
    ASSERT_EQ(0, list_push(&list, tag(1)));
    EXPECT_EQ(MW_ERR_INVALID_POSITION, list_erase(&list, &list.sentinel));
    EXPECT_EQ((std::vector<intptr_t>{1}), contents(list));
    EXPECT_EQ(0, list_clear(&list));
}

TEST_F(ListTest, NullArgumentsAreRefused)
{
    LIST list;
    list_init(&list);
    void *out = nullptr;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, list_init(nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, list_push(nullptr, tag(1)));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, list_insert(&list, tag(1), nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, list_pop(&list, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, list_pop(nullptr, &out));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, list_erase(&list, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, list_swap(&list, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, list_cat_and_clear(nullptr, &list));
    // None of the refused calls above may have added a node.
    EXPECT_EQ(0u, list_size(&list));
}

TEST_F(ListTest, KeptNodesStayValidForInsertAndErase)
{
    LIST list;
    make(list, {1, 2, 3});
    LIST_NODE *second = list.sentinel.next->next;
    ASSERT_EQ(2, untag(second->data));

    // Insertion goes before the given node: 10 lands before 2, then 0 before the first element.
    // The pointer in second must survive both, as it is erased next.
    ASSERT_EQ(0, list_insert(&list, tag(10), second));
    ASSERT_EQ(0, list_insert(&list, tag(0), list.sentinel.next));
    EXPECT_EQ((std::vector<intptr_t>{0, 1, 10, 2, 3}), contents(list));

    ASSERT_EQ(0, list_erase(&list, second));
    EXPECT_EQ((std::vector<intptr_t>{0, 1, 10, 3}), contents(list));

    void *out = nullptr;
    ASSERT_EQ(0, list_pop(&list, &out));
    EXPECT_EQ(0, untag(out));
    ASSERT_EQ(0, list_clear(&list));
    EXPECT_EQ(std::vector<intptr_t>{}, contents(list));
    // A cleared list is reusable.
    ASSERT_EQ(0, list_push(&list, tag(7)));
    EXPECT_EQ((std::vector<intptr_t>{7}), contents(list));
    list_clear(&list);
}

struct TwoListCase {
    std::vector<intptr_t> a;
    std::vector<intptr_t> b;
};

class ListPairTest : public ListTest, public ::testing::WithParamInterface<TwoListCase> {};

TEST_P(ListPairTest, SwapExchangesContentsAndRelinksEnds)
{
    LIST a, b;
    auto va = make(a, GetParam().a);
    auto vb = make(b, GetParam().b);
    // The end nodes point at the sentinel inside their own LIST, so a swap has to redirect them to
    // the other one; an emptied side must link to itself. The walk in contents fails if either is
    // left out.
    ASSERT_EQ(0, list_swap(&a, &b));
    EXPECT_EQ(vb, contents(a));
    EXPECT_EQ(va, contents(b));
    // The lists still work as lists afterwards.
    list_push(&a, tag(100));
    list_push(&b, tag(200));
    vb.push_back(100);
    va.push_back(200);
    EXPECT_EQ(vb, contents(a));
    EXPECT_EQ(va, contents(b));
    list_clear(&a);
    list_clear(&b);
}

TEST_P(ListPairTest, CatAndClearMovesNodesInOrder)
{
    LIST dst, src;
    auto vd = make(dst, GetParam().a);
    auto vs = make(src, GetParam().b);
    // Addresses are collected before the move, because afterwards src no longer leads to these
    // nodes.
    std::vector<LIST_NODE *> src_nodes;
    for (LIST_NODE *n = src.sentinel.next; n != &src.sentinel; n = n->next)
        src_nodes.push_back(n);

    ASSERT_EQ(0, list_cat_and_clear(&dst, &src));
    vd.insert(vd.end(), vs.begin(), vs.end());
    EXPECT_EQ(vd, contents(dst));
    EXPECT_EQ(std::vector<intptr_t>{}, contents(src));
    EXPECT_EQ(&src.sentinel, src.sentinel.next);

    // The moved nodes are the same memory: kept pointers now erase from dst.
    for (LIST_NODE *n : src_nodes)
        EXPECT_EQ(0, list_erase(&dst, n));
    EXPECT_EQ(GetParam().a, contents(dst));
    list_clear(&dst);
}

// Covers both sides empty, either side empty, single nodes, where first and last are the same, and
// unequal lengths.
INSTANTIATE_TEST_SUITE_P(Shapes, ListPairTest,
                         ::testing::Values(TwoListCase{{}, {}}, TwoListCase{{1, 2, 3}, {}},
                                           TwoListCase{{}, {4, 5}}, TwoListCase{{1}, {4}},
                                           TwoListCase{{1, 2, 3}, {4, 5}}));

TEST_F(ListTest, SwapWithItselfChangesNothing)
{
    LIST a;
    auto va = make(a, {1, 2});
    EXPECT_EQ(0, list_swap(&a, &a));
    EXPECT_EQ(0, list_cat_and_clear(&a, &a));
    EXPECT_EQ(va, contents(a));
    list_clear(&a);
}

// Random inserts, erases and pops against std::list, checking the whole ring
// after every step.
TEST_F(ListTest, RandomOperationsMatchStdList)
{
    // The fixed seed makes a failing step number reproducible.
    std::mt19937 rng(12345);
    LIST list;
    list_init(&list);
    std::list<intptr_t> oracle;
    std::vector<LIST_NODE *> nodes;  // parallel to oracle order
    intptr_t next_value = 1;

    for (int step = 0; step < 4000; ++step) {
        // Of ten values, 0 to 3 insert, 4 and 5 push, 6 and 7 erase, 8 and 9 pop. Additions
        // outweigh removals, so the list tends to grow. An empty list is sent to the insert
        // branch, which keeps the modulus in the erase branch from being zero.
        const int op = static_cast<int>(rng() % 10);
        if (op < 4 || nodes.empty()) {
            // insert before a random position (or the sentinel)
            size_t pos = rng() % (nodes.size() + 1);
            LIST_NODE *before = pos == nodes.size() ? &list.sentinel : nodes[pos];
            ASSERT_EQ(0, list_insert(&list, tag(next_value), before));
            oracle.insert(std::next(oracle.begin(), static_cast<long>(pos)), next_value);
            // list_insert does not hand back the new node; it is found as the predecessor of the
            // node it was put before.
            nodes.insert(nodes.begin() + static_cast<long>(pos), before->prev);
            ++next_value;
        } else if (op < 6) {
            ASSERT_EQ(0, list_push(&list, tag(next_value)));
            oracle.push_back(next_value++);
            nodes.push_back(list.sentinel.prev);
        } else if (op < 8) {
            size_t pos = rng() % nodes.size();
            ASSERT_EQ(0, list_erase(&list, nodes[pos]));
            oracle.erase(std::next(oracle.begin(), static_cast<long>(pos)));
            nodes.erase(nodes.begin() + static_cast<long>(pos));
        } else {
            void *out = nullptr;
            ASSERT_EQ(0, list_pop(&list, &out));
            ASSERT_EQ(oracle.front(), untag(out));
            oracle.pop_front();
            nodes.erase(nodes.begin());
        }
        ASSERT_EQ(std::vector<intptr_t>(oracle.begin(), oracle.end()), contents(list)) << "step " << step;
    }
    list_clear(&list);
}

// Nodes taken before the slab exists come from the general pool and are
// given back correctly once the slab is there.
TEST_F(ListTest, NodesTakenBeforeSlabCreationAreReturned)
{
    // The fixture has already created the slab, so it is removed first. Creating it again below
    // also gives TearDown something to remove.
    ASSERT_EQ(0, list_alloctor_uninit());
    LIST list;
    make(list, {1, 2, 3});
    ASSERT_EQ(0, list_alloctor_init());
    // This node is taken with the slab present, so the clear has to give back nodes of both
    // origins in one pass.
    list_push(&list, tag(4));
    EXPECT_EQ((std::vector<intptr_t>{1, 2, 3, 4}), contents(list));
    EXPECT_EQ(0, list_clear(&list));
}

} // namespace
