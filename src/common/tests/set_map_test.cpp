#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/map.h"
#include "common/common/set.h"
#include "common/tests/test_helpers.h"

namespace {

using common_test::tag;
using common_test::untag;

int32_t ascending(void *a, void *b)
{
    intptr_t x = untag(a), y = untag(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t descending(void *a, void *b) { return ascending(b, a); }

// Orders by value modulo 1000, so distinct pointers can compare equal.
int32_t modulo_1000(void *a, void *b) { return ascending(tag(untag(a) % 1000), tag(untag(b) % 1000)); }

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, set_alloctor_init());
        ASSERT_EQ(0, map_alloctor_init());
    }
    void TearDown() override
    {
        EXPECT_EQ(0, map_alloctor_uninit());
        EXPECT_EQ(0, set_alloctor_uninit());
    }
};

// Checks every red-black and header invariant below `node`; returns the
// black height, or -1 after reporting a failure.
int check_subtree(SET &set, SET_NODE *node, SET_NODE *parent, uint32_t &count)
{
    SET_NODE *nil = &set.header;
    if (node == nil)
        return 1;
    ++count;
    if (node->parent != parent) {
        ADD_FAILURE() << "bad parent link";
        return -1;
    }
    if (node->colour != SET_NODE_RED && node->colour != SET_NODE_BLACK) {
        ADD_FAILURE() << "bad colour";
        return -1;
    }
    if (node->colour == SET_NODE_RED &&
        ((node->left != nil && node->left->colour == SET_NODE_RED) ||
         (node->right != nil && node->right->colour == SET_NODE_RED))) {
        ADD_FAILURE() << "red node with a red child";
        return -1;
    }
    if (node->left != nil && set.compare(node->left->data, node->data) >= 0) {
        ADD_FAILURE() << "left child not smaller";
        return -1;
    }
    if (node->right != nil && set.compare(node->right->data, node->data) <= 0) {
        ADD_FAILURE() << "right child not larger";
        return -1;
    }
    int lh = check_subtree(set, node->left, node, count);
    int rh = check_subtree(set, node->right, node, count);
    if (lh < 0 || rh < 0)
        return -1;
    if (lh != rh) {
        ADD_FAILURE() << "unequal black heights";
        return -1;
    }
    return lh + (node->colour == SET_NODE_BLACK ? 1 : 0);
}

// Validates the tree and the header, and returns the in-order elements.
std::vector<intptr_t> check_set(SET &set)
{
    SET_NODE *nil = &set.header;
    EXPECT_EQ(SET_NODE_BLACK, nil->colour);
    EXPECT_EQ(nullptr, nil->data);
    SET_NODE *root = nil->parent;
    uint32_t count = 0;
    if (root == nil) {
        EXPECT_EQ(nil, nil->left);
        EXPECT_EQ(nil, nil->right);
    } else {
        EXPECT_EQ(SET_NODE_BLACK, root->colour);
        EXPECT_GE(check_subtree(set, root, nil, count), 1);
        SET_NODE *min = root;
        while (min->left != nil)
            min = min->left;
        SET_NODE *max = root;
        while (max->right != nil)
            max = max->right;
        EXPECT_EQ(min, nil->left) << "header's left is not the leftmost node";
        EXPECT_EQ(max, nil->right) << "header's right is not the rightmost node";
    }
    EXPECT_EQ(count, set.count);

    std::vector<intptr_t> out;
    for (SET_ITERATOR it = nil->left; it != nil && out.size() <= count; it = successor(&set, it))
        out.push_back(untag(it->data));
    return out;
}

std::vector<intptr_t> keys_of(MAP &map)
{
    std::vector<intptr_t> out;
    for (MAP_ITERATOR it = map.set.header.left; it != &map.set.header; it = successor(&map, it))
        out.push_back(untag(static_cast<PAIR *>(it->data)->key));
    return out;
}

