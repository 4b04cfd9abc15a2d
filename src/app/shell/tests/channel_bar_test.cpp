// The root controller's channel bar, badges, version button, More popover
// and guide pictures, without the logic: the centre answers a channel list
// of ten and records the icon requests.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "app/account/More/MoreViewController.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/CVSegmentMoreViewController.h"
#include "app/shell/CVSegmentTableViewController.h"
#include "entry_shell.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/ui/image_view.h"
#include "widgets/UIImage+CVUI.h"

using entry_test::EntryShell;
using platform::Array;
using platform::Value;

namespace {

// The selected flag adds "_s" before the extension, so channel 3 gets c3.png and c3_s.png. The two
// names differ, which lets a test tell from a recorded request which picture was meant.
std::string iconAddress(int i, bool selected) {
    return "http://127.0.0.1:9/media/icons/c" + std::to_string(i) + (selected ? "_s" : "") + ".png";
}

// Ten channels as the logic lists them: title, normal and selected icon
// addresses, value.
Value tenChannels() {
    Array list;
    for (int i = 0; i < 10; ++i)
        list.push_back(Value(Array{Value("频道" + std::to_string(i)), Value(iconAddress(i, false)),
                                   Value(iconAddress(i, true)), Value("v" + std::to_string(i))}));
    // The order inside each entry is the contract: nothing names the four items, so the reader of
    // the list takes title, normal icon, selected icon and value by position.
    return Value(list);
}

// Fixture that has the centre answer with ten channels, then reads back from the centre's call
// record what the root controller asked for.
class ChannelBar : public EntryShell {
protected:
    ChannelBar() {
        // Set in the constructor, which gtest runs ahead of SetUp, so the hook is in place before
        // the base fixture starts its work. The lambda holds this, so it may run only while the
        // fixture lives.
        before = [this] { centre_->channelTitles = tenChannels(); };
    }
    std::shared_ptr<CVMoreSegmentedControl> bar() const { return root()->channelTabbar(); }
    // The [address, segment, selected] of every icon request so far.
    std::vector<std::tuple<std::string, int64_t, bool>> iconRequests() const {
        std::vector<std::tuple<std::string, int64_t, bool>> out;
        // The parameters are read by position: address, segment, selected flag. The result keeps
        // the order calls() gives, so comparing it with an expected vector checks sequence as well
        // as content.
        for (const auto &c : centre_->calls("requestChannelTitlePoster:"))
            out.emplace_back(c.param.at(0).stringValue(), c.param.at(1).intValue(), c.param.at(2).boolValue());
        return out;
    }
};

TEST_F(ChannelBar, ChannelsTakeTheirSegmentsAroundTheMoreSegment) {
    ASSERT_TRUE(bar());
    // The row widths below are multiples of this value: 5 * 92 = 460 and 6 * 92 = 552. If the
    // segment width changes, they must change with it.
    EXPECT_EQ(bar()->segmentWidth(), 92.0f);
    ASSERT_TRUE(bar()->titleColor());
    EXPECT_EQ(*bar()->titleColor(), platform::Color::white(116.0f / 255.0f, 1.0f));
    ASSERT_TRUE(bar()->selectedTitleColor());
    EXPECT_EQ(*bar()->selectedTitleColor(), platform::Color::whiteColor());
    EXPECT_EQ(bar()->fontSize(), 18.0f);
    EXPECT_FALSE(bar()->showMoreArrow());
    EXPECT_EQ(bar()->arrowGap(), 22.0f);
    // Ten segments have the indexes 0 to 9. Channel 9 is pushed to index 10 below, so it finds no
    // segment and its title goes unchecked.
    EXPECT_EQ(bar()->numberOfSegments(), 10);
    EXPECT_TRUE(bar()->clipsToBounds());
    EXPECT_FALSE(bar()->animatedSlided());

    // The bar's width decides how many segments it shows; channels from the
    // last visible slot on sit one further, past the More segment.
    struct Row {
        float width;
        int visible;
        std::vector<int> segments; // of channels 0..9
    };
    // With five visible slots the last is index 4 and belongs to More: channels 0 to 3 keep their
    // own index, channel 4 moves to 5 and channel 9 to 10. With six slots the gap is at index 5,
    // so channel 4 stays and channel 5 moves to 6.
    const Row rows[] = {
        {5 * 92.0f, 5, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}},
        {6 * 92.0f, 6, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.visible);
        // The present frame is read first so that only the width changes; origin and height stay
        // as the controller laid them out.
        platform::Rect frame = bar()->frame();
        frame.size.width = row.width;
        bar()->setFrame(frame);
        // Earlier requests are dropped here, after the resize and before the configuration, so the
        // comparison sees just the twenty that this pass makes.
        centre_->clearCalls();
        root()->configChannelBar();
        // The expected segments hold only for this number of visible slots, so the test stops here
        // if it differs.
        ASSERT_EQ(bar()->visibleButtonCounts(), row.visible);
        std::vector<std::tuple<std::string, int64_t, bool>> expected;
        for (int i = 0; i < 10; ++i) {
            // Each channel asks for its normal icon and then its selected one before the next
            // channel starts; the vector comparison below depends on that order.
            expected.emplace_back(iconAddress(i, false), row.segments[i], false);
            expected.emplace_back(iconAddress(i, true), row.segments[i], true);
            EXPECT_EQ(root()->segmentOfChannel(i), row.segments[i]) << "channel " << i;
            // The title sits at the channel's segment (the last has none on this bar).
            if (auto segment = bar()->segmentAtIndex(row.segments[i]))
                EXPECT_EQ(segment->titleForState(platform::kControlStateNormal), "频道" + std::to_string(i));
        }
        EXPECT_EQ(iconRequests(), expected);
    }
    writeShot("channel-bar");
}

