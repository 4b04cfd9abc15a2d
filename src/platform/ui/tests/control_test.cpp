// Controls through the driver: control events and the 70-pt slop,
// target-action order and repeats, tracking and cancelling, highlighting
// that a subclass refuses, buttons per state and their layout, sliders and
// switches.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/text.h"
#include "platform/ui/button.h"
#include "platform/ui/driver.h"
#include "platform/ui/slider.h"

using namespace platform;

namespace {

// Records the actions it is sent.
class Target : public Object {
    PLATFORM_DECLARE_CLASS(Target)
public:
    std::string name;
    // Borrowed from the test. Several targets may share one log, which is how the order between
    // them becomes visible.
    std::vector<std::string> *log = nullptr;
    // Optional, and run by act alone, after the entry is written. A test uses it to change things
    // in the middle of an action.
    std::function<void()> onAction;
    void act(const Value &sender) {
        // A sender that is not a control adds " without sender" to the entry, so a bare name in
        // the log also proves that the control passed itself.
        auto c = sender.objectAs<Control>();
        log->push_back(name + (c ? "" : " without sender"));
        if (onAction) onAction();
    }
    void down(const Value &) { log->push_back(name + " down"); }
    void up(const Value &) { log->push_back(name + " up"); }
    void outside(const Value &) { log->push_back(name + " outside"); }
    void cancel(const Value &) { log->push_back(name + " cancel"); }
    void enter(const Value &) { log->push_back(name + " enter"); }
    void exit(const Value &) { log->push_back(name + " exit"); }
    void changed(const Value &) { log->push_back(name + " changed"); }
};
// Gives Target its runtime class, with Object as the parent. The selectors are added to that class
// object.
PLATFORM_DEFINE_CLASS(Target, Object)

void registerTarget() {
    static std::once_flag once;
    // Each test that uses targets calls this first, and call_once keeps the methods from being
    // added again.
    std::call_once(once, [] {
        Class &c = Target::staticClass();
        // The names, with the colon for the sender argument, have to match the Selector strings
        // the tests pass to addTarget.
        c.add("act:", &Target::act);
        c.add("down:", &Target::down);
        c.add("up:", &Target::up);
        c.add("outside:", &Target::outside);
        c.add("cancel:", &Target::cancel);
        c.add("enter:", &Target::enter);
        c.add("exit:", &Target::exit);
        c.add("changed:", &Target::changed);
    });
}

// The caller must keep the returned pointer for as long as the target should act, because a
// control does not hold its targets.
std::shared_ptr<Target> target(std::vector<std::string> &log, const std::string &name) {
    auto t = std::make_shared<Target>();
    t->log = &log;
    t->name = name;
    return t;
}

// Wires the touch events of a control to a target.
void listen(Control &c, const std::shared_ptr<Target> &t) {
    // Each event has an action of its own, so the log tells which event came. Drags that stay on
    // one side of the limit are not wired and add nothing.
    c.addTarget(t, Selector("down:"), kControlEventTouchDown);
    c.addTarget(t, Selector("up:"), kControlEventTouchUpInside);
    c.addTarget(t, Selector("outside:"), kControlEventTouchUpOutside);
    c.addTarget(t, Selector("cancel:"), kControlEventTouchCancel);
    c.addTarget(t, Selector("enter:"), kControlEventTouchDragEnter);
    c.addTarget(t, Selector("exit:"), kControlEventTouchDragExit);
}

// A segment that never shows the highlighted state.
class NeverHighlighted : public Button {
public:
    using Button::Button;
    // Whatever is asked, the base class is told false, so the state never gains the highlighted
    // bit and the button keeps its normal title.
    void setHighlighted(bool) override { Button::setHighlighted(false); }
};

// Tracking calls, in order.
class Tracked : public Control {
public:
    using Control::Control;
    std::vector<std::string> calls;
    // This and the overrides below only add an entry and then hand on to the base class, so
    // tracking works as in a plain control.
    bool beginTrackingWithTouch(Touch &t, Event *e) override {
        calls.push_back("begin");
        return Control::beginTrackingWithTouch(t, e);
    }
    bool continueTrackingWithTouch(Touch &t, Event *e) override {
        calls.push_back("continue");
        return Control::continueTrackingWithTouch(t, e);
    }
    void endTrackingWithTouch(Touch *t, Event *e) override {
        calls.push_back("end");
        Control::endTrackingWithTouch(t, e);
    }
    void cancelTrackingWithEvent(Event *e) override {
        calls.push_back("cancel");
        Control::cancelTrackingWithEvent(e);
    }
};

// The vertical volume slider: thumb at y 15, image views 9 and 8 high.
class VolumeSlider : public Slider {
public:
    using Slider::Slider;
    Rect thumbRectForBounds(const Rect &b, const Rect &track, float v) const override {
        // Only y is replaced. The x from the base class still follows the value, which dragging
        // depends on.
        Rect r = Slider::thumbRectForBounds(b, track, v);
        r.origin.y = 15;
        return r;
    }
    void layoutSubviews() override {
        // The base layout has to come first: run later, it would overwrite the heights set below.
        Slider::layoutSubviews();
        for (const auto &v : subviews()) {
            // Applies to the tracks and the thumb alike. Origin and width are kept, so the place
            // that stands for the value is not lost.
            if (v->isKindOf(ImageView::staticClass())) v->setFrame({v->frame().origin, {v->frame().width(), 9}});
            for (const auto &s : v->subviews()) s->setFrame({s->frame().origin, {s->frame().width(), 8}});
        }
    }
};

// Paints the colour into a context of its own and takes the picture before closing it. The tests
// compare the returned pointers, so two pictures of the same colour still count as different.
ImagePtr solidImage(Size s, const Color &c) {
    beginImageContext(s);
    currentContext()->setFillColor(c);
    currentContext()->fillRect({{0, 0}, s});
    ImagePtr img = imageFromCurrentImageContext();
    endImageContext();
    return img;
}

} // namespace