TEST_F(ContainerTest, EmptySetIterationAndErrors)
{
    SET set;
    ASSERT_EQ(0, set_init(&set, ascending));
    EXPECT_EQ(0u, set_size(&set));
    EXPECT_EQ(&set.header, set.header.left);  // begin == end
    EXPECT_EQ(&set.header, successor(&set, &set.header));
    EXPECT_EQ(MW_ERR_INVALID_POSITION, set_erase_iterator(&set, &set.header));
    EXPECT_EQ(MW_ERR_ELEMENT_NOT_FOUND, set_erase_node(&set, tag(1)));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_init(&set, nullptr));

    SET_ITERATOR it = nullptr;
    EXPECT_EQ(0, set_find_iterator(&set, tag(1), &it));
    EXPECT_EQ(&set.header, it);
    void *found = tag(5);
    EXPECT_EQ(0, set_find_node(&set, tag(1), &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(std::vector<intptr_t>{}, check_set(set));
}

TEST_F(ContainerTest, DuplicateInsertIsRefusedAndChangesNothing)
{
    SET set;
    set_init(&set, modulo_1000);
    for (intptr_t v : {5, 3, 8, 1})
        ASSERT_EQ(0, set_insert_node(&set, tag(v)));
    // 1003 compares equal to 3 but is a different element.
    EXPECT_EQ(MW_ERR_ELEMENT_EXISTS, set_insert_node(&set, tag(1003)));
    EXPECT_EQ(4u, set_size(&set));
    void *found = nullptr;
    set_find_node(&set, tag(1003), &found);
    EXPECT_EQ(3, untag(found));  // the stored element, not the probe
    EXPECT_EQ((std::vector<intptr_t>{1, 3, 5, 8}), check_set(set));
    set_clear(&set);
}

TEST_F(ContainerTest, SuccessorOfRightmostIsEnd)
{
    SET set;
    set_init(&set, ascending);
    for (intptr_t v : {2, 1})
        set_insert_node(&set, tag(v));
    SET_ITERATOR last = set.header.right;
    ASSERT_EQ(2, untag(last->data));
    EXPECT_EQ(&set.header, successor(&set, last));

    // A single node is both leftmost and rightmost, and the root.
    set_erase_node(&set, tag(1));
    EXPECT_EQ(set.header.left, set.header.right);
    EXPECT_EQ(&set.header, successor(&set, set.header.left));
    set_clear(&set);
}

TEST_F(ContainerTest, SortedAndReverseInsertsStayBalanced)
{
    for (data_comparator cmp : {ascending, descending}) {
        SET set;
        set_init(&set, cmp);
        for (intptr_t v = 1; v <= 1000; ++v)
            ASSERT_EQ(0, set_insert_node(&set, tag(v)));
        auto values = check_set(set);
        ASSERT_EQ(1000u, values.size());
        EXPECT_EQ(cmp == ascending ? 1 : 1000, values.front());
        // Height of a red-black tree of 1000 nodes is at most 2 log2(1001) < 20.
        int depth = 0;
        for (SET_NODE *n = set.header.left; n != &set.header; n = n->parent)
            ++depth;
        EXPECT_LE(depth, 20);
        set_clear(&set);
        EXPECT_EQ(std::vector<intptr_t>{}, check_set(set));
    }
}

TEST_F(ContainerTest, IteratorsOfOtherElementsSurviveErasure)
{
    SET set;
    set_init(&set, ascending);
    std::map<intptr_t, SET_ITERATOR> saved;
    for (intptr_t v = 0; v < 300; ++v) {
        set_insert_node(&set, tag(v));
        SET_ITERATOR it = nullptr;
        set_find_iterator(&set, tag(v), &it);
        saved[v] = it;
    }
    // Erase the root repeatedly (always a node with two children while the
    // tree is large) and then random others.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        intptr_t victim;
        if (i < 50) {
            victim = untag(set.header.parent->data);
        } else {
            auto pick = saved.begin();
            std::advance(pick, static_cast<long>(rng() % saved.size()));
            victim = pick->first;
        }
        ASSERT_EQ(0, set_erase_iterator(&set, saved[victim]));
        saved.erase(victim);
        for (auto &[value, it] : saved)
            ASSERT_EQ(value, untag(it->data)) << "iterator moved after erasing " << victim;
    }
    EXPECT_EQ(saved.size(), check_set(set).size());
    set_clear(&set);
}