// A picture found in the cache is shown at once, yet the request still goes out. Only an empty
// address suppresses it, and then the default picture stands alone.
TEST_F(ChannelBar, AnIconIsTheCachedPictureAndIsAskedForInAnyCase) {
    const std::string cachedAddress = "http://127.0.0.1:9/media/icons/cached_one.png";
    const std::string cachePath = AppViewController::channelIconCachePath(cachedAddress);
    // The temporary path may end in slashes, while the expected path adds its own separator, so
    // they are stripped first. The size check keeps a bare "/" from becoming empty.
    std::string temporary = cv_get_temporary_path();
    while (temporary.size() > 1 && temporary.back() == '/') temporary.pop_back();
    EXPECT_EQ(cachePath, temporary + "/channel/cached_one.png");
    std::filesystem::create_directories(std::filesystem::path(cachePath).parent_path());
    // A copy left by an earlier run would make copy_file throw without the overwrite option; the
    // folder is made beforehand because copy_file does not create it.
    std::filesystem::copy_file(std::string(LUMO_BUNDLE_DIR) + "/check_down.png", cachePath,
                               std::filesystem::copy_options::overwrite_existing);
    const auto cachedSize = cv_imageNamed("check_down")->size();
    const auto resourceSize = cv_imageNamed("app_bottom_tv")->size();
    // Size is the only thing the rows use to tell the cached picture from the default one, so
    // equal sizes would make the first row prove nothing.
    ASSERT_NE(cachedSize, resourceSize);

    struct Row {
        std::string address, defaultName;
        bool selected;
        std::optional<platform::Size> shown; // nothing: no picture
        bool asked;
    };
    // The first two rows have an address, so both ask, whether or not a cached file exists. The
    // last two have none: one falls back to the named default, the other has no such picture and
    // yields null.
    const Row rows[] = {
        {cachedAddress, "app_bottom_tv", false, cachedSize, true},
        {"http://127.0.0.1:9/media/icons/not_cached.png", "app_bottom_tv", true, resourceSize, true},
        {"", "app_bottom_tv", false, resourceSize, false},
        {"", "no_such_picture", false, std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.address + " " + row.defaultName);
        centre_->clearCalls();
        auto image = root()->initChannelBarImage(row.address, row.defaultName, 7, row.selected);
        // Presence is compared first, and the size only when both sides exist, so an unexpected
        // null picture is reported instead of being dereferenced.
        EXPECT_EQ(bool(image), bool(row.shown));
        if (image && row.shown) EXPECT_EQ(image->size(), *row.shown);
        const auto asked = iconRequests();
        if (row.asked)
            EXPECT_EQ(asked, (std::vector<std::tuple<std::string, int64_t, bool>>{{row.address, 7, row.selected}}));
        else
            EXPECT_TRUE(asked.empty());
    }
}

