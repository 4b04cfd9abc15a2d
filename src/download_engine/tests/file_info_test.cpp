// The file information: block geometry, names and limits, range bookkeeping,
// and the progress file byte for byte (written in version 7, read in
// versions 3 to 7, refused when truncated or inconsistent). Loading and
// closing run against a real frame, since they open and close the work file
// through the file manager.
#include <gtest/gtest.h>

#include <zlib.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/interface/os_fs.h"
#include "download_engine/data_manager/file_info.h"
#include "download_engine/data_manager/file_info_data.h"
#include "file_test_support.h"

namespace file_info_tests {

using namespace file_test;

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

Ranges ranges_of(const RANGE_LIST *list)
{
    Ranges out;
    for (RANGE_NODE *n = list->head; n != nullptr; n = n->next)
        out.emplace_back(n->range.index, n->range.num);
    return out;
}

void add_ranges(RANGE_LIST *list, const Ranges &ranges)
{
    for (auto [index, num] : ranges) {
        RANGE r{index, num};
        range_list_add_range(list, &r, nullptr, nullptr);
    }
}

std::string le32(uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::string le64(uint64_t v)
{
    return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}

const std::string kCid = "0123456789abcdefghij";

// A record as this engine writes it: its bytes, then "LGDS" and their CRC-32.
std::string with_check(const std::string &record)
{
    const auto crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef *>(record.data()), static_cast<uInt>(record.size())));
    return record + "LGDS" + le32(crc);
}

// The work file a progress file describes: size bytes (sparse).
void make_work_file(const std::string &path, uint64_t size)
{
    write_file(path, "");
    std::filesystem::resize_file(path, size);
}

// The files of a folder with their contents, by name.
std::vector<std::pair<std::string, std::string>> files_of(const TempDir &dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        files.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

// Limits the size of files this process may write (writes past it fail with
// EFBIG instead of raising SIGXFSZ) until it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
    bool ok_ = false;
};

// A progress file of any version, written here field by field.
struct Cfg {
    uint32_t version = 7;
    std::string user_data;
    uint32_t unit = 8192;
    uint64_t size = 0;
    uint8_t suffix = 1;
    std::string name = "file.bin.gd";
    std::string url = "http://host/file.bin";
    std::string ref;
    uint32_t block_size = 262144;
    uint32_t cid_length = 20;
    uint32_t cid_valid = 0;
    Ranges ranges;
    uint32_t bitmap_present = 0;
    std::string bitmap;
    int64_t bitmap_length = -1;  // -1: the bitmap's own length
    uint32_t write_mode = 0;

    std::string bytes() const
    {
        std::string out = le32(version);
        if (version >= 7)
            out += le32(static_cast<uint32_t>(user_data.size())) + user_data;
        if (version >= 5)
            out += le32(unit);
        out += le64(size) + std::string(1, static_cast<char>(suffix));
        out += le32(static_cast<uint32_t>(name.size())) + name;
        out += le32(static_cast<uint32_t>(url.size())) + url;
        out += le32(static_cast<uint32_t>(ref.size())) + ref;
        out += le32(block_size) + le32(cid_length) + le32(cid_valid);
        if (cid_valid == 1)
            out += kCid;
        out += le32(static_cast<uint32_t>(ranges.size()));
        for (auto [index, num] : ranges)
            out += le32(index) + le32(num);
        if (version >= 4) {
            out += le32(bitmap_present);
            if (bitmap_present == 1)
                out += le32(bitmap_length >= 0 ? static_cast<uint32_t>(bitmap_length)
                                               : static_cast<uint32_t>(bitmap.size())) +
                       bitmap;
        }
        if (version >= 6)
            out += le32(write_mode);
        return out;
    }
};

// ---- Callbacks of the data manager, recorded as events ----

int32_t fi_created(void *context, int32_t result)
{
    static_cast<Events *>(context)->add({"fi_create", result, 0, false});
    return SUCCESS;
}

int32_t fi_closed(void *context, int32_t result)
{
    static_cast<Events *>(context)->add({"fi_close", result, 0, false});
    return SUCCESS;
}

int32_t fi_checked(void *context, const RANGE *, int32_t result)
{
    static_cast<Events *>(context)->add({"fi_check", result, 0, false});
    return SUCCESS;
}

int32_t fi_result(void *context, int32_t result)
{
    static_cast<Events *>(context)->add({"fi_result", result, 0, false});
    return SUCCESS;
}

class FileInfoTest : public FileFrameTest {
protected:
    void SetUp() override
    {
        FileFrameTest::SetUp();
        init(&fi_);
    }
    void TearDown() override
    {
        for (FILE_INFO *fi : infos_)
            release(fi);
        FileFrameTest::TearDown();
    }
    void init(FILE_INFO *fi)
    {
        ASSERT_EQ(SUCCESS, init_file_info(fi, &events_));
        file_info_register_callbacks(fi, fi_created, fi_closed, fi_checked, fi_result, nullptr);
        infos_.push_back(fi);
    }
    // Closes a work file still open (waiting for it) and releases.
    void release(FILE_INFO *fi)
    {
        if (fi->tmp_file != nullptr) {
            size_t before = events_.count("fi_close");
            EXPECT_TRUE(frame_test::on_frame([&] { file_info_close_tmp_file(fi); }));
            EXPECT_TRUE(events_.wait("fi_close", before + 1));
        }
        EXPECT_TRUE(frame_test::on_frame([&] { unit_file_info(fi); }));
    }
    // Loads on the frame; on success waits for the work file's open.
    int32_t load(FILE_INFO *fi, const std::string &cfg_path, int32_t *error)
    {
        size_t before = events_.count("fi_create");
        int32_t loaded = -1;
        EXPECT_TRUE(frame_test::on_frame([&] { loaded = file_info_load_from_cfg_file(fi, cfg_path.c_str(), error); }));
        if (loaded == 1) {
            EXPECT_TRUE(events_.wait("fi_create", before + 1));
        }
        return loaded;
    }
    int32_t load_bytes(FILE_INFO *fi, const std::string &bytes, int32_t *error)
    {
        const std::string path = dir_.file("file.bin.gd.cfg");
        write_file(path, bytes);
        return load(fi, path, error);
    }
    // Closes the work file on the frame and waits for the closed callback.
    void close_work_file(FILE_INFO *fi)
    {
        size_t before = events_.count("fi_close");
        int32_t rc = -1;
        ASSERT_TRUE(frame_test::on_frame([&] { rc = file_info_close_tmp_file(fi); }));
        ASSERT_EQ(SUCCESS, rc);
        ASSERT_TRUE(events_.wait("fi_close", before + 1));
        EXPECT_EQ(SUCCESS, events_.of("fi_close").back().result);
        EXPECT_EQ(nullptr, fi->tmp_file);
    }

