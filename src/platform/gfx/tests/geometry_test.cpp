// Single-precision geometry: rectangles, affine and 3D transforms.
#include <gtest/gtest.h>

#include "platform/gfx/geometry.h"

using namespace platform;

namespace {
void expectRectNear(const Rect &r, const Rect &want, float eps = 1e-3f) {
    EXPECT_NEAR(r.x(), want.x(), eps);
    EXPECT_NEAR(r.y(), want.y(), eps);
    EXPECT_NEAR(r.width(), want.width(), eps);
    EXPECT_NEAR(r.height(), want.height(), eps);
}
} // namespace

TEST(Geometry, RectanglesNullZeroAndSetOperations) {
    EXPECT_TRUE(Rect::null().isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_FALSE(Rect::zero().isNull());
    EXPECT_TRUE(Rect::zero().isEmpty());

    const Rect a{0, 0, 10, 10}, b{5, 5, 10, 10}, far{20, 20, 1, 1};
    EXPECT_EQ(a.intersection(b), (Rect{5, 5, 5, 5}));
    EXPECT_TRUE(a.intersection(far).isNull());
    EXPECT_EQ(a.unionWith(b), (Rect{0, 0, 15, 15}));
    EXPECT_EQ(Rect::null().unionWith(b), b);
    EXPECT_EQ((Rect{10, 10, -4, -6}).standardized(), (Rect{6, 4, 4, 6}));
    EXPECT_EQ((Rect{0.5f, 0.25f, 1, 1}).integral(), (Rect{0, 0, 2, 2}));
    EXPECT_TRUE(a.contains({0, 0}));
    EXPECT_FALSE(a.contains({10, 5})); // right edge outside
    EXPECT_EQ(a.insetBy(2, 3), (Rect{2, 3, 6, 4}));
    EXPECT_TRUE(a.insetBy(6, 0).isNull());
    EXPECT_EQ((EdgeInsets{1, 2, 3, 4}).inset(a), (Rect{2, 1, 4, 6}));
}

TEST(Geometry, AffineTransformsComposeInThePlatformsOrder) {
    // translate, then scale the result: the scale acts first on points.
    const AffineTransform t = AffineTransform::identity().translated(10, 0).scaled(2, 2);
    EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 2}));
    const AffineTransform inv = t.inverted();
    EXPECT_EQ(inv.apply(Point{12, 2}), (Point{1, 1}));
    EXPECT_TRUE(t.concat(inv).isIdentity());

    // Three quarters of a turn of a 200 x 30 slider about its centre: the
    // box is 30 x 200 (up to the single-precision residue of cos(4.712389)).
    const Rect slider{-100, -15, 200, 30};
    const Rect box = AffineTransform::rotation(4.712389f).apply(slider);
    expectRectNear(box, {-15, -100, 30, 200});
    // The minimum end is at the bottom: the slider's left end maps downwards.
    EXPECT_NEAR(AffineTransform::rotation(4.712389f).apply(Point{-100, 0}).y, 100, 1e-3);
    // Scaled by (0.1, 1): a tenth of the width.
    expectRectNear(AffineTransform::scale(0.1f, 1).apply(Rect{-50, -20, 100, 40}), {-5, -20, 10, 40});
}

TEST(Geometry, PerspectiveTransforms) {
    Transform3D p;
    p.m34 = -1.0f / 450;
    const Transform3D spun = p.rotated(0.5f, 0, 1, 0);
    EXPECT_FALSE(spun.isAffine());
    EXPECT_TRUE(Transform3D::fromAffine(AffineTransform::scale(2, 3)).isAffine());
    // Turning about the vertical axis brings one side nearer: its edge is taller.
    const Point leftTop = spun.project({-100, -50}), leftBottom = spun.project({-100, 50});
    const Point rightTop = spun.project({100, -50}), rightBottom = spun.project({100, 50});
    const float left = leftBottom.y - leftTop.y, right = rightBottom.y - rightTop.y;
    EXPECT_GT(std::fabs(left - right), 5.0f);
    EXPECT_EQ(Transform3D::translation(3, 4, 0).project({1, 1}), (Point{4, 5}));
    EXPECT_EQ(Transform3D::identity().concat(Transform3D::scale(2, 2, 1)), Transform3D::scale(2, 2, 1));
}