// An answer is a list of segment, selected flag, status and picture path. The flag picks the one
// state that changes; the other must keep the very same picture object.
TEST_F(ChannelBar, AnAnswerReplacesOnlyTheStateItCarries) {
    auto segment = bar()->segmentAtIndex(2);
    ASSERT_TRUE(segment);
    const std::string normal = pictureFile("fresh_normal", "check_down");
    const std::string selected = pictureFile("fresh_selected", "app_bottom_movie");
    // This local name hides the fixture's hook of the same name. It reads the segment's picture at
    // the moment of the call, so a result has to be stored to be compared later.
    const auto before = [&](unsigned state) { return segment->backgroundImageForState(state); };
    // (An unset selected picture falls back to the normal one: the
    // selected answer comes first.)
    auto oldNormal = before(platform::kControlStateNormal);
    root()->rspChannelTitlePoster(Value(Array{Value(2), Value(true), Value(0), Value(selected)}));
    ASSERT_TRUE(before(platform::kControlStateSelected));
    EXPECT_EQ(before(platform::kControlStateSelected)->size(), cv_imageNamed("app_bottom_movie")->size());
    EXPECT_EQ(before(platform::kControlStateNormal), oldNormal);

    auto newSelected = before(platform::kControlStateSelected);
    root()->rspChannelTitlePoster(Value(Array{Value(2), Value(false), Value(0), Value(normal)}));
    ASSERT_TRUE(before(platform::kControlStateNormal));
    EXPECT_EQ(before(platform::kControlStateNormal)->size(), cv_imageNamed("check_down")->size());
    EXPECT_EQ(before(platform::kControlStateSelected), newSelected);

    // A failed fetch, a missing file and a short answer change nothing.
    auto newNormal = before(platform::kControlStateNormal);
    // The first answer points to a readable picture, so the status -1 alone must stop it; the
    // second has status 0 but no file behind its path. The third lacks the path, and the last is
    // not a list at all.
    for (const Value &answer : {Value(Array{Value(2), Value(false), Value(-1), Value(selected)}),
                                Value(Array{Value(2), Value(true), Value(0), Value(root_ + "/absent.png")}),
                                Value(Array{Value(2), Value(true), Value(0)}), Value()}) {
        root()->rspChannelTitlePoster(answer);
        EXPECT_EQ(before(platform::kControlStateNormal), newNormal) << answer.description();
        EXPECT_EQ(before(platform::kControlStateSelected), newSelected) << answer.description();
    }
}

