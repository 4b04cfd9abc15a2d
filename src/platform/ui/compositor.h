// The compositor: draws a layer tree into a cairo ARGB32 picture.
//
// Per layer, in order: skipped when hidden or below 0.01 opacity; drawn as a
// group when its opacity is below 1 (or it has a shadow or a mask); placed by
// its position, anchor and transform (a perspective transform warps the
// flattened layer through pixman); clipped to its (rounded) bounds when it
// masks to them; its shadow; its background; its contents picture by
// gravity; its own content (the view's drawing); its border; then its
// sublayers in order, and finally the mask applied. Composition happens only
// when a consumer asks (a snapshot, later a window).
#pragma once

#include "platform/gfx/context.h"
#include "platform/gfx/image.h"

namespace platform {

class Layer;
class View;

enum class SnapshotState { Model, Presentation };

// Draws root and its sublayers into ctx with root's bounds origin at ctx's
// current origin (root's own position and transform are not applied; its
// opacity, clip, shadow and mask are).
void renderLayerTree(const Layer &root, GraphicsContext &ctx, SnapshotState state);

// Where a layer of root's tree paints in root's drawing at scale (root's
// bounds origin at 0,0), in the presentation state.
enum class LayerPlace {
    Hidden,     // not in the tree, or it or a superlayer hidden or transparent
    Box,        // within the box given
    Unknown,    // a perspective transform on the way: anywhere
};
LayerPlace placeOfLayer(const Layer &root, const Layer &layer, CGFloat scale, Rect &box);

// Whether the shadow of a shown layer of root's tree may fall on box (of
// root's drawing at scale): drawing only box again would cut the blur.
bool shadowMeets(const Layer &root, CGFloat scale, const Rect &box);

// A picture of view and its subviews, the size of its bounds at scale
// (transparent where nothing is drawn). Lays the views out first.
ImagePtr snapshotView(View &view, SnapshotState state, CGFloat scale = 1);

} // namespace platform
