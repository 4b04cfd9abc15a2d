// Views: geometry through the layer, the tree, tags, coordinates, layout,
// display invalidation, the window and the screen.
#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "platform/ui/button.h"
#include "platform/ui/ui_models.h"

using namespace platform;

namespace {
void expectRectNear(const Rect &r, const Rect &want, float eps = 1e-3f) {
    EXPECT_NEAR(r.x(), want.x(), eps);
    EXPECT_NEAR(r.y(), want.y(), eps);
    EXPECT_NEAR(r.width(), want.width(), eps);
    EXPECT_NEAR(r.height(), want.height(), eps);
}

// Counts its drawRect and layoutSubviews calls.
class Counting : public View {
public:
    using View::View;
    int draws = 0, layouts = 0;
    void drawRect(const Rect &) override {
        ++draws;
        currentContext()->setFillColor(Color::redColor());
        currentContext()->fillRect(bounds());
    }
    void layoutSubviews() override { ++layouts; }
};

// Records its window moves.
class Mover : public View {
public:
    std::vector<std::string> *log;
    std::string name;
    Mover(std::vector<std::string> *l, std::string n) : log(l), name(std::move(n)) {}
    void willMoveToWindow(Window *w) override { log->push_back(name + (w ? " will+" : " will-")); }
    void didMoveToWindow() override { log->push_back(name + (window() ? " did+" : " did-")); }
};
} // namespace

TEST(ViewGeometry, FrameIsTheBoundingBoxOfTheTransformedView) {
    // The vertical volume slider: 200 x 30, three quarters of a turn.
    auto slider = std::make_shared<View>(Rect{100, 300, 200, 30});
    EXPECT_EQ(slider->center(), (Point{200, 315}));
    slider->setTransform(AffineTransform::rotation(4.712389f));
    expectRectNear(slider->frame(), {185, 215, 30, 200});
    EXPECT_EQ(slider->bounds(), (Rect{0, 0, 200, 30})); // bounds and centre unchanged
    EXPECT_EQ(slider->center(), (Point{200, 315}));

    // A panel opening out of a button: scaled by (0.1, 1) about its centre.
    auto panel = std::make_shared<View>(Rect{0, 0, 300, 40});
    panel->setCenter({500, 60});
    panel->setTransform(AffineTransform::scale(0.1f, 1));
    expectRectNear(panel->frame(), {485, 40, 30, 40});
    panel->setTransform(AffineTransform::translation(-20, 0).scaled(1, 1));
    expectRectNear(panel->frame(), {330, 40, 300, 40});

    // Setting the frame of an untransformed view sets bounds size and centre.
    auto v = std::make_shared<View>();
    v->setFrame({10, 20, 30, 40});
    EXPECT_EQ(v->bounds(), (Rect{0, 0, 30, 40}));
    EXPECT_EQ(v->center(), (Point{25, 40}));
    v->setBounds({5, 5, 30, 40}); // scrolling the content keeps the frame
    EXPECT_EQ(v->frame(), (Rect{10, 20, 30, 40}));
}

TEST(ViewGeometry, ConvertingPointsAcrossTransformedViews) {
    Driver driver;
    auto outer = std::make_shared<View>(Rect{100, 100, 200, 200});
    auto rotated = std::make_shared<View>(Rect{50, 50, 100, 40});
    auto inner = std::make_shared<View>(Rect{10, 5, 20, 10});
    driver.window()->addSubview(outer);
    outer->addSubview(rotated);
    rotated->addSubview(inner);
    rotated->setTransform(AffineTransform::rotation(3.14159265f / 2)); // a quarter turn clockwise on screen
    // rotated's centre is (100, 70) in outer, (200, 170) in the window.
    const Point c = rotated->convertPointTo({50, 20}, nullptr);
    EXPECT_NEAR(c.x, 200, 1e-3);
    EXPECT_NEAR(c.y, 170, 1e-3);
    // Its local +x runs down the screen.
    const Point right = rotated->convertPointTo({60, 20}, nullptr);
    EXPECT_NEAR(right.x, 200, 1e-3);
    EXPECT_NEAR(right.y, 180, 1e-3);
    // inner's origin goes through both views, and back.
    const Point p = inner->convertPointTo({0, 0}, outer.get());
    const Point back = inner->convertPointFrom(p, outer.get());
    EXPECT_NEAR(back.x, 0, 1e-3);
    EXPECT_NEAR(back.y, 0, 1e-3);
    EXPECT_NEAR(p.x, 100 - (5 - 20), 1e-3); // local (10, 5) is 40 left, 15 up of the centre (50, 20)
    EXPECT_NEAR(p.y, 70 + (10 - 50), 1e-3);
    // Rectangles become bounding boxes; frames in the window.
    expectRectNear(driver.frameInWindow(*rotated), {180, 120, 40, 100});
    expectRectNear(outer->convertRectFrom(Rect{0, 0, 10, 10}, nullptr), {-100, -100, 10, 10});
}