    // A further file information, released with the test.
    FILE_INFO &another()
    {
        owned_.push_back(std::make_unique<FILE_INFO>());
        init(owned_.back().get());
        return *owned_.back();
    }

    FILE_INFO fi_{};
    std::vector<std::unique_ptr<FILE_INFO>> owned_;
    std::vector<FILE_INFO *> infos_;
};

// ---- Geometry ----

TEST(FileInfoGeometryTest, BlockSizeFollowsTheFileSize)
{
    const std::vector<std::pair<uint64_t, uint32_t>> cases = {
        {0, 262144},          {1, 262144},          {134217728, 262144}, {134217729, 524288},
        {268435456, 524288},  {268435457, 1048576}, {536870913, 2097152}, {10000000000ull, 2097152},
    };
    for (auto [size, block] : cases)
        EXPECT_EQ(block, compute_block_size(size)) << size;
}

TEST(FileInfoGeometryTest, BlocksAsUnitsAndRangesWidenedToBlocks)
{
    ASSERT_EQ(SUCCESS, settings_initialize());
    ASSERT_EQ(SUCCESS, init_range_module());
    const uint32_t B = 262144;  // 32 units
    struct Case {
        uint32_t block;
        uint64_t size;
        RANGE expected;
    };
    for (const Case &c : std::vector<Case>{{0, 0, {0, 32}},
                                           {3, 0, {96, 32}},
                                           {1, 3 * B, {32, 32}},
                                           {2, 2 * B + 100, {64, 1}},
                                           {2, 2 * B, {0, 0}}}) {
        RANGE r{9, 9};
        EXPECT_EQ(SUCCESS, to_range(&r, c.block, B, c.size));
        EXPECT_EQ(c.expected.index, r.index) << c.block;
        EXPECT_EQ(c.expected.num, r.num) << c.block;
    }
    struct Widen {
        RANGE range;
        uint64_t size;
        RANGE expected;
    };
    for (const Widen &c : std::vector<Widen>{{{40, 1}, 0, {32, 32}},
                                             {{31, 2}, 0, {0, 64}},
                                             {{70, 10}, 2 * B + 3 * U, {64, 3}},
                                             {{5, 0}, 0, {0, 0}}}) {
        RANGE r{9, 9};
        EXPECT_EQ(SUCCESS, range_to_block_range(&r, &c.range, B, c.size));
        EXPECT_EQ(c.expected.index, r.index) << c.range.index;
        EXPECT_EQ(c.expected.num, r.num) << c.range.index;
    }
    RANGE r{};
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, to_range(&r, 0, 0, 0));

    // Content-id samples: the whole of a small file, three pieces otherwise.
    RANGE_LIST list;
    range_list_init(&list);
    compute_3part_range_list(60000, &list);
    EXPECT_EQ((Ranges{{0, 8}}), ranges_of(&list));
    compute_3part_range_list(100000, &list);
    EXPECT_EQ((Ranges{{0, 3}, {4, 3}, {9, 4}}), ranges_of(&list));
    range_list_clear(&list);
    uninit_range_module();
    settings_uninitialize();
}

// ---- Names, texts and simple state ----

TEST_F(FileInfoTest, TextsOverTheirLimitAreRefusedAndNothingIsStored)
{
    const std::string ok_path(511, 'p');
    const std::string long_text(512, 't');
    EXPECT_EQ(SUCCESS, file_info_set_user_name(&fi_, "movie", ok_path.c_str()));
    EXPECT_EQ(FI_ERR_TEXT_TOO_LONG, file_info_set_user_name(&fi_, "other", long_text.c_str()));
    const char *text = nullptr;
    EXPECT_EQ(1, file_info_get_user_file_name(&fi_, &text));
    EXPECT_STREQ("movie", text);  // not replaced by the refused call
    EXPECT_EQ(SUCCESS, file_info_set_user_name(&fi_, nullptr, "/downloads/"));
    EXPECT_EQ(1, file_info_get_file_path(&fi_, &text));
    EXPECT_STREQ("/downloads/", text);

    EXPECT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, std::string(507, 'n').c_str()));
    EXPECT_EQ(FI_ERR_TEXT_TOO_LONG, file_info_set_final_file_name(&fi_, std::string(508, 'n').c_str()));
    for (const char *bad : {"../up.gd", "a/b.gd", "a\\b.gd", ".", ".."})
        EXPECT_EQ(FI_ERR_BAD_FILE_NAME, file_info_set_final_file_name(&fi_, bad)) << bad;
    EXPECT_EQ(507u, std::string(fi_.final_name).size());

    EXPECT_EQ(SUCCESS, file_info_set_origin_url(&fi_, std::string(1023, 'u').c_str(), nullptr));
    EXPECT_EQ(FI_ERR_TEXT_TOO_LONG, file_info_set_origin_url(&fi_, "http://x", std::string(1024, 'r').c_str()));
    EXPECT_EQ(1023u, std::string(fi_.origin_url).size());
    EXPECT_EQ(0, file_info_get_origin_ref_url(&fi_, &text));
    EXPECT_EQ(nullptr, text);

    // The finish removes the ".gd" of the name decision.
    EXPECT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, "movie.mp4.gd"));
    file_info_decide_finish_filename(&fi_);
    EXPECT_STREQ("movie.mp4.gd", fi_.final_name);  // no suffix flag: kept
    file_info_set_gd_flag(&fi_);
    file_info_decide_finish_filename(&fi_);
    EXPECT_STREQ("movie.mp4", fi_.final_name);
    EXPECT_EQ(0u, fi_.has_gd_suffix);
}

TEST_F(FileInfoTest, WriteModeIsFixedOnceTheWorkFileExists)
{
    EXPECT_EQ(-1, file_info_set_write_mode(&fi_, 2));
    EXPECT_EQ(SUCCESS, file_info_set_write_mode(&fi_, 1));
    EXPECT_EQ(1u, fi_.write_mode);

    file_info_set_user_name(&fi_, nullptr, dir_.path().c_str());
    file_info_set_final_file_name(&fi_, "mode.bin.gd");
    int32_t rc = -1;
    ASSERT_TRUE(frame_test::on_frame([&] { rc = file_info_try_create_file(&fi_); }));
    ASSERT_EQ(SUCCESS, rc);
    ASSERT_TRUE(events_.wait("fi_create"));
    EXPECT_EQ(SUCCESS, events_.of("fi_create")[0].result);
    EXPECT_EQ(SUCCESS, file_info_set_write_mode(&fi_, 0));
    EXPECT_EQ(1u, fi_.write_mode);
    EXPECT_EQ(1, file_info_file_is_create(&fi_));
    close_work_file(&fi_);

    FILE_INFO &vod = another();
    file_info_vod_set_no_disk_mode(&vod);
    EXPECT_EQ(SUCCESS, file_info_set_write_mode(&vod, 1));
    EXPECT_EQ(0u, vod.write_mode);
    EXPECT_EQ(0, file_info_file_is_create(&vod));
    file_info_set_final_file_name(&vod, "vod.gd");
    EXPECT_EQ(1, file_info_file_is_create(&vod));
    EXPECT_EQ(SUCCESS, file_info_try_create_file(&vod));
    EXPECT_EQ(nullptr, vod.tmp_file);
    EXPECT_EQ(0, file_info_save_to_cfg_file(&vod));
}

