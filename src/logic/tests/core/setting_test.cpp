// The settings module on the real task manager's settings store ("egm.cfg"
// in a scratch folder): the first start, an older store, and values that
// persist into the next start.
#include <gtest/gtest.h>

#include "egm/build_em/egm_interface.h"
#include "egm/tests/egm_test_support.h"
#include "logic/CSetting.h"

namespace {

class SettingTest : public egm_test::TaskManagerTest {
protected:
    static int32_t stored(const char *key)
    {
        int32_t v = -7; // a default no switch ever holds shows a missing key
        EXPECT_EQ(egm_settings_get_int_item(key, &v), 0);
        return v;
    }
    static std::optional<bool> cached(CSetting &s, const char *key)
    {
        bool v = false;
        if (!s.getValue(key, v))
            return std::nullopt;
        return v;
    }
};

TEST_F(SettingTest, FirstStartOnAnEmptyStore)
{
    CSetting s;
    ASSERT_EQ(s.initModule(), 0);
    struct Case {
        const char *key;
        bool value;
    } cases[] = {
        {CSetting::kGestureKey, true},      {CSetting::kSubtitleKey, true},        {CSetting::kSkipAdKey, true},
        {CSetting::kSkipHeaderKey, true},   {CSetting::kSequencePlayKey, true},    {CSetting::kWifiQuitNoPromptKey, false},
        {CSetting::kOnlineSubtitleKey, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cached(s, c.key), c.value) << c.key;
    EXPECT_EQ(stored(CSetting::kInstallKey), 1);
    EXPECT_EQ(stored(CSetting::kSkipAdKey), 1);
    // Not cached: the install key, the remember-login key, unknown and empty keys.
    for (const char *key : {CSetting::kInstallKey, CSetting::kAutoLoginKey, "no.such.key", ""}) {
        bool untouched = true;
        EXPECT_FALSE(s.getValue(key, untouched)) << key;
        EXPECT_TRUE(untouched);
    }
    EXPECT_FALSE(s.getStoredValue(CSetting::kAutoLoginKey, false));
}

TEST_F(SettingTest, OlderStoreGetsSkipAdOnceThenKeepsTheUsersChoice)
{
    ASSERT_EQ(egm_settings_set_bool_item(CSetting::kSkipAdKey, 0), 0);
    ASSERT_EQ(egm_settings_set_bool_item(CSetting::kGestureKey, 0), 0);
    {
        CSetting s;
        ASSERT_EQ(s.initModule(), 0);
        EXPECT_EQ(cached(s, CSetting::kSkipAdKey), true);
        EXPECT_EQ(cached(s, CSetting::kGestureKey), false); // other stored values stay
        EXPECT_EQ(stored(CSetting::kSkipAdKey), 1);
        EXPECT_EQ(stored(CSetting::kInstallKey), 1);
        ASSERT_TRUE(s.setValue(CSetting::kSkipAdKey, 0));
    }
    ASSERT_EQ(restart(), 0);
    CSetting again;
    ASSERT_EQ(again.initModule(), 0);
    EXPECT_EQ(cached(again, CSetting::kSkipAdKey), false);
}

TEST_F(SettingTest, SettersPersistIntoTheNextStart)
{
    {
        CSetting s;
        ASSERT_EQ(s.initModule(), 0);
        EXPECT_TRUE(s.setValue(CSetting::kGestureKey, 0));
        EXPECT_TRUE(s.setValue(CSetting::kOnlineSubtitleKey, 0));
        EXPECT_TRUE(s.setValue(CSetting::kWifiQuitNoPromptKey, 1));
        EXPECT_TRUE(s.setValue(CSetting::kAutoLoginKey, 1));
        EXPECT_FALSE(s.setValue("", 1));
        EXPECT_EQ(cached(s, CSetting::kGestureKey), false);
        EXPECT_EQ(cached(s, CSetting::kAutoLoginKey), true);
        EXPECT_EQ(stored(CSetting::kGestureKey), 0);
    }
    ASSERT_EQ(restart(), 0);
    CSetting s;
    ASSERT_EQ(s.initModule(), 0);
    EXPECT_EQ(cached(s, CSetting::kGestureKey), false);
    EXPECT_EQ(cached(s, CSetting::kOnlineSubtitleKey), false);
    EXPECT_EQ(cached(s, CSetting::kWifiQuitNoPromptKey), true);
    // Read from the store when asked, not cached at start.
    EXPECT_EQ(cached(s, CSetting::kAutoLoginKey), std::nullopt);
    EXPECT_TRUE(s.getStoredValue(CSetting::kAutoLoginKey, false));
    // Another writer of the key (the user module) is seen at once.
    ASSERT_EQ(egm_settings_set_bool_item(CSetting::kAutoLoginKey, 0), 0);
    EXPECT_FALSE(s.getStoredValue(CSetting::kAutoLoginKey, false));
}

} // namespace
