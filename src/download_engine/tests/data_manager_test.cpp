// The data manager: deciding the file name (and keeping it inside the
// download folder), accepting sizes, cutting and refusing received data,
// the dispatcher's view, and whole downloads through dm_put_data on a real
// frame: a file that ends complete and renamed on disk, a corrupted block
// that is detected and fetched again, content ids that do not match, a VOD
// task that keeps its work file open, and a final rename that never replaces
// another file.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/cid.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/common/sha1.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/data_manager/file_info_data.h"
#include "download_engine/data_manager/file_manager.h"
#include "download_engine/p2sp_download/p2sp_task.h"

namespace data_manager_tests {

namespace {

using frame_test::on_frame;

constexpr uint32_t U = 8192;
constexpr uint32_t B = 262144;
constexpr uint32_t UPB = B / U;

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// A null list reads as an empty one, so callers can pass on whatever pointer a getter returned.
Ranges ranges_of(const RANGE_LIST *list)
{
    Ranges out;
    for (RANGE_NODE *n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
        out.emplace_back(n->range.index, n->range.num);
    return out;
}

class TempDir {
public:
    // mkdtemp writes the chosen name over the X characters in place, hence the writable string.
    // The path ends in a slash, so a file name can be appended directly. If the folder cannot be
    // made, the path stays empty and the destructor removes nothing.
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dm_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern + "/";
    }
    ~TempDir()
    {
        // The overload with an error code is used because a failed removal must not throw out of a
        // destructor.
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + name; }
    // Creates the file or replaces its contents. The stream is a temporary, so the bytes are
    // written and the file is closed when the statement ends.
    void touch(const std::string &name, const std::string &content = "x") const
    {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    // Follows symbolic links: for a link that leads nowhere it answers false, although the folder
    // has an entry of that name.
    bool exists(const std::string &name) const { return std::filesystem::exists(file(name)); }
    // A missing file reads as an empty string, so comparing with non-empty expected contents also
    // shows that the file is there.
    std::string read(const std::string &name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Lists the entries themselves, dangling links included, and sorts them because a directory is
    // read in no particular order. Comparing the full list proves that no other file was left
    // behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

// ---- The name decision ----

class FileNameTest : public ::testing::Test {
protected:
    // Returns the decided name, or the error code in angle brackets, so that one string comparison
    // covers success and failure. The sources are bare pointers and need to live just for the
    // call.
    std::string decide(const char *user, const char *suggested = "", const char *url = "",
                       const char *hub_suffix = "", int32_t *rc = nullptr)
    {
        DM_NAME_SOURCES sources{user, suggested, url, hub_suffix, dir_.path().c_str()};
        char name[DM_NAME_BUFFER_SIZE];
        int32_t ret = dm_decide_filename_from(&sources, name, sizeof(name));
        if (rc != nullptr)
            *rc = ret;
        return ret == SUCCESS ? std::string(name) : std::string("<") + std::to_string(ret) + ">";
    }
    TempDir dir_;
};

TEST_F(FileNameTest, UserNameSuggestedNameUrlAndHubSuffix)
{
    struct Case {
        const char *user, *suggested, *url, *hub, *expected;
    };
    // An extension is taken in steps. A user name with a known one keeps it ("movie.mp4" against
    // "other.avi"); a missing or unknown one is replaced by that of the suggested name or the
    // hub's suffix ("movie.part1" becomes "movie.mkv"); with neither at hand "movie.xyz" stays.
    // Without a user name the suggested name goes before the URL, whose query is cut off, and a
    // URL without a path gives the host with ".html".
    const Case cases[] = {
        {"movie", "trailer.mp4", "", "", "movie.mp4"},
        {"movie.mp4", "other.avi", "", "", "movie.mp4"},
        {"movie.part1", "x.mkv", "", "", "movie.mkv"},
        {"movie", "", "", "flv", "movie.flv"},
        {"movie.xyz", "", "", "rmvb", "movie.rmvb"},
        {"movie.xyz", "", "", "", "movie.xyz"},
        {"", "offered.zip", "http://example.com/a/file.bin", "", "offered.zip"},
        {"", "", "http://example.com/dir/song.mp3?x=1", "", "song.mp3"},
        {"", "", "http://example.com/dir/video", "mp4", "video.mp4"},
        {"", "", "http://example.com/", "", "example.com.html"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decide(c.user, c.suggested, c.url, c.hub), c.expected) << c.user << " / " << c.suggested;
    EXPECT_EQ(decide("", "", ""), "<6157>") << "nothing to name the file by";
}

TEST_F(FileNameTest, LongNamesAreCutSoThatTheWorkFileNameFitsTheProgressFile)
{
    // With ".mp4" this makes 502 bytes. A byte limit that falls inside a character has to move
    // back by one byte.
    std::string accented;
    for (int i = 0; i < 249; ++i)
        accented += "\xC3\xA9";  // two-byte characters: 498 bytes
    struct Case {
        std::string user, suggested, hub, ends_with;
    };
    const Case cases[] = {
        // Names of 502 and 503 bytes pass the 504-byte buffers but not the
        // progress file with ".gd": they are cut, keeping their suffix.
        {std::string(498, 'b') + ".mp4", "", "", ".mp4"},
        {accented + ".mp4", "", "", ".mp4"},
        {std::string(499, 'm'), "offer.mkv", "", ".mkv"},
        {std::string(497, 'h'), "", "rmvb", ".rmvb"},
        {"", std::string(503, 'o'), "", "o"},
        {std::string(480, 'c') + "." + std::string(22, 's'), "", "", "s"},
        // Longer names are cut by the name rules first.
        {std::string(600, 'a') + ".mp4", "", "", "a"},
    };
    for (const Case &c : cases) {
        int32_t rc = -1;
        const std::string name = decide(c.user.c_str(), c.suggested.c_str(), "", c.hub.c_str(), &rc);
        ASSERT_EQ(rc, SUCCESS) << c.user.substr(0, 20);
        // The name is stored in the progress file together with the work suffix, so the limit
        // holds for the sum of both.
        EXPECT_LE(name.size() + std::strlen(DM_WORK_FILE_SUFFIX), FILE_INFO_CFG_NAME_MAX) << name;
        // The one byte of slack is for names of two-byte characters, which may have to end one
        // byte before the limit.
        EXPECT_GE(name.size(), DM_DECIDED_NAME_MAX - 1) << "cut no more than needed";
        EXPECT_EQ(name.substr(name.size() - c.ends_with.size()), c.ends_with) << name.substr(0, 20);
    }
    // A cut never splits a character.
    const std::string cut = decide((accented + ".mp4").c_str());
    // The accented characters start at byte 0 and take two bytes each, so the dot stands at an
    // even position exactly when none of them was halved.
    EXPECT_EQ(cut.rfind('.') % 2, 0u) << "whole two-byte characters only";
}

TEST_F(FileNameTest, ExistingFilesAndWorkFilesGetNumberedNames)
{
    EXPECT_EQ(decide("movie.mp4"), "movie.mp4");
    // A candidate is taken when a file of that name exists or one of that name with ".gd". With
    // "movie.mp4" and "movie_1.mp4.gd" there, the count goes on to 2. The number stands before the
    // extension, or at the end of a name without one.
    dir_.touch("movie.mp4");
    EXPECT_EQ(decide("movie.mp4"), "movie_1.mp4");
    dir_.touch("movie_1.mp4.gd");
    EXPECT_EQ(decide("movie.mp4"), "movie_2.mp4");
    dir_.touch("notes");
    EXPECT_EQ(decide("notes"), "notes_1");
    dir_.touch("only.gd");
    EXPECT_EQ(decide("only"), "only_1") << "a work file of the name counts too";
}

TEST_F(FileNameTest, NamesFromOutsideStayOnePlainComponentInTheFolder)
{
    // Path separators and reserved characters become underscores, so the result is one component
    // however many ".." it contained: "../../etc/passwd.txt" has three slashes and gets three
    // underscores. Dots are kept.
    const std::pair<const char *, const char *> suggested[] = {
        {"../../etc/passwd.txt", ".._.._etc_passwd.txt"},
        {"..\\..\\win.ini.txt", ".._.._win.ini.txt"},
        {"a/b.mp4", "a_b.mp4"},
        {"c:evil?.zip", "c_evil_.zip"},
    };
    for (auto [offered, expected] : suggested)
        EXPECT_EQ(decide("", offered), expected) << offered;
    EXPECT_EQ(decide("movie", "", "", "/../../x"), "movie._.._.._x") << "a hub suffix cannot add a folder";
    // These two consist of nothing but a reference to a folder. There is no name left to use, so
    // the decision fails as if no source had been given.
    EXPECT_EQ(decide("", ".."), "<6157>");
    EXPECT_EQ(decide("", "."), "<6157>");
    EXPECT_EQ(decide("dir/../../up.mp4"), "dir_.._.._up.mp4") << "the user's name too";
    EXPECT_TRUE(dir_.names().empty()) << "deciding creates nothing";
}

TEST_F(FileNameTest, LongUserNamesAreCut)
{
    const std::string long_user(600, 'a');
    // 604 bytes are cut from the end to 500, which takes the ".mp4" along.
    std::string got = decide((long_user + ".mp4").c_str());
    EXPECT_EQ(got.size(), DM_NAME_CUT) << "cut to 500 bytes";
}

// ---- Sizes and received data, without a frame ----

class DataManagerUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_initialize();
        // Room for a few VOD windows in memory.
        settings_set_int_item("data_buffer.max_alloc_buffer_size", 16 * 1048576);
        ASSERT_EQ(init_range_module(), 0);
        ASSERT_EQ(init_data_manager_module(), 0);
        ASSERT_EQ(dm_init_data_manager(&dm_, nullptr), 0);
        ASSERT_EQ(dm_set_file_info(dm_, "file.bin", dir_.path().c_str(), "http://h/file.bin", ""), 0);
        // Server resources of the FTP kind: the HTTP kind's record is larger
        // than the common head.
        init_resource_info(&http_, FTP_RESOURCE);
        init_resource_info(&other_, FTP_RESOURCE);
    }
    void TearDown() override
    {
        uninit_data_manager_module();
        uninit_range_module();
        settings_uninitialize();
    }
    // Puts len bytes for the units [index, index + num) from resource.
    int32_t put(uint32_t index, uint32_t num, uint32_t len, RESOURCE *resource = nullptr, bool *kept = nullptr)
    {
        // The size goes in as the wish and comes back as the size of the buffer obtained. At least
        // one byte is asked for, so an empty put still has a buffer to hand over.
        uint32_t size = std::max<uint32_t>(len, 1);
        char *buffer = nullptr;
        int32_t rc = dm_get_data_buffer(dm_, &buffer, &size);
        if (rc != SUCCESS)
            return rc;
        std::memset(buffer, 0x5A, size);
        RANGE r{index, num};
        // Whoever calls dm_put_data gives the buffer away: the pointer has to come back null even
        // when the data is refused or a duplicate. The helper fails the test otherwise, so "kept"
        // tells that the buffer was taken, not that its bytes were accepted; received() answers
        // that.
        rc = dm_put_data(dm_, &r, &buffer, len, size, resource != nullptr ? resource : &http_);
        if (kept != nullptr)
            *kept = buffer == nullptr;
        if (buffer != nullptr)
            ADD_FAILURE() << "dm_put_data left the buffer with the caller";
        return rc;
    }
    // Entry 1 of the report counts the bytes that arrived in vain: duplicates, data past the end
    // of the file and data refused because of its source or after the stop.
    uint64_t overlap() { return dm_get_report_para(dm_)[1]; }
    // Reads the received units as pairs, for comparison with a literal.
    Ranges received() { return ranges_of(dm_get_recved_range_list(dm_)); }

    TempDir dir_;
    DATA_MANAGER *dm_ = nullptr;
    RESOURCE http_{}, other_{};
};

TEST_F(DataManagerUnitTest, SmallSizesNeedTheHubAnswerAndShrinkingIsRefused)
{
    // Refused sizes leave the file without a size, which the two getters then show as 0. The 5,000
    // bytes are accepted once the manager knows that the hub has no answer.
    EXPECT_EQ(dm_set_file_size(dm_, 0), DM_ERR_FILE_SIZE_INVALID);
    EXPECT_EQ(dm_set_file_size(dm_, 5000), DM_ERR_FILE_SIZE_TOO_SMALL);
    EXPECT_EQ(dm_get_file_size(dm_), 0u);
    EXPECT_EQ(dm_get_block_size(dm_), 0u);
    dm_shub_no_result(dm_);
    EXPECT_EQ(dm_set_file_size(dm_, 5000), 0);
    EXPECT_EQ(dm_get_file_size(dm_), 5000u);

    DATA_MANAGER *big = nullptr;
    ASSERT_EQ(dm_init_data_manager(&big, nullptr), 0);
    ASSERT_EQ(dm_set_file_size(big, 2000000), 0);
    // Not every smaller size is refused: a download further below goes from 600,000 to 300,000
    // bytes after dm_shub_no_result. The refused call here changes nothing, neither the size nor
    // the choice of sources.
    EXPECT_EQ(dm_set_file_size(big, 4096), DM_ERR_FILE_SIZE_SHRINK);
    EXPECT_EQ(dm_get_file_size(big), 2000000u);
    EXPECT_EQ(dm_only_use_origin(big), 0);
    EXPECT_EQ(dm_set_file_size(big, 2000000), 0) << "the same size changes nothing";
}

TEST_F(DataManagerUnitTest, ASizeChangeForgetsTheDataAndKeepsToTheOrigin)
{
    ASSERT_EQ(dm_set_file_size(dm_, 2000000), 0);
    ASSERT_EQ(put(0, 4, 4 * U), 0);
    ASSERT_EQ(received(), (Ranges{{0, 4}}));
    EXPECT_EQ(dm_set_file_size(dm_, 3000000), 0);
    EXPECT_EQ(dm_get_file_size(dm_), 3000000u);
    // The units received so far belonged to a file of another length and are no longer trusted to
    // be this one's, so the list is empty and further data may come from the origin alone.
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(dm_only_use_origin(dm_), 1);
    // The content-id samples of the new size are fetched first.
    RANGE_LIST out;
    range_list_init(&out);
    EXPECT_EQ(dm_get_priority_range(dm_, &out), 0);
    for (const RANGE_NODE *n = dm_->cid_range_list.head; n != nullptr; n = n->next)
        EXPECT_EQ(range_list_is_include(&out, &n->range), 1) << n->range.index;
    // A sample has 20,480 bytes, which is 2.5 units. At 0 it touches units 0 to 2, at 3,000,000 /
    // 3 = 1,000,000 units 122 to 124, and at 2,979,520, the last sample, units 363 to 366.
    EXPECT_EQ(ranges_of(&dm_->cid_range_list), (Ranges{{0, 3}, {122, 3}, {363, 4}}));
    range_list_clear(&out);
}

TEST_F(DataManagerUnitTest, DataIsCutToWholeUnitsExceptAtTheEndOfTheFile)
{
    ASSERT_EQ(dm_set_file_size(dm_, 1000000), 0);  // 123 units, the last of 576 bytes
    bool kept = false;
    // The range claims two units but 10,000 bytes fill just one. The remaining 1,808 bytes are not
    // kept, as a partly filled unit in the middle could not be recorded as received.
    ASSERT_EQ(put(10, 2, 10000, nullptr, &kept), 0);
    EXPECT_TRUE(kept);
    EXPECT_EQ(received(), (Ranges{{10, 1}})) << "10,000 bytes hold one whole unit";
    // 8,768 bytes are one full unit and the 576 bytes of the last one. At the end of the file the
    // short unit is complete.
    ASSERT_EQ(put(121, 2, 8768, nullptr, &kept), 0);
    EXPECT_TRUE(kept) << "the file's last two units";
    EXPECT_EQ(received(), (Ranges{{10, 1}, {121, 2}}));

    const uint64_t before = overlap();
    // Unit 122 is already there and unit 123 does not exist, so both units' worth of bytes count
    // as wasted.
    ASSERT_EQ(put(122, 2, 2 * U), 0);
    EXPECT_EQ(overlap(), before + 2 * U) << "beyond the end of the file";
    ASSERT_EQ(put(10, 1, U), 0);
    EXPECT_EQ(overlap(), before + 3 * U) << "already received";
    ASSERT_EQ(put(20, 1, 100), 0);
    EXPECT_EQ(overlap(), before + 3 * U) << "less than a unit in the middle: nothing of it is kept";
    EXPECT_EQ(received(), (Ranges{{10, 1}, {121, 2}}));
    uint64_t server = 0;
    dm_get_dl_bytes(dm_, &server, nullptr, nullptr, nullptr);
    // The server total counts what was delivered, whether or not it was kept: 10,000 and 8,768
    // bytes, three wasted units and the 100 bytes that were too few.
    EXPECT_EQ(server, 10000u + 8768 + 3 * U + 100) << "every byte from a server counts";
}

TEST_F(DataManagerUnitTest, OnlyOriginModeAndTheStopRefuseData)
{
    ASSERT_EQ(dm_set_file_size(dm_, 1000000), 0);
    dm_set_origin_resource(dm_, &http_);
    // The hub speaks of 999,999 bytes and the file has 1,000,000. The known size stays and the
    // manager turns to the origin alone, so the other server's unit is refused below although the
    // put itself returns success.
    dm_set_hub_return_info(dm_, 0, nullptr, 0, 0, 999999);  // a different size
    EXPECT_EQ(dm_only_use_origin(dm_), 1);
    ASSERT_EQ(put(0, 1, U, &other_), 0);
    ASSERT_EQ(put(1, 1, U, &http_), 0);
    EXPECT_EQ(received(), (Ranges{{1, 1}}));

    dm_unit_data_manager(dm_);
    EXPECT_EQ(dm_get_status_code(dm_), DM_STATUS_STOPPED);
    // After the stop even the origin's data is refused. The put still returns 0 and takes the
    // buffer; the bytes show up in the wasted count.
    const uint64_t before = overlap();
    ASSERT_EQ(put(2, 1, U, &http_), 0);
    EXPECT_EQ(overlap(), before + U);
}

TEST_F(DataManagerUnitTest, ContentIdSamplesDependOnTheSize)
{
    DATA_MANAGER *small = nullptr;
    ASSERT_EQ(dm_init_data_manager(&small, nullptr), 0);
    dm_shub_no_result(small);
    ASSERT_EQ(dm_set_file_size(small, 60000), 0);
    // 60,000 bytes are few enough to be sampled whole, and they reach into eight units.
    EXPECT_EQ(ranges_of(&small->cid_range_list), (Ranges{{0, 8}}));
    ASSERT_EQ(dm_set_file_size(dm_, 100000), 0);
    // 20,480 bytes at 0, at 33,333 and at 79,520.
    EXPECT_EQ(ranges_of(&dm_->cid_range_list), (Ranges{{0, 3}, {4, 3}, {9, 4}}));
}

TEST_F(DataManagerUnitTest, HubAnswerSetsSizeAndHashesOnlyWhenTheyFit)
{
    std::vector<uint8_t> hashes(4 * 20, 1);
    // The size is 100 bytes short of four blocks, so the last block is a short one but still needs
    // its own hash.
    EXPECT_EQ(dm_set_hub_return_info(dm_, 0, hashes.data(), 4, B, 4 * B - 100), 0);
    EXPECT_EQ(dm_get_file_size(dm_), 4u * B - 100);
    EXPECT_EQ(dm_bcid_is_valid(dm_), 1);
    uint32_t count = 0;
    const uint8_t *got = nullptr;
    ASSERT_EQ(dm_get_bcids(dm_, &count, &got), 1);
    EXPECT_EQ(count, 4u);

    DATA_MANAGER *other = nullptr;
    ASSERT_EQ(dm_init_data_manager(&other, nullptr), 0);
    // A wrong number of hashes is an error, and none of them is taken over: the manager then has
    // no hashes to give out.
    EXPECT_EQ(dm_set_hub_return_info(other, 0, hashes.data(), 3, B, 4 * B - 100), MW_ERR_INVALID_ARGUMENT)
        << "three hashes cannot describe four blocks";
    EXPECT_EQ(dm_bcid_is_valid(other), 0);
    EXPECT_EQ(dm_get_bcids(other, &count, &got), 0);
}

TEST_F(DataManagerUnitTest, VodWindowsOfferTwoHundredFiftySixUnitsFromTheEmergencyPosition)
{
    ASSERT_EQ(dm_set_file_size(dm_, 1000ull * U), 0);
    RANGE_LIST emerge;
    range_list_init(&emerge);
    RANGE e{100, 10};
    range_list_add_range(&emerge, &e, nullptr, nullptr);
    dm_set_emerge_rangelist(dm_, &emerge);
    // The list is cleared directly after the call, yet the priority range is still answered at the
    // end of the test, so the manager has to hold its own record of the ranges.
    range_list_clear(&emerge);
    EXPECT_EQ(dm_is_vod_mode(dm_), 1);

    RANGE_LIST out;
    range_list_init(&out);
    EXPECT_EQ(dm_get_uncomplete_range(dm_, &out), 0);
    // The window begins behind the emergency range 100 to 109, which is asked for through the
    // priority ranges instead.
    EXPECT_EQ(ranges_of(&out), (Ranges{{110, 256}}));
    // The window received: the next one, twice as large.
    for (uint32_t i = 110; i < 366; i += 5)
        put(i, std::min<uint32_t>(5, 366 - i), std::min<uint32_t>(5, 366 - i) * U);
    EXPECT_EQ(dm_get_uncomplete_range(dm_, &out), 1);
    EXPECT_EQ(ranges_of(&out), (Ranges{{366, 512}}));
    // Priority ranges less what arrived.
    EXPECT_EQ(dm_get_priority_range(dm_, &out), 0);
    EXPECT_EQ(ranges_of(&out), (Ranges{{100, 10}}));
    range_list_clear(&out);
}

TEST_F(DataManagerUnitTest, NoDiskWindowsStayAtTwoHundredFiftySixUnits)
{
    ASSERT_EQ(dm_set_file_size(dm_, 1000ull * U), 0);
    // Without a disk the received data has to stay in memory, and the window does not double.
    dm_vod_set_no_disk_mode(dm_);
    RANGE_LIST emerge;
    range_list_init(&emerge);
    RANGE e{0, 10};
    range_list_add_range(&emerge, &e, nullptr, nullptr);
    dm_set_emerge_rangelist(dm_, &emerge);
    range_list_clear(&emerge);
    // 64 pieces of four units fill the first window, units 10 to 265. The following one starts at
    // 266 and has 256 units again, where the normal mode offers 512.
    for (uint32_t i = 10; i < 266; i += 4)
        put(i, 4, 4 * U);
    RANGE_LIST out;
    range_list_init(&out);
    EXPECT_EQ(dm_get_uncomplete_range(dm_, &out), 1);
    EXPECT_EQ(ranges_of(&out), (Ranges{{266, 256}}));
    range_list_clear(&out);
}

TEST_F(DataManagerUnitTest, DataOutsideThePlayersWindowsIsDropped)
{
    // Blocks of 32 units; data in blocks 0 and 3.
    ASSERT_EQ(dm_set_file_size(dm_, 1000ull * U), 0);
    // Units 120 to 124 lie in block 3, units 96 to 127. The window, units 130 to 139, lies in
    // block 4.
    put(0, 5, 5 * U);
    put(120, 5, 5 * U);
    RANGE_LIST windows;
    range_list_init(&windows);
    RANGE w{130, 10};  // inside block 4
    range_list_add_range(&windows, &w, nullptr, nullptr);

    DATA_MANAGER *checked = nullptr;
    ASSERT_EQ(dm_init_data_manager(&checked, nullptr), 0);
    ASSERT_EQ(dm_set_file_size(checked, 1000ull * U), 0);
    dm_vod_set_check_data_mode(checked);
    // The helper put() works on dm_, so the two managers trade places while the second one is
    // filled, and are put back before the comparison.
    std::swap(checked, dm_);
    put(120, 5, 5 * U);
    // Units 140 to 144 are outside the window but inside its block, units 128 to 159. A manager
    // that checks data needs whole blocks for the hashes, so it keeps them where the plain one
    // would drop them.
    put(140, 5, 5 * U);
    std::swap(checked, dm_);

    dm_drop_buffer_not_in_emerge_windows(dm_, &windows);
    EXPECT_TRUE(received().empty()) << "only the window itself stays";
    dm_drop_buffer_not_in_emerge_windows(checked, &windows);
    EXPECT_EQ(ranges_of(dm_get_recved_range_list(checked)), (Ranges{{140, 5}}))
        << "the window's whole block stays, block 3 goes";
    range_list_clear(&windows);
}

TEST_F(DataManagerUnitTest, TwoLiveTasksNeverDecideTheSameNameInOneFolder)
{
    // The first task's work file does not exist yet: only the decision
    // itself can keep the second task away from the name.
    TempDir other_dir;
    DATA_MANAGER *second = nullptr, *third = nullptr, *elsewhere = nullptr;
    ASSERT_EQ(dm_init_data_manager(&second, nullptr), 0);
    ASSERT_EQ(dm_init_data_manager(&third, nullptr), 0);
    ASSERT_EQ(dm_init_data_manager(&elsewhere, nullptr), 0);
    for (DATA_MANAGER *dm : {second, third})
        ASSERT_EQ(dm_set_file_info(dm, "file.bin", dir_.path().c_str(), "http://h/file.bin", ""), 0);
    ASSERT_EQ(dm_set_file_info(elsewhere, "file.bin", other_dir.path().c_str(), "http://h/file.bin", ""), 0);

    // The buffer has eight bytes more than a plain name needs, for the ".gd" that is returned with
    // it. Any failure comes back as an empty string.
    auto name_of = [](DATA_MANAGER *dm) {
        char name[DM_NAME_BUFFER_SIZE + 8];
        return dm_decide_and_get_file_name(dm, name, sizeof(name)) == 1 ? std::string(name) : std::string();
    };
    EXPECT_EQ(name_of(dm_), "file.bin.gd");
    EXPECT_EQ(name_of(second), "file_1.bin.gd");
    // No file exists in the folder at this point, so the numbers can come from nothing but the
    // names that other live managers have decided on.
    EXPECT_EQ(name_of(third), "file_2.bin.gd");
    EXPECT_EQ(name_of(elsewhere), "file.bin.gd") << "another folder is another place";
    EXPECT_EQ(name_of(dm_), "file.bin.gd") << "a decided name stays";
    EXPECT_TRUE(dir_.names().empty()) << "deciding creates no file";

    // Long names: the numbered name is cut too, and still differs.
    const std::string long_name = std::string(498, 'L') + ".mp4";
    DATA_MANAGER *long_a = nullptr, *long_b = nullptr;
    ASSERT_EQ(dm_init_data_manager(&long_a, nullptr), 0);
    ASSERT_EQ(dm_init_data_manager(&long_b, nullptr), 0);
    for (DATA_MANAGER *dm : {long_a, long_b})
        ASSERT_EQ(dm_set_file_info(dm, long_name.c_str(), dir_.path().c_str(), "http://h/x", ""), 0);
    const std::string first_long = name_of(long_a), second_long = name_of(long_b);
    ASSERT_FALSE(first_long.empty());
    ASSERT_FALSE(second_long.empty());
    EXPECT_NE(first_long, second_long);
    EXPECT_LE(second_long.size(), FILE_INFO_CFG_NAME_MAX);
    EXPECT_EQ(second_long.substr(second_long.size() - 9), "_1.mp4.gd");
}

TEST_F(DataManagerUnitTest, DataBeforeTheSizeIsKnownKeepsToItsRange)
{
    const uint64_t before = overlap();
    // Four units are claimed but the bytes reach into three: two full ones and 100 bytes of the
    // next. As the size is unknown, that short unit could be the end of the file, so it is kept.
    ASSERT_EQ(put(0, 4, 2 * U + 100), 0);
    EXPECT_EQ(received(), (Ranges{{0, 3}})) << "no unit without bytes is claimed";
    EXPECT_EQ(overlap(), before);
}

TEST_F(DataManagerUnitTest, DispatcherTableAnswersForTheDataManager)
{
    DISPATCHER_DATA_INFO info{};
    // The table is filled before the file has a size and is used after it got one. It holds
    // functions that take the owner as first argument, not copies of values, so it follows later
    // changes.
    ASSERT_EQ(dm_get_dispatcher_data_info(dm_, &info), 0);
    ASSERT_EQ(dm_set_file_size(dm_, 100ull * U), 0);
    dm_set_origin_resource(dm_, &http_);
    EXPECT_EQ(info.owner, dm_);
    EXPECT_EQ(info.get_file_size(info.owner), 100ull * U);
    EXPECT_EQ(info.is_origin_resource(info.owner, &http_), 1);
    EXPECT_EQ(info.is_origin_resource(info.owner, &other_), 0);
    // The pointer starts with a value that is not null, so the test notices if the call left it
    // untouched instead of clearing it.
    LIST *blocks = reinterpret_cast<LIST *>(1);
    EXPECT_EQ(info.get_error_range_block_list(info.owner, &blocks), 0);
    EXPECT_EQ(blocks, nullptr);
    RANGE_LIST out;
    range_list_init(&out);
    put(0, 5, 5 * U);
    EXPECT_EQ(info.get_uncomplete_range(info.owner, &out), 0);
    EXPECT_EQ(ranges_of(&out), (Ranges{{5, 95}}));
    range_list_clear(&out);
    // An abandoned origin is forgotten with the rest of its records.
    EXPECT_EQ(dm_abandon_resource(dm_, &http_), 1);
    EXPECT_EQ(info.is_origin_resource(info.owner, &http_), 0);
}

TEST_F(DataManagerUnitTest, FileTypeFollowsTheHubSuffix)
{
    EXPECT_EQ(dm_get_file_type(dm_), 0);
    dm_set_file_suffix(dm_, "exe");
    EXPECT_EQ(dm_get_file_type(dm_), 1);
    dm_set_file_suffix(dm_, "html");
    EXPECT_EQ(dm_get_file_type(dm_), 2);
    // A suffix longer than the buffer is cut, with the last byte left for the terminator.
    dm_set_file_suffix(dm_, "a-very-long-suffix-text");
    EXPECT_EQ(std::strlen(dm_get_file_suffix(dm_)), DM_FILE_SUFFIX_SIZE - 1);
}

// ---- Whole downloads on a frame ----

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The frame reads a clock that moves when a test advances it, so timeouts do not depend on
        // how fast the machine is. It is installed before the frame starts.
        frame_test::set_clock(100000);
        set_asyn_frame_clock(frame_test::virtual_clock);
        set_critical_error(0);
        settings_initialize();
        // Runs between the defaults and the start of the modules: earlier, settings_initialize
        // would come after the test's own values; later, the modules would already be running.
        configure();
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        // The modules belong to the frame's thread and are started there, each one after the
        // previous succeeded. The result is asserted outside the lambda, because a fatal assertion
        // inside it would leave just the lambda and the test would go on.
        on_frame([&] {
            rc = init_range_module();
            if (rc == 0)
                rc = init_data_manager_module();
            if (rc == 0)
                rc = init_file_manager_module();
            if (rc == 0)
                rc = dm_init_data_manager(&dm_, nullptr);
        });
        ASSERT_EQ(rc, 0);
        init_resource_info(&http_, FTP_RESOURCE);
        init_resource_info(&peer_, PEER_RESOURCE);
    }
    void TearDown() override
    {
        // Tests that stop the manager themselves set dm_ to null, so that it is not stopped a
        // second time here.
        if (dm_ != nullptr)
            on_frame([&] { dm_unit_data_manager(dm_); });
        // Stopping is not finished when the call returns: the files are closed first and the
        // manager is freed afterwards. The modules have to stay until the count of managers is 0.
        wait_until([&] { return dm_get_data_manager_num() == 0; });
        on_frame([&] {
            uninit_file_manager_module();
            uninit_data_manager_module();
            uninit_range_module();
        });
        stop_asyn_frame();
        set_asyn_frame_clock(nullptr);
        settings_uninitialize();
    }

    // Settings of the modules, before they start.
    virtual void configure() {}

    // Runs pred on the frame (moving the clock) until it holds, at most 5 s.
    template <typename Pred>
    bool wait_until(Pred pred)
    {
        // The limit is measured in real time, because the frame's clock is moved by this very
        // loop. The predicate is tried at least once, and again after the last sleep before the
        // wait is given up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            bool done = false;
            on_frame([&] { done = pred(); });
            if (done)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The step lets timers on the frame expire; the short sleep gives other threads real
            // time, for example for the disk work the predicate waits for.
            frame_test::advance_clock(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Fills content_ with a fixed pseudo-random sequence, using the upper half of the state, as
    // the low bits of such a generator repeat quickly. The seed is the same for every size, so a
    // shorter content is the beginning of a longer one.
    void make_content(uint64_t size)
    {
        content_.resize(size);
        uint32_t x = 12345;
        for (auto &c : content_) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
    }

    // Brings the manager to the point where data can be put: name and folder, then the missing hub
    // answer, then the size. The hub answer comes before the size, since a small size is refused
    // without it.
    void start(const char *name, uint64_t size)
    {
        make_content(size);
        on_frame([&] {
            dm_set_file_info(dm_, name, dir_.path().c_str(), "http://127.0.0.1/x", "");
            dm_shub_no_result(dm_);
            dm_set_file_size(dm_, size);
        });
    }

    // Puts the units [first, end) in pieces of up to five units, the bytes
    // of `data` (the content unless given).
    void put_units(uint32_t first, uint32_t end, RESOURCE *resource, const std::string *data = nullptr)
    {
        const std::string &bytes = data != nullptr ? *data : content_;
        // The pieces are put within one call on the frame, so the frame handles no other work
        // between them.
        on_frame([&] {
            for (uint32_t i = first; i < end; i += 5) {
                const uint32_t num = std::min<uint32_t>(5, end - i);
                // Pieces are counted from the first unit and not aligned to blocks. Starting at 0,
                // the piece of units 30 to 34 holds the end of block 0 and the start of block 1,
                // which some tests below depend on. With 600,000 bytes the piece at unit 70 has
                // four units and 26,560 bytes.
                const uint64_t pos = static_cast<uint64_t>(i) * U;
                const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(num * U, bytes.size() - pos));
                uint32_t size = len;
                char *buffer = nullptr;
                ASSERT_EQ(dm_get_data_buffer(dm_, &buffer, &size), 0);
                std::memcpy(buffer, bytes.data() + pos, len);
                RANGE r{i, num};
                ASSERT_EQ(dm_put_data(dm_, &r, &buffer, len, size, resource), 0);
            }
        });
    }

    // Computes the digests a hub would give for content_, 20 bytes per block with a short last
    // block. They describe the content at the time of the call, so it has to be made first.
    std::vector<uint8_t> hub_hashes()
    {
        std::vector<uint8_t> out;
        for (size_t pos = 0; pos < content_.size(); pos += B) {
            SHA1_STATE st;
            sha1_initialize(&st);
            sha1_update(&st, reinterpret_cast<const uint8_t *>(content_.data() + pos),
                        static_cast<uint32_t>(std::min<size_t>(B, content_.size() - pos)));
            uint8_t h[20];
            sha1_finish(&st, h);
            out.insert(out.end(), h, h + 20);
        }
        return out;
    }

    // Fetches the status on the frame's thread, for use from the test's own thread.
    int32_t status()
    {
        int32_t s = 0;
        on_frame([&] { s = dm_get_status_code(dm_); });
        return s;
    }
    // The work file is open (its creation has completed on the frame).
    bool wait_created()
    {
        // The file object appears before its creation has ended, so the pointer is tested first
        // and the created flag after it.
        return wait_until([&] {
            return dm_->file_info.tmp_file != nullptr && fm_file_is_created(dm_->file_info.tmp_file) == 1;
        });
    }
    // Waits for exactly this status. When a download ends in another one, the wait runs to its
    // limit, and the callers print the status they find then.
    bool wait_status(int32_t expected)
    {
        return wait_until([&] { return dm_get_status_code(dm_) == expected; });
    }

    TempDir dir_;
    DATA_MANAGER *dm_ = nullptr;
    RESOURCE http_{}, peer_{};
    std::string content_;
};

// The last block has 75,712 bytes and the last unit, number 73, has 1,984.
constexpr uint64_t kFileSize = 2 * B + 75712;  // 600,000 bytes: 3 blocks, 74 units
constexpr uint32_t kUnits = 74;

TEST_F(DownloadTest, DataPutInEndsAsTheFinishedFileWithItsRanges)
{
    start("movie.mp4", kFileSize);
    put_units(0, 40, &http_);
    // Right after the put the data counts as received, although nothing is known yet about its
    // being written.
    RANGE half{0, 40};
    int32_t recv = 0;
    on_frame([&] { recv = dm_range_is_recv(dm_, &half); });
    EXPECT_EQ(recv, 1);
    EXPECT_TRUE(wait_created()) << "the work file appears";
    put_units(40, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();

    // Neither the ".gd" file nor the progress file is left beside the finished one.
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"movie.mp4"}));
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 600,000 bytes.
    EXPECT_TRUE(dir_.read("movie.mp4") == content_) << "the file holds every byte at its place";
    on_frame([&] {
        RANGE all{0, kUnits};
        EXPECT_EQ(dm_range_is_check(dm_, &all), 1);
        EXPECT_EQ(dm_range_is_write(dm_, &all), 1);
        EXPECT_EQ(dm_get_writed_data_size(dm_), kFileSize);
        EXPECT_EQ(dm_get_file_percent(dm_), 100u);
        char name[600];
        EXPECT_EQ(dm_get_filnal_file_name(dm_, name, sizeof(name)), 1);
        EXPECT_STREQ(name, "movie.mp4");
        uint8_t cid[20], expected[20];
        // The expected id is computed from the renamed file by a separate function, while the
        // manager got its own before the rename.
        ASSERT_EQ(mw_calc_file_cid(dir_.file("movie.mp4").c_str(), expected), 0);
        EXPECT_EQ(dm_get_cid(dm_, cid), 1);
        EXPECT_EQ(std::memcmp(cid, expected, 20), 0) << "the content id read from the work file";
        uint8_t gcid[20];
        EXPECT_EQ(dm_get_calc_gcid(dm_, gcid), 1);
        // The same rule as for the gcid of a file information: one digest over the three block
        // digests, 60 bytes in all.
        std::vector<uint8_t> hashes = hub_hashes();
        SHA1_STATE st;
        sha1_initialize(&st);
        sha1_update(&st, hashes.data(), static_cast<uint32_t>(hashes.size()));
        uint8_t expected_gcid[20];
        sha1_finish(&st, expected_gcid);
        EXPECT_EQ(std::memcmp(gcid, expected_gcid, 20), 0) << "gcid over the block hashes";
        EXPECT_EQ(dm_check_lumo_lan_file_finished(dm_), 1);
    });
}

// A task deleted and created again at once (a pause and a resume): while the
// deleted task still closes its work files, a creation of the same file is
// told to come back (4223) and touches neither file; once the close has
// ended it continues the download from them.
TEST_F(DownloadTest, AWorkFileStillClosingIsNeitherResumedNorCleared)
{
    start("movie.mp4", kFileSize);
    put_units(0, 40, &http_);
    ASSERT_TRUE(wait_created());
    // A slash is added just when the path lacks one, since the folder is compared in that form.
    const std::string folder = dir_.path() + (dir_.path().back() == '/' ? "" : "/");
    const std::string url = "http://127.0.0.1/movie.mp4";
    // Asks whether a task that continues this download could be created. It is run twice, during
    // and after the close, and is expected to change its answer without touching the files.
    auto check = [&] {
        uint32_t type = PT_CREATE_CONTINUE_BY_URL;
        return pt_check_if_para_vaild(&type, dir_.path().c_str(), static_cast<uint32_t>(dir_.path().size()),
                                      "movie.mp4", 9, url.c_str(), static_cast<uint32_t>(url.size()), 0, nullptr);
    };
    int32_t closing = -1, while_closing = -1;
    // Stop and questions share one call on the frame. Asked in a later call, the close might
    // already have ended and the first answers would be different.
    on_frame([&] {
        ASSERT_EQ(dm_unit_data_manager(dm_), 0);
        closing = dm_is_work_file_closing(folder.c_str(), "movie.mp4");
        while_closing = check();
    });
    // The manager frees itself after the close, so the pointer must not be used again, not even by
    // TearDown.
    dm_ = nullptr;
    EXPECT_EQ(closing, 1);
    EXPECT_EQ(while_closing, EG_ERR_WORK_FILE_CLOSING);
    ASSERT_TRUE(wait_until([&] { return dm_get_data_manager_num() == 0; }));
    // The refused creation deleted nothing, and the close has written the progress file beside the
    // work file.
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"movie.mp4.gd", "movie.mp4.gd.cfg"}));
    on_frame([&] {
        closing = dm_is_work_file_closing(folder.c_str(), "movie.mp4");
        while_closing = check();
    });
    EXPECT_EQ(closing, 0);
    EXPECT_EQ(while_closing, 0) << "continued from both files";
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"movie.mp4.gd", "movie.mp4.gd.cfg"}));
}