TEST_F(FileInfoTest, CreatingNeedsAPathAndAName)
{
    EXPECT_EQ(FI_ERR_EMPTY_PATH, file_info_try_create_file(&fi_));
    file_info_set_user_name(&fi_, nullptr, dir_.path().c_str());
    EXPECT_EQ(FI_ERR_EMPTY_NAME, file_info_try_create_file(&fi_));
    // Off the frame the open cannot be posted: the creation is refused.
    file_info_set_final_file_name(&fi_, "x.gd");
    EXPECT_EQ(FI_ERR_CREATE_REFUSED, file_info_try_create_file(&fi_));
    EXPECT_EQ(nullptr, fi_.tmp_file);
}

TEST_F(FileInfoTest, HubHashesResetTheBitmapOnceAndPercentIsCapped)
{
    EXPECT_EQ(0u, file_info_get_file_percent(&fi_));
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 1000000));
    EXPECT_EQ(262144u, fi_.block_size);
    EXPECT_EQ(32u, fi_.units_per_block);
    EXPECT_EQ(4u, file_info_get_bcid_num(&fi_));
    fi_.bcid_info.checked_bitmap[0] = 0x0F;

    std::vector<uint8_t> hashes(4 * 20, 0xAB);
    ASSERT_EQ(SUCCESS, file_info_set_hub_return_info(&fi_, 1000000, hashes.data(), 4, 262144));
    EXPECT_EQ(0x00, fi_.bcid_info.checked_bitmap[0]);  // local checks count no more
    EXPECT_EQ(1, file_info_bcid_valid(&fi_));
    EXPECT_EQ(0xAB, file_info_get_bcid_buffer(&fi_)[79]);
    fi_.bcid_info.checked_bitmap[0] = 0x03;
    ASSERT_EQ(SUCCESS, file_info_set_hub_return_info(&fi_, 1000000, hashes.data(), 4, 262144));
    EXPECT_EQ(0x03, fi_.bcid_info.checked_bitmap[0]);  // already the hub's: kept
    file_info_invalid_bcid(&fi_);
    EXPECT_EQ(0x00, fi_.bcid_info.checked_bitmap[0]);
    EXPECT_EQ(0, file_info_bcid_valid(&fi_));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, file_info_set_hub_return_info(&fi_, 1000000, hashes.data(), 4, 0));

    add_ranges(&fi_.written_list, {{0, 61}});
    EXPECT_EQ(49u, file_info_get_file_percent(&fi_));  // 499,712 of 1,000,000
    add_ranges(&fi_.written_list, {{61, 100}});
    EXPECT_EQ(99u, file_info_get_file_percent(&fi_));  // more units than the size: not 100
    EXPECT_EQ(1000000u, file_info_get_writed_data_size(&fi_));
    add_ranges(&fi_.checked_list, {{0, 123}});
    add_ranges(&fi_.data_receiver.received_list, {{0, 123}});
    EXPECT_EQ(1, file_info_ia_all_received(&fi_));
    EXPECT_EQ(100u, file_info_get_file_percent(&fi_));
}

TEST_F(FileInfoTest, ForgettingARangeClearsItsBlocksAndAbandonsTheirCheck)
{
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 4 * 262144));
    add_ranges(&fi_.written_list, {{0, 128}});
    add_ranges(&fi_.checked_list, {{0, 128}});
    add_ranges(&fi_.data_receiver.received_list, {{0, 128}});
    fi_.bcid_info.checked_bitmap[0] = 0x0F;
    fi_.check_state.checking_block = 1;
    add_check_block(&fi_, 3);

    RANGE forget{40, 10};  // inside block 1
    EXPECT_EQ(SUCCESS, file_info_delete_range(&fi_, &forget));
    EXPECT_EQ((Ranges{{0, 40}, {50, 78}}), ranges_of(&fi_.written_list));
    EXPECT_EQ((Ranges{{0, 40}, {50, 78}}), ranges_of(&fi_.checked_list));
    EXPECT_EQ((Ranges{{0, 40}, {50, 78}}), ranges_of(&fi_.data_receiver.received_list));
    EXPECT_EQ(0x0D, fi_.bcid_info.checked_bitmap[0]);
    EXPECT_EQ(-1, fi_.check_state.checking_block);
    EXPECT_EQ(0u, list_size(&fi_.check_state.check_queue));

    // Received becomes written again; the checked list starts afresh.
    add_ranges(&fi_.data_receiver.received_list, {{40, 10}});
    EXPECT_EQ(SUCCESS, file_info_asyn_all_recv_data(&fi_));
    EXPECT_EQ((Ranges{{0, 128}}), ranges_of(&fi_.written_list));
    EXPECT_TRUE(ranges_of(&fi_.checked_list).empty());
}

