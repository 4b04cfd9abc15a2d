// The rating view (stars shown for a rating, touches along the row, its
// natural size) and the two check controls (geometry, pictures, the order of
// their own action against an owner's), tapped through the window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "framework/CV/CVFramework.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "widget_snapshots.h"
#include "widgets/CVCheckBox.h"
#include "widgets/CVCheckButton.h"
#include "widgets/CVRatingView.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A picture of w x h in one colour.
ImagePtr ratingPicture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // Four bytes a pixel with no padding between rows: 40 x 40 gives 6400 bytes and a stride of
    // 160. The cast comes first so that the product is worked out in size_t and not in int.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
    return Image::withPremultipliedRGBA(rgba.data(), w, h, static_cast<size_t>(w) * 4, 1);
}

// Counts the calls, not the changes of value: the rating view also tells its delegate when a
// setting leaves the rating as it was, and the tests rely on that.
class RatingRecorder : public Object, public CVRatingViewDelegate {
public:
    int changed = 0, finished = 0;
    void onRatingChanged(CVRatingView &) override { ++changed; }
    void onRatingChangeFinished(CVRatingView &) override { ++finished; }
};

class RatingView : public ::testing::Test {
protected:
    void SetUp() override {
        widget_tests::configureLook();
        // Five stars in a row of 100 make 20 points a star, so a finger at window x 150 lies 50
        // along the row and means 50 / 100 x 5 = 2.5.
        view = std::make_shared<CVRatingView>(Rect{100, 100, 100, 20});
        view->imageOne = ratingPicture(40, 40, 255, 200, 0);
        view->imageHalf = ratingPicture(40, 40, 255, 120, 0);
        view->imageZero = ratingPicture(40, 40, 90, 90, 90);
        view->setNumber(5);
        recorder = std::make_shared<RatingRecorder>();
        view->delegate = recorder;
        driver.window()->addSubview(view);
        driver.runUntilIdle();
    }
    void TearDown() override { CVFramework::getObj()->resetForTesting(); }

    // Each star's picture: 'F' full, 'H' half, 'E' empty.
    std::string stars() const {
        std::string s;
        for (const auto &v : view->subviews()) {
            auto star = std::dynamic_pointer_cast<ImageView>(v);
            // Compares picture objects, not pixels. 'E' stands for whatever is neither the full
            // nor the half picture, so it does not by itself prove that the empty one is set; '?'
            // marks a subview that is no image view.
            s += !star ? '?' : star->image() == view->imageOne ? 'F' : star->image() == view->imageHalf ? 'H' : 'E';
        }
        return s;
    }

    Driver driver;
    std::shared_ptr<CVRatingView> view;
    std::shared_ptr<RatingRecorder> recorder;
};

// The rating's whole part gives the full stars, and a remainder of 0.5 or more adds one half star:
// 3.7 shows three and a half, 3.2 just three, and 4.99 is not rounded up to five.
TEST_F(RatingView, RatingsShowWholeStarsThenAHalfAtOneHalfOrMore) {
    EXPECT_EQ(stars(), "EEEEE");
    struct Case {
        float set;
        float stored;
        const char *shown;
    };
    // One view goes through the rows in order, so a row can depend on the one before: -1 is
    // refused and keeps the 1 set just above it. Beyond the number of stars the rating is cut to
    // 5, and NaN also ends as 5.
    const Case cases[] = {
        {3.7f, 3.7f, "FFFHE"}, {3.2f, 3.2f, "FFFEE"}, {4.99f, 4.99f, "FFFFH"}, {5, 5, "FFFFF"},
        {7, 5, "FFFFF"},       {0, 0, "EEEEE"},       {0.5f, 0.5f, "HEEEE"},  {2.5f, 2.5f, "FFHEE"},
        {std::numeric_limits<float>::quiet_NaN(), 5, "FFFFF"},
        {1, 1, "FEEEE"},       {-1, 1, "FEEEE"}, // negative: nothing changes
    };
    int notices = 0;
    for (const Case &c : cases) {
        view->setRating(c.set);
        EXPECT_EQ(view->rating(), c.stored) << "rating " << c.set;
        EXPECT_EQ(stars(), c.shown) << "rating " << c.set;
        // One notice for each call, also for those that are clamped or refused.
        EXPECT_EQ(recorder->changed, ++notices) << "rating " << c.set;
    }
    view->setRating(3.7f);
    widget_tests::writeSnapshot("rating_3_7", driver.snapshot(*view));

    // New stars start empty; the rating stays as it was.
    view->setNumber(4);
    EXPECT_EQ(stars(), "EEEE");
    EXPECT_EQ(view->rating(), 3.7f);
}

