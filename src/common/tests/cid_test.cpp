// Content ids of fixture files around the 60 KiB sampling threshold. The
// expected ids were computed independently (Python's hashlib over the same
// byte pattern, sampling start, size / 3 and size - 20480 for files of
// 61440 bytes or more, the whole file below).
#include <gtest/gtest.h>

#include "common/common/cid.h"
#include "common/tests/test_helpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using common_test::to_hex;

// A deterministic pattern with no period near the block sizes, so a block
// read from a wrong offset changes the id.
std::vector<char> pattern(size_t n)
{
    std::vector<char> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(static_cast<uint32_t>(i * 2654435761u) >> 24);
    return out;
}

class CidFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cid_test_XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
    }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string make_file(const std::string &name, size_t size)
    {
        std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary);
        auto bytes = pattern(size);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path dir_;
};

} // namespace

TEST_F(CidFile, MatchesIndependentComputationAroundTheThreshold)
{
    struct Case {
        size_t size;
        const char *cid;
    };
    const Case cases[] = {
        {1, "5ba93c9db0cff93f52b521d7420e43f6eda2784f"},
        {60000, "01c0e4adab8f67f640155847781f5b4ab74bd899"},
        {61439, "3c56448048ca116800244e3317b26d79568bb2ab"},   // whole file
        {61440, "05a1173b91f5e89076f3aecb7ec3c9ccf6782910"},   // blocks at 0, 20480, 40960
        {61441, "5886b461325f2fcd3df069968660a32b9f1b3ae6"},   // blocks at 0, 20480, 40961
        {100001, "b95524dd83937093d31fd719e8a37d1349dad88c"},  // blocks at 0, 33333, 79521
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string path = make_file(std::string("f").append(std::to_string(c.size)), c.size);
        uint8_t cid[CID_SIZE] = {};
        ASSERT_EQ(0, mw_calc_file_cid(path.c_str(), cid));
        EXPECT_EQ(c.cid, to_hex(cid, sizeof cid));
        EXPECT_EQ(1, mw_is_cid_valid(cid));
    }
}

TEST_F(CidFile, FailuresReportTheirCauseAndLeaveTheIdUntouched)
{
    uint8_t cid[CID_SIZE];
    std::memset(cid, 0x5A, sizeof cid);
    const std::string empty = make_file("empty", 0);
    const std::string missing = (dir_ / "missing").string();

    EXPECT_EQ(-2, mw_calc_file_cid(empty.c_str(), cid));
    EXPECT_EQ(ENOENT, mw_calc_file_cid(missing.c_str(), cid));
    EXPECT_EQ(-1, mw_calc_file_cid(nullptr, cid));
    EXPECT_EQ(-1, mw_calc_file_cid("", cid));
    EXPECT_EQ(-1, mw_calc_file_cid(empty.c_str(), nullptr));
    for (uint8_t b : cid)
        EXPECT_EQ(0x5A, b);
}

TEST_F(CidFile, UnreadableContentIsAReadError)
{
    uint8_t cid[CID_SIZE] = {};

    // A directory opens read-only and has a size, but reading it fails.
    struct stat st {};
    ASSERT_EQ(0, stat(dir_.c_str(), &st));
    int32_t expected = st.st_size == 0 ? -2 : (st.st_size < 61440 ? -3 : -4);
    EXPECT_EQ(expected, mw_calc_file_cid(dir_.c_str(), cid));

    // A sysfs attribute reports a whole page but reads back a few bytes:
    // a short read is an error, not an id of part of the file.
    const char *attr = "/sys/devices/system/cpu/online";
    if (stat(attr, &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << attr << " not available as a page-sized attribute";
    EXPECT_EQ(-3, mw_calc_file_cid(attr, cid));
    EXPECT_EQ(0, mw_is_cid_valid(cid));
}

TEST(Cid, EqualityAndValidity)
{
    uint8_t zero[CID_SIZE] = {};
    uint8_t a[CID_SIZE] = {};
    uint8_t b[CID_SIZE] = {};
    a[19] = 1;
    b[19] = 1;

    EXPECT_EQ(0, mw_is_cid_valid(zero));
    EXPECT_EQ(0, mw_is_cid_valid(nullptr));
    EXPECT_EQ(1, mw_is_cid_valid(a));

    EXPECT_EQ(1, mw_is_cid_equal(a, b));
    EXPECT_EQ(1, mw_is_cid_equal(zero, zero));
    b[0] = 1;  // differs only in the first byte
    EXPECT_EQ(0, mw_is_cid_equal(a, b));
    EXPECT_EQ(0, mw_is_cid_equal(a, zero));
    EXPECT_EQ(0, mw_is_cid_equal(nullptr, a));
    EXPECT_EQ(0, mw_is_cid_equal(a, nullptr));
    EXPECT_EQ(0, mw_is_cid_equal(nullptr, nullptr));
}