TEST_F(DownloadTest, ACorruptedBlockIsDetectedBlamedAndFetchedAgain)
{
    start("data.bin", kFileSize);
    std::vector<uint8_t> hashes = hub_hashes();
    on_frame([&] { ASSERT_EQ(dm_set_hub_return_info(dm_, 0, hashes.data(), 3, B, kFileSize), 0); });
    std::string corrupted = content_;
    // One flipped bit is enough to change the block's digest. Block 0 comes from the server and
    // block 1 wholly from the peer, so there is a single source to blame.
    corrupted[B + 1000] ^= 0x40;  // inside block 1
    put_units(0, UPB, &http_);
    put_units(UPB, 2 * UPB, &peer_, &corrupted);

    const RANGE block1{UPB, UPB};
    on_frame([&] {
        EXPECT_EQ(dm_range_is_recv(dm_, &block1), 0) << "the bad block is forgotten";
        // The whole block counts as failed, 262,144 bytes, and not just the wrong byte.
        EXPECT_EQ(dm_get_report_para(dm_)[15], static_cast<uint64_t>(B)) << "failed bytes blamed on the peer";
        EXPECT_EQ(peer_.data_error_times, 1u);
        LIST *blocks = nullptr;
        dm_ds_intereface_get_error_range_block_list(dm_, &blocks);
        ASSERT_NE(blocks, nullptr);
        auto *eb = static_cast<ERROR_BLOCK *>(blocks->sentinel.next->data);
        EXPECT_EQ(eb->range.index, block1.index);
        EXPECT_EQ(eb->range.num, block1.num);
        RANGE_LIST out;
        range_list_init(&out);
        dm_get_uncomplete_range(dm_, &out);
        // Units 32 to 73 are open: the ten units of block 2 that were not sent yet and all 32 of
        // the failed block.
        EXPECT_EQ(ranges_of(&out), (Ranges{{UPB, kUnits - UPB}})) << "the block is asked for again";
        range_list_clear(&out);
        EXPECT_EQ(dm_get_status_code(dm_), DM_STATUS_RUNNING);
    });

    put_units(UPB, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_TRUE(dir_.read("data.bin") == content_);
    on_frame([&] {
        // The pointer starts with a value that is not null, so a call that leaves it alone is
        // noticed.
        LIST *blocks = reinterpret_cast<LIST *>(1);
        dm_ds_intereface_get_error_range_block_list(dm_, &blocks);
        EXPECT_EQ(blocks, nullptr) << "the passed block clears its error record";
    });
}

TEST_F(DownloadTest, ABlockWrittenBeforeItWasCompleteIsCheckedFromTheWorkFile)
{
    start("big.dat", kFileSize);
    std::vector<uint8_t> hashes = hub_hashes();
    on_frame([&] { ASSERT_EQ(dm_set_hub_return_info(dm_, 0, hashes.data(), 3, B, kFileSize), 0); });
    std::string corrupted = content_;
    corrupted[10] ^= 1;  // block 0
    // Half of block 0 goes to disk (memory pressure forces the write), then
    // the rest arrives: the block can only be checked by reading it back.
    put_units(0, 16, &peer_, &corrupted);
    EXPECT_TRUE(wait_created());
    on_frame([&] { file_info_flush_data_to_file(&dm_->file_info, 1); });
    const RANGE first_half{0, 16};
    // The test has to wait until the first half is on disk before it sends the second. Otherwise
    // the block could be complete in memory and would be checked there.
    EXPECT_TRUE(wait_until([&] { return dm_range_is_write(dm_, &first_half) == 1; }));
    put_units(16, UPB, &peer_, &corrupted);
    on_frame([&] { file_info_flush_data_to_file(&dm_->file_info, 1); });
    const RANGE block0{0, UPB};
    // The check needs a read from disk, so its result arrives later than the put returns. The
    // blame on the peer is the sign that it has come.
    EXPECT_TRUE(wait_until([&] { return peer_.data_error_times == 1; })) << "read back, failed, blamed";
    on_frame([&] { EXPECT_EQ(dm_range_is_recv(dm_, &block0), 0); });

    // The failed block 0 was forgotten and blocks 1 and 2 were not sent before, so the server
    // delivers the file from the beginning.
    put_units(0, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_TRUE(dir_.read("big.dat") == content_);
}

TEST_F(DownloadTest, AContentIdThatDoesNotMatchFailsTheDownload)
{
    start("c.bin", kFileSize);
    uint8_t wrong[20];
    std::memset(wrong, 0xAB, sizeof(wrong));
    // The id is set before the data arrives. No block hashes are given, so blocks cannot fail
    // against the hub, and the comparison at the end is what stops the download.
    on_frame([&] { dm_set_cid(dm_, wrong); });
    put_units(0, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_CID_MISMATCH)) << "status " << status();
    EXPECT_TRUE(dir_.exists("c.bin.gd")) << "nothing is renamed";
}

TEST_F(DownloadTest, TheFinalRenameNeverReplacesAnotherFile)
{
    start("movie.mp4", kFileSize);
    put_units(0, 40, &http_);
    EXPECT_TRUE(wait_created());
    // The name was free when it was decided and the work file was created. The other file appears
    // afterwards, so the decision cannot have avoided it and the rename has to.
    dir_.touch("movie.mp4", "someone else's file");
    // A link that leads nowhere is an entry of the folder as well.
    ASSERT_EQ(::symlink("nowhere", dir_.file("movie_1.mp4").c_str()), 0);
    put_units(40, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_EQ(dir_.read("movie.mp4"), "someone else's file");
    // Asked with is_symlink, as a plain test for existence follows the link and would say that
    // there is nothing.
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("movie_1.mp4")));
    EXPECT_TRUE(dir_.read("movie_2.mp4") == content_);
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"movie.mp4", "movie_1.mp4", "movie_2.mp4"}));
    on_frame([&] {
        char name[600];
        dm_get_filnal_file_name(dm_, name, sizeof(name));
        EXPECT_STREQ(name, "movie_2.mp4");
    });
}

