// Fonts, text measurement and drawing, and the typesetter subset.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/gfx/context.h"
#include "platform/gfx/core_text.h"
#include "platform/gfx/image.h"
#include "platform/gfx/text.h"
#include "platform/gfx/text_engine.h"

using namespace platform;

namespace {
// Holds for a size that was rounded up to whole points, since floor leaves only whole values
// unchanged.
bool whole(CGFloat v) { return v == std::floor(v); }

// Ink columns and rows of text drawn into a w x h y-down canvas.
struct Ink {
    // -1 means no ink was found. Upper-bound checks such as LE(cut.right, 120) pass on an empty
    // canvas too, so a test needs a lower bound beside them.
    int left = -1, right = -1, top = -1, bottom = -1;
};
// Runs draw on a fresh transparent canvas with a black fill and scans the pixels afterwards. The
// result is the bounding box of the ink, with right and bottom inclusive.
template <class Draw> Ink inkOf(int w, int h, Draw draw) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    {
        // The inner block ends the context's life before the surface is wrapped as an image and
        // read.
        GraphicsContext ctx(s);
        ctx.setFillColor(Color::blackColor());
        draw(ctx);
    }
    ImagePtr img = Image::withSurface(s);
    cairo_surface_destroy(s);
    Ink ink;
    // Rows run from the top, so the first inked row fixes top and the last one seen is bottom.
    // Left and right need a comparison because each row may reach further. Alpha of 100 or less is
    // not counted, which keeps faint antialiased fringes from widening the box.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (img->pixelAt(x, y).a > 100) {
                if (ink.left < 0 || x < ink.left) ink.left = x;
                if (x > ink.right) ink.right = x;
                if (ink.top < 0) ink.top = y;
                ink.bottom = y;
            }
    return ink;
}
} // namespace

TEST(Fonts, RequestedNameStaysReadableAndEveryFamilyResolvesToTheShippedTypeface) {
    const Font arial("Arial", 15);
    EXPECT_EQ(arial.fontName(), "Arial");
    EXPECT_EQ(arial.pointSize(), 15);
    EXPECT_FALSE(arial.isBold());
    // Bold and italic are read from the words in the font's name, so the family in front of them
    // does not matter.
    EXPECT_TRUE(Font("HelveticaNeue-Bold", 22).isBold());
    EXPECT_TRUE(Font::italicSystemFont(12).isItalic());
    EXPECT_EQ(Font::systemFont(13).withSize(9).pointSize(), 9);
    const std::string file = resolvedFontFile();
    // ASSERT rather than EXPECT: with an empty path the existence check below would only add a
    // misleading second failure.
    ASSERT_FALSE(file.empty()) << "fonts-wqy-microhei is not installed";
    EXPECT_TRUE(std::filesystem::exists(file));
    // One typeface: the same text measures the same in any family.
    EXPECT_EQ(measureText("Lumo 播放", Font("Arial", 20)), measureText("Lumo 播放", Font("Times", 20)));
    // descender() is negative, so subtracting it adds the depth below the baseline to the ascent.
    EXPECT_NEAR(Font::systemFont(20).lineHeight(), Font::systemFont(20).ascender() - Font::systemFont(20).descender(),
                1e-3);
}

TEST(Fonts, BoldIsSynthesised) {
    // Sums the alpha of the whole canvas instead of counting pixels, so strokes that thicken by a
    // fraction of a pixel still raise the total.
    auto inkArea = [](const Font &f) {
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 40);
        {
            GraphicsContext ctx(s);
            ctx.setFillColor(Color::blackColor());
            drawText(ctx, "Lumo 播放", Point{0, 0}, f);
        }
        ImagePtr img = Image::withSurface(s);
        cairo_surface_destroy(s);
        long area = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x) area += img->pixelAt(x, y).a;
        return area;
    };
    // Bold must carry more than 110% of the regular ink. The integer sum is multiplied by 11
    // before the division by 10, so little is lost to truncation.
    EXPECT_GT(inkArea(Font("Arial-BoldMT", 20)), inkArea(Font("Arial", 20)) * 11 / 10);
}

