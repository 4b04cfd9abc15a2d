#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/queue.h"
#include "common/tests/test_helpers.h"

namespace {

using common_test::tag;
using common_test::untag;

// Consumer loops of the threaded tests give up after this long, so a lost
// element fails the test instead of hanging it. Generous: yield-spinning
// threads on a machine loaded by parallel test runs can crawl.
constexpr auto kConsumerDeadline = std::chrono::seconds(240);

int32_t k_of(const QUEUE &q) { return static_cast<int16_t>(static_cast<uint16_t>(q.pushes - q.pops)); }
int32_t n_of(const QUEUE &q)
{
    return static_cast<int16_t>(static_cast<uint16_t>(q.nodes_added - q.nodes_removed));
}
int32_t t_of(const QUEUE &q)
{
    return static_cast<int16_t>(static_cast<uint16_t>(q.capacity_upper - q.capacity_lower));
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, queue_alloctor_init()); }
    void TearDown() override { EXPECT_EQ(0, queue_alloctor_uninit()); }
};

// Walks the ring: it must hold N + 2 nodes, with the tail k + 1 steps after
// the head; returns the queued elements, oldest first.
std::vector<intptr_t> check_ring(const QUEUE &q)
{
    const int32_t k = k_of(q), n = n_of(q);
    EXPECT_GE(k, 0);
    EXPECT_LE(k, n);
    std::vector<intptr_t> out;
    int32_t nodes = 1;
    int32_t tail_at = -1;
    for (QUEUE_NODE *node = q.head->next; node != q.head && nodes <= n + 2; node = node->next) {
        if (node == q.tail)
            tail_at = nodes;
        if (nodes >= 2 && nodes <= k + 1)
            out.push_back(untag(node->data));
        ++nodes;
    }
    EXPECT_EQ(n + 2, nodes) << "ring size";
    EXPECT_EQ(k + 1, tail_at) << "tail position";
    return out;
}

TEST_F(QueueTest, FreshQueueHasNoSpareSlot)
{
    QUEUE q;
    ASSERT_EQ(0, queue_init(&q, 0));
    EXPECT_EQ(2, t_of(q));
    EXPECT_EQ(0, n_of(q));
    EXPECT_EQ(MW_ERR_QUEUE_FULL, queue_push_without_alloc(&q, tag(1)));
    EXPECT_EQ(0, k_of(q));

    ASSERT_EQ(0, queue_push(&q, tag(1)));  // allocates
    EXPECT_EQ(1, n_of(q));
    EXPECT_EQ((std::vector<intptr_t>{1}), check_ring(q));
    void *out = nullptr;
    ASSERT_EQ(0, queue_pop(&q, &out));
    EXPECT_EQ(1, untag(out));
    ASSERT_EQ(0, queue_pop(&q, &out));  // empty: null and success
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, queue_uninit(&q));
    EXPECT_EQ(0, queue_uninit(&q));  // a second uninit is harmless
}

TEST_F(QueueTest, ReservedSlotsBoundPushWithoutAlloc)
{
    QUEUE q;
    queue_init(&q, 16);
    ASSERT_EQ(0, queue_reserved(&q, 16));
    EXPECT_EQ(16, n_of(q));
    EXPECT_EQ(16, t_of(q));
    for (intptr_t i = 1; i <= 16; ++i)
        ASSERT_EQ(0, queue_push_without_alloc(&q, tag(i)));
    EXPECT_EQ(MW_ERR_QUEUE_FULL, queue_push_without_alloc(&q, tag(17)));
    EXPECT_EQ(16, k_of(q));
    EXPECT_EQ(16, n_of(q));

    std::vector<intptr_t> expected;
    for (intptr_t i = 1; i <= 16; ++i)
        expected.push_back(i);
    EXPECT_EQ(expected, check_ring(q));

    // Popping without dealloc keeps every slot: the ring is reusable.
    for (intptr_t i = 1; i <= 16; ++i) {
        void *out = nullptr;
        ASSERT_EQ(0, queue_pop_without_dealloc(&q, &out));
        ASSERT_EQ(i, untag(out));
    }
    EXPECT_EQ(16, n_of(q));
    EXPECT_EQ(0, queue_push_without_alloc(&q, tag(99)));
    EXPECT_EQ((std::vector<intptr_t>{99}), check_ring(q));
    queue_uninit(&q);
}