TEST_F(ChannelBar, BadgesShowTheirNumbers) {
    struct Row {
        int32_t n;
        bool hidden;
        std::string title;
    };
    // Zero and negative numbers hide the badge, 1 to 99 show as they are, and from 100 on the
    // title stays "99+". The pairs 0 and 1, 99 and 100 sit on the two limits.
    const Row rows[] = {{0, true, ""}, {-1, true, ""}, {1, false, "1"}, {99, false, "99"}, {100, false, "99+"},
                        {150, false, "99+"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.n);
        root()->setLocalBadgeNumber(row.n);
        root()->setShareBadgeNumber(row.n);
        for (const auto &badge : {root()->localBadge(), root()->shareBadge()}) {
            ASSERT_TRUE(badge);
            EXPECT_EQ(badge->isHidden(), row.hidden);
            // A hidden badge's title is not compared; the empty strings in the first two rows are
            // fillers.
            if (!row.hidden) EXPECT_EQ(badge->titleForState(platform::kControlStateNormal), row.title);
        }
        // The cap applies to the title only. A badge set to 150 shows "99+" but reads back 150,
        // and -1 reads back as -1.
        EXPECT_EQ(root()->localBadgeNumber(), row.n);
        EXPECT_EQ(root()->shareBadgeNumber(), row.n);
    }
}

TEST_F(ChannelBar, NumbersSetBeforeTheViewLoadsShowWhenItLoads) {
    auto fresh = AppViewController::create();
    fresh->setLocalBadgeNumber(7);
    fresh->setShareBadgeNumber(120);
    // This guards the premise: had a setter loaded the view, the numbers would have gone straight
    // to the badges and the test would no longer cover values held for later.
    ASSERT_FALSE(fresh->isViewLoaded());
    (void)fresh->view();
    ASSERT_TRUE(fresh->localBadge() && fresh->shareBadge());
    EXPECT_FALSE(fresh->localBadge()->isHidden());
    EXPECT_EQ(fresh->localBadge()->titleForState(platform::kControlStateNormal), "7");
    EXPECT_FALSE(fresh->shareBadge()->isHidden());
    EXPECT_EQ(fresh->shareBadge()->titleForState(platform::kControlStateNormal), "99+");
    // Both carry the kit's shadow.
    EXPECT_GT(fresh->localBadge()->layer().shadowOpacity(), 0.0f);
    EXPECT_GT(fresh->shareBadge()->layer().shadowOpacity(), 0.0f);
}

TEST_F(ChannelBar, TheVersionButtonOpensTheMorePageAsASheet) {
    // The button is found by its tag, so the tag must stay unique enough for this one-step path to
    // reach it.
    auto button = driver_->viewWithTagPath({105});
    ASSERT_TRUE(button) << driver_->dumpTree();
    driver_->tap(*button);
    driver_->advance(1);
    // The cast gives null both when nothing was presented and when another kind of controller was,
    // so one check covers both cases.
    auto sheet = std::dynamic_pointer_cast<MoreViewController>(root()->presentedViewController());
    ASSERT_TRUE(sheet);
    writeShot("version-button-more-page");
    EXPECT_EQ(sheet->modalPresentationStyle(), platform::ModalPresentationFormSheet);
    // Its cancel button closes it.
    std::shared_ptr<platform::Button> cancel;
    // The sheet is searched by button title, since the test has no other handle on its cancel
    // button; a changed title leaves cancel null and stops the test.
    for (const auto &v : driver_->viewsOfClass("UIButton", sheet->view()))
        if (auto b = std::dynamic_pointer_cast<platform::Button>(v); b && b->titleForState(platform::kControlStateNormal) == "取消")
            cancel = b;
    ASSERT_TRUE(cancel);
    driver_->tap(*cancel);
    driver_->advance(1);
    EXPECT_FALSE(root()->presentedViewController());
}