TEST(TextMeasurement, OneLineAndConstrainedSizesInWholePoints) {
    const Font f = Font::systemFont(20);
    const Size latin = measureText("abc", f);
    const Size cjk = measureText("播放历史", f);
    EXPECT_TRUE(whole(latin.width) && whole(latin.height));
    // Repeats the rounding of the measurement: a hair is taken off before rounding up, so 25.00005
    // gives 25 and not 26.
    EXPECT_EQ(latin.height, std::ceil(f.lineHeight() - 1e-4f));
    EXPECT_GT(latin.width, 0);
    EXPECT_NEAR(cjk.width, 80, 2); // square CJK glyphs, one em each
    // Only the width is checked for empty text; its height is left open here.
    EXPECT_EQ(measureText("", f).width, 0);

    const std::string words = "the quick brown fox jumps over";
    const Size one = measureText(words, f);
    // Wrapping at words within 121 points, unlimited height.
    const Size wrapped = measureText(words, f, {121, kUnlimited}, LineBreakMode::WordWrap);
    EXPECT_LE(wrapped.width, 121);
    // At least two lines: the text is wider than 121 points, so word wrapping has to break it.
    EXPECT_GE(wrapped.height, 2 * one.height);
    EXPECT_TRUE(whole(wrapped.width) && whole(wrapped.height));
    // The height limits the lines counted (at least one).
    EXPECT_EQ(measureText(words, f, {121, one.height + 1}, LineBreakMode::WordWrap).height, one.height);
    // A height of 1 is less than any line here, yet one line is still counted.
    EXPECT_EQ(measureText(words, f, {121, 1}, LineBreakMode::WordWrap).height, one.height);
    // Truncating modes stay on one line, no wider than the width.
    const Size tail = measureText(words, f, {121, kUnlimited}, LineBreakMode::TruncateTail);
    EXPECT_EQ(tail.height, one.height);
    // The text is wider than the limit, so the truncated width is capped at 121 exactly.
    EXPECT_EQ(tail.width, 121);
    // A short text is its own width in any mode.
    EXPECT_EQ(measureText("ab", f, {9999, 21}, LineBreakMode::TruncateTail).width, measureText("ab", f).width);

    // Character wrapping fills lines that word wrapping breaks early.
    const std::string runs = "aaaa bbbbbbbbbbbbbbbbbbbb";
    // The limit is the width of four a's, the space and five b's. Word wrapping leaves the first
    // line after the space and has 20 b's still to place, while character wrapping puts five of
    // them on the first line and has 15 left, so it needs fewer lines.
    const Size byWord = measureText(runs, f, {measureText("aaaa bbbbb", f).width, kUnlimited}, LineBreakMode::WordWrap);
    const Size byChar = measureText(runs, f, {measureText("aaaa bbbbb", f).width, kUnlimited}, LineBreakMode::CharWrap);
    EXPECT_GT(byWord.height, byChar.height);
}

TEST(TextMeasurement, FixedAdvanceMetricsForGeometryTests) {
    // The switch holds for the whole process, so the test must turn it off again at its end or
    // later tests in the same run would measure with it.
    useFixedAdvanceMetrics(0.5f, 1.25f);
    const Font f = Font::systemFont(20); // 10 per character, 25 per line
    EXPECT_EQ(measureText("abcd", f), (Size{40, 25}));
    EXPECT_EQ(measureText("播放", f), (Size{20, 25}));
    // Five characters fit in 50 points. "aaaa " with its space fills the first line and "bbbb"
    // goes to the second, giving 50 wide and 2 x 25 high.
    EXPECT_EQ(measureText("aaaa bbbb", f, {50, kUnlimited}, LineBreakMode::WordWrap), (Size{50, 50}));
    EXPECT_EQ(measureText("aaaaaaaa", f, {50, kUnlimited}, LineBreakMode::CharWrap), (Size{50, 50}));
    // Eight characters need two lines, but a height of 30 holds only one of 25.
    EXPECT_EQ(measureText("aaaaaaaa", f, {50, 30}, LineBreakMode::CharWrap), (Size{50, 25}));
    EXPECT_EQ(measureText("aaaaaaaa", f, {50, 30}, LineBreakMode::TruncateMiddle), (Size{50, 25}));
    useTypefaceMetrics();
    // Shows that the typeface's own metrics are back in use.
    EXPECT_NE(measureText("abcd", f), (Size{40, 25}));
}

