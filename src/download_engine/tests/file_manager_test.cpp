// The file manager against a running frame: work files are created, written,
// read back, resized and closed through the frame's file reactor in a
// temporary folder. The merging of queued writes and the block index array
// of the progress file are tested on their own.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "download_engine/data_manager/file_manager_internal.h"
#include "file_test_support.h"

namespace file_manager_tests {

using namespace file_test;

namespace {

// ---- Range-ordered work files ----

class RangeFileTest : public FileFrameTest {};

// The file is 163,940 bytes: units 0 to 19 of 8,192 bytes each and 100 bytes in unit 20. Three
// nodes go out as one request and leave units 5 to 18 untouched, so the disk shows both what was
// written and what must stay zero.
TEST_F(RangeFileTest, WritesLandAtTheirUnitsAndReadBack)
{
    const uint64_t size = 20 * U + 100;
    TMP_FILE *file = create("movie.mp4.gd", size, 0);
    ASSERT_NE(nullptr, file);
    // The open sizes the file in full at once.
    EXPECT_EQ(size, file_size(dir_.file("movie.mp4.gd")));

    LIST list;
    // The list head lives on the stack. Once a write is accepted its nodes belong to the request,
    // so the same head can be initialised again for a later request without freeing anything.
    list_init(&list);
    add_node(&list, 0, 3);
    add_node(&list, 3, 2);
    add_node(&list, 19, 2, U + 100);  // the short last unit of the file
    Event written = write(file, &list);
    EXPECT_EQ(SUCCESS, written.result);
    // For a write the reported length is the number of nodes in the request, three here; for a
    // read it is the number of bytes.
    EXPECT_EQ(3u, written.length);
    EXPECT_TRUE(written.buffers_back);
    EXPECT_EQ(0u, list_size(&list));  // the nodes were taken over
    EXPECT_EQ(1u, events_.count("write"));

    std::string disk = read_file(dir_.file("movie.mp4.gd"));
    ASSERT_EQ(size, disk.size());
    // The checks split the file at the written ranges: units 0 to 4 come from two adjacent nodes,
    // the next 14 units are the gap up to unit 19 and read as zeros, and the rest is the node that
    // ends in the short unit.
    EXPECT_EQ(pattern_bytes(0, 5 * U), disk.substr(0, 5 * U));
    EXPECT_EQ(std::string(14 * U, '\0'), disk.substr(5 * U, 14 * U));
    EXPECT_EQ(pattern_bytes(19, U + 100), disk.substr(19 * U));

    // Read back asynchronously, then synchronously.
    std::vector<char> buffer(2 * U);
    RANGE_DATA_BUFFER node{{1, 2}, 2 * U, 2 * U, buffer.data()};
    int32_t rc = -1;
    // The call only queues the read. The node and its buffer are locals that must stay alive until
    // the wait below returns, because the data arrives after the call has come back.
    ASSERT_TRUE(frame_test::on_frame([&] { rc = fm_file_asyn_read_buffer(file, &node, on_read, &events_); }));
    ASSERT_EQ(SUCCESS, rc);
    ASSERT_TRUE(events_.wait("read"));
    EXPECT_EQ(SUCCESS, events_.of("read")[0].result);
    EXPECT_EQ(2 * U, events_.of("read")[0].length);
    EXPECT_EQ(pattern_bytes(1, 2 * U), std::string(buffer.data(), buffer.size()));

    std::vector<char> tail(U + 100);
    RANGE_DATA_BUFFER last{{19, 2}, U + 100, 2 * U, tail.data()};
    // The synchronous read fills the buffer before it returns and takes no callback, so its return
    // code is the result and no event is waited for.
    ASSERT_TRUE(frame_test::on_frame([&] { rc = fm_file_syn_read_buffer(file, &last); }));
    EXPECT_EQ(SUCCESS, rc);
    EXPECT_EQ(pattern_bytes(19, U + 100), std::string(tail.data(), tail.size()));

    EXPECT_EQ(SUCCESS, close(file));
}

// Goes through the whole write path with a queue that can be merged. However the nodes are grouped
// for the disk, the caller must see one report for all eleven nodes and get every buffer back.
TEST_F(RangeFileTest, MergedWritesKeepEveryByteInPlace)
{
    TMP_FILE *file = create("merge.bin", 32 * U, 0);
    ASSERT_NE(nullptr, file);
    // Units 10 to 20 as eleven one-unit nodes: written as 10..17 and 18..20.
    LIST list;
    list_init(&list);
    for (uint32_t unit = 10; unit <= 20; ++unit)
        add_node(&list, unit, 1);
    Event written = write(file, &list);
    EXPECT_EQ(SUCCESS, written.result);
    EXPECT_EQ(11u, written.length);
    EXPECT_TRUE(written.buffers_back);
    std::string disk = read_file(dir_.file("merge.bin"));
    EXPECT_EQ(pattern_bytes(10, 11 * U), disk.substr(10 * U, 11 * U));
    // A merged write placed at a wrong offset would show up here, in the units before the run, as
    // well as in the run itself.
    EXPECT_EQ(std::string(10 * U, '\0'), disk.substr(0, 10 * U));
    EXPECT_EQ(0u, g_malloc_range_size);  // every merged buffer went back
    EXPECT_EQ(SUCCESS, close(file));
}

// The file ends at 32,768 bytes while unit 10 starts at 81,920, so no attempt can return a byte.
// The retries stay inside the manager: the caller sees a single event with the final error and
// length 0.
TEST_F(RangeFileTest, AReadPastTheEndIsTriedThreeTimesAndReportedOnce)
{
    TMP_FILE *file = create("short.bin", 4 * U, 0);
    ASSERT_NE(nullptr, file);
    std::vector<char> buffer(U);
    RANGE_DATA_BUFFER node{{10, 1}, U, U, buffer.data()};
    int32_t rc = -1;
    ASSERT_TRUE(frame_test::on_frame([&] { rc = fm_file_asyn_read_buffer(file, &node, on_read, &events_); }));
    ASSERT_EQ(SUCCESS, rc);
    ASSERT_TRUE(events_.wait("read"));
    // Lets the frame finish what it still has queued, so that a second report of the same read
    // would be counted by the next check.
    ASSERT_TRUE(frame_test::sync_frame());
    ASSERT_EQ(1u, events_.count("read"));
    EXPECT_EQ(MW_ERR_END_OF_FILE, events_.of("read")[0].result);
    EXPECT_EQ(0u, events_.of("read")[0].length);
    EXPECT_EQ(SUCCESS, close(file));
}

// Takes one file through a smaller size, a larger size and an unchanged size. Shrinking discards
// the content, growing keeps it, and the unchanged size finishes without a callback.
TEST_F(RangeFileTest, ResizeReopensTheFileAndCancelsQueuedWrites)
{
    TMP_FILE *file = create("resize.bin", 16 * U, 0);
    ASSERT_NE(nullptr, file);
    LIST list;
    list_init(&list);
    add_node(&list, 0, 4);
    add_node(&list, 4, 4);
    int32_t write_rc = -1, resize_rc = -1;
    // Both calls run in one frame task. The resize therefore arrives while the write request is
    // still pending; issued in two tasks, the write might complete first and there would be
    // nothing to cancel.
    ASSERT_TRUE(frame_test::on_frame([&] {
        write_rc = fm_file_write_buffer_list(file, &list, on_write, &events_);
        resize_rc = fm_change_file_size(file, 6 * U, &events_, on_resize);
    }));
    ASSERT_EQ(SUCCESS, write_rc);
    ASSERT_EQ(SUCCESS, resize_rc);
    ASSERT_TRUE(events_.wait("resize"));
    ASSERT_TRUE(events_.wait("write"));
    EXPECT_EQ(SUCCESS, events_.of("resize")[0].result);
    // The cancelled request is still reported, and its buffers are returned. A caller can thus
    // rely on one write callback for a request that was accepted, even if the file is replaced
    // under it.
    EXPECT_EQ(FM_ERR_WRITE_CANCELLED, events_.of("write")[0].result);
    EXPECT_TRUE(events_.of("write")[0].buffers_back);
    // Smaller: the old file was deleted and opened anew at the new size.
    EXPECT_EQ(6 * U, file_size(dir_.file("resize.bin")));
    EXPECT_EQ(std::string(6 * U, '\0'), read_file(dir_.file("resize.bin")));

    // Writing goes on at the new size; a larger size keeps the data.
    list_init(&list);
    // Seed 7 gives these units other bytes than the cancelled nodes, which were filled with the
    // default seed. The comparison after the growth can then only pass with data from this write.
    add_node(&list, 1, 2, 0, 7);
    EXPECT_EQ(SUCCESS, write(file, &list).result);
    ASSERT_TRUE(frame_test::on_frame([&] { resize_rc = fm_change_file_size(file, 12 * U, &events_, on_resize); }));
    // Events pile up over the whole test, so the second resize is awaited by count and read at
    // index 1.
    ASSERT_TRUE(events_.wait("resize", 2));
    EXPECT_EQ(SUCCESS, events_.of("resize")[1].result);
    std::string disk = read_file(dir_.file("resize.bin"));
    ASSERT_EQ(12 * U, disk.size());
    EXPECT_EQ(pattern_bytes(1, 2 * U, 7), disk.substr(U, 2 * U));

    // The same size changes nothing.
    ASSERT_TRUE(frame_test::on_frame([&] { resize_rc = fm_change_file_size(file, 12 * U, &events_, on_resize); }));
    // Success comes from the return code alone. The count below stays at 2, so a caller that waits
    // for the resize callback after asking for the current size would wait in vain.
    EXPECT_EQ(SUCCESS, resize_rc);
    ASSERT_TRUE(frame_test::sync_frame());
    EXPECT_EQ(2u, events_.count("resize"));
    EXPECT_EQ(SUCCESS, close(file));
}

// The calls after the close are refused by their return code, whether they write, read, resize or
// close again. None of them queues anything, so the first close remains the only one reported.
TEST_F(RangeFileTest, NothingIsAcceptedOnceACloseWasRequested)
{
    TMP_FILE *file = create("late.bin", 4 * U, 0);
    ASSERT_NE(nullptr, file);
    LIST list;
    list_init(&list);
    add_node(&list, 0, 1);
    std::vector<char> buffer(U);
    RANGE_DATA_BUFFER node{{0, 1}, U, U, buffer.data()};
    int32_t close_rc = -1, write_rc = -1, read_rc = -1, again_rc = -1, resize_rc = -1;
    // One frame task holds all five calls, so the later four meet a file whose close is requested
    // but not yet reported. That is the state under test; after the report the file pointer must
    // not be used.
    ASSERT_TRUE(frame_test::on_frame([&] {
        close_rc = fm_close(file, on_close, &events_);
        write_rc = fm_file_write_buffer_list(file, &list, on_write, &events_);
        read_rc = fm_file_asyn_read_buffer(file, &node, on_read, &events_);
        resize_rc = fm_change_file_size(file, 8 * U, &events_, on_resize);
        again_rc = fm_close(file, on_close, &events_);
    }));
    EXPECT_EQ(SUCCESS, close_rc);
    EXPECT_EQ(FM_ERR_CLOSE_REQUESTED, write_rc);
    EXPECT_EQ(FM_ERR_CLOSE_REQUESTED, read_rc);
    EXPECT_EQ(FM_ERR_CLOSE_REQUESTED, resize_rc);
    EXPECT_EQ(FM_ERR_CLOSE_REQUESTED, again_rc);
    EXPECT_EQ(1u, list_size(&list));  // the refused list stays with the caller
    ASSERT_TRUE(events_.wait("close"));
    ASSERT_TRUE(frame_test::sync_frame());
    EXPECT_EQ(1u, events_.count("close"));
    // A refused write leaves the ownership of the nodes where it was, so the test has to free them
    // itself.
    drop_buffer_list(&list);
}

TEST_F(RangeFileTest, BadArgumentsAreRefused)
{
    TMP_FILE *file = nullptr;
    const std::string path = dir_.path();
    // The name field holds every final name the file information stores
    // (507 bytes); one byte more is refused.
    const std::string long_name(508, 'n');
    // Each of these calls has one bad argument and is otherwise valid: no name, no folder, no user
    // data, no callback, a name of 508 bytes, and mode 2 where only 0 and 1 exist.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, fm_create_file_struct(nullptr, path.c_str(), 0, &events_, on_create, &file, 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, fm_create_file_struct("a", nullptr, 0, &events_, on_create, &file, 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, fm_create_file_struct("a", path.c_str(), 0, nullptr, on_create, &file, 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, fm_create_file_struct("a", path.c_str(), 0, &events_, nullptr, &file, 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT,
              fm_create_file_struct(long_name.c_str(), path.c_str(), 0, &events_, on_create, &file, 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, fm_create_file_struct("a", path.c_str(), 0, &events_, on_create, &file, 2));
    // A refused create hands out no file, so there is nothing to close after these calls.
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(0, fm_file_is_created(nullptr));

    file = create("args.bin", 4 * U, 0);
    ASSERT_NE(nullptr, file);
    // Nodes that do not describe their data.
    std::vector<char> buffer(U);
    // Each node breaks one rule. The first has no data; the second claims 8,193 bytes for a range
    // of one unit, although its stated buffer size would allow them; the third has a valid range
    // and length but a null buffer.
    RANGE_DATA_BUFFER empty{{0, 1}, 0, U, buffer.data()};
    RANGE_DATA_BUFFER too_long{{0, 1}, U + 1, 2 * U, buffer.data()};
    RANGE_DATA_BUFFER no_buffer{{0, 1}, U, U, nullptr};
    LIST none;
    list_init(&none);
    int32_t rc[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(frame_test::on_frame([&] {
        rc[0] = fm_file_asyn_read_buffer(file, &empty, on_read, &events_);
        rc[1] = fm_file_asyn_read_buffer(file, &too_long, on_read, &events_);
        rc[2] = fm_file_syn_read_buffer(file, &no_buffer);
        // An empty list is refused too: it has no last node that could report the request.
        rc[3] = fm_file_write_buffer_list(file, &none, on_write, &events_);
    }));
    for (int32_t r : rc)
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, r);
    EXPECT_EQ(SUCCESS, close(file));
}

// Opening is asynchronous, so the create call succeeds even though the folder does not exist. The
// failure arrives in the callback as the plain errno value, and the file record still exists until
// it is closed.
TEST_F(RangeFileTest, AnOpenThatFailsIsReportedAndTheFileStillCloses)
{
    TMP_FILE *file = nullptr;
    int32_t rc = -1;
    const std::string missing = dir_.path() + "no/such/folder/";
    ASSERT_TRUE(frame_test::on_frame(
        [&] { rc = fm_create_file_struct("x.bin", missing.c_str(), 0, &events_, on_create, &file, 0); }));
    ASSERT_EQ(SUCCESS, rc);
    ASSERT_TRUE(events_.wait("create"));
    EXPECT_EQ(ENOENT, events_.of("create")[0].result);
    EXPECT_EQ(0, fm_file_is_created(file));
    EXPECT_EQ(SUCCESS, close(file));
}

// A work file is locked while it is open: a second open of it (another
// download of the same file) fails with MW_ERR_FILE_LOCKED and touches
// nothing; once the first closes, it opens.
TEST_F(RangeFileTest, AnOpenWorkFileIsLockedAgainstASecondOpen)
{
    TMP_FILE *first = create("shared.bin.gd", 4 * U, 0);
    ASSERT_NE(nullptr, first);
    TMP_FILE *second = nullptr;
    int32_t rc = -1;
    ASSERT_TRUE(frame_test::on_frame([&] {
        // The second open asks for 8 units where the file has 4. If it touched the file before
        // noticing the lock, the size check below would see it.
        rc = fm_create_file_struct("shared.bin.gd", dir_.path().c_str(), 8 * U, &events_, on_create, &second, 0);
    }));
    ASSERT_EQ(SUCCESS, rc);
    ASSERT_TRUE(events_.wait("create", 2));
    EXPECT_EQ(MW_ERR_FILE_LOCKED, events_.of("create")[1].result);
    EXPECT_EQ(4 * U, std::filesystem::file_size(dir_.file("shared.bin.gd"))) << "not resized by the second open";
    // A file whose open failed on the lock still has a record that must be closed. Closing it must
    // not disturb the first file, which is closed normally afterwards.
    EXPECT_EQ(SUCCESS, close(second));
    EXPECT_EQ(SUCCESS, close(first));
    // The lock goes when the close is reported: the file opens again at once.
    TMP_FILE *again = create("shared.bin.gd", 4 * U, 0);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(SUCCESS, close(again));
}

// ---- Both modes ----

class BothModesTest : public FileFrameTest, public ::testing::WithParamInterface<uint32_t> {};

// The create call fills in the file pointer before the open has finished, which is what allows the
// close in the same frame task. Both callbacks still arrive: the open with an error of its own,
// the close with success.
TEST_P(BothModesTest, ACloseDuringTheOpenReportsTheOpenAsCancelled)
{
    TMP_FILE *file = nullptr;
    int32_t create_rc = -1, close_rc = -1;
    ASSERT_TRUE(frame_test::on_frame([&] {
        create_rc = fm_create_file_struct("early.bin", dir_.path().c_str(), 64 * U, &events_, on_create, &file,
                                          GetParam());
        close_rc = fm_close(file, on_close, &events_);
    }));
    ASSERT_EQ(SUCCESS, create_rc);
    ASSERT_EQ(SUCCESS, close_rc);
    ASSERT_TRUE(events_.wait("close"));
    ASSERT_EQ(1u, events_.count("create"));
    EXPECT_EQ(FM_ERR_OPEN_AFTER_CLOSE, events_.of("create")[0].result);
    EXPECT_EQ(SUCCESS, events_.of("close")[0].result);
}

// A work file closed and opened again at once (the download goes on in
// the other mode, or with the file's real size): the open, posted before
// the close has run, finds the file unlocked. Repeated, since which file
// thread runs first varies.
TEST_P(BothModesTest, AReopenPostedRightAfterTheCloseIsNotLockedOut)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Block-ordered mode needs a block size to place data, here one unit; range-ordered mode
        // is given 0.
        TMP_FILE *first = create("again.bin", 4 * U, GetParam(), GetParam() != 0 ? U : 0);
        ASSERT_NE(nullptr, first);
        // The events of earlier rounds stay in the record, so each round notes the counts first
        // and waits for one more. In round 0 the first open has already been counted, and the
        // reopen is awaited as the second.
        const size_t creates = events_.count("create");
        const size_t closes = events_.count("close");
        TMP_FILE *second = nullptr;
        int32_t close_rc = -1, create_rc = -1;
        // The order inside the task matters: the close is requested first and the open of the same
        // name follows at once, without waiting for the close to be reported.
        ASSERT_TRUE(frame_test::on_frame([&] {
            close_rc = fm_close(first, on_close, &events_);
            create_rc = fm_create_file_struct("again.bin", dir_.path().c_str(), 4 * U, &events_, on_create, &second,
                                              GetParam());
        }));
        ASSERT_EQ(SUCCESS, close_rc);
        ASSERT_EQ(SUCCESS, create_rc);
        ASSERT_TRUE(events_.wait("create", creates + 1));
        ASSERT_TRUE(events_.wait("close", closes + 1));
        EXPECT_EQ(SUCCESS, events_.of("create").back().result);
        EXPECT_EQ(SUCCESS, close(second));
    }
}

