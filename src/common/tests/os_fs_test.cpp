/*
 * Checks the mw_* path, file, directory and disk-space functions by their effects on a real file
 * system. The path tests work on strings alone; the others run on FsTest, which gives each test
 * its own directory through root_ and path(). Contents are prepared and verified with put, get and
 * size_of, which use streams and stat, so a wrong mw_* call cannot hide its own mistake. Success
 * is 0, but failures come back as an errno value, an MW_ERR_ code or a plain -1 depending on the
 * function, so the checks compare the exact value except where EXPECT_NE leaves it open.
 */
#include <gtest/gtest.h>

#include "common/common/errcode.h"
#include "common/interface/os_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fresh directory under /tmp, removed with everything in it afterwards.
class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/os_fs_test.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        root_ = tmpl;
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed. root_ is then still empty, because the assertion
        // returns before the assignment, and there is nothing to remove.
        if (!root_.empty())
            std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }

    static void put(const std::string &p, const std::string &content)
    {
        // The stream closes at the end of the function, so the bytes are in the file by the time
        // the caller goes on to an mw_* call.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    static std::string get(const std::string &p)
    {
        // A file that cannot be opened reads as an empty string, so tests that care whether it
        // exists ask mw_file_exist as well.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static uint64_t size_of(const std::string &p)
    {
        struct stat st;
        // UINT64_MAX marks a failed stat, which keeps a missing file apart from an empty one of
        // size 0.
        return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    }

    std::string root_;
};

// ---- Paths ---------------------------------------------------------------------

struct NormCase {
    const char *in;
    const char *file;
    const char *dir;
};

TEST(FsPath, NormalisesSeparators)
{
    // Runs of either separator collapse to one slash, at the start of the path too. The directory
    // form adds a final slash only where none is present: "plain" becomes "plain/", while "/x/y/"
    // and "/" stay as they are.
    const NormCase cases[] = {
        {"a\\\\b//c", "a/b/c", "a/b/c/"},
        {"/x/y/", "/x/y/", "/x/y/"},
        {"\\\\srv\\share", "/srv/share", "/srv/share/"},
        {"plain", "plain", "plain/"},
        {"///", "/", "/"},
    };
    for (const auto &c : cases) {
        char out[64];
        uint32_t len = 0;
        ASSERT_EQ(0, mw_format_filepath(c.in, out, sizeof out, &len)) << c.in;
        EXPECT_STREQ(c.file, out);
        // The length leaves out the terminator: for a/b/c it is 5, and 6 in the directory form.
        EXPECT_EQ(std::strlen(c.file), len);
        ASSERT_EQ(0, mw_format_dirpath(c.in, out, sizeof out, &len)) << c.in;
        EXPECT_STREQ(c.dir, out);
        EXPECT_EQ(std::strlen(c.dir), len);
        ASSERT_EQ(0, mw_format_conv_dirpath(c.in, out, sizeof out, &len)) << c.in;
        EXPECT_STREQ(c.dir, out);
    }
}

TEST(FsPath, RejectsBadArgumentsAndShortBuffers)
{
    char out[8];
    uint32_t len = 0;
    // With its terminator a string of MW_MAX_PATH_LEN characters is one byte over the limit; the
    // next one, a character shorter, just fits.
    const std::string too_long(MW_MAX_PATH_LEN, 'a');
    const std::string longest(MW_MAX_PATH_LEN - 1, 'a');
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_format_filepath(nullptr, out, sizeof out, &len));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_format_filepath("", out, sizeof out, &len));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_format_filepath(too_long.c_str(), out, sizeof out, &len));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_format_filepath("a", nullptr, sizeof out, &len));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_format_filepath("a", out, sizeof out, nullptr));

    // "abcdefg" needs 8 bytes with its terminator; the directory form a 9th.
    EXPECT_EQ(0, mw_format_filepath("abcdefg", out, sizeof out, &len));
    // Eight characters and the terminator make 9 bytes for a buffer of 8.
    EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, mw_format_filepath("abcdefgh", out, sizeof out, &len));
    // The directory form reports lack of room with its own code, not with the one the file form
    // uses.
    EXPECT_EQ(MW_ERR_INVALID_DIRPATH, mw_format_dirpath("abcdefg", out, sizeof out, &len));
    // A capacity of 0 counts as a short buffer, not as a bad argument.
    EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, mw_format_filepath("a", out, 0, &len));

    // The conversion forms work in a full-size area, then need room in the caller's buffer.
    EXPECT_EQ(MW_ERR_CONV_BUFFER_TOO_SHORT, mw_format_conv_filepath("abcdefgh", out, sizeof out, &len));
    // The input itself is within the limit, but the added slash brings it to MW_MAX_PATH_LEN + 1
    // bytes with the terminator. The code therefore differs from the one for a caller's buffer
    // that is too small.
    EXPECT_EQ(MW_ERR_INVALID_DIRPATH, mw_format_conv_dirpath(longest.c_str(), out, sizeof out, &len));
}