TEST(ViewTree, SubviewOperationsTagsAndFreeSublayers) {
    auto root = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>();
    a->setTag(1);
    b->setTag(2);
    c->setTag(2);
    root->addSubview(a);
    auto arrow = std::make_shared<Layer>(); // a free sublayer, added between subviews
    root->layer().addSublayer(arrow);
    root->addSubview(b);
    a->addSubview(c);
    EXPECT_EQ(root->layer().sublayers(), (std::vector<std::shared_ptr<Layer>>{a->layerPtr(), arrow, b->layerPtr()}));
    // Tag search: the receiver, then depth-first (a's subtree before b).
    EXPECT_EQ(root->viewWithTag(2), c);
    EXPECT_EQ(b->viewWithTag(2), b);
    root->setTag(2);
    EXPECT_EQ(root->viewWithTag(2), root);
    EXPECT_EQ(root->viewWithTag(99), nullptr);

    root->bringSubviewToFront(a.get());
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{b, a}));
    EXPECT_EQ(root->layer().sublayers().back(), a->layerPtr());
    root->insertSubview(c, 0); // moves c out of a
    EXPECT_EQ(c->superview(), root);
    EXPECT_TRUE(a->subviews().empty());
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{c, b, a}));
    // Placed below the layer of the view now at that index: the free layer keeps its place.
    EXPECT_EQ(root->layer().sublayers(),
              (std::vector<std::shared_ptr<Layer>>{arrow, c->layerPtr(), b->layerPtr(), a->layerPtr()}));
    root->exchangeSubviews(0, 2);
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{a, b, c}));
    root->insertSubviewBelow(c, b.get());
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{a, c, b}));
    // A view cannot take one of its superviews.
    c->addSubview(root);
    EXPECT_EQ(root->superview(), nullptr);
    b->removeFromSuperview();
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{a, c}));
    EXPECT_EQ(b->layer().superlayer(), nullptr);
    EXPECT_TRUE(c->isDescendantOf(root.get()));
    EXPECT_FALSE(root->isDescendantOf(c.get()));
}

TEST(ViewTree, WindowMovesAreAnnouncedToTheWholeSubtree) {
    Driver driver;
    std::vector<std::string> log;
    auto parent = std::make_shared<Mover>(&log, "p");
    auto child = std::make_shared<Mover>(&log, "c");
    parent->addSubview(child);
    EXPECT_TRUE(log.empty()); // no window yet
    driver.window()->addSubview(parent);
    EXPECT_EQ(log, (std::vector<std::string>{"p will+", "c will+", "p did+", "c did+"}));
    EXPECT_EQ(child->window(), driver.window().get());
    log.clear();
    parent->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string>{"p will-", "c will-", "p did-", "c did-"}));
    EXPECT_EQ(child->window(), nullptr);
}

