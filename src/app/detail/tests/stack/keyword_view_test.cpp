// The key-word text view drawn: the desktop-player prompt's 22-point
// sentence in light grey with key words in light blue, probed by pixel
// bands over each character range (normal and key words in one font here,
// so that the highlights do not move the text).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/detail/DetailTextView.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/core_text.h"
#include "platform/ui/driver.h"

namespace {

using platform::Range;

// In UTF-16 units the sentence is 36 long: "OFFICE-PC" is 0 to 8, 向 is 10, "3" is 15, and "视频"
// stands at 18 and again at 33. The index checks below rest on these places, so a change of
// wording moves them.
const std::string kKeyWordSentence = "OFFICE-PC 向您传输 3 个视频, 请在本地影视中查看传输视频。";
const platform::Color kKeyWordGrey = platform::Color::rgba(0.8f, 0.8f, 0.8f, 1);
const platform::Color kKeyWordBlue = platform::Color::rgba(43 / 255.0f, 185 / 255.0f, 249 / 255.0f, 1);

class KeyWordView : public ::testing::Test {
protected:
    void SetUp() override {
        // The 900 points must hold the sentence on one line, because xAt() measures a position as
        // if there were no line break.
        view_ = std::make_shared<DetailTextView>(platform::Rect{0, 0, 900, 40});
        // On black, the soft edges of grey glyphs stay neutral grey and those of blue glyphs only
        // get darker, which keeps the two colour tests in band() apart.
        view_->setBackgroundColor(platform::Color::blackColor());
    }
    platform::Font font() const { return platform::Font::systemFont(22); }
    void setSentence() { view_->setText_WithFont_AndColor(kKeyWordSentence, font(), kKeyWordGrey); }
    void highlight(const std::vector<std::string> &words) {
        view_->setKeyWordTextArray_WithFont_AndColor(words, font(), kKeyWordBlue);
    }

    // The x where UTF-16 index i starts on the one line.
    double xAt(size_t i) const {
        // The width of the text before index i is the x where i starts. This holds only while key
        // words and normal words share one font; a wider key word would shift what follows it.
        platform::AttributedString s(platform::substringToIndex(kKeyWordSentence, i));
        s.setFont({0, s.length()}, font());
        return platform::Line::withAttributedString(s).typographicBounds(nullptr, nullptr, nullptr);
    }
    struct Band {
        int blue = 0, grey = 0;
    };
    // Blue and grey pixels over a range of the sentence.
    Band band(const platform::Image &shot, Range r) const {
        Band b;
        // One point is left out at each end so that the edge of a neighbouring character in the
        // other colour is not counted.
        for (double x = xAt(r.location) + 1; x < xAt(r.end()) - 1; x += 1)
            for (double y = 0; y < 40; y += 1) {
                const auto p = platform::Driver::pixelAt(shot, {static_cast<platform::CGFloat>(x), static_cast<platform::CGFloat>(y)});
                // Full key-word blue is 43, 185, 249, so b - r is 206 and it counts as blue; the
                // sentence's 204, 204, 204 counts as grey. A half-covered blue pixel, about 21,
                // 92, 124, is too dark for either test and is left out.
                if (p.b > 150 && p.r < 120 && p.b - p.r > 80) ++b.blue;
                else if (p.r > 80 && std::abs(p.r - p.b) < 25 && std::abs(p.r - p.g) < 25) ++b.grey;
            }
        return b;
    }
    platform::ImagePtr shot(const std::string &name) {
        auto image = driver_.snapshot(*view_);
        std::error_code ec;
        // The error_code overload does not throw, so a directory that cannot be made does not end
        // the test here. The image is returned whether or not it was written, and callers assert
        // that it is not null.
        std::filesystem::create_directories(STACK_SNAPSHOT_DIR, ec);
        if (image) platform::Driver::writePng(*image, std::string(STACK_SNAPSHOT_DIR) + "/" + name + ".png");
        return image;
    }
    static Range find(const std::string &word, size_t from = 0) {
        // The search runs on the text after `from`, so the place it finds counts from there;
        // adding `from` turns it back into an index of the whole sentence.
        Range r = platform::rangeOfString(platform::substringFromIndex(kKeyWordSentence, from), word);
        r.location += from;
        return r;
    }