TEST(FsPath, FileNameValidity)
{
    // Both separators are refused, so a valid name is a single path component. The empty name is
    // refused as well.
    for (const char *bad : {"a<b", "a>b", "a/b", "a\\b", "a|b", "C:x", "a\"b", "a*", "a?", "a\tb", "a\rb", "a\nb", ""})
        EXPECT_EQ(0, mw_is_file_name_valid(bad)) << bad;
    EXPECT_EQ(0, mw_is_file_name_valid(nullptr));
    for (const char *good : {"a b", "movie.mp4", "x-y_z (1)"})
        EXPECT_EQ(1, mw_is_file_name_valid(good)) << good;
}

// ---- Files -----------------------------------------------------------------------

TEST_F(FsTest, OpenModes)
{
    int32_t h = -1;
    const std::string f = path("f");
    // Without the create flag a missing file is an error, and the errno value itself is the
    // result.
    EXPECT_EQ(ENOENT, mw_open_ex(f.c_str(), MW_FILE_RDONLY, &h));

    ASSERT_EQ(0, mw_open_ex(f.c_str(), MW_FILE_CREATE, &h));
    EXPECT_GT(h, 0);
    uint32_t n = 0;
    ASSERT_EQ(0, mw_write(h, "hello", 5, &n));
    EXPECT_EQ(5u, n);
    // The write left the position at 5; without going back to the start the read would find the
    // end of the file and return no bytes.
    ASSERT_EQ(0, mw_setfilepos(h, 0, MW_FILE_POS_BEGIN));
    char buf[8] = {};
    // Asking for 8 bytes when 5 are left succeeds, so the caller has to look at n for the real
    // amount.
    ASSERT_EQ(0, mw_read(h, buf, sizeof buf, &n));  // read-write: reads back
    EXPECT_EQ(5u, n);
    EXPECT_EQ(0, std::memcmp(buf, "hello", 5));
    EXPECT_EQ(0, mw_close_ex(h));

    struct stat st;
    ASSERT_EQ(0, ::stat(f.c_str(), &st));
    // umask can be read only by setting it, so it is set to 0 and put back at once. No file may be
    // created between the two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // New files ask for mode 0644 and the process mask takes bits away: a mask of 022 leaves 0644,
    // a mask of 077 leaves 0600.
    EXPECT_EQ(0644u & ~mask, st.st_mode & 0777);

    // Opening never truncates; read-only cannot write, write-only cannot read.
    ASSERT_EQ(0, mw_open_ex(f.c_str(), MW_FILE_RDONLY, &h));
    uint64_t size = 0;
    ASSERT_EQ(0, mw_filesize(h, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(EBADF, mw_write(h, "x", 1, &n));
    mw_close_ex(h);
    ASSERT_EQ(0, mw_open_ex(f.c_str(), MW_FILE_WRONLY, &h));
    EXPECT_EQ(EBADF, mw_read(h, buf, sizeof buf, &n));
    mw_close_ex(h);
    EXPECT_EQ(5u, size_of(f));
}

TEST_F(FsTest, OpenNeverHandsOutDescriptorZero)
{
    // The system hands out the lowest free descriptor, so closing 0 makes the next open receive
    // it. The duplicate keeps the original standard input for the end of the test.
    const int saved = ::dup(0);
    ::close(0);
    int32_t h = -1;
    ASSERT_EQ(0, mw_open_ex(path("z").c_str(), MW_FILE_CREATE, &h));
    EXPECT_GT(h, 0);
    // F_GETFD gives -1 for a closed descriptor. The expected 0 means that descriptor 0 is open and
    // has no close-on-exec flag.
    EXPECT_EQ(0, ::fcntl(0, F_GETFD));  // 0 stays taken so it is not handed out again
    mw_close_ex(h);
    ::close(0);
    // saved is -1 if standard input was already closed when the test began; descriptor 0 then
    // simply stays closed, as it was found.
    if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
    }
}

TEST_F(FsTest, OpenRejectsBadArguments)
{
    int32_t h = -1;
    const std::string too_long = path(std::string(MW_MAX_PATH_LEN, 'a'));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_open_ex(nullptr, MW_FILE_CREATE, &h));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_open_ex("", MW_FILE_CREATE, &h));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_open_ex(too_long.c_str(), MW_FILE_CREATE, &h));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_open_ex(path("f").c_str(), MW_FILE_CREATE, nullptr));
    // The call with a null handle pointer named a usable path, so this shows that the arguments
    // are checked before the file is created.
    EXPECT_EQ(0, mw_file_exist(path("f").c_str()));
}