TEST_F(DownloadTest, AFinishedVodTaskKeepsItsWorkFileUntilVodModeEnds)
{
    start("show.mp4", kFileSize);
    on_frame([&] { dm_set_vod_mode(dm_, 1); });
    put_units(0, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_VOD_FINISHED)) << "status " << status();
    // With VOD mode still on, the call leaves status and name as they are. The same call after the
    // mode has ended leads to the rename.
    on_frame([&] { dm_handle_extra_things(dm_); });
    EXPECT_EQ(status(), DM_STATUS_VOD_FINISHED);
    EXPECT_TRUE(dir_.exists("show.mp4.gd"));

    on_frame([&] {
        dm_set_vod_mode(dm_, 0);
        dm_handle_extra_things(dm_);
    });
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"show.mp4"}));
    EXPECT_TRUE(dir_.read("show.mp4") == content_);
}

TEST_F(DownloadTest, AStoppedVodFinishedTaskIsRenamedWhenItCloses)
{
    start("stop.mp4", kFileSize);
    on_frame([&] { dm_set_vod_mode(dm_, 1); });
    put_units(0, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_VOD_FINISHED));
    // VOD mode is still on at the stop. The data is complete, so the close ends with the rename
    // and not with a work file and a progress file as for a partial download.
    on_frame([&] { EXPECT_EQ(dm_unit_data_manager(dm_), 0); });
    DATA_MANAGER *stopped = dm_;
    // The manager belongs to the closing now and is freed when it ends; TearDown must leave it
    // alone.
    dm_ = nullptr;
    (void)stopped;
    EXPECT_TRUE(wait_until([&] { return dm_get_data_manager_num() == 0; })) << "freed after the close";
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"stop.mp4"}));
}

