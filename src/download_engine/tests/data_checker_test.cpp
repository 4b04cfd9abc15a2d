// Data checking and correction: the verdicts of the correct manager and the
// blame they place, the range manager's record of who supplied what, block
// hashes computed from buffers in memory, the tolerance of given-up blocks
// in media files, and the content id read from the work file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/common/sha1.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_checker.h"
#include "download_engine/data_manager/file_info.h"

namespace data_checker_tests {

namespace {

constexpr uint32_t U = 8192;
constexpr uint32_t B = 262144;  // block size of files up to 128 MiB
// A block is 32 units, so in the tests below RANGE{32, 32} is exactly block 1 and RANGE{64, 32}
// exactly block 2.
constexpr uint32_t UPB = B / U;

// Gives the reference digest that the engine's results are compared with. The length is narrowed
// to 32 bits, which is enough for the callers here: they hash one block at most, or the 60 bytes
// of three digests.
std::vector<uint8_t> sha1_of(const uint8_t *data, size_t len)
{
    SHA1_STATE st;
    sha1_initialize(&st);
    sha1_update(&st, data, static_cast<uint32_t>(len));
    std::vector<uint8_t> out(20);
    sha1_finish(&st, out.data());
    return out;
}

// Copies index and length of each node in list order, so that a whole range list can be compared
// with a literal and is printed readably when the two differ.
std::vector<std::pair<uint32_t, uint32_t>> ranges_of(const RANGE_LIST *list)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (RANGE_NODE *n = list->head; n != nullptr; n = n->next)
        out.emplace_back(n->range.index, n->range.num);
    return out;
}

// The runtime pieces the checker needs, without a frame.
class CheckerTest : public ::testing::Test {
protected:
    // The modules start before the managers that are built on them, and TearDown undoes the steps
    // in the opposite order, so the managers let go of their lists while the modules still exist.
    // The origin is merely initialised here: a test that wants one has to name it with
    // correct_manager_set_origin_res.
    void SetUp() override
    {
        settings_initialize();
        ASSERT_EQ(init_range_module(), 0);
        ASSERT_EQ(init_correct_manager_module(), 0);
        ASSERT_EQ(init_range_data_buffer_slab(), 0);
        init_correct_manager(&cm_);
        init_range_manager(&rm_);
        init_resource_info(&origin_, HTTP_RESOURCE);
        init_resource_info(&http_, HTTP_RESOURCE);
        init_resource_info(&peer_, PEER_RESOURCE);
        init_resource_info(&peer2_, PEER_RESOURCE);
        list_init(&blamed_);
    }
    void TearDown() override
    {
        list_clear(&blamed_);
        unit_correct_manager(&cm_);
        unit_range_manager(&rm_);
        destroy_range_data_buffer_slab();
        uninit_correct_manager_module();
        uninit_range_module();
        settings_uninitialize();
    }

    // Reports one failed check of the range and returns the verdict. The shared list is emptied
    // first, so a call names just its own suppliers and nothing is left from the call before; an
    // empty vector means that no supplier is known.
    int32_t fail(RANGE r, std::vector<RESOURCE *> from)
    {
        list_clear(&blamed_);
        for (RESOURCE *res : from)
            list_push(&blamed_, res);
        return correct_manager_add_error_block(&cm_, &r, &blamed_);
    }
    // The list is circular around a sentinel, whose next node is the sentinel itself when the list
    // is empty. The size is therefore tested before the data is read as an error block.
    ERROR_BLOCK *first_block()
    {
        return list_size(&cm_.error_blocks) != 0 ? static_cast<ERROR_BLOCK *>(cm_.error_blocks.sentinel.next->data)
                                                 : nullptr;
    }

