// Animations on the driver's virtual clock: view animations (model values at
// once, completions and their order, delays, begin-from-current-state, the
// old begin/commit form), layer animations (fill modes, removal, groups,
// timing functions, key-frame paths, delegates), transitions, transactions,
// and presentation values probed on snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/driver.h"

using namespace platform;

namespace {

// Single precision, so angles built from it carry a rounding error and the checks on matrices and
// angles mostly use a tolerance.
constexpr float kPi = 3.14159265f;

// Records what its animations and view animations tell it.
class AnimationListener : public Object, public AnimationDelegate {
    PLATFORM_DECLARE_CLASS(AnimationListener)
public:
    // One entry for each call, in order of arrival. Tests compare the whole vector, so a missing,
    // doubled or reordered call fails them.
    std::vector<std::string> log;
    // The id is a plain key-value pair the test puts on the animation with setValue("id", ...),
    // not the key given to addAnimation. A test that reads this log has to set both the delegate
    // and the id.
    void animationDidStart(Animation &a) override { log.push_back("start " + a.valueForKey("id").stringValue()); }
    void animationDidStop(Animation &a, bool finished) override {
        log.push_back("stop " + a.valueForKey("id").stringValue() + (finished ? " YES" : " NO"));
    }
    // Serves two selectors with different argument counts. Several arguments come as an array and
    // a single one may come bare, so a bare value is wrapped in a one-element array and the same
    // loop handles both.
    void stopped(const Value &args) {
        std::string s = "did-stop";
        // Strings are written as they are, booleans as YES or NO, and anything else by its
        // description, which is how a null context becomes "(null)" in the expected logs.
        for (const Value &v : args.isArray() ? args.arrayValue() : Array{args})
            s += " " + (v.isString() ? v.stringValue() : v.isBool() ? (v.boolValue() ? "YES" : "NO") : v.description());
        log.push_back(s);
    }
    void refreshed() { log.push_back("refreshed"); }
};
// The class is registered as "Listener", not under its C++ name.
PLATFORM_DEFINE_CLASS_NAMED(AnimationListener, "Listener", Object)

void registerListener() {
    // The class object is shared by the whole process while several tests call this function, so
    // the selectors are added only on the first call.
    static std::once_flag once;
    std::call_once(once, [] {
        Class &c = AnimationListener::staticClass();
        // The first two selectors are only declared by name, since the class answers these events
        // through its virtual overrides. The ones added below are bound to a method, because the
        // view animation code finds them by selector.
        c.declare("animationDidStart:");
        c.declare("animationDidStop:finished:");
        c.add("animationDidStop:finished:context:", &AnimationListener::stopped);
        c.add("animationDidStop:", &AnimationListener::stopped);
        c.add("setRefreshOnLeftYes", &AnimationListener::refreshed);
    });
}

// The box goes straight into the window, on top of what was added before. Most picture tests rely
// on its full red against the window's black.
std::shared_ptr<View> redBox(Driver &d, Rect frame) {
    auto v = std::make_shared<View>(frame);
    v->setBackgroundColor(Color::redColor());
    d.window()->addSubview(v);
    return v;
}

// Gives the state as of the driver's current virtual time, so the tests fetch it again after each
// advance.
const LayerState &shown(const View &v) { return v.layer().presentationState(); }

// Red pixels in column x between y0 and y1 of a snapshot.
int redInColumn(const Image &img, float x, int y0, int y1) {
    // Counts rows from y0 up to but not including y1. The thresholds take clearly red pixels only:
    // a half-covered edge pixel with red at 128 is not counted.
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        const auto p = Driver::pixelAt(img, {x, static_cast<float>(y)});
        if (p.r > 128 && p.g < 64) ++n;
    }
    return n;
}

} // namespace

// ---- view animations ---------------------------------------------------------------