TEST_F(DownloadTest, AStoppedDownloadKeepsItsWorkAndProgressFilesForLater)
{
    start("part.bin", kFileSize);
    put_units(0, 40, &http_);
    EXPECT_TRUE(wait_created());
    // The test waited for the work file to exist but not for the 40 units to be written. That they
    // are known as written after the resume shows that the stop saves what was still in memory.
    on_frame([&] { EXPECT_EQ(dm_unit_data_manager(dm_), 0); });
    dm_ = nullptr;
    EXPECT_TRUE(wait_until([&] { return dm_get_data_manager_num() == 0; }));
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"part.bin.gd", "part.bin.gd.cfg"}));

    // Resumed: what was written is known again.
    int32_t rc = -1;
    on_frame([&] {
        // Name and folder are given before the old file is opened. The size is not: it comes from
        // the progress file, as the check below shows.
        ASSERT_EQ(dm_init_data_manager(&dm_, nullptr), 0);
        dm_set_file_info(dm_, "part.bin", dir_.path().c_str(), "http://127.0.0.1/x", "");
        rc = dm_open_old_file(dm_, dir_.file("part.bin.gd.cfg").c_str());
    });
    ASSERT_EQ(rc, 0);
    on_frame([&] {
        RANGE written{0, 40};
        EXPECT_EQ(dm_range_is_write(dm_, &written), 1);
        EXPECT_EQ(dm_get_file_size(dm_), kFileSize);
    });
    // Just the missing 34 units are sent. The finished file matches the content only if the first
    // 40 really came from the old work file.
    put_units(40, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_TRUE(dir_.read("part.bin") == content_);
}