TEST(Controls, TouchUpInsideWithinSeventyPointsOfTheBounds) {
    registerTarget();
    struct Case {
        const char *name;
        Point release;
        std::vector<std::string> expect;
    };
    // The button spans (100, 100) to (200, 140).
    const Case cases[] = {
        {"inside", {150, 120}, {"b down", "b up"}},
        {"69 pt right", {269, 120}, {"b down", "b up"}},
        {"70 pt below", {150, 209.9f}, {"b down", "b up"}},
        {"71 pt right", {271, 120}, {"b down", "b exit", "b outside"}},
        {"71 pt above", {150, 29}, {"b down", "b exit", "b outside"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case, so no touch or view is left from the one before.
        Driver d;
        std::vector<std::string> log;
        auto button = std::make_shared<Button>(Rect{100, 100, 100, 40});
        d.window()->addSubview(button);
        auto t = target(log, "b");
        listen(*button, t);
        d.touchDown(1, {150, 120});
        EXPECT_TRUE(button->isHighlighted());
        // Lifted at the release point without a move before. Even so, a release beyond the limit
        // reports the exit first and then the lift outside.
        d.touchUp(1, c.release);
        EXPECT_FALSE(button->isHighlighted());
        EXPECT_EQ(log, c.expect);
    }
}

TEST(Controls, DraggingOutAndBackAndCancelling) {
    registerTarget();
    Driver d;
    std::vector<std::string> log;
    auto control = std::make_shared<Tracked>(Rect{100, 100, 100, 40});
    d.window()->addSubview(control);
    auto t = target(log, "c");
    listen(*control, t);
    d.touchDown(1, {150, 120});
    // 200 points past the right edge, far beyond the limit of 70.
    d.touchMove(1, {400, 120});
    EXPECT_FALSE(control->isHighlighted());
    EXPECT_FALSE(control->isTouchInside());
    // The touch is still tracked while it is outside, so coming back counts as an entry and lights
    // the control again.
    d.touchMove(1, {150, 120});
    EXPECT_TRUE(control->isHighlighted());
    d.touchCancel(1);
    EXPECT_FALSE(control->isHighlighted());
    EXPECT_FALSE(control->isTracking());
    EXPECT_EQ(log, (std::vector<std::string>{"c down", "c exit", "c enter", "c cancel"}));
    // One "continue" for each move, the one outside included. A cancelled touch ends with "cancel"
    // and gets no "end".
    EXPECT_EQ(control->calls, (std::vector<std::string>{"begin", "continue", "continue", "cancel"}));

    // A second tap soon after the first is a repeated touch-down.
    log.clear();
    auto repeat = target(log, "r");
    // Wired to the repeat event only, so this target shows which of the two taps counted as
    // repeated.
    control->addTarget(repeat, Selector("down:"), kControlEventTouchDownRepeat);
    d.doubleTap(*control);
    // The second tap sends the ordinary touch-down as well as the repeated one, so "c down"
    // appears twice and "r down" once.
    EXPECT_EQ(log, (std::vector<std::string>{"c down", "c up", "c down", "r down", "c up"}));
}

TEST(Controls, TargetsRunInOrderOnceEach) {
    registerTarget();
    Driver d;
    std::vector<std::string> log;
    auto button = std::make_shared<Button>(Rect{0, 0, 100, 40});
    d.window()->addSubview(button);
    auto a = target(log, "a"), b = target(log, "b"), self = target(log, "self");
    // The control's own target first, then the owners' (one added twice, and
    // once more for another event).
    button->addTarget(self, Selector("act:"), kControlEventTouchUpInside);
    button->addTarget(a, Selector("act:"), kControlEventTouchUpInside);
    button->addTarget(b, Selector("act:"), kControlEventTouchUpInside);
    // The same target, action and event again: it neither runs twice nor moves behind b.
    button->addTarget(a, Selector("act:"), kControlEventTouchUpInside);
    button->addTarget(a, Selector("act:"), kControlEventValueChanged);
    d.tap(*button);
    EXPECT_EQ(log, (std::vector<std::string>{"self", "a", "b"}));
    // Counts distinct targets. That a is wired for two events does not make it two.
    EXPECT_EQ(button->allTargets().size(), 3u);
    // The union of the events that have a target, as one mask.
    EXPECT_EQ(button->allControlEvents(), kControlEventTouchUpInside | kControlEventValueChanged);

    // Synchronous: the actions have run when sendActionsForControlEvents returns.
    log.clear();
    button->sendActionsForControlEvents(kControlEventValueChanged);
    // Of the three, a alone was added for this event.
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));

    // Targets are not held; removal by target and event.
    log.clear();
    // The test held the last reference, so b is gone now. The control must pass over its entry and
    // not call it.
    b.reset();
    // The default Selector here stands for any action: "act:" is removed without being named.
    button->removeTarget(self.get(), Selector(), kControlEventTouchUpInside);
    d.tap(*button);
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}

