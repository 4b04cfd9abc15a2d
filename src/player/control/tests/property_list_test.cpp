// The player's property-list files in a scratch home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/foundation/environment.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/run_loop.h"
#include "player/control/UserPropertyList.h"

namespace {

// Gives each test its own home folder, a clock that moves only when told to, and an empty media
// cache. All three are process-wide settings, so TearDown() has to put them back.
class PropertyListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before setRoot() replaces it, because TearDown() restores this value.
        old_ = platform::AppFolders::root();
        // A home of this process's own: copies of the suite side by side
        // (ctest beside a shuffled run) would meet over one file.
        root_ = std::filesystem::current_path().string() + "/plist_home_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid());
        // A folder left by a run that was cut short could have the same name, and its keys would
        // spoil the tests that expect a missing file.
        std::filesystem::remove_all(root_);
        platform::AppFolders::setRoot(root_);
        platform::RunLoop::main().setClock(clock_);
        // The copy in memory belongs to the process, not to the fixture, so without this a test
        // could see media entries from the one before.
        UserPropertyList::resetMediaCache();
    }
    void TearDown() override
    {
        // Tests that run later in this process need real time again.
        platform::RunLoop::main().setClock(platform::Clock::system());
        platform::AppFolders::setRoot(old_);
        UserPropertyList::resetMediaCache();
        std::filesystem::remove_all(root_);
    }
    // Returns the file's raw text without going through the property-list reader. A file that
    // cannot be opened gives an empty string.
    std::string read(const std::string &file)
    {
        std::ifstream in(UserPropertyList::pathOf(file));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string old_, root_;
    platform::ManualClock clock_;
};