    CORRECT_MANAGER cm_{};
    RANGE_MANAGER rm_;
    RESOURCE origin_{}, http_{}, peer_{}, peer2_{};
    LIST blamed_{};
};

// ---- Verdicts ----

TEST_F(CheckerTest, FirstFailureVerdictDependsOnWhoSuppliedTheBlock)
{
    correct_manager_set_origin_res(&cm_, &origin_);
    struct Case {
        const char *what;
        std::vector<RESOURCE *> from;
        int32_t verdict;
        uint32_t state;
    };
    const Case cases[] = {
        {"several sources", {&peer_, &http_}, CORRECT_VERDICT_SHARED, ERROR_BLOCK_SHARED},
        {"one other source", {&peer_}, CORRECT_VERDICT_REFETCH, ERROR_BLOCK_SUSPECT_OTHER},
        {"the origin alone", {&origin_}, CORRECT_VERDICT_ORIGIN_ONLY, ERROR_BLOCK_SUSPECT_ORIGIN},
        {"nobody known", {}, CORRECT_VERDICT_REFETCH, ERROR_BLOCK_SUSPECT_OTHER},
    };
    for (const Case &c : cases) {
        // The four cases use the same range. Without this the second case would be the second
        // failure of a known block and its error_count would be 2 instead of 1.
        clear_error_block_list(&cm_);
        peer_.data_error_times = origin_.data_error_times = 0;
        EXPECT_EQ(fail(RANGE{32, 32}, c.from), c.verdict) << c.what;
        ASSERT_NE(first_block(), nullptr) << c.what;
        EXPECT_EQ(first_block()->state, c.state) << c.what;
        EXPECT_EQ(first_block()->error_count, 1u) << c.what;
        EXPECT_EQ(origin_.data_error_times, 0u) << c.what << ": the origin is never blamed";
    }
    EXPECT_EQ(peer_.data_error_times, 0u) << "shared blocks blame nobody";
}

TEST_F(CheckerTest, RepeatedFailuresEscalateToTheOriginThenGiveUp)
{
    correct_manager_set_origin_res(&cm_, &origin_);
    // max_correct_times 5: the origin becomes suspect above 5 / 2 + 1 = 3
    // failures, the block is given up above 5.
    const RANGE r{64, 32};
    const std::vector<std::tuple<int32_t, uint32_t>> expected = {
        {CORRECT_VERDICT_REFETCH, ERROR_BLOCK_SUSPECT_OTHER},   {CORRECT_VERDICT_REFETCH, ERROR_BLOCK_SUSPECT_OTHER},
        {CORRECT_VERDICT_REFETCH, ERROR_BLOCK_SUSPECT_OTHER},   {CORRECT_VERDICT_REFETCH, ERROR_BLOCK_SUSPECT_ORIGIN},
        {CORRECT_VERDICT_ORIGIN_ONLY, ERROR_BLOCK_SUSPECT_ORIGIN},
    };
    // The state changes one failure ahead of the verdict. Failures 1 to 3 suspect the other
    // source; the fourth (4 > 3) turns the state to the origin but still answers with a refetch,
    // and the fifth is the first to ask for the origin alone. The sixth (6 > 5), below the loop,
    // gives the block up.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fail(r, {&peer2_}), std::get<0>(expected[i])) << "failure " << i + 1;
        ASSERT_NE(first_block(), nullptr);
        EXPECT_EQ(first_block()->state, std::get<1>(expected[i])) << "failure " << i + 1;
    }
    // The same peer was reported five times for this block and is still listed once.
    EXPECT_EQ(list_size(&first_block()->resources), 1u) << "no duplicates";
    EXPECT_EQ(fail(r, {&peer2_}), CORRECT_VERDICT_GIVE_UP);
    EXPECT_EQ(first_block(), nullptr) << "a given-up block is removed";
}

// No origin is set here, so passing the threshold of 3 changes neither verdict nor state: failures
// 4 and 5, which turn to the origin in the test above, ask for a plain refetch again.
TEST_F(CheckerTest, WithoutALiveOriginTheBlockKeepsBeingFetchedAgain)
{
    const RANGE r{0, 32};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fail(r, {&http_}), CORRECT_VERDICT_REFETCH) << "failure " << i + 1;
    EXPECT_EQ(first_block()->state, ERROR_BLOCK_SUSPECT_OTHER);
}

TEST_F(CheckerTest, PeersAreAbandonedAfterFourBadBlocksServersAfterFive)
{
    for (uint32_t i = 0; i < 4; ++i) {
        // The state is read before the next failure is reported, so the round with i = 3 shows
        // that three bad blocks do not yet abandon a peer. Both sources fail once per round and
        // reach 4 together, which separates their limits.
        EXPECT_NE(peer_.state, RES_ABANDONED) << i;
        fail(RANGE{i * 32, 32}, {&peer_});
        fail(RANGE{i * 32, 32}, {&http_});
    }
    EXPECT_EQ(peer_.data_error_times, 4u);
    EXPECT_EQ(peer_.state, RES_ABANDONED);
    EXPECT_NE(http_.state, RES_ABANDONED);
    fail(RANGE{200, 32}, {&http_});
    EXPECT_EQ(http_.state, RES_ABANDONED);
}