TEST_F(FsTest, PositionedReadAndWrite)
{
    int32_t h = -1;
    ASSERT_EQ(0, mw_open_ex(path("p").c_str(), MW_FILE_CREATE, &h));
    uint32_t n = 0;
    // The second half is written first, so the text comes out right only if the offsets decide the
    // place and not the order of the calls.
    ASSERT_EQ(0, mw_pwrite(h, "world", 5, 6, &n));
    ASSERT_EQ(0, mw_pwrite(h, "hello ", 6, 0, &n));
    char buf[32] = {};
    ASSERT_EQ(0, mw_pread(h, buf, sizeof buf, 0, &n));  // short count at end: not an error
    EXPECT_EQ(11u, n);
    EXPECT_STREQ("hello world", buf);
    // Offset 100 lies beyond the 11 bytes of the file: the read succeeds with a count of 0.
    ASSERT_EQ(0, mw_pread(h, buf, sizeof buf, 100, &n));
    EXPECT_EQ(0u, n);

    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_pread(h, nullptr, 4, 0, &n));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_pread(h, buf, 4, 0, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_pwrite(h, nullptr, 4, 0, &n));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_pwrite(h, buf, 4, 0, nullptr));
    // With a length of 0 neither a buffer nor a count pointer is needed.
    EXPECT_EQ(0, mw_pread(h, nullptr, 0, 0, nullptr));
    mw_close_ex(h);
    EXPECT_EQ(EBADF, mw_pread(h, buf, 4, 0, &n));
}

// The whole of a write lands at its offset (a gap before it reads as
// zeros); a device that takes nothing and a closed file say why.
TEST_F(FsTest, PositionedWriteOfAllBytes)
{
    int32_t h = -1;
    ASSERT_EQ(0, mw_open_ex(path("all").c_str(), MW_FILE_CREATE, &h));
    // 3145735 bytes, deliberately not a round number of blocks, so a transfer done in parts would
    // end in a short one.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    // 131 is odd, so the byte pattern repeats only after 256 bytes, and data shifted by less than
    // that would not compare equal.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + 7);
    // Data starts at 10 and "head" later fills 0 to 3, which leaves bytes 4 to 9 never written.
    // They are the six zeros in the comparison below.
    ASSERT_EQ(0, mw_pwrite_all(h, big.data(), static_cast<uint32_t>(big.size()), 10));
    ASSERT_EQ(0, mw_pwrite_all(h, "head", 4, 0));
    EXPECT_EQ(0, mw_pwrite_all(h, nullptr, 0, 5));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_pwrite_all(h, nullptr, 4, 0));
    // One byte at this offset would end past the largest signed 64-bit offset, so the request is
    // refused before any write.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_pwrite_all(h, "x", 1, static_cast<uint64_t>(INT64_MAX)));
    mw_close_ex(h);
    std::ifstream in(path("all"), std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // EXPECT_TRUE with the size as its message keeps a mismatch from printing megabytes of binary
    // data.
    EXPECT_TRUE(back == std::string("head") + std::string(6, '\0') + big) << back.size();
    // The stream opened above may have been given the number that h had. It is open for reading
    // only, so a write gives EBADF in either case; a writable file opened in between would break
    // this check.
    EXPECT_EQ(EBADF, mw_pwrite_all(h, "x", 1, 0));

    // On Linux each write to /dev/full fails with ENOSPC, which reaches the full-disk case without
    // filling a disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(ENOSPC, mw_pwrite_all(full, "x", 1, 0));
    ::close(full);
}