// A write the file reactor completes short: the first `g_short_left`
// completions report half of what was asked (at least one byte short).
std::atomic<int> g_short_left{0};

uint32_t report_half(uint32_t done, uint32_t length)
{
    // The old value decides, so a count of 2 shortens two completions and the third call sees 0.
    // Later calls take the counter below zero, which still means no shortening. It is atomic
    // because the test thread reads and sets it while completions count it down.
    if (g_short_left.fetch_sub(1) <= 0)
        return done;
    // The real result is ignored: the bytes may all be on disk, and the manager is merely told
    // less. For 24,576 bytes asked it hears 12,288 and has to continue from there.
    return length / 2;
}

struct ShortWriteFilter {
    explicit ShortWriteFilter(int count)
    {
        // The count is set before the filter is installed, so a completion that reaches the filter
        // never finds the value left by an earlier test.
        g_short_left.store(count);
        fm_detail::set_write_done_filter(report_half);
    }
    // Removing the filter in the destructor ties it to the enclosing braces. It also goes when a
    // failed assertion leaves the test early, so later tests write without it.
    ~ShortWriteFilter() { fm_detail::set_write_done_filter(nullptr); }
};

TEST_P(BothModesTest, AShortWriteContinuesWithTheRemainderWithinThreeAttempts)
{
    const uint64_t size = 16 * U;
    TMP_FILE *file = create("short.bin", size, GetParam(), 8 * U);
    ASSERT_NE(nullptr, file);
    {
        // Two short completions, then the rest: the request succeeds and
        // every byte is in place.
        ShortWriteFilter filter(2);
        LIST list;
        list_init(&list);
        add_node(&list, 0, 3);
        Event written = write(file, &list);
        EXPECT_EQ(SUCCESS, written.result);
        EXPECT_TRUE(written.buffers_back);
        EXPECT_LE(g_short_left.load(), 0) << "both short completions happened";
    }
    {
        // A write that stays short three times is given up with 6245, and
        // the queue goes on with the next request.
        ShortWriteFilter filter(3);
        LIST list;
        list_init(&list);
        // The write that will be given up uses seed 2 for unit 3. The next request writes the same
        // unit with the default seed, so the read at the end shows which of the two the file
        // holds.
        add_node(&list, 3, 1, 0, 2);
        Event given_up = write(file, &list);
        EXPECT_EQ(FM_ERR_SHORT_READ_WRITE, given_up.result);
        EXPECT_TRUE(given_up.buffers_back);
    }
    LIST next;
    list_init(&next);
    add_node(&next, 3, 1);
    EXPECT_EQ(SUCCESS, write(file, &next).result) << "the write queue is not stalled";

    std::vector<char> back(4 * U);
    RANGE_DATA_BUFFER node{{0, 4}, 4 * U, 4 * U, back.data()};
    int32_t rc = -1;
    ASSERT_TRUE(frame_test::on_frame([&] { rc = fm_file_syn_read_buffer(file, &node); }));
    EXPECT_EQ(SUCCESS, rc);
    // Units 0 to 2 come from the request that was shortened twice, unit 3 from the one sent after
    // the failure. In block-ordered mode all four lie in block 0, which took the first slot.
    EXPECT_EQ(pattern_bytes(0, 4 * U), std::string(back.data(), back.size()));
    EXPECT_EQ(SUCCESS, close(file));
}