// The finished file's name: with the suffix flag ".gd" is dropped, without
// it the name stands as it is; an existing file is never replaced.
TEST_F(FileInfoTest, FinalNamesOnCompletion)
{
    struct Case {
        const char *what;
        const char *name;
        bool gd_flag;
        std::vector<std::pair<std::string, std::string>> before;  // files in the folder
        int32_t result;
        const char *final_name;
        std::vector<std::pair<std::string, std::string>> after;
    };
    const std::vector<Case> cases = {
        {"suffix flag: .gd dropped", "done.mp4.gd", true, {{"done.mp4.gd", "data"}}, SUCCESS, "done.mp4",
         {{"done.mp4", "data"}}},
        {"only the last .gd goes", "x.gd.gd", true, {{"x.gd.gd", "data"}}, SUCCESS, "x.gd", {{"x.gd", "data"}}},
        {"no flag: the name stands", "done.mp4", false, {{"done.mp4", "data"}}, SUCCESS, "done.mp4",
         {{"done.mp4", "data"}}},
        {"no flag, name ending in .gd: kept", "old.gd", false, {{"old.gd", "data"}}, SUCCESS, "old.gd",
         {{"old.gd", "data"}}},
        {"no flag: another file of name + .gd is left alone", "done.mp4", false,
         {{"done.mp4", "data"}, {"done.mp4.gd", "other"}}, SUCCESS, "done.mp4",
         {{"done.mp4", "data"}, {"done.mp4.gd", "other"}}},
        {"final name taken: nothing replaced", "done.mp4.gd", true,
         {{"done.mp4.gd", "data"}, {"done.mp4", "an older file"}}, FI_ERR_NAME_TAKEN, "done.mp4.gd",
         {{"done.mp4", "an older file"}, {"done.mp4.gd", "data"}}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FILE_INFO &fi = another();
        file_info_set_user_name(&fi, nullptr, dir.path().c_str());
        file_info_set_final_file_name(&fi, c.name);
        if (c.gd_flag)
            file_info_set_gd_flag(&fi);
        for (const auto &[file, content] : c.before)
            write_file(dir.file(file), content);
        EXPECT_EQ(c.result, file_info_change_gd_name(&fi)) << c.what;
        if (c.result == SUCCESS)
            file_info_decide_finish_filename(&fi);
        EXPECT_STREQ(c.final_name, fi.final_name) << c.what;
        EXPECT_EQ(c.after, files_of(dir)) << c.what;
    }
}

// ---- The progress file ----

TEST_F(FileInfoTest, SavedVersion7ByteForByte)
{
    file_info_set_user_name(&fi_, "movie", dir_.path().c_str());
    file_info_set_final_file_name(&fi_, "movie.mp4.gd");
    file_info_set_gd_flag(&fi_);
    file_info_set_origin_url(&fi_, "http://a/b", "http://ref");
    file_info_set_user_data(&fi_, "\x01\x02\x03", 3);
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 1000000));
    file_info_set_cid(&fi_, reinterpret_cast<const uint8_t *>(kCid.data()));
    std::vector<uint8_t> hashes(4 * 20, 0x11);
    file_info_set_hub_return_info(&fi_, 1000000, hashes.data(), 4, 262144);
    fi_.bcid_info.checked_bitmap[0] = 0x05;
    add_ranges(&fi_.written_list, {{0, 3}, {10, 2}});

    ASSERT_EQ(1, file_info_save_to_cfg_file(&fi_));
    const std::string expected = le32(7) + le32(3) + "\x01\x02\x03" + le32(8192) + le64(1000000) + "\x01" +
                                 le32(12) + "movie.mp4.gd" + le32(10) + "http://a/b" + le32(10) + "http://ref" +
                                 le32(262144) + le32(20) + le32(1) + kCid + le32(2) + le32(0) + le32(3) + le32(10) +
                                 le32(2) + le32(1) + le32(1) + "\x05" + le32(0);
    EXPECT_EQ(with_check(expected), read_file(dir_.file("movie.mp4.gd.cfg")));

    // Without hub hashes or a loaded bitmap, no bitmap is written; the file
    // is replaced by the shorter record as a whole.
    file_info_invalid_bcid(&fi_);
    RANGE gone{10, 2};
    file_info_delete_range(&fi_, &gone);
    ASSERT_EQ(1, file_info_save_to_cfg_file(&fi_));
    const std::string shorter = le32(7) + le32(3) + "\x01\x02\x03" + le32(8192) + le64(1000000) + "\x01" + le32(12) +
                                "movie.mp4.gd" + le32(10) + "http://a/b" + le32(10) + "http://ref" + le32(262144) +
                                le32(20) + le32(1) + kCid + le32(1) + le32(0) + le32(3) + le32(0) + le32(0);
    EXPECT_EQ(with_check(shorter), read_file(dir_.file("movie.mp4.gd.cfg")));

    // Bytes after the last field (an older, longer record written in place,
    // without the check) are ignored when loading.
    write_file(dir_.file("movie.mp4.gd.cfg"), shorter + expected.substr(shorter.size()));
    make_work_file(dir_.file("movie.mp4.gd"), 1000000);
    FILE_INFO &back = another();
    file_info_set_user_name(&back, nullptr, dir_.path().c_str());
    int32_t error = -1;
    ASSERT_EQ(1, load(&back, dir_.file("movie.mp4.gd.cfg"), &error));
    EXPECT_EQ(SUCCESS, error);
    EXPECT_EQ((Ranges{{0, 3}}), ranges_of(&back.written_list));
    EXPECT_EQ((Ranges{{0, 3}}), ranges_of(&back.data_receiver.received_list));
    EXPECT_STREQ("movie.mp4.gd", back.final_name);
    EXPECT_EQ(1u, back.has_gd_suffix);
    EXPECT_STREQ("http://a/b", back.origin_url);
    EXPECT_STREQ("http://ref", back.ref_url);
    EXPECT_EQ(std::string("\x01\x02\x03"), std::string(back.user_data, back.user_data_len));
    EXPECT_EQ(1, file_info_cid_is_valid(&back));
    EXPECT_EQ(kCid, std::string(reinterpret_cast<char *>(back.cid), 20));
    EXPECT_EQ(1000000u, back.file_size);
    EXPECT_EQ(262144u, back.block_size);
    EXPECT_EQ(0u, back.bitmap_loaded);
    EXPECT_EQ(0u, back.bitmap_restored);
    EXPECT_EQ(3ull * U, back.report_para[FILE_INFO_REPORT_LOADED]);
    EXPECT_EQ(SUCCESS, events_.of("fi_create").back().result);
    EXPECT_EQ(1000000u, file_size(dir_.file("movie.mp4.gd")));
}

// Older versions and the conversion of their units.
struct VersionCase {
    const char *what;
    Cfg cfg;
    Ranges written;
    Ranges checked;
    uint32_t restored;
    uint32_t write_mode;
};

class ProgressVersionTest : public FileInfoTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ProgressVersionTest, LoadsWrittenAndCheckedUnits)
{
    const VersionCase &c = GetParam();
    file_info_set_user_name(&fi_, nullptr, dir_.path().c_str());
    const std::string path = dir_.file("file.bin.gd.cfg");
    write_file(path, c.cfg.bytes());
    make_work_file(dir_.file("file.bin.gd"), c.cfg.size != 0 ? c.cfg.size : 200 * U);
    // Inspected on the frame right after the load, before block checks of
    // the opened work file can change anything.
    ASSERT_TRUE(frame_test::on_frame([&] {
        int32_t error = -1;
        ASSERT_EQ(1, file_info_load_from_cfg_file(&fi_, path.c_str(), &error)) << c.what << " error " << error;
        EXPECT_EQ(c.written, ranges_of(&fi_.written_list)) << c.what;
        EXPECT_EQ(c.written, ranges_of(&fi_.data_receiver.received_list)) << c.what;
        EXPECT_EQ(c.checked, ranges_of(&fi_.checked_list)) << c.what;
        EXPECT_EQ(c.restored, fi_.bitmap_restored) << c.what;
        EXPECT_EQ(c.write_mode, fi_.write_mode) << c.what;
        // A block's bit is set exactly when its units are checked.
        for (uint32_t b = 0; b < fi_.bcid_info.block_count; ++b) {
            RANGE r{};
            to_range(&r, b, fi_.block_size, fi_.file_size);
            EXPECT_EQ(range_list_is_include(&fi_.checked_list, &r) == 1,
                      (fi_.bcid_info.checked_bitmap[b / 8] >> (b % 8) & 1) == 1)
                << c.what << " block " << b;
        }
    }));
    EXPECT_TRUE(events_.wait("fi_create"));
}