TEST_F(CheckerTest, ErrorBlocksStayOrderedAndCanBeMarkedUncorrectable)
{
    fail(RANGE{64, 32}, {});
    fail(RANGE{0, 32}, {});
    fail(RANGE{32, 32}, {&peer_});
    RANGE_LIST ranges;
    range_list_init(&ranges);
    get_error_block_range_list(&cm_.error_blocks, &ranges);
    // The blocks were reported in the order 64, 0, 32. As they touch, the range list joins them to
    // the single range 0 to 95.
    EXPECT_EQ(ranges_of(&ranges), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 96}}));
    range_list_clear(&ranges);

    // Blocks within [0, 64) get the count that gives them up next time.
    RANGE_LIST marked;
    range_list_init(&marked);
    RANGE m{0, 64};
    range_list_add_range(&marked, &m, nullptr, nullptr);
    // The marked range covers the blocks at 0 and 32 but not the one at 64. A marked block is not
    // removed at once; its next failure brings the verdict, whatever its count was before.
    set_cannot_correct_error_block_list(&cm_.error_blocks, &marked);
    range_list_clear(&marked);
    EXPECT_EQ(fail(RANGE{32, 32}, {&peer_}), CORRECT_VERDICT_GIVE_UP);
    EXPECT_EQ(fail(RANGE{64, 32}, {}), CORRECT_VERDICT_REFETCH) << "outside the marked range";

    // Only the exact range erases a block.
    EXPECT_EQ(correct_manager_erase_error_block(&cm_, &m), MW_ERR_ELEMENT_NOT_FOUND);
    RANGE exact{0, 32};
    EXPECT_EQ(correct_manager_erase_error_block(&cm_, &exact), 0);
    // Three blocks were reported: the one at 32 left when it was given up, the one at 0 was just
    // erased, and the one at 64 remains.
    EXPECT_EQ(list_size(&cm_.error_blocks), 1u);
}

TEST_F(CheckerTest, AnAbandonedResourceIsForgottenInEveryBlock)
{
    fail(RANGE{0, 32}, {&peer_});
    fail(RANGE{32, 32}, {&peer_});
    // The resource goes from the supplier lists of both blocks, while the walk below still runs
    // over the blocks themselves until it is back at the sentinel.
    correct_manager_erase_abandon_res(&cm_, &peer_);
    for (LIST_NODE *n = cm_.error_blocks.sentinel.next; n != &cm_.error_blocks.sentinel; n = n->next)
        EXPECT_EQ(list_size(&static_cast<ERROR_BLOCK *>(n->data)->resources), 0u);
}

// ---- Range manager ----

TEST_F(CheckerTest, RangeManagerKnowsWhoSuppliedWhat)
{
    // The range c covers units 5 to 14: five of them lie in the peer's record and five in the
    // server's, so a lookup has to return both.
    RANGE a{0, 10}, b{10, 10}, c{5, 10};
    put_range_record(&rm_, &peer_, &a);
    put_range_record(&rm_, &http_, &b);
    LIST found;
    list_init(&found);
    get_res_from_range(&rm_, &c, &found);
    EXPECT_EQ(list_size(&found), 2u);
    // Map order is address order.
    RESOURCE *first = static_cast<RESOURCE *>(found.sentinel.next->data);
    // Which of the two members has the lower address is up to the class layout, so the expected
    // first entry is computed. std::less orders pointers even where the built-in comparison would
    // not be defined.
    EXPECT_EQ(first, std::min(&peer_, &http_, std::less<RESOURCE *>()));
    list_clear(&found);

    EXPECT_EQ(range_is_all_from_res(&rm_, &peer_, &a), 1);
    EXPECT_EQ(range_is_all_from_res(&rm_, &peer_, &c), 0) << "half of it came from elsewhere";
    EXPECT_EQ(range_is_all_from_res(&rm_, &peer2_, &a), 0) << "unknown resource";
    // A range without units counts as supplied by nobody, although it lies inside the peer's
    // record.
    RANGE empty{3, 0};
    EXPECT_EQ(range_is_all_from_res(&rm_, &peer_, &empty), 0);

    // Erasing keeps the kept resource's units and drops emptied entries.
    RANGE all{0, 20};
    // Units 0 to 19 are erased for everyone but the kept server. The peer loses its ten units and
    // with them its map entry; the server still has units 10 to 19.
    range_manager_erase_range(&rm_, &all, &http_);
    EXPECT_EQ(rm_.ranges.size(), 1u);
    EXPECT_EQ(range_is_all_from_res(&rm_, &http_, &b), 1);
    range_manager_erase_resource(&rm_, &http_);
    EXPECT_TRUE(rm_.ranges.empty());
}