TEST(Controls, AnActionMayReleaseItsOwnControl) {
    registerTarget();
    Driver d;
    std::vector<std::string> log;
    auto button = std::make_shared<Button>(Rect{0, 0, 100, 40});
    d.window()->addSubview(button);
    auto closer = target(log, "closer"), after = target(log, "after");
    // Watches the button without keeping it alive.
    std::weak_ptr<Button> weak = button;
    closer->onAction = [&] {
        // The page drops its button: the window and the test hold the last references.
        if (auto b = weak.lock()) b->removeFromSuperview();
        button.reset();
    };
    button->addTarget(closer, Selector("act:"), kControlEventTouchUpInside);
    button->addTarget(after, Selector("act:"), kControlEventTouchUpInside);
    // Taps a point and not the button, since the button does not outlive the tap.
    d.tap(Point{50, 20});
    // The second target still runs although the first one let go of the control.
    EXPECT_EQ(log, (std::vector<std::string>{"closer", "after"}));
    // Whatever kept the button alive during the sending has let go of it by the time the tap
    // returns.
    EXPECT_TRUE(weak.expired());
}

TEST(Controls, AnOverriddenSetHighlightedKeepsTheNormalLook) {
    registerTarget();
    Driver d;
    auto plain = std::make_shared<Button>(Rect{0, 0, 100, 40});
    auto segment = std::make_shared<NeverHighlighted>(Rect{200, 0, 100, 40});
    // The two have different static types, so both are cast to make one list.
    for (auto &b : {std::static_pointer_cast<Button>(plain), std::static_pointer_cast<Button>(segment)}) {
        // Different titles for the two states, so the label shows which state was used to choose
        // it.
        b->setTitle("全部", kControlStateNormal);
        b->setTitle("按下", kControlStateHighlighted);
        d.window()->addSubview(b);
    }
    d.touchDown(1, d.centerOf(*plain));
    // A second finger, so that both buttons are held at the same time and differ only in the
    // override.
    d.touchDown(2, d.centerOf(*segment));
    EXPECT_TRUE(plain->isHighlighted());
    EXPECT_EQ(plain->titleLabel()->text(), "按下");
    EXPECT_FALSE(segment->isHighlighted());
    EXPECT_EQ(segment->titleLabel()->text(), "全部");
    d.touchUp(1, d.centerOf(*plain));
    d.touchUp(2, d.centerOf(*segment));
    // Lifting the finger brings the normal title back without another call.
    EXPECT_EQ(plain->titleLabel()->text(), "全部");
}