TEST_F(PropertyListTest, SettingsReadMissingAsMinusOneAndKeepOtherKeys)
{
    const char *f = "iLumoSetting.xml";
    // The integer getter answers -1 when there is nothing to read, while the string getter answers
    // null.
    EXPECT_EQ(setting_get_int_value("UIFontSizeKey", f), -1);  // no file
    EXPECT_EQ(setting_get_str_value("PlayerShowCloseView", f), nullptr);
    EXPECT_TRUE(setting_set_int_value(1, "SubTitleLoadThroughLocalKey", f));
    // Each write must keep the keys already in the file; the reads below check this across three
    // writes of mixed types.
    EXPECT_TRUE(setting_set_str_value("2.1.0", "PlayerShowCloseView", f));
    EXPECT_TRUE(setting_set_int_value(40, "UIFontSizeKey", f));
    EXPECT_EQ(setting_get_int_value("UIFontSizeKey", f), 40);
    EXPECT_EQ(setting_get_int_value("Absent", f), -1);  // missing key
    // The stored text is "2.1.0"; its leading 2 is not taken as a number.
    EXPECT_EQ(setting_get_int_value("PlayerShowCloseView", f), -1);  // not a number
    EXPECT_STREQ(setting_get_str_value("PlayerShowCloseView", f), "2.1.0");
    EXPECT_EQ(setting_get_int_value("SubTitleLoadThroughLocalKey", f), 1);
    // Storing -1 cannot be told from not storing.
    EXPECT_TRUE(setting_set_int_value(-1, "UIFontTypeKey", f));
    EXPECT_EQ(setting_get_int_value("UIFontTypeKey", f), -1);

    // The file is a property list Python reads, with every key.
    const std::string py = "/usr/bin/python3 -c \"import plistlib; d=plistlib.load(open('" +
                           UserPropertyList::pathOf(f) + "','rb')); print(sorted(d.items()))\"";
    FILE *p = popen(py.c_str(), "r");
    // Zero-filled and read one byte short, so the output is always terminated for the string
    // comparison.
    char out[512] = {};
    ASSERT_NE(p, nullptr);
    fread(out, 1, sizeof out - 1, p);
    pclose(p);
    // Sorting makes the result independent of the order in the file. The last pair shows that -1
    // really was stored, which the getter alone cannot show.
    EXPECT_STREQ(out, "[('PlayerShowCloseView', '2.1.0'), ('SubTitleLoadThroughLocalKey', 1), "
                      "('UIFontSizeKey', 40), ('UIFontTypeKey', -1)]\n");

    // A damaged file reads as empty, and the next write replaces it whole.
    std::ofstream(UserPropertyList::pathOf(f)) << "<plist><dict><key>x";
    // The 40 stored earlier is gone with the overwritten text, and the cut-off file gives the
    // missing value instead of an error.
    EXPECT_EQ(setting_get_int_value("UIFontSizeKey", f), -1);
    EXPECT_TRUE(setting_set_int_value(5, "UIFontColorKey", f));
    // Only the new key is there: the four written before the damage are not brought back.
    EXPECT_EQ(UserPropertyList::getDic(f).size(), 1u);
    EXPECT_EQ(setting_get_int_value("UIFontColorKey", f), 5);
    for (const auto &e : std::filesystem::directory_iterator(platform::AppFolders::caches()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);  // no temporary left
}

TEST_F(PropertyListTest, AddressHistoryAndClearingTheWholeFile)
{
    const char *f = "iLumoSetting.xml";
    // A setting goes into the same file as the addresses, so the checks below can show how the two
    // kinds of key affect each other.
    setting_set_int_value(1, "SubTitleLoadThroughLocalKey", f);
    // A whole number of seconds, since dates in an XML property list carry no fractions and the
    // value is compared for equality after reading.
    const auto when = platform::Date::fromTimeIntervalSince1970(1700000000);
    EXPECT_TRUE(UserPropertyList::setURLHistoryItem("http://h/a.mp4", when, "A", f));
    EXPECT_TRUE(UserPropertyList::setURLHistoryItem("http://h/b.mp4", when, "B", f));
    const platform::Value a = UserPropertyList::getURLHistoryInfo("http://h/a.mp4", f);
    EXPECT_EQ(a["MovieName"].stringValue(), "A");
    // Must stop the test on failure, because the next line dereferences the same pointer.
    ASSERT_TRUE(a["Date"].objectAs<platform::DateObject>());
    EXPECT_EQ(a["Date"].objectAs<platform::DateObject>()->date, when);
    EXPECT_TRUE(UserPropertyList::getURLHistoryInfo("http://h/c.mp4", f).isNil());
    // Every top-level key is listed, the setting included. The expected order is by character
    // code, with capital S before small h.
    EXPECT_EQ(UserPropertyList::getAllURLs(f),
              (std::vector<std::string>{"SubTitleLoadThroughLocalKey", "http://h/a.mp4", "http://h/b.mp4"}));
    EXPECT_TRUE(UserPropertyList::removeURLHistoryItem("http://h/a.mp4", f));
    // Three keys less one leaves the setting and the second address.
    EXPECT_EQ(UserPropertyList::getAllURLs(f).size(), 2u);
    // Clearing the history clears the settings of the same file too.
    EXPECT_TRUE(UserPropertyList::removeAllURLHistory(f));
    EXPECT_TRUE(UserPropertyList::getDic(f).empty());
    // Checks the raw text: the file is still there and holds an empty dictionary, which a missing
    // file would not show.
    EXPECT_NE(read(f).find("<dict/>"), std::string::npos);
    EXPECT_EQ(setting_get_int_value("SubTitleLoadThroughLocalKey", f), -1);
}

TEST_F(PropertyListTest, MediaCacheIsReadAgainOnlyAfterAMinute)
{
    MediaFileDescription video;
    video.CompleteName = "/m/v.mp4";
    video.Format = "MPEG-4";
    // Larger than 32 bits can hold (4294967295 at most), so a narrowed size would fail the check
    // below.
    video.FileSize = 5000000000LL;
    video.Duration = 7200;
    video.OverallBitRate = 900000;
    video.VideoStreamCount = 1;
    video.AudioStreamCount = 1;
    video.VideoCodec = "AVC";
    video.VideoBitRate = 799999;
    video.Width = 640;
    video.Height = 360;
    video.AudioCodec = "AAC";
    video.AudioBitRate = 128000;
    UserPropertyList::saveMediaFileInfo("/m/v.mp4", video);
    // This read comes after the save and finds the entry. It also leaves a copy in memory, whose
    // age stays at zero until the clock is advanced.
    EXPECT_EQ(UserPropertyList::getMediaInfoDuration("/m/v.mp4"), 7200);
    EXPECT_EQ(UserPropertyList::getMediaInfoResolution("/m/v.mp4"), "640x360");
    // Rates are cut to whole thousands, not rounded: 799999 gives 799, not 800.
    EXPECT_EQ(UserPropertyList::getMediaInfoVideoBitrate("/m/v.mp4"), "799kbps");
    EXPECT_EQ(UserPropertyList::getMediaInfoAudioBitrate("/m/v.mp4"), "128kbps");
    EXPECT_EQ(UserPropertyList::getFullMediaInfo("/m/v.mp4")["file_size"].intValue(), 5000000000LL);
    EXPECT_FALSE(UserPropertyList::getMediaInfoIsAudioFile("/m/v.mp4"));

    // No video fields are set, so this entry shows which keys are left out for a file with sound
    // only.
    MediaFileDescription audio;
    audio.AudioStreamCount = 1;
    audio.AudioCodec = "MP3";
    audio.AudioBitRate = 192000;
    audio.IncludeSubtitle = false;
    UserPropertyList::saveMediaFileInfo("/m/a.mp3", audio);
    // Not seen before the copy in memory is a minute old.
    EXPECT_TRUE(UserPropertyList::getFullMediaInfo("/m/a.mp3").isNil());
    clock_.advanceSeconds(59.9);
    EXPECT_TRUE(UserPropertyList::getFullMediaInfo("/m/a.mp3").isNil());
    // Brings the total to 60 seconds. The copy is replaced on reaching a full minute, so 59.9 is
    // too early and 60 is enough.
    clock_.advanceSeconds(0.1);
    EXPECT_TRUE(UserPropertyList::getMediaInfoIsAudioFile("/m/a.mp3"));
    EXPECT_EQ(UserPropertyList::getMediaInfoAudioCodec("/m/a.mp3"), "MP3");
    const platform::Value a = UserPropertyList::getFullMediaInfo("/m/a.mp3");
    for (const char *k : {"file_resolution", "video_codec", "video_bitrate"})
        EXPECT_TRUE(a[k].isNil()) << k;
    // A missing codec comes back as no value, whereas the duration of an unknown path is simply 0.
    EXPECT_FALSE(UserPropertyList::getMediaInfoVideoCodec("/m/a.mp3").has_value());
    EXPECT_EQ(UserPropertyList::getMediaInfoDuration("/m/none"), 0);
}

TEST(SubtitleSettings, ColoursAndFonts)
{
    // Each value is red, green, blue and alpha from the top byte down, so code 3 is opaque red.
    // Codes 7 and -1 give the same white as code 1.
    const std::pair<int, uint32_t> colours[] = {{0, 0x010101FF}, {1, 0xFFFFFFFF}, {2, 0x7F7F7FFF}, {3, 0xFF0000FF},
                                                {4, 0xFFFF00FF}, {5, 0x0000FFFF}, {6, 0x00FF00FF}, {7, 0xFFFFFFFF},
                                                {-1, 0xFFFFFFFF}};
    for (auto [code, rgba] : colours)
        EXPECT_EQ(EnumType2RGBA(code), rgba) << code;
    // Type 3 gives the same plain face as type 0.
    const std::pair<int, const char *> fonts[] = {
        {0, "Helvetica"}, {1, "Helvetica-Bold"}, {2, "Helvetica-Oblique"}, {3, "Helvetica"}};
    for (auto [type, name] : fonts) {
        // Filled beforehand so that a call which wrote nothing, or left out the terminator, would
        // fail the comparison.
        char buf[1024] = "junk";
        FontType2KeyType(type, buf, sizeof buf);
        EXPECT_STREQ(buf, name) << type;
    }
}

} // namespace