// A download whose name never gained ".gd" (suffix flag 0 in its progress
// file) finishes under that name: nothing is renamed to name + ".gd" and a
// file of that name is left alone.
TEST_F(DownloadTest, ANameWithoutTheWorkSuffixIsKeptOnCompletion)
{
    start("part.bin", kFileSize);
    put_units(0, 40, &http_);
    EXPECT_TRUE(wait_created());
    on_frame([&] { EXPECT_EQ(dm_unit_data_manager(dm_), 0); });
    dm_ = nullptr;
    EXPECT_TRUE(wait_until([&] { return dm_get_data_manager_num() == 0; }));

    // The same record as a legacy download named "legacy.bin": suffix flag
    // (byte 20) 0 and the name that follows it replaced.
    std::string cfg = dir_.read("part.bin.gd.cfg");
    // The cuts below need 36 bytes up to the end of the name and 8 bytes for the check at the end,
    // 44 together.
    ASSERT_GT(cfg.size(), 44u);
    // Records of that time end without the check this engine appends.
    ASSERT_EQ(cfg.substr(cfg.size() - 8, 4), "LGDS");
    cfg.resize(cfg.size() - 8);
    // Bytes 21 to 24 hold the length of the name, lowest byte first: 11 for "part.bin.gd". The
    // string is built with an explicit length because it contains zero bytes.
    ASSERT_EQ(cfg.substr(21, 4), std::string("\x0b\0\0\0", 4));
    // The first 20 bytes stay, then come flag 0, length 10 and the ten bytes of "legacy.bin". What
    // followed the old name, from byte 25 + 11 = 36, is joined on and moves forward by one byte.
    const std::string legacy = cfg.substr(0, 20) + std::string(1, '\0') + std::string("\x0a\0\0\0", 4) +
                               "legacy.bin" + cfg.substr(25 + 11);
    dir_.touch("legacy.bin.cfg", legacy);
    // The work file takes the plain name too, and the old progress file goes, so the folder looks
    // as such a download would have left it.
    ASSERT_EQ(std::rename(dir_.file("part.bin.gd").c_str(), dir_.file("legacy.bin").c_str()), 0);
    std::remove(dir_.file("part.bin.gd.cfg").c_str());
    // This file has the name that the download's work file would normally carry. It has to survive
    // both the resume and the completion.
    dir_.touch("legacy.bin.gd", "someone else's file");

    int32_t rc = -1;
    on_frame([&] {
        ASSERT_EQ(dm_init_data_manager(&dm_, nullptr), 0);
        dm_set_file_info(dm_, "legacy.bin", dir_.path().c_str(), "http://127.0.0.1/x", "");
        rc = dm_open_old_file(dm_, dir_.file("legacy.bin.cfg").c_str());
    });
    ASSERT_EQ(rc, 0);
    // The work file already has its final name, so the name alone cannot tell that the download
    // has ended; the progress file beside it does.
    on_frame([&] { EXPECT_EQ(dm_check_lumo_lan_file_finished(dm_), 0) << "its progress file is still there"; });
    put_units(40, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"legacy.bin", "legacy.bin.gd"}));
    EXPECT_TRUE(dir_.read("legacy.bin") == content_);
    EXPECT_EQ(dir_.read("legacy.bin.gd"), "someone else's file");
    on_frame([&] {
        char name[600];
        EXPECT_EQ(dm_get_filnal_file_name(dm_, name, sizeof(name)), 1);
        EXPECT_STREQ(name, "legacy.bin");
        EXPECT_EQ(dm_check_lumo_lan_file_finished(dm_), 1);
    });
}