INSTANTIATE_TEST_SUITE_P(Modes, BothModesTest, ::testing::Values(0u, 1u));

// Closing with queued writes: a file of 10 MiB and more gives them up, a
// smaller one writes them first. The block-ordered manager reports writes
// that completed after the close was requested as cancelled all the same:
// its progress file is no longer written once the close began.
struct CloseCase {
    uint32_t mode;
    uint64_t size;
    int32_t expected;
    // Kept apart from the expected result because the two can differ: a small block-ordered file
    // reports its writes as cancelled although their bytes are in the file. False means the
    // content is not checked at all.
    bool on_disk;
};

class CloseWithWritesTest : public FileFrameTest, public ::testing::WithParamInterface<CloseCase> {};

// The sizes lie on both sides of the limit of 10,485,760 bytes: 20,000,000 above, 5,000,000 below.
// In each case the write request is reported exactly once and the close itself succeeds.
TEST_P(CloseWithWritesTest, LargeFilesCancelQueuedWritesSmallFilesFinishThem)
{
    const CloseCase &c = GetParam();
    const uint32_t block_size = 262144;
    TMP_FILE *file = create("close.bin", c.size, c.mode, c.mode == 1 ? block_size : 0);
    ASSERT_NE(nullptr, file);
    LIST list;
    list_init(&list);
    // Four nodes of five units make 163,840 bytes. That is less than one block of 262,144, so in
    // block-ordered mode everything falls into block 0 and the first slot.
    for (uint32_t unit = 0; unit < 20; unit += 5)
        add_node(&list, unit, 5);
    int32_t write_rc = -1, close_rc = -1;
    // The close has to be requested while the writes are still queued, so both calls share one
    // frame task.
    ASSERT_TRUE(frame_test::on_frame([&] {
        write_rc = fm_file_write_buffer_list(file, &list, on_write, &events_);
        close_rc = fm_close(file, on_close, &events_);
    }));
    ASSERT_EQ(SUCCESS, write_rc);
    ASSERT_EQ(SUCCESS, close_rc);
    ASSERT_TRUE(events_.wait("close"));
    ASSERT_EQ(1u, events_.count("write"));
    EXPECT_EQ(c.expected, events_.of("write")[0].result);
    EXPECT_TRUE(events_.of("write")[0].buffers_back);
    EXPECT_EQ(SUCCESS, events_.of("close")[0].result);
    if (c.on_disk) {  // units 0..19 sit at the start in both modes
        EXPECT_EQ(pattern_bytes(0, 20 * U), read_file(dir_.file("close.bin")).substr(0, 20 * U));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseWithWritesTest,
                         ::testing::Values(CloseCase{0, 20000000, FM_ERR_WRITE_CANCELLED, false},
                                           CloseCase{0, 5000000, SUCCESS, true},
                                           CloseCase{1, 20000000, FM_ERR_WRITE_CANCELLED, false},
                                           CloseCase{1, 5000000, FM_ERR_WRITE_CANCELLED, true}));

// ---- Block-ordered work files ----

class BlockFileTest : public FileFrameTest {
protected:
    // A node of `length` bytes from `unit`, written as one request.
    Event write_units(TMP_FILE *file, uint32_t unit, uint32_t num, uint32_t length = 0, uint8_t seed = 1)
    {
        LIST list;
        list_init(&list);
        add_node(&list, unit, num, length, seed);
        return write(file, &list);
    }
    std::vector<std::pair<uint32_t, uint32_t>> slots(TMP_FILE *file)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // The copy is made on the frame thread, so it cannot overlap with frame work that changes
        // the array. It lists every slot in order, free ones included, as pairs of block number
        // and valid flag.
        EXPECT_TRUE(frame_test::on_frame([&] {
            for (uint32_t k = 0; k < file->block_index.total; ++k)
                out.emplace_back(file->block_index.entries[k].block, file->block_index.entries[k].valid);
        }));
        return out;
    }
};