TEST(ViewLayout, AutoresizingOnSuperviewResize) {
    struct Case {
        unsigned mask;
        Rect after;
    } cases[] = {
        {kAutoresizingNone, {10, 10, 20, 20}},
        {kAutoresizingFlexibleWidth, {10, 10, 120, 20}},
        {kAutoresizingFlexibleLeftMargin, {110, 10, 20, 20}},
        {kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleRightMargin, {22.5f, 10, 20, 20}},
        {kAutoresizingFlexibleHeight | kAutoresizingFlexibleBottomMargin, {10, 10, 20, 20 + 50 * 20 / 90.0f}},
        {kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight, {10, 10, 120, 70}},
    };
    for (const Case &c : cases) {
        auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
        auto child = std::make_shared<View>(Rect{10, 10, 20, 20});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({0, 0, 200, 150});
        // The change is shared in proportion to the flexible parts (left 10,
        // width 20, right 70; top 10, height 20, bottom 70).
        expectRectNear(child->frame(), c.after, 1e-3f);
    }
    auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto child = std::make_shared<View>(Rect{10, 10, 20, 20});
    child->setAutoresizingMask(kAutoresizingFlexibleWidth);
    parent->setAutoresizesSubviews(false);
    parent->addSubview(child);
    parent->setFrame({0, 0, 200, 100});
    EXPECT_EQ(child->frame(), (Rect{10, 10, 20, 20}));
}

TEST(ViewLayout, LayoutRunsWhenAskedAndSizeToFitUsesTheFit) {
    auto v = std::make_shared<Counting>(Rect{0, 0, 50, 50});
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1); // a new view lays out once
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
    v->setNeedsLayout();
    v->setNeedsLayout();
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 2);
    v->setFrame({5, 5, 50, 50}); // a move is no resize
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 2);
    v->setFrame({5, 5, 60, 50});
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 3);

    useFixedAdvanceMetrics(0.5f, 1.25f);
    auto label = std::make_shared<Label>(Rect{7, 8, 10, 10});
    label->setFont(Font::systemFont(20));
    label->setText("abcdef");
    label->sizeToFit();
    EXPECT_EQ(label->frame(), (Rect{7, 8, 60, 25}));
    useTypefaceMetrics();
}

TEST(ViewDisplay, DrawRectRunsOnlyAfterSetNeedsDisplayOrASizeChange) {
    Driver driver;
    auto v = std::make_shared<Counting>(Rect{0, 0, 40, 40});
    driver.window()->addSubview(v);
    EXPECT_EQ(v->draws, 0); // nothing draws until a picture is wanted
    driver.snapshot();
    EXPECT_EQ(v->draws, 1);
    driver.snapshot();
    driver.snapshot();
    EXPECT_EQ(v->draws, 1); // the kept picture is reused
    v->setNeedsDisplay();
    driver.snapshot();
    EXPECT_EQ(v->draws, 2);
    v->setCenter({100, 100}); // moving or fading does not redraw
    v->setAlpha(0.5f);
    driver.snapshot();
    EXPECT_EQ(v->draws, 2);
    v->setAlpha(1);
    v->setFrame({0, 0, 60, 40}); // resizing does
    ImagePtr shot = driver.snapshot();
    EXPECT_EQ(v->draws, 3);
    EXPECT_EQ(Driver::pixelAt(*shot, {55, 20}).r, 255); // the new size is painted
    EXPECT_NEAR(Driver::pixelAt(*shot, {55, 20}).g, 0, 1);
}

// Pictures of large views start as untouched zero pages: what a drawing
// leaves unpainted stays transparent, what it paints is kept across frames.
TEST(ViewDisplay, ALargeViewKeepsWhatItPaintsAndShowsThroughWhereItPaintsNothing) {
    class Corner : public View {
    public:
        using View::View;
        int draws = 0;
        void drawRect(const Rect &) override {
            ++draws;
            currentContext()->setFillColor(Color::redColor());
            currentContext()->fillRect({bounds().width() - 20, bounds().height() - 20, 20, 20});
        }
    };
    Driver driver;
    auto under = std::make_shared<View>(Rect{0, 0, 600, 500});
    under->setBackgroundColor(Color::blueColor());
    driver.window()->addSubview(under);
    auto blank = std::make_shared<View>(Rect{0, 0, 600, 500}); // draws nothing of its own
    driver.window()->addSubview(blank);
    auto corner = std::make_shared<Corner>(Rect{50, 50, 400, 300});
    driver.window()->addSubview(corner);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ImagePtr shot = driver.snapshot();
        EXPECT_EQ(corner->draws, 1);
        EXPECT_EQ(Driver::pixelAt(*shot, {440, 340}), (Image::Pixel{255, 0, 0, 255})); // painted
        for (Point p : {Point{60, 60}, Point{300, 200}, Point{420, 60}, Point{520, 450}})
            EXPECT_EQ(Driver::pixelAt(*shot, p), (Image::Pixel{0, 0, 255, 255})) << p.x << "," << p.y;
    }
}