Cfg v(uint32_t version, uint64_t size, Ranges ranges, uint32_t unit = 8192)
{
    Cfg cfg;
    cfg.version = version;
    cfg.size = size;
    cfg.ranges = std::move(ranges);
    cfg.unit = unit;
    return cfg;
}

Cfg with_bitmap(Cfg cfg, std::string bitmap)
{
    cfg.bitmap_present = 1;
    cfg.bitmap = std::move(bitmap);
    return cfg;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ProgressVersionTest,
    ::testing::Values(
        // Units of 65,536 bytes: (1, 2) is units 8..23; (4, 4) covers block 1.
        VersionCase{"v3", v(3, 1048576, {{1, 2}, {4, 4}}), {{8, 16}, {32, 32}}, {{32, 32}}, 1, 0},
        VersionCase{"v4 bitmap", with_bitmap(v(4, 1048576, {{0, 12}}), "\x03"), {{0, 96}}, {{0, 64}}, 1, 0},
        VersionCase{"v4 no bitmap", v(4, 1048576, {{0, 12}}), {{0, 96}}, {}, 0, 0},
        // Units of 4,096 bytes: (1, 3) is unit 1; (9, 4) is unit 5 (partial units go).
        VersionCase{"v5 unit 4096", v(5, 1048576, {{1, 3}, {9, 4}}, 4096), {{1, 1}, {5, 1}}, {}, 0, 0},
        VersionCase{"v6 block mode 0", v(6, 81920, {{0, 10}}), {{0, 10}}, {}, 0, 0},
        // Units of 65,536 bytes ending past the last 8,192-byte unit of the
        // file (inside the last old unit): cut at the file's last unit.
        VersionCase{"v4 last old unit", v(4, 100000, {{0, 2}}), {{0, 13}}, {}, 0, 0},
        VersionCase{"v7 unknown size", v(7, 0, {{100, 3}}), {{100, 3}}, {}, 0, 0}));


// Saving replaces the progress file as a whole: a save that fails part way
// through leaves the previous record on disk, complete and loadable.
class CfgSaveTest : public FileInfoTest {
protected:
    void SetUp() override
    {
        FileInfoTest::SetUp();
        file_info_set_user_name(&fi_, nullptr, dir_.path().c_str());
        file_info_set_final_file_name(&fi_, "movie.mp4.gd");
        file_info_set_gd_flag(&fi_);
        file_info_set_origin_url(&fi_, "http://a/b", "");
        file_info_set_user_data(&fi_, "\x01\x02\x03", 3);
        ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 1000000));
        add_ranges(&fi_.written_list, {{0, 3}});
        ASSERT_EQ(1, file_info_save_to_cfg_file(&fi_));
        saved_ = read_file(cfg_path());
        make_work_file(dir_.file("movie.mp4.gd"), 1000000);
    }
    std::string cfg_path() const { return dir_.file("movie.mp4.gd.cfg"); }
    std::string tmp_path() const { return cfg_path() + ".tmp"; }
    // The record on disk loads as the first save left it.
    void expect_first_record_loads()
    {
        EXPECT_EQ(saved_, read_file(cfg_path()));
        FILE_INFO &back = another();
        file_info_set_user_name(&back, nullptr, dir_.path().c_str());
        int32_t error = -1;
        ASSERT_EQ(1, load(&back, cfg_path(), &error)) << error;
        EXPECT_EQ((Ranges{{0, 3}}), ranges_of(&back.written_list));
        EXPECT_EQ(3u, back.user_data_len);
        close_work_file(&back);
    }
    std::string saved_;
};

TEST_F(CfgSaveTest, AWriteFailingHalfWayLeavesThePreviousRecord)
{
    // A record of several write chunks, cut by a size limit after the first.
    const std::string big(3000, 'u');
    file_info_set_user_data(&fi_, big.data(), static_cast<uint32_t>(big.size()));
    add_ranges(&fi_.written_list, {{10, 2}});
    int32_t saved = -1;
    {
        FileSizeLimit limit(FILE_INFO_CFG_WRITE_BUFFER + 500);
        ASSERT_TRUE(limit.ok());
        saved = file_info_save_to_cfg_file(&fi_);
    }
    EXPECT_EQ(0, saved);
    EXPECT_EQ(0, mw_file_exist(tmp_path().c_str()));
    expect_first_record_loads();

    // Without the limit the same save goes through whole.
    ASSERT_EQ(1, file_info_save_to_cfg_file(&fi_));
    const std::string record = read_file(cfg_path());
    EXPECT_GT(record.size(), big.size());
    EXPECT_EQ(le32(7) + le32(3000) + big, record.substr(0, 8 + big.size()));
    EXPECT_EQ(0, mw_file_exist(tmp_path().c_str()));
}

TEST_F(CfgSaveTest, ASaveThatCannotCreateItsTemporaryFileKeepsThePreviousRecord)
{
    // A folder in the temporary file's place cannot be opened as a file.
    ASSERT_TRUE(std::filesystem::create_directory(tmp_path()));
    add_ranges(&fi_.written_list, {{10, 2}});
    EXPECT_EQ(0, file_info_save_to_cfg_file(&fi_));
    std::filesystem::remove(tmp_path());
    expect_first_record_loads();
}

TEST_F(CfgSaveTest, ALeftoverTemporaryFileIsIgnoredAndRemoved)
{
    // A torn temporary record from a killed save is never read ...
    write_file(tmp_path(), le32(7) + "torn");
    expect_first_record_loads();
    EXPECT_EQ(0, mw_file_exist(tmp_path().c_str()));

    // ... and the next save does not stumble over one either.
    write_file(tmp_path(), le32(7) + "torn");
    add_ranges(&fi_.written_list, {{10, 2}});
    ASSERT_EQ(1, file_info_save_to_cfg_file(&fi_));
    std::vector<std::string> names;
    for (const auto &file : files_of(dir_))
        names.push_back(file.first);
    EXPECT_EQ((std::vector<std::string>{"movie.mp4.gd", "movie.mp4.gd.cfg"}), names);
    EXPECT_NE(saved_, read_file(cfg_path()));
}