TEST_F(ContainerTest, EraseWhileIteratingWithSuccessorTakenFirst)
{
    SET set;
    set_init(&set, ascending);
    for (intptr_t v = 0; v < 100; ++v)
        set_insert_node(&set, tag(v));
    for (SET_ITERATOR it = set.header.left; it != &set.header;) {
        SET_ITERATOR next = successor(&set, it);
        if (untag(it->data) % 3 != 0) {
            ASSERT_EQ(0, set_erase_iterator(&set, it));
        }
        it = next;
    }
    auto values = check_set(set);
    ASSERT_EQ(34u, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(static_cast<intptr_t>(3 * i), values[i]);
    set_clear(&set);
}

// Random inserts, finds and erases against std::set, validating the whole
// tree after every change.
TEST_F(ContainerTest, SetRandomOperationsMatchStdSet)
{
    std::mt19937 rng(2024);
    SET set;
    set_init(&set, ascending);
    std::set<intptr_t> oracle;
    for (int step = 0; step < 6000; ++step) {
        intptr_t v = static_cast<intptr_t>(rng() % 400);
        switch (rng() % 4) {
        case 0:
        case 1: {
            int32_t rc = set_insert_node(&set, tag(v));
            ASSERT_EQ(oracle.insert(v).second ? 0 : MW_ERR_ELEMENT_EXISTS, rc);
            break;
        }
        case 2: {
            int32_t rc = set_erase_node(&set, tag(v));
            ASSERT_EQ(oracle.erase(v) ? 0 : MW_ERR_ELEMENT_NOT_FOUND, rc);
            break;
        }
        default: {
            SET_ITERATOR it = nullptr;
            ASSERT_EQ(0, set_find_iterator(&set, tag(v), &it));
            if (oracle.count(v)) {
                ASSERT_NE(&set.header, it);
                ASSERT_EQ(v, untag(it->data));
                ASSERT_EQ(0, set_erase_iterator(&set, it));
                oracle.erase(v);
            } else {
                ASSERT_EQ(&set.header, it);
            }
        }
        }
        ASSERT_EQ(std::vector<intptr_t>(oracle.begin(), oracle.end()), check_set(set))
            << "step " << step;
    }
    set_clear(&set);
}

TEST_F(ContainerTest, MapStoresItsOwnPairCopy)
{
    MAP map;
    ASSERT_EQ(0, map_init(&map, ascending));
    {
        PAIR local{tag(2), tag(200)};
        ASSERT_EQ(0, map_insert_node(&map, &local));
        local.key = tag(1);
        local.value = tag(100);
        ASSERT_EQ(0, map_insert_node(&map, &local));
    }
    EXPECT_EQ(2u, map_size(&map));
    void *value = nullptr;
    ASSERT_EQ(0, map_find_node(&map, tag(2), &value));
    EXPECT_EQ(200, untag(value));

    MAP_ITERATOR it = nullptr;
    ASSERT_EQ(0, map_find_iterator(&map, tag(1), &it));
    ASSERT_NE(&map.set.header, it);
    EXPECT_EQ(100, untag(static_cast<PAIR *>(it->data)->value));
    EXPECT_EQ((std::vector<intptr_t>{1, 2}), keys_of(map));
    map_clear(&map);
}

TEST_F(ContainerTest, MapDuplicateKeyKeepsStoredValue)
{
    MAP map;
    map_init(&map, ascending);
    PAIR p{tag(7), tag(70)};
    ASSERT_EQ(0, map_insert_node(&map, &p));
    p.value = tag(71);
    EXPECT_EQ(MW_ERR_ELEMENT_EXISTS, map_insert_node(&map, &p));
    EXPECT_EQ(1u, map_size(&map));
    void *value = nullptr;
    map_find_node(&map, tag(7), &value);
    EXPECT_EQ(70, untag(value));
    map_clear(&map);
}

TEST_F(ContainerTest, MapErrorsAndAbsentKeys)
{
    MAP map;
    map_init(&map, ascending);
    void *value = tag(1);
    EXPECT_EQ(0, map_find_node(&map, tag(3), &value));
    EXPECT_EQ(nullptr, value);
    MAP_ITERATOR it = nullptr;
    EXPECT_EQ(0, map_find_iterator(&map, tag(3), &it));
    EXPECT_EQ(&map.set.header, it);
    EXPECT_EQ(MW_ERR_ELEMENT_NOT_FOUND, map_erase_node(&map, tag(3)));
    EXPECT_EQ(MW_ERR_INVALID_POSITION, map_erase_iterator(&map, &map.set.header));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, map_init(&map, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, map_insert_node(&map, nullptr));

    MAP never_initialised{};
    PAIR p{tag(1), tag(2)};
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, map_insert_node(&never_initialised, &p));
}

