// Layer animations, transitions and transactions.
//
// An animation never changes a layer's model values: added to a layer, it
// drives the layer's presentation values (what the compositor draws) from
// its begin time on, on the main run loop's clock. Basic animations go from,
// to or by a value along a key path; keyframe animations pass through
// values or along a path (an animation of "contents" cross-fades from one
// picture to the next); groups run their animations on one time line, each
// at its own begin time; transitions cross-fade or slide from the layer's
// picture at the time they are added to its live picture. Timing functions
// map time to progress; the fill mode holds a value before the begin or after
// the end; an animation that completes is removed unless told otherwise.
// The delegate (held by the animation) hears of the start and of the stop,
// with finished NO when the animation was removed or replaced before its end.
//
// Transactions group layer changes: inside a transaction with a duration, a
// change of an animatable property of a free layer (one that backs no view)
// animates implicitly over that duration, unless actions are disabled.
//
// Everything here is for the main thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/gfx/color.h"
#include "platform/gfx/context.h"
#include "platform/gfx/geometry.h"
#include "platform/ui/layer.h"

namespace platform {

class ViewAnimationGroup;

// Seconds of the main run loop's clock: the animations' time base.
double currentMediaTime();

// A cubic Bezier from (0, 0) to (1, 1) through two control points, mapping
// the fraction of time passed to the fraction of the change made.
class MediaTimingFunction {
public:
    static MediaTimingFunction linear() { return {0, 0, 1, 1}; }
    static MediaTimingFunction easeIn() { return {0.42f, 0, 1, 1}; }
    static MediaTimingFunction easeOut() { return {0, 0, 0.58f, 1}; }
    static MediaTimingFunction easeInEaseOut() { return {0.42f, 0, 0.58f, 1}; }
    static MediaTimingFunction defaultFunction() { return {0.25f, 0.1f, 0.25f, 1}; }
    // "linear", "easeIn", "easeOut", "easeInEaseOut" or "default" (linear for other names).
    static MediaTimingFunction named(std::string_view name);

    MediaTimingFunction(float c1x, float c1y, float c2x, float c2y) : c1x_(c1x), c1y_(c1y), c2x_(c2x), c2y_(c2y) {}
    // Control point 0 is (0, 0), 3 is (1, 1).
    Point controlPoint(int index) const;
    double evaluate(double t) const;

private:
    float c1x_, c1y_, c2x_, c2y_;
};

// A value an animation takes: a number, point, size, rectangle, 3D
// transform, colour or picture ("contents"; none: take it from the layer).
using AnimValue = std::variant<std::monostate, double, Point, Size, Rect, Transform3D, Color, ImagePtr>;

enum class FillMode { Removed, Forwards, Backwards, Both };

// What an animation tells its delegate. The defaults do nothing; an object
// declares the methods it implements ("animationDidStart:",
// "animationDidStop:finished:").
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(class Animation &animation);
    virtual void animationDidStop(class Animation &animation, bool finished);
};

class Animation : public Object {
    PLATFORM_DECLARE_CLASS(Animation)
public:
    Animation();
    ~Animation() override;

    // 0 means the default of 0.25 s.
    double duration() const { return duration_; }
    void setDuration(double d) { duration_ = d; }
    // In a group: seconds after the group's begin. Added to a layer: an
    // absolute media time, or 0 for "when added".
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t) { beginTime_ = t; }
    const std::optional<MediaTimingFunction> &timingFunction() const { return timing_; }
    void setTimingFunction(std::optional<MediaTimingFunction> f) { timing_ = f; }
    // 0 plays once; fractions play part of the last cycle.
    float repeatCount() const { return repeatCount_; }
    void setRepeatCount(float n) { repeatCount_ = n; }
    FillMode fillMode() const { return fillMode_; }
    void setFillMode(FillMode m) { fillMode_ = m; }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool r) { removedOnCompletion_ = r; }
    // The delegate is held by the animation (as the platform does).
    const ObjectPtr &delegate() const { return delegate_; }
    void setDelegate(ObjectPtr d) { delegate_ = std::move(d); }

    // Values stored on the animation by key ("id" tells animations apart).
    void setValue(const std::string &key, const Value &value);
    Value valueForKey(const std::string &key) const;

    double effectiveDuration() const { return duration_ > 0 ? duration_ : 0.25; }
    // Seconds from the begin to the end of the last repetition.
    double activeDuration() const;

    // Writes the animation's values at t seconds after its begin (in its
    // parent's time) into state, honouring repetitions, timing and the fill
    // mode; model holds the layer's model values. False when the animation
    // has no effect at t.
    bool evaluate(double t, LayerState &state, const LayerState &model) const;

