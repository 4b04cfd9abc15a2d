/*
 * Exercises the reporter that appends user-action records to a file named "uac", checking both the
 * return codes and the exact bytes on disk. Most tests share a fixture that creates a fresh
 * temporary folder and points the reporter at it with reporter_init before anything is written. A
 * test then writes through the reporter, reads the whole file back and has parse_file split it
 * into records, which also checks the layout. The folder is process-wide state, so the test for
 * the state without a folder has to run before the first fixture sets one.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/common/byte_cursor.h"
#include "common/common/errcode.h"
#include "common/interface/device_info.h"
#include "common/interface/os_time.h"
#include "download_engine/reporter/user_action.h"

namespace user_action_tests {

namespace {

// One record as read back from the file.
struct Record {
    // On disk the fields follow each other in this order with no padding. The fixed part is 60
    // bytes, to which the version and data texts add their own lengths.
    uint32_t one, zero, length, tag, version_len;
    std::string version;
    uint32_t sixteen;
    std::string reserved;
    uint32_t time, action, type, data_len;
    std::string data;
    uint32_t partner;
};

std::string read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty string, so a missing file looks the same as an
    // empty one here.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &content)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reporter opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The 16-byte head followed by whole records; fails the test otherwise.
std::vector<Record> parse_file(const std::string &content)
{
    std::vector<Record> out;
    // The cursor functions take a non-const char pointer; the cast only lets them walk over the
    // string, which is read and not changed.
    char *pos = const_cast<char *>(content.data());
    int32_t left = static_cast<int32_t>(content.size());
    uint64_t head_a = 0, head_b = 0;
    EXPECT_EQ(SUCCESS, mw_get_int64_from_lt(&pos, &left, &head_a));
    EXPECT_EQ(SUCCESS, mw_get_int64_from_lt(&pos, &left, &head_b));
    EXPECT_EQ(16u, head_a);
    EXPECT_EQ(0u, head_b);
    // Takes n bytes from the same cursor as the integer reads, so calls must follow the order of
    // the fields on disk. Callers bound n first, because the string is allocated before the bytes
    // are known to be there.
    auto text = [&](uint32_t n) {
        std::string s(n, '\0');
        EXPECT_EQ(SUCCESS, mw_get_bytes(&pos, &left, s.data(), static_cast<int32_t>(n)));
        return s;
    };
    while (left > 0) {
        Record r{};
        const int32_t start = left;
        // The chain stops at the first failed read, and the version length is checked last, so a
        // corrupt value cannot make text() allocate gigabytes. The bound of 63 matches the length
        // engine_version() asks for.
        bool ok = mw_get_int32_from_lt(&pos, &left, &r.one) == SUCCESS &&
                  mw_get_int32_from_lt(&pos, &left, &r.zero) == SUCCESS &&
                  mw_get_int32_from_lt(&pos, &left, &r.length) == SUCCESS &&
                  mw_get_int32_from_lt(&pos, &left, &r.tag) == SUCCESS &&
                  mw_get_int32_from_lt(&pos, &left, &r.version_len) == SUCCESS && r.version_len <= 63;
        EXPECT_TRUE(ok) << "record head cut short";
        if (!ok) break;
        r.version = text(r.version_len);
        ok = mw_get_int32_from_lt(&pos, &left, &r.sixteen) == SUCCESS;
        r.reserved = text(16);
        ok = ok && mw_get_int32_from_lt(&pos, &left, &r.time) == SUCCESS &&
             mw_get_int32_from_lt(&pos, &left, &r.action) == SUCCESS &&
             mw_get_int32_from_lt(&pos, &left, &r.type) == SUCCESS &&
             mw_get_int32_from_lt(&pos, &left, &r.data_len) == SUCCESS && r.data_len < 2048;
        // A bad record ends the loop rather than being skipped: without a trustworthy length there
        // is no way to find where the next one starts.
        EXPECT_TRUE(ok) << "record cut short";
        if (!ok) break;
        r.data = text(r.data_len);
        EXPECT_EQ(SUCCESS, mw_get_int32_from_lt(&pos, &left, &r.partner));
        // The length field leaves out the first three integers, 12 bytes. With a seven-byte
        // version and no data the record takes 67 bytes and the field holds 55.
        EXPECT_EQ(r.length + 12, static_cast<uint32_t>(start - left)) << "length field against the bytes read";
        out.push_back(r);
    }
    return out;
}

std::string engine_version()
{
    // The buffer is zeroed and one byte larger than the length passed on, so its last byte stays a
    // terminator.
    char v[64] = {};
    get_version(v, 63);
    return std::string(v, strnlen(v, 63));
}

class UserActionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "uac_test_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so dir_ may only be copied from the
        // pattern afterwards.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern;
        ASSERT_EQ(SUCCESS, reporter_init(dir_.data(), static_cast<uint32_t>(dir_.size())));
        // Keeps a partner value set by one test, such as 4242, from carrying over into the next.
        uac_set_partner_value(0);
    }
    void TearDown() override
    {
        // With an error code, remove_all reports a failure without throwing, so a cleanup problem
        // does not fail a test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path() const { return dir_ + "/uac"; }
    std::string content() const { return read_file(path()); }

    std::string dir_;
};

// Runs first: no folder has been set in this process yet.
TEST(UserActionNoFolder, WritingBeforeAFolderIsSetIsRefused)
{
    EXPECT_EQ(UAC_ERR_NO_FOLDER, reporter_mobile_user_action_to_file(1, 1, nullptr, 0));
    // Shutting down without a folder still reports success, although no stop record can be
    // written.
    EXPECT_EQ(SUCCESS, reporter_uninit());
}

TEST_F(UserActionFile, FirstRecordFollowsTheHeadWithEveryField)
{
    const std::string version = engine_version();
    uint32_t before = 0, after = 0;
    // The clock is read before and after the write, and the record's time must lie between the
    // two, so a second ticking over does no harm.
    mw_time(&before);
    uac_set_partner_value(4242);
    // The type comes before the action in the call, while the record stores the action first.
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(UAC_TYPE_VOD, UAC_ACTION_VOD_CREATE, nullptr, 0));
    mw_time(&after);

    const std::string file = content();
    ASSERT_EQ(16u + 60u + version.size(), file.size());
    const std::vector<Record> records = parse_file(file);
    ASSERT_EQ(1u, records.size());
    const Record &r = records[0];
    EXPECT_EQ(1u, r.one);
    EXPECT_EQ(0u, r.zero);
    EXPECT_EQ(48u + version.size(), r.length);
    EXPECT_EQ(9101u, r.tag);
    EXPECT_EQ(version, r.version);
    EXPECT_EQ(16u, r.sixteen);
    EXPECT_EQ(std::string(16, '\0'), r.reserved);
    EXPECT_GE(r.time, before);
    EXPECT_LE(r.time, after);
    EXPECT_EQ(UAC_ACTION_VOD_CREATE, r.action);
    EXPECT_EQ(UAC_TYPE_VOD, r.type);
    EXPECT_EQ(0u, r.data_len);
    EXPECT_EQ(4242u, r.partner);
}

TEST_F(UserActionFile, SevenByteVersionWithoutDataIsA67ByteRecord)
{
    // The base engine version "1.9.1.6" is seven bytes.
    if (engine_version() != "1.9.1.6") GTEST_SKIP() << "engine version changed by another test";
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    const std::string file = content();
    ASSERT_EQ(16u + 67u, file.size());
    EXPECT_EQ(55u, parse_file(file)[0].length);
}

TEST_F(UserActionFile, DataCountsOnlyWithBothPointerAndLength)
{
    // The text is eight characters long; the array's terminator is not counted in the length
    // passed below.
    const char payload[] = "movie-42";
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(1, 1, payload, 0));
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(1, 1, nullptr, 8));
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(1, 2, payload, 8));
    const std::vector<Record> records = parse_file(content());
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(0u, records[0].data_len);
    EXPECT_EQ(0u, records[1].data_len);
    EXPECT_EQ(8u, records[2].data_len);
    EXPECT_EQ("movie-42", records[2].data);
}

TEST_F(UserActionFile, RecordMustStayBelow2048Bytes)
{
    // The version counts towards the limit, so the largest data length depends on it: with seven
    // bytes, 1,980 data bytes make 2,047 and 1,981 make 2,048.
    const uint32_t v = static_cast<uint32_t>(engine_version().size());
    const std::string data(4096, 'd');
    // 2,047 bytes: written.
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(1, 1, data.data(), 2047 - 60 - v));
    const std::string once = content();
    EXPECT_EQ(16u + 2047u, once.size());
    // 2,048 bytes and far beyond (the length must not wrap): refused, file unchanged.
    for (uint32_t d : {2048 - 60 - v, 4096u, UINT32_MAX - 10}) {
        EXPECT_EQ(UAC_ERR_RECORD_TOO_LONG, reporter_mobile_user_action_to_file(1, 1, data.data(), d)) << d;
    }
    EXPECT_EQ(once, content());
    EXPECT_EQ(1u, parse_file(once).size());
}

TEST_F(UserActionFile, AppendingStopsOncePast1023999Bytes)
{
    // A file of exactly 1,023,999 bytes still takes one record.
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    std::string file = content();
    // The filler is not made of valid records, so this test compares sizes and contents and does
    // not call parse_file.
    file.resize(1023999, 'x');
    write_file(path(), file);
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    const std::string grown = content();
    // The limit applies to the size before the append, so the file may end up beyond it: 1,024,066
    // bytes with a seven-byte version.
    EXPECT_EQ(1023999u + 60u + engine_version().size(), grown.size());

    // Past the limit: refused, unchanged.
    EXPECT_EQ(UAC_ERR_FILE_FULL, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    EXPECT_EQ(grown, content());

    // Extends the earlier copy by one byte, giving the smallest size that is refused.
    file.resize(1024000, 'x');
    write_file(path(), file);
    EXPECT_EQ(UAC_ERR_FILE_FULL, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    EXPECT_EQ(1024000u, std::filesystem::file_size(path()));
}

TEST_F(UserActionFile, CutShortOrForeignFiles)
{
    struct Case {
        const char *what;
        std::string before;
        int32_t ret;
    };
    // The explicit length is needed because the literal contains zero bytes, at the first of which
    // the constructor would otherwise stop. The bytes are the little-endian 64-bit values 16 and
    // 0.
    const std::string head("\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    // A file shorter than the head is accepted only if it is a beginning of the head: five head
    // bytes are, "xyz" is not.
    const Case cases[] = {
        {"empty file", "", SUCCESS},
        {"head cut short", head.substr(0, 5), SUCCESS},
        {"head only", head, SUCCESS},
        {"short foreign file", "xyz", UAC_ERR_FOREIGN_FILE},
        {"foreign file", "#!/bin/sh\necho this is not a user-action file\n", UAC_ERR_FOREIGN_FILE},
        {"head with a wrong first field", std::string("\x11", 1) + head.substr(1) + "rest", UAC_ERR_FOREIGN_FILE},
    };
    for (const Case &c : cases) {
        write_file(path(), c.before);
        EXPECT_EQ(c.ret, reporter_mobile_user_action_to_file(1, 2, "ab", 2)) << c.what;
        if (c.ret == SUCCESS) {
            // parse_file expects one complete head at the start, so this also shows that a cut
            // head was completed and not followed by a second one.
            const std::vector<Record> records = parse_file(content());
            ASSERT_EQ(1u, records.size()) << c.what;
            EXPECT_EQ("ab", records[0].data) << c.what;
        } else {
            // A refused file must keep its bytes, since it may belong to something else.
            EXPECT_EQ(c.before, content()) << c.what;
        }
    }
    // A directory where the file should be: the file layer's error.
    std::filesystem::remove(path());
    std::filesystem::create_directory(path());
    const int32_t ret = reporter_mobile_user_action_to_file(1, 2, nullptr, 0);
    EXPECT_NE(SUCCESS, ret);
    EXPECT_NE(UAC_ERR_RECORD_TOO_LONG, ret);
}

TEST_F(UserActionFile, FolderLengthLimit)
{
    const std::string long_folder(493, 'f');
    EXPECT_EQ(-1, reporter_init(long_folder.data(), 493));
    EXPECT_EQ(-1, reporter_init(nullptr, 3));
    // The folder is unchanged: records still land in this test's folder.
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    EXPECT_EQ(1u, parse_file(content()).size());

    // 492 bytes are accepted (a folder that does not exist: the open fails).
    std::string deep = dir_ + "/" + std::string(492 - dir_.size() - 1, 'g');
    // Guards the arithmetic above, where the slash takes one byte: a 20-byte folder gets 471
    // letters, 20 + 1 + 471 = 492.
    ASSERT_EQ(492u, deep.size());
    EXPECT_EQ(SUCCESS, reporter_init(deep.data(), 492));
    EXPECT_NE(SUCCESS, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    // Only length bytes of the text count.
    const std::string with_tail = dir_ + "/ignored";
    ASSERT_EQ(SUCCESS, reporter_init(with_tail.data(), static_cast<uint32_t>(dir_.size())));
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    // The two records are the one written before the folder changed and the one just now; the
    // failed write in between added nothing.
    EXPECT_EQ(2u, parse_file(content()).size());
}

TEST_F(UserActionFile, InstallStartAndStopRecords)
{
    // Reduces the file to pairs of type and action in file order, re-reading it on each call.
    auto actions = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Record &r : parse_file(content())) out.emplace_back(r.type, r.action);
        return out;
    };
    using Actions = std::vector<std::pair<uint32_t, uint32_t>>;
    // No file yet: install, then start.
    EXPECT_EQ(SUCCESS, uac_write_new_install_records(0));
    EXPECT_EQ((Actions{{0, 1}, {0, 2}}), actions());
    // The file exists: start only.
    EXPECT_EQ(SUCCESS, uac_write_new_install_records(0));
    EXPECT_EQ((Actions{{0, 1}, {0, 2}, {0, 2}}), actions());
    // A non-zero flag writes the install record again.
    EXPECT_EQ(SUCCESS, uac_write_new_install_records(7));
    // Shutting down appends the stop record, the final {0, 3} in the list below.
    EXPECT_EQ(SUCCESS, reporter_uninit());
    EXPECT_EQ((Actions{{0, 1}, {0, 2}, {0, 2}, {0, 1}, {0, 2}, {0, 3}}), actions());
}

TEST_F(UserActionFile, ConcurrentWritersNeverInterleave)
{
    constexpr int THREADS = 4;
    constexpr int EACH = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) {
                // Records of different lengths per thread.
                const std::string data(static_cast<size_t>(10 + t * 100 + i), static_cast<char>('a' + t));
                // The action carries the thread number, which lets the check below work out the
                // expected letter. The longest data is 10 + 300 + 24 = 334 bytes, well under the
                // record limit.
                EXPECT_EQ(SUCCESS, reporter_mobile_user_action_to_file(1, static_cast<uint32_t>(t), data.data(),
                                                                        static_cast<uint32_t>(data.size())));
            }
        });
    }
    for (std::thread &th : threads) th.join();
    const std::vector<Record> records = parse_file(content());
    ASSERT_EQ(static_cast<size_t>(THREADS * EACH), records.size());
    for (const Record &r : records) {
        EXPECT_EQ(9101u, r.tag);
        // Action 2 must come with data made only of 'c'; a byte from another thread's record would
        // break the match.
        EXPECT_EQ(std::string(r.data.size(), static_cast<char>('a' + r.action)), r.data);
    }
}

} // namespace

namespace {

// Lowers the process's file-size limit for one scope, so a write past it
// fails part way (EFBIG; SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal has to be ignored before the limit drops, because its default action ends the
        // process.
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. With the hard limit untouched, an unprivileged process
        // may raise the soft one again.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // The old limit returns before the old handler, so no write can meet the low limit with
        // the signal active.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
};

} // namespace

TEST_F(UserActionFile, AFailedAppendLeavesNoTornRecord)
{
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(0, 2, nullptr, 0));
    const std::string before = content();
    // Declared outside the inner scope so that the checks run once the limit is restored; it
    // covers the whole process, including any output file of the test run.
    int32_t rc = SUCCESS;
    {
        // Room for 10 more bytes: the next record is cut by the limit.
        FileSizeLimit limit(before.size() + 10);
        // With a seven-byte version this record needs 76 bytes, so only a part of it fits into the
        // 10 allowed.
        rc = reporter_mobile_user_action_to_file(0, 2, "some data", 9);
    }
    EXPECT_NE(SUCCESS, rc);
    EXPECT_EQ(before, content()) << "the file is back to its size before the append";
    // A further append must work and parse cleanly, which it would not if bytes of the failed
    // record were left in front of it.
    ASSERT_EQ(SUCCESS, reporter_mobile_user_action_to_file(0, 3, nullptr, 0));
    EXPECT_EQ(2u, parse_file(content()).size());
}

}  // namespace user_action_tests