// Files that are refused, with the reason, and leave the file information
// as it was. They are refused before the work file is touched: no frame.
class CfgRefusalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_EQ(SUCCESS, settings_initialize());
        ASSERT_EQ(SUCCESS, init_range_module());
        ASSERT_EQ(SUCCESS, init_range_data_buffer_slab());
        ASSERT_EQ(SUCCESS, dm_data_buffer_init());
        ASSERT_EQ(SUCCESS, init_file_info(&fi_, nullptr));
    }
    void TearDown() override
    {
        unit_file_info(&fi_);
        dm_data_buffer_unint();
        destroy_range_data_buffer_slab();
        uninit_range_module();
        settings_uninitialize();
    }
    void expect_refused(const std::string &bytes, int32_t expected, const std::string &what,
                        uint64_t work_size = 1048576)
    {
        const std::string path = dir_.file("file.bin.gd.cfg");
        write_file(path, bytes);
        make_work_file(dir_.file("file.bin.gd"), work_size);
        int32_t error = -1;
        EXPECT_EQ(0, file_info_load_from_cfg_file(&fi_, path.c_str(), &error)) << what;
        EXPECT_EQ(expected, error) << what;
        EXPECT_EQ('\0', fi_.final_name[0]) << what;
        EXPECT_EQ(0u, fi_.file_size) << what;
        EXPECT_EQ(0u, fi_.user_data_len) << what;
        EXPECT_EQ(0u, range_list_size(&fi_.written_list)) << what;
        EXPECT_EQ(nullptr, fi_.tmp_file) << what;
        EXPECT_EQ(1, mw_file_exist(path.c_str())) << what;
    }

    TempDir dir_;
    FILE_INFO fi_{};
};

struct RefusedCase {
    const char *what;
    std::string bytes;
    int32_t error;
    uint64_t work_size = 1048576;  // the work file beside it
};

class ProgressRefusedTest : public CfgRefusalTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProgressRefusedTest, IsRefusedWithItsReason)
{
    expect_refused(GetParam().bytes, GetParam().error, GetParam().what, GetParam().work_size);
}

Cfg base()
{
    Cfg cfg = v(7, 1048576, {{0, 32}});
    cfg.user_data = "ud";
    cfg.cid_valid = 1;
    return with_bitmap(cfg, std::string(1, '\x01'));
}

template <typename F>
std::string edited(F edit)
{
    Cfg cfg = base();
    edit(cfg);
    return cfg.bytes();
}

std::vector<RefusedCase> refused_cases()
{
    const std::string nul(1, '\0');
    return {
        {"version 2", edited([](Cfg &c) { c.version = 2; }), FI_ERR_CFG_BAD_VERSION},
        {"version 8", edited([](Cfg &c) { c.version = 8; }), FI_ERR_CFG_BAD_VERSION},
        {"empty file", "", FI_ERR_CFG_TRUNCATED},
        {"unit size 0", edited([](Cfg &c) { c.unit = 0; }), FI_ERR_CFG_INCONSISTENT},
        {"name of 505 bytes", edited([](Cfg &c) { c.name = std::string(505, 'n'); }), FI_ERR_CFG_INCONSISTENT},
        {"name leaving the folder", edited([](Cfg &c) { c.name = "../../etc/x.gd"; }), FI_ERR_BAD_FILE_NAME},
        {"name with a zero byte", edited([](Cfg &c) { c.name = std::string("a\0b", 3); }), FI_ERR_BAD_FILE_NAME},
        {"URL of 1025 bytes", edited([](Cfg &c) { c.url = std::string(1025, 'u'); }), FI_ERR_CFG_INCONSISTENT},
        {"URL of 1024 bytes", edited([](Cfg &c) { c.ref = std::string(1024, 'r'); }), FI_ERR_CFG_INCONSISTENT},
        {"content id length 19", edited([](Cfg &c) { c.cid_length = 19; }), FI_ERR_CFG_INCONSISTENT},
        {"content id flag 2", edited([](Cfg &c) { c.cid_valid = 2; }), FI_ERR_CFG_INCONSISTENT},
        {"bitmap word 2", edited([](Cfg &c) { c.bitmap_present = 2; }), FI_ERR_CFG_INCONSISTENT},
        {"bitmap longer than the blocks", edited([](Cfg &c) { c.bitmap = std::string(2, '\x01'); }),
         FI_ERR_CFG_INCONSISTENT},
        {"bitmap length past the end", edited([](Cfg &c) { c.bitmap_length = 0x7FFFFFFF; }),
         FI_ERR_CFG_INCONSISTENT},
        {"write mode 2", edited([](Cfg &c) { c.write_mode = 2; }), FI_ERR_CFG_INCONSISTENT},
        {"size beyond the unit numbers", edited([](Cfg &c) { c.size = 1ull << 60; }), FI_ERR_CFG_INCONSISTENT},
        {"range beyond the unit numbers", edited([](Cfg &c) {
             c.size = 0;
             c.bitmap_present = 0;
             c.ranges = {{0xFFFFFFF0u, 100}};
             c.unit = 65536;
         }),
         FI_ERR_CFG_INCONSISTENT},
        {"range count past the end",
         le32(7) + le32(0) + le32(8192) + le64(0) + nul + le32(1) + "a" + le32(0) + le32(0) + le32(262144) +
             le32(20) + le32(0) + le32(0xFFFFFFFF),
         FI_ERR_CFG_TRUNCATED},
        {"user data past the end", le32(7) + le32(1000) + "xy", FI_ERR_CFG_TRUNCATED},
        // Records that no save writes: damage is refused, never clipped or
        // adopted.
        {"range reaching past the end", edited([](Cfg &c) { c.ranges = {{0, 32}, {127, 2}}; }),
         FI_ERR_CFG_INCONSISTENT},
        {"range wholly past the end", edited([](Cfg &c) { c.ranges = {{0, 32}, {200, 1}}; }),
         FI_ERR_CFG_INCONSISTENT},
        {"ranges out of order", edited([](Cfg &c) { c.ranges = {{40, 2}, {0, 32}}; }), FI_ERR_CFG_INCONSISTENT},
        {"overlapping ranges", edited([](Cfg &c) { c.ranges = {{0, 32}, {31, 2}}; }), FI_ERR_CFG_INCONSISTENT},
        {"empty range", edited([](Cfg &c) { c.ranges = {{0, 32}, {40, 0}}; }), FI_ERR_CFG_INCONSISTENT},
        {"unit size not a power of two", edited([](Cfg &c) { c.unit = 8192 | 4096; }), FI_ERR_CFG_INCONSISTENT},
        {"unit size above this run's", edited([](Cfg &c) { c.unit = 16384; }), FI_ERR_CFG_INCONSISTENT},
        {"block size of no whole units", edited([](Cfg &c) { c.block_size = 262144 + 1; }),
         FI_ERR_CFG_INCONSISTENT},
        {"block size 0 for a known size", edited([](Cfg &c) { c.block_size = 0; }), FI_ERR_CFG_INCONSISTENT},
        {"checked bit of an unwritten block", edited([](Cfg &c) { c.bitmap = "\x03"; }), FI_ERR_CFG_INCONSISTENT},
        {"checked bit past the last block", edited([](Cfg &c) { c.bitmap = "\x11"; }), FI_ERR_CFG_INCONSISTENT},
        {"name of another work file", edited([](Cfg &c) { c.name = "fild.bin.gd"; }), FI_ERR_CFG_INCONSISTENT},
        {"work file shorter than the size", base().bytes(), FI_ERR_CFG_INCONSISTENT, 1048575},
        {"work file shorter than its ranges", edited([](Cfg &c) {
             c.size = 0;
             c.bitmap_present = 0;
         }),
         FI_ERR_CFG_INCONSISTENT, 31 * 8192},
        {"size the work file cannot hold", edited([](Cfg &c) {
             c.size = 1ull << 44;
             c.bitmap_present = 0;
         }),
         FI_ERR_CFG_INCONSISTENT},
        {"block-ordered without its block index array", edited([](Cfg &c) { c.write_mode = 1; }),
         FI_ERR_CFG_INCONSISTENT},
        // Block-ordered data is placed by blocks, which a file of unknown
        // size does not have: its record holds no range, inside the work
        // file or far past it.
        {"block-ordered range without a size", edited([](Cfg &c) {
             c.size = 0;
             c.bitmap_present = 0;
             c.write_mode = 1;
             c.ranges = {{0, 2}};
         }),
         FI_ERR_CFG_INCONSISTENT},
        {"block-ordered range past the work file without a size", edited([](Cfg &c) {
             c.size = 0;
             c.bitmap_present = 0;
             c.write_mode = 1;
             c.ranges = {{0xFFFFFB64u, 2}};
         }),
         FI_ERR_CFG_INCONSISTENT},
    };
}