protected:
    // Writes the value at progress p (0 to 1, after timing) into state.
    virtual void applyProgress(double p, double localTime, LayerState &state, const LayerState &model) const;

private:
    friend class Layer;
    friend class View;
    friend class AnimationEngine;
    friend class ViewAnimationGroup;
    double duration_ = 0;
    double beginTime_ = 0;
    std::optional<MediaTimingFunction> timing_;
    float repeatCount_ = 0;
    FillMode fillMode_ = FillMode::Removed;
    bool removedOnCompletion_ = true;
    ObjectPtr delegate_;
    std::map<std::string, Value> values_;
    // Set for the records of a view animation.
    std::shared_ptr<ViewAnimationGroup> viewGroup_;
    bool blocksInteraction_ = false;
};

using AnimationPtr = std::shared_ptr<Animation>;

// An animation of one property, named by its key path ("position",
// "opacity", "bounds", "transform", "transform.rotation.z",
// "transform.translation.x", "transform.scale", "backgroundColor", ...).
class PropertyAnimation : public Animation {
    PLATFORM_DECLARE_CLASS(PropertyAnimation)
public:
    explicit PropertyAnimation(std::string keyPath = "") : keyPath_(std::move(keyPath)) {}
    const std::string &keyPath() const { return keyPath_; }
    void setKeyPath(std::string k) { keyPath_ = std::move(k); }

private:
    std::string keyPath_;
};

// From a value to a value. Without a from value the layer's model value is
// the start; without a to value the end is from + by, or the model value.
class BasicAnimation : public PropertyAnimation {
    PLATFORM_DECLARE_CLASS(BasicAnimation)
public:
    explicit BasicAnimation(std::string keyPath = "") : PropertyAnimation(std::move(keyPath)) {}
    const AnimValue &fromValue() const { return from_; }
    void setFromValue(AnimValue v) { from_ = std::move(v); }
    const AnimValue &toValue() const { return to_; }
    void setToValue(AnimValue v) { to_ = std::move(v); }
    const AnimValue &byValue() const { return by_; }
    void setByValue(AnimValue v) { by_ = std::move(v); }

protected:
    void applyProgress(double p, double localTime, LayerState &state, const LayerState &model) const override;

private:
    AnimValue from_, to_, by_;
};

// Through a list of values, or along a path (for point key paths such as
// "position"). Each segment gets an even share of the time unless key times
// are given; a path's segments are its lines and curves.
class KeyframeAnimation : public PropertyAnimation {
    PLATFORM_DECLARE_CLASS(KeyframeAnimation)
public:
    enum class CalculationMode { Linear, Discrete };
    explicit KeyframeAnimation(std::string keyPath = "") : PropertyAnimation(std::move(keyPath)) {}
    const std::vector<AnimValue> &values() const { return values_; }
    void setValues(std::vector<AnimValue> v) { values_ = std::move(v); }
    const std::optional<Path> &path() const { return path_; }
    void setPath(std::optional<Path> p);
    const std::vector<double> &keyTimes() const { return keyTimes_; }
    void setKeyTimes(std::vector<double> t) { keyTimes_ = std::move(t); }
    // One per segment between values.
    const std::vector<MediaTimingFunction> &timingFunctions() const { return timings_; }
    void setTimingFunctions(std::vector<MediaTimingFunction> f) { timings_ = std::move(f); }
    CalculationMode calculationMode() const { return mode_; }
    void setCalculationMode(CalculationMode m) { mode_ = m; }

protected:
    void applyProgress(double p, double localTime, LayerState &state, const LayerState &model) const override;

private:
    struct Segment {
        int kind; // 1 line, 3 cubic
        Point p[4];
    };
    std::vector<AnimValue> values_;
    std::optional<Path> path_;
    std::vector<Segment> segments_; // the path, flattened to lines and cubics
    std::vector<double> keyTimes_;
    std::vector<MediaTimingFunction> timings_;
    CalculationMode mode_ = CalculationMode::Linear;
};