TEST_F(FsTest, EnlargeGrowsInMegabyteSteps)
{
    int32_t h = -1;
    ASSERT_EQ(0, mw_open_ex(path("big").c_str(), MW_FILE_CREATE, &h));
    uint64_t size = 0;
    // A call adds at most 1048576 bytes. The third step needs only 2500000 - 2097152 = 402848, so
    // it stops at the wanted size. A caller who wants all of it repeats the call until size gets
    // there.
    const uint64_t steps[] = {1048576, 2097152, 2500000};
    for (uint64_t expected : steps) {
        ASSERT_EQ(0, mw_enlarge_file(h, 2500000, &size));
        EXPECT_EQ(expected, size);
        EXPECT_EQ(expected, size_of(path("big")));
    }
    // At the wanted size a further call changes nothing.
    ASSERT_EQ(0, mw_enlarge_file(h, 2500000, &size));
    EXPECT_EQ(2500000u, size);
    mw_close_ex(h);
}

TEST_F(FsTest, EnlargeNeverOverwritesExistingData)
{
    // A file already larger than the wanted size keeps its bytes: no marker
    // byte is written inside the data.
    const std::string f = path("data");
    put(f, std::string(100, 'x'));
    int32_t h = -1;
    ASSERT_EQ(0, mw_open_ex(f.c_str(), 0, &h));
    uint64_t size = 100;
    EXPECT_EQ(0, mw_enlarge_file(h, 50, &size));
    EXPECT_EQ(100u, size);
    // size is set again before the call so that the second case starts from the same value as the
    // first.
    size = 100;
    EXPECT_EQ(0, mw_enlarge_file(h, 0, &size));
    mw_close_ex(h);
    // Comparing the whole contents catches both a changed byte and a shortened file, which the
    // reported size alone would not.
    EXPECT_EQ(std::string(100, 'x'), get(f));
}

TEST_F(FsTest, SizeTimeAndExistence)
{
    const std::string f = path("sized");
    put(f, "12345");
    uint64_t size = 0;
    uint32_t mtime = 0;
    ASSERT_EQ(0, mw_get_file_size_and_modified_time(f.c_str(), &size, &mtime));
    EXPECT_EQ(5u, size);
    // A rough lower bound in seconds since 1970; it shows that a real time was stored in place of
    // the initial 0.
    EXPECT_GT(mtime, 1500000000u);
    // Both outputs are optional.
    EXPECT_EQ(0, mw_get_file_size_and_modified_time(f.c_str(), nullptr, nullptr));
    EXPECT_EQ(-1, mw_get_file_size_and_modified_time(path("none").c_str(), &size, &mtime));

    EXPECT_EQ(1, mw_file_exist(f.c_str()));
    // mw_file_exist answers 1 for a directory too; mw_dir_exist is the one that tells the two
    // apart.
    EXPECT_EQ(1, mw_file_exist(root_.c_str()));
    EXPECT_EQ(0, mw_file_exist(path("none").c_str()));
    EXPECT_EQ(0, mw_file_exist(nullptr));
    EXPECT_EQ(0, mw_dir_exist(f.c_str()));
    EXPECT_EQ(1, mw_dir_exist(root_.c_str()));
}

TEST_F(FsTest, RenameRefusesExistingDestinationMoveReplacesIt)
{
    const std::string a = path("a"), b = path("b");
    put(a, "A");
    put(b, "B");
    // The refusal must come before anything is changed, so both files are read back afterwards.
    EXPECT_EQ(-1, mw_rename_file(a.c_str(), b.c_str()));
    EXPECT_EQ("A", get(a));
    EXPECT_EQ("B", get(b));

    EXPECT_EQ(0, mw_move_file(a.c_str(), b.c_str()));
    EXPECT_EQ(0, mw_file_exist(a.c_str()));
    EXPECT_EQ("A", get(b));

    // The move above freed the name a, so the same rename function now goes through.
    EXPECT_EQ(0, mw_rename_file(b.c_str(), a.c_str()));
    EXPECT_EQ("A", get(a));

    // Paths equal once normalised; a missing source gives the system error.
    EXPECT_EQ(-1, mw_move_file(a.c_str(), (root_ + "//a").c_str()));
    EXPECT_EQ("A", get(a));
    EXPECT_EQ(ENOENT, mw_move_file(path("none").c_str(), path("c").c_str()));
}