TEST(ViewAnimation, ModelChangesAtOnceAndThePresentationFollowsTheCurve) {
    // The change runs inside the animation block. The reader picks one number out of a layer state
    // and is used on both the model and the presentation, so one loop can check both against the
    // same from and to.
    struct Case {
        const char *name;
        std::function<void(View &)> change;
        std::function<double(const LayerState &)> read;
        double from, to;
    };
    // The from values follow from the box {100, 100, 100, 50}, whose centre is (150, 125). Moving
    // its frame to x 300, for example, takes the centre from 150 to 350, so the half-way check
    // expects 250.
    const Case cases[] = {
        {"alpha", [](View &v) { v.setAlpha(0.2f); }, [](const LayerState &s) { return s.opacity; }, 1, 0.2},
        {"frame", [](View &v) { v.setFrame({300, 100, 100, 50}); }, [](const LayerState &s) { return s.position.x; }, 150, 350},
        {"frame size", [](View &v) { v.setFrame({100, 100, 300, 50}); }, [](const LayerState &s) { return s.bounds.width(); }, 100, 300},
        {"center", [](View &v) { v.setCenter({150, 325}); }, [](const LayerState &s) { return s.position.y; }, 125, 325},
        {"bounds", [](View &v) { v.setBounds({0, 40, 100, 50}); }, [](const LayerState &s) { return s.bounds.y(); }, 0, 40},
        {"transform", [](View &v) { v.setTransform(AffineTransform::scale(3, 1)); },
         [](const LayerState &s) { return s.transform.m11; }, 1, 3},
        {"background", [](View &v) { v.setBackgroundColor(Color::blueColor()); },
         [](const LayerState &s) { return s.backgroundColor->blue(); }, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case, so no clock time, view or pending completion carries over
        // from the one before.
        Driver d;
        auto v = redBox(d, {100, 100, 100, 50});
        bool finished = false;
        int completions = 0;
        View::animateWithDuration(1, 0, kViewAnimationOptionCurveLinear, [&] { c.change(*v); }, [&](bool f) {
            finished = f;
            ++completions;
        });
        EXPECT_NEAR(c.read(v->layer().modelState()), c.to, 1e-4);
        EXPECT_NEAR(c.read(shown(*v)), c.from, 1e-4);
        d.advance(0.5);
        EXPECT_NEAR(c.read(shown(*v)), (c.from + c.to) / 2, 1e-3);
        // Brings the clock to 0.999 s, just short of the end. The next 0.001 s lands on the full
        // second, which pins the completion to the end of the duration and not to some earlier
        // frame.
        d.advance(0.499);
        EXPECT_EQ(completions, 0);
        d.advance(0.001);
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(finished);
        // The animation is gone by now, so the presentation falls back to the model, which has
        // held the end value since the block ran.
        EXPECT_NEAR(c.read(shown(*v)), c.to, 1e-4);
        EXPECT_FALSE(v->layer().hasAnimations());
    }
}

TEST(ViewAnimation, ASupersededAnimationCompletesUnfinishedAtTheNextTurn) {
    Driver d;
    auto v = redBox(d, {0, 0, 50, 50});
    std::vector<std::string> log;
    View::animateWithDuration(1, [&] { v->setAlpha(0); }, [&](bool f) { log.push_back(f ? "out YES" : "out NO"); });
    d.advance(0.5);
    // A new fade of the same property: its block runs, and the earlier
    // completion only comes at the next turn of the run loop.
    View::animateWithDuration(0.5, [&] {
        v->setAlpha(1);
        log.push_back("in block");
    }, [&](bool f) { log.push_back(f ? "in YES" : "in NO"); });
    // The second call has returned, but the loop has not turned: the first completion is waiting
    // and must not run from inside the call that superseded it.
    EXPECT_EQ(log, (std::vector<std::string>{"in block"}));
    d.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"in block", "out NO"}));
    // Running until idle took no virtual time, so the second fade still needs its full 0.5 s from
    // here: nothing at 0.499 s, then its completion one millisecond later.
    d.advance(0.499);
    EXPECT_EQ(log.size(), 2u);
    d.advance(0.001);
    EXPECT_EQ(log, (std::vector<std::string>{"in block", "out NO", "in YES"}));

    // Another property of the same view, or the same property of another
    // view, supersedes nothing.
    auto w = redBox(d, {60, 0, 50, 50});
    log.clear();
    View::animateWithDuration(0.3, [&] { v->setAlpha(0.5f); }, [&](bool f) { log.push_back(f ? "a YES" : "a NO"); });
    View::animateWithDuration(0.3, [&] { v->setCenter({10, 10}); }, [&](bool f) { log.push_back(f ? "b YES" : "b NO"); });
    View::animateWithDuration(0.3, [&] { w->setAlpha(0.5f); }, [&](bool f) { log.push_back(f ? "c YES" : "c NO"); });
    // All three end at the same instant, and their completions come in the order in which the
    // animations were begun.
    d.advance(0.3);
    EXPECT_EQ(log, (std::vector<std::string>{"a YES", "b YES", "c YES"}));
}

TEST(ViewAnimation, BeginFromCurrentStateStartsWhereThePictureIs) {
    for (bool fromCurrent : {false, true}) {
        SCOPED_TRACE(fromCurrent);
        Driver d;
        auto v = redBox(d, {0, 0, 100, 100});
        View::animateWithDuration(1, 0, kViewAnimationOptionCurveLinear, [&] { v->setCenter({250, 50}); }, nullptr);
        d.advance(0.5);
        EXPECT_NEAR(shown(*v).position.x, 150, 1e-3);
        const unsigned opts = kViewAnimationOptionCurveLinear | (fromCurrent ? kViewAnimationOptionBeginFromCurrentState : 0u);
        // The target is the original centre, so the only difference between the two rounds is the
        // start value.
        View::animateWithDuration(1, 0, opts, [&] { v->setCenter({50, 50}); }, nullptr);
        // From the picture (150), or from the model, which already held the
        // earlier animation's end (250).
        EXPECT_NEAR(shown(*v).position.x, fromCurrent ? 150 : 250, 1e-3);
        d.advance(0.5);
        // Half of the second animation: (150 + 50) / 2 = 100 from the picture, (250 + 50) / 2 =
        // 150 from the model.
        EXPECT_NEAR(shown(*v).position.x, fromCurrent ? 100 : 150, 1e-3);
    }
}

TEST(ViewAnimation, ADelayShowsTheOldValueUntilItPasses) {
    Driver d;
    auto v = redBox(d, {0, 0, 100, 100});
    bool done = false;
    // The fade runs from 0.5 s to 0.7 s. The checks fall at 0.4 s, still in the delay, at 0.6 s,
    // half-way through the fade, and at 0.7 s, its end.
    View::animateWithDuration(0.2, 0.5, kViewAnimationOptionCurveLinear, [&] { v->setAlpha(0); }, [&](bool) { done = true; });
    // The delay holds back the picture only; the model takes the new alpha as soon as the block
    // has run.
    EXPECT_EQ(v->alpha(), 0);
    d.advance(0.4);
    EXPECT_FLOAT_EQ(shown(*v).opacity, 1);
    d.advance(0.2);
    EXPECT_NEAR(shown(*v).opacity, 0.5, 1e-3);
    EXPECT_FALSE(done);
    d.advance(0.1);
    EXPECT_TRUE(done);
}

TEST(ViewAnimation, BlocksThatAnimateNothingCompleteAtTheNextTurn) {
    Driver d;
    auto v = redBox(d, {0, 0, 100, 100});
    std::vector<std::string> log;
    // A tag has no animated counterpart and a duration of zero leaves nothing to run, so neither
    // block puts an animation on the layer. Both still report finished, in order, but not before
    // the call returns.
    View::animateWithDuration(0.3, [&] { v->setTag(7); }, [&](bool f) { log.push_back(f ? "tag YES" : "tag NO"); });
    View::animateWithDuration(0, [&] { v->setAlpha(0.5f); }, [&](bool f) { log.push_back(f ? "zero YES" : "zero NO"); });
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(v->layer().hasAnimations());
    d.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"tag YES", "zero YES"}));
}