    platform::Driver driver_;
    std::shared_ptr<DetailTextView> view_;
};

TEST_F(KeyWordView, AKeyWordOccurringTwiceIsHighlightedAtItsFirstOccurrenceOnly) {
    setSentence();
    highlight({"视频"});
    auto image = shot("keyword_first_occurrence");
    ASSERT_TRUE(image);
    const Range first = find("视频");
    // The first "视频" is 18 to 19, so this search starts at 20 and finds the one at 33.
    const Range second = find("视频", first.end());
    ASSERT_LT(first.end(), second.location);
    EXPECT_GT(band(*image, first).blue, 10);
    // No grey at all means both characters of the word took the colour, not just one of them.
    EXPECT_EQ(band(*image, first).grey, 0);
    EXPECT_EQ(band(*image, second).blue, 0);
    EXPECT_GT(band(*image, second).grey, 10);
    EXPECT_EQ(band(*image, find("OFFICE-PC")).blue, 0);
}

// Calls that change nothing, and a new text that forgets the highlights:
// the whole sentence stays grey.
TEST_F(KeyWordView, AbsentKeyWordsAnEmptyArrayAndANewTextLeaveTheSentenceGrey) {
    // Each case is a list of calls and each call a list of key words. "RESET" is a marker that
    // stands for setting the sentence again and is never highlighted; "office-pc" shows that case
    // must match.
    const std::vector<std::vector<std::vector<std::string>>> cases = {
        {{"不存在"}}, {{}}, {{"office-pc"}}, {{"OFFICE-PC"}, {"RESET"}}};
    for (const auto &calls : cases) {
        SCOPED_TRACE(calls.size());
        setSentence();
        for (const auto &words : calls) {
            if (words == std::vector<std::string>{"RESET"}) setSentence();
            else highlight(words);
        }
        auto image = shot("keyword_grey");
        ASSERT_TRUE(image);
        const Band whole = band(*image, {0, platform::utf16Length(kKeyWordSentence)});
        EXPECT_EQ(whole.blue, 0);
        EXPECT_GT(whole.grey, 100);
    }
}

TEST_F(KeyWordView, TwoCallsHighlightTheNameAndTheCountAndLeaveTheRestGrey) {
    setSentence();
    highlight({"OFFICE-PC"});
    // The second call must add to the first: "OFFICE-PC" has to be blue still after "3" is
    // highlighted.
    highlight({"3"});
    auto image = shot("keyword_name_and_count");
    ASSERT_TRUE(image);
    EXPECT_GT(band(*image, find("OFFICE-PC")).blue, 10);
    // The band of a single narrow digit holds few pixels, hence the lower bound of 3.
    EXPECT_GT(band(*image, find("3")).blue, 3);
    EXPECT_EQ(band(*image, find("向您传输")).blue, 0);
    EXPECT_GT(band(*image, find("向您传输")).grey, 10);
}

TEST_F(KeyWordView, TheKeyWordsFontAndTheLaterOfOverlappingWordsWin) {
    setSentence();
    view_->setKeyWordTextArray_WithFont_AndColor({"OFFICE-PC"}, platform::Font::named("HelveticaNeue", 22), kKeyWordBlue);
    // "PC 向" covers 7 to 10 and overlaps the end of "OFFICE-PC", 0 to 8. Index 0 therefore shows
    // the first call alone, 7 the overlap, 10 the last red character and 11 the first untouched
    // one.
    view_->setKeyWordTextArray_WithFont_AndColor({"PC 向"}, font(), platform::Color::redColor());
    const auto &s = view_->resultAttributedString();
    EXPECT_EQ(s.attributesAt(0).font.fontName(), "HelveticaNeue");
    EXPECT_EQ(s.attributesAt(0).color, kKeyWordBlue);
    EXPECT_EQ(s.attributesAt(7).color, platform::Color::redColor()) << "the P of PC";
    EXPECT_EQ(s.attributesAt(7).font.fontName(), font().fontName());
    EXPECT_EQ(s.attributesAt(10).color, platform::Color::redColor()) << "向";
    EXPECT_EQ(s.attributesAt(11).color, kKeyWordGrey);
    EXPECT_EQ(s.attributesAt(11).font.pointSize(), 22);
}

TEST_F(KeyWordView, AViewWithoutTextDrawsNothingAndTheSettersMarkItForRedrawing) {
    // The black background from SetUp would fill every pixel; without one, any alpha above 0 must
    // come from drawing.
    view_->setBackgroundColor(std::nullopt);
    auto image = driver_.snapshot(*view_);
    ASSERT_TRUE(image);
    for (double x = 0; x < 900; x += 3)
        for (double y = 0; y < 40; y += 3)
            ASSERT_EQ(platform::Driver::pixelAt(*image, {static_cast<platform::CGFloat>(x), static_cast<platform::CGFloat>(y)}).a, 0);
    setSentence();
    EXPECT_TRUE(view_->needsDisplay());
    // Drawing clears the mark, so the true after highlight() can only come from highlight()
    // itself.
    driver_.snapshot(*view_);
    EXPECT_FALSE(view_->needsDisplay());
    highlight({"3"});
    EXPECT_TRUE(view_->needsDisplay());
}

} // namespace