// With two units to a block, unit 14 belongs to block 7, unit 4 to block 2 and unit 18 to block 9.
// They arrive in that order and take slots 0, 1 and 2; unit 5 finds block 2 already placed and
// uses no new slot.
TEST_F(BlockFileTest, BlocksTakeSlotsInTheOrderTheirDataArrives)
{
    const uint32_t block = 2 * U;
    TMP_FILE *file = create("blocks.bin", 10 * block, 1, block);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(SUCCESS, write_units(file, 14, 1).result);  // block 7
    EXPECT_EQ(SUCCESS, write_units(file, 4, 1).result);   // block 2
    EXPECT_EQ(SUCCESS, write_units(file, 18, 2).result);  // block 9
    EXPECT_EQ(SUCCESS, write_units(file, 5, 1).result);   // block 2 again: its slot
    auto index = slots(file);
    ASSERT_EQ(10u, index.size());
    EXPECT_EQ((std::pair<uint32_t, uint32_t>{7, 1}), index[0]);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>{2, 1}), index[1]);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>{9, 1}), index[2]);
    // A free slot is known by its valid flag, not by its block number, since 0 is also the number
    // of a real block.
    EXPECT_EQ(0u, index[3].second);
    EXPECT_EQ(3u, file->block_index.used);

    std::string disk = read_file(dir_.file("blocks.bin"));
    // Only a lower bound is checked: a block-ordered file grows as slots are filled and need not
    // have its full size yet.
    ASSERT_GE(disk.size(), 3 * block);
    EXPECT_EQ(pattern_bytes(14, U), disk.substr(0, U));
    // Units 4 and 5 came in separate requests. Unit 5 is the second unit of its block and so lands
    // 8,192 bytes into slot 1, directly after unit 4.
    EXPECT_EQ(pattern_bytes(4, 2 * U), disk.substr(block, 2 * U));
    EXPECT_EQ(pattern_bytes(18, 2 * U), disk.substr(2 * block, 2 * U));

    // Read back through the slots: block 2 then 9, and a block never stored.
    std::vector<char> buffer(3 * U);
    // Unit 5 is stored, but units 6 and 7 belong to block 3, which has no slot. One missing block
    // fails the whole read; the caller is not given the part that exists.
    RANGE_DATA_BUFFER node{{5, 3}, 3 * U, 3 * U, buffer.data()};  // units 5..7: blocks 2 and 3
    RANGE_DATA_BUFFER stored{{4, 2}, 2 * U, 3 * U, buffer.data()};
    int32_t rc[3] = {-1, -1, -1};
    ASSERT_TRUE(frame_test::on_frame([&] {
        rc[0] = fm_file_asyn_read_buffer(file, &node, on_read, &events_);
        rc[1] = fm_file_asyn_read_buffer(file, &stored, on_read, &events_);
    }));
    ASSERT_TRUE(events_.wait("read", 2));
    EXPECT_EQ(FM_ERR_BLOCK_NOT_STORED, events_.of("read")[0].result);
    EXPECT_EQ(SUCCESS, events_.of("read")[1].result);
    EXPECT_EQ(pattern_bytes(4, 2 * U), std::string(buffer.data(), 2 * U));

    std::vector<char> sync(2 * U);
    RANGE_DATA_BUFFER across{{18, 2}, 2 * U, 2 * U, sync.data()};
    RANGE_DATA_BUFFER missing{{0, 1}, U, 2 * U, sync.data()};
    ASSERT_TRUE(frame_test::on_frame([&] {
        rc[0] = fm_file_syn_read_buffer(file, &across);
        rc[2] = fm_file_syn_read_buffer(file, &missing);
    }));
    EXPECT_EQ(SUCCESS, rc[0]);
    EXPECT_EQ(FM_ERR_BLOCK_NOT_STORED, rc[2]);
    EXPECT_EQ(pattern_bytes(18, 2 * U), std::string(sync.data(), 2 * U));
    EXPECT_EQ(SUCCESS, close(file));
}

