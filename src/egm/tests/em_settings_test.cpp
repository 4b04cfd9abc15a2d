// The settings store "egm.cfg": its bytes, how it reads files it did not
// write, what survives a restart, and use from several threads at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "egm/settings/em_settings.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TaskManagerTest;
using egm_test::TempDir;

// The store on its own, on a folder of the test.
class SettingsFileTest : public ::testing::Test {
protected:
    void TearDown() override { em_settings_uninitialize(); }
    void open() { ASSERT_EQ(em_settings_initialize(dir_.path().c_str()), 0); }
    std::string file() const { return dir_.read("egm.cfg"); }
    std::string get(const char *key, const char *fallback = "")
    {
        char buffer[EM_SETTINGS_BUFFER] = {};
        std::snprintf(buffer, sizeof buffer, "%s", fallback);
        EXPECT_EQ(em_settings_get_str_item(key, buffer), 0);
        return buffer;
    }
    TempDir dir_;
};

TEST_F(SettingsFileTest, ReadingAMissingIntStoresItsDefaultAsTheOnlyLine)
{
    open();
    int32_t value = 1;
    ASSERT_EQ(em_settings_get_int_item("ui.player.enable_gesture", &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(file(), "ui.player.enable_gesture=1\n");
    EXPECT_FALSE(dir_.exists("egm.cfg.tmp"));
}

// Lines of a file the store did not write, and what each becomes.
TEST_F(SettingsFileTest, FileLinesAreReadAsTheStoreDefinesThem)
{
    const std::string long_line(1500, 'x');
    dir_.write("egm.cfg", "  spaced.key  =  spaced value \t\n"
                          "no equals sign here\n"
                          "dup=first\n"
                          "dup=second\n"
                          "empty=\n"
                          "eq=a=b\n" +
                              long_line + "=dropped\n" +
                              "after.long=kept\n"
                              "last.line=without feed");
    open();
    struct Case {
        const char *key;
        const char *expected;
    } cases[] = {
        {"spaced.key", "spaced value"},  // both trimmed
        {"dup", "first"},                // the first of a duplicated key wins
        {"empty", ""},
        {"eq", "a=b"},                   // the key ends at the first "="
        {"after.long", "kept"},          // a line longer than the buffer is dropped whole
        {"last.line", "<missing>"},      // a last line without a line feed is ignored
        {"no equals sign here", "<missing>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get(c.key, "<missing>"), c.expected) << c.key;
    // No item was made of the long line or of its tail.
    EXPECT_EQ(file().find("dropped"), std::string::npos);
}

TEST_F(SettingsFileTest, ValuesAndKeysAreCutTo255Bytes)
{
    open();
    const std::string value(300, 'v');
    ASSERT_EQ(em_settings_set_str_item("long.value", value.c_str()), 0);
    EXPECT_EQ(get("long.value"), value.substr(0, 255));
    const std::string key(300, 'k');
    ASSERT_EQ(em_settings_set_str_item(key.c_str(), "x"), 0);
    EXPECT_NE(file().find(key.substr(0, 255) + "=x\n"), std::string::npos);
    EXPECT_EQ(file().find(key.substr(0, 256)), std::string::npos);
}

TEST_F(SettingsFileTest, AnExistingKeyKeepsItsBlanksUntilTheNextStart)
{
    open();
    ASSERT_EQ(em_settings_set_str_item("k", "first"), 0);
    ASSERT_EQ(em_settings_set_str_item("k", " padded "), 0);
    EXPECT_EQ(get("k"), " padded ");
    EXPECT_EQ(file(), "k= padded \n");
    em_settings_uninitialize();
    open();
    EXPECT_EQ(get("k"), "padded");
    // A new key is trimmed at once.
    ASSERT_EQ(em_settings_set_str_item(" new ", " v "), 0);
    EXPECT_EQ(get("new"), "v");
}

TEST_F(SettingsFileTest, NumbersAndFlags)
{
    open();
    ASSERT_EQ(em_settings_set_str_item("letters", "abc"), 0);
    int32_t value = 9;
    ASSERT_EQ(em_settings_get_int_item("letters", &value), 0);
    EXPECT_EQ(value, 0);
    value = -1;
    ASSERT_EQ(em_settings_get_int_item("negative", &value), 0);
    EXPECT_EQ(value, -1);
    ASSERT_EQ(em_settings_set_int_item("n", -42), 0);
    ASSERT_EQ(em_settings_get_int_item("n", &value), 0);
    EXPECT_EQ(value, -42);
    int32_t flag = 7;
    ASSERT_EQ(em_settings_get_bool_item("flag", &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(em_settings_set_str_item("flag", "5"), 0);
    flag = 0;
    ASSERT_EQ(em_settings_get_bool_item("flag", &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(em_settings_set_bool_item("flag", 0), 0);
    EXPECT_EQ(get("flag"), "0");
    EXPECT_EQ(file(), "letters=abc\nnegative=-1\nn=-42\nflag=0\n");
}

TEST_F(SettingsFileTest, ErrorCodes)
{
    char buffer[EM_SETTINGS_BUFFER] = {};
    open();
    EXPECT_EQ(em_settings_get_str_item(nullptr, buffer), EGM_ERR_SETTINGS_NULL_KEY);
    EXPECT_EQ(em_settings_get_str_item("k", nullptr), EGM_ERR_SETTINGS_NULL_VALUE);
    EXPECT_EQ(em_settings_set_str_item(nullptr, "v"), EGM_ERR_SETTINGS_NULL_KEY);
    EXPECT_EQ(em_settings_set_str_item("k", nullptr), EGM_ERR_SETTINGS_NULL_VALUE);
    em_settings_uninitialize();
    // Without a system folder nothing can be written.
    ASSERT_EQ(em_settings_initialize(""), 0);
    EXPECT_EQ(em_settings_set_str_item("k", "v"), EGM_ERR_NO_FOLDER);
}

// A save never leaves a half-written or missing file: the new one replaces
// the old one in one rename. A folder that refuses the temporary file keeps
// the previous file whole.
TEST_F(SettingsFileTest, AFailedSaveLeavesThePreviousFileWhole)
{
    open();
    ASSERT_EQ(em_settings_set_str_item("a", "1"), 0);
    const std::string before = file();
    // A directory where the temporary file would go makes the write fail.
    std::filesystem::create_directory(dir_.file("egm.cfg.tmp"));
    std::filesystem::create_directory(dir_.file("egm.cfg.tmp/x"));
    EXPECT_NE(em_settings_set_str_item("b", "2"), 0);
    EXPECT_EQ(file(), before);
}

// Setting a key to the value it holds writes nothing (the file is not
// replaced), while a new value does; after a failed save the same value is
// written again, so the file catches up with the store.
TEST_F(SettingsFileTest, AnUnchangedValueIsNotWrittenUnlessTheLastSaveFailed)
{
    open();
    // A save replaces the file by a rename: a new inode.
    const auto inode = [this] {
        struct stat st {};
        return ::stat(dir_.file("egm.cfg").c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0u;
    };
    ASSERT_EQ(em_settings_set_str_item("a", "1"), 0);
    const auto first = inode();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(em_settings_set_str_item("a", "1"), 0);
    EXPECT_EQ(em_settings_set_int_item("a", 1), 0);
    EXPECT_EQ(inode(), first) << "the same value rewrote the file";
    EXPECT_EQ(em_settings_set_str_item("a", "2"), 0);
    EXPECT_NE(inode(), first);
    EXPECT_EQ(file(), "a=2\n");

    std::filesystem::create_directory(dir_.file("egm.cfg.tmp"));
    std::filesystem::create_directory(dir_.file("egm.cfg.tmp/x"));
    EXPECT_NE(em_settings_set_str_item("a", "3"), 0);
    EXPECT_EQ(file(), "a=2\n");
    std::filesystem::remove_all(dir_.file("egm.cfg.tmp"));
    EXPECT_EQ(em_settings_set_str_item("a", "3"), 0);
    EXPECT_EQ(file(), "a=3\n");
}

class SettingsTest : public TaskManagerTest {};

// Through the interface: any thread, and the file comes back byte for byte
// after a restart.
TEST_F(SettingsTest, ConcurrentWritersAllLandAndTheFileSurvivesARestart)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                const std::string key = "t" + std::to_string(t) + ".k" + std::to_string(i);
                EXPECT_EQ(egm_settings_set_int_item(key.c_str(), t * 100 + i), 0);
            }
        });
    for (std::thread &w : writers)
        w.join();
    const std::string before = dir_.read("egm.cfg");
    ASSERT_EQ(restart(), 0);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) {
            int32_t value = -7;
            const std::string key = "t" + std::to_string(t) + ".k" + std::to_string(i);
            ASSERT_EQ(egm_settings_get_int_item(key.c_str(), &value), 0);
            EXPECT_EQ(value, t * 100 + i) << key;
        }
    egm_uninit();
    EXPECT_EQ(dir_.read("egm.cfg").substr(0, before.size()), before);
}

}  // namespace