TEST(ViewAnimation, AViewRemovedInsideTheBlockLeavesAtOnce) {
    Driver d;
    auto v = redBox(d, {0, 0, 100, 100});
    bool finished = false;
    // Removal is not an animated change, so the view is out of the hierarchy when the call
    // returns. The fade's completion does not depend on the view staying in the window and still
    // reports finished after the full duration.
    View::animateWithDuration(0.5, [&] {
        v->setAlpha(0);
        v->removeFromSuperview();
    }, [&](bool f) { finished = f; });
    EXPECT_EQ(v->superview(), nullptr);
    EXPECT_EQ(v->window(), nullptr);
    d.advance(0.5);
    EXPECT_TRUE(finished);
}

TEST(ViewAnimation, TheOldFormTakesTheParametersInForceAtEachChange) {
    registerListener();
    Driver d;
    auto poster = redBox(d, {0, 0, 100, 100});
    auto listener = std::make_shared<AnimationListener>();
    // Alpha 0.1, then the duration, then alpha 1.0, in one block: a
    // one-second fade from 0.1.
    View::beginAnimations("fade");
    // Sets the start of the fade: the later change to 1.0 begins at the model value left here. The
    // duration and curve below apply to changes made after them, so moving either under the second
    // setAlpha would alter the result.
    poster->setAlpha(0.1f);
    View::setAnimationDuration(1.0);
    View::setAnimationCurve(ViewAnimationCurve::Linear);
    poster->setAlpha(1.0f);
    // Delegate and selector may follow the changes as long as they come before the commit; the
    // next test sets them ahead of its change.
    View::setAnimationDelegate(listener);
    View::setAnimationDidStopSelector(Selector("animationDidStop:finished:context:"));
    View::commitAnimations();
    EXPECT_NEAR(shown(*poster).opacity, 0.1, 1e-4);
    d.advance(0.5);
    // Half of a linear fade from 0.1 to 1.0: (0.1 + 1.0) / 2 = 0.55.
    EXPECT_NEAR(shown(*poster).opacity, 0.55, 1e-3);
    d.advance(0.5);
    // Alpha was set twice, yet the block reports once. The arguments are the block's name, the
    // finished flag and the context, null here because none was given to beginAnimations.
    EXPECT_EQ(listener->log, (std::vector<std::string>{"did-stop fade YES (null)"}));
}

TEST(ViewAnimation, TheDidStopSelectorGetsWhatItsArgumentsAskFor) {
    registerListener();
    struct Case {
        const char *selector;
        std::string expected;
    };
    // The colons in the selector decide what is passed: three give name, finished flag and
    // context, one gives the name alone, and none calls the method without arguments.
    const Case cases[] = {
        {"animationDidStop:finished:context:", "did-stop slide YES ctx"},
        {"animationDidStop:", "did-stop slide"},
        {"setRefreshOnLeftYes", "refreshed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        Driver d;
        auto v = redBox(d, {0, 0, 100, 100});
        auto listener = std::make_shared<AnimationListener>();
        View::beginAnimations("slide", Value("ctx"));
        View::setAnimationDelegate(listener);
        View::setAnimationDidStopSelector(Selector(c.selector));
        View::setAnimationDuration(0.3);
        // Only the bounds' origin changes, as in scrolling. That is enough to keep the block alive
        // for its full 0.3 s; a block that animates nothing would complete at the next turn and
        // break the check at 0.29 s.
        v->setBounds({-40, 0, 100, 100});
        View::commitAnimations();
        d.advance(0.29);
        EXPECT_TRUE(listener->log.empty());
        d.advance(0.01);
        EXPECT_EQ(listener->log, (std::vector<std::string>{c.expected}));
    }
}

TEST(ViewAnimation, AnimatingViewsTakeNoTouchesUnlessAllowed) {
    Driver d;
    auto v = redBox(d, {100, 100, 100, 100});
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        View::animateWithDuration(0.3, 0, allow ? kViewAnimationOptionAllowUserInteraction : 0u,
                                  [&] { v->setAlpha(0.5f); }, nullptr);
        // While the view takes no touches the point falls through to the window behind it. The
        // cast gives both arms of the conditional below the same pointer type.
        auto hit = d.window()->hitTest({150, 150}, nullptr);
        EXPECT_EQ(hit, allow ? v : std::static_pointer_cast<View>(d.window()));
        d.advance(0.3);
        // In both rounds the view takes touches again once the animation has ended, without any
        // call to restore it.
        EXPECT_EQ(d.window()->hitTest({150, 150}, nullptr), v);
    }
}

// ---- presentation values in pictures ----------------------------------------------------

TEST(PresentationPictures, MidAnimationSnapshotsShowTheInBetweenState) {
    Driver d;
    // Alpha: red at half opacity over black.
    auto fading = redBox(d, {0, 0, 100, 100});
    View::animateWithDuration(1, 0, kViewAnimationOptionCurveLinear, [&] { fading->setAlpha(0); }, nullptr);
    // Frame: a box on its way from x 200 to x 400.
    auto moving = redBox(d, {200, 200, 100, 100});
    View::animateWithDuration(1, 0, kViewAnimationOptionCurveLinear, [&] { moving->setFrame({400, 200, 100, 100}); },
                              nullptr);
    // Rotation: a bar turning a quarter about its centre.
    auto bar = redBox(d, {600, 100, 200, 20});
    auto turn = std::make_shared<BasicAnimation>("transform.rotation.z");
    turn->setFromValue(0.0);
    turn->setToValue(double(kPi / 2));
    turn->setDuration(1);
    turn->setTimingFunction(MediaTimingFunction::linear());
    // Added straight to the layer, so it changes the presentation only. The bar's model transform
    // stays untouched, which is why the model picture below shows it flat.
    bar->layer().addAnimation(turn, "turn");
    // All three animations began at the same virtual time, so one step brings each to its half and
    // a single snapshot serves all the checks.
    d.advance(0.5);

    const ImagePtr shot = d.snapshot();
    EXPECT_NEAR(Driver::pixelAt(*shot, {50, 50}).r, 128, 2);
    EXPECT_GT(Driver::pixelAt(*shot, {305, 250}).r, 200); // the box spans 300 to 400 now
    EXPECT_LT(Driver::pixelAt(*shot, {295, 250}).r, 20);
    // At 45 degrees the bar lies on the diagonal through its centre (700, 110).
    EXPECT_GT(Driver::pixelAt(*shot, {750, 160}).r, 200);
    // This point lies 90 pt from the centre along the flat bar, which reaches 100 pt. It is
    // covered before the turn and bare at 45 degrees, so it shows that the bar really turned and
    // is not just covering more.
    EXPECT_LT(Driver::pixelAt(*shot, {790, 110}).r, 20);
    // The model picture shows the end state.
    const ImagePtr model = d.snapshot(SnapshotState::Model);
    // In the model the fading box has alpha 0 and shows black, the moving box starts at x 400 and
    // covers 405, and the bar still reaches 790.
    EXPECT_LT(Driver::pixelAt(*model, {50, 50}).r, 20);
    EXPECT_GT(Driver::pixelAt(*model, {405, 250}).r, 200);
    EXPECT_GT(Driver::pixelAt(*model, {790, 110}).r, 200);
}