// Animations on one time line: each starts at its own begin time after the
// group's and is cut at the group's end. The group's delegate and fill mode
// are what count.
class AnimationGroup : public Animation {
    PLATFORM_DECLARE_CLASS(AnimationGroup)
public:
    const std::vector<AnimationPtr> &animations() const { return animations_; }
    void setAnimations(std::vector<AnimationPtr> a) { animations_ = std::move(a); }

protected:
    void applyProgress(double p, double localTime, LayerState &state, const LayerState &model) const override;

private:
    std::vector<AnimationPtr> animations_;
};

// A change of the layer's picture shown gradually: "fade" cross-fades from
// the picture the layer had when the transition was added; "push" slides the
// new picture in from the subtype's side while the old one leaves; "moveIn"
// slides the new one over the old; "reveal" slides the old one away.
class Transition : public Animation {
    PLATFORM_DECLARE_CLASS(Transition)
public:
    const std::string &type() const { return type_; }
    void setType(std::string t) { type_ = std::move(t); }
    // "fromLeft", "fromRight", "fromTop", "fromBottom".
    const std::string &subtype() const { return subtype_; }
    void setSubtype(std::string s) { subtype_ = std::move(s); }

private:
    std::string type_ = "fade";
    std::string subtype_;
};

// The platform's named constants.
inline constexpr const char *kTransitionFade = "fade";
inline constexpr const char *kTransitionPush = "push";
inline constexpr const char *kTransitionMoveIn = "moveIn";
inline constexpr const char *kTransitionReveal = "reveal";
inline constexpr const char *kTransitionFromLeft = "fromLeft";
inline constexpr const char *kTransitionFromRight = "fromRight";
inline constexpr const char *kTransitionFromTop = "fromTop";
inline constexpr const char *kTransitionFromBottom = "fromBottom";

class Transaction {
public:
    static void begin();
    static void commit();
    // Inside the innermost transaction that sets them.
    static void setAnimationDuration(double seconds);
    static void setDisableActions(bool disable);
    static void setAnimationTimingFunction(MediaTimingFunction f);
    static bool disableActions();
    // The duration of implicit animations now, when there is one.
    static std::optional<double> animationDuration();
    static std::optional<MediaTimingFunction> animationTimingFunction();
};

// Values along key paths of a layer state (none for an unknown path).
AnimValue readKeyPath(const LayerState &state, std::string_view keyPath);
// Writes a value along a key path (unknown paths and kinds are ignored).
void writeKeyPath(LayerState &state, std::string_view keyPath, const AnimValue &value);
// The value at fraction t between a and b; transforms are interpolated by
// their translation, scale, rotation and perspective parts.
AnimValue interpolate(const AnimValue &a, const AnimValue &b, double t);

// The animations running now, for the test driver.
struct RunningAnimation {
    std::shared_ptr<Layer> layer;
    std::string key;
    AnimationPtr animation;
};
std::vector<RunningAnimation> runningAnimations();
// Forgets every animation (the test driver, when its clock goes): the
// layers' animations are dropped, and the stops and completions still to be
// told are never told.
void dropAllAnimations();

} // namespace platform