TEST_F(ChannelBar, TheMorePopoverTogglesAndItsListIsMadeOnce) {
    auto popover = root()->popoverMoreViewController();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(std::dynamic_pointer_cast<CVSegmentTableViewController>(popover->contentViewController()));
    EXPECT_EQ(popover->popoverContentSize(), (platform::Size{100, 132}));
    // The delegate is held weakly, so it is locked before comparing, and the root is cast to the
    // delegate's base type to make the two pointers comparable.
    EXPECT_EQ(popover->delegate().lock(), std::static_pointer_cast<platform::Object>(root()));
    EXPECT_FALSE(popover->isPopoverVisible());
    root()->showPopoverViewController(1);
    // Showing counts at once, before any time passes, while the hidden state below is checked
    // after a second. The same call with the same argument does both.
    EXPECT_TRUE(popover->isPopoverVisible());
    driver_->advance(1);
    writeShot("more-popover");
    root()->showPopoverViewController(1);
    driver_->advance(1);
    EXPECT_FALSE(popover->isPopoverVisible());

    auto list = root()->segmentMoreViewController();
    ASSERT_TRUE(list);
    EXPECT_EQ(root()->segmentMoreViewController(), list);
}

TEST_F(ChannelBar, TheGuidePicturesEndWithTheFinishButton) {
    root()->showGuidePostersOnFirstLaunch();
    auto scroll = root()->guideScrollView();
    ASSERT_TRUE(scroll);
    const platform::Rect bounds = root()->view()->bounds();
    const float w = bounds.size.width, h = bounds.size.height;
    EXPECT_EQ(scroll->frame(), (platform::Rect{0, 0, w, h}));
    // Two pages side by side: the content is twice as wide as the view and no taller, so paging
    // runs sideways only.
    EXPECT_EQ(scroll->contentSize(), (platform::Size{2 * w, h}));
    EXPECT_TRUE(scroll->isPagingEnabled());
    EXPECT_FALSE(scroll->bounces());
    ASSERT_EQ(scroll->subviews().size(), 2u);
    for (int n = 0; n < 2; ++n) {
        auto picture = std::dynamic_pointer_cast<platform::ImageView>(scroll->subviews()[static_cast<size_t>(n)]);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->frame(), (platform::Rect{w * static_cast<float>(n), 0, w, h}));
        ASSERT_TRUE(picture->image()) << "guide" << n + 1 << ".jpg";
        EXPECT_EQ(picture->image()->size(), (platform::Size{1024, 768}));
        // The finish button lies inside the second picture, and a touch reaches it only if the
        // picture itself takes touches.
        EXPECT_TRUE(picture->isUserInteractionEnabled());
    }
    auto second = scroll->subviews()[1];
    ASSERT_EQ(second->subviews().size(), 1u);
    auto finish = std::dynamic_pointer_cast<platform::Button>(second->subviews()[0]);
    ASSERT_TRUE(finish);
    const platform::Size full = cv_imageNamed("guide_finish_btn")->size();
    // The button is drawn at half its picture's size, 20 from the right edge and 30 from the
    // bottom. For a 200 x 80 picture on a 1024 x 768 view that gives x = 904, y = 698, 100 wide
    // and 40 high.
    EXPECT_EQ(finish->frame(),
              (platform::Rect{w - 20 - full.width / 2, h - 30 - full.height / 2, full.width / 2, full.height / 2}));
    ASSERT_TRUE(finish->backgroundImageForState(platform::kControlStateNormal));
    EXPECT_EQ(finish->backgroundImageForState(platform::kControlStateNormal)->size(), full);
    ASSERT_TRUE(finish->backgroundImageForState(platform::kControlStateHighlighted));
    EXPECT_NE(finish->backgroundImageForState(platform::kControlStateHighlighted),
              finish->backgroundImageForState(platform::kControlStateNormal));

    writeShot("guide-1");
    // The second page, then the button: the guide fades for 0.3 s and goes.
    scroll->setContentOffset({w, 0});
    writeShot("guide-2");
    driver_->tap(*finish);
    // At 0.25 s the fade is still running, so the view is attached but no longer opaque; the next
    // step brings the clock to 0.35 s, past the end.
    driver_->advance(0.25);
    EXPECT_TRUE(scroll->superview());
    EXPECT_LT(scroll->alpha(), 1.0f);
    driver_->advance(0.1);
    EXPECT_FALSE(scroll->superview());
}

} // namespace