TEST(ViewAppearance, DefaultsAndObservedAlpha) {
    EXPECT_TRUE(View().isUserInteractionEnabled());
    EXPECT_FALSE(Label().isUserInteractionEnabled());
    EXPECT_FALSE(ImageView().isUserInteractionEnabled());
    EXPECT_EQ(View().alpha(), 1);
    EXPECT_FALSE(View().backgroundColor());
    EXPECT_EQ(Label().textAlignment(), TextAlignment::Left);
    EXPECT_EQ(Label().lineBreakMode(), LineBreakMode::TruncateTail);
    EXPECT_EQ(Label().font().pointSize(), 17);

    auto button = std::make_shared<Button>();
    auto watcher = std::make_shared<Object>();
    std::vector<double> seen;
    button->addObserver(watcher, "alpha", [&](const std::string &, const Value &v) { seen.push_back(v.doubleValue()); });
    button->setAlpha(0.25f);
    button->setAlpha(2); // clamped
    EXPECT_EQ(seen, (std::vector<double>{0.25, 1.0}));

    MotionEffect tilt{"center.x", 0, -10, 10};
    button->addMotionEffect(tilt);
    ASSERT_EQ(button->motionEffects().size(), 1u);
    EXPECT_EQ(button->motionEffects()[0].keyPath, "center.x");
}

TEST(ViewClasses, PlatformNamesAndTheRegistry) {
    registerUiClasses();
    struct Case {
        const char *name;
        const Class *cls;
    } cases[] = {{"UIView", &View::staticClass()},         {"UILabel", &Label::staticClass()},
                 {"UIImageView", &ImageView::staticClass()}, {"UIWindow", &Window::staticClass()},
                 {"CALayer", &Layer::staticClass()},         {"UIButton", &Button::staticClass()},
                 {"UIImage", &Image::staticClass()},         {"NSObject", &Object::staticClass()}};
    for (const Case &c : cases) {
        EXPECT_EQ(Class::named(c.name), c.cls) << c.name;
        EXPECT_EQ(c.cls->name(), c.name);
    }
    auto made = Class::named("UILabel")->create();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isMemberOf(Label::staticClass()));
    EXPECT_TRUE(made->isKindOf(View::staticClass()));
    EXPECT_EQ(Class::named("LMNotAClass"), nullptr);     // unknown names give nil
    EXPECT_EQ(Image::staticClass().create(), nullptr);   // pictures come from data
    // An image view keeps the exact class the restyling code looks for.
    EXPECT_TRUE(ImageView().isMemberOf(*Class::named("UIImageView")));
}

TEST(Screens, BoundsByVersionScaleAndExternalScreens) {
    const std::string version = Device::current().systemVersion();
    EXPECT_EQ(version, "7.1");
    struct Case {
        const char *version;
        Rect bounds;
    } cases[] = {{"7.1", {0, 0, 768, 1024}}, {"6.1.3", {0, 0, 768, 1024}}, {"8.0", {0, 0, 1024, 768}}, {"8.1", {0, 0, 1024, 768}}};
    for (const Case &c : cases) {
        Device::current().setSystemVersion(c.version);
        EXPECT_EQ(Screen::mainScreen()->bounds(), c.bounds) << c.version;
        EXPECT_EQ(Screen::mainScreen()->applicationFrame(), c.bounds);
    }
    Device::current().setSystemVersion(version);
    EXPECT_EQ(Screen::mainScreen()->scale(), 1);

    std::vector<std::string> seen;
    const int token = NotificationCenter::defaultCenter().addObserver(
        "", [&](const std::string &name, const Value &v) {
            if (v.objectAs<Screen>()) seen.push_back(name);
        });
    auto tv = Screen::connectExternal({1920, 1080}, 1);
    EXPECT_EQ(Screen::screens().size(), 2u);
    EXPECT_EQ(tv->bounds(), (Rect{0, 0, 1920, 1080}));
    Screen::disconnect(tv);
    EXPECT_EQ(Screen::screens().size(), 1u);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(seen, (std::vector<std::string>{"UIScreenDidConnectNotification", "UIScreenDidDisconnectNotification"}));
}