TEST(PresentationPictures, APerspectiveFlipAtHalfTime) {
    Driver d;
    auto card = redBox(d, {412, 284, 200, 200}); // centre (512, 384)
    Transform3D perspective;
    // Makes the projection divide by 1 - z / 450, so parts turned towards the viewer grow and
    // parts turned away shrink. Without it both edges would stay equally tall.
    perspective.m34 = -1.0f / 450;
    auto flip = std::make_shared<BasicAnimation>("transform");
    flip->setFromValue(Transform3D());
    // The rotation comes first and the projection after it, so the depth made by the turn is what
    // the perspective acts on. In the other order the flat card would have no depth to project.
    flip->setToValue(Transform3D::rotation(kPi / 2, 0, 1, 0).concat(perspective));
    flip->setDuration(0.8);
    flip->setTimingFunction(MediaTimingFunction::linear());
    card->layer().addAnimation(flip, "flip");
    d.advance(0.4);
    // A quarter turn at half time: about 141 pt wide, one edge nearer (and
    // taller) than the other.
    const ImagePtr shot = d.snapshot();
    EXPECT_GT(Driver::pixelAt(*shot, {512, 384}).r, 200);
    // The card's half width at 45 degrees is about 100 * cos 45 = 71 pt, somewhat more on the near
    // side. Probes 95 pt out clear both edges, yet would hit the card if it were still flat.
    EXPECT_LT(Driver::pixelAt(*shot, {512 - 95, 384}).r, 20);
    EXPECT_LT(Driver::pixelAt(*shot, {512 + 95, 384}).r, 20);
    // Columns 55 pt from the centre still cross the card on both sides. The rows from 200 to 570
    // leave room above and below its flat height of 200 pt, so a taller near edge is counted
    // whole.
    const int left = redInColumn(*shot, 512 - 55, 200, 570), right = redInColumn(*shot, 512 + 55, 200, 570);
    // The difference and the larger and smaller counts are used so that the test does not fix
    // which side comes nearer: one must be taller than the flat 200 pt and the other shorter.
    EXPECT_GT(std::abs(left - right), 10);
    EXPECT_GT(std::max(left, right), 200);
    EXPECT_LT(std::min(left, right), 200);
    // Near the end the card is almost edge-on; the model shows it flat, and
    // so does the picture once the animation is over.
    d.advance(0.39);
    // At 0.79 of 0.8 s the angle is about 88.9 degrees, leaving a half width of some 2 pt, so a
    // point 42 pt left of the centre is bare.
    EXPECT_LT(Driver::pixelAt(*d.snapshot(), {470, 384}).r, 20);
    EXPECT_GT(Driver::pixelAt(*d.snapshot(SnapshotState::Model), {470, 384}).r, 200);
    d.advance(0.01);
    EXPECT_GT(Driver::pixelAt(*d.snapshot(), {470, 384}).r, 200);
}

// ---- layer animations ----------------------------------------------------------------

TEST(LayerAnimation, FillForwardsHoldsTheEndUntilRemoved) {
    registerListener();
    Driver d;
    auto v = redBox(d, {0, 0, 100, 100});
    auto listener = std::make_shared<AnimationListener>();
    // With no from value the move starts at the layer's own position, (50, 50).
    auto move = std::make_shared<BasicAnimation>("position");
    move->setToValue(Point{300, 100});
    move->setDuration(0.5);
    move->setFillMode(FillMode::Forwards);
    // Needed together with the fill mode: filling shows the end value after the duration, but only
    // while the animation is still on the layer.
    move->setRemovedOnCompletion(false);
    move->setDelegate(listener);
    move->setValue("id", Value("move"));
    v->layer().addAnimation(move, "move");
    d.advance(2);
    EXPECT_EQ(shown(*v).position, (Point{300, 100}));
    EXPECT_EQ(v->center(), (Point{50, 50})); // the model never moved
    // The layer hands back the very object that was added, not a copy.
    EXPECT_EQ(v->layer().animationForKey("move"), move);
    EXPECT_EQ(listener->log, (std::vector<std::string>{"start move", "stop move YES"}));
    // With the animation gone nothing covers the model any more, so the position is back at (50,
    // 50) without a turn of the loop.
    v->layer().removeAnimationForKey("move");
    EXPECT_EQ(shown(*v).position, (Point{50, 50}));
    d.runUntilIdle();
    EXPECT_EQ(listener->log.size(), 2u); // it had already stopped

    // Without fill forwards (and removed on completion) the end snaps back.
    auto brief = std::make_shared<BasicAnimation>("position.x");
    brief->setToValue(300.0);
    brief->setDuration(0.5);
    v->layer().addAnimation(brief, "brief");
    d.advance(0.6);
    EXPECT_EQ(shown(*v).position.x, 50);
    EXPECT_EQ(v->layer().animationForKey("brief"), nullptr);
}