TEST_F(DownloadTest, ResumingWithoutTheWorkFileOrProgressFileFails)
{
    int32_t rc = 0;
    dir_.touch("a.bin.gd");
    // Both cases return the same error and differ in what stays. A work file without its record
    // cannot be continued and goes; a record without its work file is left where it is.
    on_frame([&] { rc = dm_open_old_file(dm_, dir_.file("a.bin.gd.cfg").c_str()); });
    EXPECT_EQ(rc, DM_ERR_OPEN_OLD_FILE);
    EXPECT_FALSE(dir_.exists("a.bin.gd")) << "a lone work file is deleted";
    dir_.touch("b.bin.gd.cfg");
    on_frame([&] { rc = dm_open_old_file(dm_, dir_.file("b.bin.gd.cfg").c_str()); });
    EXPECT_EQ(rc, DM_ERR_OPEN_OLD_FILE);
    EXPECT_TRUE(dir_.exists("b.bin.gd.cfg")) << "nothing deleted";
}

// A record that cannot be trusted is not resumed and nothing is deleted: the
// partial download is kept beside it under ".old" names (numbered when an
// older one is there).
TEST_F(DownloadTest, ARefusedProgressFileKeepsThePartialDownloadAsOld)
{
    int32_t rc = 0;
    // The first round finds no older copy and uses ".old". The second finds those names taken and
    // appends ".1" to both, so the first round's files are not overwritten.
    for (const char *kept : {"", ".1"}) {
        dir_.touch("c.bin.gd", "work");
        dir_.touch("c.bin.gd.cfg", "not a progress file");
        on_frame([&] { rc = dm_open_old_file(dm_, dir_.file("c.bin.gd.cfg").c_str()); });
        EXPECT_EQ(rc, FI_ERR_CFG_BAD_VERSION);
        EXPECT_FALSE(dir_.exists("c.bin.gd.cfg"));
        EXPECT_FALSE(dir_.exists("c.bin.gd"));
        EXPECT_EQ(dir_.read(std::string("c.bin.gd.old") + kept), "work");
        EXPECT_EQ(dir_.read(std::string("c.bin.gd.cfg.old") + kept), "not a progress file");
    }
}

