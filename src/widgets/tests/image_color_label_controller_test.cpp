// The picture, colour, label and controller helpers: PNGs by name, empty
// pictures, the nine-slice redraw probed pixel by pixel, colours from
// integers, labels sized to their text, and the form-sheet and full-screen
// presentations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/environment.h"
#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "widgets/UIColor+CVUI.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UILabel+CVUI.h"
#include "widgets/UIViewController+CVUI.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using Px = Image::Pixel;
constexpr Px kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255},
    kCyan{0, 255, 255, 255}, kMagenta{255, 0, 255, 255}, kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255},
    kGray{128, 128, 128, 255};

// A picture of w x h pixels at scale, each pixel's colour given by paint(x, y).
ImagePtr picture(int w, int h, const std::function<Px(int, int)> &paint, CGFloat scale = 1) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Px p = paint(x, y);
            uint8_t *o = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
        }
    return Image::withPremultipliedRGBA(rgba.data(), w, h, static_cast<size_t>(w) * 4, scale);
}

// ---- pictures ----

class PictureBundle : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("widgets_pictures_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        old = Bundle::main().bundlePath();
        Bundle::main().setBundlePath(dir.string());
        Image::clearNamedCache();
    }
    void TearDown() override {
        Image::clearNamedCache();
        Bundle::main().setBundlePath(old);
        fs::remove_all(dir);
    }
    void write(const std::string &name, int w, int h) {
        const Bytes png = picture(w, h, [](int, int) { return kRed; })->pngRepresentation();
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(png.data()),
                                                          static_cast<std::streamsize>(png.size()));
    }
    fs::path dir;
    std::string old;
};

TEST_F(PictureBundle, ImageNamedReadsThePngFileUncachedElseTheNamedLookup) {
    write("button.png", 4, 3);
    auto a = cv_imageNamed("button");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size(), (Size{4, 3}));
    EXPECT_NE(cv_imageNamed("button"), a); // read again, not cached
    write("button.png", 6, 5);
    EXPECT_EQ(cv_imageNamed("button")->size(), (Size{6, 5}));

    // No "name.png" file: the platform's cached lookup of the name as given.
    write("plain", 2, 2);
    auto plain = cv_imageNamed("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(cv_imageNamed("plain"), plain);
    auto withExtension = cv_imageNamed("button.png");
    ASSERT_NE(withExtension, nullptr);
    EXPECT_EQ(cv_imageNamed("button.png"), withExtension);
    EXPECT_EQ(cv_imageNamed("nowhere"), nullptr);
}

TEST(PictureHelpers, EmptyImageIsTransparentOfTheSize) {
    auto empty = cv_createEmptyImageOfSize({7, 5});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size(), (Size{7, 5}));
    EXPECT_EQ(empty->scale(), 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(empty->pixelAt(x, y).a, 0);
}

// A 30 x 30 picture in nine 10 x 10 parts: corners red, green, blue, yellow
// (top-left, top-right, bottom-left, bottom-right); edges cyan (top),
// magenta (left), white (right), black (bottom); centre grey.
Px ninePart(int x, int y) {
    const int col = x / 10, row = y / 10;
    static const Px parts[3][3] = {{kRed, kCyan, kGreen}, {kMagenta, kGray, kWhite}, {kBlue, kBlack, kYellow}};
    return parts[row][col];
}

TEST(PictureHelpers, NineSliceKeepsCornersAndStretchesEdgesAndCentre) {
    auto source = picture(30, 30, ninePart);
    auto out = cv_stretchToImageWithCapInsets(source, {10, 10, 10, 10}, {100, 60});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->size(), (Size{100, 60}));
    struct Probe {
        int x, y;
        Px colour;
    };
    const Probe probes[] = {
        {1, 1, kRed},     {8, 8, kRed},       {91, 1, kGreen},  {98, 8, kGreen},    {1, 51, kBlue},
        {98, 58, kYellow}, {11, 1, kCyan},    {88, 8, kCyan},   {1, 11, kMagenta},  {8, 48, kMagenta},
        {98, 30, kWhite}, {50, 58, kBlack},   {11, 11, kGray},  {50, 30, kGray},    {88, 48, kGray},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(out->pixelAt(p.x, p.y), p.colour);
    }

    // No insets: only the centre piece, which is the whole picture scaled.
    auto whole = cv_stretchToImageWithCapInsets(source, {0, 0, 0, 0}, {90, 60});
    EXPECT_EQ(whole->pixelAt(5, 5), kRed);
    EXPECT_EQ(whole->pixelAt(45, 30), kGray);
    EXPECT_EQ(whole->pixelAt(85, 55), kYellow);

    // Top and bottom insets only: no corners, no left or right edges; the
    // top and bottom strips are stretched across the whole width.
    auto strips = cv_stretchToImageWithCapInsets(source, {10, 0, 10, 0}, {90, 60});
    EXPECT_EQ(strips->pixelAt(3, 5), kRed);     // the top strip's left end, stretched
    EXPECT_EQ(strips->pixelAt(45, 5), kCyan);
    EXPECT_EQ(strips->pixelAt(3, 30), kMagenta); // the middle band scaled, not a kept left edge
    EXPECT_EQ(strips->pixelAt(45, 30), kGray);
    EXPECT_EQ(strips->pixelAt(87, 55), kYellow);

    EXPECT_EQ(cv_stretchToImageWithCapInsets(nullptr, {1, 1, 1, 1}, {10, 10}), nullptr);
}