TEST(TextMeasurement, CachedAndSafeOffTheMainThread) {
    // Also zeroes the hit and miss counts and makes the first measurement below a sure miss.
    clearTextCache();
    const Font f = Font::systemFont(16);
    const std::string name = "大话西游之月光宝盒 第一部 高清版 国语中字 1995年 周星驰 吴孟达 朱茵 莫文蔚";
    const Size first = measureText(name, f);
    const TextCacheStats s1 = textCacheStats();
    EXPECT_EQ(measureText(name, f), first);
    const TextCacheStats s2 = textCacheStats();
    // Reading the statistics does not touch the counts, so the repeated measurement accounts for
    // exactly one more hit and no miss.
    EXPECT_EQ(s2.hits, s1.hits + 1);
    EXPECT_EQ(s2.misses, s1.misses);

    std::vector<std::thread> workers;
    // Sized before the threads start, so the vector does not reallocate under them; each thread
    // writes only its own element.
    std::vector<Size> got(4);
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            // Five different names are shared by four threads, mixing hits and misses. The last
            // round has k = 49, and 49 % 5 = 4, so each slot ends with the size of name + "4".
            for (int k = 0; k < 50; ++k) got[static_cast<size_t>(i)] = measureText(name + std::to_string(k % 5), f);
        });
    for (auto &w : workers) w.join();
    for (const Size &g : got) EXPECT_EQ(g, measureText(name + "4", f));
}

TEST(TextDrawing, MiddleTruncationKeepsBothEndsInsideTheRect) {
    const Font f = Font::systemFont(20);
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const Ink full = inkOf(400, 40, [&](GraphicsContext &c) { drawText(c, text, {0, 0, 400, 40}, f, LineBreakMode::Clip, TextAlignment::Left); });
    const Ink cut = inkOf(400, 40, [&](GraphicsContext &c) {
        drawText(c, text, {0, 0, 120, 40}, f, LineBreakMode::TruncateMiddle, TextAlignment::Left);
    });
    // Proves that the uncut text is far wider than 120 points, so the second drawing really has to
    // truncate.
    EXPECT_GT(full.right, 200);
    EXPECT_LE(cut.right, 120);
    EXPECT_GT(cut.right, 100); // the tail ("…XYZ") reaches the right edge
    EXPECT_LE(cut.left, 3);    // the head starts the line

    // Centred and right alignment move the ink.
    const Ink centred = inkOf(200, 40, [&](GraphicsContext &c) {
        drawText(c, "ab", {0, 0, 200, 40}, f, LineBreakMode::TruncateTail, TextAlignment::Center);
    });
    const Ink right = inkOf(200, 40, [&](GraphicsContext &c) {
        drawText(c, "ab", {0, 0, 200, 40}, f, LineBreakMode::TruncateTail, TextAlignment::Right);
    });
    // The middle of the ink is compared with the middle of the rectangle; the tolerance of 4
    // allows for uneven space beside the glyphs.
    EXPECT_NEAR((centred.left + centred.right) / 2.0, 100, 4);
    EXPECT_GT(right.right, 195);

    // Lines below the rectangle are not drawn.
    const Ink clipped = inkOf(100, 200, [&](GraphicsContext &c) {
        drawText(c, "aaa bbb ccc ddd eee fff", {0, 0, 50, 30}, f, LineBreakMode::WordWrap, TextAlignment::Left);
    });
    EXPECT_LT(clipped.bottom, 31);
}