// The file on the server got smaller (a resumed download learns another
// size): the work file is made again at the new size, the urgent ranges of
// the old size go, and the finished file is the new one exactly (it kept
// the old file's tail).
TEST_F(DownloadTest, ASmallerSizeRemakesTheWorkFileAndDropsTheOldUrgentRanges)
{
    start("shrink.bin", kFileSize);
    on_frame([&] { dm_set_origin_resource(dm_, &http_); });  // the size change keeps to the origin
    put_units(0, 40, &http_);
    EXPECT_TRUE(wait_created());
    constexpr uint64_t kSmaller = 300000;  // 37 units
    // The smaller content equals the first 300,000 bytes of the old one. A tail left in the file
    // would show as a wrong size, not as wrong bytes at the start.
    make_content(kSmaller);
    int32_t rc = -1;
    on_frame([&] { rc = dm_set_file_size(dm_, kSmaller); });
    ASSERT_EQ(rc, 0);
    on_frame([&] {
        RANGE_LIST urgent;
        range_list_init(&urgent);
        dm_get_priority_range(dm_, &urgent);
        // The last content-id sample of the old size lay in units 70 to 73, which the new file of
        // 37 units does not have. A range that stayed would be asked for without end.
        for (const RANGE_NODE *n = urgent.head; n != nullptr; n = n->next)
            EXPECT_LE(n->range.index + n->range.num, 37u) << n->range.index;
        range_list_clear(&urgent);
    });
    put_units(0, 37, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"shrink.bin"}));
    EXPECT_TRUE(dir_.read("shrink.bin") == content_) << "size " << dir_.read("shrink.bin").size();
}

// Sets or clears the immutable flag of a folder (no entry can be added,
// removed or renamed in it); false where the file system or the process's
// rights do not allow it.
bool set_immutable(const std::string &dir, bool on)
{
    // Opened as a folder for reading, which is all the two requests need. The descriptor is closed
    // on every path after this test.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    // The flags are read first and one bit is changed, so that other flags of the folder keep
    // their values.
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// The final rename comes before the progress file goes: a rename that
// fails (the folder turned immutable) fails the download and keeps the work
// file with its progress file; it never reports success. The next start
// finishes the rename.
TEST_F(DownloadTest, AFailedFinalRenameKeepsBothFilesAndTheNextStartFinishesIt)
{
    start("late.bin", kFileSize);
    put_units(0, 40, &http_);
    EXPECT_TRUE(wait_created());
    if (!set_immutable(dir_.path(), true))
        GTEST_SKIP() << "the immutable flag cannot be set here";
    // The work file is already open, so data can still be written into it; what the folder refuses
    // is the renaming and any new or removed entry.
    put_units(40, kUnits, &http_);
    const bool ended = wait_until([&] { return dm_get_status_code(dm_) != DM_STATUS_RUNNING; });
    // The flag is taken off before any assertion that could leave the test. Otherwise the
    // temporary folder could not be deleted.
    ASSERT_TRUE(set_immutable(dir_.path(), false));
    ASSERT_TRUE(ended);
    // The status is the system's error for the refused rename, passed on unchanged.
    EXPECT_EQ(status(), EPERM);
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"late.bin.gd", "late.bin.gd.cfg"}));

    on_frame([&] { EXPECT_EQ(dm_unit_data_manager(dm_), 0); });
    dm_ = nullptr;
    ASSERT_TRUE(wait_until([&] { return dm_get_data_manager_num() == 0; }));
    int32_t rc = -1;
    on_frame([&] {
        ASSERT_EQ(dm_init_data_manager(&dm_, nullptr), 0);
        dm_set_file_info(dm_, "late.bin", dir_.path().c_str(), "http://127.0.0.1/x", "");
        rc = dm_open_old_file(dm_, dir_.file("late.bin.gd.cfg").c_str());
    });
    ASSERT_EQ(rc, 0);
    // Saves failed in the immutable folder: the record holds what the last
    // good save saw; what it misses comes again.
    put_units(0, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"late.bin"}));
    EXPECT_TRUE(dir_.read("late.bin") == content_);
}

// A crash after the last save and before the final rename leaves a complete
// work file with a progress file that claims all of it: the next start
// checks the blocks and finishes the rename.
TEST_F(DownloadTest, ACompleteWorkFileWithItsProgressFileIsRenamedAtTheNextStart)
{
    make_content(kFileSize);
    dir_.touch("done.bin.gd", content_);
    // A file information of its own writes the progress file, so the record has the engine's real
    // format. The written list claims all 74 units without any data having passed through a
    // manager.
    on_frame([&] {
        FILE_INFO fi{};
        init_file_info(&fi, nullptr);
        file_info_set_user_name(&fi, nullptr, dir_.path().c_str());
        file_info_set_final_file_name(&fi, "done.bin.gd");
        // Tells the record that the name carries the work suffix, so that completion takes it off
        // again.
        file_info_set_gd_flag(&fi);
        file_info_set_origin_url(&fi, "http://127.0.0.1/x", "");
        file_info_set_filesize(&fi, kFileSize);
        RANGE all{0, kUnits};
        range_list_add_range(&fi.written_list, &all, nullptr, nullptr);
        EXPECT_EQ(file_info_save_to_cfg_file(&fi), 1);
        unit_file_info(&fi);
    });
    int32_t rc = -1;
    on_frame([&] {
        dm_set_file_info(dm_, "done.bin", dir_.path().c_str(), "http://127.0.0.1/x", "");
        rc = dm_open_old_file(dm_, dir_.file("done.bin.gd.cfg").c_str());
    });
    ASSERT_EQ(rc, 0);
    // No data is put in this test: opening the old file is what starts the checks, and they end
    // with the rename.
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"done.bin"}));
    EXPECT_TRUE(dir_.read("done.bin") == content_);
}