TEST(Controls, TouchDownComesAtOnceAndAControlInACellKeepsItsTouches) {
    registerTarget();
    Driver d;
    std::vector<std::string> log;
    // A zero-sized title area behind the bar: a plain button on the whole bar
    // reporting touch-down only.
    auto bar = std::make_shared<View>(Rect{0, 0, 1024, 44});
    auto title = std::make_shared<Button>(Rect{300, 0, 424, 44});
    bar->addSubview(title);
    d.window()->addSubview(bar);
    auto titleTarget = target(log, "title");
    title->addTarget(titleTarget, Selector("down:"), kControlEventTouchDown);
    d.touchDown(1, {500, 20});
    // Checked before the finger lifts and without moving the clock, so a delayed touch-down would
    // fail here.
    EXPECT_EQ(log, (std::vector<std::string>{"title down"}));
    d.touchUp(1, {500, 20});

    // A control inside a cell of a grid: the grid never hears of the touch.
    struct Grid : View {
        using View::View;
        // Counts one for the start and one for the end of a touch, so a tap that reaches the grid
        // adds 2.
        int touches = 0;
        void touchesBegan(const TouchSet &, Event *) override { ++touches; }
        void touchesEnded(const TouchSet &, Event *) override { ++touches; }
    };
    auto grid = std::make_shared<Grid>(Rect{0, 100, 600, 400});
    auto cell = std::make_shared<View>(Rect{0, 0, 200, 200});
    auto del = std::make_shared<Button>(Rect{150, 10, 40, 40});
    cell->addSubview(del);
    grid->addSubview(cell);
    d.window()->addSubview(grid);
    log.clear();
    auto t = target(log, "delete");
    del->addTarget(t, Selector("up:"), kControlEventTouchUpInside);
    d.tap(*del);
    EXPECT_EQ(log, (std::vector<std::string>{"delete up"}));
    EXPECT_EQ(grid->touches, 0);
    // The cell's centre, (100, 100) in its own space, is clear of the button. A plain view does
    // not handle the touch, so it goes up to the grid.
    d.tap(*cell);
    EXPECT_EQ(grid->touches, 2);
    // A disabled control passes its touches on.
    del->setEnabled(false);
    d.tap(*del);
    // From 2 to 4: the tap on the disabled button went up through the cell to the grid, and its
    // action did not run.
    EXPECT_EQ(grid->touches, 4);
    EXPECT_EQ(log.size(), 1u);
}