TEST_F(RatingView, TouchesAlongTheRowSetTheRating) {
    // The row is 100 wide at x 100 of the window, five stars.
    struct Case {
        const char *what;
        std::vector<CGFloat> path; // window x of the finger, from down to lift
        float rating;
        const char *shown;
    };
    // In the second path the finger ends 110 along the row, and 110 / 100 x 5 = 5.5 is cut to 5.
    // The last path shows that touching down sets no rating: the finger lands at 10, which would
    // be 0.5, yet the 5 from the row before must remain.
    const Case cases[] = {
        {"tap at 50", {150}, 2.5f, "FFHEE"},
        {"drag beyond the right edge", {190, 210}, 5, "FFFFF"},
        // -0.5 changes nothing (the 5 stays), but the change is still told.
        {"drag left of the view", {110, 90}, 5, "FFFFF"},
    };
    view->canRating = true;
    int finished = 0;
    for (const Case &c : cases) {
        const int changedBefore = recorder->changed;
        driver.touchDown(1, {c.path.front(), 110});
        for (size_t i = 1; i < c.path.size(); ++i) driver.touchMove(1, {c.path[i], 110});
        driver.touchUp(1, {c.path.back(), 110});
        EXPECT_EQ(view->rating(), c.rating) << c.what;
        EXPECT_EQ(stars(), c.shown) << c.what;
        EXPECT_EQ(recorder->finished, ++finished) << c.what;
        // A drag may tell of a change on the move and again on the lift, so the exact number is
        // left open.
        EXPECT_GT(recorder->changed, changedBefore) << c.what;
        driver.advance(1);
    }

    // Rating off: a touch changes nothing, but its end is still told.
    view->canRating = false;
    view->setRating(2);
    // Counted after setRating, so that a notice from that call is not taken for one from the
    // touch. The switch stops fingers, not code: the 2 set here is stored.
    const int changed = recorder->changed;
    driver.touchDown(1, {190, 110});
    driver.touchMove(1, {195, 110});
    driver.touchUp(1, {195, 110});
    EXPECT_EQ(view->rating(), 2);
    EXPECT_EQ(recorder->changed, changed);
    EXPECT_EQ(recorder->finished, finished + 1);
}

TEST_F(RatingView, RowOfNoWidthTakesNoRatingButTellsTheEnd) {
    view->canRating = true;
    view->setRating(3);
    const int changed = recorder->changed;
    TouchSet none;
    // With no width there is nothing to divide the finger's position by, so the rating must stay 3
    // and not become infinite or NaN.
    view->setFrame({100, 100, 0, 20});
    // A touch that began on the row before it lost its width.
    auto touch = std::make_shared<Touch>();
    // Called directly, since a touch sent through the window could not land on a row of no width.
    view->touchesEnded({touch}, nullptr);
    EXPECT_EQ(view->rating(), 3);
    EXPECT_EQ(recorder->changed, changed);
    EXPECT_EQ(recorder->finished, 1);
    view->touchesEnded(none, nullptr);
    EXPECT_EQ(recorder->finished, 2);
}