TEST(Typesetter, AttributesFitRangesFramesAndLines) {
    const std::string line = "大话西游 第二部"; // title, a space, subtitle
    AttributedString s(line);
    // Lengths and ranges count characters, not the 22 bytes this text takes in UTF-8.
    EXPECT_EQ(s.length(), 8u);
    s.setFont({0, 8}, Font::systemFont(30));
    s.setForegroundColor({0, 8}, Color::whiteColor());
    s.setFont({4, 100}, Font::systemFont(22)); // clamped to the end
    // Covers 5, 6 and 7 only. Index 4 keeps the white set before, which shows that a later range
    // overrides just its own part and that color and font are set independently.
    s.setForegroundColor({5, 3}, Color::redColor());
    EXPECT_EQ(s.attributesAt(3).font.pointSize(), 30);
    EXPECT_EQ(s.attributesAt(4).font.pointSize(), 22);
    EXPECT_EQ(s.attributesAt(7).color, Color::redColor());
    EXPECT_EQ(s.attributesAt(4).color, Color::whiteColor());
    ParagraphStyle centred{CTTextAlignment::Center, LineBreakMode::TruncateMiddle};
    s.setParagraphStyle({0, 8}, centred);
    EXPECT_EQ(s.attributesAt(0).paragraph.alignment, CTTextAlignment::Center);
    EXPECT_EQ(static_cast<int>(CTTextAlignment::Right), 1); // the typesetter's own numbers

    // Ten CJK characters at 20 points are about 20 points each.
    AttributedString ten("一二三四五六七八九十");
    ten.setFont({0, 10}, Font::systemFont(20));
    const Framesetter fs(ten);
    const CGFloat lh = Font::systemFont(20).lineHeight();
    Range fit;
    // 50 points hold two characters of 20, as a third would need 60. One and a half line heights
    // hold one full line, so two characters fit; with two and a half below, two lines fit and the
    // count is four.
    Size need = fs.suggestFrameSize({0, 0}, {50, lh * 1.5f}, &fit);
    EXPECT_EQ(fit, (Range{0, 2})); // two per line, one line
    EXPECT_LE(need.width, 50);
    fs.suggestFrameSize({0, 0}, {50, lh * 2.5f}, &fit);
    EXPECT_EQ(fit, (Range{0, 4}));
    need = fs.suggestFrameSize({0, 0}, {1000, kUnlimited}, &fit);
    EXPECT_EQ(fit, (Range{0, 10}));
    EXPECT_NEAR(need.width, 200, 4);
    // The fit is reported from the start of the requested range, not from the start of the text.
    fs.suggestFrameSize({3, 4}, {1000, 1000}, &fit);
    EXPECT_EQ(fit, (Range{3, 4}));

    const Frame frame = fs.createFrame({0, 0}, {0, 0, 50, lh * 2.5f});
    // The visible range covers only the lines that fit the box, while stringRange() still gives
    // what the frame was asked to set.
    EXPECT_EQ(frame.visibleStringRange(), (Range{0, 4}));
    EXPECT_EQ(frame.stringRange(), (Range{0, 10}));
    ASSERT_EQ(frame.lines().size(), 2u);
    EXPECT_EQ(frame.lines()[1].stringRange(), (Range{2, 2}));
    const auto origins = frame.lineOrigins();
    EXPECT_GT(origins[0].y, origins[1].y); // y up: the first line is higher
    // Leading starts at -1 so that the expected 0 can only come from the call writing it.
    CGFloat ascent = 0, descent = 0, leading = -1;
    const double width = frame.lines()[0].typographicBounds(&ascent, &descent, &leading);
    EXPECT_NEAR(width, 40, 2);
    EXPECT_GT(ascent, 10);
    EXPECT_GT(descent, 0);
    EXPECT_EQ(leading, 0);

    // A middle-truncating style still reports what fits (the label's font search).
    AttributedString title("播放一个很长很长很长的标题");
    title.setFont({0, title.length()}, Font::systemFont(30));
    title.setParagraphStyle({0, title.length()}, centred);
    // Thirteen characters at 30 points need about 390 points, so 200 cannot hold them on the one
    // line that 40 points of height allow; 2000 can.
    Framesetter(title).suggestFrameSize({0, 0}, {200, 40}, &fit);
    EXPECT_LT(fit.length, title.length());
    Framesetter(title).suggestFrameSize({0, 0}, {2000, 40}, &fit);
    EXPECT_EQ(fit.length, title.length());
}