TEST_F(BlockFileTest, ANodeAcrossABlockBoundaryIsWrittenAsTwoPieces)
{
    const uint32_t block = 8 * U;  // 65,536 bytes
    TMP_FILE *file = create("split.bin", 4 * block, 1, block);
    ASSERT_NE(nullptr, file);
    // 40,960 bytes starting 8,192 bytes before the end of block 0.
    Event written = write_units(file, 7, 5);
    EXPECT_EQ(SUCCESS, written.result);
    EXPECT_TRUE(written.buffers_back);
    std::string disk = read_file(dir_.file("split.bin"));
    ASSERT_GE(disk.size(), block + 4 * U);
    EXPECT_EQ(pattern_bytes(7, U), disk.substr(7 * U, U));          // slot 0, offset 57,344
    EXPECT_EQ(pattern_bytes(8, 4 * U), disk.substr(block, 4 * U));  // slot 1, offset 0
    EXPECT_EQ(SUCCESS, close(file));
}

TEST_F(BlockFileTest, TheLastBlockIsCutAndAFailedPieceFailsItsWholeRequest)
{
    const uint32_t block = 2 * U;
    const uint64_t size = 2 * block + 100;  // block 2 holds 100 bytes
    TMP_FILE *file = create("last.bin", size, 1, block);
    ASSERT_NE(nullptr, file);
    // Unit 4 is the first unit of block 2, and the node carries a full 8,192 bytes. The block ends
    // after 100, so the surplus is cut off and the request still succeeds.
    EXPECT_EQ(SUCCESS, write_units(file, 4, 1).result);
    std::string disk = read_file(dir_.file("last.bin"));
    ASSERT_EQ(100u, disk.size());  // slot 0 holds block 2: only its 100 bytes
    EXPECT_EQ(pattern_bytes(4, 100), disk);

    // Block 0 fits, block 5 lies beyond the file: the request is given up
    // and reported once.
    LIST list;
    list_init(&list);
    add_node(&list, 0, 1);
    // Unit 10 divided by two units a block gives block 5, while the file has only blocks 0 to 2.
    add_node(&list, 10, 1);
    Event failed = write(file, &list);
    EXPECT_EQ(FM_ERR_NO_FREE_SLOT, failed.result);
    EXPECT_TRUE(failed.buffers_back);
    ASSERT_TRUE(frame_test::sync_frame());
    // One report for the write of unit 4 and one for the failed request: its two nodes do not
    // report separately.
    EXPECT_EQ(2u, events_.count("write"));
    EXPECT_EQ(SUCCESS, close(file));
}