TEST_F(CfgRefusalTest, EveryCutOfASoundFileIsRefusedAsTruncated)
{
    for (uint32_t version = 3; version <= 7; ++version) {
        Cfg cfg = base();
        cfg.version = version;
        cfg.unit = version >= 5 ? 8192 : 65536;
        if (version < 5)
            cfg.ranges = {{0, 4}};  // block 0 in units of 65,536 bytes
        const std::string whole = cfg.bytes();
        for (size_t length = 0; length < whole.size(); ++length)
            expect_refused(whole.substr(0, length), FI_ERR_CFG_TRUNCATED,
                           "version " + std::to_string(version) + " cut at " + std::to_string(length));
    }
}

// A record this engine wrote carries a check: damage that every field
// check lets through (a written range moved inside the file, claiming units
// never written) is refused by it; the intact record with its check is
// taken.
TEST_F(CfgRefusalTest, ARecordWhoseCheckDoesNotMatchIsRefused)
{
    const std::string record = base().bytes();
    std::string moved = record;
    const size_t range = record.size() - (4 + 4 + 1 + 4) - 8;  // index of the one range (0, 32)
    ASSERT_EQ(moved.substr(range, 8), le32(0) + le32(32));
    moved[range] = static_cast<char>(0x80);  // now (128 - 32 units) elsewhere in the file: no field check sees it
    expect_refused(with_check(moved), FI_ERR_CFG_INCONSISTENT, "check does not match");

    FILE_INFO fi{};
    init_file_info(&fi, nullptr);
    file_info_set_user_name(&fi, nullptr, dir_.path().c_str());
    write_file(dir_.file("file.bin.gd.cfg"), with_check(record));
    int32_t error = -1;
    // Without a frame the load ends at the work file's creation: the record
    // itself was taken.
    EXPECT_EQ(0, file_info_load_from_cfg_file(&fi, dir_.file("file.bin.gd.cfg").c_str(), &error));
    EXPECT_EQ((Ranges{{0, 32}}), ranges_of(&fi.written_list));
    unit_file_info(&fi);
}

TEST_F(CfgRefusalTest, AMissingProgressFileIsNotLoaded)
{
    int32_t error = 0;
    EXPECT_EQ(0, file_info_load_from_cfg_file(&fi_, dir_.file("none.gd.cfg").c_str(), &error));
    EXPECT_EQ(ENOENT, error);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgressRefusedTest, ::testing::ValuesIn(refused_cases()));

// ---- Closing ----

struct CloseSizeCase {
    uint64_t size;
    bool written_before_close;
};

class CloseFlushTest : public FileInfoTest, public ::testing::WithParamInterface<CloseSizeCase> {};

TEST_P(CloseFlushTest, SmallFilesWriteWhatIsBufferedBeforeClosing)
{
    const CloseSizeCase &c = GetParam();
    file_info_set_user_name(&fi_, nullptr, dir_.path().c_str());
    file_info_set_final_file_name(&fi_, "close.bin.gd");
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, c.size));
    int32_t rc = -1;
    ASSERT_TRUE(frame_test::on_frame([&] { rc = file_info_try_create_file(&fi_); }));
    ASSERT_EQ(SUCCESS, rc);
    ASSERT_TRUE(events_.wait("fi_create"));
    ASSERT_EQ(SUCCESS, events_.of("fi_create")[0].result);

    // Two units, held in memory (fewer than a partial write needs).
    ASSERT_TRUE(frame_test::on_frame([&] {
        uint32_t length = 2 * U;
        char *buffer = nullptr;
        dm_get_buffer_from_data_buffer(&length, &buffer);
        std::string bytes = pattern_bytes(0, 2 * U);
        std::copy(bytes.begin(), bytes.end(), buffer);
        RANGE range{0, 2};
        rc = file_info_put_safe_data(&fi_, &range, &buffer, 2 * U, length);
    }));
    ASSERT_EQ(SUCCESS, rc);
    EXPECT_TRUE(ranges_of(&fi_.written_list).empty());

    close_work_file(&fi_);
    if (c.written_before_close) {
        EXPECT_EQ((Ranges{{0, 2}}), ranges_of(&fi_.written_list));
        EXPECT_EQ(pattern_bytes(0, 2 * U), read_file(dir_.file("close.bin.gd")).substr(0, 2 * U));
    } else {
        EXPECT_TRUE(ranges_of(&fi_.written_list).empty());
        EXPECT_EQ(2u, range_list_get_total_num(&fi_.data_receiver.buffered_list));
    }
    // The progress file says what the work file holds.
    FILE_INFO &back = another();
    file_info_set_user_name(&back, nullptr, dir_.path().c_str());
    int32_t error = -1;
    ASSERT_EQ(1, load(&back, dir_.file("close.bin.gd.cfg"), &error)) << error;
    EXPECT_EQ(ranges_of(&fi_.written_list), ranges_of(&back.written_list));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CloseFlushTest,
                         ::testing::Values(CloseSizeCase{10485759, true}, CloseSizeCase{10485760, false}));