TEST_F(RatingView, NaturalSizeIsHalfTheArtWithGaps) {
    view->gap = 4;
    view->sizeToFit();
    // Five stars of 40 / 2 = 20 points and four gaps of 4 make 116; the origin stays.
    EXPECT_EQ(view->frame(), (Rect{100, 100, 116, 20}));
    driver.runUntilIdle();
    const CGFloat xs[] = {0, 24, 48, 72, 96};
    ASSERT_EQ(view->subviews().size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(view->subviews()[i]->frame(), (Rect{xs[i], 0, 20, 20})) << "star " << i;
    // Gives full, full, half, empty, empty: the third star spans x 48 to 68 and the fourth 72 to
    // 92, which is where the pixels below are taken.
    view->setRating(2.5f);
    driver.runUntilIdle();
    widget_tests::writeSnapshot("rating_row", driver.snapshot(*view));
    // Pixels: a full star at x 10, the half star at 58, an empty one at 82.
    auto shot = driver.snapshot(*view);
    EXPECT_EQ(Driver::pixelAt(*shot, {10, 10}), (Image::Pixel{255, 200, 0, 255}));
    EXPECT_EQ(Driver::pixelAt(*shot, {58, 10}), (Image::Pixel{255, 120, 0, 255}));
    EXPECT_EQ(Driver::pixelAt(*shot, {82, 10}), (Image::Pixel{90, 90, 90, 255}));
    // Between two stars the gap shows nothing of them.
    EXPECT_EQ(Driver::pixelAt(*shot, {22, 10}).a, 0);
}

// ---- check controls ----

class OwnerTarget : public Object {
    PLATFORM_DECLARE_CLASS(OwnerTarget)
public:
    std::shared_ptr<CVCheckButton> button;
    std::vector<bool> seen;
    // Notes the button's state at the moment of the call. Were the owner called before the
    // button's own action, the first tap would record false instead of true.
    void onCheck(const Value &) { seen.push_back(button->checked()); }
};
PLATFORM_DEFINE_CLASS(OwnerTarget, platform::Object)

void registerOwnerTarget() {
    // A static local is initialised once in the process, so more than one test can call this
    // without registering the selector and the outlet twice.
    static const bool once = [] {
        OwnerTarget::staticClass().add<OwnerTarget>("onCheck:", &OwnerTarget::onCheck);
        OwnerTarget::staticClass().outlet("button", &OwnerTarget::button);
        return true;
    }();
    (void)once;
}

class CheckControls : public ::testing::Test {
protected:
    void SetUp() override { widget_tests::configureLook(); }
    void TearDown() override { CVFramework::getObj()->resetForTesting(); }
    Driver driver;
};

TEST_F(CheckControls, CheckButtonLaysOutPictureAndLabel) {
    auto button = CVCheckButton::initWithFrame({10, 10, 200, 30});
    // The box is a square of the button's height, 2 points in; the label starts 2 after it, at 2 +
    // 30 + 2 = 34, and takes the remaining 200 - 34 = 166.
    EXPECT_EQ(button->checkboxImageView()->frame(), (Rect{2, 0, 30, 30}));
    EXPECT_EQ(button->titleLabel()->frame(), (Rect{34, 0, 166, 30}));
    EXPECT_EQ(button->titleLabel()->font(), Font("Arial", 14));
    EXPECT_EQ(button->titleLabel()->textAlignment(), TextAlignment::Left);
    EXPECT_EQ(button->titleLabel()->backgroundColor(), Color::clearColor());
    EXPECT_EQ(button->backgroundColor(), Color::clearColor());
    EXPECT_FALSE(button->checked());
    // Unchecked, with the configuration's pictures filled in.
    ASSERT_NE(button->imgUnchecked(), nullptr);
    ASSERT_NE(button->imgChecked(), nullptr);
    EXPECT_NE(button->imgChecked(), button->imgUnchecked());
    EXPECT_EQ(button->checkboxImageView()->image(), button->imgUnchecked());
    button->titleLabel()->setText("下次不再提醒");
    driver.window()->addSubview(button);
    widget_tests::writeSnapshot("check_button", driver.snapshot(*button));
}

// The configured box stands out on a white page, ticked or not (an
// unticked box of the page's own white could not be seen).
TEST_F(CheckControls, CheckButtonsBoxShowsOnAWhitePageTickedOrNot) {
    auto page = std::make_shared<View>(Rect{0, 0, 300, 100});
    page->setBackgroundColor(Color::whiteColor());
    auto button = CVCheckButton::initWithFrame({10, 10, 200, 30});
    page->addSubview(button);
    driver.window()->addSubview(page);
    auto luma = [](const Image::Pixel &p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; };
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked ? "ticked" : "unticked");
        button->setChecked(ticked);
        const ImagePtr shot = driver.snapshot(*page);
        // The box sits at (2, 0) in a button at (10, 10), so in page coordinates it starts at (12,
        // 10) and the sample falls at (15, 13), near the corner.
        const Rect box = button->checkboxImageView()->convertRectTo(button->checkboxImageView()->bounds(), page.get());
        const Image::Pixel inside = Driver::pixelAt(*shot, {box.minX() + 3, box.minY() + 3});
        EXPECT_GT(255 - luma(inside), 40) << int(inside.r) << "," << int(inside.g) << "," << int(inside.b);
    }
}