TEST(Typesetter, AFitMeasureAnswersAsTheFramesetterAtEverySize) {
    // One text measured at font after font must fit exactly as a fresh
    // framesetter of it says, whether the text stands on one line, breaks,
    // holds paragraphs, ends in a new line or white space, or is one glyph;
    // box widths step across each line's own width, heights hold one, two
    // or three lines, or any number.
    const char *texts[] = {
        "山间小路 第12集 夜色", "The Mountain Road Episode 12", "一二三四\n五六", "标题\n", "Title ",
        "W", "😀👍🏽", "Supercalifragilistic", "",
    };
    const ParagraphStyle styles[] = {
        {CTTextAlignment::Center, LineBreakMode::TruncateMiddle},
        {CTTextAlignment::Left, LineBreakMode::WordWrap},
        {CTTextAlignment::Right, LineBreakMode::CharWrap},
    };
    const Font font = Font::boldSystemFont(22);
    const CGFloat lh = font.lineHeight();
    // The heights are set from the 22-point line but reused at each size: 3.2 of those lines are
    // about 2.3 lines at 30 points and 5.9 at 12.
    const CGFloat heights[] = {lh * 1.5f, lh * 2.5f, lh * 3.2f, 0, kUnlimited};
    for (const char *text : texts) {
        AttributedString whole(text);
        whole.setFont({0, whole.length()}, font);
        const double wide = Line::withAttributedString(whole).typographicBounds(nullptr, nullptr, nullptr);
        std::vector<CGFloat> widths{0, 1, kUnlimited};
        // Factors just below and above 1 put the box on either side of the line's own width, where
        // a rounding difference between the two ways of measuring would show first.
        for (double f : {0.3, 0.9, 0.99, 1.0, 1.01, 2.0}) widths.push_back(static_cast<CGFloat>(wide * f));
        widths.push_back(static_cast<CGFloat>(wide + 0.01));
        for (const ParagraphStyle &style : styles)
            for (CGFloat w : widths)
                for (CGFloat h : heights) {
                    // One measure serves the three sizes in turn, larger, equal and smaller than
                    // the font the widths came from, so state kept from one size would show up as
                    // a wrong answer at the next.
                    FitMeasure measure(text, style, {w, h});
                    for (float size : {30.0f, 22.0f, 12.0f}) {
                        SCOPED_TRACE(::testing::Message() << '"' << text << "\" width " << w << " height " << h
                                                          << " mode " << static_cast<int>(style.lineBreakMode)
                                                          << " size " << size);
                        // Built afresh for each size, so the reference answer carries nothing over
                        // from the pass before.
                        AttributedString pass(text);
                        pass.setFont({0, pass.length()}, Font(font.fontName(), size));
                        pass.setParagraphStyle({0, pass.length()}, style);
                        Range fit;
                        Framesetter(pass).suggestFrameSize({0, 0}, {w, h}, &fit);
                        // The quick answer first: it must not lean on a layout left by the other.
                        ASSERT_EQ(measure.fitsWhole(Font(font.fontName(), size)), fit.length == pass.length());
                        ASSERT_EQ(measure.fitLength(Font(font.fontName(), size)), fit.length);
                    }
                }
    }
}

TEST(Typesetter, TheScreensChineseTextsHaveEveryGlyph) {
    const char *texts[] = {
        "搜索“海贼王”,共12条结果", "上次刷新: 2013-05-02 下午 03:07", "剩余空间: 1.2 GB", "其他程序: 3 GB",
        "本地影片: 700 MB", "清空后无法恢复，你确定要清空吗？", "无效的ip地址", "编辑", "取消", "确定",
        "下载暂停", "请求超时！", "没有相关程序打开这个文件.", "返回", "（全集）【高清】《大话西游》、…",
    };
    // The layouts below use the shared pango context directly, so the engine's lock is held
    // throughout. The mutex is not recursive: calling measureText or a font metric inside this
    // loop would deadlock.
    std::lock_guard<std::mutex> lock(text_engine::lock());
    for (const char *t : texts) {
        PangoLayout *layout = pango_layout_new(text_engine::context());
        pango_layout_set_text(layout, t, -1);
        // describe() hands over ownership. The layout keeps its own copy, so the description can
        // be freed right after it is set.
        PangoFontDescription *d = text_engine::describe(Font::systemFont(17));
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        // Asking for the count makes pango lay the text out; a character without a glyph in the
        // typeface is counted as unknown.
        EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << t;
        g_object_unref(layout);
    }
}