TEST(Windows, RootControllersViewFirstThenLaterViews) {
    Driver driver;
    auto early = std::make_shared<View>(Rect{0, 0, 10, 10});
    driver.window()->addSubview(early);
    auto root = std::make_shared<ViewController>();
    root->setView(std::make_shared<View>());
    driver.window()->setRootViewController(root);
    auto later = std::make_shared<View>(Rect{0, 0, 10, 10});
    driver.window()->addSubview(later);
    EXPECT_EQ(driver.window()->subviews(), (std::vector<ViewPtr>{root->view(), early, later}));
    EXPECT_EQ(root->view()->frame(), (Rect{0, 0, 1024, 768}));
    EXPECT_TRUE(driver.window()->isKeyWindow());
    auto next = std::make_shared<ViewController>();
    next->setView(std::make_shared<View>());
    driver.window()->setRootViewController(next);
    EXPECT_EQ(driver.window()->subviews().front(), next->view());
    EXPECT_EQ(root->view()->superview(), nullptr);
}

// A key window that goes hands the key back to the window that was key
// before it (still alive), so alerts keep a window to show in.
TEST(Windows, ADepartingKeyWindowHandsTheKeyBack) {
    Driver driver;
    Window *main = driver.window().get();
    ASSERT_TRUE(main->isKeyWindow());
    auto second = std::make_shared<Window>(Rect{0, 0, 100, 100});
    auto third = std::make_shared<Window>(Rect{0, 0, 100, 100});
    second->makeKeyAndVisible();
    third->makeKeyAndVisible();
    EXPECT_TRUE(third->isKeyWindow());
    // A window that was key before and went meanwhile is skipped.
    second.reset();
    third.reset();
    EXPECT_EQ(Window::keyWindow(), main);
    // Making a key window key again keeps one entry for the window below.
    auto other = std::make_shared<Window>(Rect{0, 0, 10, 10});
    other->makeKeyAndVisible();
    other->makeKeyAndVisible();
    other.reset();
    EXPECT_EQ(Window::keyWindow(), main);
    // A window that was never key goes without touching the key.
    auto plain = std::make_shared<Window>(Rect{0, 0, 10, 10});
    plain.reset();
    EXPECT_EQ(Window::keyWindow(), main);
}

TEST(ThreadChecks, AChangeOffTheMainThreadStopsNamingTheCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto v = std::make_shared<View>();
    EXPECT_DEATH(
        {
            std::thread t([&] { v->setFrame({0, 0, 1, 1}); });
            t.join();
        },
        "View::setFrame called off the main thread");
}

TEST(SimpleViews, LabelShrinksToItsMinimumAndSpinnerSizesByStyle) {
    useFixedAdvanceMetrics(0.5f, 1.25f); // 10 points a character at 20 points
    auto label = std::make_shared<Label>(Rect{0, 0, 100, 30});
    label->setFont(Font::systemFont(20));
    label->setText("abcdefghijklmno"); // 150 points at 20
    EXPECT_EQ(label->fittingFont(100).pointSize(), 20); // no shrinking unless asked
    label->setAdjustsFontSizeToFitWidth(true);
    EXPECT_EQ(label->fittingFont(100).pointSize(), 13); // 97.5 points
    label->setMinimumFontSize(16);
    EXPECT_EQ(label->fittingFont(100).pointSize(), 16);
    label->setNumberOfLines(2); // only one-line labels shrink
    EXPECT_EQ(label->fittingFont(100).pointSize(), 20);
    useTypefaceMetrics();

    EXPECT_EQ(ActivityIndicatorView(ActivityIndicatorStyle::WhiteLarge).frame().size, (Size{37, 37}));
    EXPECT_EQ(ActivityIndicatorView(ActivityIndicatorStyle::Gray).frame().size, (Size{20, 20}));
    ActivityIndicatorView spinner(ActivityIndicatorStyle::White);
    EXPECT_TRUE(spinner.isHidden());
    spinner.setHidesWhenStopped(false);
    EXPECT_FALSE(spinner.isHidden());
}
