// View animations: the block form and the begin/commit form.
#include <vector>

#include "platform/ui/animation_internal.h"
#include "platform/ui/screen.h"
#include "platform/ui/view.h"

namespace platform {

namespace {

// One open animation block with the parameters its next changes take.
struct AnimationBlock {
    double duration = 0.2;
    double delay = 0;
    MediaTimingFunction curve = MediaTimingFunction::easeInEaseOut();
    bool fromCurrentState = false;
    bool allowInteraction = false;
    bool oldStyle = false;
    std::shared_ptr<ViewAnimationGroup> group = std::make_shared<ViewAnimationGroup>();
};

// Open blocks, innermost at the back. Blocks nest: a change takes the parameters of the back entry
// alone, so an inner block inherits nothing from the one around it.
std::vector<AnimationBlock> &blocks() {
    static std::vector<AnimationBlock> stack;
    return stack;
}

MediaTimingFunction curveFunction(ViewAnimationCurve c) {
    switch (c) {
    case ViewAnimationCurve::EaseIn: return MediaTimingFunction::easeIn();
    case ViewAnimationCurve::EaseOut: return MediaTimingFunction::easeOut();
    case ViewAnimationCurve::Linear: return MediaTimingFunction::linear();
    default: return MediaTimingFunction::easeInEaseOut();
    }
}

// The innermost begin/commit block, for its setters.
AnimationBlock *oldStyleBlock() {
    // A block-form animation opened inside a begin/commit pair hides it: the setters get nullptr
    // and do nothing until the inner block is popped.
    if (blocks().empty() || !blocks().back().oldStyle) return nullptr;
    return &blocks().back();
}

} // namespace

bool View::insideAnimation() { return !blocks().empty(); }

// Call after the model has changed: the end value is read from the model here, while both start
// values must have been read before the change.
void View::animateChange(const char *keyPath, const AnimValue &fromModel, const AnimValue &fromPresentation) {
    if (blocks().empty()) return;
    const AnimationBlock &b = blocks().back();
    // With no duration the change simply stands in the model, and the group is told of no record.
    if (b.duration <= 0) return;
    auto anim = std::make_shared<BasicAnimation>(keyPath);
    // Starting from the presentation avoids a jump when an earlier animation is still running:
    // with alpha animating from 0 to 1 and showing 0.4, a change to 0 starts at 0.4, not at the
    // model's 1.
    anim->setFromValue(b.fromCurrentState ? fromPresentation : fromModel);
    anim->setToValue(readKeyPath(layer_->modelState(), keyPath));
    anim->setDuration(b.duration);
    anim->setTimingFunction(b.curve);
    if (b.delay > 0) {
        // The old value shows until the delay has passed.
        anim->setBeginTime(currentMediaTime() + b.delay);
        anim->setFillMode(FillMode::Backwards);
    }
    anim->viewGroup_ = b.group;
    // The begin/commit form has no setter for this flag, so its records block interaction
    // throughout.
    anim->blocksInteraction_ = !b.allowInteraction;
    b.group->recordAdded();
    layer_->addAnimation(anim, keyPath);
}

void View::animateWithDuration(double duration, std::function<void()> animations, std::function<void(bool)> completion) {
    animateWithDuration(duration, 0, 0, std::move(animations), std::move(completion));
}

void View::animateWithDuration(double duration, double delay, unsigned options, std::function<void()> animations,
                               std::function<void(bool)> completion) {
    checkMainThread("View::animateWithDuration");
    AnimationBlock b;
    b.duration = duration;
    b.delay = delay;
    // Bits 16 and 17 hold the curve, numbered as in ViewAnimationCurve: 2 << 16 | 1 << 2 is
    // 131076, which gives 2 (EaseOut) here and sets fromCurrentState below.
    b.curve = curveFunction(static_cast<ViewAnimationCurve>((options >> 16) & 3));
    b.fromCurrentState = options & kViewAnimationOptionBeginFromCurrentState;
    b.allowInteraction = options & kViewAnimationOptionAllowUserInteraction;
    b.group->completion = std::move(completion);
    auto group = b.group;
    blocks().push_back(std::move(b));
    if (animations) animations();
    // Popped before the commit, so changes made by anything the commit runs don't join this block.
    blocks().pop_back();
    group->commit();
}

void View::beginAnimations(const std::string &animationID, const Value &context) {
    checkMainThread("View::beginAnimations");
    AnimationBlock b;
    b.oldStyle = true;
    b.group->name = animationID;
    b.group->context = context;
    blocks().push_back(std::move(b));
}

void View::commitAnimations() {
    checkMainThread("View::commitAnimations");
    // A commit with no begin/commit block innermost does nothing; in particular it can't close a
    // block-form animation.
    if (!oldStyleBlock()) return;
    auto group = blocks().back().group;
    blocks().pop_back();
    group->commit();
}

void View::setAnimationDuration(double s) {
    if (auto *b = oldStyleBlock()) b->duration = s;
}
void View::setAnimationDelay(double s) {
    if (auto *b = oldStyleBlock()) b->delay = s;
}
void View::setAnimationCurve(ViewAnimationCurve c) {
    if (auto *b = oldStyleBlock()) b->curve = curveFunction(c);
}
void View::setAnimationDelegate(const ObjectPtr &d) {
    if (auto *b = oldStyleBlock()) b->group->delegate = d;
}
void View::setAnimationDidStopSelector(Selector sel) {
    if (auto *b = oldStyleBlock()) b->group->didStopSelector = sel;
}
void View::setAnimationBeginsFromCurrentState(bool f) {
    if (auto *b = oldStyleBlock()) b->fromCurrentState = f;
}

void View::setAnimationTransition(ViewAnimationTransition t, View *view, bool) {
    AnimationBlock *b = oldStyleBlock();
    if (!b || !view || t == ViewAnimationTransition::None || b->duration <= 0) return;
    // Flips and curls show as a cross-fade from the view's picture now to
    // its picture after the block's changes.
    auto anim = std::make_shared<Transition>();
    anim->setType(kTransitionFade);
    anim->setDuration(b->duration);
    anim->setTimingFunction(b->curve);
    if (b->delay > 0) anim->setBeginTime(currentMediaTime() + b->delay);
    anim->viewGroup_ = b->group;
    anim->blocksInteraction_ = true;
    b->group->recordAdded();
    // The picture is rendered during this call, so changes made earlier in the block are already
    // in it and don't fade. Duration, curve and delay are read here too; setters called later
    // don't reach this transition.
    AnimationEngine::addTransition(view->layer(), anim, "transition",
                                   renderLayerPicture(view->layer(), Screen::mainScreen()->scale()));
}

} // namespace platform