// ---- Block hashes in memory ----

// A file information with a size and its block table, and data for it.
class BlockHashTest : public CheckerTest {
protected:
    void SetUp() override
    {
        CheckerTest::SetUp();
        init_file_info(&fi_, nullptr);
        ASSERT_EQ(file_info_set_filesize(&fi_, kSize), 0);
        // The size is 534,288 bytes: two full blocks and one of 10,000 bytes, in 66 units.
        ASSERT_EQ(fi_.bcid_info.block_count, 3u);
        data_.resize(kSize);
        // With i * 7 alone the bytes would repeat every 256 and all full units would be equal, so
        // a hash over swapped or misplaced units would still match. The slowly growing i / 4099
        // makes units differ by their position.
        for (size_t i = 0; i < kSize; ++i)
            data_[i] = static_cast<uint8_t>(i * 7 + i / 4099);
        list_init(&buffers_);
    }
    void TearDown() override
    {
        // The nodes point into data_, which belongs to the vector. The list may free its nodes but
        // not the bytes.
        drop_buffer_list_without_buffer(&buffers_);
        unit_file_info(&fi_);
        CheckerTest::TearDown();
    }
    // A node over units [index, index + num) holding the file's bytes
    // (shorter at the end of the file).
    void add(uint32_t index, uint32_t num)
    {
        // Expects a start inside the file, as kSize - pos would wrap otherwise. For add(64, 2) the
        // position is 524,288 and the length min(16,384, 10,000) = 10,000, while the node still
        // spans two units.
        const uint64_t pos = static_cast<uint64_t>(index) * U;
        const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(num * U, kSize - pos));
        RANGE r{index, num};
        buffer_list_add(&buffers_, &r, reinterpret_cast<char *>(data_.data() + pos), len, num * U);
    }
    // Hashes the block straight from data_, without the node list, so the result does not depend
    // on how a test cut the block into nodes.
    std::vector<uint8_t> block_hash(uint32_t block)
    {
        const size_t pos = static_cast<size_t>(block) * B;
        return sha1_of(data_.data() + pos, std::min<size_t>(B, kSize - pos));
    }

    static constexpr uint64_t kSize = 2 * B + 10000;  // the last block is 10,000 bytes
    FILE_INFO fi_;
    std::vector<uint8_t> data_;
    LIST buffers_{};
};

TEST_F(BlockHashTest, HashWalksNodesOfAnySizeAndTheShortLastUnit)
{
    // Block 1 in nodes of 5, 5, 1 and the rest, plus unrelated nodes around.
    add(UPB - 3, 3);
    // The nodes start at units 32, 37 and so on up to 62, where the last one is cut to two units
    // to end with the block.
    for (uint32_t i = UPB; i < 2 * UPB; i += 5)
        add(i, std::min<uint32_t>(5, 2 * UPB - i));
    add(2 * UPB, 2);  // block 2: 10,000 bytes in two units, the second short
    uint8_t hash[20];
    ASSERT_EQ(calc_block_cid(&fi_, 1, &buffers_, hash), 0);
    EXPECT_EQ(std::vector<uint8_t>(hash, hash + 20), block_hash(1));
    ASSERT_EQ(calc_block_cid(&fi_, 2, &buffers_, hash), 0);
    EXPECT_EQ(std::vector<uint8_t>(hash, hash + 20), block_hash(2));
    // Of block 0 just units 29 to 31 are there, so it is incomplete; block 3 is past the table of
    // three blocks.
    EXPECT_EQ(calc_block_cid(&fi_, 0, &buffers_, hash), DM_ERR_BLOCK_INCOMPLETE);
    EXPECT_EQ(calc_block_cid(&fi_, 3, &buffers_, hash), DM_ERR_BLOCK_OUT_OF_RANGE);
}