TEST_F(QueueTest, PopFreesSlotsOnlyAboveTarget)
{
    QUEUE q;
    queue_init(&q, 4);
    for (intptr_t i = 0; i < 10; ++i)
        queue_push(&q, tag(i));
    EXPECT_EQ(10, n_of(q));
    void *out = nullptr;
    for (intptr_t i = 0; i < 10; ++i) {
        ASSERT_EQ(0, queue_pop(&q, &out));
        ASSERT_EQ(i, untag(out));
        check_ring(q);
    }
    // Pops free a slot while k > T or N > T, so the ring settles at T.
    EXPECT_EQ(4, n_of(q));
    EXPECT_EQ(0, k_of(q));
    queue_uninit(&q);
}

TEST_F(QueueTest, TailPointerIsTheNewestElementsSlot)
{
    QUEUE q;
    queue_init(&q, 2);
    queue_push(&q, tag(1));
    queue_push(&q, tag(2));
    QUEUE_NODE *slot = nullptr;
    ASSERT_EQ(0, queue_get_tail_ptr(&q, &slot));
    EXPECT_EQ(2, untag(slot->data));
    // Its owner may overwrite the queued element in place.
    slot->data = tag(20);
    void *out = nullptr;
    queue_pop(&q, &out);
    queue_pop(&q, &out);
    EXPECT_EQ(20, untag(out));
    queue_uninit(&q);
}

// The 16-bit counters must not wrap into a negative count: the queue holds
// at most 32767 elements.
TEST_F(QueueTest, PushRefusesBeyondMaximumCount)
{
    QUEUE q;
    queue_init(&q, 2);
    for (intptr_t i = 0; i < QUEUE_MAX_ELEMENTS; ++i)
        ASSERT_EQ(0, queue_push(&q, tag(i))) << i;
    EXPECT_EQ(MW_ERR_QUEUE_FULL, queue_push(&q, tag(-1)));
    EXPECT_EQ(MW_ERR_QUEUE_FULL, queue_push_without_alloc(&q, tag(-1)));
    EXPECT_EQ(QUEUE_MAX_ELEMENTS, k_of(q));
    check_ring(q);
    void *out = nullptr;
    for (intptr_t i = 0; i < QUEUE_MAX_ELEMENTS; ++i) {
        ASSERT_EQ(0, queue_pop(&q, &out));
        ASSERT_EQ(i, untag(out));
    }
    ASSERT_EQ(0, queue_pop(&q, &out));
    EXPECT_EQ(nullptr, out);
    queue_uninit(&q);
}

TEST_F(QueueTest, CountersWrapWithoutLosingOrder)
{
    QUEUE q;
    queue_init(&q, 8);
    std::deque<intptr_t> oracle;
    std::mt19937 rng(5);
    intptr_t next = 0;
    for (int step = 0; step < 150000; ++step) {
        if (rng() % 2 || oracle.empty()) {
            ASSERT_EQ(0, queue_push(&q, tag(next)));
            oracle.push_back(next++);
        } else {
            void *out = nullptr;
            ASSERT_EQ(0, queue_pop(&q, &out));
            ASSERT_EQ(oracle.front(), untag(out));
            oracle.pop_front();
        }
        if (oracle.size() > 50) {  // keep it small so the counters wrap
            void *out = nullptr;
            queue_pop(&q, &out);
            oracle.pop_front();
        }
    }
    EXPECT_GT(next, 70000);  // pushes wrapped past 65535
    EXPECT_EQ(std::vector<intptr_t>(oracle.begin(), oracle.end()), check_ring(q));
    queue_uninit(&q);
}

