#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/settings.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SUCCESS, settings_initialize()); }
    void TearDown() override { EXPECT_EQ(SUCCESS, settings_uninitialize()); }

    // Reads name with the given default; returns what the caller sees.
    static std::string get_str(const char *name, const std::string &def)
    {
        char buf[SETTINGS_TEXT_SIZE + 64] = {};
        std::memcpy(buf, def.data(), std::min(def.size(), sizeof(buf) - 1));
        EXPECT_EQ(SUCCESS, settings_get_str_item(name, buf));
        return buf;
    }

    // The text stored under name, read with a default that cannot be stored.
    static std::string stored(const char *name) { return get_str(name, "<absent>"); }
};

TEST_F(SettingsTest, FirstReaderDefaultIsStoredAndKept)
{
    int32_t v = 5;
    ASSERT_EQ(SUCCESS, settings_get_int_item("mod.int_key", &v));
    EXPECT_EQ(5, v);
    EXPECT_EQ("5", stored("mod.int_key"));

    v = 8;
    ASSERT_EQ(SUCCESS, settings_get_int_item("mod.int_key", &v));
    EXPECT_EQ(5, v);

    // A default with blanks is stored stripped; the caller's buffer keeps it.
    EXPECT_EQ("  on \t\r\n", get_str("mod.str_key", "  on \t\r\n"));
    EXPECT_EQ("on", stored("mod.str_key"));

    int32_t flag = 7;
    ASSERT_EQ(SUCCESS, settings_get_bool_item("mod.flag", &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ("1", stored("mod.flag"));
    flag = 0;
    ASSERT_EQ(SUCCESS, settings_get_bool_item("mod.flag", &flag));
    EXPECT_EQ(1, flag);
}

TEST_F(SettingsTest, SetStripsNewItemsOnlyAndIntReadsThroughBlanks)
{
    ASSERT_EQ(SUCCESS, settings_set_str_item("mod.seven", " 7 "));
    EXPECT_EQ("7", stored("mod.seven"));
    ASSERT_EQ(SUCCESS, settings_set_str_item("mod.seven", " 7 "));
    EXPECT_EQ(" 7 ", stored("mod.seven"));
    int32_t v = 0;
    ASSERT_EQ(SUCCESS, settings_get_int_item("mod.seven", &v));
    EXPECT_EQ(7, v);

    ASSERT_EQ(SUCCESS, settings_set_int_item("mod.neg", -42));
    EXPECT_EQ("-42", stored("mod.neg"));
    ASSERT_EQ(SUCCESS, settings_set_bool_item("mod.b", 5));
    EXPECT_EQ("1", stored("mod.b"));
    ASSERT_EQ(SUCCESS, settings_set_bool_item("mod.b", 0));
    EXPECT_EQ("0", stored("mod.b"));
}

TEST_F(SettingsTest, TextConvertsLikeTheDecimalConversion)
{
    struct Case {
        const char *text;
        int32_t as_int;
        int32_t as_bool;
    };
    const Case cases[] = {
        {"abc", 0, 0}, {"", 0, 0},       {"x12", 0, 0},  {"12abc", 12, 1},
        {"-3", -3, 1}, {"+15", 15, 1},   {"0", 0, 0},    {"\t 9", 9, 1},
        {"- 3", 0, 0}, {"0x10", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(SUCCESS, settings_set_str_item("mod.conv", c.text));
        ASSERT_EQ(SUCCESS, settings_set_str_item("mod.conv", c.text));  // as given, not stripped
        int32_t v = 99;
        ASSERT_EQ(SUCCESS, settings_get_int_item("mod.conv", &v));
        EXPECT_EQ(c.as_int, v);
        int32_t flag = 1;
        ASSERT_EQ(SUCCESS, settings_get_bool_item("mod.conv", &flag));
        EXPECT_EQ(c.as_bool, flag);
    }
}

TEST_F(SettingsTest, NamesAreExactCaseSensitiveAndOnePerName)
{
    ASSERT_EQ(SUCCESS, settings_set_str_item("Mod.Key", "upper"));
    ASSERT_EQ(SUCCESS, settings_set_str_item("mod.key", "lower"));
    EXPECT_EQ("upper", stored("Mod.Key"));
    EXPECT_EQ("lower", stored("mod.key"));

    // A name is kept stripped, and reads and writes of it with blanks around
    // reach the same item instead of adding another.
    EXPECT_EQ("a", get_str(" mod.padded\t", "a"));
    EXPECT_EQ("a", stored("mod.padded"));
    EXPECT_EQ("a", get_str(" mod.padded\t", "b"));
    ASSERT_EQ(SUCCESS, settings_set_str_item("mod.padded ", "c"));
    EXPECT_EQ("c", stored(" mod.padded"));
}

TEST_F(SettingsTest, NamesAndValuesAreCutAt255Characters)
{
    const std::string long_value(300, 'v');
    ASSERT_EQ(SUCCESS, settings_set_str_item("mod.long", long_value.c_str()));
    EXPECT_EQ(std::string(255, 'v'), stored("mod.long"));
    ASSERT_EQ(SUCCESS, settings_set_str_item("mod.long", (long_value + "w").c_str()));
    EXPECT_EQ(std::string(255, 'v'), stored("mod.long"));

    // Reading an absent key with a long default keeps the caller's text whole
    // and stores its first 255 characters.
    EXPECT_EQ(long_value, get_str("mod.long_default", long_value));
    EXPECT_EQ(std::string(255, 'v'), stored("mod.long_default"));

    // A long name is one item, however often it is read.
    const std::string long_name(300, 'n');
    EXPECT_EQ("first", get_str(long_name.c_str(), "first"));
    EXPECT_EQ("first", get_str(long_name.c_str(), "second"));
    EXPECT_EQ("first", stored(std::string(255, 'n').c_str()));
}

TEST_F(SettingsTest, RefusesNullArguments)
{
    char buf[SETTINGS_TEXT_SIZE] = "x";
    int32_t v = 0;
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_NAME, settings_get_str_item(nullptr, buf));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_NAME, settings_get_int_item(nullptr, &v));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_NAME, settings_get_bool_item(nullptr, &v));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_NAME, settings_set_str_item(nullptr, "x"));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_NAME, settings_set_int_item(nullptr, 1));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_NAME, settings_set_bool_item(nullptr, 1));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_NAME, settings_set_str_item(nullptr, nullptr));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_VALUE, settings_get_str_item("mod.k", nullptr));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_VALUE, settings_get_int_item("mod.k", nullptr));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_VALUE, settings_get_bool_item("mod.k", nullptr));
    EXPECT_EQ(MW_ERR_SETTINGS_NULL_VALUE, settings_set_str_item("mod.k", nullptr));
    // Nothing was stored by the refused calls.
    EXPECT_EQ("<absent>", stored("mod.k"));
}