TEST_F(FileInfoTest, ClosingWithoutWorkFileReportsAtOnce)
{
    int32_t rc = -1;
    ASSERT_TRUE(frame_test::on_frame([&] { rc = file_info_close_tmp_file(&fi_); }));
    EXPECT_EQ(SUCCESS, rc);
    ASSERT_TRUE(events_.wait("fi_close"));
    EXPECT_EQ(SUCCESS, events_.of("fi_close")[0].result);
}

// ---- A block-ordered download written, closed and resumed ----

// Puts units [first, first + count) in 4-unit buffers, on the frame.
void put_units(FILE_INFO *fi, uint32_t first, uint32_t count)
{
    for (uint32_t unit = first; unit < first + count; unit += 4) {
        uint32_t length = 4 * U;
        char *buffer = nullptr;
        ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &buffer));
        std::string bytes = pattern_bytes(unit, 4 * U);
        std::copy(bytes.begin(), bytes.end(), buffer);
        RANGE range{unit, 4};
        ASSERT_EQ(SUCCESS, file_info_put_safe_data(fi, &range, &buffer, 4 * U, length));
    }
}

uint32_t written_units(FILE_INFO *fi)
{
    uint32_t units = 0;
    EXPECT_TRUE(frame_test::on_frame([&] { units = range_list_get_total_num(&fi->written_list); }));
    return units;
}

TEST_F(FileInfoTest, BlockOrderedDownloadResumesComplete)
{
    const uint64_t size = 3 * 262144;  // three blocks of 32 units
    file_info_set_user_name(&fi_, nullptr, dir_.path().c_str());
    file_info_set_final_file_name(&fi_, "blocks.bin.gd");
    file_info_set_write_mode(&fi_, 1);
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, size));
    int32_t rc = -1;
    ASSERT_TRUE(frame_test::on_frame([&] { rc = file_info_try_create_file(&fi_); }));
    ASSERT_EQ(SUCCESS, rc);
    ASSERT_TRUE(events_.wait("fi_create"));

    // Block 2 arrives first and is written at once; blocks 0 and 1 follow
    // and the file, complete, is written whole.
    ASSERT_TRUE(frame_test::on_frame([&] {
        put_units(&fi_, 64, 32);
        file_info_flush_data_to_file(&fi_, 1);
        put_units(&fi_, 0, 64);
    }));
    // The disk thread writes and the frame records what was written; on an
    // idle machine that takes a few milliseconds. The bound only ends a
    // write that never comes: 500 polls (half a second to three on a loaded
    // machine) once ran out with nothing recorded on a machine building
    // beside the tests.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (written_units(&fi_) < 96 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(96u, written_units(&fi_));
    close_work_file(&fi_);

    // Slot 0 holds block 2, slots 1 and 2 blocks 0 and 1.
    std::string disk = read_file(dir_.file("blocks.bin.gd"));
    ASSERT_EQ(size, disk.size());
    EXPECT_EQ(pattern_bytes(64, 32 * U), disk.substr(0, 32 * U));
    EXPECT_EQ(pattern_bytes(0, 64 * U), disk.substr(32 * U));
    // The whole record: no user data, unit size, size, no suffix flag, name,
    // empty URLs, block size, no content id, one written range, no bitmap,
    // write mode 1, then the block index array (slots, used, two reserved
    // words, and the block and valid word of each slot).
    std::string cfg = read_file(dir_.file("blocks.bin.gd.cfg"));
    const std::string golden = le32(7) + le32(0) + le32(U) + le64(size) + std::string(1, '\0') + le32(13) +
                               "blocks.bin.gd" + le32(0) + le32(0) + le32(262144) + le32(20) + le32(0) + le32(1) +
                               le32(0) + le32(96) + le32(0) + le32(1) + le32(3) + le32(3) + le32(0xFFFFFFFF) +
                               le32(0xFFFFFFFF) + le32(2) + le32(1) + le32(0) + le32(1) + le32(1) + le32(1);
    EXPECT_EQ(with_check(golden), cfg);

    FILE_INFO &back = another();
    file_info_set_user_name(&back, nullptr, dir_.path().c_str());
    int32_t error = -1;
    ASSERT_EQ(1, load(&back, dir_.file("blocks.bin.gd.cfg"), &error)) << error;
    EXPECT_EQ(1u, back.write_mode);
    EXPECT_EQ(1u, back.is_complete);
    EXPECT_EQ(100u, file_info_get_file_percent(&back));
    EXPECT_EQ(size, back.report_para[FILE_INFO_REPORT_LOADED]);

    // Every block reads back through its slot.
    std::vector<char> buffer(4 * U);
    for (uint32_t unit = 0; unit < 96; unit += 28) {
        RANGE_DATA_BUFFER node{{unit, 4}, 4 * U, 4 * U, buffer.data()};
        ASSERT_TRUE(frame_test::on_frame([&] { rc = fm_file_syn_read_buffer(back.tmp_file, &node); }));
        EXPECT_EQ(SUCCESS, rc);
        EXPECT_EQ(pattern_bytes(unit, 4 * U), std::string(buffer.data(), buffer.size())) << unit;
    }
    close_work_file(&back);

    // A block index array that does not fit the file is refused: the
    // progress file is deleted and its progress forgotten.
    std::string edited = golden;
    edited[edited.size() - 40] = 4;  // four slots for a file of three blocks
    write_file(dir_.file("blocks.bin.gd.cfg"), with_check(edited));
    FILE_INFO &broken = another();
    file_info_set_user_name(&broken, nullptr, dir_.path().c_str());
    size_t before = events_.count("fi_create");
    int32_t loaded = -1;
    ASSERT_TRUE(frame_test::on_frame([&] {
        loaded = file_info_load_from_cfg_file(&broken, dir_.file("blocks.bin.gd.cfg").c_str(), &error);
        EXPECT_EQ(0, mw_file_exist(dir_.file("blocks.bin.gd.cfg").c_str()));
    }));
    EXPECT_EQ(0, loaded);
    EXPECT_EQ(FM_ERR_BLOCK_INDEX_INVALID, error);
    ASSERT_TRUE(events_.wait("fi_create", before + 1));
    EXPECT_EQ(0u, written_units(&broken));
    EXPECT_EQ(0u, broken.is_complete);
}

}  // namespace

}  // namespace file_info_tests