// Fills a queue of `slots` slots with `elements` elements.
void make_queue(QUEUE &q, int32_t slots, int32_t elements)
{
    queue_init(&q, 2);
    if (slots >= 2)
        queue_reserved(&q, slots);
    // Reserving at least 2 slots is the rule; a ring of 1 slot is made by
    // pushing one element into a fresh queue.
    if (slots == 1)
        queue_push(&q, tag(0));
    for (int32_t i = (slots == 1 ? 1 : 0); i < elements; ++i)
        queue_push_without_alloc(&q, tag(i));
    ASSERT_EQ(slots, n_of(q));
    ASSERT_EQ(elements, k_of(q));
}

struct GrowthCase {
    int32_t slots;
    int32_t elements;
    int32_t grown;
};

class QueueGrowthTest : public QueueTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(QueueGrowthTest, TwelfthConsecutiveFullCheckGrows)
{
    const auto &c = GetParam();
    QUEUE q;
    ASSERT_NO_FATAL_FAILURE(make_queue(q, c.slots, c.elements));
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(0, queue_check_full(&q));
        ASSERT_EQ(c.slots, n_of(q)) << "grew after " << i + 1 << " checks";
    }
    ASSERT_EQ(0, queue_check_full(&q));
    EXPECT_EQ(c.grown, n_of(q));
    EXPECT_EQ(c.grown, t_of(q));
    EXPECT_EQ(0, q.over_use);
    check_ring(q);
    // Grown slots take pushes without allocation.
    for (int32_t i = c.elements; i < c.grown; ++i)
        ASSERT_EQ(0, queue_push_without_alloc(&q, tag(i)));
    EXPECT_EQ(MW_ERR_QUEUE_FULL, queue_push_without_alloc(&q, tag(-1)));
    std::vector<intptr_t> expected;
    for (int32_t i = 0; i < c.grown; ++i)
        expected.push_back(i);
    EXPECT_EQ(expected, check_ring(q));
    queue_uninit(&q);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QueueGrowthTest,
                         ::testing::Values(GrowthCase{16, 16, 24}, GrowthCase{16, 15, 24},
                                           GrowthCase{1, 1, 2}, GrowthCase{0, 0, 2},
                                           GrowthCase{3, 2, 4}));

TEST_F(QueueTest, InterruptedFullStreakDoesNotGrow)
{
    QUEUE q;
    make_queue(q, 16, 16);
    for (int i = 0; i < 11; ++i)
        queue_check_full(&q);
    void *out = nullptr;
    queue_pop_without_dealloc(&q, &out);
    queue_pop_without_dealloc(&q, &out);  // k = 14 < N - 1: not full
    queue_check_full(&q);
    EXPECT_EQ(0, q.over_use);
    for (int i = 0; i < 11; ++i)
        queue_check_full(&q);
    EXPECT_EQ(16, n_of(q));
    queue_uninit(&q);
}

TEST_F(QueueTest, FullCheckUnderUseLowersTargetAndPopsShrink)
{
    QUEUE q;
    make_queue(q, 16, 3);  // 2k < N
    for (int i = 0; i < 11; ++i)
        queue_check_full(&q);
    EXPECT_EQ(16, t_of(q));
    queue_check_full(&q);
    EXPECT_EQ(8, t_of(q));
    EXPECT_EQ(16, n_of(q));  // nothing freed yet
    EXPECT_EQ(0, q.under_use);

    // Later pops free slots while N > T.
    void *out = nullptr;
    for (int round = 0; round < 20; ++round) {
        queue_push(&q, tag(round));
        queue_pop(&q, &out);
    }
    EXPECT_EQ(8, n_of(q));
    check_ring(q);
    queue_uninit(&q);
}

TEST_F(QueueTest, EmptyCheckRecyclesSpareSlotsAtOnce)
{
    QUEUE q;
    make_queue(q, 16, 2);
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(0, queue_check_empty(&q));
    EXPECT_EQ(16, n_of(q));
    ASSERT_EQ(0, queue_check_empty(&q));
    EXPECT_EQ(8, t_of(q));
    EXPECT_EQ(8, n_of(q));
    EXPECT_EQ((std::vector<intptr_t>{0, 1}), check_ring(q));

    // At N = 2 the target cannot fall below 2.
    QUEUE small;
    make_queue(small, 2, 0);
    for (int i = 0; i < 12; ++i)
        queue_check_empty(&small);
    EXPECT_EQ(2, t_of(small));
    EXPECT_EQ(2, n_of(small));
    queue_uninit(&small);
    queue_uninit(&q);
}