TEST_F(SettingsTest, LifecycleKeepsOrDropsValues)
{
    ASSERT_EQ(SUCCESS, settings_set_int_item("system.kept", 3));
    // A second start without uninitialize keeps what was there.
    ASSERT_EQ(SUCCESS, settings_initialize());
    EXPECT_EQ("3", stored("system.kept"));

    ASSERT_EQ(SUCCESS, settings_uninitialize());
    EXPECT_EQ(SUCCESS, settings_uninitialize());
    char buf[SETTINGS_TEXT_SIZE] = "dflt";
    int32_t v = 4;
    EXPECT_EQ(MW_ERR_SETTINGS_NOT_INITIALIZED, settings_get_str_item("system.kept", buf));
    EXPECT_STREQ("dflt", buf);
    EXPECT_EQ(MW_ERR_SETTINGS_NOT_INITIALIZED, settings_get_int_item("system.kept", &v));
    EXPECT_EQ(4, v);
    EXPECT_EQ(MW_ERR_SETTINGS_NOT_INITIALIZED, settings_set_int_item("system.kept", 1));

    ASSERT_EQ(SUCCESS, settings_initialize());
    EXPECT_EQ("<absent>", stored("system.kept"));
}

TEST_F(SettingsTest, ManyItemsBeyondThePreallocatedSlab)
{
    for (int i = 0; i < 600; ++i) {
        const std::string name = "mod.many_" + std::to_string(i);
        ASSERT_EQ(SUCCESS, settings_set_int_item(name.c_str(), i * 3));
    }
    for (int i = 0; i < 600; ++i) {
        const std::string name = "mod.many_" + std::to_string(i);
        int32_t v = -1;
        ASSERT_EQ(SUCCESS, settings_get_int_item(name.c_str(), &v));
        ASSERT_EQ(i * 3, v);
    }
}

TEST_F(SettingsTest, ConcurrentFirstReadersAgreeOnOneDefault)
{
    constexpr int kThreads = 8;
    constexpr int kKeys = 200;
    std::vector<std::vector<int32_t>> seen(kThreads, std::vector<int32_t>(kKeys));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            for (int k = 0; k < kKeys; ++k) {
                const std::string name = "mod.race_" + std::to_string(k);
                int32_t v = t;  // each thread brings its own default
                EXPECT_EQ(SUCCESS, settings_get_int_item(name.c_str(), &v));
                seen[t][k] = v;
                EXPECT_EQ(SUCCESS, settings_set_int_item(("mod.own_" + std::to_string(t)).c_str(), k));
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    for (int k = 0; k < kKeys; ++k) {
        std::set<int32_t> values;
        for (int t = 0; t < kThreads; ++t) {
            values.insert(seen[t][k]);
        }
        ASSERT_EQ(1u, values.size()) << "key " << k;
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(std::to_string(kKeys - 1), stored(("mod.own_" + std::to_string(t)).c_str()));
    }
}

} // namespace