TEST(LayerAnimation, RemovalAndReplacementReportUnfinishedAtTheNextTurn) {
    registerListener();
    struct Case {
        const char *name;
        std::function<void(Layer &)> stop;
    };
    // The last case adds an animation of a different property under the same key. It is the key,
    // not the property, that makes it replace the running one.
    const Case cases[] = {
        {"remove for key", [](Layer &l) { l.removeAnimationForKey("spin"); }},
        {"remove all", [](Layer &l) { l.removeAllAnimations(); }},
        {"replace", [](Layer &l) { l.addAnimation(std::make_shared<BasicAnimation>("opacity"), "spin"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        auto v = redBox(d, {0, 0, 100, 100});
        auto listener = std::make_shared<AnimationListener>();
        auto spin = std::make_shared<BasicAnimation>("transform.rotation.z");
        spin->setToValue(double(2 * kPi));
        spin->setDuration(1);
        spin->setDelegate(listener);
        spin->setValue("id", Value("spin"));
        v->layer().addAnimation(spin, "spin");
        d.advance(0.5);
        c.stop(v->layer());
        // Stopping only queues the report: the delegate hears nothing until the loop turns, so
        // code that removes an animation is not re-entered by its own delegate.
        EXPECT_EQ(listener->log, (std::vector<std::string>{"start spin"}));
        d.runUntilIdle();
        EXPECT_EQ(listener->log, (std::vector<std::string>{"start spin", "stop spin NO"}));
        // Passes the time at which the animation would have ended by itself; no second stop may
        // come then.
        d.advance(1);
        EXPECT_EQ(listener->log.size(), 2u);
    }
}

TEST(LayerAnimation, StartComesAtTheBeginTimeAndRepeatsRepeat) {
    registerListener();
    Driver d;
    auto v = redBox(d, {0, 0, 100, 20});
    auto listener = std::make_shared<AnimationListener>();
    // The endless rotation of a loading mark, from pi to 2 pi each second.
    auto spin = std::make_shared<BasicAnimation>("transform.rotation.z");
    v->setTransform(AffineTransform::rotation(kPi));
    spin->setFromValue(double(kPi));
    spin->setToValue(double(2 * kPi));
    spin->setDuration(1);
    spin->setRepeatCount(2147483647.0f);
    spin->setTimingFunction(MediaTimingFunction::linear());
    spin->setDelegate(listener);
    spin->setValue("id", Value("spin"));
    // On a layer the begin time is a point on the media clock, hence the current time plus the
    // delay. Inside a group it counts from the group's start instead.
    spin->setBeginTime(currentMediaTime() + 0.25);
    v->layer().addAnimation(spin, "keyFrameAnimation");
    d.advance(0.2);
    EXPECT_TRUE(listener->log.empty());
    // The default fill mode does not reach back before the begin time, so the animation has no
    // effect on the picture while it waits.
    EXPECT_EQ(shown(*v).transform, v->layer().modelState().transform); // not begun
    d.advance(0.05);
    EXPECT_EQ(listener->log, (std::vector<std::string>{"start spin"}));
    d.advance(0.5);
    const float a1 = std::atan2(shown(*v).transform.m12, shown(*v).transform.m11);
    // Three whole periods, so the phase is the same as before and the two angles must agree.
    d.advance(3);
    const float a2 = std::atan2(shown(*v).transform.m12, shown(*v).transform.m11);
    EXPECT_NEAR(a1, a2, 1e-3);
    // Half-way from pi to 2 pi is 1.5 pi, which atan2 reports as -pi / 2 because its results lie
    // between -pi and pi.
    EXPECT_NEAR(a1, -kPi / 2, 1e-3); // 1.5 pi
    EXPECT_EQ(d.runningAnimations().size(), 1u);
    v->layer().removeAnimationForKey("keyFrameAnimation");
    EXPECT_TRUE(d.runningAnimations().empty());
}

TEST(LayerAnimation, AGroupRunsItsAnimationsAtTheirBeginTimes) {
    Driver d;
    auto image = redBox(d, {100, 100, 50, 70});
    // The flight of a poster: bounds and translation from 0.2 s, the turn
    // from the start, in a group that holds its end.
    auto grow = std::make_shared<BasicAnimation>("bounds");
    grow->setToValue(Rect{0, 0, 800, 600});
    // Relative to the group's start, so the growth runs from 0.2 to 0.8 s and ends together with
    // the group.
    grow->setBeginTime(0.2);
    grow->setDuration(0.6);
    grow->setTimingFunction(MediaTimingFunction::linear());
    Transform3D perspective;
    perspective.m34 = -1.0f / 450;
    auto turn = std::make_shared<BasicAnimation>("transform");
    turn->setFromValue(Transform3D());
    turn->setToValue(Transform3D::rotation(-kPi, 0, 1, 0).concat(perspective));
    turn->setDuration(0.8);
    auto shift = std::make_shared<BasicAnimation>("transform.translation");
    shift->setToValue(Point{260, 195});
    shift->setBeginTime(0.2);
    shift->setDuration(0.6);
    shift->setRepeatCount(1);
    shift->setTimingFunction(MediaTimingFunction(1.0f, 0.1f, 0.5f, 1.0f));
    auto group = std::make_shared<AnimationGroup>();
    group->setAnimations({grow, turn, shift});
    group->setDuration(0.8);
    group->setTimingFunction(MediaTimingFunction::linear());
    // Fill mode and removal are set on the group alone. The animations inside carry neither, and
    // their end values are held with it.
    group->setFillMode(FillMode::Forwards);
    group->setRemovedOnCompletion(false);
    image->layer().addAnimation(group, "move3D");

    d.advance(0.1);
    EXPECT_EQ(shown(*image).bounds, (Rect{0, 0, 50, 70}));
    EXPECT_EQ(shown(*image).transform.m41, 0);
    EXPECT_NE(shown(*image).transform.m11, 1); // turning already
    d.advance(0.4);                            // half of the bounds' time
    // At 0.5 s the growth is (0.5 - 0.2) / 0.6, or half done: (50 + 800) / 2 = 425.
    EXPECT_NEAR(shown(*image).bounds.width(), 425, 1e-3);
    d.advance(1);
    EXPECT_EQ(shown(*image).bounds, (Rect{0, 0, 800, 600}));
    // Two animations in the group act on the transform. The translation sets its own part and must
    // not wipe out the turn, so the shift and the perspective term are checked together in the end
    // state.
    EXPECT_NEAR(shown(*image).transform.m41, 260, 1e-3);
    EXPECT_NEAR(shown(*image).transform.m42, 195, 1e-3);
    // The rotation's depth term cos(pi) = -1 multiplies the perspective's -1/450, so the value
    // ends up positive, about 0.0022.
    EXPECT_NEAR(shown(*image).transform.m34, -std::cos(kPi) / 450, 1e-4);
    EXPECT_EQ(image->layer().modelState().bounds, (Rect{0, 0, 50, 70}));
}

// "contents" takes pictures: the layer's picture cross-fades into the
// animation's, alone, in a group that holds its end (a page turning into a
// poster as it flies back) and through key frames; the model keeps its own.
TEST(LayerAnimation, ContentsCrossFadeFromThePictureToTheAnimations) {
    Driver d;
    auto solid = [](const Color &c) {
        auto ctx = makeBitmapContext(40, 40);
        ctx->setFillColor(c);
        ctx->fillRect({0, 0, 40, 40});
        return imageFromBitmapContext(*ctx);
    };
    const ImagePtr red = solid(Color::redColor()), blue = solid(Color::blueColor());
    const Point inside{150, 150};
    enum Form { Alone, Grouped, Keyframes };
    for (const Form form : {Alone, Grouped, Keyframes}) {
        SCOPED_TRACE(form == Alone ? "alone" : form == Grouped ? "in a group" : "key frames");
        auto v = std::make_shared<View>(Rect{100, 100, 100, 100});
        d.window()->addSubview(v);
        v->layer().setContents(red);
        AnimationPtr anim;
        // Key frames name both pictures themselves, while the basic form gives only the target and
        // has to take its start from the layer's own contents.
        if (form == Keyframes) {
            auto k = std::make_shared<KeyframeAnimation>("contents");
            k->setValues({red, blue});
            anim = k;
        } else {
            auto b = std::make_shared<BasicAnimation>("contents");
            b->setToValue(blue);
            anim = b;
        }
        anim->setDuration(1.0);
        anim->setTimingFunction(MediaTimingFunction::linear());
        // The inner animation keeps its duration and linear timing, and the variable then points
        // to the group. The fill mode and removal flag set below therefore land on whatever is
        // added to the layer, group or single animation.
        if (form == Grouped) {
            auto group = std::make_shared<AnimationGroup>();
            group->setAnimations({anim});
            group->setDuration(1.0);
            group->setTimingFunction(MediaTimingFunction::linear());
            anim = group;
        }
        anim->setFillMode(FillMode::Forwards);
        anim->setRemovedOnCompletion(false);
        v->layer().addAnimation(anim, "picture");

        EXPECT_EQ(Driver::pixelAt(*d.snapshot(), inside), (Image::Pixel{255, 0, 0, 255}));
        d.advance(0.5);
        const Image::Pixel half = Driver::pixelAt(*d.snapshot(), inside);
        EXPECT_NEAR(half.r, 128, 3);
        EXPECT_NEAR(half.b, 128, 3);
        EXPECT_EQ(half.a, 255) << "two opaque pictures mix opaque";
        d.advance(1);
        EXPECT_EQ(Driver::pixelAt(*d.snapshot(), inside), (Image::Pixel{0, 0, 255, 255}));
        EXPECT_EQ(shown(*v).contents, blue);
        EXPECT_EQ(v->layer().contents(), red) << "the model keeps its picture";
        EXPECT_EQ(Driver::pixelAt(*d.snapshot(SnapshotState::Model), inside), (Image::Pixel{255, 0, 0, 255}));
        v->layer().removeAnimationForKey("picture");
        EXPECT_EQ(Driver::pixelAt(*d.snapshot(), inside), (Image::Pixel{255, 0, 0, 255}));
        // The driver is shared by all the forms, so the box has to go before the next one is put
        // in the same place.
        v->removeFromSuperview();
    }
    // From no picture, the new one fades in over the background.
    auto v = redBox(d, {100, 100, 100, 100});
    // This layer has no contents, only a red background, so at half time blue at half strength
    // lies over red and both channels read about 128.
    auto in = std::make_shared<BasicAnimation>("contents");
    in->setToValue(blue);
    in->setDuration(1.0);
    in->setTimingFunction(MediaTimingFunction::linear());
    v->layer().addAnimation(in, "picture");
    d.advance(0.5);
    const Image::Pixel half = Driver::pixelAt(*d.snapshot(), inside);
    EXPECT_NEAR(half.r, 128, 3);
    EXPECT_NEAR(half.b, 128, 3);
}

TEST(LayerAnimation, TimingFunctionsWithControlPoints) {
    // The curve (1.0, 0.1), (0.5, 1.0) at the times where its parameter is
    // 0.5 and 0.25: x = 0.6875 gives 0.5375, x = 0.5078125 gives 0.1984375.
    const MediaTimingFunction f(1.0f, 0.1f, 0.5f, 1.0f);
    // At parameter 0.5 the weights of the two control points and the end are 0.375, 0.375 and
    // 0.125. So x = 0.375 * 1.0 + 0.375 * 0.5 + 0.125 = 0.6875 and y = 0.375 * 0.1 + 0.375 * 1.0 +
    // 0.125 = 0.5375.
    EXPECT_NEAR(f.evaluate(0.6875), 0.5375, 1e-5);
    EXPECT_NEAR(f.evaluate(0.5078125), 0.1984375, 1e-5);
    EXPECT_EQ(f.evaluate(0), 0);
    EXPECT_EQ(f.evaluate(1), 1);
    EXPECT_NEAR(MediaTimingFunction::linear().evaluate(0.3), 0.3, 1e-6);
    EXPECT_LT(MediaTimingFunction::easeIn().evaluate(0.5), 0.5);
    EXPECT_GT(MediaTimingFunction::easeOut().evaluate(0.5), 0.5);
    // This curve is symmetric about its middle, so half the time gives half the progress.
    EXPECT_NEAR(MediaTimingFunction::easeInEaseOut().evaluate(0.5), 0.5, 1e-5);
    EXPECT_EQ(MediaTimingFunction::named("easeOut").controlPoint(2), (Point{0.58f, 1}));

    // The same on the clock: position.x from 0 to 100 over 1.6 s.
    Driver d;
    auto v = redBox(d, {0, 0, 10, 10});
    auto a = std::make_shared<BasicAnimation>("position.x");
    a->setFromValue(0.0);
    a->setToValue(100.0);
    a->setDuration(1.6);
    a->setTimingFunction(f);
    v->layer().addAnimation(a, "x");
    // 0.8125 / 1.6 = 0.5078125, the second point checked above, so 100 times 0.1984375 is
    // expected. The next step reaches 1.1 / 1.6 = 0.6875, the first point, for 53.75.
    d.advance(0.8125);
    EXPECT_NEAR(shown(*v).position.x, 19.84375, 1e-2);
    d.advance(1.1 - 0.8125);
    EXPECT_NEAR(shown(*v).position.x, 53.75, 1e-2);
}

TEST(LayerAnimation, AKeyframeMovesAlongAQuadraticPath) {
    Driver d;
    auto copy = redBox(d, {50, 465, 100, 70}); // centre (100, 500)
    Path path;
    path.moveTo({100, 500});
    path.quadCurveTo({200, 0}, {301, 20});
    auto fly = std::make_shared<KeyframeAnimation>("position");
    fly->setPath(path);
    fly->setDuration(1);
    fly->setFillMode(FillMode::Forwards);
    fly->setRemovedOnCompletion(false);
    copy->layer().addAnimation(fly, "startCurveAnimation");
    d.advance(0.25);
    // With no timing function set, time is the curve's parameter directly. At 0.25 the weights are
    // 0.5625, 0.375 and 0.0625: x = 56.25 + 75 + 18.8125 = 150.0625 and y = 281.25 + 0 + 1.25 =
    // 282.5.
    EXPECT_NEAR(shown(*copy).position.x, 150.0625, 1e-2);
    EXPECT_NEAR(shown(*copy).position.y, 282.5, 1e-2);
    d.advance(0.25);
    EXPECT_NEAR(shown(*copy).position.x, 200.25, 1e-2);
    EXPECT_NEAR(shown(*copy).position.y, 130, 1e-2);
    d.advance(1);
    EXPECT_NEAR(shown(*copy).position.x, 301, 1e-3);
    EXPECT_NEAR(shown(*copy).position.y, 20, 1e-3);

    // Through values, with key times.
    auto steps = std::make_shared<KeyframeAnimation>("opacity");
    steps->setValues({1.0, 0.0, 0.5});
    // Fractions of the duration, one for each value. At 0.4 s the first stretch (0 to 0.8) is half
    // done, from 1 to 0; at 0.9 s the second (0.8 to 1) is half done, from 0 to 0.5, giving 0.25.
    steps->setKeyTimes({0, 0.8, 1});
    steps->setDuration(1);
    copy->layer().addAnimation(steps, "steps");
    d.advance(0.4);
    EXPECT_NEAR(shown(*copy).opacity, 0.5, 1e-3);
    d.advance(0.5);
    EXPECT_NEAR(shown(*copy).opacity, 0.25, 1e-3);
}

// ---- transitions and transactions ----------------------------------------------------

TEST(Transitions, AFadeCrossFadesAndAPushSlides) {
    Driver d;
    auto page = redBox(d, {0, 0, 200, 200});
    d.runUntilIdle(); // the page has been on screen
    auto fade = std::make_shared<Transition>();
    fade->setDuration(1);
    // The transition goes on before the colour changes, so red is the old picture and the blue set
    // in the same turn the new one. No type is set: the default is the fade.
    page->layer().addAnimation(fade, "CVFade");
    page->setBackgroundColor(Color::blueColor());
    d.advance(0.5);
    auto p = Driver::pixelAt(*d.snapshot(), {100, 100});
    EXPECT_NEAR(p.r, 128, 3);
    EXPECT_NEAR(p.b, 128, 3);
    EXPECT_EQ(p.a, 255);
    EXPECT_NE(page->layer().animationForKey("CVFade"), nullptr);
    d.advance(0.5);
    p = Driver::pixelAt(*d.snapshot(), {100, 100});
    EXPECT_EQ(p.b, 255);
    EXPECT_EQ(page->layer().animationForKey("CVFade"), nullptr);

    // Push from the top: half-way, the new picture fills the top half and
    // the old one the bottom half.
    auto push = std::make_shared<Transition>();
    // The layer is reused after its fade has ended, so blue is now the picture that gets pushed
    // out.
    push->setType(kTransitionPush);
    push->setSubtype(kTransitionFromTop);
    push->setDuration(1);
    page->layer().addAnimation(push, "UI_PULL");
    page->setBackgroundColor(Color::greenColor());
    d.advance(0.5);
    const ImagePtr shot = d.snapshot();
    EXPECT_EQ(Driver::pixelAt(*shot, {100, 50}).g, 255);
    EXPECT_EQ(Driver::pixelAt(*shot, {100, 150}).b, 255);
}

TEST(Transitions, ALayerAddedInThisTurnSlidesInOverNothing) {
    Driver d;
    auto newPage = std::make_shared<View>(Rect{0, 0, 200, 200});
    newPage->setBackgroundColor(Color::greenColor());
    d.window()->addSubview(newPage);
    auto push = std::make_shared<Transition>();
    push->setType(kTransitionPush);
    push->setSubtype(kTransitionFromTop);
    push->setDuration(1);
    // The loop has not turned since the page entered the window, so there is no earlier picture of
    // it to push out, unlike in the test above.
    newPage->layer().addAnimation(push, "UI_PULL");
    d.advance(0.5);
    const ImagePtr shot = d.snapshot();
    EXPECT_EQ(Driver::pixelAt(*shot, {100, 50}).g, 255);
    EXPECT_EQ(Driver::pixelAt(*shot, {100, 150}).g, 0); // the window's black
}

// A page given its fade while it is still being made, outside every
// window, and put on screen turns later fades in over what lay there: it
// starts from nothing, not from a picture of itself nobody saw.
TEST(Transitions, ALayerOutsideEveryWindowFadesInOverNothing) {
    Driver d;
    auto page = std::make_shared<View>(Rect{0, 0, 200, 200});
    page->setBackgroundColor(Color::greenColor());
    // Covers the left half of the page, so x 150 shows the page alone and x 50 the part lying on
    // it.
    auto part = std::make_shared<View>(Rect{0, 0, 100, 200});
    part->setBackgroundColor(Color::blueColor());
    page->addSubview(part);
    d.runUntilIdle(); // a turn later: neither entered a tree in the fades' turn
    for (const auto &v : {page, part}) {
        auto fade = std::make_shared<Transition>();
        fade->setDuration(1);
        v->layer().addAnimation(fade, "CVFade");
    }
    d.window()->addSubview(page);
    d.advance(0.5);
    const ImagePtr shot = d.snapshot();
    // Half-way over the window's black: the page's green at half strength;
    // the part fades in with it (from its own picture it would show whole).
    EXPECT_NEAR(Driver::pixelAt(*shot, {150, 100}).g, 128, 3);
    const auto inPart = Driver::pixelAt(*shot, {50, 100});
    // The part's own fade and the page's both bear on this pixel, so the test gives a range and no
    // exact strength.
    EXPECT_GT(inPart.b, 0);
    EXPECT_LT(inPart.b, 200);
    d.advance(0.6);
    EXPECT_EQ(Driver::pixelAt(*d.snapshot(), {150, 100}).g, 255);
}

TEST(Transitions, AViewTransitionOfTheOldFormCrossFades) {
    Driver d;
    auto root = redBox(d, {0, 0, 300, 300});
    auto next = std::make_shared<View>(Rect{0, 0, 300, 300});
    next->setBackgroundColor(Color::blueColor());
    // Lets the old root be on screen before the switch, so there is a picture to fade from.
    d.runUntilIdle();
    View::beginAnimations("Switch View");
    View::setAnimationDuration(1);
    View::setAnimationCurve(ViewAnimationCurve::Linear);
    // The transition is set on the window, the container in which the views are swapped, and
    // before the swap. A flip is asked for, but what the checks expect half-way is an even mix of
    // both pictures.
    View::setAnimationTransition(ViewAnimationTransition::FlipFromLeft, d.window().get(), true);
    root->removeFromSuperview();
    d.window()->addSubview(next);
    View::commitAnimations();
    d.advance(0.5);
    const auto p = Driver::pixelAt(*d.snapshot(), {150, 150});
    EXPECT_NEAR(p.r, 128, 3);
    EXPECT_NEAR(p.b, 128, 3);
    d.advance(0.5);
    EXPECT_EQ(Driver::pixelAt(*d.snapshot(), {150, 150}).b, 255);
}

TEST(Transactions, FreeLayersAnimateInATransactionWithADuration) {
    Driver d;
    auto host = redBox(d, {0, 0, 200, 200});
    auto arrow = std::make_shared<Layer>();
    arrow->setBounds({0, 0, 20, 40});
    host->layer().addSublayer(arrow);
    const Transform3D flipped = Transform3D::rotation(kPi, 0, 0, 1);

    // Outside a transaction, and with actions disabled, the change is immediate.
    arrow->setTransform(flipped);
    EXPECT_EQ(arrow->presentationState().transform, flipped);
    Transaction::begin();
    Transaction::setDisableActions(true);
    arrow->setTransform(Transform3D());
    Transaction::commit();
    // Also leaves the layer at identity, the start value the timed change below relies on.
    EXPECT_TRUE(arrow->presentationState().transform.isIdentity());

    // With a duration it turns over that time.
    Transaction::begin();
    Transaction::setAnimationDuration(0.18);
    arrow->setTransform(flipped);
    Transaction::commit();
    EXPECT_EQ(arrow->transform(), flipped);
    EXPECT_TRUE(arrow->presentationState().transform.isIdentity());
    d.advance(0.09);
    // The angle is read back from the matrix. Its size alone is compared, since a half turn may go
    // either way round, and within wide limits, since no timing curve was chosen.
    const float angle = std::atan2(arrow->presentationState().transform.m12, arrow->presentationState().transform.m11);
    EXPECT_GT(std::fabs(angle), 0.3f);
    EXPECT_LT(std::fabs(angle), kPi - 0.3f);
    d.advance(0.09);
    EXPECT_FALSE(arrow->hasAnimations());

    // A view's own layer never animates implicitly.
    Transaction::begin();
    Transaction::setAnimationDuration(0.5);
    // The same kind of transaction that animated the free layer leaves this one alone: the picture
    // takes the new alpha at once.
    host->setAlpha(0.3f);
    Transaction::commit();
    EXPECT_FLOAT_EQ(host->layer().presentationState().opacity, 0.3f);
}

TEST(AnimationClock, TheFrameTickRunsOnlyWhileSomethingAnimates) {
    Driver d;
    auto v = redBox(d, {0, 0, 100, 100});
    // No timer exists before the first animation, so an idle program is not woken for frames.
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
    View::animateWithDuration(0.5, [&] { v->setAlpha(0); });
    d.advance(0.1);
    EXPECT_EQ(RunLoop::main().timerCount(), 1u);
    // Frames move the change stamp although no model value changes.
    const uint64_t stamp = Layer::changeStamp();
    // One frame's length at 60 frames a second, enough for the tick to fire at least once between
    // the two readings.
    d.advance(1.0 / 60);
    EXPECT_GT(Layer::changeStamp(), stamp);
    // The clock is now past 0.6 s, beyond the fade's 0.5 s, so the tick has had its last animation
    // to serve and must have taken its timer off the run loop.
    d.advance(0.5);
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
    EXPECT_TRUE(d.runningAnimations().empty());
}