TEST_F(ContainerTest, MapRandomOperationsMatchStdMap)
{
    std::mt19937 rng(99);
    MAP map;
    map_init(&map, descending);
    std::map<intptr_t, intptr_t, std::greater<>> oracle;
    for (int step = 0; step < 4000; ++step) {
        intptr_t k = static_cast<intptr_t>(rng() % 300);
        switch (rng() % 3) {
        case 0: {
            PAIR p{tag(k), tag(step)};
            int32_t rc = map_insert_node(&map, &p);
            ASSERT_EQ(oracle.emplace(k, step).second ? 0 : MW_ERR_ELEMENT_EXISTS, rc);
            break;
        }
        case 1: {
            int32_t rc = map_erase_node(&map, tag(k));
            ASSERT_EQ(oracle.erase(k) ? 0 : MW_ERR_ELEMENT_NOT_FOUND, rc);
            break;
        }
        default: {
            void *value = nullptr;
            ASSERT_EQ(0, map_find_node(&map, tag(k), &value));
            auto found = oracle.find(k);
            ASSERT_EQ(found == oracle.end() ? 0 : found->second, untag(value));
        }
        }
        ASSERT_EQ(oracle.size(), map_size(&map));
    }
    std::vector<intptr_t> expected;
    for (auto &kv : oracle)
        expected.push_back(kv.first);
    EXPECT_EQ(expected, keys_of(map));
    check_set(map.set);
    map_clear(&map);
    EXPECT_EQ(0u, map_size(&map));
    EXPECT_EQ(&map.set.header, map.set.header.left);
}

// Two maps with opposite orders, driven from two threads at once: each
// comparing operation must run with its own map's key comparator.
TEST_F(ContainerTest, MapsOnDifferentThreadsUseTheirOwnComparator)
{
    MAP up, down;
    map_init(&up, ascending);
    map_init(&down, descending);
    std::atomic<int> failures{0};

    auto work = [&failures](MAP *map) {
        for (int round = 0; round < 3; ++round) {
            for (intptr_t k = 0; k < 500; ++k) {
                PAIR p{tag(k), tag(k + 1)};
                if (map_insert_node(map, &p) != 0)
                    ++failures;
            }
            for (intptr_t k = 0; k < 500; ++k) {
                void *v = nullptr;
                map_find_node(map, tag(k), &v);
                if (untag(v) != k + 1)
                    ++failures;
            }
            for (intptr_t k = 0; k < 500; ++k)
                if (map_erase_node(map, tag(k)) != 0)
                    ++failures;
        }
    };
    std::thread a(work, &up);
    std::thread b(work, &down);
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, map_size(&up));
    EXPECT_EQ(0u, map_size(&down));
}

} // namespace
