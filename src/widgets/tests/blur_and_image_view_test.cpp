// The frosted background view (made from a layout file on new and old
// systems, and in code) and the aspect-fit image view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "platform/ui/toolbar.h"
#include "widget_snapshots.h"
#include "widgets/CVBlurView.h"
#include "widgets/CVImageView.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Puts a red backdrop in the window, so that a snapshot shows plain red wherever the frosted view
// leaves it uncovered. A test sets the system version first and then calls loadBlurView, as the
// background it expects depends on that version.
class BlurView : public ::testing::Test {
protected:
    void SetUp() override {
        widget_tests::configureLook();
        // The device object is shared beyond this test, so the version found here is kept for
        // TearDown to put back.
        version = Device::current().systemVersion();
        backdrop->setBackgroundColor(Color::redColor());
        driver.window()->addSubview(backdrop);
    }
    void TearDown() override { Device::current().setSystemVersion(version); }

    // A frosted view 200 x 100 holding a 20 x 20 blue square at (10, 10),
    // loaded from a layout file.
    std::shared_ptr<CVBlurView> loadBlurView() {
        const fs::path dir = fs::temp_directory_path() / ("widgets_blur_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the bundle reads it.
        std::ofstream(dir / "BlurPage.layout.json") << R"({ "format": 1,
          "objects": [ { "id": "blur", "class": "CVBlurView", "frame": [50, 50, 200, 100],
                         "props": { "backgroundColor": "#00ff00" },
                         "subviews": [ { "id": "square", "class": "UIView", "frame": [10, 10, 20, 20],
                                         "props": { "backgroundColor": "#0000ff" } } ] } ] })";
        std::string error;
        const auto objects = Bundle(dir.string()).loadNibNamed("BlurPage", std::make_shared<Object>(), {}, &error);
        // Removed before the checks, so a failed load leaves no folder behind either.
        fs::remove_all(dir);
        EXPECT_EQ(error, "");
        // Null comes back when nothing was loaded or the first object is of another class; callers
        // stop on it with ASSERT_NE.
        if (objects.empty()) return nullptr;
        auto blur = std::dynamic_pointer_cast<CVBlurView>(objects[0]);
        if (blur) backdrop->addSubview(blur);
        return blur;
    }

    Driver driver;
    std::string version;
    std::shared_ptr<View> backdrop = std::make_shared<View>(Rect{0, 0, 400, 300});
};

TEST_F(BlurView, FromSevenOnTheToolbarsLayerIsLowestAndDrawsTheFrostedFill) {
    Device::current().setSystemVersion("7.0");
    auto blur = loadBlurView();
    ASSERT_NE(blur, nullptr);
    auto toolbar = std::dynamic_pointer_cast<Toolbar>(blur->backgroundView());
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->frame(), (Rect{0, 0, 200, 100}));
    EXPECT_EQ(toolbar->superview(), nullptr); // only its layer joins
    // One layer is the toolbar's and one the square's. Index 0 is the lowest, so the toolbar draws
    // behind the content.
    ASSERT_EQ(blur->layer().sublayers().size(), 2u);
    EXPECT_EQ(blur->layer().sublayers()[0], toolbar->layerPtr());
    EXPECT_TRUE(toolbar->layer().masksToBounds());
    EXPECT_EQ(toolbar->layer().cornerRadius(), 2.0f);
    EXPECT_EQ(blur->backgroundColor(), Color::clearColor()); // the file's green is gone
    EXPECT_EQ(blur->subviews().size(), 1u);

    auto shot = driver.snapshot(*backdrop, SnapshotState::Model);
    widget_tests::writeSnapshot("blur_view_toolbar", shot);
    // Points are in the backdrop's coordinates. The frosted view starts at (50, 50), so this is
    // its own (100, 70), well away from the square, which covers 60 to 80 on both axes.
    const auto fill = Driver::pixelAt(*shot, {150, 120});
    EXPECT_FALSE(fill.r == 255 && fill.g == 0 && fill.b == 0) << "the toolbar's fill covers the backdrop";
    EXPECT_EQ(fill.g, fill.b); // neither the file's green nor the square's blue
    const auto square = Driver::pixelAt(*shot, {70, 70});
    EXPECT_EQ(square.b, 255); // the content above the background
    EXPECT_EQ(square.r, 0);
    // The view spans 50 to 250 across and 50 to 150 down, which makes this its bottom left pixel.
    // The corner radius of 2 cuts into it, so red from the backdrop shows and the pixel is redder
    // than the fill.
    const auto corner = Driver::pixelAt(*shot, {50, 149}); // clipped by the rounded corner
    EXPECT_GT(corner.r, fill.r);
}