TEST(Buttons, PerStateValuesFallBackToNormal) {
    Driver d;
    auto b = Button::buttonWithType(ButtonType::Custom);
    auto normal = solidImage({10, 10}, Color::redColor()), pressed = solidImage({10, 10}, Color::blueColor());
    b->setTitle("返回", kControlStateNormal);
    b->setTitleColor(Color::blackColor(), kControlStateNormal);
    b->setTitleColor(Color::grayColor(), kControlStateSelected);
    b->setBackgroundImage(normal, kControlStateNormal);
    b->setBackgroundImage(pressed, kControlStateHighlighted);
    // Set for the two states together, so neither of them alone may show this image.
    b->setImage(pressed, kControlStateSelected | kControlStateHighlighted);
    struct Case {
        bool highlighted, selected, enabled;
        const char *title;
        Color color;
        ImagePtr background, image;
    };
    // The fourth row is the telling one. Selected and highlighted together have no colour or
    // background of their own, and both fall straight back to normal: not to the selected grey,
    // nor to the pressed picture.
    const Case cases[] = {
        {false, false, true, "返回", Color::blackColor(), normal, nullptr},
        {true, false, true, "返回", Color::blackColor(), pressed, nullptr},
        {false, true, true, "返回", Color::grayColor(), normal, nullptr},
        {true, true, true, "返回", Color::blackColor(), normal, pressed},
        {false, false, false, "返回", Color::blackColor(), normal, nullptr},
    };
    for (const Case &c : cases) {
        // All three flags are set in each round, so nothing is left from the case before.
        b->setHighlighted(c.highlighted);
        b->setSelected(c.selected);
        b->setEnabled(c.enabled);
        // The state's number names the case in a failure message.
        SCOPED_TRACE(b->state());
        EXPECT_EQ(b->currentTitle(), c.title);
        EXPECT_EQ(b->currentTitleColor(), c.color);
        // The label and the image view have to follow the state as well, not just the values the
        // button reports.
        EXPECT_EQ(b->titleLabel()->textColor(), c.color);
        // Compares pointers: the very picture that was set comes back.
        EXPECT_EQ(b->currentBackgroundImage(), c.background);
        EXPECT_EQ(b->currentImage(), c.image);
        EXPECT_EQ(b->imageView()->image(), c.image);
    }
    EXPECT_EQ(b->titleForState(kControlStateDisabled), "返回");
    b->setTitle(std::nullopt, kControlStateNormal);
    // Taking the normal title away leaves an empty string and not a missing value.
    EXPECT_EQ(b->currentTitle(), "");
    // A button with nothing set has a white title.
    EXPECT_EQ(Button().titleColorForState(kControlStateNormal), Color::whiteColor());
    EXPECT_EQ(b->objClass().name(), "UIButton");
}

