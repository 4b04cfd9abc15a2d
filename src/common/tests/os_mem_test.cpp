/*
 * Checks a memory pool with fixed size classes, the slabs built on top of it, and the process-wide
 * allocation calls. Most tests create a private pool over one region, take blocks, and read the
 * pool's own pointers and free lists to learn where each block came from: a class list, the bump
 * area or the system heap. The bump pointer rises when a block is cut and falls when the topmost
 * one is released, so the order of release decides what several tests see. Slabs hand out their
 * own blocks first and then lend others, which go back through the same release call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "common/common/errcode.h"
#include "common/interface/os_mem.h"

namespace {

// Number of preallocated blocks per size class, given as pairs of class and count; classes not
// listed, such as 12, stay at 0. Class n has blocks of 4 << n bytes: class 3 holds 32, class 10
// holds 4096 and class 13 holds 16384.
std::vector<uint32_t> default_table()
{
    std::vector<uint32_t> t(MPOOL_DEFAULT_CLASSES, 0);
    const uint32_t counts[][2] = {{0, 1024}, {1, 512}, {2, 1024}, {3, 2048}, {4, 64},  {5, 128}, {6, 128},
                                  {7, 128},  {8, 32},  {9, 32},   {10, 32},  {11, 8},  {13, 96}};
    for (const auto &c : counts)
        t[c[0]] = c[1];
    return t;
}

// A pool of the tests' own, unmapped at the end.
struct PoolHolder {
    MPOOL *pool = nullptr;
    PoolHolder(uint32_t pages, uint32_t classes, const uint32_t *table)
    {
        // The fatal assertions of gtest cannot be used in a constructor, so a failed creation is
        // recorded and the test carries on.
        EXPECT_EQ(SUCCESS, create_custom_mpool(pages, classes, table, &pool));
    }
    ~PoolHolder() { destroy_custom_mpool(pool); }
    // A copy would destroy the same pool a second time.
    PoolHolder(const PoolHolder &) = delete;
    PoolHolder &operator=(const PoolHolder &) = delete;
};

// The range covers the whole region with its header page; end itself is outside.
bool inside(const MPOOL *pool, const void *p)
{
    auto b = static_cast<const uint8_t *>(p);
    return b >= pool->base && b < pool->end;
}

// The blocks on a class's free list, in list order.
std::vector<uint8_t *> free_list(const MPOOL *pool, uint32_t cls)
{
    std::vector<uint8_t *> out;
    // A link is a 4-byte offset from base kept in the first bytes of a free block. Offset 0 is the
    // header page and never a block, so it can mark the end of the list. The walk takes no lock,
    // so no other thread may use the pool meanwhile.
    for (uint32_t off = pool->class_heads[cls]; off != 0;) {
        uint8_t *b = pool->base + off;
        out.push_back(b);
        std::memcpy(&off, b, sizeof off);
    }
    return out;
}

uint32_t class_of(const MPOOL *pool, const void *block)
{
    // Starts as a number no class has, so a failed lookup cannot pass for a real class.
    uint32_t cls = 0xFFFFFFFF;
    EXPECT_EQ(SUCCESS, mpool_block_class(pool, block, &cls));
    return cls;
}

// Members are initialised in the order they are declared: holder reads table and pool copies the
// pointer from holder, so the three must stay in this order.
class DefaultPool : public ::testing::Test {
protected:
    std::vector<uint32_t> table = default_table();
    PoolHolder holder{MPOOL_DEFAULT_PAGES, MPOOL_DEFAULT_CLASSES, table.data()};
    MPOOL *pool = holder.pool;
};

}  // namespace

TEST(MpoolCreate, RejectsBadGeometry)
{
    std::vector<uint32_t> small_class(4, 0);
    small_class[2] = 100;  // 1600 bytes: a preallocation must be 0 or at least 4096 bytes
    std::vector<uint32_t> too_big(4, 0);
    too_big[2] = 1024;  // 4 units of 4104 bytes do not fit in one page of blocks
    const struct {
        uint32_t pages, classes;
        const uint32_t *table;
        int32_t expected;
    } cases[] = {
        {0, 11, nullptr, MW_ERR_POOL_TOO_FEW_PAGES},
        {1, 11, nullptr, MW_ERR_POOL_TOO_FEW_PAGES},
        {16, 4, small_class.data(), MW_ERR_POOL_CLASS_TOO_SMALL},
        {2, 4, too_big.data(), MW_ERR_OUT_OF_MEMORY},
        {2, 2000, nullptr, MW_ERR_OUT_OF_MEMORY},  // class-head table beyond the header page
    };
    for (const auto &c : cases) {
        // Starts non-null, so finding null afterwards proves that the failing call itself wrote
        // the output.
        MPOOL *pool = reinterpret_cast<MPOOL *>(1);
        EXPECT_EQ(c.expected, create_custom_mpool(c.pages, c.classes, c.table, &pool))
            << c.pages << " pages, " << c.classes << " classes";
        EXPECT_EQ(nullptr, pool);
    }
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, create_custom_mpool(2, 11, nullptr, nullptr));
}

// The first page is the header. Each small unit carries 4096 bytes of blocks of one class, so
// class 3 with 2048 blocks of 32 bytes needs 65536 / 4096 = 16 units. Classes 0 to 9 need 1 + 1 +
// 4 + 16 + 1 + 4 + 8 + 16 + 8 + 16 = 75. The larger blocks follow one by one, and the bump area
// starts where they end.
TEST_F(DefaultPool, LaysOutTheRegion)
{
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(5242880, pool->end - pool->base);
    EXPECT_EQ(4096, pool->block_start - pool->base);
    // 75 small units of 8 + 4096 bytes for classes 0 to 9.
    EXPECT_EQ(4096 + 75 * 4104, pool->large_start - pool->base);
    // 32 x 4096, 8 x 8192 and 96 x 16384 blocks, each after its 8-byte word.
    EXPECT_EQ(pool->large_start + 32 * 4104 + 8 * 8200 + 96 * 16392, pool->prealloc_end);
    EXPECT_EQ(pool->prealloc_end, pool->bump);

    for (uint32_t cls = 0; cls < MPOOL_DEFAULT_CLASSES; ++cls) {
        std::vector<uint8_t *> blocks = free_list(pool, cls);
        ASSERT_EQ(table[cls], blocks.size()) << "class " << cls;
        // A new pool lists its blocks in rising address order.
        EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end())) << "class " << cls;
        for (uint8_t *b : blocks) {
            ASSERT_EQ(cls, class_of(pool, b));
            // Blocks of 4 bytes lie side by side in their unit, so every second one is only 4-byte
            // aligned; from 8 bytes up the full alignment holds.
            if (mpool_class_size(cls) >= 8) {
                ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 8);
            }
        }
    }
}

TEST_F(DefaultPool, RequestsGoToTheSmallestClassThatHoldsThem)
{
    // Sizes on both sides of a class limit: 16 still fits class 2 (4 << 2), while 17 needs class
    // 3. 4095 is the largest request the pool takes on itself.
    const struct {
        uint32_t size, cls;
    } cases[] = {{1, 0}, {4, 0}, {5, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {100, 5}, {2048, 9}, {2049, 10}, {4095, 10}};
    for (const auto &c : cases) {
        void *b = nullptr;
        ASSERT_EQ(SUCCESS, mpool_alloc(pool, c.size, &b));
        ASSERT_TRUE(inside(pool, b)) << c.size;
        EXPECT_EQ(c.cls, class_of(pool, b)) << c.size;
        std::memset(b, 0xAB, c.size);
        EXPECT_EQ(SUCCESS, mpool_free(pool, b));
    }
}

TEST_F(DefaultPool, LargeAndEmptyRequests)
{
    // Non-null at first, so the check shows that an empty request succeeds and sets the output to
    // null.
    void *b = reinterpret_cast<void *>(1);
    EXPECT_EQ(SUCCESS, mpool_alloc(pool, 0, &b));
    EXPECT_EQ(nullptr, b);

    // 4096 bytes and more come from the system heap and go back to it.
    for (uint32_t size : {4096u, 8192u, 100000u}) {
        // The size requested decides, not what is free: 4096 bytes would fit a class 10 block
        // exactly, and the pool has 32 of those, yet the heap serves the request.
        ASSERT_EQ(SUCCESS, mpool_alloc(pool, size, &b));
        EXPECT_FALSE(inside(pool, b));
        std::memset(b, 0, size);
        EXPECT_EQ(SUCCESS, mpool_free(pool, b));
    }
    // Null is accepted, so the result of an empty request can be released like any other.
    EXPECT_EQ(SUCCESS, mpool_free(pool, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mpool_alloc(pool, 16, nullptr));
}

TEST(MpoolAlloc, EmptyClassIsServedByTheNextLargerOne)
{
    std::vector<uint32_t> table(11, 0);
    table[3] = 128;  // one unit of 32-byte blocks; class 2 stays empty
    PoolHolder h(16, 11, table.data());

    void *b = nullptr;
    ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, 12, &b));
    EXPECT_EQ(3u, class_of(h.pool, b));
    EXPECT_EQ(h.pool->prealloc_end, h.pool->bump) << "no bump block cut while a larger class has one";
    ASSERT_EQ(SUCCESS, mpool_free(h.pool, b));
    // The block returns to the class it was cut for and not to the class that was asked for.
    EXPECT_EQ(128u, free_list(h.pool, 3).size());
    EXPECT_TRUE(free_list(h.pool, 2).empty());
    // Released blocks go to the front of the list, so the last one released is the next one taken.
    EXPECT_EQ(b, free_list(h.pool, 3).front());
}

TEST(MpoolAlloc, BumpBlocksAreGivenBackFromTheTop)
{
    // Without a table nothing is preallocated, so every block here is cut from the bump area: an
    // 8-byte word first, then the block.
    PoolHolder h(4, 11, nullptr);
    MPOOL *pool = h.pool;
    uint8_t *start = pool->bump;

    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(SUCCESS, mpool_alloc(pool, 100, &a));  // class 5, 128 bytes
    ASSERT_EQ(SUCCESS, mpool_alloc(pool, 100, &b));
    EXPECT_EQ(start + 8, a);
    EXPECT_EQ(start + 8 + 128 + 8, b);
    // Two cuts of 8 + 128 bytes move the pointer by 272.
    EXPECT_EQ(start + 2 * (8 + 128), pool->bump);

    // An older block goes on its class list; the newest gives its space back.
    ASSERT_EQ(SUCCESS, mpool_free(pool, a));
    EXPECT_EQ(start + 2 * (8 + 128), pool->bump);
    EXPECT_EQ(std::vector<uint8_t *>{static_cast<uint8_t *>(a)}, free_list(pool, 5));
    ASSERT_EQ(SUCCESS, mpool_free(pool, b));
    // The pointer falls by one cut only, from start + 272 to start + 136. Block a lies below it
    // and is already listed, so its space is not joined to the bump area.
    EXPECT_EQ(start + 8 + 128, pool->bump);

    // The listed block is reused before the bump area.
    void *c = nullptr;
    ASSERT_EQ(SUCCESS, mpool_alloc(pool, 128, &c));
    EXPECT_EQ(a, c);
    EXPECT_EQ(start + 8 + 128, pool->bump);
    ASSERT_EQ(SUCCESS, mpool_free(pool, c));
}

// A 4-byte block takes 8 + 8 bytes of the bump area and not 8 + 4, which keeps the blocks cut
// after it on 8-byte addresses.
TEST(MpoolAlloc, BumpBlocksStayAlignedAfterFourByteBlocks)
{
    PoolHolder h(4, 11, nullptr);
    std::vector<void *> blocks;
    for (uint32_t size : {4u, 8u, 3u, 24u, 1u, 200u}) {
        void *b = nullptr;
        ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, size, &b));
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % (size > 4 ? 8 : 4)) << size;
        blocks.push_back(b);
    }
    // Released newest first, the bump area is whole again.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        ASSERT_EQ(SUCCESS, mpool_free(h.pool, *it));
    // This holds only because each release found its block on top; in another order some blocks
    // would end up on class lists instead.
    EXPECT_EQ(h.pool->prealloc_end, h.pool->bump);
}

TEST(MpoolAlloc, BumpCutMustStayBelowTheEnd)
{
    // One page of blocks and no preallocation: 4096 bytes of bump area.
    PoolHolder h(2, 11, nullptr);
    std::vector<void *> blocks;
    // Each cut takes 8 + block size: 2056 + 1032 + 520 + 264 + 136 + 72 = 4080.
    for (uint32_t size : {2048u, 1024u, 512u, 256u, 128u, 64u}) {
        void *b = nullptr;
        ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, size, &b));
        ASSERT_TRUE(inside(h.pool, b)) << size;
        blocks.push_back(b);
    }
    // 4096 - 4080 = 16 bytes are left.
    EXPECT_EQ(16, h.pool->end - h.pool->bump);
    // A 4-byte block needs 8 + 8 bytes: exactly what is left, which is not below the end.
    void *heap = nullptr;
    ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, 4, &heap));
    EXPECT_FALSE(inside(h.pool, heap));
    EXPECT_EQ(SUCCESS, mpool_free(h.pool, heap));
    // Released oldest first, so the blocks below the top go to their class lists and only the last
    // one can lower the pointer.
    for (void *b : blocks)
        EXPECT_EQ(SUCCESS, mpool_free(h.pool, b));
}

// Shows the order of the search. The bump area comes before the preallocated classes above 4096
// bytes, so the first request is cut as class 9 although an 8192-byte block is free. The next
// falls back to that block, and the last to the heap.
TEST(MpoolAlloc, FallsBackToLargerPreallocatedClassesThenTheHeap)
{
    std::vector<uint32_t> table(12, 0);
    table[11] = 1;  // one 8192-byte block; 12288 - 8200 = 4088 bytes of bump area remain
    PoolHolder h(4, 12, table.data());

    void *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, 2048, &first));
    EXPECT_EQ(9u, class_of(h.pool, first));
    // The bump area cannot hold a second 2048-byte block: the 8192-byte block serves.
    ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, 2048, &second));
    // The first cut took 8 + 2048 = 2056 of the 4088 bytes. The 2032 left are too few for another.
    EXPECT_EQ(11u, class_of(h.pool, second));
    ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, 2048, &third));
    EXPECT_FALSE(inside(h.pool, third));

    ASSERT_EQ(SUCCESS, mpool_free(h.pool, second));
    // Back on the list of class 11, where it can serve an 8192-byte fallback again.
    EXPECT_EQ(1u, free_list(h.pool, 11).size());
    EXPECT_EQ(SUCCESS, mpool_free(h.pool, third));
    EXPECT_EQ(SUCCESS, mpool_free(h.pool, first));
}

TEST(MpoolAlloc, ClassesBeyondThePoolGoToTheHeap)
{
    PoolHolder h(8, 4, nullptr);  // classes 0 to 3 only (up to 32 bytes)
    void *b = nullptr;
    ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, 32, &b));
    EXPECT_TRUE(inside(h.pool, b));
    EXPECT_EQ(SUCCESS, mpool_free(h.pool, b));
    // 33 bytes would need class 4, which this pool lacks. The heap serves it even though the bump
    // area has plenty of room.
    ASSERT_EQ(SUCCESS, mpool_alloc(h.pool, 33, &b));
    EXPECT_FALSE(inside(h.pool, b));
    EXPECT_EQ(SUCCESS, mpool_free(h.pool, b));
}

TEST_F(DefaultPool, RefusesAddressesThatAreNotBlocks)
{
    void *small = nullptr, *bump = nullptr;
    ASSERT_EQ(SUCCESS, mpool_alloc(pool, 32, &small));  // preallocated class 3
    // Exhaust class 4 so that the next 64-byte request is cut from the bump area.
    std::vector<void *> held;
    // An empty class borrows from the larger ones, so all the blocks of classes 4 to 10 have to
    // go: 64 + 128 + 128 + 128 + 32 + 32 + 32 = 544. Classes 11 and 13 stay full, but the bump
    // area is used before them.
    for (size_t i = 0; i < table[4] + table[5] + table[6] + table[7] + table[8] + table[9] + table[10]; ++i) {
        void *b = nullptr;
        ASSERT_EQ(SUCCESS, mpool_alloc(pool, 64, &b));
        held.push_back(b);
    }
    ASSERT_EQ(SUCCESS, mpool_alloc(pool, 64, &bump));
    ASSERT_GE(static_cast<uint8_t *>(bump), pool->prealloc_end);

    // Every address lies inside the region without being the start of a block in use or on a list.
    // The pool has to refuse them itself instead of handing them to the heap.
    const uint8_t *bad[] = {
        pool->base + 100,                      // header page
        static_cast<uint8_t *>(small) + 4,     // middle of a small block
        pool->block_start,                     // a unit's class word
        pool->large_start + 8 + 100,           // middle of a large block
        pool->bump + 64,                       // bump area not yet cut
    };
    for (const uint8_t *p : bad)
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mpool_free(pool, const_cast<uint8_t *>(p))) << p - pool->base;

    // Releasing the top bump block twice: the second time it lies beyond the bump pointer.
    EXPECT_EQ(SUCCESS, mpool_free(pool, bump));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mpool_free(pool, bump));
    for (void *b : held)
        EXPECT_EQ(SUCCESS, mpool_free(pool, b));
    EXPECT_EQ(SUCCESS, mpool_free(pool, small));
}

TEST_F(DefaultPool, BlocksNeverOverlapUnderMixedUse)
{
    // Random sizes and release order; every live block keeps its own pattern.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<uint32_t> size_dist(1, 4095);
    // A block in use, with the size requested and the byte it was filled with; a different byte on
    // release means something else wrote into it.
    struct Live {
        uint8_t *p;
        uint32_t size;
        uint8_t tag;
    };
    std::vector<Live> live;
    auto check = [](const Live &l) {
        for (uint32_t i = 0; i < l.size; ++i)
            if (l.p[i] != l.tag)
                return false;
        return true;
    };
    for (int round = 0; round < 6000; ++round) {
        // Below 400 live blocks about two rounds in three allocate. An empty list forces an
        // allocation, so the remainder by live.size() in the other branch never divides by zero.
        if (live.size() < 400 && (rng() % 3 != 0 || live.empty())) {
            // About a quarter of the requests range up to 4095 bytes and the rest stay within 64,
            // so small classes are drained and larger ones have to help out.
            uint32_t size = rng() % 4 == 0 ? size_dist(rng) : 1 + rng() % 64;
            void *b = nullptr;
            ASSERT_EQ(SUCCESS, mpool_alloc(pool, size, &b));
            auto tag = static_cast<uint8_t>(round);
            std::memset(b, tag, size);
            live.push_back({static_cast<uint8_t *>(b), size, tag});
        } else {
            size_t i = rng() % live.size();
            ASSERT_TRUE(check(live[i])) << "block overwritten";
            ASSERT_EQ(SUCCESS, mpool_free(pool, live[i].p));
            // The last entry fills the gap; the order of the list has no meaning here, so nothing
            // needs to be shifted.
            live[i] = live.back();
            live.pop_back();
        }
    }
    for (const Live &l : live) {
        ASSERT_TRUE(check(l));
        ASSERT_EQ(SUCCESS, mpool_free(pool, l.p));
    }
}

TEST_F(DefaultPool, ConcurrentUseFromSeveralThreads)
{
    // Each thread reports through its own flag. Every early return leaves it false, and the flags
    // are read only after all threads have been joined.
    auto worker = [this](uint8_t tag, bool *ok) {
        std::vector<std::pair<uint8_t *, uint32_t>> mine;
        for (int i = 0; i < 3000; ++i) {
            // Gives sizes from 1 to 300. With tag 1 and i = 9 it is 1 + (333 + 1) % 300 = 35.
            uint32_t size = 1 + (i * 37 + tag) % 300;
            void *b = nullptr;
            if (mpool_alloc(pool, size, &b) != SUCCESS)
                return;
            std::memset(b, tag, size);
            mine.emplace_back(static_cast<uint8_t *>(b), size);
            // Up to 50 blocks stay in use and the oldest goes first, so its content is checked
            // after many allocations by this thread and the others.
            if (mine.size() > 50) {
                auto [p, n] = mine.front();
                for (uint32_t k = 0; k < n; ++k)
                    if (p[k] != tag)
                        return;
                mpool_free(pool, p);
                mine.erase(mine.begin());
            }
        }
        for (auto [p, n] : mine)
            mpool_free(pool, p);
        *ok = true;
    };
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(worker, static_cast<uint8_t>(t + 1), &ok[t]);
    for (auto &t : threads)
        t.join();
    for (bool o : ok)
        EXPECT_TRUE(o);
}

// Each slab has four blocks of its own. A fifth request is lent from elsewhere: from the pool for
// 48-byte blocks, from the heap for 200-byte ones.
TEST_F(DefaultPool, SlabBlocksComeFromTheSlabThenAreLent)
{
    const struct {
        uint32_t block_size;
        bool lent_from_pool;
    } cases[] = {{48, true}, {200, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block_size);
        SLAB *slab = nullptr;
        ASSERT_EQ(SUCCESS, mpool_create_slab_in(pool, c.block_size, 4, &slab));
        // A slab below 4096 bytes is itself a pool block.
        EXPECT_TRUE(inside(pool, slab));

        std::vector<uint8_t *> own;
        for (int i = 0; i < 4; ++i) {
            void *b = nullptr;
            ASSERT_EQ(SUCCESS, mpool_get_slip_in(pool, slab, &b));
            auto p = static_cast<uint8_t *>(b);
            // The slab's own blocks lie between its header and slab->end.
            EXPECT_TRUE(p >= reinterpret_cast<uint8_t *>(slab + 1) && p + c.block_size <= slab->end);
            std::memset(p, i, c.block_size);
            own.push_back(p);
        }
        // Once sorted by address, only neighbours can overlap first: two of them closer than
        // block_size would share bytes.
        std::sort(own.begin(), own.end());
        EXPECT_EQ(own.end(), std::adjacent_find(own.begin(), own.end(), [&](uint8_t *a, uint8_t *b) {
                      return b - a < static_cast<ptrdiff_t>(c.block_size);
                  }));

        void *lent = nullptr;
        ASSERT_EQ(SUCCESS, mpool_get_slip_in(pool, slab, &lent));
        EXPECT_EQ(c.lent_from_pool, inside(pool, lent));
        std::memset(lent, 0x5A, c.block_size);
        if (c.lent_from_pool) {
            uint32_t cls = class_of(pool, lent);
            // The count before and after shows that a lent block returns to its pool class and is
            // not kept by the slab.
            size_t before = free_list(pool, cls).size();
            ASSERT_EQ(SUCCESS, mpool_free_slip_in(pool, slab, lent));
            EXPECT_EQ(before + 1, free_list(pool, cls).size());
        } else {
            ASSERT_EQ(SUCCESS, mpool_free_slip_in(pool, slab, lent));  // the sanitizer checks the heap free
        }

        // Own blocks return to the slab and are taken again, newest first.
        ASSERT_EQ(SUCCESS, mpool_free_slip_in(pool, slab, own[1]));
        ASSERT_EQ(SUCCESS, mpool_free_slip_in(pool, slab, own[3]));
        void *again = nullptr;
        // own[3] was returned last and so comes out first. The array was sorted above, so its
        // indexes follow addresses and not the order in which the blocks were taken.
        ASSERT_EQ(SUCCESS, mpool_get_slip_in(pool, slab, &again));
        EXPECT_EQ(own[3], again);
        ASSERT_EQ(SUCCESS, mpool_get_slip_in(pool, slab, &again));
        EXPECT_EQ(own[1], again);
        // Inside the slab but one byte past the start of a block, so it is refused.
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mpool_free_slip_in(pool, slab, own[0] + 1));
        // All four own blocks are still taken at this point. They are part of the slab's memory
        // and go with it, whereas the lent block had to be returned beforehand.
        EXPECT_EQ(SUCCESS, mpool_destory_slab_in(pool, slab));
    }
}

TEST_F(DefaultPool, LargeSlabsAndBadSlabArguments)
{
    SLAB *slab = nullptr;
    // 64 blocks of 64 bytes are 4096 bytes before the header is added, so the slab is past the
    // limit for pool blocks.
    ASSERT_EQ(SUCCESS, mpool_create_slab_in(pool, 64, 64, &slab));
    EXPECT_FALSE(inside(pool, slab)) << "a slab of 4096 bytes or more is a system-heap block";
    EXPECT_EQ(SUCCESS, mpool_destory_slab_in(pool, slab));

    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mpool_create_slab_in(pool, 0, 4, &slab));
    // The product is 2^32, which becomes 0 in 32 bits. It must be refused and not turned into a
    // tiny slab.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mpool_create_slab_in(pool, 0x10000, 0x10000, &slab));
    // The cast only supplies a non-null output address; the null slab is what gets refused.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mpool_get_slip_in(pool, nullptr, reinterpret_cast<void **>(&slab)));

    // Blocks smaller than the 4-byte link still chain.
    ASSERT_EQ(SUCCESS, mpool_create_slab_in(pool, 1, 3, &slab));
    void *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(SUCCESS, mpool_get_slip_in(pool, slab, &a));
    ASSERT_EQ(SUCCESS, mpool_get_slip_in(pool, slab, &b));
    ASSERT_EQ(SUCCESS, mpool_get_slip_in(pool, slab, &c));
    // One-byte blocks are spaced 4 bytes apart to leave room for the link, and a new slab hands
    // them out in rising order.
    EXPECT_EQ(4, static_cast<uint8_t *>(b) - static_cast<uint8_t *>(a));
    EXPECT_EQ(4, static_cast<uint8_t *>(c) - static_cast<uint8_t *>(b));
    for (void *p : {a, b, c})
        EXPECT_EQ(SUCCESS, mpool_free_slip_in(pool, slab, p));
    EXPECT_EQ(SUCCESS, mpool_destory_slab_in(pool, slab));
}

TEST(SlabWithoutPool, LendsFromTheSystemHeap)
{
    SLAB *slab = nullptr;
    // Holds a single block, so the second request below has to be lent. With no pool given, it
    // comes from the heap and goes back through the same release call as the slab's own block.
    ASSERT_EQ(SUCCESS, mpool_create_slab_in(nullptr, 16, 1, &slab));
    void *own = nullptr, *lent = nullptr;
    ASSERT_EQ(SUCCESS, mpool_get_slip_in(nullptr, slab, &own));
    ASSERT_EQ(SUCCESS, mpool_get_slip_in(nullptr, slab, &lent));
    EXPECT_TRUE(static_cast<uint8_t *>(lent) < reinterpret_cast<uint8_t *>(slab) ||
                static_cast<uint8_t *>(lent) >= slab->end);
    EXPECT_EQ(SUCCESS, mpool_free_slip_in(nullptr, slab, lent));
    EXPECT_EQ(SUCCESS, mpool_free_slip_in(nullptr, slab, own));
    EXPECT_EQ(SUCCESS, mpool_destory_slab_in(nullptr, slab));
}

// The process-wide functions work before, with and after the process pool,
// whichever way the build routes them.
TEST(ProcessPool, MallocAndSlabsAcrossTheRuntimeLifetime)
{
    // Run three times: without the process pool, with it, and after it is gone. The sizes include
    // 4095 and 4096, the two sides of the limit for pool requests. A failing ASSERT leaves only
    // the lambda, so the later phases still run.
    auto exercise = [] {
        void *b = reinterpret_cast<void *>(1);
        ASSERT_EQ(SUCCESS, mw_malloc(0, &b));
        EXPECT_EQ(nullptr, b);
        for (uint32_t size : {1u, 24u, 4095u, 4096u, 70000u}) {
            ASSERT_EQ(SUCCESS, mw_malloc(size, &b));
            std::memset(b, 0x11, size);
            ASSERT_EQ(SUCCESS, mw_free(b));
        }
        EXPECT_EQ(SUCCESS, mw_free(nullptr));

        SLAB *slab = nullptr;
        // Room for two blocks while five are taken, so three of them are lent.
        ASSERT_EQ(SUCCESS, mpool_create_slab(40, 2, &slab));
        void *blocks[5] = {};
        for (void *&p : blocks) {
            ASSERT_EQ(SUCCESS, mpool_get_slip(slab, &p));
            std::memset(p, 0x22, 40);
        }
        for (void *p : blocks)
            ASSERT_EQ(SUCCESS, mpool_free_slip(slab, p));
        EXPECT_EQ(SUCCESS, mpool_destory_slab(slab));
    };

    exercise();
    // A heap block taken before the pool exists is released after it does.
    void *early = nullptr;
    ASSERT_EQ(SUCCESS, mw_malloc(32, &early));
    ASSERT_EQ(SUCCESS, default_mpool_init());
    // Starting the pool again while it exists succeeds as well.
    EXPECT_EQ(SUCCESS, default_mpool_init());
    exercise();
    // The release has to recognise that this block does not belong to the pool that now exists.
    EXPECT_EQ(SUCCESS, mw_free(early));
    ASSERT_EQ(SUCCESS, default_mpool_uninit());
    exercise();
}

TEST(SystemMemory, MappingsAndHeap)
{
    void *region = nullptr;
    ASSERT_EQ(SUCCESS, mw_get_mem_from_os(3 * 4096, &region));
    // Writing the last byte shows that all three pages are mapped and writable.
    static_cast<uint8_t *>(region)[3 * 4096 - 1] = 1;
    EXPECT_EQ(SUCCESS, mw_free_mem_to_os(region, 3 * 4096));
    // A mapping of length zero fails, and the errno value comes back in place of one of the MW_ERR
    // codes.
    EXPECT_EQ(EINVAL, mw_get_mem_from_os(0, &region));

    void *b = nullptr;
    // Unlike a mapping, which is returned with its size, this memory is released by its address
    // alone.
    ASSERT_EQ(SUCCESS, mw_get_extent_mem_from_os(100, &b));
    EXPECT_EQ(SUCCESS, mw_free_extent_mem_to_os(b));
}