TEST_F(BlurView, BeforeSevenThePictureIsTheBackground) {
    Device::current().setSystemVersion("6.1");
    auto blur = loadBlurView();
    ASSERT_NE(blur, nullptr);
    auto picture = std::dynamic_pointer_cast<ImageView>(blur->backgroundView());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->image(), Image::named("channel_type_background.png"));
    // Needed beside the comparison above, which two null pictures would also pass.
    ASSERT_NE(picture->image(), nullptr);
    EXPECT_EQ(picture->frame(), (Rect{0, 0, 200, 100}));
    // The lowest subview: the file's content stays in front of it.
    ASSERT_EQ(blur->subviews().size(), 2u);
    // Unlike the toolbar, the picture joins as a real subview, hence two subviews here, with the
    // lowest at index 0.
    EXPECT_EQ(blur->subviews()[0], picture);
    EXPECT_EQ(blur->backgroundColor(), Color::clearColor());
    auto shot = driver.snapshot(*backdrop, SnapshotState::Model);
    widget_tests::writeSnapshot("blur_view_picture", shot);
    const auto square = Driver::pixelAt(*shot, {70, 70});
    EXPECT_EQ(square.b, 255);
    EXPECT_EQ(square.r, 0);
    const auto fill = Driver::pixelAt(*shot, {150, 120});
    EXPECT_FALSE(fill.r == 255 && fill.g == 0 && fill.b == 0) << "the picture covers the backdrop";
}

TEST_F(BlurView, MadeInCodeItHasNoBackground) {
    auto blur = std::make_shared<CVBlurView>(Rect{0, 0, 100, 100});
    backdrop->addSubview(blur);
    EXPECT_EQ(blur->backgroundView(), nullptr);
    EXPECT_TRUE(blur->layer().sublayers().empty());
    blur->setBackgroundImageName("anything"); // stored, never drawn
    EXPECT_EQ(blur->backgroundImageName(), "anything");
    EXPECT_EQ(blur->backgroundView(), nullptr);
    // Creation by class name must work too, as layout files name their classes by string.
    EXPECT_NE(std::dynamic_pointer_cast<CVBlurView>(Class::named("CVBlurView")->create()), nullptr);
}

// A picture of w x h pixels.
ImagePtr aspectPicture(int w, int h) {
    // A picture without an area still gets one byte, so the buffer is never empty. The value 255
    // throughout makes the pixels opaque white.
    std::vector<uint8_t> rgba(static_cast<size_t>(std::max(1, w * h * 4)), 255);
    return Image::withPremultipliedRGBA(rgba.data(), w, h, static_cast<size_t>(w * 4));
}