TEST_F(CheckControls, CheckButtonTapsFlipBeforeTheOwnerHears) {
    auto button = CVCheckButton::initWithFrame({10, 10, 200, 30});
    driver.window()->addSubview(button);
    auto owner = std::make_shared<OwnerTarget>();
    owner->button = button;
    registerOwnerTarget();
    button->addTarget(owner, Selector("onCheck:"), kControlEventTouchUpInside);

    // The owner's own pictures show only from the next tap on.
    auto mine = ratingPicture(24, 24, 0, 160, 0), mineOff = ratingPicture(24, 24, 160, 0, 0);
    // Kept before the setters run, because they replace the stored pictures without touching the
    // one on show.
    const ImagePtr configuredOff = button->imgUnchecked();
    button->setImgChecked(mine);
    button->setImgUnchecked(mineOff);
    EXPECT_EQ(button->checkboxImageView()->image(), configuredOff);

    driver.tap(*button);
    EXPECT_TRUE(button->checked());
    EXPECT_EQ(button->checkboxImageView()->image(), mine);
    widget_tests::writeSnapshot("check_button_checked", driver.snapshot(*button));
    driver.advance(1);
    driver.tap(*button);
    EXPECT_FALSE(button->checked());
    EXPECT_EQ(button->checkboxImageView()->image(), mineOff);
    // The owner saw each tap's new state.
    EXPECT_EQ(owner->seen, (std::vector<bool>{true, false}));
}

TEST_F(CheckControls, CheckButtonFromALayoutFileFlipsBeforeTheFilesAction) {
    // The login pages connect their handler in the file: the button's own
    // action, added by initWithCoder, still runs first.
    const fs::path dir = fs::temp_directory_path() / ("widgets_check_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the bundle reads it.
    std::ofstream(dir / "CheckPage.layout.json") << R"({ "format": 1,
      "objects": [ { "id": "check", "class": "CVCheckButton", "frame": [20, 20, 160, 24] } ],
      "outlets": [ { "from": "owner", "name": "button", "to": "check" } ],
      "actions": [ { "from": "check", "event": "touchUpInside", "to": "owner", "selector": "onCheck:" } ] })";
    registerOwnerTarget();
    auto owner = std::make_shared<OwnerTarget>();
    std::string error;
    const auto objects = Bundle(dir.string()).loadNibNamed("CheckPage", owner, {}, &error);
    // Removed before the assertions, so a failed one leaves nothing behind; the objects are
    // already loaded.
    fs::remove_all(dir);
    ASSERT_EQ(error, "");
    ASSERT_NE(owner->button, nullptr);
    EXPECT_EQ(owner->button->checkboxImageView()->frame(), (Rect{2, 0, 24, 24}));
    EXPECT_EQ(owner->button->titleLabel()->frame(), (Rect{28, 0, 132, 24}));
    driver.window()->addSubview(owner->button);
    driver.tap(*owner->button);
    EXPECT_EQ(owner->seen, std::vector<bool>{true});
}