TEST(Buttons, TheImageThenTheTitleCentredAndShiftedByTheirInsets) {
    // Makes text sizes predictable: four letters of half an em at 15 points are 30 wide, and a
    // line of 1.25 em is 18.75, which becomes 19.
    useFixedAdvanceMetrics(0.5f, 1.25f);
    Driver d;
    auto b = std::make_shared<Button>(Rect{0, 0, 100, 44});
    b->setImage(solidImage({28, 28}, Color::redColor()), kControlStateNormal);
    b->setTitle("abcd", kControlStateNormal); // 30 x 19 in the 15-pt font
    b->layoutIfNeeded();
    // Image and title together are 28 + 30 = 58 wide, so the pair starts at (100 - 58) / 2 = 21
    // and the title at 21 + 28 = 49. Each is centred vertically by its own height: 8 for the
    // image, 12.5 for the title.
    EXPECT_EQ(b->imageView()->frame(), (Rect{21, 8, 28, 28}));
    EXPECT_EQ(b->titleLabel()->frame(), (Rect{49, 12.5f, 30, 19}));
    // Each one's insets move the space it is centred in.
    b->setImageEdgeInsets({8, 8, 8, 42});
    // Opposite signs move the space without changing its width, so the title shifts by exactly 6,
    // from 49 to 43.
    b->setTitleEdgeInsets({0, -6, 0, 6});
    b->layoutIfNeeded();
    EXPECT_EQ(b->imageView()->frame(), (Rect{4, 8, 28, 28}));
    EXPECT_EQ(b->titleLabel()->frame(), (Rect{43, 12.5f, 30, 19}));
    // Content insets shrink the content rectangle; the title is cut to what is left.
    b->setImageEdgeInsets({});
    b->setTitleEdgeInsets({});
    b->setContentEdgeInsets({0, 50, 0, 0});
    b->layoutIfNeeded();
    EXPECT_EQ(b->imageView()->frame(), (Rect{50, 8, 28, 28}));
    // The content is 50 wide and the image takes 28, so 22 of the title's 30 are left.
    EXPECT_EQ(b->titleLabel()->frame(), (Rect{78, 12.5f, 22, 19}));
    b->sizeToFit();
    // 50 of inset, 28 of image and the whole title of 30 make 108. The height is that of the
    // image, the taller of the two.
    EXPECT_EQ(b->bounds().size, (Size{108, 28}));
    // The picture: the image's red at its place.
    b->setContentEdgeInsets({});
    // sizeToFit changed the size. Back at 100 x 44 the image covers x 21 to 49 and y 8 to 36, so
    // the probe is inside it.
    b->setFrame({0, 0, 100, 44});
    d.window()->addSubview(b);
    EXPECT_EQ(Driver::pixelAt(*d.snapshot(*b), {30, 20}).r, 255);
    // The metrics are shared by the whole process. Left fixed, they would change the text sizes in
    // the tests that run after this one.
    useTypefaceMetrics();
}

TEST(Sliders, ValueThumbAndTracks) {
    registerTarget();
    Driver d;
    std::vector<std::string> log;
    auto s = std::make_shared<Slider>(Rect{100, 100, 204, 23});
    d.window()->addSubview(s);
    auto t = target(log, "s");
    s->addTarget(t, Selector("changed:"), kControlEventValueChanged);
    // The range is 0 to 1 until it is set, and values beyond either end are cut to it.
    s->setValue(2);
    EXPECT_EQ(s->value(), 1);
    s->setValue(-1);
    EXPECT_EQ(s->value(), 0);
    // The maximum has to be raised first, or the 5 would be cut to 1.
    s->setMaximumValue(10);
    s->setValue(5);
    s->layoutIfNeeded();
    // Three image views: the filled track, the rest, the thumb (23 wide).
    ASSERT_EQ(s->subviews().size(), 3u);
    for (const auto &v : s->subviews()) EXPECT_TRUE(v->isMemberOf(ImageView::staticClass()));
    const Rect thumb = s->subviews()[2]->frame();
    // The track is 2 points in from each side, 200 long. The 23-wide thumb can travel 177 of it,
    // so at half the range it starts at 2 + 88.5.
    EXPECT_EQ(thumb, (Rect{2 + 0.5f * (200 - 23), 0, 23, 23}));
    // The two tracks meet under the middle of the thumb.
    EXPECT_EQ(s->subviews()[0]->frame().maxX(), thumb.midX());
    EXPECT_EQ(s->subviews()[1]->frame().minX(), thumb.midX());
    EXPECT_TRUE(log.empty()); // setting the value sends nothing

    // Dragging the thumb by 88.5 pt moves half the range: a change per move.
    const Point grab = d.centerOf(*s->subviews()[2]);
    // 88.5 is half the travel of 177, which takes the value from 5 to 10. The four steps of the
    // drag give the four entries.
    d.drag(grab, {grab.x + 88.5f, grab.y}, 0.2, 4);
    EXPECT_NEAR(s->value(), 10, 1e-4);
    EXPECT_EQ(log, (std::vector<std::string>(4, "s changed")));
    // Not continuous: one change at the lift.
    log.clear();
    s->setContinuous(false);
    // Ends at the slider's left edge, beyond where the thumb can go, so the value stops at 0.
    d.drag(d.centerOf(*s->subviews()[2]), {100, 111}, 0.2, 4);
    EXPECT_EQ(s->value(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"s changed"}));
    // A touch beside the thumb moves nothing.
    log.clear();
    // At value 0 the thumb covers window x 102 to 125. This touch is on the slider but far from
    // the thumb.
    d.drag({300, 111}, {250, 111}, 0.2, 4);
    EXPECT_EQ(s->value(), 0);
    EXPECT_TRUE(log.empty());
}