TEST_F(BlockFileTest, WithoutBlockGeometryNothingCanBePlaced)
{
    TMP_FILE *file = create("nogeo.bin", 0, 1);
    ASSERT_NE(nullptr, file);
    LIST list;
    list_init(&list);
    add_node(&list, 0, 1);
    int32_t rc = -1;
    // With size and block size both 0, the write is refused by the return code and the list stays
    // with the caller. The block beyond the file in the test before was accepted first and failed
    // in the callback.
    ASSERT_TRUE(frame_test::on_frame([&] { rc = fm_file_write_buffer_list(file, &list, on_write, &events_); }));
    EXPECT_EQ(FM_ERR_NO_FREE_SLOT, rc);
    EXPECT_EQ(1u, list_size(&list));
    drop_buffer_list(&list);
    EXPECT_EQ(SUCCESS, close(file));
}

// ---- Merging of queued writes (range-ordered), on a queue built by hand ----

class MergeTest : public ::testing::Test {
protected:
    // Some tests call TearDown and SetUp again in their middle to start from an empty queue. Both
    // must therefore work repeatedly, and SetUp must reset everything a merge changes, the memory
    // counter included.
    void SetUp() override
    {
        ASSERT_EQ(SUCCESS, settings_initialize());
        ASSERT_EQ(SUCCESS, init_range_module());
        ASSERT_EQ(SUCCESS, init_range_data_buffer_slab());
        ASSERT_EQ(SUCCESS, dm_data_buffer_init());
        ASSERT_EQ(SUCCESS, init_file_manager_module());
        list_init(&file_.write_queue);
        g_malloc_range_size = 0;
    }
    void TearDown() override
    {
        void *data = nullptr;
        while (list_size(&file_.write_queue) != 0 && list_pop(&file_.write_queue, &data) == SUCCESS) {
            auto *e = static_cast<RW_DATA_BUFFER *>(data);
            // A merged element owns its own node and the record of its parts, which nobody else
            // frees. The node of a plain element belongs to a request record, so freeing it here
            // would free it twice.
            if (e->merged != 0) {
                // The parts' nodes belong to the request records below.
                for (RW_DATA_BUFFER *part : e->parts->parts)
                    fm_detail::give_record(fm_detail::SLAB_RW_BUFFER, part);
                delete e->parts;
                free_range_data_buffer_node(e->node);
            }
            fm_detail::give_record(fm_detail::SLAB_RW_BUFFER, e);
        }
        // The records go after the queue, whose elements point at their nodes, and before the
        // modules below are shut down, since the nodes come from the slabs those modules hold.
        for (LIST *record : records_) {
            drop_buffer_list(record);
            delete record;
        }
        records_.clear();
        g_malloc_range_size = 0;
        uninit_file_manager_module();
        dm_data_buffer_unint();
        destroy_range_data_buffer_slab();
        uninit_range_module();
        settings_uninitialize();
    }

    // Queues one write request of nodes (index, num); the last reports it.
    void request(const std::vector<std::pair<uint32_t, uint32_t>> &ranges, uint8_t seed = 1)
    {
        // The record keeps its nodes while the queue elements only point at them, so it must
        // outlive the queue. It is held in records_ until TearDown.
        auto *record = new LIST;
        list_init(record);
        records_.push_back(record);
        for (auto [index, num] : ranges)
            add_node(record, index, num, 0, seed);
        for (LIST_NODE *n = record->sentinel.next; n != &record->sentinel; n = n->next) {
            RW_DATA_BUFFER *e = nullptr;
            ASSERT_EQ(SUCCESS, fm_detail::take(fm_detail::SLAB_RW_BUFFER, &e));
            e->node = static_cast<RANGE_DATA_BUFFER *>(n->data);
            e->owner = record;
            e->op = FM_OP_WRITE;
            // Only the last node of a request has the sentinel as its successor, so exactly one
            // element of each request carries the report flag.
            e->report = n->next == &record->sentinel ? 1 : 0;
            list_push(&file_.write_queue, e);
        }
    }
    void merge() { fm_detail::merge_writes(&file_, file_.write_queue.sentinel.next); }

    // Values appear in this order in the expectations: {10, 5, 1, 1} is a run of five units from
    // unit 10 that reports its request and was merged. The defaulted comparison lets whole queues
    // be compared at once.
    struct Element {
        uint32_t index, num, report, merged;
        bool operator==(const Element &) const = default;
    };
    std::vector<Element> queue()
    {
        std::vector<Element> out;
        for (LIST_NODE *n = file_.write_queue.sentinel.next; n != &file_.write_queue.sentinel; n = n->next) {
            auto *e = static_cast<RW_DATA_BUFFER *>(n->data);
            out.push_back({e->node->range.index, e->node->range.num, e->report, e->merged});
        }
        return out;
    }
    RW_DATA_BUFFER *head() { return static_cast<RW_DATA_BUFFER *>(file_.write_queue.sentinel.next->data); }
    // The bytes the head, a merged write, writes from byte `from` of its run
    // on: its gathered pieces in order.
    std::string merged_bytes(uint32_t from = 0)
    {
        // The pieces are built anew on each call, so the same head can be asked for different
        // starting bytes. The head must be a merged write, as a plain element has no parts to
        // gather from.
        fm_detail::build_pieces(head(), from);
        std::string out;
        for (const iovec &piece : head()->parts->pieces)
            out.append(static_cast<const char *>(piece.iov_base), piece.iov_len);
        return out;
    }