// The expected frames follow from the smaller of the two scales, with the rest split evenly. For
// 800 x 200 the scales are 0.25 and 0.5, so the picture becomes 200 x 50 with (100 - 50) / 2 = 25
// above it. For 100 x 400 they are 2 and 0.25, giving 25 x 100 with 87.5 on the left.
TEST(AspectFitImageView, HalfThePictureFitsTheViewCentred) {
    Driver driver;
    struct Case {
        const char *what;
        int w, h;   // the picture's pixels
        Rect inner; // in the 200 x 100 view
    };
    const Case cases[] = {
        {"the view's aspect fills it", 400, 200, {0, 0, 200, 100}},
        {"a small picture of that aspect is scaled up", 40, 20, {0, 0, 200, 100}},
        {"wide: bands above and below", 800, 200, {0, 25, 200, 50}},
        {"tall: bands left and right", 100, 400, {87.5f, 0, 25, 100}},
        {"square", 300, 300, {50, 0, 100, 100}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The view sits at (10, 10) while the expected frames count from its own corner, so an
        // origin wrongly added to the inner frame would show.
        auto view = std::make_shared<CVImageView>(Rect{10, 10, 200, 100});
        driver.window()->addSubview(view);
        auto picture = aspectPicture(k.w, k.h);
        view->setImage(picture);
        ASSERT_NE(view->imageView(), nullptr);
        EXPECT_EQ(view->imageView()->frame(), k.inner);
        EXPECT_FALSE(view->imageView()->isHidden());
        EXPECT_EQ(view->image(), picture);
        EXPECT_EQ(view->subviews(), (std::vector<ViewPtr>{view->imageView()}));
        // The driver's window is shared by the cases, so each view is taken out before the next
        // one comes.
        view->removeFromSuperview();
    }
}

TEST(AspectFitImageView, TheInnerViewIsMadeOnFirstUseAndLaidOutOnlyBySetImage) {
    Driver driver;
    auto view = std::make_shared<CVImageView>(Rect{0, 0, 200, 100});
    EXPECT_EQ(view->image(), nullptr);
    // Has to come before the first imageView() call, which adds the inner view. Reading image()
    // above must not have made it.
    EXPECT_TRUE(view->subviews().empty());
    const auto inner = view->imageView();
    EXPECT_EQ(view->imageView(), inner);
    EXPECT_EQ(inner->backgroundColor(), Color::clearColor());
    EXPECT_EQ(view->subviews(), (std::vector<ViewPtr>{inner}));

    view->setImage(aspectPicture(800, 200));
    view->setFrame({0, 0, 100, 400}); // a new size does not lay it out again
    EXPECT_EQ(inner->frame(), (Rect{0, 25, 200, 50}));
    view->setImage(aspectPicture(800, 200));
    // The new size counts now: the scale is the smaller of 100 / 800 and 400 / 200, that is 0.125.
    // The picture becomes 100 x 25, with (400 - 25) / 2 = 187.5 above it.
    EXPECT_EQ(inner->frame(), (Rect{0, 187.5f, 100, 25}));
}

TEST(AspectFitImageView, NoPictureOrOneWithoutAnAreaHidesTheInnerView) {
    Driver driver;
    auto view = std::make_shared<CVImageView>(Rect{0, 0, 200, 100});
    view->setImage(aspectPicture(400, 200));
    // The frame of a good picture, here the whole 200 x 100, serves as the mark that the unusable
    // pictures below must leave untouched.
    const Rect laidOut = view->imageView()->frame();
    // Covers no picture at all, then a zero in both sides, in the height alone and in the width
    // alone, since each side could be a divisor.
    for (const auto &picture : {ImagePtr(), aspectPicture(0, 0), aspectPicture(100, 0), aspectPicture(0, 100)}) {
        view->setImage(picture);
        EXPECT_TRUE(view->imageView()->isHidden());
        EXPECT_EQ(view->image(), picture);
        EXPECT_EQ(view->imageView()->frame(), laidOut); // no division by zero reached the frame
    }
    // Hiding must not stick: the next picture with an area shows the inner view again and gives it
    // a new frame.
    view->setImage(aspectPicture(100, 400));
    EXPECT_FALSE(view->imageView()->isHidden());
    EXPECT_EQ(view->imageView()->frame(), (Rect{87.5f, 0, 25, 100}));

    // A view without an area shows the picture at no size.
    auto flat = std::make_shared<CVImageView>(Rect{0, 0, 0, 0});
    // Here the view's sides are zero and the picture's are not, so the scale is 0. Only the size
    // is checked, not the position.
    flat->setImage(aspectPicture(400, 200));
    EXPECT_EQ(flat->imageView()->frame().size, (Size{0, 0}));
}

} // namespace