TEST(Sliders, ImagesPerStateAndAnUprightSubclass) {
    Driver d;
    auto s = std::make_shared<VolumeSlider>(Rect{100, 300, 200, 30});
    // Three quarters of a turn in radians. The slider turns about its centre, (200, 315), and then
    // covers y 215 to 415.
    s->setTransform(AffineTransform::rotation(4.712389f));
    auto normal = solidImage({20, 20}, Color::redColor()), hover = solidImage({20, 20}, Color::blueColor());
    auto track = solidImage({12, 12}, Color::greenColor())->stretchableImage(6, 6);
    s->setThumbImage(normal, kControlStateNormal);
    s->setThumbImage(hover, kControlStateHighlighted);
    s->setMinimumTrackImage(track, kControlStateNormal);
    s->setMaximumTrackImage(track, kControlStateNormal);
    d.window()->addSubview(s);
    // Lets the pending layout run before the frames are read.
    d.runUntilIdle();
    // The subclass's layout runs after the standard one.
    for (const auto &v : s->subviews()) EXPECT_EQ(v->frame().height(), 9);
    EXPECT_EQ(s->subviews()[2]->frame().y(), 15);
    // Turned three quarters, the minimum is at the bottom: dragging the
    // thumb up raises the value, and the thumb shows its pressed image.
    const Point grab = d.centerOf(*s->subviews()[2]);
    // The thumb's centre is 12 points from the end, which puts it near y 403.
    EXPECT_GT(grab.y, 380);
    d.touchDown(1, grab);
    // The thumb is the third of the slider's subviews, after the two tracks.
    auto thumb = std::static_pointer_cast<ImageView>(s->subviews()[2]);
    EXPECT_EQ(thumb->image(), hover);
    d.touchMove(1, {grab.x, grab.y - 90});
    d.touchUp(1, {grab.x, grab.y - 90});
    // The track is 200 - 4 = 196 long and the thumb 20 wide, which leaves a travel of 176. Moving
    // 90 of it gives about 0.51.
    EXPECT_NEAR(s->value(), 90.0f / (196 - 20), 1e-3);
    EXPECT_EQ(thumb->image(), normal);
}

TEST(Switches, ATapTogglesAndTheSizeStays) {
    registerTarget();
    Driver d;
    std::vector<std::string> log;
    auto sw = std::make_shared<Switch>(Rect{10, 10, 200, 100});
    // The size asked for is ignored and the origin is kept.
    EXPECT_EQ(sw->frame(), (Rect{10, 10, 51, 31}));
    d.window()->addSubview(sw);
    auto t = target(log, "sw");
    sw->addTarget(t, Selector("changed:"), kControlEventValueChanged);
    sw->setOn(true);
    // Turning it on from code sends nothing. Only the taps below are reported.
    EXPECT_TRUE(log.empty());
    d.tap(*sw);
    EXPECT_FALSE(sw->isOn());
    d.tap(*sw);
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(log, (std::vector<std::string>{"sw changed", "sw changed"}));
    // Its picture: the on colour inside.
    sw->setOnTintColor(Color::blueColor());
    // The switch is on after two taps, so the on colour shows.
    EXPECT_EQ(Driver::pixelAt(*d.snapshot(*sw), {12, 15}).b, 255);
    // Released far beyond the 70 points around the bounds, so it does not count as a tap.
    d.drag(d.centerOf(*sw), {400, 400}, 0.1, 2); // lifted far away: no toggle
    EXPECT_TRUE(sw->isOn());
}