TEST_F(FsTest, CopyFile)
{
    const std::string src = path("src"), dst = path("dst");
    std::string content;
    // The values wrap around the byte range, so the content holds zero bytes and bytes above 127
    // that a text copy could damage.
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>(i * 7);
    put(src, content);
    ::chmod(src.c_str(), 0600);
    put(dst, std::string(9000, 'z'));  // longer old file: must not leave a tail

    ASSERT_EQ(0, mw_copy_file(src.c_str(), dst.c_str()));
    EXPECT_EQ(content, get(dst));
    EXPECT_EQ(content, get(src));

    // A missing source gives the errno value, while a destination that cannot be created and a
    // copy onto the same path give -1.
    EXPECT_EQ(ENOENT, mw_copy_file(path("none").c_str(), dst.c_str()));
    EXPECT_EQ(-1, mw_copy_file(src.c_str(), path("no_dir/x").c_str()));
    EXPECT_EQ(-1, mw_copy_file(src.c_str(), src.c_str()));
}

TEST_F(FsTest, CopyOntoItselfUnderAnotherNameKeepsTheSource)
{
    const std::string src = path("self");
    put(src, "precious");
    ASSERT_EQ(0, ::symlink(src.c_str(), path("alias").c_str()));
    // Neither name matches the source as text, so comparing path strings is not enough. The copy
    // has to notice that both lead to one file before it opens the destination for truncation, or
    // the source would be emptied.
    EXPECT_EQ(-1, mw_copy_file(src.c_str(), (root_ + "/./self").c_str()));
    EXPECT_EQ(-1, mw_copy_file(src.c_str(), path("alias").c_str()));
    EXPECT_EQ("precious", get(src));
}

TEST_F(FsTest, DeleteFile)
{
    const std::string f = path("del");
    put(f, "x");
    EXPECT_EQ(0, mw_delete_file(f.c_str()));
    EXPECT_EQ(0, mw_file_exist(f.c_str()));
    EXPECT_EQ(ENOENT, mw_delete_file(f.c_str()));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_delete_file(""));
}

TEST_F(FsTest, WriteSaveToBuffer)
{
    const std::string f = path("buffered");
    int32_t h = -1;
    ASSERT_EQ(0, mw_open_ex(f.c_str(), MW_FILE_CREATE, &h));
    // The caller owns the buffer and its fill count and passes both to each call; the test carries
    // them from step to step.
    char buffer[8];
    uint32_t fill = 0;

    // fill_after and file_after are the state expected once data has been passed in, so the order
    // of the steps matters.
    struct Step {
        const char *data;
        uint32_t fill_after;
        const char *file_after;
    };
    const Step steps[] = {
        {"abc", 3, ""},            // buffered
        {"defgh", 8, ""},          // exactly fills the buffer
        {"i", 1, "abcdefgh"},      // buffer written out first
        {"0123456789", 0, "abcdefghi0123456789"},  // longer than the buffer: direct
        {"xy", 2, "abcdefghi0123456789"},
    };
    for (const auto &s : steps) {
        ASSERT_EQ(0, mw_write_save_to_buffer(h, buffer, sizeof buffer, &fill, s.data,
                                             static_cast<uint32_t>(std::strlen(s.data))))
            << s.data;
        EXPECT_EQ(s.fill_after, fill) << s.data;
        // The file is read through a separate stream while h is still open, so it shows just what
        // has been written out so far and not the bytes held in buffer.
        EXPECT_EQ(s.file_after, get(f)) << s.data;
    }
    uint32_t n = 0;
    ASSERT_EQ(0, mw_write(h, buffer, fill, &n));  // the caller writes the rest
    EXPECT_EQ("abcdefghi0123456789xy", get(f));
    mw_close_ex(h);

    // A failed write-out keeps the buffered bytes.
    fill = 3;
    // h is closed by now. 3 buffered and 6 new bytes exceed the 8 available, which forces the
    // write that fails; a shorter string would only have been buffered.
    EXPECT_EQ(EBADF, mw_write_save_to_buffer(h, buffer, sizeof buffer, &fill, "123456", 6));
    EXPECT_EQ(3u, fill);
    fill = 9;  // more than the capacity: a corrupt fill is refused, not trusted
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_write_save_to_buffer(h, buffer, sizeof buffer, &fill, "1", 1));
}

// ---- Directories -------------------------------------------------------------------