TEST_F(BlockHashTest, LocalHashesAreStoredHubHashesAreCompared)
{
    for (uint32_t i = 0; i < UPB; i += 4)
        add(i, 4);
    // With no hashes from the hub there is nothing to compare with: the computed digest is stored
    // in the block's slot and the block's bit is set.
    ASSERT_EQ(check_block(&fi_, 0, &buffers_), 0);
    EXPECT_EQ(std::vector<uint8_t>(fi_.bcid_info.bcid_buffer, fi_.bcid_info.bcid_buffer + 20), block_hash(0));
    EXPECT_EQ(fi_.bcid_info.checked_bitmap[0] & 1, 1);

    // The hub's hashes: block 0 correct, block 1 not.
    std::vector<uint8_t> hub;
    for (uint32_t b = 0; b < 3; ++b) {
        std::vector<uint8_t> h = block_hash(b);
        hub.insert(hub.end(), h.begin(), h.end());
    }
    // Digests take 20 bytes each, so byte 20 is the first one of block 1's hash.
    hub[20] ^= 0xFF;
    ASSERT_EQ(file_info_set_hub_return_info(&fi_, kSize, hub.data(), 3, B), 0);
    EXPECT_EQ(fi_.bcid_info.checked_bitmap[0], 0) << "local checks count no more";
    EXPECT_EQ(check_block(&fi_, 0, &buffers_), 0);
    for (uint32_t i = UPB; i < 2 * UPB; i += 4)
        add(i, 4);
    EXPECT_EQ(check_block(&fi_, 1, &buffers_), DM_ERR_BLOCK_MISMATCH);
    EXPECT_EQ(fi_.bcid_info.checked_bitmap[0], 1) << "only block 0 passed";
    EXPECT_EQ(file_info_is_all_checked(&fi_), 0);
}

TEST_F(BlockHashTest, AllCheckedLooksOnlyAtTheUsedBitsOfTheLastByte)
{
    fi_.bcid_info.checked_bitmap[0] = 0x07;
    EXPECT_EQ(file_info_is_all_checked(&fi_), 1);
    // Three blocks use bits 0 to 2. 0xFB has five unused bits set but lacks bit 2, so block 2 is
    // still unchecked; comparing the byte with zero or counting its bits would be misled.
    fi_.bcid_info.checked_bitmap[0] = 0xFB;
    EXPECT_EQ(file_info_is_all_checked(&fi_), 0);
    uint8_t gcid[20];
    fi_.bcid_info.checked_bitmap[0] = 0x07;
    ASSERT_EQ(get_file_gcid(&fi_, gcid), 1);
    // The gcid is the digest over the 3 * 20 bytes of the stored block hashes, whatever they hold;
    // the file's data is not read for it.
    EXPECT_EQ(std::vector<uint8_t>(gcid, gcid + 20), sha1_of(fi_.bcid_info.bcid_buffer, 60));
}

TEST(MediaFile, ExtensionDecidesWithGdSetAside)
{
    // The last extension decides, regardless of case, once a trailing ".gd" is taken off. A bare
    // "mp4" has no extension, and ".part" is not set aside as ".gd" is.
    const std::pair<const char *, int32_t> cases[] = {
        {"movie.mp4", 1}, {"movie.MKV.gd", 1}, {"clip.rmvb.gd", 1}, {"a.flv", 1}, {"notes.txt", 0},
        {"archive.zip.gd", 0}, {"mp4", 0}, {"movie.mp4.part", 0}, {"", 0},
    };
    for (auto [name, media] : cases)
        EXPECT_EQ(file_is_media_file(name), media) << name;
}

TEST_F(BlockHashTest, GivenUpBlocksAreToleratedOnlyInMediaFilesUpToThreeBlocks)
{
    ASSERT_EQ(file_info_set_final_file_name(&fi_, "film.mp4.gd"), 0);
    for (uint32_t b = 0; b < 3; ++b) {
        RANGE r{b * UPB, UPB};
        EXPECT_EQ(file_info_add_no_need_check_range(&fi_, &r), 1) << b;
    }
    RANGE fourth{10 * UPB, UPB};
    EXPECT_EQ(file_info_add_no_need_check_range(&fi_, &fourth), 0);

    // A second file that is no media file: its very first block is refused, and the answer about
    // its type is kept in media_state. It is local, so the test has to release it itself.
    FILE_INFO other;
    init_file_info(&other, nullptr);
    ASSERT_EQ(file_info_set_final_file_name(&other, "setup.exe.gd"), 0);
    RANGE r{0, UPB};
    EXPECT_EQ(file_info_add_no_need_check_range(&other, &r), 0);
    EXPECT_EQ(other.check_state.media_state, MEDIA_STATE_NOT_MEDIA);
    unit_file_info(&other);
}

}  // namespace

}  // namespace data_checker_tests
