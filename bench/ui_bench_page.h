// The recommendation-like page the UI benchmarks compose and touch: a
// navigation bar, 4 rows of 6 to 9 cells (a 250 x 350 poster scaled into the
// cell, three labels with CJK text, a corner badge) and a bottom bar, built
// from the platform's views.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/toolbar.h"
#include "ui_bench_common.h"

namespace uibench {

using namespace platform;

// Built on the first call, which draws any missing posters; later calls return the same object.
inline Posters &posters() {
    static Posters p;
    return p;
}

// Cells in each row, 30 in all, which matches the 30 posters, so no poster repeats on a page.
inline const int kCells[4] = {6, 7, 8, 9};

struct CellText {
    std::string title, subtitle, score;
};
inline CellText textOf(int row, int col) {
    static const char *titles[] = {"大话西游", "海贼王 剧场版", "甄嬛传", "功夫熊猫", "让子弹飞", "西游降魔篇",
                                   "中国合伙人", "致青春", "泰囧"};
    // Row 1, column 2 gives titles[5], episode 12 and score 7.2: (1 + 2) % 3 adds 0 to 7, and 1 x
    // 2 is the decimal.
    return {titles[(row * 3 + col) % 9], "更新至" + std::to_string(10 + col) + "集 高清",
            std::to_string(7 + (row + col) % 3) + "." + std::to_string((row * col) % 10) + "分"};
}

// The cells of a row share the 1024 width equally, below the 44 high navigation bar: row 2, column
// 3 is 128 wide at (384, 384). The fourth row ends at 44 + 4 x 170 = 724, where the bottom bar
// begins.
inline Rect cellRect(int row, int col) {
    const float w = 1024.0f / kCells[row];
    return {col * w, 44 + row * 170.0f, w, 170};
}

inline ImagePtr badge() {
    // Drawn once and shared by all cells. The image has to be taken before endImageContext closes
    // the context it comes from.
    static ImagePtr b = [] {
        beginImageContext({30, 16});
        GraphicsContext *c = currentContext();
        c->setFillColor(Color::rgba(1, 0.5f, 0, 1));
        c->addPath(Path::roundedRect({0, 0, 30, 16}, 4));
        c->fillPath();
        ImagePtr img = imageFromCurrentImageContext();
        endImageContext();
        return img;
    }();
    return b;
}

// The page, made of views.
struct Page {
    std::vector<ImagePtr> images;
    ViewPtr root;
    Page() {
        for (const auto &f : posters().jpegs) images.push_back(Image::withContentsOfFile(f));
        root = std::make_shared<View>(Rect{0, 0, 1024, 768});
        root->setBackgroundColor(Color::white(0.95f));
        auto nav = std::make_shared<View>(Rect{0, 0, 1024, 44});
        nav->setBackgroundColor(Color::rgba(0.1f, 0.1f, 0.12f, 1));
        auto navTitle = std::make_shared<Label>(Rect{412, 7, 200, 30});
        navTitle->setText("推荐");
        navTitle->setTextColor(Color::whiteColor());
        navTitle->setTextAlignment(TextAlignment::Center);
        navTitle->setFont(Font::boldSystemFont(20));
        nav->addSubview(navTitle);
        root->addSubview(nav);
        int k = 0;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < kCells[row]; ++col, ++k) {
                const Rect r = cellRect(row, col);
                auto cell = std::make_shared<View>(r);
                // The cap of 80 applies in all four rows, as even the narrowest cell leaves about
                // 103.8. The height is 1.4 times the width, the 350 / 250 of the poster files, so
                // their proportions are kept.
                const float pw = std::min(r.width() - 10, 80.0f);
                auto poster = std::make_shared<ImageView>(Rect{(r.width() - pw) / 2, 4, pw, pw * 1.4f});
                poster->setImage(images[static_cast<size_t>(k) % images.size()]);
                cell->addSubview(poster);
                auto b = std::make_shared<ImageView>(badge());
                b->setFrame({poster->frame().maxX() - 30, 4, 30, 16});
                cell->addSubview(b);
                const CellText t = textOf(row, col);
                // With pw = 80 the labels start at 120, 134 and 146, and the last ends at 160,
                // inside the 170 high cell.
                const float y = 8 + pw * 1.4f;
                struct {
                    // Refers to the strings in t, so t must stay a named variable that outlives
                    // lines.
                    const std::string &text;
                    float size;
                    float dy;
                } lines[] = {{t.title, 13, 0}, {t.subtitle, 11, 14}, {t.score, 11, 26}};
                for (const auto &l : lines) {
                    auto label = std::make_shared<Label>(Rect{4, y + l.dy, r.width() - 8, 14});
                    label->setFont(Font::systemFont(l.size));
                    label->setText(l.text);
                    cell->addSubview(label);
                }
                root->addSubview(cell);
            }
        auto bottom = std::make_shared<Toolbar>(Rect{0, 724, 1024, 44});
        root->addSubview(bottom);
    }
};

} // namespace uibench