TEST_F(FsTest, MkdirCreatesAncestors)
{
    const std::string deep = path("a/b/c");
    EXPECT_EQ(0, mw_mkdir(deep.c_str()));
    EXPECT_EQ(1, mw_dir_exist(deep.c_str()));
    EXPECT_EQ(0, mw_mkdir(deep.c_str()));  // existing directory: success
    // Backslashes and doubled separators are accepted here as well: the call creates b2 inside the
    // existing a.
    EXPECT_EQ(0, mw_mkdir((root_ + "\\a\\\\b2").c_str()));
    EXPECT_EQ(1, mw_dir_exist(path("a/b2").c_str()));

    put(path("file"), "x");
    // An existing path counts as success only if it is a directory; a plain file in its place
    // gives EEXIST.
    EXPECT_EQ(EEXIST, mw_mkdir(path("file").c_str()));
    EXPECT_NE(0, mw_mkdir(path("file/sub").c_str()));

    EXPECT_EQ(0, mw_ensure_path_exist(path("x/y/z").c_str()));
    EXPECT_EQ(1, mw_dir_exist(path("x/y/z").c_str()));
    EXPECT_EQ(0, mw_ensure_path_exist(path("x/y/z").c_str()));
}

TEST_F(FsTest, RecursiveMkdirEdges)
{
    EXPECT_EQ(0, recursive_mkdir(path("r/s/t/").c_str()));
    EXPECT_EQ(1, mw_dir_exist(path("r/s/t").c_str()));
    EXPECT_EQ(MW_ERR_PATH_WITHOUT_SLASH, recursive_mkdir("no_slash_here"));
    // A relative path whose first component is missing has nothing to hang from.
    EXPECT_EQ(MW_ERR_PATH_WITHOUT_SLASH, recursive_mkdir("missing_os_fs_test_top/child"));
    // These relative names resolve against the working directory and not root_, so TearDown would
    // not remove anything created there.
    EXPECT_EQ(0, mw_file_exist("missing_os_fs_test_top"));
    const std::string too_long = path(std::string(MW_MAX_PATH_LEN, 'd'));
    EXPECT_EQ(MW_ERR_CONV_BUFFER_TOO_SHORT, recursive_mkdir(too_long.c_str()));
}

TEST_F(FsTest, SubFilesListingAndCapacity)
{
    ASSERT_EQ(0, mw_mkdir(path("list").c_str()));
    put(path("list/one"), "1");
    put(path("list/two"), "2");
    ASSERT_EQ(0, mw_mkdir(path("list/sub").c_str()));

    uint32_t count = 0;
    // A null array with capacity 0 only counts the entries, which lets a caller size the array.
    // The 3 shows that "." and ".." are left out.
    EXPECT_EQ(0, mw_get_sub_files(path("list").c_str(), nullptr, 0, &count));
    EXPECT_EQ(3u, count);

    FILE_ATTRIB entries[4];
    // The filler is neither zero nor a valid flag, so a field that the call leaves unset shows up
    // in the checks below.
    std::memset(entries, 0x5A, sizeof entries);
    ASSERT_EQ(0, mw_get_sub_files(path("list").c_str(), entries, 4, &count));
    ASSERT_EQ(3u, count);
    // Directory order is not defined, so the names are compared as a set.
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.insert(entries[i].name);
        EXPECT_EQ(std::string(entries[i].name) == "sub" ? 1 : 0, entries[i].is_dir) << entries[i].name;
        EXPECT_EQ(0, entries[i].reserved);
    }
    EXPECT_EQ((std::set<std::string>{"one", "two", "sub"}), names);
    EXPECT_EQ('\0', entries[3].name[0]);  // the array is cleared first

    EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, mw_get_sub_files(path("list").c_str(), entries, 2, &count));
    // With too little room the count stops at the capacity of 2 and does not tell that there are 3
    // entries.
    EXPECT_EQ(2u, count);

    EXPECT_EQ(-1, mw_get_sub_files(path("nowhere").c_str(), entries, 4, &count));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_sub_files(path("list").c_str(), entries, 4, nullptr));
}

TEST_F(FsTest, SubFilesFlagsLinksByTheirOwnStatus)
{
    // Creates l on the way, so the link below has a parent.
    ASSERT_EQ(0, mw_mkdir(path("l/target").c_str()));
    ASSERT_EQ(0, ::symlink(path("l/target").c_str(), path("l/link").c_str()));
    FILE_ATTRIB entries[2];
    uint32_t count = 0;
    ASSERT_EQ(0, mw_get_sub_files(path("l").c_str(), entries, 2, &count));
    ASSERT_EQ(2u, count);
    // The link leads to a directory but is itself not one, so is_dir is 0. A caller that descends
    // only where is_dir is set therefore does not leave the tree through a link.
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(std::string(entries[i].name) == "target" ? 1 : 0, entries[i].is_dir) << entries[i].name;
}

