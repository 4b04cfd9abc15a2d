/*
 * Dresses two platform sliders, one upright and one flat, in the player's pictures and corrects
 * the heights of their parts. Each is set up once, from the frame constructor or from
 * initWithCoder, and after that only the geometry overrides and layoutSubviews act. The height
 * correction is shared: the flat slider calls the upright one's static method. The registration of
 * these and the neighbouring panel classes is here as well.
 */
#include "player/panels/LumoVolumeSlider.h"

#include "player/panels/LumoActivityIndicatorView.h"
#include "player/panels/LumoBundleImage.h"
#include "player/panels/LumoMovieData.h"

PLATFORM_DEFINE_CLASS(LumoVolumeSlider, platform::Slider)
PLATFORM_DEFINE_CLASS(LumoVolumeSliderH, platform::Slider)

using platform::Rect;

namespace {

// The cap is the number of points at the left and top that keep their shape when the picture
// stretches. A picture that was not found stays null and is passed on as such.
platform::ImagePtr volumeSliderStretched(const char *name, int cap) {
    auto image = lumoBundleImage(name);
    return image ? image->stretchableImage(cap, cap) : image;
}

} // namespace

// ---- LumoVolumeSlider ----

LumoVolumeSlider::LumoVolumeSlider() = default;

LumoVolumeSlider::LumoVolumeSlider(const Rect &frame) : platform::Slider(frame) { _init(); }

void LumoVolumeSlider::initWithCoder(const platform::LayoutNode &node) {
    platform::Slider::initWithCoder(node);
    _init();
}

// Guarded by inited_, so a second call changes nothing. The default constructor does not come
// here; such a slider gets its looks from initWithCoder. The angle is 3π/2 in radians, about
// 4.712389.
void LumoVolumeSlider::_init() {
    if (inited_) return;
    inited_ = true;
    setBackgroundColor(platform::Color::clearColor());
    setMinimumTrackImage(volumeSliderStretched("controlbar_progress_play_left", 3), platform::kControlStateNormal);
    setMaximumTrackImage(volumeSliderStretched("controlbar_progress_right", 3), platform::kControlStateNormal);
    // Three quarters of a turn: the minimum end at the bottom.
    setTransform(platform::AffineTransform::rotation(4.712389f));
}

Rect LumoVolumeSlider::thumbRectForBounds(const Rect &bounds, const Rect &trackRect, float value) const {
    Rect r = platform::Slider::thumbRectForBounds(bounds, trackRect, value);
    // The platform's x is kept, since it follows the value; only y is fixed. These are the
    // slider's own coordinates before the turn, so on screen y runs across the upright track.
    r.origin.y = 15;
    return r;
}

Rect LumoVolumeSlider::maximumValueImageRectForBounds(const Rect &) const { return Rect{2, 0, 40, 8}; }

void LumoVolumeSlider::resizeImageView(platform::View &view, bool bSubView) {
    if (!view.isKindOf(platform::ImageView::staticClass())) return;
    Rect f = view.frame();
    f.size.height = bSubView ? 8 : 9;
    view.setFrame(f);
}

void LumoVolumeSlider::resizeVolumeSliderParts(platform::View &slider) {
    // Copies of the subview lists are walked, so a change to a list while frames are being set
    // cannot upset the loop.
    for (const auto &v : std::vector(slider.subviews())) {
        resizeImageView(*v, false);
        for (const auto &s : std::vector(v->subviews())) {
            Rect f = s->frame();
            // Any view at this level gets height 9 first, and image views are then set to 8; a
            // view of another kind keeps the 9.
            f.size.height = 9;
            s->setFrame(f);
            resizeImageView(*s, true);
        }
    }
}

void LumoVolumeSlider::layoutSubviews() {
    // The platform's layout has to come first: it places the parts, and the heights set before it
    // could be overwritten.
    platform::Slider::layoutSubviews();
    resizeVolumeSliderParts(*this);
}

// ---- LumoVolumeSliderH ----

LumoVolumeSliderH::LumoVolumeSliderH() = default;

LumoVolumeSliderH::LumoVolumeSliderH(const Rect &frame) : platform::Slider(frame) { _init(); }

void LumoVolumeSliderH::initWithCoder(const platform::LayoutNode &node) {
    platform::Slider::initWithCoder(node);
    _init();
}

// Unlike the upright slider, this one has thumb pictures for both states, wider caps of 6 and no
// transform.
void LumoVolumeSliderH::_init() {
    if (inited_) return;
    inited_ = true;
    setBackgroundColor(platform::Color::clearColor());
    setMinimumTrackImage(volumeSliderStretched("volumeH_play_left", 6), platform::kControlStateNormal);
    setMaximumTrackImage(volumeSliderStretched("volumeH_play_right", 6), platform::kControlStateNormal);
    setThumbImage(lumoBundleImage("volumeH_btn_normal"), platform::kControlStateNormal);
    setThumbImage(lumoBundleImage("volumeH_btn_hover"), platform::kControlStateHighlighted);
}

Rect LumoVolumeSliderH::thumbRectForBounds(const Rect &bounds, const Rect &trackRect, float value) const {
    Rect r = platform::Slider::thumbRectForBounds(bounds, trackRect, value);
    // Fixed across the track as in the upright slider, but at 16; x still follows the value.
    r.origin.y = 16;
    return r;
}

Rect LumoVolumeSliderH::maximumValueImageRectForBounds(const Rect &) const { return Rect{2, 0, 40, 8}; }

void LumoVolumeSliderH::layoutSubviews() {
    platform::Slider::layoutSubviews();
    LumoVolumeSlider::resizeVolumeSliderParts(*this);
}

namespace lumo_player_ui {

void registerVolumeLoadingClasses() {
    using platform::Class;
    Class::registerClass<LumoVolumeSlider>();
    Class::registerClass<LumoVolumeSliderH>();
    Class::registerClass<LumoActivityIndicatorView>();
    Class::registerClass<LumoActivityIndicatorView2>();
    Class::registerClass<LumoMovieData>();
    Class::registerClass<LumoEpisodeData>();
}

} // namespace lumo_player_ui