TEST(PictureHelpers, NineSliceSourceRectanglesIgnoreThePictureScale) {
    // 60 x 60 pixels at scale 2 (30 x 30 points). Insets of 10 cut 10-pixel
    // pieces: the top-left corner is the red 10 x 10 pixels, not the 20 x 20
    // pixels (red and green) that 10 points would cover.
    auto source = picture(60, 60, [](int x, int y) { return x < 10 && y < 10 ? kRed : kGreen; }, 2);
    ASSERT_EQ(source->size(), (Size{30, 30}));
    auto out = cv_stretchToImageWithCapInsets(source, {10, 10, 10, 10}, {40, 40});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(out->pixelAt(x, y), kRed) << x << "," << y;
}

// ---- colours ----

TEST(ColourHelpers, ComponentsFromIntegers) {
    struct Case {
        int value;
        float component;
    };
    // The remainder keeps its sign: -1 gives -1/255, which the colour takes
    // as 0 (a wrapped remainder would give 255/255).
    const Case cases[] = {{0, 0}, {255, 1}, {256, 0}, {511, 1}, {128, 128 / 255.0f}, {-1, 0}, {-257, 0}, {-255, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const Color colour = cv_colorByR(c.value, c.value, c.value, 0.25f);
        EXPECT_FLOAT_EQ(colour.red(), c.component);
        EXPECT_FLOAT_EQ(colour.green(), c.component);
        EXPECT_FLOAT_EQ(colour.blue(), c.component);
        EXPECT_FLOAT_EQ(colour.alpha(), 0.25f);
    }
    EXPECT_EQ(cv_colorByR(255, 0, 128, 1), Color::rgba(1, 0, 128 / 255.0f, 1));

    EXPECT_EQ(colorWithRGB(0x336699), Color::rgba(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1));
    EXPECT_EQ(colorWithRGB(0xFF336699), colorWithRGB(0x336699)); // bits 24-31 ignored
    EXPECT_EQ(colorWithRGBA(0x33669980), Color::rgba(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0x80 / 255.0f));
}

// ---- labels ----

TEST(LabelHelpers, WidthAndSizeFollowTheMeasuredText) {
    useFixedAdvanceMetrics(0.5f, 1.25f); // 10 per character and 25 per line at 20 points
    Label label(Rect{5, 6, 300, 33});
    label.setFont(Font::systemFont(20));
    label.setText("aaaa bbbbbb");

    cv_adjustsWidthToFitText(label); // one unwrapped line
    EXPECT_EQ(label.frame(), (Rect{5, 6, 110, 33}));
    cv_adjustsWidthToFitText(label, 80); // wraps: the widest line, never above the maximum
    EXPECT_EQ(label.frame(), (Rect{5, 6, 60, 33}));
    cv_adjustsSizeToFitText(label, 80);
    EXPECT_EQ(label.frame(), (Rect{5, 6, 60, 50}));

    label.setText("");
    cv_adjustsSizeToFitText(label, 80);
    EXPECT_EQ(label.frame(), (Rect{5, 6, 0, 0}));
    label.setFrame({5, 6, 40, 33});
    cv_adjustsWidthToFitText(label);
    EXPECT_EQ(label.frame(), (Rect{5, 6, 0, 33}));
    useTypefaceMetrics();
}

// ---- controllers ----

class Presentations : public ::testing::Test {
protected:
    void SetUp() override {
        version = Device::current().systemVersion();
        root = std::make_shared<ViewController>();
        driver.window()->setRootViewController(root);
        root->view()->setBackgroundColor(Color::redColor());
    }
    void TearDown() override { Device::current().setSystemVersion(version); }
    // A page whose view is w x h.
    static std::shared_ptr<ViewController> page(CGFloat w, CGFloat h) {
        auto vc = std::make_shared<ViewController>();
        vc->setView(std::make_shared<View>(Rect{0, 0, w, h}));
        vc->view()->setBackgroundColor(Color::blueColor());
        return vc;
    }
    Driver driver;
    std::shared_ptr<ViewController> root;
    std::string version;
};

TEST_F(Presentations, FormSheetOfThePageSizeCentredWholeAndUndimmed) {
    Device::current().setSystemVersion("7.1");
    auto sheet = page(540, 620);
    cv_presentModalViewControllerWithFormSheet(root, sheet, false);
    EXPECT_EQ(root->presentedViewController(), sheet);
    EXPECT_EQ(sheet->modalPresentationStyle(), ModalPresentationFormSheet);
    EXPECT_EQ(sheet->modalTransitionStyle(), ModalTransitionCoverVertical);
    auto container = sheet->view()->superview();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->frame(), (Rect{242, 74, 540, 620})); // centred on the 1024 x 768 page
    EXPECT_EQ(container->backgroundColor(), Color::clearColor());

    // The page behind shows at full strength next to the sheet, the sheet in its place.
    driver.runUntilIdle();
    const ImagePtr shot = driver.snapshot();
    EXPECT_EQ(Driver::pixelAt(*shot, {100, 384}), kRed);
    EXPECT_EQ(Driver::pixelAt(*shot, {1000, 20}), kRed);
    EXPECT_EQ(Driver::pixelAt(*shot, {512, 384}), kBlue);
    EXPECT_EQ(Driver::pixelAt(*shot, {243, 75}), kBlue);
    EXPECT_EQ(Driver::pixelAt(*shot, {241, 75}), kRed);
}