TEST_F(QueueTest, HalfUsedRingResetsUnderUse)
{
    QUEUE q;
    make_queue(q, 16, 8);  // 2k == N: not under-used
    for (int i = 0; i < 30; ++i) {
        queue_check_empty(&q);
        queue_check_full(&q);
    }
    EXPECT_EQ(16, n_of(q));
    EXPECT_EQ(16, t_of(q));
    EXPECT_EQ(0, q.under_use);
    queue_uninit(&q);
}

TEST_F(QueueTest, NullAndUninitialisedQueuesAreRefused)
{
    QUEUE q{};
    void *out = nullptr;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, queue_init(nullptr, 2));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, queue_push(&q, tag(1)));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, queue_pop(&q, &out));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, queue_check_full(&q));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, queue_reserved(nullptr, 4));
    EXPECT_EQ(0, queue_uninit(&q));
}

// Producers on several threads fill a reserved queue without allocation
// while one consumer pops and runs the producer-side check, as the frame's
// cross-thread queue does. Every element arrives once, each producer's in
// order.
TEST_F(QueueTest, ProducersAndConsumerOnDifferentThreads)
{
    constexpr int kProducers = 4;
    constexpr intptr_t kPerProducer = 5000;
    QUEUE q;
    queue_init(&q, 16);
    queue_reserved(&q, 16);

    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&q, &stop, p] {
            for (intptr_t i = 0; i < kPerProducer; ++i) {
                void *element = tag(static_cast<intptr_t>(p) * kPerProducer + i + 1);
                while (queue_push_without_alloc(&q, element) == MW_ERR_QUEUE_FULL && !stop)
                    std::this_thread::yield();
            }
        });
    }

    std::vector<intptr_t> last_seen(kProducers, 0);
    intptr_t received = 0;
    bool in_order = true;
    const auto deadline = std::chrono::steady_clock::now() + kConsumerDeadline;
    while (received < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline) {
        void *out = nullptr;
        ASSERT_EQ(0, queue_pop(&q, &out));
        if (!out) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(0, queue_check_full(&q));
        intptr_t v = untag(out) - 1;
        int p = static_cast<int>(v / kPerProducer);
        intptr_t seq = v % kPerProducer + 1;
        in_order = in_order && seq == last_seen[p] + 1;
        last_seen[p] = seq;
        ++received;
    }
    stop = true;
    for (auto &t : producers)
        t.join();
    ASSERT_EQ(kProducers * kPerProducer, received);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(0, k_of(q));
    check_ring(q);
    queue_uninit(&q);
}

// Pushes that allocate and pops that free, from two threads at once.
TEST_F(QueueTest, AllocatingPushAndFreeingPopConcurrently)
{
    constexpr intptr_t kCount = 50000;
    QUEUE q;
    queue_init(&q, 2);
    std::atomic<bool> consumer_done{false};
    std::thread producer([&q, &consumer_done] {
        for (intptr_t i = 1; i <= kCount; ++i) {
            // A slow consumer can let the queue reach its element cap; the
            // producer then waits for room instead of failing.
            int32_t rc;
            while ((rc = queue_push(&q, tag(i))) == MW_ERR_QUEUE_FULL && !consumer_done)
                std::this_thread::yield();
            ASSERT_EQ(0, rc);
            ASSERT_EQ(0, queue_check_empty(&q));
        }
    });
    intptr_t expected = 1;
    const auto deadline = std::chrono::steady_clock::now() + kConsumerDeadline;
    while (expected <= kCount && std::chrono::steady_clock::now() < deadline) {
        void *out = nullptr;
        ASSERT_EQ(0, queue_pop(&q, &out));
        if (!out) {
            std::this_thread::yield();
            continue;
        }
        if (expected != untag(out))
            break;
        ++expected;
    }
    consumer_done = true;
    producer.join();
    ASSERT_EQ(kCount + 1, expected);
    check_ring(q);
    queue_uninit(&q);
}

} // namespace