    TMP_FILE file_{};
    std::vector<LIST *> records_;
};

TEST_F(MergeTest, AdjacentUnitsBecomeOneWrite)
{
    request({{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}});
    merge();
    // The merged write takes over the report flag of the last node, because unit 14 completes the
    // request and no longer has an element of its own in the queue.
    EXPECT_EQ((std::vector<Element>{{10, 5, 1, 1}}), queue());
    EXPECT_EQ(5 * U, head()->node->data_length);
    EXPECT_EQ(pattern_bytes(10, 5 * U), merged_bytes());
    // A write cut short goes on from where it stopped, inside a part.
    EXPECT_EQ(pattern_bytes(10, 5 * U).substr(U + 100), merged_bytes(U + 100));
    EXPECT_EQ(5ull * U, g_malloc_range_size);
    EXPECT_EQ(records_[0], head()->owner);

    // Overlapping parts: the later one gives only its bytes past the run.
    TearDown();
    SetUp();
    // The ranges are units 10 to 11 and 11 to 12. Unit 11 is taken from the first node and only
    // unit 12 from the second, so the run is three units long, not four.
    request({{10, 2}, {11, 2}});
    merge();
    EXPECT_EQ((std::vector<Element>{{10, 3, 1, 1}}), queue());
    EXPECT_EQ(pattern_bytes(10, 3 * U), merged_bytes());
}

// Units 10 to 17 fill one write of eight units, and units 18, 19 and 20 stay as they were, which
// leaves four elements. The head does not report, since the flag sits on unit 20. One call only
// grows the run at the head.
TEST_F(MergeTest, AMergeStopsAtEightUnits)
{
    std::vector<std::pair<uint32_t, uint32_t>> units;
    for (uint32_t u = 10; u <= 20; ++u)
        units.emplace_back(u, 1);
    request(units);
    merge();
    std::vector<Element> after = queue();
    ASSERT_EQ(4u, after.size());
    EXPECT_EQ((Element{10, 8, 0, 1}), after[0]);
    EXPECT_EQ((Element{18, 1, 0, 0}), after[1]);
}

TEST_F(MergeTest, DuplicatesAreDroppedButNeverTheReportingWrite)
{
    // The first node covers units 10 to 13, so the next two add nothing and are dropped. Unit 14
    // touches the end of the run and extends it to five units.
    request({{10, 4}, {11, 1}, {12, 2}, {14, 1}});
    merge();
    EXPECT_EQ((std::vector<Element>{{10, 5, 1, 1}}), queue());
    EXPECT_EQ(pattern_bytes(10, 5 * U), merged_bytes());

    // A duplicate that completes another request stops the walk.
    TearDown();
    SetUp();
    request({{10, 2}, {12, 1}});
    // Unit 11 already lies inside the run, but this element is the one that reports the second
    // request. Dropping it would leave that request without a callback, so it stays in the queue.
    request({{11, 1}}, 2);
    merge();
    EXPECT_EQ((std::vector<Element>{{10, 3, 1, 1}, {11, 1, 1, 0}}), queue());
}

TEST_F(MergeTest, GapsReportingHeadsAndTheMemoryLimitPreventMerging)
{
    request({{10, 1}, {12, 1}});  // a gap at unit 11
    merge();
    EXPECT_EQ((std::vector<Element>{{10, 1, 0, 0}, {12, 1, 1, 0}}), queue());

    TearDown();
    SetUp();
    // The head already carries the report of its own request, so it takes in nothing, although
    // unit 11 of the next request is adjacent.
    request({{10, 1}});  // the head completes its request
    request({{11, 1}});
    merge();
    EXPECT_EQ((std::vector<Element>{{10, 1, 1, 0}, {11, 1, 1, 0}}), queue());

    TearDown();
    SetUp();
    // With the counter at its limit no merged buffer may be added, so unit 12 stays separate
    // although it is adjacent. Unit 11 is already covered by the head, and dropping it costs no
    // memory.
    g_malloc_range_size = FM_MAX_MALLOC_RANGE_SIZE;
    request({{10, 2}, {11, 1}, {12, 1}});  // the duplicate still goes
    merge();
    EXPECT_EQ((std::vector<Element>{{10, 2, 0, 0}, {12, 1, 1, 0}}), queue());

    TearDown();
    SetUp();
    request({{10, 1}, {11, 1}, {12, 1}});
    // The middle element is marked as cancelled. The walk neither merges it nor passes over it to
    // unit 12, so all three elements remain.
    static_cast<RW_DATA_BUFFER *>(file_.write_queue.sentinel.next->next->data)->cancelled = 1;
    merge();
    EXPECT_EQ(3u, queue().size());
}

// ---- The block index array at the end of the progress file ----

class BlockIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_EQ(SUCCESS, settings_initialize());
        ASSERT_EQ(SUCCESS, init_range_module());
    }
    void TearDown() override
    {
        for (TMP_FILE *file : files_) {
            // The entries come from the file record's initialisation and are released with
            // mw_free, while the record itself was made with new.
            mw_free(file->block_index.entries);
            delete file;
        }
        uninit_range_module();
        settings_uninitialize();
    }
    // A block-ordered work file record for the file name in the folder.
    TMP_FILE *file(uint64_t size, uint32_t block_size)
    {
        // The record is filled by hand, without opening anything. The name and folder must point
        // at work.gd in the test folder, because loading an array looks at the size of that file;
        // tests that depend on it write it themselves.
        auto *f = new TMP_FILE{};
        files_.push_back(f);
        std::strcpy(f->file_name, "work.gd");
        f->file_name_len = 7;
        std::strcpy(f->path, dir_.path().c_str());
        f->path_len = static_cast<uint32_t>(dir_.path().size());
        f->write_mode = 1;
        EXPECT_EQ(SUCCESS, fm_init_file_info(f, size, block_size));
        return f;
    }
    std::string flush(TMP_FILE *f)
    {
        std::string path = dir_.file("tail.cfg");
        // A file left from an earlier flush is removed first, so the returned bytes come from this
        // flush alone.
        mw_delete_file(path.c_str());
        int32_t handle = -1;
        EXPECT_EQ(SUCCESS, mw_open_ex(path.c_str(), MW_FILE_CREATE, &handle));
        EXPECT_EQ(SUCCESS, fm_flush_cfg_block_index_array(f, handle));
        mw_close_ex(handle);
        return read_file(path);
    }
    int32_t load(TMP_FILE *f, const std::string &bytes)
    {
        std::string path = dir_.file("tail.cfg");
        write_file(path, bytes);
        int32_t handle = -1;
        EXPECT_EQ(SUCCESS, mw_open_ex(path.c_str(), MW_FILE_RDONLY, &handle));
        int32_t rc = fm_load_cfg_block_index_array(f, handle);
        mw_close_ex(handle);
        return rc;
    }
    static std::string le32(uint32_t v)
    {
        // Built with shifts rather than by copying the integer, so the expected bytes are
        // little-endian on any host.
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    }
    static std::string tail(uint32_t total, uint32_t used, const std::vector<std::pair<uint32_t, uint32_t>> &entries)
    {
        // The head takes 16 bytes: total, used and two words with all bits set. Each entry adds 8,
        // so three entries make 40 bytes. The counts are not derived from the entries, which lets
        // a test describe arrays that contradict themselves.
        std::string out = le32(total) + le32(used) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF);
        for (auto [block, valid] : entries)
            out += le32(block) + le32(valid);
        return out;
    }

    TempDir dir_;
    std::vector<TMP_FILE *> files_;
};