TEST_F(DownloadTest, TheOriginDisagreeingWithTheHubLeavesOnlyTheOriginsData)
{
    start("o.bin", kFileSize);
    std::vector<uint8_t> hashes = hub_hashes();
    // Byte 20 is the first of block 1's digest. The data is right and the hash is wrong, which the
    // manager can tell only by who supplied the block.
    hashes[20] ^= 0x01;  // the hub's hash of block 1 is not that of the origin's data
    RESOURCE origin{};
    init_resource_info(&origin, FTP_RESOURCE);
    on_frame([&] {
        dm_set_origin_resource(dm_, &origin);
        ASSERT_EQ(dm_set_hub_return_info(dm_, 0, hashes.data(), 3, B, kFileSize), 0);
    });
    // The peer's block 2 arrives first and is accepted. When block 1 from the origin then fails
    // against the hub, the origin is believed, and the peer's data has to go with the hashes that
    // vouched for it.
    put_units(2 * UPB, kUnits, &peer_);
    put_units(0, 2 * UPB, &origin);
    on_frame([&] {
        EXPECT_EQ(dm_only_use_origin(dm_), 1);
        EXPECT_EQ(dm_bcid_is_valid(dm_), 0) << "the hub's hashes are dropped";
        // Units 30 and 31 went with the failed block's buffer (30 to 34).
        EXPECT_EQ(ranges_of(dm_get_recved_range_list(dm_)), (Ranges{{0, 30}})) << "only the origin's data stays";
        EXPECT_EQ(origin.data_error_times, 0u) << "the origin is not blamed";
    });
    const uint64_t before = [&] {
        uint64_t v = 0;
        on_frame([&] { v = dm_get_report_para(dm_)[1]; });
        return v;
    }();
    put_units(2 * UPB, kUnits, &peer_);
    // The ten units of block 2 have 75,712 bytes, and all of them are counted as wasted.
    on_frame([&] { EXPECT_EQ(dm_get_report_para(dm_)[1], before + kFileSize - 2 * B) << "peers are refused"; });
    put_units(0, kUnits, &origin);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    const std::string got = dir_.read("o.bin");
    ASSERT_EQ(got.size(), content_.size());
    // Compared unit by unit so that a failure names the place. compare() stops at the end of the
    // strings, which covers the short last unit.
    for (size_t i = 0; i < got.size(); i += U)
        EXPECT_TRUE(got.compare(i, U, content_, i, U) == 0) << "unit " << i / U;
}

// A block may fail only once more than max_correct_times.
class GiveUpTest : public DownloadTest {
protected:
    // With a limit of 1 the second failure (2 > 1) gives the block up, so two bad copies are
    // enough.
    void configure() override { settings_set_int_item("correct_manager.max_correct_times", 1); }

    // Needs start() before it, as hashes and data are made from content_. The first bad copy of
    // block 0 fails and is forgotten, which is why the second is accepted as new data and fails
    // again.
    void fail_block_twice()
    {
        std::vector<uint8_t> hashes = hub_hashes();
        on_frame([&] { ASSERT_EQ(dm_set_hub_return_info(dm_, 0, hashes.data(), 3, B, kFileSize), 0); });
        std::string corrupted = content_;
        corrupted[5] ^= 0x10;
        put_units(0, UPB, &peer_, &corrupted);
        put_units(0, UPB, &peer_, &corrupted);
    }
};

TEST_F(GiveUpTest, AnyOtherFileFailsWithStatus102)
{
    start("setup.exe", kFileSize);
    fail_block_twice();
    EXPECT_EQ(status(), DM_STATUS_BLOCK_CANNOT_CORRECT);
}

TEST_F(GiveUpTest, AMediaFileToleratesTheBlockAndAcceptsItsNextCopyUnchecked)
{
    // The name decides the outcome: the same two failures end "setup.exe" and are tolerated in an
    // ".mp4".
    start("film.mp4", kFileSize);
    fail_block_twice();
    EXPECT_EQ(status(), DM_STATUS_RUNNING);
    std::string corrupted = content_;
    corrupted[5] ^= 0x10;
    // The third copy is as wrong as the first two, but the block is now exempt from the check and
    // is kept.
    put_units(0, UPB, &peer_, &corrupted);
    put_units(UPB, kUnits, &http_);
    // The content id is computed from what was written: the file finishes.
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    // The file holds the bad byte 5, so it is compared with the corrupted data. No content id was
    // set that could contradict it.
    EXPECT_TRUE(dir_.read("film.mp4") == corrupted);
}

TEST_F(DownloadTest, ABlockThatLostUnitsWithAFailedNeighbourIsCheckedAgain)
{
    start("n.bin", kFileSize);
    std::vector<uint8_t> hashes = hub_hashes();
    on_frame([&] { ASSERT_EQ(dm_set_hub_return_info(dm_, 0, hashes.data(), 3, B, kFileSize), 0); });
    std::string corrupted = content_;
    corrupted[45 * U + 3] ^= 0x40;  // block 1
    // Block 0 passes; its last buffer (units 30 to 34) reaches into block 1.
    put_units(0, 36, &http_);
    const RANGE block0{0, UPB};
    on_frame([&] { EXPECT_EQ(dm_range_is_check(dm_, &block0), 1); });
    put_units(36, 2 * UPB, &peer_, &corrupted);
    on_frame([&] {
        // When block 1 fails, its buffers are dropped whole. The one with units 30 to 34 takes the
        // last two units of block 0 along, so block 0 loses its checked mark although its data was
        // right.
        EXPECT_EQ(ranges_of(dm_get_recved_range_list(dm_)), (Ranges{{0, 30}}));
        EXPECT_EQ(dm_range_is_check(dm_, &block0), 0) << "units 30 and 31 went with the failed block's buffer";
    });
    // Bad copies of the lost units are caught by block 0's new check.
    std::string bad = content_;
    bad[30 * U + 5] ^= 0x01;
    // With these two units block 0 is complete again and is checked anew. One wrong bit fails it
    // and the block is forgotten; had the old mark stayed, the bit would have reached the file.
    put_units(30, 32, &peer_, &bad);
    on_frame([&] { EXPECT_EQ(dm_range_is_recv(dm_, &block0), 0); });
    put_units(0, kUnits, &http_);
    ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << "status " << status();
    EXPECT_TRUE(dir_.read("n.bin") == content_);
}

TEST_F(DownloadTest, ContentIdSamplesTheFileAboveSixtyKilobytes)
{
    // 61,440 bytes: the whole file; 61,441: 20,480 bytes at 0, at 20,480 and
    // at the end.
    for (uint64_t size : {61440ull, 61441ull}) {
        // Each size gets its own name, as both downloads finish in the same folder.
        const std::string name = "cid" + std::to_string(size);
        // The first round uses the manager from SetUp; it is stopped at the end of the round, so
        // the second needs a new one.
        if (dm_ == nullptr)
            on_frame([&] { ASSERT_EQ(dm_init_data_manager(&dm_, nullptr), 0); });
        start(name.c_str(), size);
        put_units(0, static_cast<uint32_t>((size + U - 1) / U), &http_);
        ASSERT_TRUE(wait_status(DM_STATUS_FINISHED)) << size << ": status " << status();
        SHA1_STATE st;
        sha1_initialize(&st);
        const auto *bytes = reinterpret_cast<const uint8_t *>(content_.data());
        if (size == 61440) {
            sha1_update(&st, bytes, 61440);
        } else {
            sha1_update(&st, bytes, 20480);
            // 61,441 / 3 is 20,480, so the second sample follows the first without a gap. The last
            // starts at 40,961, which leaves out the single byte 40,960: one byte more in size
            // already changes the rule.
            sha1_update(&st, bytes + size / 3, 20480);
            sha1_update(&st, bytes + size - 20480, 20480);
        }
        uint8_t expected[20], cid[20];
        sha1_finish(&st, expected);
        // The id is read before the manager is stopped, since it is freed once the close has
        // ended.
        on_frame([&] { ASSERT_EQ(dm_get_cid(dm_, cid), 1); });
        EXPECT_EQ(std::memcmp(cid, expected, 20), 0) << size;
        on_frame([&] { dm_unit_data_manager(dm_); });
        dm_ = nullptr;
        ASSERT_TRUE(wait_until([&] { return dm_get_data_manager_num() == 0; }));
    }
}

}  // namespace

}  // namespace data_manager_tests