TEST_F(FsTest, RecursiveRemovalStaysInsideTheTree)
{
    ASSERT_EQ(0, mw_mkdir(path("keep").c_str()));
    put(path("keep/precious"), "p");
    ASSERT_EQ(0, mw_mkdir(path("tree/d1/d2").c_str()));
    put(path("tree/f"), "f");
    put(path("tree/d1/d2/g"), "g");
    // The link points from inside the tree to a directory beside it. Removal has to delete the
    // link itself; following it would take keep/precious along.
    ASSERT_EQ(0, ::symlink(path("keep").c_str(), path("tree/d1/link").c_str()));

    EXPECT_EQ(0, mw_recursive_rmdir(path("tree").c_str()));
    EXPECT_EQ(0, mw_file_exist(path("tree").c_str()));
    EXPECT_EQ("p", get(path("keep/precious")));

    // A link to a directory named at the top is not walked either.
    ASSERT_EQ(0, ::symlink(path("keep").c_str(), path("top_link").c_str()));
    EXPECT_NE(0, mw_recursive_rmdir(path("top_link").c_str()));
    EXPECT_EQ("p", get(path("keep/precious")));
    EXPECT_NE(0, mw_recursive_rmdir(path("nowhere").c_str()));
}

TEST_F(FsTest, DeleteDirRemovesFilesAndTrees)
{
    put(path("lone"), "x");
    EXPECT_EQ(0, mw_delete_dir(path("lone").c_str()));
    EXPECT_EQ(0, mw_file_exist(path("lone").c_str()));
    ASSERT_EQ(0, mw_mkdir(path("t/u").c_str()));
    put(path("t/u/v"), "v");
    // A trailing slash on the name is accepted.
    EXPECT_EQ(0, mw_delete_dir((path("t") + "/").c_str()));
    EXPECT_EQ(0, mw_file_exist(path("t").c_str()));
    EXPECT_EQ(ENOENT, mw_delete_dir(path("t").c_str()));
}

// ---- Space and checks -----------------------------------------------------------------

TEST_F(FsTest, FreeDiskAndReserve)
{
    uint64_t free_kb = 0;
    ASSERT_EQ(0, mw_get_free_disk(root_.c_str(), &free_kb));
    EXPECT_EQ(ENOENT, mw_get_free_disk(path("nowhere/x").c_str(), &free_kb));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_free_disk(root_.c_str(), nullptr));

    // Other processes change the free space a little: keep wide margins.
    const uint64_t margin = 20000;
    // The condition also keeps the unsigned subtraction below from wrapping on a nearly full disk.
    if (free_kb > MW_DISK_RESERVE_KB + 2 * margin) {
        EXPECT_EQ(0, mw_check_enough_free_disk(root_.c_str(), free_kb - MW_DISK_RESERVE_KB - margin));
    }
    // Request plus reserve comes to free_kb + margin, just over what is there. If the disk has
    // much less than the reserve, the expression wraps to a huge number, which is refused too.
    EXPECT_EQ(MW_ERR_DISK_FULL, mw_check_enough_free_disk(root_.c_str(), free_kb - MW_DISK_RESERVE_KB + margin));
    // Adding the reserve to this value would wrap to a small sum that looks affordable, so it must
    // be refused without relying on that sum.
    EXPECT_EQ(MW_ERR_DISK_FULL, mw_check_enough_free_disk(root_.c_str(), UINT64_MAX));
}

TEST_F(FsTest, PathWritableProbe)
{
    EXPECT_EQ(0, mw_test_path_writable(root_.c_str()));
    EXPECT_EQ(0, mw_file_exist(path("egm_test_0").c_str()));  // probe removed
    EXPECT_EQ(ENOENT, mw_test_path_writable(path("nowhere").c_str()));
    // Null and empty paths give -1 here, unlike the path that is too long below.
    EXPECT_EQ(-1, mw_test_path_writable(nullptr));
    EXPECT_EQ(-1, mw_test_path_writable(""));
    const std::string too_long(MW_MAX_PATH_LEN, 'w');
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_test_path_writable(too_long.c_str()));
}

} // namespace