TEST_F(BlockIndexTest, FlushedLittleEndianAndLoadedBack)
{
    // A size of 786,427 bytes needs three blocks, the last one five bytes short of full at
    // 262,139.
    TMP_FILE *f = file(3 * 262144 - 5, 262144);
    EXPECT_EQ(3u, f->block_count);
    EXPECT_EQ(262144u - 5, f->last_block_size);
    f->block_index.entries[0] = {2, 1};
    f->block_index.entries[1] = {0, 1};
    f->block_index.used = 2;
    const std::string expected = tail(3, 2, {{2, 1}, {0, 1}, {0, 0}});
    EXPECT_EQ(expected, flush(f));

    // Two slots are used, so the work file must reach into the second. Its 524,188 bytes do,
    // although the second slot is not full.
    write_file(dir_.file("work.gd"), std::string(2 * 262144 - 100, 'x'));
    TMP_FILE *g = file(3 * 262144 - 5, 262144);
    // The bytes after the last entry are ignored: the load reads as many entries as the head
    // announces and stops there.
    EXPECT_EQ(SUCCESS, load(g, expected + "stale bytes"));
    EXPECT_EQ(2u, g->block_index.used);
    EXPECT_EQ(2u, g->block_index.entries[0].block);
    EXPECT_EQ(0u, g->block_index.entries[1].block);
    EXPECT_EQ(0, fm_is_all_block_stored(g));

    // Block 1 was the one still missing. With it the third slot is taken, and the check for a
    // fully stored file changes from 0 to 1.
    g->block_index.entries[2] = {1, 1};
    g->block_index.used = 3;
    EXPECT_EQ(1, fm_is_all_block_stored(g));
    // More slots used than exist cannot be written.
    g->block_index.used = 4;
    int32_t handle = -1;
    ASSERT_EQ(SUCCESS, mw_open_ex(dir_.file("bad.cfg").c_str(), MW_FILE_CREATE, &handle));
    EXPECT_EQ(FM_ERR_BLOCK_INDEX_INVALID, fm_flush_cfg_block_index_array(g, handle));
    mw_close_ex(handle);
}

TEST_F(BlockIndexTest, InconsistentArraysAreRefused)
{
    const uint32_t block = 262144;
    // Two full blocks are enough for the cases with up to two used slots, so those are refused for
    // the defect they name and not for a work file that is too short.
    write_file(dir_.file("work.gd"), std::string(2 * block, 'x'));
    struct Case {
        const char *what;
        std::string bytes;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"total differs from the block count", tail(4, 2, {{0, 1}, {1, 1}, {0, 0}, {0, 0}}), FM_ERR_BLOCK_INDEX_INVALID},
        {"more used than total", tail(3, 4, {{0, 1}, {1, 1}, {2, 1}}), FM_ERR_BLOCK_INDEX_INVALID},
        {"one block in two slots", tail(3, 2, {{1, 1}, {1, 1}, {0, 0}}), FM_ERR_BLOCK_INDEX_INVALID},
        {"a block beyond the file", tail(3, 2, {{0, 1}, {7, 1}, {0, 0}}), FM_ERR_BLOCK_INDEX_INVALID},
        {"a stored slot beyond the used ones", tail(3, 1, {{0, 1}, {1, 1}, {0, 0}}), FM_ERR_BLOCK_INDEX_INVALID},
        {"a valid flag that is neither 0 nor 1", tail(3, 1, {{0, 5}, {0, 0}, {0, 0}}), FM_ERR_BLOCK_INDEX_INVALID},
        {"entries cut short", tail(3, 2, {{0, 1}, {1, 1}}), MW_ERR_END_OF_FILE},
        {"head cut short", le32(3) + le32(2), MW_ERR_END_OF_FILE},
    };
    for (const Case &c : cases) {
        TMP_FILE *f = file(3 * block, block);
        EXPECT_EQ(c.expected, load(f, c.bytes)) << c.what;
        // A refused array leaves no used slots behind, even when its first entries were good.
        EXPECT_EQ(0u, f->block_index.used) << c.what;
    }
    // Three used slots need a work file longer than two blocks.
    const std::string all_used = tail(3, 3, {{0, 1}, {1, 1}, {2, 1}});
    TMP_FILE *f = file(3 * block, block);
    EXPECT_EQ(FM_ERR_BLOCK_INDEX_INVALID, load(f, all_used));
    // Three used slots mean that the third has at least begun. At exactly 524,288 bytes the load
    // is refused; one byte more is accepted, since the last slot may be partly filled.
    write_file(dir_.file("work.gd"), std::string(2 * block + 1, 'x'));
    f = file(3 * block, block);
    EXPECT_EQ(SUCCESS, load(f, all_used));
    EXPECT_EQ(3u, f->block_index.used);

    // Range-ordered files have no array.
    TMP_FILE *range = file(3 * block, block);
    range->write_mode = 0;
    // The load succeeds on an empty file, where a block-ordered record would fail at the end of
    // the file while reading the head.
    EXPECT_EQ(SUCCESS, load(range, ""));
}

}  // namespace

}  // namespace file_manager_tests
