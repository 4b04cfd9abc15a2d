// The settings module on the real task manager's settings store ("egm.cfg"
// in a scratch folder): the first start, an older store, and values that
// persist into the next start.
#include <gtest/gtest.h>

#include "egm/build_em/egm_interface.h"
#include "egm/tests/egm_test_support.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"
#include "logic/CSetting.h"
#include "logic/LMProtoCenter.h"

using platform::Value;

namespace {

// A setting lives in two places, the module's cache and the task manager's store. The two helpers
// read one each, so a test can tell a value that was merely cached from one that was written
// through.
class SettingTest : public egm_test::TaskManagerTest {
protected:
    static int32_t stored(const char *key)
    {
        int32_t v = -7; // a default no switch ever holds shows a missing key
        EXPECT_EQ(egm_settings_get_int_item(key, &v), 0);
        return v;
    }
    // An empty optional means the module holds no value for the key, which a plain bool could not
    // tell from a switch that is off.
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
    // The first start also writes to the store: the install key marks it as initialised, and the
    // skip-ad default is saved, not just cached.
    EXPECT_EQ(stored(CSetting::kInstallKey), 1);
    EXPECT_EQ(stored(CSetting::kSkipAdKey), 1);
    // Not cached: the install key, the remember-login key, unknown and empty keys.
    for (const char *key : {CSetting::kInstallKey, CSetting::kAutoLoginKey, "no.such.key", ""}) {
        // Starts as true so that a getValue which fails but still writes false would be noticed.
        bool untouched = true;
        EXPECT_FALSE(s.getValue(key, untouched)) << key;
        EXPECT_TRUE(untouched);
    }
    // Nothing is stored under the remember-login key yet, so the fallback passed in comes back.
    EXPECT_FALSE(s.getStoredValue(CSetting::kAutoLoginKey, false));
}

TEST_F(SettingTest, OlderStoreGetsSkipAdOnceThenKeepsTheUsersChoice)
{
    // A store that has values but no install key is what makes it an older one here. Both switches
    // are set to off, so the test can see that the start turns on skip-ad and leaves the gesture
    // switch alone.
    ASSERT_EQ(egm_settings_set_bool_item(CSetting::kSkipAdKey, 0), 0);
    ASSERT_EQ(egm_settings_set_bool_item(CSetting::kGestureKey, 0), 0);
    {
        CSetting s;
        ASSERT_EQ(s.initModule(), 0);
        EXPECT_EQ(cached(s, CSetting::kSkipAdKey), true);
        EXPECT_EQ(cached(s, CSetting::kGestureKey), false); // other stored values stay
        EXPECT_EQ(stored(CSetting::kSkipAdKey), 1);
        EXPECT_EQ(stored(CSetting::kInstallKey), 1);
        // The install key is 1 by now, so the next start must leave this 0 as it is.
        ASSERT_TRUE(s.setValue(CSetting::kSkipAdKey, 0));
    }
    // The first module is gone at this point and the store is started anew, so what the second
    // module caches can only come from what was persisted.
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
        // An empty key is refused.
        EXPECT_FALSE(s.setValue("", 1));
        EXPECT_EQ(cached(s, CSetting::kGestureKey), false);
        // Setting the remember-login key does put it in this module's cache, although a start does
        // not load it. That is why the same question after the restart finds nothing.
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

// A history module that records the bookmark clearing.
class RecordingHistory : public CHistory {
public:
    // Answers success without the base class's start, so the test depends on no history data.
    int32_t initModule() override { return 0; }
    int removeAllHistoryBookmark() override { ++cleared; return 0; }
    // Static because cv_addModule gets only the type and the test holds no pointer to the
    // instance. The count therefore outlives a test, and SetUp sets it back to 0.
    static inline int cleared = 0;
};

// Sends the requests by selector through the protocol centre, as the rest of the program does. The
// tests add the settings module under id 15 and the history module under id 7, and each test adds
// just the ones it needs.
class SettingRequestsTest : public SettingTest {
protected:
    void SetUp() override
    {
        SettingTest::SetUp();
        CVFramework::getObj()->setProtoCenter(std::make_shared<LMProtoCenter>());
        RecordingHistory::cleared = 0;
    }
    void TearDown() override
    {
        // Both ids are removed whichever the test added, and before the base class takes down the
        // task manager whose store the settings module uses.
        CVWX::cv_removeModule(15);
        CVWX::cv_removeModule(7);
        CVFramework::getObj()->setProtoCenter(nullptr);
        SettingTest::TearDown();
    }
    static Value get(const char *sel) { return cv_protoCallGet(platform::Selector(sel)); }
    static Value set(const char *sel, const Value &v) { return cv_protoCallReq(platform::Selector(sel), v); }
};

// The order matters: GettersAndSettersThroughTheCentre pairs these by index with its list of
// starting values.
const char *const kGetters[] = {"getPlayerGesture:", "getPlayerSubtitle:", "getPlayerAD:",
                                "getSkipMovieHeader:", "getPlayerSequencePlay:", "getWifiQuitNoPrompt:",
                                "getPlayerOnlineSubtitle:", "getUserAutoLogin:"};

TEST_F(SettingRequestsTest, WithoutTheModuleGettersAnswerNilAndSettersStoreNothing)
{
    for (const char *sel : kGetters)
        EXPECT_TRUE(get(sel).isNil()) << sel;
    EXPECT_TRUE(set("setPlayerGesture:", Value(true)).isNil());
    EXPECT_TRUE(set("clearAppBuffers:", Value()).isNil());
    // The -7 that stored() starts from is still there, so the setter wrote no value under the key.
    EXPECT_EQ(stored(CSetting::kGestureKey), -7);
    EXPECT_TRUE(set("clearMovieBookmark:", Value()).isNil()); // no history module: nothing
}

TEST_F(SettingRequestsTest, ClearMovieBookmarkReachesTheHistoryModule)
{
    ASSERT_TRUE(CVWX::cv_addModule<RecordingHistory>(7));
    ASSERT_TRUE(CVWX::cv_loadModule(7));
    EXPECT_TRUE(set("clearMovieBookmark:", Value()).isNil());
    EXPECT_EQ(RecordingHistory::cleared, 1);
}

TEST_F(SettingRequestsTest, GettersAndSettersThroughTheCentre)
{
    // Both values are stored before the module is loaded and differ from what an empty store
    // gives: online subtitles would be on and remember-login absent.
    ASSERT_EQ(egm_settings_set_bool_item(CSetting::kOnlineSubtitleKey, 0), 0);
    ASSERT_EQ(egm_settings_set_bool_item(CSetting::kAutoLoginKey, 1), 0);
    ASSERT_TRUE(CVWX::cv_addModule<CSetting>(15));
    ASSERT_TRUE(CVWX::cv_loadModule(15));

    // The stored values, not fixed answers, for the online-subtitle and
    // remember-login switches.
    const bool start[] = {true, true, true, true, true, false, false, true};
    // The first five switches and the Wi-Fi one show their first-start defaults, the last two the
    // values stored above.
    for (size_t i = 0; i < std::size(kGetters); ++i) {
        const Value v = get(kGetters[i]);
        ASSERT_TRUE(v.isBool()) << kGetters[i];
        EXPECT_EQ(v.boolValue(), start[i]) << kGetters[i];
    }

    // Each parameter turns its switch to the opposite of its starting value, so a setter that did
    // nothing would fail. The parameters also cover the conversions: nil and the number 0 store 0,
    // and the number 2 stores 1, not 2.
    struct Case {
        const char *setter, *getter, *key;
        Value param;
        int32_t stored;
    } cases[] = {
        {"setPlayerGesture:", "getPlayerGesture:", CSetting::kGestureKey, Value(false), 0},
        {"setPlayerSubtitle:", "getPlayerSubtitle:", CSetting::kSubtitleKey, Value(), 0},
        {"setPlayerAD:", "getPlayerAD:", CSetting::kSkipAdKey, Value(0), 0},
        {"setSkipMovieHeader:", "getSkipMovieHeader:", CSetting::kSkipHeaderKey, Value(0), 0},
        {"setPlayerSequencePlay:", "getPlayerSequencePlay:", CSetting::kSequencePlayKey, Value(0), 0},
        {"setWifiQuitNoPrompt:", "getWifiQuitNoPrompt:", CSetting::kWifiQuitNoPromptKey, Value(2), 1},
        {"setPlayerOnlineSubtitle:", "getPlayerOnlineSubtitle:", CSetting::kOnlineSubtitleKey, Value(true), 1},
        {"setUserAutoLogin:", "getUserAutoLogin:", CSetting::kAutoLoginKey, Value(), 0},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(set(c.setter, c.param).isNil()) << c.setter;
        EXPECT_EQ(stored(c.key), c.stored) << c.setter;
        EXPECT_EQ(get(c.getter).boolValue(), c.stored != 0) << c.getter;
    }
    // The user module changing the remember-login switch is seen at once.
    ASSERT_EQ(egm_settings_set_bool_item(CSetting::kAutoLoginKey, 1), 0);
    EXPECT_TRUE(get("getUserAutoLogin:").boolValue());

    // These requests answer nil with the module loaded as well.
    for (const char *sel : {"clearAppBuffers:", "logoutSinaTwitter:", "logoutTencentTwitter:"})
        EXPECT_TRUE(set(sel, Value()).isNil()) << sel;
}

} // namespace