TEST_F(CheckControls, CheckButtonTakesItsPicturesAndFirstStateFromTheFile) {
    const fs::path dir = fs::temp_directory_path() / ("widgets_check_file_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The picture names are the bundle's; the file's own pair is reversed
    // from the configuration's, so a picture shown is known to be the file's.
    const struct {
        const char *props;
        bool checked;
        const char *shown;
    } rows[] = {
        {R"({ "imgChecked": "check_normal", "imgUnchecked": "check_down", "checked": true })", true, "check_normal"},
        {R"({ "imgChecked": "check_normal", "imgUnchecked": "check_down" })", false, "check_down"},
        {R"({ "checked": true })", true, nullptr}, // the configuration's checked picture
    };
    for (const auto &r : rows) {
        std::ofstream(dir / "CheckFile.layout.json")
            << R"({ "format": 1, "objects": [ { "id": "check", "class": "CVCheckButton", "frame": [0, 0, 120, 24], "props": )"
            << r.props << R"( } ] })";
        std::string error;
        const auto objects = Bundle(dir.string()).loadNibNamed("CheckFile", nullptr, {}, &error);
        ASSERT_EQ(error, "") << r.props;
        auto button = std::dynamic_pointer_cast<CVCheckButton>(objects.at(0));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->checked(), r.checked) << r.props;
        // The comparison is by picture object, so it counts on Image::named giving the same one
        // for the same name. Without a name in the row the button's own checked picture is
        // expected.
        EXPECT_EQ(button->checkboxImageView()->image(), r.shown ? Image::named(r.shown) : button->imgChecked())
            << r.props;
        driver.window()->addSubview(button);
        driver.tap(*button); // taps still flip it
        EXPECT_EQ(button->checked(), !r.checked) << r.props;
        // Taken out so that the next row's button, which has the same frame, is alone there.
        button->removeFromSuperview();
    }
    // A string where a boolean belongs fails the whole load: no objects come back, and the error
    // names the property.
    std::ofstream(dir / "CheckFile.layout.json")
        << R"({ "format": 1, "objects": [ { "class": "CVCheckButton", "frame": [0, 0, 120, 24], "props": { "checked": "yes" } } ] })";
    std::string error;
    EXPECT_TRUE(Bundle(dir.string()).loadNibNamed("CheckFile", nullptr, {}, &error).empty());
    EXPECT_NE(error.find("checked"), std::string::npos) << error;
    fs::remove_all(dir);
}

TEST_F(CheckControls, CheckBoxShowsTheSetOfItsStateForEveryButtonState) {
    auto box = std::make_shared<CVCheckBox>(Rect{10, 60, 30, 30});
    driver.window()->addSubview(box);
    std::vector<ImagePtr> pics;
    for (int i = 0; i < 6; ++i) pics.push_back(ratingPicture(10, 10, static_cast<uint8_t>(40 * i), 0, 0));
    box->initImages(pics[0], pics[1], pics[2], pics[3], pics[4], pics[5]);
    EXPECT_FALSE(box->isChecked());
    struct Case {
        unsigned state;
        int unchecked, checked;
    };
    // The numbers index pics in the order given to initImages: normal, highlighted and disabled
    // unchecked, then the same three checked, so a state's checked picture is 3 further on.
    const Case cases[] = {{kControlStateNormal, 0, 3}, {kControlStateHighlighted, 1, 4}, {kControlStateDisabled, 2, 5}};
    for (const Case &c : cases) EXPECT_EQ(box->imageForState(c.state), pics[c.unchecked]) << c.state;

    driver.tap(*box);
    EXPECT_TRUE(box->isChecked());
    for (const Case &c : cases) EXPECT_EQ(box->imageForState(c.state), pics[c.checked]) << c.state;
    driver.advance(1);
    driver.tap(*box);
    EXPECT_FALSE(box->isChecked());

    // A disabled box set checked shows its disabled checked picture and stays disabled.
    box->setEnabled(false);
    // Setting the state from code works on a disabled box too; the picture moves to the disabled
    // one of the checked set, index 5.
    box->setIsChecked(true);
    EXPECT_EQ(box->currentImage(), pics[5]);
    // Called directly, the toggle works while the box is disabled, going back to index 2, and must
    // not enable it on the way.
    box->toggleCheckState(Value());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->currentImage(), pics[2]);
    widget_tests::writeSnapshot("check_box", driver.snapshot(*box));

    // A box set checked before its pictures starts with the checked set.
    auto early = std::make_shared<CVCheckBox>(Rect{0, 0, 30, 30});
    // initImages has to look at the state already stored and not assume an unchecked box.
    early->setIsChecked(true);
    early->initImages(pics[0], pics[1], pics[2], pics[3], pics[4], pics[5]);
    EXPECT_EQ(early->imageForState(kControlStateNormal), pics[3]);
}

} // namespace