TEST_F(Presentations, ASmallerPageMakesASmallerSheetThatItFills) {
    Device::current().setSystemVersion("7.1");
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        auto sheet = page(440, 220);
        cv_presentModalViewControllerWithFormSheet(root, sheet, animated);
        driver.runUntilIdle();
        driver.advance(1.0);
        auto container = sheet->view()->superview();
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->frame(), (Rect{292, 274, 440, 220}));
        EXPECT_EQ(sheet->view()->frame(), (Rect{0, 0, 440, 220}));
        // Below the sheet the page behind shows, not the rest of a 540 x 620 sheet.
        const ImagePtr shot = driver.snapshot();
        EXPECT_EQ(Driver::pixelAt(*shot, {512, 384}), kBlue);
        EXPECT_EQ(Driver::pixelAt(*shot, {512, 520}), kRed);
        EXPECT_EQ(Driver::pixelAt(*shot, {280, 384}), kRed);
        root->dismissModalViewControllerAnimated(false);
    }
}

TEST_F(Presentations, FormSheetOriginIsCutToWholePointsAndOlderVersionsLoseTheBackdrop) {
    Device::current().setSystemVersion("6.1");
    auto sheet = page(541, 621);
    cv_presentModalViewControllerWithFormSheet(root, sheet, false);
    auto container = sheet->view()->superview();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->frame(), (Rect{241, 73, 541, 621})); // 241.5, 73.5 cut toward zero
    ASSERT_EQ(container->subviews().size(), 1u);             // only the page: the backdrop went
    EXPECT_EQ(container->subviews()[0], sheet->view());
    EXPECT_EQ(driver.window()->subviews()[1]->backgroundColor(), Color::white(1, 0));
}

TEST_F(Presentations, FormSheetCentresOnTheContainerViewsBounds) {
    struct Case {
        const char *what;
        std::shared_ptr<View> container;
        Rect frame;
    };
    auto offsetBounds = std::make_shared<View>(Rect{100, 100, 600, 400});
    offsetBounds->setBounds({50, 70, 600, 400}); // the bounds origin is left out
    const Case cases[] = {
        {"a view's bounds centre", offsetBounds, {30, -110, 540, 620}},
        {"no container view: the point (0, 0)", nullptr, {-270, -310, 540, 620}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto sheet = page(540, 620);
        cv_presentModalViewControllerWithFormSheet(root, sheet, c.container, false);
        EXPECT_EQ(sheet->view()->superview()->frame(), c.frame);
        root->dismissModalViewControllerAnimated(false);
    }
}

TEST_F(Presentations, FullScreenVisibilityPreloadingAndTheShowingController) {
    auto full = std::make_shared<ViewController>();
    full->setModalPresentationStyle(ModalPresentationFormSheet);
    cv_presentFullScreenModalViewController(root, full, false);
    EXPECT_EQ(full->modalPresentationStyle(), ModalPresentationFullScreen);
    EXPECT_EQ(root->presentedViewController(), full);
    EXPECT_TRUE(cv_isCurrentVisible(*full));
    EXPECT_FALSE(cv_isCurrentVisible(*root)); // covered: its view left the window
    EXPECT_EQ(cv_parentViewController(*full), root);
    EXPECT_EQ(cv_parentViewController(*root), nullptr);
    root->dismissModalViewControllerAnimated(false);
    // A page inside a presented navigation controller: its presenter.
    auto inner = std::make_shared<ViewController>();
    auto nav = NavigationController::create(inner);
    root->presentModalViewController(nav, false);
    EXPECT_EQ(cv_parentViewController(*inner), root);
    root->dismissModalViewControllerAnimated(false);

    // Asking never loads the view; preloading loads it without showing it.
    auto fresh = std::make_shared<ViewController>();
    EXPECT_FALSE(cv_isCurrentVisible(*fresh));
    EXPECT_FALSE(fresh->isViewLoaded());
    cv_preloadView(*fresh);
    EXPECT_TRUE(fresh->isViewLoaded());
    EXPECT_EQ(fresh->view()->window(), nullptr);
    EXPECT_FALSE(cv_isCurrentVisible(*fresh));
}

} // namespace
